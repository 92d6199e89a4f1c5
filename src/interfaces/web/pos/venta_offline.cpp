// Offline sale registration: a till pushes each sale it recorded offline to
// POST /api/pos/sync/sale, maybe more than once and in any order. The sale
// becomes the command "pos.venta" of the write orchestrator, whose key is
// the terminal id and the till's sale id (so an upload retried after a lost
// reply is answered from the first registration), and inside the command's
// transaction the ledger pos_sale_sync decides again per terminal and sale
// id. A fiscal number the till printed must come from a block this terminal
// reserved, and must not be on another invoice.
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/pos/comun.h"
#include "interfaces/web/pos/pos.h"
#include "interfaces/web/pos/sync.h"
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

// ---------------------------------------------------------------- helpers
std::string soloAlfanumerico(std::string_view t) {
  std::string out;
  for (char c : upperAscii(trim(t)))
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  return out;
}
std::string soloDigitos(std::string_view t) {
  std::string out;
  for (char c : t)
    if (c >= '0' && c <= '9') out += c;
  return out;
}
std::string firstNonEmpty(std::initializer_list<std::string_view> xs) {
  for (auto x : xs)
    if (auto t = trim(x); !t.empty()) return t;
  return {};
}
// The digits of a fiscal number as a number when there are 1 to 12, else 0.
std::int64_t digitosDeNumero(std::string_view t) {
  const auto d = soloDigitos(trim(t));
  if (d.empty() || d.size() > 12) return 0;
  return std::stoll(d);
}
std::pair<std::string, std::int64_t> ContingenciaRef(std::string_view terminal, std::string_view fiscal,
                                                     std::string_view local) {
  std::string a = soloAlfanumerico(terminal);
  std::string x = trim(fiscal);
  if (x.empty()) x = trim(local);
  std::string b = soloAlfanumerico(x);
  if (a.size() > 6) a = a.substr(a.size() - 6);
  if (a.empty()) a = "POS";
  if (b.size() > 8) b = b.substr(b.size() - 8);
  if (b.empty()) b = "0";
  std::string ref = "CONT-" + a + "-" + b;
  if (ref.size() > 20) ref.resize(20);
  const auto d = soloDigitos(fiscal);
  std::int64_t n = 0;
  const std::int64_t maximo = std::numeric_limits<std::int64_t>::max();
  for (char c : d) {
    const int dig = c - '0';
    if (n > (maximo - dig) / 10) {
      n = maximo;
      break;
    }
    n = n * 10 + dig;
  }
  return {ref, n};
}
bool esDivisa(std::string_view metodo) {
  const std::string m = lowerAscii(trim(metodo));
  for (std::string_view d : {"usd", "usdt", "dolar", "dólar", "zelle", "paypal", "cripto", "crypto", "binance",
                             "cash_usd", "efectivo_usd"})
    if (m == d) return true;
  return false;
}
bool hayPagosDivisa(const std::vector<PagoVenta>& ps) {
  for (const auto& p : ps)
    if (esDivisa(p.method)) return true;
  return false;
}

