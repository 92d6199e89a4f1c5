// Offline sale registration: a till pushes each sale it recorded offline to
// POST /api/pos/sync/sale, maybe more than once and in any order. The sale
// becomes the command "pos.venta" of the write orchestrator, whose key is
// the terminal id and the till's sale id (so an upload retried after a lost
// reply is answered from the first registration), and inside the command's
// transaction the ledger pos_sale_sync decides again per terminal and sale
// id. The sale is issued through the sales module's invoice path, as an
// online till sale is, and then carries the control number the till
// printed: one of a block this terminal reserved, on no other invoice.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/pos/checkout.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/pos/comun.h"
#include "interfaces/web/pos/pos.h"
#include "interfaces/web/pos/sync.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

struct SaleItem {
  std::string product_code, sku, description;
  double quantity = 0, unit_price = 0, discount_pct = 0, tax_rate = 0;
};
struct PagoVenta {
  std::string method, reference, bank;
  double amount = 0;
};
struct SyncSaleRequest {
  std::string terminal_id;
  std::int64_t branch_id = 0;
  std::string sale_local_id;
  std::vector<SaleItem> items;
  std::vector<PagoVenta> payments;
  std::string customer_rif, customer_name;
  double subtotal = 0, tax = 0, total = 0;
  std::string fiscal_number, currency;
  double exchange_rate = 0, igtf_amount = 0;
  std::string created_at;
};

std::unexpected<Error> invalida(std::string msg, int status = 400) {
  return std::unexpected(validationError(std::move(msg), status));
}

// Reads the body's fields with their types; a field of another type, a
// number out of range or a text too long is refused naming the field.
Result<SyncSaleRequest> leerVenta(const nlohmann::json& j) {
  if (!j.is_object()) return invalida("JSON inválido: se esperaba un objeto");
  SyncSaleRequest v;
  std::string malo;
  auto texto = [&](const nlohmann::json& o, const char* k, std::size_t max) -> std::string {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return {};
    if (!it->is_string()) {
      if (malo.empty()) malo = fmt::format("el campo {} debe ser texto", k);
      return {};
    }
    auto s = it->get<std::string>();
    if (s.size() > max && malo.empty()) malo = fmt::format("el campo {} es demasiado largo (máximo {})", k, max);
    return s;
  };
  auto numero = [&](const nlohmann::json& o, const char* k, double min, double max) -> double {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return 0;
    if (!it->is_number()) {
      if (malo.empty()) malo = fmt::format("el campo {} debe ser un número", k);
      return 0;
    }
    const double x = it->get<double>();
    if ((!std::isfinite(x) || x < min || x > max) && malo.empty())
      malo = fmt::format("el campo {} está fuera de rango", k);
    return x;
  };
  v.terminal_id = texto(j, "terminal_id", 50);
  if (auto it = j.find("branch_id"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > INT32_MAX)
      malo = "el campo branch_id debe ser un número entero";
    else
      v.branch_id = it->get<std::int64_t>();
  }
  v.sale_local_id = texto(j, "sale_local_id", 64);
  v.customer_rif = texto(j, "customer_rif", 12);
  v.customer_name = texto(j, "customer_name", 255);
  v.subtotal = numero(j, "subtotal", -1e12, 1e12);
  v.tax = numero(j, "tax", -1e12, 1e12);
  v.total = numero(j, "total", 0, 1e12);
  v.fiscal_number = texto(j, "fiscal_number", 64);
  v.currency = texto(j, "currency", 5);
  v.exchange_rate = numero(j, "exchange_rate", -1e12, 1e12);
  v.igtf_amount = numero(j, "igtf_amount", -1e12, 1e12);
  v.created_at = texto(j, "created_at", 40);
  auto lista = [&](const char* k, std::size_t max) -> const nlohmann::json* {
    auto it = j.find(k);
    if (it == j.end() || it->is_null()) return nullptr;
    if (!it->is_array()) {
      if (malo.empty()) malo = fmt::format("el campo {} debe ser una lista", k);
      return nullptr;
    }
    if (it->size() > max && malo.empty()) malo = fmt::format("la lista {} tiene demasiados elementos (máximo {})", k, max);
    return &*it;
  };
  if (auto* items = lista("items", 500))
    for (const auto& x : *items) {
      if (!x.is_object()) {
        malo = "cada item debe ser un objeto";
        break;
      }
      SaleItem i;
      i.product_code = texto(x, "product_code", 30);
      i.sku = texto(x, "sku", 30);
      i.description = texto(x, "description", 250);
      i.quantity = numero(x, "quantity", 0, 1e9);
      i.unit_price = numero(x, "unit_price", 0, 1e12);
      i.discount_pct = numero(x, "discount_pct", 0, 100);
      i.tax_rate = numero(x, "tax_rate", -100, 100);
      v.items.push_back(std::move(i));
    }
  if (auto* pagos = lista("payments", 50))
    for (const auto& x : *pagos) {
      if (!x.is_object()) {
        malo = "cada pago debe ser un objeto";
        break;
      }
      PagoVenta p;
      p.method = texto(x, "method", 50);
      p.amount = numero(x, "amount", 0, 1e12);
      p.reference = texto(x, "reference", 100);
      p.bank = texto(x, "bank", 100);
      v.payments.push_back(std::move(p));
    }
  if (!malo.empty()) return invalida("venta inválida: " + malo);
  return v;
}

