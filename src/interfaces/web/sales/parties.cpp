// What the customer and supplier screens share: the chart's account-code
// counter, a new party's account and sub-code, the reading of their forms
// and the RIF that only one of them may carry, their delete with account and
// sub-code, their opening balance, the approved-row rule of the ledger
// views, the movement reader with its running balance, and the checks on
// posted texts.
//
// Invariant kept here: a party's account and sub-code are written in the
// caller's transaction, after the party's row, so a failure anywhere rolls
// all three back together.
#include "interfaces/web/sales/sales.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/campo.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/orchestrator/entrada.h"
#include "lib/core/utf8.h"

namespace kovra::web {

Result<std::int64_t> nextHeadCodeTx(db::Tx& tx, std::string_view prefix, std::string_view firstCode) {
  // 1-2. The highest level-4 code under the prefix (the prefix is one of the
  // fixed digit texts of the callers, so it carries no LIKE wildcard).
  ASSIGN_OR_RETURN(auto max, tx.scalar("SELECT MAX(HeadCode) FROM acc_coa WHERE HeadLevel = 4 "
                                       "AND CAST(HeadCode AS CHAR) LIKE ?",
                                       {std::string(prefix) + "%"}));
  // 3. The next number after the highest.
  if (max && !max->isNull() && max->integer() != 0) return max->integer() + 1;
  // 4. Else the first code.
  std::int64_t first = 0;
  auto [p, ec] = std::from_chars(firstCode.data(), firstCode.data() + firstCode.size(), first);
  if (ec != std::errc() || p != firstCode.data() + firstCode.size()) first = 0;
  return first;
}

Status insertarCuentaDeTerceroTx(db::Tx& tx, const TipoTercero& t, std::int64_t code, std::int64_t id,
                                 std::string_view name, std::string_view user) {
  CuentaNueva cuenta;
  cuenta.HeadCode = code;
  cuenta.HeadName = fmt::format("{}-{}", id, name);
  cuenta.PHeadName = std::string(t.cuentaPadre);
  cuenta.HeadLevel = 4;
  cuenta.HeadType = std::string(t.tipoCuenta);
  (t.subTipo == kSubTipoProveedor ? cuenta.supplier_id : cuenta.customer_id) = std::to_string(id);
  cuenta.CreateBy = std::string(user);
  TRY_VOID(insertarCuentaTx(tx, cuenta));
  // The chart's usual values do not say that the account is a sub-ledger;
  // the same transaction marks it.
  if (t.marcaSubTipo) {
    auto up = tx.exec("UPDATE acc_coa SET isSubType = 1, subType = ? WHERE HeadCode = ?", {t.subTipo, code});
    if (!up) return std::unexpected(up.error());
  }
  return {};
}

Result<std::int64_t> insertarSubcodeDeTerceroTx(db::Tx& tx, const TipoTercero& t, std::int64_t id,
                                               std::string_view name, std::string_view user) {
  auto sub = tx.exec(
      "INSERT INTO acc_subcode (subTypeId, name, referenceNo, status, created_by, created_date, updated_by) "
      "VALUES (?, ?, ?, 1, ?, ?, ?)",
      {t.subTipo, name, id, user, today(tx), user});
  if (!sub) return std::unexpected(sub.error());
  return sub->lastInsertId;
}

Result<CuentaTercero> crearCuentaDeTerceroTx(db::Tx& tx, const TipoTercero& t, std::int64_t id, std::string_view name,
                                            std::string_view user) {
  CuentaTercero c;
  ASSIGN_OR_RETURN(c.HeadCode, nextHeadCodeTx(tx, t.prefijoCuenta, t.primeraCuenta));
  if (auto st = insertarCuentaDeTerceroTx(tx, t, c.HeadCode, id, name, user); !st) {
    const Error* causa = st.error().cause();
    return std::unexpected(st.error().withText(fmt::format("crear cuenta contable del {}: {}", t.nombre,
                                                           causa ? causa->message() : st.error().message())));
  }
  auto sub = insertarSubcodeDeTerceroTx(tx, t, id, name, user);
  if (!sub) return std::unexpected(sub.error().wrapped(fmt::format("crear subcuenta del {}: ", t.nombre)));
  c.SubcodeID = *sub;
  return c;
}

Result<CuentaCliente> crearCuentaClienteTx(db::Tx& tx, std::int64_t customerID, std::string_view name,
                                           std::string_view user) {
  return crearCuentaDeTerceroTx(tx, kTerceroCliente, customerID, name, user);
}

Result<std::vector<std::string>> textosDeFormulario(const http::Values& form, const std::vector<CampoTexto>& campos) {
  std::vector<std::string> out;
  for (const auto& c : campos) {
    std::string v = form.get(c.campo);
    TRY_VOID(textoDeFormulario(c.campo, v, c.max));
    out.push_back(std::move(v));
  }
  return out;
}

Status rifLibreDeTercero(db::Executor& q, const TipoTercero& t, std::int64_t excluir, std::string_view rif) {
  auto otro = rifRegistrado(q, t.tabla, t.columnaID, t.columnaNombre, excluir, rif);
  if (!otro.encontrado) return {};
  return std::unexpected(validationError(
      fmt::format("Este RIF ya está registrado para el {0} «{1}» (id {2}). Corrige el RIF o usa el {0} existente.",
                  t.nombre, otro.nombre, otro.id),
      409));
}

Result<std::int64_t> cuentaDeTercero(db::Executor& q, const TipoTercero& t, std::string_view id) {
  // The column name is one of the two of the kinds, never input.
  ASSIGN_OR_RETURN(auto v, q.scalar(fmt::format("SELECT MIN(HeadCode) FROM acc_coa WHERE {} = ?", t.columnaID), {id}));
  return v && !v->isNull() ? v->integer() : 0;
}

std::string columnaCuentaDeTercero(const TipoTercero& t, std::string_view alias) {
  return fmt::format("(SELECT MIN(a.HeadCode) FROM acc_coa a WHERE a.{0} = CAST({1}.{0} AS CHAR)) AS head_code",
                     t.columnaID, alias);
}

std::vector<TerceroListado> tercerosPorNombre(db::Executor& q, const TipoTercero& t) {
  std::vector<TerceroListado> out;
  if (auto rows = q.query(fmt::format("SELECT {0}, {1} FROM {2} ORDER BY {1}", t.columnaID, t.columnaNombre, t.tabla)))
    for (const auto& row : *rows) out.push_back({row[t.columnaID].integer(), row[t.columnaNombre].text()});
  return out;
}

std::optional<std::map<std::string, std::string>> camposDeTercero(db::Executor& q, const TipoTercero& t,
                                                                  const std::vector<ColumnaDevuelta>& campos,
                                                                  std::string_view id) {
  std::string columnas;
  for (const auto& c : campos) columnas += fmt::format("{}{}", columnas.empty() ? "" : ", ", c.columna);
  auto row = q.queryRow(fmt::format("SELECT {} FROM {} WHERE {} = ?", columnas, t.tabla, t.columnaID), {id});
  if (!row || !*row) return std::nullopt;
  // By place: a column may be an expression.
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < campos.size(); ++i) out[std::string(campos[i].clave)] = (**row)[i].text();
  return out;
}

