#include "lib/http/gzip.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace kovra::http {
namespace {

struct Answer {
  ResponseRecorder rec;
  std::string plain;  // the body after undoing any compression
};

Answer run(const Handler& h, std::string_view acceptEncoding, std::string_view upgrade = "") {
  Answer a;
  Request r("GET", "/x");
  if (!acceptEncoding.empty()) r.headers().set("Accept-Encoding", acceptEncoding);
  if (!upgrade.empty()) r.headers().set("Upgrade", upgrade);
  gzipMiddleware()(h)(r, a.rec);
  if (a.rec.headers().get("Content-Encoding") == "gzip") {
    auto p = gunzipBytes(a.rec.body());
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    if (p) a.plain = *p;
  } else {
    a.plain = a.rec.body();
  }
  return a;
}

TEST(Gzip, ThresholdStatusTypeAndAcceptRules) {
  struct Row {
    const char* name;
    const char* accept;
    int status;
    const char* type;
    std::size_t size;
    bool compressed;
    const char* upgrade = "";
  };
  const Row rows[] = {
      {"json 300 bytes", "gzip, deflate", 200, "application/json", 300, true},
      {"error status 404", "gzip", 404, "application/json", 300, false},
      {"error status 500", "gzip", 500, "application/json", 300, false},
      {"redirect range 399", "gzip", 399, "text/html; charset=utf-8", 300, true},
      {"exactly 256 bytes", "gzip", 200, "text/plain; charset=utf-8", 256, false},
      {"257 bytes", "gzip", 200, "text/plain; charset=utf-8", 257, true},
      {"x-gzip counts", "x-gzip", 200, "text/css", 300, true},
      {"gzip;q=0 still counts", "gzip;q=0", 200, "text/css", 300, true},
      {"no gzip offered", "deflate, br", 200, "text/css", 300, false},
      {"no header", "", 200, "text/css", 300, false},
      {"image", "gzip", 200, "image/png", 3000, false},
      {"svg, upper case", "gzip", 200, "IMAGE/SVG+XML", 3000, true},
      {"javascript with charset", "gzip", 200, "application/javascript; charset=utf-8", 3000, true},
      {"xml family", "gzip", 200, "application/atom+xml", 3000, true},
      {"wasm", "gzip", 200, "application/wasm", 3000, true},
      {"octet stream", "gzip", 200, "application/octet-stream", 3000, false},
      {"upgrade left alone", "gzip", 200, "text/plain", 3000, false, "websocket"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string body(row.size, 'a');
    auto a = run(
        [&](Request&, Response& w) {
          w.setHeader("Content-Type", row.type);
          w.setHeader("Content-Length", std::to_string(body.size()));
          w.writeHeader(row.status);
          w.write(body);
        },
        row.accept, row.upgrade);
    EXPECT_EQ(a.rec.headers().get("Content-Encoding") == "gzip", row.compressed);
    EXPECT_EQ(a.rec.status(), row.status);
    EXPECT_EQ(a.plain, body);
    if (row.compressed) {
      EXPECT_FALSE(a.rec.headers().has("Content-Length"));
      EXPECT_LT(a.rec.body().size(), body.size());
    }
    // Caches must keep the two forms apart wherever the layer took part.
    bool layerActive = std::string(row.accept).find("gzip") != std::string::npos && !*row.upgrade;
    EXPECT_EQ(a.rec.headers().get("Vary") == "Accept-Encoding", layerActive);
  }
}

// A whole body, whatever its bytes, inflates back to itself: text that
// shrinks, bytes that cannot (the compressor must fall back to storing them
// within the room it was given), and sizes about a stored block's 64 KB.
TEST(Gzip, WholeBodiesOfEveryShapeInflateBack) {
  std::string ruido;
  unsigned x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    ruido += static_cast<char>(x >> 16);
  }
  std::string pagina;
  for (int i = 0; pagina.size() < 300000; ++i)
    pagina += "<tr><td>" + std::to_string(i * 7919 % 100003) + "</td><td>Cliente " + std::to_string(i) + "</td></tr>\n";
  struct Row {
    const char* name;
    std::string body;
  };
  const Row rows[] = {
      {"257 bytes of noise", ruido.substr(0, 257)},
      {"noise, one stored block less a byte", ruido.substr(0, 65534)},
      {"noise, a stored block and a byte", ruido.substr(0, 65536)},
      {"noise, several blocks", ruido},
      {"a long table page", pagina},
      {"a page just under the streaming threshold", std::string(pagina + pagina + pagina + pagina).substr(0, (1u << 20) - 1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto a = run(
        [&](Request&, Response& w) {
          w.setHeader("Content-Type", "text/plain; charset=utf-8");
          w.write(row.body);
        },
        "gzip");
    EXPECT_EQ(a.plain.size(), row.body.size());
    EXPECT_TRUE(a.plain == row.body);
    EXPECT_TRUE(gunzipBytes(gzipBytes(row.body)).value_or("") == row.body);
  }
  // Text shrinks; noise may go out plain or stored, never lost.
  EXPECT_LT(gzipBytes(pagina).size(), pagina.size() / 3);
}

// A HEAD answer has the headers its GET would have: compressed, so no
// uncompressed length announced.
TEST(Gzip, HeadAnswersLikeItsGet) {
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    ResponseRecorder rec;
    Request r(method, "/app.js");
    r.headers().set("Accept-Encoding", "gzip");
    gzipMiddleware()([&](Request& q, Response& w) {
      w.setHeader("Content-Type", "application/javascript");
      w.setHeader("Content-Length", "3000");
      w.writeHeader(200);
      if (q.method() == "GET") w.write(std::string(3000, 'a'));
    })(r, rec);
    EXPECT_EQ(rec.headers().get("Content-Encoding"), "gzip");
    EXPECT_FALSE(rec.headers().has("Content-Length"));
  }
}

TEST(Gzip, EventStreamIsNeverBuffered) {
  ResponseRecorder* seen = nullptr;
  std::string atFlush;
  ResponseRecorder rec;
  Request r("GET", "/events");
  r.headers().set("Accept-Encoding", "gzip");
  seen = &rec;
  gzipMiddleware()([&](Request&, Response& w) {
    w.setHeader("Content-Type", "text/event-stream");
    w.write("data: " + std::string(400, 'x') + "\n\n");
    w.flush();
    atFlush = seen->body();
  })(r, rec);
  EXPECT_EQ(atFlush, "data: " + std::string(400, 'x') + "\n\n");
  EXPECT_FALSE(rec.headers().has("Content-Encoding"));
  EXPECT_TRUE(rec.flushed());
}

TEST(Gzip, FlushedBodyStreamsThroughOneGzipStream) {
  // A streamed CSV: the first piece decides compression at the flush, the
  // rest follows in the same stream and nothing is lost.
  std::string first(1000, 'a'), second = "tail after the flush\n";
  std::size_t bytesAtFlush = 0;
  ResponseRecorder rec;
  Request r("GET", "/export.csv");
  r.headers().set("Accept-Encoding", "gzip");
  gzipMiddleware()([&](Request&, Response& w) {
    w.setHeader("Content-Type", "text/csv; charset=utf-8");
    w.write(first);
    w.flush();
    bytesAtFlush = rec.body().size();
    w.write(second);
  })(r, rec);
  EXPECT_GT(bytesAtFlush, 0u);
  EXPECT_EQ(rec.headers().get("Content-Encoding"), "gzip");
  auto plain = gunzipBytes(rec.body());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, first + second);
}

TEST(Gzip, ALongBodyIsPassedOnWhileItIsWritten) {
  // A report written in many small writes without flushing: the layer must not
  // hold it whole. Once past its threshold, what was written has reached
  // the transport, compressed, before the handler ends.
  std::string pieza;
  for (int i = 0; i < 1000; ++i) pieza += "{\"fila\":" + std::to_string(i) + ",\"texto\":\"movimiento\"},";
  std::size_t antesDelFin = 0, escrito = 0;
  // The writer beneath learns the size the handler built, not only the
  // compressed bytes it got: it hands memory back after large answers.
  struct Anotador : ResponseRecorder {
    std::size_t notado = 0;
    void noteHandlerBytes(std::size_t n) override { notado = n; }
  } rec;
  Request r("GET", "/reports/x/data");
  r.headers().set("Accept-Encoding", "gzip");
  gzipMiddleware()([&](Request&, Response& w) {
    w.setHeader("Content-Type", "application/json");
    while (escrito < (3u << 20)) {
      w.write(pieza);
      escrito += pieza.size();
    }
    antesDelFin = rec.body().size();
  })(r, rec);
  EXPECT_GT(antesDelFin, 0u);
  EXPECT_EQ(rec.headers().get("Content-Encoding"), "gzip");
  auto plain = gunzipBytes(rec.body());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->size(), escrito);
  EXPECT_EQ(plain->substr(0, pieza.size()), pieza);
  EXPECT_EQ(rec.notado, escrito);
  EXPECT_LT(rec.body().size(), escrito / 4);
}

TEST(Gzip, FailingHandlerStillSendsWhatItWrote) {
  ResponseRecorder rec;
  Request r("GET", "/x");
  r.headers().set("Accept-Encoding", "gzip");
  auto h = gzipMiddleware()([](Request&, Response& w) {
    w.setHeader("Content-Type", "text/plain");
    w.write("partial");
    throw std::runtime_error("boom");
  });
  EXPECT_THROW(h(r, rec), std::runtime_error);
  EXPECT_EQ(rec.body(), "partial");
  EXPECT_FALSE(gunzipBytes("not gzip"));
}

}  // namespace
}  // namespace kovra::http
