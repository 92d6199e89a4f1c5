#include "lib/template/template.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kovra::tmpl {
namespace {

using json = nlohmann::json;

std::string render(std::string_view src, const json& data) {
  SetBuilder b;
  if (auto st = b.parse("t", src); !st) return "ERROR: " + st.error().message();
  auto set = std::move(b).build();
  std::string out;
  if (auto st = set->execute(out, "t", data); !st) return "ERROR: " + st.error().message();
  return out;
}

// The same hostile values in every place a value can land. Each row gives
// the output for the values in this order.
TEST(TemplateEscaping, HostileValuesLandSafelyInEveryContext) {
  const std::vector<std::string> values = {
      R"x("><script>alert(1)</script>)x", "javascript:alert(1)", "</script><script>", R"x('")x", "&"};
  struct Row {
    const char* src;
    std::vector<const char*> want;
  };
  const std::vector<Row> rows = {
      {R"x(<p>{{.}}</p>)x",
       {R"x(<p>&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>)x",
        R"x(<p>javascript:alert(1)</p>)x",
        R"x(<p>&lt;/script&gt;&lt;script&gt;</p>)x",
        R"x(<p>&#39;&#34;</p>)x",
        R"x(<p>&amp;</p>)x"}},
      {R"x(<input value="{{.}}">)x",
       {R"x(<input value="&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;">)x",
        R"x(<input value="javascript:alert(1)">)x",
        R"x(<input value="&lt;/script&gt;&lt;script&gt;">)x",
        R"x(<input value="&#39;&#34;">)x",
        R"x(<input value="&amp;">)x"}},
      {R"x(<input value='{{.}}'>)x",
       {R"x(<input value='&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;'>)x",
        R"x(<input value='javascript:alert(1)'>)x",
        R"x(<input value='&lt;/script&gt;&lt;script&gt;'>)x",
        R"x(<input value='&#39;&#34;'>)x",
        R"x(<input value='&amp;'>)x"}},
      {R"x(<input value={{.}}>)x",
       {R"x(<input value=&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;>)x",
        R"x(<input value=javascript:alert(1)>)x",
        R"x(<input value=&lt;/script&gt;&lt;script&gt;>)x",
        R"x(<input value=&#39;&#34;>)x",
        R"x(<input value=&amp;>)x"}},
      {R"x(<a href="{{.}}">)x",
       {R"x(<a href="%22%3e%3cscript%3ealert%281%29%3c/script%3e">)x",
        R"x(<a href="#ZgotmplZ">)x",
        R"x(<a href="%3c/script%3e%3cscript%3e">)x",
        R"x(<a href="%27%22">)x",
        R"x(<a href="&amp;">)x"}},
      {R"x(<a href="/buscar?q={{.}}">)x",
       {R"x(<a href="/buscar?q=%22%3e%3cscript%3ealert%281%29%3c%2fscript%3e">)x",
        R"x(<a href="/buscar?q=javascript%3aalert%281%29">)x",
        R"x(<a href="/buscar?q=%3c%2fscript%3e%3cscript%3e">)x",
        R"x(<a href="/buscar?q=%27%22">)x",
        R"x(<a href="/buscar?q=%26">)x"}},
      {R"x(<a href="/p/{{.}}">)x",
       {R"x(<a href="/p/%22%3e%3cscript%3ealert%281%29%3c/script%3e">)x",
        R"x(<a href="/p/javascript:alert%281%29">)x",
        R"x(<a href="/p/%3c/script%3e%3cscript%3e">)x",
        R"x(<a href="/p/%27%22">)x",
        R"x(<a href="/p/&amp;">)x"}},
      {R"x(<script>var x = {{.}};</script>)x",
       {R"x(<script>var x = "\"\u003e\u003cscript\u003ealert(1)\u003c/script\u003e";</script>)x",
        R"x(<script>var x = "javascript:alert(1)";</script>)x",
        R"x(<script>var x = "\u003c/script\u003e\u003cscript\u003e";</script>)x",
        R"x(<script>var x = "'\"";</script>)x",
        R"x(<script>var x = "\u0026";</script>)x"}},
      {R"x(<script>var s = "{{.}}";</script>)x",
       {R"x(<script>var s = "\u0022\u003e\u003cscript\u003ealert(1)\u003c\/script\u003e";</script>)x",
        R"x(<script>var s = "javascript:alert(1)";</script>)x",
        R"x(<script>var s = "\u003c\/script\u003e\u003cscript\u003e";</script>)x",
        R"x(<script>var s = "\u0027\u0022";</script>)x",
        R"x(<script>var s = "\u0026";</script>)x"}},
      {R"x(<button onclick="f({{.}})">)x",
       {R"x(<button onclick="f(&#34;\&#34;\u003e\u003cscript\u003ealert(1)\u003c/script\u003e&#34;)">)x",
        R"x(<button onclick="f(&#34;javascript:alert(1)&#34;)">)x",
        R"x(<button onclick="f(&#34;\u003c/script\u003e\u003cscript\u003e&#34;)">)x",
        R"x(<button onclick="f(&#34;&#39;\&#34;&#34;)">)x",
        R"x(<button onclick="f(&#34;\u0026&#34;)">)x"}},
      {R"x(<style>p { color: {{.}} }</style>)x",
       {R"x(<style>p { color: ZgotmplZ }</style>)x",
        R"x(<style>p { color: ZgotmplZ }</style>)x",
        R"x(<style>p { color: ZgotmplZ }</style>)x",
        R"x(<style>p { color: ZgotmplZ }</style>)x",
        R"x(<style>p { color: & }</style>)x"}},
      {R"x(<p style="color: {{.}}">)x",
       {R"x(<p style="color: ZgotmplZ">)x",
        R"x(<p style="color: ZgotmplZ">)x",
        R"x(<p style="color: ZgotmplZ">)x",
        R"x(<p style="color: ZgotmplZ">)x",
        R"x(<p style="color: &amp;">)x"}},
      {R"x(<textarea>{{.}}</textarea>)x",
       {R"x(<textarea>&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</textarea>)x",
        R"x(<textarea>javascript:alert(1)</textarea>)x",
        R"x(<textarea>&lt;/script&gt;&lt;script&gt;</textarea>)x",
        R"x(<textarea>&#39;&#34;</textarea>)x",
        R"x(<textarea>&amp;</textarea>)x"}},
      {R"x(<!-- {{.}} -->)x",
       {R"x(<!--  -->)x",
        R"x(<!--  -->)x",
        R"x(<!--  -->)x",
        R"x(<!--  -->)x",
        R"x(<!--  -->)x"}},
      {R"x(<div {{.}}>)x",
       {R"x(<div ZgotmplZ>)x",
        R"x(<div ZgotmplZ>)x",
        R"x(<div ZgotmplZ>)x",
        R"x(<div ZgotmplZ>)x",
        R"x(<div ZgotmplZ>)x"}},
      {R"x(<title>{{.}}</title>)x",
       {R"x(<title>&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</title>)x",
        R"x(<title>javascript:alert(1)</title>)x",
        R"x(<title>&lt;/script&gt;&lt;script&gt;</title>)x",
        R"x(<title>&#39;&#34;</title>)x",
        R"x(<title>&amp;</title>)x"}},
      {R"x(<script>var r = /{{.}}/;</script>)x",
       {R"x(<script>var r = /\u0022\u003e\u003cscript\u003ealert\(1\)\u003c\/script\u003e/;</script>)x",
        R"x(<script>var r = /javascript:alert\(1\)/;</script>)x",
        R"x(<script>var r = /\u003c\/script\u003e\u003cscript\u003e/;</script>)x",
        R"x(<script>var r = /\u0027\u0022/;</script>)x",
        R"x(<script>var r = /\u0026/;</script>)x"}},
      {R"x(<style>a{background:url("{{.}}")}</style>)x",
       {R"x(<style>a{background:url("%22%3e%3cscript%3ealert%281%29%3c/script%3e")}</style>)x",
        R"x(<style>a{background:url("#ZgotmplZ")}</style>)x",
        R"x(<style>a{background:url("%3c/script%3e%3cscript%3e")}</style>)x",
        R"x(<style>a{background:url("%27%22")}</style>)x",
        R"x(<style>a{background:url("&")}</style>)x"}},
  };
  for (const auto& row : rows) {
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(std::string(row.src) + " with " + values[i]);
      EXPECT_EQ(render(row.src, json(values[i])), row.want[i]);
    }
  }
}

TEST(TemplateEscaping, ScriptValuesBecomeLiterals) {
  struct Case {
    const char* name;
    json value;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"number", 5, "<script>var v =  5 ;</script>"},
      {"text", "a'b", R"(<script>var v = "a'b";</script>)"},
      {"object with a closing tag", json::parse(R"({"a":"</script>","n":[1,2]})"),
       R"(<script>var v = {"a":"\u003c/script\u003e","n":[1,2]};</script>)"},
      {"null", nullptr, "<script>var v =  null ;</script>"},
      {"bool", true, "<script>var v =  true ;</script>"},
      {"line separator", "a\u2028b", R"(<script>var v = "a\u2028b";</script>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render("<script>var v = {{.}};</script>", c.value), c.want);
  }
}

TEST(TemplateEscaping, SafeValuesPassOnlyInTheirOwnContext) {
  struct Case {
    const char* name;
    const char* src;
    json value;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"safe HTML in text", "<p>{{.}}</p>", safeHTML("<b>sí</b>"), "<p><b>sí</b></p>"},
      {"safe HTML in an attribute loses its tags", R"(<p title="{{.}}">)", safeHTML("<b>a\"b</b>"), R"(<p title="a&#34;b">)"},
      {"safe HTML in a textarea is escaped", "<textarea>{{.}}</textarea>", safeHTML("<b>"), "<textarea>&lt;b&gt;</textarea>"},
      {"safe URL keeps its scheme", R"(<a href="{{.}}">)", safeURL("javascript:void(0)"), R"(<a href="javascript:void%280%29">)"},
      {"plain text with the same scheme is refused", R"(<a href="{{.}}">)", "javascript:void(0)", R"(<a href="#ZgotmplZ">)"},
      {"safe URL in text is only text", "<p>{{.}}</p>", safeURL("a<b"), "<p>a&lt;b</p>"},
      {"safe JS in a script", "<script>{{.}}</script>", safeJS("a && b"), "<script>a && b</script>"},
      {"safe JS in text is escaped", "<p>{{.}}</p>", safeJS("a && b"), "<p>a &amp;&amp; b</p>"},
      {"safe CSS in a style attribute", R"(<p style="{{.}}">)", safeCSS("color: red; margin: 0"), R"(<p style="color: red; margin: 0">)"},
      {"plain CSS with a semicolon is refused", R"(<p style="{{.}}">)", "color: red; margin: 0", R"(<p style="ZgotmplZ">)"},
      {"safe attribute inside a tag", "<input {{.}}>", safeHTMLAttr(R"(checked title="x")"), R"(<input checked title="x">)"},
      {"plain attribute name", "<input {{.}}>", "checked", "<input checked>"},
      {"plain event attribute name is refused", "<input {{.}}=x>", "onclick", "<input ZgotmplZ=x>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.src, c.value), c.want);
  }
}

TEST(TemplateEscaping, ContextIsTrackedAcrossTheMarkup) {
  struct Case {
    const char* name;
    const char* src;
    json value;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"text again after a script", "<script>var a = 1;</script><p>{{.}}</p>", "<b>", "<script>var a = 1;</script><p>&lt;b&gt;</p>"},
      {"upper-case script tag", "<SCRIPT>var a = {{.}};</SCRIPT>", "x", R"(<SCRIPT>var a = "x";</SCRIPT>)"},
      {"quoted > inside an earlier attribute", R"(<a title="a>b" href="{{.}}">)", "javascript:x", R"(<a title="a>b" href="#ZgotmplZ">)"},
      {"data- URL attribute", R"(<a data-href="{{.}}">)", "javascript:x", R"(<a data-href="#ZgotmplZ">)"},
      {"path then query of one URL", R"(<a href="{{.}}?q={{.}}">)", "a&b c", R"(<a href="a&amp;b%20c?q=a%26b%20c">)"},
      {"leading blank before a scheme", R"(<a href="{{.}}">)", " javascript:alert(1)", R"(<a href="#ZgotmplZ">)"},
      {"allowed schemes", R"(<a href="{{.}}">)", "MAILTO:a@b.test", R"(<a href="MAILTO:a@b.test">)"},
      {"unquoted value with blanks", "<input value={{.}}>", "a b=c", "<input value=a&#32;b&#61;c>"},
      {"empty unquoted value", "<input value={{.}}>", "", "<input value=ZgotmplZ>"},
      {"explicit html is not doubled", R"(<a title="{{. | html}}">)", "<", R"(<a title="&lt;">)"},
      {"single-quoted script string in a handler", R"x(<button onclick="f('{{.}}')">)x", "');alert(1)//",
       R"x(<button onclick="f('\u0027);alert(1)\/\/')">)x"},
      {"a script comment drops the value", "<script>// {{.}}\nvar a = {{.}};</script>", "x", "<script>// \nvar a = \"x\";</script>"},
      {"division after a name", "<script>var a = b / {{.}};</script>", 2, "<script>var a = b /  2 ;</script>"},
      {"regular expression after =", "<script>var r = /{{.}}/;</script>", "a.b", R"(<script>var r = /a\.b/;</script>)"},
      {"attribute from a branch inside a tag", R"(<option value="{{.}}" {{if eq . "b"}}selected{{end}}>{{.}}</option>)", "b",
       R"(<option value="b" selected>b</option>)"},
      {"style string", R"(<style>p::after { content: "{{.}}" }</style>)", "a\"}", R"(<style>p::after { content: "a\22\7d" }</style>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.src, c.value), c.want);
  }
}

TEST(TemplateEscaping, CalledTemplateIsEscapedWhereItIsCalled) {
  const char* src = R"({{define "v"}}{{.}}{{end}}<a title="{{template "v" .}}" href="{{template "v" .}}">{{template "v" .}}</a><script>x = {{template "v" .}}</script>)";
  EXPECT_EQ(render(src, R"x("<j)x"), R"x(<a title="&#34;&lt;j" href="%22%3cj">&#34;&lt;j</a><script>x = "\"\u003cj"</script>)x");
}

TEST(TemplateEscaping, AmbiguousPlacesAreErrorsWhenTheTemplateRuns) {
  struct Case {
    const char* name;
    const char* src;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"URL part depends on a branch", R"(<a href="{{if .}}/x?a={{end}}{{.}}">)",
       "ERROR: template: t:1: {{.}} appears in an ambiguous context within a URL"},
      {"branches end in different places", "{{if .}}<a href=\"{{end}}x\">", "ERROR: template: t:1: {{if}} branches end in different contexts"},
      {"slash after an ambiguous value", "<script>{{if .}}a{{else}}({{end}} /x/</script>",
       "ERROR: template: t:1: '/' could start a division or regular expression"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.src, "v"), c.want);
  }
}

}  // namespace
}  // namespace kovra::tmpl
