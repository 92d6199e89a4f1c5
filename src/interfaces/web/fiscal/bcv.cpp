// The official USD rate from the central bank's home page. The rate sits in
// div#dolar, along div / div / second div / strong; its text is a decimal
// with a comma ("36,45"). Nothing is stored here: the rate goes back to the
// browser, which fills the official-rate form for the user to save.
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/text.h"
#include "lib/httpclient/httpclient.h"

namespace kovra::web {

namespace {

// The whole exchange, redirects included.
constexpr std::chrono::seconds kLimiteBCV{30};
// The bank's home page weighs a few hundred kilobytes; anything far larger
// is not that page.
constexpr std::size_t kMaxPaginaBCV = 5u << 20;

bool esElemento(const GumboNode* n, GumboTag tag) {
  return n && n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag;
}

// The `k`-th (0-based) element child of `n` with tag `tag`, or nullptr.
const GumboNode* hijo(const GumboNode* n, GumboTag tag, unsigned k) {
  if (!n || n->type != GUMBO_NODE_ELEMENT) return nullptr;
  const GumboVector& hijos = n->v.element.children;
  for (unsigned i = 0; i < hijos.length; ++i) {
    auto* c = static_cast<const GumboNode*>(hijos.data[i]);
    if (esElemento(c, tag)) {
      if (k == 0) return c;
      --k;
    }
  }
  return nullptr;
}

void getNodeText(const GumboNode* n, std::string& out) {
  if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
    out += n->v.text.text;
    return;
  }
  if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return;
  const GumboVector& hijos = n->v.element.children;
  for (unsigned i = 0; i < hijos.length; ++i) getNodeText(static_cast<const GumboNode*>(hijos.data[i]), out);
}

// div#dolar → first div → first div → second div → first strong.
std::string extractFromDolarXPath(const GumboNode* dolar) {
  const GumboNode* n = hijo(dolar, GUMBO_TAG_DIV, 0);
  n = hijo(n, GUMBO_TAG_DIV, 0);
  n = hijo(n, GUMBO_TAG_DIV, 1);
  n = hijo(n, GUMBO_TAG_STRONG, 0);
  if (!n) return {};
  std::string t;
  getNodeText(n, t);
  return t;
}

bool esDolar(const GumboNode* n) {
  if (!esElemento(n, GUMBO_TAG_DIV)) return false;
  const GumboVector& attrs = n->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (std::string_view(a->name) == "id") return std::string_view(a->value) == "dolar";  // the first id only
  }
  return false;
}

// Depth first in document order; an element with id "dolar" whose path is
// missing is not searched inside, the walk goes on with what follows it. The
// walk keeps its own stack: a page of deeply nested elements cannot exhaust
// the thread's stack.
std::string findBCVDolarRate(const GumboNode* raiz) {
  std::vector<const GumboNode*> pila{raiz};
  while (!pila.empty()) {
    const GumboNode* n = pila.back();
    pila.pop_back();
    if (esDolar(n)) {
      std::string t = extractFromDolarXPath(n);
      if (!t.empty()) return t;
      continue;
    }
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboVector& hijos = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
    for (unsigned i = hijos.length; i > 0; --i) pila.push_back(static_cast<const GumboNode*>(hijos.data[i - 1]));
  }
  return {};
}

// The HTML parser keeps every open element on a stack it scans for each new
// tag and frees the tree recursively: a page nested thousands of levels deep
// would take it minutes and could exhaust the stack. Real pages nest a few
// dozen levels. This estimates the deepest nesting from the tags alone
// (void elements, self-closed tags and elements whose end tag may be left
// out do not count; comments, scripts and styles are skipped).
constexpr int kMaxAnidamiento = 512;

