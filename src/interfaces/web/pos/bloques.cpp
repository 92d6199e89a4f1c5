// Fiscal number blocks: a till reserves a run of consecutive control numbers
// of a fiscal series for itself, takes them one by one while offline, and
// later pushes each sale with the number it used. Blocks are carved out of
// the series' control counter (`control_next`) inside one write transaction,
// so no number of a block goes to another till or to an invoice the server
// numbers itself. One lock of the process serialises reservations and
// consumptions. Reservation and expiry times are local date-time text from
// the server's clock, compared with the same clock's text.
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/pos/comun.h"
#include "interfaces/web/pos/sync.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

constexpr std::int64_t kTamanoPorDefecto = 100, kTamanoMaximo = 1000;
// The series whose control prefix every till prints (controlNoDesde).
constexpr std::string_view kSerieDeControl = "FACT";

nlohmann::ordered_json respuestaReserva(bool ok, std::string_view msg, std::int64_t id = 0, std::int64_t ini = 0,
                                        std::int64_t fin = 0, std::int64_t usados = 0) {
  nlohmann::ordered_json j;
  j["success"] = ok;
  j["message"] = msg;
  j["block_id"] = id;
  j["block_start"] = ini;
  j["block_end"] = fin;
  j["used_count"] = usados;
  return j;
}

nlohmann::ordered_json respuestaConsumo(bool ok, std::string_view msg, std::int64_t n = 0,
                                        std::string_view control = "", std::int64_t bloque = 0) {
  nlohmann::ordered_json j;
  j["success"] = ok;
  j["message"] = msg;
  j["fiscal_number"] = n;
  j["control_no"] = control;
  j["block_id"] = bloque;
  return j;
}

}  // namespace

