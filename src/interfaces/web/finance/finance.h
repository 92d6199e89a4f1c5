// Finance monitoring: the alerts on receivables and payables (store, scan
// and lifecycle), the receivable and payable snapshots, and the panels of
// the receivables and payables screens with their alert actions. Channels,
// senders and the message log live in services/notify.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/error.h"

namespace kovra::db {
class Executor;
class Pool;
}  // namespace kovra::db

namespace kovra::web {

class Server;

// ---- Dates and look-ups -------------------------------------------------

// Trimmed, every "/" as "-", cut to 10 bytes: "2026/10/03 14:22" → "2026-10-03".
std::string finFechaCorta(std::string_view texto);
// Whole days from the date to `hoy` (year-month-day); 0 for a later date, -1
// when the text is not a date.
int finDiasDesde(std::string_view texto, std::string_view hoy);
// Whole days from the first date to the second; 0 when the second is
// earlier, -1 when either is not a date.
int finDiasEntre(std::string_view desde, std::string_view hasta);
// `hoy` plus n calendar days.
std::string finFechaDias(std::string_view hoy, int n);
// A JSON object text as a map; an empty object for blank or bad text.
nlohmann::json finJSONMap(std::string_view texto);

struct finContactoLote {
  std::string nombre, email, movil;
};
std::map<std::int64_t, finContactoLote> finContactosClientesEnLote(db::Executor& db);
std::map<std::int64_t, finContactoLote> finContactosProveedoresEnLote(db::Executor& db);

// ---- The alert store ----------------------------------------------------

// "alerta|" + the parts joined with "|", hashed: 64 hex characters.
std::string finHuella(const std::vector<std::string>& partes);
// The kind's Spanish label, or the kind itself.
std::string finEtiquetaKind(std::string_view kind);
// The "motivo" entry of a metrics object when it is text.
std::string finMotivoDe(const nlohmann::json& metricas);

// What a scan found: one condition of one party.
struct finCandidata {
  std::string scope, kind, severity, partyType;
  std::int64_t partyID = 0;
  std::string partyName, refType, refID;
  double amount = 0;
  int days = 0;
  std::string motivo;
  nlohmann::json metricas = nlohmann::json::object();
};
// Inserts the alert, refreshes (and reopens) the row of its fingerprint, or
// leaves a resolved or discarded one alone: "nueva", "actualizada" or
// "ignorada".
std::string finGuardarAlerta(db::Executor& db, const finCandidata& c, std::string_view ahora);
// Closes the scope's open alerts whose fingerprint is not in `vivas`.
std::int64_t finCerrarHuerfanas(db::Executor& db, std::string_view scope, const std::vector<std::string>& vivas,
                                std::string_view ahora);
// The scope's alerts (open only unless `todas`), critical first, then by
// amount and days; with the party's e-mail and mobile. Never null.
nlohmann::json finAlertas(db::Executor& db, std::string_view scope, bool todas, int limite);
// One alert, or NotFound "la alerta %d no existe".
[[nodiscard]] Result<nlohmann::json> finAlertaPorID(db::Executor& db, std::int64_t id);
// Open alerts of the scope and, of those, the critical ones.
std::pair<std::int64_t, std::int64_t> finContarAlertas(db::Executor& db, std::string_view scope);

// ---- Snapshots ----------------------------------------------------------

struct finFacturaAbierta {
  std::int64_t CustomerID = 0;
  std::string Customer, Email, Mobile;
  std::int64_t InvoiceID = 0, InvoiceNo = 0;
  std::string Fecha;
  int Dias = -1;
  double Due = 0;
};
struct finDeudaProveedor {
  std::int64_t SupplierID = 0;
  std::string Supplier, Email, Mobile, RefType, RefID, Doc, Fecha;
  int Dias = -1;
  double Due = 0;
};
struct finRetencion {
  std::int64_t SupplierID = 0;
  std::string Supplier, Email, Movil, Periodo;
  std::int64_t N = 0;
  double Base = 0, IVA = 0, Retenido = 0;
};

// Oldest first, at most `limite` (the supplier list: purchases, then service
// debts, `limite` each; -1: all); ages counted to `hoy`. The scan reads the
// 5000 oldest; the snapshots read them all, since their totals are what the
// company is owed and owes.
inline constexpr std::int64_t kLimiteDocumentosEscaneo = 5000;
std::vector<finFacturaAbierta> finFacturasAbiertas(db::Executor& db, std::string_view hoy,
                                                   std::int64_t limite = kLimiteDocumentosEscaneo);
std::vector<finDeudaProveedor> finDeudasProveedor(db::Executor& db, std::string_view hoy,
                                                  std::int64_t limite = kLimiteDocumentosEscaneo);
// VAT retentions per supplier and period, newest period first, at most 500.
std::vector<finRetencion> finRetenciones(db::Executor& db);
nlohmann::json finSnapshotCxC(db::Executor& db, std::string_view hoy);
nlohmann::json finSnapshotCxP(db::Executor& db, std::string_view hoy);

// ---- The scan -----------------------------------------------------------

// Evaluates the rules of "cxc" or "cxp", stores what it finds, closes what
// it no longer finds and answers the counts. Unforced, it is skipped when
// the scope was scanned less than 300 seconds before. Two scans of one
// scope never run at once: the scan holds the database's write lock from
// its throttle check to its last write.
[[nodiscard]] Result<nlohmann::json> financeEscanear(Server& s, std::string_view scope, std::string_view usuario,
                                                     bool forzado);
// The same on a given database at a given moment.
[[nodiscard]] Result<nlohmann::json> financeEscanearEn(db::Pool& pool, std::string_view scope,
                                                       std::string_view usuario, bool forzado,
                                                       std::chrono::system_clock::time_point ahora);

// GET /cartera/panel, /pagar/panel, the scan, notice and resolve routes.
void registerFinanceAlertRoutes(Server& s);

}  // namespace kovra::web
