// Bank accounts and the bank book.
//
// The invariant: a bank account's book agrees with its ledger head. Every
// row of the book is written in the same transaction as the voucher line
// that moves the head by the same amount (deposit: debit the head;
// withdrawal and transfer out: credit it; transfer in: debit the
// destination's head), and when the company approves at once the approval
// runs in that transaction too. So, with every voucher approved, opening +
// book deposits − book withdrawals = opening + the head's debits − credits.
#include <cmath>

#include <nlohmann/json.hpp>

#include "interfaces/web/banks/banks.h"
#include "interfaces/web/banks/comandos.h"
#include "interfaces/web/banks/comun.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/tabla.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

using banks::responderFallo;

constexpr std::string_view kCabezaBancos = "10205";
constexpr std::string_view kPrimeraCabezaBanco = "1020501";

// The head's name: the bank, and " - " with the account number when there is one.
std::string nombreCabeza(std::string_view banco, std::string_view numero) {
  return numero.empty() ? std::string(banco) : fmt::format("{} - {}", banco, numero);
}

// The first chart row linked to the bank (0 when none).
std::int64_t cabezaDeBanco(db::Executor& q, std::string_view bankID) {
  auto h = q.scalar("SELECT HeadCode FROM acc_coa WHERE bank_id = ? ORDER BY HeadCode LIMIT 1", {bankID});
  return (h && *h) ? (*h)->integer() : 0;
}

// The head's approved debits less credits, plus the opening balance when
// it is not in the ledger already (no opening voucher was posted for it).
double saldoActual(db::Executor& q, double opening, std::int64_t head, bool aperturaEnMayor) {
  if (aperturaEnMayor) opening = 0;
  if (head < 1) return opening;
  auto s = q.queryRow("SELECT COALESCE(SUM(Debit), 0) AS d, COALESCE(SUM(Credit), 0) AS c FROM acc_transaction "
                      "WHERE COAID = ? AND " +
                          condicionAprobado(),
                      {std::to_string(head)});
  if (!s || !*s) return opening;
  return opening + (**s)["d"].real() - (**s)["c"].real();
}

// An account by its numeric id or its bank_id text (first match).
struct Banco {
  std::int64_t id = 0;
  std::string bankID, name, acNumber;
  double opening = 0;
};
std::optional<Banco> buscarBanco(db::Executor& q, std::string_view valor) {
  auto f = q.queryRow(
      "SELECT id, bank_id, bank_name, ac_number, opening_balance FROM bank_information "
      "WHERE CAST(id AS CHAR) = ? OR bank_id = ? ORDER BY id LIMIT 1",
      {valor, valor});
  if (!f || !*f) return std::nullopt;
  const db::Row& row = **f;
  return Banco{row["id"].integer(), row["bank_id"].text(), row["bank_name"].text(), row["ac_number"].text(),
               row["opening_balance"].real()};
}

nlohmann::json bankOptions(Server& s, const http::Request& r) {
  nlohmann::json out = nlohmann::json::array();
  db::DB db = dbFor(s, r);
  if (!db) return out;
  auto rows = db->query("SELECT id, bank_id, bank_name, ac_number FROM bank_information WHERE status = 1 "
                        "ORDER BY bank_name");
  if (!rows) return out;
  for (const auto& row : *rows)
    out.push_back({{"id", row["id"].integer()},
                   {"bank_id", row["bank_id"].text()},
                   {"name", row["bank_name"].text()},
                   {"ac", row["ac_number"].text()}});
  return out;
}

// ---------------------------------------------------------------- accounts

void bankList(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "bank_list.html", PageData{{"Title", "Cuentas Bancarias"}});
}