// The request as the command's parameters: every field, in one order.
std::string ventaJSON(const SyncSaleRequest& v) {
  nlohmann::ordered_json j;
  j["terminal_id"] = v.terminal_id;
  j["branch_id"] = v.branch_id;
  j["sale_local_id"] = v.sale_local_id;
  j["items"] = nlohmann::ordered_json::array();
  for (const auto& i : v.items)
    j["items"].push_back({{"product_code", i.product_code}, {"sku", i.sku}, {"quantity", i.quantity},
                          {"unit_price", i.unit_price}, {"discount_pct", i.discount_pct},
                          {"description", i.description}, {"tax_rate", i.tax_rate}});
  j["payments"] = nlohmann::ordered_json::array();
  for (const auto& p : v.payments)
    j["payments"].push_back({{"method", p.method}, {"amount", p.amount}, {"reference", p.reference}, {"bank", p.bank}});
  j["customer_rif"] = v.customer_rif;
  j["customer_name"] = v.customer_name;
  j["subtotal"] = v.subtotal;
  j["tax"] = v.tax;
  j["total"] = v.total;
  j["fiscal_number"] = v.fiscal_number;
  j["currency"] = v.currency;
  j["exchange_rate"] = v.exchange_rate;
  j["igtf_amount"] = v.igtf_amount;
  if (!v.created_at.empty()) j["created_at"] = v.created_at;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

using pos::ContingenciaRef;
using pos::digitosDeNumero;
using pos::fechaDeTerminal;
using pos::firstNonEmpty;

// ---------------------------------------------------------------- ledger
enum class Reclamo { Nuevo, Duplicado, EnCurso };
struct ResultadoReclamo {
  Reclamo r = Reclamo::Nuevo;
  std::int64_t factura = 0;
  std::string fiscal;
};

// The invoice of a sale found by its contingency reference or its control
// number; 0 when none.
std::int64_t buscarFactura(db::Tx& tx, std::string_view ref, std::string_view fiscal) {
  if (auto v = tx.scalar("SELECT invoice_id FROM invoice WHERE control_no = ? AND series = 'CONT' ORDER BY id LIMIT 1",
                         {std::string(ref)});
      v && *v && (**v).integer() > 0)
    return (**v).integer();
  if (auto n = digitosDeNumero(fiscal); n > 0)
    if (auto v = tx.scalar("SELECT invoice_id FROM invoice WHERE control_no = ? ORDER BY id LIMIT 1",
                           {controlNoDesde(tx, n)});
        v && *v && (**v).integer() > 0)
      return (**v).integer();
  return 0;
}

Result<ResultadoReclamo> reclamarVentaTerminal(db::Tx& tx, const SyncSaleRequest& v, std::string_view cuando) {
  const std::string T = trim(v.terminal_id), S = trim(v.sale_local_id);
  const auto ref = ContingenciaRef(T, v.fiscal_number, S).referencia;
  auto ins = tx.exec(
      "INSERT INTO pos_sale_sync (terminal_id, sale_local_id, invoice_id, invoice_no, control_no, fiscal_number, "
      "status, created_at) VALUES (?, ?, 0, 0, '', ?, 'claimed', ?)",
      {T, S, v.fiscal_number, std::string(cuando)});
  if (ins && ins->rowsAffected == 1) return ResultadoReclamo{};
  if (!ins) {
    const std::string t = lowerAscii(ins.error().message());
    if (t.find("duplicate") == std::string::npos && t.find("unique") == std::string::npos &&
        t.find("constraint") == std::string::npos)
      return std::unexpected(ins.error().wrapped("reclamo idempotente: "));
  }
  auto f = tx.queryRow(
      "SELECT invoice_id, invoice_no, control_no, fiscal_number, status FROM pos_sale_sync WHERE terminal_id = ? AND "
      "sale_local_id = ?",
      {T, S});
  if (!f) return std::unexpected(f.error().wrapped("leer reclamo de venta: "));
  if (!*f) return std::unexpected(Error("leer reclamo de venta: sin fila"));
  const auto& row = **f;
  if (row["invoice_id"].integer() >= 1)
    return ResultadoReclamo{Reclamo::Duplicado, row["invoice_id"].integer(), row["fiscal_number"].text()};
  if (auto n = buscarFactura(tx, ref, v.fiscal_number); n > 0) {
    (void)tx.exec(
        "UPDATE pos_sale_sync SET invoice_id = ?, invoice_no = ?, status = 'synced' WHERE terminal_id = ? AND "
        "sale_local_id = ? AND invoice_id = 0",
        {n, n, T, S});
    return ResultadoReclamo{Reclamo::Duplicado, n, row["fiscal_number"].text()};
  }
  if (lowerAscii(row["status"].text()) == "synced") {
    auto up = tx.exec(
        "UPDATE pos_sale_sync SET status = 'claimed' WHERE terminal_id = ? AND sale_local_id = ? AND invoice_id = 0",
        {T, S});
    if (up && up->rowsAffected == 1) return ResultadoReclamo{};
  }
  return ResultadoReclamo{Reclamo::EnCurso, 0, ""};
}

Status confirmarVentaTerminal(db::Tx& tx, const SyncSaleRequest& v, std::int64_t n, std::string_view control) {
  const std::string T = trim(v.terminal_id), S = trim(v.sale_local_id);
  if (T.empty() || S.empty()) return {};
  auto up = tx.exec(
      "UPDATE pos_sale_sync SET invoice_id = ?, invoice_no = ?, control_no = ?, fiscal_number = ?, status = 'synced' "
      "WHERE terminal_id = ? AND sale_local_id = ? AND invoice_id = 0",
      {n, n, std::string(control), std::string(control), T, S});
  if (!up) return std::unexpected(up.error().wrapped("confirmar venta sincronizada: "));
  if (up->rowsAffected != 1)
    return std::unexpected(Error(
        fmt::format("confirmar venta sincronizada: el reclamo se perdió (filas tocadas {})", up->rowsAffected)));
  return {};
}

// The customer of a sale: the walk-in customer (id 1, the online till's)
// when the till sent no document; else the customer holding the normalised
// document, created with its receivable account when there is none. A
// document that is neither a valid RIF nor an identity number is refused:
// an invoice must not carry it.
Result<std::int64_t> clienteDeVentaTx(db::Tx& tx, std::string_view rifEnviado, std::string_view nombre) {
  const std::string rif = NormalizeRIF(rifEnviado);
  if (rif.empty()) return 1;
  const std::string tipo = tipoDocumentoInferido(rif);
  if (auto v = ValidateDocumento(rif, tipo); !v.ok) return invalida("Documento del cliente inválido: " + v.mensaje);
  ASSIGN_OR_RETURN(auto f, tx.scalar("SELECT customer_id FROM customer_information WHERE rif = ? ORDER BY customer_id "
                                     "LIMIT 1",
                                     {rif}));
  if (f) return f->integer();
  const std::string n = trim(nombre).empty() ? std::string("Cliente POS") : std::string(trim(nombre));
  ASSIGN_OR_RETURN(auto ins, tx.exec("INSERT INTO customer_information (customer_name, rif, documento_tipo, address2, "
                                     "status, customer_type, create_by) VALUES (?, ?, ?, '', 1, 1, 'POS-SYSTEM')",
                                     {n, rif, tipo}));
  ASSIGN_OR_RETURN(auto cuenta, crearCuentaClienteTx(tx, ins.lastInsertId, n, "POS-SYSTEM"));
  (void)cuenta;
  return ins.lastInsertId;
}

// A line's product: the company's product with that code, or, when the
// company does not have it, one created from the till's line (its
// description, price and VAT rate). The till printed a fiscal document for
// the sale, and that document must reach the books whatever the catalogue
// says.
struct ProductoVenta {
  std::string code, name;
  double iva = 0;
  std::int64_t id = 0;
  bool mueveStock = true;
};
Result<ProductoVenta> productoDeVentaTx(db::Tx& tx, const SaleItem& it, std::string_view codigo) {
  const auto leer = [&]() {
    return tx.queryRow("SELECT id, product_id, product_name, product_vat, tax, COALESCE(item_type, '') AS item_type "
                       "FROM product_information WHERE product_id = ? ORDER BY status DESC, id LIMIT 1",
                       {std::string(codigo)});
  };
  ASSIGN_OR_RETURN(auto f, leer());
  if (!f) {
    const std::string nombre = firstNonEmpty({it.description, "Venta de caja"});
    auto ins = tx.exec(
        "INSERT INTO product_information (product_id, product_name, price, product_vat, status, cost) "
        "VALUES (?, ?, ?, ?, 1, 0)",
        {std::string(codigo), nombre, fmt::format("{:.2f}", it.unit_price), it.tax_rate});
    if (!ins) return std::unexpected(ins.error().wrapped(fmt::format("producto {}: ", quote(codigo))));
    ASSIGN_OR_RETURN(f, leer());
    if (!f) return invalida(fmt::format("producto {}: no quedó registrado", quote(codigo)));
  }
  ProductoVenta p{(*f)["product_id"].text(), (*f)["product_name"].text(), 0, (*f)["id"].integer(), true};
  const std::string tipo = (*f)["item_type"].text();
  p.mueveStock = tipo != "servicio" && tipo != "consumo";
  // The rate the till charged wins; else the product's own.
  if (it.tax_rate > 0) p.iva = it.tax_rate;
  else if (!(*f)["product_vat"].isNull()) p.iva = (*f)["product_vat"].real();
  else if (!(*f)["tax"].isNull()) p.iva = (*f)["tax"].real();
  return p;
}

// What the registration of an uploaded sale gave: its invoice ("remote"),
// the state of the upload, the control number, and the warnings in the
// order they arose.
struct VentaSincronizada {
  bool ok = false;
  std::string remote, status, fiscal, error;
  std::vector<std::string> avisos;
};

VentaSincronizada respuesta(bool ok, std::string_view remote, std::string_view status, std::string_view fiscal,
                            std::string_view error, const std::vector<std::string>& avisos) {
  return VentaSincronizada{ok, std::string(remote), std::string(status), std::string(fiscal), std::string(error),
                           avisos};
}

// The till's answer, which the command keeps for a repeat.
nlohmann::ordered_json respuestaJSON(const VentaSincronizada& x) {
  nlohmann::ordered_json j;
  j["success"] = x.ok;
  j["remote_id"] = x.remote;
  j["status"] = x.status;
  j["fiscal_number"] = x.fiscal;
  if (!x.error.empty()) j["error"] = x.error;
  if (!x.avisos.empty()) j["advertencias"] = x.avisos;
  return j;
}

std::string num(double x, int decimales) { return fmt::format("{:.{}f}", x, decimales); }

// The fiscal number the till printed and the block of this terminal it lies
// in (the latest one that holds it); `n` is 0 when the till printed none.
struct NumeroImpreso {
  std::int64_t n = 0;
  std::int64_t bloque = 0;
};

// The checks of a sale that its own data and the company's tables decide:
// the printed number lies in a block of the terminal, the currency is one
// the invoices take, the customer's document is valid, and every line names
// a product code and a quantity (a code the company lacks becomes a product
// at registration). The registration makes them inside its
// transaction; the upload handler makes them first, so a sale that cannot
// register is refused without becoming a failed command. Gives the printed
// number with its block.
Result<NumeroImpreso> revisarVenta(db::Executor& q, const SyncSaleRequest& v) {
  const std::string T = trim(v.terminal_id);
  NumeroImpreso impreso;
  if (const std::int64_t n = digitosDeNumero(v.fiscal_number); n > 0) {
    ASSIGN_OR_RETURN(auto b, q.scalar("SELECT id FROM pos_fiscal_blocks WHERE terminal_id = ? AND block_start <= ? "
                                      "AND block_end >= ? ORDER BY id DESC LIMIT 1",
                                      {T, n, n}));
    if (!b)
      return invalida(fmt::format("el número fiscal {} no pertenece a un bloque reservado por el terminal {}",
                                  v.fiscal_number, T),
                      409);
    impreso = {n, b->integer()};
  } else if (!trim(v.fiscal_number).empty()) {
    return invalida(fmt::format("el número fiscal {} no es válido", quote(v.fiscal_number)), 400);
  }
  const std::string moneda = upperAscii(trim(v.currency));
  if (!moneda.empty() && moneda != "VES" && moneda != "USD")
    return invalida(fmt::format("moneda no admitida: {}", quote(v.currency)));
  if (const std::string rif = NormalizeRIF(v.customer_rif); !rif.empty())
    if (auto d = ValidateDocumento(rif, tipoDocumentoInferido(rif)); !d.ok)
      return invalida("cliente de la venta: Documento del cliente inválido: " + d.mensaje);
  std::size_t n = 0;
  for (const auto& it : v.items) {
    ++n;
    const std::string code = firstNonEmpty({it.product_code, it.sku});
    if (code.empty()) return invalida("un renglón llegó sin código de producto");
    if (!(it.quantity > 0)) return invalida(textoCantidadNoPositiva(n, code));
  }
  return impreso;
}

// ---------------------------------------------------------------- registration
//
// One sale inside the command's transaction. The sale becomes an invoice
// through the sales module's own invoice path, exactly as an online till
// sale or an invoice saved from the sales screens (numbers, lines, stock,
// vouchers, payment rows, digital-invoice queue), then takes the till's
// printed control number and is marked as a contingency invoice. It runs
// in four parts, each a function of its own:
//   A. the claim in the ledger (a sale already registered, or being
//      registered by another upload, is answered at once and nothing is
//      written) and the checks of the printed number (numeroImpresoTx);
//   B. the customer and the products the sale names, found or created, and
//      the company's method for each payment (catalogoDeVentaTx);
//   C. the arithmetic at the till's prices (pos::cuentaVentaOffline, pure)
//      and the invoice it is (documentoVentaOffline);
//   D. the writes: the sales contract, the printed control number, the
//      contingency marks and the ledger's confirmation (escribirVentaTx).

// The sale checked again inside the transaction, and its printed number on
// no other invoice.
Result<NumeroImpreso> numeroImpresoTx(db::Tx& tx, const SyncSaleRequest& v) {
  ASSIGN_OR_RETURN(const auto out, revisarVenta(tx, v));
  if (out.n <= 0) return out;
  ASSIGN_OR_RETURN(auto otra, tx.scalar("SELECT invoice FROM invoice WHERE control_no = ? ORDER BY id LIMIT 1",
                                        {controlNoDesde(tx, out.n)}));
  if (otra)
    return invalida(fmt::format("el número fiscal {} ya está en la factura {}", v.fiscal_number, otra->integer()),
                    409);
  return out;
}

// What the company's books say of a sale: its customer, the product of each
// line, the method code of each payment and whether it charges IGTF, with a
// warning for each payment method it does not have.
struct CatalogoVenta {
  std::int64_t cliente = 0;
  std::string moneda;                      // the invoice's currency
  std::vector<ProductoVenta> productos;    // one per line, in order
  std::vector<pos::PagoOffline> pagos;     // one per payment as sent
  std::optional<double> igtfPct;
  std::vector<std::string> avisos;
};
Result<CatalogoVenta> catalogoDeVentaTx(db::Tx& tx, const SyncSaleRequest& v) {
  CatalogoVenta c;
  // 4. The sale's customer.
  auto cliente = clienteDeVentaTx(tx, v.customer_rif, v.customer_name);
  if (!cliente) return std::unexpected(cliente.error().wrapped("cliente de la venta: "));
  c.cliente = *cliente;
  // 7. Its currency, VES by default.
  c.moneda = upperAscii(trim(v.currency));
  if (c.moneda.empty()) c.moneda = "VES";
  // 9.1-9.3
  std::size_t n = 0;
  for (const auto& it : v.items) {
    ++n;
    const std::string code = firstNonEmpty({it.product_code, it.sku});
    if (code.empty()) return invalida("un renglón llegó sin código de producto");
    if (!(it.quantity > 0)) return invalida(textoCantidadNoPositiva(n, code));
    ASSIGN_OR_RETURN(auto p, productoDeVentaTx(tx, it, code));
    c.productos.push_back(std::move(p));
  }
  // 16.3, 16.4 A method the company does not have is booked as cash.
  const auto fs = loadFiscalSettings(tx);
  if (fs.IGTFEnabled) c.igtfPct = fs.IGTFRate;
  for (const auto& p : v.payments) {
    const std::string nombre = lowerAscii(trim(p.method));
    ASSIGN_OR_RETURN(auto m, tx.queryRow("SELECT code, is_foreign FROM payment_method WHERE (LOWER(code) = ? OR "
                                         "LOWER(name) = ?) AND is_active = 1 ORDER BY sort_order, id LIMIT 1",
                                         {nombre, nombre}));
    if (!m) {
      if (!nombre.empty() && nombre != "efectivo" && nombre != "cash")
        c.avisos.push_back(fmt::format("el método de pago {} no existe en la empresa: el asiento lo registró como "
                                       "equivalente de caja/banco",
                                       quote(p.method)));
      c.pagos.push_back({"cash", false, p.amount});
      continue;
    }
    c.pagos.push_back({(*m)["code"].text(), (*m)["is_foreign"].integer() == 1, p.amount});
  }
  return c;
}

// A figure at the places the till's arithmetic fixes it to.
double aDecimales(double x, int decimales) { return leerNumero(num(x, decimales)).value_or(x); }

// The invoice of the sale: every line at the till's price, discount and
// rate with the amounts of `k`, the payments left after the change, in the
// currency the till sold in.
DocumentoFactura documentoVentaOffline(const SyncSaleRequest& v, const CatalogoVenta& c, const pos::CuentaOffline& k) {
  DocumentoFactura d;
  d.customerID = c.cliente;
  d.saleType = "multi-pay";
  d.multipay = {"1"};
  d.moneda = c.moneda;
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    const auto& it = v.items[i];
    const auto& p = c.productos[i];
    const auto& l = k.lineas[i];
    RenglonDocumento r;
    r.producto = p.code;
    r.cantidad = aDecimales(it.quantity, 6);
    r.precio = aDecimales(it.unit_price, 6);
    r.total = aDecimales(l.base, 2);
    r.descuentoPct = aDecimales(it.discount_pct, 6);
    r.descuento = aDecimales(l.descuento, 2);
    r.ivaPct = aDecimales(p.iva, 4);
    r.iva = aDecimales(l.iva, 2);
    r.descripcion = trim(it.description).empty() ? p.name : it.description;
    d.lineas.push_back(std::move(r));
  }
  d.totalVat = aDecimales(k.iva, 2);
  d.totalTax = 0;
  d.total = aDecimales(k.total, 2);
  for (const auto& p : k.pagos) {
    if (p.monto <= 0) continue;
    d.payCodes.push_back(p.codigo);
    d.payAmounts.push_back(aDecimales(p.monto, 2));
  }
  return d;
}

