// The route multiplexer. Patterns are compared by the sets of requests
// they accept: one is more specific than another when it accepts a strict
// subset of the other's requests. Registration refuses a pair where neither
// is more specific but some request matches both, so among the patterns
// that match a request one is always the most specific, and the order of
// registration never decides.
#include "lib/http/router.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "lib/http/url.h"

namespace kovra::http {
namespace {

enum class Rel { Equivalent, MoreGeneral, MoreSpecific, Overlaps, Disjoint };

Rel inverse(Rel r) {
  if (r == Rel::MoreGeneral) return Rel::MoreSpecific;
  if (r == Rel::MoreSpecific) return Rel::MoreGeneral;
  return r;
}

Rel combine(Rel a, Rel b) {
  switch (a) {
    case Rel::Equivalent: return b;
    case Rel::Disjoint: return Rel::Disjoint;
    case Rel::Overlaps: return b == Rel::Disjoint ? Rel::Disjoint : Rel::Overlaps;
    case Rel::MoreGeneral:
    case Rel::MoreSpecific:
      if (b == Rel::Equivalent) return a;
      if (b == inverse(a)) return Rel::Overlaps;
      return b;
  }
  return Rel::Disjoint;
}

struct Segment {
  enum class Kind { Literal, Wild, Multi, End };  // End: "{$}", the path ends with "/" here
  Kind kind = Kind::Literal;
  std::string text;  // Literal: the unescaped segment
  std::string name;  // Wild/Multi: the wildcard name ("" for an anonymous subtree)
};

struct Pattern {
  std::string text;    // as registered
  std::string method;  // "" for every method
  std::vector<Segment> segs;
  Handler handler;

  bool multiLast() const { return !segs.empty() && segs.back().kind == Segment::Kind::Multi; }
};

bool isIdent(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
              (i > 0 && c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
    if (!ok) return false;
  }
  return true;
}

bool isMethodToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c <= 32 || c >= 127) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) return false;
  }
  return true;
}

Result<Pattern> parsePattern(std::string_view s) {
  auto bad = [&](std::string_view why) {
    return fail(fmt::format("patrón {} inválido: {}", quote(s), why));
  };
  Pattern p;
  p.text = std::string(s);
  std::string_view rest = s;
  auto blank = rest.find_first_of(" \t");
  if (blank != std::string_view::npos) {
    p.method = std::string(rest.substr(0, blank));
    if (!isMethodToken(p.method)) return bad("método inválido");
    rest = rest.substr(blank);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() != '/') return bad("la ruta debe empezar por \"/\"");
  std::set<std::string> names;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/"
    if (rest.empty()) {
      p.segs.push_back({Segment::Kind::Multi, "", ""});
      break;
    }
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (seg.find('{') == std::string_view::npos && seg.find('}') == std::string_view::npos) {
      auto lit = pathUnescape(seg);
      if (!lit) return bad("escape inválido");
      p.segs.push_back({Segment::Kind::Literal, std::move(*lit), ""});
      continue;
    }
    if (seg.size() < 2 || seg.front() != '{' || seg.back() != '}')
      return bad("un comodín debe ocupar el segmento entero");
    std::string_view name = seg.substr(1, seg.size() - 2);
    if (name == "$") {
      if (!rest.empty()) return bad("{$} solo puede ir al final");
      p.segs.push_back({Segment::Kind::End, "", ""});
      break;
    }
    bool multi = name.ends_with("...");
    if (multi) {
      name.remove_suffix(3);
      if (!rest.empty()) return bad("{nombre...} solo puede ir al final");
    }
    if (!isIdent(name)) return bad(fmt::format("nombre de comodín {} inválido", quote(name)));
    if (!names.insert(std::string(name)).second)
      return bad(fmt::format("comodín {} repetido", quote(name)));
    p.segs.push_back({multi ? Segment::Kind::Multi : Segment::Kind::Wild, "", std::string(name)});
  }
  return p;
}

Rel compareMethods(const Pattern& a, const Pattern& b) {
  if (a.method == b.method) return Rel::Equivalent;
  if (a.method.empty()) return Rel::MoreGeneral;
  if (b.method.empty()) return Rel::MoreSpecific;
  // GET also answers HEAD.
  if (a.method == "GET" && b.method == "HEAD") return Rel::MoreGeneral;
  if (a.method == "HEAD" && b.method == "GET") return Rel::MoreSpecific;
  return Rel::Disjoint;
}