void bankListData(Server& s, http::Request& r, http::Response& w) {
  // 1. The table's parameters, the search bounded.
  const ParametrosTabla p = leerParametrosTabla(r);
  if (auto st = banks::textoValido("search[value]", p.search, 255); !st) return jsonErrorDe(w, st.error());
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2, 3
  const auto [where, filtro] =
      buscarEnColumnas(p.search, {"bank_name", "bank_id", "COALESCE(ac_name, '')", "COALESCE(ac_number, '')"});
  // 4. One page of accounts.
  auto pg = leerPaginaTabla(*db, p,
                            {"bank_information",
                             "id, bank_id, bank_name, ac_name, ac_number, branch, opening_balance, status, "
                             "opening_voucher",
                             " FROM bank_information", where, "id DESC", filtro});
  if (!pg) return jsonErrorDe(w, pg.error());
  // 5. Each with its balance.
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : pg->filas) {
    const std::int64_t head = cabezaDeBanco(*db, row["bank_id"].text());
    const double opening = row["opening_balance"].real();
    data.push_back({{"id", row["id"].integer()},
                    {"bank_id", row["bank_id"].text()},
                    {"name", row["bank_name"].text()},
                    {"ac_name", row["ac_name"].text()},
                    {"ac_number", row["ac_number"].text()},
                    {"branch", row["branch"].text()},
                    {"opening", dosDecimales(opening)},
                    {"balance", dosDecimales(saldoActual(*db, opening, head, !row["opening_voucher"].text().empty()))},
                    {"status", row["status"].integer()},
                    {"headcode", head}});
  }
  responderTabla(w, p, *pg, std::move(data));
}

void bankForm(Server& s, http::Request& r, http::Response& w) {
  const std::string id = r.pathValue("id");
  PageData data{{"Title", "Añadir Cuenta Bancaria"}};
  if (!id.empty()) {
    auto db = dbFor(s, r);
    if (!db) return textoErrorDe(w, db.error());
    auto f = db->queryRow("SELECT * FROM bank_information WHERE CAST(id AS CHAR) = ?", {id});
    if (!f) return textoErrorDe(w, f.error());
    if (!*f) return textoError(w, "Cuenta no encontrada", 404);
    const db::Row& row = **f;
    data["Title"] = "Editar Cuenta Bancaria";
    data["B"] = {{"id", id},
                 {"bank_id", row["bank_id"].text()},
                 {"name", row["bank_name"].text()},
                 {"ac_name", row["ac_name"].text()},
                 {"ac_number", row["ac_number"].text()},
                 {"branch", row["branch"].text()},
                 {"swift", row["swift_code"].text()},
                 {"ifsc", row["ifsc_code"].text()},
                 {"balance", row["opening_balance"].real()},
                 {"status", row["status"].integer()},
                 {"headcode", cabezaDeBanco(*db, row["bank_id"].text())}};
  }
  render(s, w, r, "bank_form.html", std::move(data));
}

// What the account's executor hands back: that it saved the account (the
// reply says nothing more); and the one builder of that reply.
struct CuentaGuardada {};
nlohmann::json respuestaCuentaGuardada(const CuentaGuardada&) { return {{"status", 1}, {"msg", "Cuenta guardada"}}; }

// Saving an account, the page's door: 1. the form; 2. the one reader
// refuses what needs no book; 3. the command through the single writer
// (guardarCuentaBancariaTx in its transaction, the opening voucher with the
// account); 4. its answer, with the page's way back.
void bankSave(Server& s, http::Request& r, http::Response& w) {
  // 1
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // 2
  auto d = leerDocumentoCuentaBancaria(r.form());
  if (!d) return responderFallo(w, d.error());
  // 3, 4
  guardarYResponder<CuentaGuardada>(
      s, r, w, {"bancos.cuenta", "bank_information", "bancos", d->id.empty() ? "create" : "update", "bank.account"},
      r.form(), saveRedirect(r, "/bank/list"), respuestaCuentaGuardada);
}

// "bancos.cuenta": the account of a packed form.
Result<orchestrator::SalidaEjecutor> ejecutarCuentaBancaria(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "de la cuenta bancaria"));
  ASSIGN_OR_RETURN(DocumentoCuentaBancaria d, leerDocumentoCuentaBancaria(p.Form));
  if (auto st = guardarCuentaBancariaTx(s, tx, std::move(d), p.UserID.empty() ? "1" : p.UserID, apruebaAlGuardar(s, p));
      !st)
    return std::unexpected(rechazoDeContrato(st.error()));
  devolver(e, CuentaGuardada{});
  return orchestrator::SalidaEjecutor{0, mustJSON(respuestaCuentaGuardada({}))};
}

