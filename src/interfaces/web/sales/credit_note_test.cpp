// Credit and debit notes against a real company database with every
// migration applied: the line arithmetic, the cap of what is left to credit
// (in sequence, at random and under two racing saves), the vouchers each
// note posts, and what a refusal leaves behind (nothing).
#include <atomic>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tuple>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/sales/note_lines.h"
#include "interfaces/web/sales/sales.h"
#include "lib/http/response.h"

namespace kovra::web {
namespace {

// Posting roles of the default chart (the ledger's seed).
constexpr std::int64_t kVentas = 3010301, kClientes = 1020801, kIVA = 5020701;

// A note's form lines read and worked out, as its save does.
Result<RenglonesNota> renglonesDeFormulario(const http::Values& f, std::string_view clave) {
  auto l = leerRenglonesNota(f, clave);
  if (!l) return std::unexpected(l.error());
  return renglonesDeNota(*l, clave == "item_id");
}

TEST(RenglonesNota, AmountsAndRefusals) {
  {
    http::Values f;
    f.add("item_id", "12");
    f.add("item_qty", "2");
    f.add("item_rate", "10.005");
    f.add("item_vat", "16");
    f.add("item_id", "");
    f.add("item_qty", "1");
    f.add("item_rate", "1,000.00");
    auto r = renglonesDeFormulario(f, "item_id");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(r->lineas.size(), 2u);
    EXPECT_DOUBLE_EQ(r->lineas[0].base, 20.01);
    EXPECT_DOUBLE_EQ(r->lineas[0].iva, 3.2);
    EXPECT_EQ(r->lineas[0].productID, std::optional<std::string>("12"));
    EXPECT_FALSE(r->lineas[1].productID.has_value());
    EXPECT_DOUBLE_EQ(r->lineas[1].iva, 0);  // no IVA value for the second line
    EXPECT_DOUBLE_EQ(r->total, 1023.21);
  }
  struct Caso {
    const char* nombre;
    std::vector<std::pair<const char*, std::string>> campos;
    const char* mensaje;
  };
  const std::vector<Caso> casos = {
      {"sin renglones", {{"item_qty", "1"}}, "Agregue al menos un renglón a la nota"},
      {"sin precio", {{"item_id", "1"}, {"item_qty", "1"}}, "Cada renglón de la nota necesita cantidad y precio"},
      {"texto", {{"item_id", "1"}, {"item_qty", "abc"}, {"item_rate", "1"}}, "no es un número válido"},
      {"enorme", {{"item_id", "1"}, {"item_qty", "1"}, {"item_rate", "1e300"}}, "precio del renglón 1"},
      {"producto enorme",
       {{"item_id", "1"}, {"item_qty", "9999999"}, {"item_rate", "99999999"}},
       "fuera de rango"},
      {"iva alto", {{"item_id", "1"}, {"item_qty", "1"}, {"item_rate", "1"}, {"item_vat", "160"}}, "entre 0 y 100"},
      {"vacía", {{"item_id", "1"}, {"item_qty", "0.001"}, {"item_rate", "1"}}, "no tiene monto"},
      // A credit note leaves out a line at quantity 0: a note of nothing
      // else has no line.
      {"cantidad cero", {{"item_id", "1"}, {"item_qty", "0"}, {"item_rate", "5"}}, "Agregue al menos un renglón"},
      {"cantidad negativa", {{"item_id", "1"}, {"item_qty", "-2"}, {"item_rate", "5"}}, "cantidad del renglón 1 debe ser mayor"},
      {"precio negativo", {{"item_id", "1"}, {"item_qty", "2"}, {"item_rate", "-5"}}, "precio del renglón 1 debe ser mayor"},
      {"precio cero", {{"item_id", "1"}, {"item_qty", "2"}, {"item_rate", "0"}}, "precio del renglón 1 debe ser mayor"},
      {"negativa en el segundo renglón",
       {{"item_id", "1"}, {"item_qty", "2"}, {"item_rate", "50"}, {"item_id", "2"}, {"item_qty", "-1"}, {"item_rate", "5"}},
       "cantidad del renglón 2 debe ser mayor"},
      {"no utf8", {{"item_id", "1"}, {"item_desc", "\xff\xfe"}, {"item_qty", "1"}, {"item_rate", "1"}}, "item_desc"},
      {"texto largo",
       {{"item_id", "1"}, {"item_desc", std::string(300, 'a')}, {"item_qty", "1"}, {"item_rate", "1"}},
       "item_desc"},
  };
  for (const auto& c : casos) {
    http::Values f;
    for (const auto& [k, v] : c.campos) f.add(k, v);
    auto r = renglonesDeFormulario(f, "item_id");
    ASSERT_FALSE(r.has_value()) << c.nombre;
    EXPECT_EQ(r.error().status(), 400) << c.nombre;
    EXPECT_NE(r.error().message().find(c.mensaje), std::string::npos) << c.nombre << ": " << r.error().message();
  }
}

// Each rate's VAT is its base × the rate, rounded once: 30 lines of 0.03
// at 16 % carry 0.90 × 16 % = 0.14 (each line alone rounds to 0.00), and
// 2 lines at 8 % of 0.07 carry 0.14 × 8 % = 0.01; the lines add up to it.
TEST(RenglonesNota, TheVatOfEachRateIsRoundedOnce) {
  http::Values f;
  for (int i = 0; i < 32; ++i) {
    f.add("item_id", "1");
    f.add("item_qty", "1");
    f.add("item_rate", i < 30 ? "0.03" : "0.07");
    f.add("item_vat", i < 30 ? "16" : "8");
  }
  auto r = renglonesDeFormulario(f, "item_id");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_DOUBLE_EQ(r->iva, 0.15);
  EXPECT_DOUBLE_EQ(r->total, 1.19);
  double lineas = 0;
  for (const auto& l : r->lineas) lineas += l.iva;
  EXPECT_DOUBLE_EQ(round2(lineas), 0.15);
}

// A partial credit note: the lines it does not credit are sent at 0 and
// left out; a debit note has no invoice lines to leave out, so 0 is a
// mistake there.
TEST(RenglonesNota, ACreditNoteLeavesOutTheLinesAtZero) {
  http::Values f;
  for (const auto& [id, q, p] : {std::tuple{"1", "0", "10"}, std::tuple{"2", "3", "5"}, std::tuple{"3", "0", "7"}}) {
    f.add("item_id", id);
    f.add("item_qty", q);
    f.add("item_rate", p);
  }
  auto r = renglonesDeFormulario(f, "item_id");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->lineas.size(), 1u);
  EXPECT_EQ(r->lineas[0].productID, std::optional<std::string>("2"));
  EXPECT_DOUBLE_EQ(r->total, 15);

