// The chart of accounts: the code structure (each level adds two digits to
// its parent's code), leaf accounts, new sub-accounts, and the screens over
// the table. Chart writes run in the request, not through the orchestrator.
#include "interfaces/web/ledger/account.h"

#include <climits>
#include <map>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/ledger/texto.h"
#include "lib/core/text.h"

namespace kovra::web {

// ---------------------------------------------------------------- chart services

std::int64_t parentOf(std::int64_t code) {
  std::string t = std::to_string(code);
  while (t.size() > 2) {
    t.resize(t.size() - 2);
    auto n = ledger::enteroEstricto(t);
    if (n && *n > 0) return *n;
  }
  return 0;
}

std::vector<CuentaHoja> transactionalHeads(db::Executor& q) {
  std::vector<CuentaHoja> out;
  auto filas = q.query(
      "SELECT a.HeadCode, a.HeadName, a.HeadType FROM acc_coa a WHERE a.IsActive = 1 AND NOT EXISTS "
      "(SELECT 1 FROM acc_coa h WHERE h.PHeadCode = CAST(a.HeadCode AS CHAR)) ORDER BY a.HeadCode");
  if (!filas) return out;
  for (const auto& f : *filas) out.push_back({f["HeadCode"].integer(), f["HeadName"].text(), f["HeadType"].text()});
  return out;
}

Status cuentaDeGastoValidaTx(db::Executor& q, std::int64_t headCode) {
  if (headCode == 0) return fail("falta la cuenta contable");
  auto row = q.queryRow(
      "SELECT HeadType, COALESCE(IsActive, 1) AS activa, COALESCE(IsTransaction, 1) AS transaccional FROM acc_coa "
      "WHERE HeadCode = ? LIMIT 1",
      {headCode});
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(fmt::format("la cuenta {} no existe en el plan de cuentas", headCode));
  const auto& r = **row;
  if (r["activa"].integer() != 1 || r["transaccional"].integer() != 1)
    return fail(fmt::format("la cuenta {} no está activa o no admite movimientos", headCode));
  const std::string tipo = upperAscii(trim(r["HeadType"].text()));
  if (tipo == "E" || tipo == "A") return {};
  return fail(fmt::format(
      "la cuenta {} es de tipo {} y un gasto o servicio debe ir a una cuenta de gasto o de activo", headCode, tipo));
}

Status cuentaDeAsientoTx(db::Executor& q, std::int64_t headCode) {
  auto row = q.queryRow(
      "SELECT a.HeadName, a.IsActive = 1 AS activa, EXISTS (SELECT 1 FROM acc_coa h WHERE h.PHeadCode = "
      "CAST(a.HeadCode AS CHAR)) AS grupo FROM acc_coa a WHERE a.HeadCode = ? LIMIT 1",
      {headCode});
  if (!row) return std::unexpected(row.error());
  if (!*row) return rechazo(fmt::format("la cuenta {} no existe en el plan de cuentas", headCode));
  const auto& r = **row;
  const std::string nombre = trim(r["HeadName"].text());
  if (r["grupo"].integer() != 0)
    return rechazo(fmt::format("la cuenta {} ({}) agrupa otras cuentas: registre el movimiento en una de sus subcuentas",
                               headCode, nombre));
  if (r["activa"].integer() != 1)
    return rechazo(fmt::format("la cuenta {} ({}) está inactiva: actívela o use otra cuenta", headCode, nombre));
  return {};
}

Status insertarCuentaTx(db::Tx& tx, const CuentaNueva& c) {
  const std::string ahora = now(tx);
  auto ins = tx.exec(
      "INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, PHeadCode, HeadLevel, IsActive, IsTransaction, IsGL, "
      "isCashNature, isBankNature, HeadType, IsBudget, IsDepreciation, customer_id, supplier_id, bank_id, service_id, "
      "DepreciationRate, CreateBy, CreateDate, UpdateBy, UpdateDate, isSubType, subType) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,0,0,?,?,?,?,0,?,?,?,?,0,1)",
      {c.HeadCode, c.HeadName, c.PHeadName, c.PHeadCode, c.HeadLevel, c.IsActive, c.IsTransaction, c.IsGL,
       c.isCashNature, c.isBankNature, c.HeadType, c.customer_id, c.supplier_id, c.bank_id, c.service_id, c.CreateBy,
       ahora, c.CreateBy, ahora});
  if (!ins) return std::unexpected(ins.error().wrapped(fmt::format("creando la cuenta {}: ", c.HeadCode)));
  return {};
}

// A parent's children take the codes parent × 100 + 1 to + 99: the next one
// follows the highest. A hundredth child would take the first code of the
// parent's next sibling's tree, so it is refused.
Result<std::int64_t> siguienteCodigoHijoTx(db::Tx& tx, std::int64_t parent) {
  if (parent <= 0 || parent > (INT64_MAX - 99) / 100) return failf("la cuenta {} no admite subcuentas", parent);
  const std::int64_t base = parent * 100;
  auto max = tx.scalar("SELECT MAX(HeadCode) FROM acc_coa WHERE HeadCode BETWEEN ? AND ?", {base, base + 99});
  if (!max) return std::unexpected(max.error());
  std::int64_t codigo = base + 1;
  if (*max && !(*max)->isNull() && (*max)->integer() >= codigo) codigo = (*max)->integer() + 1;
  if (codigo > base + 99)
    return fail(fmt::format("la cuenta {} ya tiene 99 subcuentas: no caben más en su codificación", parent),
                ErrorKind::Validation, 409);
  return codigo;
}

// ---------------------------------------------------------------- screens

void coaTree(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "coa.html", nlohmann::json{{"Title", "Plan de Cuentas"}});
}

