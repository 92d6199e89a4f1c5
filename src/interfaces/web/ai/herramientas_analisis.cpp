// The tools that let a model look before it acts: the database map, the
// legal rules in force, a saved report template's run, and three proposals
// (a journal voucher, an invoice, a payroll run) that are validated and
// handed back for a person, never applied.
//
// Invariant: none of these handlers writes to the database, and none fails
// toward the dispatch: every refusal is an answer the model can read.
#include <cmath>

#include <nlohmann/json.hpp>

#include "interfaces/web/ai/ai.h"
#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "services/ai/catalogo.h"
#include "services/ai/esquema.h"
#include "services/ai/normativa.h"

namespace kovra::web {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

const char* const kRazonPropuesta = "Las propuestas no se aplican: la crea un agente y la ejecuta un humano.";

std::int64_t idDe(const json& args, std::string_view clave) {
  const double v = aiNumParam(args, clave);
  if (!std::isfinite(v) || std::fabs(v) > 9e15) return 0;
  return static_cast<std::int64_t>(std::trunc(v));
}

bool fechaValida(std::string_view f) { return f.size() == 10 && esFechaCalendario(f); }

std::string propuesta(std::string_view tool, std::string_view razon, std::string_view resumen, ojson payload,
                      std::vector<std::string> pasos) {
  ojson v;
  v["template"] = std::string(tool);
  v["applied"] = false;
  v["reason"] = std::string(razon);
  v["summary"] = std::string(resumen);
  v["payload"] = std::move(payload);
  v["next_steps"] = std::move(pasos);
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The period's state in the session's company; empty when it cannot be read.
std::string estadoDePeriodo(Server& s, const SessionData& sess, std::string_view periodo) {
  const db::DB db = dbForSession(s, &sess);
  if (!db) return {};
  auto st = periodStatus(*db, periodo);
  return st ? *st : std::string();
}

}  // namespace

Result<std::string> aiNormalizePeriod(std::string_view texto) {
  std::string p;
  for (char c : trim(texto))
    if (c != '-') p += c;
  if (p.size() != 6) return fail("el período debe tener el formato AAAAMM o AAAA-MM");
  for (char c : p)
    if (c < '0' || c > '9') return fail("el período debe contener solo dígitos");
  const int mes = (p[4] - '0') * 10 + (p[5] - '0');
  if (mes < 1 || mes > 12) return fail("mes inválido en el período");
  return p;
}

Result<RespuestaHerramienta> aiToolDescribeSchema(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                         ai::aiAgent agent) {
  // 1. The agent's department and the table asked for.
  const std::string dept = ai::aiDeptDelAgente(agent);
  const std::string tabla = aiStrParam(args, "table");
  // 2. No table: the department's schema map.
  if (tabla.empty()) {
    ojson v;
    v["departamento"] = dept;
    v["schema_map"] = aiEsquemaParaAgente(s, &sess, dept);
    v["hint"] = R"(Pide una tabla concreta con {"table":"nombre"} para ver columnas y relaciones.)";
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // 3. The table must be visible to the department.
  if (!ai::aiCatalogIsVisible(tabla)) return aiToolError("esa tabla no está disponible para los agentes");
  if (!ai::aiDeptEsVisible(dept, tabla))
    return aiToolError("esa tabla pertenece a otro departamento y no es accesible desde tu rol");
  // The columns of a table are shown to whoever may read it through the
  // role's own screens, as its rows are.
  if (const ai::AlcanceConsulta a = aiAlcanceDeSesion(s, &sess, dept, agent.UserID);
      !a.todasLasTablas && ai::aiPantallasDeTabla().contains(lowerAscii(tabla)) &&
      !a.tablasDelRol.contains(lowerAscii(tabla)))
    return aiToolError("esa tabla no se ve en ninguna pantalla de tu rol y no es accesible desde él");
  const ai::EsquemaEmpresa e = obtenerEsquemaPara(s, &sess);
  const ai::TablaEsquema* t = ai::buscarEsquemaTabla(e, tabla);
  if (!t) return aiToolError("esa tabla no existe en la base de datos de esta empresa");
  ojson v;
  v["table"] = t->Nombre;
  v["description"] = t->Descripcion;
  ojson cols = ojson::object();
  for (const auto& c : t->Columnas) cols[c.Nombre] = ai::aiTipoCorto(c.Tipo);
  v["columns"] = std::move(cols);
  v["column_count"] = t->Columnas.size();
  if (!t->PK.empty()) v["pk"] = t->PK;
  if (!t->Foranea.empty()) {
    ojson fk = ojson::array();
    for (const auto& f : t->Foranea) fk.push_back(ojson{{"columna", f.Columna}, {"referencia", f.Referencia}});
    v["fk"] = std::move(fk);
  }
  if (auto it = ai::aiJoinHints().find(lowerAscii(t->Nombre)); it != ai::aiJoinHints().end()) v["join"] = it->second;
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<RespuestaHerramienta> aiToolLegalSummary(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                       ai::aiAgent) {
  // 1. Codes compare exactly; "providencia" is accepted though the message
  // lists the seven a model should use.
  const std::string tema = aiStrParam(args, "topic");
  if (!tema.empty() && !ai::legalTopics().contains(tema))
    return aiToolError("tema desconocido: " + tema +
                       ". Usa uno de: iva, islr, retencion_iva, retencion_islr, nomina, contabilidad, libros");
  // 2. The date, today by default.
  std::string fecha = aiStrParam(args, "as_of");
  if (fecha.empty()) fecha = today(s);
  if (!fechaValida(fecha)) return aiToolError("as_of debe tener el formato AAAA-MM-DD");
  // 3. The legal summary at that date.
  db::DB d = dbForSession(s, &sess);
  if (!d) return aiToolError("sin base de datos");
  auto resumen = ai::LegalSummaryFor(*d, tema, fecha);
  if (!resumen) return aiToolError(resumen.error().message());
  // 4. Answer it, with the unverified count.
  ojson v;
  v["as_of"] = fecha;
  v["summary"] = *resumen;
  if (const std::int64_t n = ai::LegalUnverifiedCount(*d, fecha); n > 0) {
    v["unverified"] = n;
    v["warning"] = fmt::format(
        "{} norma(s) cargadas sin validar por el administrador. Indícalo en la respuesta: no son respaldadas todavía.", n);
  }
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<RespuestaHerramienta> aiToolQueryReport(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                      ai::aiAgent agent) {
  if (!s.capas.informeParaIA) return aiToolError("los informes por plantilla no están disponibles en este servidor");
  auto r = s.capas.informeParaIA(s, sess, args, ai::aiDeptDelAgente(agent));
  if (!r) {
    if (const Error* v = find(r.error(), ErrorKind::Validation)) return aiToolError(v->message());
    return std::unexpected(r.error());
  }
  return *r;
}

Result<RespuestaHerramienta> aiToolProposeTransaction(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                             ai::aiAgent) {
  // 1. Intent first, over the note and every argument.
  const std::string nota = aiStrParam(args, "note");
  if (auto [hit, etiqueta] = aiDetectFraudIntent(nota + " " + args.dump(-1, ' ', false, json::error_handler_t::replace));
      hit)
    return aiToolBlocked("la propuesta contiene indicios de " + etiqueta, "nivel-1", "account.propose_transaction");
  // 2. The voucher type, JV by default.
  std::string tipo = upperAscii(aiStrParam(args, "vtype"));
  if (tipo.empty()) tipo = "JV";
  // 3. At least two lines.
  const json lineas = args.is_object() && args.contains("lines") ? args["lines"] : json();
  if (!lineas.is_array() || lineas.size() < 2) return aiToolError("un comprobante requiere al menos 2 líneas");
  db::DB d = dbForSession(s, &sess);
  // 4. Each line's account and amounts.
  ojson salida = ojson::array();
  double debe = 0, haber = 0;
  for (const auto& l : lineas) {
    if (!l.is_object()) continue;
    if (!aiEnteroArg(l, "coa_id")) return aiToolError(aiEnteroIlegible(l, "coa_id"));
    for (const char* k : {"debit", "credit"})
      if (!aiNumArg(l, k)) return aiToolError(aiNumeroIlegible(l, k));
    const std::int64_t cuenta = idDe(l, "coa_id");
    const double deb = round2(aiNumParam(l, "debit"));
    const double cred = round2(aiNumParam(l, "credit"));
    if (cuenta <= 0) return aiToolError("cada línea necesita un coa_id válido");
    std::int64_t existe = 0;
    if (d)
      if (auto n = d->scalar("SELECT COUNT(*) FROM acc_coa WHERE HeadCode = ?", {cuenta}); n && *n)
        existe = (**n).integer();
    if (existe == 0) return aiToolError(fmt::format("la cuenta {} no existe en el plan de cuentas", cuenta));
    if (deb > 0 && cred > 0) return aiToolError("una línea no puede ser débito y crédito a la vez");
    if (deb == 0 && cred == 0) continue;
    salida.push_back(ojson{{"coa_id", cuenta}, {"debit", deb}, {"credit", cred}});
    debe += deb;
    haber += cred;
  }
  // 5. At least two lines with an amount.
  if (salida.size() < 2) return aiToolError("se requieren al menos 2 líneas con importe");
  // 6. Compared in cents: two sums of cents may differ in the last bit.
  debe = round2(debe);
  haber = round2(haber);
  if (std::llround(debe * 100) != std::llround(haber * 100))
    return aiToolError(
        fmt::format("el asiento no cuadra: débito {} vs crédito {}", dineroVe(debe, "VES"), dineroVe(haber, "VES")));
  // 7. The proposal's payload.
  ojson payload;
  payload["vtype"] = tipo;
  payload["ref"] = aiStrParam(args, "ref");
  payload["note"] = nota;
  payload["lines"] = salida;
  return propuesta("account.propose_transaction", kRazonPropuesta,
                   fmt::format("Asiento {} propuesto: {} en débitos y {} en créditos, {} líneas.", tipo,
                               dineroVe(debe, "VES"), dineroVe(haber, "VES"), salida.size()),
                   std::move(payload),
                   {"Revisar las cuentas y la descripción.", "Crear el comprobante en Contabilidad.",
                    "Si el asiento nace de un documento, preferir voucher.create para que el documento y el asiento no "
                    "puedan separarse."});
}

Result<RespuestaHerramienta> aiToolProposeInvoice(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                         ai::aiAgent) {
  // 1. Refuse a note with signs of fraud.
  const std::string nota = trim(aiStrParam(args, "note") + " " + aiStrParam(args, "description"));
  if (auto [hit, etiqueta] = aiDetectFraudIntent(nota); hit)
    return aiToolBlocked("la propuesta contiene indicios de " + etiqueta, "nivel-1", "invoice.propose");
  // 2. The customer, required.
  const std::int64_t cliente = idDe(args, "customer_id");
  if (cliente <= 0) return aiToolError("customer_id es obligatorio");
  db::DB d = dbForSession(s, &sess);
  if (!d) return aiToolError("sin base de datos");
  auto n = d->scalar("SELECT COUNT(*) FROM customer_information WHERE customer_id = ?", {cliente});
  if (!n) return aiToolError(n.error().message());
  if (!*n || (**n).integer() == 0) return aiToolError("el cliente indicado no existe");
  // 3. The date, today by default.
  std::string fecha = aiStrParam(args, "date");
  if (fecha.empty()) fecha = today(s);
  if (!fechaValida(fecha)) return aiToolError("la fecha debe tener el formato AAAA-MM-DD");
  // 4. The figures are those the invoice would be posted with: the items
  // read as the draft reads them, each line at its product's VAT, worked
  // out by the sales contract (a proposal the posting would refuse is
  // refused with its reason). Without items there is nothing to work out.
  const json items = args.is_object() && args.contains("items") ? args["items"] : json();
  std::optional<CifrasDocumentoFactura> cifras;
  if (!items.is_null() && !(items.is_array() && items.empty())) {
    auto c = aiCifrasDeFacturaPropuesta(s, sess, args);
    if (!c) return aiToolError(c.error());
    cifras = std::move(*c);
  }
  const double total = cifras ? cifras->total : 0;
  // 5. Whether the period is closed.
  const std::string periodo = fecha.substr(0, 4) + fecha.substr(5, 2);
  const bool cerrado = estadoDePeriodo(s, sess, periodo) == "closed";
  // 6. The proposal's payload.
  ojson payload;
  payload["customer_id"] = cliente;
  payload["date"] = fecha;
  payload["items"] = items;
  payload["note"] = nota;
  std::string monto = fmt::format("{:.2f}", total);
  if (cifras) {
    payload["currency_code"] = cifras->moneda;
    if (cifras->moneda != "VES") {
      payload["exchange_rate"] = cifras->tasa;
      monto += " " + cifras->moneda;
    }
    payload["subtotal"] = cifras->subtotal;
    ojson iva = ojson::array();
    for (const auto& t : cifras->ivaPorTasa) iva.push_back(ojson{{"rate", t.pct}, {"base", t.base}, {"amount", t.iva}});
    payload["vat"] = std::move(iva);
    payload["total_vat"] = cifras->totalVat;
    payload["total"] = cifras->total;
  }
  std::vector<std::string> pasos = {"Crear la factura en borrador y revisarla.",
                                    "Publicarla solo cuando los precios y el IVA estén confirmados."};
  if (cerrado)
    pasos.push_back("ATENCIÓN: el período " + periodo +
                    " está cerrado. La factura solo debería emitirse si existe una autorización para esa fecha.");
  return propuesta("invoice.propose", kRazonPropuesta,
                   fmt::format("Factura propuesta para el cliente {} por {}, fechada el {}.", cliente, monto, fecha),
                   std::move(payload), std::move(pasos));
}

Result<RespuestaHerramienta> aiToolProposePayroll(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                         ai::aiAgent) {
  // 1. The period, required.
  const std::string dado = aiStrParam(args, "period");
  if (dado.empty()) return aiToolError("period es obligatorio, con el formato AAAAMM o AAAA-MM");
  // 2. Normalised to AAAAMM.
  auto periodo = aiNormalizePeriod(dado);
  if (!periodo) return aiToolError(periodo.error().message());
  // 3. Whether it is closed.
  const std::string estado = estadoDePeriodo(s, sess, *periodo) == "closed" ? "cerrado" : "abierto";
  // 4. Rates still unverified.
  const std::int64_t sinVerificar = s.capas.tasasSinVerificar ? s.capas.tasasSinVerificar(s, sess) : 0;
  // 5. The proposal's payload and its steps.
  ojson payload;
  payload["period"] = *periodo;
  payload["period_status"] = estado;
  std::vector<std::string> pasos = {"Lanzar la corrida en RRHH > Nómina y revisar el resultado antes de publicar.",
                                    "No se puede publicar mientras haya tasas fiscales sin verificar."};
  if (sinVerificar > 0) {
    payload["unverified_rates"] = sinVerificar;
    pasos.push_back(fmt::format("{} tasa(s) sin verificar: hay que validarlas antes de publicar.", sinVerificar));
  }
  return propuesta("payroll.propose",
                   "La nómina nunca se calcula en la respuesta del agente: la calcula el servidor con las tasas vigentes.",
                   "Corrida de nómina propuesta para el período " + *periodo + " (estado: " + estado + ").",
                   std::move(payload), std::move(pasos));
}

}  // namespace kovra::web
