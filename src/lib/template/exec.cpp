// The executor: walks a compiled template over the page data and writes the
// page. Values are borrowed from the data wherever possible (a field lookup
// copies nothing); only results of functions are owned. Each execution keeps
// its own state here, so a set can be executed from many threads at once.
#include "lib/template/engine.h"

#include <cmath>
#include <deque>

#include <boost/container/small_vector.hpp>

namespace kovra::tmpl {

namespace {

using detail::ArgKind;
using detail::Builtin;
using detail::CNode;
using detail::CTree;
using detail::json;
using detail::NodeKind;

const json kNull;

// A value during execution: borrowed from data that outlives it, or owned.
// `stable` marks a borrow from the page data or the set itself, which lives
// for the whole execution; other borrows must be copied before they are
// kept in a variable.
struct Val {
  const json* p = nullptr;
  json own;
  bool stable = false;

  const json& get() const { return p ? *p : own; }
  static Val borrow(const json& j, bool stable) {
    Val v;
    v.p = &j;
    v.stable = stable;
    return v;
  }
  static Val owned(json j) {
    Val v;
    v.own = std::move(j);
    return v;
  }
  // A value safe to keep after whatever it borrows from is gone.
  Val kept() && {
    if (p && !stable) return owned(*p);
    return std::move(*this);
  }
};

enum class Flow { Normal, Break, Continue };

// Nested `template` calls allowed before execution stops: deep enough for
// any page, shallow enough that a template calling itself cannot exhaust
// the stack.
constexpr int kMaxDepth = 200;
constexpr int kMaxDataDepth = 256;

std::string typeOf(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
    case json::value_t::binary: return "string";
    case json::value_t::boolean: return "bool";
    case json::value_t::number_integer: return "int";
    case json::value_t::number_unsigned: return "uint";
    case json::value_t::number_float: return "float64";
    case json::value_t::array: return "list";
    case json::value_t::object: return "map";
    default: return "nil";
  }
}

// ---- Comparison built-ins --------------------------------------------------------

enum class Basic { Nil, Bool, Int, Uint, Float, String, Other };

Basic basicOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return Basic::Nil;
    case json::value_t::boolean: return Basic::Bool;
    case json::value_t::number_integer: return Basic::Int;
    case json::value_t::number_unsigned: return Basic::Uint;
    case json::value_t::number_float: return Basic::Float;
    case json::value_t::string:
    case json::value_t::binary: return Basic::String;
    default: return Basic::Other;
  }
}

bool isNumber(Basic b) { return b == Basic::Int || b == Basic::Uint || b == Basic::Float; }

// -1, 0, 1 for numbers or strings.
int order(const json& a, const json& b) {
  Basic x = basicOf(a), y = basicOf(b);
  if (x == Basic::String) {
    std::string_view s, t;
    detail::stringOf(a, s);
    detail::stringOf(b, t);
    return s < t ? -1 : s == t ? 0 : 1;
  }
  if (x == Basic::Float || y == Basic::Float) {
    double p = a.get<double>(), q = b.get<double>();
    return p < q ? -1 : p == q ? 0 : 1;
  }
  if (x == Basic::Uint && y == Basic::Uint) {
    auto p = a.get<std::uint64_t>(), q = b.get<std::uint64_t>();
    return p < q ? -1 : p == q ? 0 : 1;
  }
  if (x == Basic::Int && y == Basic::Int) {
    auto p = a.get<std::int64_t>(), q = b.get<std::int64_t>();
    return p < q ? -1 : p == q ? 0 : 1;
  }
  // One signed, one unsigned.
  bool aNeg = x == Basic::Int && a.get<std::int64_t>() < 0;
  bool bNeg = y == Basic::Int && b.get<std::int64_t>() < 0;
  if (aNeg != bNeg) return aNeg ? -1 : 1;
  if (aNeg) {
    auto p = a.get<std::int64_t>(), q = b.get<std::int64_t>();
    return p < q ? -1 : p == q ? 0 : 1;
  }
  auto p = a.get<std::uint64_t>(), q = b.get<std::uint64_t>();
  return p < q ? -1 : p == q ? 0 : 1;
}