// The tree: each account hangs from its declared parent when that exists,
// else from the code cut by two digits, else it is a root.
void coaData(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto filas = db->query(
      "SELECT HeadCode, HeadName, PHeadCode, PHeadName, HeadLevel, HeadType, "
      "COALESCE(customer_id, '') <> '' OR COALESCE(supplier_id, '') <> '' AS subcuenta FROM acc_coa ORDER BY HeadCode");
  if (!filas) return jsonErrorDe(w, filas.error());

  struct Nodo {
    nlohmann::ordered_json datos;
    std::int64_t padre = 0;
    std::vector<std::int64_t> hijos;
    std::string padreNombrado;  // a customer's or supplier's account: the group its PHeadName names
  };
  std::map<std::int64_t, Nodo> nodos;
  std::vector<std::int64_t> orden;
  // Accounts by name, for the sub-ledger accounts, whose codes (1131…, 2111…)
  // say nothing of their group: a name two accounts share names neither.
  std::map<std::string, std::int64_t> porNombre;
  for (const auto& f : *filas) {
    const std::int64_t code = f["HeadCode"].integer();
    const std::string ph = trim(f["PHeadCode"].text());
    std::int64_t declarado = 0;
    if (!ph.empty() && ph != "0")
      if (auto n = ledger::enteroEstricto(ph)) declarado = *n;
    nlohmann::ordered_json d;
    d["id"] = std::to_string(code);
    d["text"] = fmt::format("{} - {}", code, f["HeadName"].text());
    d["headcode"] = code;
    d["level"] = f["HeadLevel"].integer();
    d["type"] = f["HeadType"].text();
    const std::string nombre = trim(f["HeadName"].text());
    if (auto [it, nuevo] = porNombre.try_emplace(nombre, code); !nuevo) it->second = 0;
    nodos[code] = Nodo{std::move(d), declarado, {}, f["subcuenta"].integer() != 0 ? trim(f["PHeadName"].text()) : ""};
    orden.push_back(code);
  }
  std::vector<std::int64_t> raices;
  for (std::int64_t code : orden) {
    Nodo& n = nodos[code];
    std::int64_t padre = 0;
    if (n.padre != 0 && n.padre != code && nodos.count(n.padre)) padre = n.padre;
    else if (std::int64_t p = parentOf(code); p != 0 && p != code && nodos.count(p)) padre = p;
    // A customer's or supplier's own account hangs in the tree under its
    // receivable or payable group ("Clientes", "Proveedores"), shown there
    // only: its parent code stays empty, so the group still takes postings.
    else if (auto g = porNombre.find(n.padreNombrado);
             !n.padreNombrado.empty() && g != porNombre.end() && g->second != 0 && g->second != code)
      padre = g->second;
    if (padre) nodos[padre].hijos.push_back(code);
    else raices.push_back(code);
  }
  // Built from the leaves up; a cycle of declared parents cannot loop
  // because each node is emitted once, from its own parent only.
  std::function<nlohmann::ordered_json(std::int64_t, int)> armar = [&](std::int64_t code, int hondo) {
    Nodo& n = nodos[code];
    nlohmann::ordered_json d = n.datos;
    if (!n.hijos.empty() && hondo < 64) {
      nlohmann::ordered_json hijos = nlohmann::ordered_json::array();
      for (std::int64_t h : n.hijos) hijos.push_back(armar(h, hondo + 1));
      d["children"] = std::move(hijos);
    }
    return d;
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (std::int64_t code : raices) out.push_back(armar(code, 0));
  writeJSON(w, out);
}

// Save:
//   1. the name is required (and must fit its column);
//   2. one transaction;
//   3. with "id": rename the account and set its active flag;
//   4. without: a new sub-account under "PHeadCode", with the next free
//      child code, the parent's level + 1 and the parent's nature;
//   5. commit and answer.
// The same submission sent again (a double click, a retry after a lost
// answer) carries the page's same one-time value and is answered with the
// first reply instead of opening a second sub-account.
void coaSave(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // 1.
  const std::string nombre = trim(r.formValue("HeadName"));
  if (nombre.empty()) return jsonError(w, "El nombre es obligatorio", 400);
  if (auto p = ledger::problemaDeTexto("Nombre de la cuenta", nombre, 100)) return jsonError(w, *p, 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2.
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  auto sess = sessionFromRequest(s, r);
  const std::string usuario = (sess && !sess->UserID.empty()) ? sess->UserID : "1";
  const std::string clave = claveUnaVez("cuenta", usuario, r.form());
  if (respondidaAntesTx(*tx, clave, w)) return;
  const std::string id = trim(r.formValue("id"));
  if (!id.empty()) {
    // 3.
    auto n = ledger::enteroEstricto(id);
    if (!n) return jsonError(w, "Cuenta no encontrada", 400);
    auto u = tx->exec("UPDATE acc_coa SET HeadName = ?, IsActive = ? WHERE id = ?",
                      {nombre, r.formValue("IsActive") == "1" ? 1 : 0, *n});
    if (!u) return jsonErrorDe(w, u.error());
    if (u->rowsAffected == 0) return jsonError(w, "Cuenta no encontrada", 400);
  } else {
    // 4.
    const std::int64_t padre = ledger::enteroEstricto(trim(r.formValue("PHeadCode"))).value_or(0);
    auto p = tx->queryRow("SELECT HeadLevel, HeadType, HeadName FROM acc_coa WHERE HeadCode = ?", {padre});
    if (!p) return jsonErrorDe(w, p.error());
    if (!*p) return jsonError(w, "Cuenta padre no encontrada", 400);
    auto codigo = siguienteCodigoHijoTx(*tx, padre);
    if (!codigo) return jsonErrorDe(w, codigo.error());
    CuentaNueva c;
    c.HeadCode = *codigo;
    c.HeadName = nombre;
    c.PHeadName = (**p)["HeadName"].text();
    c.PHeadCode = std::to_string(padre);
    c.HeadLevel = static_cast<int>((**p)["HeadLevel"].integer()) + 1;
    c.HeadType = (**p)["HeadType"].text();
    c.IsTransaction = r.formValue("IsTransaction") == "1" ? 1 : 0;
    c.IsGL = r.formValue("IsGL") == "1" ? 1 : 0;
    c.CreateBy = usuario;
    if (auto ins = insertarCuentaTx(*tx, c); !ins) return jsonErrorDe(w, ins.error());
  }
  // 5. The reply is kept with the account, in the same transaction.
  const std::string cuerpo =
      mustJSON(nlohmann::json{{"status", 1}, {"msg", "Cuenta guardada"}, {"redirect", saveRedirect(r, "/account/coa")}});
  confirmarUnaVezTx(*tx, clave, cuerpo, now(s), w);
}

// Delete:
//   1. not an account any voucher or ledger row uses, pending ones included
//      (a pending voucher would otherwise post to a code that is gone);
//   2. not an account with sub-accounts;
//   3. only a detail account is deleted; a group is kept, same reply.
void coaDelete(Server& s, http::Request& r, http::Response& w) {
  auto code = ledger::enteroEstricto(trim(r.pathValue("id")));
  if (!code) return jsonError(w, "Cuenta no encontrada", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error());
  // 1.
  auto usos = tx->scalar(
      "SELECT (SELECT COUNT(*) FROM acc_transaction WHERE COAID = ?) + "
      "(SELECT COUNT(*) FROM acc_vaucher WHERE COAID = ? OR RevCodde = ?)",
      {std::to_string(*code), *code, *code});
  if (!usos) return jsonErrorDe(w, usos.error());
  if (*usos && (**usos).integer() > 0) return jsonError(w, "No se puede eliminar: la cuenta tiene movimientos", 400);
  // 2.
  auto hijas = tx->scalar("SELECT COUNT(*) FROM acc_coa WHERE PHeadCode = ?", {std::to_string(*code)});
  if (!hijas) return jsonErrorDe(w, hijas.error());
  if (*hijas && (**hijas).integer() > 0) return jsonError(w, "No se puede eliminar: la cuenta tiene subcuentas", 400);
  // 3. Only a posting account goes; an unknown code or a group account is
  // refused rather than answered as deleted.
  auto d = tx->exec("DELETE FROM acc_coa WHERE HeadCode = ? AND IsTransaction = 1", {*code});
  if (!d) return jsonErrorDe(w, d.error());
  if (d->rowsAffected == 0) {
    auto hay = tx->scalar("SELECT 1 FROM acc_coa WHERE HeadCode = ?", {*code});
    if (!hay) return jsonErrorDe(w, hay.error());
    if (!*hay) return jsonError(w, "Cuenta no encontrada", 404);
    return jsonError(w, "No se puede eliminar: es una cuenta de grupo, no de movimiento", 409);
  }
  if (auto c = tx->commit(); !c) return jsonErrorDe(w, c.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Cuenta eliminada"}, {"redirect", saveRedirect(r, "/account/coa")}});
}

nlohmann::json cuentasHojaJSON(Server& s, const http::Request& r) {
  nlohmann::json out = nlohmann::json::array();
  if (db::DB db = dbFor(s, r))
    for (const auto& h : transactionalHeads(*db)) out.push_back({{"id", h.id}, {"name", h.name}, {"type", h.type}});
  return out;
}

void headsDropdown(Server& s, http::Request& r, http::Response& w) { writeJSON(w, cuentasHojaJSON(s, r)); }

void headsTransactions(Server& s, http::Request& r, http::Response& w) {
  auto code = ledger::enteroEstricto(trim(r.queryValue("headcode")));
  if (!code) return jsonError(w, "Cuenta no encontrada", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto filas = db->query(
      "SELECT SUBSTR(VDate,1,10) AS fecha, VNo, Vtype, Narration, Debit, Credit FROM acc_transaction "
      "WHERE COAID = ? AND IsAppove IN ('1','yes','Yes','Approved','approved') ORDER BY ID DESC LIMIT 20",
      {std::to_string(*code)});
  if (!filas) return jsonErrorDe(w, filas.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& f : *filas)
    out.push_back({{"date", f["fecha"].text()},
                   {"vno", f["VNo"].text()},
                   {"vtype", f["Vtype"].text()},
                   {"narration", f["Narration"].text()},
                   {"debit", f["Debit"].real()},
                   {"credit", f["Credit"].real()}});
  writeJSON(w, out);
}

}  // namespace kovra::web
