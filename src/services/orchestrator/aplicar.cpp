// Applying one command: one immediate transaction holds the business rows,
// the audit row, the idempotency row and the write record, so they are all
// written together or not at all. Also the orchestrator's tables, the
// failure classification and the quarantine.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "lib/core/fecha.h"
#include "lib/core/hash.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "services/orchestrator/orquestador.h"

namespace kovra::orchestrator {

namespace {

std::string unir(const std::vector<std::string>& partes, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < partes.size(); ++i) {
    if (i) out += sep;
    out += partes[i];
  }
  return out;
}

std::string marcadores(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

// ---- the executor registry ---------------------------------------------------

struct Registro_ {
  std::shared_mutex mu;
  std::map<std::string, EjecutorRegistrado, std::less<>> porNombre;
};
Registro_& registro() {
  static Registro_ r;
  return r;
}

struct Auditoria_ {
  std::shared_mutex mu;
  EscritorAuditoria fn;
  EscritorAuditoriaPeticion peticion;
};
Auditoria_& auditoria() {
  static Auditoria_ a;
  return a;
}

// ---- values --------------------------------------------------------------------

// A value as a statement argument. Lists and objects have no column form.
Result<db::Value> aArgumento(const Valor& v) {
  return std::visit(
      [](const auto& x) -> Result<db::Value> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return db::Value();
        else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                           std::is_same_v<T, double> || std::is_same_v<T, std::string>)
          return db::Value(x);
        else if constexpr (std::is_same_v<T, Referencia>)
          return failf("orquestador: referencia sin resolver {}", quote(x.Var));
        else
          return failf("orquestador: una lista u objeto JSON no cabe en una columna: {}", primeros60(x.texto));
      },
      v.raw());
}

Result<db::Args> aArgumentos(const std::vector<Valor>& vs) {
  db::Args out;
  out.reserve(vs.size());
  for (const auto& v : vs) {
    ASSIGN_OR_RETURN(auto a, aArgumento(v));
    out.push_back(std::move(a));
  }
  return out;
}

Valor deColumna(const db::Value& v) {
  return std::visit(
      [](const auto& x) -> Valor {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return Valor();
        else if constexpr (std::is_same_v<T, db::Blob>) return Valor(std::string(x.begin(), x.end()));
        else return Valor(x);
      },
      v.raw());
}

// `valorEntero`: integers as they are, floats truncated, text by its leading
// decimal integer, anything else 0.
std::int64_t valorEntero(const Valor& v) {
  if (auto* i = std::get_if<std::int64_t>(&v.raw())) return *i;
  if (auto* d = std::get_if<double>(&v.raw())) return std::isfinite(*d) ? static_cast<std::int64_t>(*d) : 0;
  if (auto* s = std::get_if<std::string>(&v.raw())) {
    std::string_view t = *s;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    std::int64_t n = 0;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    (void)p;
    return ec == std::errc() ? n : 0;
  }
  return 0;
}

std::string valorTexto(const Valor& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "";
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(x);
        else if constexpr (std::is_same_v<T, double>) return fmt::format("{}", x);
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else if constexpr (std::is_same_v<T, Referencia>) return x.Var;
        else return x.texto;
      },
      v.raw());
}

// ---- the batch -------------------------------------------------------------------

struct VariablesLote {
  std::int64_t ultimoID = 0;
  std::optional<Valor> headcode;
  std::map<std::string, Valor, std::less<>> publicadas;

  Result<Valor> variable(const std::string& nombre) const {
    if (nombre == "ultimo") {
      if (ultimoID == 0) return fail("orquestador: se pidió el último id antes de crear nada");
      return Valor(ultimoID);
    }
    if (nombre == "headcode") {
      if (!headcode) return fail("orquestador: se pidió el HeadCode antes de calcularlo");
      return *headcode;
    }
    auto it = publicadas.find(nombre);
    if (it == publicadas.end()) return failf("orquestador: referencia desconocida {}", quote(nombre));
    return it->second;
  }

  Result<Valor> resolver(const Valor& v) const {
    if (auto* r = std::get_if<Referencia>(&v.raw())) return variable(r->Var);
    if (auto* j = std::get_if<JSONCrudo>(&v.raw())) {
      // An object {"v": name} is a reference that came back from JSON.
      auto dec = decodificarReferencia(j->texto);
      if (dec) return variable(*dec);
      return v;
    }
    if (auto* d = std::get_if<double>(&v.raw())) {
      // Numbers that travelled through JSON as floats become integers again.
      if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18)
        return Valor(static_cast<std::int64_t>(*d));
      return v;
    }
    return v;
  }

  static std::optional<std::string> decodificarReferencia(const std::string& texto) {
    auto leido = json::parse(texto);
    if (!leido || !leido->is_object()) return std::nullopt;
    const nlohmann::json& j = *leido;
    auto it = j.find("v");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
};

