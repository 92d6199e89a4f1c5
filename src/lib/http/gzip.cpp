// The compression layer. A compressed answer is decided once, when the
// handler's body is complete or first flushed: from then on the body either
// streams through one gzip stream (each flush ends a deflate block, so a
// streamed CSV still reaches the client piece by piece) or goes out plain.
#include "lib/http/gzip.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <mutex>
#include <vector>

#include "lib/core/text.h"

namespace kovra::http {
namespace {

class Deflater {
 public:
  bool open(int level) {
    std::memset(&z_, 0, sizeof z_);
    // windowBits 15 + 16: a gzip header and trailer around the deflate data.
    ok_ = deflateInit2(&z_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return ok_;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&z_);
  }
  // Compresses `in` with `flush` (Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FINISH) and
  // returns the bytes produced.
  std::string feed(std::string_view in, int flush) {
    std::string out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char buf[16384];
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      int rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) break;
      out.append(buf, sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0 || z_.avail_in > 0);
    return out;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// A whole body is compressed in one call by igzip, which does in 0.06 ms
// the 0.10 ms a 45 KB page took with libdeflate at its fastest level and
// 0.4 ms with zlib's stream (its output some 5 % larger); zlib stays for the
// bodies flushed while they grow. A compressor's state and tables take
// 170 KB: the idle ones wait in a small shelf instead of being made for every
// answer (a fresh mapping of that size costs its page faults each time) or
// kept by every thread.
struct Compresor {
  isal_zstream z;
  std::uint8_t tablas[ISAL_DEF_LVL1_SMALL];
};

class EstanteCompresores {
 public:
  Compresor* tomar() {
    {
      std::lock_guard g(mu_);
      if (!libres_.empty()) {
        auto* c = libres_.back();
        libres_.pop_back();
        return c;
      }
    }
    return new (std::nothrow) Compresor;
  }
  void devolver(Compresor* c) {
    if (!c) return;
    {
      std::lock_guard g(mu_);
      if (libres_.size() < kGuardados) {
        libres_.push_back(c);
        return;
      }
    }
    delete c;
  }

 private:
  // As many as the workers that can compress at once (64): a shelf smaller
  // than the answers compressed together makes a fresh compressor for the
  // rest, which costs more than the compression. It fills only as far as
  // the busiest moment asked, 11 MB at most.
  static constexpr std::size_t kGuardados = 64;
  std::mutex mu_;
  std::vector<Compresor*> libres_;
};

EstanteCompresores& estante() {
  static auto* e = new EstanteCompresores();  // never destroyed: workers may still compress at exit
  return *e;
}

// The gzip of a whole body at the fastest level; empty when it cannot be made.
std::string gzipEntero(std::string_view datos) {
  if (datos.size() > UINT32_MAX / 2) return {};
  Compresor* c = estante().tomar();
  if (!c) return {};
  // Room for the body stored as it is (what the compressor falls back to
  // when it cannot shrink it): 5 bytes a 64 KB block, the gzip header and
  // trailer, and a margin.
  std::string out(datos.size() + 5 * (datos.size() / 65535 + 1) + 64, '\0');
  isal_zstream& z = c->z;
  isal_deflate_stateless_init(&z);
  z.level = 1;
  z.level_buf = c->tablas;
  z.level_buf_size = sizeof c->tablas;
  z.gzip_flag = IGZIP_GZIP;
  z.end_of_stream = 1;
  z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(datos.data()));
  z.avail_in = static_cast<std::uint32_t>(datos.size());
  z.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  z.avail_out = static_cast<std::uint32_t>(out.size());
  int rc = isal_deflate_stateless(&z);
  std::size_t n = z.total_out;
  estante().devolver(c);
  if (rc != COMP_OK) return {};
  out.resize(n);
  return out;
}

// Body bytes held before the answer is decided without waiting for its end.
constexpr std::size_t kGzipDecidirEn = 1u << 20;

class GzipWriter : public ResponseWrapper {
 public:
  GzipWriter(Response& inner, bool head) : ResponseWrapper(inner), head_(head) {}

  void writeHeader(int status) override {
    checkEventStream();
    if (state_ == State::Passthrough) {
      inner().writeHeader(status);
      return;
    }
    if (!statusSet_) {
      statusSet_ = true;
      status_ = status;
    }
  }

  bool write(std::string_view bytes) override {
    checkEventStream();
    count_ += bytes.size();
    if (!statusSet_) {
      statusSet_ = true;
      status_ = 200;
    }
    switch (state_) {
      case State::Passthrough:
      case State::Plain:
        return inner().write(bytes);
      case State::Compressing: {
        std::string out = z_.feed(bytes, Z_NO_FLUSH);
        return out.empty() || inner().write(out);
      }
      case State::Buffering:
        buf_.append(bytes);
        // A long answer is decided once this much is in: held whole, a
        // streamed report would sit in memory here however its handler
        // writes it.
        if (buf_.size() >= kGzipDecidirEn) handOver(true, false);
        return true;
      case State::Done:
        buf_.append(bytes);
        return true;
    }
    return true;
  }

