// The menu manager keeps one promise: no arrangement of the side menu is
// ever lost. Every change (move, reorder, restore) is preceded by an "auto"
// copy of the whole `menu` table; only the 20 newest automatic copies are
// kept, manual copies never rotate; and nothing here deletes a `menu` row.
#include "interfaces/web/admin/menu_manager.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/assets/assets.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/caches.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

using nlohmann::json;

namespace {

Error errorInterno(std::string msg) { return Error(std::move(msg), ErrorKind::Generic, 500); }

// A JSON integer field as a decoder of typed records reads it: absent or
// null leaves 0; anything but a whole number is an error.
Status leerEntero(const json& body, const char* key, std::int64_t& out) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return {};
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) {
      out = static_cast<std::int64_t>(d);
      return {};
    }
  }
  return failf("el campo {} debe ser un número entero", quote(key));
}

Status debeSerObjeto(const json& body) {
  if (body.is_object() || body.is_null()) return {};
  return fail("se esperaba un objeto JSON");
}

// Columns of `menu` a copy holds, in the order the copy and the restore use.
constexpr std::string_view kColumnasCopia =
    "parent_id, label, url, icon, perm, active_prefix, sort_order, status, module_id, is_core";

}  // namespace

// ---- decoding -------------------------------------------------------------------

Result<moveRequest> decodeMoveRequest(const json& body) {
  TRY_VOID(debeSerObjeto(body));
  moveRequest m;
  if (body.is_null()) return m;
  TRY_VOID(leerEntero(body, "id", m.ID));
  TRY_VOID(leerEntero(body, "parent_id", m.ParentID));
  return m;
}

Result<reorderRequest> decodeReorderRequest(const json& body) {
  TRY_VOID(debeSerObjeto(body));
  reorderRequest m;
  if (body.is_null()) return m;
  TRY_VOID(leerEntero(body, "parent_id", m.ParentID));
  if (auto it = body.find("ids"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) return fail("el campo \"ids\" debe ser una lista de números enteros");
    for (const auto& v : *it) {
      json uno = {{"id", v}};
      std::int64_t id = 0;
      if (v.is_null() || !leerEntero(uno, "id", id)) return fail("el campo \"ids\" debe ser una lista de números enteros");
      m.IDs.push_back(id);
    }
  }
  return m;
}

Result<restoreMenuBody> decodeRestoreMenuBody(const json& body) {
  TRY_VOID(debeSerObjeto(body));
  restoreMenuBody m;
  if (body.is_null()) return m;
  TRY_VOID(leerEntero(body, "snapshot_id", m.SnapshotID));
  if (auto it = body.find("factory"); it != body.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("el campo \"factory\" debe ser verdadero o falso");
    m.Factory = it->get<bool>();
  }
  return m;
}

// ---- copies ---------------------------------------------------------------------

Result<std::int64_t> menuSnapshotCreate(db::Pool& db, std::string_view source) {
  std::int64_t id = 0;
  {
    // The copy row and every `menu` row, whatever its status, at once.
    ASSIGN_OR_RETURN(db::Tx tx, db.begin());
    ASSIGN_OR_RETURN(auto ins, tx.exec("INSERT INTO menu_backup (source) VALUES (?)", {std::string(source)}));
    id = ins.lastInsertId;
    TRY_VOID(tx.exec(fmt::format("INSERT INTO menu_backup_row (backup_id, menu_id, {0}) "
                                 "SELECT ?, id, {0} FROM menu",
                                 kColumnasCopia),
                     {id}));
    TRY_VOID(tx.commit());
  }
  if (source == "auto") menuSnapshotCap(db, kCopiasAutomaticas);
  return id;
}

void menuSnapshotCap(db::Executor& db, int keep) {
  (void)db.exec(
      "DELETE FROM menu_backup WHERE source = 'auto' AND id NOT IN "
      "(SELECT id FROM menu_backup WHERE source = 'auto' ORDER BY id DESC LIMIT ?)",
      {keep});
  (void)db.exec("DELETE FROM menu_backup_row WHERE backup_id NOT IN (SELECT id FROM menu_backup)");
}

