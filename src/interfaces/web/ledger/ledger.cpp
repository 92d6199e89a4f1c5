// Journal vouchers: numbering, the writing of rows, approval into the
// ledger, reversal, and the monthly balances.
//
// The invariant this file keeps: every voucher that reaches the ledger
// balances to the cent. Definitions:
//   - a voucher is the set of acc_vaucher rows sharing one VNo;
//   - a row with a contra account (RevCodde ≠ 0) is a whole double entry:
//     approval writes its amounts on COAID and the same amounts swapped on
//     RevCodde;
//   - a row without one (RevCodde = 0) is one side only.
// Invariants:
//   1. amounts are stored in cents (round2 per row, as the decimal(18,2)
//      columns hold them), so sums of stored rows carry no binary residue
//      beyond what round2 of the total removes;
//   2. approval refuses a voucher whose one-sided rows do not add up
//      (round2 of the debits = round2 of the credits); the self-balancing
//      rows cannot unbalance it;
//   3. a voucher is approved whole or not at all: the claim, the
//      transactions and the balances share the caller's transaction;
//   4. one number, one voucher: a number some voucher already carries is
//      never handed out again;
//   5. nothing is written into a closed month: every row passes the
//      closed-period guard when it is written, approved or reversed.
#include "interfaces/web/ledger/ledger.h"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

// The decimal integer at the start of `s` (blanks skipped); 0 when none.
std::int64_t enteroInicial(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  std::int64_t n = 0;
  bool alguno = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (n > (INT64_MAX - 9) / 10) break;
    n = n * 10 + (s[i] - '0');
    alguno = true;
  }
  return alguno ? n : 0;
}

db::Value textoONulo(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

}  // namespace

// ---------------------------------------------------------------- numbering

std::int64_t voucherPiso(db::Tx& tx, std::string_view vtype) {
  auto r = tx.scalar("SELECT VNo FROM acc_vaucher WHERE Vtype = ? ORDER BY id DESC LIMIT 1", {vtype});
  if (!r || !*r || (*r)->isNull()) return 0;
  const std::string vno = (*r)->text();
  const auto guion = vno.find('-');
  if (guion == std::string::npos) return 0;
  return enteroInicial(std::string_view(vno).substr(guion + 1));
}

// Next number:
//   1. the floor is the number of the type's latest row;
//   2. the counter "voucher:"+type answers a number above it and above
//      everything it answered before;
//   3. a counter failure falls back to floor + 1;
//   4. a number already carried by a voucher of the type is refused: the
//      caller rolls back rather than write a second voucher under it.
Result<std::string> nextVoucherNoTx(db::Tx& tx, std::string_view vtype) {
  // 1.
  const std::int64_t piso = voucherPiso(tx, vtype);
  // 2, 3.
  std::int64_t n = 0;
  if (auto r = reservarConsecutivoTx(tx, fmt::format("voucher:{}", vtype), piso); r) {
    n = *r;
  } else {
    KLOG("contabilidad: contador de comprobantes {} no disponible, se usa {}: {}", vtype, piso + 1, r.error());
    n = piso + 1;
  }
  std::string vno = fmt::format("{}-{}", vtype, n);
  // 4.
  // By the number's index: the type's index holds every voucher of the type,
  // and a count through it would read them all.
  auto usado = tx.scalar("SELECT COUNT(*) FROM acc_vaucher WHERE VNo = ? AND +Vtype = ?", {vno, vtype});
  if (!usado) return std::unexpected(usado.error().wrapped(fmt::format("comprobando el número {}: ", vno)));
  if (*usado && (**usado).integer() > 0)
    return fail(fmt::format("el número de comprobante {} ya pertenece a otro comprobante: no se pudo reservar un "
                            "número nuevo del tipo {}",
                            vno, vtype));
  return vno;
}

// ---------------------------------------------------------------- rows

std::string fechaDelDocumento(const Server& s, http::Request& r) {
  for (const char* campo :
       {"invoice_date", "purchase_date", "payment_date", "transaction_date", "date", "period_from", "collection_date"}) {
    std::string v = trim(r.formValue(campo));
    if (!v.empty()) return v;
  }
  return today(s);
}