void bankDelete(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const std::string id = r.pathValue("id");
  // The checks run in the delete's own transaction, so a movement recorded
  // meanwhile cannot slip between the check and the delete.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  // 1. The account must exist.
  auto bid = tx->scalar("SELECT bank_id FROM bank_information WHERE CAST(id AS CHAR) = ?", {id});
  if (!bid) return jsonErrorDe(w, bid.error());
  if (!*bid) return jsonError(w, "Cuenta no encontrada", 404);
  const std::string bankID = (**bid).text();
  // 2. Refuse one with movements.
  auto mov = tx->scalar("SELECT COUNT(*) FROM bank_transaction WHERE bank_id = ?", {bankID});
  if (!mov) return jsonErrorDe(w, mov.error());
  if (*mov && (**mov).integer() > 0)
    return jsonError(w, "No se puede eliminar: la cuenta tiene transacciones bancarias", 400);
  // 3. Refuse one whose ledger account has lines.
  if (const std::int64_t head = cabezaDeBanco(*tx, bankID); head > 0) {
    auto lin = tx->scalar("SELECT COUNT(*) FROM acc_transaction WHERE COAID = ?", {std::to_string(head)});
    if (!lin) return jsonErrorDe(w, lin.error());
    if (*lin && (**lin).integer() > 0)
      return jsonError(w, "No se puede eliminar: la cuenta contable tiene movimientos", 400);
  }
  // 4. Delete its ledger account and the account.
  if (auto d = tx->exec("DELETE FROM acc_coa WHERE bank_id = ?", {bankID}); !d)
    return jsonErrorDe(w, d.error().withText("limpiar cuenta contable del banco: " + d.error().message()));
  auto d = tx->exec("DELETE FROM bank_information WHERE CAST(id AS CHAR) = ?", {id});
  if (!d) return jsonErrorDe(w, d.error());
  if (d->rowsAffected == 0) return jsonError(w, "Cuenta no encontrada", 404);
  if (auto c = tx->commitAsentado(); !c) return jsonErrorDe(w, c.error());
  // 5. Answer and go back to the list.
  writeJSON(w,
            nlohmann::json{{"status", 1}, {"msg", "Cuenta eliminada"}, {"redirect", saveRedirect(r, "/bank/list")}});
}

// ---------------------------------------------------------------- bank book

// Money in for "deposit" and "transfer_in", out for "withdraw" and
// "transfer"; any other type moves nothing.
int sentido(std::string_view tipo) {
  if (tipo == "deposit" || tipo == "transfer_in") return 1;
  if (tipo == "withdraw" || tipo == "transfer") return -1;
  return 0;
}

void bankLedger(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "bank_ledger.html", PageData{{"Title", "Libro Bancario"}, {"Banks", bankOptions(s, r)}});
}