  http::Values d;
  d.add("item_desc", "Recargo");
  d.add("item_qty", "0");
  d.add("item_rate", "5");
  auto rd = renglonesDeFormulario(d, "item_desc");
  ASSERT_FALSE(rd.has_value());
  EXPECT_NE(rd.error().message().find("cantidad del renglón 1 debe ser mayor"), std::string::npos);
}

TEST(RenglonesNota, DollarTotal) {
  EXPECT_DOUBLE_EQ(totalNotaUSD(116, " usd ", 36.5), 116);
  EXPECT_DOUBLE_EQ(totalNotaUSD(116, "VES", 40), 2.9);
  EXPECT_DOUBLE_EQ(totalNotaUSD(116, "VES", 0), 0);
}

class Notas : public ::testing::Test {
 protected:
  Notas() {
    auto run = test::aplicarMigraciones(base_.db(), [](std::string_view) { return true; });
    EXPECT_TRUE(run.has_value()) << (run ? "" : run.error().message());
    s_ = test::servidorDePrueba(base_.db());
    // The saves go to the company's single writer, journalled beside the
    // database.
    s_->config.DBSQLitePath = (base_.dir() / "empresa.sqlite3").string();
    registerNoteCommands(*s_);
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo) "
             "VALUES (7, 'Ana Pérez', '', 1, 'J123456789', 'rif')");
    ejecutar("INSERT INTO acc_subcode (id, subTypeId, name, referenceNo, status) VALUES (70, 3, 'Ana Pérez', 7, 1)");
  }

  ~Notas() override { stopOrchestrators(*s_); }

  void ejecutar(const std::string& sql) {
    auto r = base_.db()->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }
  std::int64_t contar(const std::string& sql) { return base_.contar(sql); }

  // An issued invoice of `total` (row id = number − 999).
  std::int64_t factura(double total, const char* draft = "no", const char* currency = "VES", double rate = 40) {
    const std::int64_t numero = 1000 + facturas_++;
    ejecutar(fmt::format(
        "INSERT INTO invoice (invoice_id, customer_id, date, total_amount, due_amount, invoice, sales_by, "
        "invoice_details, is_draft, status, payment_type, control_no, customer_rif, currency_code, exchange_rate, "
        "total_amount_usd) VALUES ({0}, 7, '2026-03-10', {1}, {1}, {0}, '1', '', '{2}', 1, 1, '00-0000{0}', "
        "'J123456789', '{3}', {4}, {5})",
        numero, total, draft, currency, rate,
        std::string(currency) == "USD" ? total : (rate > 1 ? round2(total / rate) : 0.0)));
    auto id = base_.db()->scalar("SELECT id FROM invoice WHERE invoice = ?", {numero});
    return (id && *id) ? (*id)->integer() : 0;
  }

  struct Respuesta {
    int status = 0;
    nlohmann::json body;
  };
  Respuesta enviar(void (*h)(Server&, http::Request&, http::Response&), const http::Values& form) {
    http::Request req("POST", "/nota/save", form.encode());
    req.headers().set("Content-Type", "application/x-www-form-urlencoded");
    auto sess = std::make_shared<SessionData>();
    sess->UserID = "3";
    sess->UserLevel = "admin";
    setScope(req, scope{"default", base_.db(), settingsOfTenant(*s_, "default"), sess});
    http::ResponseRecorder rec;
    h(*s_, req, rec);
    return {rec.status(), nlohmann::json::parse(rec.body(), nullptr, false)};
  }
  // A one-line credit note of `base` with IVA `iva` %.
  // Each call is a note of its own, as a clerk's two notes are: the same
  // form sent again within the retry window would be its repeat.
  Respuesta acreditar(std::int64_t invoice, double base, double iva = 16) {
    http::Values f;
    f.set("invoice_id", std::to_string(invoice));
    f.set("reason", fmt::format("Devolución de mercancía {}", ++notas_));
    f.add("item_id", "");
    f.add("item_desc", "ajuste");
    f.add("item_qty", "1");
    f.add("item_rate", fmt::format("{:.2f}", base));
    f.add("item_vat", fmt::format("{}", iva));
    return enviar(creditNoteSave, f);
  }
  double porAcreditar(std::int64_t invoice) {
    auto r = porAcreditarTx(*base_.db(), invoice);
    EXPECT_TRUE(r.has_value());
    return r ? *r : -1;
  }
  std::int64_t siguienteNC() {
    auto v = base_.db()->scalar("SELECT next_no FROM fiscal_series WHERE code = 'NC'");
    return (v && *v) ? (*v)->integer() : 1;
  }
  // The net a set of pending vouchers leaves on an account once approved.
  double neto(std::int64_t cuenta, const std::string& prefijo) {
    auto v = base_.db()->scalar(
        "SELECT COALESCE(SUM(CASE WHEN COAID = ? THEN Debit - Credit ELSE 0 END) - SUM(CASE WHEN RevCodde = ? THEN "
        "Debit - Credit ELSE 0 END), 0) FROM acc_vaucher WHERE referenceNo LIKE ?",
        {cuenta, cuenta, prefijo + "%"});
    return (v && *v) ? round2((*v)->real()) : -999999;
  }

  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
  int facturas_ = 0;
  std::atomic<int> notas_{0};
};

