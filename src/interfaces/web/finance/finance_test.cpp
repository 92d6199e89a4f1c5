// Finance monitoring through its services: the date functions on a table of
// cases, the alert store's lifecycle (insert, refresh, reopen, left alone
// when resolved, closed when not found), the list's limits, the scan's age
// thresholds, and a property test: over random ledgers the receivables
// snapshot equals a recomputation of outstanding, overdue, buckets and
// largest parties.
#include "interfaces/web/finance/finance.h"

#include <map>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "interfaces/web/frame/test_support.h"
#include "lib/core/dinero.h"

namespace kovra::web {
namespace {

using nlohmann::json;

TEST(FechasFinanzas, CortaDiasYVentanas) {
  EXPECT_EQ(finFechaCorta(" 2026/10/03 14:22:01 "), "2026-10-03");
  EXPECT_EQ(finFechaCorta("2026-10"), "2026-10");
  struct Caso {
    const char* fecha;
    int dias;
  } casos[] = {
      {"2026-10-03", 0},          {"2026-10-02", 1},    {"2026-09-03", 30}, {"2026-10-02 23:59:59", 1},
      {"2026/09/03", 30},         {"2026-10-04", 0},    {"03-10-2026", -1}, {"2026-3-5", -1},
      {"", -1},                   {"2026-02-30", -1},   {"2025-10-03", 365},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.fecha);
    EXPECT_EQ(finDiasDesde(c.fecha, "2026-10-03"), c.dias);
  }
  EXPECT_EQ(finDiasEntre("2026-03-10", "2026-03-01"), 0);
  EXPECT_EQ(finDiasEntre("2026-03-01", "2026-03-31 10:00:00"), 30);
  EXPECT_EQ(finDiasEntre("x", "2026-03-01"), -1);
  EXPECT_EQ(finFechaDias("2026-03-01", -1), "2026-02-28");
  EXPECT_EQ(finFechaDias("2024-03-01", -1), "2024-02-29");
  EXPECT_EQ(finFechaDias("2026-12-31", 1), "2027-01-01");
  EXPECT_TRUE(finJSONMap("  ").is_object());
  EXPECT_TRUE(finJSONMap("[1]").is_object());
  EXPECT_EQ(finJSONMap(R"({"motivo":"x"})")["motivo"], "x");
  EXPECT_EQ(finMotivoDe(finJSONMap("")), "");
  EXPECT_EQ(finEtiquetaKind("cartera_vencida"), "Cartera vencida");
  EXPECT_EQ(finEtiquetaKind("otra_cosa"), "otra_cosa");
  EXPECT_EQ(finHuella({"cxc", "cartera_vencida", "customer", "42", "317"}).size(), 64u);
  EXPECT_NE(finHuella({"cxc", "cartera_vencida", "customer", "42", "317"}),
            finHuella({"ope", "cartera_vencida", "customer", "42", "317"}));
}

class Finanzas : public ::testing::Test, public test::BaseTemporal {
 protected:
  Finanzas() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
  }
  static finCandidata candidata(std::string severidad, double monto, std::string ref = "317") {
    finCandidata c;
    c.scope = "cxc";
    c.kind = "cartera_vencida";
    c.severity = std::move(severidad);
    c.partyType = "customer";
    c.partyID = 42;
    c.partyName = "Cliente";
    c.refType = "invoice";
    c.refID = std::move(ref);
    c.amount = monto;
    c.days = 40;
    c.motivo = "debe";
    return c;
  }
  std::string estado() { return texto("SELECT status FROM finance_alert WHERE party_id = 42 AND ref_id = '317'"); }
  // Midday of a local date, so the scan's "today" is that date.
  static std::chrono::system_clock::time_point dia(int y, unsigned m, unsigned d) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = static_cast<int>(m) - 1;
    t.tm_mday = static_cast<int>(d);
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
  }
  void factura(std::int64_t id, std::int64_t cliente, const std::string& fecha, double due) {
    ejecutar(
        "INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, "
        "invoice_details, status, payment_type) VALUES (?, ?, ?, ?, ?, 0, ?, '1', '', 1, 1)",
        {id, id, cliente, fecha, due, due});
  }
};

