#include "lib/json/json.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kovra::json {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(Encode, WireTable) {
  struct Row {
    const char* name;
    json value;
    const char* want;
  };
  const Row rows[] = {
      {"map keys sorted", json{{"b", 1}, {"a", 2}, {"B", 3}}, R"({"B":3,"a":2,"b":1})"},
      {"nested map", json{{"z", {{"y", true}, {"x", false}}}}, R"({"z":{"x":false,"y":true}})"},
      {"html characters escaped", json("<a href='x'>&</a>"), R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"line separators escaped", json("a\u2028b\u2029c"), R"("a\u2028b\u2029c")"},
      {"accents kept raw", json("Año fiscal ñ €"), "\"Año fiscal ñ €\""},
      {"quotes, backslash, controls", json("\"\\\n\r\t\b\f\x01\x1f"), R"("\"\\\n\r\t\b\f\u0001\u001f")"},
      {"invalid byte", json(std::string("a\xff" "b")), R"("a\ufffdb")"},
      {"cut sequence, one mark per byte", json(std::string("\xe2\x82")), R"("\ufffd\ufffd")"},
      {"overlong form", json(std::string("\xc0\xaf")), R"("\ufffd\ufffd")"},
      {"surrogate encoded in UTF-8", json(std::string("\xed\xa0\x80")), R"("\ufffd\ufffd\ufffd")"},
      {"four-byte character kept", json("😀"), "\"😀\""},
      {"whole float without .0", json(100.0), "100"},
      {"money", json(1234.56), "1234.56"},
      {"0.1 stays", json(0.1), "0.1"},
      {"sum that is not 0.3", json(0.1 + 0.2), "0.30000000000000004"},
      {"negative zero", json(-0.0), "-0"},
      {"1e20 plain", json(1e20), "100000000000000000000"},
      {"1e21 exponent", json(1e21), "1e+21"},
      {"1e-6 plain", json(0.000001), "0.000001"},
      {"1e-7 exponent, one digit", json(1e-7), "1e-7"},
      {"tiny", json(1.5e-10), "1.5e-10"},
      {"max double", json(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {"integers", json{{"i", -42}, {"u", 18446744073709551615ULL}}, R"({"i":-42,"u":18446744073709551615})"},
      {"absent list is null", json(nullptr), "null"},
      {"null inside", json{{"rows", nullptr}, {"n", json::array()}}, R"({"n":[],"rows":null})"},
      {"empty object", json::object(), "{}"},
      {"array order kept", json::array({3, "<", nullptr}), R"([3,"\u003c",null])"},
      {"keys escaped too", json{{"<k>", 1}}, R"({"\u003ck\u003e":1})"},
      {"plain runs between escapes, DEL raw", json("<ab\"cd\\ef\x01gh>\u00f1~\x7f&"),
       "\"\\u003cab\\\"cd\\\\ef\\u0001gh\\u003e\u00f1~\x7f\\u0026\""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(encode(r.value), r.want);
  }
}

TEST(Encode, RecordsKeepFieldOrder) {
  ordered_json rec;
  rec["status"] = 1;
  rec["msg"] = "Factura registrada";
  rec["invoice_id"] = 17;
  rec["igtf"] = 3.0;
  EXPECT_EQ(encode(rec), R"({"status":1,"msg":"Factura registrada","invoice_id":17,"igtf":3})");
  // A map inside a record is still a map of the value model: sorted.
  rec["extra"] = json{{"b", 1}, {"a", 2}};
  EXPECT_EQ(encode(rec), R"({"status":1,"msg":"Factura registrada","invoice_id":17,"igtf":3,"extra":{"a":2,"b":1}})");
}

TEST(Encode, Options) {
  EXPECT_EQ(encode(json{{"error", "x"}}, {.escapeHTML = true, .trailingNewline = true}), "{\"error\":\"x\"}\n");
  EXPECT_EQ(encode(json("<b>&"), {.escapeHTML = false}), "\"<b>&\"");
  // U+2028 is escaped even when HTML escaping is off.
  EXPECT_EQ(encode(json("\u2028"), {.escapeHTML = false}), R"("\u2028")");
}

TEST(Encode, UnrepresentableNumbers) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(d);
    json v{{"ok", 1}, {"bad", d}};
    auto r = tryEncode(v);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("no representable"), std::string::npos);
    // The reply helpers always send valid JSON: the whole value becomes null.
    EXPECT_EQ(encode(v), "null");
    EXPECT_EQ(encode(v, {.trailingNewline = true}), "null\n");
  }
}

TEST(Encode, NumbersReadBackExactly) {
  // The shortest form must still parse to the same double.
  for (double d : {0.1, 1.0 / 3.0, 2.0 / 3.0, 123456.789, 5e-324, 9007199254740993.0, 1e300, 7.1e-7, 999999999999999999999.0}) {
    SCOPED_TRACE(d);
    auto s = formatNumber(d);
    ASSERT_TRUE(s);
    EXPECT_EQ(std::strtod(s->c_str(), nullptr), d);
  }
}

// A value nested far deeper than any limit (as a row stored before the
// limit existed could be) is written without touching the thread's stack.
TEST(Encode, AnyDepthWithoutRecursion) {
  constexpr int kDeep = 200'000;
  for (bool object : {false, true}) {
    json v = 1;
    for (int i = 0; i < kDeep; ++i) {
      json outer = object ? json::object() : json::array();
      if (object) outer["k"] = std::move(v);
      else outer.push_back(std::move(v));
      v = std::move(outer);
    }
    auto s = tryEncode(v);
    ASSERT_TRUE(s);
    std::string want = object ? std::string() : std::string(kDeep, '[') + "1" + std::string(kDeep, ']');
    if (object) {
      for (int i = 0; i < kDeep; ++i) want += "{\"k\":";
      want += "1" + std::string(kDeep, '}');
    }
    EXPECT_EQ(*s, want);
  }
  // Siblings, empty containers and ordered objects keep their places.
  ordered_json o = ordered_json::parse(R"({"z":[1,[],{},[2,{"a":[3]}]],"a":{"y":null,"b":"x"}})");
  EXPECT_EQ(encode(o), R"({"z":[1,[],{},[2,{"a":[3]}]],"a":{"y":null,"b":"x"}})");
  EXPECT_EQ(encode(json::parse(R"({"b":[{}],"a":[[]]})")), R"({"a":[[]],"b":[{}]})");
  EXPECT_EQ(encode(json::array({1, NAN})), "null");
}

