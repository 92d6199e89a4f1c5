// The frame of the offline till API: the API-key guard and the small
// read-only services (catalogue, customers, key validation, sync status),
// plus the push of customers created at the till. Keys are looked up on
// every request (by their SHA-256; nothing is cached), so a revoked,
// regenerated or deleted key is refused from the next request on.
#include "interfaces/web/pos/sync.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/pos/comun.h"
#include "interfaces/web/pos/pos.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {
constexpr std::string_view kClaveSync = "pos.sync";

// The active key row of a key in the company "default" (the one company of
// this build); nullopt when there is none or the read fails.
std::optional<ClaveSync> buscarClave(Server& s, std::string_view key) {
  if (trim(key).empty()) return std::nullopt;
  const std::string tenant = activeTenantCode(s);
  db::DB base = dbForTenant(s, tenant);
  if (!base) return std::nullopt;
  auto f = base->queryRow("SELECT id, branch_id, terminal_id FROM api_keys WHERE api_key = ? AND is_active = 1",
                          {pos::huellaSecreto(trim(key))});
  if (!f || !*f) return std::nullopt;
  ClaveSync k;
  k.db = base;
  k.tenant = tenant;
  k.keyID = (**f)["id"].integer();
  k.branch = (**f)["branch_id"].integer();
  if (!(**f)["terminal_id"].isNull()) k.terminal = (**f)["terminal_id"].text();
  return k;
}
}  // namespace

std::shared_ptr<const ClaveSync> claveSync(const http::Request& r) { return r.context<ClaveSync>(kClaveSync); }

std::string empresaDeLaClave(Server& s, const ClaveSync& k) {
  std::string empresa = trim(k.tenant);
  if (empresa.empty()) empresa = trim(tenantCodeDeDB(s, k.db));
  return empresa.empty() ? std::string("default") : empresa;
}

std::string extractPOSAPIKey(const http::Request& r) {
  if (auto h = trim(r.header("X-API-Key")); !h.empty()) return h;
  const std::string a = r.header("Authorization");
  if (a.starts_with("Bearer "))
    if (auto k = trim(std::string_view(a).substr(7)); !k.empty()) return k;
  return trim(r.queryValue("api_key"));
}

bool terminalDeLaClave(Server&, const ClaveSync& k, std::string_view terminal, http::Response& w) {
  const std::string t = trim(terminal);
  if (k.terminal) {
    if (*k.terminal == t) return true;
    jsonError(w, "La API key pertenece a otro terminal", 403);
    return false;
  }
  if (t.empty() || t.size() > 50) {
    jsonError(w, "terminal_id inválido", 400);
    return false;
  }
  auto up = k.db->exec("UPDATE api_keys SET terminal_id = ? WHERE id = ? AND terminal_id IS NULL", {t, k.keyID});
  if (!up) {
    if (db::esViolacionUnica(up.error())) jsonError(w, "El terminal ya está asociado a otra API key", 409);
    else jsonErrorDe(w, up.error(), 500);
    return false;
  }
  if (up->rowsAffected == 1) return true;
  // Another request bound it meanwhile: it must have been to this terminal.
  auto v = k.db->scalar("SELECT terminal_id FROM api_keys WHERE id = ?", {k.keyID});
  if (v && *v && (**v).text() == t) return true;
  jsonError(w, "La API key pertenece a otro terminal", 403);
  return false;
}

void rutaSync(Server& s, std::string_view pattern, void (*h)(Server&, http::Request&, http::Response&)) {
  ruta(s, pattern, http::Handler([&s, h](http::Request& r, http::Response& w) {
         // 1. The API key, required.
         const std::string key = extractPOSAPIKey(r);
         if (key.empty()) return jsonError(w, "API key requerida", 401);
         // 2. It must be known.
         auto k = buscarClave(s, key);
         if (!k) return jsonError(w, "API key inválida", 401);
         // 3 The bucket is named by the key's digest: the process keeps no
         // key in the clear.
         if (!estadoPOS(s).limitador.allow("key:" + pos::huellaSecreto(key)))
           return jsonError(w, pos::kDemasiadasPeticiones, 429);
         // 4, 5, 6
         r.setContext<ClaveSync>(std::string(kClaveSync), std::make_shared<ClaveSync>(std::move(*k)));
         h(s, r, w);
       }));
}

