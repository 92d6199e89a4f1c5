#include "lib/template/template.h"

#include <chrono>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kovra::tmpl {
namespace {

using json = nlohmann::json;

// Renders `src` (one file named "t") with `data`; errors come back as
// "ERROR: <message>" so tables can hold both outcomes.
std::string render(std::string_view src, const json& data = json::object(), const FuncMap* funcs = nullptr,
                   FuncMap setFuncs = {}) {
  SetBuilder b(std::move(setFuncs));
  if (auto st = b.parse("t", src); !st) return "ERROR: " + st.error().message();
  auto set = std::move(b).build();
  std::string out;
  if (auto st = set->execute(out, "t", data, funcs); !st) return "ERROR: " + st.error().message();
  return out;
}

struct Case {
  const char* name;
  const char* src;
  const char* data;  // JSON text
  const char* want;
};

void runTable(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.src, json::parse(c.data)), c.want);
  }
}

TEST(TemplateActions, FieldsVariablesAndPipelines) {
  runTable({
      {"field", "{{.Name}}", R"({"Name":"Ana"})", "Ana"},
      {"chained field", "{{.A.B.C}}", R"({"A":{"B":{"C":7}}})", "7"},
      {"missing field prints nothing", "[{{.Nope}}]", R"({})", "[]"},
      {"field of a missing field prints nothing", "[{{.Nope.Deeper}}]", R"({})", "[]"},
      {"dot", "{{.}}", R"("x")", "x"},
      {"numbers in shortest form", "{{.I}} {{.F}} {{.W}}", R"({"I":100,"F":12.5,"W":100.0})", "100 12.5 100"},
      {"bool and null", "{{.T}}|{{.N}}|", R"({"T":true,"N":null})", "true||"},
      {"list and map text", "{{.L}} {{.M}}", R"({"L":[1,"a"],"M":{"b":2,"a":1}})", "[1 a] map[a:1 b:2]"},
      {"declare and use", "{{$x := .A}}{{$x}}", R"({"A":"uno"})", "uno"},
      {"assign replaces", "{{$x := 1}}{{$x = 2}}{{$x}}", R"({})", "2"},
      {"assign inside a block reaches the outer variable", "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", R"({})", "2"},
      {"$ is the data inside with", "{{with .B}}{{.}}-{{$.A}}{{end}}", R"({"A":"a","B":"b"})", "b-a"},
      {"field of a variable", "{{$p := .P}}{{$p.Name}}", R"({"P":{"Name":"Luis"}})", "Luis"},
      {"pipeline feeds the last argument", "{{.A | printf \"%s-%s\" \"x\"}}", R"({"A":"y"})", "x-y"},
      {"parenthesised call", "{{printf \"%d/%d\" (len .L) (index .L 1)}}", R"({"L":[5,6,7]})", "3/6"},
      {"field of a parenthesised value", "{{(index .L 0).Name}}", R"({"L":[{"Name":"z"}]})", "z"},
      {"string escapes in literals", "{{\"a\\tb\"}}|{{`r\\n`}}", R"({})", "a\tb|r\\n"},
      {"closing braces inside a string", "{{\"}}\"}}", R"({})", "}}"},
      {"comment", "a{{/* nada */}}b", R"({})", "ab"},
      {"trim markers", "a  {{- .X -}}  b", R"({"X":1})", "a1b"},
      {"trim around a comment", "a \n {{- /* c */ -}} \n b", R"({})", "ab"},
      {"minus number is not a trim marker", "{{-3}}", R"({})", "-3"},
  });
}

