#include "interfaces/web/ledger/ledger.h"

#include <array>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/fecha_documento.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/ledger/ledger_test_support.h"

namespace kovra::web {
namespace {

using test::BaseContable;
// The rows below take their texts as std::string values: g++ 12 at -O2 sees
// a literal copied into a default string as a read of uninitialised bytes.
using namespace std::string_literals;

// ---------------------------------------------------------------- pure functions

TEST(Plan, ParentOfCutsTwoDigitsAtATime) {
  struct Caso {
    std::int64_t code, padre;
  } casos[] = {{1020101, 10201}, {10201, 102}, {102, 1}, {1, 0}, {9, 0}, {113100000001, 1131000000}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(parentOf(c.code), c.padre);
  }
}

TEST(Periodo, DeFechaTakesYearAndMonthOfTheDateOnly) {
  struct Caso {
    const char* fecha;
    const char* clave;
  } casos[] = {{"2024-03-15", "202403"},          {"2024-03-15 10:20:00", "202403"}, {"2024-03-15T10:20:00Z", "202403"},
               {"2024-03", "202403"},             {" 2024-03-31 ", "202403"},        {"15/03/2024", ""},
               {"20240315", ""},                  {"2024-3-5", ""},                  {"", ""}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.fecha);
    EXPECT_EQ(periodoDeFecha(c.fecha), c.clave);
  }
}

TEST(Periodo, NormalizeRefusesWithTheFirstFailingCheck) {
  struct Caso {
    const char* periodo;
    const char* error;  // "" = valid
  } casos[] = {{"202403", ""},
               {" 202412 ", ""},
               {"2024-03", "el período debe tener el formato AAAAMM"},
               {"20243", "el período debe tener el formato AAAAMM"},
               {"abcd03", "año inválido en el período"},
               {"202413", "mes inválido en el período"},
               {"202400", "mes inválido en el período"},
               {"199912", "año fuera de rango razonable: 1999"},
               {"210101", "año fuera de rango razonable: 2101"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.periodo);
    auto st = normalizePeriod(c.periodo);
    if (*c.error == 0) {
      EXPECT_TRUE(st.has_value());
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST(Periodo, FechaContableAcceptsOnlyRealDates) {
  struct Caso {
    const char* fecha;
    const char* guardada;  // "" = refused
  } casos[] = {{"2024-02-29", "2024-02-29"},          {"2024-03-15 10:20:00", "2024-03-15"},
               {"2024-03-15T10:20:00Z", "2024-03-15"}, {"2024-03-15T10:20:00-04:00", "2024-03-15"},
               {"2023-02-29", ""},                     {"2024-02-30", ""},
               {"2024-13-01", ""},                     {"31/03/2024", ""},
               {"2024-03", ""},                        {"2024-03-15x", ""},
               {"2024-03-15 25:00", ""},               {"", ""},
               {"0000-01-01", ""},                     {"1899-12-31", ""},
               {"1900-01-01", "1900-01-01"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.fecha);
    auto f = fechaContable(c.fecha);
    if (*c.guardada == 0) {
      EXPECT_FALSE(f.has_value());
    } else {
      EXPECT_EQ(f.value_or("<rechazada>"), c.guardada);
    }
  }
}

TEST(Creador, VoucherCreateByIsANonNegativeInteger) {
  EXPECT_EQ(voucherCreateBy("7"), 7);
  EXPECT_EQ(voucherCreateBy(" 12 "), 12);
  EXPECT_EQ(voucherCreateBy("abc"), 0);
  EXPECT_EQ(voucherCreateBy("-3"), 0);
  EXPECT_EQ(voucherCreateBy(""), 0);
}

// ---------------------------------------------------------------- chart

TEST(PlanDeCuentas, DefaultChartHas87AccountsAndItsLeaves) {
  BaseContable b;
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_coa"), 87);
  auto hojas = transactionalHeads(*b.db());
  auto tiene = [&](std::int64_t c) {
    return std::any_of(hojas.begin(), hojas.end(), [&](const CuentaHoja& h) { return h.id == c; });
  };
  EXPECT_TRUE(tiene(1020101));
  EXPECT_FALSE(tiene(10201));
  EXPECT_FALSE(tiene(402));  // parent of 4021401 by its declared code
  b.ejecutar("UPDATE acc_coa SET IsActive = 0 WHERE HeadCode = 1020102");
  hojas = transactionalHeads(*b.db());
  EXPECT_FALSE(tiene(1020102));
  // Every posting role of a fresh company points at a leaf, so the
  // statements (which add up leaves) see every posting.
  auto roles = predefineAccountTx(*b.db());
  ASSERT_TRUE(roles.has_value());
  for (std::int64_t c : {roles->CashCode, roles->BankCode, roles->CustomerCode, roles->SupplierCode, roles->SalesCode,
                         roles->ServiceCode, roles->COGSCode, roles->VatCode, roles->TaxCode, roles->InventoryCode,
                         roles->SalaryCode, roles->ProvStateTaxCode, roles->SuppliesInventoryCode,
                         roles->SuppliesExpenseCode, roles->ServiceExpenseCode, roles->PurchaseVatCode,
                         roles->IgtfCode}) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(tiene(c));
  }
  EXPECT_EQ(roles->CashCode, 1020101);
  EXPECT_EQ(roles->VatCode, 5020701);
  EXPECT_EQ(roles->IgtfCode, 5020702);
}

TEST(PlanDeCuentas, PostingRolesWithoutTheLateColumnsOrWithoutRow) {
  BaseContable b;
  b.ejecutar("CREATE TABLE viejo AS SELECT id, cashCode, bankCode, purchaseCode, salesCode, serviceCode, customerCode, "
             "supplierCode, costs_of_good_solds, vat, tax, inventoryCode, salary_code, prov_state_tax "
             "FROM acc_predefine_account");
  b.ejecutar("DROP TABLE acc_predefine_account");
  b.ejecutar("ALTER TABLE viejo RENAME TO acc_predefine_account");
  auto p = predefineAccountTx(*b.db());
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->SalesCode, 3010301);
  EXPECT_EQ(p->PurchaseVatCode, 0);
  EXPECT_EQ(p->IgtfCode, 0);
  b.ejecutar("DELETE FROM acc_predefine_account");
  auto sin = predefineAccountTx(*b.db());
  ASSERT_FALSE(sin.has_value());
  EXPECT_TRUE(sin.error().message().starts_with("acc_predefine_account missing: ")) << sin.error().message();
}

TEST(PlanDeCuentas, NextChildCodeFollowsTheHighestAndStopsAt99) {
  BaseContable b;
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    EXPECT_EQ(siguienteCodigoHijoTx(tx, 10201).value_or(0), 1020103);
    EXPECT_EQ(siguienteCodigoHijoTx(tx, 10203).value_or(0), 1020301);
    CuentaNueva c;
    c.HeadCode = 1020399;
    c.HeadName = "última";
    c.HeadType = "A";
    TRY_VOID(insertarCuentaTx(tx, c));
    auto lleno = siguienteCodigoHijoTx(tx, 10203);
    EXPECT_FALSE(lleno.has_value());
    if (!lleno) {
      EXPECT_EQ(lleno.error().message(), "la cuenta 10203 ya tiene 99 subcuentas: no caben más en su codificación");
    }
    return {};
  }));
}

// ---------------------------------------------------------------- closed-period guard

TEST(Guardia, ClosedMonthRefusesEveryDateFormOfIt) {
  BaseContable b;
  b.cerrarMes("202403");
  struct Caso {
    const char* fecha;
    bool pasa;
  } casos[] = {{"2024-03-01", false},         {"2024-03-31 23:59:59", false}, {"2024-03-31T23:59:59Z", false},
               {" 2024-03-15 ", false},       {"2024-04-01", true},          {"2024-02-29", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.fecha);
    auto st = b.enTx([&](db::Tx& tx) { return exigirPeriodoAbiertoTx(tx, c.fecha); });
    EXPECT_EQ(st.has_value(), c.pasa);
    if (!c.pasa && !st) {
      EXPECT_EQ(st.error().message(),
                "el período 202403 está cerrado: reábralo (con motivo) o registre el documento en un período abierto");
      EXPECT_TRUE(is(st.error(), ErrorKind::PeriodoCerrado));
      EXPECT_EQ(periodoDe(st.error()), "202403");
    }
  }
}