int anidamientoMaximo(std::string_view h) {
  static const std::string_view kSinCierre[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                               "meta", "param", "source", "track", "wbr", "p", "li", "dt", "dd",
                                               "td", "th", "tr", "option", "optgroup", "thead", "tbody", "tfoot",
                                               "colgroup", "rb", "rt", "rp", "!doctype"};
  int prof = 0, max = 0;
  std::size_t i = 0;
  while ((i = h.find('<', i)) != std::string_view::npos) {
    if (h.compare(i, 4, "<!--") == 0) {
      auto fin = h.find("-->", i + 4);
      if (fin == std::string_view::npos) break;
      i = fin + 3;
      continue;
    }
    const bool cierre = i + 1 < h.size() && h[i + 1] == '/';
    std::size_t j = i + (cierre ? 2 : 1), k = j;
    while (k < h.size() && (std::isalnum(static_cast<unsigned char>(h[k])) || h[k] == '!' || h[k] == '-')) ++k;
    const std::string nombre = lowerAscii(h.substr(j, k - j));
    const std::size_t gt = h.find('>', k);
    if (gt == std::string_view::npos) break;
    i = gt + 1;
    if (nombre.empty()) continue;
    bool sinCierre = h[gt - 1] == '/';
    for (auto v : kSinCierre) sinCierre = sinCierre || nombre == v;
    if (sinCierre) continue;
    if (cierre) {
      if (prof > 0) --prof;
      continue;
    }
    if (nombre == "script" || nombre == "style") {
      auto fin = lowerAscii(h.substr(i)).find("</" + nombre);
      if (fin == std::string::npos) break;
      i += fin;
      continue;
    }
    max = std::max(max, ++prof);
  }
  return max;
}

}  // namespace

// Steps 3 to 5 of a fetch: parse, find, read the number.
Result<double> rateFromBCVPage(std::string_view html) {
  if (anidamientoMaximo(html) > kMaxAnidamiento)
    return failf("no se pudo parsear el HTML del BCV: la página anida más de {} elementos", kMaxAnidamiento);
  GumboOutput* doc = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (doc == nullptr) return fail("no se pudo parsear el HTML del BCV: el analizador no produjo un documento");
  std::string texto = findBCVDolarRate(doc->document);
  gumbo_destroy_output(&kGumboDefaultOptions, doc);
  if (trim(texto).empty()) return fail("no se encontró el elemento #dolar/div/div/div[2]/strong en la página del BCV");
  for (char& c : texto)
    if (c == ',') c = '.';
  const std::string limpio = trim(texto);
  const std::string shown = trim(limpio, kBlancos);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(limpio.c_str(), &end);
  bool numerico = !limpio.empty() && end && *end == '\0' && errno == 0;
  // Only a plain decimal: no hexadecimal, exponent, "inf" or "nan" forms.
  for (char c : limpio)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) numerico = false;
  if (!numerico)
    return std::unexpected(Error(fmt::format("el valor del BCV '{}' no es numérico: sintaxis no válida", shown)));
  // A rate of zero or less is no rate: it would price every document at 0.
  if (!(v > 0) || !std::isfinite(v)) return failf("el valor del BCV '{}' no es una tasa válida", shown);
  return v;
}

// One fetch:
//   1. HTTPS GET of the configured page (30 s for the whole exchange, up to
//      10 redirects, https only, certificate always verified);
//   2. a status other than 200 is an error;
//   3-5. parse the page and read the rate.
Result<double> fetchBCVRate(Server& s) {
  // 1.
  httpclient::Opciones o;
  o.limite = kLimiteBCV;
  o.maxRespuesta = kMaxPaginaBCV;
  o.maxRedirecciones = 10;
  o.caFile = s.config.OutboundCAFile;
  ASSIGN_OR_RETURN(auto res, httpclient::get(s.config.BCVURL,
                                             {{"User-Agent", "Mozilla/5.0 (compatible; Kovra/1.0)"},
                                              {"Accept-Language", "es-VE,es;q=0.9"}},
                                             o));
  // 2.
  if (res.status != 200) return failf("BCV respondió con código {}", res.status);
  // 3-5.
  return rateFromBCVPage(res.cuerpo);
}

}  // namespace kovra::web