bool isDescendant(db::Executor& db, std::int64_t rowID, std::int64_t candidate) {
  // The walk remembers the rows it passed, so a stored loop of parents ends
  // it instead of turning forever.
  std::set<std::int64_t> vistos;
  std::int64_t actual = candidate;
  while (true) {
    if (actual == rowID) return true;
    if (!vistos.insert(actual).second) return false;
    auto padre = db.scalar("SELECT parent_id FROM menu WHERE id = ?", {actual});
    if (!padre || !*padre || (*padre)->isNull()) return false;
    actual = (*padre)->integer();
  }
}

// ---- the tree -------------------------------------------------------------------

Result<json> menuManagerTree(db::Executor& db) {
  ASSIGN_OR_RETURN(auto rows, db.query("SELECT id, parent_id, label, url, icon, perm, sort_order, status, module_id, "
                                       "is_core FROM menu WHERE status = 1 "
                                       "ORDER BY IFNULL(parent_id, 0), sort_order, id"));
  // Nodes live in one vector indexed by id; children are linked by index
  // and turned into JSON at the end, so the order of the walk is kept.
  struct Nodo {
    json datos;
    std::vector<std::size_t> hijos;
  };
  std::vector<Nodo> nodos;
  std::map<std::int64_t, std::size_t> porID;
  std::vector<std::int64_t> padres;
  for (const auto& r : rows) {
    if (r.size() < 10) continue;
    json n = json::object();
    n["id"] = r[0].integer();
    n["parent_id"] = r[1].isNull() ? json(nullptr) : json(r[1].integer());
    n["label"] = r[2].text();
    n["url"] = r[3].text();
    n["icon"] = r[4].text();
    n["perm"] = r[5].text();
    n["sort_order"] = r[6].integer();
    n["status"] = r[7].integer();
    n["module_id"] = r[8].text();
    n["is_core"] = r[9].integer();
    porID[r[0].integer()] = nodos.size();
    padres.push_back(r[1].isNull() ? 0 : r[1].integer());
    nodos.push_back({std::move(n), {}});
  }
  std::vector<std::size_t> raices;
  for (std::size_t i = 0; i < nodos.size(); ++i) {
    auto it = padres[i] != 0 ? porID.find(padres[i]) : porID.end();
    if (it != porID.end() && it->second != i)
      nodos[it->second].hijos.push_back(i);
    else
      raices.push_back(i);
  }
  // A stored loop of parents would leave rows unreachable from any root;
  // the guard keeps the conversion finite whatever the table holds.
  std::vector<bool> enCamino(nodos.size(), false);
  std::function<json(std::size_t)> aJSON = [&](std::size_t i) -> json {
    json n = nodos[i].datos;
    enCamino[i] = true;
    json hijos = json::array();
    for (std::size_t h : nodos[i].hijos)
      if (!enCamino[h]) hijos.push_back(aJSON(h));
    enCamino[i] = false;
    n["children"] = hijos.empty() ? json(nullptr) : hijos;
    return n;
  };
  json out = json::array();
  for (std::size_t i : raices) out.push_back(aJSON(i));
  return out;
}

// ---- changes --------------------------------------------------------------------