TEST(Guardia, MalformedDatesAreRefusedNotCheckedAgainstAnotherMonth) {
  BaseContable b;
  for (const char* f : {"31/03/2024", "2024-02-30", "2024-03", "mañana"}) {
    SCOPED_TRACE(f);
    auto st = b.enTx([&](db::Tx& tx) { return exigirPeriodoAbiertoTx(tx, f); });
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(is(st.error(), ErrorKind::Validation));
    EXPECT_NE(st.error().message().find("no es una fecha válida"), std::string::npos) << st.error().message();
  }
  // An empty date is today's month, as callers posting today rely on.
  EXPECT_TRUE(b.enTx([&](db::Tx& tx) { return exigirPeriodoAbiertoTx(tx, ""); }).has_value());
  const std::string hoy = today(*b.srv);
  b.cerrarMes(hoy.substr(0, 4) + hoy.substr(5, 2));
  EXPECT_FALSE(b.enTx([&](db::Tx& tx) { return exigirPeriodoAbiertoTx(tx, ""); }).has_value());
}

TEST(Guardia, StatesReopenedOpenAndHandWrittenClosed) {
  BaseContable b;
  b.ejecutar("INSERT INTO acc_period_close (period, status) VALUES ('202401', 'reopened'), ('202402', ' Closed '), "
             "('202405', 'open')");
  auto pasa = [&](const char* f) { return b.enTx([&](db::Tx& tx) { return exigirPeriodoAbiertoTx(tx, f); }).has_value(); };
  EXPECT_TRUE(pasa("2024-01-10"));
  EXPECT_FALSE(pasa("2024-02-10"));
  EXPECT_TRUE(pasa("2024-05-10"));
  EXPECT_EQ(periodStatus(*b.db(), "202402").value_or("?"), " Closed ");
  EXPECT_FALSE(PeriodIsClosed(*b.db(), "202402"));
  EXPECT_EQ(periodStatus(*b.db(), "202409").value_or("?"), "open");
  b.cerrarMes("202401");
  EXPECT_FALSE(pasa("2024-01-10"));
}

TEST(Guardia, MissingTableLetsThePostingThrough) {
  BaseContable b;
  b.ejecutar("DROP TABLE acc_period_close");
  EXPECT_TRUE(b.enTx([&](db::Tx& tx) { return exigirPeriodoAbiertoTx(tx, "2024-03-01"); }).has_value());
}

// ---------------------------------------------------------------- numbering

TEST(Numeracion, FloorFromTheLatestRowAndOneNumberPerVoucher) {
  BaseContable b;
  auto numero = [&](const char* tipo) {
    std::string out;
    EXPECT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
      ASSIGN_OR_RETURN(out, nextVoucherNoTx(tx, tipo));
      return {};
    }));
    return out;
  };
  EXPECT_EQ(numero("JV"), "JV-1");
  EXPECT_EQ(numero("JV"), "JV-2");
  EXPECT_EQ(numero("CONTRA"), "CONTRA-1");
  auto fila = [&](const std::string& vno, const std::string& tipo) {
    b.ejecutar("INSERT INTO acc_vaucher (fyear, VNo, Vtype, VDate, COAID, RevCodde, CreateBy, CreateDate) "
               "VALUES (1, ?, ?, '2024-01-01', 1020101, 0, 1, '2024-01-01 00:00:00')",
               {vno, tipo});
  };
  fila("DV-12-3", "DV");
  EXPECT_EQ(numero("DV"), "DV-13");
  fila("CV-abc", "CV");
  EXPECT_EQ(numero("CV"), "CV-1");
  // A latest row numbered lower than an older one lowers the floor, but the
  // counter still answers above its own last number.
  fila("JV-40", "JV");
  EXPECT_EQ(numero("JV"), "JV-41");
  fila("JV-5", "JV");
  EXPECT_EQ(numero("JV"), "JV-42");
}

TEST(Numeracion, ACounterFailureNeverGivesASecondVoucherTheSameNumber) {
  BaseContable b;
  b.ejecutar("INSERT INTO acc_vaucher (fyear, VNo, Vtype, VDate, COAID, RevCodde, CreateBy, CreateDate) "
             "VALUES (1, 'JV-7', 'JV', '2024-01-01', 1020101, 0, 1, '2024-01-01 00:00:00')");
  b.ejecutar("DROP TABLE pos_counters");
  // The floor is 7: without counters the number would be 8, which is free.
  std::string n;
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    ASSIGN_OR_RETURN(n, nextVoucherNoTx(tx, "JV"));
    return {};
  }));
  EXPECT_EQ(n, "JV-8");
  // Now JV-8 exists but the latest row is JV-7 again: floor + 1 is taken.
  b.ejecutar("INSERT INTO acc_vaucher (fyear, VNo, Vtype, VDate, COAID, RevCodde, CreateBy, CreateDate) "
             "VALUES (1, 'JV-8', 'JV', '2024-01-01', 1020101, 0, 1, '2024-01-01 00:00:00'), "
             "(1, 'JV-7', 'JV', '2024-01-01', 3010301, 0, 1, '2024-01-01 00:00:00')");
  auto st = b.enTx([&](db::Tx& tx) -> Status {
    ASSIGN_OR_RETURN(n, nextVoucherNoTx(tx, "JV"));
    return {};
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message().find("JV-8 ya pertenece a otro comprobante"), std::string::npos)
      << st.error().message();
}

// ---------------------------------------------------------------- rows

TEST(Filas, DateFromTheDocumentCentsAndNulls) {
  BaseContable b;
  http::Request r = b.peticion("POST", "/purchase/save", "date=2024-03-09&purchase_date=++2024-03-05++");
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    VoucherRow row;
    row.VNo = "JV-1"s;
    row.Vtype = "JV"s;
    row.COAID = 1020101;
    row.RevCodde = 3010301;
    row.Debit = 0.1 + 0.2;  // 0.30000000000000004 in binary
    // The date of the business document the request carries.
    row.VDate = fechaDelDocumento(*b.srv, r);
    return insertarFilaVoucherTx(tx, "7", row);
  }));
  auto f = b.db()->queryRow("SELECT SUBSTR(VDate,1,10) AS d, Debit, CreateBy, chequeDate, subCode, currency_code, "
                            "exchange_rate, isApproved, status FROM acc_vaucher");
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((**f)["d"].text(), "2024-03-05");
  EXPECT_EQ((**f)["Debit"].real(), 0.3);
  EXPECT_EQ((**f)["CreateBy"].integer(), 7);
  EXPECT_TRUE((**f)["chequeDate"].isNull());
  EXPECT_TRUE((**f)["subCode"].isNull());
  EXPECT_EQ((**f)["currency_code"].text(), "VES");
  EXPECT_EQ((**f)["exchange_rate"].real(), 1.0);
  EXPECT_EQ((**f)["isApproved"].integer(), 0);
}

TEST(Filas, ClosedMonthOrBadDateWritesNothing) {
  BaseContable b;
  b.cerrarMes("202403");
  for (const char* fecha : {"2024-03-31", "2024-02-30", "31/03/2024"}) {
    SCOPED_TRACE(fecha);
    auto st = b.enTx([&](db::Tx& tx) {
      VoucherRow row;
      row.VNo = "JV-1"s;
      row.Vtype = "JV"s;
      row.VDate = fecha;
      row.COAID = 1020101;
      row.Debit = 5;
      return b.fila(tx, row);
    });
    EXPECT_FALSE(st.has_value());
  }
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_vaucher"), 0);
}

