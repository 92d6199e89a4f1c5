// Reorder policies and suggestions. Each product to be reordered has a
// policy: the supplier's lead time and a cushion, both in days (the supplier
// is measured in days, not the warehouse in units), a minimum order and an
// order multiple. From the average daily demand d:
//   reorder point = (lead time + cushion) × d
//   quantity      = max((lead time + cushion + review) × d − on hand, 0),
//                   at least the minimum order, rounded up to the multiple.
// A product at or below its point is suggested. Stock on hand is the lots'
// available quantity, else the module's stock rule.
#include "interfaces/web/inventory/lotes.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/inventory/comun.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

// The default demand window, and the longest one read (ten years).
constexpr int kVentanaDias = 90;
constexpr int kVentanaMaxima = 3650;

int ventana(int dias) { return dias <= 0 ? kVentanaDias : std::min(dias, kVentanaMaxima); }

std::string corteDe(Server& s, int dias) {
  return sumarDias(today(s), -dias);
}

int rango(const std::string& u) { return u == "critical" ? 0 : u == "warning" ? 1 : 2; }

nlohmann::json politicaJSON(const PoliticaReorden& p) {
  return nlohmann::json{{"ProductID", p.ProductID},   {"LeadTimeDays", p.LeadTimeDays}, {"SafetyDays", p.SafetyDays},
                        {"MinOrderQty", p.MinOrderQty}, {"PackSize", p.PackSize},       {"Active", p.Active},
                        {"Note", p.Note},             {"AvgDaily", p.AvgDaily},         {"ComputedOn", p.ComputedOn}};
}

nlohmann::json sugerenciaJSON(const SugerenciaReorden& g) {
  // Unbounded days of cover (no demand) travel as null; the page shows ∞.
  return nlohmann::json{{"product_id", g.product_id},
                        {"product_name", g.product_name},
                        {"unit", g.unit},
                        {"on_hand", g.on_hand},
                        {"avg_daily", g.avg_daily},
                        {"lead_time_days", g.lead_time_days},
                        {"safety_days", g.safety_days},
                        {"reorder_point", g.reorder_point},
                        {"suggested_qty", g.suggested_qty},
                        {"pack_size", g.pack_size},
                        {"min_order_qty", g.min_order_qty},
                        {"unit_cost", g.unit_cost},
                        {"estimated_cost", g.estimated_cost},
                        {"dias_de_cobertura", g.dias_de_cobertura ? nlohmann::json(*g.dias_de_cobertura) : nlohmann::json()},
                        {"urgencia", g.urgencia},
                        {"sin_historial", g.sin_historial},
                        {"supplier_id", g.supplier_id},
                        {"supplier_name", g.supplier_name}};
}

}  // namespace

std::optional<SugerenciaReorden> sugerenciaPara(const PoliticaReorden& p, double d, double onHand, double unitCost) {
  // 3.2. Lead time, one day at least, and safety days.
  const double lt = static_cast<double>(p.LeadTimeDays <= 0 ? 1 : p.LeadTimeDays);
  const double colchon = static_cast<double>(p.SafetyDays);
  // 3.4. The suggestion's figures.
  SugerenciaReorden g;
  g.product_id = p.ProductID;
  g.on_hand = onHand;
  g.avg_daily = d;
  g.lead_time_days = static_cast<std::int64_t>(lt);
  g.safety_days = p.SafetyDays;
  g.reorder_point = (lt + colchon) * d;
  g.sin_historial = !(d > 0);
  if (d > 0) g.dias_de_cobertura = onHand / d;
  // 3.5. Enough stock needs no order.
  if (onHand > g.reorder_point) return std::nullopt;
  // 3.6. The quantity to order, in whole packs.
  const double base = std::max(0.0, (lt + colchon + kRevisionDias) * d - onHand);
  double q = std::max(base, p.MinOrderQty);
  if (p.PackSize > 1) {
    // Whole packs; a quotient a hair above a whole number (float noise of
    // the products above) is that whole number.
    const double packs = std::ceil(q / p.PackSize - 1e-9);
    q = p.PackSize * packs;
  }
  g.suggested_qty = q;
  g.pack_size = p.PackSize;
  g.min_order_qty = p.MinOrderQty;
  g.unit_cost = unitCost;
  g.estimated_cost = q * unitCost;
  // 3.7. Its urgency.
  if (!(onHand > 0) || (g.dias_de_cobertura && *g.dias_de_cobertura <= lt))
    g.urgencia = "critical";
  else if (g.dias_de_cobertura && *g.dias_de_cobertura <= lt + colchon)
    g.urgencia = "warning";
  else
    g.urgencia = "info";
  return g;
}