std::int64_t voucherCreateBy(std::string_view userID) { return naturalOCero(userID); }

namespace {

// The shared body of both row writers; `conMoneda` writes the row's
// currency and rate (the payroll writer), else the columns keep their
// defaults.
Status escribirFilaTx(db::Tx& tx, std::string_view createBy, const VoucherRow& row, const std::string& fechaDada,
                      bool conMoneda) {
  // The date must be a real one before the guard reads its month: a text
  // like 31/03/2024 would otherwise be checked against some other month.
  auto fecha = fechaContable(fechaDada);
  if (!fecha)
    return std::unexpected(validationError(
        fmt::format("la fecha {} del comprobante {} no es una fecha válida (AAAA-MM-DD)", quote(fechaDada), row.VNo)));
  TRY_VOID(exigirPeriodoAbiertoTx(tx, *fecha));

  std::string moneda;
  double tasa = 1;
  if (conMoneda) {
    moneda = trim(row.CurrencyCode).empty() ? "VES" : row.CurrencyCode;
    tasa = row.ExchangeRate == 0 ? 1 : row.ExchangeRate;
  }
  // Invariant 1: the stored amounts are cents.
  db::Args args{financialYear(tx),
                row.VNo,
                row.Vtype,
                row.ReferenceNo,
                *fecha,
                row.COAID,
                row.Narration,
                row.LedgerComment,
                round2(row.Debit),
                round2(row.Credit),
                row.RevCodde,
                row.SubType,
                row.SubCode,
                row.ChequeNo,
                textoONulo(row.ChequeDate),
                voucherCreateBy(createBy),
                now(tx)};
  std::string sql =
      "INSERT INTO acc_vaucher (fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, ledgerComment, Debit, "
      "Credit, RevCodde, subType, subCode, chequeNo, chequeDate, CreateBy, CreateDate, isApproved, status";
  if (conMoneda) {
    sql += ", currency_code, exchange_rate) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,0,?,?)";
    args.emplace_back(moneda);
    args.emplace_back(tasa);
  } else {
    sql += ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,0)";
  }
  if (auto ins = tx.exec(sql, args); !ins) return std::unexpected(ins.error());
  return {};
}

}  // namespace

Status insertVoucherRowTx(Server& s, http::Request& r, db::Tx& tx, std::string_view createBy, const VoucherRow& row) {
  return escribirFilaTx(tx, createBy, row, row.VDate.empty() ? fechaDelDocumento(s, r) : row.VDate, false);
}

Status insertVoucherRow(Server&, http::Request&, db::Tx& tx, std::string_view createBy, const VoucherRow& row) {
  return escribirFilaTx(tx, createBy, row, row.VDate.empty() ? today(tx) : row.VDate, true);
}

// ---------------------------------------------------------------- posting roles and sub-ledgers

Result<PredefineAccount> predefineAccountTx(db::Executor& q) {
  auto fila = q.queryRow(
      "SELECT cashCode, bankCode, purchaseCode, salesCode, serviceCode, customerCode, supplierCode, "
      "costs_of_good_solds, vat, tax, inventoryCode, salary_code, prov_state_tax FROM acc_predefine_account "
      "ORDER BY id LIMIT 1");
  if (!fila) return std::unexpected(fila.error().wrapped("acc_predefine_account missing: "));
  if (!*fila) return std::unexpected(errSinFilas().wrapped("acc_predefine_account missing: "));
  const db::Row& f = **fila;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i].isNull())
      return fail(fmt::format("acc_predefine_account missing: la columna {} está vacía", f.columns()[i]));
  PredefineAccount p;
  p.CashCode = f["cashCode"].integer();
  p.BankCode = f["bankCode"].integer();
  p.PurchaseCode = f["purchaseCode"].integer();
  p.SalesCode = f["salesCode"].integer();
  p.ServiceCode = f["serviceCode"].integer();
  p.CustomerCode = f["customerCode"].integer();
  p.SupplierCode = f["supplierCode"].integer();
  p.COGSCode = f["costs_of_good_solds"].integer();
  p.VatCode = f["vat"].integer();
  p.TaxCode = f["tax"].integer();
  p.InventoryCode = f["inventoryCode"].integer();
  p.SalaryCode = f["salary_code"].integer();
  p.ProvStateTaxCode = f["prov_state_tax"].integer();
  // The later roles: a database without their columns leaves them 0.
  if (auto tarde = q.queryRow(
          "SELECT supplies_inventory_code, supplies_expense_code, service_expense_code, purchase_vat_code, "
          "igtf_code FROM acc_predefine_account ORDER BY id LIMIT 1");
      tarde && *tarde) {
    const db::Row& t = **tarde;
    p.SuppliesInventoryCode = t["supplies_inventory_code"].integer();
    p.SuppliesExpenseCode = t["supplies_expense_code"].integer();
    p.ServiceExpenseCode = t["service_expense_code"].integer();
    p.PurchaseVatCode = t["purchase_vat_code"].integer();
    p.IgtfCode = t["igtf_code"].integer();
  }
  return p;
}

