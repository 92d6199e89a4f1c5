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
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "services/digitalinvoice/provider.h"
#include "services/notify/notify.h"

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
// `siNoSeLee` (the caller's current time) when the text holds no known form.
di::Instante fechaDeTexto(std::string_view t, di::Instante siNoSeLee);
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

void registerDigitalInvoiceRoutes(Server& s);

// ---------------------------------------------------------------- documents

// The digits of an invoice number text, in order (at most 18); 0 for none.
std::int64_t numeroComoEntero(std::string_view t);

// The fiscal PDF archive. The copy goes to "documentos/fiscales" of the
// company's upload folder as "factura-N-YYYY-MM-DD.pdf", written under a
// temporary name and renamed into place; its path (relative to the upload
// root) is recorded in `pdf_path` by the first archive to finish.
bool diColumnaPDFPath(db::Executor* q);
// The link trimmed when it is an http(s) address with a host and no quote,
// bracket, blank or backslash; "" otherwise.
std::string diURLSegura(std::string_view texto);
[[nodiscard]] Result<std::string> diDecodificarPDF(std::string_view texto);
[[nodiscard]] Result<std::string> diBajarPDF(const Server& s, std::string_view enlace);
// (recorded path, full path).
[[nodiscard]] Result<std::pair<std::string, std::string>> diGuardarContenido(Server& s, db::Executor& q,
                                                                             std::int64_t numero, std::string_view bytes);
// Archives one emitted invoice from the embedded copy or the link; failures
// are logged and leave `pdf_path` empty.
void diArchivarPDF(Server& s, db::Executor* base, db::Executor* ctl, const std::string& empresa, std::int64_t numero,
                   const std::string& enlace, const std::string& b64);

// One invoice's fiscal document as its queue row holds it.
struct diDocFila {
  std::int64_t InvoiceNo = 0;
  std::string Estado, StrongID;
  std::int64_t NroControl = 0;
  std::string ControlTexto, PDF, XML, PDFPath, Error;
};
// Invoice number → its document of company `empresa`, looked up 200
// numbers per query; empty without a control database.
std::map<std::int64_t, diDocFila> diDocsDeFacturas(db::Executor* ctl, std::string_view empresa,
                                                   const std::vector<std::int64_t>& numeros);
// The same in the server's control store (empty when it is unavailable).
std::map<std::int64_t, diDocFila> diDocsDeFacturasDeLaPeticion(Server& s, std::string_view empresa,
                                                               const std::vector<std::int64_t>& numeros);
// "/invoice/fiscal/{id}" for an archived copy, else the vetted printer link.
std::string diEnlaceInterno(std::int64_t invoiceID, const diDocFila& f);
// {"tiene", "estado", "pdf", "xml", "control", "error"} for the sales screens.
nlohmann::json diJSONDoc(std::int64_t invoiceID, const diDocFila& f);

// The contingency invoices (series "CONT") of the offline tills with their
// transmission state.
struct contingenciaFila {
  std::int64_t Invoice = 0;
  std::string Fecha, Referencia, RIF;
  double Base = 0, IVA = 0, Total = 0;
  std::string EstadoDI, NroControl, ErrorDI;
  bool Transmitida = false;
};
// Those of company `empresa` on its database `base` (an error without one)
// dated from `desde` to `hasta` (year-month-day, blank: unbounded), by
// number, at most `limite` (500 below 1); their states from the server's
// control store, left empty when it is unavailable.
[[nodiscard]] Result<std::vector<contingenciaFila>> contingenciaRelacion(Server& s, db::Executor* base,
                                                                         std::string_view empresa,
                                                                         std::string_view desde,
                                                                         std::string_view hasta, int limite);
struct ResumenContingencia {
  std::vector<contingenciaFila> filas;  // at most 50: untransmitted first, highest number first
  int pendientes = 0, rechazadas = 0;
};
// The settings page's panel: counts over the first 500, no rows on an error.
ResumenContingencia contingenciaResumen(Server& s, db::Executor* base, std::string_view empresa);

// ---------------------------------------------------------------- delivery

// (automatic delivery on, chosen channel id; 0 = the first active e-mail
// channel). Off without a database or on a failed read.
std::pair<bool, std::int64_t> diEntregaConfig(db::Executor* base);
// The e-mail channel to deliver through: the chosen one, which must be an
// active e-mail channel, or the first active e-mail channel.
[[nodiscard]] Result<notify::notifyChannel> diCanalEntrega(Server& s, db::Executor& base, std::int64_t canalID);
// (subject, body) of the delivery e-mail.
std::pair<std::string, std::string> diCuerpoEntrega(db::Executor& base, std::string_view numero,
                                                    std::string_view control, std::string_view fecha, double total,
                                                    double iva, std::string_view cliente, std::string_view moneda,
                                                    std::string_view pdf, std::string_view xml);
// Mails invoice `invoiceID`'s fiscal document (the printer's links, and the
// archived PDF attached when there is one) to the customer's recorded
// address through the message log of the notices, sent by no session user;
// the sender's result, or an error when there is nothing to deliver or
// nowhere to send it. `forzar` passes the channel's cool-down; `auditar`
// leaves the audit entry of a sent message on the company's database (user
// "system", no address).
[[nodiscard]] Result<nlohmann::json> diEntregar(Server& s, db::Executor* base, db::Executor* ctl,
                                                std::string_view empresa, std::int64_t invoiceID, bool forzar,
                                                bool auditar);
// After a successful emission (the runner's task): delivers when the
// company has automatic delivery on; problems are logged.
void diEntregarAutomatica(Server& s, const std::string& empresa, const std::string& numero);

// GET /invoice/fiscal/{id}, the contingency CSV and the delivery settings.
void registerDigitalDocRoutes(Server& s);

}  // namespace kovra::web
