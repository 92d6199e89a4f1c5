// The schema map for models. The facts come from SQLite's own catalogue
// (sqlite_schema and the table_info / foreign_key_list pragmas), read on the
// company's pool; only tables of the business catalogue are ever kept.
//
// Cache: one entry per company, guarded by one read-write lock. A request
// costs one catalogue read for the fingerprint; the full reading runs when
// there is no entry, the fingerprint changed, or the entry is 30 s old.
// Stored schemas are never changed; scopar builds a new one.
#include "services/ai/esquema.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "lib/core/localtime.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "services/ai/catalogo.h"

namespace kovra::ai {
namespace {

constexpr auto kVidaCache = std::chrono::seconds(30);

// Catalogue objects of the company: tables and views, SQLite's own left out.
constexpr const char* kObjetos =
    "SELECT name, type FROM sqlite_schema WHERE type IN ('table','view') AND name NOT LIKE 'sqlite\\_%' "
    "ESCAPE '\\' ORDER BY name";
constexpr const char* kColumnas =
    "SELECT m.name AS tabla, p.cid AS pos, p.name AS columna, p.type AS tipo, p.\"notnull\" AS nn, "
    "p.dflt_value AS defecto, p.pk AS pk FROM sqlite_schema m JOIN pragma_table_info(m.name) p "
    "WHERE m.type IN ('table','view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY m.name, p.cid";
constexpr const char* kForaneas =
    "SELECT m.name AS tabla, f.\"from\" AS columna, f.\"table\" AS ref, f.\"to\" AS refcol "
    "FROM sqlite_schema m JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table' "
    "AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY m.name, f.\"from\"";

// The instant `t` (the database's clock: the server's) as local RFC 3339.
std::string ahoraRFC3339(std::chrono::system_clock::time_point t) {
  std::tm tm = localTm(t);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = buf;
  if (s.size() >= 5) s.insert(s.size() - 2, ":");  // +hhmm -> +hh:mm
  return s;
}

// A stored default as a person would write it: without the quotes SQLite
// keeps around a text default.
std::string defectoLegible(const db::Value& v) {
  if (v.isNull()) return {};
  std::string d = v.text();
  if (d.size() >= 2 && d.front() == '\'' && d.back() == '\'') {
    std::string out;
    for (std::size_t i = 1; i + 1 < d.size(); ++i) {
      out += d[i];
      if (d[i] == '\'' && i + 2 < d.size() && d[i + 1] == '\'') ++i;
    }
    d = out;
  }
  if (lowerAscii(d) == "null") return {};
  return d;
}

struct EntradaCache {
  EsquemaEmpresa esquema;
  std::string huella;
  std::chrono::steady_clock::time_point leidoEn;
};

std::shared_mutex& muCache() {
  static std::shared_mutex m;
  return m;
}
std::map<std::string, EntradaCache>& cache() {
  static std::map<std::string, EntradaCache> c;
  return c;
}

void escribirUTF8Valido(std::string& out, std::string_view s, std::size_t& i) {
  const auto c = caracterUtf8(s.substr(i));
  if (!c) {
    out += "\xEF\xBF\xBD";
    ++i;
    return;
  }
  out.append(s.substr(i, c->largo));
  i += c->largo;
}

}  // namespace

// ---------------------------------------------------------------- reading

Result<std::pair<std::string, int>> huellaDeEsquema(db::Executor& db) {
  int n = 0;
  std::uint64_t x = 0;
  TRY_VOID(db.forEach(kColumnas, {}, [&](const db::Row& r) {
    const std::string clave =
        fmt::format("{}|{}|{}|{}", r["tabla"].text(), r["columna"].text(), r["tipo"].text(), r["pos"].integer() + 1);
    x ^= static_cast<std::uint64_t>(crc32(0L, reinterpret_cast<const Bytef*>(clave.data()),
                                          static_cast<uInt>(clave.size())));
    ++n;
    return true;
  }));
  return std::make_pair(fmt::format("{}-{:016x}", n, x), n);
}

Result<std::map<std::string, TablaEsquema>> leerTablasBase(db::Executor& db) {
  std::map<std::string, TablaEsquema> out;
  TRY_VOID(db.forEach(kObjetos, {}, [&](const db::Row& r) {
    TablaEsquema t;
    t.Nombre = r["name"].text();
    t.EsVista = lowerAscii(r["type"].text()) == "view";
    out[lowerAscii(t.Nombre)] = std::move(t);
    return true;
  }));
  return out;
}

Result<std::map<std::string, std::vector<ColumnaEsquema>>> leerColumnasBase(db::Executor& db) {
  std::map<std::string, std::vector<ColumnaEsquema>> out;
  TRY_VOID(db.forEach(kColumnas, {}, [&](const db::Row& r) {
    ColumnaEsquema c;
    c.Nombre = r["columna"].text();
    c.Tipo = lowerAscii(r["tipo"].text());
    c.Nullable = r["nn"].integer() == 0 && r["pk"].integer() == 0;
    c.Defecto = defectoLegible(r["defecto"]);
    if (r["pk"].integer() > 0) c.Clave = "PRI";
    out[lowerAscii(r["tabla"].text())].push_back(std::move(c));
    return true;
  }));
  // A single INTEGER primary key is SQLite's row id: it numbers itself.
  for (auto& [_, cols] : out) {
    const auto pks = std::count_if(cols.begin(), cols.end(), [](const ColumnaEsquema& c) { return c.Clave == "PRI"; });
    if (pks != 1) continue;
    for (auto& c : cols)
      if (c.Clave == "PRI" && c.Tipo == "integer") c.Autoinc = true;
  }
  return out;
}

Result<std::map<std::string, std::vector<ClaveForanea>>> leerForaneasBase(db::Executor& db) {
  std::map<std::string, std::vector<ClaveForanea>> out;
  TRY_VOID(db.forEach(kForaneas, {}, [&](const db::Row& r) {
    if (r["ref"].text().empty()) return true;
    out[lowerAscii(r["tabla"].text())].push_back(
        {r["columna"].text(), lowerAscii(r["ref"].text()) + "." + lowerAscii(r["refcol"].text())});
    return true;
  }));
  return out;
}

Result<EsquemaEmpresa> introspectarBase(db::Executor& db) {
  // The tables and their columns.
  auto tablas = leerTablasBase(db);
  if (!tablas) return wrap(tablas.error(), "leyendo tablas: ");
  auto columnas = leerColumnasBase(db);
  if (!columnas) return wrap(columnas.error(), "leyendo columnas: ");
  auto foraneas = leerForaneasBase(db);
  if (!foraneas) return wrap(foraneas.error(), "leyendo claves foráneas: ");
  auto huella = huellaDeEsquema(db);
  if (!huella) return wrap(huella.error(), "calculando huella: ");
  // SQLite has no database name; the cache names it after the company.
  EsquemaEmpresa e;
  e.Generado = ahoraRFC3339(db.ahora());
  e.Huella = huella->first;
  // The map is ordered by lower-cased name already.
  for (auto& [nombre, t] : *tablas) {
    if (!aiCatalogIsVisible(nombre)) continue;
    TablaEsquema tabla = t;
    if (auto c = columnas->find(nombre); c != columnas->end()) tabla.Columnas = c->second;
    for (const auto& c : tabla.Columnas)
      if (c.Clave == "PRI") tabla.PK.push_back(c.Nombre);
    if (auto f = foraneas->find(nombre); f != foraneas->end()) tabla.Foranea = f->second;
    auto d = aiCatalogTables().find(nombre);
    tabla.Descripcion = d != aiCatalogTables().end() ? d->second : "";
    if (tabla.Descripcion.empty() && tabla.EsVista) tabla.Descripcion = "Vista de la base de datos.";
    e.Tablas.push_back(std::move(tabla));
  }
  for (const auto& [k, v] : aiJoinHints()) e.Joins[k] = v;
  return e;
}

EsquemaEmpresa obtenerEsquemaEmpresa(const db::DB& db, std::string_view codigo) {
  EsquemaEmpresa vacio;
  vacio.Base = std::string(codigo);
  vacio.Generado = ahoraRFC3339(db ? db->ahora() : std::chrono::system_clock::now());  // no database: no clock of its own
  // 1. No database, an empty schema.
  if (!db) return vacio;
  // 2. The schema's fingerprint.
  auto huella = huellaDeEsquema(*db);
  if (!huella) return vacio;
  const std::string clave(codigo);
  const auto ahora = std::chrono::steady_clock::now();
  // 3. A fresh cached schema.
  {
    std::shared_lock g(muCache());
    auto it = cache().find(clave);
    if (it != cache().end() && it->second.huella == huella->first && ahora - it->second.leidoEn < kVidaCache)
      return it->second.esquema;
  }
  // 4. Else read it and keep it.
  auto e = introspectarBase(*db);
  if (e) {
    e->Base = clave;
    std::unique_lock g(muCache());
    cache()[clave] = EntradaCache{*e, huella->first, ahora};
    return *e;
  }
  // 5. Another thread's copy, if it kept one.
  std::shared_lock g(muCache());
  auto it = cache().find(clave);
  if (it != cache().end() && it->second.huella == huella->first) return it->second.esquema;
  return vacio;
}

// ---------------------------------------------------------------- cutting and writing

EsquemaEmpresa scopar(const EsquemaEmpresa& e, std::string_view dept) {
  EsquemaEmpresa out;
  out.Base = e.Base;
  out.Generado = e.Generado;
  out.Huella = e.Huella;
  out.Departamento = aiDeptNormalizar(dept);
  for (const auto& t : e.Tablas) {
    if (!aiDeptEsVisible(out.Departamento, t.Nombre)) continue;
    out.Tablas.push_back(t);
    const std::string n = lowerAscii(t.Nombre);
    if (auto j = e.Joins.find(n); j != e.Joins.end()) out.Joins[n] = j->second;
  }
  return out;
}

std::string quoteJSON(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
          if (c < 0x20) out += fmt::format("\\u{:04x}", c);
          else out += static_cast<char>(c);
      }
      ++i;
    } else {
      escribirUTF8Valido(out, s, i);
    }
  }
  out += '"';
  return out;
}