TEST_F(Notas, ACreditNoteUpToTheInvoiceAndNotACentMore) {
  const auto inv = factura(116);
  auto r = acreditar(inv, 100);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["status"], 1);
  EXPECT_EQ(r.body["msg"], "Nota de crédito emitida");
  EXPECT_EQ(r.body["note_no"], "00000001");
  EXPECT_EQ(r.body["control_no"], "00-00000001");
  EXPECT_DOUBLE_EQ(porAcreditar(inv), 0);

  // The vouchers: sales 100 and IVA 16 debited, the receivable credited 116,
  // every row with the customer's sub-ledger code; pending.
  EXPECT_DOUBLE_EQ(neto(kVentas, "NC-"), 100);
  EXPECT_DOUBLE_EQ(neto(kIVA, "NC-"), 16);
  EXPECT_DOUBLE_EQ(neto(kClientes, "NC-"), -116);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = 'NC-00000001' AND subCode = '70' AND "
                   "isApproved = 0"),
            2);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM note_voucher WHERE kind = 'NC'"), 2);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM credit_note WHERE customer_rif = 'J123456789' AND total_amount = 116 AND "
                   "vat_amount = 16 AND total_amount_usd = 2.9"),
            1);
  // A credit note moves no stock: the goods come back through returns.
  EXPECT_EQ(contar("SELECT COUNT(*) FROM stock_movement"), 0);

  const auto antes = siguienteNC();
  auto x = acreditar(inv, 0.01, 0);
  EXPECT_EQ(x.status, 409);
  EXPECT_EQ(x.body["error"], "La nota excede lo facturado: de 116.00 facturados quedan 0.00 por acreditar");
  EXPECT_EQ(siguienteNC(), antes);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM credit_note"), 1);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher"), 2);
}