// The writer gives the encoder's bytes for the same value: walked over a
// tree of awkward texts and numbers, maps in key order, records in field
// order, empty and nested containers.
template <class J>
void escribir(Escritor& e, const J& v) {
  if (v.is_object()) {
    e.objeto();
    for (auto it = v.begin(); it != v.end(); ++it) {
      e.clave(it.key());
      escribir(e, *it);
    }
    e.fin();
  } else if (v.is_array()) {
    e.lista();
    for (const auto& x : v) escribir(e, x);
    e.fin();
  } else if (v.is_string()) {
    e.texto(v.template get_ref<const std::string&>());
  } else if (v.is_number_float()) {
    e.numero(v.template get<double>());
  } else if (v.is_number()) {
    e.entero(v.template get<std::int64_t>());
  } else if (v.is_boolean()) {
    e.booleano(v.template get<bool>());
  } else {
    e.nulo();
  }
}

TEST(Escritor, SameBytesAsTheEncoder) {
  const std::string raros[] = {"", "<a href=\"x\">&amp;</a>", "l\xe2\x80\xa8p\xe2\x80\xa9", "\xff\xfe malo",
                               "tab\t\n\"\\", "\x01\x1f", "ñandú €", std::string("nul\0medio", 10),
                               // Plain keys at the length where the writer's short form ends, and past it.
                               std::string(61, 'k'), std::string(62, 'k'), std::string(300, 'k') + "\x7f"};
  const double numeros[] = {100.0, 0.1, -0.0, 1e-7, 1e21, 123456789.125, 1.0 / 3, -2.5e-300, 5e-324};
  json arbol = json::object();
  for (std::size_t i = 0; i < std::size(raros); ++i) {
    json fila = json::object();
    fila["texto"] = raros[i];
    fila[raros[i]] = numeros[i % std::size(numeros)];
    fila["entero"] = static_cast<std::int64_t>(i) * -98765432109LL;
    fila["vacios"] = json::array({json::object(), json::array(), nullptr, true, false});
    arbol["filas"].push_back(fila);
  }
  for (double d : numeros) arbol["numeros"].push_back(d);
  for (bool html : {true, false}) {
    std::string out;
    Escritor e(out, html);
    escribir(e, arbol);
    EXPECT_TRUE(e.ok());
    EXPECT_EQ(out, encode(arbol, {.escapeHTML = html}));
  }
  ordered_json registro = {{"z", 1}, {"a", ordered_json::array({1.5, "x"})}, {"m", ordered_json::object()}};
  std::string out;
  Escritor e(out);
  escribir(e, registro);
  EXPECT_EQ(out, encode(registro));
}

TEST(Escritor, NumbersJsonCannotWriteFailTheWriter) {
  std::string out;
  Escritor e(out);
  e.lista().numero(1).numero(std::nan("")).fin();
  EXPECT_FALSE(e.ok());
  std::string otro;
  Escritor sinValor(otro);
  sinValor.objeto().clave("a").fin();
  EXPECT_FALSE(sinValor.ok());
}

TEST(Parse, DepthAndErrors) {
  struct Row {
    std::string text;
    bool ok;
    const char* error;  // part of the message
  };
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  const Row rows[] = {
      {R"({"a":[1,{"b":2}]})", true, ""},
      {nest(kMaxDepth), true, ""},
      {nest(kMaxDepth + 1), false, "anida más de 64 niveles"},
      {std::string(32000, '[') + std::string(32000, ']'), false, "anida más de 64 niveles"},
      // Brackets inside strings do not count; an escaped quote does not end one.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true, ""},
      {"{\"a\":", false, "no es JSON válido"},
      {"", false, "no es JSON válido"},
      {std::string(100, '{'), false, "anida más de 64"},
      // Only a full read finds these: a bad escape, invalid UTF-8, text after the value.
      {R"(["\q"])", false, "no es JSON válido"},
      {"[\"\xff\"]", false, "no es JSON válido"},
      {"[1] 2", false, "no es JSON válido"},
      {R"({"a":"\u00e9 \ud83d\ude00"})", true, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text.substr(0, 40));
    auto j = parse(r.text);
    auto o = parseOrdered(r.text);
    EXPECT_EQ(j.has_value(), r.ok);
    EXPECT_EQ(o.has_value(), r.ok);
    EXPECT_EQ(parseOrDiscarded(r.text).is_discarded(), !r.ok);
    // The check without a value says what a parse would, word for word.
    auto c = check(r.text);
    EXPECT_EQ(c.has_value(), r.ok);
    if (!r.ok) {
      EXPECT_NE(j.error().message().find(r.error), std::string::npos) << j.error().message();
      EXPECT_EQ(j.error().status(), 400);
      if (!c) {
        EXPECT_EQ(c.error().message(), j.error().message());
        EXPECT_EQ(c.error().status(), 400);
      }
    }
  }
  EXPECT_TRUE(tooDeep("[[[]]]", 2));
  EXPECT_FALSE(tooDeep("[[]][[]]", 2));
}

}  // namespace
}  // namespace kovra::json
