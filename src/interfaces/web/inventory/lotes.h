// Lots and expiry, cycle counts and reorder suggestions inside the module:
// the records, the pure rules (FEFO order and allocation, days left, ABC
// classes, reorder point and quantity) and the operations the routes call.
// Other modules use the routes, never these functions.
//
// Product identity: lots, count lines and reorder policies name a product
// by its code read as a whole number (product_information.product_id); a
// product whose code is not a whole number never enters them. Where stock
// is needed, the code becomes the internal id and the one stock rule of the
// module (stockPorMovimientos) gives the figure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"

namespace kovra::web {

class Server;

using Momento = std::chrono::system_clock::time_point;

// --- lots -----------------------------------------------------------------------------

struct Lot {
  std::int64_t ID = 0, ProductID = 0;
  std::string LotCode, EntryDate, ExpiryDate;  // ExpiryDate "" when none
  double QtyReceived = 0, QtyAvailable = 0, UnitCost = 0;
  std::int64_t SupplierID = 0, PurchaseID = 0;
  std::string Status;
};
// Whole days from `t` to midnight at the start of the expiry date (local
// time), truncated toward zero; 999999 without a readable expiry date.
std::int64_t DaysLeft(const Lot& l, Momento t);

struct LotAlta {
  std::int64_t ProductID = 0;
  std::string LotCode, EntryDate, ExpiryDate;
  double QtyReceived = 0, UnitCost = 0;
  std::int64_t SupplierID = 0, PurchaseID = 0;
};

struct AsignacionFEFO {
  std::int64_t LotID = 0;
  std::string LotCode;
  double Cantidad = 0, UnitCost = 0;
  std::string Expiracion;
};
struct RepartoFEFO {
  std::vector<AsignacionFEFO> asignaciones;
  std::optional<Error> error;  // "stock insuficiente: …" when short
  double faltante = 0;
};

// The FEFO order of usable lots at `t`: the lot that expires first first
// (expired ones at the front), lots without expiry last; stable.
void ordenarFEFO(std::vector<Lot>& lotes, Momento t);
// Takes `cantidad` of `producto` from lots already in FEFO order, skipping
// expired ones; nothing is written.
RepartoFEFO repartirFEFOEn(const std::vector<Lot>& lotes, std::int64_t producto, Momento t, double cantidad);

// A value read from a date column as year-month-day text.
std::string recortarFecha(std::string_view texto);
// Whether `t` is a real calendar date written year-month-day.
bool esFechaISO(std::string_view t);
// The year-month-day date `dias` days after `fecha` (before, when
// negative); "" when `fecha` is not a date. Calendar arithmetic only, no
// clock or time zone involved.
std::string sumarDias(std::string_view fecha, std::int64_t dias);

[[nodiscard]] Result<std::int64_t> RegistrarLote(Server& s, const http::Request& r, const LotAlta& alta);
[[nodiscard]] Result<std::vector<Lot>> LotesActivos(Server& s, const http::Request& r, std::int64_t producto);
[[nodiscard]] Result<RepartoFEFO> RepartirFEFO(Server& s, const http::Request& r, std::int64_t producto, Momento t,
                                               double cantidad);
[[nodiscard]] Status ConsumirLote(Server& s, const http::Request& r, std::int64_t loteID, double cantidad);

struct AlertaCaducidad {
  std::int64_t LotID = 0, ProductID = 0;
  std::string ProductName, LotCode, ExpiryDate;
  std::int64_t DaysLeft = 0;
  double Quantity = 0, UnitCost = 0, Valor = 0;
  std::string Severidad;
};
[[nodiscard]] Result<std::vector<AlertaCaducidad>> AlertasCaducidad(Server& s, const http::Request& r, int dias,
                                                                    bool incluirVencidos);
struct ValorRiesgo {
  std::int64_t lotes = 0;
  double total = 0, critico = 0;
};
[[nodiscard]] Result<ValorRiesgo> ValorEnRiesgo(Server& s, const http::Request& r, int dias);

// --- cycle counts -----------------------------------------------------------------------

// The ABC class of each product by its invoiced value, largest first: A up
// to 80 % of the running share, B up to 95 %, C above. Products without
// value have no class.
std::vector<std::pair<std::int64_t, char>> clasificarABC(std::vector<std::pair<std::int64_t, double>> valores);
[[nodiscard]] Status validarAmbito(std::string_view ambito, std::string_view valor);

struct ConteoCiclico {
  std::int64_t ID = 0;
  std::string Codigo;
  std::int64_t WarehouseID = 0;
  std::string Ambito, ValorAmbito, Estado, IniciadoPor, IniciadoEn, CerradoPor, CerradoEn, Nota;
  std::int64_t Lineas = 0;
};
struct CierreConteo {
  std::string asiento;
  std::int64_t lineas = 0;
  double valor = 0;
};
[[nodiscard]] Result<std::pair<std::int64_t, std::int64_t>> AbrirConteoCiclico(Server& s, const http::Request& r,
                                                                               const ConteoCiclico& cab);
[[nodiscard]] Status RegistrarConteoAnota(Server& s, const http::Request& r, std::int64_t conteo, std::int64_t linea,
                                          std::string_view usuario, std::string_view nota, double cantidad);
// The close goes to the company's single writer (the command
// "inventario.conteo.cerrar") and returns once it is durable; a refusal is
// a validation error in its own words.
[[nodiscard]] Result<CierreConteo> CerrarConteoCiclico(Server& s, http::Request& r, std::int64_t conteo,
                                                       std::string_view usuario, std::string_view motivo);

// --- reorder ---------------------------------------------------------------------------------

// Days between reviews of the list: the quantity covers the lead time, the
// cushion and the days until the next review.
constexpr int kRevisionDias = 7;

struct PoliticaReorden {
  std::int64_t ProductID = 0, LeadTimeDays = 0, SafetyDays = 0;
  double MinOrderQty = 0, PackSize = 1;
  bool Active = true;
  std::string Note;
  double AvgDaily = 0;
  std::string ComputedOn;
};
struct SugerenciaReorden {
  std::int64_t product_id = 0;
  std::string product_name, unit;
  double on_hand = 0, avg_daily = 0;
  std::int64_t lead_time_days = 0, safety_days = 0;
  double reorder_point = 0, suggested_qty = 0, pack_size = 1, min_order_qty = 0, unit_cost = 0, estimated_cost = 0;
  std::optional<double> dias_de_cobertura;  // absent: unbounded (no demand)
  std::string urgencia;
  bool sin_historial = false;
  std::int64_t supplier_id = 0;
  std::string supplier_name;
};
// The rule for one policy with its average demand `d` and stock `onHand`:
// no suggestion when the stock is above the reorder point. Nothing rounded.
std::optional<SugerenciaReorden> sugerenciaPara(const PoliticaReorden& p, double d, double onHand, double unitCost);
// Critical first, then warning, then info; within one, by days of cover
// (unbounded last); stable.
void ordenarSugerencias(std::vector<SugerenciaReorden>& v);

[[nodiscard]] Status SetPoliticaReorden(Server& s, const http::Request& r, const PoliticaReorden& p);
[[nodiscard]] Result<std::vector<PoliticaReorden>> ListarPoliticas(Server& s, const http::Request& r,
                                                                   bool soloActivas);
[[nodiscard]] Result<double> CalcularDemandaMedia(Server& s, const http::Request& r, std::int64_t producto, int dias);
[[nodiscard]] Result<std::int64_t> RecalcularDemandas(Server& s, const http::Request& r, int dias);
[[nodiscard]] Result<double> existenciasDeProducto(Server& s, const http::Request& r, std::int64_t producto);
[[nodiscard]] Result<std::vector<SugerenciaReorden>> SugerirReposiciones(Server& s, const http::Request& r, int dias);
[[nodiscard]] Result<std::int64_t> GuardarSugerencia(Server& s, const http::Request& r, const SugerenciaReorden& g);
[[nodiscard]] Status CambiarEstadoSugerencia(Server& s, const http::Request& r, std::int64_t id,
                                             std::string_view estado, std::string_view motivo);

}  // namespace kovra::web