void ordenarSugerencias(std::vector<SugerenciaReorden>& v) {
  std::stable_sort(v.begin(), v.end(), [](const SugerenciaReorden& a, const SugerenciaReorden& b) {
    if (rango(a.urgencia) != rango(b.urgencia)) return rango(a.urgencia) < rango(b.urgencia);
    const double ca = a.dias_de_cobertura.value_or(INFINITY), cb = b.dias_de_cobertura.value_or(INFINITY);
    return ca < cb;
  });
}

Status SetPoliticaReorden(Server& s, const http::Request& r, const PoliticaReorden& p) {
  if (p.ProductID == 0) return fail("la política necesita un producto");
  if (p.LeadTimeDays < 0) return fail("el plazo del proveedor no puede ser negativo");
  if (p.SafetyDays < 0) return fail("los días de colchón no pueden ser negativos");
  if (p.LeadTimeDays == 0) return fail("indique el plazo del proveedor en días; con 0 el punto de pedido no significa nada");
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped("no se pudo guardar la política: "));
  auto up = db->exec(
      "INSERT INTO reorder_policy (product_id, lead_time_days, safety_days, min_order_qty, pack_size, active, note, "
      "updated_at) VALUES (?,?,?,?,?,?,?,?) ON DUPLICATE KEY UPDATE lead_time_days = VALUES(lead_time_days), "
      "safety_days = VALUES(safety_days), min_order_qty = VALUES(min_order_qty), pack_size = VALUES(pack_size), "
      "active = VALUES(active), note = VALUES(note), updated_at = VALUES(updated_at)",
      {p.ProductID, p.LeadTimeDays, p.SafetyDays, p.MinOrderQty < 0 ? 0.0 : p.MinOrderQty,
       p.PackSize <= 0 ? 1.0 : p.PackSize, p.Active ? 1 : 0, p.Note, now(s)});
  if (!up) return std::unexpected(up.error().wrapped("no se pudo guardar la política: "));
  return {};
}

Result<std::vector<PoliticaReorden>> ListarPoliticas(Server& s, const http::Request& r, bool soloActivas) {
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped("no se pudieron leer las políticas: "));
  auto rows = db->query(std::string("SELECT rp.product_id, rp.lead_time_days, rp.safety_days, rp.min_order_qty, "
                                    "rp.pack_size, rp.active, rp.note, rp.avg_daily_demand, rp.computed_on FROM "
                                    "reorder_policy rp LEFT JOIN (SELECT product_id, MIN(product_name) AS name FROM "
                                    "product_information GROUP BY product_id) p ON p.product_id = "
                                    "CAST(rp.product_id AS CHAR)") +
                        (soloActivas ? " WHERE rp.active = 1" : "") + " ORDER BY IFNULL(p.name,''), rp.product_id");
  if (!rows) return std::unexpected(rows.error().wrapped("no se pudieron leer las políticas: "));
  std::vector<PoliticaReorden> out;
  for (const auto& row : *rows)
    out.push_back({row["product_id"].integer(), row["lead_time_days"].integer(), row["safety_days"].integer(),
                   row["min_order_qty"].real(), row["pack_size"].real(), row["active"].integer() == 1,
                   row["note"].text(), row["avg_daily_demand"].real(), row["computed_on"].text()});
  return out;
}