void bankLedgerData(Server& s, http::Request& r, http::Response& w) {
  (void)r.parseForm();
  // 1. The bank account, required.
  const std::string valor = trim(r.formValue("bank_id"));
  if (valor.empty()) return jsonError(w, "Seleccione una cuenta bancaria", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2. It must exist.
  auto banco = buscarBanco(*db, valor);
  if (!banco) return jsonError(w, "Cuenta bancaria no encontrada", 404);
  // 3. The period, from the first of the year to today by default.
  const std::string hoy = today(s);
  auto desdeLeido = banks::fechaValida("inicio del período", r.formValue("from"));
  if (!desdeLeido) return jsonErrorDe(w, desdeLeido.error());
  auto hastaLeido = banks::fechaValida("fin del período", r.formValue("to"));
  if (!hastaLeido) return jsonErrorDe(w, hastaLeido.error());
  const std::string desde = desdeLeido->empty() ? hoy.substr(0, 4) + "-01-01" : *desdeLeido;
  const std::string hasta = hastaLeido->empty() ? hoy : *hastaLeido;
  // 4. The balance before the period.
  double opening = banco->opening;
  if (auto a = db->queryRow(
          "SELECT COALESCE(SUM(CASE WHEN transaction_type IN ('deposit', 'transfer_in') THEN amount ELSE 0 END), 0) "
          "AS entra, COALESCE(SUM(CASE WHEN transaction_type IN ('withdraw', 'transfer') THEN amount ELSE 0 END), 0) "
          "AS sale FROM bank_transaction WHERE bank_id = ? AND CAST(date AS CHAR) < ?",
          {banco->bankID, desde});
      a && *a)
    opening += (**a)["entra"].real() - (**a)["sale"].real();
  // 5. The period's movements.
  auto rows = db->query(
      "SELECT CAST(date AS CHAR) AS fecha, transaction_type, amount, reference, description FROM bank_transaction "
      "WHERE bank_id = ? AND CAST(date AS CHAR) BETWEEN ? AND ? ORDER BY date, id",
      {banco->bankID, desde, hasta});
  if (!rows) return jsonErrorDe(w, rows.error());
  double saldo = opening, debe = 0, haber = 0;
  nlohmann::json data = nlohmann::json::array();
  for (const auto& row : *rows) {
    const std::string tipo = row["transaction_type"].text();
    const double monto = row["amount"].real();
    double d = 0, c = 0;
    if (sentido(tipo) > 0) d = monto;
    if (sentido(tipo) < 0) c = monto;
    saldo += d - c;
    debe += d;
    haber += c;
    data.push_back({{"date", row["fecha"].text()},
                    {"type", tipo},
                    {"ref", row["reference"].text()},
                    {"description", row["description"].text()},
                    {"debit", round2(d)},
                    {"credit", round2(c)},
                    {"balance", round2(saldo)}});
  }
  // 6. Answer the book.
  writeJSON(w, nlohmann::json{{"bank", banco->name},
                              {"ac_number", banco->acNumber},
                              {"opening", dosDecimales(opening)},
                              {"data", data},
                              {"total_debit", dosDecimales(debe)},
                              {"total_credit", dosDecimales(haber)},
                              {"closing", dosDecimales(saldo)}});
}

nlohmann::json cabezasTransaccionales(Server& s, const http::Request& r) {
  nlohmann::json out = nlohmann::json::array();
  if (db::DB db = dbFor(s, r))
    for (const auto& h : transactionalHeads(*db)) out.push_back({{"id", h.id}, {"name", h.name}, {"type", h.type}});
  return out;
}

void bankTransactionForm(Server& s, http::Request& r, http::Response& w) {
  PageData data{{"Title", "Transacción Bancaria"}, {"Banks", bankOptions(s, r)}, {"Heads", cabezasTransaccionales(s, r)}};
  if (db::DB db = dbFor(s, r))
    if (auto p = predefineAccountTx(s, *db)) data["CashCode"] = p->CashCode;
  render(s, w, r, "bank_transaction_form.html", std::move(data));
}

// A bank's ledger head inside the caller's transaction.
Result<std::int64_t> headCodeByBankTx(db::Tx& tx, std::string_view bankID) {
  const std::int64_t h = cabezaDeBanco(tx, bankID);
  if (h < 1) return fail("sin cuenta contable", ErrorKind::NotFound);
  return h;
}

// Recording a movement, the page's door: 1. the form; 2. the one reader
// refuses what needs no book; 3. the command through the single writer
// (registrarTransaccionBancariaTx in its transaction); 4. its answer.
void bankTransactionSave(Server& s, http::Request& r, http::Response& w) {
  // 1
  if (auto st = r.isMultipart() ? r.parseMultipartForm(32u << 20) : r.parseForm(); !st)
    return jsonErrorDe(w, st.error(), 400);
  // 2
  if (auto d = leerDocumentoTransaccionBancaria(r.form()); !d) return responderFallo(w, d.error());
  // 3
  auto res = guardarPorComando(s, r, w, {"bancos.movimiento", "bank_transaction", "bancos", "create", "bank.transaction"},
                               r.form());
  if (!res) return;
  // 4
  responderGuardado(w, *res);
}

// "bancos.movimiento": the movement of a packed form.
Result<orchestrator::SalidaEjecutor> ejecutarMovimientoBancario(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "de la transacción bancaria"));
  ASSIGN_OR_RETURN(DocumentoTransaccionBancaria d, leerDocumentoTransaccionBancaria(p.Form));
  auto vno = registrarTransaccionBancariaTx(s, tx, d, p.UserID.empty() ? "1" : p.UserID, apruebaAlGuardar(s, p));
  if (!vno) return std::unexpected(rechazoDeContrato(vno.error()));
  return orchestrator::SalidaEjecutor{
      0, mustJSON(nlohmann::json{{"status", 1}, {"msg", "Transacción registrada"}, {"vno", *vno}})};
}

}  // namespace

