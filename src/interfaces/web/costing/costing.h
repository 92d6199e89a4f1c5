// Product costing: per-product cost configuration, labour grades and cost
// centres, process routes, cost price lists, units of measure and their
// conversions, and what every cost route shares (the month check, the POST
// guard, the form integer readers). Costing figures are never rounded.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"

namespace kovra::db {
class Executor;
}
namespace kovra::http {
class Request;
class Response;
}  // namespace kovra::http

namespace kovra::web {

class Server;

// ---- Shared by every cost route ---------------------------------------

// The month check: the text trimmed; seven bytes with "-" fifth and a month
// "01".."12" (the year part is not checked) is the month; an empty text is
// `mesActual`; anything else is a validation error naming the text.
[[nodiscard]] Result<std::string> periodoValidado(std::string_view texto, std::string_view mesActual);
// The same with the server's current local month.
[[nodiscard]] Result<std::string> periodoValidado(const Server& s, std::string_view texto);

// The POST guard of the cost module: parses the form (400 "formulario
// ilegible") and checks the session's anti-forgery token (403). False after
// it answered; the handler then stops.
bool costGuardias(Server& s, http::Request& r, http::Response& w);
// The strict form integer: blank answers 400 "falta <campo>", a value that
// is not a decimal integer answers 400 naming it; nullopt after answering.
std::optional<std::int64_t> costEntero(http::Response& w, http::Request& r, std::string_view campo);
// The lenient form integer: missing, blank or unreadable gives 0 (an
// unticked box).
std::int64_t costEnteroForm(http::Request& r, std::string_view campo);

// A trimmed text read whole as a finite decimal number, or nullopt.
std::optional<double> decimalEstricto(std::string_view texto);

// ---- Cost configuration -------------------------------------------------

struct MetodoCosteo {
  std::string Codigo, Nombre, Necesita, ParaQuien;
};
// The five methods, in their fixed order: the only valid method codes.
const std::vector<MetodoCosteo>& metodosCosteo();

struct CostConfig {
  std::string ProductID;
  std::string Metodo = "PP";
  double LossFactor = 0;
  std::int64_t Perishable = 0, ShelfLife = 0, IsAssembled = 0, TrackLots = 0, TrackSerial = 0, Imported = 0;
  std::string CostCenter;  // the centre's id as decimal text; "" when none
  std::string UpdatedAt;
};

// A product's configuration; a product never configured is "PP" with
// everything else 0 or empty (no error).
[[nodiscard]] Result<CostConfig> leerCostConfig(db::Executor& db, std::string_view producto);
// Checks and inserts or replaces the product's row.
[[nodiscard]] Status guardarCostConfig(db::Executor& db, std::string_view actualizado, const CostConfig& c);

// ---- Labour grades and cost centres -------------------------------------

struct CostGrado {
  std::string Code, Name;
  double Salario = 0, Overhead = 0;
  std::int64_t HorasAnual = 0;
  double Productivy = 0, Tasa = 0;
  std::int64_t Activo = 0;
};
struct CostCentro {
  std::int64_t ID = 0;
  std::string Code, Name, Type;
  double TasaHora = 0, TasaUnidad = 0;
  std::int64_t Activo = 0;
};

// The hourly rate of a grade: (1 + charge% / 100) × annual salary / hours
// per year × P, P the productivity factor when above 0, else 1; 0 when the
// hours are not above 0. Never stored, never rounded.
double tasaHoraria(double salarioAnual, double cargaPct, std::int64_t horasAnio, double productividad);

[[nodiscard]] Result<std::vector<CostGrado>> listarGrados(db::Executor& db);
[[nodiscard]] Status guardarGrado(db::Executor& db, const CostGrado& g);
[[nodiscard]] Result<std::vector<CostCentro>> listarCentros(db::Executor& db);
[[nodiscard]] Status guardarCentro(db::Executor& db, const CostCentro& c);
// The rate of one grade, active or not; 0 for an unknown grade or any
// read failure.
double tasaDeGrado(db::Executor& db, std::string_view grado);
double calcularTasaHorariaDesdeGrado(db::Executor& db, std::string_view grado);
// Every grade's rate by code; empty when the read fails.
std::map<std::string, double> tasasDeGrado(db::Executor& db);

// ---- Process routes -----------------------------------------------------

struct ProcessRoute {
  std::int64_t ID = 0;
  std::string ProductID;
  std::int64_t Sequence = 0, WorkCenterID = 0;
  std::string WorkCenter;
  double SetupTimeMin = 0, RunTimeSec = 0, MachineTimeSec = 0;
  std::string LaborGrade, LaborGradeName;
  std::int64_t Active = 0;
};

[[nodiscard]] Result<std::vector<ProcessRoute>> listarRutas(db::Executor& db, std::string_view producto);
// Adds a station.
[[nodiscard]] Status guardarRuta(db::Executor& db, ProcessRoute r);
[[nodiscard]] Status borrarRuta(db::Executor& db, std::int64_t id);
// Route labour of one unit out of `cantidad` (1 when not above 0): each
// active graded station's run time priced at its grade's rate.
[[nodiscard]] Result<double> costoManoDeObraRuta(db::Executor& db, std::string_view producto, double cantidad);
// Hourly overhead: run plus machine time of each active station priced at
// its work centre's hourly rate; 0 on any failure.
double indirectoPorRuta(db::Executor& db, std::string_view producto, double cantidad);

// ---- Cost price lists ---------------------------------------------------

struct CostLista {
  std::int64_t ID = 0;
  std::string Code, Name;
  std::int64_t PorDefecto = 0, Activo = 0, Productos = 0;
};
[[nodiscard]] Result<std::vector<CostLista>> listarListas(db::Executor& db);
[[nodiscard]] Status guardarPrecioEnLista(db::Executor& db, std::string_view producto, std::int64_t lista,
                                          double precio);

// ---- Units of measure ---------------------------------------------------

struct UnitOfMeasure {
  std::string Code, Name;
  std::int64_t AllowsDecimal = 0;
};
struct ProductUOMConversion {
  std::int64_t ID = 0;
  std::string ProductID, FromUOM, ToUOM;
  double Factor = 0;
};

[[nodiscard]] Result<std::vector<UnitOfMeasure>> listarUoM(db::Executor& db);
[[nodiscard]] Status guardarUoM(db::Executor& db, std::string_view code, std::string_view name,
                                std::int64_t allowsDecimal);
[[nodiscard]] Result<std::vector<ProductUOMConversion>> listarConversionUoM(db::Executor& db,
                                                                            std::string_view producto);
[[nodiscard]] Status guardarConversionUoM(db::Executor& db, std::string_view producto, std::string_view desde,
                                          std::string_view hacia, double factor);
[[nodiscard]] Status borrarConversionUoM(db::Executor& db, std::int64_t id);

// A converted quantity, and why it could not be converted when it could not
// (the quantity then is the one given, or 0 after a failed read).
struct CantidadConvertida {
  double cantidad = 0;
  std::optional<Error> error;
};
// Only the row (producto, desde, hacia) is looked up: one direction.
CantidadConvertida convertirUoM(db::Executor& db, std::string_view producto, std::string_view desde,
                                std::string_view hacia, double cantidad);
// The product's base unit; "" when it has none or cannot be read.
std::string unidadBaseProducto(db::Executor& db, std::string_view producto);
// The quantity in the product's base unit; the quantity as given when there
// is no base unit, no conversion or a failed read.
double cantidadEnUoMBase(db::Executor& db, std::string_view producto, std::string_view unidad, double cantidad);

// ---- Routes -------------------------------------------------------------

// Configuration, grades, centres and price lists under /cost.
void registerCostRoutes(Server& s);
// The process routes of /cost/routes.
void registerAssetsRoutes(Server& s);
// Units of measure and conversions under /cost/uom.
void registerUomRoutes(Server& s);

}  // namespace kovra::web
