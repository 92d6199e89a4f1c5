// Fixed assets and their straight-line depreciation. Nothing is stored on
// the asset: the quota and the schedule are worked out from its price,
// residual, life and purchase date whenever they are needed. An asset is
// charged to its product, or in equal shares to the assembled products of
// its cost centre when it is global. No asset depreciates before the month
// it was bought in.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/costing/costing.h"
#include "interfaces/web/costing/internos.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::ordered_json;

double cuotaMensual(double precio, double residual, std::int64_t vida) {
  if (vida <= 0) return 0;
  return std::max((precio - residual) / static_cast<double>(vida), 0.0);
}

namespace {

std::optional<int> numero(std::string_view t) {
  int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// Year and month of a "YYYY-MM…" text.
std::optional<std::pair<int, int>> anioMes(std::string_view t) {
  if (t.size() < 7 || t[4] != '-') return std::nullopt;
  auto a = numero(t.substr(0, 4));
  auto m = numero(t.substr(5, 2));
  if (!a || !m || *m < 1 || *m > 12) return std::nullopt;
  return std::pair{*a, *m};
}

}  // namespace

std::optional<std::int64_t> mesesEntre(std::string_view compra, std::string_view mes) {
  if (mes.size() != 7) return std::nullopt;
  auto c = anioMes(compra);
  auto m = anioMes(mes);
  if (!c || !m) return std::nullopt;
  return static_cast<std::int64_t>(m->first - c->first) * 12 + (m->second - c->second);
}

// P 1200, R 0, L 12 bought 2025-03-15: 100 a month from 2025-03 to 2026-02.
CuotaMes depreciacionDe(double P, double R, std::int64_t L, std::string_view compra, bool activo,
                        std::string_view mes) {
  CuotaMes c;
  if (!activo) return c;
  const auto n = mesesEntre(compra, mes);
  // A month before the purchase (or a purchase date nobody can read): the
  // asset was not there yet, so nothing has been depreciated.
  if (!n || *n < 0) {
    c.valorLibros = P;
    return c;
  }
  const double q = cuotaMensual(P, R, L);
  if (*n + 1 > L) {
    c.acumulada = std::max(P - R, 0.0);
    c.valorLibros = R;
    return c;
  }
  const double A = std::min(static_cast<double>(*n) * q, P - R);
  double cuota = q;
  if (P - A - q < R) cuota = std::max(P - A - R, 0.0);
  if (!(cuota > 0)) {
    c.acumulada = A;
    c.valorLibros = P - A;
    return c;
  }
  c.tiene = true;
  c.cuota = cuota;
  c.acumulada = A + cuota;
  c.valorLibros = std::max(R, P - A - cuota);
  return c;
}

Result<CuotaMes> depreciacionDelPeriodo(db::Executor& db, std::int64_t activo, std::string_view mes) {
  auto f = db.queryRow(
      "SELECT id, code, purchase_price, residual_value, useful_life_months, purchase_date, active FROM fixed_asset "
      "WHERE id = ?",
      {activo});
  if (!f) return std::unexpected(f.error());
  if (!*f) return std::unexpected(Error(fmt::format("el activo {} no existe", activo), ErrorKind::NotFound));
  const db::Row& a = **f;
  return depreciacionDe(a["purchase_price"].real(), a["residual_value"].real(), a["useful_life_months"].integer(),
                        a["purchase_date"].text(), a["active"].integer() != 0, mes);
}

namespace {

FixedAsset activoDeFila(const db::Row& f) {
  FixedAsset a;
  a.ID = f["id"].integer();
  a.Code = f["code"].text();
  a.Name = f["name"].text();
  a.Type = f["type"].text();
  a.IsGlobal = f["is_global"].integer();
  a.ProductID = f["product_id"].text();
  a.CostCenterID = f["cost_center_id"].integer();
  a.PurchasePrice = f["purchase_price"].real();
  a.ResidualValue = f["residual_value"].real();
  a.PurchaseDate = f["purchase_date"].text();
  a.UsefulLifeMonth = f["useful_life_months"].integer();
  a.Active = f["active"].integer();
  a.CreatedBy = f["created_by"].text();
  a.CreatedAt = f["created_at"].text();
  a.MonthlyFee = cuotaMensual(a.PurchasePrice, a.ResidualValue, a.UsefulLifeMonth);
  a.MonthsLeft = a.UsefulLifeMonth;
  return a;
}

constexpr const char* kColumnasActivo =
    "SELECT id, code, name, type, is_global, IFNULL(product_id, '') AS product_id, IFNULL(cost_center_id, 0) AS "
    "cost_center_id, purchase_price, residual_value, purchase_date, useful_life_months, active, created_by, "
    "created_at FROM fixed_asset ";

Result<FixedAsset> obtenerActivoPorCodigo(db::Executor& db, std::string_view code) {
  auto f = db.queryRow(std::string(kColumnasActivo) + "WHERE code = ?", {code});
  if (!f) return std::unexpected(f.error());
  if (!*f) return std::unexpected(Error(fmt::format("el activo {} no existe", code), ErrorKind::NotFound));
  return activoDeFila(**f);
}

double sumaCuotas(db::Executor& db, std::string_view sql, const db::Args& args, std::string_view mes) {
  auto ids = db.query(sql, args);
  if (!ids) return 0;
  double total = 0;
  for (const auto& f : *ids) {
    auto c = depreciacionDelPeriodo(db, f[0].integer(), mes);
    if (c && c->tiene) total += c->cuota;
  }
  return total;
}

}  // namespace

Result<std::vector<FixedAsset>> listarActivos(db::Executor& db) {
  auto filas = db.query(std::string(kColumnasActivo) + "ORDER BY code");
  if (!filas) return std::unexpected(costing::errorDe(filas.error(), "leer activos fijos: " + filas.error().message()));
  std::vector<FixedAsset> out;
  for (const auto& f : *filas) out.push_back(activoDeFila(f));
  return out;
}

Status guardarActivo(db::Executor& db, std::string_view cuando, std::string_view usuario, FixedAsset a) {
  a.Code = trim(a.Code);
  if (a.Code.empty()) return std::unexpected(validationError("el código del activo es obligatorio"));
  if (trim(a.Name).empty()) return std::unexpected(validationError("el nombre del activo es obligatorio"));
  if (a.PurchasePrice < 0) return std::unexpected(validationError("el precio de compra no puede ser negativo"));
  if (a.ResidualValue < 0) return std::unexpected(validationError("el valor residual no puede ser negativo"));
  // The columns keep fourteen whole digits.
  if (!(a.PurchasePrice < 1e14)) return std::unexpected(validationError("el precio de compra es demasiado grande"));
  if (a.PurchasePrice < a.ResidualValue)
    return std::unexpected(validationError("el valor residual no puede ser mayor que el precio de compra"));
  if (a.UsefulLifeMonth <= 0) return std::unexpected(validationError("la vida útil debe ser mayor que cero meses"));
  if (trim(a.PurchaseDate).empty()) return std::unexpected(validationError("la fecha de compra es obligatoria"));
  // The schedule starts at the purchase month: a date nobody can read
  // would give the asset no starting month at all.
  if (!esFechaCalendario(a.PurchaseDate))
    return std::unexpected(validationError(
        fmt::format("la fecha de compra debe ser una fecha AAAA-MM-DD válida, y llegó {}", quote(a.PurchaseDate))));
  auto x = db.exec(
      "INSERT INTO fixed_asset (code, name, type, is_global, product_id, cost_center_id, purchase_price, "
      "residual_value, purchase_date, useful_life_months, active, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE name = VALUES(name), type = VALUES(type), is_global = "
      "VALUES(is_global), product_id = VALUES(product_id), cost_center_id = VALUES(cost_center_id), purchase_price = "
      "VALUES(purchase_price), residual_value = VALUES(residual_value), purchase_date = VALUES(purchase_date), "
      "useful_life_months = VALUES(useful_life_months), active = VALUES(active)",
      {a.Code, a.Name, a.Type, a.IsGlobal, a.ProductID, a.CostCenterID, a.PurchasePrice, a.ResidualValue,
       a.PurchaseDate, a.UsefulLifeMonth, a.Active, usuario, cuando});
  if (!x)
    return std::unexpected(
        costing::errorDe(x.error(), fmt::format("guardar activo {}: {}", a.Code, x.error().message())));
  return {};
}

Result<std::int64_t> cerrarDepreciacionDelPeriodo(db::Pool& db, std::string_view mes, std::string_view cuando) {
  auto activos = listarActivos(db);
  if (!activos) return std::unexpected(activos.error());
  auto tx = db.begin();
  if (!tx) return std::unexpected(tx.error());
  // A closed cost month keeps the depreciation it froze.
  TRY_VOID(costing::exigirMesAbierto(*tx, mes, "calcular su depreciación"));
  std::int64_t n = 0;
  for (const auto& a : *activos) {
    if (a.Active == 0) continue;
    auto c = depreciacionDelPeriodo(*tx, a.ID, mes);
    if (!c)
      return std::unexpected(costing::errorDe(
          c.error(), fmt::format("calcular depreciación de activo {}: {}", a.ID, c.error().message())));
    if (!(c->tiene && c->cuota > 0)) continue;
    for (const auto& [tabla, texto] : {std::pair{"fixed_asset_depreciation_movement", "guardar movimiento de activo"},
                                       std::pair{"fixed_asset_depreciation", "guardar cuota de activo"}}) {
      auto x = tx->exec(fmt::format("INSERT INTO {} (asset_id, period, month_amount, accumulated, book_value, status, "
                                    "created_at) VALUES (?, ?, ?, ?, ?, 'calculado', ?) ON DUPLICATE KEY UPDATE "
                                    "month_amount = VALUES(month_amount), accumulated = VALUES(accumulated), "
                                    "book_value = VALUES(book_value), status = VALUES(status), created_at = "
                                    "VALUES(created_at)",
                                    tabla),
                        {a.ID, mes, c->cuota, c->acumulada, c->valorLibros, cuando});
      if (!x)
        return std::unexpected(
            costing::errorDe(x.error(), fmt::format("{} {}: {}", texto, a.ID, x.error().message())));
    }
    ++n;
  }
  if (auto st = tx->commit(); !st) return std::unexpected(st.error());
  return n;
}

double depreciacionProductoPeriodo(db::Executor& db, std::string_view producto, std::int64_t centro,
                                   std::string_view mes) {
  const double propios =
      sumaCuotas(db, "SELECT id FROM fixed_asset WHERE product_id = ? AND active = 1", {producto}, mes);
  if (centro <= 0) return propios;
  auto n = db.scalar("SELECT COUNT(*) FROM product_cost_config WHERE cost_center_id = ? AND is_assembled = 1",
                     {centro});
  const std::int64_t N = n && *n ? (**n).integer() : 0;
  if (N <= 0) return propios;
  const double compartidos = sumaCuotas(
      db, "SELECT id FROM fixed_asset WHERE is_global = 1 AND cost_center_id = ? AND active = 1", {centro}, mes);
  return propios + compartidos / static_cast<double>(N);
}

namespace {

ordered_json jsonActivo(const FixedAsset& a) {
  return ordered_json{{"id", a.ID},
                      {"code", a.Code},
                      {"name", a.Name},
                      {"type", a.Type},
                      {"is_global", a.IsGlobal},
                      {"product_id", a.ProductID},
                      {"cost_center_id", a.CostCenterID},
                      {"purchase_price", a.PurchasePrice},
                      {"residual_value", a.ResidualValue},
                      {"purchase_date", a.PurchaseDate},
                      {"useful_life_months", a.UsefulLifeMonth},
                      {"active", a.Active},
                      {"created_by", a.CreatedBy},
                      {"created_at", a.CreatedAt},
                      {"monthly_fee", a.MonthlyFee},
                      {"book_value", a.BookValue},
                      {"accumulated", a.Accumulated},
                      {"months_left", a.MonthsLeft},
                      {"fully_depreciated", a.FullyDepreciated}};
}

void costAssetsView(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto activos = listarActivos(*base);
  if (!activos) return jsonErrorDe(w, activos.error(), 500);
  auto centros = listarCentros(*base);
  if (!centros) return jsonErrorDe(w, centros.error(), 500);
  nlohmann::json la = nlohmann::json::array(), lc = nlohmann::json::array();
  for (const auto& a : *activos) la.push_back(nlohmann::json::parse(jsonActivo(a).dump()));
  for (const auto& c : *centros) lc.push_back({{"id", c.ID}, {"code", c.Code}, {"name", c.Name}});
  PageData d;
  d["Title"] = "Activos fijos";
  d["Module"] = "cost";
  d["Activos"] = std::move(la);
  d["Centros"] = std::move(lc);
  d["Periodo"] = today(s).substr(0, 7);
  d["Hoy"] = today(s);
  render(s, w, r, "cost_assets.html", std::move(d));
}

void costAssetsData(Server& s, http::Request& r, http::Response& w) {
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto activos = listarActivos(*base);
  if (!activos) return jsonErrorDe(w, activos.error(), 500);
  ordered_json filas = ordered_json::array();
  for (const auto& a : *activos) filas.push_back(jsonActivo(a));
  costing::responderFilas(w, std::move(filas));
}

void costAssetSave(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto precio = decimalEstricto(r.formValue("purchase_price"));
  if (!precio) return jsonError(w, "el precio de compra debe ser un número", 400);
  FixedAsset a;
  a.PurchasePrice = *precio;
  a.ResidualValue = decimalEstricto(r.formValue("residual_value")).value_or(0);
  a.UsefulLifeMonth = costEnteroForm(r, "useful_life_months");
  a.CostCenterID = costEnteroForm(r, "cost_center_id");
  a.IsGlobal = costEnteroForm(r, "is_global");
  a.Active = costEnteroForm(r, "active");
  a.Code = trim(r.formValue("code"));
  a.Name = trim(r.formValue("name"));
  a.Type = trim(r.formValue("type"));
  a.ProductID = trim(r.formValue("product_id"));
  a.PurchaseDate = trim(r.formValue("purchase_date"));
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto sess = sessionFromRequest(s, r);
  if (auto st = guardarActivo(*base, now(s), sess ? sess->Username : "", a); !st)
    return jsonErrorDe(w, st.error(), 400);
  ordered_json o;
  o["cuota"] = cuotaMensual(a.PurchasePrice, a.ResidualValue, a.UsefulLifeMonth);
  o["msg"] = "Activo guardado";
  o["redirect"] = saveRedirect(r, "/cost/assets");
  o["status"] = 1;
  writeJSON(w, o);
}

void costAssetRecalcular(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  const std::string code = trim(r.formValue("code"));
  const std::string motivo = trim(r.formValue("motivo"));
  if (code.empty()) return jsonError(w, "falta el código del activo", 400);
  if (motivo.empty()) return jsonError(w, "el motivo es obligatorio", 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto a = obtenerActivoPorCodigo(*base, code);
  if (!a) return jsonError(w, fmt::format("el activo {} no existe", code), 400);
  ordered_json antes{{"purchase_price", a->PurchasePrice},
                     {"residual_value", a->ResidualValue},
                     {"useful_life_months", a->UsefulLifeMonth},
                     {"purchase_date", a->PurchaseDate}};
  ordered_json despues = antes;
  despues["motivo"] = r.formValue("motivo");
  audit(s, &r, "recalcular_depreciacion", "cost_assets", "fixed_asset", code, antes, despues);
  costing::responderGuardado(w, "Depreciación recalculada", saveRedirect(r, "/cost/assets"));
}

void costAssetsCerrarPeriodo(Server& s, http::Request& r, http::Response& w) {
  if (!costGuardias(s, r, w)) return;
  auto mes = periodoValidado(s, r.formValue("period"));
  if (!mes) return jsonErrorDe(w, mes.error(), 400);
  auto base = costing::baseDe(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  auto n = cerrarDepreciacionDelPeriodo(*base, *mes, now(s));
  if (!n) return jsonErrorDe(w, n.error());
  ordered_json o;
  o["msg"] = fmt::format("Depreciación de {} calculada para {} activo(s)", *mes, *n);
  o["n"] = *n;
  o["status"] = 1;
  writeJSON(w, o);
}

}  // namespace

namespace costing {
void registerFixedAssetRoutes(Server& s) {
  ruta(s, "GET /cost/assets", costAssetsView);
  ruta(s, "GET /cost/assets/data", costAssetsData);
  ruta(s, "POST /cost/assets/save", costAssetSave);
  ruta(s, "POST /cost/assets/recalcular", costAssetRecalcular);
  ruta(s, "POST /cost/assets/cerrar-periodo", costAssetsCerrarPeriodo);
}
}  // namespace costing

}  // namespace kovra::web