Result<double> CalcularDemandaMedia(Server& s, const http::Request& r, std::int64_t producto, int dias) {
  // 1. The window and its cut-off.
  dias = ventana(dias);
  const std::string corte = corteDe(s, dias);
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped(fmt::format("no se pudo calcular la demanda de {}: ", producto)));
  // 2. The units sold since then.
  auto q = db->scalar(
      "SELECT COALESCE(SUM(d.quantity), 0) FROM invoice_details d JOIN invoice i ON i.id = d.invoice_id WHERE "
      "d.product_id = ? AND i.date >= ? AND i.is_draft = 'no' AND (i.is_anulled IS NULL OR i.is_anulled = 0)",
      {std::to_string(producto), corte});
  if (!q) return std::unexpected(q.error().wrapped(fmt::format("no se pudo calcular la demanda de {}: ", producto)));
  // 3. The daily demand, not rounded.
  const double media = (*q ? (*q)->real() : 0) / dias;
  // 4. Store the daily demand.
  auto up = db->exec(
      "INSERT INTO reorder_policy (product_id, avg_daily_demand, computed_on, updated_at) VALUES (?,?,?,?) "
      "ON DUPLICATE KEY UPDATE avg_daily_demand = VALUES(avg_daily_demand), computed_on = VALUES(computed_on), "
      "updated_at = VALUES(updated_at)",
      {producto, media, today(s), now(s)});
  if (!up) return std::unexpected(up.error().wrapped("no se pudo guardar la demanda media: "));
  return media;
}

Result<std::int64_t> RecalcularDemandas(Server& s, const http::Request& r, int dias) {
  ASSIGN_OR_RETURN(auto politicas, ListarPoliticas(s, r, true));
  std::int64_t hechas = 0;
  for (const auto& p : politicas) {
    auto m = CalcularDemandaMedia(s, r, p.ProductID, dias);
    if (!m) return std::unexpected(m.error());
    ++hechas;
  }
  return hechas;
}

Result<double> existenciasDeProducto(Server& s, const http::Request& r, std::int64_t producto) {
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped(fmt::format("no se pudieron leer los lotes del producto {}: ", producto)));
  auto lotes = db->scalar(
      "SELECT COALESCE(SUM(quantity_available), 0) FROM product_lot WHERE product_id = ? AND quantity_available > 0",
      {producto});
  if (!lotes) return std::unexpected(lotes.error().wrapped(fmt::format("no se pudieron leer los lotes del producto {}: ", producto)));
  const double enLotes = *lotes ? (*lotes)->real() : 0;
  if (enLotes > 0) return enLotes;
  const std::int64_t interno = idInternoProducto(*db, std::to_string(producto));
  return std::max(0.0, stockForProduct(*db, interno));
}

Result<std::vector<SugerenciaReorden>> SugerirReposiciones(Server& s, const http::Request& r, int dias) {
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped("no se pudieron leer las políticas: "));
  // 1. Every active policy with its product, unit cost and first supplier.
  auto rows = db->query(
      "SELECT rp.product_id, rp.lead_time_days, rp.safety_days, rp.min_order_qty, rp.pack_size, rp.avg_daily_demand, "
      "rp.computed_on, IFNULL(p.name,'') AS name, IFNULL(p.unit,'') AS unit, CASE WHEN IFNULL(p.cost,0) <> 0 THEN "
      "p.cost ELSE IFNULL((SELECT AVG(d.rate) FROM product_purchase_details d WHERE d.product_id = "
      "CAST(rp.product_id AS CHAR)), 0) END AS costo, IFNULL(sp.supplier_id, 0) AS supplier_id, "
      "IFNULL(si.supplier_name,'') AS supplier_name FROM reorder_policy rp LEFT JOIN (SELECT product_id, "
      "MIN(product_name) AS name, MIN(unit) AS unit, MIN(cost) AS cost FROM product_information GROUP BY product_id) p "
      "ON p.product_id = CAST(rp.product_id AS CHAR) LEFT JOIN supplier_product sp ON sp.supplier_pr_id = (SELECT "
      "MIN(x.supplier_pr_id) FROM supplier_product x WHERE x.product_id = CAST(rp.product_id AS CHAR)) LEFT JOIN "
      "supplier_information si ON si.supplier_id = sp.supplier_id WHERE rp.active = 1 ORDER BY rp.product_id");
  if (!rows) return std::unexpected(rows.error().wrapped("no se pudieron leer las políticas: "));
  // 2. The window and its cut-off.
  dias = ventana(dias);
  const std::string corte = corteDe(s, dias);
  // 3. One suggestion per policy.
  std::vector<SugerenciaReorden> out;
  for (const auto& row : *rows) {
    PoliticaReorden p{row["product_id"].integer(), row["lead_time_days"].integer(), row["safety_days"].integer(),
                      row["min_order_qty"].real(), row["pack_size"].real(), true, "",
                      row["avg_daily_demand"].real(), row["computed_on"].text()};
    // 3.1 A missing or stale average is recomputed (and stored).
    double d = p.AvgDaily;
    if (!(d > 0) || p.ComputedOn < corte)
      if (auto m = CalcularDemandaMedia(s, r, p.ProductID, dias)) d = *m;
    // 3.3. The stock on hand.
    ASSIGN_OR_RETURN(double onHand, existenciasDeProducto(s, r, p.ProductID));
    // 3.4 - 3.7
    auto g = sugerenciaPara(p, d, onHand, row["costo"].real());
    if (!g) continue;
    g->product_name = row["name"].text();
    g->unit = row["unit"].text();
    g->supplier_id = row["supplier_id"].integer();
    g->supplier_name = row["supplier_name"].text();
    out.push_back(std::move(*g));
  }
  // 4. Most urgent first.
  ordenarSugerencias(out);
  return out;
}

