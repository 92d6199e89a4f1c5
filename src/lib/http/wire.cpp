#include "lib/http/wire.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "lib/core/text.h"

namespace kovra::http {

namespace bhttp = boost::beast::http;

namespace {

// Whether the field whose name is `name` continues on a line starting with
// a blank (obs-fold). The parser has the whole line and one byte past its
// end in the same buffer as the name; a value holds no CR or LF.
bool folded(std::string_view name) {
  const char* p = name.data() + name.size();
  while (*p != '\r' && *p != '\n') ++p;
  if (*p == '\r') ++p;
  ++p;
  return *p == ' ' || *p == '\t';
}

}  // namespace

void RequestParser::refuse(int status, std::string text, error_code& ec) {
  refusal = status;
  refusalText = std::move(text);
  ec = bhttp::error::bad_value;
}

void RequestParser::on_request_impl(bhttp::verb, string_view m, string_view t, int v, error_code&) {
  method.assign(m.data(), m.size());
  target.assign(t.data(), t.size());
  version = v;
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) { ec = bhttp::error::bad_method; }

void RequestParser::on_field_impl(bhttp::field f, string_view name, string_view value, error_code& ec) {
  std::string_view n(name.data(), name.size()), v(value.data(), value.size());
  if (folded(n)) return refuse(400, "400 Bad Request: encabezado partido en varias líneas", ec);
  if (++fields_ > kMaxFields) {
    ec = bhttp::error::header_limit;
    return;
  }
  if (f == bhttp::field::host) ++hosts_;
  // Only "chunked" frames a request body here; any other coding would leave
  // the body's end unknown (and with it the next request's start).
  if (f == bhttp::field::transfer_encoding && !igualSinCasoAscii(trimBlanks(v), "chunked"))
    return refuse(400, "400 Bad Request: codificación de transferencia no admitida", ec);
  headers.add(n, v);
}

void RequestParser::on_header_impl(error_code& ec) {
  if ((version >= 11 && hosts_ != 1) || hosts_ > 1)
    return refuse(400, "400 Bad Request: falta el encabezado Host o viene repetido", ec);
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& len, error_code&) {
  if (len) body.reserve(static_cast<std::size_t>(*len));
}

std::size_t RequestParser::on_body_impl(string_view b, error_code&) {
  body.append(b.data(), b.size());
  return b.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec) {
  if (size == 0 || !reserve_) return;
  if (!reserve_(static_cast<std::size_t>(size))) return refuse(503, std::string(kBusyText), ec);
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view b, error_code&) {
  body.append(b.data(), b.size());
  return b.size();
}

bool readWireRequest(std::string_view in, WireRequest& out, std::size_t& used, std::size_t maxHeaderBytes,
                     std::size_t maxBodyBytes) {
  RequestParser p;
  p.header_limit(static_cast<std::uint32_t>(maxHeaderBytes));
  p.body_limit(maxBodyBytes);
  p.eager(true);
  used = 0;
  while (!p.is_done()) {
    boost::beast::error_code ec;
    std::size_t n = p.put(boost::asio::buffer(in.data() + used, in.size() - used), ec);
    used += n;
    // Every byte there is was offered: wanting more means the request is
    // incomplete (offering the same bytes again is not allowed).
    if (ec == bhttp::error::need_more) return false;
    if (ec) {
      out.refusal = p.refusal;
      return false;
    }
    if (n == 0) return false;
  }
  out.method = std::move(p.method);
  out.target = std::move(p.target);
  out.version = p.version;
  out.headers = std::move(p.headers);
  out.body = std::move(p.body);
  out.keepAlive = p.keep_alive();
  return true;
}

}  // namespace kovra::http