std::string controlNoDesde(db::Executor& q, std::int64_t n) {
  std::string prefijo = "00";
  if (auto v = q.scalar("SELECT control_prefix FROM fiscal_series WHERE code = 'FACT'"); v && *v && !(**v).isNull())
    if (auto t = trim((**v).text()); !t.empty()) prefijo = t;
  return fmt::format("{}-{:08d}", prefijo, n);
}

namespace {

void handlePOSProducts(Server&, http::Request& r, http::Response& w) {
  auto k = claveSync(r);
  auto rows = k->db->query(
      "SELECT product_id, product_name, ROUND(CAST(price AS REAL), 2) AS price, "
      "COALESCE(product_vat, tax, 0) AS tax_rate FROM product_information WHERE status = 1 "
      "ORDER BY product_name LIMIT 1000");
  if (!rows) return jsonErrorDe(w, rows.error(), 500);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& f : *rows) {
    if (f["product_name"].isNull()) continue;
    nlohmann::ordered_json p;
    p["code"] = f["product_id"].text();
    p["name"] = f["product_name"].text();
    p["price"] = f["price"].real();
    p["tax_rate"] = f["tax_rate"].real();
    p["stock"] = 0;
    out.push_back(std::move(p));
  }
  writeJSON(w, out);
}

void handlePOSCustomers(Server&, http::Request& r, http::Response& w) {
  auto k = claveSync(r);
  auto rows = k->db->query(
      "SELECT rif, customer_name, customer_address, customer_mobile FROM customer_information WHERE status = 1 "
      "ORDER BY customer_name LIMIT 500");
  if (!rows) return jsonErrorDe(w, rows.error(), 500);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : *rows) {
    if (f["customer_name"].isNull()) continue;
    out.push_back({{"rif", f["rif"].text()},
                   {"name", f["customer_name"].text()},
                   {"address", f["customer_address"].text()},
                   {"phone", f["customer_mobile"].text()}});
  }
  writeJSON(w, out);
}

void handlePOSCustomersSync(Server&, http::Request& r, http::Response& w) {
  auto k = claveSync(r);
  if (!k || !k->db) return jsonError(w, "Base no resuelta", 500);
  auto j = jsonDecode(r);
  if (!j) return jsonErrorDe(w, j.error().withText("JSON inválido: " + j.error().message()), 400);
  if (!j->is_object()) return jsonError(w, "JSON inválido: se esperaba un objeto", 400);
  auto it = j->find("customers");
  if (it == j->end() || !it->is_array()) return jsonError(w, "JSON inválido: customers debe ser una lista", 400);
  struct C {
    std::string local, rif, name;
  };
  std::vector<C> cs;
  if (it != j->end() && it->is_array()) {
    if (it->size() > 1000) return jsonError(w, "Demasiados clientes en un envío (máximo 1000)", 400);
    for (const auto& x : *it) {
      if (!x.is_object()) return jsonError(w, "JSON inválido: cada cliente debe ser un objeto", 400);
      CamposJSON c{x};
      C v{c.texto("local_id"), NormalizeRIF(c.texto("rif")), c.texto("name")};
      (void)c.texto("phone");
      if (c.malo) return jsonError(w, "JSON inválido: un campo de cliente no es texto", 400);
      if (v.local.size() > 64 || v.rif.size() > 12 || v.name.size() > 255)
        return jsonError(w, "Un cliente tiene un campo demasiado largo", 400);
      if (v.rif.empty()) v.rif = "V000000000";
      cs.push_back(std::move(v));
    }
  }
  nlohmann::json results = nlohmann::json::array();
  auto& q = *k->db;
  for (const auto& c : cs) {
    auto resp = [&](std::int64_t id, bool merged, bool created) {
      results.push_back({{"local_id", c.local}, {"customer_id", id}, {"merged", merged}, {"created", created}});
    };
    auto f = q.scalar("SELECT customer_id FROM customer_information WHERE rif = ? ORDER BY customer_id LIMIT 1",
                      {c.rif});
    if (!f) {
      resp(0, false, false);
      continue;
    }
    if (*f) {
      resp((**f).integer(), true, false);
      continue;
    }
    // A new customer comes with its receivable account, as one from the
    // customer screens.
    auto nuevo = [&]() -> Result<std::int64_t> {
      ASSIGN_OR_RETURN(auto tx, k->db->begin());
      ASSIGN_OR_RETURN(auto ins, tx.exec("INSERT INTO customer_information (customer_name, rif, documento_tipo, "
                                         "address2, status, customer_type, create_by) VALUES (?, ?, ?, '', 1, 1, "
                                         "'POS-SYSTEM')",
                                         {c.name, c.rif, tipoDocumentoInferido(c.rif)}));
      ASSIGN_OR_RETURN(auto cuenta, crearCuentaClienteTx(tx, ins.lastInsertId, c.name, "POS-SYSTEM"));
      (void)cuenta;
      TRY_VOID(tx.commit());
      return ins.lastInsertId;
    }();
    if (nuevo && *nuevo > 0) {
      resp(*nuevo, false, true);
      continue;
    }
    auto g = q.scalar("SELECT customer_id FROM customer_information WHERE rif = ? ORDER BY customer_id LIMIT 1",
                      {c.rif});
    if (g && *g) resp((**g).integer(), true, false);
  }
  writeJSON(w, nlohmann::json{{"results", results}});
}