// Phase 1, reading the posted body, is done by the handler.
Status menuMoveApply(db::Pool& db, const moveRequest& req) {
  // 2. The row, whatever its status.
  ASSIGN_OR_RETURN(auto existe, db.scalar("SELECT COUNT(*) FROM menu WHERE id = ?", {req.ID}));
  if (!existe || (*existe).integer() == 0) return std::unexpected(validationError("Menú no encontrado", 404));
  // 3. The target group: active, and not the row or one of its descendants.
  if (req.ParentID != 0) {
    ASSIGN_OR_RETURN(auto activo, db.scalar("SELECT COUNT(*) FROM menu WHERE id = ? AND status = 1", {req.ParentID}));
    if (!activo || (*activo).integer() == 0)
      return std::unexpected(validationError("Menú destino no encontrado o inactivo", 400));
    if (isDescendant(db, req.ID, req.ParentID))
      return std::unexpected(validationError("No se puede mover un menú dentro de sí mismo", 400));
  }
  // 4. The copy before the change.
  if (auto c = menuSnapshotCreate(db, "auto"); !c) KLOG("menús: snapshot previo a mover {}: {}", req.ID, c.error());
  // 5. Last place of the target group.
  std::int64_t orden = 10;
  auto max = req.ParentID != 0
                 ? db.scalar("SELECT MAX(sort_order) FROM menu WHERE parent_id = ?", {req.ParentID})
                 : db.scalar("SELECT MAX(sort_order) FROM menu WHERE parent_id IS NULL");
  if (max && *max && !(*max)->isNull()) orden = (*max)->integer() + 10;
  // 6. One statement.
  auto up = db.exec("UPDATE menu SET parent_id = ?, sort_order = ? WHERE id = ?",
                    {req.ParentID != 0 ? db::Value(req.ParentID) : db::Value(nullptr), orden, req.ID});
  if (!up) return std::unexpected(errorInterno("Error moviendo menú: " + up.error().message()));
  return {};
}

// Phase 1, reading the posted body, is done by the handler.
Status menuReorderApply(db::Pool& db, const reorderRequest& req) {
  // The copy before the change (kept even when the reorder is refused).
  if (auto c = menuSnapshotCreate(db, "auto"); !c)
    KLOG("menús: snapshot previo a reordenar grupo {}: {}", req.ParentID, c.error());
  // One transaction for the whole group.
  auto tx = db.begin();
  if (!tx) return std::unexpected(errorInterno("Error iniciando transacción: " + tx.error().message()));
  // Each id gets its place only when it lies in the group; the guard of
  // the transaction rolls everything back on the first refusal.
  for (std::size_t i = 0; i < req.IDs.size(); ++i) {
    const std::int64_t orden = 10 * static_cast<std::int64_t>(i) + 10;
    auto up = req.ParentID != 0
                  ? tx->exec("UPDATE menu SET sort_order = ? WHERE id = ? AND parent_id = ?",
                             {orden, req.IDs[i], req.ParentID})
                  : tx->exec("UPDATE menu SET sort_order = ?, parent_id = NULL WHERE id = ? AND parent_id IS NULL",
                             {orden, req.IDs[i]});
    if (!up) return std::unexpected(errorInterno("Error reordenando: " + up.error().message()));
    if (up->rowsAffected == 0)
      return std::unexpected(
          validationError(fmt::format("Menú {} no encontrado en el grupo esperado", req.IDs[i]), 400));
  }
  if (auto c = tx->commit(); !c) return std::unexpected(errorInterno("Error guardando cambios: " + c.error().message()));
  return {};
}

Result<RestauracionMenu> menuRestoreSnapshot(db::Pool& db, std::int64_t snapshotID) {
  // 1, 2. A valid id, of a copy that still exists.
  if (snapshotID <= 0) return std::unexpected(validationError("snapshot_id inválido", 400));
  auto existe = db.scalar("SELECT COUNT(*) FROM menu_backup WHERE id = ?", {snapshotID});
  if (!existe) return std::unexpected(errorInterno(existe.error().message()));
  if (!*existe || (**existe).integer() == 0)
    return std::unexpected(
        validationError("La copia no existe (¿ya fue depurada por la rotación automática?)", 404));
  // 3. One transaction: rows the copy holds take its values; rows it holds
  // and the table lacks come back with their ids; others stay as they are.
  auto tx = db.begin();
  if (!tx) return std::unexpected(errorInterno("Error iniciando transacción: " + tx.error().message()));
  RestauracionMenu out;
  auto up = tx->exec(fmt::format("UPDATE menu SET ({0}) = (SELECT {0} FROM menu_backup_row b "
                                 "WHERE b.backup_id = ? AND b.menu_id = menu.id) "
                                 "WHERE id IN (SELECT menu_id FROM menu_backup_row WHERE backup_id = ?)",
                                 kColumnasCopia),
                     {snapshotID, snapshotID});
  if (!up) return std::unexpected(errorInterno("Error restaurando fila: " + up.error().message()));
  out.actualizadas = up->rowsAffected;
  auto ins = tx->exec(fmt::format("INSERT INTO menu (id, {0}) SELECT menu_id, {0} FROM menu_backup_row b "
                                  "WHERE b.backup_id = ? AND NOT EXISTS (SELECT 1 FROM menu m WHERE m.id = b.menu_id)",
                                  kColumnasCopia),
                      {snapshotID});
  if (!ins) return std::unexpected(errorInterno("Error restaurando menús borrados: " + ins.error().message()));
  out.recreadas = ins->rowsAffected;
  if (auto c = tx->commit(); !c)
    return std::unexpected(errorInterno("Error guardando restauración: " + c.error().message()));
  return out;
}

