// Static files: the name check, the disk tree, the standard file service
// and the "/static/" handler with its cache rules.
#include "lib/http/static.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "lib/core/text.h"
#include "lib/http/url.h"

namespace kovra::http {
namespace {

std::string extensionOf(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return lowerAscii(path.substr(dot));
}

void notFound(Response& w) { plainError(w, "404 página no encontrada", 404); }

// A weak comparison of entity tags, as If-None-Match uses.
bool etagListMatches(std::string_view list, std::string_view etag) {
  auto strip = [](std::string_view t) {
    if (t.starts_with("W/")) t.remove_prefix(2);
    return t;
  };
  while (!list.empty()) {
    while (!list.empty() && (list.front() == ' ' || list.front() == ',' || list.front() == '\t'))
      list.remove_prefix(1);
    if (list.empty()) break;
    if (list.front() == '*') return true;
    std::size_t end = 0;
    std::size_t start = list.starts_with("W/") ? 2 : 0;
    if (list.size() > start && list[start] == '"') {
      end = list.find('"', start + 1);
      if (end == std::string_view::npos) return false;
      ++end;
    } else {
      end = list.find(',');
      if (end == std::string_view::npos) end = list.size();
    }
    if (strip(list.substr(0, end)) == strip(etag)) return true;
    list.remove_prefix(end);
  }
  return false;
}

void writeNotModified(Response& w) {
  w.delHeader("Content-Type");
  w.delHeader("Content-Length");
  w.delHeader("Content-Encoding");
  if (w.headers().has("ETag")) w.delHeader("Last-Modified");
  w.writeHeader(304);
}

// One "bytes=a-b" range; nullopt when there is no single usable range
// (several ranges are answered with the whole file), `bad` when none is
// satisfiable.
struct ByteRange {
  std::uint64_t start = 0, length = 0;
};
std::optional<ByteRange> parseRange(std::string_view h, std::uint64_t size, bool& bad) {
  bad = false;
  if (!h.starts_with("bytes=")) return std::nullopt;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = h.find('-');
  if (dash == std::string_view::npos) {
    bad = true;
    return std::nullopt;
  }
  auto num = [](std::string_view s, std::uint64_t& v) {
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  std::uint64_t x = 0, y = 0;
  if (a.empty()) {
    if (!num(b, y) || y == 0 || size == 0) {
      bad = true;
      return std::nullopt;
    }
    y = std::min(y, size);
    return ByteRange{size - y, y};
  }
  if (!num(a, x) || x >= size) {
    bad = true;
    return std::nullopt;
  }
  if (b.empty()) return ByteRange{x, size - x};
  if (!num(b, y) || y < x) {
    bad = true;
    return std::nullopt;
  }
  y = std::min(y, size - 1);
  return ByteRange{x, y - x + 1};
}

void serveContent(Request& r, Response& w, std::string_view name, const FileInfo& info,
                  std::string_view data) {
  if (!w.headers().has("Content-Type")) {
    std::string ct = contentTypeByExtension(name);
    w.setHeader("Content-Type", ct.empty() ? detectContentType(data) : ct);
  }
  if (info.modTime) w.setHeader("Last-Modified", httpDate(*info.modTime));
  bool getLike = r.method() == "GET" || r.method() == "HEAD";
  // Conditional requests: If-None-Match first, If-Modified-Since only
  // without it.
  std::string inm = r.header("If-None-Match");
  std::string etag = w.getHeader("ETag");
  if (!inm.empty()) {
    if (!etag.empty() && etagListMatches(inm, etag)) {
      if (getLike) {
        writeNotModified(w);
      } else {
        w.writeHeader(412);
      }
      return;
    }
  } else if (getLike && info.modTime) {
    std::string ims = r.header("If-Modified-Since");
    if (!ims.empty()) {
      auto t = parseHttpDate(ims);
      auto mod = std::chrono::time_point_cast<std::chrono::seconds>(*info.modTime);
      if (t && mod <= *t) {
        writeNotModified(w);
        return;
      }
    }
  }
  w.setHeader("Accept-Ranges", "bytes");
  std::string_view body = data;
  int status = 200;
  std::string rh = r.header("Range");
  if (!rh.empty() && getLike) {
    // A range applies only to the version the client holds (If-Range).
    std::string ifRange = r.header("If-Range");
    bool rangeOk = ifRange.empty() || (!etag.empty() && ifRange == etag) ||
                   (info.modTime && httpDate(*info.modTime) == ifRange);
    if (rangeOk) {
      bool bad = false;
      auto range = parseRange(rh, data.size(), bad);
      if (bad) {
        w.setHeader("Content-Range", fmt::format("bytes */{}", data.size()));
        plainError(w, "416 rango no válido: no se solapa con el archivo", 416);
        return;
      }
      if (range) {
        w.setHeader("Content-Range", fmt::format("bytes {}-{}/{}", range->start,
                                                 range->start + range->length - 1, data.size()));
        body = body.substr(range->start, range->length);
        status = 206;
      }
    }
  }
  w.setHeader("Content-Length", std::to_string(body.size()));
  w.writeHeader(status);
  if (r.method() != "HEAD") w.write(body);
}

void localRedirect(Request& r, Response& w, const std::string& to) {
  std::string loc = to;
  if (!r.rawQuery().empty()) loc += "?" + r.rawQuery();
  w.setHeader("Location", loc);
  w.writeHeader(301);
}

}  // namespace

// --- names -----------------------------------------------------------------

Status checkRelativeName(std::string_view name) {
  auto refuse = [&] {
    return fail("ruta de archivo no permitida: " + quote(name), ErrorKind::Validation, 400);
  };
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return refuse();
  if (name.starts_with("/")) return refuse();
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
    return refuse();
  std::size_t i = 0;
  while (i <= name.size()) {
    auto j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    if (name.substr(i, j - i) == "..") return refuse();
    i = j + 1;
  }
  return {};
}

Result<std::filesystem::path> resolveUnder(const std::filesystem::path& root, std::string_view name) {
  TRY_VOID(checkRelativeName(name));
  if (name.empty() || name == ".") return root;
  return root / std::filesystem::path(std::string(name));
}

// --- disk tree ---------------------------------------------------------------

std::optional<FileInfo> DiskTree::stat(std::string_view name) const {
  auto p = resolveUnder(root_, name);
  if (!p) return std::nullopt;
  struct ::stat st {};
  if (::stat(p->c_str(), &st) != 0) return std::nullopt;
  FileInfo fi;
  fi.isDir = S_ISDIR(st.st_mode);
  if (!fi.isDir && !S_ISREG(st.st_mode)) return std::nullopt;
  fi.size = static_cast<std::uint64_t>(st.st_size);
  fi.modTime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return fi;
}

Result<std::string> DiskTree::readFile(std::string_view name) const {
  ASSIGN_OR_RETURN(auto p, resolveUnder(root_, name));
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("no se pudo abrir el archivo " + quote(name), ErrorKind::NotFound);
  std::string out;
  struct ::stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail("no se pudo leer el archivo " + quote(name), ErrorKind::Io);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::vector<std::string>> DiskTree::readDir(std::string_view name) const {
  ASSIGN_OR_RETURN(auto p, resolveUnder(root_, name));
  std::error_code ec;
  std::vector<std::string> out;
  for (auto it = std::filesystem::directory_iterator(p, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (it->is_directory(ec)) n += '/';
    out.push_back(std::move(n));
  }
  if (ec) return fail("no se pudo leer la carpeta " + quote(name) + ": " + ec.message(), ErrorKind::Io);
  std::sort(out.begin(), out.end());
  return out;
}

// --- content types -----------------------------------------------------------

std::string staticContentType(std::string_view urlPath) {
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "application/javascript; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".csv", "text/csv; charset=utf-8"},
      {".zip", "application/zip"},
      {".sql", "application/sql"},
  };
  std::string ext = extensionOf(urlPath);
  for (auto& [e, t] : kTable)
    if (e == ext) return std::string(t);
  return {};
}

void forceContentType(Response& w, std::string_view urlPath) {
  std::string t = staticContentType(urlPath);
  if (!t.empty()) w.setHeader("Content-Type", t);
}

std::string contentTypeByExtension(std::string_view name) {
  std::string t = staticContentType(name);
  if (!t.empty()) return t;
  static const std::pair<std::string_view, std::string_view> kMore[] = {
      {".htm", "text/html; charset=utf-8"},  {".xml", "text/xml; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".wasm", "application/wasm"},
      {".avif", "image/avif"},               {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".gz", "application/gzip"},           {".mp4", "video/mp4"},
  };
  std::string ext = extensionOf(name);
  for (auto& [e, ty] : kMore)
    if (e == ext) return std::string(ty);
  return {};
}

// --- serving -----------------------------------------------------------------

namespace {

std::string etagOf(const FileInfo& fi) {
  if (fi.isDir || !fi.modTime) return {};
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(fi.modTime->time_since_epoch()).count();
  return fmt::format("\"{}-{}\"", ns, fi.size);
}

// The file service; with `withETag` (the "/static/" rule) a file named
// without a trailing slash also gets its entity tag, taken from the same
// lookup that gives the bytes.
void serveNamed(Request& r, Response& w, const FileTree& tree, std::string_view name, bool withETag) {
  // The name is cleaned as a rooted path, so ".." can climb no higher than
  // the tree's root; what is left must still pass the name check.
  std::string clean = cleanPath("/" + std::string(name));
  std::string rel = clean.substr(1);
  if (rel.empty() || rel.back() == '/') withETag = false;
  if (!rel.empty() && rel.back() == '/') rel.pop_back();
  if (!checkRelativeName(rel)) return notFound(w);
  const std::string& urlPath = r.path();

  if (urlPath.ends_with("/index.html")) {
    if (withETag) {
      std::string etag = fileETag(tree, rel);
      if (!etag.empty()) w.setHeader("ETag", etag);
    }
    return localRedirect(r, w, "./");
  }
  auto found = tree.load(rel);
  if (!found) return notFound(w);
  const FileInfo& info = found->info;
  if (withETag) {
    std::string etag = etagOf(info);
    if (!etag.empty()) w.setHeader("ETag", etag);
  }
  std::string base = rel.substr(rel.rfind('/') + 1);
  if (info.isDir) {
    if (!urlPath.ends_with("/")) return localRedirect(r, w, (base.empty() ? "." : base) + "/");
    std::string index = rel.empty() ? "index.html" : rel + "/index.html";
    if (auto page = tree.load(index); page && !page->info.isDir) {
      return serveContent(r, w, index, page->info, page->data);
    }
    auto entries = tree.readDir(rel);
    if (!entries) {
      plainError(w, "Error al leer la carpeta", 500);
      return;
    }
    std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& e : *entries) {
      body += fmt::format("<a href=\"{}\">{}</a>\n", htmlEscape(pathEscape(e.ends_with("/") ? e.substr(0, e.size() - 1) : e) +
                                                                (e.ends_with("/") ? "/" : "")),
                          htmlEscape(e));
    }
    body += "</pre>\n";
    w.setHeader("Content-Type", "text/html; charset=utf-8");
    w.writeHeader(200);
    if (r.method() != "HEAD") w.write(body);
    return;
  }
  if (urlPath.ends_with("/")) return localRedirect(r, w, "../" + base);
  serveContent(r, w, rel, info, found->data);
}

}  // namespace

Result<FileContent> FileTree::load(std::string_view name) const {
  auto info = stat(name);
  if (!info) return fail("404 página no encontrada", ErrorKind::NotFound, 404);
  FileContent c;
  c.info = *info;
  if (info->isDir) return c;
  ASSIGN_OR_RETURN(auto data, readFile(name));
  c.keep = std::make_shared<const std::string>(std::move(data));
  c.data = *c.keep;
  return c;
}

std::string fileETag(const FileTree& tree, std::string_view name) {
  auto fi = tree.stat(name);
  return fi ? etagOf(*fi) : std::string();
}

void serveFile(Request& r, Response& w, const FileTree& tree, std::string_view name) {
  serveNamed(r, w, tree, name, false);
}

Handler staticHandler(std::shared_ptr<const FileTree> tree, std::string prefix) {
  std::string dataPrefix = prefix + "data/";
  return [tree = std::move(tree), prefix = std::move(prefix),
          dataPrefix = std::move(dataPrefix)](Request& r, Response& w) {
    const std::string& p = r.path();
    bool php = p.size() >= 4 && lowerAscii(std::string_view(p).substr(p.size() - 4)) == ".php";
    if (p.starts_with(dataPrefix) || php) return notFound(w);
    if (!p.starts_with(prefix)) return notFound(w);
    forceContentType(w, p);
    // Links carry "?v=" and a content fingerprint: such a URL never changes
    // content, so browsers may keep it a year; a bare URL is revalidated.
    if (!r.queryValue("v").empty()) {
      w.setHeader("Cache-Control", "public, max-age=31536000, immutable");
    } else {
      w.setHeader("Cache-Control", "no-cache, must-revalidate");
    }
    serveNamed(r, w, *tree, std::string_view(p).substr(prefix.size()), true);
  };
}

std::string httpDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<std::chrono::system_clock::time_point> parseHttpDate(std::string_view s) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "Mon, 02 Jan 2006 15:04:05 GMT"
  if (s.size() != 29 || s.substr(3, 2) != ", " || s.substr(25) != " GMT") return fail("fecha HTTP inválida");
  auto num = [&](std::size_t pos, std::size_t n, int& v) {
    v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  std::tm tm{};
  int day, year, hh, mm, ss;
  if (!num(5, 2, day) || !num(12, 4, year) || !num(17, 2, hh) || !num(20, 2, mm) || !num(23, 2, ss))
    return fail("fecha HTTP inválida");
  int mon = -1;
  for (int i = 0; i < 12; ++i)
    if (s.substr(8, 3) == kMonths[i]) mon = i;
  if (mon < 0) return fail("fecha HTTP inválida");
  tm.tm_mday = day;
  tm.tm_mon = mon;
  tm.tm_year = year - 1900;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace kovra::http
