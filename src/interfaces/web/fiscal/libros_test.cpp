#include "interfaces/web/fiscal/libros.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "lib/http/url.h"

namespace kovra::web {
namespace {

// --- pure functions -------------------------------------------------------------------

TEST(DeclaracionFormatos, NormalizeRIF) {
  struct {
    const char* in;
    const char* out;
  } casos[] = {
      {"J-12345678-9", "J123456789"},
      {"v 12345678", "V123456780"},    // lower case, a blank; nine digits completed on the right
      {"12345678", "V123456780"},      // no letter: V in front
      {"E-8.123.456", "E812345600"},   // dots dropped
      {"J-123456789012", "J123456789"},  // more than nine digits: the first nine
      {"J", "V000000000"},
      {"", "V000000000"},
      {"  g-20000001-5 ", "G200000015"},
      {"JX1234", "J123400000"},  // only the first letter is kept
      {"7", "V000000000"},
      {"\t\n", "V000000000"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeRIF(c.in), c.out);
  }
}

TEST(DeclaracionFormatos, FechasIdsYPeriodos) {
  EXPECT_EQ(formatDateDDMMYYYY("2026-03-05"), "05/03/2026");
  EXPECT_EQ(formatDateDDMMYYYY(" 2026-03 "), "2026-03");
  EXPECT_EQ(formatDateDDMMYYYY("05/03/2026"), "05/03/2026");

  struct {
    const char* in;
    std::int64_t out;
  } ids[] = {{"42", 42},   {" +7 ", 7}, {"-3", -3}, {"", 0}, {"abc", 0}, {"1e400", 0}, {"12abc", 0}, {"-", 0},
             {"9999999999999999999999999", INT64_MAX}, {"-9999999999999999999999999", INT64_MIN}};
  for (const auto& c : ids) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseInt64(c.in), c.out);
  }

  for (const char* p : {"202601", "202612", "199909"}) EXPECT_TRUE(periodoValido(p)) << p;
  for (const char* p : {"202600", "202613", "20261", "2026011", "2026-1", "abcdef", ""})
    EXPECT_FALSE(periodoValido(p)) << p;

  auto m = periodoMes("3", "2026", "2027-11-20");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->desde, "2026-03-01");
  EXPECT_EQ(m->hasta, "2026-03-31");
  EXPECT_EQ(m->periodo, "202603");
  auto def = periodoMes(" ", "", "2027-09-20");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->month, "9");  // the default month is written without a leading zero
  EXPECT_EQ(def->year, "2027");
  EXPECT_EQ(def->hasta, "2027-09-31");
  for (auto [mes, anio] : {std::pair{"13", "2026"}, {"0", "2026"}, {"03x", "2026"}, {"3", "26"}, {"3", "20261"},
                           {"-1", "2026"}, {"3", "año"}}) {
    SCOPED_TRACE(std::string(mes) + "/" + anio);
    auto mal = periodoMes(mes, anio, "2027-01-01");
    ASSERT_FALSE(mal);
    EXPECT_EQ(mal.error().message(), kPeriodoMesInvalido);
  }

  std::array<std::string, 17> campos;
  for (std::size_t i = 0; i < campos.size(); ++i) campos[i] = std::to_string(i + 1);
  campos[15] = "";
  EXPECT_EQ(buildTxtRow(campos), "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15\t\t17");
}

TEST(DeclaracionFormatos, MontosYTextosDeFormulario) {
  struct {
    const char* in;
    double valor;
    std::string error;
  } casos[] = {
      {"", 0, ""},
      {" 1,234.50 ", 1234.5, ""},
      // The Venezuelan form, as the screen shows it once typed.
      {"1.000,00", 1000, ""},
      {"1200,50", 1200.5, ""},
      {"0.01", 0.01, ""},
      {".5", 0.5, ""},
      {"abc", 0, "La base no es un número válido."},
      {"12abc", 0, "La base no es un número válido."},
      {"1e400", 0, "La base no es un número válido."},
      {"1.2.3", 0, "La base no es un número válido."},
      {"-5", 0, "La base no admite valores negativos."},
      {"9999999999999999999999999", 0, "La base está fuera de rango."},
      {"10000000000000000", 0, "La base está fuera de rango."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.in);
    double v = -1;
    EXPECT_EQ(retenciones::leerMonto(c.in, "La base", v), c.error);
    if (c.error.empty()) {
      EXPECT_DOUBLE_EQ(v, c.valor);
    }
  }
  EXPECT_EQ(retenciones::revisarTexto("F-001 ñ", "N° Factura", 50), "");
  EXPECT_EQ(retenciones::revisarTexto("A\tB", "N° Factura", 50), "El campo N° Factura contiene caracteres no válidos.");
  EXPECT_EQ(retenciones::revisarTexto("A\r\nB", "N° Factura", 50),
            "El campo N° Factura contiene caracteres no válidos.");
  EXPECT_EQ(retenciones::revisarTexto("\xff", "N° Factura", 50), "El campo N° Factura contiene caracteres no válidos.");
  EXPECT_EQ(retenciones::revisarTexto(std::string(51, 'x'), "N° Factura", 50),
            "El campo N° Factura admite como máximo 50 caracteres.");
  EXPECT_EQ(retenciones::revisarTexto(std::string(50, 'x'), "N° Factura", 50), "");
  for (const char* f : {"2026-02-28", "2024-02-29", "2026-12-31"}) EXPECT_TRUE(retenciones::fechaValida(f)) << f;
  for (const char* f : {"2026-02-29", "2026-13-01", "2026-1-05", "28/02/2026", "", "2026-02-28 10:00"})
    EXPECT_FALSE(retenciones::fechaValida(f)) << f;
}

// --- the database side ------------------------------------------------------------------

