// Withholding voucher numbers: the period (YYYYMM) followed by an eight-digit
// sequence that restarts every period, from the counter
// "comprobante:<series>:<period>". Before a number is taken the counter is
// raised to the highest sequence already stored for that series and period,
// so withholdings typed or imported before the counter existed are never
// numbered again; the counter is never lowered.
#include <cerrno>
#include <cstdlib>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

bool esDuplicadoDeClave(const Error& e) {
  if (is(e, ErrorKind::UniqueViolation)) return true;
  const std::string m = lowerAscii(e.message());
  for (const char* t : {"duplicate entry", "unique constraint", "errno 1062", "1062"})
    if (m.find(t) != std::string::npos) return true;
  return false;
}

// The highest sequence stored for the period: only values of exactly 14
// characters that begin with the period count ("RET-IVA-001" never does).
Result<std::int64_t> mayorSecuencial(db::Tx& tx, const std::string& table, std::string_view period) {
  std::string sql;
  if (table == "vat_retention")
    sql = "SELECT retention_no FROM vat_retention WHERE retention_no LIKE ?";
  else if (table == "islr_retention")
    sql = "SELECT retention_no FROM islr_retention WHERE retention_no LIKE ?";
  else
    return failf("tabla de comprobantes desconocida: {}", quote(table));
  std::int64_t mayor = 0;
  auto st = tx.forEach(sql, {std::string(period) + "%"}, [&](const db::Row& row) {
    const std::string v = row[0].text();
    if (v.size() != 14 || v.compare(0, 6, period) != 0) return true;
    const std::string cola = v.substr(6);
    const EnteroInicial n = enteroInicial(cola);
    if (n.fin == 0 || !n.todo(cola)) return true;
    if (n.valor > mayor) mayor = n.valor;
    return true;
  });
  if (!st) return std::unexpected(st.error());
  return mayor;
}

// Raises the counter to at least `floor`; creates it there when missing.
Status subirContador(db::Tx& tx, const std::string& name, std::int64_t floor) {
  if (floor <= 0) return {};
  auto subir = [&]() -> Result<std::int64_t> {
    auto up = tx.exec("UPDATE pos_counters SET value = CASE WHEN value < ? THEN ? ELSE value END, updated_at = ? "
                      "WHERE name = ?",
                      {floor, floor, now(tx), name});
    if (!up) return wrap(up.error(), fmt::format("poniendo al día el contador {}: ", name));
    return up->rowsAffected;
  };
  ASSIGN_OR_RETURN(std::int64_t n, subir());
  if (n > 0) return {};
  auto ins = tx.exec("INSERT INTO pos_counters (name, value, updated_at) VALUES (?, ?, ?)", {name, floor, now(tx)});
  if (ins) return {};
  if (!esDuplicadoDeClave(ins.error())) return wrap(ins.error(), fmt::format("creando el contador {}: ", name));
  auto again = subir();
  if (!again) return std::unexpected(again.error());
  return {};
}

// Takes the next value of the counter, creating it at 0 when missing.
Result<std::int64_t> consumirContador(db::Tx& tx, const std::string& name) {
  auto incrementar = [&]() -> Result<std::int64_t> {
    auto up = tx.exec("UPDATE pos_counters SET value = value + 1, updated_at = ? WHERE name = ?", {now(tx), name});
    if (!up) return wrap(up.error(), fmt::format("consumiendo el contador {}: ", name));
    return up->rowsAffected;
  };
  ASSIGN_OR_RETURN(std::int64_t n, incrementar());
  if (n == 0) {
    auto ins = tx.exec("INSERT INTO pos_counters (name, value, updated_at) VALUES (?, 0, ?)", {name, now(tx)});
    if (!ins && !esDuplicadoDeClave(ins.error()))
      return wrap(ins.error(), fmt::format("creando el contador {}: ", name));
    ASSIGN_OR_RETURN(n, incrementar());
  }
  auto v = tx.scalar("SELECT value FROM pos_counters WHERE name = ?", {name});
  if (!v) return wrap(v.error(), fmt::format("leyendo el contador {}: ", name));
  if (!*v) return std::unexpected(errSinFilas().wrapped(fmt::format("leyendo el contador {}: ", name)));
  return (*v)->integer();
}

}  // namespace

Result<std::string> tablaComprobante(std::string_view series) {
  if (series == "RET-IVA") return std::string("vat_retention");
  if (series == "RET-ISLR") return std::string("islr_retention");
  return failf("serie de comprobante desconocida: {}", quote(series));
}

// One voucher number:
//   1. the period must be six characters;
//   2. the series gives the table;
//   3. the counter name;
//   4. the floor: the highest sequence stored for the period;
//   5. raise the counter to the floor;
//   6. take the next value;
//   7. period + "%08d".
Result<std::string> comprobanteDeRetencion(db::Tx& tx, std::string_view series, std::string_view period) {
  // 1.
  if (period.size() != 6) return failf("período de comprobante inválido: {}", quote(period));
  // 2.
  ASSIGN_OR_RETURN(std::string table, tablaComprobante(series));
  // 3.
  const std::string name = fmt::format("comprobante:{}:{}", series, period);
  // 4.
  auto floor = mayorSecuencial(tx, table, period);
  if (!floor) return wrap(floor.error(), fmt::format("leyendo los comprobantes de {}: ", series));
  // 5.
  TRY_VOID(subirContador(tx, name, *floor));
  // 6.
  ASSIGN_OR_RETURN(std::int64_t n, consumirContador(tx, name));
  // 7.
  return fmt::format("{}{:08d}", period, n);
}

}  // namespace kovra::web
