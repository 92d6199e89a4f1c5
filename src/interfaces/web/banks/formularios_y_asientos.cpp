#include "interfaces/web/banks/comun.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "interfaces/web/banks/banks.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "services/notify/notify.h"

namespace kovra::web::banks {

double montoDe(std::string_view text) {
  auto v = montoDeFormulario(text);
  return v ? *v : 0;
}

double montoPlano(std::string_view text) {
  const auto v = montoDeFormulario(text);
  return v ? *v : 0;
}

Result<std::string> monedaDelCobro(std::string_view posted, std::string_view monedaFactura, std::int64_t factura) {
  const bool local = esMonedaLocal(monedaFactura);
  const std::string propia = local ? std::string("VES") : upperAscii(trimView(monedaFactura));
  if (trimView(posted).empty()) return propia;
  const std::string m = upperAscii(trimView(posted));
  if (esMonedaLocal(m) == local && (local || m == propia)) return propia;
  return std::unexpected(validationError(
      fmt::format("La factura #{} está en {}: registre su cobro en esa moneda.", factura,
                  local ? std::string("bolívares") : std::string(trimView(monedaFactura))),
      409));
}

void responderFallo(http::Response& w, const Error& e) { responderRechazo(w, e); }

FinDelAsiento aprobarSiCorresponde(db::Tx& tx, bool aprobar, std::string_view vno, std::string_view user) {
  FinDelAsiento fin;
  if (!aprobar) return fin;
  fin.intentada = true;
  if (auto ap = aprobarEnLaTx(tx, vno, user); ap)
    fin.aprobada = true;
  else
    fin.error = ap.error().message();
  return fin;
}

std::string mensajeDeAsiento(const FinDelAsiento& fin, std::string_view vno, std::string_view hecho,
                             std::string_view asentado, std::string_view nota) {
  if (!fin.intentada) return fmt::format("{}. El asiento {} se aprueba desde Comprobantes{}.", hecho, vno, nota);
  if (fin.aprobada) return std::string(asentado);
  return fmt::format("{}. El asiento {} quedó pendiente: {}", hecho, vno, fin.error);
}

std::optional<std::int64_t> cuentaDeMetodoTx(db::Executor& q, std::int64_t methodID, bool cualquiera) {
  if (methodID <= 0) return std::nullopt;
  auto f = q.queryRow("SELECT coa_id, is_active FROM payment_method WHERE id = ?", {methodID});
  if (!f || !*f) return std::nullopt;
  const db::Row& row = **f;
  if (!cualquiera && row["is_active"].integer() != 1) return std::nullopt;
  if (row["coa_id"].isNull() || row["coa_id"].integer() <= 0) return std::nullopt;
  return row["coa_id"].integer();
}

std::string bancoDeCabezaTx(db::Executor& q, std::int64_t coaid) {
  if (coaid <= 0) return {};
  auto b = q.scalar(
      "SELECT b.bank_id FROM acc_coa a JOIN bank_information b ON b.bank_id = a.bank_id "
      "WHERE a.HeadCode = ? AND a.bank_id IS NOT NULL AND a.bank_id <> '' ORDER BY b.id LIMIT 1",
      {coaid});
  return (b && *b) ? (*b)->text() : std::string();
}

Status aprobarEnLaTx(db::Tx& tx, std::string_view vno, std::string_view user) {
  if (auto sp = tx.exec("SAVEPOINT aprobacion_pago"); !sp) return std::unexpected(sp.error());
  auto st = aprobarVoucherConTx(tx, vno, user);
  if (!st) {
    (void)tx.exec("ROLLBACK TO SAVEPOINT aprobacion_pago");
    (void)tx.exec("RELEASE SAVEPOINT aprobacion_pago");
    return st;
  }
  if (auto rel = tx.exec("RELEASE SAVEPOINT aprobacion_pago"); !rel) return std::unexpected(rel.error());
  return {};
}

Status textoValido(std::string_view campo, std::string_view valor, std::size_t max) {
  return textoDeFormulario(campo, valor, max);
}

Result<std::string> fechaValida(std::string_view campo, std::string_view valor) {
  std::string_view t = trimView(valor);
  if (t.empty()) return std::string();
  auto f = fechaContable(t);
  if (!f || t.size() > 10)
    return std::unexpected(
        validationError(fmt::format("La fecha de {} no es válida: escríbala como AAAA-MM-DD.", campo)));
  return *f;
}

std::string textoCobro(db::Executor& q, std::int64_t customerID) {
  std::string nombre;
  if (auto n = q.scalar("SELECT customer_name FROM customer_information WHERE customer_id = ?", {customerID}); n && *n)
    nombre = trim((*n)->text());
  return "Cobro a cliente " + (nombre.empty() ? std::to_string(customerID) : nombre);
}

Status lineaDeCobroTx(db::Tx& tx, const AsientoDeCobro& a, std::int64_t debe, std::int64_t haber, double monto,
                      std::string comentario) {
  if (!(monto > 0)) return {};
  VoucherRow v;
  v.VNo = a.vno;
  v.Vtype = "CV";
  v.ReferenceNo = a.referencia;
  v.VDate = a.fecha;
  v.COAID = debe;
  v.RevCodde = haber;
  v.Narration = a.narracion;
  v.LedgerComment = std::move(comentario);
  v.Debit = monto;
  v.SubType = 3;
  v.SubCode = a.subcodigo;
  return insertarFilaVoucherTx(tx, a.usuario, v);
}

bool excedeEnMasDeUnCentimo(double monto, double debe) {
  return std::llround(monto * 100) > std::llround(debe * 100) + 1;
}

std::optional<double> montoAplicable(double monto, double debe) {
  if (!(debe > 0) || excedeEnMasDeUnCentimo(monto, debe)) return std::nullopt;
  return std::min(monto, debe);
}

bool liquidaEnMonedaDelPago(double monto, double debeEnPago) {
  // Half a cent, with room for the binary noise of the conversion.
  constexpr double kMediaUnidad = 0.005 + 1e-9;
  return debeEnPago > 0 && monto > 0 && std::fabs(monto - debeEnPago) <= kMediaUnidad;
}

Error fechaAnteriorAlDocumento(std::string_view acto, std::string_view documento, std::string_view fechaDocumento,
                               std::string_view fecha) {
  return validationError(fmt::format("El {} tiene fecha {} y {} es del {}: no puede tener una fecha anterior a la de su "
                                     "documento.",
                                     acto, fechaVe(fecha), documento, fechaVe(fechaDocumento)));
}

void responderRegistro(Server& s, http::Request& r, http::Response& w, std::initializer_list<std::string_view> columnas,
                       ConsultaTabla consulta, const FilaDeRegistro& fila) {
  const ParametrosTabla p = leerParametrosTabla(r);
  if (auto st = textoValido("search[value]", p.search, 255); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto [where, filtro] = buscarEnColumnas(p.search, columnas);
  consulta.where = std::move(where);
  consulta.filtro = std::move(filtro);
  auto pg = leerPaginaTabla(*db, p, consulta);
  if (!pg) return jsonErrorDe(w, pg.error());
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : pg->filas) fila(*db, row, data);
  responderTabla(w, p, *pg, std::move(data));
}

void renderCuentas(Server& s, http::Request& r, http::Response& w, std::string_view plantilla, nlohmann::json data) {
  data["Methods"] = listaMetodos(s, r);
  data["Canales"] = canalesDeAviso(s, r);
  render(s, w, r, plantilla, std::move(data));
}

namespace {
nlohmann::json lista(Server& s, const http::Request& r, const char* sql) {
  nlohmann::json out = nlohmann::json::array();
  db::DB db = dbFor(s, r);
  if (!db) return out;
  auto rows = db->query(sql);
  if (!rows) return out;
  for (const auto& row : *rows) {
    if (row["id"].isNull()) continue;
    out.push_back({{"id", row["id"].integer()}, {"name", row["name"].text()}});
  }
  return out;
}
}  // namespace

nlohmann::json listaProveedores(Server& s, const http::Request& r) {
  return lista(s, r,
               "SELECT supplier_id AS id, supplier_name AS name FROM supplier_information ORDER BY supplier_name "
               "LIMIT 1000");
}
nlohmann::json listaClientes(Server& s, const http::Request& r) {
  return lista(s, r,
               "SELECT customer_id AS id, customer_name AS name FROM customer_information ORDER BY customer_name "
               "LIMIT 2000");
}
nlohmann::json canalesDeAviso(Server& s, const http::Request& r) {
  db::DB base = dbFor(s, r);
  return base ? notify::notifyOpciones(*base) : nlohmann::json::array();
}

nlohmann::json listaMetodos(Server& s, const http::Request& r) {
  // A method in foreign currency (Zelle, crypto) is marked: the collection
  // form then takes its amount in that currency.
  nlohmann::json out = nlohmann::json::array();
  db::DB db = dbFor(s, r);
  if (!db) return out;
  // Beside each, the bank whose book its money moves (none: cash or an
  // account that is no bank's), so the dialog says where the money goes.
  auto rows = db->query(
      "SELECT m.id, m.name, COALESCE(m.is_foreign, 0) AS foreign_, COALESCE((SELECT b.bank_name FROM acc_coa a JOIN "
      "bank_information b ON b.bank_id = a.bank_id WHERE a.HeadCode = m.coa_id AND COALESCE(a.bank_id, '') <> '' "
      "ORDER BY b.id LIMIT 1), '') AS banco FROM payment_method m WHERE m.is_active = 1 ORDER BY m.name");
  if (!rows) return out;
  for (const auto& row : *rows) {
    if (row["id"].isNull()) continue;
    const std::string banco = row["banco"].text();
    out.push_back({{"id", row["id"].integer()},
                   {"name", banco.empty() ? row["name"].text() : row["name"].text() + " → " + banco},
                   {"bank", banco},
                   {"foreign", row["foreign_"].integer() == 1}});
  }
  return out;
}

}  // namespace kovra::web::banks

