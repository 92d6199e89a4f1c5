#include "services/orchestrator/entrada.h"

#include "lib/core/localtime.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/text.h"
#include "lib/json/json.h"

namespace kovra::orchestrator {

namespace {

using ojson = nlohmann::ordered_json;

// A record wraps the values it carries in at most four levels of its own
// (record, "op", one operation, its "v"), and every carried value is held to
// the wire limit when it is written, so a record read back is never deeper
// than this. Anything deeper was not written by this code.
constexpr int kProfundidadRegistro = json::kMaxDepth + 4;

// JSON text carried by a record (a raw value, old/new value, parameters),
// read with the wire limit: what could not be read back is never journalled.
ojson crudoAJSON(std::string_view texto, const char* que) {
  auto j = json::parseOrdered(texto);
  if (!j) throw std::runtime_error(std::string(que) + ": " + j.error().message());
  return std::move(*j);
}

std::string mayusculas(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ---- values <-> JSON ------------------------------------------------------

ojson valorAJSON(const Valor& v) {
  return std::visit(
      [](const auto& x) -> ojson {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, Referencia>) {
          ojson o = ojson::object();
          o["v"] = x.Var;
          return o;
        } else if constexpr (std::is_same_v<T, JSONCrudo>) {
          return crudoAJSON(x.texto, "valor JSON");  // throws on bad text; caught by the caller
        } else {
          return x;
        }
      },
      v.raw());
}

// `referencias`: inside operations, {"v": text} is a reference again.
Valor valorDeJSON(const ojson& j, bool referencias) {
  using json = ojson;
  switch (j.type()) {
    case json::value_t::null: return Valor();
    case json::value_t::boolean: return Valor(j.get<bool>());
    case json::value_t::number_integer: return Valor(j.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Valor(static_cast<std::int64_t>(u));
      return Valor(static_cast<double>(u));
    }
    case json::value_t::number_float: return Valor(j.get<double>());
    case json::value_t::string: return Valor(j.get<std::string>());
    case json::value_t::object:
      if (referencias) {
        auto it = j.find("v");
        if (it != j.end() && it->is_string()) return Valor(Referencia{it->get<std::string>()});
      }
      return Valor(JSONCrudo{j.dump()});
    default: return Valor(JSONCrudo{j.dump()});
  }
}

ojson listaTextos(const std::vector<std::string>& l) {
  if (l.empty()) return nullptr;
  return ojson(l);
}

ojson listaValores(const std::vector<Valor>& l) {
  if (l.empty()) return nullptr;
  ojson a = ojson::array();
  for (const auto& v : l) a.push_back(valorAJSON(v));
  return a;
}

std::vector<std::string> textosDe(const ojson& o, const char* clave) {
  std::vector<std::string> out;
  auto it = o.find(clave);
  if (it == o.end() || it->is_null()) return out;
  for (const auto& x : *it) out.push_back(x.get<std::string>());
  return out;
}

std::vector<Valor> valoresDe(const ojson& o, const char* clave, bool referencias) {
  std::vector<Valor> out;
  auto it = o.find(clave);
  if (it == o.end() || it->is_null()) return out;
  if (!it->is_array()) throw std::runtime_error(std::string("\"") + clave + "\" no es una lista");
  for (const auto& x : *it) out.push_back(valorDeJSON(x, referencias));
  return out;
}

std::string textoDe(const ojson& o, const char* clave) {
  auto it = o.find(clave);
  if (it == o.end() || it->is_null()) return {};
  return it->get<std::string>();
}

// "ov", "nv" and "pa" hold any JSON; the record keeps their compact text.
std::string crudoDe(const ojson& o, const char* clave) {
  auto it = o.find(clave);
  if (it == o.end()) return {};
  return it->dump();
}

}  // namespace

bool Contexto::terminado() const {
  if (cancelacion.stop_requested()) return true;
  return plazo && std::chrono::steady_clock::now() >= *plazo;
}

Error Contexto::error() const {
  if (cancelacion.stop_requested()) return Error("context canceled: la espera se canceló");
  return Error("context deadline exceeded: venció el plazo de la espera");
}

std::string claveConCuerpo(std::string_view clave, std::string_view huellaCuerpo) {
  std::string out(clave);
  out += kMarcaCuerpo;
  out += huellaCuerpo;
  return out;
}

std::string claveDeReintento(std::string_view clave) {
  std::string out(clave);
  out += kMarcaReintento;
  return out;
}

std::string primeros60(std::string_view s) {
  if (s.size() <= 60) return std::string(s);
  std::size_t n = 60;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

std::string ahoraLocal(const db::Executor& q) { return localDateTime(q.ahora()); }

bool esIdentificador(std::string_view n) {
  if (n.empty() || n.size() > 64) return false;
  auto letra = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letra(n[0])) return false;
  return std::all_of(n.begin() + 1, n.end(), [&](char c) { return letra(c) || (c >= '0' && c <= '9'); });
}

bool consultaSegura(std::string_view consulta) {
  auto s = trimView(consulta);
  if (s.empty()) return false;
  if (s.find(';') != std::string_view::npos || s.find("--") != std::string_view::npos ||
      s.find("/*") != std::string_view::npos)
    return false;
  std::string up = mayusculas(s);
  return up.starts_with("INSERT ") || up.starts_with("UPDATE ") || up.starts_with("DELETE ");
}

Status validarOperacion(const Operacion& op) {
  const std::string& t = op.Tipo;
  if (t == "insert" || t == "update") {
    if (!esIdentificador(op.Tabla)) return failf("orquestador: tabla no válida: {}", quote(op.Tabla));
    if (op.Columnas.empty() || op.Columnas.size() != op.Valores.size())
      return failf("orquestador: {} con {} columnas y {} valores", t, op.Columnas.size(), op.Valores.size());
    for (const auto& c : op.Columnas)
      if (!esIdentificador(c)) return failf("orquestador: columna no válida: {}", quote(c));
    if (t == "update" && (!esIdentificador(op.IDColumna) || op.IDValor.esNulo()))
      return fail("orquestador: update necesita columna y valor de clave");
    return {};
  }
  if (t == "delete") {
    if (!esIdentificador(op.Tabla) || !esIdentificador(op.IDColumna) || op.IDValor.esNulo())
      return fail("orquestador: delete necesita tabla, columna y valor de clave");
    return {};
  }
  if (t == "headcode") {
    if (!esIdentificador(op.Tabla) || op.Valores.size() < 2)
      return fail("orquestador: headcode necesita tabla, prefijo y semilla");
    return {};
  }
  if (t == "sql") {
    auto c = trimView(op.Consulta);
    if (c.empty()) return fail("orquestador: la operación sql necesita una sentencia");
    if (!consultaSegura(c))
      return failf("orquestador: sentencia no permitida (solo INSERT, UPDATE o DELETE de una sentencia): {}",
                   primeros60(c));
    return {};
  }
  return failf("orquestador: operación desconocida {}", quote(t));
}

Status validar(const Entrada& e) {
  if (trimView(e.Empresa).empty()) return fail("orchestrator: la escritura necesita empresa");
  if (trimView(e.Clave).empty()) return fail("orchestrator: la escritura necesita clave de idempotencia");
  if (trimView(e.Modulo).empty())
    return fail("orchestrator: la escritura necesita módulo (es lo que queda registrado)");
  if (trimView(e.Accion).empty())
    return fail("orchestrator: la escritura necesita acción (es lo que queda registrado)");
  if (!trimView(e.Metodo).empty()) {
    if (!e.Operaciones.empty() || !e.Columnas.empty())
      return fail("orchestrator: un comando duradero no mezcla operaciones ni columnas");
    return {};
  }
  if (!e.Operaciones.empty()) {
    if (e.Operaciones.size() > kMaxOperaciones)
      return failf("orquestador: el lote trae {} operaciones y el tope es {}", e.Operaciones.size(),
                   kMaxOperaciones);
    for (const auto& op : e.Operaciones) TRY_VOID(validarOperacion(op));
    return {};
  }
  if (e.Columnas.size() != e.Valores.size())
    return failf("orchestrator: {} columnas y {} valores no cuadran", e.Columnas.size(), e.Valores.size());
  if (!esIdentificador(e.Tabla)) return failf("orchestrator: nombre de tabla no válido: {}", quote(e.Tabla));
  for (const auto& c : e.Columnas)
    if (!esIdentificador(c)) return failf("orchestrator: nombre de columna no válido: {}", quote(c));
  return {};
}

Result<TextoSinNumero> codificarSinNumero(const Entrada& e) {
  try {
    // Written member by member, in the journal's fixed order, rather than
    // built as a JSON document and dumped: a command's record is made on
    // every save. The rare members that carry values of their own (a plain
    // insert's values, a batch's operations, the before and after images)
    // still go through the document model, which checks and normalises them.
    std::string texto;
    texto.reserve(256 + e.Parametros.size());
    json::Escritor w(texto, false);
    const auto crudo = [&](const ojson& j) { w.crudo(j.dump(-1, ' ', false, ojson::error_handler_t::replace)); };
    const auto textos = [&](const std::vector<std::string>& l) {
      if (l.empty()) return void(w.nulo());
      w.lista();
      for (const auto& t : l) w.texto(t);
      w.fin();
    };
    // The number and the time are put in by conNumero: "c" opens the
    // text and "cr" closes it.
    w.objeto().clave("c").entero(0);
    w.clave("em").texto(e.Empresa);
    w.clave("k").texto(e.Clave);
    w.clave("t").texto(e.Tabla);
    w.clave("co");
    textos(e.Columnas);
    w.clave("v");
    if (e.Valores.empty()) w.nulo();
    else crudo(listaValores(e.Valores));
    if (!e.Operaciones.empty()) {
      ojson ops = ojson::array();
      for (const auto& op : e.Operaciones) {
        ojson x = ojson::object();
        x["ti"] = op.Tipo;
        x["ta"] = op.Tabla;
        x["co"] = listaTextos(op.Columnas);
        x["v"] = listaValores(op.Valores);
        if (!op.IDColumna.empty()) x["ic"] = op.IDColumna;
        if (!op.IDValor.esNulo()) x["iv"] = valorAJSON(op.IDValor);
        if (!op.Consulta.empty()) x["cs"] = op.Consulta;
        if (!op.Publica.empty()) x["pu"] = op.Publica;
        ops.push_back(std::move(x));
      }
      w.clave("op");
      crudo(ops);
    }
    w.clave("m").texto(e.Modulo);
    w.clave("u").texto(e.Usuario);
    w.clave("i").texto(e.IP);
    w.clave("a").texto(e.Accion);
    w.clave("ri").texto(e.RegistroID);
    if (!e.OldValue.empty()) {
      w.clave("ov");
      crudo(crudoAJSON(e.OldValue, "valor anterior"));
    }
    if (!e.NewValue.empty()) {
      w.clave("nv");
      crudo(crudoAJSON(e.NewValue, "valor nuevo"));
    }
    if (!e.Metodo.empty()) w.clave("mt").texto(e.Metodo);
    // The parameters, the largest member, go in as their own text once it
    // is known to read back (JSON within the wire limit, as the reader
    // asks), rather than read into values and written out again.
    if (!e.Parametros.empty()) {
      if (!e.ParametrosComprobados)
        if (auto ok = json::check(e.Parametros); !ok) return fail("parámetros: " + ok.error().message());
      w.clave("pa").crudo(e.Parametros);
    }
    if (!e.Peticion.vacia()) {
      const AuditoriaPeticion& p = e.Peticion;
      w.clave("ap").objeto();
      w.clave("u").texto(p.Usuario).clave("i").texto(p.IP).clave("a").texto(p.Accion);
      w.clave("m").texto(p.Modulo).clave("t").texto(p.Tabla).clave("cr").texto(p.CreadaEn);
      w.fin();
    }
    w.clave("cr").texto("").fin();
    if (!w.ok()) return fail("no se pudo escribir el registro");
    return TextoSinNumero{std::move(texto)};
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
}

std::string conNumero(const TextoSinNumero& t, std::uint64_t correlativo, std::string_view creadaEn) {
  constexpr std::string_view kInicio = R"({"c":0)", kFin = R"("")" "}";
  const std::string_view medio =
      std::string_view(t.texto).substr(kInicio.size(), t.texto.size() - kInicio.size() - kFin.size());
  std::string out = fmt::format(R"({{"c":{})", correlativo);
  out += medio;
  out += ojson(std::string(creadaEn)).dump(-1, ' ', false, ojson::error_handler_t::replace);
  out += '}';
  return out;
}

Result<std::string> codificarRegistro(const Registro& r) {
  ASSIGN_OR_RETURN(auto t, codificarSinNumero(r.entrada));
  return conNumero(t, r.entrada.Correlativo, r.creadaEn);
}

Result<Registro> decodificarRegistro(std::string_view texto) {
  try {
    auto leido = json::parseOrdered(texto, kProfundidadRegistro);
    if (!leido) return std::unexpected(leido.error().wrapped("registro del journal: "));
    ojson o = std::move(*leido);
    if (!o.is_object()) return fail("el registro no es un objeto JSON");
    Registro r;
    Entrada& e = r.entrada;
    e.Correlativo = o.at("c").get<std::uint64_t>();
    e.Empresa = textoDe(o, "em");
    e.Clave = textoDe(o, "k");
    e.Tabla = textoDe(o, "t");
    e.Columnas = textosDe(o, "co");
    e.Valores = valoresDe(o, "v", false);
    if (auto it = o.find("op"); it != o.end() && !it->is_null()) {
      for (const auto& x : *it) {
        Operacion op;
        op.Tipo = textoDe(x, "ti");
        op.Tabla = textoDe(x, "ta");
        op.Columnas = textosDe(x, "co");
        op.Valores = valoresDe(x, "v", true);
        op.IDColumna = textoDe(x, "ic");
        if (auto iv = x.find("iv"); iv != x.end()) op.IDValor = valorDeJSON(*iv, true);
        op.Consulta = textoDe(x, "cs");
        op.Publica = textoDe(x, "pu");
        e.Operaciones.push_back(std::move(op));
      }
    }
    e.Modulo = textoDe(o, "m");
    e.Usuario = textoDe(o, "u");
    e.IP = textoDe(o, "i");
    e.Accion = textoDe(o, "a");
    e.RegistroID = textoDe(o, "ri");
    e.OldValue = crudoDe(o, "ov");
    e.NewValue = crudoDe(o, "nv");
    e.Metodo = textoDe(o, "mt");
    e.Parametros = crudoDe(o, "pa");
    if (auto it = o.find("ap"); it != o.end() && it->is_object()) {
      AuditoriaPeticion& p = e.Peticion;
      p.Usuario = textoDe(*it, "u");
      p.IP = textoDe(*it, "i");
      p.Accion = textoDe(*it, "a");
      p.Modulo = textoDe(*it, "m");
      p.Tabla = textoDe(*it, "t");
      p.CreadaEn = textoDe(*it, "cr");
    }
    r.creadaEn = textoDe(o, "cr");
    return r;
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
}

}  // namespace kovra::orchestrator
