#include "interfaces/web/ledger/coa_catalog.h"

#include <map>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/ledger/cuentas_rol.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

std::string normalizeCatalog(std::string_view s) {
  const std::string t = lowerAscii(trim(s));
  return (t == "seniat" || t == "conasev" || t == "estandar") ? "conasev" : "propio";
}

std::string catalogLabel(std::string_view s) {
  return normalizeCatalog(s) == "conasev" ? "Catálogo CONASEV (SENIAT)" : "Codificación propia de la empresa";
}

Result<Catalogo> COACatalog(db::Executor& db) {
  auto f = db.queryRow("SELECT catalog, source, applied_at, notes FROM coa_catalog ORDER BY id LIMIT 1");
  if (!f) return std::unexpected(f.error());
  if (!*f) return Catalogo{"propio", "plan propio de la empresa", "", ""};
  Catalogo c{(**f)["catalog"].text(), (**f)["source"].text(), (**f)["applied_at"].text(), (**f)["notes"].text()};
  if (c.catalog.empty()) c.catalog = "propio";
  return c;
}

Status SetCOACatalog(db::Executor& db, std::string_view catalog, std::string_view source, std::string_view notes,
                     std::string_view userID) {
  if (catalog != "propio" && catalog != "conasev") return failf("catálogo desconocido: {}", quote(catalog));
  if (auto d = db.exec("DELETE FROM coa_catalog"); !d) return std::unexpected(d.error());
  const std::string ahora = now(db);
  if (auto i = db.exec("INSERT INTO coa_catalog (catalog, source, applied_at, notes, created_by, created_at) "
                       "VALUES (?,?,?,?,?,?)",
                       {catalog, source, ahora, notes, userID, ahora});
      !i)
    return std::unexpected(i.error());
  return {};
}

// Apply:
//   1-2. only on a chart without own accounts (the catalogue never gives
//        one code two names);
//   3. the seed;
//   4. the choice recorded;
//   5. the automatic posting roles linked to the new chart.
Result<InformeAplicacion> ApplyCOACatalog(db::Pool& db, std::string_view userID) {
  // 1. The company's own accounts.
  auto propias = db.scalar("SELECT COUNT(*) FROM acc_coa WHERE COALESCE(CreateBy,'') <> 'conasev'");
  if (!propias) return std::unexpected(propias.error());
  // 2. Refuse when there are any.
  if (const std::int64_t n = *propias ? (**propias).integer() : 0; n > 0)
    return failf("no se puede aplicar CONASEV: la empresa ya tiene {} cuentas propias. Cargue el catálogo estándar "
                 "solo sobre un plan que ya sea CONASEV, o defina su propia codificación",
                 n);
  InformeAplicacion inf;
  // 3.
  auto siembra = SeedCONASEV(db, &inf.siembra);
  if (!siembra) return std::unexpected(siembra.error());
  inf.siembra = *siembra;
  // 4.
  TRY_VOID(SetCOACatalog(db, "conasev", "SENIAT", "", userID));
  // 5.
  Vinculacion v = vincularCuentasEstandar(db);
  inf.vinculadas = std::move(v.vinculadas);
  inf.pendientes = std::move(v.pendientes);
  return inf;
}

COACatalogStatus InspectCOACatalog(db::Executor& db) {
  COACatalogStatus st;
  // 1. The catalogue applied, if any.
  if (auto c = COACatalog(db)) {
    st.Catalog = c->catalog;
    st.Source = c->source;
    st.AppliedAt = c->applied_at;
    st.Notes = c->notes;
  }
  // 2. The number of accounts.
  if (auto n = db.scalar("SELECT COUNT(*) FROM acc_coa"); n && *n) st.AccountCount = (**n).integer();
  // 3. Accounts clashing with the catalogue.
  auto hayCatalogo = db.scalar("SELECT COUNT(*) FROM acc_coa WHERE CreateBy = 'conasev'");
  if (hayCatalogo && *hayCatalogo && (**hayCatalogo).integer() > 0) {
    std::map<std::int64_t, std::string> catalogo;
    for (const auto& a : parseCONASEV()) catalogo.emplace(a.Code, a.Name);
    (void)db.forEach("SELECT HeadCode, HeadName FROM acc_coa WHERE COALESCE(CreateBy,'') <> 'conasev' ORDER BY HeadCode",
                     {}, [&](const db::Row& f) {
                       auto it = catalogo.find(f["HeadCode"].integer());
                       if (it != catalogo.end() && !sameAccountName(f["HeadName"].text(), it->second))
                         st.Collisions.push_back(fmt::format("{}: {} en el plan de la empresa vs {} en CONASEV",
                                                             it->first, quote(f["HeadName"].text()), quote(it->second)));
                       return true;
                     });
  }
  // 4. Their count.
  st.CollisionCount = static_cast<int>(st.Collisions.size());
  // 5. The catalogue's accounts still missing.
  for (const auto& a : parseCONASEVOrder()) {
    auto n = db.scalar("SELECT COUNT(*) FROM acc_coa WHERE HeadCode = ?", {a.Code});
    if (n && *n && (**n).integer() > 0) continue;
    st.OrderAccountsMissing.push_back(fmt::format("{} {}", a.Orden, a.Name));
  }
  return st;
}