  bool flush() override {
    checkEventStream();
    switch (state_) {
      case State::Buffering:
        handOver(true, false);
        break;
      case State::Compressing: {
        std::string out = z_.feed({}, Z_SYNC_FLUSH);
        if (!out.empty() && !inner().write(out)) return false;
        break;
      }
      default:
        break;
    }
    return inner().flush();
  }

  bool written() const override { return statusSet_ || inner().written(); }
  int statusCode() const override { return statusSet_ ? status_ : 200; }
  std::size_t bytesWritten() const override { return count_; }

  // Ends the answer: decides compression when still buffering, closes a
  // running gzip stream.
  void finish() {
    inner().noteHandlerBytes(count_);
    if (state_ == State::Buffering) {
      handOver(true, true);
    } else if (state_ == State::Compressing) {
      std::string out = z_.feed({}, Z_FINISH);
      if (!out.empty()) inner().write(out);
    }
    state_ = State::Done;
  }

 private:
  enum class State { Buffering, Compressing, Plain, Passthrough, Done };

  void checkEventStream() {
    if (state_ != State::Buffering) return;
    std::string ct = lowerAscii(inner().headers().get("Content-Type"));
    if (ct.starts_with("text/event-stream")) state_ = State::Passthrough;
  }

  // Sends status and buffered body, compressed when allowed and worth it.
  void handOver(bool allowCompress, bool final) {
    int status = statusSet_ ? status_ : 200;
    // A HEAD answer carries the headers the GET would have: the same
    // encoding, and no length (the compressed size is not known without
    // compressing the body).
    if (head_ && buf_.empty()) {
      std::size_t declared = 0;
      std::string cl = inner().headers().get("Content-Length");
      for (char c : cl) declared = c >= '0' && c <= '9' ? declared * 10 + static_cast<std::size_t>(c - '0') : 0;
      if (allowCompress && status >= 200 && status < 400 && declared > kGzipMinBytes &&
          isCompressibleType(inner().headers().get("Content-Type"))) {
        inner().headers().set("Content-Encoding", "gzip");
        inner().headers().del("Content-Length");
      }
      inner().writeHeader(status);
      state_ = final ? State::Done : State::Plain;
      return;
    }
    bool compress = allowCompress && status >= 200 && status < 400 && buf_.size() > kGzipMinBytes &&
                    isCompressibleType(inner().headers().get("Content-Type"));
    if (compress && final) {
      std::string out = gzipEntero(buf_);
      if (!out.empty()) {
        inner().headers().set("Content-Encoding", "gzip");
        inner().headers().del("Content-Length");
        inner().writeHeader(status);
        inner().write(out);
        state_ = State::Done;
        buf_.clear();
        buf_.shrink_to_fit();
        return;
      }
    }
    if (compress && !final && z_.open(1)) {
      inner().headers().set("Content-Encoding", "gzip");
      inner().headers().del("Content-Length");
      inner().writeHeader(status);
      std::string out = z_.feed(buf_, final ? Z_FINISH : Z_SYNC_FLUSH);
      inner().write(out);
      state_ = final ? State::Done : State::Compressing;
    } else {
      inner().writeHeader(status);
      if (!buf_.empty()) inner().write(buf_);
      state_ = final ? State::Done : State::Plain;
    }
    buf_.clear();
    buf_.shrink_to_fit();
  }

  bool head_;
  State state_ = State::Buffering;
  std::string buf_;
  bool statusSet_ = false;
  int status_ = 200;
  std::size_t count_ = 0;
  Deflater z_;
};

}  // namespace

bool acceptsGzip(std::string_view acceptEncoding) { return acceptEncoding.find("gzip") != std::string_view::npos; }

bool isCompressibleType(std::string_view contentType) {
  std::string ct = lowerAscii(contentType);
  return ct.starts_with("text/") || ct.starts_with("application/javascript") ||
         ct.starts_with("application/json") || ct.starts_with("application/xml") ||
         ct == "application/ecmascript" || ct == "application/rss+xml" || ct == "application/atom+xml" ||
         ct == "image/svg+xml" || ct == "application/wasm";
}

Middleware gzipMiddleware() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](Request& r, Response& w) {
      if (!acceptsGzip(r.header("Accept-Encoding")) || !r.header("Upgrade").empty()) {
        next(r, w);
        return;
      }
      w.addHeader("Vary", "Accept-Encoding");
      GzipWriter gw(w, r.method() == "HEAD");
      try {
        next(r, gw);
      } catch (...) {
        // What was buffered still leaves, so the client gets a complete
        // (if partial) answer before the failure travels up.
        gw.finish();
        throw;
      }
      gw.finish();
    };
  };
}

std::string gzipBytes(std::string_view data, int level) {
  if (level == 1) return gzipEntero(data);
  Deflater z;
  if (!z.open(level)) return {};
  return z.feed(data, Z_FINISH);
}

Result<std::string> gunzipBytes(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return fail("gzip: no se pudo iniciar la descompresión");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return fail("gzip: datos comprimidos dañados o incompletos");
  return out;
}

}  // namespace kovra::http