TEST(TemplateActions, ControlStructures) {
  runTable({
      {"if true", "{{if .A}}si{{end}}", R"({"A":1})", "si"},
      {"if false values", "{{if .A}}si{{else}}no{{end}}{{if .B}}si{{else}}no{{end}}{{if .C}}si{{else}}no{{end}}{{if .D}}si{{else}}no{{end}}{{if .E}}si{{else}}no{{end}}",
       R"({"A":0,"B":"","C":[],"D":{},"E":null})", "nonononono"},
      {"else if chain", "{{range .}}{{if eq . 1}}uno{{else if eq . 2}}dos{{else}}otro{{end}},{{end}}", R"([1,2,3])", "uno,dos,otro,"},
      {"with sets dot", "{{with .P}}{{.Name}}{{end}}", R"({"P":{"Name":"x"}})", "x"},
      {"with else", "{{with .P}}{{.}}{{else}}vacío{{end}}", R"({"P":""})", "vacío"},
      {"else with", "{{with .A}}a{{else with .B}}{{.}}{{else}}nada{{end}}", R"({"B":"b"})", "b"},
      {"with declaring a variable", "{{with $v := .A}}{{$v}}{{.}}{{end}}", R"({"A":"k"})", "kk"},
      {"range list", "{{range .}}[{{.}}]{{end}}", R"(["a","b"])", "[a][b]"},
      {"range index and value", "{{range $i, $v := .}}{{$i}}={{$v}} {{end}}", R"(["a","b"])", "0=a 1=b "},
      {"range one variable is the element", "{{range $v := .}}{{$v}}{{end}}", R"(["a","b"])", "ab"},
      {"range map in sorted key order", "{{range $k, $v := .}}{{$k}}:{{$v}} {{end}}", R"({"zeta":1,"alfa":2,"Mu":3})", "Mu:3 alfa:2 zeta:1 "},
      {"range map values", "{{range .}}{{.}}{{end}}", R"({"b":2,"a":1})", "12"},
      {"range else on empty", "{{range .L}}x{{else}}vacía{{end}}", R"({"L":[]})", "vacía"},
      {"range else on missing", "{{range .L}}x{{else}}vacía{{end}}", R"({})", "vacía"},
      {"range break", "{{range .}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", R"([1,2,3,4])", "12"},
      {"range continue", "{{range .}}{{if eq . 2}}{{continue}}{{end}}{{.}}{{end}}", R"([1,2,3])", "13"},
      {"range over a count", "{{range 3}}{{.}}{{end}}", R"({})", "012"},
      {"variable scope ends with its block", "{{$x := 1}}{{range .}}{{$x := .}}{{$x}}{{end}}{{$x}}", R"([7,8])", "781"},
      {"nested ranges keep their own dot", "{{range .}}{{range .}}{{.}}{{end}};{{end}}", R"([[1,2],[3]])", "12;3;"},
  });
}

TEST(TemplateActions, Builtins) {
  runTable({
      {"and returns the deciding value", "{{and 1 0 2}}|{{and 1 2}}", R"({})", "0|2"},
      {"or returns the deciding value", "{{or 0 \"\" \"x\" \"y\"}}|{{or 0 \"\"}}", R"({})", "x|"},
      {"and short-circuits", "{{and .Missing (index .L 9)}}", R"({"L":[]})", ""},
      {"or short-circuits", "{{or 1 (index .L 9)}}", R"({"L":[]})", "1"},
      {"and as a pipeline stage", "{{.A | and 1}}", R"({"A":"z"})", "z"},
      {"not", "{{not 0}} {{not 1}} {{not .L}}", R"({"L":[1]})", "true false false"},
      {"eq with several arguments", "{{eq .S \"a\" \"b\" \"c\"}} {{eq .S \"x\"}}", R"({"S":"b"})", "true false"},
      {"eq across int and float", "{{eq .I 2.0}} {{eq .F 2}}", R"({"I":2,"F":2.0})", "true true"},
      {"eq with null", "{{eq .Missing nil}} {{eq .S nil}}", R"({"S":"a"})", "true false"},
      {"ne", "{{ne 1 2}} {{ne \"a\" \"a\"}}", R"({})", "true false"},
      {"ordering of numbers", "{{lt 1 2}} {{le 2 2}} {{gt 1.5 2}} {{ge -1 -1}}", R"({})", "true true false true"},
      {"ordering of texts", "{{lt \"abc\" \"abd\"}} {{gt \"b\" \"a\"}}", R"({})", "true true"},
      {"len", "{{len .S}} {{len .L}} {{len .M}} {{len .Missing}}", R"({"S":"ñu","L":[1,2],"M":{"a":1}})", "3 2 1 0"},
      {"index list, map and nested", "{{index .L 1}} {{index .M \"k\"}} {{index .N 0 \"a\" 1}}",
       R"({"L":[10,20],"M":{"k":"v"},"N":[{"a":[5,6]}]})", "20 v 6"},
      {"index of a missing key", "[{{index .M \"x\"}}]", R"({"M":{}})", "[]"},
      {"slice text and list", "{{slice .S 1 3}} {{slice .L 1}} {{slice .L 0 1}}", R"({"S":"abcd","L":[1,2,3]})", "bc [2 3] [1]"},
      {"printf verbs", "{{printf \"%s|%d|%v|%.2f|%x|%X|%5d|%-4s|%05.1f|%t|%c|%%\" \"a\" 42 .M 3.14159 255 \"hi\" 7 \"ab\" 2.25 true 65}}",
       R"({"M":[1,2]})", "a|42|[1 2]|3.14|ff|6869|    7|ab  |002.2|true|A|%"},
      {"printf %q is escaped for HTML", "{{printf \"%q\" \"a\"}}", R"({})", "&#34;a&#34;"},
      {"printf of a whole float with %d", "{{printf \"%d\" .F}}", R"({"F":3.0})", "3"},
      {"printf bad verb and missing argument", "{{printf \"%d %s\" \"x\"}}", R"({})", "%!d(string=x) %!s(MISSING)"},
      {"print joins non-texts with blanks", "{{print 1 2 \"a\" \"b\" 3}}", R"({})", "1 2ab3"},
      {"println", "{{println \"a\" 1}}", R"({})", "a 1\n"},
      {"html escapes once", "{{html \"<b>&\"}}", R"({})", "&lt;b&gt;&amp;"},
      {"html as a stage escapes once", "{{.X | html}}", R"({"X":"<i>"})", "&lt;i&gt;"},
      {"js", "{{js \"it's <x>\"}}", R"({})", "it\\&#39;s \\u003Cx\\u003E"},
      {"urlquery", "{{urlquery \"a b&c\"}}", R"({})", "a&#43;b%26c"},
  });
}