Result<DocumentoCuentaBancaria> leerDocumentoCuentaBancaria(const http::Values& form) {
  DocumentoCuentaBancaria d;
  d.nombre = trim(form.get("bank_name"));
  if (d.nombre.empty()) return std::unexpected(validationError("El nombre del banco es obligatorio"));
  d.acName = form.get("ac_name");
  d.acNumber = form.get("ac_number");
  d.branch = form.get("branch");
  d.swift = form.get("swift_code");
  d.ifsc = form.get("ifsc_code");
  d.bankID = trim(form.get("bank_id"));
  // Stored texts must fit their columns and be text.
  for (auto [campo, valor, max] : {std::tuple{"bank_name", std::string_view(d.nombre), 255},
                                   {"ac_name", d.acName, 250},
                                   {"ac_number", d.acNumber, 250},
                                   {"branch", d.branch, 250},
                                   {"swift_code", d.swift, 50},
                                   {"ifsc_code", d.ifsc, 50},
                                   {"bank_id", d.bankID, 30}})
    TRY_VOID(banks::textoValido(campo, valor, max));
  const std::string openingTxt = form.get("opening_balance");
  const auto opening = trimView(openingTxt).empty() ? std::optional<double>(0) : montoDeFormulario(openingTxt);
  if (!opening) return std::unexpected(validationError("El saldo inicial no es un monto válido"));
  // Rounded once here: the account's row and its voucher carry the same cents.
  d.opening = round2(*opening);
  d.status = form.get("status") == "0" ? 0 : 1;
  d.id = trim(form.get("id"));
  return d;
}