Result<PredefineAccount> predefineAccount(Server& s, const http::Request& r) {
  db::DB db = dbFor(s, r);
  if (!db) return fail("acc_predefine_account missing: sin base de datos de la empresa");
  return predefineAccountTx(*db);
}

std::optional<std::int64_t> subcodeID(Server& s, const http::Request& r, std::int64_t reference, int subType) {
  db::DB db = dbFor(s, r);
  if (!db) return std::nullopt;
  return subcodeIDTx(*db, reference, subType);
}

std::optional<std::int64_t> subcodeIDTx(db::Executor& q, std::int64_t reference, int subType) {
  auto v = q.scalar("SELECT id FROM acc_subcode WHERE referenceNo = ? AND subTypeId = ? ORDER BY id LIMIT 1",
                      {reference, subType});
  if (!v || !*v || (*v)->isNull()) return std::nullopt;
  return (*v)->integer();
}

// ---------------------------------------------------------------- balances

std::int64_t financialYearTx(db::Tx& tx) { return financialYear(tx); }

Result<double> closingBalanceTx(db::Tx& tx, std::int64_t coaid, std::string_view fecha) {
  auto tipo = tx.scalar("SELECT HeadType FROM acc_coa WHERE HeadCode = ?", {coaid});
  if (!tipo || !*tipo) return 0.0;
  const std::string t = (*tipo)->text();
  auto sumas = tx.queryRow(
      "SELECT COALESCE(SUM(Debit),0) AS d, COALESCE(SUM(Credit),0) AS c FROM acc_transaction "
      "WHERE COAID = ? AND SUBSTR(VDate,1,10) <= ? AND IsAppove IN ('1','yes','Yes','Approved','approved')",
      {std::to_string(coaid), std::string(fecha).substr(0, 10)});
  if (!sumas) return std::unexpected(sumas.error());
  if (!*sumas) return 0.0;
  const double d = (**sumas)["d"].real(), c = (**sumas)["c"].real();
  return (t == "A" || t == "E") ? d - c : c - d;
}

namespace {

// The financial year a date belongs to: the year row that encloses it, else
// the year open today.
std::int64_t ejercicioDeFechaTx(db::Tx& tx, const std::string& fecha) {
  auto r = tx.scalar(
      "SELECT id FROM financial_year WHERE SUBSTR(startDate,1,10) <= ? AND SUBSTR(endDate,1,10) >= ? "
      "ORDER BY status = 1 DESC, id LIMIT 1",
      {fecha, fecha});
  if (r && *r && !(*r)->isNull()) return (*r)->integer();
  return financialYearTx(tx);
}

}  // namespace