TEST(TemplateActions, DefineTemplateAndBlock) {
  SetBuilder b;
  ASSERT_TRUE(b.parse("layout.html", R"({{define "pagejs"}}{{end}})"));
  ASSERT_TRUE(b.parse("layout.html",
                      R"({{define "layout"}}<main>{{block "content" .}}por defecto{{end}}</main>{{template "pagejs" .}}{{end}})"
                      R"({{define "item"}}<li>{{.}}</li>{{end}})"));
  ASSERT_TRUE(b.parse("page.html",
                      R"({{define "content"}}<ul>{{range .Items}}{{template "item" .}}{{end}}</ul>{{end}})"
                      R"({{define "pagejs"}}<script>var n = {{len .Items}};</script>{{end}})"
                      // A blank redefinition never replaces a real one.
                      R"({{define "item"}}  {{end}})"));
  auto set = std::move(b).build();
  std::string out;
  ASSERT_TRUE(set->execute(out, "layout", json::parse(R"({"Items":["a","b"]})")));
  EXPECT_EQ(out, "<main><ul><li>a</li><li>b</li></ul></main><script>var n =  2 ;</script>");

  // Without the page, the layout's own block and the empty "pagejs" run.
  SetBuilder b2;
  ASSERT_TRUE(b2.parse("x", R"({{define "pagejs"}}{{end}})"));
  ASSERT_TRUE(b2.parse("layout.html", R"({{define "layout"}}<main>{{block "content" .}}por defecto{{end}}</main>{{template "pagejs" .}}{{end}})"));
  auto set2 = std::move(b2).build();
  out.clear();
  ASSERT_TRUE(set2->execute(out, "layout", json::object()));
  EXPECT_EQ(out, "<main>por defecto</main>");
  EXPECT_TRUE(set2->has("content"));
  EXPECT_FALSE(set2->has("nada"));

  // A called template gets its own $ (the argument), not the caller's variables.
  EXPECT_EQ(render(R"({{define "d"}}{{$}}{{end}}{{$x := 1}}{{template "d" "arg"}})"), "arg");
  EXPECT_EQ(render(R"({{define "d"}}[{{.}}]{{end}}{{template "d"}})"), "[]");
}

