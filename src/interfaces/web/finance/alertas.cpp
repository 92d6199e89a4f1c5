// The finance alert store. An alert is a stored row, not a figure worked
// out for one screen: a person on a panel and an agent with a tool read the
// same list. Invariants:
//   1. One condition is one row: the fingerprint (scope, kind, party type,
//      party id, reference id) is unique, so a scan may run as often as it
//      likes and a second insert of the same condition refreshes the row.
//   2. A scan never reopens what a person resolved or discarded; it only
//      reopens what a scan itself closed.
//   3. Severity, name, amount, days and reason are not in the fingerprint:
//      a change in them refreshes the same row.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/finance/finance.h"
#include "interfaces/web/frame/replies.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "services/ai/agentes.h"

namespace kovra::web {

using nlohmann::json;

// ---- Dates ---------------------------------------------------------------

std::string finFechaCorta(std::string_view texto) {
  std::string t = trim(texto);
  std::replace(t.begin(), t.end(), '/', '-');
  if (t.size() > 10) t.resize(10);
  return t;
}

namespace {

std::optional<std::chrono::sys_days> dia(std::string_view texto) {
  const std::string t = finFechaCorta(texto);
  if (t.size() != 10) return std::nullopt;
  auto f = leerFechaCalendario(t);
  if (!f) return std::nullopt;
  return std::chrono::sys_days(*f);
}

}  // namespace

int finDiasEntre(std::string_view desde, std::string_view hasta) {
  auto a = dia(desde), b = dia(hasta);
  if (!a || !b) return -1;
  return std::max(0, static_cast<int>((*b - *a).count()));
}

int finDiasDesde(std::string_view texto, std::string_view hoy) {
  if (!dia(texto)) return -1;
  return finDiasEntre(texto, hoy);
}

std::string finFechaDias(std::string_view hoy, int n) {
  auto d = dia(hoy);
  if (!d) return std::string(hoy);
  const std::chrono::year_month_day f(*d + std::chrono::days(n));
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(f.year()), static_cast<unsigned>(f.month()),
                     static_cast<unsigned>(f.day()));
}

json finJSONMap(std::string_view texto) {
  if (trimView(texto).empty()) return json::object();
  json j = json::parse(texto, nullptr, false);
  return j.is_object() ? j : json::object();
}

// ---- Contact books ------------------------------------------------------

std::map<std::int64_t, finContactoLote> finContactosClientesEnLote(db::Executor& db) {
  std::map<std::int64_t, finContactoLote> out;
  auto filas = db.query(
      "SELECT customer_id, IFNULL(customer_name, '') AS n, IFNULL(customer_email, '') AS e1, "
      "IFNULL(email_address, '') AS e2, IFNULL(customer_mobile, '') AS m FROM customer_information");
  if (!filas) return out;
  for (const auto& f : *filas) {
    std::string email = trim(f["e1"].text());
    if (email.empty()) email = trim(f["e2"].text());
    out[f["customer_id"].integer()] = {f["n"].text(), email, trim(f["m"].text())};
  }
  return out;
}

std::map<std::int64_t, finContactoLote> finContactosProveedoresEnLote(db::Executor& db) {
  std::map<std::int64_t, finContactoLote> out;
  auto filas = db.query(
      "SELECT supplier_id, IFNULL(supplier_name, '') AS n, IFNULL(email_address, '') AS e1, "
      "IFNULL(emailnumber, '') AS e2, IFNULL(mobile, '') AS m FROM supplier_information");
  if (!filas) return out;
  for (const auto& f : *filas) {
    std::string email = trim(f["e1"].text());
    if (email.empty()) email = trim(f["e2"].text());
    out[f["supplier_id"].integer()] = {f["n"].text(), email, trim(f["m"].text())};
  }
  return out;
}

// ---- The store ----------------------------------------------------------