// The end of an application's time limit, of the kind a busy database
// gives: the writer tries the command again, as it would after a lock.
Error plazoVencido(const Contexto& ctx) { return Error(ctx.error().message(), ErrorKind::Busy); }

bool empiezaConInsert(std::string_view consulta) {
  auto s = trimView(consulta);
  if (s.size() < 7) return false;
  std::string cab = lowerAscii(s.substr(0, 7));
  return cab == "insert ";
}

Result<std::int64_t> aplicarOperaciones(const Contexto& ctx, db::Tx& tx, const std::vector<Operacion>& ops) {
  VariablesLote vars;
  std::int64_t resultado = 0;
  for (const auto& op : ops) {
    if (ctx.terminado()) return std::unexpected(plazoVencido(ctx));
    // 1. The table of every step but sql.
    if (op.Tipo != "sql" && !esIdentificador(op.Tabla))
      return failf("orquestador: tabla de operación no válida: {}", quote(op.Tabla));
    // 2. Values.
    std::vector<Valor> valores;
    valores.reserve(op.Valores.size());
    for (const auto& v : op.Valores) {
      ASSIGN_OR_RETURN(auto r, vars.resolver(v));
      valores.push_back(std::move(r));
    }
    // 3. Apply it by its kind.
    if (op.Tipo == "sql") {
      auto c = trimView(op.Consulta);
      if (!consultaSegura(c)) return failf("orquestador: sentencia no permitida: {}", primeros60(c));
      ASSIGN_OR_RETURN(auto args, aArgumentos(valores));
      if (!op.Publica.empty()) {
        ASSIGN_OR_RETURN(auto fila, tx.queryRow(c, args));
        if (!fila || fila->size() == 0)
          return failf("orquestador: la sentencia que publica {} no devolvió ninguna fila", quote(op.Publica));
        vars.publicadas[op.Publica] = deColumna((*fila)[0]);
      } else {
        ASSIGN_OR_RETURN(auto er, tx.exec(c, args));
        // Only an insert generates an id; the connection's last insert id
        // after an update or delete belongs to some earlier statement.
        if (empiezaConInsert(c) && er.rowsAffected > 0 && er.lastInsertId > 0) {
          vars.ultimoID = er.lastInsertId;
          if (resultado == 0) resultado = er.lastInsertId;
        }
      }
    } else if (op.Tipo == "insert") {
      if (op.Columnas.empty() || op.Columnas.size() != valores.size())
        return failf("orquestador: insert con {} columnas y {} valores", op.Columnas.size(), valores.size());
      for (const auto& c : op.Columnas)
        if (!esIdentificador(c)) return failf("orquestador: columna no válida: {}", quote(c));
      ASSIGN_OR_RETURN(auto args, aArgumentos(valores));
      ASSIGN_OR_RETURN(auto er, tx.exec("INSERT INTO " + op.Tabla + " (" + unir(op.Columnas, ",") + ") VALUES (" +
                                            marcadores(op.Columnas.size()) + ")",
                                        args));
      vars.ultimoID = er.lastInsertId;
      if (resultado == 0) resultado = er.lastInsertId;
    } else if (op.Tipo == "update") {
      ASSIGN_OR_RETURN(auto clave, vars.resolver(op.IDValor));
      if (!esIdentificador(op.IDColumna))
        return failf("orquestador: columna de clave no válida: {}", quote(op.IDColumna));
      std::vector<std::string> sets;
      for (const auto& c : op.Columnas) {
        if (!esIdentificador(c)) return failf("orquestador: columna no válida: {}", quote(c));
        sets.push_back(c + "=?");
      }
      ASSIGN_OR_RETURN(auto args, aArgumentos(valores));
      ASSIGN_OR_RETURN(auto argClave, aArgumento(clave));
      args.push_back(std::move(argClave));
      TRY_VOID(tx.exec("UPDATE " + op.Tabla + " SET " + unir(sets, ",") + " WHERE " + op.IDColumna + "=?", args));
      resultado = valorEntero(clave);
    } else if (op.Tipo == "delete") {
      ASSIGN_OR_RETURN(auto clave, vars.resolver(op.IDValor));
      if (!esIdentificador(op.IDColumna))
        return failf("orquestador: columna de clave no válida: {}", quote(op.IDColumna));
      ASSIGN_OR_RETURN(auto argClave, aArgumento(clave));
      TRY_VOID(tx.exec("DELETE FROM " + op.Tabla + " WHERE " + op.IDColumna + "=?", {argClave}));
      resultado = valorEntero(clave);
    } else if (op.Tipo == "headcode") {
      if (valores.size() < 2) return fail("orquestador: headcode necesita prefijo y semilla");
      const std::string prefijo = valorTexto(valores[0]);
      const std::string semilla = valorTexto(valores[1]);
      ASSIGN_OR_RETURN(auto maximo, tx.scalar("SELECT MAX(HeadCode) FROM " + op.Tabla +
                                                  " WHERE HeadLevel=4 AND HeadCode LIKE ?",
                                              {prefijo + "%"}));
      // Worked example: prefix 113100, seed 1131000001; with 1131000007 the
      // highest level-4 code the next one is 1131000008, with none the seed.
      std::int64_t candidato = 0;
      {
        auto [p, ec] = std::from_chars(semilla.data(), semilla.data() + semilla.size(), candidato);
        if (ec != std::errc() || p != semilla.data() + semilla.size()) candidato = 0;
      }
      if (maximo && !maximo->isNull()) {
        std::int64_t m = maximo->integer();
        if (m != 0 && m >= candidato) candidato = m + 1;
      }
      vars.headcode = Valor(candidato);
    } else {
      return failf("orquestador: operación desconocida {}", quote(op.Tipo));
    }
  }
  // 4. A batch of inserts alone answers with its first generated id.
  if (resultado == 0 && vars.ultimoID > 0) resultado = vars.ultimoID;
  return resultado;
}