TEST(Filas, PayrollWriterTakesCurrencyAndRate) {
  BaseContable b;
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    VoucherRow row;
    row.VNo = "JV-1"s;
    row.Vtype = "JV"s;
    row.VDate = today(tx);
    row.COAID = 4020501;
    row.Debit = 10;
    row.ExchangeRate = 0;
    row.CurrencyCode = "  "s;
    TRY_VOID(insertarFilaVoucherConMonedaTx(tx, "1", row));
    row.VNo = "JV-2";
    row.CurrencyCode = "USD";
    row.ExchangeRate = 36.5;
    return insertarFilaVoucherConMonedaTx(tx, "1", row);
  }));
  EXPECT_EQ(b.texto("SELECT currency_code FROM acc_vaucher WHERE VNo = 'JV-1'"), "VES");
  EXPECT_EQ(b.real("SELECT exchange_rate FROM acc_vaucher WHERE VNo = 'JV-1'"), 1.0);
  EXPECT_EQ(b.texto("SELECT currency_code FROM acc_vaucher WHERE VNo = 'JV-2'"), "USD");
  EXPECT_EQ(b.real("SELECT exchange_rate FROM acc_vaucher WHERE VNo = 'JV-2'"), 36.5);
  EXPECT_EQ(b.texto("SELECT SUBSTR(VDate,1,10) FROM acc_vaucher WHERE VNo = 'JV-1'"), today(*b.srv));
}

// ---------------------------------------------------------------- approval

VoucherRow filaDe(const std::string& vno, const std::string& fecha, std::int64_t cuenta, std::int64_t contra,
                  double debe, double haber, const std::string& ref = "") {
  VoucherRow r;
  r.VNo = vno;
  r.Vtype = vno.substr(0, vno.find('-'));
  r.VDate = fecha;
  r.COAID = cuenta;
  r.RevCodde = contra;
  r.Debit = debe;
  r.Credit = haber;
  r.ReferenceNo = ref;
  return r;
}

TEST(Aprobacion, OneRowWithContraWritesTheMirrorAndTheBalances) {
  BaseContable b;
  // Earlier approved history of the cash account: debit 500, credit 200.
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-02-01", 1020101, 3010301, 500, 0)));
    TRY_VOID(b.fila(tx, filaDe("JV-2", "2024-02-02", 3010301, 1020101, 200, 0)));
    TRY_VOID(aprobarVoucherConTx(tx, "JV-1", "1"));
    TRY_VOID(aprobarVoucherConTx(tx, "JV-2", "1"));
    TRY_VOID(b.fila(tx, filaDe("JV-3", "2024-03-10", 1020101, 3010301, 100, 0)));
    return aprobarVoucherConTx(tx, "JV-3", "9");
  }));
  auto t = b.db()->query("SELECT COAID, Debit, Credit, RevCodde, IsAppove, CreateBy FROM acc_transaction "
                         "WHERE VNo = 'JV-3' ORDER BY ID");
  ASSERT_TRUE(t && t->size() == 2);
  EXPECT_EQ(t->rows[0]["COAID"].text(), "1020101");
  EXPECT_EQ(t->rows[0]["Debit"].real(), 100);
  EXPECT_EQ(t->rows[1]["COAID"].text(), "3010301");
  EXPECT_EQ(t->rows[1]["Credit"].real(), 100);
  EXPECT_EQ(t->rows[1]["RevCodde"].integer(), 1020101);
  EXPECT_EQ(t->rows[1]["IsAppove"].text(), "1");
  EXPECT_EQ(t->rows[1]["CreateBy"].text(), "9");
  // Asset: debits 500 + 100, credits 200: (500 − 200) + 100 = 400. The
  // income account saw the mirror: credits 500 + 100, debits 200, signed
  // credit − debit: 400 too.
  EXPECT_EQ(b.real("SELECT balance3 FROM acc_monthly_balance WHERE COAID = 1020101"), 400);
  EXPECT_EQ(b.real("SELECT balance3 FROM acc_monthly_balance WHERE COAID = 3010301"), 400);
  EXPECT_EQ(b.real("SELECT balance2 FROM acc_monthly_balance WHERE COAID = 1020101"), 300);
  EXPECT_EQ(b.cuenta("SELECT approvedBy FROM acc_vaucher WHERE VNo = 'JV-3'"), 9);
  // A second approval and an unknown number change nothing.
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(aprobarVoucherConTx(tx, "JV-3", "1"));
    return aprobarVoucherConTx(tx, "JV-99", "1");
  }));
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction"), 6);
}

TEST(Aprobacion, ANullSecondDescriptionTakesTheLedgerDefault) {
  BaseContable b;
  // A pending row whose ledgerComment is NULL (an older path, a hand fix):
  // the ledger column may not be NULL, so the row is posted with "0"; a
  // given comment travels as it is.
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-02-10", 1020101, 3010301, 80, 0)));
    VoucherRow conNota = filaDe("JV-2", "2024-02-10", 1020101, 3010301, 5, 0);
    conNota.LedgerComment = "caja chica";
    return b.fila(tx, conNota);
  }));
  b.ejecutar("UPDATE acc_vaucher SET ledgerComment = NULL WHERE VNo = 'JV-1'");
  auto st = b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(aprobarVoucherConTx(tx, "JV-1", "1"));
    return aprobarVoucherConTx(tx, "JV-2", "1");
  });
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction WHERE VNo = 'JV-1' AND ledgerComment = '0'"), 2);
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction WHERE VNo = 'JV-2' AND ledgerComment = 'caja chica'"), 2);
}

TEST(Aprobacion, ClosedMonthOnAnyRowLeavesTheVoucherPending) {
  BaseContable b;
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-02-10", 1020101, 0, 50, 0)));
    return b.fila(tx, filaDe("JV-1", "2024-03-10", 3010301, 0, 0, 50));
  }));
  b.cerrarMes("202403");
  auto st = b.enTx([&](db::Tx& tx) { return aprobarVoucherConTx(tx, "JV-1", "1"); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(periodoDe(st.error()), "202403");
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction"), 0);
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_monthly_balance"), 0);
  EXPECT_EQ(b.cuenta("SELECT MAX(isApproved) FROM acc_vaucher"), 0);
}

TEST(Aprobacion, AnUnbalancedVoucherNeverReachesTheLedger) {
  BaseContable b;
  // One-sided rows 0.10 + 0.20 against 0.30 balance once in cents; 100
  // against 99.99 does not, and the refusal names the voucher and figures.
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-02-10", 1020101, 0, 0.10, 0)));
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-02-10", 1020102, 0, 0.20, 0)));
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-02-10", 3010301, 0, 0, 0.30)));
    TRY_VOID(b.fila(tx, filaDe("JV-2", "2024-02-10", 1020101, 0, 100, 0)));
    return b.fila(tx, filaDe("JV-2", "2024-02-10", 3010301, 0, 0, 99.99));
  }));
  EXPECT_TRUE(b.enTx([&](db::Tx& tx) { return aprobarVoucherConTx(tx, "JV-1", "1"); }).has_value());
  auto st = b.enTx([&](db::Tx& tx) { return aprobarVoucherConTx(tx, "JV-2", "1"); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "el comprobante JV-2 no cuadra: Débito (Bs. 100,00) y Crédito (Bs. 99,99) no cuadran, diferencia Bs. 0,01");
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction WHERE VNo = 'JV-2'"), 0);
  EXPECT_EQ(b.cuenta("SELECT MAX(isApproved) FROM acc_vaucher WHERE VNo = 'JV-2'"), 0);
}