// The writes run in this order. A new account: 1. its bank id, free;
// 2. its row; 3. its ledger head under the banks' account; 4. its opening
// voucher. An edit: 1. what the opening balance was; 2. its row; 3. the
// changed opening's voucher (its difference when the ledger holds the
// first, else the whole opening); 4. its head's new name.
Status guardarCuentaBancariaTx(Server& s, db::Tx& tx, DocumentoCuentaBancaria d, std::string_view usuario,
                               bool aprobar) {
  const std::string user = usuario.empty() ? std::string("1") : std::string(usuario);
  if (d.id.empty()) {
    // 1
    if (d.bankID.empty()) d.bankID = "BANK-" + generator(6);
    ASSIGN_OR_RETURN(auto existe, tx.scalar("SELECT COUNT(*) FROM bank_information WHERE bank_id = ?", {d.bankID}));
    if (existe && existe->integer() > 0) return std::unexpected(validationError("El ID de banco ya existe"));
    // 2
    TRY_VOID(tx.exec(
        "INSERT INTO bank_information (bank_id, bank_name, ac_name, ac_number, branch, swift_code, ifsc_code, "
        "opening_balance, status) VALUES (?,?,?,?,?,?,?,?,?)",
        {d.bankID, d.nombre, d.acName, d.acNumber, d.branch, d.swift, d.ifsc, d.opening, d.status}));
    // 3
    CuentaNueva c;
    ASSIGN_OR_RETURN(c.HeadCode, nextHeadCodeTx(tx, kCabezaBancos, kPrimeraCabezaBanco));
    c.HeadName = nombreCabeza(d.nombre, d.acNumber);
    c.PHeadName = "Bancos";  // the name of 10205 in the default chart
    c.PHeadCode = std::string(kCabezaBancos);
    c.HeadLevel = 4;
    c.HeadType = "A";
    c.isBankNature = 1;
    c.bank_id = d.bankID;
    c.CreateBy = user;
    TRY_VOID(insertarCuentaTx(tx, c));
    // 4
    if (d.opening != 0) TRY_VOID(asentarSaldoInicialTx(tx, d.bankID, c.HeadCode, d.opening, today(s), user, aprobar));
    return {};
  }
  // 1
  ASSIGN_OR_RETURN(auto antes, tx.queryRow("SELECT bank_id, opening_balance, COALESCE(opening_voucher, '') AS asiento "
                                           "FROM bank_information WHERE CAST(id AS CHAR) = ?",
                                           {d.id}));
  // 2
  ASSIGN_OR_RETURN(auto upd, tx.exec("UPDATE bank_information SET bank_name = ?, ac_name = ?, ac_number = ?, "
                                     "branch = ?, swift_code = ?, ifsc_code = ?, opening_balance = ?, status = ? "
                                     "WHERE CAST(id AS CHAR) = ?",
                                     {d.nombre, d.acName, d.acNumber, d.branch, d.swift, d.ifsc, d.opening, d.status,
                                      d.id}));
  if (upd.rowsAffected == 0 || !antes) return std::unexpected(validationError("Cuenta no encontrada", 404));
  const std::string banco = (*antes)["bank_id"].text();
  // 3 A changed opening balance the ledger holds moves it by the
  // difference, in a voucher of today: the first one stays as it was posted.
  // One the ledger does not hold yet (an account opened at 0) is posted
  // whole, as the start posts a pending one: the bank's book and its ledger
  // account stay equal.
  const bool enLibros = !(*antes)["asiento"].text().empty();
  if (const double cambio = round2(d.opening - (enLibros ? (*antes)["opening_balance"].real() : 0.0)); cambio != 0)
    TRY_VOID(asentarSaldoInicialTx(tx, banco, cabezaDeBanco(tx, banco), cambio, today(s), user, aprobar));
  // 4
  if (auto h = tx.exec("UPDATE acc_coa SET HeadName = ?, UpdateBy = ?, UpdateDate = ? WHERE bank_id = ?",
                       {nombreCabeza(d.nombre, d.acNumber), user, now(s), banco});
      !h)
    return std::unexpected(h.error().withText("actualizar cuenta contable del banco: " + h.error().message()));
  return {};
}

Result<DocumentoTransaccionBancaria> leerDocumentoTransaccionBancaria(const http::Values& form) {
  DocumentoTransaccionBancaria d;
  d.tipo = form.get("transaction_type");
  if (d.tipo != "deposit" && d.tipo != "withdraw" && d.tipo != "transfer")
    return std::unexpected(validationError("Tipo de transacción inválido"));
  // Rounded once here: the book row and the voucher line carry the same cents.
  d.monto = round2(banks::montoDe(form.get("amount")));
  if (!(d.monto > 0)) return std::unexpected(validationError("El monto debe ser mayor a cero"));
  d.banco = trim(form.get("bank_id"));
  if (d.banco.empty()) return std::unexpected(validationError("Seleccione la cuenta bancaria"));
  ASSIGN_OR_RETURN(d.fecha, banks::fechaValida("la transacción", form.get("date")));
  d.reference = trim(form.get("reference"));
  d.description = trim(form.get("description"));
  TRY_VOID(banks::textoValido("reference", d.reference, 100));
  TRY_VOID(banks::textoValido("description", d.description, 2000));
  d.contra = enteroDeTexto(form.get("contra_account"));
  d.destino = trim(form.get("dest_bank_id"));
  return d;
}

