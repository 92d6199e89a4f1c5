// What the module's orchestrated documents share (adjustments and internal
// consumption), not part of its contract: the company a command writes for,
// the journal-voucher row that values a document, its approval, and the
// submission of a save with its error reply.
#pragma once

#include <any>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

class Server;
struct SessionData;

// What a command's executor takes from the company settings. Everything
// else a document reads (its warehouse rules included) it reads through the
// command's own transaction, which is the company's database.
struct EmpresaDeComando {
  // The company approves a document's vouchers in the transaction that
  // writes them.
  bool autoaprobar = false;
};
// The settings as the company holds them now.
EmpresaDeComando empresaDeComando(Server& s);

// One "JV" voucher of a document under a number of its own: `monto` debited
// to `cuenta` against `contra`, dated `fecha` (today when blank), written
// pending in the caller's transaction after the closed-month check.
[[nodiscard]] Status asientoDeDocumentoTx(db::Tx& tx, std::string_view createBy,
                                          std::string_view referencia, std::string_view fecha,
                                          std::int64_t cuenta, std::int64_t contra, std::string_view narracion,
                                          std::string_view comentario, double monto);
// When the company approves at once, every pending voucher of the
// document's reference, in the same transaction.
[[nodiscard]] Status aprobarDocumentoTx(const EmpresaDeComando& e, db::Tx& tx, std::string_view referencia,
                                        std::string_view createBy);

// The creating user of a session: its id, "1" when it has none.
std::string creadorDe(const SessionData& sess);

// A save's submission: `params` gets the company ("tenant"), the session's
// "user_id" and "user_level" and the creating user ("create_by"); the command
// record names the company, `tabla`, module "inventario", `accion`, `clave`,
// the creating user and the client's address. Waits for the writer; its
// answer (the executor's reply, "duplicado" when it repeats a write applied
// before), or nullopt after answering the failure (responderErrorAjuste).
struct EnvioDeComando {
  std::string comando, tabla, accion, clave;
  nlohmann::json params;
  // What the submitter hands its executor in the command (Entrada::Leido),
  // such as the Devuelto its result comes back through.
  std::any leido = {};
};
std::optional<orchestrator::Resultado> enviarComando(Server& s, http::Request& r, http::Response& w,
                                                     const SessionData& sess, EnvioDeComando envio);
// Answers a document's save from its executor's reply (the contract's
// figures), with `redirect` beside them when given. A repeat of a write an
// earlier version applied, whose executor kept no reply, has none: `anterior`
// builds it from the stored document (the header's id).
void responderDocumento(http::Response& w, const orchestrator::Resultado& res, std::string_view redirect,
                        const std::function<nlohmann::json(std::int64_t id)>& anterior);

// A refusal of input answers its own status and message; anything else 500
// with the whole text.
void responderErrorAjuste(http::Response& w, const Error& e);

// A text parameter of a command ("" when absent or not a text).
std::string textoDe(const nlohmann::json& p, const char* k);

}  // namespace kovra::web
