// Requests: target splitting, cookies, peer address and form parsing.
#include "lib/http/request.h"

#include <fmt/format.h>

#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "lib/http/multipart.h"

namespace kovra::http {
namespace {

bool isDottedIPv4(std::string_view s) {
  int dots = 0, digits = 0;
  for (char c : s) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && digits > 0;
}

bool cookieNameOk(std::string_view n) {
  if (n.empty()) return false;
  for (char c : n) {
    if (c <= 32 || c >= 127) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// The first field of `v` whose name or a value is not UTF-8, or "".
std::string firstBadText(const Values& v) {
  for (const auto& [k, vs] : v.map()) {
    if (!esUtf8Valido(k)) return k;
    for (const auto& x : vs)
      if (!esUtf8Valido(x)) return k;
  }
  return {};
}

}  // namespace

std::string badTextMessage(std::string_view field) {
  return fmt::format("El campo \"{}\" trae texto que no es UTF-8 válido. Revise la codificación de lo que envía.",
                     field);
}

Request::Request() = default;

Request::Request(std::string method, std::string_view target, std::string body) : Request() {
  method_ = std::move(method);
  setTarget(target);
  body_ = std::move(body);
}

std::string Request::target() const {
  if (rawQuery_.empty()) return rawPath_;
  return rawPath_ + "?" + rawQuery_;
}

void Request::setTarget(std::string_view target) {
  // An absolute-form target ("http://host/path") keeps only its path.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    auto scheme = target.find("://");
    auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  auto hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  auto q = target.find('?');
  rawPath_ = std::string(target.substr(0, q));
  rawQuery_ = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  if (rawPath_.empty()) rawPath_ = "/";
  auto dec = pathUnescape(rawPath_);
  path_ = dec ? std::move(*dec) : rawPath_;
  queryParsed_ = false;
  query_ = Values();
}

const Values& Request::query() const {
  if (!queryParsed_) {
    query_ = parseQueryLenient(rawQuery_);
    queryParsed_ = true;
  }
  return query_;
}

std::vector<std::pair<std::string, std::string>> Request::cookies() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : headers_.all("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = trimBlanks(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      auto eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view name = trimBlanks(pair.substr(0, eq));
      std::string_view value = trimBlanks(pair.substr(eq + 1));
      if (!cookieNameOk(name)) continue;
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      bool ok = true;
      for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u >= 0x7f || c == '"' || c == ';' || c == '\\') ok = false;
      }
      if (!ok) continue;
      out.emplace_back(std::string(name), std::string(value));
    }
  }
  return out;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  for (auto& [n, v] : cookies())
    if (n == name) return v;
  return std::nullopt;
}

void Request::setBody(std::string b) {
  body_ = std::move(b);
  formParsed_ = false;
  form_ = Values();
  postForm_ = Values();
  files_.clear();
}

std::string Request::remoteAddr() const {
  if (peerAddress_.find(':') != std::string::npos)
    return fmt::format("[{}]:{}", peerAddress_, remotePort_);
  return fmt::format("{}:{}", peerAddress_, remotePort_);
}