// The checks and writes run in this order:
//   1. in the transaction: the bank and its head; 2. the counter account or
//   the destination bank; 3. the voucher line; 4. the book row(s); 5. the
//   approval when the company approves at once.
Result<std::string> registrarTransaccionBancariaTx(Server& s, db::Tx& tx, const DocumentoTransaccionBancaria& d,
                                                   std::string_view usuario, bool aprobar) {
  const std::string user = usuario.empty() ? std::string("1") : std::string(usuario);
  const std::string date = d.fecha.empty() ? today(s) : d.fecha;
  const auto rechazo = [](std::string m, int st = 400) { return std::unexpected(validationError(std::move(m), st)); };
  // 1
  auto banco = buscarBanco(tx, d.banco);
  if (!banco) return rechazo("Cuenta bancaria no encontrada", 404);
  auto head = headCodeByBankTx(tx, banco->bankID);
  if (!head) return rechazo("La cuenta bancaria no tiene cuenta contable");
  // 2
  VoucherRow v;
  v.ReferenceNo = d.reference;
  v.VDate = date;
  v.LedgerComment = d.description;
  v.Debit = d.monto;
  std::optional<Banco> destino;
  if (d.tipo == "deposit" || d.tipo == "withdraw") {
    if (d.contra < 1)
      return rechazo(d.tipo == "deposit" ? "Seleccione la cuenta de origen de los fondos"
                                         : "Seleccione la cuenta de destino de los fondos");
    // The counter account must be one the chart holds: a line to an
    // unknown code would post money to an account no report shows.
    ASSIGN_OR_RETURN(auto existe, tx.scalar("SELECT COUNT(*) FROM acc_coa WHERE HeadCode = ? AND IsActive = 1", {d.contra}));
    if (!existe || existe->integer() == 0)
      return rechazo(fmt::format("La cuenta contable {} no existe o está inactiva", d.contra));
    if (d.tipo == "deposit") {
      v.Vtype = "DV";
      v.COAID = *head;
      v.RevCodde = d.contra;
      v.Narration = "Depósito bancario " + banco->bankID;
    } else {
      v.Vtype = "CV";
      v.COAID = d.contra;
      v.RevCodde = *head;
      v.Narration = "Retiro bancario " + banco->bankID;
    }
  } else {
    if (d.destino.empty()) return rechazo("Seleccione el banco destino");
    destino = buscarBanco(tx, d.destino);
    if (!destino) return rechazo("Banco destino no encontrado", 404);
    if (destino->bankID == banco->bankID) return rechazo("El banco destino debe ser distinto al de origen");
    auto dh = headCodeByBankTx(tx, destino->bankID);
    if (!dh) return rechazo("El banco destino no tiene cuenta contable");
    v.Vtype = "CONTRA";
    v.COAID = *dh;
    v.RevCodde = *head;
    v.Narration = "Transferencia bancaria " + banco->bankID + " -> " + destino->bankID;
  }
  // 3
  ASSIGN_OR_RETURN(v.VNo, nextVoucherNoTx(tx, v.Vtype));
  TRY_VOID(insertarFilaVoucherTx(tx, user, v));
  // 4 The destination of a transfer gets its own row (money in), so its
  // book agrees with its ledger head like the source's does.
  const std::string ahora = now(s);
  const auto fila = [&](const std::string& bankID, std::string_view t, const std::string& desc) {
    return tx.exec(
        "INSERT INTO bank_transaction (bank_id, date, transaction_type, amount, reference, description, created_by, "
        "created_at) VALUES (?,?,?,?,?,?,?,?)",
        {bankID, date, t, d.monto, d.reference, desc, user, ahora});
  };
  TRY_VOID(fila(banco->bankID, d.tipo, d.description));
  if (destino) TRY_VOID(fila(destino->bankID, "transfer_in",
                             d.description.empty() ? "Transferencia desde " + banco->bankID : d.description));
  // 5 A failed approval leaves the voucher pending, as the answer's
  // message is the same either way.
  if (aprobar) (void)banks::aprobarEnLaTx(tx, v.VNo, user);
  return v.VNo;
}

void registerBankCommands(Server& s) {
  comandoConSalida(s, "bancos.cuenta", [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarCuentaBancaria(s, tx, e);
  });
  comandoConSalida(s, "bancos.movimiento",
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarMovimientoBancario(s, tx, e);
                   });
}

