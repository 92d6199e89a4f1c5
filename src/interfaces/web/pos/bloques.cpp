// Fiscal number blocks: a till reserves a run of consecutive control numbers
// of a fiscal series for itself, takes them one by one while offline, and
// later pushes each sale with the number it used. Blocks are carved out of
// the series' control counter (`control_next`), so no number of a block goes
// to another till or to an invoice the server numbers itself.
//
// A reservation and a consumption hand out fiscal numbers, so each that
// writes is a command of the company's single writer ("pos.bloque.reservar",
// "pos.bloque.consumir"): applied one at a time in the writer's order with
// the invoices that take numbers from the same counter, journalled and
// synced before its answer, replayed after a crash, a resend under the
// till's own Idempotency-Key answered as the first with "duplicado": true.
// What answers without a write (the till's active block again, a sale's
// number again, no block to take from) is read on a snapshot and answered
// at once when no key names the call; the executor reads it all again in
// its transaction, which decides. Reservation and expiry
// times are local date-time text from the server's clock, compared with the
// same clock's text.
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/pos/comun.h"
#include "interfaces/web/pos/sync.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

using ojson = nlohmann::ordered_json;

constexpr std::int64_t kTamanoPorDefecto = 100, kTamanoMaximo = 1000;
// The series whose control prefix every till prints (controlNoDesde).
constexpr std::string_view kSerieDeControl = "FACT";
constexpr std::string_view kComandoReserva = "pos.bloque.reservar", kComandoConsumo = "pos.bloque.consumir";

ojson respuestaReserva(bool ok, std::string_view msg, std::int64_t id = 0, std::int64_t ini = 0, std::int64_t fin = 0,
                       std::int64_t usados = 0) {
  ojson j;
  j["success"] = ok;
  j["message"] = msg;
  j["block_id"] = id;
  j["block_start"] = ini;
  j["block_end"] = fin;
  j["used_count"] = usados;
  return j;
}

ojson respuestaConsumo(bool ok, std::string_view msg, std::int64_t n = 0, std::string_view control = "",
                       std::int64_t bloque = 0) {
  ojson j;
  j["success"] = ok;
  j["message"] = msg;
  j["fiscal_number"] = n;
  j["control_no"] = control;
  j["block_id"] = bloque;
  return j;
}

// A reservation as it travels in the command.
struct PedidoDeBloque {
  std::string terminal, series;
  std::int64_t branch = 0, size = 0;
};
ojson pedidoJSON(const PedidoDeBloque& p) {
  return ojson{{"terminal_id", p.terminal}, {"series", p.series}, {"branch_id", p.branch}, {"block_size", p.size}};
}

// A consumption as it travels in the command.
struct PedidoDeConsumo {
  std::string terminal;
  std::int64_t bloque = 0, local = 0;
};
ojson pedidoJSON(const PedidoDeConsumo& p) {
  return ojson{{"terminal_id", p.terminal}, {"block_id", p.bloque}, {"sale_local_id", p.local}};
}

// The parameters of a command read back (from the journal after a restart
// too): the body the handler checked, so nothing in it can fail but its
// text being unreadable.
Result<nlohmann::json> parametros(const orchestrator::Entrada& e) {
  auto j = nlohmann::json::parse(e.Parametros, nullptr, false);
  if (!j.is_object()) return fail("pos: parámetros ilegibles del bloque fiscal");
  return j;
}

// The till's active block of `series` that has not expired at `cuando`, as
// a reservation answers it; nullopt when it has none.
std::optional<ojson> bloqueVigente(db::Executor& q, const PedidoDeBloque& p, std::string_view cuando) {
  auto ex = q.queryRow(
      "SELECT id, block_start, block_end, used_count FROM pos_fiscal_blocks WHERE terminal_id = ? AND series = ? AND "
      "status = 'active' AND (expires_at IS NULL OR CAST(expires_at AS TEXT) > ?) ORDER BY id DESC LIMIT 1",
      {p.terminal, p.series, cuando});
  if (!ex || !*ex) return std::nullopt;
  return respuestaReserva(true, "existing block returned", (**ex)["id"].integer(), (**ex)["block_start"].integer(),
                          (**ex)["block_end"].integer(), (**ex)["used_count"].integer());
}