Result<std::int64_t> GuardarSugerencia(Server& s, const http::Request& r, const SugerenciaReorden& g) {
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped("no se pudo guardar la sugerencia: "));
  auto ins = db->exec(
      "INSERT INTO reorder_suggestion (product_id, suggested_date, on_hand, reorder_point, suggested_qty, pack_size, "
      "estimated_cost, status, created_at) VALUES (?,?,?,?,?,?,?,'pending',?)",
      {g.product_id, today(s), g.on_hand, g.reorder_point, g.suggested_qty, g.pack_size, g.estimated_cost, now(s)});
  if (!ins) return std::unexpected(ins.error().wrapped("no se pudo guardar la sugerencia: "));
  return ins->lastInsertId;
}

Status CambiarEstadoSugerencia(Server& s, const http::Request& r, std::int64_t id, std::string_view estado,
                               std::string_view motivo) {
  if (estado != "pending" && estado != "ordered" && estado != "dismissed")
    return fail(fmt::format("estado de sugerencia no válido: {}", estado));
  if (estado == "dismissed" && trim(motivo).empty()) return fail("indique por qué se descarta la sugerencia");
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped("no se pudo actualizar la sugerencia: "));
  auto u = db->exec("UPDATE reorder_suggestion SET status = ?, dismiss_reason = ? WHERE id = ?",
                    {std::string(estado), std::string(motivo), id});
  if (!u) return std::unexpected(u.error().wrapped("no se pudo actualizar la sugerencia: "));
  return {};
}

namespace {

// "dias" as a whole number, 0 when absent or not a number.
std::int64_t diasDe(http::Request& r) { return inv::entero(trim(r.formValue("dias"))).value_or(0); }
int diasOperacion(std::int64_t d) { return d <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(d, kVentanaMaxima)); }

void inventarioHub(Server&, http::Request& r, http::Response& w) { http::redirect(r, w, "/inventory/reorder", 302); }

void reorderPage(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "inventory_reorder.html", nlohmann::json{{"Title", "Punto de pedido"}});
}

void reorderData(Server& s, http::Request& r, http::Response& w) {
  const std::int64_t dias = diasDe(r);
  auto sug = SugerirReposiciones(s, r, diasOperacion(dias));
  if (!sug) return jsonErrorDe(w, sug.error());
  auto pol = ListarPoliticas(s, r, false);
  if (!pol) return jsonErrorDe(w, pol.error());
  nlohmann::json data = nlohmann::json::array(), politicas = nlohmann::json::array();
  double total = 0;
  for (const auto& g : *sug) {
    data.push_back(sugerenciaJSON(g));
    total += g.estimated_cost;
  }
  for (const auto& p : *pol) politicas.push_back(politicaJSON(p));
  writeJSON(w, nlohmann::json{{"data", data},
                              {"politicas", politicas},
                              {"dias", dias},
                              {"total", total},
                              {"productos", static_cast<std::int64_t>(sug->size())},
                              {"revision", kRevisionDias},
                              {"generado", now(s)}});
}