Result<std::string> asentarSaldoInicialTx(db::Tx& tx, std::string_view bankID, std::int64_t cabeza, double monto,
                                          std::string_view fecha, std::string_view user, bool aprobar) {
  ASSIGN_OR_RETURN(PredefineAccount roles, predefineAccountTx(tx));
  if (roles.OpeningBalanceCode <= 0 || cabeza <= 0 || round2(monto) == 0) return std::string();
  ASSIGN_OR_RETURN(std::string vno, nextVoucherNoTx(tx, "JV"));
  VoucherRow row;
  row.VNo = vno;
  row.Vtype = "JV";
  row.ReferenceNo = std::string(bankID);
  row.VDate = std::string(fecha);
  row.COAID = monto > 0 ? cabeza : roles.OpeningBalanceCode;
  row.RevCodde = monto > 0 ? roles.OpeningBalanceCode : cabeza;
  row.Narration = "Saldo inicial del banco";
  row.LedgerComment = "El saldo con que la cuenta bancaria entra a los libros";
  row.Debit = round2(std::fabs(monto));
  row.SubType = 1;
  TRY_VOID(insertarFilaVoucherTx(tx, user, row));
  if (aprobar) TRY_VOID(aprobarVoucherConTx(tx, vno, user));
  TRY_VOID(tx.exec("UPDATE bank_information SET opening_voucher = ? WHERE bank_id = ? AND COALESCE(opening_voucher, '') = ''",
                   {vno, bankID}));
  return vno;
}

void asentarSaldosInicialesPendientes(db::Pool& db, std::string_view hoy) {
  auto bancos = db.query(
      "SELECT b.bank_id, b.opening_balance, (SELECT MIN(t.date) FROM bank_transaction t WHERE t.bank_id = b.bank_id) "
      "AS primera FROM bank_information b WHERE COALESCE(b.opening_voucher, '') = '' AND ROUND(b.opening_balance, 2) <> 0");
  if (!bancos) {
    KLOG("saldos iniciales de los bancos: {}", bancos.error());
    return;
  }
  bool aprobar = false;
  if (auto a = db.scalar("SELECT is_autoapprove_v FROM web_setting ORDER BY setting_id LIMIT 1"); a && *a && !(*a)->isNull())
    aprobar = (*a)->integer() == 1;
  for (const auto& b : *bancos) {
    const std::string banco = b["bank_id"].text();
    const std::string primera = b["primera"].isNull() ? std::string() : b["primera"].text().substr(0, 10);
    auto tx = db.begin();
    if (!tx) {
      KLOG("saldos iniciales de los bancos: {}", tx.error());
      return;
    }
    auto v = asentarSaldoInicialTx(*tx, banco, cabezaDeBanco(*tx, banco), b["opening_balance"].real(),
                                   primera.empty() ? hoy : std::string_view(primera), "1", aprobar);
    if (!v) {
      KLOG("saldo inicial del banco {}: no se asentó: {}", banco, v.error());
      continue;
    }
    if (auto c = tx->commit(); !c) KLOG("saldo inicial del banco {}: {}", banco, c.error());
  }
}

void registerBankRoutes(Server& s) {
  s.capas.movimientoBancarioTx = registrarMovimientoBancarioTx;
  ruta(s, "GET /bank/list", bankList);
  ruta(s, "/bank/list/data", bankListData);
  ruta(s, "GET /bank/add", bankForm);
  ruta(s, "GET /bank/edit/{id}", bankForm);
  rutaDeComando(s, "POST /bank/save", bankSave);
  ruta(s, "POST /bank/delete/{id}", bankDelete);
  ruta(s, "GET /bank/ledger", bankLedger);
  ruta(s, "/bank/ledger/data", bankLedgerData);
  ruta(s, "GET /bank/transaction", bankTransactionForm);
  rutaDeComando(s, "POST /bank/transaction/save", bankTransactionSave);
}

}  // namespace kovra::web
