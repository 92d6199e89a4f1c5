// The host's scan and rescan. Invariants kept here:
//   1. an add-on is loaded only when its manifest, schema and signature
//      passed; a refused one leaves only its notice;
//   2. a route is served by one add-on only (the folder that sorts first);
//   3. no step ever stops the server: every failure becomes a notice or a
//      log line beginning "AVISO addons:".
#include "services/addons/host.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

#include "lib/logger/logger.h"
#include "services/addons/esquema.h"

namespace kovra::addons {

namespace fs = std::filesystem;

Host::Host(std::string directorio, Entorno entorno) : directorio_(std::move(directorio)), entorno_(std::move(entorno)) {}

Host::~Host() { detenerTodos(); }

void matarHijo(Proc& p) {
  if (p.cmd) p.cmd->matar();
  p.cmd.reset();
}

void Host::cargarClaveYModo(std::optional<ClavePublica> clave, bool sinFirma) {
  clavePub_ = clave;
  unsigned_ = sinFirma;
}

std::vector<std::string> Host::avisos() const {
  std::lock_guard g(mu_);
  return avisos_;
}

std::chrono::system_clock::time_point Host::ahoraDe() const {
  return ahora ? ahora() : std::chrono::system_clock::now();
}

std::string Host::sello() const {
  const auto t = std::chrono::system_clock::to_time_t(ahoraDe());
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", tm);
}

std::string Proc::buscarBinario() const {
  for (const std::string& nombre : {"erp-addon-" + manifiesto.id + ".exe", "erp-addon-" + manifiesto.id}) {
    std::error_code ec;
    const fs::path p = fs::path(dir) / nombre;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return {};
}

// ---------------------------------------------------------------- scan

std::pair<std::map<std::string, std::shared_ptr<Proc>>, std::vector<std::string>> Host::escanear() const {
  std::map<std::string, std::shared_ptr<Proc>> aceptados;
  std::vector<std::string> avisos;
  // The folder's entries.
  std::vector<fs::directory_entry> entradas;
  std::error_code ec;
  fs::directory_iterator it(directorio_, ec);
  if (ec) {
    avisos.push_back("no se pudo leer la carpeta addons/: " + ec.message());
    return {aceptados, avisos};
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entradas.push_back(*it);
  }
  std::sort(entradas.begin(), entradas.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  std::map<std::string, std::string> rutasTomadas;  // route → id
  // Each sub-folder, an add-on.
  for (const auto& e : entradas) {
    std::error_code ec2;
    if (!e.is_directory(ec2)) continue;
    const std::string nombre = e.path().filename().string();
    const std::string dir = (fs::path(directorio_) / nombre).string();
    // Read the manifest.
    std::ifstream in(dir + "/manifest.json", std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) continue;
    const std::string crudo = ss.str();
    auto m = decodificarManifiesto(crudo);
    if (!m) {
      avisos.push_back(fmt::format("{}: manifiesto inválido: {}", nombre, m.error().message()));
      continue;
    }
    // A table that stays in the core refuses a new add-on; one already
    // installed loads without it (its panel says why).
    if (auto st = validarManifiesto(&*m, !instaladoEnBD(m->id)); !st) {
      avisos.push_back(fmt::format("{}: {}", nombre, st.error().message()));
      continue;
    }
    // An id already taken is refused.
    if (aceptados.contains(m->id)) {
      avisos.push_back(fmt::format("{}: el id {} ya lo usa otro addon cargado de esta carpeta", nombre, quote(m->id)));
      continue;
    }
    // Routes are claimed even by a folder refused further on.
    bool choca = false;
    for (const auto& r : m->rutas()) {
      if (auto t = rutasTomadas.find(r); t != rutasTomadas.end()) {
        avisos.push_back(fmt::format("{}: la ruta {} ya la sirve el addon {}", nombre, quote(r), quote(t->second)));
        choca = true;
        break;
      }
      rutasTomadas[r] = m->id;
    }
    if (choca) continue;
    std::vector<std::string> migraciones;
    // An empty "tables_own" lists no table, so it asks for no schema.sql
    // (the generator writes it so for an add-on without a table).
    if (m->tablesOwn && !m->tablesOwn->empty()) {
      auto mig = migracionesDeCarpeta(dir, *m);
      if (!mig) {
        avisos.push_back(fmt::format("{}: {}", nombre, mig.error().message()));
        continue;
      }
      migraciones = std::move(*mig);
    }
    // Its signature.
    auto firma = verificarFirma(clavePub_, unsigned_, dir, crudo);
    if (!firma) {
      avisos.push_back(fmt::format("{}: {}", nombre, firma.error().message()));
      continue;
    }
    auto p = std::make_shared<Proc>();
    p->manifiesto = std::move(*m);
    p->dir = dir;
    p->migraciones = std::move(migraciones);
    p->firma = *firma;
    aceptados[p->manifiesto.id] = p;
  }
  return {aceptados, avisos};
}

void Host::registrar(const Proc& p, std::vector<std::string>& avisos) {
  if (!entorno_.empresas) return;
  bool primera = true;
  for (const auto& [codigo, db] : entorno_.empresas()) {
    auto st = registrarEnDB(db, p.migraciones, p.manifiesto, directorio_);
    if (!st) {
      if (primera)
        avisos.push_back(
            fmt::format("{}: no se pudo registrar en modules/menu: {}", p.manifiesto.id, st.error().message()));
      else
        KLOG("AVISO addons: {}: no se pudo registrar en la empresa {}: {}", p.manifiesto.id, quote(codigo),
             st.error().message());
    }
    primera = false;
  }
}

bool Host::instaladoEnBD(std::string_view id) const {
  if (!entorno_.empresas) return false;
  for (const auto& [codigo, db] : entorno_.empresas())
    if (activoEn(db, id).has_value()) return true;
  return false;
}

bool Host::activoEnBD(std::string_view id) const {
  if (!entorno_.empresas) return true;
  bool visto = false;
  for (const auto& [codigo, db] : entorno_.empresas()) {
    auto a = activoEn(db, id);
    if (!a) continue;
    visto = true;
    if (*a) return true;
  }
  return !visto;
}

void Host::marcarInactivo(std::string_view id) {
  if (!entorno_.empresas) return;
  for (const auto& [codigo, db] : entorno_.empresas()) marcarInactivoEn(db, id);
}

void Host::reescanear() {
  // 1. Scan the folder.
  auto [aceptados, avisos] = escanear();
  // 2. (the map is ordered by id)
  // 3. Those no longer there.
  std::vector<std::string> quitados;
  {
    std::lock_guard g(mu_);
    for (auto it = progs_.begin(); it != progs_.end();) {
      if (aceptados.contains(it->first)) {
        ++it;
        continue;
      }
      matarHijo(*it->second);
      it->second->estado = "detenido";
      quitados.push_back(it->first);
      it = progs_.erase(it);
    }
  }
  // 4. Those removed go inactive.
  for (const auto& id : quitados) marcarInactivo(id);
  // 5. Start or restart the accepted ones.
  for (auto& [id, nuevo] : aceptados) {
    bool debido = false;
    {
      std::lock_guard g(mu_);
      bool cambio = false;
      if (auto it = progs_.find(id); it != progs_.end()) {
        Proc& v = *it->second;
        nuevo->cmd = v.cmd;
        nuevo->token = v.token;
        nuevo->puerto = v.puerto;
        nuevo->binario = v.binario;
        nuevo->estado = v.estado;
        nuevo->fallasSalud = v.fallasSalud;
        nuevo->ultimoError = v.ultimoError;
        nuevo->lecturaOK = v.lecturaOK;
        nuevo->lecturaAviso = v.lecturaAviso;
        nuevo->proximoIntento = v.proximoIntento;
        nuevo->dir = v.dir;
        cambio = !(v.manifiesto == nuevo->manifiesto);
        // The old record no longer owns the child.
        v.cmd.reset();
      }
      progs_[id] = nuevo;
      const bool binCambio = nuevo->buscarBinario() != nuevo->binario;
      debido = nuevo->estado.empty() || nuevo->estado == "caído" || nuevo->estado == "sin binario" || binCambio || cambio;
    }
    registrar(*nuevo, avisos);
    if (debido) {
      lanzarOReanudar(nuevo);
    } else if (!activoEnBD(id)) {
      detener(nuevo);
    }
  }
  // 6. Refresh the menu.
  if ((!aceptados.empty() || !avisos.empty()) && entorno_.invalidarMenu) entorno_.invalidarMenu();
  // 7. Keep the notices.
  {
    std::lock_guard g(mu_);
    avisos_ = avisos;
  }
  // 8. Publish the routes.
  publicarRutas();
  // 9. Log the notices.
  for (const auto& a : avisos) KLOG("addons: {}", a);
}

// ---------------------------------------------------------------- lookups

std::shared_ptr<Proc> Host::buscar(std::string_view id) const {
  std::lock_guard g(mu_);
  auto it = progs_.find(std::string(id));
  return it == progs_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Proc>> Host::todos() const {
  std::lock_guard g(mu_);
  std::vector<std::shared_ptr<Proc>> out;
  for (const auto& [id, p] : progs_) out.push_back(p);
  return out;
}

Proc Host::copia(const std::shared_ptr<Proc>& p) const {
  std::lock_guard g(mu_);
  Proc c = *p;
  if (c.cmd) {
    std::lock_guard gh(c.cmd->mu);
    c.ultimaSalida = c.cmd->ultimaSalida;
  }
  c.cmd.reset();
  return c;
}

namespace {

bool posee(std::string_view ruta, std::string_view path) {
  return path == ruta || (path.starts_with(ruta) && path.size() > ruta.size() && path[ruta.size()] == '/');
}

}  // namespace

std::pair<std::shared_ptr<Proc>, std::string> Host::resolver(std::string_view path) const {
  if (path == "/mod" || path.starts_with("/mod/")) {
    std::string_view resto = path.substr(4);
    if (resto.starts_with('/')) resto.remove_prefix(1);
    const auto barra = resto.find('/');
    const std::string id(resto.substr(0, barra));
    const std::string cola = barra == std::string_view::npos ? "" : std::string(resto.substr(barra));
    if (id.empty()) return {nullptr, ""};
    std::lock_guard g(mu_);
    auto it = progs_.find(id);
    if (it == progs_.end() || it->second->manifiesto.rutas().empty()) return {nullptr, ""};
    return {it->second, it->second->manifiesto.rutas().front() + cola};
  }
  auto vivas = rutasVivas_.load();
  std::lock_guard g(mu_);
  std::shared_ptr<Proc> dueño;
  std::size_t largo = 0;
  for (const auto& [id, p] : progs_)
    for (const auto& r : p->manifiesto.rutas())
      if (posee(r, path) && r.size() > largo && (!vivas || vivas->contains(r))) {
        dueño = p;
        largo = r.size();
      }
  return {dueño, std::string(path)};
}

bool Host::esRuta(std::string_view path) const {
  if (path == "/mod" || path.starts_with("/mod/")) return true;
  auto vivas = rutasVivas_.load();
  if (!vivas) return false;
  for (const auto& r : *vivas)
    if (posee(r, path)) return true;
  return false;
}

void Host::publicarRutas() {
  auto nuevo = std::make_shared<std::set<std::string>>();
  auto subs = std::make_shared<std::map<std::string, std::vector<std::string>>>();
  std::vector<std::string> declaradas;
  {
    std::lock_guard g(mu_);
    for (const auto& [id, p] : progs_) {
      for (const auto& r : p->manifiesto.rutas()) declaradas.push_back(r);
      if (p->manifiesto.hooksOut)
        for (const auto& h : *p->manifiesto.hooksOut) {
          auto& ids = (*subs)[h];
          if (ids.empty() || ids.back() != id) ids.push_back(id);
        }
    }
  }
  suscripciones_.store(std::move(subs));
  for (const auto& r : declaradas) {
    if (esRutaNucleo && esRutaNucleo(r)) {
      KLOG("AVISO addons: la ruta {} ya la sirve el núcleo: el addon solo se alcanza por /mod/", quote(r));
      continue;
    }
    nuevo->insert(r);
  }
  rutasVivas_.store(std::move(nuevo));
}

}  // namespace kovra::addons