std::string aiTipoCorto(std::string_view tipo) {
  std::string t = lowerAscii(trim(tipo));
  if (auto p = t.find('('); p != std::string::npos) t = t.substr(0, p);
  t = trim(t);
  if (t.size() > 7 && t.ends_with("unsigned")) t = trim(t.substr(0, t.size() - 8));
  static const std::map<std::string, std::string, std::less<>> kMapa = {
      {"char", "text"},      {"varchar", "text"},  {"character", "text"}, {"tinytext", "text"},
      {"mediumtext", "text"}, {"longtext", "text"}, {"int4", "int"},       {"integer", "int"},
      {"mediumint", "int"},  {"real", "double"},   {"double", "double"},  {"double precision", "double"},
      {"float", "decimal"},  {"numeric", "decimal"}, {"decimal", "decimal"}, {"bigint", "bigint"},
      {"tinyint", "tinyint"}};
  auto it = kMapa.find(t);
  return it == kMapa.end() ? t : it->second;
}

std::string aiEsquemaJSONCompact(const EsquemaEmpresa& e) {
  std::string out = "{\"base\":" + quoteJSON(e.Base) + ",";
  if (!e.Departamento.empty()) out += "\"departamento\":" + quoteJSON(e.Departamento) + ",";
  out += "\"tablas\":[";
  bool primera = true;
  for (const auto& t : e.Tablas) {
    if (!primera) out += ',';
    primera = false;
    out += "{\"tabla\":" + quoteJSON(t.Nombre);
    if (!t.Descripcion.empty()) out += ",\"descripcion\":" + quoteJSON(t.Descripcion);
    if (t.EsVista) out += ",\"vista\":true";
    out += ",\"columnas\":{";
    for (std::size_t i = 0; i < t.Columnas.size(); ++i)
      out += (i ? "," : "") + quoteJSON(t.Columnas[i].Nombre) + ":" + quoteJSON(aiTipoCorto(t.Columnas[i].Tipo));
    out += "}";
    std::string comentarios;
    for (const auto& c : t.Columnas)
      if (!trim(c.Comentario).empty())
        comentarios += (comentarios.empty() ? "" : ",") + quoteJSON(c.Nombre) + ":" + quoteJSON(c.Comentario);
    if (!comentarios.empty()) out += ",\"comentarios\":{" + comentarios + "}";
    if (!t.PK.empty()) {
      out += ",\"pk\":[";
      for (std::size_t i = 0; i < t.PK.size(); ++i) out += (i ? "," : "") + quoteJSON(t.PK[i]);
      out += "]";
    }
    if (!t.Foranea.empty()) {
      out += ",\"fk\":{";
      for (std::size_t i = 0; i < t.Foranea.size(); ++i)
        out += (i ? "," : "") + quoteJSON(t.Foranea[i].Columna) + ":" + quoteJSON(t.Foranea[i].Referencia);
      out += "}";
    }
    if (auto j = e.Joins.find(lowerAscii(t.Nombre)); j != e.Joins.end() && !j->second.empty())
      out += ",\"join\":" + quoteJSON(j->second);
    out += "}";
  }
  out += "]}";
  return out;
}