// What the writes leave: the invoice number, the control number the
// invoice carries, and the warnings on stock the sale took below zero.
struct VentaEscrita {
  std::int64_t numero = 0;
  std::string control;
  std::vector<std::string> avisos;
};
// 5, 6, 11-15, 18-23 on the command's transaction (never commits).
Result<VentaEscrita> escribirVentaTx(Server& s, db::Tx& tx, std::string_view empresa, const SyncSaleRequest& v,
                                     const DocumentoFactura& doc, std::string_view dia, const CatalogoVenta& c,
                                     const NumeroImpreso& impreso, std::int64_t offlineNo) {
  EmisionFactura e;
  e.empresa = std::string(empresa);
  e.usuario = "POS-SYSTEM";
  e.fecha = std::string(dia);
  // Short stock does not refuse it, nor a missing rate: the sale already
  // happened and its fiscal document is printed with its date; the
  // shortfall is a warning below.
  e.opciones = OpcionesFactura{.admitirStockCorto = true, .admitirSinTasa = true, .fechaPropia = true};
  ASSIGN_OR_RETURN(const auto emitida, emitirFacturaTx(s, tx, doc, e));
  if (emitida.rowID <= 0) return std::unexpected(Error("la factura de la venta no quedó registrada"));
  VentaEscrita out{emitida.numero, emitida.controlNo, {}};
  // 14.5 Each product sold with stock, once.
  std::vector<std::pair<std::int64_t, std::string>> conStock;  // (internal id, code)
  for (const auto& p : c.productos)
    if (p.mueveStock && std::find(conStock.begin(), conStock.end(), std::pair{p.id, p.code}) == conStock.end())
      conStock.emplace_back(p.id, p.code);
  for (const auto& [pid, code] : conStock) {
    auto suma = tx.scalar(
        "SELECT SUM(CASE WHEN movement_type IN ('sale', 'delivery', 'consumo', 'ajuste-') THEN -quantity "
        "ELSE quantity END) FROM stock_movement WHERE product_id = ? AND (is_posted IS NULL OR is_posted = 1)",
        {pid});
    if (suma && *suma && !(**suma).isNull() && (**suma).real() < -1e-9)
      out.avisos.push_back(
          fmt::format("stock de {} quedó en {} tras sincronizar la venta offline", code, montoVe((**suma).real())));
  }
  // 6 The control number the till printed, from its run; the series' own
  // number that the invoice path took goes back to the series.
  if (impreso.n > 0) {
    TRY_VOID(devolverFiscalDocTx(tx, "FACT", emitida.controlNo));
    out.control = controlNoDesde(tx, impreso.n);
    // The number counts as used in its run: a reservation's floor and the
    // run's state see it.
    auto uso = tx.exec(
        "INSERT IGNORE INTO pos_fiscal_block_usage (block_id, terminal_id, fiscal_number, sale_local_id, used_at) "
        "VALUES (?, ?, ?, ?, ?)",
        {impreso.bloque, trim(v.terminal_id), impreso.n, mustAtoi(trim(v.sale_local_id)), now(s)});
    if (!uso) return std::unexpected(uso.error().wrapped("uso del número fiscal: "));
    if (uso->rowsAffected == 1) {
      auto up = tx.exec(
          "UPDATE pos_fiscal_blocks SET used_count = used_count + 1, last_used = CASE WHEN last_used < ? THEN ? ELSE "
          "last_used END WHERE id = ?",
          {impreso.n, impreso.n, impreso.bloque});
      if (!up) return std::unexpected(up.error().wrapped("uso del número fiscal: "));
    }
  }
  auto up = tx.exec(
      "UPDATE invoice SET control_no = ?, series = 'CONT', is_online = 2, offline_invoice_no = ?, "
      "invoice_details = 'Venta POS sincronizada (contingencia)' WHERE id = ?",
      {out.control, offlineNo, emitida.rowID});
  if (!up) return std::unexpected(up.error().wrapped("cabecera de factura: "));
  // A sale in another currency synced without a rate reached the books with
  // its amounts as they are: it joins the list of documents whose vouchers
  // need an adjusting entry in bolívares.
  auto sinTasa = tx.exec(
      "INSERT INTO asiento_en_divisas (tipo, documento, fecha, moneda, tasa, monto, VNo) "
      "SELECT 'factura', CAST(i.invoice AS CHAR), i.date, i.currency_code, i.exchange_rate, i.total_amount, "
      "(SELECT MIN(x.VNo) FROM invoice_voucher x WHERE x.invoice_row_id = i.id) FROM invoice i "
      "WHERE i.id = ? AND UPPER(TRIM(COALESCE(i.currency_code, 'VES'))) NOT IN ('VES', '') "
      "AND NOT (COALESCE(i.exchange_rate, 0) > 0)",
      {emitida.rowID});
  if (!sinTasa) return std::unexpected(sinTasa.error().wrapped("lista de asientos en divisas: "));
  // 23. Confirm the till's sale.
  TRY_VOID(confirmarVentaTerminal(tx, v, emitida.numero, out.control));
  return out;
}