Rel compareSegments(const Segment& a, const Segment& b) {
  using K = Segment::Kind;
  if (a.kind == K::Multi && b.kind == K::Multi) return Rel::Equivalent;
  if (a.kind == K::Multi) return Rel::MoreGeneral;
  if (b.kind == K::Multi) return Rel::MoreSpecific;
  if (a.kind == K::Wild && b.kind == K::Wild) return Rel::Equivalent;
  // A single wildcard never matches the empty segment after a final "/".
  if (a.kind == K::Wild) return b.kind == K::End ? Rel::Disjoint : Rel::MoreGeneral;
  if (b.kind == K::Wild) return a.kind == K::End ? Rel::Disjoint : Rel::MoreSpecific;
  if (a.kind == K::End && b.kind == K::End) return Rel::Equivalent;
  if (a.kind == K::End || b.kind == K::End) return Rel::Disjoint;
  return a.text == b.text ? Rel::Equivalent : Rel::Disjoint;
}

Rel comparePaths(const Pattern& a, const Pattern& b) {
  if (a.segs.size() != b.segs.size() && !a.multiLast() && !b.multiLast()) return Rel::Disjoint;
  Rel rel = Rel::Equivalent;
  std::size_t i = 0;
  for (; i < a.segs.size() && i < b.segs.size(); ++i) {
    rel = combine(rel, compareSegments(a.segs[i], b.segs[i]));
    if (rel == Rel::Disjoint) return rel;
  }
  if (i == a.segs.size() && i == b.segs.size()) return rel;
  if (a.segs.size() < b.segs.size() && a.multiLast()) return combine(rel, Rel::MoreGeneral);
  if (b.segs.size() < a.segs.size() && b.multiLast()) return combine(rel, Rel::MoreSpecific);
  return Rel::Disjoint;
}

Rel comparePatterns(const Pattern& a, const Pattern& b) {
  Rel m = compareMethods(a, b);
  if (m == Rel::Disjoint) return m;
  return combine(m, comparePaths(a, b));
}

bool methodMatches(const Pattern& p, std::string_view method) {
  if (p.method.empty() || p.method == method) return true;
  return p.method == "GET" && method == "HEAD";
}

// Matches the escaped, clean `path` against the pattern's segments, each
// path segment unescaped on its own (so "%2F" stays inside its segment).
bool matchPath(const Pattern& p, std::string_view path, std::vector<std::pair<std::string, std::string>>* vals) {
  std::string_view rest = path;
  for (const auto& seg : p.segs) {
    using K = Segment::Kind;
    if (rest.empty() || rest.front() != '/') return false;
    if (seg.kind == K::Multi) {
      if (vals && !seg.name.empty()) {
        auto v = pathUnescape(rest.substr(1));
        vals->emplace_back(seg.name, v ? std::move(*v) : std::string(rest.substr(1)));
      }
      return true;
    }
    if (seg.kind == K::End) return rest == "/";
    rest.remove_prefix(1);
    auto slash = rest.find('/');
    std::string_view raw = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // A segment without escapes is its own text: compared in place, as a
    // long table of patterns with one first segment tries every one of them.
    if (raw.find('%') == std::string_view::npos) {
      if (seg.kind == K::Literal) {
        if (raw != seg.text) return false;
      } else {
        if (raw.empty()) return false;
        if (vals) vals->emplace_back(seg.name, std::string(raw));
      }
      continue;
    }
    auto un = pathUnescape(raw);
    if (!un) return false;
    if (seg.kind == K::Literal) {
      if (*un != seg.text) return false;
    } else {
      if (un->empty()) return false;
      if (vals) vals->emplace_back(seg.name, std::move(*un));
    }
  }
  return rest.empty();
}

// Whether a match of a subtree pattern consumed the whole path (the path is
// the subtree root itself, "/a/" for "/a/").
bool exactMatch(const Pattern& p, std::string_view path) {
  if (!p.multiLast()) return true;
  if (path.empty() || path.back() != '/') return false;
  return p.segs.size() == static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

std::string firstSegmentKey(std::string_view path) {
  if (path.size() <= 1) return {};
  std::string_view rest = path.substr(1);
  auto un = pathUnescape(rest.substr(0, rest.find('/')));
  return un ? *un : std::string();
}

}  // namespace

struct Router::Impl {
  std::vector<std::unique_ptr<Pattern>> all;
  // Patterns whose first segment is a literal, by that literal; the rest
  // (wildcards, subtrees, "{$}") are tried for every request.
  std::map<std::string, std::vector<const Pattern*>, std::less<>> byFirst;
  std::vector<const Pattern*> open;

