// What the VAT and ISLR withholdings share: the checks of a form's texts,
// dates, ids and amounts, the formats of the declaration files, the
// supplier's e-mail every voucher must carry, the monthly screen, list and
// printable page (a ClaseRetencion says what differs), the save through the
// single writer with its command and the posting into the books (a
// ClaseGuardable says what differs), and the annulment.
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/fiscal/handlers.h"
#include "interfaces/web/fiscal/libros.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"

namespace kovra::web {

namespace retenciones {

std::string revisarTexto(std::string_view valor, std::string_view campo, std::size_t max) {
  bool ok = textoValido(valor);
  for (unsigned char c : valor)
    if (c < 0x20 || c == 0x7F) ok = false;
  if (!ok) return fmt::format("El campo {} contiene caracteres no válidos.", campo);
  if (contarCaracteres(valor) > max) return fmt::format("El campo {} admite como máximo {} caracteres.", campo, max);
  return {};
}

// An amount as people type it, read by the one reader of typed numbers
// ("1.000,00", "1000.00", "1,234.50"): dropping the commas as thousands
// marks read "1.000,00" as 1 and "1200,50" as 120050.
std::string leerMonto(std::string_view texto, std::string_view campo, double& out) {
  out = 0;
  const std::string_view t = trimView(texto);
  if (t.empty()) return {};
  // Typed as every other amount of the system: "12,50" and "1.234,56" as
  // the invoice reads them.
  const std::optional<double> v = t.size() > 40 ? std::nullopt : leerNumero(t);
  if (!v) return fmt::format("{} no es un número válido.", campo);
  if (*v < 0) return fmt::format("{} no admite valores negativos.", campo);
  // What a decimal(18,2) column holds.
  if (*v >= 1e16) return fmt::format("{} está fuera de rango.", campo);
  out = *v == 0 ? 0 : *v;
  return {};
}

std::string sinControl(std::string_view s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

std::string dosDec(double x) {
  std::string t = fmt::format("{:.2f}", x);
  return t == "-0.00" ? "0.00" : t;
}

std::string correoDe(const db::Value& emailAddress, const db::Value& emailnumber) {
  std::string a = trim(emailAddress.text());
  return a.empty() ? trim(emailnumber.text()) : a;
}

nlohmann::json proveedoresActivos(Server& s, const http::Request& r) {
  nlohmann::json out = nlohmann::json::array();
  db::DB db = dbFor(s, r);
  if (!db) return out;
  (void)db->forEach(
      "SELECT supplier_id, IFNULL(rif, '') AS rif, supplier_name FROM supplier_information WHERE status = 1 "
      "ORDER BY supplier_name",
      {}, [&](const db::Row& row) {
        out.push_back({{"id", row[0].integer()}, {"rif", row[1].text()}, {"name", row[2].text()}});
        return true;
      });
  return out;
}

std::string moneda(Server& s, const http::Request& r) {
  auto a = settingsFor(s, r);
  return a ? a->Currency : std::string("Bs.");
}

bool fechaValida(std::string_view d) { return esFechaCalendario(d); }

bool idValido(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return true;
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) return false;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  return true;
}


// --- the screens both withholdings share ---------------------------------------

namespace {

struct ListaRetenciones {
  PeriodoMes mes;
  nlohmann::json data = nlohmann::json::array();
  double base = 0, vat = 0, retenido = 0;
};

// The month's rows in the reply's shape, with the totals the screen shows:
// the sums of the stored amounts, which were rounded to the cent when saved.
Result<ListaRetenciones> listaDelMes(db::Executor& db, const ClaseRetencion& clase, const PeriodoMes& p) {
  ListaRetenciones out;
  auto st = db.forEach(clase.consultaMes, {p.desde, p.hasta}, [&](const db::Row& row) {
    nlohmann::json fila = nlohmann::json::object();
    for (const ColumnaRetencion& c : clase.columnas) {
      switch (c.tipo) {
        case TipoColumna::entero: fila[c.nombre] = row[c.nombre].integer(); break;
        case TipoColumna::texto: fila[c.nombre] = row[c.nombre].text(); break;
        case TipoColumna::importe: fila[c.nombre] = row[c.nombre].real(); break;
      }
    }
    // An annulled withholding is listed, marked, and withholds nothing.
    if (row["anulada"].integer() == 0) {
      out.base += row["base_amount"].real();
      if (clase.conIVA) out.vat += row["vat_amount"].real();
      out.retenido += row["retention_amount"].real();
    }
    out.data.push_back(std::move(fila));
    return true;
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

// The rows of the month the query asks for; nullopt when refused (the
// refusal answered).
std::optional<ListaRetenciones> listaPedida(Server& s, http::Request& r, http::Response& w,
                                            const ClaseRetencion& clase) {
  ListaRetenciones l;
  if (!leerMesPedido(s, r, w, l.mes, [&](db::Executor& db, const PeriodoMes& p) -> Status {
        ASSIGN_OR_RETURN(l, listaDelMes(db, clase, p));
        return {};
      }))
    return std::nullopt;
  return l;
}

}  // namespace

void paginaRetenciones(Server& s, http::Request& r, http::Response& w, const ClaseRetencion& clase) {
  auto p = periodoDeConsulta(s, r);
  if (!p) p = periodoMes("", "", today(s));
  render(s, w, r, clase.pagina,
         nlohmann::json{{"Title", clase.titulo},
                        {"Month", p->month},
                        {"Year", p->year},
                        {"Suppliers", proveedoresActivos(s, r)},
                        {"Currency", moneda(s, r)}});
}

void datosRetenciones(Server& s, http::Request& r, http::Response& w, const ClaseRetencion& clase) {
  auto l = listaPedida(s, r, w, clase);
  if (!l) return;
  nlohmann::json out{{"data", std::move(l->data)}, {"total_base", l->base}, {"total_retention", l->retenido}};
  if (clase.conIVA) out["total_vat"] = l->vat;
  writeJSON(w, out);
}

void imprimibleRetenciones(Server& s, http::Request& r, http::Response& w, const ClaseRetencion& clase) {
  auto l = listaPedida(s, r, w, clase);
  if (!l) return;
  nlohmann::json datos{{"Title", clase.tituloImprimible},
                       {"Month", l->mes.month},
                       {"Year", l->mes.year},
                       {"Rows", std::move(l->data)},
                       {"TotalBase", l->base},
                       {"TotalRetention", l->retenido},
                       {"Currency", moneda(s, r)}};
  if (clase.conIVA) datos["TotalVat"] = l->vat;
  renderStandalone(s, r, w, clase.imprimible, datos);
}

Result<std::string> correoProveedorTx(db::Tx& tx, std::int64_t supplierID) {
  // A supplier that does not exist has no address either.
  if (supplierID <= 0) return std::string();
  auto sup = tx.queryRow("SELECT email_address, emailnumber FROM supplier_information WHERE supplier_id = ?",
                         {supplierID});
  if (!sup) return std::unexpected(sup.error());
  if (!*sup) return std::string();
  return correoDe((**sup)["email_address"], (**sup)["emailnumber"]);
}

std::string periodoPedido(Server& s, std::string_view dado) {
  std::string periodo = trim(dado);
  if (periodo.empty()) {
    const std::string hoy = today(s);
    periodo = hoy.substr(0, 4) + hoy.substr(5, 2);
  }
  return periodo;
}

std::pair<std::string, std::string> diasDelPeriodo(std::string_view periodo) {
  const std::string p(periodo);
  return {p.substr(0, 4) + "-" + p.substr(4, 2) + "-01", p.substr(0, 4) + "-" + p.substr(4, 2) + "-31"};
}

double CompraARetener::bs(double x) const { return bolivaresDe(x, moneda, tasa); }

Result<CompraARetener> compraARetenerDelProveedorTx(db::Executor& q, std::int64_t purchaseID,
                                                   std::int64_t supplierID) {
  auto c = compraARetenerTx(q, purchaseID);
  if (!c) return std::unexpected(is(c.error(), ErrorKind::NotFound) ? validationError(c.error().message()) : c.error());
  if (supplierID > 0 && supplierID != c->supplierID)
    return std::unexpected(validationError(fmt::format("La compra #{} es de otro proveedor.", purchaseID)));
  return c;
}

Result<CompraARetener> compraARetenerTx(db::Executor& q, std::int64_t purchaseID) {
  auto fila = q.queryRow(
      "SELECT p.purchase_id, IFNULL(p.supplier_id, 0) AS supplier_id, IFNULL(p.chalan_no, '') AS chalan_no, "
      "IFNULL(p.control_no, '') AS control_no, IFNULL(CAST(p.purchase_date AS CHAR), '') AS fecha, "
      "IFNULL(p.document_kind, 'factura') AS kind, COALESCE(NULLIF(TRIM(p.currency_code), ''), 'VES') AS moneda, "
      "IFNULL(p.exchange_rate, 0) AS tasa, IFNULL(p.grand_total_amount, 0) AS total, "
      "IFNULL(p.total_vat_amnt, 0) AS iva, IFNULL(p.due_amount, 0) AS debe, IFNULL(s.supplier_name, '') AS proveedor, "
      "IFNULL((SELECT SUM(d.total_amount) FROM product_purchase_details d WHERE d.purchase_id = p.purchase_id "
      "AND IFNULL(d.vat_amnt, 0) = 0), 0) AS exento "
      "FROM product_purchase p LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id "
      "WHERE p.purchase_id = ? LIMIT 1",
      {purchaseID});
  if (!fila) return std::unexpected(fila.error());
  if (!*fila) return fail("No existe la compra indicada.", ErrorKind::NotFound);
  const db::Row& f = **fila;
  CompraARetener c;
  c.purchaseID = f["purchase_id"].integer();
  c.supplierID = f["supplier_id"].integer();
  c.factura = f["chalan_no"].text();
  c.control = f["control_no"].text();
  c.fecha = f["fecha"].text();
  c.kind = f["kind"].text().empty() ? "factura" : f["kind"].text();
  c.moneda = f["moneda"].text();
  c.tasa = f["tasa"].real();
  c.total = round2(f["total"].real());
  c.iva = round2(f["iva"].real());
  c.debe = round2(f["debe"].real());
  c.proveedor = f["proveedor"].text();
  c.base = std::max(0.0, round2(c.total - c.iva - f["exento"].real()));
  // The VAT by rate, from the lines that carry it. A rate of 0 on a line
  // with VAT (a line written without its percentage) is the one its
  // amounts imply.
  std::vector<Alicuota> porTasa;
  auto st = q.forEach(
      "SELECT IFNULL(vat_amnt_per, 0) AS pct, SUM(IFNULL(total_amount, 0)) AS base, SUM(vat_amnt) AS iva "
      "FROM product_purchase_details WHERE purchase_id = ? AND IFNULL(vat_amnt, 0) <> 0 "
      "GROUP BY IFNULL(vat_amnt_per, 0) ORDER BY IFNULL(vat_amnt_per, 0) DESC",
      {purchaseID}, [&](const db::Row& row) {
        porTasa.push_back({row["pct"].real(), round2(row["base"].real()), round2(row["iva"].real())});
        return true;
      });
  if (!st) return std::unexpected(st.error());
  double suma = 0;
  for (const Alicuota& a : porTasa) suma += a.iva;
  if (porTasa.size() > 1 && std::llround(suma * 100) == std::llround(c.iva * 100)) {
    c.alicuotas = std::move(porTasa);
  } else if (c.iva > 0) {
    // One rate, or lines that do not add up to the VAT the purchase
    // declares (a discount on the whole): the purchase's own figures.
    const double pct = porTasa.size() == 1 && porTasa[0].alicuota > 0 ? porTasa[0].alicuota : 0;
    c.alicuotas.push_back({pct, c.base, c.iva});
  }
  for (Alicuota& a : c.alicuotas)
    if (!(a.alicuota > 0)) a.alicuota = a.base > 0 ? round2(a.iva / a.base * 100) : 0;
  return c;
}

nlohmann::json propuestaJSON(const CompraARetener& c) {
  nlohmann::json alicuotas = nlohmann::json::array();
  for (const Alicuota& a : c.alicuotas)
    alicuotas.push_back({{"alicuota", a.alicuota}, {"base", a.base}, {"vat", a.iva}});
  return {{"purchase_id", c.purchaseID}, {"supplier_id", c.supplierID}, {"supplier", c.proveedor},
          {"invoice_no", c.factura},     {"control_no", c.control},     {"date", c.fecha},
          {"currency", c.moneda},        {"rate", c.tasa},              {"total", c.total},
          {"base", c.base},              {"vat", c.iva},                {"due", c.debe},
          {"alicuotas", std::move(alicuotas)}};
}

void comprasARetener(Server& s, http::Request& r, http::Response& w) {
  if (!idValido(r.formValue("supplier_id"))) return jsonError(w, "El proveedor indicado no es válido.", 400);
  const std::int64_t supplierID = parseInt64(r.formValue("supplier_id"));
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  std::vector<std::int64_t> ids;
  auto st = db->forEach(
      "SELECT purchase_id FROM product_purchase WHERE IFNULL(due_amount, 0) > 0 "
      "AND IFNULL(document_kind, 'factura') = 'factura' AND (? = 0 OR supplier_id = ?) "
      "ORDER BY purchase_date DESC, id DESC LIMIT 200",
      {supplierID, supplierID}, [&](const db::Row& row) {
        ids.push_back(row["purchase_id"].integer());
        return true;
      });
  if (!st) return jsonErrorDe(w, st.error());
  nlohmann::json data = nlohmann::json::array();
  for (std::int64_t id : ids) {
    auto c = compraARetenerTx(*db, id);
    if (!c) return jsonErrorDe(w, c.error());
    data.push_back(propuestaJSON(*c));
  }
  writeJSON(w, nlohmann::json{{"data", std::move(data)}});
}

Result<std::string> fechaDeFormulario(const http::Values& form) {
  std::string fecha = trim(form.get("date"));
  if (!fechaValida(fecha))
    return std::unexpected(validationError("Fecha ilegible: use el formato AAAA-MM-DD (ej: 2026-10-28)."));
  return fecha;
}

Status idsDeFormulario(const http::Values& form, std::int64_t& purchaseID, std::int64_t& supplierID) {
  // An id that is not a number is refused rather than read as "none".
  if (!idValido(form.get("purchase_id"))) return std::unexpected(validationError("La compra indicada no es válida."));
  if (!idValido(form.get("supplier_id")))
    return std::unexpected(validationError("El proveedor indicado no es válido."));
  purchaseID = parseInt64(form.get("purchase_id"));
  supplierID = parseInt64(form.get("supplier_id"));
  return {};
}

Result<std::string> correoExigidoTx(db::Tx& tx, std::int64_t supplierID) {
  ASSIGN_OR_RETURN(std::string correo, correoProveedorTx(tx, supplierID));
  if (correo.empty()) return std::unexpected(validationError(std::string(kSinCorreo)));
  return correo;
}

Result<std::string> retencionALibrosTx(Server& s, db::Tx& tx, std::string_view clase, std::string_view numero,
                                       std::string_view fecha, std::int64_t purchaseID, double monto,
                                       const EmisionRetencion& e, const LibrosDeRetencion& libros) {
  if (!libros.asentar)
    return std::unexpected(validationError("Las retenciones no se pueden asentar en este servidor.", 503));
  RetencionEnLibros r;
  r.clase = std::string(clase);
  r.numero = std::string(numero);
  r.fecha = std::string(fecha);
  r.purchaseID = purchaseID;
  r.monto = monto;
  r.usuario = e.usuario;
  r.aprobar = e.aprobar;
  return libros.asentar(s, tx, r);
}

void enviarDeclaracion(http::Response& w, std::string_view tipo, std::string_view nombre, const std::string& cuerpo) {
  w.setHeader("Content-Type", std::string(tipo));
  ponerDisposicion(w, nombre);
  w.setHeader("Content-Length", std::to_string(cuerpo.size()));
  w.writeHeader(200);
  w.write(cuerpo);
}

void guardarRetencion(Server& s, http::Request& r, http::Response& w, const ClaseGuardable& c) {
  // 1.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "No autorizado", 401);
  if (!r.badTextField().empty()) return jsonError(w, http::badTextMessage(r.badTextField()), 400);
  // 2.
  if (auto d = c.revisar(r.form()); !d) return jsonErrorDe(w, d.error());
  // 3, 4.
  guardarYResponder<RetencionRegistrada>(s, r, w, {c.comando, c.tabla, "retenciones", "create", c.prefijo},
                                         r.form(), saveRedirect(r, c.volver), c.respuesta);
}

void registrarComandoRetencion(Server& s, const ClaseGuardable& c, const LibrosDeRetencion& libros) {
  comandoConSalida(s, c.comando,
                   [&s, &c, libros](const orchestrator::Contexto&, db::Tx& tx,
                                    const orchestrator::Entrada& en) -> Result<orchestrator::SalidaEjecutor> {
    ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(en.Parametros, c.que));
    auto hecho = c.registrar(s, tx, p, {p.UserID, p.CreateBy, apruebaAlGuardar(s, p)}, libros);
    if (!hecho) return std::unexpected(rechazoDeContrato(hecho.error()));
    std::string salida = mustJSON(c.respuesta(*hecho));
    devolver(en, std::move(*hecho));
    return orchestrator::SalidaEjecutor{0, std::move(salida)};
  });
}

// Inside the caller's transaction:
// 1. every row of the withholding (one per rate, one number and one
//    voucher), none annulled yet;
// 2. its voucher taken back and its purchase owing the amount again;
// 3. the rows marked, their number kept.
Result<RetencionAnulada> anularRetencionTx(Server& s, db::Tx& tx, const ClaseAnulable& clase, std::int64_t id,
                                           const EmisionRetencion& e, const LibrosDeRetencion& libros) {
  // 1.
  const std::string t(clase.tabla);
  ASSIGN_OR_RETURN(auto fila, tx.queryRow("SELECT retention_no, IFNULL(purchase_id, 0) AS purchase_id, voucher, "
                                          "anulada FROM " + t + " WHERE id = ?",
                                          {id}));
  if (!fila) return std::unexpected(validationError("La retención no existe.", 404));
  RetencionAnulada out;
  out.numero = (*fila)["retention_no"].text();
  out.voucher = (*fila)["voucher"].text();
  out.compra = (*fila)["purchase_id"].integer();
  if ((*fila)["anulada"].integer() != 0)
    return std::unexpected(validationError(fmt::format("La retención {} ya está anulada.", out.numero), 409));
  // The rows of one withholding share its number and its voucher (a
  // purchase at two rates has one row per rate).
  ASSIGN_OR_RETURN(auto suma, tx.scalar("SELECT SUM(monto_moneda) FROM " + t +
                                            " WHERE retention_no = ? AND voucher = ? AND IFNULL(purchase_id, 0) = ? "
                                            "AND anulada = 0 AND (voucher <> '' OR id = ?)",
                                        {out.numero, out.voucher, out.compra, id}));
  out.monto = suma ? round2(suma->real()) : 0;
  // 2.
  RetencionEnLibros r;
  r.clase = std::string(clase.clase);
  r.numero = out.numero;
  r.purchaseID = out.compra;
  r.monto = out.monto;
  r.usuario = e.usuario;
  if (!out.voucher.empty()) {
    if (!libros.anular)
      return std::unexpected(validationError("Las retenciones no se pueden anular en este servidor.", 503));
    ASSIGN_OR_RETURN(out.contra, libros.anular(s, tx, r, out.voucher));
  }
  // 3.
  TRY_VOID(tx.exec("UPDATE " + t +
                       " SET anulada = 1, anulada_en = ?, anulada_por = ?, anulacion_voucher = ? "
                       "WHERE retention_no = ? AND voucher = ? AND IFNULL(purchase_id, 0) = ? AND anulada = 0 "
                       "AND (voucher <> '' OR id = ?)",
                   {now(s), e.nombreUsuario, out.contra, out.numero, out.voucher, out.compra, id}));
  return out;
}

const ClaseAnulable kAnulableIVA{"vat_retention", "IVA", "retenciones.anular_iva"};
const ClaseAnulable kAnulableISLR{"islr_retention", "ISLR", "retenciones.anular_islr"};

namespace {

// "retenciones.anular_iva" and "retenciones.anular_islr": the withholding
// the packed form's id names, annulled, with its audit entry.
Result<orchestrator::SalidaEjecutor> ejecutarAnulacion(Server& s, db::Tx& tx, const orchestrator::Entrada& en,
                                                       const ClaseAnulable& clase, const LibrosDeRetencion& libros) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(en.Parametros, "de la anulación de la retención"));
  const std::int64_t id = parseInt64(p.Form.get("id"));
  if (id <= 0) return std::unexpected(validationError("Indique la retención que se anula."));
  auto hecho = anularRetencionTx(s, tx, clase, id, {p.UserID, p.CreateBy, false}, libros);
  if (!hecho) return std::unexpected(rechazoDeContrato(hecho.error()));
  const RetencionAnulada& h = *hecho;
  auditarEnTx(s, tx, p.CreateBy, p.IP, "annul", "Retenciones", clase.tabla, h.numero,
              nlohmann::json{{"retention_no", h.numero}, {"voucher", h.voucher}},
              nlohmann::json{{"anulada", 1}, {"anulacion_voucher", h.contra}, {"purchase_id", h.compra}, {"monto", h.monto}});
  return orchestrator::SalidaEjecutor{
      id, mustJSON(nlohmann::json{{"status", 1},
                                  {"msg", fmt::format("Retención {} {} anulada", clase.clase, h.numero)},
                                  {"voucher", h.contra}})};
}

}  // namespace

// 1. the form, the session and the row; 2. the command through the single
// writer (anularRetencionTx in its transaction); 3. its answer.
void anularRetencion(Server& s, http::Request& r, http::Response& w, const ClaseAnulable& clase) {
  // 1.
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "No autorizado", 401);
  const std::string idTexto = trim(r.formValue("id"));
  if (idTexto.empty() || !idValido(idTexto) || parseInt64(idTexto) <= 0)
    return jsonError(w, "Indique la retención que se anula.", 400);
  // 2.
  const std::string prefijo = fmt::format("retencion-{}-anular", clase.clase);
  auto res = guardarPorComando(s, r, w, {clase.comando, clase.tabla, "retenciones", "annul", prefijo}, r.form());
  if (!res) return;
  // 3.
  responderGuardado(w, *res);
}

void registrarComandosDeAnulacion(Server& s, const LibrosDeRetencion& libros) {
  for (const ClaseAnulable* c : {&kAnulableIVA, &kAnulableISLR})
    comandoConSalida(s, c->comando,
                     [&s, c, libros](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                       return ejecutarAnulacion(s, tx, e, *c, libros);
                     });
}

}  // namespace retenciones

void registrarComandosDeRetencion(Server& s, LibrosDeRetencion libros) {
  registrarComandoRetencionIVA(s, libros);
  registrarComandoRetencionISLR(s, libros);
  retenciones::registrarComandosDeAnulacion(s, libros);
}

}  // namespace kovra::web
