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

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/ledger/cache_contable.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/fecha_documento.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"
#include "lib/core/dinero.h"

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

// Appends the values to `args`, each copied or moved once (a braced list
// of values would copy each a second time).
template <typename... V>
void poner(db::Args& args, V&&... v) {
  (args.emplace_back(std::forward<V>(v)), ...);
}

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

std::int64_t voucherCreateBy(std::string_view userID) { return naturalOCero(userID); }

namespace {

// The shared body of the row writers: each row dated by `fechas` (one per
// row), which must be real dates in open months, checked for every row
// (each month once) before anything is written; then the rows in order,
// several per statement. `conMoneda` writes each row's currency and rate
// (the payroll writer), else the columns keep their defaults.
Status escribirFilasTx(db::Tx& tx, std::string_view createBy, std::span<const VoucherRow> filas,
                       std::span<const std::string> fechas, bool conMoneda) {
  std::vector<std::string> validas;
  validas.reserve(filas.size());
  std::set<std::string, std::less<>> vistas;
  for (std::size_t i = 0; i < filas.size(); ++i) {
    // The date must be a real one before the guard reads its month: a text
    // like 31/03/2024 would otherwise be checked against some other month.
    auto fecha = fechaContable(fechas[i]);
    if (!fecha)
      return std::unexpected(validationError(fmt::format(
          "la fecha {} del comprobante {} no es una fecha válida (AAAA-MM-DD)", quote(fechas[i]), filas[i].VNo)));
    if (vistas.insert(*fecha).second) TRY_VOID(exigirPeriodoAbiertoTx(tx, *fecha));
    validas.push_back(std::move(*fecha));
  }
  if (filas.empty()) return {};
  const std::int64_t anio = financialYear(tx);
  const std::int64_t quien = voucherCreateBy(createBy);
  const std::string ahora = now(tx);
  const std::string marcas =
      conMoneda ? "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,0,?,?)" : "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,0)";
  constexpr std::size_t kPorSentencia = 16;
  for (std::size_t desde = 0; desde < filas.size(); desde += kPorSentencia) {
    const std::size_t n = std::min(kPorSentencia, filas.size() - desde);
    db::Args args;
    std::string sql =
        "INSERT INTO acc_vaucher (fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, ledgerComment, Debit, "
        "Credit, RevCodde, subType, subCode, chequeNo, chequeDate, CreateBy, CreateDate, isApproved, status";
    sql += conMoneda ? ", currency_code, exchange_rate) VALUES " : ") VALUES ";
    for (std::size_t i = desde; i < desde + n; ++i) {
      const VoucherRow& row = filas[i];
      sql += i == desde ? marcas : "," + marcas;
      // Invariant 1: the stored amounts are cents.
      poner(args, db::Value(anio), db::Value(row.VNo), db::Value(row.Vtype), db::Value(row.ReferenceNo),
            db::Value(validas[i]), db::Value(row.COAID), db::Value(row.Narration), db::Value(row.LedgerComment),
            db::Value(round2(row.Debit)), db::Value(round2(row.Credit)), db::Value(row.RevCodde),
            db::Value(row.SubType), db::Value(row.SubCode), db::Value(row.ChequeNo), textoONulo(row.ChequeDate),
            db::Value(quien), db::Value(ahora));
      if (conMoneda) {
        args.emplace_back(trim(row.CurrencyCode).empty() ? std::string("VES") : row.CurrencyCode);
        args.emplace_back(row.ExchangeRate == 0 ? 1.0 : row.ExchangeRate);
      }
    }
    if (auto ins = tx.exec(sql, args); !ins) return std::unexpected(ins.error());
  }
  return {};
}

Status escribirFilaTx(db::Tx& tx, std::string_view createBy, const VoucherRow& row, const std::string& fechaDada,
                      bool conMoneda) {
  return escribirFilasTx(tx, createBy, std::span(&row, 1), std::span(&fechaDada, 1), conMoneda);
}

}  // namespace

Status insertarFilaVoucherTx(db::Tx& tx, std::string_view createBy, const VoucherRow& row) {
  return escribirFilaTx(tx, createBy, row, row.VDate, false);
}