Result<nlohmann::json> buscarTerceros(db::Executor& q, const TipoTercero& t, std::string_view term,
                                      const std::vector<std::string_view>& buscarEn,
                                      const std::vector<ColumnaDevuelta>& devuelve) {
  std::string columnas = fmt::format("{}, {}", t.columnaID, t.columnaNombre);
  for (const auto& c : devuelve) columnas += fmt::format(", {}", c.columna);
  std::string donde = fmt::format("{} LIKE ?", t.columnaNombre);
  for (auto c : buscarEn) donde += fmt::format(" OR {} LIKE ?", c);
  const std::string like = "%" + std::string(term) + "%";
  ASSIGN_OR_RETURN(auto rows, q.query(fmt::format("SELECT {} FROM {} WHERE {} LIMIT 20", columnas, t.tabla, donde),
                                      db::Args(buscarEn.size() + 1, like)));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    const std::string name = row[t.columnaNombre].text();
    nlohmann::json x = {{"id", row[t.columnaID].integer()}, {"label", name}, {"value", name}};
    for (const auto& c : devuelve) x[std::string(c.clave)] = row[c.columna].text();
    out.push_back(std::move(x));
  }
  return out;
}

Result<std::int64_t> borrarTerceroTx(db::Tx& tx, const TipoTercero& t, std::string_view id) {
  if (auto d = tx.exec("DELETE FROM acc_subcode WHERE referenceNo = ? AND subTypeId = ?", {id, t.subTipo}); !d)
    return std::unexpected(d.error().wrapped("limpiar subcuenta contable: "));
  if (auto d = tx.exec(fmt::format("DELETE FROM acc_coa WHERE {} = ?", t.columnaID), {id}); !d)
    return std::unexpected(d.error().wrapped("limpiar cuenta contable: "));
  ASSIGN_OR_RETURN(auto d, tx.exec(fmt::format("DELETE FROM {} WHERE {} = ?", t.tabla, t.columnaID), {id}));
  return d.rowsAffected;
}

Result<double> montoDeSaldoAnterior(std::string_view texto) {
  TRY_VOID(textoDeFormulario("balance", texto, 40));
  const auto leido = montoDeFormulario(texto);
  if (!leido || *leido == 0) return std::unexpected(validationError("Monto inválido"));
  return *leido;
}