namespace kovra::web {

Status registrarMovimientoBancarioTx(db::Tx& tx, std::int64_t coaid, std::string_view tipo, std::string_view fecha,
                                     double monto, std::string_view reference, std::string_view description,
                                     std::string_view user, std::string_view createdAt) {
  if (tipo != "deposit" && tipo != "withdraw") return fail("tipo de movimiento bancario desconocido");
  const std::string banco = banks::bancoDeCabezaTx(tx, coaid);
  if (banco.empty()) return {};
  auto ins = tx.exec(
      "INSERT INTO bank_transaction (bank_id, date, transaction_type, amount, reference, description, created_by, "
      "created_at) VALUES (?,?,?,?,?,?,?,?)",
      {banco, fecha, tipo, monto, reference, description, user, createdAt});
  if (!ins) return std::unexpected(ins.error().wrapped("libro bancario: "));
  return {};
}

namespace {
constexpr std::string_view kCuentasBancarias =
    "SELECT b.bank_id, b.bank_name, IFNULL(b.ac_number, '') AS ac_number, (SELECT a.HeadCode FROM acc_coa a WHERE "
    "a.bank_id = b.bank_id ORDER BY a.HeadCode LIMIT 1) AS head FROM bank_information b WHERE b.status = 1";
CuentaBancaria cuentaDeFila(const db::Row& f) {
  return CuentaBancaria{f["bank_id"].text(), f["bank_name"].text(), f["ac_number"].text(),
                        f["head"].isNull() ? 0 : f["head"].integer()};
}
}  // namespace

Result<std::vector<CuentaBancaria>> cuentasBancarias(db::Executor& q) {
  auto filas = q.query(std::string(kCuentasBancarias) + " ORDER BY b.bank_name, b.id");
  if (!filas) return std::unexpected(filas.error());
  std::vector<CuentaBancaria> out;
  for (const auto& f : *filas)
    if (auto c = cuentaDeFila(f); c.cuenta > 0) out.push_back(std::move(c));
  return out;
}

Result<CuentaBancaria> cuentaBancaria(db::Executor& q, std::string_view bankID) {
  auto f = q.queryRow(std::string(kCuentasBancarias) + " AND b.bank_id = ? LIMIT 1", {bankID});
  if (!f) return std::unexpected(f.error());
  if (*f)
    if (auto c = cuentaDeFila(**f); c.cuenta > 0) return c;
  return std::unexpected(
      validationError(fmt::format("la cuenta bancaria {} no existe, está inactiva o no tiene cuenta contable", bankID)));
}

}  // namespace kovra::web