// The reservation in the writer's transaction:
//   1. an active block the till already holds is returned as it is;
//   2. the size, bounded;
//   3. the run of numbers out of the control counter of "FACT";
//   4. the block's row.
// A failing step rolls back whatever it took.
Result<ojson> reservarBloqueTx(Server& s, db::Tx& tx, PedidoDeBloque p) {
  const auto t0 = ahora(s);
  const std::string cuando = fechaHoraLocal(t0);
  // 1
  if (auto ya = bloqueVigente(tx, p, cuando)) return *ya;
  // 2
  if (p.size < 1) p.size = kTamanoPorDefecto;
  if (p.size > kTamanoMaximo) p.size = kTamanoMaximo;
  // 3 Every till prints its numbers with the control prefix of "FACT"
  // (controlNoDesde), whatever the block's series: a printed control number
  // is unique only as that text. So every block, of any series, is carved
  // from the control counter of "FACT", the one the server's own invoices
  // take theirs from, above the highest number any till has used.
  std::int64_t piso = 0;
  if (auto f = tx.scalar("SELECT COALESCE(MAX(fiscal_number), 0) FROM pos_fiscal_block_usage"); f && *f)
    piso = (**f).integer();
  auto rango = reservarRangoControlTx(tx, kSerieDeControl, p.size, piso);
  if (!rango) return wrap(rango.error(), "contador de serie: ");
  // 4
  auto ins = tx.exec(
      "INSERT INTO pos_fiscal_blocks (terminal_id, branch_id, series, block_start, block_end, block_size, "
      "reserved_at, expires_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {p.terminal, p.branch, p.series, rango->desde, rango->hasta, p.size, cuando,
       fechaHoraLocal(t0 + std::chrono::hours(24)), cuando});
  if (!ins) return wrap(ins.error(), "reserving block: ");
  return respuestaReserva(true, "block reserved", ins->lastInsertId, rango->desde, rango->hasta, 0);
}

// Where a consumption stands, read without writing: the answer when it
// needs no write (the sale's number again, no block to take from), else the
// block and the number it takes.
struct PasoDeConsumo {
  std::optional<ojson> respuesta;
  std::int64_t bloque = 0, ultimo = 0, siguiente = 0, fin = 0;
};
PasoDeConsumo revisarConsumo(db::Executor& q, const PedidoDeConsumo& p, std::string_view cuando) {
  PasoDeConsumo paso;
  // A sale already numbered gets its number back.
  if (p.local != 0) {
    auto u = q.queryRow(
        "SELECT fiscal_number, block_id FROM pos_fiscal_block_usage WHERE terminal_id = ? AND sale_local_id = ? "
        "ORDER BY id DESC LIMIT 1",
        {p.terminal, p.local});
    if (u && *u && (**u)["fiscal_number"].integer() > 0) {
      const auto n = (**u)["fiscal_number"].integer();
      paso.respuesta = respuestaConsumo(true, "already consumed", n, controlNoDesde(q, n), (**u)["block_id"].integer());
      return paso;
    }
  }
  // The block.
  Result<std::optional<db::Row>> b = p.bloque > 0
      ? q.queryRow("SELECT id, block_start, block_end, last_used FROM pos_fiscal_blocks WHERE id = ? AND "
                   "terminal_id = ? AND status = 'active'",
                   {p.bloque, p.terminal})
      : q.queryRow("SELECT id, block_start, block_end, last_used FROM pos_fiscal_blocks WHERE terminal_id = ? AND "
                   "status = 'active' AND (expires_at IS NULL OR CAST(expires_at AS TEXT) > ?) ORDER BY id DESC "
                   "LIMIT 1",
                   {p.terminal, cuando});
  if (!b || !*b) {
    paso.respuesta = respuestaConsumo(false, "no active block for terminal");
    return paso;
  }
  const auto& f = **b;
  paso.bloque = f["id"].integer();
  paso.ultimo = f["last_used"].integer();
  paso.siguiente = std::max(paso.ultimo + 1, f["block_start"].integer());
  paso.fin = f["block_end"].integer();
  return paso;
}