TEST(Aprobacion, ByReferenceApprovesEachPendingVoucherOnce) {
  BaseContable b;
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(b.fila(tx, filaDe("JV-4", "2024-02-10", 1020101, 3010301, 10, 0, "F-1")));
    TRY_VOID(b.fila(tx, filaDe("JV-4", "2024-02-10", 1020801, 3010301, 5, 0, "F-1")));
    TRY_VOID(b.fila(tx, filaDe("JV-5", "2024-02-10", 1020101, 5020701, 1.6, 0, "F-1")));
    TRY_VOID(b.fila(tx, filaDe("JV-6", "2024-02-10", 1020101, 3010301, 7, 0, "F-2")));
    TRY_VOID(aprobarVouchersReferenciaTx(tx, "  ", "1"));
    return aprobarVouchersReferenciaTx(tx, "F-1", "1");
  }));
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction WHERE VNo = 'JV-4'"), 4);
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction WHERE VNo = 'JV-5'"), 2);
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction WHERE VNo = 'JV-6'"), 0);
}

TEST(Reversion, TakesTheTransactionsAwayRefreshesBalancesAndRespectsTheClose) {
  BaseContable b;
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-03-10", 1020101, 3010301, 100, 0)));
    return aprobarVoucherConTx(tx, "JV-1", "1");
  }));
  EXPECT_EQ(b.real("SELECT balance3 FROM acc_monthly_balance WHERE COAID = 1020101"), 100);
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) { return reversarVoucherConTx(tx, "JV-1"); }));
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction"), 0);
  EXPECT_EQ(b.cuenta("SELECT MAX(isApproved) + MAX(status) FROM acc_vaucher"), 0);
  EXPECT_EQ(b.real("SELECT balance3 FROM acc_monthly_balance WHERE COAID = 1020101"), 0);
  // Approved again, then its month closed: the reversal is refused.
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) { return aprobarVoucherConTx(tx, "JV-1", "1"); }));
  b.cerrarMes("202403");
  auto st = b.enTx([&](db::Tx& tx) { return reversarVoucherConTx(tx, "JV-1"); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(periodoDe(st.error()), "202403");
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction"), 2);
}

TEST(ContraAsiento, TakesTheOriginalsApprovalAndLeavesTheBooksAsBefore) {
  // Two vouchers of one document: JV-1 approved (cash 100 against sales, and
  // one-sided rows 30 / 30), JV-2 pending (cash 7 against sales).
  BaseContable b;
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-03-10", 1020101, 3010301, 100, 0, "F-9")));
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-03-10", 1020102, 0, 30, 0, "F-9")));
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-03-10", 3010301, 0, 0, 30, "F-9")));
    TRY_VOID(aprobarVoucherConTx(tx, "JV-1", "1"));
    return b.fila(tx, filaDe("JV-2", "2024-03-11", 1020101, 3010301, 7, 0, "F-9"));
  }));
  auto libros = [&] {
    return b.texto("SELECT GROUP_CONCAT(COAID || ':' || printf('%.2f', s), ' ') FROM (SELECT COAID, SUM(Debit - Credit) AS s "
                   "FROM acc_transaction GROUP BY COAID HAVING ROUND(s, 2) <> 0 ORDER BY COAID)") +
           "|" + b.texto("SELECT GROUP_CONCAT(COAID || ':' || printf('%.2f', balance3), ' ') FROM (SELECT COAID, balance3 FROM "
                         "acc_monthly_balance WHERE ROUND(balance3, 2) <> 0 ORDER BY COAID)");
  };
  ASSERT_EQ(libros(), "1020101:100.00 1020102:30.00 3010301:-130.00|1020101:100.00 1020102:30.00 3010301:130.00");
  ContraAsiento a, p;
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    ASSIGN_OR_RETURN(a, contraAsientoTx(tx, "JV-1", {"2024-03-20", "4", "Anulación de F-9", "JV"}));
    ASSIGN_OR_RETURN(p, contraAsientoTx(tx, "JV-2", {"2024-03-20", "4", "Anulación de F-9", "JV"}));
    return {};
  }));
  EXPECT_TRUE(a.aprobado);
  EXPECT_FALSE(p.aprobado);
  // The approved one's mirror reached the ledger: every balance is back to 0;
  // the pending one's stays pending with its original.
  EXPECT_EQ(libros(), "|");
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(COAID || '/' || RevCodde || '/' || Debit || '/' || Credit || '/' || "
                    "referenceNo || '/' || isApproved, ' ') FROM (SELECT * FROM acc_vaucher WHERE VNo = '" + a.vno +
                    "' ORDER BY ID)"),
            "1020101/3010301/0/100/F-9/1 1020102/0/0/30/F-9/1 3010301/0/30/0/F-9/1");
  EXPECT_EQ(b.texto("SELECT MAX(isApproved) || '/' || Vtype || '/' || Narration FROM acc_vaucher WHERE VNo = '" +
                    p.vno + "'"),
            "0/JV/Anulación de F-9");
  // An unknown number is not found; a closed month refuses and writes nothing.
  auto contra = [&](const std::string& vno, const std::string& fecha) {
    return b.enTx([&](db::Tx& tx) -> Status {
      auto r = contraAsientoTx(tx, vno, {fecha, "4", "x", "JV"});
      if (!r) return std::unexpected(r.error());
      return {};
    });
  };
  auto no = contra("JV-404", "2024-03-20");
  ASSERT_FALSE(no.has_value());
  EXPECT_TRUE(find(no.error(), ErrorKind::NotFound));
  b.cerrarMes("202404");
  const auto filas = b.cuenta("SELECT COUNT(*) FROM acc_vaucher");
  auto cerrado = contra("JV-1", "2024-04-02");
  ASSERT_FALSE(cerrado.has_value());
  EXPECT_EQ(periodoDe(cerrado.error()), "202404");
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_vaucher"), filas);
}

TEST(Borrado, OnlyPendingRowsGo) {
  BaseContable b;
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-03-10", 1020101, 3010301, 100, 0)));
    TRY_VOID(b.fila(tx, filaDe("JV-2", "2024-03-10", 1020101, 3010301, 100, 0)));
    return aprobarVoucherConTx(tx, "JV-1", "1");
  }));
  // An approved voucher and an unknown number are refused with the reason.
  auto aprobado = deleteVoucher(b.db(), "JV-1");
  ASSERT_FALSE(aprobado.has_value());
  EXPECT_EQ(statusDeError(aprobado.error(), 500), 409);
  EXPECT_EQ(aprobado.error().message(), "El comprobante JV-1 ya está en el mayor: revérselo antes de eliminarlo");
  ASSERT_TRUE(deleteVoucher(b.db(), "JV-2"));
  for (const char* vno : {"JV-2", "JV-404"}) {
    auto nada = deleteVoucher(b.db(), vno);
    ASSERT_FALSE(nada.has_value()) << vno;
    EXPECT_TRUE(is(nada.error(), ErrorKind::NotFound)) << vno;
    EXPECT_EQ(nada.error().message(), fmt::format("El comprobante {} no existe", vno));
  }
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(VNo) FROM acc_vaucher"), "JV-1");
  // Reversing an unknown number changes nothing and says so.
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    auto r = reversarVoucherConTx(tx, "JV-404");
    EXPECT_TRUE(!r && is(r.error(), ErrorKind::NotFound));
    return {};
  }));
}

