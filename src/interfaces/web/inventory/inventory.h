// Products, warehouses and stock: the contract of the inventory module to
// the rest of the system. Stock is always the signed sum of the product's
// posted stock movements (stockPorMovimientos), kept as a running figure by
// the database in the same transaction as each movement row; every movement
// row is written through insertStockMovement inside the caller's
// transaction.
//
// Product identity: a product has an internal integer id (what movement rows
// carry) and a text code (what documents carry); idInternoProducto turns a
// code into the internal id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"

namespace kovra::web {

class Server;

// --- item types -----------------------------------------------------------------
// "venta" (goods for sale), "consumo" (supplies for the company's own use) or
// "servicio" (services and expenses, never stocked). Any text maps to one of
// the three; unknown texts, the empty one included, are "venta".
std::string normalizarTipoItem(std::string_view tipo);
// "Producto de venta", "Consumo interno" or "Servicio / gasto".
std::string etiquetaTipoItem(std::string_view tipo);
// False only for services.
bool itemMueveStock(std::string_view tipo);

// --- movement types ---------------------------------------------------------------
// +1 for the entry types ("purchase", "adjustment_add", "return_customer",
// "transfer_in"), -1 for the exit types ("sale", "delivery",
// "adjustment_remove", "return_supplier", "consumo", "transfer_out"), 0 for
// anything else (legacy types count nothing).
int signoMovimiento(std::string_view movementType);

// --- stock ----------------------------------------------------------------------------
// Where a stock query runs: the database handle or an open transaction (then
// the figures include the rows the transaction already wrote).
using consultadorStock = db::Executor;

// Inserts one movement row (posted, both timestamps the database's current
// time). Checks nothing: callers pass a positive quantity and a known type.
[[nodiscard]] Status insertStockMovement(db::Tx& tx, std::string_view movementType, std::int64_t productID,
                                         std::string_view warehouse, std::string_view referenceType,
                                         std::int64_t referenceID, double quantity, double unitCost,
                                         std::string_view referenceNo, std::string_view date);
// --- the cost of stock, in bolívares ------------------------------------------------
// Stock is valued as the kardex values it: entries at their own cost in
// bolívares (a foreign purchase at its rate), every exit and every other
// entry at the weighted moving average in force, each value rounded to
// cents. A document posts exactly the value its movement makes there, so
// the kardex, the inventory control book and the ledger's inventory agree.
struct ValorInventario {
  double cantidad = 0;  // on hand, in all warehouses
  double valor = 0;     // in bolívares, to the cent
  double promedio() const;  // valor / cantidad; 0 while nothing is on hand
};
// One product's quantity and value after every posted movement dated up to
// `hasta` (all of them when empty), read through `q` (the caller's
// transaction sees its own rows).
[[nodiscard]] Result<ValorInventario> valorInventarioTx(db::Executor& q, std::int64_t productId,
                                                        const std::string& hasta);
// The same, for a save in the writer's transaction: when `hasta` is a
// calendar date it also stores the valuation point of that day (kardex_punto),
// so the product's next save of the day does not read its history again.
// Never from a read: it writes.
[[nodiscard]] Result<ValorInventario> valorInventarioGuardandoTx(db::Tx& tx, std::int64_t productId,
                                                                 const std::string& hasta);
// A product's kept book end (kardex_cola) as a transaction read it: the date
// of its last posted movement, whether that date holds an exit, and the
// figures after it.
struct FinDeLibro {
  std::string fecha;
  bool conSalida = false;
  double cantidad = 0, valor = 0;
};
// Book ends a document read while it valued its lines and left as they were,
// product by product, so that writing its movements does not read them again.
using FinesDeLibro = std::vector<std::pair<std::int64_t, FinDeLibro>>;
// valorInventarioGuardandoTx that also adds to `fines` the product's book end
// when the valuation was its kept end and wrote nothing.
[[nodiscard]] Result<ValorInventario> valorInventarioGuardandoTx(db::Tx& tx, std::int64_t productId,
                                                                 const std::string& hasta, FinesDeLibro& fines);
// Every product's quantity and value after all its posted movements, read
// in one pass (products without movements are absent); only those of `ids`
// when it is not empty; empty when the read fails.
std::map<std::int64_t, ValorInventario> valoresDeInventario(db::Executor& q,
                                                             const std::vector<std::int64_t>& ids = {});
// What left stock in a period, product by product (by product code), as the
// kardex values it: the quantity and the value at cost in bolívares of the
// exits ("sale", "delivery", "adjustment_remove", "return_supplier",
// "consumo", "transfer_out") whose date starts with `periodo` ("2026-03"),
// and how many there were.
struct SalidasDelPeriodo {
  double cantidad = 0, valor = 0;
  std::int64_t movimientos = 0;
};
[[nodiscard]] Result<std::map<std::string, SalidasDelPeriodo>> salidasDelPeriodo(db::Executor& q,
                                                                                  std::string_view periodo);
// One movement more on a running figure, as the kardex values it; each
// returns the movement's value in bolívares (rounded to cents) and updates
// `v`. An exit while nothing is on hand leaves at 0.
double salidaAlPromedio(ValorInventario& v, double cantidad);
double entradaAlCosto(ValorInventario& v, double cantidad, double costoUnitarioBs);
double entradaAlPromedio(ValorInventario& v, double cantidad);
// The part of a value in bolívares that `parte` of `total` units carry, to
// the cent, half away from zero, worked in whole cents (what an exit at the
// average takes out).
double valorDeLaParte(double valor, double parte, double total);
// An exit at a cost of its own (the kardex moves it as the document values
// it).
double salidaAlCosto(ValorInventario& v, double cantidad, double costoUnitarioBs);
// What an adjustment or a consumption values a line at when nothing valued
// is on hand (no average to take): the catalogue cost, else the average
// purchase cost, else the last purchase cost; 0 when unknown.
double costoSinExistencias(consultadorStock& q, std::int64_t productID);
// insertStockMovement with the unit cost in bolívares the document valued
// the row at, which the kardex then moves (`unitCost` keeps what the
// document stores: its own currency's price). Without one (nullopt) the
// kardex values it by its type's rule.
[[nodiscard]] Status insertarMovimientoValoradoTx(db::Tx& tx, std::string_view movementType, std::int64_t productID,
                                                  std::string_view warehouse, std::string_view referenceType,
                                                  std::int64_t referenceID, double quantity, double unitCost,
                                                  std::optional<double> costoBs, std::string_view referenceNo,
                                                  std::string_view date);
// One row of a document's movements for insertarMovimientosValoradosTx.
struct MovimientoValorado {
  std::string_view movementType;
  std::int64_t productID = 0;
  double quantity = 0, unitCost = 0;
  std::optional<double> costoBs;
};
// insertarMovimientoValoradoTx for every row of one document (the same
// warehouse, reference and date), in their order, with the same rows and
// the same kept book ends as one call per row, in three statements: the
// book ends read, the movements written, the book ends written. The book
// ends in `leidos` (read by the same transaction, nothing written since to
// those products' movements or ends) are not read again.
[[nodiscard]] Status insertarMovimientosValoradosTx(db::Tx& tx, const std::vector<MovimientoValorado>& filas,
                                                    std::string_view warehouse, std::string_view referenceType,
                                                    std::int64_t referenceID, std::string_view referenceNo,
                                                    std::string_view date, const FinesDeLibro& leidos = {});
// The catalogue cost the costing screens read (product_information.cost):
// the weighted average in bolívares after the movements up to `hasta`; left
// as it is while nothing is on hand.
[[nodiscard]] Status costoDeCatalogoTx(db::Tx& tx, std::int64_t productID, const std::string& hasta);

// The entry of one purchase line: type "purchase", reference "PUR-<id>",
// at `unitCost` in the purchase's currency and `costoBs` in bolívares.
// Fails, writing nothing, when the code names no product.
[[nodiscard]] Status insertarMovimientoCompra(db::Tx& tx, std::string_view productCode, std::string_view warehouse,
                                              std::int64_t purchaseID, std::string_view date, double quantity,
                                              double unitCost, double costoBs);
// A product's sale price in dollars, as a document in dollars takes it from
// the catalogue: its own `price_usd` when it has one (NULL means none), else
// its bolívar price converted at the day's dollar rate (bolívares per
// dollar), to the cent; nullopt when it has neither (no dollar price and no
// rate). Bs. 40,00 at 60 is 0,67 USD.
std::optional<double> precioEnDolares(std::optional<double> priceUSD, double precioBs, double tasaUSD);

// Quantity on hand of a product (internal id) in one warehouse, or in all
// when `warehouse` is blank. Not clamped (may be negative); 0 on a failed
// query or for product id 0.
double stockPorMovimientos(consultadorStock& q, std::int64_t productID, std::string_view warehouse = {});
// The same rule for several products at once (one query): the quantity on
// hand in all warehouses of each id given; ids without rows are 0.
std::map<std::int64_t, double> stockPorMovimientosDe(consultadorStock& q, const std::vector<std::int64_t>& ids);
// The quantity on hand of every product and warehouse that has posted
// movements, by the same running figures stockPorMovimientos reads:
// ordered by the product's internal id, then the warehouse code ("" for
// movements without a warehouse), at most `limite` pairs; with `despues`,
// only the pairs that come after that one in this order.
struct ExistenciaEnAlmacen {
  std::int64_t producto = 0;  // internal id
  std::string almacen;
  double cantidad = 0;        // signed, not clamped
};
struct ParDeStock {
  std::int64_t producto = 0;
  std::string almacen;
};
[[nodiscard]] Result<std::vector<ExistenciaEnAlmacen>> existenciasPorAlmacen(
    consultadorStock& q, std::size_t limite, const std::optional<ParDeStock>& despues = std::nullopt);
// The internal id of a product code (exact match on the trimmed code; a
// numeric text that is no code is taken as an internal id already); 0 when
// blank or unknown.
std::int64_t idInternoProducto(consultadorStock& q, std::string_view code);
// All-time average purchase cost (total / quantity of every purchase line)
// and the last purchase cost (rate of the latest purchase with a rate above
// 0); 0 when unknown.
double costoPromedioCompra(consultadorStock& q, std::int64_t productID);
double ultimoCostoCompra(consultadorStock& q, std::int64_t productID);
// The cost of a movement that is not a purchase: the average purchase cost,
// else the last purchase cost, else 0.
double costoMovimiento(consultadorStock& q, std::int64_t productID);
// The normalised item type of the product with this internal id, read
// through `q`; "venta" when unknown.
std::string tipoItemDeProducto(consultadorStock& q, std::int64_t productID);

// The item type of a product given by number (its code written in decimal or
// its internal id); "venta" when none.
std::string tipoItemProducto(consultadorStock& q, std::int64_t producto);
bool requiresStockMovement(consultadorStock& q, std::int64_t producto);
struct FlujoInventario {
  std::string deductionMode = "invoice";  // "invoice": invoices check and deduct stock
  bool reservas = false;                  // pending reservations reduce available stock
};
// The company's inventory flow settings; the defaults when unreadable.
FlujoInventario getInventoryFlowConfig(db::Executor& q);
// Available stock shown on screens: 0 for services; on-hand minus pending
// reservations (goods for sale, when enabled); never negative.
double stockForProduct(consultadorStock& q, std::int64_t productID);
// The pending reservations of a product; never negative.
double stockReserved(consultadorStock& q, std::int64_t producto);
// A product whose available stock is this or less is low.
inline constexpr double kStockBajo = 5;  // the count the database keeps uses the same 5
// The products whose available stock (as stockForProduct gives it for the
// product's own item type, with the company's reservation setting) is at
// most kStockBajo: how many there are, and the `limite` lowest, lowest first
// and then by internal id. Read from the figures the database keeps beside
// the products, their stock rows, their reservations and the setting
// (stock_disponible), so the cost is that of the answer, not of the
// catalogue.
struct ProductoStockBajo {
  std::string codigo, nombre;
  double stock = 0;
};
struct StockBajo {
  std::int64_t total = 0;
  std::vector<ProductoStockBajo> primeros;
};
[[nodiscard]] Result<StockBajo> productosConStockBajo(consultadorStock& q, std::size_t limite);

// --- warehouses ---------------------------------------------------------------------
// Warehouse kinds: "venta" or "consumo".
std::string normalizarTipoAlmacen(std::string_view kind);
std::string etiquetaTipoAlmacen(std::string_view kind);  // "consumo interno" / "venta"
std::string tipoAlmacenDeItem(std::string_view itemType);  // "" for services
std::string almacenPorDefectoPara(std::string_view kind);  // "WH-CONSUMO" / "WH-MAIN"

struct Almacen {
  std::int64_t ID = 0;
  std::string Code, Name, Kind;
  bool IsDefault = false, IsActive = true;
};
// The active warehouses, default ones first, then by name; never empty (the
// built-in pair WH-MAIN / WH-CONSUMO when none is active). Read through the
// caller's connection or transaction: a posting reads them once for every
// rule below.
std::vector<Almacen> almacenesDe(db::Executor& q);
// Those of one kind, in the same order.
std::vector<Almacen> almacenesPorTipo(const std::vector<Almacen>& almacenes, std::string_view kind);
// The default warehouse of a kind: the default one, else the first, else
// the built-in code of the kind.
std::string almacenPorDefecto(const std::vector<Almacen>& almacenes, std::string_view kind);
// No error when `code` names an active warehouse of the kind the item type
// needs ("venta" or "consumo"); else an error whose text is for the user.
[[nodiscard]] Status almacenValidoPara(const std::vector<Almacen>& almacenes, std::string_view code,
                                       std::string_view itemType);
// The warehouse keys of a document form: "AlmacenesVenta", "AlmacenesConsumo",
// "AlmacenVentaDef", "AlmacenConsumoDef".
nlohmann::json almacenesParaFormulario(const std::vector<Almacen>& almacenes);

// Where a purchase line goes. The three codes are the company's posting
// roles for inventory of goods for sale, supplies inventory and services
// received; `cuentaRenglon` is the account chosen on the line (0 or less:
// none). On an error the other fields are still filled (Cuenta 0).
struct destinoCompra {
  std::string TipoItem;
  bool MueveStock = true;
  std::string Almacen;
  std::int64_t Cuenta = 0;
};
struct CuentasDestino {
  std::int64_t InventoryCode = 0, SuppliesInventoryCode = 0, ServiceExpenseCode = 0;
};
[[nodiscard]] std::pair<destinoCompra, Status> destinoDeRenglonCompra(const CuentasDestino& roles,
                                                                      std::string_view itemType,
                                                                      std::string_view warehouse,
                                                                      std::int64_t cuentaRenglon);
// Leaf active expense accounts ("code", "name"), by name; empty on failure.
nlohmann::json cuentasDeGasto(db::Executor& q);
// "<code> — <name>", or "" when no account has the code.
std::string nombreCuenta(db::Executor& q, std::int64_t code);

// --- route and command registration -------------------------------------------------
// /product/* (catalogue, categories and units).
void registerProductRoutes(Server& s);
// /price_list/* and /product_price/*.
void registerPriceListRoutes(Server& s);
// /warehouse/*.
void registerAlmacenRoutes(Server& s);
// /adjustment/*.
void registerAdjustmentRoutes(Server& s);
// /reports/inventory-control/* (the inventory control book).
void registerInventoryControlRoutes(Server& s);
// /reports/kardex/* and /kardex.
void registerKardexRoutes(Server& s);
// "inventario.ajuste" and "inventario.ajuste.revertir".
void registerInventoryCommands(Server& s);
// /consumption/* (internal consumption).
void registerConsumoInternoRoutes(Server& s);
// "inventario.consumo".
void registerConsumoCommands(Server& s);
// /inventory/expiry/* and /inventory/lots (lots and expiry).
void registerInventoryExpiryRoutes(Server& s);
// /inventory/cycle-count/* (cycle counts and their close).
void registerCycleCountRoutes(Server& s);
// The command "inventario.conteo.cerrar", the cycle-count close.
void registerCycleCountCommands(Server& s);
// /inventory and /inventory/reorder/* (reorder policies and suggestions).
void registerReorderRoutes(Server& s);

// --- the product save ---------------------------------------------------------------
// A product as every door saves it (the product screen, the purchase form's
// quick entry, the agents' tools): the texts as typed, the figures as typed
// and read by the one reader of typed numbers. A blank code creates a
// product under a generated one; a code not in the catalogue creates it
// under that code; a known code rewrites every field (a blank one as blank;
// a blank image keeps the stored one).
struct FormularioProducto {
  std::string codigo, nombre, modelo, categoria, unidad, serial, detalles, barcode;
  std::string precio, precioUSD, moneda, iva;  // iva: the product's VAT rate, 0 to 100
  std::string tipo;     // "venta", "consumo" or "servicio" (normalizarTipoItem)
  std::string almacen;  // the default warehouse of its kind; blank: the kind's default (none for a service)
  std::string imagen;   // the stored image's path
};
struct ProductoGuardado {
  std::string codigo;
  bool creado = false;
};
// The one product save: every text within its column, the name required, a
// code without blanks or slashes, the warehouse of the product's kind, the
// price, dollar price and VAT rate in range, the category known, the barcode
// no other product's (409); on disk before it answers. Refusals keep their
// status.
[[nodiscard]] Result<ProductoGuardado> guardarProducto(Server& s, db::Pool& base, const FormularioProducto& f);

}  // namespace kovra::web