Status insertarSaldoAnteriorTx(db::Tx& tx, std::string_view vno, std::string_view fecha, std::string_view user,
                               std::string_view ahora, const FilaSaldoAnterior& cuenta,
                               const FilaSaldoAnterior& contra) {
  for (const auto* f : {&cuenta, &contra}) {
    auto i = tx.exec(
        "INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Narration, Debit, Credit, IsPosted, is_opening, "
        "CreateBy, CreateDate, IsAppove, vid, fyear, RevCodde) VALUES (?, 'PR Balance', ?, ?, ?, ?, ?, 1, 1, ?, ?, 1, "
        "0, 0, 0)",
        {vno, fecha, f->cuenta, f->narracion, f->debit, f->credit, user, ahora});
    if (!i) return std::unexpected(i.error());
  }
  return {};
}

namespace {

// The account a previous balance is posted against: the kind's fixed
// account when the company's chart holds it, else the opening balances'
// role (where a bank's opening balance goes). A line on a code the chart
// lacks would stay out of the balance sheet, leaving it unbalanced by the
// amount; with neither account the balance is refused and nothing written.
Result<std::string> contrapartidaDeSaldoAnteriorTx(db::Tx& tx, std::string_view fija) {
  ASSIGN_OR_RETURN(auto hay, tx.scalar("SELECT 1 FROM acc_coa WHERE CAST(HeadCode AS CHAR) = ?", {fija}));
  if (hay) return std::string(fija);
  ASSIGN_OR_RETURN(PredefineAccount roles, predefineAccountTx(tx));
  if (roles.OpeningBalanceCode > 0) return std::to_string(roles.OpeningBalanceCode);
  return std::unexpected(validationError(
      fmt::format("El plan de cuentas no tiene la cuenta {} ni una cuenta de saldos de apertura asignada en "
                  "Configuración → Cuentas por defecto.",
                  fija),
      409));
}

}  // namespace

Status cargarSaldoAnteriorTx(db::Tx& tx, const TipoTercero& t, const SaldoAnteriorDeTipo& k, std::int64_t id,
                             double monto, std::string_view hoy, std::string_view user, std::string_view ahora) {
  // The screens answer a failed read or write with the database's text
  // alone; its kind stays (a busy database 503, a full disk 507, else 500).
  const auto fallo = [](const Error& e) { return std::unexpected(e.withText(e.message())); };
  auto nombre =
      tx.scalar(fmt::format("SELECT {} FROM {} WHERE {} = ?", t.columnaNombre, t.tabla, t.columnaID), {id});
  if (!nombre) return fallo(nombre.error());
  if (!*nombre) return std::unexpected(Error(std::string(k.noEncontrado), ErrorKind::NotFound, 404));
  const std::string name = (*nombre)->text();
  auto cuenta = cuentaDeTercero(tx, t, std::to_string(id));
  if (!cuenta) return fallo(cuenta.error());
  if (*cuenta == 0) return std::unexpected(validationError(fmt::format("El {} no tiene cuenta contable", t.nombre)));
  const std::string vno = generator(10);
  TRY_VOID(exigirPeriodoAbiertoTx(tx, hoy));
  ASSIGN_OR_RETURN(const std::string contra, contrapartidaDeSaldoAnteriorTx(tx, k.contrapartida));
  const double alDebe = k.alDebe ? monto : 0.0, alHaber = k.alDebe ? 0.0 : monto;
  if (auto i = insertarSaldoAnteriorTx(
          tx, vno, hoy, user, ahora,
          {std::to_string(*cuenta), std::string(k.narracionCuenta) + name, alDebe, alHaber},
          {contra, std::string(k.narracionContra) + name, alHaber, alDebe});
      !i)
    return fallo(i.error());
  return {};
}

Result<DocumentoSaldoAnterior> leerSaldoAnterior(const http::Values& form) {
  DocumentoSaldoAnterior d;
  ASSIGN_OR_RETURN(d.monto, montoDeSaldoAnterior(form.get("balance")));
  d.id = enteroDeTexto(form.get("id"));
  return d;
}

namespace {

// What the executor hands back: that the balance was posted (the reply says
// nothing more); and the one builder of that reply.
struct SaldoAnteriorAplicado {};
nlohmann::json respuestaSaldoAnterior(const SaldoAnteriorAplicado&) {
  return {{"status", 1}, {"msg", "Balance anterior aplicado"}};
}

}  // namespace

void guardarSaldoAnterior(Server& s, http::Request& r, http::Response& w, const ComandoSaldoAnterior& c) {
  http::Values form = r.form();
  form.set("id", r.pathValue("id"));
  if (auto d = leerSaldoAnterior(form); !d) return jsonErrorDe(w, d.error());
  guardarYResponder<SaldoAnteriorAplicado>(s, r, w, {c.comando, c.tabla, c.modulo, "create", c.prefijoClave}, form,
                                           saveRedirect(r, c.lista), respuestaSaldoAnterior);
}