// Property: after any sequence of postings, approvals and reversals,
//   1. the ledger holds exactly the transactions of the approved vouchers;
//   2. it balances to the cent;
//   3. every stored month column equals the account's balance at that
//      month's end, recomputed from the transactions.
TEST(Propiedad, ApprovalReversalAndMonthlyBalancesAgree) {
  for (unsigned semilla : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(semilla);
    BaseContable b;
    std::mt19937 rng(semilla);
    const std::int64_t cuentas[] = {1020101, 1020102, 3010301, 4021401, 5020201, 2010101};
    auto cualquiera = [&] { return cuentas[rng() % 6]; };
    auto importe = [&] { return static_cast<double>(rng() % 100000) / 100.0 + 0.01 * (rng() % 3); };
    int n = 0;
    std::vector<std::string> hechos;
    for (int paso = 0; paso < 120; ++paso) {
      const int accion = static_cast<int>(rng() % 4);
      if (accion == 0 || hechos.empty()) {
        const std::string fecha = fmt::format("2024-{:02}-{:02}", 1 + rng() % 12, 1 + rng() % 28);
        const std::string vno = fmt::format("JV-{}", ++n);
        const double a = importe(), c = importe();
        ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
          // A self-balancing row, and two one-sided rows that balance.
          TRY_VOID(b.fila(tx, filaDe(vno, fecha, cualquiera(), cualquiera(), a, 0)));
          TRY_VOID(b.fila(tx, filaDe(vno, fecha, cualquiera(), 0, c, 0)));
          return b.fila(tx, filaDe(vno, fecha, cualquiera(), 0, 0, c));
        }));
        hechos.push_back(vno);
      } else if (accion == 1 || accion == 2) {
        const std::string& vno = hechos[rng() % hechos.size()];
        ASSERT_TRUE(b.enTx([&](db::Tx& tx) { return aprobarVoucherConTx(tx, vno, "1"); }));
      } else {
        const std::string& vno = hechos[rng() % hechos.size()];
        ASSERT_TRUE(b.enTx([&](db::Tx& tx) { return reversarVoucherConTx(tx, vno); }));
      }
    }
    // 1.
    EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction t WHERE NOT EXISTS (SELECT 1 FROM acc_vaucher v "
                       "WHERE v.VNo = t.VNo AND v.isApproved = 1)"),
              0);
    EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_vaucher v WHERE v.isApproved = 1 AND NOT EXISTS "
                       "(SELECT 1 FROM acc_transaction t WHERE t.vid = v.id)"),
              0);
    // 2.
    EXPECT_EQ(round2(b.real("SELECT COALESCE(SUM(Debit),0) FROM acc_transaction")),
              round2(b.real("SELECT COALESCE(SUM(Credit),0) FROM acc_transaction")));
    // 3.
    auto filas = b.db()->query("SELECT b.*, c.HeadType FROM acc_monthly_balance b JOIN acc_coa c ON c.HeadCode = b.COAID");
    ASSERT_TRUE(filas.has_value());
    EXPECT_GT(filas->size(), 0u);
    for (const auto& f : *filas) {
      const std::string tipo = f["HeadType"].text();
      for (int m = 1; m <= 12; ++m) {
        const std::string fin = fmt::format("2024-{:02}-31", m);
        const double neto = b.real(
            "SELECT COALESCE(SUM(Debit),0) - COALESCE(SUM(Credit),0) FROM acc_transaction WHERE COAID = ? "
            "AND SUBSTR(VDate,1,10) <= ?",
            {f["COAID"].text(), fin});
        const double esperado = round2((tipo == "A" || tipo == "E") ? neto : -neto);
        EXPECT_EQ(f[fmt::format("balance{}", m)].real(), esperado) << f["COAID"].text() << " mes " << m;
      }
    }
  }
}

// Property: the monthly sums the database keeps beside acc_transaction, and
// the balances refreshed from them, equal a full recomputation over the
// transactions after any mix of what writes the ledger: postings across
// three years, approvals, reversals, deletions of pending vouchers, months
// closed and reopened (refused writes roll back), rolled-back transactions,
// and rows written, changed and deleted directly as opening balances and
// till sales do (approved or not, with null dates or amounts).
TEST(Propiedad, RunningMonthlySumsEqualARecomputationAfterAnyMix) {
  for (unsigned semilla : {11u, 12u, 13u}) {
    SCOPED_TRACE(semilla);
    BaseContable b;
    std::mt19937 rng(semilla);
    const std::int64_t cuentas[] = {1020101, 1020102, 3010301, 4021401, 5020201, 2010101};
    auto cualquiera = [&] { return cuentas[rng() % 6]; };
    auto importe = [&] { return static_cast<double>(rng() % 100000) / 100.0 + 0.01 * (rng() % 3); };
    auto fecha = [&] { return fmt::format("{}-{:02}-{:02}", 2023 + rng() % 3, 1 + rng() % 12, 1 + rng() % 28); };
    const char* aprobado[] = {"1", "yes", "Approved", "0", "no"};
    int n = 0;
    std::vector<std::string> hechos;
    for (int paso = 0; paso < 250; ++paso) {
      switch (rng() % 9) {
        case 0: {
          const std::string f = fecha(), vno = fmt::format("JV-{}", ++n);
          const double a = importe(), c = importe();
          const auto st = b.enTx([&](db::Tx& tx) -> Status {
            TRY_VOID(b.fila(tx, filaDe(vno, f, cualquiera(), cualquiera(), a, 0)));
            TRY_VOID(b.fila(tx, filaDe(vno, f, cualquiera(), 0, c, 0)));
            return b.fila(tx, filaDe(vno, f, cualquiera(), 0, 0, c));
          });
          if (st) hechos.push_back(vno);
          break;
        }
        case 1:
        case 2:
          if (!hechos.empty()) {
            const std::string& vno = hechos[rng() % hechos.size()];
            (void)b.enTx([&](db::Tx& tx) { return aprobarVoucherConTx(tx, vno, "1"); });
          }
          break;
        case 3:
          if (!hechos.empty()) {
            const std::string& vno = hechos[rng() % hechos.size()];
            (void)b.enTx([&](db::Tx& tx) { return reversarVoucherConTx(tx, vno); });
          }
          break;
        case 4:
          if (!hechos.empty()) {
            // Only a pending voucher goes; one already gone or in the
            // ledger is refused with its reason and changes nothing.
            auto d = deleteVoucher(b.db(), hechos[rng() % hechos.size()]);
            if (!d) {
              ASSERT_TRUE(is(d.error(), ErrorKind::NotFound) || statusDeError(d.error(), 500) == 409)
                  << d.error().message();
            }
          }
          break;
        case 5: {
          const std::string periodo = fecha().substr(0, 7);
          const std::string p = periodo.substr(0, 4) + periodo.substr(5, 2);
          if (rng() % 3 == 0) b.cerrarMes(p);
          else b.ejecutar("UPDATE acc_period_close SET status = 'reopened' WHERE period = ?", {p});
          break;
        }
        case 6: {
          // A direct row, as an opening balance or a till sale writes it.
          const double d = rng() % 2 ? importe() : 0, c = d == 0 ? importe() : 0;
          db::Value vdate = rng() % 10 == 0 ? db::Value() : db::Value(fecha());
          db::Value debe = rng() % 10 == 0 ? db::Value() : db::Value(d);
          b.ejecutar("INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsPosted, IsAppove) "
                     "VALUES ('OB-1', 'OB', ?, ?, ?, ?, '1', ?)",
                     {vdate, std::to_string(cualquiera()), debe, c, aprobado[rng() % 5]});
          break;
        }
        case 7: {
          // A direct change of one row: approval flag, amount, date or account.
          const std::int64_t id = b.cuenta("SELECT ID FROM acc_transaction ORDER BY random() LIMIT 1");
          if (id <= 0) break;
          switch (rng() % 4) {
            case 0: b.ejecutar("UPDATE acc_transaction SET IsAppove = ? WHERE ID = ?", {aprobado[rng() % 5], id}); break;
            case 1: b.ejecutar("UPDATE acc_transaction SET Debit = ? WHERE ID = ?", {importe(), id}); break;
            case 2: b.ejecutar("UPDATE acc_transaction SET VDate = ? WHERE ID = ?", {fecha(), id}); break;
            default:
              b.ejecutar("UPDATE acc_transaction SET COAID = ? WHERE ID = ?", {std::to_string(cualquiera()), id});
          }
          break;
        }
        default: {
          // Written and rolled back: the running sums go with it.
          auto tx = b.db()->begin();
          ASSERT_TRUE(tx.has_value());
          ASSERT_TRUE(tx->exec("INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove) "
                               "VALUES ('X-1', 'X', ?, ?, 1000, 0, '1')",
                               {fecha(), std::to_string(cualquiera())}));
          ASSERT_TRUE(tx->exec("DELETE FROM acc_transaction WHERE ID IN (SELECT ID FROM acc_transaction ORDER BY "
                               "random() LIMIT 2)"));
          tx->rollback();
        }
      }
    }
    // The running sums, row for row, against the transactions.
    auto esperado = b.db()->query(
        "SELECT COAID, SUBSTR(VDate,1,4) AS anio, CAST(SUBSTR(VDate,6,2) AS INTEGER) AS mes, "
        "COALESCE(SUM(Debit),0) - COALESCE(SUM(Credit),0) AS neto FROM acc_transaction "
        "WHERE IsAppove IN ('1','yes','Yes','Approved','approved') AND VDate IS NOT NULL GROUP BY 1, 2, 3");
    ASSERT_TRUE(esperado.has_value());
    EXPECT_GT(esperado->size(), 10u);
    for (const auto& f : *esperado) {
      const double kept = b.real(
          "SELECT COALESCE(SUM(neto + compensacion), 0) FROM acc_transaction_month WHERE COAID = ? AND anio = ? AND "
          "mes = ?",
          {f["COAID"].text(), f["anio"].text(), f["mes"].integer()});
      EXPECT_NEAR(kept, f["neto"].real(), 1e-6) << f["COAID"].text() << " " << f["anio"].text() << "-" << f["mes"].text();
    }
    EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction_month m WHERE abs(neto + compensacion) > 1e-6 AND NOT "
                       "EXISTS (SELECT 1 FROM acc_transaction t WHERE t.COAID = m.COAID AND SUBSTR(t.VDate,1,4) = "
                       "m.anio AND t.IsAppove IN ('1','yes','Yes','Approved','approved'))"),
              0);
    // The balances refreshed from them, against the whole-history sums.
    for (std::int64_t cuenta : cuentas)
      for (int anio : {2023, 2024, 2025}) {
        SCOPED_TRACE(fmt::format("{} {}", cuenta, anio));
        ASSERT_TRUE(b.enTx([&](db::Tx& tx) { return storeTransactionSummary(tx, cuenta, fmt::format("{}-06-15", anio)); }));
        const std::string tipo = b.texto("SELECT HeadType FROM acc_coa WHERE HeadCode = ?", {cuenta});
        auto fila = b.db()->queryRow("SELECT * FROM acc_monthly_balance WHERE COAID = ?", {cuenta});
        ASSERT_TRUE(fila.has_value() && fila->has_value());
        for (int m = 1; m <= 12; ++m) {
          const double neto = b.real(
              "SELECT COALESCE(SUM(Debit),0) - COALESCE(SUM(Credit),0) FROM acc_transaction WHERE COAID = ? AND "
              "IsAppove IN ('1','yes','Yes','Approved','approved') AND (SUBSTR(VDate,1,4) < ? OR "
              "(SUBSTR(VDate,1,4) = ? AND CAST(SUBSTR(VDate,6,2) AS INTEGER) <= ?))",
              {std::to_string(cuenta), std::to_string(anio), std::to_string(anio), m});
          EXPECT_EQ((**fila)[fmt::format("balance{}", m)].real(), round2((tipo == "A" || tipo == "E") ? neto : -neto))
              << "mes " << m;
        }
      }
  }
}