namespace {

const std::map<std::string, std::string, std::less<>>& etiquetas() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"cartera_vencida", "Cartera vencida"},
      {"cartera_mora_anormal", "Mora anormal"},
      {"cartera_concentracion", "Concentración en un cliente"},
      {"pagar_vencida", "Cuenta por pagar vencida"},
      {"pagar_retencion_pendiente", "Retención de IVA sin enviar"},
      {"pagar_concentracion", "Concentración en un proveedor"},
      {"margen_negativo", "Vendió por debajo del costo de reposición"},
      {"margen_bajo", "Margen bruto bajo"},
      {"utilidad_cero", "Utilidad en cero: no se ganó ni se perdió"},
      {"utilidad_negativa", "Utilidad operativa negativa"},
      {"margen_en_caida", "El margen se derrumbó contra el mes anterior"},
      {"capital_inmovilizado", "Capital inmovilizado por encima del tope"},
      {"indice_esfuerzo_bajo", "Gana, pero el esfuerzo no rinde"},
      {"producto_margen_negativo", "Producto vendido con margen negativo"},
      {"renglones_sin_costo", "Ventas sin costo: el margen está inflado"},
      {"gasto_se_comio_el_margen", "El gasto operativo se está comiendo el margen"},
  };
  return m;
}

constexpr std::string_view kColumnas =
    "SELECT id, scope, kind, severity, party_type, party_id, party_name, ref_type, ref_id, amount, days, "
    "IFNULL(metric_json, '') AS metric_json, status, IFNULL(CAST(notified_at AS CHAR), '') AS notified_at, "
    "notify_count, CAST(updated_at AS CHAR) AS updated_at FROM finance_alert";

json registro(const db::Row& f) {
  const double monto = f["amount"].real();
  json metricas = finJSONMap(f["metric_json"].text());
  return json{{"id", f["id"].integer()},
              {"scope", f["scope"].text()},
              {"kind", f["kind"].text()},
              {"kind_label", finEtiquetaKind(f["kind"].text())},
              {"severity", f["severity"].text()},
              {"party_type", f["party_type"].text()},
              {"party_id", f["party_id"].integer()},
              {"party", f["party_name"].text()},
              {"ref_type", f["ref_type"].text()},
              {"ref_id", f["ref_id"].text()},
              {"amount", fmt::format("{:.2f}", monto)},
              {"amount_num", round2(monto)},
              {"days", f["days"].integer()},
              {"status", f["status"].text()},
              {"motivo", finMotivoDe(metricas)},
              {"metricas", metricas},
              {"notified_at", f["notified_at"].text()},
              {"notify_count", f["notify_count"].integer()},
              {"updated_at", f["updated_at"].text()}};
}

}  // namespace

std::string finHuella(const std::vector<std::string>& partes) {
  std::string t = "alerta";
  for (const auto& p : partes) t += "|" + p;
  return ai::aiHashKey(t);
}

std::string finEtiquetaKind(std::string_view kind) {
  const auto& m = etiquetas();
  auto it = m.find(kind);
  return it == m.end() ? std::string(kind) : it->second;
}

std::string finMotivoDe(const json& metricas) {
  if (metricas.is_object() && metricas.contains("motivo") && metricas["motivo"].is_string())
    return metricas["motivo"].get<std::string>();
  return "";
}

