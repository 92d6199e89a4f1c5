// Digital invoicing: each issued invoice of a company with an active digital
// printer is queued, built into a fiscal document and sent to that printer,
// which assigns its control number. This header is the module's contract:
// the queueing that sales and the tills call, the reading of the active
// printer, the settings catalogue and the route and runner registrations.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/digitalinvoice/provider.h"

namespace kovra::web {

class Server;

namespace di = kovra::digitalinvoice;

// ---------------------------------------------------------------- queue

// Queues invoice number `invoiceNo` of company `empresa` for emission, on
// `q` — the caller's open transaction (so an issued invoice and its queue
// row commit together) or the database. Nothing happens when the company has
// no active printer or the invoice does not exist; a row already sent is
// never touched; a pending or failed row goes back to pending with its
// attempts cleared. Never fails the caller: problems are logged.
void diEnqueueVentaTx(Server& s, db::Executor& q, std::string_view empresa, std::string_view invoiceNo);
// The same on the company's own database.
void diEnqueueVenta(Server& s, const db::DB& base, std::string_view empresa, std::string_view invoiceNo);

// The runner: every cycle (30 s; the first 30 s after start) it emits up to
// 5 due documents. A route-group registration (it starts a server loop).
void startDigitalInvoiceRunner(Server& s);
// One cycle, for tests and the runner.
void diProcesarPendientes(Server& s);

// How the runner paces itself. The environment may shorten it for tests
// (KOVRA2_DI_CICLO_MS, KOVRA2_DI_ESPERA_S, KOVRA2_DI_LIMITE_MS).
struct RitmoRunner {
  std::chrono::milliseconds ciclo{30000};
  // A failed document is due again this long after its last counted failure.
  int esperaSegundos = 60;
  // Each printer call.
  std::chrono::milliseconds limiteEmision{30000};
  // Documents per cycle.
  int porCiclo = 5;
};
RitmoRunner ritmoRunner();

// Counted failures after which a document fails for good.
inline constexpr int kMaxIntentos = 8;

// true when `digital_invoice_log` has the column `nro_control_texto`.
bool diColumnaControlTexto(db::Executor& q);

// ---------------------------------------------------------------- document

// The fiscal document of invoice `invoiceNo` (number as text) with document
// number `nroDoc`. Reads only.
[[nodiscard]] Result<di::DatosDocumento> diCargarDocumento(Server& s, db::Executor& q, std::string_view invoiceNo,
                                                           std::int64_t nroDoc);
[[nodiscard]] Result<std::vector<di::DetalleItem>> diRenglones(db::Executor& q, std::string_view invoiceNo,
                                                               std::int64_t rowID);
double porcentajeDeTexto(std::string_view t);
// The current time when the text holds no known form.
di::Instante fechaDeTexto(std::string_view t);
std::string diTipoDocDeRIF(std::string_view rif);

// ---------------------------------------------------------------- settings

struct diCampo {
  std::string Nombre, Etiqueta, Tipo;
  bool Obligatorio = false, Secreto = false;
  std::string PorDefecto, Ayuda;
};
struct diImprenta {
  std::string Code, Nombre, Descripcion, Documentacion;
  std::vector<diCampo> Campos;
};
const std::vector<diImprenta>& diProveedorCatalogo();
const diImprenta* diImprentaDe(std::string_view code);
// "Facturación por impresora fiscal" for a blank code, the catalogue name,
// else the code.
std::string diNombreModo(std::string_view code);

// The company's active printer code ("" when none); "base no disponible"
// without a database.
[[nodiscard]] Result<std::string> diProveedorActivoEnBase(db::Executor* q, std::string_view empresa);
// Printer code → stored settings with the secrets opened (rows that cannot
// be read are skipped).
std::map<std::string, di::ProviderConfig> diConfiguracionesDeEmpresa(Server& s, db::Executor* q,
                                                                     std::string_view empresa);

// How the server's printers reach the network (CA file, reply cap).
di::Red diRed(const Server& s);
// The master key that seals the stored credentials.
std::string diClaveMaestra(const Server& s);

// true for a session of level master or admin; otherwise it answers 403
// "Se requiere rol admin o master" and gives false.
bool requireDigitalInvoiceAdmin(Server& s, http::Response& w, http::Request& r);

void registerDigitalInvoiceRoutes(Server& s);

}  // namespace kovra::web