struct Resp {
  int status = 0;
  std::string body, contentType, disposition, length;
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Every migration of the tree, two suppliers and one customer; a session of
// the user "ana".
class Libros : public ::testing::Test {
 protected:
  test::BaseTemporal b;
  std::unique_ptr<Server> srv;
  void SetUp() override {
    auto run = test::aplicarMigraciones(b.db(), [](std::string_view n) { return n != "schema.sql"; });
    ASSERT_TRUE(run.has_value()) << run.error().message();
    db::FijarBaseParaPKs(b.db());
    srv = test::servidorDePrueba(b.db());
    // The withholdings go through the company's single writer, whose
    // journal lives beside the database.
    srv->config.DBSQLitePath = (b.dir() / "empresa.sqlite3").string();
    ejecutar("INSERT INTO company_information (company_id, company_name, email, address, mobile, website, vat_no, "
             "status) VALUES ('1', 'Kovra C.A.', '', '', '', '', 'J-12345678-9', 1)");
    ejecutar("INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif, email_address, "
             "emailnumber) VALUES (1, 'Papelera Sur', '', 1, 'J-30000001-0', 'pagos@papelera.ve', NULL), "
             "(2, 'Servicios Lara', '', 1, 'V-8123456', '', ' lara@correo.ve '), "
             "(3, 'Sin Correo', '', 1, 'J400000010', NULL, '')");
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status, rif) "
             "VALUES (1, 'Cliente Uno', '', 1, 'J500000017')");
    // The books are purchasing's (its own tests and the end-to-end ones
    // post the voucher and move the due); here each call is recorded and
    // answered with a voucher number.
    LibrosDeRetencion libros;
    libros.asentar = [this](Server&, db::Tx&, const RetencionEnLibros& r) -> Result<std::string> {
      if (!librosFallan.empty()) return std::unexpected(validationError(librosFallan));
      asentadas.push_back(r);
      return "JV-" + std::to_string(asentadas.size());
    };
    libros.anular = [this](Server&, db::Tx&, const RetencionEnLibros& r,
                           std::string_view voucher) -> Result<std::string> {
      anuladas.emplace_back(r, std::string(voucher));
      return "JV-" + std::to_string(90 + anuladas.size());
    };
    registrarComandosDeRetencion(*srv, std::move(libros));
  }
  void TearDown() override { stopOrchestrators(*srv); }
  std::vector<RetencionEnLibros> asentadas;
  std::vector<std::pair<RetencionEnLibros, std::string>> anuladas;
  std::string librosFallan;
  // A supplier invoice owing its whole total, with one line per (rate, base,
  // VAT) given.
  void compra(std::int64_t id, std::int64_t proveedor, std::string factura, double total, double iva,
              std::vector<std::tuple<double, double, double>> lineas = {}, std::string moneda = "VES",
              double tasa = 40, std::string kind = "factura") {
    ejecutar("INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, "
             "due_amount, total_vat_amnt, purchase_date, status, payment_type, control_no, currency_code, "
             "exchange_rate, document_kind) VALUES (?, ?, ?, ?, 0, ?, ?, '2026-03-02', 1, 1, ?, ?, ?, ?)",
             {id, factura, proveedor, total, total, iva, "00-" + factura, moneda, tasa, kind});
    for (const auto& [pct, base, vat] : lineas)
      ejecutar("INSERT INTO product_purchase_details (purchase_id, product_id, total_amount, vat_amnt_per, vat_amnt) "
               "VALUES (?, 'P', ?, ?, ?)",
               {id, base, pct, vat});
  }
  void ejecutar(const std::string& sql, const db::Args& args = {}) {
    auto r = b.db()->exec(sql, args);
    ASSERT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message());
  }
  std::string texto(const std::string& sql) {
    auto v = b.db()->scalar(sql);
    return (v && *v) ? (*v)->text() : "<sin fila>";
  }
  Resp llamar(Manejador h, const std::string& method, const std::string& target, std::string body = {},
              bool conSesion = true) {
    http::Request r(method, target, std::move(body));
    if (method == "POST") r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    std::shared_ptr<const SessionData> sess;
    if (conSesion) {
      auto sd = std::make_shared<SessionData>();
      sd->UserID = "1";
      sd->Username = "ana";
      sd->UserLevel = "admin";
      sess = sd;
    }
    setScope(r, scope{"default", b.db(), nullptr, sess});
    http::ResponseRecorder w;
    h(*srv, r, w);
    return {w.status(), w.body(), w.headers().get("Content-Type"), w.headers().get("Content-Disposition"),
            w.headers().get("Content-Length")};
  }
  Resp guardarIVA(const std::vector<std::pair<std::string, std::string>>& campos, bool conSesion = true) {
    std::string body;
    for (const auto& [k, v] : campos) body += (body.empty() ? "" : "&") + http::queryEscape(k) + "=" + http::queryEscape(v);
    return llamar(vatRetentionSave, "POST", "/reports/vat-retention/save", body, conSesion);
  }
  Resp guardarISLR(const std::vector<std::pair<std::string, std::string>>& campos) {
    std::string body;
    for (const auto& [k, v] : campos) body += (body.empty() ? "" : "&") + http::queryEscape(k) + "=" + http::queryEscape(v);
    return llamar(islrRetentionSave, "POST", "/reports/islr-retention/save", body);
  }
  // What a refusal must leave untouched: the vouchers and the counters.
  std::string huella() {
    return texto("SELECT (SELECT COUNT(*) FROM vat_retention) || '|' || (SELECT COUNT(*) FROM islr_retention) || '|' || "
                 "(SELECT IFNULL(GROUP_CONCAT(name || '=' || value), '') FROM pos_counters WHERE name LIKE 'comprobante:%')");
  }
};

// Each withholding's rows against their recomputation: one row per VAT rate
// of the purchase, its figures in bolívares at the purchase's rate, the
// withheld amount VAT × % to the cent per rate, what the books were asked
// to post (in the purchase's currency), and the declaration's line.
TEST_F(Libros, VatRetentionRowsPerRateInBolivares) {
  // 1. 16 %: base 1,000, VAT 160, 75 % → 120.
  compra(10, 1, "F-10", 1160, 160, {{16, 1000, 160}});
  // 2. 8 %: base 500, VAT 40, 100 % → 40; a VES purchase's own rate is not
  //    a conversion (bolívares as they are).
  compra(11, 1, "F-11", 540, 40, {{8, 500, 40}});
  // 3. mixed: 1,000 at 16 % and 500 at 8 %, VAT 200; 75 % → 120 + 30; the
  //    rate is each line's, never 200 / 1,500 = 13.33.
  compra(12, 1, "F-12", 1700, 200, {{16, 1000, 160}, {8, 500, 40}});
  // 4. USD at 50: base 100, VAT 16, 75 % → 12 USD = 600.00 Bs.; every
  //    figure of the row in bolívares.
  compra(13, 1, "F-13", 116, 16, {{16, 100, 16}}, "USD", 50);
  // 5. a line with VAT but no percentage: the rate its amounts imply.
  compra(14, 2, "F-14", 120.87, 16.67, {{0, 104.2, 16.67}});
  struct Fila {
    double alicuota, base, vat, retenido;
  };
  struct {
    std::int64_t compra;
    std::string pct;
    std::vector<Fila> filas;
    double enLibros;  // in the purchase's currency
    std::string total;
  } casos[] = {
      {10, "75", {{16, 1000, 160, 120}}, 120, "1160.00"},
      {11, "100", {{8, 500, 40, 40}}, 40, "540.00"},
      {12, "75", {{16, 1000, 160, 120}, {8, 500, 40, 30}}, 150, "1700.00"},
      {13, "75", {{16, 5000, 800, 600}}, 12, "5800.00"},
      {14, "100", {{16, 104.2, 16.67, 16.67}}, 16.67, "120.87"},
  };
  std::string lineas;
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.compra);
    auto r = guardarIVA({{"date", "2026-03-10"}, {"purchase_id", std::to_string(c.compra)},
                         {"retention_percent", c.pct}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string numero = fmt::format("2026030000000{}", ++n);
    EXPECT_EQ(r.json()["retention_no"], numero);
    EXPECT_EQ(r.json()["voucher"], "JV-" + std::to_string(n));
    ASSERT_EQ(asentadas.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(asentadas.back().clase, "IVA");
    EXPECT_EQ(asentadas.back().numero, numero);
    EXPECT_EQ(asentadas.back().purchaseID, c.compra);
    EXPECT_DOUBLE_EQ(asentadas.back().monto, c.enLibros);
    EXPECT_EQ(asentadas.back().fecha, "2026-03-10");
    auto filas = b.db()->query(
        "SELECT alicuota, base_amount, vat_amount, retention_amount, total_amount, voucher, invoice_no, control_no, "
        "supplier_id FROM vat_retention WHERE purchase_id = ? ORDER BY id",
        {c.compra});
    ASSERT_TRUE(filas.has_value());
    ASSERT_EQ(filas->size(), c.filas.size());
    for (std::size_t i = 0; i < c.filas.size(); ++i) {
      const db::Row& f = filas->rows[i];
      EXPECT_DOUBLE_EQ(f["alicuota"].real(), c.filas[i].alicuota);
      EXPECT_DOUBLE_EQ(f["base_amount"].real(), c.filas[i].base);
      EXPECT_DOUBLE_EQ(f["vat_amount"].real(), c.filas[i].vat);
      EXPECT_DOUBLE_EQ(f["retention_amount"].real(), c.filas[i].retenido);
      EXPECT_EQ(f["voucher"].text(), "JV-" + std::to_string(n));
      EXPECT_EQ(f["invoice_no"].text(), "F-" + std::to_string(c.compra));
      EXPECT_EQ(f["control_no"].text(), "00-F-" + std::to_string(c.compra));
      const std::string rif = c.compra == 14 ? "V812345600" : "J300000010";
      lineas += fmt::format("J123456789\t202603\t2026-03-10\tC\t01\t{}\tF-{}\t00-F-{}\t{}\t{:.2f}\t{:.2f}\t0\t{}\t0.00\t"
                            "{:.2f}\t\t{}\r\n",
                            rif, c.compra, c.compra, c.total, c.filas[i].base, c.filas[i].retenido, numero,
                            c.filas[i].alicuota, c.compra == 14 ? "lara@correo.ve" : "pagos@papelera.ve");
    }
  }
  auto txt = llamar(vatRetentionTxt, "GET", "/reports/vat-retention/txt?periodo=202603");
  ASSERT_EQ(txt.status, 200);
  EXPECT_EQ(txt.body, lineas);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM audit_log WHERE table_name = 'vat_retention'"), 5);

  // Annulled: the rows stay with their number, marked; the books are asked
  // to take the voucher and the whole amount back; the file and the totals
  // leave it out; a second annulment is refused.
  const std::string mixta = texto("SELECT MIN(id) FROM vat_retention WHERE purchase_id = 12");
  auto a = llamar(vatRetentionAnnul, "POST", "/reports/vat-retention/annul", "id=" + mixta);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["msg"], "Retención IVA 20260300000003 anulada");
  ASSERT_EQ(anuladas.size(), 1u);
  EXPECT_EQ(anuladas[0].second, "JV-3");
  EXPECT_DOUBLE_EQ(anuladas[0].first.monto, 150);
  EXPECT_EQ(anuladas[0].first.purchaseID, 12);
  EXPECT_EQ(texto("SELECT GROUP_CONCAT(anulada || anulacion_voucher || retention_no) FROM vat_retention "
                  "WHERE purchase_id = 12"),
            "1JV-9120260300000003,1JV-9120260300000003");
  EXPECT_EQ(llamar(vatRetentionTxt, "GET", "/reports/vat-retention/txt?periodo=202603").body.find("20260300000003"),
            std::string::npos);
  auto lista = llamar(vatRetentionData, "GET", "/reports/vat-retention/data?month=3&year=2026").json();
  EXPECT_EQ(lista["data"].size(), 6u);
  EXPECT_DOUBLE_EQ(lista["total_retention"].get<double>(), 120 + 40 + 600 + 16.67);
  auto otra = llamar(vatRetentionAnnul, "POST", "/reports/vat-retention/annul", "id=" + mixta);
  EXPECT_EQ(otra.status, 409);
  EXPECT_EQ(otra.json()["error"], "La retención 20260300000003 ya está anulada.");
  EXPECT_EQ(anuladas.size(), 1u);
  // Withheld again after the annulment: a new number.
  auto de_nuevo = guardarIVA({{"date", "2026-03-11"}, {"purchase_id", "12"}, {"retention_percent", "100"}});
  ASSERT_EQ(de_nuevo.status, 200) << de_nuevo.body;
  EXPECT_EQ(de_nuevo.json()["retention_no"], "20260300000006");
}

