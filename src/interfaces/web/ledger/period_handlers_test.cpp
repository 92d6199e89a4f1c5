#include "interfaces/web/ledger/period_handlers.h"

#include <gtest/gtest.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/ledger/ledger_test_support.h"

namespace kovra::web {
namespace {

class Cierre : public ::testing::Test {
 protected:
  Cierre() {
    // The invoice columns the review reads (the sales module owns the table).
    b.ejecutar("CREATE TABLE invoice (id INTEGER PRIMARY KEY, invoice INTEGER, date TEXT, is_draft TEXT, "
               "is_credit INTEGER, total_amount REAL, total_tax REAL, payment_type INTEGER)");
  }
  // An approved transaction pair (or one side only, to unbalance a month).
  void libro(const std::string& fecha, double debe, double haber, const std::string& vno = "JV-1") {
    b.ejecutar("INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, VDate, COAID, Debit, Credit, RevCodde, IsPosted, "
               "IsAppove) VALUES (1, 1, ?, 'JV', ?, '1020101', ?, ?, 0, '1', '1')",
               {vno, fecha, debe, haber});
  }
  void voucher(const std::string& vno, const std::string& fecha, int aprobado) {
    b.ejecutar("INSERT INTO acc_vaucher (fyear, VNo, Vtype, VDate, COAID, Debit, Credit, RevCodde, isApproved, status, "
               "CreateBy, CreateDate) VALUES (1, ?, 'JV', ?, 1020101, 12.25, 0, 3010301, ?, ?, 1, 'x')",
               {vno, fecha, aprobado, aprobado});
  }
  test::Respuesta cerrar(const std::string& p) { return b.postar(periodClose, "/accounting/periods/close", {{"period", p}}); }
  test::Respuesta reabrir(const std::string& p, const std::string& motivo) {
    return b.postar(periodReopen, "/accounting/periods/reopen", {{"period", p}, {"reason", motivo}});
  }
  test::BaseContable b;
};

TEST_F(Cierre, AnEmptyMonthCannotBeClosed) {
  auto r = b.llamar(periodCheck, "GET", "/accounting/periods/check?period=202402");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_FALSE(j["can_close"]);
  EXPECT_EQ(j["blocking"], 1);
  ASSERT_EQ(j["validations"].size(), 8u);
  EXPECT_EQ(j["validations"][3]["code"], "vacio");
  EXPECT_EQ(j["validations"][3]["problem"], "el período no tiene ningún asiento");
  r = cerrar("202402");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["error"], "El período no se puede cerrar: el período no tiene ningún asiento");
  http::Request req = b.peticion("POST", "/");
  auto st = ClosePeriod(*b.srv, req, "202402", "1");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "no se puede cerrar un período sin asientos");
  // The check without a period reviews the current month.
  EXPECT_EQ(b.llamar(periodCheck, "GET", "/accounting/periods/check").json()["period"], currentPeriod(*b.srv));
}

TEST_F(Cierre, TheCurrentMonthAndTheCloseStampFollowTheServersClock) {
  // Noon UTC: the same day in the company's zone.
  b.srv->reloj = [] { return std::chrono::sys_days{std::chrono::year{2031} / 7 / 15} + std::chrono::hours(12); };
  EXPECT_EQ(b.llamar(periodCheck, "GET", "/accounting/periods/check").json()["period"], "203107");
  libro("2031-06-10", 50, 0);
  libro("2031-06-10", 0, 50);
  ASSERT_EQ(cerrar("203106").status, 200);
  EXPECT_EQ(b.texto("SELECT substr(closed_at, 1, 10) FROM acc_period_close"), "2031-07-15");
  ASSERT_EQ(reabrir("203106", "corrección").status, 200);
  EXPECT_EQ(b.texto("SELECT substr(reopened_at, 1, 10) FROM acc_period_close"), "2031-07-15");
}

TEST_F(Cierre, DifferencesUpToACentPassAndTwoBlockingFindingsAreListed) {
  libro("2024-03-10", 100, 0);
  libro("2024-03-10", 0, 99.986);  // 0.014 rounds to 0.01: passes
  auto j = b.llamar(periodCheck, "GET", "/accounting/periods/check?period=202403").json();
  EXPECT_EQ(j["validations"][0]["problem"], "");
  libro("2024-04-10", 100, 0);
  libro("2024-04-10", 0, 99.98);
  voucher("JV-9", "2024-04-11", 0);
  auto r = cerrar("202404");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["error"],
            "El período no se puede cerrar: diferencia de Bs. 0,02 en el período | 1 asiento(s) pendiente(s): apruébelos "
            "para que pasen al libro antes de cerrar");
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_period_close"), 0);
}