// The balances are refreshed from the monthly sums read account by account;
// they were read for all the accounts at once and summed by one GROUP BY.
// The figures must not move by a bit: the sums here are any doubles (tenths
// of a cent in the billions, so that a total which differs in its last bit
// rounds to another cent now and then), over thirty years, with months 0
// and 13 of hand-written rows, and account texts that only look like the
// account's.
TEST(Propiedad, BalancesEqualTheGroupedReadOfTheMonthlySumsToTheBit) {
  BaseContable b;
  std::vector<std::int64_t> cuentas;
  auto plan = b.db()->query("SELECT HeadCode FROM acc_coa ORDER BY HeadCode LIMIT 40");
  ASSERT_TRUE(plan.has_value());
  for (const auto& f : *plan) cuentas.push_back(f[0].integer());
  cuentas.push_back(999999901);  // not in the chart
  std::vector<std::string> textos;
  for (auto c : cuentas) textos.push_back(std::to_string(c));
  textos.push_back("0" + textos.front());
  textos.push_back(textos.back() + " ");
  std::mt19937_64 rng(21);
  auto suma = [&] {
    return static_cast<double>(static_cast<std::int64_t>(rng() % 20'000'000'000'001ULL) - 10'000'000'000'000LL) /
           1000.0;
  };
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    for (int i = 0; i < 20000; ++i)
      TRY_VOID(tx.exec("INSERT INTO acc_transaction_month (COAID, anio, mes, neto, compensacion) VALUES (?, ?, ?, ?, ?) "
                       "ON CONFLICT DO UPDATE SET neto = neto + excluded.neto",
                       {textos[rng() % textos.size()], std::to_string(2000 + rng() % 30),
                        static_cast<std::int64_t>(rng() % 14), suma(), rng() % 4 == 0 ? suma() / 1e9 : 0.0}));
    return {};
  }));
  // The grouped read, as the balances were refreshed from it.
  auto agrupado = [&](std::int64_t cuenta, const std::string& anio) {
    std::array<double, 13> mov{};
    auto filas = b.db()->query(
        "SELECT COAID, CASE WHEN anio < ? THEN 0 ELSE mes END AS m, COALESCE(SUM(neto + compensacion),0) AS neto "
        "FROM acc_transaction_month WHERE COAID IN (?, ?) AND anio <= ? GROUP BY COAID, m",
        {anio, std::to_string(cuenta), std::to_string(cuenta), anio});
    EXPECT_TRUE(filas.has_value());
    if (filas)
      for (const auto& f : *filas)
        if (f[1].integer() >= 0 && f[1].integer() <= 12) mov[static_cast<std::size_t>(f[1].integer())] += f[2].real();
    const std::string tipo = b.texto("SELECT HeadType FROM acc_coa WHERE HeadCode = ?", {cuenta});
    const double signo = tipo == "<sin fila>" ? 0.0 : (tipo == "A" || tipo == "E") ? 1.0 : -1.0;
    std::array<double, 12> saldo{};
    double acumulado = mov[0];
    for (int m = 1; m <= 12; ++m) {
      acumulado += mov[static_cast<std::size_t>(m)];
      saldo[static_cast<std::size_t>(m - 1)] = signo == 0 ? 0.0 : round2(signo * acumulado);
    }
    return saldo;
  };
  int distintos = 0;
  for (std::int64_t cuenta : cuentas)
    for (int anio = 2000; anio < 2030; ++anio) {
      ASSERT_TRUE(b.enTx([&](db::Tx& tx) { return storeTransactionSummary(tx, cuenta, fmt::format("{}-03-15", anio)); }));
      const auto esperado = agrupado(cuenta, std::to_string(anio));
      auto fila = b.db()->queryRow("SELECT * FROM acc_monthly_balance WHERE COAID = ?", {cuenta});
      ASSERT_TRUE(fila.has_value() && fila->has_value());
      for (int m = 1; m <= 12; ++m)
        if ((**fila)[fmt::format("balance{}", m)].real() != esperado[static_cast<std::size_t>(m - 1)]) {
          ++distintos;
          ADD_FAILURE() << cuenta << " " << anio << " mes " << m << ": " << (**fila)[fmt::format("balance{}", m)].text()
                        << " guardado, " << esperado[static_cast<std::size_t>(m - 1)] << " agrupado";
          if (distintos > 5) return;
        }
    }
}