Result<VentaSincronizada> registrarVentaConTx(Server& s, std::string_view empresa, const SyncSaleRequest& v,
                                                   db::Tx& tx) {
  const std::string T = trim(v.terminal_id), S = trim(v.sale_local_id);
  if (T.empty() || S.empty()) return invalida("terminal_id y sale_local_id son obligatorios");
  // The sale's day as the till recorded it.
  std::string dia = today(s);
  if (!trim(v.created_at).empty())
    if (auto f = fechaDeTerminal(v.created_at)) dia = f->substr(0, 10);
  const std::int64_t offlineNo = ContingenciaRef(T, v.fiscal_number, S).numero;
  // (A)
  ASSIGN_OR_RETURN(auto rec, reclamarVentaTerminal(tx, v, now(s)));
  if (rec.r == Reclamo::EnCurso)
    return respuesta(false, "", "in_progress", "", "la venta está siendo procesada por otra sincronización", {});
  if (rec.r == Reclamo::Duplicado) return respuesta(true, std::to_string(rec.factura), "already_exists", rec.fiscal, "", {});
  ASSIGN_OR_RETURN(const auto impreso, numeroImpresoTx(tx, v));
  // (B)
  ASSIGN_OR_RETURN(const auto catalogo, catalogoDeVentaTx(tx, v));
  // (C) Lines at the till's prices, discounts and rates.
  std::vector<pos::RenglonOffline> renglones;
  for (std::size_t i = 0; i < v.items.size(); ++i)
    renglones.push_back({v.items[i].unit_price, v.items[i].quantity, v.items[i].discount_pct, catalogo.productos[i].iva});
  const auto cuenta = pos::cuentaVentaOffline(renglones, catalogo.pagos, catalogo.igtfPct, v.total);
  // (D)
  ASSIGN_OR_RETURN(auto escrita, escribirVentaTx(s, tx, empresa, v, documentoVentaOffline(v, catalogo, cuenta), dia,
                                                 catalogo, impreso, offlineNo));
  // The warnings in the order they arose.
  std::vector<std::string> avisos = catalogo.avisos;
  avisos.insert(avisos.end(), cuenta.avisos.begin(), cuenta.avisos.end());
  avisos.insert(avisos.end(), escrita.avisos.begin(), escrita.avisos.end());
  return respuesta(true, std::to_string(escrita.numero), "synced", escrita.control, "", avisos);
}