// Monthly balance of one account, refreshed after each approval or reversal
// that touches it:
//   1. account 0 and unreadable dates change nothing;
//   2. the year row is the financial year enclosing the date;
//   3. the balance before the calendar year and the movements of each month
//      of it, approved rows only, signed by the account's nature (read from
//      the monthly sums the database keeps with every transaction row);
//   4. every month column gets the balance at that month's end, so a column
//      never depends on which line happened to be approved last;
//   5. update the row, or insert it (a lost race inserts nothing and
//      updates again).
namespace {

// With `ejercicios`, the financial year of each date is read once and kept
// there for the next accounts of the same refresh.
Status resumenDeCuentaTx(db::Tx& tx, std::int64_t coaid, std::string_view fechaTexto,
                         std::map<std::string, std::int64_t>* ejercicios) {
  // 1.
  if (coaid == 0) return {};
  auto fecha = fechaContable(fechaTexto);
  if (!fecha) return {};
  // 2.
  std::int64_t fyear = 0;
  if (ejercicios == nullptr) {
    fyear = ejercicioDeFechaTx(tx, *fecha);
  } else if (auto it = ejercicios->find(*fecha); it != ejercicios->end()) {
    fyear = it->second;
  } else {
    fyear = ejercicioDeFechaTx(tx, *fecha);
    ejercicios->emplace(*fecha, fyear);
  }
  const std::string anio = fecha->substr(0, 4);
  // 3.
  auto tipo = tx.scalar("SELECT HeadType FROM acc_coa WHERE HeadCode = ?", {coaid});
  if (!tipo) return std::unexpected(tipo.error());
  const std::string t = *tipo ? (**tipo).text() : "";
  const double signo = (t == "A" || t == "E") ? 1.0 : -1.0;
  const bool enPlan = static_cast<bool>(*tipo);
  double mes[13] = {0};
  double antes = 0;
  if (enPlan) {
    // The monthly sums of approved rows that the triggers on
    // acc_transaction keep (acc_transaction_month): a few rows per year of
    // the account instead of every transaction it ever had.
    auto filas = tx.query(
        "SELECT CASE WHEN anio < ? THEN 0 ELSE mes END AS m, COALESCE(SUM(neto + compensacion),0) AS neto "
        "FROM acc_transaction_month WHERE COAID = ? AND anio <= ? GROUP BY m",
        {anio, std::to_string(coaid), anio});
    if (!filas) return std::unexpected(filas.error());
    for (const auto& f : *filas) {
      const std::int64_t m = f["m"].integer();
      if (m == 0) antes += f["neto"].real();
      else if (m >= 1 && m <= 12) mes[m] += f["neto"].real();
    }
  }
  // 4. Stored in cents, as the columns hold them.
  double saldo[13];
  double acumulado = antes;
  for (int m = 1; m <= 12; ++m) {
    acumulado += mes[m];
    saldo[m] = enPlan ? round2(signo * acumulado) : 0.0;
  }
  std::string sets;
  db::Args args;
  for (int m = 1; m <= 12; ++m) {
    sets += fmt::format("balance{} = ?, ", m);
    args.emplace_back(saldo[m]);
  }
  const std::string ahora = now(tx);
  db::Args upd = args;
  upd.emplace_back(ahora);
  upd.emplace_back(coaid);
  upd.emplace_back(fyear);
  const std::string update =
      "UPDATE acc_monthly_balance SET " + sets + "updatedDate = ? WHERE COAID = ? AND fyear = ?";
  // 5.
  auto u = tx.exec(update, upd);
  if (!u) return std::unexpected(u.error());
  if (u->rowsAffected > 0) return {};
  db::Args ins{fyear, coaid};
  ins.insert(ins.end(), args.begin(), args.end());
  ins.emplace_back(ahora);
  auto i = tx.exec(
      "INSERT INTO acc_monthly_balance (fyear, COAID, balance1, balance2, balance3, balance4, balance5, balance6, "
      "balance7, balance8, balance9, balance10, balance11, balance12, updatedDate) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      ins);
  if (i) return {};
  if (auto again = tx.exec(update, upd); again && again->rowsAffected > 0) return {};
  return std::unexpected(i.error());
}

}  // namespace

Status storeTransactionSummary(db::Tx& tx, std::int64_t coaid, std::string_view fechaTexto) {
  return resumenDeCuentaTx(tx, coaid, fechaTexto, nullptr);
}

// ---------------------------------------------------------------- approval

namespace {

// The balances a voucher's rows touch, refreshed once per account and date
// after all its rows are written (a voucher often names one account on
// several rows). Refreshed in the order of each pair's last mention: where
// two dates share one stored row (a financial year across two calendar
// years), the date of the later row is written last, as when each row
// refreshed its own.
class SaldosPorRefrescar {
 public:
  void anotar(std::int64_t cuenta, const std::string& fecha) {
    if (cuenta == 0) return;
    std::erase(pares_, std::pair{cuenta, fecha});
    pares_.emplace_back(cuenta, fecha);
  }
  // The financial year of a date is looked up once for all its accounts.
  Status refrescar(db::Tx& tx) const {
    std::map<std::string, std::int64_t> ejercicios;
    for (const auto& [cuenta, fecha] : pares_) TRY_VOID(resumenDeCuentaTx(tx, cuenta, fecha, &ejercicios));
    return {};
  }