Status insertarFilaVoucherConMonedaTx(db::Tx& tx, std::string_view createBy, const VoucherRow& row) {
  return escribirFilaTx(tx, createBy, row, row.VDate, true);
}

Status insertarFilasVoucherTx(db::Tx& tx, std::string_view createBy, std::span<const VoucherRow> filas) {
  std::vector<std::string> fechas;
  fechas.reserve(filas.size());
  for (const auto& f : filas) fechas.push_back(f.VDate);
  return escribirFilasTx(tx, createBy, filas, fechas, false);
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
  if (auto cambio = q.queryRow(
          "SELECT exchange_gain_code, exchange_loss_code, customer_favor_code FROM acc_predefine_account "
          "ORDER BY id LIMIT 1");
      cambio && *cambio) {
    const db::Row& t = **cambio;
    p.ExchangeGainCode = t["exchange_gain_code"].integer();
    p.ExchangeLossCode = t["exchange_loss_code"].integer();
    p.CustomerFavorCode = t["customer_favor_code"].integer();
  }
  if (auto tardias = q.queryRow(
          "SELECT rounding_code, supplier_favor_code, opening_balance_code FROM acc_predefine_account ORDER BY id "
          "LIMIT 1");
      tardias && *tardias) {
    p.RoundingCode = (**tardias)["rounding_code"].integer();
    p.SupplierFavorCode = (**tardias)["supplier_favor_code"].integer();
    p.OpeningBalanceCode = (**tardias)["opening_balance_code"].integer();
  }
  return p;
}

Result<PredefineAccount> predefineAccountTx(Server& s, db::Executor& q) {
  return leerSellado(s.cacheContable ? &s.cacheContable->cuentas : nullptr, q,
                     [](db::Executor& e) { return predefineAccountTx(e); });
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
  // The rows in the order of their ids, the first open one taken, else the
  // first: what ORDER BY status = 1 DESC, id LIMIT 1 answers, without the
  // sorter SQLite builds for that order on every save.
  std::optional<std::int64_t> primero, abierto;
  auto r = tx.forEach(
      "SELECT id, status = 1 FROM financial_year WHERE SUBSTR(startDate,1,10) <= ? AND SUBSTR(endDate,1,10) >= ? "
      "ORDER BY id",
      {fecha, fecha}, [&](const db::Row& f) {
        if (f[0].isNull()) return true;
        if (!primero) primero = f[0].integer();
        if (f[1].integer() == 1) {
          abierto = f[0].integer();
          return false;
        }
        return true;
      });
  if (r && (abierto || primero)) return abierto ? *abierto : *primero;
  return financialYearTx(tx);
}

}  // namespace

namespace {

// The most vouchers one approval pass takes.
constexpr std::size_t kMaxEnLista = 256;

}  // namespace

