// Renders a list page of 1,000 invoices with the template engine and with
// plain string appends (same data, same bytes out) in one run, and prints
// engine speed / appends speed. Pages are rendered per request, so the
// engine should stay at 0.3 or better.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/template/template.h"

namespace {

using json = nlohmann::json;
using kovra::tmpl::Args;
using kovra::tmpl::FuncMap;
using kovra::tmpl::Value;

constexpr int kRows = 1000;
constexpr int kRounds = 300;

const char* kPage = R"(<table class="table datatable"><thead><tr><th>#</th><th>Número</th><th>Cliente</th><th>Fecha</th><th>Total</th><th>Estado</th></tr></thead><tbody>
{{- range .Rows}}
<tr><td>{{.ID}}</td><td><a href="/invoice/view/{{.ID}}" title="{{.Code}}">{{.Code}}</a></td><td>{{.Customer}}</td><td>{{.Date}}</td><td class="text-right">{{money .Amount}}</td><td>{{if eq .Status 1}}<span class="label label-success">Pagada</span>{{else}}<span class="label label-warning">Pendiente</span>{{end}}</td></tr>
{{- end}}
</tbody></table>)";

json makeData() {
  json rows = json::array();
  for (int i = 0; i < kRows; ++i) {
    rows.push_back({{"ID", 1000 + i},
                    {"Code", fmt::format("F-{:08d}", i)},
                    {"Customer", fmt::format("Distribuidora Peña & Hijos {} C.A.", i % 37)},
                    {"Date", fmt::format("2026-{:02d}-{:02d}", i % 12 + 1, i % 28 + 1)},
                    {"Amount", 1234.5 + i * 3.25},
                    {"Status", i % 3 == 0 ? 1 : 0}});
  }
  return json{{"Rows", rows}};
}

std::string money(double v) { return fmt::format("{:.2f}", v); }

void escapeHtml(std::string_view s, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '+': out += "&#43;"; break;
      default: out += c;
    }
  }
}

// The same page written by hand.
void renderByHand(const json& data, std::string& out) {
  out += "<table class=\"table datatable\"><thead><tr><th>#</th><th>Número</th><th>Cliente</th><th>Fecha</th>"
         "<th>Total</th><th>Estado</th></tr></thead><tbody>";
  for (const json& r : data["Rows"]) {
    std::string id = std::to_string(r["ID"].get<long long>());
    const auto& code = r["Code"].get_ref<const std::string&>();
    out += "\n<tr><td>";
    out += id;
    out += "</td><td><a href=\"/invoice/view/";
    out += id;
    out += "\" title=\"";
    escapeHtml(code, out);
    out += "\">";
    escapeHtml(code, out);
    out += "</a></td><td>";
    escapeHtml(r["Customer"].get_ref<const std::string&>(), out);
    out += "</td><td>";
    escapeHtml(r["Date"].get_ref<const std::string&>(), out);
    out += "</td><td class=\"text-right\">";
    out += money(r["Amount"].get<double>());
    out += "</td><td>";
    if (r["Status"].get<int>() == 1) out += "<span class=\"label label-success\">Pagada</span>";
    else out += "<span class=\"label label-warning\">Pendiente</span>";
    out += "</td></tr>";
  }
  out += "\n</tbody></table>";
}

template <typename F>
double bestSeconds(F&& f) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const json data = makeData();
  FuncMap funcs = {{"money", [](const Args& a) -> kovra::Result<Value> { return Value(money(a[0].get<double>())); }}};
  kovra::tmpl::SetBuilder b(funcs);
  if (auto st = b.parse("invoice_list.html", kPage); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  auto set = std::move(b).build();

  std::string engine, hand;
  if (auto st = set->execute(engine, "invoice_list.html", data); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  renderByHand(data, hand);
  if (engine != hand) {
    std::fprintf(stderr, "the two pages differ (%zu vs %zu bytes)\n", engine.size(), hand.size());
    return 1;
  }

  std::string out;
  out.reserve(hand.size());
  double tEngine = bestSeconds([&] {
    out.clear();
    (void)set->execute(out, "invoice_list.html", data);
  });
  double tHand = bestSeconds([&] {
    out.clear();
    renderByHand(data, out);
  });
  double ratio = tHand / tEngine;
  std::printf("list page of %d rows, %zu bytes, best of %d\n", kRows, hand.size(), kRounds);
  std::printf("engine:  %8.1f us\n", tEngine * 1e6);
  std::printf("appends: %8.1f us\n", tHand * 1e6);
  std::printf("ratio (engine speed / appends speed): %.2f %s\n", ratio, ratio >= 0.3 ? "(ok, >= 0.3)" : "(below 0.3)");
  return ratio >= 0.3 ? 0 : 2;
}
