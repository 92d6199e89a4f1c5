#include "interfaces/web/frame/replies.h"

#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/protection.h"
#include "lib/json/json.h"

namespace kovra::web {

std::string mustJSON(const nlohmann::json& v) { return json::encode(v); }
std::string mustJSON(const nlohmann::ordered_json& v) { return json::encode(v); }

void writeJSON(http::Response& w, const nlohmann::json& v) {
  w.setHeader("Content-Type", "application/json");
  w.write(mustJSON(v));
}

void writeJSON(http::Response& w, const nlohmann::ordered_json& v) {
  w.setHeader("Content-Type", "application/json");
  w.write(mustJSON(v));
}

namespace {

thread_local CausasDeError* tlCausas = nullptr;

const Error* errorDeDisco(const Error& e) {
  const Error* disco = find(e, ErrorKind::DiscoLleno);
  return disco != nullptr ? disco : find(e, ErrorKind::EscrituraDisco);
}

// The kind an explicit status stands for, so that a message with a status
// takes the same path as an error value.
ErrorKind claseDeEstado(int status) {
  switch (status) {
    case 404: return ErrorKind::NotFound;
    case 403: return ErrorKind::Forbidden;
    case 503: return ErrorKind::Busy;
    default: return status >= 500 ? ErrorKind::Generic : ErrorKind::Validation;
  }
}

}  // namespace

CausasDeError::CausasDeError() : anterior_(tlCausas) { tlCausas = this; }
CausasDeError::~CausasDeError() { tlCausas = anterior_; }

void CausasDeError::anotarDisco(std::string_view mensaje) {
  if (tlCausas != nullptr) tlCausas->disco_ = mensaje;
}

void CausasDeError::anotarEscritor(bool acepto) {
  if (tlCausas == nullptr) return;
  tlCausas->alEscritor_ = true;
  tlCausas->escritorAcepto_ = tlCausas->escritorAcepto_ || acepto;
}

void CausasDeError::anotarOcupada() {
  if (tlCausas != nullptr) tlCausas->ocupada_ = true;
}

void CausasDeError::anotarError(const Error& e) {
  if (const Error* disco = errorDeDisco(e)) anotarDisco(disco->message());
  else if (statusDeError(e) == 503 && is(e, ErrorKind::Busy)) anotarOcupada();
  anotar(e.message());
}

void CausasDeError::anotar(std::string_view causa) {
  if (tlCausas == nullptr) return;
  if (!tlCausas->texto_.empty()) tlCausas->texto_ += "; ";
  tlCausas->texto_ += causa;
}

int statusDeError(const Error& e, int fallback) {
  if (const Error* v = find(e, ErrorKind::Validation)) return v->status() != 0 ? v->status() : 400;
  for (const Error* c = &e; c != nullptr; c = c->cause()) {
    switch (c->kind()) {
      case ErrorKind::NotFound: return 404;
      case ErrorKind::Forbidden:
      case ErrorKind::RechazoTablas: return 403;
      case ErrorKind::UniqueViolation:
      case ErrorKind::Integrity:
      case ErrorKind::PeriodoCerrado: return 409;
      case ErrorKind::Busy:
      case ErrorKind::Stopped: return 503;
      case ErrorKind::DiscoLleno: return 507;
      case ErrorKind::EscrituraDisco: return 500;
      default: break;
    }
  }
  return e.status() != 0 ? e.status() : fallback;
}

std::string mensajeParaUsuario(const Error& e) {
  if (const Error* disco = errorDeDisco(e)) return disco->message();
  if (auto [readable, known] = db::mensajeDeIntegridadParaPantalla(e.message()); known) return readable;
  // A database that stayed busy or a service that stopped reads the same
  // wherever it happened; a duplicate key keeps the layers' context, in
  // Spanish (the library's words stay in the log).
  const Error* duplicada = nullptr;
  for (const Error* c = &e; c != nullptr; c = c->cause()) {
    switch (c->kind()) {
      case ErrorKind::Busy:
        // A busy error that asks its status itself was written for the
        // person (the writer's answer when the disk left the outcome
        // unknown): its sentence stands; the database's own words do not.
        if (c->status() == 503) return c->message();
        return std::string(kTextoOcupada);
      case ErrorKind::Stopped:
        // The same for a stopped service that names its status: the
        // request's missing company database (errorSinBase).
        if (c->status() == 503) return c->message();
        return std::string(kTextoDetenido);
      case ErrorKind::UniqueViolation:
        if (auto [readable, known] = db::mensajeDeIntegridadParaPantalla(c->message()); known) return readable;
        if (!duplicada) duplicada = c;
        break;
      default: break;
    }
  }
  // The layers' own context stays; what a layer added for the log alone
  // (the writer's name, a record's number: enContexto) is taken out, also
  // where an outer layer copied it into a text of its own.
  std::string texto = e.message();
  for (const Error* c = &e; c != nullptr; c = c->cause()) {
    if (!c->soloParaRegistro() || c->cause() == nullptr) continue;
    const std::string& todo = c->message();
    const std::string& resto = c->cause()->message();
    if (todo.size() < resto.size() || todo.compare(todo.size() - resto.size(), resto.size(), resto) != 0) continue;
    const std::string prefijo = todo.substr(0, todo.size() - resto.size());
    if (auto p = texto.find(prefijo); !prefijo.empty() && p != std::string::npos) texto.erase(p, prefijo.size());
  }
  if (duplicada) {
    if (auto p = texto.find(duplicada->message()); p != std::string::npos)
      texto.replace(p, duplicada->message().size(), kTextoYaExiste);
    else
      texto = std::string(kTextoYaExiste);
  }
  return texto;
}

void responderError(http::Response& w, const Error& e, int fallback, FormaDeError forma) {
  int status = statusDeError(e, fallback);
  std::string msg = mensajeParaUsuario(e);
  if (auto [readable, known] = db::mensajeDeIntegridadParaPantalla(e.message()); known) status = 409;
  // The disk's own text comes first: the wrapping prefixes name internals
  // the user cannot act on; the log keeps the whole chain.
  if (const Error* disco = errorDeDisco(e)) {
    msg = disco->message();
    CausasDeError::anotarDisco(msg);
  } else if (status == 503 && is(e, ErrorKind::Busy)) {
    CausasDeError::anotarOcupada();
  }
  if (status >= 500) CausasDeError::anotar(e.message());
  if (forma == FormaDeError::Texto) {
    http::plainError(w, msg, status);
    return;
  }
  if (forma == FormaDeError::EstadoMensaje) {
    w.setHeader("Content-Type", "application/json; charset=utf-8");
    w.writeHeader(status);
    w.write("{\"message\":" + json::encodeString(msg) + ",\"status\":\"error\"}");
    return;
  }
  w.setHeader("Content-Type", "application/json");
  w.writeHeader(status);
  // Accented letters go out as they are; quotes, backslashes and control
  // characters are escaped by the encoder.
  w.write("{\"error\":" + json::encodeString(msg) + "}");
}

void responderRechazo(http::Response& w, const Error& e, int fallback) {
  if (const Error* v = find(e, ErrorKind::Validation)) return responderError(w, *v, fallback);
  // A refusal of another kind (what is missing, forbidden, or in a closed
  // month) in its own words too, without the writer's prefix.
  for (ErrorKind k : {ErrorKind::NotFound, ErrorKind::Forbidden, ErrorKind::PeriodoCerrado})
    if (const Error* v = find(e, k)) return responderError(w, *v, fallback);
  responderError(w, e, fallback);
}

void responderCifrasRechazadas(http::Response& w, const Error& e) {
  const Error* v = find(e, ErrorKind::Validation);
  if (!v) return responderError(w, e);
  writeJSON(w, nlohmann::json{{"status", 0}, {"error", v->message()}, {"estado", v->status()}});
}

void jsonError(http::Response& w, std::string_view message, int status) {
  responderError(w, Error(std::string(message), claseDeEstado(status), status), status);
}

void responderMensaje(http::Response& w, std::string_view message, int status, FormaDeError forma) {
  responderError(w, Error(std::string(message), claseDeEstado(status), status), status, forma);
}

void textoError(http::Response& w, std::string_view message, int status) {
  responderError(w, Error(std::string(message), claseDeEstado(status), status), status, FormaDeError::Texto);
}

Result<nlohmann::json> jsonDecode(const http::Request& r) {
  // Non-strict parse: the first value is decoded and whatever follows it is
  // not read.
  nlohmann::json out;
  try {
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(out, true);
    nlohmann::json::sax_parse(r.body(), &sax, nlohmann::json::input_format_t::json, false);
  } catch (const nlohmann::json::parse_error& e) {
    // The decoder's own text is English; the byte is what helps.
    if (std::string_view(e.what()).find("UTF-8") != std::string_view::npos)
      return fail(fmt::format("JSON inválido: el texto cerca del byte {} no es UTF-8 válido", e.byte),
                  ErrorKind::Validation, 400);
    return fail(fmt::format("JSON inválido: error de sintaxis cerca del byte {}", e.byte), ErrorKind::Validation, 400);
  } catch (const nlohmann::json::exception&) {
    return fail("JSON inválido: valor fuera de rango", ErrorKind::Validation, 400);
  }
  return out;
}

std::string saveRedirect(http::Request& r, std::string_view defaultTarget) {
  std::string ref = r.header("Referer");
  if (r.formValue("action") == "save" && !ref.empty()) return ref;
  return std::string(defaultTarget);
}

std::string disposicion(std::string_view nombre, bool enLinea) {
  std::string ascii, codificado;
  for (unsigned char c : nombre) {
    const bool imprimible = c >= 0x20 && c < 0x7F;
    ascii += (imprimible && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
    const bool suelto = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_' || c == '~';
    if (suelto) codificado += static_cast<char>(c);
    else codificado += fmt::format("%{:02X}", c);
  }
  if (ascii.empty()) ascii = "archivo";
  return fmt::format("{}; filename=\"{}\"; filename*=UTF-8''{}", enLinea ? "inline" : "attachment", ascii,
                     codificado.empty() ? ascii : codificado);
}

void ponerDisposicion(http::Response& w, std::string_view nombre, bool enLinea) {
  w.setHeader("Content-Disposition", disposicion(nombre, enLinea));
}

void EnvioPorPartes::vaciar() {
  if (!enviado_) {
    w_.setHeader("Content-Type", tipo_);
    if (!cache_.empty()) w_.setHeader("Cache-Control", cache_);
    enviado_ = true;
  }
  w_.write(buf_);
  buf_.clear();
}

void EnvioPorPartes::cortar(std::string_view que, const Error& e) {
  throw std::runtime_error(fmt::format("{} interrumpido: {}", que, e.message()));
}

void JSONPorPartes::fallo(const Error& e, std::string_view que) {
  if (!enviado()) {
    descartar();
    return jsonErrorDe(respuesta(), e);
  }
  cortar(que, e);
}

}  // namespace kovra::web