// ---------------------------------------------------------------- text maps

const TablaEsquema* buscarEsquemaTabla(const EsquemaEmpresa& e, std::string_view tabla) {
  const std::string buscada = lowerAscii(tabla);
  for (const auto& t : e.Tablas)
    if (lowerAscii(t.Nombre) == buscada) return &t;
  return nullptr;
}

Result<std::string> aiColumnList(const EsquemaEmpresa& e, std::string_view tabla) {
  if (!aiCatalogIsVisible(tabla)) return fail("tabla no visible");
  const TablaEsquema* t = buscarEsquemaTabla(e, tabla);
  if (!t) return failf("la tabla {} no existe en esta base", tabla);
  std::string out;
  for (const auto& c : t->Columnas) out += (out.empty() ? "" : ", ") + c.Nombre + " " + aiTipoCorto(c.Tipo);
  return out;
}

std::string aiTableSummary(const EsquemaEmpresa& e, std::string_view tabla) {
  auto d = aiCatalogTables().find(tabla);
  if (d == aiCatalogTables().end()) return {};
  auto cols = aiColumnList(e, tabla);
  if (!cols || trim(*cols).empty()) return {};
  std::string out = fmt::format("- {}: {}\n  Columnas: {}\n", tabla, d->second, *cols);
  if (auto j = aiJoinHints().find(tabla); j != aiJoinHints().end())
    out += fmt::format("  Relaciones: {}\n", j->second);
  return out;
}