TEST_F(Finanzas, CicloDeVidaDeUnaAlerta) {
  EXPECT_EQ(finGuardarAlerta(*db(), candidata("aviso", 10), "2026-03-01 10:00:00"), "nueva");
  EXPECT_EQ(finGuardarAlerta(*db(), candidata("critico", 25.5), "2026-03-02 10:00:00"), "actualizada");
  EXPECT_EQ(entero("SELECT COUNT(*) FROM finance_alert"), 1);
  EXPECT_EQ(texto("SELECT severity || '|' || amount || '|' || CAST(created_at AS CHAR) FROM finance_alert"),
            "critico|25.5|2026-03-01 10:00:00");
  // Not found by a scan of its scope: closed; another scope is not touched.
  auto otra = candidata("aviso", 1);
  otra.scope = "cxp";
  ASSERT_EQ(finGuardarAlerta(*db(), otra, "2026-03-02 10:00:00"), "nueva");
  EXPECT_EQ(finCerrarHuerfanas(*db(), "cxc", {}, "2026-03-03 10:00:00"), 1);
  EXPECT_EQ(estado(), "cerrada");
  EXPECT_EQ(entero("SELECT COUNT(*) FROM finance_alert WHERE scope = 'cxp' AND status = 'abierta'"), 1);
  // Found again: the same row reopens with its history.
  ejecutar("UPDATE finance_alert SET notify_count = 2 WHERE scope = 'cxc'");
  EXPECT_EQ(finGuardarAlerta(*db(), candidata("aviso", 30), "2026-03-04 10:00:00"), "actualizada");
  EXPECT_EQ(texto("SELECT status || '|' || notify_count FROM finance_alert WHERE scope = 'cxc'"), "abierta|2");
  // Discarded by a person: a scan leaves it alone and does not close it.
  ejecutar("UPDATE finance_alert SET status = 'descartada' WHERE scope = 'cxc'");
  EXPECT_EQ(finGuardarAlerta(*db(), candidata("critico", 99), "2026-03-05 10:00:00"), "ignorada");
  EXPECT_EQ(finCerrarHuerfanas(*db(), "cxc", {}, "2026-03-05 10:00:00"), 0);
  EXPECT_EQ(texto("SELECT status || '|' || amount FROM finance_alert WHERE scope = 'cxc'"), "descartada|30");
  // Another reference is another condition.
  EXPECT_EQ(finGuardarAlerta(*db(), candidata("aviso", 5, "318"), "2026-03-05 10:00:00"), "nueva");

  auto a = finAlertaPorID(*db(), entero("SELECT id FROM finance_alert WHERE ref_id = '318'"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ((*a)["amount"], "5.00");
  EXPECT_EQ((*a)["motivo"], "debe");
  EXPECT_EQ((*a)["kind_label"], "Cartera vencida");
  auto no = finAlertaPorID(*db(), 999);
  ASSERT_FALSE(no.has_value());
  EXPECT_EQ(no.error().message(), "la alerta 999 no existe");
}

TEST_F(Finanzas, ListaConLimitesYOrden) {
  for (int i = 0; i < 120; ++i) {
    auto c = candidata(i % 3 ? "aviso" : "critico", i, std::to_string(i));
    ASSERT_EQ(finGuardarAlerta(*db(), c, "2026-03-01 10:00:00"), "nueva");
  }
  for (int limite : {0, 501, -1}) EXPECT_EQ(finAlertas(*db(), "cxc", false, limite).size(), 100u) << limite;
  EXPECT_EQ(finAlertas(*db(), "cxc", false, 500).size(), 120u);
  auto l = finAlertas(*db(), "cxc", false, 3);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0]["severity"], "critico");
  EXPECT_EQ(l[0]["amount_num"], 117);
  EXPECT_EQ(l[1]["amount_num"], 114);
  EXPECT_EQ(finContarAlertas(*db(), "cxc"), (std::pair<std::int64_t, std::int64_t>{120, 40}));
  EXPECT_TRUE(finAlertas(*db(), "nada", false, 10).is_array());
}

TEST_F(Finanzas, UmbralesDeEdadDelEscaneo) {
  // Today is 2026-04-30. Customer 1: 29 days; 2: 30 days; 3: 90 days; 4:
  // 0.005 overdue (nothing); 5: 0.01 overdue.
  factura(1, 1, "2026-04-01", 100);
  factura(2, 2, "2026-03-31", 100);
  factura(3, 3, "2026-01-30", 100);
  factura(4, 4, "2026-01-01", 0.005);
  factura(5, 5, "2026-01-01", 0.01);
  auto r = financeEscanearEn(*db(), "cxc", "1", true, dia(2026, 4, 30));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::map<std::int64_t, std::string> vencidas;
  for (const auto& a : finAlertas(*db(), "cxc", false, 100))
    if (a["kind"] == "cartera_vencida") vencidas[a["party_id"].get<std::int64_t>()] = a["severity"];
  EXPECT_EQ(vencidas, (std::map<std::int64_t, std::string>{{2, "aviso"}, {3, "critico"}, {5, "critico"}}));
  // Unforced within 300 s: skipped; the time it answers is the stored one.
  auto otra = financeEscanearEn(*db(), "cxc", "1", false, dia(2026, 4, 30) + std::chrono::seconds(299));
  ASSERT_TRUE(otra.has_value());
  EXPECT_EQ((*otra)["reciente"], true);
  EXPECT_EQ((*otra)["momento"], (*r)["momento"]);
  auto luego = financeEscanearEn(*db(), "cxc", "1", false, dia(2026, 4, 30) + std::chrono::seconds(300));
  EXPECT_EQ((*luego)["reciente"], false);
  auto mal = financeEscanearEn(*db(), "xyz", "1", true, dia(2026, 4, 30));
  ASSERT_FALSE(mal.has_value());
  EXPECT_EQ(mal.error().message(), "ámbito de escaneo desconocido: xyz");
}