Result<SalidaEjecutor> aplicarComando(const Contexto& ctx, db::Tx& tx, const Registro& r, const Ejecutores* propios) {
  auto ej = propios ? propios->buscar(r.entrada.Metodo) : ejecutorRegistrado(r.entrada.Metodo);
  if (!ej) return failf("orchestrator: no hay ejecutor para el método {}", quote(r.entrada.Metodo));
  SalidaEjecutor s;
  if (ej->conSalida) {
    ASSIGN_OR_RETURN(s, ej->conSalida(ctx, tx, r.entrada));
  } else {
    ASSIGN_OR_RETURN(s.registroID, ej->simple(ctx, tx, r.entrada));
  }
  if (!s.salida.empty())
    TRY_VOID(tx.exec("INSERT OR REPLACE INTO orquestador_salidas (correlativo, salida) VALUES (?,?)",
                     {static_cast<std::int64_t>(r.entrada.Correlativo), s.salida}));
  return s;
}

}  // namespace

// ---- keys -------------------------------------------------------------------------

namespace {

enum class FormaClave { Simple, ConCuerpo, DeReintento };

struct ClaveLeida {
  std::string_view familia;  // the key without its mark
  FormaClave forma = FormaClave::Simple;
};

ClaveLeida leerClave(std::string_view k) {
  if (k.ends_with(kMarcaReintento)) return {k.substr(0, k.size() - kMarcaReintento.size()), FormaClave::DeReintento};
  if (auto p = k.rfind(kMarcaCuerpo); p != std::string_view::npos) return {k.substr(0, p), FormaClave::ConCuerpo};
  return {k, FormaClave::Simple};
}

// The rows of one family marked with `marca`: the range of keys that begin
// with family + marca (keys compare byte by byte).
std::pair<std::string, std::string> rangoDeFamilia(std::string_view familia, std::string_view marca) {
  std::string desde(familia);
  desde += marca;
  std::string hasta = desde;
  hasta.back() = static_cast<char>(hasta.back() + 1);
  return {std::move(desde), std::move(hasta)};
}

}  // namespace

std::string claveGuardada(std::string_view clave, std::uint64_t correlativo) {
  const ClaveLeida k = leerClave(clave);
  if (k.forma != FormaClave::DeReintento) return std::string(clave);
  // Every write of a retry key gets a row of its own, so a document sent
  // again after the window is stored beside the first under its family.
  return fmt::format("{}{}:{}", k.familia, kMarcaReintento, correlativo);
}

