// multipart/form-data: delimiter lines "--boundary", part headers up to an
// empty line, the part's bytes up to the next "\r\n--boundary", and the
// closing "--boundary--". Line ends may be CRLF or bare LF.
#include "lib/http/multipart.h"

#include <fmt/format.h>

#include "lib/core/text.h"

namespace kovra::http {
namespace {

Error badForm(std::string_view why) {
  return Error(fmt::format("formulario multipart mal formado: {}", why), ErrorKind::Validation, 400);
}

bool isTokenChar(char c) {
  if (c <= 32 || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 2231 extended value: charset'language'percent-encoded.
Result<std::string> decode2231(std::string_view v) {
  auto q1 = v.find('\'');
  auto q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return fail("valor extendido inválido", ErrorKind::Validation, 400);
  std::string charset = lowerAscii(v.substr(0, q1));
  if (charset != "utf-8" && charset != "us-ascii")
    return fail("juego de caracteres no admitido: " + charset, ErrorKind::Validation, 400);
  std::string out;
  std::string_view enc = v.substr(q2 + 1);
  for (std::size_t i = 0; i < enc.size(); ++i) {
    if (enc[i] == '%') {
      if (i + 2 >= enc.size() || hexValue(enc[i + 1]) < 0 || hexValue(enc[i + 2]) < 0)
        return fail("valor extendido inválido", ErrorKind::Validation, 400);
      out += static_cast<char>(hexValue(enc[i + 1]) * 16 + hexValue(enc[i + 2]));
      i += 2;
    } else {
      out += enc[i];
    }
  }
  return out;
}

// Splits `body` into lines-aware pieces: finds "--boundary" at a line start.
struct Scanner {
  std::string_view body;
  std::string delim;  // "--boundary"

  // Position of the next delimiter that begins a line at or after `from`
  // (the position of the "--"), and the size of the line end before it (0 at
  // the very start of the body, else 1 or 2).
  std::size_t next(std::size_t from, std::size_t& eolBefore) const {
    std::size_t pos = from;
    while (true) {
      pos = body.find(delim, pos);
      if (pos == std::string_view::npos) return pos;
      if (isDelimiterLine(pos)) {
        // An empty first part may follow its headers with no line end.
        if (pos == from) {
          eolBefore = 0;
          return pos;
        }
        if (body[pos - 1] == '\n') {
          std::size_t eol = (pos >= 2 && body[pos - 2] == '\r') ? 2 : 1;
          if (pos - eol >= from) {
            eolBefore = eol;
            return pos;
          }
        }
      }
      ++pos;
    }
  }

  // "--boundary" followed by "--", or by blanks and a line end: anything
  // else ("--boundaryX") is part data that merely starts alike.
  bool isDelimiterLine(std::size_t pos) const {
    std::size_t p = pos + delim.size();
    if (body.substr(p, 2) == "--") return true;
    while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) ++p;
    return p < body.size() && (body[p] == '\n' || body.substr(p, 2) == "\r\n");
  }
};

std::string baseName(std::string_view f) {
  auto slash = f.find_last_of("/\\");
  if (slash != std::string_view::npos) f = f.substr(slash + 1);
  return std::string(f);
}

}  // namespace

namespace {

// A type ("text/html", or a disposition such as "form-data") and its
// parameters.
Result<MediaType> parseTypeAndParams(std::string_view v, bool needSlash) {
  MediaType mt;
  auto semi = v.find(';');
  std::string_view type = trimBlanks(v.substr(0, semi));
  if (type.empty()) return fail("tipo de contenido vacío", ErrorKind::Validation, 400);
  auto slash = type.find('/');
  if (needSlash && (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size() ||
                    type.find('/', slash + 1) != std::string_view::npos))
    return fail("tipo de contenido inválido: " + quote(type), ErrorKind::Validation, 400);
  for (char c : type)
    if (c != '/' && !isTokenChar(c)) return fail("tipo de contenido inválido: " + quote(type), ErrorKind::Validation, 400);
  mt.type = lowerAscii(type);
  if (semi == std::string_view::npos) return mt;
  std::string_view rest = v.substr(semi + 1);
  while (true) {
    rest = trimBlanks(rest);
    while (!rest.empty() && (rest.front() == ';' || rest.front() == ' ')) rest.remove_prefix(1);
    if (rest.empty()) break;
    std::size_t i = 0;
    while (i < rest.size() && isTokenChar(rest[i])) ++i;
    std::string name = lowerAscii(rest.substr(0, i));
    rest.remove_prefix(i);
    rest = trimBlanks(rest);
    if (name.empty() || rest.empty() || rest.front() != '=')
      return fail("parámetro inválido en el tipo de contenido", ErrorKind::Validation, 400);
    rest.remove_prefix(1);
    rest = trimBlanks(rest);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t j = 1;
      bool closed = false;
      for (; j < rest.size(); ++j) {
        char c = rest[j];
        if (c == '\\' && j + 1 < rest.size()) {
          value += rest[++j];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return fail("comillas sin cerrar en el tipo de contenido", ErrorKind::Validation, 400);
      rest.remove_prefix(j + 1);
    } else {
      std::size_t j = 0;
      while (j < rest.size() && rest[j] != ';') ++j;
      value = std::string(trimBlanks(rest.substr(0, j)));
      rest.remove_prefix(j);
    }
    if (!name.empty() && name.back() == '*') {
      auto dec = decode2231(value);
      if (!dec) return std::unexpected(dec.error());
      name.pop_back();
      mt.params[name] = std::move(*dec);
    } else if (!mt.params.contains(name)) {
      mt.params[name] = std::move(value);
    } else {
      return fail("parámetro repetido en el tipo de contenido: " + name, ErrorKind::Validation, 400);
    }
  }
  return mt;
}

}  // namespace

Result<MediaType> parseMediaType(std::string_view v) { return parseTypeAndParams(v, true); }

Result<std::vector<MultipartPart>> parseMultipart(std::string_view body, std::string_view boundary,
                                                  std::size_t maxMemory) {
  if (boundary.empty() || boundary.size() > 70) return std::unexpected(badForm("separador (boundary) inválido"));
  Scanner sc{body, "--" + std::string(boundary)};
  std::vector<MultipartPart> parts;
  std::size_t held = 0;

  // 1. The first delimiter; what comes before it is a preamble.
  std::size_t eol = 0;
  std::size_t pos = sc.next(0, eol);
  if (pos == std::string_view::npos) return std::unexpected(badForm("no se encontró el separador inicial"));

  while (true) {
    // 2. After a delimiter: "--" closes the body; otherwise blanks and a
    //    line end open the next part.
    std::size_t p = pos + sc.delim.size();
    if (body.substr(p, 2) == "--") return parts;
    while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) ++p;
    if (body.substr(p, 2) == "\r\n") {
      p += 2;
    } else if (body.substr(p, 1) == "\n") {
      p += 1;
    } else {
      return std::unexpected(badForm("línea de separador inválida"));
    }
    if (parts.size() >= kMaxMultipartParts)
      return std::unexpected(badForm(fmt::format("más de {} partes", kMaxMultipartParts)));

    // 3. Part headers up to an empty line.
    MultipartPart part;
    while (true) {
      auto nl = body.find('\n', p);
      if (nl == std::string_view::npos) return std::unexpected(badForm("encabezados de parte incompletos"));
      std::string_view line = body.substr(p, nl - p);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      p = nl + 1;
      if (line.empty()) break;
      held += line.size() + 2;
      // A line folded onto the previous header: multipart/form-data has
      // never allowed them (RFC 7578), and joining them cost a copy of the
      // part's headers per line.
      if (line.front() == ' ' || line.front() == '\t')
        return std::unexpected(badForm("encabezado de parte partido en varias líneas"));
      if (held > maxMemory) {
        return fail(fmt::format("el formulario supera el máximo de {} MiB que se admite", maxMemory >> 20),
                    ErrorKind::Validation, 400);
      }
      auto colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0)
        return std::unexpected(badForm("encabezado de parte inválido"));
      std::string_view hname = line.substr(0, colon);
      for (char c : hname)
        if (!isTokenChar(c)) return std::unexpected(badForm("encabezado de parte inválido"));
      part.headers.add(hname, trimBlanks(line.substr(colon + 1)));
    }

    // 4. The part's bytes run to the line end before the next delimiter.
    std::size_t next = sc.next(p, eol);
    if (next == std::string_view::npos) return std::unexpected(badForm("falta el separador de cierre"));
    std::size_t end = next - eol;
    held += end - p;
    if (held > maxMemory) {
      return fail(fmt::format("el formulario supera el máximo de {} MiB que se admite", maxMemory >> 20),
                  ErrorKind::Validation, 400);
    }

    // 5. The field name and, for a file, its name (the last path element:
    //    some browsers send the whole client path).
    std::string disp = part.headers.get("Content-Disposition");
    if (!disp.empty()) {
      auto d = parseTypeAndParams(disp, false);
      if (!d) return std::unexpected(badForm("Content-Disposition inválido"));
      if (auto it = d->params.find("name"); it != d->params.end()) part.name = it->second;
      if (auto it = d->params.find("filename"); it != d->params.end()) {
        part.isFile = true;
        part.fileName = baseName(it->second);
      }
    }
    part.data.assign(body.substr(p, end - p));
    parts.push_back(std::move(part));
    pos = next;
  }
}

}  // namespace kovra::http