namespace {

bool nombreDeColumna(std::string_view c) {
  if (c.empty() || c.size() > 64) return false;
  for (char ch : c)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  return true;
}

// A seed's insert as a restore: every column it names but the id is
// written over the existing row, whatever the seed itself does with a row
// that exists ("INSERT IGNORE" keeps it, the first seed only renames it).
// Empty when the statement is not an insert into `menu` with a column list.
std::string comoRestauracion(std::string_view pieza) {
  std::string_view resto;
  for (std::string_view cabeza : {"INSERT INTO `menu`", "INSERT IGNORE INTO `menu`"})
    if (pieza.starts_with(cabeza)) resto = pieza.substr(cabeza.size());
  if (resto.empty()) return {};
  const auto abre = resto.find('('), cierra = resto.find(')');
  const auto valores = resto.find("VALUES");
  if (abre == std::string_view::npos || cierra == std::string_view::npos || valores == std::string_view::npos ||
      !(abre < cierra && cierra < valores))
    return {};
  std::vector<std::string> columnas;
  std::string_view lista = resto.substr(abre + 1, cierra - abre - 1);
  while (!lista.empty()) {
    const auto coma = lista.find(',');
    std::string c(trimView(lista.substr(0, coma), " \t\r\n`"));
    if (!nombreDeColumna(c)) return {};
    columnas.push_back(std::move(c));
    lista = coma == std::string_view::npos ? std::string_view() : lista.substr(coma + 1);
  }
  std::string_view filas = resto.substr(valores);
  if (auto d = filas.find("ON DUPLICATE KEY UPDATE"); d != std::string_view::npos) filas = filas.substr(0, d);
  std::string out = "INSERT INTO `menu` (";
  std::string actualizar;
  for (std::size_t i = 0; i < columnas.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + columnas[i] + "`";
    if (columnas[i] == "id") continue;
    if (!actualizar.empty()) actualizar += ", ";
    actualizar += fmt::format("`{0}` = VALUES(`{0}`)", columnas[i]);
  }
  if (actualizar.empty()) return {};
  out += ") ";
  out += trimView(filas);
  out += " ON DUPLICATE KEY UPDATE " + actualizar;
  return out;
}

}  // namespace