  template <class F>
  void candidates(std::string_view path, F&& f) const {
    auto it = byFirst.find(firstSegmentKey(path));
    if (it != byFirst.end())
      for (auto* p : it->second) f(*p);
    for (auto* p : open) f(*p);
  }

  // The most specific pattern accepting method and path, or nullptr.
  const Pattern* best(std::string_view method, std::string_view path) const {
    const Pattern* b = nullptr;
    candidates(path, [&](const Pattern& p) {
      if (!methodMatches(p, method) || !matchPath(p, path, nullptr)) return;
      if (!b || comparePatterns(p, *b) == Rel::MoreSpecific) b = &p;
    });
    return b;
  }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;

Status Router::handle(std::string_view pattern, Handler h) {
  if (!h) return failf("patrón {}: sin manejador", quote(pattern));
  auto parsed = parsePattern(pattern);
  if (!parsed) return std::unexpected(parsed.error());
  for (const auto& other : impl_->all) {
    Rel r = comparePatterns(*parsed, *other);
    if (r == Rel::Equivalent || r == Rel::Overlaps) {
      if (other->text == parsed->text) return failf("el patrón {} ya está registrado", quote(pattern));
      return failf("el patrón {} choca con el patrón {}, ya registrado: ninguno es más específico y hay rutas que aceptan ambos",
                   quote(pattern), quote(other->text));
    }
  }
  auto p = std::make_unique<Pattern>(std::move(*parsed));
  p->handler = std::move(h);
  if (!p->segs.empty() && p->segs.front().kind == Segment::Kind::Literal)
    impl_->byFirst[p->segs.front().text].push_back(p.get());
  else
    impl_->open.push_back(p.get());
  impl_->all.push_back(std::move(p));
  return {};
}

Router::Match Router::find(const Request& r) const {
  Match m;
  const std::string& raw = r.rawPath();
  std::string path = cleanPath(raw);
  std::string query = r.rawQuery().empty() ? std::string() : "?" + r.rawQuery();

  const Pattern* p = impl_->best(r.method(), path);
  // A subtree root asked without its slash goes to the slash form.
  if ((!p || !exactMatch(*p, path)) && !path.ends_with("/")) {
    std::string withSlash = path + "/";
    const Pattern* p2 = impl_->best(r.method(), withSlash);
    if (p2 && exactMatch(*p2, withSlash)) {
      m.kind = Match::Kind::Redirect;
      m.location = withSlash + query;
      return m;
    }
  }
  if (path != raw) {
    m.kind = Match::Kind::Redirect;
    m.location = path + query;
    return m;
  }
  if (p) {
    m.kind = Match::Kind::Found;
    m.handler = &p->handler;
    m.pattern = p->text;
    matchPath(*p, path, &m.values);
    return m;
  }
  std::set<std::string> methods;
  impl_->candidates(path, [&](const Pattern& q) {
    if (!q.method.empty() && matchPath(q, path, nullptr)) {
      methods.insert(q.method);
      if (q.method == "GET") methods.insert("HEAD");
    }
  });
  if (!methods.empty()) {
    m.kind = Match::Kind::MethodNotAllowed;
    for (const auto& meth : methods) {
      if (!m.allow.empty()) m.allow += ", ";
      m.allow += meth;
    }
    return m;
  }
  m.kind = Match::Kind::NotFound;
  return m;
}

void Router::serve(Request& r, Response& w) const {
  Match m = find(r);
  switch (m.kind) {
    case Match::Kind::Found:
      r.setPattern(m.pattern);
      for (auto& [k, v] : m.values) r.setPathValue(k, v);
      (*m.handler)(r, w);
      return;
    case Match::Kind::Redirect:
      redirect(r, w, m.location, 301);
      return;
    case Match::Kind::MethodNotAllowed:
      w.setHeader("Allow", m.allow);
      plainError(w, "405 método no permitido", 405);
      return;
    case Match::Kind::NotFound:
      plainError(w, "404 página no encontrada", 404);
      return;
  }
}

Handler Router::handler() const {
  return [this](Request& r, Response& w) { serve(r, w); };
}

std::vector<std::string> Router::patterns() const {
  std::vector<std::string> out;
  for (const auto& p : impl_->all) out.push_back(p->text);
  return out;
}

}  // namespace kovra::http