// The consumption in the writer's transaction: where it stands read again;
// a used-up block marked exhausted (and that answered); else the number's
// usage row and the block moved on, once.
Result<ojson> consumirNumeroTx(Server& s, db::Tx& tx, const PedidoDeConsumo& p) {
  const std::string cuando = now(s);
  const PasoDeConsumo paso = revisarConsumo(tx, p, cuando);
  if (paso.respuesta) return *paso.respuesta;
  if (paso.siguiente > paso.fin) {
    auto up = tx.exec("UPDATE pos_fiscal_blocks SET status = 'exhausted' WHERE id = ?", {paso.bloque});
    if (!up) {
      KLOG("fiscal: no se pudo marcar el bloque {} como agotado: {}", paso.bloque, up.error().message());
      return wrap(up.error(), "fiscal close: ");
    }
    return respuestaConsumo(false, "block exhausted, request new block");
  }
  const std::string control = controlNoDesde(tx, paso.siguiente);
  auto ins = tx.exec(
      "INSERT INTO pos_fiscal_block_usage (block_id, terminal_id, fiscal_number, sale_local_id, used_at) VALUES (?, "
      "?, ?, ?, ?)",
      {paso.bloque, p.terminal, paso.siguiente, p.local, cuando});
  // A number some block already used stays taken: the block cannot move on,
  // a refusal for good (rolled back; the writer sets the command aside).
  if (!ins) {
    if (is(ins.error(), ErrorKind::UniqueViolation))
      return std::unexpected(validationError("recording usage: " + ins.error().message(), 409));
    return wrap(ins.error(), "recording usage: ");
  }
  auto up = tx.exec(
      "UPDATE pos_fiscal_blocks SET used_count = used_count + 1, last_used = ? WHERE id = ? AND last_used = ?",
      {paso.siguiente, paso.bloque, paso.ultimo});
  if (!up) return wrap(up.error(), "actualizando bloque: ");
  if (up->rowsAffected != 1)
    return std::unexpected(validationError("el bloque cambió durante el consumo; reintente", 409));
  return respuestaConsumo(true, "number consumed", paso.siguiente, control, paso.bloque);
}

// Whether the till names the call with its own Idempotency-Key.
bool conClavePropia(const http::Request& r) { return !trim(r.header(kCabeceraIdempotencia)).empty(); }

// Submits the block command `nombre` with `pedido` for the till of key `k`
// and answers the till: the executor's reply on a first application, the
// kept one on a repeat of the till's own Idempotency-Key (with
// "duplicado": true); a refusal or a failure as `fallo(message)`, with
// status 200, as the till reads it.
template <class Pedido, class Fallo>
void enviarAlEscritor(Server& s, http::Request& r, http::Response& w, const ClaveSync& k, std::string_view nombre,
                      std::string_view tabla, std::string_view accion, const Pedido& pedido, Fallo&& fallo) {
  orchestrator::Entrada e;
  e.Empresa = empresaDeLaClave(s, k);
  e.Tabla = std::string(tabla);
  e.Modulo = "pos";
  e.Accion = std::string(accion);
  e.Usuario = pedido.terminal;
  e.IP = clientIP(&r);
  e.Clave = claveDeIdempotencia(r, std::string(nombre) + ".idem:", pedido.terminal)
                .value_or(claveDeEscrituraUnica(std::string(nombre) + ":"));
  const auto devuelto = adjuntarEnvio(e, Devuelto<ojson>{});
  auto res = escribirComando(s, orchestrator::Contexto{std::nullopt, r.stopToken()}, nombre, pedidoJSON(pedido).dump(),
                             std::move(e));
  if (!res) {
    const Error* val = find(res.error(), ErrorKind::Validation);
    return writeJSON(w, fallo(val ? val->message() : mensajeParaUsuario(res.error())));
  }
  if (const ojson* hecho = devuelto->tras(*res)) return writeJSON(w, *hecho);
  auto kept = ojson::parse(res->Salida, nullptr, false);
  if (!kept.is_object()) return writeJSON(w, fallo("respuesta ilegible"));
  if (res->Duplicado) kept["duplicado"] = true;
  writeJSON(w, kept);
}

// The executor of a block command: the request read back, the act, its
// reply handed to the submitter and kept by the writer.
template <class Acto>
Result<orchestrator::SalidaEjecutor> ejecutarBloque(const orchestrator::Entrada& e, Acto&& acto) {
  ASSIGN_OR_RETURN(const nlohmann::json j, parametros(e));
  ASSIGN_OR_RETURN(ojson hecho, acto(j));
  const std::int64_t id = hecho.value("block_id", std::int64_t{0});
  std::string salida = mustJSON(hecho);
  devolver(e, std::move(hecho));
  return orchestrator::SalidaEjecutor{id, std::move(salida)};
}

}  // namespace

