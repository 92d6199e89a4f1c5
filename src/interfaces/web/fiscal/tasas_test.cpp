#include <gtest/gtest.h>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/fiscal/handlers.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

class Tasas : public ::testing::Test {
 protected:
  test::BaseTemporal b;
  std::unique_ptr<Server> srv;
  void SetUp() override {
    auto run = test::aplicarMigraciones(b.db(), {"schema_ve_fiscal.sql", "schema_z_fiscal_tasas.sql"});
    ASSERT_TRUE(run.has_value()) << run.error().message();
    db::FijarBaseParaPKs(b.db());
    srv = test::servidorDePrueba(b.db());
  }
  void ejecutar(const std::string& sql) {
    auto x = b.db()->exec(sql);
    ASSERT_TRUE(x.has_value()) << sql << ": " << (x ? "" : x.error().message());
  }
  std::string texto(const std::string& sql) {
    auto v = b.db()->scalar(sql);
    return (v && *v) ? (*v)->text() : "<sin fila>";
  }
  Result<TasaEncontrada> hoy(const std::string& fecha, const std::string& moneda = "USD") {
    return ObtenerTasaHoy(*srv, *b.db(), fecha, moneda);
  }
};

TEST_F(Tasas, RecordingOfficialAndParallelRates) {
  ASSERT_TRUE(RegistrarTasaBCV(*srv, b.db(), " 2026-03-02 ", "", "ana", 36.5));
  EXPECT_EQ(texto("SELECT CAST(rate_date AS CHAR) || '|' || currency || '|' || source || '|' || buy_rate || '|' || "
                  "sell_rate || '|' || official_rate || '|' || is_parallel || '|' || entered_by FROM exchange_rate_daily"),
            "2026-03-02|USD|BCV|36.5|36.5|36.5|0|ana");
  EXPECT_EQ(texto("SELECT rate_bcv || '|' || source FROM exchange_rate"), "36.5|BCV");
  const std::string creado = texto("SELECT created_at FROM exchange_rate_daily");
  ASSERT_TRUE(RegistrarTasaBCV(*srv, b.db(), "2026-03-02", "USD", "beto", 36.6));
  EXPECT_EQ(texto("SELECT COUNT(*) || '|' || MAX(buy_rate) || '|' || MAX(entered_by) || '|' || MAX(created_at) "
                  "FROM exchange_rate_daily"),
            "1|36.6|beto|" + creado);
  EXPECT_EQ(texto("SELECT COUNT(*) || '|' || MAX(rate_bcv) FROM exchange_rate"), "1|36.6");

  // A parallel rate takes the day's official rate; entered first, it keeps 0.
  ASSERT_TRUE(RegistrarTasaParalelo(*srv, b.db(), "2026-03-02", "USD", "ana", 40));
  EXPECT_EQ(texto("SELECT official_rate || '|' || sell_rate || '|' || is_parallel FROM exchange_rate_daily "
                  "WHERE source = 'paralelo'"),
            "36.6|40.0|1");
  ASSERT_TRUE(RegistrarTasaParalelo(*srv, b.db(), "2026-03-03", "USD", "ana", 41));
  ASSERT_TRUE(RegistrarTasaBCV(*srv, b.db(), "2026-03-03", "USD", "ana", 37));
  EXPECT_EQ(texto("SELECT official_rate FROM exchange_rate_daily WHERE source = 'paralelo' AND rate_date = '2026-03-03'"),
            "0");
  EXPECT_EQ(texto("SELECT COUNT(*) FROM exchange_rate"), "2");  // parallel rates are never mirrored

  struct Caso {
    std::string fecha;
    double tasa;
    bool paralelo;
    std::string error;
  } malos[] = {
      {"2026-03-04", 0, false, "la tasa oficial debe ser mayor que cero"},
      {"2026-03-04", -1, true, "la tasa paralela debe ser mayor que cero"},
      {"2024-13-01", 36, false, "la fecha \"2024-13-01\" no es válida; se espera AAAA-MM-DD"},
      {"2023-02-29", 36, false, "la fecha \"2023-02-29\" no es válida; se espera AAAA-MM-DD"},
      {"02/03/2026", 36, true, "la fecha \"02/03/2026\" no es válida; se espera AAAA-MM-DD"},
      {"  ", 36, false, "indique la fecha de la tasa"},
  };
  for (const auto& c : malos) {
    SCOPED_TRACE(c.fecha);
    auto st = c.paralelo ? RegistrarTasaParalelo(*srv, b.db(), c.fecha, "USD", "ana", c.tasa)
                         : RegistrarTasaBCV(*srv, b.db(), c.fecha, "USD", "ana", c.tasa);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
  }
  EXPECT_TRUE(validarFechaTasa("2024-02-29"));
  EXPECT_EQ(texto("SELECT COUNT(*) FROM exchange_rate_daily"), "4");

  EXPECT_EQ(TasaDelDia(*b.db(), "2026-03-02", "", true).value(), 40);
  EXPECT_EQ(TasaDelDia(*b.db(), "2026-03-02", "USD", false).value(), 36.6);
  auto nada = TasaDelDia(*b.db(), "2026-03-09", "USD", true);
  ASSERT_FALSE(nada);
  EXPECT_EQ(nada.error().message().rfind("no hay tasa para 2026-03-09 USD (paralelo): ", 0), 0u);
}

