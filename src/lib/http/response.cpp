// The recorder, cookies, redirects, plain-text errors and content detection.
#include "lib/http/response.h"

#include <ctime>

#include <fmt/format.h>

#include "lib/http/request.h"
#include "lib/http/url.h"

namespace kovra::http {
namespace {

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0) return false;
    // A sequence cut by the end of the sniffed prefix is still text.
    for (std::size_t k = 1; k < n; ++k) {
      if (i + k >= s.size()) return true;
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

std::string_view lowerPrefixMatch(std::string_view data, std::string_view sig) {
  if (data.size() < sig.size()) return {};
  for (std::size_t i = 0; i < sig.size(); ++i) {
    char c = data[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != sig[i]) return {};
  }
  return data.substr(0, sig.size());
}

}  // namespace

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view statusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

void ResponseRecorder::writeHeader(int status) {
  if (wroteHeader_) return;
  wroteHeader_ = true;
  status_ = status;
}

bool ResponseRecorder::write(std::string_view bytes) {
  if (!wroteHeader_) {
    if (!headers_.has("Content-Type") && !bytes.empty() && !headers_.has("Transfer-Encoding"))
      headers_.set("Content-Type", detectContentType(bytes));
    writeHeader(200);
  }
  body_.append(bytes);
  return true;
}

bool ResponseRecorder::flush() {
  if (!wroteHeader_) writeHeader(200);
  flushed_ = true;
  return true;
}

std::string cookieString(const Cookie& c) {
  auto tokenOk = [](std::string_view n) {
    if (n.empty()) return false;
    for (char ch : n) {
      if (ch <= 32 || ch >= 127) return false;
      if (std::string_view("()<>@,;:\\\"/[]?={}").find(ch) != std::string_view::npos) return false;
    }
    return true;
  };
  if (!tokenOk(c.name)) return {};
  std::string value;
  for (char ch : c.value) {
    auto u = static_cast<unsigned char>(ch);
    if (u >= 0x20 && u < 0x7f && ch != '"' && ch != ';' && ch != '\\') value += ch;
  }
  if (value.find_first_of(" ,") != std::string::npos) value = "\"" + value + "\"";
  std::string out = c.name + "=" + value;
  // Attribute texts lose what would end or split the attribute.
  auto attr = [](std::string_view v) {
    std::string o;
    for (char ch : v) {
      auto u = static_cast<unsigned char>(ch);
      if (u >= 0x20 && u < 0x7f && ch != ';') o += ch;
    }
    return o;
  };
  if (!c.path.empty()) out += "; Path=" + attr(c.path);
  if (!c.domain.empty()) out += "; Domain=" + attr(c.domain);
  if (c.expires) out += "; Expires=" + [&] {
    std::time_t t = std::chrono::system_clock::to_time_t(*c.expires);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(buf);
  }();
  if (c.maxAge > 0) out += fmt::format("; Max-Age={}", c.maxAge);
  if (c.maxAge < 0) out += "; Max-Age=0";
  if (c.httpOnly) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  switch (c.sameSite) {
    case SameSite::Lax: out += "; SameSite=Lax"; break;
    case SameSite::Strict: out += "; SameSite=Strict"; break;
    case SameSite::None: out += "; SameSite=None"; break;
    case SameSite::Unset: break;
  }
  return out;
}

void setCookie(Response& w, const Cookie& c) {
  std::string s = cookieString(c);
  if (!s.empty()) w.addHeader("Set-Cookie", s);
}

void redirect(const Request& r, Response& w, std::string_view url, int code) {
  std::string target(url);
  // A relative reference without a scheme is resolved against the request
  // path, so "edit" from "/invoice/list" goes to "/invoice/edit".
  bool hasScheme = false;
  if (auto colon = target.find(':'); colon != std::string::npos) {
    auto slash = target.find('/');
    hasScheme = slash == std::string::npos || colon < slash;
  }
  if (!hasScheme && !target.starts_with("/") ) {
    std::string query;
    if (auto q = target.find('?'); q != std::string::npos) {
      query = target.substr(q);
      target.resize(q);
    }
    std::string dir = r.path();
    dir.resize(dir.rfind('/') + 1);
    bool trailing = !target.empty() && target.back() == '/';
    target = cleanPath(dir + target);
    if (trailing && target.back() != '/') target += '/';
    target += query;
  }
  w.setHeader("Location", target);
  bool getLike = r.method() == "GET" || r.method() == "HEAD";
  bool hadType = w.headers().has("Content-Type");
  if (getLike && !hadType) w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(code);
  if (getLike && !hadType && r.method() == "GET")
    w.write(fmt::format("<a href=\"{}\">{}</a>.\n\n", htmlEscape(target), statusText(code)));
}

void plainError(Response& w, std::string_view msg, int code) {
  w.delHeader("Content-Length");
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(code);
  std::string body(msg);
  body += '\n';
  w.write(body);
}

std::string detectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  std::string_view d = data;
  while (!d.empty() && (d.front() == ' ' || d.front() == '\t' || d.front() == '\n' || d.front() == '\r' ||
                        d.front() == '\f'))
    d.remove_prefix(1);
  static constexpr std::string_view kHtml[] = {"<!doctype html", "<html", "<head", "<script", "<iframe",
                                               "<h1", "<div", "<font", "<table", "<a", "<style", "<title",
                                               "<b", "<body", "<br", "<p", "<!--"};
  for (auto sig : kHtml) {
    if (!lowerPrefixMatch(d, sig).empty()) {
      // The tag must end there (a blank or ">"), "<!--" excepted.
      if (sig == "<!--") return "text/html; charset=utf-8";
      if (d.size() > sig.size() && (d[sig.size()] == ' ' || d[sig.size()] == '>'))
        return "text/html; charset=utf-8";
    }
  }
  if (d.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (data.starts_with("%PDF-")) return "application/pdf";
  if (data.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (data.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (data.starts_with("GIF87a") || data.starts_with("GIF89a")) return "image/gif";
  if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WEBP") return "image/webp";
  if (data.starts_with(std::string_view("PK\x03\x04", 4))) return "application/zip";
  if (data.starts_with("\x1f\x8b\x08")) return "application/x-gzip";
  if (data.starts_with("wOFF")) return "font/woff";
  if (data.starts_with("wOF2")) return "font/woff2";
  for (unsigned char c : data) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b)
      return "application/octet-stream";
  }
  return validUtf8(data) ? "text/plain; charset=utf-8" : "application/octet-stream";
}

}  // namespace kovra::http