Result<std::optional<std::int64_t>> aplicacionPrevia(db::Executor& q, std::string_view clave,
                                                     std::string_view creadaEn) {
  const ClaveLeida k = leerClave(clave);
  const std::string familia(k.familia);
  if (k.forma == FormaClave::Simple) {
    ASSIGN_OR_RETURN(auto c, q.scalar("SELECT correlativo FROM orchestrator_claves WHERE clave=?", {familia}));
    if (!c) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{c->integer()};
  }
  const std::string_view marca = k.forma == FormaClave::ConCuerpo ? kMarcaCuerpo : kMarcaReintento;
  auto [desde, hasta] = rangoDeFamilia(familia, k.forma == FormaClave::ConCuerpo ? std::string(marca)
                                                                                 : std::string(marca) + ":");
  // A row stored under the bare family was written before keys carried
  // their form: it answers as it always did, a retry key's judged by its
  // time like any other.
  ASSIGN_OR_RETURN(auto filas, q.query("SELECT clave, correlativo, creada_en FROM orchestrator_claves "
                                       "WHERE clave=? OR (clave>=? AND clave<?) ORDER BY creada_en DESC, correlativo DESC",
                                       {familia, desde, hasta}));
  if (filas.empty()) return std::optional<std::int64_t>{};
  if (k.forma == FormaClave::ConCuerpo) {
    std::optional<std::int64_t> antigua;
    bool otroCuerpo = false;
    for (const auto& f : filas) {
      const std::string c = f[0].text();
      if (c == clave) return std::optional<std::int64_t>{f[1].integer()};
      if (c == familia) antigua = f[1].integer();
      else otroCuerpo = true;
    }
    if (otroCuerpo) return std::unexpected(validationError(std::string(kClaveUsadaConOtroCuerpo), 422));
    return antigua;
  }
  // A retry key: the newest write of the family, if it is recent enough.
  const auto& ultima = filas.rows.front();
  const std::int64_t correlativo = ultima[1].integer();
  if (creadaEn.empty()) return std::optional<std::int64_t>{correlativo};
  const auto ahora = segundosDeHoraLocal(creadaEn);
  const auto entonces = segundosDeHoraLocal(ultima[2].text());
  // A time that cannot be read (or one ahead of this record's: the clock
  // was set back) keeps the earlier answer: a lost repeat costs a retry, a
  // doubled document costs the books.
  if (!ahora || !entonces || *ahora - *entonces <= kVentanaReintento.count())
    return std::optional<std::int64_t>{correlativo};
  return std::optional<std::int64_t>{};
}

// ---- registry -------------------------------------------------------------------

void RegistrarEjecutor(const std::string& nombre, Ejecutor fn) {
  if (trimView(nombre).empty() || !fn) return;
  std::unique_lock lk(registro().mu);
  registro().porNombre[nombre] = EjecutorRegistrado{std::move(fn), {}};
}

void RegistrarEjecutorConSalida(const std::string& nombre, EjecutorConSalida fn) {
  if (trimView(nombre).empty() || !fn) return;
  std::unique_lock lk(registro().mu);
  registro().porNombre[nombre] = EjecutorRegistrado{{}, std::move(fn)};
}

bool Ejecutores::registrar(const std::string& nombre, Ejecutor fn) {
  if (trimView(nombre).empty() || !fn) return false;
  std::unique_lock lk(mu_);
  return porNombre_.emplace(nombre, EjecutorRegistrado{std::move(fn), {}}).second;
}

bool Ejecutores::registrarConSalida(const std::string& nombre, EjecutorConSalida fn) {
  if (trimView(nombre).empty() || !fn) return false;
  std::unique_lock lk(mu_);
  return porNombre_.emplace(nombre, EjecutorRegistrado{{}, std::move(fn)}).second;
}

std::optional<EjecutorRegistrado> Ejecutores::buscar(std::string_view nombre) const {
  std::shared_lock lk(mu_);
  auto it = porNombre_.find(nombre);
  if (it == porNombre_.end()) return std::nullopt;
  return it->second;
}

std::optional<EjecutorRegistrado> ejecutorRegistrado(const std::string& nombre) {
  std::shared_lock lk(registro().mu);
  auto it = registro().porNombre.find(nombre);
  if (it == registro().porNombre.end()) return std::nullopt;
  return it->second;
}

void setAuditWriter(EscritorAuditoria fn) {
  std::unique_lock lk(auditoria().mu);
  auditoria().fn = std::move(fn);
}

void setRequestAuditWriter(EscritorAuditoriaPeticion fn) {
  std::unique_lock lk(auditoria().mu);
  auditoria().peticion = std::move(fn);
}

namespace {

// The submitting request's audit row, when the entry carries one.
Status escribirAuditoriaPeticion(db::Tx& tx, const Entrada& e) {
  if (e.Peticion.vacia()) return {};
  EscritorAuditoriaPeticion fn;
  {
    std::shared_lock lk(auditoria().mu);
    fn = auditoria().peticion;
  }
  if (!fn) return {};
  if (auto a = fn(tx, e.Peticion); !a)
    return std::unexpected(a.error().wrapped(
        fmt::format("orchestrator: sin el rastro de la petición no entra la escritura (correlativo {}): ",
                    e.Correlativo)));
  return {};
}

}  // namespace

Result<std::int64_t> insertorGenerico(const Contexto&, db::Tx& tx, const Entrada& e) {
  if (!esIdentificador(e.Tabla)) return failf("orquestador: nombre de tabla no válido: {}", quote(e.Tabla));
  if (e.Columnas.empty()) return fail("orquestador: la escritura no indica columnas");
  for (const auto& c : e.Columnas)
    if (!esIdentificador(c)) return failf("orquestador: nombre de columna no válido: {}", quote(c));
  // The values go in as the record holds them; references are a batch thing.
  ASSIGN_OR_RETURN(auto args, aArgumentos(e.Valores));
  ASSIGN_OR_RETURN(auto er, tx.exec("INSERT INTO " + e.Tabla + " (" + unir(e.Columnas, ",") + ") VALUES (" +
                                        marcadores(e.Columnas.size()) + ")",
                                    args));
  return er.lastInsertId;
}

