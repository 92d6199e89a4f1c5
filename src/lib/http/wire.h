// The request reader of the transport: Beast's wire parser, building the
// request straight into our own structures (a field may be as long as the
// whole header limit), with the framing rules the server enforces:
//   - an HTTP/1.1 request carries exactly one Host (HTTP/1.0 at most one);
//   - the only transfer coding is "chunked", alone;
//   - no header continues on a line starting with a blank (obs-fold);
//   - at most `kMaxFields` header fields.
// Refusals set `refusal` (the status to answer) and `refusalText`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/beast/http/basic_parser.hpp>

#include "lib/http/headers.h"

namespace kovra::http {

// A request with more header fields than this is refused as too large: the
// header list is searched linearly.
inline constexpr std::size_t kMaxFields = 10'000;

inline constexpr std::string_view kBusyText =
    "El servidor está recibiendo demasiados datos a la vez; intente de nuevo en unos segundos.";

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // `reserve(n)` is asked before each chunk of a chunked body is taken in
  // (false: refused with 503); unset, every chunk is taken.
  explicit RequestParser(std::function<bool(std::size_t)> reserve = {}) : reserve_(std::move(reserve)) {}

  std::string method;
  std::string target;
  int version = 11;
  Headers headers;
  std::string body;
  int refusal = 0;  // our own refusal: the status to answer (0: none)
  std::string refusalText;

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void refuse(int status, std::string text, error_code& ec);
  void on_request_impl(boost::beast::http::verb, string_view m, string_view t, int v, error_code&) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(boost::beast::http::field f, string_view name, string_view value, error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& len, error_code&) override;
  std::size_t on_body_impl(string_view b, error_code&) override;
  void on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t, string_view b, error_code&) override;
  void on_finish_impl(error_code&) override {}

  std::function<bool(std::size_t)> reserve_;
  std::size_t fields_ = 0;
  int hosts_ = 0;
};

// One request read from bytes in memory with the same parser and limits as
// the transport (used by the fuzz target and tests). True when a whole
// request was read; `used` is how many bytes it took.
struct WireRequest {
  std::string method, target;
  int version = 11;
  Headers headers;
  std::string body;
  bool keepAlive = false;
  int refusal = 0;
};
bool readWireRequest(std::string_view in, WireRequest& out, std::size_t& used, std::size_t maxHeaderBytes,
                     std::size_t maxBodyBytes);

}  // namespace kovra::http