// Phase 1, reading the built-in seeds, is done by the caller, which also
// holds the transaction.
Result<int> menuRestoreFactory(db::Executor& db, std::string_view seedText) {
  // 2. Statements cut at ";", each without the comment and blank lines at
  // its head.
  std::string texto;
  texto.reserve(seedText.size());
  for (std::size_t i = 0; i < seedText.size(); ++i) {
    if (seedText[i] == '\r' && i + 1 < seedText.size() && seedText[i + 1] == '\n') continue;
    texto += seedText[i];
  }
  auto recortar = [](std::string_view s) {
    const auto a = s.find_first_not_of(" \t\r\n\f\v");
    if (a == std::string_view::npos) return std::string_view();
    const auto b = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(a, b - a + 1);
  };
  int corridas = 0;
  std::string_view resto = texto;
  while (!resto.empty()) {
    const auto fin = resto.find(';');
    std::string_view pieza = recortar(resto.substr(0, fin));
    resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
    while (!pieza.empty() && (pieza.starts_with("--") || pieza.front() == '\n')) {
      const auto nl = pieza.find('\n');
      pieza = nl == std::string_view::npos ? std::string_view() : recortar(pieza.substr(nl + 1));
    }
    // 3. Only the seed's menu inserts run, each rewriting the rows it names.
    const std::string sql = comoRestauracion(pieza);
    if (sql.empty()) continue;
    auto r = db.exec(sql);
    if (!r) return std::unexpected(errorInterno("Error ejecutando seed: " + r.error().message()));
    ++corridas;
  }
  return corridas;
}

Result<int> menuRestoreFactoryAll(db::Pool& db, const std::vector<std::string>& seeds) {
  auto tx = db.begin();
  if (!tx) return std::unexpected(errorInterno("Error iniciando restauración: " + tx.error().message()));
  int corridas = 0;
  for (const auto& seed : seeds) {
    ASSIGN_OR_RETURN(int n, menuRestoreFactory(*tx, seed));
    corridas += n;
  }
  // 4. Seeds without menu inserts mean a broken build.
  if (corridas == 0) return std::unexpected(errorInterno("No se encontró el seed embebido del menú"));
  if (auto c = tx->commit(); !c)
    return std::unexpected(errorInterno("Error guardando restauración: " + c.error().message()));
  return corridas;
}

Result<json> menuHistory(db::Executor& db) {
  // The cast keeps the stored text "YYYY-MM-DD HH:MM:SS" instead of the
  // RFC 3339 form datetime columns read back as.
  auto rows = db.query(
      "SELECT b.id, b.source, CAST(b.created_at AS TEXT), "
      "(SELECT COUNT(*) FROM menu_backup_row r WHERE r.backup_id = b.id) "
      "FROM menu_backup b ORDER BY b.id DESC LIMIT ?",
      {kCopiasEnHistorial});
  if (!rows) return std::unexpected(errorInterno("Error leyendo copias: " + rows.error().message()));
  json out = json::array();
  for (const auto& r : *rows) {
    if (r.size() < 4) continue;
    out.push_back({{"id", r[0].integer()},
                   {"source", r[1].text()},
                   {"created_at", r[2].text()},
                   {"menus", r[3].integer()}});
  }
  return out.empty() ? json(nullptr) : out;
}

// ---- handlers -------------------------------------------------------------------

namespace {

// The body decoded as the route's record; a refusal is answered here.
template <class T>
bool decodificar(http::Request& r, http::Response& w, Result<T> (*decode)(const json&), T& out) {
  auto body = jsonDecode(r);
  if (!body) {
    jsonErrorDe(w, body.error().withText("Datos inválidos: " + body.error().message()), 400);
    return false;
  }
  auto v = decode(*body);
  if (!v) {
    jsonErrorDe(w, v.error().withText("Datos inválidos: " + v.error().message()), 400);
    return false;
  }
  out = std::move(*v);
  return true;
}

}  // namespace

void menuManager(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "menu_manager.html", json{{"Title", "Gestor de Menús"}});
}

void menuManagerData(Server& s, http::Request& r, http::Response& w) {
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto t = menuManagerTree(*db);
  if (!t) return jsonErrorDe(w, t.error());
  writeJSON(w, json{{"status", 1}, {"menus", t->empty() ? json(nullptr) : *t}});
}

void menuMove(Server& s, http::Request& r, http::Response& w) {
  moveRequest req;
  if (!decodificar(r, w, decodeMoveRequest, req)) return;
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto st = menuMoveApply(*db, req); !st) return responderError(w, st.error());
  invalidarCacheMenu();
  writeJSON(w, json{{"status", 1}, {"msg", "Menú movido correctamente"}});
}

