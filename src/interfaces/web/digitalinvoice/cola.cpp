// The emission queue (`digital_invoice_log`) and its runner.
//
// States of a row: "pending" (due, or waiting a minute after a counted
// failure), "sent" (final: nothing moves a row out of it) and "failed" (the
// eighth counted failure; the administrator's retry sends it back).
//
// Invariants.
//   1. An invoice is handed to its printer at most once per known outcome:
//      `por_conciliar` is set and committed before every send and cleared
//      only when the outcome is known (recorded success, or a plain refusal
//      by the printer). A row that carries it — a time-out, a lost reply, a
//      reply without a usable result, a crash of this process mid-send — is
//      reconciled (the printer is asked whether it holds the document)
//      before any new send. Never two fiscal numbers for one invoice.
//   2. A "sent" row is never reset: every reset is conditional on the
//      status in the same statement.
//   3. Only counted failures move `intentos`; the eighth makes the row
//      "failed". Uncounted problems (unreadable settings, printer not
//      buildable, company database missing) leave the row as it was.
#include "interfaces/web/digitalinvoice/digitalinvoice.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <fmt/chrono.h>

#include "interfaces/web/digitalinvoice/interno.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"
#include "services/digitalinvoice/secretos.h"

namespace kovra::web {

namespace {

long entornoNumero(const char* nombre, long porDefecto) {
  const char* v = std::getenv(nombre);
  if (!v || !*v) return porDefecto;
  const EnteroInicial n = enteroInicial(v);
  return (v[n.fin] == '\0' && n.valor >= 0) ? n.valor : porDefecto;
}

}  // namespace

RitmoRunner ritmoRunner() {
  RitmoRunner r;
  r.ciclo = std::chrono::milliseconds(std::max(50L, entornoNumero("KOVRA2_DI_CICLO_MS", 30000)));
  r.esperaSegundos = static_cast<int>(entornoNumero("KOVRA2_DI_ESPERA_S", 60));
  r.limiteEmision = std::chrono::milliseconds(std::max(100L, entornoNumero("KOVRA2_DI_LIMITE_MS", 30000)));
  return r;
}

bool diColumnaControlTexto(db::Executor& q) {
  return q.query("SELECT nro_control_texto FROM digital_invoice_log LIMIT 1").has_value();
}

// ------------------------------------------------------------------ enqueue

// 1. blanks do nothing; 2-3. the company's active printer (none: nothing
// queued); 4. the invoice must exist; 5. insert, or reset the newest row
// unless it was sent.
void diEnqueueVentaTx(Server&, db::Executor& q, std::string_view empresaV, std::string_view invoiceV) {
  const std::string empresa = trim(empresaV), invoice = trim(invoiceV);
  // 1.
  if (empresa.empty() || invoice.empty()) return;
  // 3
  auto activo = diProveedorActivoEnBase(&q, empresa);
  if (!activo) {
    KLOG("facturación digital: no se pudo leer la imprenta activa de {}: {}", empresa, activo.error());
    return;
  }
  if (activo->empty()) return;
  // 4.
  auto num = q.scalar("SELECT COALESCE(invoice, 0) FROM invoice WHERE invoice = ? LIMIT 1", {invoice});
  if (!num) {
    KLOG("facturación digital: lectura de factura {}/{}: {}", empresa, invoice, num.error());
    return;
  }
  if (!*num) return;
  const std::int64_t numero = (*num)->integer();
  // 5.
  auto fila = q.queryRow("SELECT id, status FROM digital_invoice_log WHERE company_id = ? AND invoice_id = ? "
                         "ORDER BY id DESC LIMIT 1",
                         {empresa, numero});
  if (!fila) {
    KLOG("facturación digital: consultando la cola de {}/{}: {}", empresa, invoice, fila.error());
    return;
  }
  if (!*fila) {
    auto ins = q.exec(
        "INSERT INTO digital_invoice_log (invoice_id, company_id, addon_code, strong_id, nro_documento, "
        "tipo_documento, serie, status) VALUES (?, ?, ?, NULL, ?, 'FA', '', 'pending')",
        {numero, empresa, *activo, numero});
    if (!ins && !is(ins.error(), ErrorKind::UniqueViolation))
      KLOG("facturación digital: encolando {}/{}: {}", empresa, invoice, ins.error());
    return;
  }
  if ((**fila)["status"].text() == "sent") return;
  // The status test sits in the statement itself: a row the runner marks
  // sent in between is left alone. `por_conciliar` is kept: a document that
  // may already be at the printer is still asked about before a new send.
  auto upd = q.exec(
      "UPDATE digital_invoice_log SET status = 'pending', intentos = 0, ultimo_intento = NULL, error_message = NULL, "
      "addon_code = ?, nro_documento = ? WHERE id = ? AND status <> 'sent'",
      {*activo, numero, (**fila)["id"].integer()});
  if (!upd) KLOG("facturación digital: no se pudo devolver a la cola {}/{}: {}", empresa, invoice, upd.error());
}

void diEnqueueVenta(Server& s, const db::DB& base, std::string_view empresa, std::string_view invoiceNo) {
  if (!base) return;
  diEnqueueVentaTx(s, *base, empresa, invoiceNo);
}

// ------------------------------------------------------------------ runner

namespace {

struct Fila {
  std::int64_t id = 0;
  std::string invoiceID, tenant;
  std::int64_t nroDoc = 0;
  int intentos = 0;
  bool porConciliar = false;
};

// Counts one failed attempt. `conciliar`: the outcome of a send is unknown,
// so the row keeps (or gets) its reconciliation mark; a plain refusal clears
// it.
void diRegistrarFallo(db::Executor& ctl, const Fila& f, const std::string& mensaje, bool conciliar) {
  const int n = f.intentos + 1;
  auto r = ctl.exec(
      "UPDATE digital_invoice_log SET intentos = ?, ultimo_intento = NOW(), status = ?, error_message = ?, "
      "por_conciliar = ? WHERE id = ? AND status = 'pending'",
      {n, n >= kMaxIntentos ? "failed" : "pending", mensaje, conciliar ? 1 : 0, f.id});
  if (!r) KLOG("facturación digital fila {}: no se pudo contar el intento fallido: {}", f.id, r.error());
}

std::string textoControl(const di::ResultadoEmision& r) {
  if (!trim(r.NroControlTexto).empty()) return trim(r.NroControlTexto);
  return std::to_string(r.NroControl);
}

// Stores a known success. false when it could not be stored (the row then
// keeps its reconciliation mark: the printer is asked again, never sent to).
// The numeric control number and the printer's identifier are unique across
// the whole table, yet two printers (after a change of printer) may number
// alike: on such a clash the document is stored without the clashing value,
// its control number kept as text.
bool registrarExito(db::Executor& ctl, const Fila& f, const std::string& code, const di::ResultadoEmision& r) {
  const bool conTexto = diColumnaControlTexto(ctl);
  for (int paso = 0; paso < 3; ++paso) {
    const bool sinControl = paso >= 1, sinID = paso >= 2;
    db::Args args;
    args.reserve(8);
    auto textoONulo = [&](const std::string& t) {
      if (t.empty()) args.emplace_back(nullptr);
      else args.emplace_back(t);
    };
    std::string sql =
        "UPDATE digital_invoice_log SET status = 'sent', addon_code = ?, strong_id = ?, nro_control = ?, pdf_url = ?, "
        "xml_url = ?, error_message = NULL, por_conciliar = 0";
    args.emplace_back(code);
    textoONulo(sinID ? std::string() : r.StrongID);
    if (r.NroControl == 0 || sinControl) args.emplace_back(nullptr);
    else args.emplace_back(static_cast<long long>(r.NroControl));
    textoONulo(r.PDFURL);
    textoONulo(r.XMLURL);
    if (conTexto) {
      sql += ", nro_control_texto = ?";
      textoONulo(trim(r.NroControlTexto));
    }
    sql += " WHERE id = ?";
    args.emplace_back(static_cast<long long>(f.id));
    auto u = ctl.exec(sql, args);
    if (u) {
      if (paso > 0)
        KLOG("facturación digital fila {}: guardada sin {} porque otra fila ya lo tiene", f.id,
             sinID ? "número de control numérico ni identificador" : "número de control numérico");
      return true;
    }
    if (!is(u.error(), ErrorKind::UniqueViolation)) {
      KLOG("facturación digital fila {}: actualización: {}", f.id, u.error());
      return false;
    }
  }
  KLOG("facturación digital fila {}: actualización: clave duplicada", f.id);
  return false;
}

// One row: 1. the company's enabled settings; 2. secrets opened; 3. the
// printer built; 4. the company database; 5. the document built; 6. a row
// marked for reconciliation is asked about first, else marked and sent;
// 7. the outcome stored; 8. the log line.
void diEmitirFila(Server& s, db::Executor& ctl, const Fila& f, const RitmoRunner& ritmo) {
  // 1.
  auto cfgFila = ctl.queryRow("SELECT addon_code, config_json FROM digital_invoice_config WHERE company_id = ? AND "
                              "enabled = 1 ORDER BY addon_code LIMIT 1",
                              {f.tenant});
  if (!cfgFila) {
    KLOG("facturación digital fila {}: config de {}: {}", f.id, f.tenant, cfgFila.error());
    return;
  }
  if (!*cfgFila) {
    diRegistrarFallo(ctl, f,
                     "la empresa no tiene ninguna imprenta digital activa: el documento no se puede transmitir hasta "
                     "que active una",
                     f.porConciliar);
    return;
  }
  // 2.
  auto cfg = di::configGuardada(diClaveMaestra(s), (**cfgFila)["config_json"].text());
  if (!cfg) {
    if (cfg.error().message() == "config_json dañado") {
      KLOG("facturación digital fila {}: config_json dañado de {}", f.id, f.tenant);
      return;
    }
    // A credential that does not open for this address is never sent.
    diRegistrarFallo(ctl, f, cfg.error().message(), f.porConciliar);
    return;
  }
  // 3.
  auto prov = di::NuevoProveedorActivo(cfg->Code, *cfg, diRed(s));
  if (!prov) {
    KLOG("facturación digital fila {}: proveedor {}: {}", f.id, cfg->Code, prov.error());
    return;
  }
  // 4.
  db::DB base = dbForTenant(s, f.tenant);
  if (!base) {
    KLOG("facturación digital fila {}: base {} no disponible", f.id, f.tenant);
    return;
  }
  // 5.
  auto doc = diCargarDocumento(s, *base, f.invoiceID, f.nroDoc);
  if (!doc) {
    diRegistrarFallo(ctl, f, doc.error().message(), f.porConciliar);
    return;
  }
  // 6.
  std::optional<di::ResultadoEmision> hecho;
  if (f.porConciliar) {
    auto c = (*prov)->Conciliar(di::Contexto::conLimite(ritmo.limiteEmision), *doc);
    if (!c) {
      diRegistrarFallo(ctl, f,
                       "un envío anterior quedó sin respuesta y la imprenta no confirmó si lo emitió; no se reenvía "
                       "hasta saberlo: " + c.error().message(),
                       true);
      return;
    }
    hecho = *c;  // nullopt: the printer does not hold it; send below
  }
  if (!hecho) {
    auto marca = ctl.exec("UPDATE digital_invoice_log SET por_conciliar = 1 WHERE id = ? AND status = 'pending'", {f.id});
    if (!marca || marca->rowsAffected != 1) {
      if (!marca) KLOG("facturación digital fila {}: no se pudo marcar el envío: {}", f.id, marca.error());
      return;
    }
    auto r = (*prov)->Emitir(di::Contexto::conLimite(ritmo.limiteEmision), *doc);
    if (!r) {
      diRegistrarFallo(ctl, f, r.error().message(), !di::esRechazo(r.error()));
      return;
    }
    hecho = std::move(*r);
  }
  // 7.
  if (!registrarExito(ctl, f, cfg->Code, *hecho)) {
    diRegistrarFallo(ctl, f,
                     fmt::format("la imprenta emitió el documento ({}) pero no se pudo registrar; se le volverá a "
                                 "consultar, sin reenviarlo",
                                 hecho->StrongID.empty() ? textoControl(*hecho) : hecho->StrongID),
                     true);
    return;
  }
  // 8.
  KLOG("facturación digital: factura {}/{} emitida por {} (control={})", f.tenant, f.invoiceID, cfg->Code,
       textoControl(*hecho));
  // 9. The archive runs here, on the runner's own task, bounded by its own
  // 30-second download limit: it ends with the runner, never after the
  // database closes.
  if (!hecho->PDFURL.empty() || !hecho->PDFBase64.empty())
    diArchivarPDF(s, base.get(), &ctl, f.tenant, numeroComoEntero(f.invoiceID), hecho->PDFURL, hecho->PDFBase64);
  // 10. The delivery follows on the same task, after the archive, so the
  // e-mail can carry the archived copy; it too ends with the runner.
  diEntregarAutomatica(s, f.tenant, f.invoiceID);
}

std::string utcTexto(std::chrono::system_clock::time_point t) {
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::gmtime(std::chrono::system_clock::to_time_t(t)));
}

}  // namespace