void Request::setPeer(std::string_view ip, std::uint16_t port) {
  if (ip.size() > 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
  // A dual-stack socket reports IPv4 clients as ::ffff:a.b.c.d; the local-
  // network check and the audit rows want the IPv4 address itself.
  if (ip.size() > 7 && igualSinCasoAscii(ip.substr(0, 7), "::ffff:") && isDottedIPv4(ip.substr(7)))
    ip = ip.substr(7);
  peerAddress_ = std::string(ip);
  remotePort_ = port;
}

std::string Request::pathValue(std::string_view name) const {
  auto it = pathValues_.find(name);
  return it == pathValues_.end() ? std::string() : it->second;
}

void Request::setPathValue(std::string name, std::string value) {
  pathValues_[std::move(name)] = std::move(value);
}

void Request::eraseContext(std::string_view key) {
  auto it = context_.find(key);
  if (it != context_.end()) context_.erase(it);
}

bool Request::isMultipart() const {
  auto mt = parseMediaType(headers_.get("Content-Type"));
  return mt && mt->type == "multipart/form-data";
}

Status Request::parseBody(std::size_t maxMemory) {
  Status result;
  std::string ct = headers_.get("Content-Type");
  if (!ct.empty()) {
    auto mt = parseMediaType(ct);
    if (!mt) {
      if (method_ == "POST" || method_ == "PUT" || method_ == "PATCH")
        result = std::unexpected(validationError("formulario: " + mt.error().message(), 400));
    } else if (mt->type == "application/x-www-form-urlencoded") {
      if (method_ == "POST" || method_ == "PUT" || method_ == "PATCH") {
        auto st = parseQuery(body_, postForm_);
        if (!st) result = std::unexpected(validationError("formulario: " + st.error().message(), 400));
      }
    } else if (mt->type == "multipart/form-data") {
      auto b = mt->params.find("boundary");
      if (b == mt->params.end()) {
        result = fail("formulario multipart mal formado: no indica su separador (boundary)",
                      ErrorKind::Validation, 400);
      } else {
        auto parts = parseMultipart(body_, b->second, maxMemory);
        if (!parts) {
          result = std::unexpected(parts.error());
        } else {
          for (auto& p : *parts) {
            // Parts without a field name belong to no field.
            if (p.name.empty()) continue;
            if (p.isFile) {
              files_.push_back(UploadedFile{p.name, p.fileName, p.headers.get("Content-Type"),
                                            std::move(p.data), std::move(p.headers)});
            } else {
              postForm_.add(p.name, std::move(p.data));
            }
          }
        }
      }
    }
  }
  // Text that is not UTF-8 would be stored as raw bytes and shown later as
  // replacement marks: the first such field is noted for the handler, which
  // refuses it with its own words (the parse itself still succeeds, so a
  // handler's existing checks keep their messages).
  Values q;
  auto qs = parseQuery(rawQuery_, q);
  for (const Values* v : {&postForm_, &q}) {
    std::string bad = firstBadText(*v);
    if (bad.empty() || !badTextField_.empty()) continue;
    badTextField_ = esUtf8Valido(bad) ? bad : std::string("?");
  }
  // Body values first, then the query's: formValue prefers the body.
  for (const auto& [k, vs] : postForm_.map())
    for (const auto& v : vs) form_.add(k, v);
  for (const auto& [k, vs] : q.map())
    for (const auto& v : vs) form_.add(k, v);
  if (result && !qs) result = std::unexpected(qs.error());
  return result;
}

Status Request::parseForm() { return parseMultipartForm(kDefaultMultipartMemory); }

Status Request::parseMultipartForm(std::size_t maxMemory) {
  if (!formParsed_) {
    formParsed_ = true;
    formStatus_ = parseBody(maxMemory);
  }
  return formStatus_;
}

std::string Request::formValue(std::string_view name) {
  (void)parseForm();
  return form_.get(name);
}

std::string Request::postFormValue(std::string_view name) {
  (void)parseForm();
  return postForm_.get(name);
}

const Values& Request::form() {
  (void)parseForm();
  return form_;
}

const Values& Request::postForm() {
  (void)parseForm();
  return postForm_;
}

const UploadedFile* Request::formFile(std::string_view field) {
  (void)parseForm();
  for (const auto& f : files_)
    if (f.fieldName == field) return &f;
  return nullptr;
}

std::vector<const UploadedFile*> Request::formFiles(std::string_view field) {
  (void)parseForm();
  std::vector<const UploadedFile*> out;
  for (const auto& f : files_)
    if (f.fieldName == field) out.push_back(&f);
  return out;
}

const std::vector<UploadedFile>& Request::files() {
  (void)parseForm();
  return files_;
}

}  // namespace kovra::http