// Monthly balances, refreshed after each approval or reversal for every
// account and date it touched:
//   1. account 0 and unreadable dates change nothing;
//   2. the stored row of a pair is the account's in the financial year
//      enclosing the date;
//   3. the balance before the date's calendar year and the movements of each
//      month of it, approved rows only, signed by the account's nature (read
//      from the monthly sums the database keeps with every transaction row);
//   4. every month column gets the balance at that month's end, so a column
//      never depends on which line happened to be approved last;
//   5. update the row, or insert it (a lost race inserts nothing and
//      updates again).
// The pairs come in the order in which they would be refreshed one by one.
// The work is that of refreshing them so, in a few statements: each date's
// financial year, each account's nature and each year's sums are read once,
// and each stored row is written once, in the place where the first of its
// pairs would have created it, with the figures of the last of its pairs
// (read, like those, after every transaction row was written).
namespace {

using ParesDeSaldo = std::vector<std::pair<std::int64_t, std::string>>;

struct SaldoGuardado {
  std::int64_t cuenta = 0, fyear = 0;
  std::string fecha;  // the date of its last pair
};

// 1, 2. A pass touches a handful of accounts and dates: plain vectors
// searched in order cost less than maps.
std::vector<SaldoGuardado> saldosGuardados(db::Tx& tx, const ParesDeSaldo& pares) {
  std::vector<SaldoGuardado> out;
  std::vector<std::pair<std::string, std::int64_t>> ejercicios;
  for (const auto& [cuenta, texto] : pares) {
    if (cuenta == 0) continue;
    auto fecha = fechaContable(texto);
    if (!fecha) continue;
    auto ej = std::find_if(ejercicios.begin(), ejercicios.end(), [&](const auto& e) { return e.first == *fecha; });
    if (ej == ejercicios.end()) {
      const std::int64_t fyear = ejercicioDeFechaTx(tx, *fecha);
      ej = ejercicios.emplace(ejercicios.end(), *fecha, fyear);
    }
    auto guardado = std::find_if(out.begin(), out.end(),
                                 [&](const SaldoGuardado& g) { return g.cuenta == cuenta && g.fyear == ej->second; });
    if (guardado == out.end()) out.push_back({cuenta, ej->second, std::move(*fecha)});
    else guardado->fecha = std::move(*fecha);
  }
  return out;
}

// 3. For the calendar year `anio`, an account's sign by its nature in the
// chart ("A" and "E" debit, the rest credit; none for an account not in
// it) and its net movements: [0] all before the year, [1..12] those of each
// of its months, from the monthly sums the triggers on acc_transaction keep
// (acc_transaction_month: a few rows per year of the account instead of
// every transaction it ever had). One keyed statement: the chart's row
// (its code is unique), then the account's sums by their key.
// The sums come year and month ascending, and each is added in that order
// to its bucket: the same additions, in the same order, as the SUM of one
// GROUP BY (account, bucket) over them, whose sorter keeps the rows of a
// group in the order the key's index gave them; so the figures are the
// same to the last bit, without that sorter nor a list of accounts. A sum
// of the year itself with month 0 falls in the bucket before, one with a
// month outside 0-12 in none, as in that grouping.
using MovimientosDelAnio = std::array<double, 13>;
struct CuentaDelAnio {
  std::string anio;
  std::int64_t cuenta = 0;
  std::optional<double> signo;
  MovimientosDelAnio mov{};
};
Result<CuentaDelAnio> cuentaDelAnioTx(db::Tx& tx, const std::string& anio, std::int64_t cuenta) {
  CuentaDelAnio out;
  out.anio = anio;
  out.cuenta = cuenta;
  TRY_VOID(tx.forEach(
      "SELECT c.HeadType, m.anio < ?, m.mes, m.neto + m.compensacion FROM acc_coa c LEFT JOIN acc_transaction_month m "
      "ON m.COAID = ? AND m.anio <= ? WHERE c.HeadCode = ? ORDER BY m.anio, m.mes",
      {anio, std::to_string(cuenta), anio, cuenta}, [&](const db::Row& f) {
        if (!out.signo) {
          const std::string& nat = f[0].text();
          out.signo = (nat == "A" || nat == "E") ? 1.0 : -1.0;
        }
        if (f[1].isNull()) return true;  // no sums: the chart's row alone
        const std::int64_t m = f[1].integer() != 0 ? 0 : f[2].integer();
        if (m >= 0 && m <= 12) out.mov[static_cast<std::size_t>(m)] += f[3].real();
        return true;
      }));
  return out;
}

Status refrescarSaldosTx(db::Tx& tx, const ParesDeSaldo& pares, const std::string& ahora) {
  // 1, 2.
  const std::vector<SaldoGuardado> guardados = saldosGuardados(tx, pares);
  if (guardados.empty()) return {};
  // 3. Each (year, account) read once.
  std::vector<CuentaDelAnio> leidas;
  // 4.
  struct Fila {
    std::int64_t cuenta, fyear;
    double saldo[13] = {0};
    bool guardada = false;
  };
  std::vector<Fila> filas;
  filas.reserve(guardados.size());
  for (const auto& g : guardados) {
    const std::string anio = g.fecha.substr(0, 4);
    auto l = std::find_if(leidas.begin(), leidas.end(),
                          [&](const CuentaDelAnio& x) { return x.cuenta == g.cuenta && x.anio == anio; });
    if (l == leidas.end()) {
      ASSIGN_OR_RETURN(auto leida, cuentaDelAnioTx(tx, anio, g.cuenta));
      l = leidas.insert(leidas.end(), std::move(leida));
    }
    Fila& fila = filas.emplace_back(Fila{g.cuenta, g.fyear});
    if (!l->signo) continue;
    // Stored in cents, as the columns hold them.
    double acumulado = l->mov[0];
    for (int m = 1; m <= 12; ++m) {
      acumulado += l->mov[static_cast<std::size_t>(m)];
      fila.saldo[m] = round2(*l->signo * acumulado);
    }
  }
  // 5. Each stored balance updated through its key (the unique index on
  // COAID, fyear), and each one that was not there inserted after them, in
  // order. One prepared update per row costs SQLite less than one
  // UPDATE … FROM (VALUES …) RETURNING over all of them (measured: 14 against
  // 18 µs for six rows).
  constexpr std::string_view update =
      "UPDATE acc_monthly_balance SET balance1 = ?, balance2 = ?, balance3 = ?, balance4 = ?, balance5 = ?, "
      "balance6 = ?, balance7 = ?, balance8 = ?, balance9 = ?, balance10 = ?, balance11 = ?, balance12 = ?, "
      "updatedDate = ? WHERE COAID = ? AND fyear = ?";
  db::Args args;
  args.reserve(15);
  for (auto& fila : filas) {
    args.clear();
    for (int m = 1; m <= 12; ++m) args.emplace_back(fila.saldo[m]);
    args.emplace_back(ahora);
    args.emplace_back(fila.cuenta);
    args.emplace_back(fila.fyear);
    auto up = tx.exec(update, args);
    if (!up) return std::unexpected(up.error());
    fila.guardada = up->rowsAffected > 0;
  }
  for (const auto& fila : filas) {
    if (fila.guardada) continue;
    db::Args ins{fila.fyear, fila.cuenta};
    for (int m = 1; m <= 12; ++m) ins.emplace_back(fila.saldo[m]);
    ins.emplace_back(ahora);
    auto i = tx.exec(
        "INSERT INTO acc_monthly_balance (fyear, COAID, balance1, balance2, balance3, balance4, balance5, balance6, "
        "balance7, balance8, balance9, balance10, balance11, balance12, updatedDate) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        ins);
    if (i) continue;
    // Refused by the unique key: the row is there after all; update it.
    args.clear();
    for (int m = 1; m <= 12; ++m) args.emplace_back(fila.saldo[m]);
    args.emplace_back(ahora);
    args.emplace_back(fila.cuenta);
    args.emplace_back(fila.fyear);
    if (auto again = tx.exec(update, args); again && again->rowsAffected > 0) continue;
    return std::unexpected(i.error());
  }
  return {};
}

}  // namespace

Status storeTransactionSummary(db::Tx& tx, std::int64_t coaid, std::string_view fechaTexto) {
  return refrescarSaldosTx(tx, {{coaid, std::string(fechaTexto)}}, now(tx));
}

// ---------------------------------------------------------------- approval

namespace {

// The (account, date) pairs one voucher's rows touch, each once, in the
// order of its last mention: where two dates share one stored row (a
// financial year across two calendar years), the later row's date is the
// one refreshed last, as when each row refreshed its own.
class SaldosPorRefrescar {
 public:
  void anotar(std::int64_t cuenta, const std::string& fecha) {
    if (cuenta == 0) return;
    std::erase(pares_, std::pair{cuenta, fecha});
    pares_.emplace_back(cuenta, fecha);
  }
  const ParesDeSaldo& pares() const { return pares_; }

