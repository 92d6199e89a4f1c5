// What every cost route shares — the month check, the POST guard, the two
// form integer readers — and the per-product cost configuration with its
// save route. A product nobody configured is costed at the kardex's moving
// average ("PP"), so adding the costing tables changes no existing figure.
#include "interfaces/web/costing/costing.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/internos.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/csrf.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::ordered_json;

namespace {

// The whole trimmed text as a decimal integer.
std::optional<std::int64_t> enteroEstricto(std::string_view texto) {
  std::string_view t = trimView(texto);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  return enteroExacto(t);
}

}  // namespace

std::optional<double> decimalEstricto(std::string_view texto) {
  std::string_view t = trimView(texto);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // "inf", "nan" and figures past a double's range read as no number: no
  // costing column can hold them.
  if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

Result<std::string> periodoValidado(std::string_view texto, std::string_view mesActual) {
  const std::string t = trim(texto);
  if (t.empty()) return std::string(mesActual);
  if (t.size() == 7 && t[4] == '-') {
    const std::string_view mes = std::string_view(t).substr(5), anio = std::string_view(t).substr(0, 4);
    // Both month bytes are digits: a byte comparison alone lets "0a" through.
    const bool digitos = mes[0] >= '0' && mes[0] <= '9' && mes[1] >= '0' && mes[1] <= '9';
    // The year is a calendar year, as a date typed in any form must be
    // ("0000-01" is no month anyone costs).
    const auto a = enteroExacto(anio);
    if (digitos && mes >= "01" && mes <= "12" && a && *a >= kPrimerAnioValido) return t;
  }
  return std::unexpected(validationError(
      fmt::format("el período debe tener el formato AAAA-MM (por ejemplo 2026-10), y llegó {}", quote(t))));
}

Result<std::string> periodoValidado(const Server& s, std::string_view texto) {
  return periodoValidado(texto, today(s).substr(0, 7));
}

bool costGuardias(Server& s, http::Request& r, http::Response& w) { return guardiasDeFormulario(s, r, w); }

std::optional<std::int64_t> costEntero(http::Response& w, http::Request& r, std::string_view campo) {
  const std::string v = trim(r.formValue(campo));
  if (v.empty()) {
    jsonError(w, fmt::format("falta {}", campo), 400);
    return std::nullopt;
  }
  auto n = enteroEstricto(v);
  if (!n) {
    jsonError(w, fmt::format("{} debe ser un número, llegó {}", campo, quote(v)), 400);
    return std::nullopt;
  }
  return n;
}

std::int64_t costEnteroForm(http::Request& r, std::string_view campo) {
  return enteroEstricto(r.formValue(campo)).value_or(0);
}

namespace costing {

void responderGuardado(http::Response& w, std::string_view msg, std::optional<std::string> redirect) {
  ordered_json o;
  o["msg"] = msg;
  if (redirect) o["redirect"] = *redirect;
  o["status"] = 1;
  writeJSON(w, o);
}

void responderFilas(http::Response& w, ordered_json filas) {
  if (!filas.is_array()) filas = ordered_json::array();
  ordered_json o;
  o["rows"] = std::move(filas);
  o["status"] = 1;
  writeJSON(w, o);
}

BaseEmpresa baseDe(Server& s, http::Request& r) { return dbFor(s, r); }

Error errorDe(const Error& e, std::string texto) { return e.withText(std::move(texto)); }

Status exigirProducto(db::Executor& db, std::string_view codigo) {
  auto n = db.scalar("SELECT COUNT(*) FROM product_information WHERE product_id = ?", {codigo});
  if (!n) return std::unexpected(errorDe(n.error(), "leer el producto: " + n.error().message()));
  if (!*n || (**n).integer() == 0)
    return std::unexpected(validationError(fmt::format("el producto {} no existe en el catálogo", quote(codigo))));
  return {};
}

Status exigirGrado(db::Executor& db, std::string_view codigo) {
  auto n = db.scalar("SELECT COUNT(*) FROM labor_grade WHERE code = ?", {codigo});
  if (!n) return std::unexpected(errorDe(n.error(), "leer el grado: " + n.error().message()));
  if (!*n || (**n).integer() == 0)
    return std::unexpected(validationError(fmt::format(
        "el grado {} no existe: defínalo en Grados de mano de obra (sin él las horas se costean a cero)", quote(codigo))));
  return {};
}

Status exigirMesAbierto(db::Executor& db, std::string_view periodo, std::string_view para) {
  auto estado = db.scalar("SELECT status FROM cost_period_close WHERE period = ?", {periodo});
  if (!estado)
    return std::unexpected(errorDe(estado.error(), fmt::format("leer estado de {}: {}", periodo, estado.error().message())));
  if (*estado && (**estado).text() == "cerrado")
    return std::unexpected(
        validationError(fmt::format("el período {} está cerrado: reabrirlo para {}", periodo, para), 409));
  return {};
}

}  // namespace costing

// ---- Cost configuration -------------------------------------------------

const std::vector<MetodoCosteo>& metodosCosteo() {
  static const std::vector<MetodoCosteo> m = {
      {"PP", "Costo promedio", "nada: usa el costo que ya lleva el kardex", "Comercio simple: se compra y se revende"},
      {"RECIPE", "Receta (BOM)", "product_recipe con sus componentes y merma", "Textilera, panadería, cualquier taller"},
      {"YIELD", "Rendimiento de despiece", "product_yield con el porcentaje medido",
       "Carnicería: repartir la canal sobre lo que sale a venta"},
      {"HOURS", "Horas de equipo", "cost_timesheet con horas y grado", "Servicios: el costo es tiempo"},
      {"IMPORT", "Importación", "import_cost con gastos y unidades recibidas", "Autopartes y textilera: compra + aduana"},
  };
  return m;
}

Result<CostConfig> leerCostConfig(db::Executor& db, std::string_view producto) {
  CostConfig c;
  c.ProductID = std::string(producto);
  auto fila = db.queryRow(
      "SELECT costing_method, loss_factor, perishable, shelf_life_days, is_assembled, track_lots, track_serial, "
      "imported, cost_center_id, updated_at FROM product_cost_config WHERE product_id = ?",
      {producto});
  if (!fila)
    return std::unexpected(costing::errorDe(
        fila.error(), fmt::format("leer configuración de costeo de {}: {}", producto, fila.error().message())));
  if (!*fila) return c;
  const db::Row& f = **fila;
  c.Metodo = f["costing_method"].text();
  c.LossFactor = f["loss_factor"].real();
  c.Perishable = f["perishable"].integer();
  c.ShelfLife = f["shelf_life_days"].integer();
  c.IsAssembled = f["is_assembled"].integer();
  c.TrackLots = f["track_lots"].integer();
  c.TrackSerial = f["track_serial"].integer();
  c.Imported = f["imported"].integer();
  c.CostCenter = f["cost_center_id"].isNull() ? "" : std::to_string(f["cost_center_id"].integer());
  c.UpdatedAt = f["updated_at"].text();
  return c;
}

Status guardarCostConfig(db::Executor& db, std::string_view actualizado, const CostConfig& c) {
  const std::string producto = trim(c.ProductID);
  if (producto.empty()) return std::unexpected(validationError("el producto es obligatorio"));
  bool valido = false;
  for (const auto& m : metodosCosteo()) valido = valido || m.Codigo == c.Metodo;
  if (!valido) return std::unexpected(validationError(fmt::format("el método de costeo {} no existe", quote(c.Metodo))));
  if (!(c.LossFactor >= 0 && c.LossFactor <= 1))
    return std::unexpected(
        validationError(fmt::format("la merma va entre 0 y 1 (0.025 = 2,5%), y llegó {:.4f}", c.LossFactor)));
  if (c.ShelfLife < 0) return std::unexpected(validationError("la vida útil no puede ser negativa"));
  TRY_VOID(costing::exigirProducto(db, producto));
  // The centre is stored as its number, or NULL for none.
  db::Value centro;
  if (const std::string t = trim(c.CostCenter); !t.empty()) {
    auto n = enteroEstricto(t);
    if (!n) return std::unexpected(validationError(fmt::format("el centro de costo debe ser un número, llegó {}", quote(t))));
    centro = *n;
  }
  auto r = db.exec(
      "INSERT INTO product_cost_config (product_id, costing_method, loss_factor, perishable, shelf_life_days, "
      "is_assembled, track_lots, track_serial, imported, cost_center_id, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?) ON DUPLICATE KEY UPDATE costing_method = VALUES(costing_method), loss_factor = VALUES(loss_factor), "
      "perishable = VALUES(perishable), shelf_life_days = VALUES(shelf_life_days), is_assembled = "
      "VALUES(is_assembled), track_lots = VALUES(track_lots), track_serial = VALUES(track_serial), imported = "
      "VALUES(imported), cost_center_id = VALUES(cost_center_id), updated_at = VALUES(updated_at)",
      {producto, c.Metodo, c.LossFactor, c.Perishable, c.ShelfLife, c.IsAssembled, c.TrackLots, c.TrackSerial,
       c.Imported, centro, actualizado});
  if (!r)
    return std::unexpected(
        costing::errorDe(r.error(), fmt::format("guardar configuración de {}: {}", producto, r.error().message())));
  return {};
}

namespace {

void costConfigSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  // 1. The product, required.
  CostConfig c;
  c.ProductID = trim(r.formValue("product_id"));
  if (c.ProductID.empty()) return jsonError(w, "el producto es obligatorio", 400);
  // 2. Method, waste and loss, read as people type numbers.
  c.Metodo = r.formValue("costing_method");
  const auto merma = leerNumero(r.formValue("merma_pct"));
  const auto perdida = leerNumero(r.formValue("loss_factor"));
  if (!merma || !perdida) return jsonError(w, "la merma debe ser un número", 400);
  c.LossFactor = *perdida;
  c.Perishable = costEnteroForm(r, "perishable");
  c.ShelfLife = costEnteroForm(r, "shelf_life_days");
  c.IsAssembled = costEnteroForm(r, "is_assembled");
  c.TrackLots = costEnteroForm(r, "track_lots");
  c.TrackSerial = costEnteroForm(r, "track_serial");
  c.Imported = costEnteroForm(r, "imported");
  c.CostCenter = r.formValue("cost_center_id");
  // 3. The product screen sends the loss as a percentage.
  if (*merma > 0) c.LossFactor = *merma / 100;
  // 4, 5.
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  if (auto st = guardarCostConfig(*base, now(s), c); !st) return jsonErrorDe(w, st.error(), 400);
  costing::responderGuardado(w, "Configuración guardada", saveRedirect(r, "/cost"));
}

}  // namespace

namespace costing {
void registerConfigRoutes(Server& s) { ruta(s, "POST /cost/config/save", costConfigSave); }
}  // namespace costing

}  // namespace kovra::web