Result<bool> equal(const json& a, const json& b) {
  Basic x = basicOf(a), y = basicOf(b);
  if (x == Basic::Other || y == Basic::Other) return fail("non-comparable type");
  if (x == Basic::Nil || y == Basic::Nil) return x == y;
  if (isNumber(x) && isNumber(y)) return order(a, b) == 0;
  if (x != y) return failf("incompatible types for comparison: {} and {}", typeOf(a), typeOf(b));
  if (x == Basic::Bool) return a.get<bool>() == b.get<bool>();
  return order(a, b) == 0;
}

Result<int> compare(const json& a, const json& b) {
  Basic x = basicOf(a), y = basicOf(b);
  if (!((isNumber(x) && isNumber(y)) || (x == Basic::String && y == Basic::String))) {
    if (x == y || (isNumber(x) && isNumber(y))) return failf("invalid type for comparison: {}", typeOf(a));
    return failf("incompatible types for comparison: {} and {}", typeOf(a), typeOf(b));
  }
  return order(a, b);
}

bool intOf(const json& v, long long& n) {
  if (v.is_number_integer()) {
    n = v.is_number_unsigned() ? static_cast<long long>(v.get<std::uint64_t>()) : v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18) {
      n = static_cast<long long>(d);
      return true;
    }
  }
  return false;
}

const char* builtinName(Builtin b) {
  static const char* kNames[] = {"and", "or", "not", "eq", "ne", "lt", "le", "gt", "ge", "len",
                                 "index", "slice", "printf", "print", "println", "html", "js", "urlquery", "call"};
  return kNames[static_cast<int>(b)];
}

// ---- The executor ------------------------------------------------------------------

using Vals = boost::container::small_vector<Val, 4>;
using Ptrs = boost::container::small_vector<const json*, 4>;

class Exec {
 public:
  Exec(const Set::Impl& set, const FuncMap* dyn, std::string& out) : set_(set), dyn_(dyn), out_(out) {
    if (dyn_ && !dyn_->empty()) {
      overlay_.assign(set_.slotNames.size(), nullptr);
      for (const auto& [name, f] : *dyn_) {
        auto it = set_.slotByName.find(name);
        if (it != set_.slotByName.end()) overlay_[it->second] = &f;
      }
    }
  }