void reorderPolicySave(Server& s, http::Request& r, http::Response& w) {
  if (!hasPermission(s, r, "inventory", "create"))
    return jsonError(w, "No tiene permiso para configurar la reposición", 403);
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  if (!inv::formularioUtf8(r)) return jsonError(w, "El texto enviado no es UTF-8 válido", 400);
  // A field left empty counts 0; one that holds something else than a
  // number is refused rather than silently read as 0.
  PoliticaReorden p;
  struct Entero {
    const char* campo;
    std::int64_t* destino;
    const char* nombre;
  };
  for (const Entero& e : {Entero{"product_id", &p.ProductID, "El producto"},
                          Entero{"lead_time_days", &p.LeadTimeDays, "El plazo del proveedor"},
                          Entero{"safety_days", &p.SafetyDays, "El colchón"}}) {
    const std::string t = trim(r.formValue(e.campo));
    if (t.empty()) continue;
    auto n = inv::entero(t);
    if (!n || *n > 1000000000 || *n < -1000000000)
      return jsonError(w, fmt::format("{} debe ser un número entero", e.nombre), 400);
    *e.destino = *n;
  }
  struct Decimal {
    const char* campo;
    double* destino;
    const char* nombre;
  };
  for (const Decimal& d : {Decimal{"min_order_qty", &p.MinOrderQty, "El pedido mínimo"},
                           Decimal{"pack_size", &p.PackSize, "El múltiplo de compra"}}) {
    const std::string t = trim(r.formValue(d.campo));
    *d.destino = 0;
    if (t.empty()) continue;
    auto n = inv::decimal(t);
    if (!n || std::fabs(*n) > 1e12) return jsonError(w, fmt::format("{} debe ser un número", d.nombre), 400);
    *d.destino = *n;
  }
  p.Active = r.formValue("active") != "no";
  p.Note = r.formValue("note");
  if (p.Note.size() > 500) return jsonError(w, "La nota supera los 500 caracteres", 400);
  if (auto st = SetPoliticaReorden(s, r, p); !st) return jsonErrorDe(w, st.error(), 400);
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Política guardada"}, {"redirect", saveRedirect(r, "/inventory/reorder")}});
}

void reorderRecalc(Server& s, http::Request& r, http::Response& w) {
  if (!hasPermission(s, r, "inventory", "create")) return jsonError(w, "No tiene permiso para recalcular la demanda", 403);
  auto n = RecalcularDemandas(s, r, diasOperacion(diasDe(r)));
  if (!n) return jsonErrorDe(w, n.error());
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Demanda recalculada"}, {"productos", *n}});
}

void reorderSaveSuggestions(Server& s, http::Request& r, http::Response& w) {
  if (!hasPermission(s, r, "inventory", "create")) return jsonError(w, "No tiene permiso para guardar sugerencias", 403);
  auto sug = SugerirReposiciones(s, r, diasOperacion(diasDe(r)));
  if (!sug) return jsonErrorDe(w, sug.error());
  std::int64_t n = 0;
  double total = 0;
  for (const auto& g : *sug) {
    auto id = GuardarSugerencia(s, r, g);
    if (!id) return jsonErrorDe(w, id.error());
    ++n;
    total += g.estimated_cost;
  }
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Sugerencias guardadas"}, {"productos", n}, {"total", total}});
}

void reorderSuggestionStatus(Server& s, http::Request& r, http::Response& w) {
  if (!hasPermission(s, r, "inventory", "edit")) return jsonError(w, "No tiene permiso para actualizar sugerencias", 403);
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  if (!inv::formularioUtf8(r)) return jsonError(w, "El texto enviado no es UTF-8 válido", 400);
  const std::int64_t id = inv::entero(trim(r.formValue("id"))).value_or(0);
  const std::string motivo = r.formValue("reason");
  if (motivo.size() > 255) return jsonError(w, "El motivo supera los 255 caracteres", 400);
  if (auto st = CambiarEstadoSugerencia(s, r, id, r.formValue("status"), motivo); !st)
    return jsonErrorDe(w, st.error(), 400);
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Sugerencia actualizada"}, {"redirect", saveRedirect(r, "/inventory/reorder")}});
}

}  // namespace

void registerReorderRoutes(Server& s) {
  ruta(s, "GET /inventory", inventarioHub);
  ruta(s, "GET /inventory/reorder", reorderPage);
  ruta(s, "GET /inventory/reorder/data", reorderData);
  ruta(s, "POST /inventory/reorder/policy", reorderPolicySave);
  ruta(s, "POST /inventory/reorder/recalc", reorderRecalc);
  ruta(s, "POST /inventory/reorder/suggestions", reorderSaveSuggestions);
  ruta(s, "POST /inventory/reorder/suggestion/status", reorderSuggestionStatus);
}

}  // namespace kovra::web
