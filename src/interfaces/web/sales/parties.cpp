// What the customer and supplier screens share: the chart's account-code
// counter, the receivable account of a new customer, the approved-row rule
// of the ledger views, the movement reader with its running balance, and
// the checks on posted texts.
//
// Invariant kept here: a customer's account and sub-code are written in the
// caller's transaction, after the customer row, so a failure anywhere rolls
// all three back together.
#include "interfaces/web/sales/sales.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

// The number of code points of a valid UTF-8 text; nullopt when the bytes
// are not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF
// included).
std::optional<std::size_t> puntosUTF8(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMinimo[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimo[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    ++n;
  }
  return n;
}

}  // namespace

Result<std::int64_t> nextHeadCodeTx(db::Tx& tx, std::string_view prefix, std::string_view firstCode) {
  // 1-2. The highest level-4 code under the prefix (the prefix is one of the
  // fixed digit texts of the callers, so it carries no LIKE wildcard).
  ASSIGN_OR_RETURN(auto max, tx.scalar("SELECT MAX(HeadCode) FROM acc_coa WHERE HeadLevel = 4 "
                                       "AND CAST(HeadCode AS CHAR) LIKE ?",
                                       {std::string(prefix) + "%"}));
  // 3.
  if (max && !max->isNull() && max->integer() != 0) return max->integer() + 1;
  // 4.
  std::int64_t first = 0;
  auto [p, ec] = std::from_chars(firstCode.data(), firstCode.data() + firstCode.size(), first);
  if (ec != std::errc() || p != firstCode.data() + firstCode.size()) first = 0;
  return first;
}

Result<CuentaCliente> crearCuentaClienteTx(db::Tx& tx, std::int64_t customerID, std::string_view name,
                                           std::string_view user) {
  CuentaCliente c;
  ASSIGN_OR_RETURN(c.HeadCode, nextHeadCodeTx(tx, kPrefijoClientes, kPrimeraCuentaCliente));
  CuentaNueva cuenta;
  cuenta.HeadCode = c.HeadCode;
  cuenta.HeadName = fmt::format("{}-{}", customerID, name);
  cuenta.PHeadName = "Customer Receivable";
  cuenta.HeadLevel = 4;
  cuenta.HeadType = "A";
  cuenta.customer_id = std::to_string(customerID);
  cuenta.CreateBy = std::string(user);
  if (auto st = insertarCuentaTx(tx, cuenta); !st) {
    const Error* causa = st.error().cause();
    return std::unexpected(st.error().withText("crear cuenta contable del cliente: " +
                                               (causa ? causa->message() : st.error().message())));
  }
  auto sub = tx.exec(
      "INSERT INTO acc_subcode (subTypeId, name, referenceNo, status, created_by, created_date, updated_by) "
      "VALUES (?, ?, ?, 1, ?, ?, ?)",
      {kSubTipoCliente, name, customerID, user, today(), user});
  if (!sub) return std::unexpected(sub.error().wrapped("crear subcuenta del cliente: "));
  c.SubcodeID = sub->lastInsertId;
  return c;
}

std::string condicionAprobado(std::string_view alias) {
  std::string col = alias.empty() ? "IsAppove" : fmt::format("{}.IsAppove", alias);
  return fmt::format("CAST({} AS CHAR) IN ('1', 'yes', 'Yes', 'Approved', 'approved')", col);
}

std::string columnaSaldoDePagina(bool deudor) {
  return fmt::format(
      "(SELECT COALESCE(SUM(t.{0}), 0) - COALESCE(SUM(t.{1}), 0) FROM acc_transaction t "
      "WHERE t.COAID = CAST(p.head_code AS CHAR) AND {2}) AS balance",
      deudor ? "Debit" : "Credit", deudor ? "Credit" : "Debit", condicionAprobado("t"));
}

Status textoDeFormulario(std::string_view campo, std::string_view valor, std::size_t maxChars) {
  auto n = puntosUTF8(valor);
  if (!n) return std::unexpected(validationError(fmt::format("El campo «{}» no es texto UTF-8 válido", campo)));
  if (*n > maxChars)
    return std::unexpected(
        validationError(fmt::format("El campo «{}» admite como máximo {} caracteres", campo, maxChars)));
  return {};
}

std::optional<double> montoDeFormulario(std::string_view text) {
  std::string limpio;
  for (char c : trimView(text))
    if (c != ',') limpio += c;
  if (limpio.empty()) return std::nullopt;
  const char* inicio = limpio.data();
  if (*inicio == '+') ++inicio;
  double v = 0;
  auto [p, ec] = std::from_chars(inicio, limpio.data() + limpio.size(), v);
  if (ec != std::errc() || p != limpio.data() + limpio.size() || !std::isfinite(v)) return std::nullopt;
  // The value is the frame's reading of the same text, so both agree.
  v = parseMoney(text);
  if (!std::isfinite(v) || std::fabs(v) >= 1e16) return std::nullopt;
  return v;
}


Result<MovimientosCuenta> movimientosDeCuenta(db::Executor& db, std::int64_t account, std::string_view from,
                                              std::string_view to) {
  // The running balance is taken over the account's whole approved history
  // in (date, id) order, so a period filter does not reset it; the filter
  // applies to the listed rows only.
  const std::string sql = fmt::format(
      "SELECT VDate, VNo, Vtype, Narration, Debit, Credit, Saldo FROM ("
      "  SELECT ID, VDate, VNo, Vtype, Narration, COALESCE(Debit, 0) AS Debit, COALESCE(Credit, 0) AS Credit, "
      "         SUM(COALESCE(Debit, 0) - COALESCE(Credit, 0)) OVER (ORDER BY VDate, ID ROWS UNBOUNDED PRECEDING) "
      "           AS Saldo "
      "  FROM acc_transaction WHERE COAID = ? AND {}) m "
      "WHERE (? = '' OR VDate >= ?) AND (? = '' OR VDate <= ?) ORDER BY VDate, ID",
      condicionAprobado());
  const std::string f(from), t(to);
  ASSIGN_OR_RETURN(auto rows, db.query(sql, {std::to_string(account), f, f, t, t}));
  MovimientosCuenta out;
  for (const auto& row : rows) {
    MovimientoCuenta m;
    m.Date = row["VDate"].text();
    m.VNo = row["VNo"].text();
    m.VType = row["Vtype"].text();
    m.Narration = row["Narration"].text();
    m.Debit = row["Debit"].real();
    m.Credit = row["Credit"].real();
    m.Balance = row["Saldo"].real();
    out.totalDebit += m.Debit;
    out.totalCredit += m.Credit;
    out.rows.push_back(std::move(m));
  }
  return out;
}

}  // namespace kovra::web
