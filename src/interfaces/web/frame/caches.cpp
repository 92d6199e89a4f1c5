// Process caches of the page renderer. Each has its own lock, never held
// across a database read or a file hash: two requests that miss the same key
// both compute and the later store wins, which is harmless because both
// computed the same answer. Stored maps and row lists are never changed
// after they are stored.
#include "interfaces/web/frame/caches.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "interfaces/web/frame/files.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "lib/http/static.h"

namespace kovra::web {

namespace {

using Monotono = std::chrono::steady_clock;

// Caps of the maps; a full map is emptied before the next insert.
constexpr std::size_t kMaxAssets = 4000;
constexpr std::size_t kMaxPermisos = 5000;
constexpr std::size_t kMaxMenus = 1000;
// How stale a permission map or a menu may be without an invalidation.
constexpr auto kVidaPermisos = std::chrono::seconds(30);
constexpr auto kVidaMenu = std::chrono::seconds(30);

// --- SHA-256 ------------------------------------------------------------------------

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view s) { EVP_DigestUpdate(ctx_, s.data(), s.size()); }
  // The first `n` lower-case hex characters of the digest.
  std::string hex(std::size_t n) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
    return out.substr(0, n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// --- static tree ----------------------------------------------------------------------

struct Sello {
  std::uint64_t size = 0;
  std::int64_t modTime = 0;  // ns since the epoch; 0 for built-in files
  // Nothing on disk: a built-in file, or a name the tree lacks.
  bool sinDisco = true;
  bool operator==(const Sello&) const = default;
};

struct EntradaAsset {
  Sello sello;
  std::string valor;
};

struct CacheAssets {
  std::shared_mutex mu;
  std::shared_ptr<const http::FileTree> arbol;
  std::unordered_map<std::string, EntradaAsset> entradas;
};

CacheAssets& cacheAssets() {
  static CacheAssets c;
  return c;
}

// Each thread also keeps the built-in fingerprints it has handed out: a page
// asks for dozens, and the shared map's lock, taken by every handler thread
// for every link, was where they met. These answers are hashes of bytes
// built into the executable, so only a new tree can change them: the tree's
// generation, advanced wherever the tree is replaced, empties a thread's
// copy on its next call.
std::atomic<std::uint64_t> generacionArbol{0};

struct HashTexto {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct FijosDelHilo {
  std::uint64_t generacion = 0;
  std::unordered_map<std::string, std::string, HashTexto, std::equal_to<>> valores;
};

FijosDelHilo& fijosDelHilo() {
  thread_local FijosDelHilo f;
  return f;
}

void recordarFijo(FijosDelHilo& f, std::string_view clave, const std::string& valor) {
  if (f.valores.size() >= kMaxAssets) f.valores.clear();
  f.valores.emplace(std::string(clave), valor);
}

std::shared_ptr<const http::FileTree> arbol() {
  auto& c = cacheAssets();
  {
    std::shared_lock g(c.mu);
    if (c.arbol) return c.arbol;
  }
  auto t = arbolEstatico();
  std::unique_lock g(c.mu);
  if (!c.arbol && t) c.arbol = *t;
  return c.arbol;
}

Sello selloDe(const http::FileTree& t, std::string_view name) {
  auto info = t.stat(name);
  if (!info || info->isDir) return {};
  Sello s{info->size, 0, !info->modTime};
  if (info->modTime)
    s.modTime = std::chrono::duration_cast<std::chrono::nanoseconds>(info->modTime->time_since_epoch()).count();
  return s;
}

void recorrer(const http::FileTree& t, const std::string& dir, Sha256& h) {
  auto entradas = t.readDir(dir.empty() ? "." : dir);
  if (!entradas) return;
  for (const auto& e : *entradas) {
    if (e.empty()) continue;
    if (e.back() == '/') {
      recorrer(t, dir + e, h);
      continue;
    }
    std::string nombre = dir + e;
    auto datos = t.readFile(nombre);
    if (!datos) continue;
    h.update(nombre);
    h.update(*datos);
  }
}

// --- permissions ----------------------------------------------------------------------

struct EntradaPermisos {
  std::shared_ptr<const PermMap> mapa;
  // The directories whose screens the user may open: those it may read.
  std::shared_ptr<const PermMap> lectura;
  Monotono::time_point leido;
};

struct CachePermisos {
  std::mutex mu;
  std::unordered_map<std::string, EntradaPermisos> entradas;
};

CachePermisos& cachePermisos() {
  static CachePermisos c;
  return c;
}

// --- menu -----------------------------------------------------------------------------

struct EntradaMenu {
  std::shared_ptr<const std::vector<menuFila>> filas;
  std::shared_ptr<const std::vector<menuNode>> arbol;  // the same rows as a tree
  Monotono::time_point leido;
};

struct CacheMenu {
  std::mutex mu;
  std::unordered_map<std::string, EntradaMenu> entradas;
};

CacheMenu& cacheMenu() {
  static CacheMenu c;
  return c;
}

void directoriosActivos(db::Executor& db, PermMap& out) {
  auto st = db.forEach("SELECT directory FROM sub_module WHERE status = 1", {}, [&](const db::Row& row) {
    if (!row[0].isNull() && !row[0].text().empty()) out[row[0].text()] = true;
    return true;
  });
  (void)st;  // a failed read grants nothing
}

}  // namespace

void fijarArbolEstatico(std::shared_ptr<const http::FileTree> tree) {
  auto& c = cacheAssets();
  std::unique_lock g(c.mu);
  c.arbol = std::move(tree);
  c.entradas.clear();
  generacionArbol.fetch_add(1, std::memory_order_acq_rel);
}

std::string assetVer(std::string_view path) { return assetVer(path, false); }

bool estaticoFijo() {
  auto t = arbol();
  return t && t->fixedNow();
}

// The short content hash appended to a static file's URL so browsers fetch it
// again only when it changed:
//   1. no path, no version;
//   2. the name inside the static tree;
//   3. while the tree is only built-in bytes, a hash taken from those bytes
//      (or of a name they lack) is still right: no stamp is needed, and the
//      thread's own copy answers before the shared map;
//   4. the file's stamp: size and modification time;
//   5. a cached hash whose stamp still matches is reused;
//   6. otherwise hash the file (an unreadable or unsafe name gives "");
//   7. remember it, starting over when the cache grows too big.
std::string assetVer(std::string_view path, bool fijo) {
  // 1.
  if (path.empty()) return {};
  // 2. The tree is rooted at "static/", so the name drops that prefix.
  std::string_view nombre = path;
  if (nombre.starts_with("static/")) nombre.remove_prefix(7);
  auto& c = cacheAssets();
  // 3. This thread's copy first, then the shared map.
  FijosDelHilo* propios = nullptr;
  if (fijo) {
    propios = &fijosDelHilo();
    const auto gen = generacionArbol.load(std::memory_order_acquire);
    if (propios->generacion != gen) {
      propios->valores.clear();
      propios->generacion = gen;
    }
    if (auto it = propios->valores.find(path); it != propios->valores.end()) return it->second;
  }
  std::string clave(path);
  if (fijo) {
    std::optional<std::string> compartido;
    {
      std::shared_lock g(c.mu);
      if (auto it = c.entradas.find(clave); it != c.entradas.end() && it->second.sello.sinDisco)
        compartido = it->second.valor;
    }
    if (compartido) {
      recordarFijo(*propios, path, *compartido);
      return *std::move(compartido);
    }
  }
  auto t = arbol();
  // 4.
  Sello sello = t ? selloDe(*t, nombre) : Sello{};
  // 5.
  {
    std::shared_lock g(c.mu);
    if (auto it = c.entradas.find(clave); it != c.entradas.end() && it->second.sello == sello)
      return it->second.valor;
  }
  // 6.
  std::string valor;
  if (t && http::checkRelativeName(nombre)) {
    if (auto datos = t->readFile(nombre)) {
      Sha256 h;
      h.update(*datos);
      valor = h.hex(10);
    }
  }
  // 7.
  if (propios && sello.sinDisco) recordarFijo(*propios, path, valor);
  std::unique_lock g(c.mu);
  if (c.entradas.size() > kMaxAssets) c.entradas.clear();
  c.entradas[clave] = EntradaAsset{sello, valor};
  return valor;
}

std::string assetVersion() {
  static const std::string valor = [] {
    Sha256 h;
    if (auto t = arbol()) recorrer(*t, "", h);
    return h.hex(10);
  }();
  return valor;
}

namespace {

// The role's screens (any right) and, beside them, those it may read.
std::pair<PermMap, PermMap> mapasDelRol(Server& s, const http::Request& r, const SessionData* sess) {
  PermMap out, lectura;
  // 1. No session, no screens.
  if (!sess) return {out, lectura};
  // 2. Administrators see every active screen; the super administrator also gets the master mark.
  const std::string& nivel = sess->UserLevel;
  if (nivel == "admin" || nivel == "master") {
    db::DB db = authDB(s, r);
    if (!db) return {out, lectura};
    directoriosActivos(*db, out);
    lectura = out;
    if (nivel == "master") out["__master"] = true;
    out["_all"] = true;
    return {out, lectura};
  }
  // 3. Any of the four flags of any of the user's roles grants the screen.
  static constexpr std::string_view kSQL =
      "SELECT sm.directory, MAX(CASE WHEN rp.`read` = 1 THEN 1 ELSE 0 END) AS lee FROM sec_userrole ur "
      "JOIN role_permission rp ON rp.role_id = ur.roleid "
      "JOIN sub_module sm ON sm.id = rp.fk_module_id "
      "WHERE ur.user_id = ? AND sm.status = 1 "
      "AND (rp.`create` = 1 OR rp.`read` = 1 OR rp.`update` = 1 OR rp.`delete` = 1) GROUP BY sm.directory";
  for (const db::DB& db : roleDBs(s, r)) {
    if (!db) continue;
    PermMap deEste, leeEste;
    auto st = db->forEach(kSQL, {sess->UserID}, [&](const db::Row& row) {
      if (row[0].isNull() || row[0].text().empty()) return true;
      deEste[row[0].text()] = true;
      if (row[1].integer() == 1) leeEste[row[0].text()] = true;
      return true;
    });
    if (!st) continue;  // a store that cannot be read is skipped
    out.merge(deEste);
    lectura.merge(leeEste);
  }
  return {out, lectura};
}

}  // namespace

PermMap permisosDelRol(Server& s, const http::Request& r, const SessionData* sess) {
  return mapasDelRol(s, r, sess).first;
}

// The user's screen map, cached per company and user for a short while:
//   1. no session, no screens;
//   2. the cache key: company and user;
//   3. a fresh entry is returned, a stale one dropped;
//   4. read the roles again and remember the result;
//   5. hand back a copy (permisosCompartidos hands back the cached map itself).
PermMap permissionMap(Server& s, const http::Request& r, const SessionData* sess) {
  // 5. A copy: callers may change theirs.
  return *permisosCompartidos(s, r, sess);
}

std::shared_ptr<const PermMap> permisosCompartidos(Server& s, const http::Request& r, const SessionData* sess) {
  return mapasCompartidos(s, r, sess).first;
}

std::shared_ptr<const PermMap> lecturasCompartidas(Server& s, const http::Request& r, const SessionData* sess) {
  return mapasCompartidos(s, r, sess).second;
}

std::pair<std::shared_ptr<const PermMap>, std::shared_ptr<const PermMap>> mapasCompartidos(Server& s,
                                                                                            const http::Request& r,
                                                                                            const SessionData* sess) {
  // 1. No session, no rights.
  static const auto vacio = std::make_shared<const PermMap>();
  if (!sess) return {vacio, vacio};
  // 2. The key: company and user.
  std::string clave = tenantOf(s, r);
  clave.push_back('\0');
  clave += sess->UserID;
  auto& c = cachePermisos();
  // 3. A fresh cached entry.
  {
    std::lock_guard g(c.mu);
    if (auto it = c.entradas.find(clave); it != c.entradas.end()) {
      if (Monotono::now() - it->second.leido < kVidaPermisos) return {it->second.mapa, it->second.lectura};
      c.entradas.erase(it);
    }
  }
  // 4. Else read the role's rights and keep them.
  auto [todos, lee] = mapasDelRol(s, r, sess);
  auto mapa = std::make_shared<const PermMap>(std::move(todos));
  auto lectura = std::make_shared<const PermMap>(std::move(lee));
  {
    std::lock_guard g(c.mu);
    if (c.entradas.size() > kMaxPermisos) c.entradas.clear();
    c.entradas[clave] = EntradaPermisos{mapa, lectura, Monotono::now()};
  }
  return {mapa, lectura};
}

void invalidarCachePermisos() {
  auto& c = cachePermisos();
  std::lock_guard g(c.mu);
  c.entradas = {};
}

std::set<std::string, std::less<>> modulosActivos(Server& s, const http::Request& r) {
  std::set<std::string, std::less<>> out;
  db::DB db = dbFor(s, r);
  if (!db) return out;
  auto st = db->forEach("SELECT id FROM modules WHERE is_active = 1", {}, [&](const db::Row& row) {
    if (row.size() > 0 && !row[0].isNull()) out.insert(row[0].text());
    return true;
  });
  if (!st) return {};
  return out;
}

// The menu rows of the company, cached for a short while:
//   1. the cache key is the company;
//   2. a fresh entry is returned, a stale one dropped;
//   3. read the rows;
//   4. mark the rows of switched-off add-ons;
//   5. remember them, unless there were none;
//   6. hand them back, shared.
namespace {

Result<EntradaMenu> entradaMenu(Server& s, const http::Request& r) {
  // 1. The key: the company.
  const std::string clave = tenantOf(s, r);
  auto& c = cacheMenu();
  // 2. A fresh cached entry.
  {
    std::lock_guard g(c.mu);
    if (auto it = c.entradas.find(clave); it != c.entradas.end()) {
      if (Monotono::now() - it->second.leido < kVidaMenu) return it->second;
      c.entradas.erase(it);
    }
  }
  // 3. Else read the menu rows.
  ASSIGN_OR_RETURN(auto filas, leerMenuFilas(s, r));
  // 4. Rows of the system itself ("core" or no module) are never switched
  // off; an add-on's rows follow its module's switch.
  bool hayDeModulo = false;
  for (const auto& f : filas) hayDeModulo |= !f.moduleID.empty() && f.moduleID != "core";
  if (hayDeModulo) {
    auto activos = modulosActivos(s, r);
    for (auto& f : filas)
      f.moduleOff = !f.moduleID.empty() && f.moduleID != "core" && !activos.contains(f.moduleID);
  }
  auto compartidas = std::make_shared<const std::vector<menuFila>>(std::move(filas));
  // The tree is built once per reading of the rows, not once per page.
  EntradaMenu e{compartidas, std::make_shared<const std::vector<menuNode>>(armarArbol(*compartidas)),
                Monotono::now()};
  // 5. Keep them.
  if (!compartidas->empty()) {
    std::lock_guard g(c.mu);
    if (c.entradas.size() > kMaxMenus) c.entradas.clear();
    c.entradas[clave] = e;
  }
  // 6. Answer.
  return e;
}

}  // namespace

Result<std::shared_ptr<const std::vector<menuFila>>> cargarMenuFilas(Server& s, const http::Request& r) {
  ASSIGN_OR_RETURN(auto e, entradaMenu(s, r));
  return e.filas;
}

Result<std::shared_ptr<const std::vector<menuNode>>> cargarMenuArbol(Server& s, const http::Request& r) {
  ASSIGN_OR_RETURN(auto e, entradaMenu(s, r));
  return e.arbol;
}

void invalidarCacheMenu() {
  auto& c = cacheMenu();
  std::lock_guard g(c.mu);
  c.entradas = {};
}

}  // namespace kovra::web
