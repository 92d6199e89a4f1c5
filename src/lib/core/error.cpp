#include "lib/core/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kovra {

Error Error::wrapped(std::string_view prefix) const {
  Error e;
  e.message_ = std::string(prefix) + message_;
  e.cause_ = std::make_shared<const Error>(*this);
  return e;
}

Error Error::withText(std::string text) const {
  Error e = wrapped("");
  e.message_ = std::move(text);
  return e;
}

const Error* find(const Error& e, ErrorKind kind) {
  for (const Error* p = &e; p; p = p->cause())
    if (p->kind() == kind) return p;
  return nullptr;
}

Error errorDeDisco(int errnum, std::string_view detalle) {
  switch (errnum) {
    case ENOSPC:
    case EDQUOT: return Error("El disco está lleno: " + std::string(detalle), ErrorKind::DiscoLleno);
    case EIO: return Error("Error de escritura en el disco: " + std::string(detalle), ErrorKind::EscrituraDisco);
    default: return Error(std::string(detalle), ErrorKind::Io);
  }
}

Error errorDeDisco(int errnum, std::string_view detalle, std::string_view tecnico) {
  Error d = errorDeDisco(errnum, detalle);
  if (tecnico.empty()) return d;
  if (d.kind() == ErrorKind::Io) return Error(fmt::format("{}: {}", detalle, tecnico), ErrorKind::Io);
  return d.withText(fmt::format("{} ({})", d.message(), tecnico));
}

Error errorDeDiscoErrno(int errnum, std::string_view detalle) {
  return errorDeDisco(errnum, detalle, std::strerror(errnum));
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kovra