TEST_F(Notas, ANoteOnAnInvoiceWithoutRateClaimsNoDollars) {
  // Issued on a day without a rate: stored rate 1, no dollar total. A note
  // of 58 on it is not 58 dollars.
  const auto inv = factura(116, "no", "VES", 1);
  auto r = acreditar(inv, 50);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(contar("SELECT COUNT(*) FROM credit_note WHERE total_amount = 58 AND total_amount_usd = 0"), 1);
}

TEST_F(Notas, TheSameSubmissionIsAnsweredOnce) {
  // A credit note of 10 + 16 % = 11.60, sent twice from one page: one note,
  // one answer. A new page with the same figures is a second note.
  const auto inv = factura(116);
  http::Values f;
  f.set("invoice_id", std::to_string(inv));
  f.set("reason", "Descuento");
  f.add("item_id", "");
  f.add("item_qty", "1");
  f.add("item_rate", "10");
  f.add("item_vat", "16");
  f.set("form_unavez", "p1");
  auto a = enviar(creditNoteSave, f), b = enviar(creditNoteSave, f);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  // The repeat is answered as the first save was, and says it is one.
  auto repetida = a.body;
  repetida["duplicado"] = true;
  EXPECT_EQ(b.body, repetida);
  EXPECT_FALSE(a.body.contains("duplicado"));
  EXPECT_EQ(contar("SELECT COUNT(*) FROM credit_note"), 1);
  EXPECT_DOUBLE_EQ(porAcreditar(inv), 104.4);
  f.set("form_unavez", "p2");
  EXPECT_EQ(enviar(creditNoteSave, f).status, 200);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM credit_note"), 2);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo LIKE 'NC-%'"), 4);
}

// A page answered by the version before the single writer kept its reply
// under the same key: sent again after the upgrade, it is that repeat.
TEST_F(Notas, AReplyKeptByTheEarlierSaveStillAnswersItsRepeat) {
  const auto inv = factura(116);
  http::Values f;
  f.set("invoice_id", std::to_string(inv));
  f.set("reason", "Descuento");
  f.add("item_id", "");
  f.add("item_qty", "1");
  f.add("item_rate", "10");
  f.add("item_vat", "16");
  f.set("form_unavez", "antes");
  const std::string kept = R"({"status":1,"msg":"Nota de crédito emitida","note_no":"00000009","control_no":"00-00000009","id":9})";
  ASSERT_TRUE(recordarUnaVezTx(*base_.db(), claveUnaVez("nota-credito", "3", f), kept, "2026-03-10 10:00:00"));
  auto r = enviar(creditNoteSave, f);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["note_no"], "00000009");
  EXPECT_EQ(r.body["duplicado"], true);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM credit_note"), 0);
}

