#include "lib/http/wire.h"

#include <gtest/gtest.h>

namespace kovra::http {
namespace {

TEST(Wire, ReadsRequestsOneAfterAnother) {
  std::string_view in =
      "POST /a?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
      "POST /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nde\r\n0\r\n\r\n"
      "GET /c HTTP/1.0\r\n\r\n";
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    WireRequest w;
    std::size_t used = 0;
    ASSERT_TRUE(readWireRequest(in, w, used, 1u << 20, 1u << 20)) << i;
    seen.push_back(w.method + " " + w.target + " " + w.body + " " + std::to_string(w.version));
    in.remove_prefix(used);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /a?x=1 abc 11", "POST /b de 11", "GET /c  10"}));
  EXPECT_TRUE(in.empty());
  WireRequest w;
  std::size_t used = 0;
  EXPECT_FALSE(readWireRequest("GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", w, used, 1u << 20, 1u << 20));
  EXPECT_EQ(w.refusal, 400);
  EXPECT_FALSE(readWireRequest("GET / HTTP/1.1\r\nHost: h\r\n", w, used, 1u << 20, 1u << 20)) << "incomplete";
}

}  // namespace
}  // namespace kovra::http