TEST(TemplateFunctions, SetAndPerCallFunctions) {
  FuncMap setFuncs = {
      {"query", [](const Args&) -> Result<Value> { return Value(""); }},
      {"money", [](const Args& a) -> Result<Value> { return Value(fmt::format("{:.2f}", a[0].get<double>())); }},
      {"negrita", [](const Args& a) -> Result<Value> { return safeHTML("<b>" + a[0].get<std::string>() + "</b>"); }},
      {"falla", [](const Args&) -> Result<Value> { return std::unexpected(validationError("monto inválido", 422)); }},
  };
  FuncMap perCall = {{"query", [](const Args& a) -> Result<Value> { return Value("q=" + a[0].get<std::string>()); }}};
  const char* src = "{{query \"p\"}}|{{money .M}}|{{negrita .N}}|{{call \"money\" 2}}|{{add 1 2}}";
  FuncMap withAdd = perCall;
  withAdd["add"] = [](const Args& a) -> Result<Value> { return a[0].get<int>() + a[1].get<int>(); };
  json data = json::parse(R"({"M":1234.5,"N":"<x>"})");
  // The per-call function wins over the set's; a safe value passes as HTML
  // but its argument was escaped by the function's author (here: not at all).
  EXPECT_EQ(render(src, data, &withAdd, setFuncs), "q=p|1234.50|<b><x></b>|2.00|3");
  // Without the per-call map the set's `query` runs and `add` is unknown.
  EXPECT_EQ(render("{{query \"p\"}}|", data, nullptr, setFuncs), "|");
  EXPECT_EQ(render("a\n{{add 1 2}}", data, nullptr, setFuncs),
            "ERROR: template: t:2: executing \"t\" at <{{add 1 2}}>: function \"add\" not defined");

  // A failing function stops the render; its error stays recognisable.
  SetBuilder b(setFuncs);
  ASSERT_TRUE(b.parse("t", "antes\n\n{{falla}}"));
  auto set = std::move(b).build();
  std::string out = "cabecera";
  auto st = set->execute(out, "t", data);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "template: t:3: executing \"t\" at <{{falla}}>: error calling falla: monto inválido");
  EXPECT_TRUE(is(st.error(), ErrorKind::Validation));
  // Nothing of the failed page is left in the caller's buffer.
  EXPECT_EQ(out, "cabecera");
}

TEST(TemplateErrors, NameTheTemplateLineAndAction) {
  struct ErrCase {
    const char* name;
    const char* src;
    const char* data;
    const char* want;
  };
  const std::vector<ErrCase> cases = {
      {"unclosed action", "a\n{{.X", "{}", "ERROR: template: t:2: unclosed action"},
      {"unexpected end", "a\nb\n{{end}}", "{}", "ERROR: template: t:3: unexpected {{end}}"},
      {"missing end", "{{if .X}}\nfoo", "{}", "ERROR: template: t:1: unexpected EOF in if"},
      {"undefined variable", "{{if true}}{{$x := 1}}{{end}}\n{{$x}}", "{}", "ERROR: template: t:2: undefined variable \"$x\""},
      {"break outside range", "\n{{break}}", "{}", "ERROR: template: t:2: {{break}} outside {{range}}"},
      {"define inside a block", "{{if 1}}{{define \"x\"}}{{end}}{{end}}", "{}", "ERROR: template: t:1: define must be at the top level of a file"},
      {"argument to a field", "{{.A 1}}", "{}", "ERROR: template: t:1: can't give argument to non-function"},
      {"unclosed comment", "{{/* x }}", "{}", "ERROR: template: t:1: unclosed comment"},
      {"bad number", "{{12ab}}", "{}", "ERROR: template: t:1: bad number syntax: \"12ab\""},
      {"field of a text", "\n\n{{.A.B}}", R"({"A":"s"})", "ERROR: template: t:3: executing \"t\" at <{{.A.B}}>: can't evaluate field B in type string"},
      {"range over a text", "{{range .A}}{{end}}", R"({"A":"s"})", "ERROR: template: t:1: executing \"t\" at <{{range .A}}>: range can't iterate over s"},
      {"index out of range", "{{index .L 3}}", R"({"L":[1]})", "ERROR: template: t:1: executing \"t\" at <{{index .L 3}}>: error calling index: index out of range: 3"},
      {"incompatible comparison", "{{if eq .A 1}}{{end}}", R"({"A":"1"})", "ERROR: template: t:1: executing \"t\" at <{{if eq .A 1}}>: error calling eq: incompatible types for comparison: string and int"},
      {"unknown template", "{{template \"nada\"}}", "{}", "ERROR: template: t:1: no such template \"nada\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.src, json::parse(c.data)), c.want);
  }

  // An error in a called template names that template and its own file.
  SetBuilder b;
  ASSERT_TRUE(b.parse("layout.html", "{{define \"layout\"}}x{{template \"content\" .}}{{end}}"));
  ASSERT_TRUE(b.parse("page.html", "{{define \"content\"}}\n{{len 5}}{{end}}"));
  auto set = std::move(b).build();
  std::string out;
  auto st = set->execute(out, "layout", json::object());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "template: page.html:2: executing \"content\" at <{{len 5}}>: error calling len: len of type int");
  out.clear();
  st = set->execute(out, "missing", json::object());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "template: no template \"missing\" in the set");
}

