// Service invoices against a real company database: numbering from their
// own counter, the vouchers, no stock, and refusals that leave nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/sales/sales.h"
#include "interfaces/web/sales/service.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

constexpr std::int64_t kClientes = 1020801, kCaja = 1020101;

class Servicios : public ::testing::Test {
 protected:
  Servicios() {
    auto run = test::aplicarMigraciones(base_.db(), [](std::string_view) { return true; });
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().message());
    s_ = test::servidorDePrueba(base_.db());
    // The saves go to the company's single writer, journalled beside the
    // database.
    s_->config.DBSQLitePath = (base_.dir() / "empresa.sqlite3").string();
    registerServiceCommands(*s_);
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo) "
             "VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula')");
    ejecutar("INSERT INTO acc_subcode (id, subTypeId, name, referenceNo, status) VALUES (70, 3, 'Ana Pérez', 7, 1)");
    ejecutar("INSERT INTO product_service (service_id, service_name, description, charge) VALUES (1, 'Instalación', "
             "'', 100), (2, 'Soporte', '', 25)");
    auto sv = base_.db()->scalar("SELECT ServiceCode FROM acc_predefine_account LIMIT 1");
    servicio_ = (sv && *sv) ? (*sv)->integer() : 0;
  }
  ~Servicios() override { stopOrchestrators(*s_); }

  void ejecutar(const std::string& sql) {
    auto r = base_.db()->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }
  std::int64_t contar(const std::string& sql) { return base_.contar(sql); }
  struct Respuesta {
    int status = 0;
    nlohmann::json body;
  };
  Respuesta enviar(const http::Values& form) {
    http::Request req("POST", "/service/invoice/save", form.encode());
    req.headers().set("Content-Type", "application/x-www-form-urlencoded");
    auto sess = std::make_shared<SessionData>();
    sess->UserID = "3";
    setScope(req, scope{"default", base_.db(), settingsOfTenant(*s_, "default"), sess});
    http::ResponseRecorder rec;
    serviceInvoiceSave(*s_, req, rec);
    return {rec.status(), nlohmann::json::parse(rec.body(), nullptr, false)};
  }
  static http::Values factura(const char* paid = "0") {
    http::Values f;
    f.set("customer_id", "7");
    f.set("date", "2026-03-10");
    f.add("service_id", "1");
    f.add("qty", "2");
    f.add("charge", "1,250.50");
    f.add("service_id", "2");  // no qty: 1; charge 25
    f.add("charge", "25");
    f.set("total_amount", "2526.00");
    f.set("paid_amount", paid);
    f.set("details", "Factura de servicio");
    return f;
  }
  double neto(std::int64_t cuenta) {
    auto v = base_.db()->scalar(
        "SELECT COALESCE(SUM(CASE WHEN COAID = ? THEN Debit - Credit ELSE 0 END) - SUM(CASE WHEN RevCodde = ? THEN "
        "Debit - Credit ELSE 0 END), 0) FROM acc_vaucher WHERE referenceNo LIKE 'SINV-%'",
        {cuenta, cuenta});
    return (v && *v) ? round2((*v)->real()) : -999999;
  }

  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
  std::int64_t servicio_ = 0;
};
TEST_F(Servicios, NumbersFromItsOwnCounterAndPostsWithoutStock) {
  auto a = enviar(factura());
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["voucher"], "SINV-1");
  EXPECT_EQ(a.body["msg"], "Factura de servicio registrada");
  // 2 × 1,250.50 + 1 × 25: the charge read with its thousands comma, the
  // missing quantity as 1.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM service_invoice WHERE voucher_no = 'SINV-1' AND total_amount = 2526 AND "
                   "due_amount = 2526 AND is_credit = '1'"),
            1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM service_invoice_details WHERE service_id = 2 AND qty = 1 AND total = 25"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = 'SINV-1'"), 1);
  EXPECT_DOUBLE_EQ(neto(kClientes), 2526);
  EXPECT_DOUBLE_EQ(neto(servicio_), -2526);

  // Paid in full: both vouchers, nothing due; the receivable nets to zero.
  auto b = enviar(factura("2526"));
  ASSERT_EQ(b.status, 200) << b.body.dump();
  EXPECT_EQ(b.body["voucher"], "SINV-2");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM service_invoice WHERE voucher_no = 'SINV-2' AND due_amount = 0 AND "
                   "is_credit = '0'"),
            1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = 'SINV-2'"), 2);
  EXPECT_DOUBLE_EQ(neto(kClientes), 2526);
  EXPECT_DOUBLE_EQ(neto(kCaja), 2526);

  // A newest row whose number has another form never restarts the series
  // (the same figures sent past the retry window are a new invoice).
  ejecutar("UPDATE service_invoice SET voucher_no = 'X-9' WHERE voucher_no = 'SINV-2'");
  ejecutar("UPDATE orchestrator_claves SET creada_en = '2000-01-01 00:00:00'");
  auto c = enviar(factura());
  EXPECT_EQ(c.body["voucher"], "SINV-3");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM stock_movement"), 0);
}