void logCOACatalog(const COACatalogStatus& st) {
  if (st.CollisionCount > 0) {
    KLOG("Plan de cuentas ({}): {} códigos con nombre distinto al catálogo estándar; se respetó lo que la empresa ya "
         "tenía:",
         st.Catalog, st.CollisionCount);
    for (const auto& c : st.Collisions) KLOG("   {}", c);
  }
  if (!st.OrderAccountsMissing.empty())
    KLOG("Plan de cuentas: {} cuentas de orden (0x) del SENIAT no cargadas; el código de cuenta es numérico y no las "
         "admite",
         st.OrderAccountsMissing.size());
}

void revisarCatalogoAlIniciar(db::Executor& db) {
  if (auto c = COACatalog(db); c && c->catalog == "conasev") logCOACatalog(InspectCOACatalog(db));
}

void avisarAsientosEnDivisas(db::Executor& db) {
  auto n = db.queryRow("SELECT COUNT(*) AS n, COUNT(DISTINCT tipo || ':' || documento) AS docs FROM asiento_en_divisas");
  if (!n || !*n || (**n)["n"].integer() == 0) return;
  KLOG("AVISO: {} asientos de {} documentos en divisas se publicaron en la moneda del documento y no en bolívares; "
       "necesitan un asiento de ajuste. La lista (documento, moneda, tasa, monto y asiento) está en la tabla "
       "asiento_en_divisas.",
       (**n)["n"].integer(), (**n)["docs"].integer());
}

// ---------------------------------------------------------------- screen

namespace {

std::string usuarioDe(Server& s, const http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  return (sess && !sess->UserID.empty()) ? sess->UserID : "1";
}

}  // namespace

void coaCatalogPage(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const COACatalogStatus st = InspectCOACatalog(*db);
  render(s, w, r, "coa_catalog.html",
         nlohmann::json{{"Title", "Plan de Cuentas"},
                        {"Catalog", st.Catalog},
                        {"CuentasPendientes", papelesPendientesDeCuenta(s, r)},
                        {"Source", st.Source},
                        {"AppliedAt", st.AppliedAt},
                        {"Notes", st.Notes},
                        {"AccountCount", st.AccountCount},
                        {"CollisionCount", st.CollisionCount},
                        {"Collisions", st.Collisions},
                        {"OrderMissing", st.OrderAccountsMissing},
                        {"OrderMissingCount", st.OrderAccountsMissing.size()},
                        {"IsCONASEV", st.Catalog == "conasev"}});
}

void coaCatalogInspect(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const COACatalogStatus st = InspectCOACatalog(*db);
  writeJSON(w, nlohmann::json{{"catalog", st.Catalog},
                              {"source", st.Source},
                              {"applied_at", st.AppliedAt},
                              {"accounts", st.AccountCount},
                              {"collisions", st.Collisions},
                              {"collision_count", st.CollisionCount},
                              {"order_missing", st.OrderAccountsMissing}});
}

void coaCatalogApply(Server& s, http::Request& r, http::Response& w) {
  if (!hasPermission(s, r, "coa", "update")) return jsonError(w, "No tiene permiso para modificar el plan de cuentas", 403);
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  if (r.formValue("confirm") != "si") return jsonError(w, "Debe confirmar la carga del catálogo", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto inf = ApplyCOACatalog(*db, usuarioDe(s, r));
  if (!inf) return jsonErrorDe(w, inf.error(), 409);
  const COACatalogStatus st = InspectCOACatalog(*db);
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"msg", "Catálogo CONASEV cargado"},
                              {"inserted", inf->siembra.insertadas},
                              {"skipped", inf->siembra.omitidas},
                              {"accounts", st.AccountCount},
                              {"catalog", st.Catalog},
                              {"cuentas_asignadas", inf->vinculadas},
                              {"cuentas_pendientes", inf->pendientes}});
}

void coaCatalogSetOwn(Server& s, http::Request& r, http::Response& w) {
  if (!hasPermission(s, r, "coa", "update")) return jsonError(w, "No tiene permiso para modificar el plan de cuentas", 403);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (auto st = SetCOACatalog(*db, "propio", "plan propio de la empresa", "", usuarioDe(s, r)); !st)
    return jsonErrorDe(w, st.error());
  const COACatalogStatus st = InspectCOACatalog(*db);
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"msg", "La empresa usará su propia codificación"},
                              {"catalog", st.Catalog},
                              {"accounts", st.AccountCount}});
}

}  // namespace kovra::web