TEST_F(Tasas, OfficialRateOfADayPrefersTheLegacyRowThenFallsBack) {
  auto f = hoy("2026-03-10");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "no hay tasa de cambio para USD en 2026-03-10");
  // Only an earlier daily official rate.
  ejecutar("INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) "
           "VALUES ('2026-03-01', 'USD', 'BCV', 35, 35, 0), ('2026-03-09', 'USD', 'paralelo', 50, 0, 1)");
  EXPECT_EQ(hoy("2026-03-10")->tasa, 35);
  // An earlier legacy rate wins over the earlier daily one.
  ejecutar("INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) VALUES "
           "('2026-02-20', 'USD', 34, 'manual', '2026-02-20 08:00:00')");
  EXPECT_EQ(hoy("2026-03-10")->tasa, 34);
  EXPECT_EQ(hoy("2026-03-10")->fuente, "manual");
  // The day's daily official row wins over earlier ones; the day's legacy
  // row wins over everything.
  ejecutar("INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) "
           "VALUES ('2026-03-10', 'USD', 'BCV', 36, 36, 0)");
  EXPECT_EQ(hoy("2026-03-10")->tasa, 36);
  EXPECT_EQ(hoy("2026-03-10")->fuente, "BCV");
  ejecutar("INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) VALUES "
           "('2026-03-10', 'USD', 36.25, 'manual', '2026-03-10 08:00:00'), ('2026-03-11', 'USD', 0, 'manual', 'x')");
  EXPECT_EQ(hoy("2026-03-10")->tasa, 36.25);
  // A zero rate falls through to the next step.
  EXPECT_EQ(hoy("2026-03-11")->tasa, 36.25);
  EXPECT_FALSE(hoy("2026-03-10", "EUR"));
  // An empty date means today, an empty currency USD.
  EXPECT_EQ(hoy("", "")->tasa, 36.25);

  // 365 bolívares at 36.5 are 10 dollars; without a rate: no conversion.
  ejecutar("INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) VALUES "
           "('2026-03-12', 'USD', 36.5, 'manual', 'x')");
  auto c = ConvertirVESaUSD(*srv, *b.db(), "2026-03-12", 365);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->monto, 10);
  EXPECT_EQ(ConvertirUSDaVES(*srv, *b.db(), "2026-03-12", 10)->monto, 365);
  auto sin = ConvertirVESaUSD(*srv, *b.db(), "2020-01-01", 365);
  ASSERT_FALSE(sin);
  EXPECT_EQ(sin.error().message(), "no se puede convertir: tasa no disponible");

  // The audit row; a failure is only logged.
  RegistrarAuditoriaTasa(*srv, *b.db(), "2026-03-12", "USD", "BCV", 36.5, "7", 42);
  EXPECT_EQ(texto("SELECT rate || '|' || applied_by || '|' || invoice_id || '|' || (applied_at IS NOT NULL) "
                  "FROM exchange_rate_audit"),
            "36.5|7|42|1");
  ejecutar("DROP TABLE exchange_rate_audit");
  RegistrarAuditoriaTasa(*srv, *b.db(), "2026-03-12", "USD", "BCV", 36.5, "7", 43);
}