TEST_F(Finanzas, LaCarteraCuadraConUnRecalculoSobreLibrosAlAzar) {
  std::mt19937 azar(20260430);
  const std::string hoy = "2026-04-30";
  for (int ronda = 0; ronda < 8; ++ronda) {
    SCOPED_TRACE(ronda);
    ejecutar("DELETE FROM invoice");
    double total = 0, vencido = 0;
    std::map<std::string, double> tramos;
    std::map<std::int64_t, double> partes;
    // The last round has more open invoices than the scan reads: the
    // totals still count every one.
    const int n = ronda == 7 ? 5050 : 20 + static_cast<int>(azar() % 60);
    for (int i = 1; i <= n; ++i) {
      const int edad = static_cast<int>(azar() % 200) - 5;  // some in the future
      const std::int64_t cliente = 1 + azar() % 7;
      const double due = static_cast<double>(azar() % 100000) / 100;  // cents
      const bool sinFecha = azar() % 15 == 0;
      const std::string fecha = sinFecha ? "30/04/2026" : finFechaDias(hoy, -edad);
      factura(i, cliente, fecha, due);
      if (!(due > 0.005)) continue;
      const int d = sinFecha ? -1 : std::max(edad, 0);
      total += due;
      if (d >= 30) vencido += due;
      tramos[d < 0 ? "sin fecha" : d <= 30 ? "0-30" : d <= 60 ? "31-60" : d <= 90 ? "61-90" : "+90"] += due;
      partes[cliente] += due;
    }
    const json s = finSnapshotCxC(*db(), hoy);
    EXPECT_EQ(s["por_cobrar"], fmt::format("{:.2f}", total));
    EXPECT_EQ(s["vencido"], fmt::format("{:.2f}", vencido));
    EXPECT_EQ(s["no_vencido"], fmt::format("{:.2f}", round2(total - vencido)));
    double enTramos = 0;
    for (const auto& t : s["tramos"]) {
      EXPECT_NEAR(t["amount_num"].get<double>(), round2(tramos[t["label"].get<std::string>()]), 1e-9) << t["label"];
      enTramos += tramos[t["label"].get<std::string>()];
    }
    EXPECT_NEAR(enTramos, total, 1e-6);
    ASSERT_FALSE(s["top"].empty());
    double mayor = 0;
    for (const auto& [id, v] : partes) mayor = std::max(mayor, v);
    EXPECT_NEAR(s["top"][0]["due_num"].get<double>(), round2(mayor), 1e-9);
    EXPECT_EQ(s["clientes"], static_cast<std::int64_t>(partes.size()));
  }
}

// Both snapshots walk their documents the same way; each names its own side:
// one overdue invoice of 100.00 (40 days) and one purchase owing 50.00 (10 days).
TEST_F(Finanzas, CadaCarteraNombraSusPartesYSusDocumentos) {
  const std::string hoy = "2026-04-30";
  factura(1, 3, finFechaDias(hoy, -40), 100);
  ejecutar(
      "INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, "
      "purchase_date, status, payment_type) VALUES (7, 'F-1', 4, 50, 0, 50, ?, 1, 1)",
      {finFechaDias(hoy, -10)});
  const json cxc = finSnapshotCxC(*db(), hoy);
  const json cxp = finSnapshotCxP(*db(), hoy);
  EXPECT_EQ(cxc["por_cobrar"], "100.00");
  EXPECT_EQ(cxc["por_cobrar_num"], 100.0);
  EXPECT_EQ(cxc["vencido"], "100.00");
  EXPECT_EQ(cxc["pct_vencido"], 100.0);
  EXPECT_EQ(cxc["top"][0]["customer_id"], 3);
  EXPECT_EQ(cxc["top"][0]["facturas"], 1);
  EXPECT_FALSE(cxc["top"][0].contains("supplier_id"));
  EXPECT_EQ(cxc["tramos"][0]["label"], "31-60");
  EXPECT_EQ(cxc["tramos"][0]["facturas"], 1);
  EXPECT_EQ(cxc["semaforos"][0]["estado"], "critico");
  EXPECT_FALSE(cxc.contains("por_pagar"));

  EXPECT_EQ(cxp["por_pagar"], "50.00");
  EXPECT_EQ(cxp["por_pagar_num"], 50.0);
  EXPECT_EQ(cxp["vencido"], "0.00");
  EXPECT_EQ(cxp["no_vencido"], "50.00");
  EXPECT_EQ(cxp["top"][0]["supplier_id"], 4);
  EXPECT_EQ(cxp["top"][0]["documentos"], 1);
  EXPECT_FALSE(cxp["top"][0].contains("customer_id"));
  EXPECT_EQ(cxp["tramos"][0]["label"], "0-30");
  EXPECT_EQ(cxp["tramos"][0]["documentos"], 1);
  EXPECT_EQ(cxp["semaforos"][1]["label"], "Vencido");
  EXPECT_EQ(cxp["semaforos"][1]["estado"], "ok");
  EXPECT_EQ(cxp["concentracion_top3"], 100.0);
  EXPECT_FALSE(cxp.contains("por_cobrar"));
}

}  // namespace
}  // namespace kovra::web
