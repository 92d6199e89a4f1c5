// The DNS guard of the AI gateway. Business data leaves the machine only to
// the gateway's real addresses: before a model call the gateway's name is
// resolved by this machine and by two public DNS-over-HTTPS resolvers; the
// call goes ahead only when every local address is among the public ones,
// and its connection is then pinned to those verified addresses. A network
// that redirects the name (DNS interception, an inspecting proxy) gets an
// explanation instead of the company's data.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "lib/httpclient/httpclient.h"

namespace kovra::ai {

// One public resolver: a short name (prefix of its error texts) and a URL
// template whose two "%s" take the host name and the record type.
struct aiDoHEndpoint {
  std::string Name;
  std::string URL;
};

// The two public resolvers, in the order they are asked.
inline constexpr std::string_view kDoHCloudflare = "https://cloudflare-dns.com/dns-query?name=%s&type=%s";
inline constexpr std::string_view kDoHGoogle = "https://dns.google/resolve?name=%s&type=%s";

// Address sets: canonical texts (IPv4 in dotted form, also when it comes as
// an IPv4-mapped IPv6 address), no duplicates, sorted as byte strings.
// Texts that are no address are skipped.
std::vector<std::string> aiIPSetFromStrings(const std::vector<std::string>& textos);
// Members of `a` missing from `b`, sorted.
std::vector<std::string> aiMissing(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The variable "KOVRA_AI_DNS_GUARD", trimmed and lower-cased: "0", "no",
// "off" and "false" switch the guard off; anything else leaves it on.
bool aiDNSGuardEnabled();
bool aiDNSGuardEnabledPor(const char* valor);

// Every address of a name as this machine's resolver gives it.
using aiResolverLocal = std::function<Result<std::vector<std::string>>(const std::string& host)>;
Result<std::vector<std::string>> aiResolverDelSistema(const std::string& host);

class aiDNSGuard {
 public:
  using Reloj = std::function<std::chrono::steady_clock::time_point()>;
  // `caFile` adds trusted authorities for the resolvers' HTTPS (tests).
  aiDNSGuard(std::vector<aiDoHEndpoint> endpoints, aiResolverLocal local, std::string caFile, Reloj reloj = {});

  // The verified addresses of `host`, or the reason why it is refused.
  // Nothing of a failure is cached; a success is kept 10 minutes.
  [[nodiscard]] Result<std::vector<std::string>> verifyIPs(std::string_view host,
                                                           std::chrono::steady_clock::time_point plazo);
  [[nodiscard]] Result<std::vector<std::string>> consensoPublico(const std::string& host,
                                                                 std::chrono::steady_clock::time_point plazo);
  [[nodiscard]] Result<std::vector<std::string>> resolveDoH(const aiDoHEndpoint& ep, const std::string& host,
                                                            std::chrono::steady_clock::time_point plazo);
  [[nodiscard]] Result<std::vector<std::string>> resolveDoHOne(const std::string& nombre, const std::string& url,
                                                               std::chrono::steady_clock::time_point plazo);

 private:
  struct Entrada {
    std::vector<std::string> ips;
    std::chrono::steady_clock::time_point expires;
  };
  std::chrono::steady_clock::time_point ahora() const;

  std::vector<aiDoHEndpoint> endpoints_;
  aiResolverLocal local_;
  std::string caFile_;
  Reloj reloj_;
  std::mutex mu_;
  std::map<std::string, Entrada> cache_;
};

// The process's one guard, made on first use with these settings (later
// calls get the same guard whatever they pass).
aiDNSGuard& aiDNSGuardSingleton(const std::vector<aiDoHEndpoint>& endpoints, const std::string& caFile);

// The client options of one model call to `endpoint`: the time limit on
// the whole exchange, the CA file, and, with the guard on, the connection
// pinned to the gateway's verified addresses. A refusal of the guard comes
// back as its error text, before anything is sent.
[[nodiscard]] Result<httpclient::Opciones> aiGuardedClient(std::string_view endpoint, std::chrono::seconds limite,
                                                           const std::string& caFile, aiDNSGuard* guardia);

}  // namespace kovra::ai