namespace {
Status filaDeCuarentena(db::Tx& tx, const Error& err, int intentos, const Registro& r, const std::string& json);
void anunciarCuarentena(const Error& err, int intentos, const Registro& r);
}  // namespace

// ---- one application ----------------------------------------------------------------

Status Orquestador::esperarSincronizado(const EnVuelo& v) {
  {
    std::lock_guard lk(mu_);
    if (!v.hecho && parado_)
      return std::unexpected(Error("orchestrator: el orquestador está parado", ErrorKind::Stopped));
  }
  // Flushed by its submitter or the writer thread, or, when neither has
  // started, here.
  return sincronizarHasta(v);
}

Result<SalidaEjecutor> Orquestador::aplicarEnTx(db::Tx& tx, const Registro& r) {
  const Entrada& e = r.entrada;
  const auto n = static_cast<std::int64_t>(e.Correlativo);
  // 1. A bounded application.
  Contexto ctx = Contexto::conPlazo(cfg_.TimeoutAplicar);
  // The request's audit row comes first, as when the request wrote it before
  // submitting; a resent command that writes nothing else still gets it.
  TRY_VOID(escribirAuditoriaPeticion(tx, e));
  // 2-4. A key that answers this record is answered with the earlier
  //      application, writing nothing; a caller's key sent before with
  //      another body is refused.
  ASSIGN_OR_RETURN(auto conocida, aplicacionPrevia(tx, e.Clave, r.creadaEn));
  if (conocida) {
    SalidaEjecutor previa;
    auto previo = tx.queryRow("SELECT e.registro_id, COALESCE(s.salida, '') FROM orchestrator_escrituras e "
                              "LEFT JOIN orquestador_salidas s ON s.correlativo = e.correlativo WHERE e.correlativo=?",
                              {*conocida});
    if (previo && *previo) previa = {(**previo)[0].integer(), (**previo)[1].text()};
    previa.duplicado = true;
    return previa;
  }
  // 5. Dispatch.
  std::int64_t registroID = 0;
  std::string salida;
  if (!trimView(e.Metodo).empty()) {
    ASSIGN_OR_RETURN(auto s, aplicarComando(ctx, tx, r, cfg_.ejecutores.get()));
    registroID = s.registroID;
    salida = std::move(s.salida);
  } else if (!e.Operaciones.empty()) {
    ASSIGN_OR_RETURN(registroID, aplicarOperaciones(ctx, tx, e.Operaciones));
  } else {
    ASSIGN_OR_RETURN(registroID, aplicar_(ctx, tx, e));
  }
  // 6. The audit row.
  std::int64_t auditID = 0;
  {
    EscritorAuditoria fn;
    {
      std::shared_lock lk(auditoria().mu);
      fn = auditoria().fn;
    }
    if (fn) {
      auto a = fn(tx, r, registroID);
      if (!a)
        return std::unexpected(a.error().wrapped(
            fmt::format("orchestrator: sin rastro no entra la escritura (correlativo {}): ", n)));
      auditID = *a;
    }
  }
  // 7. The idempotency row.
  TRY_VOID(tx.exec("INSERT INTO orchestrator_claves (clave, correlativo, tabla, modulo, creada_en) VALUES (?,?,?,?,?)",
                   {claveGuardada(e.Clave, e.Correlativo), n, e.Tabla, e.Modulo, r.creadaEn}));
  // 8. The write record.
  TRY_VOID(tx.exec("INSERT INTO orchestrator_escrituras (correlativo, clave, tabla, registro_id, modulo, usuario, ip, "
                   "accion, audit_id, creada_en, aplicada_en) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                   {n, e.Clave, e.Tabla, registroID, e.Modulo, e.Usuario, e.IP, e.Accion, auditID, r.creadaEn,
                    ahoraLocal(tx)}));
  // The statements cannot be interrupted mid-way; an application that ran
  // past its limit is rolled back and counts as a transient failure.
  if (ctx.terminado()) return std::unexpected(plazoVencido(ctx));
  return SalidaEjecutor{registroID, std::move(salida)};
}