 private:
  std::vector<std::pair<std::int64_t, std::string>> pares_;
};

// Claims the pending rows of a voucher; the count claimed.
Result<std::int64_t> reclamarVoucher(db::Tx& tx, std::string_view vno, std::string_view userID) {
  auto r = tx.exec(
      "UPDATE acc_vaucher SET isApproved = 1, approvedBy = ?, approvedDate = ?, status = 1 "
      "WHERE VNo = ? AND isApproved = 0",
      {voucherCreateBy(userID), now(tx), vno});
  if (!r) return std::unexpected(r.error());
  return r->rowsAffected;
}

struct Cuadre {
  double debito = 0, credito = 0;
};

// Invariant 2: the one-sided rows of a voucher add up.
Status exigirCuadreDe(std::string_view vno, const db::Rows& filas) {
  Cuadre c;
  for (const auto& f : filas) {
    if (f["RevCodde"].integer() != 0) continue;
    c.debito += f["Debit"].real();
    c.credito += f["Credit"].real();
  }
  const double d = round2(c.debito), k = round2(c.credito);
  if (d != k)
    return std::unexpected(validationError(
        fmt::format("el comprobante {} no cuadra: Débito ({:.2f}) y Crédito ({:.2f}) no cuadran, diferencia {:.2f}",
                    vno, d, k, round2(d - k)),
        409));
  return {};
}

}  // namespace

// Approval:
//   1. claim the pending rows; nothing claimed, nothing to do;
//   2. read every row of the voucher and check that it balances;
//   3. per row: the closed-period guard on its date, its transaction, the
//      mirror on the contra account; then the balances of every account and
//      date touched, once each.
Status aprobarVoucherConTx(db::Tx& tx, std::string_view vno, std::string_view userID) {
  // 1.
  ASSIGN_OR_RETURN(std::int64_t reclamadas, reclamarVoucher(tx, vno, userID));
  if (reclamadas == 0) return {};
  // 2. The ledger's second description may not be empty (a voucher row
  //    written by an older path or by hand may hold NULL there): it then
  //    takes the ledger column's own default, "0".
  auto filas = tx.query(
      "SELECT id, fyear, COAID, RevCodde, VNo, Vtype, referenceNo, SUBSTR(VDate,1,10) AS vdate, Narration, "
      "COALESCE(ledgerComment, '0') AS ledgerComment, chequeno, SUBSTR(chequeDate,1,10) AS chequeDate, isHonour, "
      "subType, subCode, Debit, Credit FROM acc_vaucher WHERE VNo = ? ORDER BY id",
      {vno});
  if (!filas) return std::unexpected(filas.error());
  if (filas->empty()) return failf("voucher {} not found", vno);
  TRY_VOID(exigirCuadreDe(vno, *filas));
  // 3.
  const std::string ahora = now(tx);
  SaldosPorRefrescar saldos;
  for (const auto& f : *filas) {
    const std::string fecha = f["vdate"].text();
    TRY_VOID(exigirPeriodoAbiertoTx(tx, fecha));
    const std::int64_t cuenta = f["COAID"].integer(), contra = f["RevCodde"].integer();
    auto escribir = [&](std::int64_t coa, const db::Value& debe, const db::Value& haber, std::int64_t rev) {
      return tx.exec(
          "INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, chequeNo, "
          "chequeDate, isHonour, ledgerComment, Debit, Credit, StoreID, IsPosted, CreateBy, CreateDate, IsAppove, "
          "RevCodde, subType, subCode, currency_code, exchange_rate) "
          "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,'1',?,?,'1',?,?,?,'VES',1)",
          {f["id"], f["fyear"], f["VNo"], f["Vtype"], f["referenceNo"], textoONulo(fecha), std::to_string(coa),
           f["Narration"], f["chequeno"], textoONulo(f["chequeDate"].text()), f["isHonour"], f["ledgerComment"], debe,
           haber, std::string(userID), ahora, rev, f["subType"], f["subCode"]});
    };
    if (auto r = escribir(cuenta, f["Debit"], f["Credit"], contra); !r) return std::unexpected(r.error());
    if (contra != 0)
      if (auto r = escribir(contra, f["Credit"], f["Debit"], cuenta); !r) return std::unexpected(r.error());
    saldos.anotar(cuenta, fecha);
    saldos.anotar(contra, fecha);
  }
  return saldos.refrescar(tx);
}

Status approveVoucher(Server& s, const http::Request& r, std::string_view vno, std::string_view userID) {
  db::DB db = dbFor(s, r);
  if (!db) return fail("sin base de datos de la empresa");
  ASSIGN_OR_RETURN(db::Tx tx, db->begin());
  TRY_VOID(aprobarVoucherConTx(tx, vno, userID));
  return tx.commit();
}

Status aprobarVouchersReferenciaTx(db::Tx& tx, std::string_view reference, std::string_view userID) {
  if (trimView(reference).empty()) return {};
  auto filas = tx.query("SELECT VNo FROM acc_vaucher WHERE referenceNo = ? AND status = 0 ORDER BY id", {reference});
  if (!filas) return std::unexpected(filas.error());
  for (const auto& f : *filas) {
    const std::string vno = f["VNo"].text();
    if (vno.empty()) continue;
    TRY_VOID(aprobarVoucherConTx(tx, vno, userID));
  }
  return {};
}

// Reversal:
//   1. the voucher's rows, with their dates and accounts;
//   2. each row's month must be open: a closed month's ledger is changed
//      only after it is reopened, with its reason on record;
//   3. delete its transactions and make the rows pending again;
//   4. refresh the balances of every account it touched.
Status reversarVoucherConTx(db::Tx& tx, std::string_view vno) {
  // 1.
  auto filas = tx.query(
      "SELECT COAID, RevCodde, SUBSTR(VDate,1,10) AS vdate, status FROM acc_vaucher WHERE VNo = ? ORDER BY id", {vno});
  if (!filas) return std::unexpected(filas.error());
  // 2. Only rows that reached the ledger change it.
  for (const auto& f : *filas)
    if (f["status"].integer() != 0) TRY_VOID(exigirPeriodoAbiertoTx(tx, f["vdate"].text()));
  // 3.
  if (auto d = tx.exec("DELETE FROM acc_transaction WHERE VNo = ?", {vno}); !d) return std::unexpected(d.error());
  if (auto u = tx.exec("UPDATE acc_vaucher SET isApproved = 0, status = 0, UpdateDate = ? WHERE VNo = ?", {now(tx), vno});
      !u)
    return std::unexpected(u.error());
  // 4.
  SaldosPorRefrescar saldos;
  for (const auto& f : *filas) {
    if (f["status"].integer() == 0) continue;
    saldos.anotar(f["COAID"].integer(), f["vdate"].text());
    saldos.anotar(f["RevCodde"].integer(), f["vdate"].text());
  }
  return saldos.refrescar(tx);
}

Status deleteVoucher(Server& s, const http::Request& r, std::string_view vno) {
  db::DB db = dbFor(s, r);
  if (!db) return fail("sin base de datos de la empresa");
  if (auto d = db->exec("DELETE FROM acc_vaucher WHERE VNo = ? AND status = 0", {vno}); !d)
    return std::unexpected(d.error());
  return {};
}

}  // namespace kovra::web