// The month sums' triggers upsert their row in one statement; they created
// it with zeros and then added the amount. The same writes on a database
// with each pair of triggers leave the same month rows, to the bit and the
// type, and fail or succeed alike: new and kept months, amounts in cents or
// not, integers, texts, NULLs and huge ones, approved or not, changed,
// deleted, and written under each conflict clause.
TEST(Propiedad, MonthSumsInOneStatementEqualTheTwoStatementsToTheBit) {
  BaseContable dos, una;
  ASSERT_TRUE(test::aplicarMigraciones(una.db(), {"v0600_ledger_sumas_del_mes_en_una_sentencia.sql"}).has_value());
  ASSERT_NE(dos.texto("SELECT sql FROM sqlite_master WHERE name = 'trg_acc_transaction_month_alta'"),
            una.texto("SELECT sql FROM sqlite_master WHERE name = 'trg_acc_transaction_month_alta'"));
  std::mt19937_64 rng(31);
  const char* cuentas[] = {"1020101", "3010301", "4010101", "5020701"};
  const char* aprobado[] = {"1", "yes", "Approved", "0", "no"};
  const char* clausulas[] = {"INSERT", "INSERT", "INSERT", "INSERT OR REPLACE", "INSERT OR IGNORE", "REPLACE"};
  auto importe = [&]() -> db::Value {
    switch (rng() % 8) {
      case 0: return db::Value();
      case 1: return db::Value(static_cast<std::int64_t>(rng() % 100000));
      case 2: return db::Value(std::to_string(rng() % 1000) + ".5");
      case 3: return db::Value(static_cast<double>(rng() % 100000000) / 1000.0 * 1e6);
      case 4: return db::Value(0.0);
      default: return db::Value(static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) / 100.0);
    }
  };
  auto fecha = [&] { return fmt::format("{}-{:02}-{:02}", 2023 + rng() % 2, 1 + rng() % 12, 1 + rng() % 28); };
  for (int paso = 0; paso < 3000; ++paso) {
    std::string sql;
    db::Args args;
    switch (rng() % 6) {
      case 0:
      case 1:
      case 2:
        sql = std::string(clausulas[rng() % 6]) +
              " INTO acc_transaction (ID, VNo, VDate, COAID, Debit, Credit, IsAppove) VALUES (?, 'X', ?, ?, ?, ?, ?)";
        args = {static_cast<std::int64_t>(1 + rng() % 400), rng() % 20 == 0 ? db::Value() : db::Value(fecha()),
                cuentas[rng() % 4], importe(), importe(), aprobado[rng() % 5]};
        break;
      case 3:
        sql = "UPDATE acc_transaction SET Debit = ?, Credit = ? WHERE ID = ?";
        args = {importe(), importe(), static_cast<std::int64_t>(1 + rng() % 400)};
        break;
      case 4:
        sql = "UPDATE acc_transaction SET VDate = ?, COAID = ?, IsAppove = ? WHERE ID = ?";
        args = {fecha(), cuentas[rng() % 4], aprobado[rng() % 5], static_cast<std::int64_t>(1 + rng() % 400)};
        break;
      default:
        sql = "DELETE FROM acc_transaction WHERE ID = ?";
        args = {static_cast<std::int64_t>(1 + rng() % 400)};
    }
    auto a = dos.db()->exec(sql, args), b = una.db()->exec(sql, args);
    ASSERT_EQ(a.has_value(), b.has_value()) << paso << ": " << sql << (a ? "" : " " + a.error().message())
                                            << (b ? "" : " " + b.error().message());
  }
  const std::string meses =
      "SELECT COAID, anio, mes, typeof(neto), typeof(compensacion), neto, compensacion FROM acc_transaction_month "
      "ORDER BY 1, 2, 3";
  auto a = dos.db()->query(meses), b = una.db()->query(meses);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), b->size());
  EXPECT_GT(a->size(), 60u);
  for (std::size_t i = 0; i < a->size(); ++i) {
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(a->rows[i][k].text(), b->rows[i][k].text()) << "fila " << i;
    for (std::size_t k = 5; k < 7; ++k) EXPECT_EQ(a->rows[i][k].real(), b->rows[i][k].real()) << "fila " << i;
  }
}

// ---------------------------------------------------------------- without a request

TEST(SinPeticion, TypedWriterPostsTheDateItIsGiven) {
  BaseContable b;
  struct Caso {
    const char* fecha;
    const char* guardada;  // nullptr = refused, nothing written
  } casos[] = {{"2024-03-05", "2024-03-05"}, {"2024-03-06 10:20:00", "2024-03-06"}, {"", nullptr}, {"2024-02-30", nullptr}};
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.fecha);
    const std::string vno = fmt::format("JV-{}", ++n);
    auto st = b.enTx([&](db::Tx& tx) {
      return insertarFilaVoucherTx(tx, "7", filaDe(vno, c.fecha, 1020101, 3010301, 12.345, 0));
    });
    ASSERT_EQ(st.has_value(), c.guardada != nullptr);
    EXPECT_EQ(b.texto("SELECT SUBSTR(VDate,1,10) FROM acc_vaucher WHERE VNo = ?", {vno}),
              c.guardada ? c.guardada : "<sin fila>");
  }
  EXPECT_EQ(b.real("SELECT Debit FROM acc_vaucher WHERE VNo = 'JV-1'"), 12.35);
}

// A voucher's rows written together: in order, in cents, each with its own
// date; a row dated in a closed month or on no real date refuses them all
// before any is written.
TEST(SinPeticion, SeveralRowsAreWrittenInOrderOrNotAtAll) {
  BaseContable b;
  b.cerrarMes("202403");
  const std::vector<VoucherRow> buenas = {filaDe("JV-1", "2024-04-02", 1020101, 3010301, 10.004, 0),
                                          filaDe("JV-1", "2024-04-02", 1020102, 3010301, 0.1 + 0.2, 0),
                                          filaDe("JV-1", "2024-05-01", 1020103, 3010301, 7, 0)};
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) { return insertarFilasVoucherTx(tx, "7", buenas); }));
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(COAID || ':' || Debit || ':' || SUBSTR(VDate,1,10) || ':' || CreateBy, ' ') "
                    "FROM (SELECT * FROM acc_vaucher ORDER BY id)"),
            "1020101:10:2024-04-02:7 1020102:0.3:2024-04-02:7 1020103:7:2024-05-01:7");
  for (const char* mala : {"2024-03-15", "2024-04-31"}) {
    SCOPED_TRACE(mala);
    auto filas = buenas;
    for (auto& f : filas) f.VNo = "JV-2";
    filas.back().VDate = mala;
    // Refused before writing: even the transaction holds none of the rows.
    std::int64_t dentro = -1;
    auto st = b.enTx([&](db::Tx& tx) -> Status {
      auto r = insertarFilasVoucherTx(tx, "7", filas);
      auto n = tx.scalar("SELECT COUNT(*) FROM acc_vaucher WHERE VNo = 'JV-2'");
      if (n && *n) dentro = (*n)->integer();
      return r;
    });
    EXPECT_FALSE(st.has_value());
    EXPECT_EQ(dentro, 0);
  }
}