TEST_F(Tasas, RateInForceComparisonAndConversionCost) {
  auto v = TasaVigente(*b.db(), "2026-03-10", "USD");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "no hay ninguna tasa registrada para USD antes del 2026-03-10");
  // A week of official rates, parallel rates on two days.
  for (int d = 1; d <= 7; ++d) ASSERT_TRUE(RegistrarTasaBCV(*srv, b.db(), fmt::format("2026-03-0{}", d), "USD", "a", 35 + d));
  ASSERT_TRUE(RegistrarTasaParalelo(*srv, b.db(), "2026-03-03", "USD", "a", 40));
  ASSERT_TRUE(RegistrarTasaParalelo(*srv, b.db(), "2026-03-06", "USD", "a", 45));
  auto cmp = DiferenciaParalelo(*b.db(), "2026-03-01", "2026-03-07", "");
  ASSERT_TRUE(cmp);
  ASSERT_EQ(cmp->dias.size(), 2u);
  EXPECT_EQ(cmp->dias[0].Fecha, "2026-03-03");
  EXPECT_EQ(cmp->dias[0].Oficial, 38);
  EXPECT_EQ(cmp->dias[0].Diferencia, 2);
  EXPECT_DOUBLE_EQ(cmp->dias[0].Porcentaje, 2.0 / 38 * 100);
  EXPECT_EQ(cmp->dias[1].Paralelo, 45);
  EXPECT_EQ(cmp->promOficial, (38 + 41) / 2.0);
  EXPECT_EQ(cmp->promParalelo, (40 + 45) / 2.0);
  EXPECT_EQ(DiferenciaParalelo(*b.db(), "", "2026-03-07", "").error().message(), "indique el rango de fechas");
  EXPECT_TRUE(DiferenciaParalelo(*b.db(), "2027-01-01", "2027-01-31", "USD")->dias.empty());

  // Billing at BCV: official 36 and parallel 40 in force, amount 100 →
  // pays 3600, would charge 4000, difference 400.
  ejecutar("DELETE FROM exchange_rate_daily");
  ASSERT_TRUE(RegistrarTasaBCV(*srv, b.db(), "2026-04-01", "USD", "a", 36));
  ASSERT_TRUE(RegistrarTasaParalelo(*srv, b.db(), "2026-03-30", "USD", "a", 40));
  auto c = CostoDeConversion(*b.db(), "USD", "2026-04-02", 100);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->vigente, 3600);
  EXPECT_EQ(c->paralelo, 4000);
  EXPECT_EQ(c->diferencia, 400);
  v = TasaVigente(*b.db(), "2026-04-02", "");
  EXPECT_EQ(v->fecha, "2026-04-01");
  EXPECT_EQ(v->fuente, "BCV");
  // Billing at the parallel rate: no difference.
  ASSERT_TRUE(FijarFuenteTasaFacturacion(*b.db(), "paralelo"));
  EXPECT_EQ(FuenteTasaFacturacion(*b.db()), "paralelo");
  c = CostoDeConversion(*b.db(), "USD", "2026-04-02", 100);
  EXPECT_EQ(c->vigente, 4000);
  EXPECT_EQ(c->paralelo, 4000);
  EXPECT_EQ(c->diferencia, 0);
  // Billing at the parallel rate without parallel rows: the official one,
  // with its own source.
  ejecutar("DELETE FROM exchange_rate_daily WHERE is_parallel = 1");
  v = TasaVigente(*b.db(), "2026-04-02", "USD");
  EXPECT_EQ(v->tasa, 36);
  EXPECT_EQ(v->fuente, "BCV");
  EXPECT_EQ(FijarFuenteTasaFacturacion(*b.db(), "bcv").error().message(),
            "fuente de tasa no válida: use BCV o paralelo");
  ejecutar("UPDATE fiscal_setting SET value = 'Paralelo' WHERE `key` = 'exchange_rate_source'");
  EXPECT_EQ(FuenteTasaFacturacion(*b.db()), "BCV");
}