TEST_F(Notas, RefusalsLeaveNothingBehind) {
  const auto borrador = factura(50, " YES ");
  const auto anulada = factura(50);
  ejecutar(fmt::format("UPDATE invoice SET is_anulled = 1 WHERE id = {}", anulada));
  const auto buena = factura(50);
  struct Caso {
    std::int64_t invoice;
    int status;
    const char* error;
  };
  const Caso casos[] = {
      {0, 400, "Factura y motivo son obligatorios"},
      {9999, 404, "Factura no encontrada"},
      {borrador, 409, "La factura es un borrador: no se acredita lo que nunca se emitio"},
      {anulada, 409, "La factura está anulada: no admite notas de crédito"},
  };
  for (const auto& c : casos) {
    auto r = acreditar(c.invoice, 10);
    EXPECT_EQ(r.status, c.status) << c.error;
    EXPECT_EQ(r.body["error"], c.error);
  }
  // A closed month: refused with 409 and the series keeps its number.
  ejecutar(fmt::format("INSERT INTO acc_period_close (period, status) VALUES ('{}', 'closed')",
                       today(*s_).substr(0, 4) + today(*s_).substr(5, 2)));
  auto r = acreditar(buena, 10);
  EXPECT_EQ(r.status, 409) << r.body.dump();
  EXPECT_EQ(contar("SELECT COUNT(*) FROM credit_note"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM credit_note_details"), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher"), 0);
  EXPECT_EQ(siguienteNC(), 1);
}

// Random sequences of notes on a few invoices: each is accepted exactly when
// it fits in what a recomputation says is left, and afterwards the remaining
// amount, the notes and the vouchers all agree with that recomputation.
TEST_F(Notas, RandomNotesAgreeWithARecomputation) {
  std::mt19937 g(2808);
  std::uniform_int_distribution<int> cual(0, 2), cents(1, 6000), iva(0, 1);
  std::vector<std::int64_t> invs = {factura(100), factura(116), factura(1234.56)};
  std::map<std::int64_t, double> total = {{invs[0], 100}, {invs[1], 116}, {invs[2], 1234.56}};
  std::map<std::int64_t, double> acreditado;
  double sumaNotas = 0, sumaIVA = 0;
  for (int n = 0; n < 80; ++n) {
    const auto inv = invs[cual(g)];
    const double base = cents(g) / 100.0, pct = iva(g) ? 16 : 0;
    const double nota = round2(round2(base) + round2(pct * round2(base) / 100));
    const double quedan = round2(total[inv] - acreditado[inv]);
    auto r = acreditar(inv, base, pct);
    if (round2(quedan - nota) < -0.005) {
      EXPECT_EQ(r.status, 409) << r.body.dump();
    } else {
      ASSERT_EQ(r.status, 200) << r.body.dump();
      acreditado[inv] = round2(acreditado[inv] + nota);
      sumaNotas = round2(sumaNotas + nota);
      sumaIVA = round2(sumaIVA + round2(pct * round2(base) / 100));
    }
    ASSERT_DOUBLE_EQ(porAcreditar(inv), round2(total[inv] - acreditado[inv]));
    ASSERT_GE(porAcreditar(inv), 0);
  }
  EXPECT_DOUBLE_EQ(neto(kClientes, "NC-"), -sumaNotas);
  EXPECT_DOUBLE_EQ(neto(kIVA, "NC-"), sumaIVA);
  EXPECT_DOUBLE_EQ(round2(neto(kVentas, "NC-") + neto(kIVA, "NC-") + neto(kClientes, "NC-")), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) FROM credit_note"), siguienteNC() - 1);
}