  Status run(const CTree& t, const json& data) {
    if (!t.error.empty()) return fail(t.error);
    vars_.push_back(Var{"$", Val::borrow(data, true)});
    const CTree* saved = cur_;
    cur_ = &t;
    auto r = list(t.root, data);
    cur_ = saved;
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  struct Var {
    std::string_view name;
    Val val;
  };

  const Set::Impl& set_;
  const FuncMap* dyn_;
  std::string& out_;
  std::vector<const Func*> overlay_;
  std::deque<Var> vars_;  // a deque: references to earlier entries survive pushes
  const CTree* cur_ = nullptr;
  int depth_ = 0;

  // Context for an error raised while evaluating node `n`.
  Error at(const detail::Node& n, const Error& e) const {
    std::string where = n.kind == NodeKind::Template ? fmt::format("{{{{template {}}}}}", quote(n.text)) : n.text;
    return e.wrapped(fmt::format("template: {}:{}: executing {} at <{}>: ", cur_->tree->file, n.line,
                                 quote(cur_->tree->name), where));
  }

  void popTo(size_t mark) {
    while (vars_.size() > mark) vars_.pop_back();
  }

  Result<Flow> list(const std::vector<CNode>& nodes, const json& dot) {
    for (const CNode& n : nodes) {
      switch (n.kind) {
        case NodeKind::Text:
          out_ += n.src->text;
          break;
        case NodeKind::Action: {
          const detail::Pipe& p = *n.src->pipe;
          if (p.decls.empty() && p.cmds.size() == 1 && p.cmds[0].args.size() == 1) {
            // The common {{.Field}} / {{$x.Field}}: print straight from the data.
            const detail::Arg& a = p.cmds[0].args[0];
            if (a.kind == ArgKind::Dot || a.kind == ArgKind::Variable) {
              auto r = lookupChain(a, dot);
              if (!r) return std::unexpected(at(*n.src, r.error()));
              detail::escapeInto(n.escs, **r, out_);
              break;
            }
          }
          auto v = pipe(*n.src->pipe, dot, n.dropLast);
          if (!v) return std::unexpected(at(*n.src, v.error()));
          if (n.src->pipe->decls.empty()) {
            detail::escapeInto(n.escs, v->get(), out_);
          } else {
            TRY_VOID(declare(*n.src, std::move(*v)));
          }
          break;
        }
        case NodeKind::If:
        case NodeKind::With: {
          size_t mark = vars_.size();
          auto v = pipe(*n.src->pipe, dot, false);
          if (!v) return std::unexpected(at(*n.src, v.error()));
          const json* val;
          Val holder;
          if (!n.src->pipe->decls.empty()) {
            TRY_VOID(declare(*n.src, std::move(*v)));
            val = &vars_.back().val.get();
          } else {
            holder = std::move(*v);
            val = &holder.get();
          }
          Result<Flow> f = Flow::Normal;
          if (truthy(*val)) f = list(n.body, n.kind == NodeKind::With ? *val : dot);
          else f = list(n.elseBody, dot);
          popTo(mark);
          if (!f) return f;
          if (*f != Flow::Normal) return f;
          break;
        }
        case NodeKind::Range: {
          ASSIGN_OR_RETURN(Flow f, range(n, dot));
          (void)f;
          break;
        }
        case NodeKind::Template: {
          if (!n.target->error.empty()) return fail(n.target->error);
          if (depth_ >= kMaxDepth)
            return std::unexpected(at(*n.src, Error(fmt::format("exceeded maximum template depth ({})", kMaxDepth))));
          Val arg = Val::borrow(kNull, true);
          if (n.src->pipe) {
            auto v = pipe(*n.src->pipe, dot, false);
            if (!v) return std::unexpected(at(*n.src, v.error()));
            arg = std::move(*v);
          }
          // A called template sees only its own $.
          std::deque<Var> saved;
          saved.swap(vars_);
          ++depth_;
          auto r = run(*n.target, arg.get());
          --depth_;
          vars_.swap(saved);
          if (!r) return std::unexpected(r.error());
          break;
        }
        case NodeKind::Break: return Flow::Break;
        case NodeKind::Continue: return Flow::Continue;
      }
    }
    return Flow::Normal;
  }

  Status declare(const detail::Node& n, Val v) {
    const auto& decls = n.pipe->decls;
    if (!n.pipe->assign) {
      vars_.push_back(Var{decls[0], std::move(v).kept()});
      return {};
    }
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->name == decls[0]) {
        // An assignment may outlive what the value borrows from.
        it->val = v.p ? Val::owned(*v.p) : std::move(v);
        return {};
      }
    }
    return std::unexpected(at(n, Error(fmt::format("undefined variable {}", quote(decls[0])))));
  }

  Result<Flow> range(const CNode& n, const json& dot) {
    const auto& decls = n.src->pipe->decls;
    auto cv = pipe(*n.src->pipe, dot, false);
    if (!cv) return std::unexpected(at(*n.src, cv.error()));
    const json& c = cv->get();
    bool stable = cv->p && cv->stable;
    size_t mark = vars_.size();
    // Runs the body once; `key` is the index or map key.
    auto once = [&](const json& key, const json& elem) -> Result<Flow> {
      if (decls.size() == 1) {
        vars_.push_back(Var{decls[0], Val::borrow(elem, stable)});
      } else if (decls.size() == 2) {
        vars_.push_back(Var{decls[0], Val::owned(key)});
        vars_.push_back(Var{decls[1], Val::borrow(elem, stable)});
      }
      auto f = list(n.body, elem);
      popTo(mark);
      return f;
    };
    bool any = false;
    if (c.is_array()) {
      std::int64_t i = 0;
      for (const json& e : c) {
        any = true;
        ASSIGN_OR_RETURN(Flow f, once(decls.size() == 2 ? json(i) : kNull, e));
        ++i;
        if (f == Flow::Break) break;
      }
    } else if (c.is_object()) {
      // Map keys come in sorted order: the object keeps its members sorted.
      for (auto it = c.begin(); it != c.end(); ++it) {
        any = true;
        ASSIGN_OR_RETURN(Flow f, once(decls.size() == 2 ? json(it.key()) : kNull, it.value()));
        if (f == Flow::Break) break;
      }
    } else if (c.is_number_integer()) {
      long long count = 0;
      intOf(c, count);
      for (long long i = 0; i < count; ++i) {
        any = true;
        json e = i;
        ASSIGN_OR_RETURN(Flow f, once(e, e));
        if (f == Flow::Break) break;
      }
    } else if (!c.is_null()) {
      return std::unexpected(at(*n.src, Error(fmt::format("range can't iterate over {}", detail::toText(c)))));
    }
    if (!any) {
      auto f = list(n.elseBody, dot);
      popTo(mark);
      if (!f) return f;
    }
    return Flow::Normal;
  }

  Result<Val> pipe(const detail::Pipe& p, const json& dot, bool dropLast) {
    Val v;
    bool has = false;
    for (size_t k = 0; k < p.cmds.size(); ++k) {
      ASSIGN_OR_RETURN(v, command(p.cmds[k], dot, has ? &v : nullptr, dropLast && k + 1 == p.cmds.size()));
      has = true;
    }
    return v;
  }

  Result<Val> command(const detail::Command& c, const json& dot, Val* piped, bool asPrint) {
    const detail::Arg& a0 = c.args[0];
    if (a0.kind == ArgKind::Func) return call(a0, c, dot, piped, asPrint);
    return operand(a0, dot);  // the parser let no arguments reach a non-function
  }

  Result<Val> operand(const detail::Arg& a, const json& dot) {
    Val base;
    switch (a.kind) {
      case ArgKind::Dot:
        if (!a.chain.empty()) {
          // Fields of dot: borrowed, and like dot itself not kept as they are.
          ASSIGN_OR_RETURN(const json* p, lookupChain(a, dot));
          return Val::borrow(*p, false);
        }
        // Dot may be a function's result or a variable's own value, so a
        // variable declared from it keeps a copy.
        base = Val::borrow(dot, false);
        if (a.chain.empty()) return base;
        break;
      case ArgKind::Variable: {
        const Var* var = nullptr;
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
          if (it->name == a.name) {
            var = &*it;
            break;
          }
        if (!var) return failf("undefined variable {}", quote(a.name));
        base = Val::borrow(var->val.get(), var->val.p && var->val.stable);
        break;
      }
      case ArgKind::Literal:
        return Val::borrow(a.literal, true);
      case ArgKind::Nil:
        return Val::borrow(kNull, true);
      case ArgKind::Pipe: {
        ASSIGN_OR_RETURN(base, pipe(*a.pipe, dot, false));
        break;
      }
      case ArgKind::Func:
        return fail("function in operand position");  // not reached: commands call functions
    }
    for (const std::string& name : a.chain) {
      const json& cur = base.get();
      if (cur.is_null()) return Val::borrow(kNull, true);
      if (!cur.is_object()) return failf("can't evaluate field {} in type {}", name, typeOf(cur));
      auto it = cur.find(name);
      if (it == cur.end()) return Val::borrow(kNull, true);
      if (base.p) {
        base = Val::borrow(*it, base.stable);
      } else {
        json child = std::move(base.own.at(name));
        base = Val::owned(std::move(child));
      }
    }
    return base;
  }

  // The value of a field chain on dot or on a variable, borrowed.
  Result<const json*> lookupChain(const detail::Arg& a, const json& dot) const {
    const json* cur = &dot;
    if (a.kind == ArgKind::Variable) {
      cur = nullptr;
      for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
        if (it->name == a.name) {
          cur = &it->val.get();
          break;
        }
      if (!cur) return failf("undefined variable {}", quote(a.name));
    }
    for (const std::string& name : a.chain) {
      if (cur->is_null()) return &kNull;
      if (!cur->is_object()) return failf("can't evaluate field {} in type {}", name, typeOf(*cur));
      auto it = cur->find(name);
      if (it == cur->end()) return &kNull;
      cur = &*it;
    }
    return cur;
  }

  const Func* lookup(int slot) const {
    const Func* f = overlay_.empty() ? nullptr : overlay_[slot];
    return f ? f : set_.slotFuncs[slot];
  }

  const Func* lookupByName(std::string_view name) const {
    std::string key(name);
    if (dyn_) {
      auto it = dyn_->find(key);
      if (it != dyn_->end()) return &it->second;
    }
    auto it = set_.funcs.find(key);
    return it == set_.funcs.end() ? nullptr : &it->second;
  }

  Result<Val> call(const detail::Arg& f, const detail::Command& c, const json& dot, Val* piped, bool asPrint) {
    Builtin b = asPrint ? Builtin::Print : f.builtin;
    const size_t nargs = c.args.size() - 1 + (piped ? 1 : 0);
    if (b == Builtin::And || b == Builtin::Or) {
      // Short-circuit: stop at the first argument that decides.
      if (nargs == 0) return failf("wrong number of args for {}: want at least 1 got 0", builtinName(b));
      Val v;
      for (size_t i = 1; i <= nargs; ++i) {
        if (i < c.args.size()) {
          ASSIGN_OR_RETURN(v, operand(c.args[i], dot));
        } else {
          v = std::move(*piped);
        }
        bool t = truthy(v.get());
        if ((b == Builtin::And && !t) || (b == Builtin::Or && t)) return v;
      }
      return v;
    }
    Vals vals;
    vals.reserve(nargs);
    for (size_t i = 1; i < c.args.size(); ++i) {
      ASSIGN_OR_RETURN(Val v, operand(c.args[i], dot));
      vals.push_back(std::move(v));
    }
    if (piped) vals.push_back(std::move(*piped));
    Ptrs ptrs;
    for (const Val& v : vals) ptrs.push_back(&v.get());
    if (b != Builtin::None) {
      auto r = builtin(b, ptrs);
      if (!r) return std::unexpected(r.error().wrapped(fmt::format("error calling {}: ", builtinName(b))));
      return r;
    }
    const Func* fn = lookup(f.slot);
    if (!fn) return failf("function {} not defined", quote(f.name));
    auto r = (*fn)(Args(ptrs.data(), ptrs.size()));
    if (!r) return std::unexpected(r.error().wrapped(fmt::format("error calling {}: ", f.name)));
    return Val::owned(std::move(*r));
  }

  Result<Val> builtin(Builtin b, const Ptrs& a) {
    auto want = [&](size_t n) -> Status {
      if (a.size() != n) return failf("wrong number of args: want {} got {}", n, a.size());
      return {};
    };
    switch (b) {
      case Builtin::Not:
        TRY_VOID(want(1));
        return Val::owned(!truthy(*a[0]));
      case Builtin::Eq: {
        if (a.size() < 2) return fail("missing argument for comparison");
        for (size_t i = 1; i < a.size(); ++i) {
          ASSIGN_OR_RETURN(bool e, equal(*a[0], *a[i]));
          if (e) return Val::owned(true);
        }
        return Val::owned(false);
      }
      case Builtin::Ne: {
        TRY_VOID(want(2));
        ASSIGN_OR_RETURN(bool e, equal(*a[0], *a[1]));
        return Val::owned(!e);
      }
      case Builtin::Lt:
      case Builtin::Le:
      case Builtin::Gt:
      case Builtin::Ge: {
        TRY_VOID(want(2));
        ASSIGN_OR_RETURN(int o, compare(*a[0], *a[1]));
        bool r = b == Builtin::Lt ? o < 0 : b == Builtin::Le ? o <= 0 : b == Builtin::Gt ? o > 0 : o >= 0;
        return Val::owned(r);
      }
      case Builtin::Len: {
        TRY_VOID(want(1));
        const json& v = *a[0];
        std::string_view s;
        if (detail::stringOf(v, s)) return Val::owned(static_cast<std::int64_t>(s.size()));
        if (v.is_array() || v.is_object()) return Val::owned(static_cast<std::int64_t>(v.size()));
        if (v.is_null()) return Val::owned(0);
        return failf("len of type {}", typeOf(v));
      }
      case Builtin::Index: {
        if (a.empty()) return fail("wrong number of args: want at least 1 got 0");
        // The result is copied: it may come from a temporary argument.
        const json* cur = a[0];
        for (size_t i = 1; i < a.size(); ++i) {
          const json& idx = *a[i];
          if (cur->is_null()) return Val::borrow(kNull, true);
          if (cur->is_object()) {
            std::string_view key;
            if (!detail::stringOf(idx, key)) return failf("cannot index map with {}", typeOf(idx));
            auto it = cur->find(std::string(key));
            if (it == cur->end()) return Val::borrow(kNull, true);
            cur = &*it;
            continue;
          }
          long long n = 0;
          if (!intOf(idx, n)) return failf("cannot index {} with {}", typeOf(*cur), typeOf(idx));
          std::string_view s;
          if (cur->is_array()) {
            if (n < 0 || static_cast<size_t>(n) >= cur->size()) return failf("index out of range: {}", n);
            cur = &(*cur)[static_cast<size_t>(n)];
          } else if (detail::stringOf(*cur, s)) {
            if (n < 0 || static_cast<size_t>(n) >= s.size()) return failf("index out of range: {}", n);
            return Val::owned(static_cast<std::int64_t>(static_cast<unsigned char>(s[static_cast<size_t>(n)])));
          } else {
            return failf("can't index item of type {}", typeOf(*cur));
          }
        }
        return Val::owned(*cur);
      }
      case Builtin::Slice: {
        if (a.empty() || a.size() > 4) return fail("wrong number of args: want 1 to 4");
        const json& v = *a[0];
        std::string_view s;
        bool isStr = detail::stringOf(v, s);
        if (!isStr && !v.is_array()) return failf("can't slice item of type {}", typeOf(v));
        long long len = isStr ? static_cast<long long>(s.size()) : static_cast<long long>(v.size());
        long long idx[3] = {0, len, len};
        for (size_t i = 1; i < a.size(); ++i) {
          if (!intOf(*a[i], idx[i - 1])) return failf("cannot index slice with {}", typeOf(*a[i]));
          if (idx[i - 1] < 0 || idx[i - 1] > len) return failf("index out of range: {}", idx[i - 1]);
        }
        if (a.size() == 4 && isStr) return fail("cannot 3-index slice a string");
        if (idx[0] > idx[1]) return failf("invalid slice index: {} > {}", idx[0], idx[1]);
        if (a.size() == 4 && idx[1] > idx[2]) return failf("invalid slice index: {} > {}", idx[1], idx[2]);
        if (isStr) return Val::owned(std::string(s.substr(idx[0], idx[1] - idx[0])));
        json r = json::array();
        for (long long i = idx[0]; i < idx[1]; ++i) r.push_back(v[static_cast<size_t>(i)]);
        return Val::owned(std::move(r));
      }
      case Builtin::Printf: {
        std::string_view f;
        if (a.empty() || !detail::stringOf(*a[0], f)) return fail("printf needs a format text first");
        std::vector<const json*> rest(a.begin() + 1, a.end());
        return Val::owned(detail::formatValues(f, rest));
      }
      case Builtin::Print:
      case Builtin::Println:
        return Val::owned(detail::printValues(std::vector<const json*>(a.begin(), a.end()), b == Builtin::Println));
      case Builtin::Html:
      case Builtin::Js:
      case Builtin::Urlquery: {
        std::string text;
        std::string_view s;
        if (a.size() == 1 && detail::stringOf(*a[0], s)) text = std::string(s);
        else text = detail::printValues(std::vector<const json*>(a.begin(), a.end()), false);
        std::string r;
        if (b == Builtin::Html) detail::appendHtmlEscaped(text, r);
        else if (b == Builtin::Js) detail::appendJsEscaped(text, r);
        else detail::appendQueryEscaped(text, r);
        return Val::owned(std::move(r));
      }
      case Builtin::Call: {
        std::string_view name;
        if (a.empty() || !detail::stringOf(*a[0], name)) return fail("call needs a function name first");
        const Func* fn = lookupByName(name);
        if (!fn) return failf("function {} not defined", quote(name));
        auto r = (*fn)(Args(a.data() + 1, a.size() - 1));
        if (!r) return std::unexpected(r.error().wrapped(fmt::format("error calling {}: ", name)));
        return Val::owned(std::move(*r));
      }
      default:
        return fail("unknown built-in");
    }
  }
};

}  // namespace

Status executeSet(const Set::Impl& set, std::string& out, std::string_view name, const Value& data,
                  const FuncMap* funcs) {
  auto it = set.entries.find(name);
  if (it == set.entries.end()) return failf("template: no template {} in the set", quote(name));
  // Printing and copying a value recurse once per level of it: data nested
  // deeper than any page needs is refused before the run.
  if (detail::nestsDeeper(data, kMaxDataDepth))
    return failf("template: the data of {} nests deeper than {} levels", quote(name), kMaxDataDepth);
  size_t mark = out.size();
  Exec ex(set, funcs, out);
  auto r = ex.run(*it->second, data);
  if (!r) out.resize(mark);
  return r;
}

}  // namespace kovra::tmpl
