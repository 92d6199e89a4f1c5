// Finance monitoring: the alerts on receivables and payables (store, scan
// and lifecycle), the receivable and payable snapshots, and the panels of
// the receivables and payables screens with their alert actions. Channels,
// senders and the message log live in services/notify.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/error.h"

namespace kovra::db {
class Executor;
class Pool;
}  // namespace kovra::db

namespace kovra::web {

class Server;

// ---- Dates and look-ups -------------------------------------------------

// Trimmed, every "/" as "-", cut to 10 bytes: "2026/10/03 14:22" → "2026-10-03".
std::string finFechaCorta(std::string_view texto);
// Whole days from the date to `hoy` (year-month-day); 0 for a later date, -1
// when the text is not a date.
int finDiasDesde(std::string_view texto, std::string_view hoy);
// Whole days from the first date to the second; 0 when the second is
// earlier, -1 when either is not a date.
int finDiasEntre(std::string_view desde, std::string_view hasta);
// `hoy` plus n calendar days.
std::string finFechaDias(std::string_view hoy, int n);
// A JSON object text as a map; an empty object for blank or bad text.
nlohmann::json finJSONMap(std::string_view texto);

struct finContactoLote {
  std::string nombre, email, movil;
};
std::map<std::int64_t, finContactoLote> finContactosClientesEnLote(db::Executor& db);
std::map<std::int64_t, finContactoLote> finContactosProveedoresEnLote(db::Executor& db);

// ---- The alert store ----------------------------------------------------

// "alerta|" + the parts joined with "|", hashed: 64 hex characters.
std::string finHuella(const std::vector<std::string>& partes);
// The kind's Spanish label, or the kind itself.
std::string finEtiquetaKind(std::string_view kind);
// The "motivo" entry of a metrics object when it is text.
std::string finMotivoDe(const nlohmann::json& metricas);

// What a scan found: one condition of one party.
struct finCandidata {
  std::string scope, kind, severity, partyType;
  std::int64_t partyID = 0;
  std::string partyName, refType, refID;
  double amount = 0;
  int days = 0;
  std::string motivo;
  nlohmann::json metricas = nlohmann::json::object();
};
// Inserts the alert, refreshes (and reopens) the row of its fingerprint, or
// leaves a resolved or discarded one alone: "nueva", "actualizada" or
// "ignorada".
std::string finGuardarAlerta(db::Executor& db, const finCandidata& c, std::string_view ahora);
// Closes the scope's open alerts whose fingerprint is not in `vivas`.
std::int64_t finCerrarHuerfanas(db::Executor& db, std::string_view scope, const std::vector<std::string>& vivas,
                                std::string_view ahora);
// The scope's alerts (open only unless `todas`), critical first, then by
// amount and days; with the party's e-mail and mobile. Never null.
nlohmann::json finAlertas(db::Executor& db, std::string_view scope, bool todas, int limite);
// One alert, or NotFound "la alerta %d no existe".
[[nodiscard]] Result<nlohmann::json> finAlertaPorID(db::Executor& db, std::int64_t id);
// Open alerts of the scope and, of those, the critical ones.
std::pair<std::int64_t, std::int64_t> finContarAlertas(db::Executor& db, std::string_view scope);

// ---- Snapshots ----------------------------------------------------------

struct finFacturaAbierta {
  std::int64_t CustomerID = 0;
  std::string Customer, Email, Mobile;
  std::int64_t InvoiceID = 0, InvoiceNo = 0;
  std::string Fecha;
  int Dias = -1;
  double Due = 0;  // in bolívares, at the invoice's rate
};
struct finDeudaProveedor {
  std::int64_t SupplierID = 0;
  std::string Supplier, Email, Mobile, RefType, RefID, Doc, Fecha;
  int Dias = -1;
  double Due = 0;  // in bolívares (a purchase at its rate)
};
struct finRetencion {
  std::int64_t SupplierID = 0;
  std::string Supplier, Email, Movil, Periodo;
  std::int64_t N = 0;
  double Base = 0, IVA = 0, Retenido = 0;
};

// Oldest first, at most `limite` (the supplier list: purchases, then service
// debts, `limite` each; -1: all); ages counted to `hoy`. The scan reads the
// 5000 oldest; the snapshots read them all, since their totals are what the
// company is owed and owes.
inline constexpr std::int64_t kLimiteDocumentosEscaneo = 5000;
std::vector<finFacturaAbierta> finFacturasAbiertas(db::Executor& db, std::string_view hoy,
                                                   std::int64_t limite = kLimiteDocumentosEscaneo);
std::vector<finDeudaProveedor> finDeudasProveedor(db::Executor& db, std::string_view hoy,
                                                  std::int64_t limite = kLimiteDocumentosEscaneo);
// VAT retentions per supplier and period, newest period first, at most 500.
std::vector<finRetencion> finRetenciones(db::Executor& db);
nlohmann::json finSnapshotCxC(db::Executor& db, std::string_view hoy);
nlohmann::json finSnapshotCxP(db::Executor& db, std::string_view hoy);

// ---- The scan -----------------------------------------------------------

// Evaluates the rules of "cxc", "cxp" or "ope", stores what it finds,
// closes what it no longer finds and answers the counts. Unforced, it is
// skipped when the scope was scanned less than 300 seconds before. Two scans
// of one scope never run at once: the scan holds the database's write lock
// from its throttle check to its last write. "ope" judges one month: the
// first of `periodos` when it is a valid month, else the current one.
[[nodiscard]] Result<nlohmann::json> financeEscanear(Server& s, std::string_view scope, std::string_view usuario,
                                                     bool forzado, const std::vector<std::string>& periodos = {});
// The same on a given database at a given moment.
[[nodiscard]] Result<nlohmann::json> financeEscanearEn(db::Pool& pool, std::string_view scope,
                                                       std::string_view usuario, bool forzado,
                                                       std::chrono::system_clock::time_point ahora,
                                                       const std::vector<std::string>& periodos = {});

// ---- The operating flow -------------------------------------------------

// One month of the operating flow. Money and hours are rounded to cents.
struct FlujoResultado {
  std::string Periodo;
  double Ventas = 0, CostoVenta = 0, MargenBruto = 0, MargenBrutoPct = 0, ManoObra = 0, GastoOperativo = 0;
  // Why the operating expense could not be read (then it is 0).
  std::string GastoMotivo;
  double UtilidadOperativa = 0, UtilidadOperativaPct = 0;
  double Inventario = 0, PorCobrar = 0, PorPagar = 0, CapitalInmovilizado = 0;
  double Horas = 0, CostoHoraBase = 0, Esfuerzo = 0;
  // Operating profit over what keeping the business open cost; -1 without
  // a base.
  double IndiceGananciaReal = 0;
  std::int64_t Facturas = 0, Productos = 0, Renglones = 0, SinCosto = 0;
  double MontoSinCosto = 0, Gastos = 0, MargenPctPrevio = 0;
};

// One product sold in the month.
struct FlujoProducto {
  std::string ProductID, ProductName;
  double Cantidad = 0, Ventas = 0, CostoVenta = 0, Margen = 0, MargenPct = 0;
  std::string CostSource;  // "snapshot", "ficha", "compra" or "sin costo"
  int SinCosto = 0;
};

struct FlujoMes {
  FlujoResultado r;
  std::vector<FlujoProducto> productos;
};

struct FlujoParametros {
  double tasa = 5;   // monthly opportunity rate of the tied-up capital, %
  double tope = 30;  // tied-up capital ceiling, % of the month's sales
};

// The month before a YYYY-MM text; empty for anything else.
std::string periodoAnterior(std::string_view mes);
// The derived figures from the gathered ones (`g`: sales, cost of sales,
// labour, expense and its reason, inventory, receivables, payables, hours,
// base hourly cost, the counts, the amount without cost, the recorded
// expenses and the previous margin). Reads nothing.
FlujoResultado calcularFlujoPeriodo(FlujoResultado g, double tasaOportunidad);
// Gathers the month from the company's documents. Never fails: a failed
// read counts as zero, except the ledger expense, which says why.
FlujoMes recogerFlujoPeriodo(db::Executor& db, std::string_view mes);
FlujoParametros flujoParametros(db::Executor& db);
// Stores the month and its product rows (replacing what was stored).
[[nodiscard]] Status guardarFlujo(db::Executor& db, const FlujoMes& m, std::string_view estado,
                                  std::string_view usuario, std::string_view cuando);
// The stored month; NotFound when none is stored.
[[nodiscard]] Result<FlujoResultado> flujoGuardado(db::Executor& db, std::string_view mes);
// The stored product rows, worst margin first.
std::vector<FlujoProducto> flujoProductosGuardados(db::Executor& db, std::string_view mes);
// The month as the screen and the scan see it: a month closed in costing
// with a stored row is that row, untouched; otherwise it is computed and
// stored ("congelado" when closed, else "abierto"). Run it inside one
// transaction, so that a close cannot slip between the read and the store.
[[nodiscard]] Result<FlujoMes> calcularFlujoCompleto(db::Executor& db, std::string_view mes,
                                                     std::string_view usuario, std::string_view cuando);
// Computes the month afresh and stores it as frozen: the cost close calls it
// inside its own transaction, so the month's fixed figure is the one of the
// moment it closed.
[[nodiscard]] Status congelarFlujoTx(db::Executor& tx, std::string_view mes, std::string_view usuario,
                                     std::string_view cuando);
// True when the month is closed in costing.
bool flujoEstaCongelado(db::Executor& db, std::string_view mes);

// One warning drawn from a month's flow.
struct FlujoAlerta {
  std::string Kind, Severity, Party, Motivo;
  double Amount = 0;
  nlohmann::json Metrics = nlohmann::json::object();
};
// What is failing in the month, month kinds first, then one per product sold
// at a loss, then the rows without cost. Pure.
std::vector<FlujoAlerta> alertasDelFlujo(const std::vector<FlujoProducto>& productos, double tasa, double tope,
                                         const FlujoResultado& r);

// What the screen paints: the figures formatted by the server, the alerts
// and the product rows as arrays.
nlohmann::json flujoResumenParaPantalla(const FlujoResultado& f);
nlohmann::ordered_json flujoAlertasJSON(const std::vector<FlujoAlerta>& alertas);
nlohmann::ordered_json flujoProductosJSON(const std::vector<FlujoProducto>& productos);

// GET /cost/flujo and POST /cost/flujo/escanear; also offers the cost close
// the freezing of the month's flow (`Server::capas.congelarFlujoTx`).
void registerCostFlowRoutes(Server& s);

// GET /cartera/panel, /pagar/panel, the scan, notice and resolve routes.
void registerFinanceAlertRoutes(Server& s);

}  // namespace kovra::web