void handlePOSValidateKey(Server& s, http::Request& r, http::Response& w) {
  std::string key = extractPOSAPIKey(r);
  if (key.empty())
    if (auto j = objetoJSON(r)) {
      CamposJSON c{*j};
      key = trim(c.texto("api_key"));
    }
  if (key.empty()) return jsonError(w, "API key requerida", 400);
  if (key.size() > 200) return jsonError(w, "API key inválida", 401);
  auto k = buscarClave(s, key);
  if (!k) return jsonError(w, "API key inválida", 401);
  auto f = k->db->queryRow(
      "SELECT b.id, b.name FROM api_keys k JOIN branches b ON b.id = k.branch_id WHERE k.id = ? AND k.is_active = 1",
      {k->keyID});
  nlohmann::ordered_json out;
  if (!f || !*f) {
    out["valid"] = false;
    out["branch_id"] = 0;
    out["branch_name"] = "";
    out["error"] = "API key inválida";
    return writeJSON(w, out);
  }
  (void)k->db->exec("UPDATE api_keys SET last_used_at = ? WHERE id = ?", {now(s), k->keyID});
  out["valid"] = true;
  out["branch_id"] = (**f)["id"].integer();
  out["branch_name"] = (**f)["name"].text();
  writeJSON(w, out);
}

void handlePOSSyncStatus(Server& s, http::Request& r, http::Response& w) {
  auto k = claveSync(r);
  const std::string terminal = r.queryValue("terminal_id");
  if (terminal.empty()) return jsonError(w, "terminal_id requerido", 400);
  if (k->terminal && *k->terminal != trim(terminal)) return jsonError(w, "La API key pertenece a otro terminal", 403);
  std::int64_t total = 0, pendientes = 0, ultima = 0;
  if (auto f = k->db->queryRow(
          "SELECT COUNT(*) AS n, COALESCE(MAX(invoice_no), 0) AS u FROM pos_sale_sync WHERE terminal_id = ? AND "
          "status = 'synced'",
          {terminal});
      f && *f) {
    total = (**f)["n"].integer();
    ultima = (**f)["u"].integer();
  }
  if (auto f = k->db->scalar("SELECT COUNT(*) FROM pos_sale_sync WHERE terminal_id = ? AND status <> 'synced'",
                             {terminal});
      f && *f)
    pendientes = (**f).integer();
  nlohmann::ordered_json out;
  out["terminal_id"] = terminal;
  out["last_sync"] = rfc3339Local(now(s));
  out["total_sales"] = total;
  out["pending_sales"] = pendientes;
  out["last_invoice_id"] = ultima > 0 ? std::to_string(ultima) : "";
  writeJSON(w, out);
}

}  // namespace

void registerPOSSyncRoutes(Server& s) {
  estadoPOS(s);
  rutaSync(s, "POST /api/pos/sync/sale", handlePOSSyncSale);
  rutaSync(s, "GET /api/pos/products", handlePOSProducts);
  rutaSync(s, "GET /api/pos/customers", handlePOSCustomers);
  rutaSync(s, "POST /api/pos/customers", handlePOSCustomersSync);
  ruta(s, "POST /api/pos/validate-key", handlePOSValidateKey);
  rutaSync(s, "GET /api/pos/sync/status", handlePOSSyncStatus);
  rutaSync(s, "/api/pos/fiscal-block/reserve", reserveFiscalBlockHandler);
  rutaSync(s, "/api/pos/fiscal-block/consume", consumeFiscalNumberHandler);
  rutaSync(s, "GET /api/pos/fiscal-block/status", getFiscalBlockStatusHandler);
  registerPOSShiftSyncRoutes(s);
}

}  // namespace kovra::web