void diProcesarPendientes(Server& s) {
  const RitmoRunner ritmo = ritmoRunner();
  // 1. The control database.
  auto ctl = controlStore(s);
  if (!ctl || !*ctl) return;
  // 2. Due: pending, and not within the wait after its last counted
  // failure (both sides are the database's UTC time).
  const std::string desde = utcTexto(std::chrono::system_clock::now() - std::chrono::seconds(ritmo.esperaSegundos));
  auto rows = (*ctl)->query(
      "SELECT id, invoice_id, company_id, nro_documento, intentos, por_conciliar FROM digital_invoice_log "
      "WHERE status = 'pending' AND (ultimo_intento IS NULL OR ultimo_intento < ?) ORDER BY id LIMIT ?",
      {desde, ritmo.porCiclo});
  if (!rows) return;
  // 3. The rows due.
  std::vector<Fila> filas;
  for (const auto& r : *rows)
    filas.push_back(Fila{r["id"].integer(), r["invoice_id"].text(), r["company_id"].text(),
                         r["nro_documento"].integer(), static_cast<int>(r["intentos"].integer()),
                         r["por_conciliar"].integer() != 0});
  for (const auto& f : filas) diEmitirFila(s, **ctl, f, ritmo);
}

void startDigitalInvoiceRunner(Server& s) {
  const RitmoRunner ritmo = ritmoRunner();
  KLOG("facturación digital: runner activo cada {}", std::chrono::duration_cast<std::chrono::seconds>(ritmo.ciclo));
  startLoop(s, [&s, ritmo](std::stop_token st) {
    std::mutex mu;
    std::condition_variable_any cv;
    auto proximo = std::chrono::steady_clock::now() + ritmo.ciclo;
    for (;;) {
      {
        std::unique_lock lk(mu);
        cv.wait_until(lk, st, proximo, [] { return false; });
      }
      if (st.stop_requested()) return;
      diProcesarPendientes(s);
      // A tick that fell due during a long cycle is kept (one at most).
      proximo += ritmo.ciclo;
      if (proximo < std::chrono::steady_clock::now()) proximo = std::chrono::steady_clock::now();
    }
  });
}

}  // namespace kovra::web