Result<SalidaEjecutor> Orquestador::aplicarUna(const Registro& r, const EnVuelo* vuelo) {
  // One immediate transaction holds the command's rows, its audit row, its
  // idempotency row and its write record.
  ASSIGN_OR_RETURN(auto tx, db_->begin());
  ASSIGN_OR_RETURN(auto s, aplicarEnTx(tx, r));
  // 9. Commit, never before the journal holds the command: a record taken
  //    while its flush ran waits for that flush here (its rows so far are
  //    only in this open transaction).
  if (vuelo) TRY_VOID(esperarSincronizado(*vuelo));
  TRY_VOID(tx.commit());
  return s;
}

Result<std::vector<Orquestador::EnLote>> Orquestador::aplicarLote(const std::vector<Registro>& lote,
                                                                  const EnVuelo* ultimoEnVuelo) {
  // The commands one after another in one immediate transaction, each as
  // aplicarUna would apply it but under a savepoint of its own: a command
  // refused for good is rolled back alone and set aside in this same
  // transaction, so the others still commit and nothing it wrote (a number
  // it took included) survives. One commit makes the group durable
  // together. A failure that may pass (busy, a time limit), a disk that
  // refuses, or a savepoint or quarantine row that fails rolls the whole
  // group back: the caller then applies the commands one at a time, with
  // the usual retries and fault handling.
  ASSIGN_OR_RETURN(auto tx, db_->begin());
  std::vector<EnLote> salidas;
  salidas.reserve(lote.size());
  for (const auto& r : lote) {
    TRY_VOID(tx.exec("SAVEPOINT orden"));
    auto s = aplicarEnTx(tx, r);
    if (s) {
      TRY_VOID(tx.exec("RELEASE SAVEPOINT orden"));
      salidas.push_back(EnLote{std::move(*s), std::nullopt});
      continue;
    }
    if (esFalloTransitorio(s.error()) || esFalloDeDisco(s.error()) || is(s.error(), ErrorKind::BaseDanada))
      return std::unexpected(s.error());
    TRY_VOID(tx.exec("ROLLBACK TO SAVEPOINT orden"));
    TRY_VOID(apartarEnTx(tx, s.error(), 1, r));
    TRY_VOID(tx.exec("RELEASE SAVEPOINT orden"));
    salidas.push_back(EnLote{std::nullopt, s.error()});
  }
  // Never committed before the journal holds every command of the group:
  // the records still in flight are covered by the flush of the last one.
  // A failed flush (those records were never accepted) or a stop rolls the
  // group back.
  if (ultimoEnVuelo) TRY_VOID(esperarSincronizado(*ultimoEnVuelo));
  TRY_VOID(tx.commit());
  for (std::size_t i = 0; i < lote.size(); ++i)
    if (salidas[i].rechazo) anunciarCuarentena(*salidas[i].rechazo, 1, lote[i]);
  return salidas;
}

Result<Resultado> Orquestador::resultadoDe(std::uint64_t n, const std::string& clave) {
  Resultado res;
  res.Correlativo = n;
  ASSIGN_OR_RETURN(auto fila, db_->queryRow("SELECT e.registro_id, COALESCE(s.salida, '') FROM orchestrator_escrituras e "
                                            "LEFT JOIN orquestador_salidas s ON s.correlativo = e.correlativo "
                                            "WHERE e.correlativo=?",
                                            {static_cast<std::int64_t>(n)}));
  if (!fila) {
    // Answered as a duplicate: the answer of the application that owns the key.
    res.Duplicado = true;
    ASSIGN_OR_RETURN(auto previa, aplicacionPrevia(*db_, clave, {}));
    if (previa) {
      ASSIGN_OR_RETURN(fila, db_->queryRow("SELECT e.registro_id, COALESCE(s.salida, '') FROM orchestrator_escrituras e "
                                           "LEFT JOIN orquestador_salidas s ON s.correlativo = e.correlativo "
                                           "WHERE e.correlativo=?",
                                           {*previa}));
    }
  }
  if (fila) {
    res.RegistroID = (*fila)[0].integer();
    res.Salida = (*fila)[1].text();
  }
  return res;
}

// ---- tables, classification, quarantine -------------------------------------------------

