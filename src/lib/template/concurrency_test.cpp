#include "lib/template/template.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kovra::tmpl {
namespace {

using json = nlohmann::json;

// One cached set, many requests at once: each render must see only its own
// data and its own request-bound function.
TEST(TemplateConcurrency, SixteenThreadsShareOneSet) {
  FuncMap setFuncs = {{"query", [](const Args&) -> Result<Value> { return Value(""); }}};
  SetBuilder b(setFuncs);
  ASSERT_TRUE(b.parse("layout.html", R"({{define "layout"}}<h1>{{.Title}}</h1>{{template "content" .}}<script>var q = {{query "id"}};</script>{{end}})"));
  ASSERT_TRUE(b.parse("page.html", R"({{define "content"}}<ul>{{range $i, $r := .Rows}}<li data-i="{{$i}}"><a href="/r?id={{$r.ID}}">{{$r.Name}}</a></li>{{end}}</ul><p>{{query "id"}}</p>{{end}})"));
  auto set = std::move(b).build();

  constexpr int kThreads = 16;
  constexpr int kRounds = 200;
  auto dataFor = [](int t) {
    json rows = json::array();
    for (int i = 0; i <= t; ++i) rows.push_back({{"ID", t * 100 + i}, {"Name", fmt::format("<hilo {}>", t)}});
    return json{{"Title", fmt::format("Hilo {}", t)}, {"Rows", rows}};
  };
  auto funcsFor = [](int t) {
    return FuncMap{{"query", [t](const Args& a) -> Result<Value> { return Value(fmt::format("{}-{}", a[0].get<std::string>(), t)); }}};
  };
  auto expected = [](int t) {
    std::string s = fmt::format("<h1>Hilo {}</h1><ul>", t);
    for (int i = 0; i <= t; ++i) s += fmt::format(R"(<li data-i="{}"><a href="/r?id={}">&lt;hilo {}&gt;</a></li>)", i, t * 100 + i, t);
    return s + fmt::format(R"(</ul><p>id-{}</p><script>var q = "id-{}";</script>)", t, t);
  };

  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const json data = dataFor(t);
      const FuncMap funcs = funcsFor(t);
      const std::string want = expected(t);
      for (int r = 0; r < kRounds; ++r) {
        std::string out;
        if (!set->execute(out, "layout", data, &funcs) || out != want) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);

  // The set's own binding is untouched by all that.
  std::string out;
  ASSERT_TRUE(set->execute(out, "layout", dataFor(0)));
  EXPECT_NE(out.find(R"(<script>var q = "";</script>)"), std::string::npos) << out;
}

}  // namespace
}  // namespace kovra::tmpl