// Approving a document's vouchers in one pass leaves exactly the rows that
// approving them one by one leaves: the ledger transactions, the month
// balances (their ids too: a balance row is created where the first voucher
// touching it would create it) and the vouchers' marks.
TEST(Aprobacion, OnePassLeavesWhatOneByOneLeaves) {
  auto sembrar = [](BaseContable& b) {
    ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
      TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-02-01", 1020101, 3010301, 500, 0)));
      TRY_VOID(aprobarVoucherConTx(tx, "JV-1", "1"));  // approved before
      TRY_VOID(b.fila(tx, filaDe("JV-2", "2024-03-10", 1020101, 3010301, 100, 0)));
      TRY_VOID(b.fila(tx, filaDe("JV-2", "2024-03-10", 5020701, 0, 16, 0)));
      TRY_VOID(b.fila(tx, filaDe("JV-2", "2024-03-10", 1020801, 0, 0, 16)));
      TRY_VOID(b.fila(tx, filaDe("JV-3", "2025-01-05", 1020801, 1020101, 40, 0)));
      TRY_VOID(b.fila(tx, filaDe("JV-4", "2023-12-31", 1020102, 0, 7.5, 0)));
      return b.fila(tx, filaDe("JV-4", "2023-12-31", 3010301, 0, 0, 7.5));
    }));
  };
  const std::vector<std::string> vnos{"JV-2", "JV-1", "JV-404", "JV-3", "JV-4", "JV-2"};
  BaseContable uno, junto;
  sembrar(uno);
  sembrar(junto);
  ASSERT_TRUE(uno.enTx([&](db::Tx& tx) -> Status {
    for (const auto& v : vnos) TRY_VOID(aprobarVoucherConTx(tx, v, "5"));
    return {};
  }));
  ASSERT_TRUE(junto.enTx([&](db::Tx& tx) { return aprobarVouchersTx(tx, vnos, "5"); }));
  for (const char* sql :
       {"SELECT id, vid, fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, chequeNo, chequeDate, isHonour, "
        "ledgerComment, Debit, Credit, IsPosted, CreateBy, IsAppove, RevCodde, subType, subCode FROM acc_transaction "
        "ORDER BY id",
        "SELECT id, fyear, COAID, balance1, balance2, balance3, balance4, balance5, balance6, balance7, balance8, "
        "balance9, balance10, balance11, balance12 FROM acc_monthly_balance ORDER BY id",
        "SELECT id, VNo, isApproved, status, approvedBy FROM acc_vaucher ORDER BY id",
        "SELECT COAID, anio, mes, neto + compensacion FROM acc_transaction_month ORDER BY 1, 2, 3"}) {
    SCOPED_TRACE(sql);
    auto a = uno.db()->query(sql), j = junto.db()->query(sql);
    ASSERT_TRUE(a && j);
    ASSERT_EQ(a->size(), j->size());
    for (std::size_t i = 0; i < a->size(); ++i)
      for (std::size_t k = 0; k < a->rows[i].size(); ++k)
        EXPECT_EQ(a->rows[i][k].text(), j->rows[i][k].text()) << "fila " << i << ", " << a->columns[k];
  }
  EXPECT_EQ(junto.cuenta("SELECT COUNT(*) FROM acc_transaction"), 2 + 4 + 2 + 2);
}

// The claim takes the pass's pending rows and no other: not another
// voucher's pending row written among them, nor a row of the same voucher
// already approved (by hand) between its pending ones.
TEST(Aprobacion, TheClaimTakesOnlyThePassPendingRows) {
  BaseContable b;
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-02-10", 1020101, 3010301, 10, 0)));
    TRY_VOID(b.fila(tx, filaDe("JV-2", "2024-02-10", 1020101, 3010301, 20, 0)));
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-02-10", 1020101, 3010301, 30, 0)));
    TRY_VOID(b.fila(tx, filaDe("JV-3", "2024-02-10", 1020101, 3010301, 40, 0)));
    TRY_VOID(b.fila(tx, filaDe("JV-3", "2024-02-10", 1020101, 3010301, 50, 0)));
    TRY_VOID(b.fila(tx, filaDe("JV-3", "2024-02-10", 1020101, 3010301, 60, 0)));
    return b.fila(tx, filaDe("JV-4", "2024-02-10", 1020101, 3010301, 70, 0));
  }));
  b.ejecutar("UPDATE acc_vaucher SET isApproved = 1, approvedBy = 9, status = 1 WHERE Debit = 50");
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) { return aprobarVouchersTx(tx, {"JV-1", "JV-3"}, "5"); }));
  auto filas = b.db()->query("SELECT Debit, isApproved, approvedBy FROM acc_vaucher ORDER BY id");
  ASSERT_TRUE(filas.has_value());
  std::vector<std::string> estado;
  for (const auto& f : *filas) estado.push_back(f[0].text() + ":" + f[1].text() + ":" + f[2].text());
  EXPECT_EQ(estado, (std::vector<std::string>{"10:1:5", "20:0:", "30:1:5", "40:1:5", "50:1:9", "60:1:5", "70:0:"}));
  // JV-1's two rows and JV-3's three (the one approved by hand goes to the
  // ledger with its voucher), each with its mirror.
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction"), 2 * 5);
}

TEST(Aprobacion, OnePassStopsAtTheFirstVoucherRefusedAndWritesNothing) {
  BaseContable b;
  ASSERT_TRUE(b.enTx([&](db::Tx& tx) -> Status {
    TRY_VOID(b.fila(tx, filaDe("JV-1", "2024-02-10", 1020101, 3010301, 10, 0)));
    TRY_VOID(b.fila(tx, filaDe("JV-2", "2024-02-10", 1020101, 0, 100, 0)));
    TRY_VOID(b.fila(tx, filaDe("JV-2", "2024-02-10", 3010301, 0, 0, 99.99)));
    return b.fila(tx, filaDe("JV-3", "2024-03-10", 1020101, 3010301, 10, 0));
  }));
  b.cerrarMes("202403");
  // Each in turn would refuse JV-2 first; the pass says the same.
  auto st = b.enTx([&](db::Tx& tx) { return aprobarVouchersTx(tx, {"JV-1", "JV-2", "JV-3"}, "1"); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(),
            "el comprobante JV-2 no cuadra: Débito (Bs. 100,00) y Crédito (Bs. 99,99) no cuadran, diferencia Bs. 0,01");
  st = b.enTx([&](db::Tx& tx) { return aprobarVouchersTx(tx, {"JV-3", "JV-1"}, "1"); });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(periodoDe(st.error()), "202403");
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction"), 0);
  EXPECT_EQ(b.cuenta("SELECT MAX(isApproved) FROM acc_vaucher"), 0);
}

// The posting accounts kept on the server follow a change made through
// another connection to the same file, and never one rolled back.
TEST(SinPeticion, KeptPostingAccountsFollowTheSettingsStamp) {
  BaseContable b;
  auto run = test::aplicarMigraciones(b.db(), {"schema_ve_fiscal.sql", "schema_z_fiscal_sello_ajustes.sql"});
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->warnings, 0);
  registerLedgerRoutes(*b.srv);  // makes the server's cache
  auto ventas = [&]() -> std::int64_t {
    auto p = predefineAccountTx(*b.srv, *b.db());
    return p ? p->SalesCode : -1;
  };
  const std::int64_t antes = ventas();
  EXPECT_GT(antes, 0);
  // Another connection, as a sqlite3 shell would be.
  auto otra = db::OpenSQLite((b.dir() / "empresa.sqlite3").string());
  ASSERT_TRUE(otra.has_value());
  ASSERT_TRUE((*otra)->exec("UPDATE acc_predefine_account SET salesCode = 4010102"));
  EXPECT_EQ(ventas(), 4010102);
  // A change rolled back: seen inside its transaction, gone after it.
  {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->exec("UPDATE acc_predefine_account SET salesCode = 4010103"));
    auto p = predefineAccountTx(*b.srv, *tx);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->SalesCode, 4010103);
  }
  EXPECT_EQ(ventas(), 4010102);
  // Unchanged settings are served from memory: a column the read needs is
  // gone behind the stamp's back (a schema change fires no trigger), and the
  // kept value still answers.
  ASSERT_TRUE((*otra)->exec("ALTER TABLE acc_predefine_account DROP COLUMN prov_state_tax"));
  EXPECT_EQ(ventas(), 4010102);
  EXPECT_FALSE(predefineAccountTx(*b.db()).has_value());
  (*otra)->close();
}

}  // namespace
}  // namespace kovra::web
