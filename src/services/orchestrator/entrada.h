// The command record of the write orchestrator: what a submitter hands in
// (`Entrada`), the steps of a batch (`Operacion`), the answer (`Resultado`),
// the executor shapes, and the checks run before anything is numbered.
//
// A record takes one of three shapes, chosen by which fields are filled:
//   1. a named command: `Metodo` + `Parametros` (JSON text), run by the
//      executor registered under that name;
//   2. a batch: `Operaciones`, applied in order inside one transaction;
//   3. a plain insert: `Tabla`, `Columnas`, `Valores`.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/core/error.h"

namespace kovra::db {
class Executor;
class Tx;
}

namespace kovra::orchestrator {

// A value produced earlier in the same batch: "ultimo" (the latest generated
// id), "headcode" (the latest computed account code) or a name published by a
// sql step. In the journal it is the object {"v": name}.
struct Referencia {
  std::string Var;
  bool operator==(const Referencia&) const = default;
};

// A list or an object, kept as its compact JSON text.
struct JSONCrudo {
  std::string texto;
  bool operator==(const JSONCrudo&) const = default;
};

// One JSON-compatible value of a record: null, boolean, integer, float,
// text, a reference or a nested list/object.
class Valor {
 public:
  using Variant =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, Referencia, JSONCrudo>;
  Valor() = default;
  Valor(std::nullptr_t) {}
  Valor(bool b) : v_(b) {}
  Valor(int i) : v_(static_cast<std::int64_t>(i)) {}
  Valor(long i) : v_(static_cast<std::int64_t>(i)) {}
  Valor(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Valor(double d) : v_(d) {}
  Valor(const char* s) : v_(std::string(s)) {}
  Valor(std::string s) : v_(std::move(s)) {}
  Valor(std::string_view s) : v_(std::string(s)) {}
  Valor(Referencia r) : v_(std::move(r)) {}
  Valor(JSONCrudo j) : v_(std::move(j)) {}

  bool esNulo() const { return std::holds_alternative<std::monostate>(v_); }
  const Variant& raw() const { return v_; }
  bool operator==(const Valor&) const = default;

 private:
  Variant v_;
};

// One step of a batch. `Tipo` is exactly one of "insert", "update", "delete",
// "headcode", "sql".
struct Operacion {
  std::string Tipo;
  std::string Tabla;
  std::vector<std::string> Columnas;
  std::vector<Valor> Valores;
  std::string IDColumna;
  Valor IDValor;
  std::string Consulta;
  std::string Publica;
};

// The audit row of the HTTP request that submitted a command: written first
// in the command's own transaction (or with its refusal), so the request
// takes no write transaction of its own before its command. Empty `Accion`:
// none.
struct AuditoriaPeticion {
  std::string Usuario;
  std::string IP;
  std::string Accion;
  std::string Modulo;
  std::string Tabla;
  std::string CreadaEn;  // YYYY-MM-DD HH:MM:SS, the request's own time
  bool vacia() const { return Accion.empty(); }
};

// One orchestrated command.
struct Entrada {
  std::string Empresa;  // company; also names the journal file
  std::string Tabla;    // target of a plain insert, a label otherwise
  std::vector<std::string> Columnas;
  std::vector<Valor> Valores;
  std::string Clave;    // idempotency key
  std::string Modulo;
  std::string Usuario;  // "system" in the audit row when empty
  std::string IP;       // "127.0.0.1" in the audit row when empty
  std::string Accion;
  std::string RegistroID;
  std::string OldValue;  // JSON text of the before image; empty when absent
  std::string NewValue;  // JSON text of the after image; empty when absent
  std::uint64_t Correlativo = 0;  // set by the orchestrator; a caller's value is ignored
  std::vector<Operacion> Operaciones;
  std::string Metodo;      // command name of a named command
  std::string Parametros;  // its parameters, JSON text
  // Set by a door that has already checked `Parametros` as the record's
  // encoding would (JSON within the wire limit: Orquestadores::escribirComando),
  // so the encoding does not read the same text a second time; set before
  // submitting by a door whose own writer made the text (JSON of a fixed,
  // shallow shape), so neither reads it. Never journalled.
  bool ParametrosComprobados = false;
  AuditoriaPeticion Peticion;
  // What the submitting thread already read out of `Parametros` (a shared
  // pointer to its executor's own type), handed to the executor in memory
  // so the single writer does not read the same text again. Never
  // journalled: a command read back after a restart has none, and its
  // executor reads `Parametros` as it always could.
  std::any Leido;
};

// A queued command as the journal keeps it: the entry with its number in
// `entrada.Correlativo`, plus the local time it was queued
// (YYYY-MM-DD HH:MM:SS), which becomes the creation time of its audit row,
// idempotency row and write record.
struct Registro {
  Entrada entrada;
  std::string creadaEn;
};

// The answer to a submitted command. A command whose key was applied before
// is answered with that application's record id and output and
// `Duplicado` set: nothing was written for it. Passed on as JSON under
// "correlativo", "registro_id", "duplicado", "salida".
struct Resultado {
  std::uint64_t Correlativo = 0;
  std::int64_t RegistroID = 0;
  bool Duplicado = false;
  std::string Salida;  // executor output, JSON text; empty when none
};

// The lifetime of a wait or of one application: an optional deadline and an
// optional cancellation. A default Contexto never ends.
struct Contexto {
  std::optional<std::chrono::steady_clock::time_point> plazo;
  std::stop_token cancelacion;