Status crearEsquema(db::Pool& db) {
  static const char* const kEsquema[] = {
      "CREATE TABLE IF NOT EXISTS orchestrator_claves ("
      " clave VARCHAR(191) NOT NULL PRIMARY KEY,"
      " correlativo INTEGER NOT NULL,"
      " tabla VARCHAR(128) NOT NULL DEFAULT '',"
      " modulo VARCHAR(64) NOT NULL DEFAULT '',"
      " creada_en VARCHAR(32) NOT NULL DEFAULT '')",
      "CREATE TABLE IF NOT EXISTS orchestrator_escrituras ("
      " correlativo INTEGER NOT NULL PRIMARY KEY,"
      " clave VARCHAR(191) NOT NULL,"
      " tabla VARCHAR(128) NOT NULL,"
      " registro_id INTEGER NOT NULL DEFAULT 0,"
      " modulo VARCHAR(64) NOT NULL DEFAULT '',"
      " usuario VARCHAR(128) NOT NULL DEFAULT '',"
      " ip VARCHAR(64) NOT NULL DEFAULT '',"
      " accion VARCHAR(64) NOT NULL DEFAULT '',"
      " audit_id INTEGER NOT NULL DEFAULT 0,"
      " creada_en VARCHAR(32) NOT NULL DEFAULT '',"
      " aplicada_en VARCHAR(32) NOT NULL DEFAULT '')",
      "CREATE INDEX IF NOT EXISTS idx_orch_escrituras_aplicada ON orchestrator_escrituras (aplicada_en)",
      "CREATE TABLE IF NOT EXISTS orquestador_fallos ("
      " correlativo INTEGER NOT NULL PRIMARY KEY,"
      " clave VARCHAR(191) NOT NULL DEFAULT '',"
      " tabla VARCHAR(128) NOT NULL DEFAULT '',"
      " modulo VARCHAR(64) NOT NULL DEFAULT '',"
      " accion VARCHAR(64) NOT NULL DEFAULT '',"
      " intentos INTEGER NOT NULL DEFAULT 0,"
      " clase VARCHAR(16) NOT NULL DEFAULT '',"
      " error TEXT NOT NULL DEFAULT '',"
      " entrada TEXT NOT NULL DEFAULT '',"
      " creada_en VARCHAR(32) NOT NULL DEFAULT '',"
      " fallada_en VARCHAR(32) NOT NULL DEFAULT '')",
      "CREATE TABLE IF NOT EXISTS orquestador_salidas ("
      " correlativo INTEGER NOT NULL PRIMARY KEY,"
      " salida TEXT NOT NULL DEFAULT '')",
      // The database's identity, which its journal names (one row, id 1).
      "CREATE TABLE IF NOT EXISTS orquestador_identidad ("
      " id INTEGER NOT NULL PRIMARY KEY,"
      " base VARCHAR(32) NOT NULL,"
      " creada_en VARCHAR(32) NOT NULL DEFAULT '')",
      // Journals set aside at start, never applied.
      "CREATE TABLE IF NOT EXISTS orquestador_apartados ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " archivo TEXT NOT NULL,"
      " motivo TEXT NOT NULL DEFAULT '',"
      " ultimo INTEGER NOT NULL DEFAULT 0,"
      " apartado_en VARCHAR(32) NOT NULL DEFAULT '')",
  };
  for (const char* sql : kEsquema)
    if (auto r = db.exec(sql); !r) return wrap(r.error(), "orchestrator: esquema: ");
  return {};
}

bool esFalloTransitorio(const Error& e) {
  // By kind, never by words: a business refusal may well say "bloqueo" or
  // "timeout" and must still be refused at once. Busy is what the
  // persistence layer gives SQLite's busy and locked result codes (snapshot
  // conflicts included) and what an application that outran its time limit
  // reports; anywhere in the chain, since wrappers keep their cause.
  return is(e, ErrorKind::Busy);
}

bool esFalloDeDisco(const Error& e) { return is(e, ErrorKind::DiscoLleno) || is(e, ErrorKind::EscrituraDisco); }

namespace {

Status filaDeCuarentena(db::Tx& tx, const Error& err, int intentos, const Registro& r, const std::string& json) {
  const Entrada& e = r.entrada;
  const char* clase = esFalloTransitorio(err) ? "transitorio" : "permanente";
  TRY_VOID(tx.exec("INSERT OR REPLACE INTO orquestador_fallos (correlativo, clave, tabla, modulo, accion, "
                   "intentos, clase, error, entrada, creada_en, fallada_en) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                   {static_cast<std::int64_t>(e.Correlativo), e.Clave, e.Tabla, e.Modulo, e.Accion, intentos, clase,
                    err.message(), json, r.creadaEn, ahoraLocal(tx)}));
  return {};
}

void anunciarCuarentena(const Error& err, int intentos, const Registro& r) {
  fmt::print(stdout, "orchestrator: escritura {} apartada en cuarentena ({}, {} intento(s)): {}\n",
             r.entrada.Correlativo, esFalloTransitorio(err) ? "transitorio" : "permanente", intentos,
             err.message());
  std::fflush(stdout);
}

}  // namespace

