// Manual journal vouchers: the save, approval and reversal commands that go
// through the company's write orchestrator, the direct delete of a pending
// voucher, and the voucher list and forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/orchestrator/entrada.h"

namespace kovra::db {
class Tx;
}

namespace kovra::web {

class Server;

// POST /account/voucher/save, /approve/{vno}, /reverse/{vno}, /delete/{vno}.
void voucherSave(Server& s, http::Request& r, http::Response& w);
void voucherApprove(Server& s, http::Request& r, http::Response& w);
void voucherReverse(Server& s, http::Request& r, http::Response& w);
void voucherDelete(Server& s, http::Request& r, http::Response& w);

// GET /account/vouchers, any /account/vouchers/data, GET /account/voucher/new,
// GET /account/voucher/new-multi.
void voucherList(Server& s, http::Request& r, http::Response& w);
void voucherListData(Server& s, http::Request& r, http::Response& w);
void voucherForm(Server& s, http::Request& r, http::Response& w);
void voucherMultiForm(Server& s, http::Request& r, http::Response& w);

// The encoded form of a save: names in byte order, each value name=value
// query-escaped, values of a name in submission order, joined by "&".
std::string formularioCodificado(http::Request& r);
// The idempotency key of a save: "comprobante:" and the SHA-256 of the user
// and the encoded form, each length-prefixed so no two requests share it.
std::string claveComprobante(std::string_view userID, std::string_view formulario);

// The executors of the three commands.
[[nodiscard]] Result<orchestrator::SalidaEjecutor> ejecutarComandoComprobante(Server& s, db::Tx& tx,
                                                                              const orchestrator::Entrada& e);
[[nodiscard]] Result<std::int64_t> ejecutarComandoAprobarVoucher(db::Tx& tx, const orchestrator::Entrada& e);
[[nodiscard]] Result<std::int64_t> ejecutarComandoReversarVoucher(db::Tx& tx, const orchestrator::Entrada& e);
// The same as the vouchers screen's commands run them: a voucher a document
// owns (Server::capas.asientoReservado) is refused with 409 and the reason.
[[nodiscard]] Result<std::int64_t> ejecutarComandoAprobarVoucher(Server& s, db::Tx& tx, const orchestrator::Entrada& e);
[[nodiscard]] Result<std::int64_t> ejecutarComandoReversarVoucher(Server& s, db::Tx& tx, const orchestrator::Entrada& e);

}  // namespace kovra::web