void reserveFiscalBlockHandler(Server& s, http::Request& r, http::Response& w) {
  if (r.method() != "POST") return textoError(w, "method not allowed", 405);
  auto k = claveSync(r);
  // Read the body.
  auto body = objetoJSON(r);
  if (!body) return writeJSON(w, respuestaReserva(false, "invalid request body"));
  CamposJSON c{*body};
  const std::string terminal = trim(c.texto("terminal_id"));  // one terminal id, as the sales name it
  std::string series = trim(c.texto("series"));
  (void)c.entero("branch_id");
  std::int64_t size = c.entero("block_size");
  if (c.malo) return writeJSON(w, respuestaReserva(false, "invalid request body"));
  // Terminal and series.
  if (trim(terminal).empty()) return writeJSON(w, respuestaReserva(false, "terminal_id required"));
  if (series.empty()) series = "FACT";
  if (series.size() > 10) return writeJSON(w, respuestaReserva(false, "invalid request body"));
  if (!terminalDeLaClave(s, *k, terminal, w)) return;
  if (!k->db) return writeJSON(w, respuestaReserva(false, "database unavailable"));
  // One reservation at a time.
  std::lock_guard lk(estadoPOS(s).bloques);
  // One transaction.
  auto tx = k->db->begin();
  if (!tx) return writeJSON(w, respuestaReserva(false, fmt::format("abrir transacción: {}", tx.error().message())));
  const auto t0 = ahora(s);
  const std::string cuando = fechaHoraLocal(t0);
  // An active block already held.
  auto ex = tx->queryRow(
      "SELECT id, block_start, block_end, used_count FROM pos_fiscal_blocks WHERE terminal_id = ? AND series = ? AND "
      "status = 'active' AND (expires_at IS NULL OR CAST(expires_at AS TEXT) > ?) ORDER BY id DESC LIMIT 1",
      {terminal, series, cuando});
  if (ex && *ex)
    return writeJSON(w, respuestaReserva(true, "existing block returned", (**ex)["id"].integer(),
                                         (**ex)["block_start"].integer(), (**ex)["block_end"].integer(),
                                         (**ex)["used_count"].integer()));
  // The block's size, bounded.
  if (size < 1) size = kTamanoPorDefecto;
  if (size > kTamanoMaximo) size = kTamanoMaximo;
  // Every till prints its numbers with the control prefix of "FACT"
  // (controlNoDesde), whatever the block's series: a printed control number
  // is unique only as that text. So every block, of any series, is carved
  // from the control counter of "FACT", the one the server's own invoices
  // take theirs from, above the highest number any till has used.
  std::int64_t piso = 0;
  if (auto f = tx->scalar("SELECT COALESCE(MAX(fiscal_number), 0) FROM pos_fiscal_block_usage"); f && *f)
    piso = (**f).integer();
  auto rango = reservarRangoControlTx(*tx, kSerieDeControl, size, piso);
  if (!rango) return writeJSON(w, respuestaReserva(false, fmt::format("contador de serie: {}", rango.error().message())));
  const std::int64_t ini = rango->desde, fin = rango->hasta;
  // The block's row.
  auto ins = tx->exec(
      "INSERT INTO pos_fiscal_blocks (terminal_id, branch_id, series, block_start, block_end, block_size, "
      "reserved_at, expires_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {terminal, k->branch, series, ini, fin, size, cuando, fechaHoraLocal(t0 + std::chrono::hours(24)), cuando});
  if (!ins) return writeJSON(w, respuestaReserva(false, fmt::format("reserving block: {}", ins.error().message())));
  if (auto st = tx->commit(); !st)
    return writeJSON(w, respuestaReserva(false, fmt::format("confirmando reserva: {}", st.error().message())));
  // Answer with the block.
  writeJSON(w, respuestaReserva(true, "block reserved", ins->lastInsertId, ini, fin, 0));
}

void consumeFiscalNumberHandler(Server& s, http::Request& r, http::Response& w) {
  if (r.method() != "POST") return textoError(w, "method not allowed", 405);
  auto k = claveSync(r);
  // Read the body.
  auto body = objetoJSON(r);
  if (!body) return writeJSON(w, respuestaConsumo(false, "invalid request body"));
  CamposJSON c{*body};
  const std::string terminal = trim(c.texto("terminal_id"));
  const std::int64_t bloque = c.entero("block_id"), local = c.entero("sale_local_id");
  if (c.malo) return writeJSON(w, respuestaConsumo(false, "invalid request body"));
  if (trim(terminal).empty()) return writeJSON(w, respuestaConsumo(false, "terminal_id required"));
  if (!terminalDeLaClave(s, *k, terminal, w)) return;
  if (!k->db) return writeJSON(w, respuestaConsumo(false, "database unavailable"));
  // One transaction, one at a time.
  std::lock_guard lk(estadoPOS(s).bloques);
  auto tx = k->db->begin();
  if (!tx) return writeJSON(w, respuestaConsumo(false, fmt::format("abrir transacción: {}", tx.error().message())));
  const std::string cuando = now(s);
  // A sale already numbered gets its number back.
  if (local != 0) {
    auto u = tx->queryRow(
        "SELECT fiscal_number, block_id FROM pos_fiscal_block_usage WHERE terminal_id = ? AND sale_local_id = ? "
        "ORDER BY id DESC LIMIT 1",
        {terminal, local});
    if (u && *u && (**u)["fiscal_number"].integer() > 0) {
      const auto n = (**u)["fiscal_number"].integer();
      return writeJSON(w, respuestaConsumo(true, "already consumed", n, controlNoDesde(*tx, n),
                                           (**u)["block_id"].integer()));
    }
  }
  // The block.
  Result<std::optional<db::Row>> b = bloque > 0
      ? tx->queryRow("SELECT id, block_start, block_end, last_used FROM pos_fiscal_blocks WHERE id = ? AND "
                     "terminal_id = ? AND status = 'active'",
                     {bloque, terminal})
      : tx->queryRow("SELECT id, block_start, block_end, last_used FROM pos_fiscal_blocks WHERE terminal_id = ? AND "
                     "status = 'active' AND (expires_at IS NULL OR CAST(expires_at AS TEXT) > ?) ORDER BY id DESC "
                     "LIMIT 1",
                     {terminal, cuando});
  if (!b || !*b) return writeJSON(w, respuestaConsumo(false, "no active block for terminal"));
  const auto& f = **b;
  const std::int64_t id = f["id"].integer(), ultimo = f["last_used"].integer();
  // The next number.
  const std::int64_t n = std::max(ultimo + 1, f["block_start"].integer());
  // An exhausted block is marked.
  if (n > f["block_end"].integer()) {
    auto up = tx->exec("UPDATE pos_fiscal_blocks SET status = 'exhausted' WHERE id = ?", {id});
    if (!up) {
      KLOG("fiscal: no se pudo marcar el bloque {} como agotado: {}", id, up.error().message());
      return writeJSON(w, respuestaConsumo(false, fmt::format("fiscal close: {}", up.error().message())));
    }
    if (auto st = tx->commit(); !st)
      return writeJSON(w, respuestaConsumo(false, fmt::format("confirmando agotamiento: {}", st.error().message())));
    return writeJSON(w, respuestaConsumo(false, "block exhausted, request new block"));
  }
  // The number's control and usage row.
  const std::string control = controlNoDesde(*tx, n);
  auto ins = tx->exec(
      "INSERT INTO pos_fiscal_block_usage (block_id, terminal_id, fiscal_number, sale_local_id, used_at) VALUES (?, "
      "?, ?, ?, ?)",
      {id, terminal, n, local, cuando});
  if (!ins) return writeJSON(w, respuestaConsumo(false, fmt::format("recording usage: {}", ins.error().message())));
  // Move the block on, once.
  auto up = tx->exec(
      "UPDATE pos_fiscal_blocks SET used_count = used_count + 1, last_used = ? WHERE id = ? AND last_used = ?",
      {n, id, ultimo});
  if (!up) return writeJSON(w, respuestaConsumo(false, fmt::format("actualizando bloque: {}", up.error().message())));
  if (up->rowsAffected != 1) return writeJSON(w, respuestaConsumo(false, "el bloque cambió durante el consumo; reintente"));
  if (auto st = tx->commit(); !st)
    return writeJSON(w, respuestaConsumo(false, fmt::format("confirmando consumo: {}", st.error().message())));
  // Answer with the number.
  writeJSON(w, respuestaConsumo(true, "number consumed", n, control, id));
}

void getFiscalBlockStatusHandler(Server& s, http::Request& r, http::Response& w) {
  auto k = claveSync(r);
  const std::string terminal = trim(r.queryValue("terminal_id"));
  if (terminal.empty()) return textoError(w, "terminal_id required", 400);
  if (k->terminal && *k->terminal != trim(terminal)) return jsonError(w, "La API key pertenece a otro terminal", 403);
  if (!k->db) return textoError(w, "database unavailable", 503);
  (void)s;
  auto b = k->db->queryRow(
      "SELECT id, block_start, block_end, used_count, last_used, status FROM pos_fiscal_blocks WHERE terminal_id = ? "
      "AND status = 'active' ORDER BY id DESC LIMIT 1",
      {terminal});
  nlohmann::ordered_json out;
  if (!b || !*b) {
    out["success"] = false;
    out["message"] = "no active block";
    return writeJSON(w, out);
  }
  out["success"] = true;
  out["block_id"] = (**b)["id"].integer();
  out["block_start"] = (**b)["block_start"].integer();
  out["block_end"] = (**b)["block_end"].integer();
  out["used_count"] = (**b)["used_count"].integer();
  out["last_used"] = (**b)["last_used"].integer();
  out["status"] = (**b)["status"].text();
  writeJSON(w, out);
}

}  // namespace kovra::web