std::string finGuardarAlerta(db::Executor& db, const finCandidata& c, std::string_view ahora) {
  // 1. The metrics and the reason.
  json metricas = c.metricas.is_object() ? c.metricas : json::object();
  metricas["motivo"] = c.motivo;
  // 2, 3.
  const std::string huella = finHuella({c.scope, c.kind, c.partyType, std::to_string(c.partyID), c.refID});
  const std::string texto = mustJSON(metricas);
  // 4. Insert the alert.
  auto ins = db.exec(
      "INSERT INTO finance_alert (scope, kind, severity, party_type, party_id, party_name, ref_type, ref_id, amount, "
      "days, metric_json, fingerprint, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "'abierta', ?, ?)",
      {c.scope, c.kind, c.severity, c.partyType, c.partyID, c.partyName, c.refType, c.refID, c.amount, c.days, texto,
       huella, ahora, ahora});
  if (ins) return "nueva";
  // 5. Found again: refreshed (and reopened when a scan had closed it),
  // unless a person resolved or discarded it.
  if (!ai::aiEsClaveDuplicada(&ins.error())) return "ignorada";
  auto st = db.scalar("SELECT status FROM finance_alert WHERE fingerprint = ?", {huella});
  if (!st || !*st) return "ignorada";
  const std::string estado = (*st)->text();
  if (estado == "resuelta" || estado == "descartada") return "ignorada";
  (void)db.exec(
      "UPDATE finance_alert SET severity = ?, party_name = ?, amount = ?, days = ?, metric_json = ?, status = "
      "'abierta', updated_at = ? WHERE fingerprint = ?",
      {c.severity, c.partyName, c.amount, c.days, texto, ahora, huella});
  return "actualizada";
}

std::int64_t finCerrarHuerfanas(db::Executor& db, std::string_view scope, const std::vector<std::string>& vivas,
                                std::string_view ahora) {
  std::string sql = "UPDATE finance_alert SET status = 'cerrada', updated_at = ? WHERE scope = ? AND status = 'abierta'";
  db::Args args{ahora, scope};
  if (!vivas.empty()) {
    sql += " AND fingerprint NOT IN (";
    for (std::size_t i = 0; i < vivas.size(); ++i) {
      sql += i ? ", ?" : "?";
      args.emplace_back(vivas[i]);
    }
    sql += ")";
  }
  auto r = db.exec(sql, args);
  return r ? r->rowsAffected : 0;
}

json finAlertas(db::Executor& db, std::string_view scope, bool todas, int limite) {
  // 1. The limit, 100 by default.
  if (limite < 1 || limite > 500) limite = 100;
  // 2. The alerts of the scope.
  std::string sql = std::string(kColumnas) + " WHERE scope = ?";
  if (!todas) sql += " AND status = 'abierta'";
  sql +=
      " ORDER BY CASE severity WHEN 'critico' THEN 0 WHEN 'aviso' THEN 1 ELSE 2 END, amount DESC, days DESC LIMIT ?";
  json out = json::array();
  auto filas = db.query(sql, {scope, limite});
  if (!filas) return out;
  // 3. One record each.
  for (const auto& f : *filas) out.push_back(registro(f));
  // 4. The two books are read once for the whole list.
  const auto clientes = finContactosClientesEnLote(db);
  const auto proveedores = finContactosProveedoresEnLote(db);
  for (auto& a : out) {
    const auto& libro = a["party_type"] == "supplier" ? proveedores : clientes;
    auto it = libro.find(a["party_id"].get<std::int64_t>());
    a["contact_email"] = it == libro.end() ? "" : it->second.email;
    a["contact_mobile"] = it == libro.end() ? "" : it->second.movil;
  }
  return out;
}

Result<json> finAlertaPorID(db::Executor& db, std::int64_t id) {
  auto f = db.queryRow(std::string(kColumnas) + " WHERE id = ?", {id});
  if (!f || !*f) return std::unexpected(Error(fmt::format("la alerta {} no existe", id), ErrorKind::NotFound));
  return registro(**f);
}

std::pair<std::int64_t, std::int64_t> finContarAlertas(db::Executor& db, std::string_view scope) {
  auto f = db.queryRow(
      "SELECT COUNT(*) AS n, SUM(CASE WHEN severity = 'critico' THEN 1 ELSE 0 END) AS c FROM finance_alert "
      "WHERE scope = ? AND status = 'abierta'",
      {scope});
  if (!f || !*f) return {0, 0};
  return {(**f)["n"].integer(), (**f)["c"].integer()};
}

}  // namespace kovra::web
