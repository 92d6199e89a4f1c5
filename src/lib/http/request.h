// One HTTP request as handlers see it: method, decoded path and raw query,
// headers, cookies, body, peer address, the router's path values, forms and
// uploaded files, and a small context bag for the frame (company scope,
// session). The transport builds it from the wire; tests, background work and
// form replays build it in memory with the same constructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "lib/core/error.h"
#include "lib/http/headers.h"
#include "lib/http/url.h"

namespace kovra::http {

// Memory a multipart body may take once parsed (values and files together),
// unless a handler asks for another limit.
inline constexpr std::size_t kDefaultMultipartMemory = 32u << 20;  // 32 MiB

// One file of a multipart form, held in memory.
struct UploadedFile {
  std::string fieldName;    // the form field ("photo")
  std::string fileName;     // last path element of the name sent; never trusted as a path
  std::string contentType;  // the part's Content-Type, "" when absent
  std::string data;         // the bytes
  Headers headers;          // every header of the part
};

class Request {
 public:
  // GET "/" with no headers and no body.
  Request();
  // A request built in memory: `target` is the request-target as on the
  // wire ("/invoice/list?page=2"); the path is decoded from it.
  Request(std::string method, std::string_view target, std::string body = {});

  // --- line -----------------------------------------------------------------
  const std::string& method() const { return method_; }
  void setMethod(std::string m) { method_ = std::move(m); }
  // Decoded path ("/a b" for "/a%20b").
  const std::string& path() const { return path_; }
  // Path as sent, escapes kept.
  const std::string& rawPath() const { return rawPath_; }
  // Query text after "?", without it ("" when none).
  const std::string& rawQuery() const { return rawQuery_; }
  // Raw path and, when there is a query, "?" and the raw query.
  std::string target() const;
  // Replaces path and query from a request-target.
  void setTarget(std::string_view target);
  // "HTTP/1.1" unless the transport saw otherwise.
  const std::string& protocol() const { return protocol_; }
  void setProtocol(std::string p) { protocol_ = std::move(p); }

  // --- query ----------------------------------------------------------------
  // Parsed once, leniently (bad pairs are skipped).
  const Values& query() const;
  std::string queryValue(std::string_view name) const { return query().get(name); }

  // --- headers and cookies --------------------------------------------------
  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  std::string header(std::string_view name) const { return headers_.get(name); }
  // The Host header.
  std::string host() const { return headers_.get("Host"); }
  // The value of the first cookie called `name` among the Cookie headers.
  std::optional<std::string> cookie(std::string_view name) const;
  // Every cookie sent, in order (name, value).
  std::vector<std::pair<std::string, std::string>> cookies() const;

  // --- body -----------------------------------------------------------------
  const std::string& body() const { return body_; }
  void setBody(std::string b);

  // --- peer -----------------------------------------------------------------
  // The peer's IP as text ("192.168.0.5", "::1"); an IPv4-mapped IPv6 peer
  // ("::ffff:192.168.0.5") is shown as its IPv4 address.
  const std::string& peerAddress() const { return peerAddress_; }
  std::uint16_t remotePort() const { return remotePort_; }
  // "ip:port", with the IP in brackets for IPv6 ("[::1]:5000").
  std::string remoteAddr() const;
  void setPeer(std::string_view ip, std::uint16_t port = 0);

  // --- routing --------------------------------------------------------------
  // The value the router matched for "{name}" ("" when none).
  std::string pathValue(std::string_view name) const;
  void setPathValue(std::string name, std::string value);
  // The pattern that matched ("GET /invoice/{id}"), "" before routing.
  const std::string& pattern() const { return pattern_; }
  void setPattern(std::string p) { pattern_ = std::move(p); }

  // --- forms ----------------------------------------------------------------
  // Parses the query and, for POST, PUT and PATCH, a url-encoded body, or a
  // multipart/form-data body of any method within `kDefaultMultipartMemory`.
  // Idempotent: the first outcome is kept. Errors are Spanish and carry
  // status 400; what parsed before an error stays available.
  [[nodiscard]] Status parseForm();
  // Same with another memory limit for a multipart body.
  [[nodiscard]] Status parseMultipartForm(std::size_t maxMemory);
  // Body values first, then query values (parsing on first use; errors
  // ignored, as a missing field).
  std::string formValue(std::string_view name);
  // Body values only.
  std::string postFormValue(std::string_view name);
  // Every value: body values, then query values.
  const Values& form();
  const Values& postForm();
  // The first uploaded file of `field`, or nullptr.
  const UploadedFile* formFile(std::string_view field);
  // Every uploaded file of `field` in order.
  std::vector<const UploadedFile*> formFiles(std::string_view field);
  // All uploaded files in body order.
  const std::vector<UploadedFile>& files();
  bool isMultipart() const;
  // After parsing: the first field whose text was not UTF-8 ("?" when its
  // very name is not), or "" when every value is text. Handlers that store
  // text refuse such a form (badTextMessage says why).
  const std::string& badTextField() const { return badTextField_; }

  // --- context --------------------------------------------------------------
  // A bag of shared values by key for the frame (scope, session). A lookup
  // with another type than stored gives nullptr.
  template <class T>
  void setContext(std::string key, std::shared_ptr<T> value) {
    context_[std::move(key)] = Slot{std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))};
  }
  template <class T>
  std::shared_ptr<T> context(std::string_view key) const {
    auto it = context_.find(key);
    if (it == context_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }
  void eraseContext(std::string_view key);

  // --- cancellation -----------------------------------------------------------
  // Set when the server gives up on the request (shutdown limit passed).
  // Long-running handlers (event streams) stop when it is requested.
  std::stop_token stopToken() const { return stop_; }
  void setStopToken(std::stop_token t) { stop_ = std::move(t); }

 private:
  struct Slot {
    std::type_index type = std::type_index(typeid(void));
    std::shared_ptr<void> value;
  };
  Status parseBody(std::size_t maxMemory);

  std::string method_ = "GET";
  std::string path_ = "/";
  std::string rawPath_ = "/";
  std::string rawQuery_;
  std::string protocol_ = "HTTP/1.1";
  Headers headers_;
  std::string body_;
  std::string peerAddress_;
  std::uint16_t remotePort_ = 0;
  std::map<std::string, std::string, std::less<>> pathValues_;
  std::string pattern_;
  std::map<std::string, Slot, std::less<>> context_;
  std::stop_token stop_;

  mutable bool queryParsed_ = false;
  mutable Values query_;
  bool formParsed_ = false;
  Status formStatus_;
  Values form_;      // body values, then query values
  Values postForm_;  // body values
  std::vector<UploadedFile> files_;
  std::string badTextField_;
};

// The refusal of a form whose field `field` is not UTF-8 text.
std::string badTextMessage(std::string_view field);

}  // namespace kovra::http