void menuReorder(Server& s, http::Request& r, http::Response& w) {
  reorderRequest req;
  if (!decodificar(r, w, decodeReorderRequest, req)) return;
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto st = menuReorderApply(*db, req); !st) return responderError(w, st.error());
  invalidarCacheMenu();
  writeJSON(w, json{{"status", 1}, {"msg", "Orden actualizado"}});
}

void menuBackupHistory(Server& s, http::Request& r, http::Response& w) {
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto h = menuHistory(*db);
  if (!h) return responderError(w, h.error());
  writeJSON(w, json{{"status", 1}, {"backups", *h}});
}

void menuSnapshotSave(Server& s, http::Request& r, http::Response& w) {
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto id = menuSnapshotCreate(*db, "manual");
  if (!id) return jsonErrorDe(w, id.error().withText("No se pudo guardar la copia: " + id.error().message()));
  writeJSON(w, json{{"status", 1}, {"backup_id", *id}, {"msg", "Punto de restauración guardado"}});
}

void menuRestore(Server& s, http::Request& r, http::Response& w) {
  // 1. The body: a copy's id, or the factory order.
  restoreMenuBody req;
  if (!decodificar(r, w, decodeRestoreMenuBody, req)) return;
  auto db = authDB(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2. The present state is copied before the body is even checked.
  if (auto c = menuSnapshotCreate(*db, "auto"))
    KLOG("menús: restauración con respaldo previo {}", *c);
  else
    KLOG("menús: snapshot previo a restaurar: {}", c.error());
  // 3. The factory order comes from the built-in seed; otherwise the chosen copy.
  if (req.Factory) {
    // Every built-in file that seeds menu rows, in the order the migrations
    // run: the departments and each module's own links.
    std::vector<std::string> seeds;
    auto fs = assets::overlayFS(assets::Tree::Migrations);
    auto lista = fs.ReadDir("migrations");
    if (!lista) return jsonErrorDe(w, lista.error().withText("Seed de menús no disponible en el binario: " + lista.error().message()));
    std::vector<std::string> nombres;
    for (const auto& e : *lista)
      if (e.name.ends_with(".sql")) nombres.push_back(e.name);
    std::sort(nombres.begin(), nombres.end());
    for (const auto& nombre : nombres) {
      auto texto = fs.ReadFile("migrations/" + nombre);
      if (!texto) return jsonErrorDe(w, texto.error().withText("Seed de menús no disponible en el binario: " + texto.error().message()));
      if (texto->find("INTO `menu`") != std::string::npos) seeds.push_back(std::move(*texto));
    }
    auto n = menuRestoreFactoryAll(*db, seeds);
    if (!n) return responderError(w, n.error());
    KLOG("menús: restaurado orden de fábrica ({} sentencia sembrada)", *n);
    invalidarCacheMenu();
    return writeJSON(w, json{{"status", 1}, {"msg", "Menús restaurados al orden de fábrica"}});
  }
  auto res = menuRestoreSnapshot(*db, req.SnapshotID);
  if (!res) return responderError(w, res.error());
  KLOG("menús: restaurado snapshot {} ({} filas actualizadas, {} recreadas)", req.SnapshotID, res->actualizadas,
       res->recreadas);
  invalidarCacheMenu();
  writeJSON(w, json{{"status", 1}, {"msg", fmt::format("Menús restaurados al punto {}", req.SnapshotID)}});
}

void registerMenuManagerRoutes(Server& s) {
  ruta(s, "GET /config/menu", menuManager);
  ruta(s, "GET /config/menu/data", menuManagerData);
  ruta(s, "POST /config/menu/move", menuMove);
  ruta(s, "POST /config/menu/reorder", menuReorder);
  ruta(s, "GET /config/menu/history", menuBackupHistory);
  ruta(s, "POST /config/menu/snapshot", menuSnapshotSave);
  ruta(s, "POST /config/menu/restore", menuRestore);
}

}  // namespace kovra::web