// A pending voucher a document owns (a payroll run's) is not the vouchers
// screen's to approve: the refusal names the document and where to finish
// it, once for its two vouchers, beside the count of the others.
TEST_F(Cierre, APendingVoucherOfADocumentNamesTheDocument) {
  libro("2024-06-10", 10, 0);
  libro("2024-06-10", 0, 10);
  voucher("JV-7", "2024-06-11", 0);
  voucher("JV-8", "2024-06-11", 0);
  voucher("JV-9", "2024-06-12", 0);
  b.srv->capas.pendienteReservado = [](db::Executor&, std::string_view vno) -> Result<std::optional<std::string>> {
    if (vno == "JV-9") return std::optional<std::string>{};
    return std::optional<std::string>{"la corrida de nómina #5 tiene sus asientos pendientes: publíquela o cancélela "
                                      "en RRHH → Nómina"};
  };
  auto r = cerrar("202406");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json()["error"],
            "El período no se puede cerrar: 1 asiento(s) pendiente(s): apruébelos para que pasen al libro antes de "
            "cerrar; la corrida de nómina #5 tiene sus asientos pendientes: publíquela o cancélela en RRHH → Nómina");
  http::Request req = b.peticion("POST", "/");
  auto st = ClosePeriod(*b.srv, req, "202406", "1");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "no se puede cerrar con 3 asiento(s) pendiente(s) de aprobar: 1 asiento(s) pendiente(s): apruébelos para "
            "que pasen al libro antes de cerrar; la corrida de nómina #5 tiene sus asientos pendientes: publíquela o "
            "cancélela en RRHH → Nómina");
}

TEST_F(Cierre, CloseReopenWithReasonAndCloseAgain) {
  libro("2024-05-10", 1234.5, 0, "JV-1");
  libro("2024-05-10", 0, 1234.5, "JV-1");
  voucher("JV-1", "2024-05-10", 1);
  auto r = cerrar("202405");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["msg"], "Período 202405 cerrado");
  EXPECT_EQ(b.texto("SELECT status || '/' || closed_by FROM acc_period_close"), "closed/1");
  // The guard now refuses the month.
  auto g = b.enTx([&](db::Tx& tx) { return exigirPeriodoAbiertoTx(tx, "2024-05-31"); });
  EXPECT_FALSE(g.has_value());
  EXPECT_EQ(cerrar("202405").status, 409);
  // The history: totals of the month's voucher rows with two decimals. The
  // row is written as automatic postings are (debit 12.25 on one account,
  // the contra account named, credit column 0): both sides count, so the
  // month reads balanced. Who closed it shows by name.
  auto h = b.llamar(periodListData, "GET", "/accounting/periods/data").json();
  ASSERT_EQ(h["data"].size(), 1u);
  EXPECT_EQ(h["data"][0]["estado"], "Cerrado");
  EXPECT_EQ(h["data"][0]["badge"], "label-success");
  EXPECT_EQ(h["data"][0]["total_debit"], "12.25");
  EXPECT_EQ(h["data"][0]["total_credit"], "12.25");
  EXPECT_EQ(h["data"][0]["vouchers"], 1);
  EXPECT_EQ(h["data"][0]["closed_by"], "1");
  EXPECT_EQ(h["data"][0]["closed_by_name"], "1");  // no such user: the id as stored
  b.ejecutar("INSERT INTO users (user_id, first_name, last_name, status) VALUES ('1', 'Ana', 'Pérez', 1)");
  h = b.llamar(periodListData, "GET", "/accounting/periods/data").json();
  EXPECT_EQ(h["data"][0]["closed_by_name"], "Ana Pérez");

  struct Caso {
    const char* periodo;
    const char* motivo;
    std::string error;
  } casos[] = {{"202405", "  ", "reabrir un período cerrado exige un motivo"},
               {"2024-5", "", "reabrir un período cerrado exige un motivo"},
               {"2024-05", "x", "el período debe tener el formato AAAAMM"},
               {"2024-5", "x", "mes inválido en el período"},
               {"202413", "x", "mes inválido en el período"},
               {"202406", "x", "el período no está registrado como cerrado"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.periodo);
    auto x = reabrir(c.periodo, c.motivo);
    EXPECT_EQ(x.status, 400);
    EXPECT_EQ(x.json().value("error", ""), c.error);
  }
  ASSERT_EQ(reabrir("202405", " factura omitida ").status, 200);
  EXPECT_EQ(b.texto("SELECT status || '/' || reopen_reason || '/' || reopened_by FROM acc_period_close"),
            "reopened/factura omitida/1");
  EXPECT_EQ(reabrir("202405", "otra vez").json()["error"], "el período no está cerrado");
  EXPECT_TRUE(b.enTx([&](db::Tx& tx) { return exigirPeriodoAbiertoTx(tx, "2024-05-31"); }).has_value());
  // Closed again: the reopen columns are emptied.
  ASSERT_EQ(cerrar("202405").status, 200);
  EXPECT_EQ(b.texto("SELECT status || '/' || reopened_at || '/' || reopen_reason FROM acc_period_close"), "closed//");
  EXPECT_EQ(cerrar("").json()["error"], "Debe indicar el período a cerrar");
}

}  // namespace
}  // namespace kovra::web