Result<orchestrator::SalidaEjecutor> ejecutarComandoVentaPOS(Server& s, const orchestrator::Contexto&, db::Tx& tx,
                                                            const orchestrator::Entrada& e) {
  auto j = nlohmann::json::parse(e.Parametros, nullptr, false);
  if (j.is_discarded()) return std::unexpected(Error("parámetros de la venta POS: JSON ilegible"));
  auto v = leerVenta(j);
  if (!v) return std::unexpected(v.error().wrapped("parámetros de la venta POS: "));
  // The company, default when blank.
  std::string empresa = trim(e.Empresa);
  if (empresa.empty()) empresa = "default";
  // Register the sale.
  ASSIGN_OR_RETURN(auto out, registrarVentaConTx(s, empresa, *v, tx));
  // Answer its invoice, to the submitter and as the kept reply.
  std::int64_t id = mustAtoi(out.remote);
  std::string salida = respuestaJSON(out).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  devolver(e, std::move(out));
  return orchestrator::SalidaEjecutor{id > 0 ? id : 0, std::move(salida)};
}

}  // namespace

void handlePOSSyncSale(Server& s, http::Request& r, http::Response& w) {
  auto k = claveSync(r);
  // Read the sale.
  auto j = jsonDecode(r);
  if (!j) return jsonErrorDe(w, j.error().withText("JSON inválido: " + j.error().message()), 400);
  auto vr = leerVenta(*j);
  if (!vr) return jsonErrorDe(w, vr.error(), 400);
  auto& v = *vr;
  // The terminal and the till's sale id are the sale's identity: without
  // either, a retried upload could not be told from a new sale.
  if (v.terminal_id.empty() || v.branch_id == 0) return jsonError(w, "terminal_id y branch_id son obligatorios", 400);
  if (trim(v.sale_local_id).empty()) return jsonError(w, "sale_local_id es obligatorio", 400);
  // At least one item.
  if (v.items.empty()) return jsonError(w, "la venta debe tener al menos un item", 400);
  // The terminal's company; the terminal must be the key's.
  if (!k || !k->db) return jsonError(w, "empresa del terminal no disponible", 503);
  if (!terminalDeLaClave(s, *k, v.terminal_id, w)) return;
  if (v.branch_id != k->branch) return jsonError(w, "La sucursal no corresponde a la API key", 403);
  // The company's code.
  const std::string empresa = empresaDeLaClave(s, *k);
  // A sale not yet registered is checked before it becomes a command.
  {
    auto ya = k->db->scalar("SELECT COUNT(*) FROM pos_sale_sync WHERE terminal_id = ? AND sale_local_id = ? AND "
                            "invoice_id > 0",
                            {trim(v.terminal_id), trim(v.sale_local_id)});
    if (!ya) return jsonErrorDe(w, ya.error(), 500);
    if (!*ya || (**ya).integer() == 0)
      if (auto st = revisarVenta(*k->db, v); !st) return jsonErrorDe(w, st.error(), 400);
  }
  orchestrator::Entrada e;
  e.Empresa = empresa;
  e.Tabla = "invoice";
  e.Clave = "pos:" + sha256Hex(trim(v.terminal_id) + "|" + trim(v.sale_local_id));
  e.Modulo = "pos";
  e.Usuario = v.terminal_id;
  e.Accion = "create";
  const auto devuelto = adjuntarEnvio(e, Devuelto<VentaSincronizada>{});
  auto res = escribirComando(s, orchestrator::Contexto{}, "pos.venta", ventaJSON(v), std::move(e));
  if (!res) {
    if (const Error* val = find(res.error(), ErrorKind::Validation)) return jsonError(w, val->message(), val->status());
    return jsonErrorDe(w, res.error(), 500);
  }
  // The registration's answer; a repeat's as it was kept.
  nlohmann::json out = nlohmann::json::object();
  if (const VentaSincronizada* x = devuelto->tras(*res)) {
    out = nlohmann::json(respuestaJSON(*x));
  } else if (!res->Salida.empty()) {
    out = nlohmann::json::parse(res->Salida, nullptr, false);
    if (out.is_discarded())
      return jsonError(w, "la venta entró pero su respuesta no se pudo leer: salida ilegible", 500);
  }
  // Every upload answered "synced" leaves its audit entry, a repeated
  // one too: the entry records the upload; the sale itself was applied once
  // (one invoice, one write record of the orchestrator). The invoice path
  // queued the invoice for digital invoicing inside the sale's transaction.
  if (out.value("success", false) && out.value("status", "") == "synced") {
    nlohmann::json nuevo{{"terminal", v.terminal_id},
                         {"sale_local_id", v.sale_local_id},
                         {"total", v.total},
                         {"advertencias", out.contains("advertencias") ? out["advertencias"] : nlohmann::json()}};
    http::Request req = requestForTenant(s, empresa);
    appendAudit(s, &req, "POS-SYSTEM", "", "pos_sync_sale", "pos", "invoice", out.value("remote_id", ""), {}, nuevo);
  }
  // Answer. A sale uploaded again is answered with its first answer, or
  // with "already_exists" when its first upload left no answer to repeat;
  // either way nothing new was written, and it says so as every other door
  // does.
  if (out.is_object() && (res->Duplicado || out.value("status", "") == "already_exists")) out["duplicado"] = true;
  writeJSON(w, out);
}

void registerPOSCommands(Server& s) {
  comandoConSalida(s, "pos.venta",
                   [&s](const orchestrator::Contexto& ctx, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarComandoVentaPOS(s, ctx, tx, e);
                   });
  registerPOSCheckoutCommands(s);
  registerFiscalBlockCommands(s);
}

}  // namespace kovra::web
