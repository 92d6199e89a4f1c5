// The finance alert scan: the rules of receivables ("cxc") and payables
// ("cxp") evaluated against the company's current documents, and those of
// one month's operating flow ("ope"). Phases:
//   1. Claim the scope: the scan holds the database's write lock from its
//      throttle check to its last write, so two scans of one scope (two
//      users opening the panel, a tool) never interleave; the second one
//      waits, then finds the scope freshly scanned and is skipped (unless
//      forced, when it runs again over the same data and changes nothing).
//   2. Unless forced, skip when the scope was fully scanned less than 300
//      seconds ago.
//   3. Evaluate the scope's rules into candidate alerts.
//   4. Store each candidate; close the scope's open alerts not found.
//   5. Record the scan time and its result.
#include <chrono>
#include <unordered_map>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/finance/finance.h"
#include "interfaces/web/frame/helpers.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "services/notify/notify.h"

namespace kovra::web {

using nlohmann::json;

namespace {

constexpr auto kVentanaEscaneo = std::chrono::seconds(300);


// A party's balance as the scan keeps it; `Dias` starts at -1 here.
struct Parte {
  std::int64_t ID = 0;
  std::string Nombre;
  double Total = 0, Vencido = 0;
  int Dias = -1;
  std::int64_t N = 0;
  std::string refID, refTexto;  // from its first (oldest) document
};

struct Partes {
  std::vector<Parte> lista;
  std::unordered_map<std::int64_t, std::size_t> indice;
  double total = 0;
  Parte& de(std::int64_t id, const std::string& nombre, const std::string& refID, const std::string& refTexto) {
    auto [it, nuevo] = indice.try_emplace(id, lista.size());
    if (nuevo) lista.push_back(Parte{id, nombre, 0, 0, -1, 0, refID, refTexto});
    return lista[it->second];
  }
  void sumar(Parte& p, int dias, double due) {
    p.Total += due;
    ++p.N;
    p.Dias = std::max(p.Dias, dias);
    if (dias > 29) p.Vencido += due;
    total += due;
  }
};

std::string nombreO(const std::string& nombre, std::string sustituto) {
  const std::string t = trim(nombre);
  return t.empty() ? sustituto : t;
}

// The customer's mean days from invoice to collection over its latest 200
// collections, rounded; -1 when there is none to measure.
double finPromedioPagoCliente(db::Executor& db, std::int64_t cliente) {
  auto filas = db.query(
      "SELECT IFNULL(i.date, '') AS f1, IFNULL(CAST(d.collection_date AS CHAR), '') AS f2 FROM debt_collection d "
      "JOIN invoice i ON i.invoice_id = d.invoice_id WHERE d.customer_id = ? AND d.invoice_id > 0 "
      "ORDER BY d.id DESC LIMIT 200",
      {cliente});
  if (!filas) return -1;
  double suma = 0;
  int n = 0;
  for (const auto& f : *filas) {
    const int d = finDiasEntre(f["f1"].text(), f["f2"].text());
    if (d < 0) continue;
    suma += d;
    ++n;
  }
  return n == 0 ? -1 : round2(suma / n);
}

void reglasCxC(db::Executor& db, std::string_view hoy, std::vector<finCandidata>& out) {
  // 1, 2, 3.
  Partes ps;
  for (const auto& f : finFacturasAbiertas(db, hoy)) {
    const std::string etiqueta =
        f.InvoiceNo != 0 ? fmt::format("#{}", f.InvoiceNo) : fmt::format("interna {}", f.InvoiceID);
    Parte& p = ps.de(f.CustomerID, f.Customer, std::to_string(f.InvoiceID),
                     fmt::format("factura {} del {}", etiqueta, f.Fecha));
    ps.sumar(p, f.Dias, f.Due);
  }
  for (const Parte& p : ps.lista) {
    // 4.
    if (!(p.Vencido > 0.005 && p.Dias >= 30)) continue;
    finCandidata c{"cxc", "cartera_vencida", p.Dias >= 90 ? "critico" : "aviso", "customer", p.ID, p.Nombre,
                   "invoice", p.refID, p.Vencido, p.Dias, "", json::object()};
    c.motivo = fmt::format("{} debe {} desde hace {} días ({}). Es el saldo vencido de {} factura(s).",
                           nombreO(p.Nombre, fmt::format("El cliente {}", p.ID)), dosDecimales(p.Vencido), p.Dias, p.refTexto,
                           p.N);
    c.metricas = json{{"vencido", round2(p.Vencido)}, {"total", round2(p.Total)}, {"facturas", p.N},
                      {"dias", p.Dias}, {"referencia", p.refTexto}};
    out.push_back(std::move(c));
    // 5.
    const double promedio = finPromedioPagoCliente(db, p.ID);
    if (promedio > 0 && p.Dias >= 60 && p.Dias >= 2 * promedio) {
      finCandidata m{"cxc", "cartera_mora_anormal", "critico", "customer", p.ID, p.Nombre,
                     "invoice", p.refID, p.Vencido, p.Dias, "", json::object()};
      m.motivo = fmt::format(
          "{} tiene {} días de mora cuando históricamente paga en {:.0f} días: el doble de su costumbre. No es un "
          "atraso normal, es un cambio de comportamiento.",
          nombreO(p.Nombre, "El cliente"), p.Dias, promedio);
      m.metricas = json{{"vencido", round2(p.Vencido)}, {"dias", p.Dias}, {"promedio_pago", round2(promedio)}};
      out.push_back(std::move(m));
    }
  }
  // 6. A party holding a quarter or more of the total.
  if (!(ps.total > 0 && ps.lista.size() >= 2)) return;
  for (const Parte& p : ps.lista) {
    const double share = p.Total / ps.total * 100;
    if (share < 25) continue;
    finCandidata c{"cxc", "cartera_concentracion", "aviso", "customer", p.ID, p.Nombre,
                   "cartera", p.refID, p.Total, p.Dias, "", json::object()};
    c.motivo = fmt::format(
        "{} concentra el {:.0f}% de todo lo que hay por cobrar ({}). Si esa cuenta se atrasa, no se atrasa un "
        "cliente: se atrasa la cobranza entera.",
        nombreO(p.Nombre, fmt::format("El cliente {}", p.ID)), share, dosDecimales(p.Total));
    c.metricas = json{{"porcentaje", round2(share)}, {"saldo", round2(p.Total)}};
    out.push_back(std::move(c));
  }
}

void reglasCxP(db::Executor& db, std::string_view hoy, std::vector<finCandidata>& out) {
  // 1, 2, 3.
  Partes ps;
  for (const auto& d : finDeudasProveedor(db, hoy)) {
    Parte& p = ps.de(d.SupplierID, d.Supplier, d.RefType + ":" + d.RefID, d.Doc + " del " + d.Fecha);
    ps.sumar(p, d.Dias, d.Due);
  }
  // 4.
  for (const Parte& p : ps.lista) {
    if (!(p.Vencido > 0.005 && p.Dias >= 30)) continue;
    finCandidata c{"cxp", "pagar_vencida", p.Dias >= 90 ? "critico" : "aviso", "supplier", p.ID, p.Nombre,
                   "purchase", p.refID, p.Vencido, p.Dias, "", json::object()};
    c.motivo = fmt::format(
        "Se le deben {} a {} desde hace {} días ({}). Con el proveedor, pagar tarde no se cobra en intereses: se "
        "cobra en crédito y en precio.",
        dosDecimales(p.Vencido), nombreO(p.Nombre, fmt::format("el proveedor {}", p.ID)), p.Dias, p.refTexto);
    c.metricas = json{{"vencido", round2(p.Vencido)}, {"total", round2(p.Total)}, {"documentos", p.N},
                      {"dias", p.Dias}, {"referencia", p.refTexto}};
    out.push_back(std::move(c));
  }
  // 5.
  if (ps.total > 0 && ps.lista.size() >= 2) {
    for (const Parte& p : ps.lista) {
      const double share = p.Total / ps.total * 100;
      if (share < 25) continue;
      finCandidata c{"cxp", "pagar_concentracion", "aviso", "supplier", p.ID, p.Nombre,
                     "cartera", p.refID, p.Total, p.Dias, "", json::object()};
      c.motivo = fmt::format(
          "{} concentra el {:.0f}% de lo que se debe ({}). Depender de un solo proveedor es un riesgo de operación, "
          "no de contabilidad.",
          nombreO(p.Nombre, fmt::format("El proveedor {}", p.ID)), share, dosDecimales(p.Total));
      c.metricas = json{{"porcentaje", round2(share)}, {"saldo", round2(p.Total)}};
      out.push_back(std::move(c));
    }
  }
  // 6. A group leaves the alerts only when its own reference is logged as
  // sent; a notice sent from the alert is logged under the alert.
  const auto enviadas = notify::finRefsEnviadas(db, "retencion_iva");
  for (const auto& g : finRetenciones(db)) {
    if (enviadas.count(fmt::format("supplier:{}:{}", g.SupplierID, g.Periodo)) || g.Retenido <= 0.005) continue;
    finCandidata c{"cxp", "pagar_retencion_pendiente", "aviso", "supplier", g.SupplierID, g.Supplier,
                   "retention", g.Periodo, g.Retenido, 0, "", json::object()};
    c.motivo = fmt::format(
        "Hay {} comprobante(s) de retención de IVA de {} (período {}) por {} sin enviarle a {}. Es dinero suyo "
        "retenido por la empresa: mientras no lo reciba, no puede descontar su crédito fiscal.",
        g.N, dosDecimales(g.IVA), notify::periodoLegible(g.Periodo), dosDecimales(g.Retenido),
        nombreO(g.Supplier, fmt::format("el proveedor {}", g.SupplierID)));
    c.metricas = json{{"periodo", g.Periodo}, {"comprobantes", g.N}, {"base", round2(g.Base)},
                      {"iva", round2(g.IVA)}, {"retenido", round2(g.Retenido)}};
    out.push_back(std::move(c));
  }
}

// The month's flow, computed and stored (or read frozen), and what it says.
Status reglasOpe(db::Executor& db, std::string_view periodo, std::string_view usuario, std::string_view momento,
                 std::vector<finCandidata>& out) {
  auto m = calcularFlujoCompleto(db, periodo, usuario, momento);
  if (!m)
    return std::unexpected(
        m.error().withText(fmt::format("calcular el flujo de {}: {}", periodo, m.error().message())));
  const FlujoParametros p = flujoParametros(db);
  for (auto& a : alertasDelFlujo(m->productos, p.tasa, p.tope, m->r))
    out.push_back(finCandidata{"ope", std::move(a.Kind), std::move(a.Severity), "periodo", 0, std::move(a.Party),
                               "periodo", "periodo:" + std::string(periodo), a.Amount, 0, std::move(a.Motivo),
                               std::move(a.Metrics)});
  return {};
}

std::string ultimoEscaneo(db::Executor& db, std::string_view scope) {
  auto v = db.scalar("SELECT CAST(last_run AS CHAR) FROM finance_scan_state WHERE scope = ?", {scope});
  return v && *v ? (*v)->text() : "";
}

void marcarEscaneo(db::Executor& db, std::string_view scope, std::string_view resultado, std::string_view ahora) {
  auto r = db.exec(
      "INSERT INTO finance_scan_state (scope, last_run, last_result) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE "
      "last_run = VALUES(last_run), last_result = VALUES(last_result)",
      {scope, ahora, resultado});
  if (r) return;
  (void)db.exec("DELETE FROM finance_scan_state WHERE scope = ?", {scope});
  (void)db.exec("INSERT INTO finance_scan_state (scope, last_run, last_result) VALUES (?, ?, ?)",
                {scope, ahora, resultado});
}

}  // namespace

Result<json> financeEscanearEn(db::Pool& pool, std::string_view scope, std::string_view usuario, bool forzado,
                               std::chrono::system_clock::time_point ahora, const std::vector<std::string>& periodos) {
  if (scope != "cxc" && scope != "cxp" && scope != "ope")
    return std::unexpected(Error(fmt::format("ámbito de escaneo desconocido: {}", scope)));
  json resumen{{"scope", scope}, {"nuevas", 0}, {"actualizadas", 0}, {"cerradas", 0}, {"ignoradas", 0},
               {"reciente", false}};
  // 1.
  auto tx = pool.begin();
  if (!tx) return std::unexpected(tx.error().wrapped("escaneo de alertas: "));
  // 2.
  if (!forzado) {
    const std::string ultimo = ultimoEscaneo(*tx, scope);
    if (!ultimo.empty() && notify::finDentroDe(ultimo, kVentanaEscaneo, ahora)) {
      resumen["reciente"] = true;
      resumen["momento"] = ultimo;
      return resumen;
    }
  }
  const std::string hoy = fechaLocal(ahora), momento = fechaHoraLocal(ahora);
  // 3. A bad month given for the flow leaves the current one.
  std::vector<finCandidata> candidatas;
  if (scope == "cxc") {
    reglasCxC(*tx, hoy, candidatas);
  } else if (scope == "cxp") {
    reglasCxP(*tx, hoy, candidatas);
  } else {
    std::string periodo = hoy.substr(0, 7);
    if (!periodos.empty())
      if (auto v = periodoValidado(periodos.front(), periodo)) periodo = *v;
    if (auto st = reglasOpe(*tx, periodo, usuario, momento, candidatas); !st) return std::unexpected(st.error());
  }
  // 4.
  std::vector<std::string> vivas;
  std::int64_t nuevas = 0, actualizadas = 0, ignoradas = 0;
  for (const auto& c : candidatas) {
    vivas.push_back(finHuella({c.scope, c.kind, c.partyType, std::to_string(c.partyID), c.refID}));
    const std::string r = finGuardarAlerta(*tx, c, momento);
    if (r == "nueva")
      ++nuevas;
    else if (r == "actualizada")
      ++actualizadas;
    else
      ++ignoradas;
  }
  const std::int64_t cerradas = finCerrarHuerfanas(*tx, scope, vivas, momento);
  // 5.
  marcarEscaneo(*tx, scope, fmt::format("{} nuevas, {} actualizadas, {} cerradas", nuevas, actualizadas, cerradas),
                momento);
  if (auto c = tx->commit(); !c) return std::unexpected(c.error().wrapped("escaneo de alertas: "));
  resumen["nuevas"] = nuevas;
  resumen["actualizadas"] = actualizadas;
  resumen["cerradas"] = cerradas;
  resumen["ignoradas"] = ignoradas;
  resumen["momento"] = momento;
  resumen["usuario"] = usuario;
  return resumen;
}

}  // namespace kovra::web
