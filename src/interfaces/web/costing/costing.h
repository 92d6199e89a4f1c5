// Product costing: per-product cost configuration, labour grades and cost
// centres, process routes, cost price lists, units of measure and their
// conversions, and what every cost route shares (the month check and the
// POST guard). Costing figures are never rounded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/error.h"

namespace kovra::db {
class Executor;
class Pool;
class Tx;
}

namespace kovra::web {

class Server;

// ---- Shared by every cost route ---------------------------------------

// The month check: the text trimmed; seven bytes with "-" fifth and a month
// "01".."12" (the year part is not checked) is the month; an empty text is
// `mesActual`; anything else is a validation error naming the text.
[[nodiscard]] Result<std::string> periodoValidado(std::string_view texto, std::string_view mesActual);
// The same with the server's current local month.
[[nodiscard]] Result<std::string> periodoValidado(const Server& s, std::string_view texto);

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

// ---- Recipes and cutting yields -----------------------------------------

struct CostReceta {
  std::string ProductID, ComponentID, Nombre;
  double Cantidad = 0;
  std::string Unit, UOM;
  double UnitCost = 0, LossFactor = 0, Total = 0;
  std::int64_t Step = 0, Version = 0, Active = 0;
  std::string BatchReference;
  double YieldPct = 0;
  std::string LaborGrade;
  double Hours = 0;
};
// One output of a cut: `Pct` of the input's quantity comes out as it; it
// bears `SharePct` of the input's cost (0 on every main output of the input:
// by relative sales value), a by-product is worth `ValorSubproducto` a unit.
struct CostRendimiento {
  std::string InputID, InputName, OutputID, OutputName;
  double Pct = 0;
  std::int64_t IsByproduct = 0;
  std::string Notes;
  double SharePct = 0, ValorSubproducto = 0;
};

[[nodiscard]] Result<std::vector<CostReceta>> listarReceta(db::Executor& db, std::string_view producto);
// Validates, completes and upserts one line; the loss is a fraction 0..1.
[[nodiscard]] Status guardarReceta(db::Executor& db, CostReceta r);
[[nodiscard]] Status borrarReceta(db::Executor& db, std::string_view producto, std::string_view componente,
                                  std::int64_t paso);
[[nodiscard]] Result<std::vector<CostRendimiento>> listarRendimientos(db::Executor& db, std::string_view entrada);
// Saves one output of a cut: the yields of one input's outputs, and their
// shares of its cost, add up to at most 100 %.
[[nodiscard]] Status guardarRendimiento(db::Executor& db, CostRendimiento r);
// The unit cost of `salida`, an output of a cut of `entrada` whose unit
// costs `costoEntrada`: by-products at their fixed value; the rest of the
// input's cost shared among the main outputs by their shares, else by
// their relative sales value (yield × price), over each one's yield.
[[nodiscard]] Result<double> costoDeSalidaDeCorte(db::Executor& db, std::string_view entrada, std::string_view salida,
                                                  double costoEntrada);

// ---- The costing engine --------------------------------------------------

struct CostTrace {
  std::string Component, Regla;
  double Tasa = 0, Cantidad = 0, Importe = 0;
  std::string Fuente, Grade;
  std::int64_t Level = 0;
  std::string Path;
  // This line's share of one unit of the product (what the month close
  // sums); 0 on lines that only explain a sub-product.
  double PorUnidad = 0;
};
struct CostBreakdown {
  std::string ProductID, Periodo, Metodo;
  double Material = 0, Labor = 0, Depreciation = 0, Overhead = 0, Customs = 0, LossFactor = 0, Final = 0;
  std::vector<CostTrace> Traces;
  std::vector<std::string> Advertencias;
};

struct costComponente {
  std::string ComponentID;
  double Cantidad = 0, UnitCost = 0, LossFactor = 0;
  std::int64_t Step = 0;
  std::string UOM;
  std::int64_t SubLevel = 0;
  std::string SubPath;
};
struct costHora {
  std::string Grade;
  double Hours = 0, HourlyRate = 0, Productivity = 0;
};
struct costInputs {
  std::string product, period, method = "PP";
  double quantity = 1, lossFactor = 0;
  std::vector<costComponente> components;
  std::vector<costHora> recipeHours;
  std::string yieldInput;
  double yieldPct = 0;
  std::vector<costHora> hours;
  double receivedUnits = 0, importExpenses = 0, depreciation = 0, overhead = 0, acquisitionTotal = 0,
         routeLabour = 0;
  bool assembled = false;
  std::vector<std::string> warnings, labourNotes;
  std::vector<CostTrace> subTraces;
};

// Gathers every input of one product and month; never fails (each gap is a
// warning). `nivel` and `cadena` are those of a sub-product being gathered.
costInputs cargarCostInputs(db::Executor& db, std::string_view producto, std::string_view periodo, double cantidad,
                            std::int64_t nivel = 0, std::vector<std::string> cadena = {});
// Pure.
CostBreakdown calcularCosto(const costInputs& in);
CostBreakdown calcularCostoConNivel(std::int64_t nivel, std::string_view ruta, const costInputs& in);
// Gathers, calculates and stores the product's traced lines of the month
// (replacing its earlier ones) in one transaction, refusing a closed month
// inside that transaction. The error is the storing error.
[[nodiscard]] Result<CostBreakdown> calcularCostoDeProducto(db::Pool& db, std::string_view producto,
                                                            std::string_view periodo, double cantidad,
                                                            std::string_view creado);
[[nodiscard]] Status guardarComponentesCostoTx(db::Tx& tx, const CostBreakdown& b, std::string_view creado);

// ---- Cost periods -------------------------------------------------------

struct CostEstadoPeriodo {
  std::string Periodo, Status = "abierto";
  std::int64_t ProductosCerrados = 0;
  std::string CerradoPor, CerradoEl, ReabiertoPor, Motivo;
  std::int64_t Calculados = 0, Productos = 0;
};
[[nodiscard]] Result<CostEstadoPeriodo> leerEstadoPeriodo(db::Executor& db, std::string_view periodo);
[[nodiscard]] Status reabrirPeriodo(db::Executor& db, std::string_view periodo, std::string_view usuario,
                                    std::string_view motivo, std::string_view cuando);
// `alCerrar`, when given, runs inside the close's transaction after the
// month is marked closed; its failure undoes the close.
[[nodiscard]] Result<std::int64_t> cerrarCostoDePeriodo(
    db::Pool& db, std::string_view periodo, std::string_view usuario, std::string_view cuando,
    const std::function<Status(db::Executor& tx)>& alCerrar = nullptr);

// ---- Fixed assets -------------------------------------------------------

struct FixedAsset {
  std::int64_t ID = 0;
  std::string Code, Name, Type;
  std::int64_t IsGlobal = 0;
  std::string ProductID;
  std::int64_t CostCenterID = 0;
  double PurchasePrice = 0, ResidualValue = 0;
  std::string PurchaseDate;
  std::int64_t UsefulLifeMonth = 0, Active = 0;
  std::string CreatedBy, CreatedAt;
  double MonthlyFee = 0, BookValue = 0, Accumulated = 0;
  std::int64_t MonthsLeft = 0;
  bool FullyDepreciated = false;
};
struct CuotaMes {
  bool tiene = false;
  double cuota = 0, acumulada = 0, valorLibros = 0;
};

double cuotaMensual(double precio, double residual, std::int64_t vida);
// Whole months from the purchase month to `mes`; nullopt when either text
// cannot be read as a date.
std::optional<std::int64_t> mesesEntre(std::string_view compra, std::string_view mes);
// The schedule of one asset in one month, from its values.
CuotaMes depreciacionDe(double precio, double residual, std::int64_t vida, std::string_view compra, bool activo,
                        std::string_view mes);
[[nodiscard]] Result<CuotaMes> depreciacionDelPeriodo(db::Executor& db, std::int64_t activo, std::string_view mes);
[[nodiscard]] Result<std::vector<FixedAsset>> listarActivos(db::Executor& db);
[[nodiscard]] Status guardarActivo(db::Executor& db, std::string_view cuando, std::string_view usuario, FixedAsset a);
[[nodiscard]] Result<std::int64_t> cerrarDepreciacionDelPeriodo(db::Pool& db, std::string_view mes,
                                                                std::string_view cuando);
double depreciacionProductoPeriodo(db::Executor& db, std::string_view producto, std::int64_t centro,
                                   std::string_view mes);

// ---- Timesheet ----------------------------------------------------------

struct CostHoraFila {
  std::string ID, Empleado, Nombre, Fecha;
  double Horas = 0;
  std::int64_t Facturable = 0;
  std::string Producto, Grade, Notas;
  double Tasa = 0, Costo = 0;
};
[[nodiscard]] Result<std::vector<CostHoraFila>> listarHoras(db::Executor& db, std::string_view periodo,
                                                            std::string_view producto);
// An entry's day is a real date, its employee is in the HR register, and
// that employee's hours of the day (those recorded plus `horas`) stay
// within 24. Checked in the transaction that inserts the entry, so two
// entries racing cannot both pass.
[[nodiscard]] Status validarHoraDelDia(db::Executor& db, std::int64_t empleado, std::string_view fecha, double horas);
[[nodiscard]] Status guardarHora(db::Pool& db, std::string_view empleado, std::string_view fecha,
                                 std::string_view producto, std::string_view grado, double horas,
                                 std::string_view notas, std::int64_t facturable, std::string_view usuario);
[[nodiscard]] Status borrarHora(db::Executor& db, std::int64_t id);

// ---- Production orders ----------------------------------------------------

struct ProductionOrder {
  std::int64_t ID = 0;
  std::string Code, ProductID;
  double Quantity = 0;
  std::string Periodo;
  std::int64_t RouteID = 0;
  std::string Status, StartedAt, ClosedAt, CreatedBy, CreatedAt;
};
struct ProductionOrderLine {
  std::int64_t ID = 0, OrderID = 0;
  std::string ComponentID;
  double PlannedQty = 0, ActualQty = 0, UnitCost = 0;
  std::string LaborGrade;
  double Hours = 0;
};

// Every order, newest first.
[[nodiscard]] Result<std::vector<ProductionOrder>> listarOrdenes(db::Executor& db);
// An order's lines in id order.
[[nodiscard]] Result<std::vector<ProductionOrderLine>> listarLineasOrden(db::Executor& db, std::int64_t orden);
// Checks the order and plans it from the product's active recipe scaled to
// its quantity, in one transaction; the new order's id.
[[nodiscard]] Result<std::int64_t> crearOrdenDesdeReceta(db::Pool& db, std::string_view usuario,
                                                         std::string_view ahora, ProductionOrder o);
// Records a line's real quantity and fixes its unit cost at the
// component's current cost; refused on a closed order.
[[nodiscard]] Status registrarConsumoReal(db::Executor& db, std::int64_t orden, std::int64_t linea, double cantidad);
// A material line the close consumed at its planned quantity because no
// consumption was recorded for it, at the component's cost in force.
struct ConsumoDelPlan {
  std::string ComponentID;
  double Cantidad = 0, CostoUnitario = 0, Importe = 0;
};
// The close inside the caller's transaction: the order's cost lines of its
// month, the materials out of stock and the produced quantity in, and the
// order marked closed (refused when it already is); the real unit cost.
// Every material line leaves stock valued at the cost the order charges
// for it, so what enters stock is what left it plus the labour: a line with
// its consumption recorded at the cost fixed then, a line without at its
// planned quantity and the component's weighted average on the close's day
// (listed in `delPlan`).
[[nodiscard]] Result<double> cerrarOrdenProduccionTx(db::Tx& tx, std::int64_t orden, std::string_view ahora,
                                                     std::vector<ConsumoDelPlan>* delPlan = nullptr);

// ---- Cost reports ---------------------------------------------------------

struct CostoMargen {
  std::string ProductID, ProductName;
  double Costo = 0, Precio = 0, Margen = 0, MargenPct = 0;
};
struct CostoVentasPeriodo {
  std::string Periodo;
  std::int64_t Productos = 0;
  double CostoTotal = 0, CostoMaterial = 0, CostoLabor = 0, CostoDepr = 0, CostoIndirect = 0, CostoAduana = 0;
};
struct ConciliacionCostoKardex {
  std::string Periodo;
  double CostoSnapshot = 0, ValorKardex = 0, Diferencia = 0;
  bool Cuadrada = false;
  std::string ProductoDiferente;
};
struct SalidaKardexPeriodo {
  std::string Periodo;
  double ValorTotal = 0;
  std::int64_t Movimientos = 0;
};

// Digits only (no sign, no blanks); the empty text is 0.
[[nodiscard]] Result<std::int64_t> strconvAtoiParse(std::string_view texto);
// The server's current month, AAAA-MM.
std::string timeNowFormat(const Server& s);
// Active products by code with cost, the price in `lista` (none when not
// above 0) and the margin when the price is above 0.
[[nodiscard]] Result<std::vector<CostoMargen>> listarCostoMargen(db::Executor& db, std::int64_t lista);
// The same rows, `cuantos` of them from the one numbered `desde` (a page of
// the report), and in `total` how many there are in all.
[[nodiscard]] Result<std::vector<CostoMargen>> listarCostoMargen(db::Executor& db, std::int64_t lista,
                                                                 std::int64_t desde, std::int64_t cuantos,
                                                                 std::int64_t& total);
// The period's frozen unit costs (each figure of the snapshot's rows) times
// the quantity of each product that left stock in the period, summed and
// rounded to cents; "productos" counts the snapshot's rows.
[[nodiscard]] Result<CostoVentasPeriodo> costoVentasDesdeSnapshot(db::Executor& db, std::string_view periodo);
// Count and value at cost in bolívares (as the kardex values them) of the
// period's outgoing stock movements, matched by the date's leading text.
[[nodiscard]] Result<SalidaKardexPeriodo> salidasKardexPeriodo(db::Executor& db, std::string_view periodo);
// The snapshot's cost of what left against the kardex's value of the same
// exits: agreed when they differ by less than 0.01, and the product with
// the largest difference beyond 0.01.
[[nodiscard]] Result<ConciliacionCostoKardex> conciliarCostoKardex(db::Executor& db, std::string_view periodo);

// ---- Projects, tasks and billable hours -----------------------------------

struct CostProyecto {
  std::int64_t ID = 0;
  std::string Codigo, Nombre;
  std::int64_t ClienteID = 0;
  std::string Facturacion;
  double TarifaHora = 0, Presupuesto = 0;
  std::string Status, Notas;
};
struct CostTarea {
  std::int64_t ID = 0, ProyectoID = 0;
  std::string Codigo, Nombre;
  std::int64_t FacturableDef = 0, Activa = 0;
};
// One entry of hours on a project, as a form gives it.
struct HoraDeProyecto {
  std::int64_t Empleado = 0, Proyecto = 0, Tarea = 0;
  std::string Fecha, Grado, Notas;
  double Horas = 0, OrdenCambio = 0;
  bool Facturable = false;
};
struct RenglonHora {
  std::int64_t ID = 0, EmpleadoID = 0;
  std::string Empleado, Fecha;
  double Horas = 0;
  std::int64_t Facturable = 0, TareaID = 0;
  std::string Tarea;
  std::int64_t ProyectoID = 0;
  std::string Proyecto, Grade, Notas;
  double Tarifa = 0, Importe = 0;
  bool FacturableEfectivo = false;
  std::string MotivoNoFacturable;
};
struct MotivoDesglose {
  std::string Motivo;
  double Horas = 0, Importe = 0;
  std::string Consejo;
};
struct ResumenProyecto {
  std::int64_t ProyectoID = 0;
  std::string Proyecto, Nombre, Facturacion;
  double TarifaHora = 0, Presupuesto = 0, HorasRegistradas = 0, HorasMarcadas = 0, HorasFacturables = 0,
         ImporteFacturable = 0, HorasNoFacturables = 0, ImporteNoFacturable = 0;
  std::vector<MotivoDesglose> Motivos;
  double HorasPresupuesto = 0, HorasExcedente = 0, OrdenCambioAutorizada = 0;
  bool PresupuestoAgotado = false;
};

// A form flag: exactly "1", "on", "yes" or "true" after trimming.
bool costFlag(std::string_view texto);
// A trimmed form number; empty is 0.
[[nodiscard]] Result<double> costFormNumero(std::string_view texto);
[[nodiscard]] Result<std::vector<CostProyecto>> leerProyectos(db::Executor& db);
// No such project is a not-found error.
[[nodiscard]] Result<CostProyecto> leerProyecto(db::Executor& db, std::int64_t id);
[[nodiscard]] Result<std::vector<CostTarea>> leerTareas(db::Executor& db, std::int64_t proyecto);
// Inserts (id not above 0) or updates a project after its checks.
[[nodiscard]] Status guardarProyecto(db::Executor& db, std::string_view usuario, const CostProyecto& p);
// Inserts a task, or renames an existing (project, code) and sets its
// billable default.
[[nodiscard]] Status guardarTarea(db::Executor& db, std::int64_t proyecto, std::string_view codigo,
                                  std::string_view nombre, bool facturable);
[[nodiscard]] Status guardarHoraConTarea(db::Pool& db, const HoraDeProyecto& h, std::string_view usuario);
// The month's cost state is "cerrado"; false on any other state or failure.
bool costoPeriodoCerrado(db::Executor& db, std::string_view periodo);
// The project's entries of the month in the order that spends the budget.
[[nodiscard]] Result<std::vector<RenglonHora>> leerRenglonesDelPeriodo(db::Executor& db, std::string_view periodo,
                                                                      std::int64_t proyecto);
// Pure: resolves each line (billed, in part or not, and why) against the
// project, its tasks, each date's change-order ceiling and the month's
// close, and sums them.
ResumenProyecto resolverRenglones(const CostProyecto& p, std::vector<RenglonHora>& renglones,
                                  const std::vector<CostTarea>& tareas, const std::map<std::string, double>& techos,
                                  bool cerrado);
[[nodiscard]] Result<std::pair<std::vector<RenglonHora>, ResumenProyecto>> ResolverProyecto(
    db::Executor& db, std::string_view periodo, const CostProyecto& p);
// Every project with hours in the month, largest billable amount first.
[[nodiscard]] Result<std::vector<ResumenProyecto>> ResolverPeriodo(db::Executor& db, std::string_view periodo);

// ---- Product cost screens -------------------------------------------------

// What the product's configured method still lacks to cost it, one text per
// gap, in the order the screen lists them; empty when nothing is missing.
std::vector<std::string> costFaltantes(db::Executor& db, const std::vector<CostReceta>& receta,
                                       const CostConfig& cfg);

// ---- Routes -------------------------------------------------------------

// Configuration, grades, centres and price lists under /cost.
void registerCostRoutes(Server& s);
// The process routes of /cost/routes.
void registerAssetsRoutes(Server& s);
// Units of measure and conversions under /cost/uom.
void registerUomRoutes(Server& s);
// Production orders under /cost/production.
void registerProductionRoutes(Server& s);
// The margin, cost-of-sales and reconciliation reports under /cost/report.
void registerCostReportRoutes(Server& s);
// "costos.orden.cerrar": the close of a production order.
void registerCostingCommands(Server& s);

}  // namespace kovra::web