Status Orquestador::apartarEnTx(db::Tx& tx, const Error& err, int intentos, const Registro& r) {
  auto json = codificarRegistro(r);
  if (!json) return wrap(json.error(), "no se pudo serializar la entrada: ");
  const Entrada& e = r.entrada;
  if (e.Peticion.vacia()) return filaDeCuarentena(tx, err, intentos, r, *json);
  // With the submitting request's audit row; a failing audit chain must not
  // keep the refusal from being set aside (as ponerEnCuarentena).
  TRY_VOID(tx.exec("SAVEPOINT cuarentena"));
  Status con = filaDeCuarentena(tx, err, intentos, r, *json);
  if (con) con = escribirAuditoriaPeticion(tx, e);
  if (!con) {
    if (esFalloDeDisco(con.error())) return con;
    fmt::print(stderr, "orchestrator: escritura {} apartada sin el rastro de su petición: {}\n", e.Correlativo,
               con.error().message());
    TRY_VOID(tx.exec("ROLLBACK TO SAVEPOINT cuarentena"));
    TRY_VOID(filaDeCuarentena(tx, err, intentos, r, *json));
  }
  TRY_VOID(tx.exec("RELEASE SAVEPOINT cuarentena"));
  return {};
}

Status Orquestador::ponerEnCuarentena(const Error& err, int intentos, const Registro& r) {
  // 1. The record as the journal has it, always in clear.
  auto json = codificarRegistro(r);
  if (!json) return wrap(json.error(), "no se pudo serializar la entrada: ");
  // 2. In a transaction of its own (the command's was rolled back), with the
  //    submitting request's audit row: a refused command's request is
  //    audited as an applied one's, once.
  const Entrada& e = r.entrada;
  auto apartar = [&](bool conPeticion) -> Status {
    ASSIGN_OR_RETURN(auto tx, db_->begin());
    TRY_VOID(filaDeCuarentena(tx, err, intentos, r, *json));
    if (conPeticion) TRY_VOID(escribirAuditoriaPeticion(tx, e));
    return tx.commit();
  };
  // A failing audit chain must not keep the refusal from being set aside;
  // a disk that refused the write refuses the second try too, and while it
  // lasts the writer probes with this very write, so it stays quiet.
  if (auto s = apartar(!e.Peticion.vacia()); !s) {
    if (e.Peticion.vacia() || esFalloDeDisco(s.error())) return s;
    fmt::print(stderr, "orchestrator: escritura {} apartada sin el rastro de su petición: {}\n", e.Correlativo,
               s.error().message());
    TRY_VOID(apartar(false));
  }
  // 3. Announce the quarantine.
  anunciarCuarentena(err, intentos, r);
  return {};
}

// ---- the audit row -----------------------------------------------------------------------

std::string CalcularHashAuditoria(std::string_view prevHash, std::int64_t id, std::string_view usuario,
                                  std::string_view accion, std::string_view modulo, std::string_view tabla,
                                  std::string_view registroID, std::string_view oldValue, std::string_view newValue,
                                  std::string_view ip, std::string_view creadaEn) {
  std::string texto = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", prevHash, id, usuario, accion, modulo, tabla,
                                  registroID, oldValue, newValue, ip, creadaEn);
  return sha256Hex(texto);
}

Result<std::int64_t> escribirAuditoriaTx(db::Tx& tx, const Registro& r, std::int64_t registroID,
                                         std::mutex& muAuditoria) {
  const Entrada& e = r.entrada;
  // The database write lock is already held (immediate transaction); the
  //    audit mutex comes second.
  std::lock_guard lk(muAuditoria);
  ASSIGN_OR_RETURN(auto prev, tx.scalar("SELECT record_hash FROM audit_log ORDER BY id DESC LIMIT 1"));
  std::string prevHash = (prev && !prev->isNull() && !prev->text().empty()) ? prev->text() : "GENESIS";
  // The row's texts.
  std::string registro = e.RegistroID;
  if (registro.empty() && registroID > 0) registro = std::to_string(registroID);
  const std::string creada = r.creadaEn.empty() ? ahoraLocal(tx) : r.creadaEn;
  const std::string usuario = e.Usuario.empty() ? "system" : e.Usuario;
  const std::string ip = e.IP.empty() ? "127.0.0.1" : e.IP;
  // The row, with an empty hash.
  ASSIGN_OR_RETURN(auto ins, tx.exec("INSERT INTO audit_log (user_id, action, module, table_name, record_id, "
                                     "old_value, new_value, ip_address, created_at, prev_hash, record_hash) "
                                     "VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                                     {usuario, e.Accion, e.Modulo, e.Tabla, registro, e.OldValue, e.NewValue, ip,
                                      creada, prevHash, ""}));
  const std::int64_t id = ins.lastInsertId;
  // Its hash, in the plain form.
  std::string hash = CalcularHashAuditoria(prevHash, id, usuario, e.Accion, e.Modulo, e.Tabla, registro, e.OldValue,
                                           e.NewValue, ip, creada);
  TRY_VOID(tx.exec("UPDATE audit_log SET record_hash=? WHERE id=? AND record_hash=''", {hash, id}));
  return id;
}

}  // namespace kovra::orchestrator
