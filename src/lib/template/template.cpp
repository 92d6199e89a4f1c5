// Template sets: collecting parsed files, replacing definitions, freezing the
// set. Once built, a set is only read, which is what lets concurrent
// requests share one cached set without locks.
#include "lib/template/template.h"

#include "lib/template/engine.h"

namespace kovra::tmpl {

Status executeSet(const Set::Impl& set, std::string& out, std::string_view name, const Value& data,
                  const FuncMap* funcs);

struct SetBuilder::Impl {
  FuncMap funcs;
  std::vector<std::shared_ptr<detail::Tree>> trees;
  std::map<std::string, std::shared_ptr<detail::Tree>, std::less<>> byName;
};

SetBuilder::SetBuilder(FuncMap funcs) : impl_(std::make_unique<Impl>()) { impl_->funcs = std::move(funcs); }
SetBuilder::~SetBuilder() = default;
SetBuilder::SetBuilder(SetBuilder&&) noexcept = default;
SetBuilder& SetBuilder::operator=(SetBuilder&&) noexcept = default;

Status SetBuilder::parse(std::string_view fileName, std::string_view text) {
  ASSIGN_OR_RETURN(auto trees, detail::parseFile(fileName, text));
  for (auto& t : trees) {
    auto it = impl_->byName.find(t->name);
    // A blank definition never replaces a real one: a file made only of
    // `define`s does not wipe out a template of its own name.
    if (it != impl_->byName.end() && detail::isEmptyTree(*t)) continue;
    impl_->byName[t->name] = t;
    impl_->trees.push_back(std::move(t));
  }
  return {};
}

namespace {

void resolveFuncs(Set::Impl& s, const detail::Pipe& p);

void resolveArg(Set::Impl& s, const detail::Arg& ca) {
  auto& a = const_cast<detail::Arg&>(ca);
  if (a.kind == detail::ArgKind::Pipe) resolveFuncs(s, *a.pipe);
  if (a.kind != detail::ArgKind::Func) return;
  a.builtin = detail::builtinByName(a.name);
  if (a.builtin != detail::Builtin::None) return;
  auto [it, added] = s.slotByName.emplace(a.name, static_cast<int>(s.slotNames.size()));
  if (added) {
    s.slotNames.push_back(a.name);
    auto f = s.funcs.find(a.name);
    s.slotFuncs.push_back(f == s.funcs.end() ? nullptr : &f->second);
  }
  a.slot = it->second;
}

void resolveFuncs(Set::Impl& s, const detail::Pipe& p) {
  for (const auto& c : p.cmds)
    for (const auto& a : c.args) resolveArg(s, a);
}

void resolveList(Set::Impl& s, const detail::List& l) {
  for (const auto& n : l) {
    if (n->pipe) resolveFuncs(s, *n->pipe);
    resolveList(s, n->body);
    resolveList(s, n->elseBody);
  }
}

}  // namespace

std::shared_ptr<const Set> SetBuilder::build() && {
  auto impl = std::make_unique<Set::Impl>();
  impl->funcs = std::move(impl_->funcs);
  // Only the definitions that won are kept.
  for (const auto& [name, tree] : impl_->byName) {
    impl->trees.push_back(tree);
    impl->byName.emplace(name, tree.get());
  }
  impl_->trees.clear();
  impl_->byName.clear();
  for (const auto& t : impl->trees) resolveList(*impl, t->root);
  detail::compileSet(*impl);
  return std::shared_ptr<const Set>(new Set(std::move(impl)));
}

Set::Set(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Set::~Set() = default;

Status Set::execute(std::string& out, std::string_view name, const Value& data, const FuncMap* funcs) const {
  return executeSet(*impl_, out, name, data, funcs);
}

bool Set::has(std::string_view name) const { return impl_->byName.find(name) != impl_->byName.end(); }

}  // namespace kovra::tmpl