TEST_F(Libros, VatRetentionSaveRefusesAndWritesNothing) {
  compra(20, 1, "F-20", 1160, 160, {{16, 1000, 160}});
  compra(21, 3, "F-21", 116, 16, {{16, 100, 16}});        // supplier without e-mail
  compra(22, 1, "NE-22", 50, 0, {}, "VES", 40, "nota_entrega");
  compra(23, 1, "F-23", 300, 0, {{0, 300, 0}});           // nothing to withhold
  const std::vector<std::pair<std::string, std::string>> valido = {
      {"date", "2026-10-28"}, {"purchase_id", "20"}, {"retention_percent", "75"}};
  auto con = [&](const std::string& k, const std::string& v) {
    auto c = valido;
    bool puesto = false;
    for (auto& [ck, cv] : c)
      if (ck == k) cv = v, puesto = true;
    if (!puesto) c.emplace_back(k, v);
    return c;
  };
  const std::string sinCorreo(retenciones::kSinCorreo);
  struct {
    std::string caso;
    std::vector<std::pair<std::string, std::string>> campos;
    int status;
    std::string error;
  } casos[] = {
      {"fecha ilegible", con("date", "28/10/2026"), 400, "Fecha ilegible: use el formato AAAA-MM-DD (ej: 2026-10-28)."},
      {"fecha imposible", con("date", "2026-02-30"), 400, "Fecha ilegible: use el formato AAAA-MM-DD (ej: 2026-10-28)."},
      {"porcentaje 0", con("retention_percent", "0"), 400, "% de retención fuera de rango: debe estar entre 1 y 100."},
      {"porcentaje 100.01", con("retention_percent", "100.01"), 400,
       "% de retención fuera de rango: debe estar entre 1 y 100."},
      {"porcentaje no numérico", con("retention_percent", "1e400"), 400,
       "% de retención fuera de rango: debe estar entre 1 y 100."},
      {"ni proveedor ni compra", con("purchase_id", ""), 400,
       "Indique el proveedor o la compra a la que pertenece esta retención."},
      {"proveedor sin compra", {{"date", "2026-10-28"}, {"supplier_id", "1"}, {"invoice_no", "F-1"},
                                {"base_amount", "100"}, {"vat_amount", "16"}, {"retention_percent", "75"}},
       400, std::string(retenciones::kSinCompra)},
      {"proveedor que no es un número", con("supplier_id", "1e400"), 400, "El proveedor indicado no es válido."},
      {"compra que no es un número", con("purchase_id", "12abc"), 400, "La compra indicada no es válida."},
      {"compra desconocida", con("purchase_id", "777"), 400, "No existe la compra indicada."},
      {"compra de otro proveedor", con("supplier_id", "2"), 400, "La compra #20 es de otro proveedor."},
      {"nota de entrega", con("purchase_id", "22"), 400,
       "La compra #22 no es una factura: sin factura no hay IVA que retener."},
      {"compra sin IVA", con("purchase_id", "23"), 400, "La compra #23 no tiene IVA que retener."},
      {"proveedor sin correo", con("purchase_id", "21"), 400, sinCorreo},
      {"base distinta de la compra", con("base_amount", "999"), 400,
       "La base y el IVA de la retención son los de la compra #20: base Bs. 1.000,00 e IVA Bs. 160,00. Déjelos en "
       "blanco para tomarlos de ella."},
      {"retención mayor que el IVA", con("retention_amount", "160.01"), 400,
       "El monto retenido no puede ser mayor que el IVA del documento."},
      {"base no numérica", con("base_amount", "mil"), 400, "La base imponible no es un número válido."},
      {"IVA negativo", con("vat_amount", "-160"), 400, "El IVA no admite valores negativos."},
      {"monto enorme", con("retention_amount", "1e17"), 400, "El monto retenido está fuera de rango."},
      {"monto con dos comas", con("retention_amount", "12,5,0"), 400, "El monto retenido no es un número válido."},
      {"factura con tabulador", con("invoice_no", "F\t1"), 400, "El campo N° Factura contiene caracteres no válidos."},
      {"control demasiado largo", con("control_no", std::string(51, '9')), 400,
       "El campo N° Control admite como máximo 50 caracteres."},
  };
  const std::string antes = huella();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    auto r = guardarIVA(c.campos);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
    EXPECT_EQ(huella(), antes);
  }
  EXPECT_TRUE(asentadas.empty());
  auto r = guardarIVA(valido, false);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.json()["error"], "No autorizado");
  // The books refusing (a closed month, a full due): the refusal as they
  // give it, and no row nor number left behind.
  librosFallan = "A la compra #20 solo le quedan Bs. 0,00 por pagar; no se puede retener Bs. 120,00.";
  r = guardarIVA(valido);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], librosFallan);
  EXPECT_EQ(huella(), antes);
  librosFallan.clear();
  // 100 % is accepted, and a refusal consumed no number; the same purchase
  // is not withheld twice.
  r = guardarIVA(con("retention_percent", "100"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["retention_no"], "20261000000001");
  r = guardarIVA(con("date", "2026-10-29"));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["error"], "La compra #20 ya tiene la retención de IVA 20261000000001.");
}