  static Contexto conPlazo(std::chrono::steady_clock::duration d) {
    return Contexto{std::chrono::steady_clock::now() + d, {}};
  }
  bool terminado() const;
  // The error of an ended context: a deadline or a cancellation.
  Error error() const;
};

// What an executor answers: the record id, and for executors registered with
// output, the output as JSON text (empty for none).
struct SalidaEjecutor {
  std::int64_t registroID = 0;
  std::string salida;
  bool duplicado = false;  // the key was applied before: this is that application's answer
};

// Executors work only through the transaction they are given and never
// commit or roll it back.
using Ejecutor = std::function<Result<std::int64_t>(const Contexto&, db::Tx&, const Entrada&)>;
using EjecutorConSalida =
    std::function<Result<SalidaEjecutor>(const Contexto&, db::Tx&, const Entrada&)>;
// Applies plain inserts; one per orchestrator.
using Aplicador = Ejecutor;

// How long a key answers a repeat, by its form (the key is journalled as it
// is, so a command read back after a restart keeps its rule):
//   a plain key ............ forever: a page's one-time value, a till's local
//                            id, a tool's reference, a command's own key;
//   claveConCuerpo(k, h) ... the caller's own key `k` (an Idempotency-Key
//                            with its user and act) sent with a body whose
//                            fingerprint is `h`: the same `k` with the same
//                            `h` is the first write's answer again, the same
//                            `k` with another `h` is refused (422) and
//                            nothing is written;
//   claveDeReintento(k) .... a key made of the body itself (no key of the
//                            caller's): a repeat only while the last write
//                            stored under `k` is younger than
//                            kVentanaReintento, judged by the stored time of
//                            that key row; an identical document sent later
//                            is a new document.
inline constexpr std::string_view kMarcaCuerpo = "#cuerpo:";
inline constexpr std::string_view kMarcaReintento = "#reintento";
// A double click, a client's retry after a lost answer or a restart of the
// server all fall well inside two minutes; a second identical sale made by a
// person at the counter does not.
inline constexpr std::chrono::seconds kVentanaReintento{120};
std::string claveConCuerpo(std::string_view clave, std::string_view huellaCuerpo);
std::string claveDeReintento(std::string_view clave);
// The text a caller's key refused for another body answers with.
inline constexpr std::string_view kClaveUsadaConOtroCuerpo =
    "La clave de idempotencia ya se usó para otra petición con otros datos; use una clave nueva.";

// Largest batch a record may carry.
inline constexpr std::size_t kMaxOperaciones = 512;

// Checks a record before it is numbered or journalled; the first failure is
// returned and nothing else happens.
[[nodiscard]] Status validar(const Entrada& e);
[[nodiscard]] Status validarOperacion(const Operacion& op);
// True for one INSERT, UPDATE or DELETE statement without comments.
bool consultaSegura(std::string_view consulta);
// 1 to 64 ASCII letters, digits or underscores, not starting with a digit.
bool esIdentificador(std::string_view nombre);

// The journal's JSON form of a record (members in the fixed order, empty
// lists as null) and back. Reading turns {"v": name} inside operations into
// references again; integers stay integers.
[[nodiscard]] Result<std::string> codificarRegistro(const Registro& r);
// The same text made in two steps: everything but the record's number and
// queue time first (a submitter makes it before it takes the queue's lock),
// then `conNumero` puts those in. conNumero(*codificarSinNumero(r.entrada),
// n, t) is codificarRegistro of that record with number n and time t.
struct TextoSinNumero {
  std::string texto;
};
[[nodiscard]] Result<TextoSinNumero> codificarSinNumero(const Entrada& e);
std::string conNumero(const TextoSinNumero& t, std::uint64_t correlativo, std::string_view creadaEn);
[[nodiscard]] Result<Registro> decodificarRegistro(std::string_view json);

// A statement quoted in an error: at most its first 60 bytes, never cutting
// a UTF-8 sequence.
std::string primeros60(std::string_view s);

// Local now as YYYY-MM-DD HH:MM:SS by the database's clock (the server's,
// which the wiring gives the pool).
std::string ahoraLocal(const db::Executor& q);

}  // namespace kovra::orchestrator