namespace {

// The blocks of the tables this company's database has, and how many: a
// map's header counts what it lists, not what the catalogue names.
std::pair<std::string, std::size_t> bloquesDeTablas(const EsquemaEmpresa& e, const std::vector<std::string>& tablas) {
  std::string bloques;
  std::size_t listadas = 0;
  for (const auto& t : tablas)
    if (std::string b = aiTableSummary(e, t); !b.empty()) {
      bloques += b;
      ++listadas;
    }
  return {std::move(bloques), listadas};
}

}  // namespace

std::string aiSchemaMapDepartamento(const EsquemaEmpresa& e, std::string_view dept) {
  const std::string d = aiDeptNormalizar(dept);
  std::vector<std::string> visibles;
  for (const auto& [t, _] : aiCatalogTables())
    if (aiDeptEsVisible(d, t)) visibles.push_back(t);
  std::sort(visibles.begin(), visibles.end());
  const auto [bloques, listadas] = bloquesDeTablas(e, visibles);
  return fmt::format(
             "Base de datos Kovra: {} tablas de negocio visibles para el departamento {}. Cada consulta debe "
             "ceñirse a estas tablas.\n\n",
             listadas, aiDeptLabel(d)) +
         bloques;
}

std::string aiSchemaMapForModules(const EsquemaEmpresa& e, const std::vector<std::string>& claves) {
  const auto tablas = aiSchemaTablesForModules(claves);
  if (tablas.empty()) return aiSchemaMapDepartamento(e, "it");
  std::string lista;
  for (const auto& k : claves) lista += (lista.empty() ? "" : ", ") + k;
  const auto [bloques, listadas] = bloquesDeTablas(e, tablas);
  return fmt::format(
             "Base de datos Kovra: {} tablas relevantes para este informe (de los modulos: {}). Cada consulta debe "
             "ceñirse a estas tablas.\n\n",
             listadas, lista) +
         bloques;
}

}  // namespace kovra::ai