 private:
  ParesDeSaldo pares_;
};

// The closed-period guard of one pass: a date already found open is not
// asked again (nothing in the pass closes a month).
class PeriodosAbiertos {
 public:
  Status exigir(db::Tx& tx, const std::string& fecha) {
    if (abiertos_.contains(fecha)) return {};
    TRY_VOID(exigirPeriodoAbiertoTx(tx, fecha));
    abiertos_.insert(fecha);
    return {};
  }

 private:
  std::set<std::string> abiertos_;
};

struct Cuadre {
  double debito = 0, credito = 0;
};

// The columns of a voucher row as the approval pass reads them (the order
// of its SELECT): read by position, each row's values are not looked up by
// name once per use.
enum ColumnaAprobada : std::size_t {
  kPendiente, kId, kFyear, kCoaid, kRevCodde, kVNo, kVtype, kReferenceNo, kVDate, kNarration, kLedgerComment,
  kChequeNo, kChequeDate, kIsHonour, kSubType, kSubCode, kDebit, kCredit
};

// Invariant 2: the one-sided rows of a voucher add up.
Status exigirCuadreDe(std::string_view vno, const std::vector<const db::Row*>& filas) {
  Cuadre c;
  for (const db::Row* f : filas) {
    if ((*f)[kRevCodde].integer() != 0) continue;
    c.debito += (*f)[kDebit].real();
    c.credito += (*f)[kCredit].real();
  }
  const double d = round2(c.debito), k = round2(c.credito);
  if (d != k)
    return std::unexpected(validationError(
        fmt::format("el comprobante {} no cuadra: Débito ({}) y Crédito ({}) no cuadran, diferencia {}", vno,
                    dineroVe(d, "VES"), dineroVe(k, "VES"), dineroVe(round2(d - k), "VES")),
        409));
  return {};
}

// The ledger transactions of the approved rows, in order, several rows per
// statement.
class Transacciones {
 public:
  Transacciones(db::Tx& tx, std::string_view userID, std::string ahora)
      : tx_(tx), usuario_(userID), ahora_(std::move(ahora)) {}
  // One transaction of voucher row `f` on account `coa` (the row's own or
  // its contra account).
  Status agregar(const db::Row& f, const std::string& fecha, std::int64_t coa, const db::Value& debe,
                 const db::Value& haber, std::int64_t rev) {
    poner(args_, f[kId], f[kFyear], f[kVNo], f[kVtype], f[kReferenceNo], textoONulo(fecha),
          db::Value(std::to_string(coa)), f[kNarration], f[kChequeNo], textoONulo(f[kChequeDate].text()), f[kIsHonour],
          f[kLedgerComment], debe, haber, db::Value(usuario_), db::Value(ahora_), db::Value(rev), f[kSubType],
          f[kSubCode]);
    if (++filas_ == kPorSentencia) return escribir();
    return {};
  }
  Status escribir() {
    if (filas_ == 0) return {};
    std::string sql =
        "INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, chequeNo, "
        "chequeDate, isHonour, ledgerComment, Debit, Credit, StoreID, IsPosted, CreateBy, CreateDate, IsAppove, "
        "RevCodde, subType, subCode, currency_code, exchange_rate) VALUES ";
    for (std::size_t i = 0; i < filas_; ++i)
      sql += i == 0 ? "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,'1',?,?,'1',?,?,?,'VES',1)"
                    : ",(?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,'1',?,?,'1',?,?,?,'VES',1)";
    auto r = tx_.exec(sql, args_);
    args_.clear();
    filas_ = 0;
    if (!r) return std::unexpected(r.error());
    return {};
  }