void reserveFiscalBlockHandler(Server& s, http::Request& r, http::Response& w) {
  if (r.method() != "POST") return textoError(w, "method not allowed", 405);
  auto k = claveSync(r);
  // Read the body.
  auto body = objetoJSON(r);
  if (!body) return writeJSON(w, respuestaReserva(false, "invalid request body"));
  CamposJSON c{*body};
  PedidoDeBloque p;
  p.terminal = trim(c.texto("terminal_id"));  // one terminal id, as the sales name it
  p.series = trim(c.texto("series"));
  p.branch = k->branch;
  (void)c.entero("branch_id");
  p.size = c.entero("block_size");
  if (c.malo) return writeJSON(w, respuestaReserva(false, "invalid request body"));
  // Terminal and series.
  if (p.terminal.empty()) return writeJSON(w, respuestaReserva(false, "terminal_id required"));
  if (p.series.empty()) p.series = "FACT";
  if (p.series.size() > 10) return writeJSON(w, respuestaReserva(false, "invalid request body"));
  if (!terminalDeLaClave(s, *k, p.terminal, w)) return;
  if (!k->db) return writeJSON(w, respuestaReserva(false, "database unavailable"));
  // An active block already held is the answer, with nothing written
  // (unless the till names the call with its own key: a resend of it must
  // reach the writer to be answered as the first).
  if (!conClavePropia(r))
    if (auto ya = bloqueVigente(*k->db, p, fechaHoraLocal(ahora(s)))) return writeJSON(w, *ya);
  // A new block: through the single writer.
  enviarAlEscritor(s, r, w, *k, kComandoReserva, "pos_fiscal_blocks", "reserve", p,
                   [](std::string_view m) { return respuestaReserva(false, m); });
}

void consumeFiscalNumberHandler(Server& s, http::Request& r, http::Response& w) {
  if (r.method() != "POST") return textoError(w, "method not allowed", 405);
  auto k = claveSync(r);
  // Read the body.
  auto body = objetoJSON(r);
  if (!body) return writeJSON(w, respuestaConsumo(false, "invalid request body"));
  CamposJSON c{*body};
  PedidoDeConsumo p;
  p.terminal = trim(c.texto("terminal_id"));
  p.bloque = c.entero("block_id");
  p.local = c.entero("sale_local_id");
  if (c.malo) return writeJSON(w, respuestaConsumo(false, "invalid request body"));
  if (p.terminal.empty()) return writeJSON(w, respuestaConsumo(false, "terminal_id required"));
  if (!terminalDeLaClave(s, *k, p.terminal, w)) return;
  if (!k->db) return writeJSON(w, respuestaConsumo(false, "database unavailable"));
  // The sale's number again, or no block to take from: answered with
  // nothing written (unless the till's own key names the call, as above).
  if (!conClavePropia(r))
    if (auto paso = revisarConsumo(*k->db, p, now(s)); paso.respuesta) return writeJSON(w, *paso.respuesta);
  // A number taken (or the block found used up): through the single writer.
  enviarAlEscritor(s, r, w, *k, kComandoConsumo, "pos_fiscal_block_usage", "consume", p,
                   [](std::string_view m) { return respuestaConsumo(false, m); });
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
  ojson out;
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

void registerFiscalBlockCommands(Server& s) {
  comandoConSalida(s, kComandoReserva, [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarBloque(e, [&](const nlohmann::json& j) {
      return reservarBloqueTx(s, tx,
                              PedidoDeBloque{j.value("terminal_id", ""), j.value("series", ""),
                                             j.value("branch_id", std::int64_t{0}), j.value("block_size", std::int64_t{0})});
    });
  });
  comandoConSalida(s, kComandoConsumo, [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
    return ejecutarBloque(e, [&](const nlohmann::json& j) {
      return consumirNumeroTx(s, tx,
                              PedidoDeConsumo{j.value("terminal_id", ""), j.value("block_id", std::int64_t{0}),
                                              j.value("sale_local_id", std::int64_t{0})});
    });
  });
}

}  // namespace kovra::web