void registrarComandoSaldoAnterior(Server& s, const ComandoSaldoAnterior& c) {
  comandoConSalida(s, c.comando,
                   [&s, c](const orchestrator::Contexto&, db::Tx& tx,
                           const orchestrator::Entrada& e) -> Result<orchestrator::SalidaEjecutor> {
                     ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "del saldo anterior"));
                     ASSIGN_OR_RETURN(DocumentoSaldoAnterior d, leerSaldoAnterior(p.Form));
                     const std::string user = p.UserID.empty() ? "1" : p.UserID;
                     if (auto st = cargarSaldoAnteriorTx(tx, *c.tipo, *c.saldo, d.id, d.monto, today(s), user, now(s));
                         !st)
                       return std::unexpected(rechazoDeContrato(st.error()));
                     devolver(e, SaldoAnteriorAplicado{});
                     return orchestrator::SalidaEjecutor{d.id, mustJSON(respuestaSaldoAnterior({}))};
                   });
}

std::string condicionAprobado(std::string_view alias) {
  std::string col = alias.empty() ? "IsAppove" : fmt::format("{}.IsAppove", alias);
  return fmt::format("CAST({} AS CHAR) IN ('1', 'yes', 'Yes', 'Approved', 'approved')", col);
}

std::string columnaSaldoDePagina(bool deudor) {
  return fmt::format(
      "(SELECT COALESCE(SUM(t.{0}), 0) - COALESCE(SUM(t.{1}), 0) FROM acc_transaction t "
      "WHERE t.COAID = CAST(p.head_code AS CHAR) AND {2}) AS balance",
      deudor ? "Debit" : "Credit", deudor ? "Credit" : "Debit", condicionAprobado("t"));
}

namespace {

// The free texts of the documents and parties, typed in boxes of several
// lines (an address, a reason, notes): they may carry line breaks and tabs.
bool campoDeVariasLineas(std::string_view campo) {
  static constexpr std::string_view kLibres[] = {
      "reason",   "notes",   "details",  "description",      "desc",          "item_desc", "inva_details",
      "address",  "address2", "customer_address", "customer_address2", "quot_description", "note", "narration"};
  for (auto c : kLibres)
    if (campo == c) return true;
  return false;
}

}  // namespace

Status textoDeFormulario(std::string_view campo, std::string_view valor, std::size_t maxChars) {
  return revisarTexto(campo, valor, maxChars, campoDeVariasLineas(campo));
}

std::optional<double> montoDeFormulario(std::string_view text) {
  if (trimView(text).empty()) return std::nullopt;
  const auto v = leerNumero(text);
  if (!v || std::fabs(*v) >= 1e16) return std::nullopt;
  return v;
}


MovimientosCuenta MovimientosCuenta::deFilas(const db::Rows& filas) {
  MovimientosCuenta out;
  for (const auto& row : filas) {
    MovimientoCuenta m;
    m.Date = row["VDate"].text();
    m.VNo = row["VNo"].text();
    m.VType = row["Vtype"].text();
    m.Narration = row["Narration"].text();
    m.Debit = row["Debit"].real();
    m.Credit = row["Credit"].real();
    m.Balance = row["Saldo"].real();
    out.totalDebit += m.Debit;
    out.totalCredit += m.Credit;
    out.rows.push_back(std::move(m));
  }
  return out;
}

Result<MovimientosCuenta> movimientosDeCuenta(db::Executor& db, std::int64_t account, std::string_view from,
                                              std::string_view to) {
  // The running balance is taken over the account's whole approved history
  // in (date, id) order, so a period filter does not reset it; the filter
  // applies to the listed rows only.
  const std::string sql = fmt::format(
      "SELECT VDate, VNo, Vtype, Narration, Debit, Credit, Saldo FROM ("
      "  SELECT ID, VDate, VNo, Vtype, Narration, COALESCE(Debit, 0) AS Debit, COALESCE(Credit, 0) AS Credit, "
      "         SUM(COALESCE(Debit, 0) - COALESCE(Credit, 0)) OVER (ORDER BY VDate, ID ROWS UNBOUNDED PRECEDING) "
      "           AS Saldo "
      "  FROM acc_transaction WHERE COAID = ? AND {}) m "
      "WHERE (? = '' OR VDate >= ?) AND (? = '' OR VDate <= ?) ORDER BY VDate, ID",
      condicionAprobado());
  const std::string f(from), t(to);
  ASSIGN_OR_RETURN(auto rows, db.query(sql, {std::to_string(account), f, f, t, t}));
  return MovimientosCuenta::deFilas(rows);
}

}  // namespace kovra::web