 private:
  static constexpr std::size_t kPorSentencia = 16;
  db::Tx& tx_;
  std::string usuario_, ahora_;
  db::Args args_;
  std::size_t filas_ = 0;
};

// One pass over at most kMaxEnLista vouchers, each distinct:
//   1. every row of the vouchers; a voucher without a pending row is
//      approved already (or unknown) and is left as it is;
//   2. voucher by voucher: it balances, and each row's month is open (the
//      first refusal ends the pass before anything is written);
//   3. claim the pending rows;
//   4. per row its transaction and the mirror on the contra account;
//   5. the balances of every account and date touched, once each.
Status aprobarTandaTx(db::Tx& tx, const std::vector<std::string>& vnos, std::string_view userID) {
  // 1. The ledger's second description may not be empty (a voucher row
  //    written by an older path or by hand may hold NULL there): it then
  //    takes the ledger column's own default, "0".
  //    Read voucher by voucher (the numbers are distinct), each in the
  //    order of its rows' ids, which the index on VNo gives: one list of
  //    numbers and one ORDER BY over all of them made SQLite build two
  //    temporary b-trees a pass, for the same rows in the same order per
  //    voucher.
  std::vector<std::vector<db::Row>> leidas(vnos.size());
  for (std::size_t k = 0; k < vnos.size(); ++k)
    TRY_VOID(tx.forEach(
        "SELECT (isApproved = 0) AS pendiente, id, fyear, COAID, RevCodde, VNo, Vtype, referenceNo, "
        "SUBSTR(VDate,1,10) AS vdate, Narration, COALESCE(ledgerComment, '0') AS ledgerComment, chequeno, "
        "SUBSTR(chequeDate,1,10) AS chequeDate, isHonour, subType, subCode, Debit, Credit FROM acc_vaucher "
        "WHERE VNo = ? ORDER BY id",
        {vnos[k]}, [&](const db::Row& f) {
          leidas[k].push_back(f);
          return true;
        }));
  // Each voucher's rows in the order read, and whether it has a pending one.
  std::vector<std::vector<const db::Row*>> filas(vnos.size());
  std::vector<bool> pendiente(vnos.size(), false);
  for (std::size_t k = 0; k < vnos.size(); ++k)
    for (const auto& f : leidas[k]) {
      if (f[kPendiente].integer() == 1) pendiente[k] = true;
      filas[k].push_back(&f);
    }
  std::vector<std::size_t> aprobar;
  for (std::size_t k = 0; k < vnos.size(); ++k)
    if (pendiente[k]) aprobar.push_back(k);
  if (aprobar.empty()) return {};
  // 2.
  PeriodosAbiertos periodos;
  for (std::size_t k : aprobar) {
    TRY_VOID(exigirCuadreDe(vnos[k], filas[k]));
    for (const db::Row* f : filas[k]) TRY_VOID(periodos.exigir(tx, (*f)[kVDate].text()));
  }
  // 3. One instant for the whole pass: the approval's date, that of its
  //    transactions and of the balances it refreshes.
  const std::string ahora = now(tx);
  const db::Value aprobador = voucherCreateBy(userID), aprobada = ahora;
  //    The pending rows are those just read (the same transaction, nothing
  //    between). Written together, as a document's vouchers are, their ids
  //    follow one another: then one update through the ids' range claims
  //    exactly them (the range holds as many ids as there are rows); else
  //    voucher by voucher (no trigger watches these rows, so the order of
  //    the updates changes nothing).
  std::vector<std::int64_t> ids;
  for (std::size_t k : aprobar)
    for (const db::Row* f : filas[k])
      if ((*f)[kPendiente].integer() == 1) ids.push_back((*f)[kId].integer());
  std::sort(ids.begin(), ids.end());
  const bool seguidos = std::adjacent_find(ids.begin(), ids.end()) == ids.end() &&
                        static_cast<std::size_t>(ids.back() - ids.front()) == ids.size() - 1;
  if (seguidos) {
    if (auto r = tx.exec("UPDATE acc_vaucher SET isApproved = 1, approvedBy = ?, approvedDate = ?, status = 1 "
                         "WHERE id BETWEEN ? AND ?",
                         {aprobador, aprobada, ids.front(), ids.back()});
        !r)
      return std::unexpected(r.error());
  } else {
    for (std::size_t k : aprobar)
      if (auto r = tx.exec("UPDATE acc_vaucher SET isApproved = 1, approvedBy = ?, approvedDate = ?, status = 1 "
                           "WHERE VNo = ? AND isApproved = 0",
                           {aprobador, aprobada, vnos[k]});
          !r)
        return std::unexpected(r.error());
  }
  // 4.
  Transacciones transacciones(tx, userID, ahora);
  ParesDeSaldo pares;
  for (std::size_t k : aprobar) {
    SaldosPorRefrescar saldos;
    for (const db::Row* fila : filas[k]) {
      const db::Row& f = *fila;
      const std::string& fecha = f[kVDate].text();
      const std::int64_t cuenta = f[kCoaid].integer(), contra = f[kRevCodde].integer();
      TRY_VOID(transacciones.agregar(f, fecha, cuenta, f[kDebit], f[kCredit], contra));
      if (contra != 0) TRY_VOID(transacciones.agregar(f, fecha, contra, f[kCredit], f[kDebit], cuenta));
      saldos.anotar(cuenta, fecha);
      saldos.anotar(contra, fecha);
    }
    pares.insert(pares.end(), saldos.pares().begin(), saldos.pares().end());
  }
  TRY_VOID(transacciones.escribir());
  // 5.
  return refrescarSaldosTx(tx, pares, ahora);
}

}  // namespace

Status aprobarVouchersTx(db::Tx& tx, const std::vector<std::string>& vnos, std::string_view userID) {
  std::vector<std::string> distintos;
  for (const auto& v : vnos)
    if (std::find(distintos.begin(), distintos.end(), v) == distintos.end()) distintos.push_back(v);
  for (std::size_t i = 0; i < distintos.size(); i += kMaxEnLista) {
    const auto fin = distintos.begin() + static_cast<std::ptrdiff_t>(std::min(distintos.size(), i + kMaxEnLista));
    TRY_VOID(aprobarTandaTx(tx, std::vector<std::string>(distintos.begin() + static_cast<std::ptrdiff_t>(i), fin),
                            userID));
  }
  return {};
}

Status aprobarVoucherConTx(db::Tx& tx, std::string_view vno, std::string_view userID) {
  return aprobarTandaTx(tx, {std::string(vno)}, userID);
}

Status approveVoucher(const db::DB& db, std::string_view vno, std::string_view userID) {
  if (!db) return std::unexpected(errorSinBase());
  ASSIGN_OR_RETURN(db::Tx tx, db->begin());
  TRY_VOID(aprobarVoucherConTx(tx, vno, userID));
  return tx.commit();
}

Status aprobarVouchersReferenciaTx(db::Tx& tx, std::string_view reference, std::string_view userID) {
  if (trimView(reference).empty()) return {};
  auto filas = tx.query("SELECT VNo FROM acc_vaucher WHERE referenceNo = ? AND status = 0 ORDER BY id", {reference});
  if (!filas) return std::unexpected(filas.error());
  std::vector<std::string> vnos;
  for (const auto& f : *filas)
    if (std::string vno = f["VNo"].text(); !vno.empty()) vnos.push_back(std::move(vno));
  return aprobarVouchersTx(tx, vnos, userID);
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
  if (filas->empty()) return fail(fmt::format("El comprobante {} no existe", vno), ErrorKind::NotFound);
  // 2. Only rows that reached the ledger change it.
  PeriodosAbiertos periodos;
  for (const auto& f : *filas)
    if (f["status"].integer() != 0) TRY_VOID(periodos.exigir(tx, f["vdate"].text()));
  // 3.
  if (auto d = tx.exec("DELETE FROM acc_transaction WHERE VNo = ?", {vno}); !d) return std::unexpected(d.error());
  const std::string ahora = now(tx);
  if (auto u = tx.exec("UPDATE acc_vaucher SET isApproved = 0, status = 0, UpdateDate = ? WHERE VNo = ?", {ahora, vno});
      !u)
    return std::unexpected(u.error());
  // 4.
  SaldosPorRefrescar saldos;
  for (const auto& f : *filas) {
    if (f["status"].integer() == 0) continue;
    saldos.anotar(f["COAID"].integer(), f["vdate"].text());
    saldos.anotar(f["RevCodde"].integer(), f["vdate"].text());
  }
  return refrescarSaldosTx(tx, saldos.pares(), ahora);
}

// Taking a voucher back:
//   1. its rows; none is an unknown voucher;
//   2. a counter-entry already written stops it;
//   3. pending, when asked: delete the rows;
//   4. the mirror rows under a new number, with the originals' currency and
//      rate, approved when the original is.
Result<ContraAsiento> contraAsientoTx(db::Tx& tx, std::string_view vno, const Reverso& r) {
  // 1.
  auto filas = tx.query(
      "SELECT Vtype, referenceNo, SUBSTR(VDate,1,10) AS vdate, COAID, RevCodde, IFNULL(Narration, '') AS Narration, "
      "Debit, Credit, IFNULL(subType, 0) AS subType, subCode, isApproved, IFNULL(currency_code, 'VES') AS moneda, "
      "IFNULL(exchange_rate, 1) AS tasa FROM acc_vaucher WHERE VNo = ? ORDER BY ID",
      {vno});
  if (!filas) return std::unexpected(filas.error());
  if (filas->empty()) return fail("voucher no encontrado", ErrorKind::NotFound);
  // A closed month for the counter-entry's own date refuses before anything else.
  if (!r.Fecha.empty()) TRY_VOID(exigirPeriodoAbiertoTx(tx, r.Fecha));
  // 2.
  const std::string marca = fmt::format("Reverso de {}", vno);
  auto previo = tx.scalar("SELECT VNo FROM acc_vaucher WHERE ledgerComment = ? LIMIT 1", {marca});
  if (!previo) return std::unexpected(previo.error());
  if (*previo)
    return std::unexpected(validationError(
        fmt::format("el comprobante {} ya fue reversado con el comprobante {}", vno, (**previo).text()), 409));
  // 3. Approval claims every row of a voucher at once: one approved row says it all.
  ContraAsiento out;
  for (const auto& f : *filas) out.aprobado = out.aprobado || f["isApproved"].integer() != 0;
  if (!out.aprobado && r.BorrarPendiente) {
    if (auto d = tx.exec("DELETE FROM acc_vaucher WHERE VNo = ? AND isApproved = 0", {vno}); !d)
      return std::unexpected(d.error());
    return out;
  }
  // 4.
  const std::string tipo = r.Tipo.empty() ? filas->rows.front()["Vtype"].text() : r.Tipo;
  ASSIGN_OR_RETURN(out.vno, nextVoucherNoTx(tx, tipo));
  std::vector<VoucherRow> espejo;
  std::vector<std::string> fechas;
  espejo.reserve(filas->size());
  fechas.reserve(filas->size());
  for (const auto& f : *filas) {
    VoucherRow& v = espejo.emplace_back();
    v.VNo = out.vno;
    v.Vtype = tipo;
    v.ReferenceNo = f["referenceNo"].text();
    v.VDate = r.Fecha.empty() ? f["vdate"].text() : r.Fecha;
    v.COAID = f["COAID"].integer();
    v.RevCodde = f["RevCodde"].integer();
    v.Narration = r.Narracion.empty() ? fmt::format("{}: {}", marca, f["Narration"].text()) : r.Narracion;
    v.LedgerComment = marca;
    v.Debit = f["Credit"].real();
    v.Credit = f["Debit"].real();
    v.SubType = static_cast<int>(f["subType"].integer());
    if (!f["subCode"].isNull()) v.SubCode = f["subCode"].integer();
    v.CurrencyCode = f["moneda"].text();
    v.ExchangeRate = f["tasa"].real();
    fechas.push_back(v.VDate);
  }
  TRY_VOID(escribirFilasTx(tx, r.Usuario, espejo, fechas, true));
  if (out.aprobado) TRY_VOID(aprobarVoucherConTx(tx, out.vno, r.Usuario));
  return out;
}

Status cambiarCuentaDeFilaPendienteTx(db::Tx& tx, std::string_view vno, std::int64_t filaID, std::int64_t cuenta) {
  auto u = tx.exec("UPDATE acc_vaucher SET COAID = ?, UpdateDate = ? WHERE id = ? AND VNo = ? AND isApproved = 0 AND "
                   "status = 0",
                   {cuenta, now(tx), filaID, std::string(vno)});
  if (!u) return std::unexpected(u.error());
  if (u->rowsAffected != 1)
    return std::unexpected(
        validationError(fmt::format("La fila {} del comprobante {} no es una fila pendiente suya", filaID, vno), 409));
  return {};
}

// Only a pending voucher is deleted; an unknown number and a voucher that
// reached the ledger are refused with the reason, never answered as done.
Status deleteVoucher(const db::DB& db, std::string_view vno) {
  if (!db) return std::unexpected(errorSinBase());
  ASSIGN_OR_RETURN(db::Tx tx, db->begin());
  auto estado = tx.queryRow("SELECT COUNT(*) AS filas, COALESCE(SUM(status <> 0), 0) AS asentadas FROM acc_vaucher "
                            "WHERE VNo = ?",
                            {vno});
  if (!estado) return std::unexpected(estado.error());
  if (!*estado || (**estado)["filas"].integer() == 0)
    return fail(fmt::format("El comprobante {} no existe", vno), ErrorKind::NotFound);
  if ((**estado)["asentadas"].integer() > 0)
    return std::unexpected(validationError(
        fmt::format("El comprobante {} ya está en el mayor: revérselo antes de eliminarlo", vno), 409));
  if (auto d = tx.exec("DELETE FROM acc_vaucher WHERE VNo = ? AND status = 0", {vno}); !d)
    return std::unexpected(d.error());
  return tx.commit();
}

}  // namespace kovra::web