// Amounts are read as the invoice reads them: the decimal comma and the
// thousands point, or the point with thousands commas.
TEST_F(Libros, WithholdingAmountsReadAsEveryForm) {
  struct {
    const char* texto;
    double leido;
  } casos[] = {{"12,50", 12.5}, {"1.234,56", 1234.56}, {"1,234.56", 1234.56}, {"12.50", 12.5}, {"1e3", 1000},
               {" 7 ", 7},      {"", 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    double v = -1;
    EXPECT_EQ(retenciones::leerMonto(c.texto, "El monto", v), "");
    EXPECT_DOUBLE_EQ(v, c.leido);
  }
  for (const char* malo : {"12,5,0", "abc", "1.234.567", "12abc", "0x10", "inf"}) {
    double v = -1;
    EXPECT_EQ(retenciones::leerMonto(malo, "El monto", v), "El monto no es un número válido.") << malo;
  }
  // Through the save: "12,50" withheld is 12.50, not 1250.
  compra(30, 1, "F-30", 116, 16, {{16, 100, 16}});
  auto r = guardarIVA({{"date", "2026-03-10"}, {"purchase_id", "30"}, {"retention_percent", "75"},
                       {"retention_amount", "12,50"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(texto("SELECT retention_amount FROM vat_retention WHERE purchase_id = 30"), "12.5");
}

TEST_F(Libros, VatDeclarationFileLines) {
  // An empty month: the placeholder line, dated 1 January of the period's year.
  auto vacio = llamar(vatRetentionTxt, "GET", "/reports/vat-retention/txt?periodo=202603");
  ASSERT_EQ(vacio.status, 200);
  const std::string linea0 =
      "J123456789\t202603\t01/01/2026\tC\t01\tV000000000\t000000000000\t\t0.00\t0.00\t0.00\t\t00000000000000\t0.00\t"
      "0.00\t\t\r\n";
  EXPECT_EQ(vacio.body, linea0);
  EXPECT_EQ(vacio.length, std::to_string(linea0.size()));
  EXPECT_EQ(vacio.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(vacio.disposition, disposicion("retencion_iva_202603.txt"));

  ejecutar("INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, purchase_date, "
           "status, payment_type) VALUES (900, 'X', 2, 1160, '2026-03-01', 1, 1)");
  // Saved through the screen's route, then one with total 0 linked to the
  // purchase, one with total 0 and no purchase, and one of April.
  compra(950, 1, "F-100", 1160, 160, {{16, 1000, 160}});
  ASSERT_EQ(guardarIVA({{"date", "2026-03-31"}, {"purchase_id", "950"}, {"control_no", "00-100"},
                        {"base_amount", "1000"}, {"vat_amount", "160"}, {"retention_percent", "75"}})
                .status,
            200);
  ejecutar("INSERT INTO vat_retention (retention_no, period, date, purchase_id, supplier_id, invoice_no, total_amount, "
           "base_amount, vat_amount, retention_percent, retention_amount, alicuota, created_by, created_at) VALUES "
           "('20260300000007', '202603', '2026-03-01', 900, 2, 'X', 0, 1000, 160, 100, 160, 16, 'ana', '2026-03-01'), "
           "('20260300000008', '202603', '2026-03-02', 0, 42, 'Y', 0, 10, 1.6, 100, 1.6, 16, 'ana', '2026-03-02'), "
           "('20260400000001', '202604', '2026-04-01', 0, 1, 'Z', 0, 10, 1.6, 100, 1.6, 16, 'ana', '2026-04-01')");
  auto r = llamar(vatRetentionTxt, "GET", "/reports/vat-retention/txt?periodo=202603");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            // purchase total taken from the linked purchase; the supplier's second address
            "J123456789\t202603\t2026-03-01\tC\t01\tV812345600\tX\t\t1160.00\t1000.00\t160.00\t0\t20260300000007\t"
            "0.00\t16.00\t\tlara@correo.ve\r\n"
            // no purchase and no supplier: total 0.00, the RIF placeholder, no e-mail
            "J123456789\t202603\t2026-03-02\tC\t01\tV000000000\tY\t\t0.00\t10.00\t1.60\t0\t20260300000008\t0.00\t"
            "16.00\t\t\r\n"
            // saved through the route: 75 % of 160, rate 16
            "J123456789\t202603\t2026-03-31\tC\t01\tJ300000010\tF-100\t00-100\t1160.00\t1000.00\t120.00\t0\t"
            "20260300000001\t0.00\t16.00\t\tpagos@papelera.ve\r\n");
  EXPECT_EQ(r.length, std::to_string(r.body.size()));

  for (const char* p : {"20263", "2026031", "202613", "2026ab"}) {
    SCOPED_TRACE(p);
    auto mal = llamar(vatRetentionTxt, "GET", std::string("/reports/vat-retention/txt?periodo=") + p);
    EXPECT_EQ(mal.status, 400);
    EXPECT_EQ(mal.body, "Período inválido. Use formato YYYYMM (ej: 202609)\n");
  }
  // A company without a RIF declares as J000000000.
  ejecutar("UPDATE company_information SET vat_no = NULL");
  EXPECT_EQ(llamar(vatRetentionTxt, "GET", "/reports/vat-retention/txt?periodo=202605").body.substr(0, 11),
            "J000000000\t");
}

TEST_F(Libros, IslrSaveAndXml) {
  // Base 1,000 at 5 % with the amount left empty: 50, on purchase 960.
  compra(960, 2, "F-960", 1160, 160, {{16, 1000, 160}});
  auto r = guardarISLR({{"retention_no", "A&B"}, {"date", "2026-03-05"}, {"purchase_id", "960"},
                        {"concept", "Comisiones"}, {"base_amount", "1000"}, {"retention_percent", "5"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["msg"], "Retención ISLR guardada");
  EXPECT_EQ(r.json()["redirect"], "/reports/islr-retention");
  EXPECT_EQ(r.json()["voucher"], "JV-1");
  EXPECT_EQ(texto("SELECT retention_amount || '|' || supplier_email || '|' || created_by || '|' || supplier_id || "
                  "'|' || voucher FROM islr_retention"),
            "50|lara@correo.ve|ana|2|JV-1");
  ASSERT_EQ(asentadas.size(), 1u);
  EXPECT_EQ(asentadas[0].clase, "ISLR");
  EXPECT_EQ(asentadas[0].numero, "A&B");
  EXPECT_DOUBLE_EQ(asentadas[0].monto, 50);
  // A dollar purchase at 50 with the base left empty: its base, 100 USD; 5 %
  // is 5 USD, stored as 250.00 Bs. on a base of 5,000.00 Bs.
  compra(961, 2, "F-961", 116, 16, {{16, 100, 16}}, "USD", 50);
  r = guardarISLR({{"retention_no", "R-USD"}, {"date", "2026-04-02"}, {"purchase_id", "961"},
                   {"concept", "Comisiones"}, {"retention_percent", "5"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(texto("SELECT base_amount || '|' || retention_amount || '|' || monto_moneda || '|' || moneda FROM "
                  "islr_retention WHERE purchase_id = 961"),
            "5000|250|5|USD");
  EXPECT_DOUBLE_EQ(asentadas.back().monto, 5);
  const std::string comisiones = texto("SELECT id FROM islr_concept WHERE code = '002'");
  ejecutar("INSERT INTO islr_retention (retention_no, date, supplier_id, concept, base_amount, retention_percent, "
           "retention_amount, created_by, created_at) VALUES "
           "('R-2', '2026-03-06', 1, ?, 200, 0, 6, 'ana', 'x'), "
           "('', '2026-03-31', 9, 'Servicios Profesionales', 10, 2, 0.2, 'ana', 'x'), "
           "('R-4', '2026-04-01', 1, 'Comisiones', 10, 2, 0.2, 'ana', 'x')",
           {comisiones});
  auto x = llamar(islrRetentionTxt, "GET", "/reports/islr-retention/txt?periodo=202603");
  ASSERT_EQ(x.status, 200);
  EXPECT_EQ(x.contentType, "application/xml; charset=utf-8");
  EXPECT_EQ(x.disposition, disposicion("retencion_islr_202603.xml"));
  EXPECT_EQ(x.length, std::to_string(x.body.size()));
  EXPECT_EQ(x.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<RelacionRetencionesISLR AgenteRetencion=\"J123456789\" Periodo=\"202603\">\r\n"
            "  <DetalleRetenido>\r\n"
            "    <RifRetenido>V812345600</RifRetenido>\r\n"
            "    <EmailRetenido>lara@correo.ve</EmailRetenido>\r\n"
            "    <NumeroFactura>A&amp;B</NumeroFactura>\r\n"
            "    <NumeroControl></NumeroControl>\r\n"
            "    <FechaOperacion>05/03/2026</FechaOperacion>\r\n"
            "    <CodigoConcepto>002</CodigoConcepto>\r\n"
            "    <BaseImponible>1000.00</BaseImponible>\r\n"
            "    <PorcentajeRetencion>5.00</PorcentajeRetencion>\r\n"
            "    <MontoRetenido>50.00</MontoRetenido>\r\n"
            "  </DetalleRetenido>\r\n"
            "  <DetalleRetenido>\r\n"
            "    <RifRetenido>J300000010</RifRetenido>\r\n"
            "    <EmailRetenido>pagos@papelera.ve</EmailRetenido>\r\n"
            "    <NumeroFactura>R-2</NumeroFactura>\r\n"
            "    <NumeroControl></NumeroControl>\r\n"
            "    <FechaOperacion>06/03/2026</FechaOperacion>\r\n"
            "    <CodigoConcepto>002</CodigoConcepto>\r\n"
            "    <BaseImponible>200.00</BaseImponible>\r\n"
            "    <PorcentajeRetencion>3.00</PorcentajeRetencion>\r\n"
            "    <MontoRetenido>6.00</MontoRetenido>\r\n"
            "  </DetalleRetenido>\r\n"
            "  <DetalleRetenido>\r\n"
            "    <RifRetenido>V000000000</RifRetenido>\r\n"
            "    <EmailRetenido></EmailRetenido>\r\n"
            "    <NumeroFactura>000000000000</NumeroFactura>\r\n"
            "    <NumeroControl></NumeroControl>\r\n"
            "    <FechaOperacion>31/03/2026</FechaOperacion>\r\n"
            "    <CodigoConcepto>000</CodigoConcepto>\r\n"
            "    <BaseImponible>10.00</BaseImponible>\r\n"
            "    <PorcentajeRetencion>2.00</PorcentajeRetencion>\r\n"
            "    <MontoRetenido>0.20</MontoRetenido>\r\n"
            "  </DetalleRetenido>\r\n"
            "</RelacionRetencionesISLR>\r\n");

  // Parsed back: the structure and the values, escapes undone.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(x.body.c_str()));
  pugi::xml_node raiz = doc.child("RelacionRetencionesISLR");
  ASSERT_TRUE(raiz);
  EXPECT_STREQ(raiz.attribute("AgenteRetencion").value(), "J123456789");
  EXPECT_STREQ(raiz.attribute("Periodo").value(), "202603");
  const std::vector<std::string> hijos = {"RifRetenido",    "EmailRetenido",  "NumeroFactura",
                                          "NumeroControl",  "FechaOperacion", "CodigoConcepto",
                                          "BaseImponible",  "PorcentajeRetencion", "MontoRetenido"};
  int detalles = 0;
  for (pugi::xml_node d : raiz.children()) {
    EXPECT_STREQ(d.name(), "DetalleRetenido");
    std::vector<std::string> nombres;
    for (pugi::xml_node h : d.children()) nombres.push_back(h.name());
    EXPECT_EQ(nombres, hijos);
    ++detalles;
  }
  EXPECT_EQ(detalles, 3);
  EXPECT_STREQ(raiz.first_child().child("NumeroFactura").text().get(), "A&B");

  // An empty month: one placeholder block without e-mail, dated the 1st.
  auto vacio = llamar(islrRetentionTxt, "GET", "/reports/islr-retention/txt?periodo=202605");
  EXPECT_EQ(vacio.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<RelacionRetencionesISLR AgenteRetencion=\"J123456789\" Periodo=\"202605\">\r\n"
            "  <DetalleRetenido>\r\n"
            "    <RifRetenido>V000000000</RifRetenido>\r\n"
            "    <NumeroFactura>000000000000</NumeroFactura>\r\n"
            "    <NumeroControl>000000000000</NumeroControl>\r\n"
            "    <FechaOperacion>01/05/2026</FechaOperacion>\r\n"
            "    <CodigoConcepto>000</CodigoConcepto>\r\n"
            "    <BaseImponible>0.00</BaseImponible>\r\n"
            "    <PorcentajeRetencion>0.00</PorcentajeRetencion>\r\n"
            "    <MontoRetenido>0.00</MontoRetenido>\r\n"
            "  </DetalleRetenido>\r\n"
            "</RelacionRetencionesISLR>\r\n");
  // A bad period shows the error page, not an error status.
  auto mal = llamar(islrRetentionTxt, "GET", "/reports/islr-retention/txt?periodo=2026031");
  EXPECT_EQ(mal.status, 200);
  EXPECT_NE(mal.body.find("Período inválido. Use formato YYYYMM (ej: 202609)"), std::string::npos);
  EXPECT_EQ(mal.contentType.rfind("text/html", 0), 0u);
}

TEST_F(Libros, IslrSaveRefusals) {
  compra(970, 1, "F-970", 1160, 160, {{16, 1000, 160}});
  compra(971, 3, "F-971", 1160, 160, {{16, 1000, 160}});  // supplier without e-mail
  const std::vector<std::pair<std::string, std::string>> valido = {
      {"retention_no", "R-1"}, {"date", "2026-03-05"}, {"purchase_id", "970"},
      {"concept", "Comisiones"}, {"base_amount", "1000"}, {"retention_percent", "5"}};
  auto con = [&](const std::string& k, const std::string& v) {
    auto c = valido;
    bool puesto = false;
    for (auto& [ck, cv] : c)
      if (ck == k) cv = v, puesto = true;
    if (!puesto) c.emplace_back(k, v);
    return c;
  };
  const std::string sinCorreo(retenciones::kSinCorreo);
  struct {
    std::string caso;
    std::vector<std::pair<std::string, std::string>> campos;
    std::string error;
  } casos[] = {
      {"proveedor sin correo", con("purchase_id", "971"), sinCorreo},
      {"sin compra", con("purchase_id", ""), std::string(retenciones::kSinCompra)},
      {"compra desconocida", con("purchase_id", "404"), "No existe la compra indicada."},
      {"compra de otro proveedor", con("supplier_id", "2"), "La compra #970 es de otro proveedor."},
      {"base mayor que la de la compra", con("base_amount", "1000.01"),
       "La base imponible no puede ser mayor que la de la compra #970 (Bs. 1.000,00)."},
      {"nada que retener", con("retention_percent", "0"), "El monto retenido debe ser mayor que cero."},
      {"fecha ilegible", con("date", "2026-3-5"), "Fecha ilegible: use el formato AAAA-MM-DD (ej: 2026-10-28)."},
      {"número con salto de línea", con("retention_no", "R\n1"), "El campo N° Comprobante contiene caracteres no válidos."},
      {"concepto demasiado largo", con("concept", std::string(256, 'c')),
       "El campo Concepto admite como máximo 255 caracteres."},
      {"porcentaje sobre 100", con("retention_percent", "150"),
       "% de retención fuera de rango: debe estar entre 0 y 100."},
      {"base no numérica", con("base_amount", "x"), "La base imponible no es un número válido."},
      {"retención mayor que la base", con("retention_amount", "1000.01"),
       "El monto retenido no puede ser mayor que la base imponible."},
  };
  const std::string antes = huella();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    auto r = guardarISLR(c.campos);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
    EXPECT_EQ(huella(), antes);
  }
  EXPECT_TRUE(asentadas.empty());
}

TEST_F(Libros, PurchaseBook) {
  ejecutar("INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, total_vat_amnt, "
           "purchase_date, status, payment_type, control_no, supplier_rif, document_kind) VALUES "
           // a plain invoice: base 1,000, VAT 160
           "(10, 'F-10', 1, 1160, 160, '2026-03-02', 1, 1, '00-10', NULL, 'factura'), "
           // a delivery note: left out, counted
           "(11, 'NE-1', 1, 500, 0, '2026-03-03', 1, 1, NULL, NULL, 'nota_entrega'), "
           // lines all without VAT: all exempt, base 0; an empty recorded RIF stays empty
           "(12, 'F-12', 2, 300, 0, '2026-02-28', 1, 1, NULL, '', 'factura'), "
           // one of two lines without VAT; the RIF recorded with the purchase wins
           "(13, 'F-13', 2, 1276, 160, '2026-02-10', 1, 1, '00-13', 'J999999999', 'factura'), "
           // another month
           "(14, 'F-14', 1, 116, 16, '2026-04-01', 1, 1, NULL, NULL, 'factura')");
  ejecutar("INSERT INTO product_purchase_details (purchase_id, product_id, total_amount, vat_amnt) VALUES "
           "(10, 'P1', 1000, 160), (12, 'P2', 200, 0), (12, 'P3', 100, 0), (13, 'P1', 1000, 160), (13, 'P4', 116, 0)");
  // Two vouchers name purchase 10: the first stored is shown. Purchase 13 is
  // found by supplier and invoice number.
  ejecutar("INSERT INTO vat_retention (retention_no, period, date, purchase_id, supplier_id, invoice_no, created_by, "
           "created_at) VALUES ('20260300000001', '202603', '2026-03-02', 10, 1, 'F-10', 'a', 'x'), "
           "('20260300000002', '202603', '2026-03-02', 10, 1, 'F-10', 'a', 'x'), "
           "('20260200000001', '202602', '2026-02-10', 0, 2, 'F-13', 'a', 'x')");
  auto r = llamar(bookPurchasesData, "GET", "/reports/book-purchases/data?month=3&year=2026");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  ASSERT_EQ(j["data"].size(), 1u);
  EXPECT_EQ(j["data"][0], (nlohmann::json{{"date", "2026-03-02"},   {"rif", "J-30000001-0"},
                                          {"name", "Papelera Sur"},  {"invoice_no", "F-10"},
                                          {"control_no", "00-10"},   {"base_amount", 1000.0},
                                          {"vat_amount", 160.0},     {"exempt", 0.0},
                                          {"retention_no", "20260300000001"},
                                          {"base_16", 1000.0},       {"vat_16", 160.0},
                                          {"base_8", 0.0},           {"vat_8", 0.0},
                                          {"base_additional", 0.0},  {"vat_additional", 0.0},
                                          {"total_with_vat", 1160.0}, {"vat_withheld", 0.0},
                                          {"rounding", 0.0}}));
  EXPECT_EQ(j["facturas"], 1);
  EXPECT_EQ(j["excluidas_no_fiscales"], 1);
  EXPECT_EQ(j["total_base"], 1000.0);
  EXPECT_EQ(j["nota"].get<std::string>().rfind("Solo se listan las compras clasificadas como FACTURA y sus devoluciones.", 0), 0u);

  // February: day 31 closes the month, so the 28th is in; ordered by date.
  j = llamar(bookPurchasesData, "GET", "/reports/book-purchases/data?month=02&year=2026").json();
  ASSERT_EQ(j["data"].size(), 2u);
  EXPECT_EQ(j["data"][0]["invoice_no"], "F-13");
  EXPECT_EQ(j["data"][0]["rif"], "J999999999");
  EXPECT_EQ(j["data"][0]["exempt"], 116.0);
  EXPECT_EQ(j["data"][0]["base_amount"], 1000.0);
  EXPECT_EQ(j["data"][0]["retention_no"], "20260200000001");
  EXPECT_EQ(j["data"][1]["rif"], "");
  EXPECT_EQ(j["data"][1]["exempt"], 300.0);
  EXPECT_EQ(j["data"][1]["base_amount"], 0.0);
  EXPECT_EQ(j["data"][1]["control_no"], "");
  EXPECT_EQ(j["total_exempt"], 416.0);
  EXPECT_EQ(j["total_vat"], 160.0);
  EXPECT_EQ(j["excluidas_no_fiscales"], 0);

  // A month without documents.
  j = llamar(bookPurchasesData, "GET", "/reports/book-purchases/data?month=7&year=2026").json();
  EXPECT_EQ(j["data"], nlohmann::json::array());
  EXPECT_EQ(j["total_base"], 0.0);
  EXPECT_EQ(j["facturas"], 0);

  // The printable page: header, period as given, rows and totals.
  auto p = llamar(bookPurchasesPrint, "GET", "/reports/book-purchases/print?month=02&year=2026");
  ASSERT_EQ(p.status, 200) << p.body;
  for (const char* t : {"LIBRO DE COMPRAS (IVA) - VENEZUELA", "Período: 02/2026", "F-13", "416,00", "1.000,00",
                        "TOTALES"})
    EXPECT_NE(p.body.find(t), std::string::npos) << t;

  for (const char* q : {"month=13&year=2026", "month=3&year=26", "month=x&year=2026"}) {
    SCOPED_TRACE(q);
    auto mal = llamar(bookPurchasesData, "GET", std::string("/reports/book-purchases/data?") + q);
    EXPECT_EQ(mal.status, 400);
    EXPECT_EQ(mal.json()["error"], kPeriodoMesInvalido);
  }
}

TEST_F(Libros, SalesBook) {
  ejecutar("INSERT INTO invoice (invoice_id, customer_id, date, total_amount, invoice, total_vat_amnt, sales_by, "
           "invoice_details, is_draft, status, payment_type, control_no, customer_rif, igtf_amount, is_anulled) VALUES "
           // IGTF 30 on a total of 1,190 with VAT 160: base 1,000
           "(1, 1, '2026-03-05', 1190, 1001, 160, 'a', '', 'no', 1, 1, '00-1001', NULL, 30, 0), "
           "(2, 1, '2026-03-06', 116, 1002, 16, 'a', '', 'no', 1, 1, '00-1002', NULL, 0, 1), "   // annulled
           "(3, 1, '2026-03-07', 116, 1003, 16, 'a', '', 'yes', 1, 1, NULL, NULL, 0, 0), "       // draft
           "(4, 1, '2026-03-01', 232, 1004, 32, 'a', '', 'no', 1, 1, NULL, 'V123', NULL, NULL)");
  ejecutar("INSERT INTO credit_note (note_no, control_no, invoice_id, customer_id, customer_rif, date, total_amount, "
           "vat_amount, reason, created_by, created_at) VALUES "
           "(7, '00-0007', 1001, 1, NULL, '2026-03-20', 116, 16, 'Devolución', 'a', '2026-03-20 10:00:00')");
  auto j = llamar(bookSalesData, "GET", "/reports/book-sales/data?month=3&year=2026").json();
  ASSERT_EQ(j["data"].size(), 2u);
  EXPECT_EQ(j["data"][0]["invoice_no"], "1004");
  EXPECT_EQ(j["data"][0]["rif"], "V123");
  EXPECT_EQ(j["data"][0]["control_no"], "");
  EXPECT_EQ(j["data"][0]["base_amount"], 200.0);
  EXPECT_EQ(j["data"][1], (nlohmann::json{{"date", "2026-03-05"},   {"rif", "J500000017"},
                                          {"name", "Cliente Uno"},   {"invoice_no", "1001"},
                                          {"control_no", "00-1001"}, {"base_amount", 1000.0},
                                          {"vat_amount", 160.0},     {"exempt", 0.0},
                                          {"retention_no", ""},
                                          {"base_16", 1000.0},       {"vat_16", 160.0},
                                          {"base_8", 0.0},           {"vat_8", 0.0},
                                          {"base_additional", 0.0},  {"vat_additional", 0.0},
                                          {"total_with_vat", 1160.0}, {"vat_withheld", 0.0},
                                          {"rounding", 0.0}}));
  // The credit note is listed beside the book and changes none of its
  // totals; the totals net of notes come under their own keys: 1,200 − 100
  // of base and 192 − 16 of VAT.
  EXPECT_EQ(j["total_base"], 1200.0);
  EXPECT_EQ(j["total_vat"], 192.0);
  EXPECT_EQ(j["total_exempt"], 0.0);
  EXPECT_EQ(j["credit_notes"], (nlohmann::json::array({nlohmann::json{{"date", "2026-03-20"},
                                                                      {"doc_type", "NC"},
                                                                      {"doc_no", "NC-00000007"},
                                                                      {"control_no", "00-0007"},
                                                                      {"invoice_no", ""},
                                                                      {"invoice_control", ""},
                                                                      {"rif", ""},
                                                                      {"name", "Cliente Uno"},
                                                                      {"total", 116.0},
                                                                      {"vat", 16.0},
                                                                      {"reason", "Devolución"},
                                                                      // Stored without its lines: its base
                                                                      // on the general rate.
                                                                      {"exempt", 0.0},
                                                                      {"base_16", 100.0},
                                                                      {"vat_16", 16.0},
                                                                      {"base_8", 0.0},
                                                                      {"vat_8", 0.0},
                                                                      {"base_additional", 0.0},
                                                                      {"vat_additional", 0.0},
                                                                      {"rounding", 0.0}}})));
  EXPECT_EQ(j["total_nc"], 116.0);
  EXPECT_EQ(j["debit_notes"], nlohmann::json::array());
  EXPECT_EQ(j["total_base_net"], 1100.0);
  EXPECT_EQ(j["total_vat_net"], 176.0);
  // A dollar invoice enters the book in bolívares at its rate: 10 + 1.60
  // of VAT at 50 are 500 + 80.
  ejecutar("INSERT INTO invoice (invoice_id, customer_id, date, total_amount, invoice, total_vat_amnt, sales_by, "
           "invoice_details, is_draft, status, payment_type, igtf_amount, currency_code, exchange_rate) VALUES "
           "(5, 1, '2026-03-08', 11.6, 1005, 1.6, 'a', '', 'no', 1, 1, 0, 'USD', 50)");
  j = llamar(bookSalesData, "GET", "/reports/book-sales/data?month=3&year=2026").json();
  EXPECT_EQ(j["total_base"], 1700.0);
  EXPECT_EQ(j["total_vat"], 272.0);
  auto p = llamar(bookSalesPrint, "GET", "/reports/book-sales/print?month=3&year=2026");
  ASSERT_EQ(p.status, 200) << p.body;
  for (const char* t : {"LIBRO DE VENTAS (IVA) - VENEZUELA", "Período: 3/2026", "1001", "1.700,00", "272,00",
                        "NC-00000007", "id=\"totalNeto\""})
    EXPECT_NE(p.body.find(t), std::string::npos) << t;
}

TEST_F(Libros, VatRetentionListOfTheMonth) {
  std::int64_t id = 40;
  for (const char* f : {"2026-03-31", "2026-03-01", "2026-04-01"}) {
    compra(++id, 1, std::string("F-") + f, 116, 16, {{16, 100, 16}});
    ASSERT_EQ(guardarIVA({{"date", f}, {"purchase_id", std::to_string(id)}, {"retention_percent", "75"}}).status, 200);
  }
  auto j = llamar(vatRetentionData, "GET", "/reports/vat-retention/data?month=3&year=2026").json();
  ASSERT_EQ(j["data"].size(), 2u);
  EXPECT_EQ(j["data"][0]["date"], "2026-03-01");
  EXPECT_EQ(j["data"][0]["retention_no"], "20260300000002");
  EXPECT_EQ(j["data"][0]["supplier"], "Papelera Sur");
  EXPECT_EQ(j["data"][0]["rif"], "J-30000001-0");
  EXPECT_EQ(j["data"][1]["date"], "2026-03-31");
  EXPECT_EQ(j["total_base"], 200.0);
  EXPECT_EQ(j["total_vat"], 32.0);
  EXPECT_EQ(j["total_retention"], 24.0);
  auto p = llamar(vatRetentionPrint, "GET", "/reports/vat-retention/print?month=3&year=2026");
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_NE(p.body.find("LIBRO DE RETENCIONES DE IVA - VENEZUELA"), std::string::npos);
  EXPECT_NE(p.body.find("20260300000002"), std::string::npos);
}

// The two withholding lists share one reader: each keeps its own columns,
// in its own types, and only the VAT one carries a VAT column and total.
// One voucher each: VAT 16 of base 100 withheld at 75 % (12); ISLR on base
// 1,000 at 5 % (50).
TEST_F(Libros, WithholdingListsKeepTheirColumnsAndTotals) {
  compra(50, 1, "F-1", 116, 16, {{16, 100, 16}});
  compra(51, 2, "F-51", 1160, 160, {{16, 1000, 160}});
  ASSERT_EQ(guardarIVA({{"date", "2026-03-05"}, {"purchase_id", "50"}, {"retention_percent", "75"}}).status, 200);
  ASSERT_EQ(guardarISLR({{"retention_no", "R-1"}, {"date", "2026-03-06"}, {"purchase_id", "51"},
                         {"concept", "Comisiones"}, {"base_amount", "1000"}, {"retention_percent", "5"}})
                .status,
            200);
  const std::vector<std::string> comunes{"id", "retention_no", "date", "supplier", "rif", "base_amount",
                                         "retention_percent", "retention_amount", "created_at", "purchase_id",
                                         "anulada"};
  struct Caso {
    const char* nombre;
    Manejador datos, imprimible;
    std::string ruta;
    std::vector<std::string> propias;  // the row's columns besides the common ones
    nlohmann::json totales;
    const char* titulo;
  } casos[] = {
      {"IVA", vatRetentionData, vatRetentionPrint, "/reports/vat-retention", {"invoice_no", "vat_amount"},
       {{"total_base", 100.0}, {"total_vat", 16.0}, {"total_retention", 12.0}}, "LIBRO DE RETENCIONES DE IVA"},
      {"ISLR", islrRetentionData, islrRetentionPrint, "/reports/islr-retention", {"concept"},
       {{"total_base", 1000.0}, {"total_retention", 50.0}}, "LIBRO DE RETENCIONES DE ISLR"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = llamar(c.datos, "GET", c.ruta + "/data?month=3&year=2026");
    ASSERT_EQ(r.status, 200) << r.body;
    nlohmann::json j = r.json();
    ASSERT_EQ(j["data"].size(), 1u);
    const nlohmann::json fila = j["data"][0];
    j.erase("data");
    EXPECT_EQ(j, c.totales);
    std::vector<std::string> esperadas = comunes, leidas;
    esperadas.insert(esperadas.end(), c.propias.begin(), c.propias.end());
    std::sort(esperadas.begin(), esperadas.end());
    for (const auto& [k, v] : fila.items()) leidas.push_back(k);
    EXPECT_EQ(leidas, esperadas);
    EXPECT_TRUE(fila["id"].is_number_integer());
    for (const char* k : {"base_amount", "retention_percent", "retention_amount"})
      EXPECT_TRUE(fila[k].is_number()) << k;
    for (const char* k : {"retention_no", "date", "supplier", "rif", "created_at"})
      EXPECT_TRUE(fila[k].is_string()) << k;
    EXPECT_EQ(fila["date"], c.nombre == std::string("IVA") ? "2026-03-05" : "2026-03-06");
    auto p = llamar(c.imprimible, "GET", c.ruta + "/print?month=3&year=2026");
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_NE(p.body.find(c.titulo), std::string::npos);
    // A month that is not one is refused by both, as JSON.
    for (Manejador h : {c.datos, c.imprimible}) {
      auto m = llamar(h, "GET", c.ruta + "/data?month=13&year=2026");
      EXPECT_EQ(m.status, 400);
      EXPECT_EQ(m.json(), (nlohmann::json{{"error", std::string(kPeriodoMesInvalido)}}));
    }
  }
}

// The book replies are written by hand for speed: they must be exactly what
// the wire encoder gives for the same value, odd texts included.
TEST_F(Libros, BookRepliesAreTheWireEncodingOfTheirValue) {
  ejecutar("UPDATE supplier_information SET supplier_name = 'Ñandú <&> \"Sur\" \u2028' WHERE supplier_id = 1");
  ejecutar("INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, total_vat_amnt, "
           "purchase_date, status, payment_type, control_no) VALUES (10, 'F\\1', 1, 1160.1, 160.07, '2026-03-02', 1, 1, "
           "NULL), (11, 'F-11', 9, 0.3, 0.1, '2026-03-03', 1, 1, 'C')");
  ejecutar("INSERT INTO invoice (invoice_id, customer_id, date, total_amount, invoice, total_vat_amnt, sales_by, "
           "invoice_details, is_draft, status, payment_type, igtf_amount) VALUES "
           "(1, 1, '2026-03-05', 1e-7, 5, 0, 'a', '', 'no', 1, 1, 0)");
  ejecutar("INSERT INTO credit_note (note_no, control_no, invoice_id, customer_id, date, total_amount, vat_amount, "
           "reason, created_by, created_at) VALUES (1, 'C1', 5, 1, '2026-03-06', 1e21, 0, 'a<b', 'a', 'x')");
  auto compras = libroCompras(*b.db(), "2026-03-01", "2026-03-31");
  auto ventas = libroVentas(*b.db(), "2026-03-01", "2026-03-31");
  ASSERT_TRUE(compras && ventas);
  auto lineas = [](const Libro& l) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& x : l.lineas)
      out.push_back({{"date", x.Date}, {"rif", x.Rif}, {"name", x.Name}, {"invoice_no", x.Invoice},
                     {"control_no", x.Control}, {"base_amount", x.Base}, {"vat_amount", x.Vat}, {"exempt", x.Exempt},
                     {"retention_no", x.Retention}, {"base_16", x.base16()}, {"vat_16", x.vat16()},
                     {"base_8", x.Base8}, {"vat_8", x.Vat8}, {"base_additional", x.BaseAdicional},
                     {"vat_additional", x.VatAdicional}, {"total_with_vat", x.TotalConIva},
                     {"vat_withheld", x.Retenido}, {"rounding", x.Redondeo}});
    return out;
  };
  // Every column net of the notes or returns.
  auto netos = [](const Libro& l, nlohmann::json& j) {
    const auto& n = l.netos;
    j["total_base_net"] = n.Base;
    j["total_vat_net"] = n.Vat;
    j["total_exempt_net"] = n.Exempt;
    j["total_base_16_net"] = n.base16();
    j["total_vat_16_net"] = n.vat16();
    j["total_base_8_net"] = n.Base8;
    j["total_vat_8_net"] = n.Vat8;
    j["total_base_additional_net"] = n.BaseAdicional;
    j["total_vat_additional_net"] = n.VatAdicional;
    j["total_rounding_net"] = n.Redondeo;
    j["total_with_vat_net"] = n.TotalConIva;
  };
  // The totals of every column, under their own keys.
  auto totales = [](const Libro& l, nlohmann::json& j) {
    const auto& t = l.totales;
    j["total_base_16"] = t.base16();
    j["total_vat_16"] = t.vat16();
    j["total_base_8"] = t.Base8;
    j["total_vat_8"] = t.Vat8;
    j["total_base_additional"] = t.BaseAdicional;
    j["total_vat_additional"] = t.VatAdicional;
    j["total_with_vat"] = t.TotalConIva;
    j["total_vat_withheld"] = t.Retenido;
    j["total_rounding"] = t.Redondeo;
  };
  nlohmann::json esperado{{"data", lineas(*compras)},
                          {"total_base", compras->totalBase},
                          {"total_vat", compras->totalVat},
                          {"total_exempt", compras->totalExempt},
                          {"facturas", 2},
                          {"excluidas_no_fiscales", 0},
                          {"returns", nlohmann::json::array()},
                          {"total_returns", 0},
                          {"delivery_notes_with_vat", nlohmann::json::array()},
                          {"nota", "Solo se listan las compras clasificadas como FACTURA y sus devoluciones. Las notas "
                                   "de entrega y las órdenes de compra generan deuda e inventario, pero no crédito "
                                   "fiscal, así que no entran al libro ni a las retenciones."}};
  totales(*compras, esperado);
  netos(*compras, esperado);
  auto r = llamar(bookPurchasesData, "GET", "/reports/book-purchases/data?month=3&year=2026");
  EXPECT_EQ(r.contentType, "application/json");
  EXPECT_EQ(r.body, json::encode(esperado));
  nlohmann::json notas = nlohmann::json::array();
  for (const auto& n : ventas->notas)
    notas.push_back({{"date", n.Date},       {"doc_type", "NC"},       {"doc_no", n.DocNo},
                     {"control_no", n.Control}, {"invoice_no", n.Invoice}, {"invoice_control", n.InvoiceControl},
                     {"rif", n.Rif},         {"name", n.Name},         {"total", n.TotalConIva},
                     {"vat", n.Vat},         {"reason", n.Reason},     {"exempt", n.Exempt},
                     {"base_16", n.Base16},  {"vat_16", n.vat16()},    {"base_8", n.Base8},
                     {"vat_8", n.Vat8},      {"base_additional", n.BaseAdicional},
                     {"vat_additional", n.VatAdicional}, {"rounding", n.Redondeo}});
  ASSERT_EQ(notas.size(), 1u);
  esperado = {{"data", lineas(*ventas)},         {"total_base", ventas->totalBase},
              {"total_vat", ventas->totalVat},   {"total_exempt", ventas->totalExempt},
              {"credit_notes", notas},           {"total_nc", ventas->totalNC},
              {"debit_notes", nlohmann::json::array()}, {"total_nd", 0}};
  totales(*ventas, esperado);
  netos(*ventas, esperado);
  EXPECT_EQ(llamar(bookSalesData, "GET", "/reports/book-sales/data?month=3&year=2026").body, json::encode(esperado));
  // The printable page escapes what it prints.
  auto p = llamar(bookPurchasesPrint, "GET", "/reports/book-purchases/print?month=3&year=2026");
  EXPECT_NE(p.body.find("<td>Ñandú &lt;&amp;&gt; &#34;Sur&#34;"), std::string::npos) << p.body;
  EXPECT_EQ(p.body.find("<&>"), std::string::npos);
}

// A request whose company database is not there is answered by the one
// error exit, whatever the screen and its shape: 503 with one sentence,
// never a 500 of the screen's own words.
TEST(SinBaseDeDatos, CadaPantallaDaLaMismaRespuesta) {
  auto srv = test::servidorDePrueba(nullptr);
  auto sess = std::make_shared<SessionData>();
  sess->UserID = "1";
  sess->UserLevel = "admin";
  const struct {
    Manejador h;
    const char* ruta;
    bool texto;  // a file download answers plain text
  } casos[] = {
      {retenciones::comprasARetener, "/reports/vat-retention/compras", false},
      {vatRetentionData, "/reports/vat-retention/data?month=3&year=2026", false},
      {bookPurchasesData, "/reports/book-purchases/data?month=3&year=2026", false},
      {vatRetentionTxt, "/reports/vat-retention/txt?periodo=202603", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    http::Request r("GET", c.ruta, "");
    setScope(r, scope{"default", nullptr, nullptr, sess});
    http::ResponseRecorder w;
    c.h(*srv, r, w);
    EXPECT_EQ(w.status(), 503);
    EXPECT_EQ(c.texto ? trim(w.body()) : nlohmann::json::parse(w.body()).value("error", std::string()),
              std::string(kSinBase));
  }
}

}  // namespace
}  // namespace kovra::web