// A sale date from the till: RFC 3339 or "YYYY-MM-DD HH:MM:SS", written as
// "YYYY-MM-DD HH:MM:SS" in the offset the till gave; nullopt when unreadable.
std::optional<std::string> fechaDeTerminal(std::string_view t) {
  const std::string s(trim(t));
  if (s.size() < 19) return std::nullopt;
  std::tm tm{};
  std::string cabeza = s.substr(0, 19);
  if (cabeza[10] == 'T' || cabeza[10] == 't') cabeza[10] = ' ';
  const char* fin = ::strptime(cabeza.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (fin == nullptr || *fin != '\0') return std::nullopt;
  if (s[10] == ' ' && s.size() != 19) return std::nullopt;
  if (s[10] == 'T' || s[10] == 't') {
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    const std::string zona = s.substr(i);
    const bool z = zona == "Z" || zona == "z";
    const bool off = zona.size() == 6 && (zona[0] == '+' || zona[0] == '-') && zona[3] == ':';
    if (!z && !off) return std::nullopt;
  }
  return cabeza;
}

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
  const auto ref = ContingenciaRef(T, v.fiscal_number, S).first;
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

Result<std::int64_t> findOrCreateCustomerTx(db::Tx& tx, std::string_view rifEnviado, std::string_view nombre) {
  const std::string rif = trim(rifEnviado).empty() ? std::string("V000000000") : std::string(rifEnviado);
  ASSIGN_OR_RETURN(auto f, tx.scalar("SELECT customer_id FROM customer_information WHERE rif = ? ORDER BY customer_id "
                                     "LIMIT 1",
                                     {rif}));
  if (f) return f->integer();
  const std::string n = trim(nombre).empty() ? std::string("Cliente POS") : std::string(nombre);
  ASSIGN_OR_RETURN(auto ins, tx.exec("INSERT INTO customer_information (customer_name, rif, address2, status, "
                                     "customer_type) VALUES (?, ?, '', 1, 1)",
                                     {n, rif}));
  return ins.lastInsertId;
}

Result<std::string> ensureProductTx(db::Tx& tx, std::string_view codigo, std::string_view desc, double precio,
                                    double iva) {
  std::string code = trim(codigo);
  if (code.empty())
    code = fmt::format("POS-AUTO-{}", std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  ASSIGN_OR_RETURN(auto f, tx.scalar("SELECT product_id FROM product_information WHERE product_id = ? LIMIT 1", {code}));
  if (f) return f->text();
  TRY_VOID(tx.exec("INSERT INTO product_information (product_id, product_name, price, product_vat, status, cost) "
                   "VALUES (?, ?, ?, ?, 1, 0)",
                   {code, firstNonEmpty({desc, "Venta de caja"}), fmt::format("{:.2f}", precio), iva}));
  return code;
}

Result<double> tasaIVAProductoTx(db::Tx& tx, std::string_view code, double enviada) {
  if (enviada > 0) return enviada;
  auto f = tx.queryRow("SELECT product_vat, tax FROM product_information WHERE product_id = ? LIMIT 1",
                       {std::string(code)});
  if (!f) return std::unexpected(f.error().wrapped(fmt::format("IVA de {}: ", code)));
  if (!*f) return std::unexpected(Error(fmt::format("IVA de {}: sin fila", code)));
  if (!(**f)["product_vat"].isNull()) return (**f)["product_vat"].real();
  if (!(**f)["tax"].isNull()) return (**f)["tax"].real();
  return 0.0;
}

std::string generateVoucherNo(Server& s) {
  const auto t = ahora(s);
  std::string d = fechaLocal(t);
  d.erase(std::remove(d.begin(), d.end(), '-'), d.end());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return fmt::format("VCH-{}-{:06d}", d, ns % 1000000);
}

struct Renglon {
  std::string pid;
  const SaleItem* item = nullptr;
  double desc = 0, base = 0, iva = 0;
};

nlohmann::ordered_json respuesta(bool ok, std::string_view remote, std::string_view status, std::string_view fiscal,
                                 std::string_view error, const std::vector<std::string>& avisos) {
  nlohmann::ordered_json j;
  j["success"] = ok;
  j["remote_id"] = remote;
  j["status"] = status;
  j["fiscal_number"] = fiscal;
  if (!error.empty()) j["error"] = error;
  if (!avisos.empty()) j["advertencias"] = avisos;
  return j;
}

Result<nlohmann::ordered_json> registrarVentaConTx(Server& s, const db::DB& base, const SyncSaleRequest& v,
                                                   db::Tx& tx) {
  const std::string T = trim(v.terminal_id), S = trim(v.sale_local_id);
  if (T.empty() || S.empty()) return invalida("terminal_id y sale_local_id son obligatorios");
  std::vector<std::string> avisos;
  const std::string cuando = now(s);
  // 1
  std::string fecha = today(s) + " " + horaLocal(ahora(s));
  if (!trim(v.created_at).empty())
    if (auto f = fechaDeTerminal(v.created_at)) fecha = *f;
  const std::string dia = fecha.substr(0, 10);
  // 2
  const auto [ref, offlineNo] = ContingenciaRef(T, v.fiscal_number, S);
  // 3
  ASSIGN_OR_RETURN(auto rec, reclamarVentaTerminal(tx, v, cuando));
  if (rec.r == Reclamo::EnCurso)
    return respuesta(false, "", "in_progress", "", "la venta está siendo procesada por otra sincronización", {});
  if (rec.r == Reclamo::Duplicado) return respuesta(true, std::to_string(rec.factura), "already_exists", rec.fiscal, "", {});
  // A printed fiscal number must come from a block reserved by this terminal
  // and be on no other invoice.
  const std::int64_t nFiscal = digitosDeNumero(v.fiscal_number);
  if (nFiscal > 0) {
    auto b = tx.scalar(
        "SELECT COUNT(*) FROM pos_fiscal_blocks WHERE terminal_id = ? AND block_start <= ? AND block_end >= ?",
        {T, nFiscal, nFiscal});
    if (!b) return std::unexpected(b.error());
    if (!*b || (**b).integer() == 0)
      return invalida(fmt::format("el número fiscal {} no pertenece a un bloque reservado por el terminal {}",
                                  v.fiscal_number, T),
                      409);
    auto otra = tx.scalar("SELECT invoice_id FROM invoice WHERE control_no = ? ORDER BY id LIMIT 1",
                          {controlNoDesde(tx, nFiscal)});
    if (otra && *otra)
      return invalida(fmt::format("el número fiscal {} ya está en la factura {}", v.fiscal_number, (**otra).integer()),
                      409);
  } else if (!trim(v.fiscal_number).empty()) {
    return invalida(fmt::format("el número fiscal {} no es válido", v.fiscal_number), 400);
  }
  // 4
  auto cliente = findOrCreateCustomerTx(tx, v.customer_rif, v.customer_name);
  if (!cliente) return std::unexpected(cliente.error().wrapped("cliente de la venta: "));
  // 5
  auto N = reservarNumeroFacturaTx(s, tx);
  if (!N) return std::unexpected(N.error().wrapped("no se pudo reservar el número de factura: "));
  // 6
  std::string control;
  if (nFiscal > 0) {
    control = controlNoDesde(tx, nFiscal);
  } else {
    auto doc = nextFiscalDoc(s, tx, "FACT");
    if (!doc) return std::unexpected(doc.error().wrapped("número de control fiscal: "));
    control = doc->ControlNo;
  }
  // 7
  std::string moneda = upperAscii(trim(v.currency));
  if (moneda.empty()) moneda = "VES";
  double tasa = v.exchange_rate;
  std::string fuente = "TERMINAL";
  if (tasa <= 0) {
    tasa = 1;
    fuente = "SIN-TASA";
  }
  double igtf = std::max(0.0, v.igtf_amount);
  const double totalUSD = round2((v.total - igtf) / tasa);
  // 8
  if (fuente == "SIN-TASA" && v.total > 0 && !v.payments.empty() && hayPagosDivisa(v.payments))
    avisos.push_back(
        "la venta tiene pagos en divisa y el terminal no envió tasa BCV: se registró con tasa 1.0 —verifíquela en "
        "el listado de facturas—");
  // 9
  std::vector<Renglon> renglones;
  double sumaIVA = 0;
  for (const auto& it : v.items) {
    std::string code = firstNonEmpty({it.product_code, it.sku});
    if (code.empty()) avisos.push_back("un renglón llegó sin código de producto y se registró con código automático");
    auto pid = ensureProductTx(tx, code, it.description, it.unit_price, it.tax_rate);
    if (!pid) return std::unexpected(pid.error().wrapped(fmt::format("producto {}: ", quote(code))));
    ASSIGN_OR_RETURN(double rate, tasaIVAProductoTx(tx, *pid, it.tax_rate));
    const double bruto = round2(it.unit_price * it.quantity);
    const double desc = round2(it.discount_pct * bruto / 100);
    const double base2 = round2(bruto - desc);
    const double iva = round2(rate * base2 / 100);
    renglones.push_back(Renglon{*pid, &it, desc, base2, iva});
    sumaIVA += iva;
  }
  // 10
  const double ivaFactura = round2(sumaIVA);
  // 11
  auto ins = tx.exec(
      "INSERT INTO invoice (invoice_id, customer_id, date, emission_time, total_amount, paid_amount, due_amount, "
      "invoice, invoice_details, status, payment_type, control_no, customer_rif, series, total_vat_amnt, "
      "warehouse_id, is_online, sales_by, currency_code, exchange_rate, total_amount_usd, exchange_rate_source, "
      "igtf_amount, offline_invoice_no, is_credit, is_draft) VALUES (?, ?, ?, ?, ?, ?, 0, ?, 'Venta POS sincronizada "
      "(contingencia)', 1, 1, ?, ?, 'CONT', ?, 'WH-MAIN', 2, 'POS-SYSTEM', ?, ?, ?, ?, ?, ?, 0, 'no')",
      {*N, *cliente, dia, fecha.substr(11), v.total, v.total, *N, control, v.customer_rif, ivaFactura, moneda, tasa,
       totalUSD, fuente, igtf, offlineNo});
  if (!ins) return std::unexpected(ins.error().wrapped("cabecera de factura: "));
  const std::int64_t fila = ins->lastInsertId;
  // 12
  auto pa = predefineAccountTx(tx);
  if (!pa) return std::unexpected(pa.error().wrapped("cuentas predefinidas de la empresa: "));
  // 13
  const auto fs = leerFiscalSettings(tx);
  // 14 Lines and their stock refer to the invoice's row id, as every sales
  // invoice's do.
  for (const auto& l : renglones) {
    auto d = tx.exec(
        "INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, description, quantity, rate, "
        "discount_pct, discount_amount, base_price, total_price, vat_amnt, tax, paid_amount, due_amount, status, "
        "price_list_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 0, 1, 1)",
        {fmt::format("POS-{}-{}", *N, l.pid), std::to_string(fila), l.pid, l.item->description, l.item->quantity,
         l.item->unit_price, l.item->discount_pct, l.desc, l.base, l.base, l.iva, v.total});
    if (!d) return std::unexpected(d.error().wrapped(fmt::format("renglón {}: ", l.pid)));
    const std::int64_t id = idInternoProducto(tx, l.pid);
    const std::string tipo = tipoItemDeProducto(tx, id);
    if (tipo == "servicio" || tipo == "consumo") continue;
    if (id <= 0)
      return std::unexpected(
          Error(fmt::format("el producto {} no tiene id interno para el kardex (id={}, err=sin fila)", l.pid, id)));
    if (auto st = insertStockMovement(tx, "sale", id, "WH-MAIN", "invoice", fila, l.item->quantity,
                                      l.item->unit_price, "INV-" + std::to_string(fila), dia);
        !st)
      return std::unexpected(st.error().wrapped(fmt::format("inventario de {}: ", l.pid)));
    const double stock = stockPorMovimientos(tx, id);
    if (stock < 0)
      avisos.push_back(fmt::format("stock de {} quedó en {:.2f} tras sincronizar la venta offline", l.pid, stock));
  }
  // 15
  double ivaPostear = round2(v.tax);
  if (sumaIVA > 0) ivaPostear = round2(sumaIVA);
  // 16 One payment row per method (the table keeps one per invoice and
  // method): amounts of one method are added.
  std::vector<PagoVenta> pagos = v.payments;
  if (pagos.empty()) pagos.push_back(PagoVenta{"efectivo", "", "", v.total});
  double divisas = 0;
  std::map<std::int64_t, double> porMetodo;
  std::vector<std::int64_t> orden;
  for (const auto& p : pagos) {
    const std::string nombre = lowerAscii(trim(p.method));
    if (esDivisa(nombre)) divisas += p.amount;
    auto m = tx.scalar(
        "SELECT id FROM payment_method WHERE (LOWER(name) = ? OR LOWER(code) = ?) AND is_active = 1 ORDER BY id "
        "LIMIT 1",
        {nombre, nombre});
    if (!m || !*m) {
      if (!nombre.empty() && nombre != "efectivo" && nombre != "cash")
        avisos.push_back(fmt::format("el método de pago {} no existe en la empresa: el asiento lo registró como "
                                     "equivalente de caja/banco",
                                     quote(p.method)));
      continue;
    }
    const auto id = (**m).integer();
    if (!porMetodo.count(id)) orden.push_back(id);
    porMetodo[id] += p.amount;
  }
  for (auto id : orden) {
    const double monto = porMetodo[id];
    auto ps = tx.exec(
        "INSERT INTO invoice_payment_summary (invoice_id, cash_session_id, method_id, amount, amount_usd, "
        "exchange_rate, currency_code) VALUES (?, NULL, ?, ?, ?, ?, ?)",
        {fila, id, monto, round2(monto / tasa), tasa, moneda});
    if (!ps) return std::unexpected(ps.error().wrapped("resumen de pago: "));
  }
  // 17
  if (igtf == 0 && fs.IGTFEnabled && divisas > 0) {
    igtf = round2(divisas * fs.IGTFRate / 100);
    if (igtf > 0) avisos.push_back(fmt::format("IGTF recalculado en el servidor: {:.2f} (el terminal no lo envió)", igtf));
  }
  // 18
  if (pa->VatCode == 0 && ivaPostear > 0)
    avisos.push_back(
        "la empresa no tiene cuenta «IVA por pagar» asignada; el IVA quedó dentro de Ventas hasta corregirlo en "
        "Configuración → Cuentas por defecto");
  // 19
  double credito = round2(v.total - igtf - ivaPostear);
  if (pa->VatCode == 0) credito = round2(v.total - igtf);
  // 20
  const std::int64_t fyear = financialYear(*base);
  const std::string vno = generateVoucherNo(s);
  const std::string narr = "Venta POS " + std::to_string(*N);
  db::Value sub;
  if (auto sc = tx.scalar("SELECT id FROM acc_subcode WHERE referenceNo = ? AND subTypeId = 3 ORDER BY id LIMIT 1",
                          {*cliente});
      sc && *sc)
    sub = **sc;
  // 21, 22 The rows are posted approved; the monthly balances of every
  // account they touch are brought up to date in the same transaction.
  std::set<std::int64_t> cuentas;
  auto fila2 = [&](std::string_view label, std::int64_t coa, double debit, double credit, std::int64_t rev,
                   int subType, const db::Value& subCode) -> Status {
    if (debit == 0 && credit == 0) return {};
    auto r = tx.exec(
        "INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, Debit, Credit, "
        "CreateBy, CreateDate, StoreID, IsPosted, IsAppove, RevCodde, subType, subCode) VALUES (0, ?, ?, 'Invoice', ?, "
        "?, ?, ?, ?, ?, 0, ?, 0, 'yes', 'Approved', ?, ?, ?)",
        {fyear, vno, std::to_string(*N), dia, std::to_string(coa), narr, debit, credit, cuando, rev, subType, subCode});
    if (!r) return std::unexpected(r.error().wrapped(fmt::format("asiento ({}): ", label)));
    cuentas.insert(coa);
    return {};
  };
  TRY_VOID(fila2("cobro al cliente", pa->CustomerCode, v.total, 0, pa->SalesCode, 3, sub));
  TRY_VOID(fila2("ingreso por venta", pa->SalesCode, 0, std::max(0.0, credito), pa->CustomerCode, 0, db::Value()));
  if (pa->VatCode > 0 && ivaPostear > 0)
    TRY_VOID(fila2("IVA repercutido", pa->VatCode, 0, ivaPostear, pa->CustomerCode, 0, db::Value()));
  if (igtf > 0) {
    if (pa->IgtfCode > 0) TRY_VOID(fila2("IGTF percibido", pa->IgtfCode, 0, igtf, pa->CustomerCode, 0, db::Value()));
    else
      avisos.push_back(
          "la empresa no tiene cuenta «IGTF por Pagar» asignada; el IGTF cobrado no quedó registrado como pasivo");
  }
  for (auto c : cuentas) TRY_VOID(storeTransactionSummary(tx, c, dia));
  // 23
  TRY_VOID(confirmarVentaTerminal(tx, v, *N, control));
  // 24
  return respuesta(true, std::to_string(*N), "synced", control, "", avisos);
}

Result<orchestrator::SalidaEjecutor> ejecutarComandoVentaPOS(Server& s, const orchestrator::Contexto&, db::Tx& tx,
                                                            const orchestrator::Entrada& e) {
  // 1
  auto j = nlohmann::json::parse(e.Parametros, nullptr, false);
  if (j.is_discarded()) return std::unexpected(Error("parámetros de la venta POS: JSON ilegible"));
  auto v = leerVenta(j);
  if (!v) return std::unexpected(v.error().wrapped("parámetros de la venta POS: "));
  // 2
  std::string empresa = trim(e.Empresa);
  if (empresa.empty()) empresa = "default";
  db::DB base = dbForTenant(s, empresa);
  if (!base) base = s.db;
  // 3
  ASSIGN_OR_RETURN(auto out, registrarVentaConTx(s, base, *v, tx));
  // 4
  const std::string remote = out["remote_id"].get<std::string>();
  std::int64_t id = mustAtoi(remote);
  return orchestrator::SalidaEjecutor{id > 0 ? id : 0, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace

void handlePOSSyncSale(Server& s, http::Request& r, http::Response& w) {
  auto k = claveSync(r);
  // 1
  auto j = jsonDecode(r);
  if (!j) return jsonError(w, "JSON inválido: " + j.error().message(), 400);
  auto vr = leerVenta(*j);
  if (!vr) return jsonErrorDe(w, vr.error(), 400);
  auto& v = *vr;
  // 2 The terminal and the till's sale id are the sale's identity: without
  // either, a retried upload could not be told from a new sale.
  if (v.terminal_id.empty() || v.branch_id == 0) return jsonError(w, "terminal_id y branch_id son obligatorios", 400);
  if (trim(v.sale_local_id).empty()) return jsonError(w, "sale_local_id es obligatorio", 400);
  // 3
  if (v.items.empty()) return jsonError(w, "la venta debe tener al menos un item", 400);
  // 4
  if (!k || !k->db) return jsonError(w, "empresa del terminal no disponible", 503);
  if (!terminalDeLaClave(s, *k, v.terminal_id, w)) return;
  if (v.branch_id != k->branch) return jsonError(w, "La sucursal no corresponde a la API key", 403);
  // 5
  std::string empresa = k->tenant;
  if (trim(empresa).empty()) empresa = tenantCodeDeDB(s, k->db);
  if (trim(empresa).empty()) empresa = "default";
  // 6
  orchestrator::Entrada e;
  e.Empresa = empresa;
  e.Tabla = "invoice";
  e.Clave = "pos:" + sha256Hex(trim(v.terminal_id) + "|" + trim(v.sale_local_id));
  e.Modulo = "pos";
  e.Usuario = v.terminal_id;
  e.Accion = "create";
  auto res = escribirComando(s, orchestrator::Contexto{}, "pos.venta", ventaJSON(v), std::move(e));
  if (!res) {
    if (const Error* val = find(res.error(), ErrorKind::Validation)) return jsonError(w, val->message(), val->status());
    return jsonErrorDe(w, res.error(), 500);
  }
  nlohmann::json out = nlohmann::json::object();
  if (!res->Salida.empty()) {
    out = nlohmann::json::parse(res->Salida, nullptr, false);
    if (out.is_discarded())
      return jsonError(w, "la venta entró pero su respuesta no se pudo leer: salida ilegible", 500);
  }
  // 7 (The digital-invoice queue is not part of this build: nothing to
  // queue.) The audit entry is written once, by the upload that registered.
  if (!res->Duplicado && out.value("success", false) && out.value("status", "") == "synced") {
    nlohmann::json nuevo{{"terminal", v.terminal_id},
                         {"sale_local_id", v.sale_local_id},
                         {"total", v.total},
                         {"advertencias", out.contains("advertencias") ? out["advertencias"] : nlohmann::json()}};
    http::Request req = requestForTenant(s, empresa);
    appendAudit(s, &req, "POS-SYSTEM", "", "pos_sync_sale", "pos", "invoice", out.value("remote_id", ""), {}, nuevo);
  }
  // 8
  writeJSON(w, out);
}

void registerPOSCommands(Server& s) {
  comandoConSalida(s, "pos.venta",
                   [&s](const orchestrator::Contexto& ctx, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarComandoVentaPOS(s, ctx, tx, e);
                   });
}

}  // namespace kovra::web