// The report lists what the settlements of foreign documents booked:
//   invoice 1001 in USD at 50, 11.60 collected in bolívares on Mar 10 at 60:
//     11.60 × (60 − 50) = 116.00 booked as gain;
//   purchase 7 in USD at 50, 100.00 paid on Mar 12 at 55: the payable fell
//     5000.00, the bank paid 5500.00: a loss of 500.00;
//   invoice 1002 in bolívares, collected in bolívares: no difference, not
//     listed; a collection recorded before settlements kept their bolívares
//     (no applied amount) and one of February are not listed either.
TEST_F(Tasas, ExchangeDifferenceReport) {
  ejecutar("CREATE TABLE invoice (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_id BIGINT, invoice BIGINT, date TEXT, "
           "exchange_rate REAL)");
  ejecutar("CREATE TABLE debt_collection (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_id BIGINT, collection_date "
           "TEXT, exchange_rate REAL, applied_amount REAL, applied_currency TEXT, exchange_diff REAL)");
  ejecutar("CREATE TABLE product_purchase (id INTEGER PRIMARY KEY AUTOINCREMENT, purchase_id BIGINT, purchase_date "
           "TEXT, currency_code TEXT, exchange_rate REAL)");
  ejecutar("CREATE TABLE accounts_payable (id INTEGER PRIMARY KEY AUTOINCREMENT, purchase_id TEXT, origin TEXT, "
           "payment_date TEXT, exchange_rate REAL, applied_amount REAL, exchange_diff REAL)");
  ejecutar("INSERT INTO invoice (invoice_id, invoice, date, exchange_rate) VALUES (1001, 1001, '2026-03-02', 50), "
           "(1002, 1002, '2026-03-03', 40)");
  ejecutar("INSERT INTO debt_collection (invoice_id, collection_date, exchange_rate, applied_amount, applied_currency, "
           "exchange_diff) VALUES (1001, '2026-03-10', 60, 11.6, 'USD', 116), (1002, '2026-03-11', 41, 100, 'VES', 0), "
           "(1001, '2026-03-12', 60, NULL, NULL, 0), (1001, '2026-02-10', 60, 1, 'USD', 10)");
  ejecutar("INSERT INTO product_purchase (purchase_id, purchase_date, currency_code, exchange_rate) VALUES "
           "(7, '2026-03-01', 'USD', 50)");
  ejecutar("INSERT INTO accounts_payable (purchase_id, origin, payment_date, exchange_rate, applied_amount, "
           "exchange_diff) VALUES ('7', 'pago_compra', '2026-03-12 10:00:00', 55, 100, -500), "
           "('7', 'compra', '2026-03-12', 55, 100, 0)");
  auto d = diferencialCambiario(*b.db(), "2026-03-01", "2026-03-31");
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_EQ(d->filas.size(), 2u);
  EXPECT_EQ(d->filas[0]["invoice_id"], "1001");
  EXPECT_EQ(d->filas[0]["tasa_factura"], 50);
  EXPECT_EQ(d->filas[0]["tasa_pago"], 60);
  EXPECT_NEAR(d->filas[0]["diferencia"].get<double>(), 116, 1e-9);
  EXPECT_EQ(d->filas[0]["ganancia_perdida"], 116);
  EXPECT_EQ(d->filas[1]["invoice_id"], "Compra 7");
  EXPECT_EQ(d->filas[1]["diferencia"], 500);
  EXPECT_EQ(d->filas[1]["ganancia_perdida"], -500);
  EXPECT_EQ(d->total, -384);
  d = diferencialCambiario(*b.db(), "2026-04-01", "2026-04-30");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->filas.empty());
  ejecutar("DROP TABLE debt_collection");
  EXPECT_FALSE(diferencialCambiario(*b.db(), "2026-03-01", "2026-03-31"));
}