// Two saves racing for the last amount of an invoice: the cap is read inside
// the write transaction, so exactly one wins.
TEST_F(Notas, TwoNotesRacingForTheLastAmountOneWins) {
  for (int vuelta = 0; vuelta < 5; ++vuelta) {
    const auto inv = factura(100);
    int estados[2] = {0, 0};
    std::thread a([&] { estados[0] = acreditar(inv, 60, 0).status; });
    std::thread b([&] { estados[1] = acreditar(inv, 60, 0).status; });
    a.join();
    b.join();
    EXPECT_EQ((estados[0] == 200) + (estados[1] == 200), 1) << estados[0] << " " << estados[1];
    EXPECT_EQ((estados[0] == 409) + (estados[1] == 409), 1) << estados[0] << " " << estados[1];
    EXPECT_DOUBLE_EQ(porAcreditar(inv), 40);
  }
}

TEST_F(Notas, AutomaticApprovalPostsTheNotesOwnVouchers) {
  ejecutar("UPDATE web_setting SET is_autoapprove_v = 1");
  if (contar("SELECT COUNT(*) FROM web_setting") == 0)
    ejecutar("INSERT INTO web_setting (timezone, is_qr, is_autoapprove_v) VALUES ('America/Caracas', 0, 1)");
  reloadSettings(*s_);
  auto r = acreditar(factura(116), 100);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(contar("SELECT COUNT(*) FROM acc_vaucher WHERE isApproved = 0"), 0);
  auto cuadra = base_.db()->scalar("SELECT ROUND(SUM(Debit) - SUM(Credit), 2) FROM acc_transaction");
  ASSERT_TRUE(cuadra && *cuadra);
  EXPECT_DOUBLE_EQ((*cuadra)->real(), 0);
  EXPECT_GT(contar("SELECT COUNT(*) FROM acc_transaction"), 0);
}

TEST_F(Notas, DebitNoteChargesTheCustomerWithItsRIF) {
  const auto inv = factura(100, "no", "USD", 36.5);
  http::Values f;
  f.set("customer_id", "7");
  f.set("invoice_id", std::to_string(inv));
  f.set("reason", "Cargo por mora");
  f.add("item_desc", "Mora");
  f.add("item_qty", "3");
  f.add("item_rate", "12.50");
  f.add("item_vat", "16");
  auto r = enviar(debitNoteSave, f);
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["msg"], "Nota de débito emitida");
  EXPECT_EQ(r.body["redirect"], "/debitnote/list");
  EXPECT_EQ(contar("SELECT COUNT(*) FROM debit_note WHERE customer_rif = 'J123456789' AND total_amount = 43.5 AND "
                   "vat_amount = 6 AND total_amount_usd = 43.5 AND currency_code = 'USD'"),
            1);
  // The note stays in dollars; its vouchers carry bolívares at the
  // invoice's rate: 43.50 × 36.5 = 1,587.75 (37.50 → 1,368.75, 6 → 219).
  EXPECT_DOUBLE_EQ(neto(kClientes, "ND-"), 1587.75);
  EXPECT_DOUBLE_EQ(neto(kVentas, "ND-"), -1368.75);
  EXPECT_DOUBLE_EQ(neto(kIVA, "ND-"), -219);
  // A debit note is no credit: the invoice's remaining amount is untouched.
  EXPECT_DOUBLE_EQ(porAcreditar(inv), 100);

  http::Values sinCliente = f;
  sinCliente.set("customer_id", "999");
  EXPECT_EQ(enviar(debitNoteSave, sinCliente).status, 404);
  http::Values sinMotivo = f;
  sinMotivo.set("reason", "  ");
  auto m = enviar(debitNoteSave, sinMotivo);
  EXPECT_EQ(m.status, 400);
  EXPECT_EQ(m.body["error"], "Cliente y motivo son obligatorios");
  for (const char* malo : {"abc", "1e400", "9999999999999999999999999", "-3"}) {
    http::Values x = f;
    x.set("invoice_id", malo);
    auto m2 = enviar(debitNoteSave, x);
    EXPECT_EQ(m2.status, 400) << malo;
    EXPECT_EQ(m2.body["error"], "Factura de origen inválida") << malo;
  }
  EXPECT_EQ(contar("SELECT COUNT(*) FROM debit_note"), 1);
}

}  // namespace
}  // namespace kovra::web