TEST_F(Servicios, TheSameSubmissionIsAnsweredOnce) {
  // One page's form sent twice: one invoice, the same answer. A new page
  // (a new one-time value) with the same figures is a new invoice; a form
  // without the value is a repeat only within the retry window of the
  // newest invoice kept for the same user and figures.
  auto f = factura();
  f.set("form_unavez", "a1");
  auto a = enviar(f), b = enviar(f);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(b.status, 200);
  // The repeat is answered as the first save was, and says it is one.
  auto repetida = a.body;
  repetida["duplicado"] = true;
  EXPECT_EQ(b.body, repetida);
  EXPECT_FALSE(a.body.contains("duplicado"));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM service_invoice"), 1);
  f.set("form_unavez", "b2");
  EXPECT_EQ(enviar(f).body["voucher"], "SINV-2");
  EXPECT_EQ(enviar(factura()).body["voucher"], "SINV-3");
  auto otra = enviar(factura());
  EXPECT_EQ(otra.body["voucher"], "SINV-3");
  EXPECT_EQ(otra.body["duplicado"], true);
  ejecutar("UPDATE orchestrator_claves SET creada_en = datetime(creada_en, '-121 seconds')");
  EXPECT_EQ(enviar(factura()).body["voucher"], "SINV-4");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher"), 4);
}

TEST_F(Servicios, ApprovesInTheSameTransactionOrWritesNothing) {
  ejecutar("INSERT OR IGNORE INTO web_setting (setting_id, timezone, is_qr, is_autoapprove_v) VALUES (1, "
           "'America/Caracas', 0, 1)");
  ejecutar("UPDATE web_setting SET is_autoapprove_v = 1");
  s_->settings = std::make_shared<AppSettings>(loadSettings(base_.db().get()));
  auto a = enviar(factura("10"));
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = 'SINV-1' AND isApproved = 1"), 2);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_transaction WHERE referenceNo = 'SINV-1'"), 4);

  // The approval refused (here the ledger's rows cannot be written): the
  // invoice, its lines and its vouchers are refused with it, and its number
  // is the next invoice's.
  ejecutar("CREATE TRIGGER sin_libro BEFORE INSERT ON acc_transaction BEGIN SELECT RAISE(ABORT, 'libro lleno'); END");
  auto b = enviar(factura("11"));
  EXPECT_NE(b.status, 200) << b.body.dump();
  EXPECT_EQ(contar("SELECT COUNT(*) FROM service_invoice"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM service_invoice_details"), 2);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher"), 2);
  ejecutar("DROP TRIGGER sin_libro");
  auto c = enviar(factura("20"));
  ASSERT_EQ(c.status, 200) << c.body.dump();
  EXPECT_EQ(c.body["voucher"], "SINV-2");
}

TEST_F(Servicios, RefusalsLeaveNothingBehind) {
  struct Caso {
    const char *campo, *valor;
    int status;
    const char* error;
  };
  const Caso casos[] = {
      {"customer_id", "abc", 400, "Cliente inválido"},
      {"customer_id", "999", 400, "Cliente inválido: el cliente 999 no existe."},
      {"total_amount", "3000", 400, "El total Bs. 3.000,00 no coincide con la suma de los servicios (Bs. 2.526,00)"},
      {"paid_amount", "-1", 400, "El monto pagado no puede ser negativo"},
      {"paid_amount", "1e400", 400, "El valor de paid_amount no es un monto válido"},
      {"paid_amount", "2526.01", 400, "El monto pagado (Bs. 2.526,01) no puede superar el total de la factura (Bs. 2.526,00)"},
      {"date", "2026-02-30", 400, "La fecha no es válida (use AAAA-MM-DD)"},
  };
  for (const auto& c : casos) {
    auto f = factura();
    f.set(c.campo, c.valor);
    auto r = enviar(f);
    EXPECT_EQ(r.status, c.status) << c.campo << "=" << c.valor;
    EXPECT_EQ(r.body["error"], c.error) << c.campo << "=" << c.valor;
  }
  http::Values sin;
  sin.set("customer_id", "7");
  EXPECT_EQ(enviar(sin).body["error"], "Agregue al menos un servicio");
  // A closed month refuses the whole save.
  ejecutar("INSERT INTO acc_period_close (period, status) VALUES ('202603', 'closed')");
  auto r = enviar(factura("10"));
  EXPECT_EQ(r.status, 409) << r.body.dump();
  EXPECT_EQ(contar("SELECT COUNT(*) FROM service_invoice"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM service_invoice_details"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher"), 0);
}

}  // namespace
}  // namespace kovra::web