TEST(TemplateErrors, SelfCallingTemplateStopsAtDepthLimit) {
  std::string r = render(R"({{define "r"}}{{template "r" .}}{{end}}{{template "r"}})");
  EXPECT_NE(r.find("exceeded maximum template depth"), std::string::npos) << r;
}

// Depth that comes from data or from the template text is bounded before
// anything recurses on it, and the cost of a run grows with its input.
TEST(TemplateLimits, DepthOfDataAndOfTheText) {
  auto nested = [](int levels) {
    json v = 1;
    for (int i = 0; i < levels; ++i) {
      json outer = json::array();
      outer.push_back(std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  EXPECT_EQ(render("{{.}}", nested(3)), "[[[1]]]");
  EXPECT_EQ(render("<script>var x = {{.}};</script>", nested(200)).size(), 200u * 2 + 1 + 26);
  EXPECT_EQ(render("{{.}}", nested(256)).substr(0, 3), "[[[");
  for (int levels : {257, 100'000}) {
    SCOPED_TRACE(levels);
    auto out = render("{{.}}", nested(levels));
    EXPECT_NE(out.find("ERROR: template: the data of \"t\" nests deeper than 256 levels"), std::string::npos) << out.substr(0, 80);
  }
  std::string ifs, ends;
  for (int i = 0; i < 300; ++i) ifs += "{{if 1}}", ends += "{{end}}";
  EXPECT_EQ(render(ifs + "x" + ends), "x");
  EXPECT_NE(render(ifs + "{{if 1}}x{{end}}" + ends).find("nesting deeper than 300 levels"), std::string::npos);
  std::string deepIfs, deepEnds;
  for (int i = 0; i < 50'000; ++i) deepIfs += "{{if 1}}", deepEnds += "{{end}}";
  EXPECT_NE(render(deepIfs + deepEnds).find("nesting deeper than"), std::string::npos);
  std::string parens = "{{print " + std::string(50'000, '(') + "1" + std::string(50'000, ')') + "}}";
  EXPECT_NE(render(parens).find("nesting deeper than"), std::string::npos);
}

TEST(TemplateLimits, RunTimeGrowsWithTheData) {
  using Clock = std::chrono::steady_clock;
  auto rows = [](int n) {
    json d = json::array();
    for (int i = 0; i < n; ++i) d.push_back({{"id", i}, {"name", "fila <" + std::to_string(i) + ">"}});
    return d;
  };
  SetBuilder b;
  ASSERT_TRUE(b.parse("t", "{{range .}}<tr><td>{{.id}}</td><td title=\"{{.name}}\">{{.name}}</td></tr>{{end}}"));
  auto set = std::move(b).build();
  auto timed = [&](int n) {
    json d = rows(n);
    auto best = Clock::duration::max();
    for (int k = 0; k < 3; ++k) {
      std::string out;
      auto t0 = Clock::now();
      EXPECT_TRUE(set->execute(out, "t", d));
      best = std::min(best, Clock::now() - t0);
    }
    return best;
  };
  bool linear = false;
  for (int attempt = 0; attempt < 3 && !linear; ++attempt) linear = timed(20'000) < timed(5'000) * 10;
  EXPECT_TRUE(linear);
}

}  // namespace
}  // namespace kovra::tmpl