TEST(BCV, RateFromThePage) {
  auto pagina = [](const std::string& interior) {
    return "<html><body><div class=\"x\"><div id=\"euro\"><div><div><div></div><div><strong>40,00</strong></div></div>"
           "</div></div>" +
           interior + "</div></body></html>";
  };
  const std::string ruta = "<div id=\"dolar\"><div><div><div><span>USD</span></div><div><strong> 36,45 </strong></div>"
                           "</div></div></div>";
  struct Caso {
    std::string nombre, html;
    double tasa;  // 0: error
    std::string error;
  } casos[] = {
      {"la ruta con coma y blancos", pagina(ruta), 36.45, ""},
      {"texto partido por un span", pagina("<div id=\"dolar\"><div><div><div></div><div>\n<strong>\n 36,<span>4</span>5"
                                           "</strong></div></div></div></div>"),
       36.45, ""},
      {"comentarios y otros elementos en medio",
       pagina("<div id=\"dolar\"><!-- c --><p>x</p><div><div><b>y</b><div></div>t<div><em>z</em><strong>7,5</strong>"
              "</div></div></div></div>"),
       7.5, ""},
      {"miles con punto", pagina("<div id=\"dolar\"><div><div><div></div><div><strong>1.234,56</strong></div></div></div>"
                                 "</div>"),
       0, "el valor del BCV '1.234.56' no es numérico: sintaxis no válida"},
      {"sin el elemento", pagina(""), 0, "no se encontró el elemento #dolar/div/div/div[2]/strong en la página del BCV"},
      {"otra estructura", pagina("<div id=\"dolar\"><div><strong>36,45</strong></div></div>"), 0,
       "no se encontró el elemento #dolar/div/div/div[2]/strong en la página del BCV"},
      {"un segundo #dolar responde",
       pagina("<div id=\"dolar\"><div><strong>1</strong></div></div><div id=\"dolar\"><div><div><div></div><div>"
              "<strong>39,1</strong></div></div></div></div>"),
       39.1, ""},
      {"el primer div del camino no lleva la tasa",
       pagina("<div id=\"dolar\"><div><div><div></div></div><div><div></div><div><strong>9</strong></div></div></div>"
              "</div>"),
       0, "no se encontró el elemento #dolar/div/div/div[2]/strong en la página del BCV"},
      {"tasa en cero", pagina("<div id=\"dolar\"><div><div><div></div><div><strong>0,00</strong></div></div></div></div>"),
       0, "el valor del BCV '0.00' no es una tasa válida"},
      {"negativa", pagina("<div id=\"dolar\"><div><div><div></div><div><strong>-3</strong></div></div></div></div>"), 0,
       "el valor del BCV '-3' no es una tasa válida"},
      {"hexadecimal", pagina("<div id=\"dolar\"><div><div><div></div><div><strong>0x10</strong></div></div></div></div>"),
       0, "el valor del BCV '0x10' no es numérico: sintaxis no válida"},
      {"vacía", "", 0, "no se encontró el elemento #dolar/div/div/div[2]/strong en la página del BCV"},
      {"basura binaria", std::string("\x00\xff\xfe<div id=dolar>", 18), 0,
       "no se encontró el elemento #dolar/div/div/div[2]/strong en la página del BCV"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto t = rateFromBCVPage(c.html);
    if (c.error.empty()) {
      ASSERT_TRUE(t) << t.error().message();
      EXPECT_EQ(*t, c.tasa);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().message(), c.error);
    }
  }
  // A page nested absurdly deep is refused before the parser sees it; void
  // and optional-end elements in great numbers are not nesting.
  std::string hondo;
  for (int i = 0; i < 100000; ++i) hondo += "<div>";
  auto t = rateFromBCVPage(hondo);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "no se pudo parsear el HTML del BCV: la página anida más de 512 elementos");
  std::string plano = "<!DOCTYPE html><html><head><style>div{}</style><script>if(a<b){}</script></head><body>";
  for (int i = 0; i < 3000; ++i) plano += "<p>x<br><img src=a.png><input/><li>y";
  plano += ruta + "</body></html>";
  EXPECT_EQ(rateFromBCVPage(plano).value(), 36.45);
}

}  // namespace
}  // namespace kovra::web
