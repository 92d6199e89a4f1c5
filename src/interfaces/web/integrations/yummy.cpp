// The delivery-platform gateway (Yummy). Outbound, on a user's request: the
// stock of the active products is pushed to the gateway and its order
// listing is relayed. Inbound: the gateway posts events to the public
// route /webhooks/yummy; each is accepted only with a valid HMAC-SHA256
// signature made within 300 seconds, and is stored once in the event log
// `yummy_webhook_evento`.
//
// Invariant: one stored row per event. An event is a duplicate when its
// identifier was stored before, or when the same signed content (signing
// time and body) was stored under another identifier (the identifier
// headers are not signed, so a replay could change them). A duplicate is
// answered 200 with "dedup" so the gateway stops retrying, also when two
// deliveries race and the unique index refuses the second.
#include <charconv>
#include <map>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/integrations/integrations.h"
#include "interfaces/web/integrations/interno.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "lib/logger/logger.h"

namespace kovra::web {

using nlohmann::json;

namespace {

constexpr std::size_t kTopeRespuesta = 4u << 20;  // gateway answers: 4 MiB, the rest ignored
constexpr std::size_t kTopeEvento = 1u << 20;     // inbound events: 1 MiB
constexpr long long kVentanaSegundos = 300;

bool enBlanco(std::string_view t) { return trimView(t).empty(); }

bool salidaConfigurada(const Server& s) {
  const auto& c = s.config;
  return c.YummyEnabled && !enBlanco(c.YummyGatewayURL) && !enBlanco(c.YummyGatewayKey);
}
bool entradaConfigurada(const Server& s) { return s.config.YummyEnabled && !enBlanco(s.config.YummyCallbackSecret); }

[[nodiscard]] Status EnsureYummySchema(const db::DB& db) {
  if (!db) return std::unexpected(errorSinBase().wrapped("esquema yummy: "));
  auto st = db::AplicarEsquema(
      db, {"CREATE TABLE IF NOT EXISTS yummy_webhook_evento ("
           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
           " event_id VARCHAR(64) NOT NULL,"
           " event_type VARCHAR(120) NOT NULL DEFAULT '',"
           " attempt INT NOT NULL DEFAULT 0,"
           " payload TEXT NOT NULL,"
           " estado VARCHAR(20) NOT NULL DEFAULT 'recibido',"
           " recibido_at VARCHAR(32) NOT NULL DEFAULT '',"
           " huella VARCHAR(64) DEFAULT NULL)",
           "CREATE UNIQUE INDEX idx_yummy_evento_unico ON yummy_webhook_evento (event_id)",
           // The SHA-256 of the signed content, one row per content.
           "CREATE UNIQUE INDEX idx_yummy_evento_huella ON yummy_webhook_evento (huella)"});
  if (!st) return wrap(st.error(), "esquema yummy: ");
  return {};
}

struct YummyStockItem {
  std::string SKU;
  std::string BranchExternalID;
  double Stock = 0;
  std::string Operation;
};

struct Contestacion {
  int status = 0;
  std::string cuerpo;
};

struct yummyPasarela {
  std::string base, clave;
  httpclient::Opciones opciones;

  static yummyPasarela de(const Server& s) {
    return {sinBarraFinal(trim(s.config.YummyGatewayURL)), s.config.YummyGatewayKey, opcionesSalida(s, kTopeRespuesta)};
  }

  Result<Contestacion> yummyOperacion(std::string_view metodo, std::string_view path, std::string_view cuerpo) const {
    // 1-2.
    httpclient::Peticion p;
    p.metodo = std::string(metodo);
    p.url = base + std::string(path);
    p.cuerpo = std::string(cuerpo);
    p.cabeceras = {{"X-Gateway-Key", clave}};
    if (!cuerpo.empty()) p.cabeceras.emplace_back("Content-Type", "application/json");
    auto r = httpclient::enviar(p, opciones);
    if (!r) {
      const std::string causa = sinRutas(r.error().message(), p.url, base);
      return std::unexpected(
          r.error().withText(fmt::format("la pasarela Yummy no respondió ({}): {}", origenDe(base), causa)));
    }
    // 3-4 (the client reads at most 4 MiB and leaves the rest).
    return Contestacion{r->status, std::move(r->cuerpo)};
  }

  Result<Contestacion> SincronizarStock(const std::vector<YummyStockItem>& items) const {
    nlohmann::ordered_json cuerpo;
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& it : items) {
      nlohmann::ordered_json o;
      o["sku"] = it.SKU;
      if (!it.BranchExternalID.empty()) o["branchExternalId"] = it.BranchExternalID;
      o["stock"] = it.Stock;
      o["operation"] = it.Operation;
      arr.push_back(std::move(o));
    }
    cuerpo["items"] = std::move(arr);
    auto texto = kovra::json::tryEncode(cuerpo);
    if (!texto) return wrap(texto.error(), "no se pudo armar el lote de stock: ");
    return yummyOperacion("POST", "/v1/stock/sync", *texto);
  }

  Result<Contestacion> Pedidos(std::string_view consulta) const {
    std::string path = "/v1/orders";
    if (!consulta.empty()) path += "?" + std::string(consulta);
    return yummyOperacion("GET", path, "");
  }
};

Result<std::vector<YummyStockItem>> yummyStockDeEmpresa(Server& s, const http::Request& r) {
  // 1-2. The stock the inventory holds (stockPorMovimientos, the figure
  // the invoice's stock check reads), not the lots: a purchase records its
  // entry as a movement whether or not it opens a lot. A platform sells
  // from what is there: a product oversold here goes out as 0.
  auto base = dbFor(s, r);
  if (!base) return std::unexpected(base.error());
  ASSIGN_OR_RETURN(auto filas,
                   base->query("SELECT id, product_id FROM product_information WHERE status = 1 ORDER BY product_id"));
  std::vector<std::int64_t> ids;
  ids.reserve(filas.size());
  for (const auto& f : filas) ids.push_back(f["id"].integer());
  const auto enMano = stockPorMovimientosDe(*base, ids);
  // 3. One item per product with a code.
  std::vector<YummyStockItem> out;
  for (const auto& f : filas) {
    const std::string codigo = f["product_id"].text();
    if (enBlanco(codigo)) continue;
    out.push_back({codigo, "", std::max(0.0, round2(enMano.at(f["id"].integer()))), "set"});
  }
  return out;
}

// The first "name=value" of each name in a comma-separated header; a
// repeated name keeps its last value.
std::map<std::string, std::string, std::less<>> partesFirma(std::string_view cabecera) {
  std::map<std::string, std::string, std::less<>> out;
  for (std::size_t i = 0; i <= cabecera.size();) {
    auto fin = cabecera.find(',', i);
    if (fin == std::string_view::npos) fin = cabecera.size();
    const std::string_view parte = trimView(cabecera.substr(i, fin - i));
    const auto igual = parte.find('=');
    if (igual != std::string_view::npos && igual > 0)
      out[std::string(trimView(parte.substr(0, igual)))] = std::string(trimView(parte.substr(igual + 1)));
    i = fin + 1;
  }
  return out;
}

// A signed base-10 64-bit integer, as the gateway writes it ("+" allowed).
std::optional<long long> enteroConSigno(std::string_view t) {
  if (t.starts_with('+')) {
    t.remove_prefix(1);
    if (t.starts_with('-') || t.starts_with('+')) return std::nullopt;
  }
  long long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string hmacHex(std::string_view clave, std::string_view datos) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), clave.data(), static_cast<int>(clave.size()), reinterpret_cast<const unsigned char*>(datos.data()),
       datos.size(), mac, &n);
  return hexLower(mac, n);
}

int intentoDe(std::string_view t) {
  auto v = enteroConSigno(t);
  if (!v || *v > std::numeric_limits<int>::max() || *v < std::numeric_limits<int>::min()) return 0;
  return static_cast<int>(*v);
}

json yumUltimosEventos(const db::DB& db) {
  const char* sql = "SELECT event_id, event_type, attempt, recibido_at FROM yummy_webhook_evento ORDER BY id DESC LIMIT 10";
  auto filas = db->query(sql);
  if (!filas && esErrorNoExisteTabla(&filas.error())) {
    if (auto e = EnsureYummySchema(db); !e) {
      KLOG("yummy status: {}", e.error());
      return json::array();
    }
    filas = db->query(sql);
  }
  if (!filas) {
    KLOG("yummy status: el listado de eventos falló: {}", filas.error());
    return json::array();
  }
  json out = json::array();
  for (const auto& f : *filas)
    out.push_back(json{{"attempt", f["attempt"].integer()},
                       {"event_id", f["event_id"].text()},
                       {"event_type", f["event_type"].text()},
                       {"recibido_at", f["recibido_at"].text()}});
  return out;
}

// The gateway's status and body, relayed as they came.
void relevar(http::Response& w, int status, json cuerpo) {
  w.setHeader("Content-Type", "application/json");
  w.writeHeader(status);
  w.write(mustJSON(cuerpo));
}

void yummyDedup(http::Response& w) { writeJSON(w, json{{"dedup", true}, {"status", 1}}); }

// POST /webhooks/yummy
void yummyWebhook(Server& s, http::Request& r, http::Response& w) {
  // 1. Only when configured.
  if (!entradaConfigurada(s))
    return jsonError(w, "Yummy desactivado: el superusuario debe fijar YUMMY_ENABLED=1 y YUMMY_CALLBACK_SECRET", 403);
  // 2. The body, bounded.
  const std::string& cuerpo = r.body();
  if (cuerpo.size() > kTopeEvento) return jsonError(w, "Cuerpo del webhook demasiado grande o ilegible", 400);
  // 3. The signature must hold.
  const std::string cabecera = r.header("X-Gateway-Signature");
  if (auto ok = yummyVerificarFirma(s.config.YummyCallbackSecret, cuerpo, cabecera, ahora(s)); !ok) {
    KLOG("yummy webhook rechazado: {}", ok.error());
    return jsonErrorDe(w, ok.error().withText("Evento rechazado: " + ok.error().message()), 401);
  }
  // 4. The event id, required.
  std::string id = trim(r.header("X-Gateway-Event-Id"));
  if (id.empty()) id = trim(r.header("X-Gateway-Delivery-Id"));
  if (id.empty()) return jsonError(w, "El evento no trae X-Gateway-Event-Id: no se puede deduplicar", 400);
  // The signed content: the signing time as signed and the body.
  const auto partes = partesFirma(cabecera);
  const std::string huella = sha256Hex(fmt::format("{}.{}", *enteroConSigno(partes.at("t")), cuerpo));
  // 5. Count the event by id and by digest.
  db::DB db = authDB(s, r);
  const char* contar = "SELECT (SELECT COUNT(*) FROM yummy_webhook_evento WHERE event_id = ?) AS por_id, "
                       "(SELECT COUNT(*) FROM yummy_webhook_evento WHERE huella = ?) AS por_huella";
  auto cuenta = db->queryRow(contar, {id, huella});
  if (!cuenta && esErrorNoExisteTabla(&cuenta.error())) {
    if (auto e = EnsureYummySchema(db); !e) {
      KLOG("yummy webhook: {}", e.error());
      return jsonError(w, "No se pudo preparar la bitácora de eventos de Yummy", 500);
    }
    cuenta = db->queryRow(contar, {id, huella});
    if (!cuenta) {
      KLOG("yummy webhook: consulta de idempotencia persiste fallando tras crear la tabla: {}", cuenta.error());
      return jsonError(w, "No se pudo registrar el evento", 500);
    }
  } else if (!cuenta) {
    KLOG("yummy webhook: consulta de idempotencia falló: {}", cuenta.error());
    return jsonError(w, "No se pudo registrar el evento", 500);
  }
  // 6. A repeated event is answered as a duplicate.
  if (*cuenta && (**cuenta)["por_id"].integer() > 0) return yummyDedup(w);
  if (*cuenta && (**cuenta)["por_huella"].integer() > 0) {
    KLOG("yummy webhook duplicado: {} repite el contenido firmado de un evento ya recibido", id);
    return yummyDedup(w);
  }
  // 7. Record the event.
  const std::string tipo = r.header("X-Gateway-Event-Type");
  const int intento = intentoDe(trim(r.header("X-Gateway-Attempt")));
  auto ins = db->exec(
      "INSERT INTO yummy_webhook_evento (event_id, event_type, attempt, payload, estado, recibido_at, huella) "
      "VALUES (?, ?, ?, ?, 'recibido', ?, ?)",
      {id, tipo, intento, cuerpo, now(s), huella});
  // 8. Answer.
  if (ins) {
    KLOG("yummy webhook recibido: {} tipo={} intento={}", id, tipo, intento);
    return writeJSON(w, json{{"status", 1}});
  }
  // Another delivery of the same event won the race: it is stored once.
  if (db::esYaEstabaSQLite(&ins.error()) || is(ins.error(), ErrorKind::UniqueViolation) ||
      db::esViolacionUnica(ins.error()))
    return yummyDedup(w);
  KLOG("yummy webhook: insert falló: {}", ins.error());
  jsonError(w, "No se pudo guardar el evento", 500);
}

// POST /yummy/stock/sync
void yummyStockSync(Server& s, http::Request& r, http::Response& w) {
  // 1. Only when configured.
  if (!salidaConfigurada(s))
    return jsonError(w, "Yummy no está configurado: falte YUMMY_ENABLED, YUMMY_GATEWAY_URL y YUMMY_GATEWAY_KEY", 400);
  // 2. The company's stock.
  auto items = yummyStockDeEmpresa(s, r);
  if (!items) return jsonErrorDe(w, items.error().withText("No se pudo leer el stock de la empresa: " + items.error().message()));
  if (items->empty()) return jsonError(w, "No hay productos activos con stock que sincronizar", 400);
  // 3. Send it to the gateway.
  auto res = yummyPasarela::de(s).SincronizarStock(*items);
  if (!res) return jsonErrorDe(w, res.error(), 502);
  // 4. Log a refusal.
  if (res->status >= 400) KLOG("yummy stock/sync: gateway respondió {}: {}", res->status, recorteRespuesta(res->cuerpo));
  // 5. Relay the answer.
  relevar(w, res->status,
          json{{"items_enviados", items->size()}, {"upstream", cuerpoComoJSON(res->cuerpo)}, {"upstream_status", res->status}});
}

// GET /yummy/orders
void yummyOrders(Server& s, http::Request& r, http::Response& w) {
  // 1. Only when configured.
  if (!salidaConfigurada(s))
    return jsonError(w, "Yummy no está configurado: faltan YUMMY_ENABLED, YUMMY_GATEWAY_URL y YUMMY_GATEWAY_KEY", 400);
  // 2. Ask the gateway for the orders.
  auto res = yummyPasarela::de(s).Pedidos(r.rawQuery());
  if (!res) return jsonErrorDe(w, res.error(), 502);
  // 3. Relay the answer.
  relevar(w, res->status, json{{"upstream", cuerpoComoJSON(res->cuerpo)}, {"upstream_status", res->status}});
}

// GET /yummy/status
void yummyStatus(Server& s, http::Request& r, http::Response& w) {
  const auto& c = s.config;
  writeJSON(w, json{{"enabled", c.YummyEnabled},
                    {"gateway_url_set", !enBlanco(c.YummyGatewayURL)},
                    {"gateway_key_set", !enBlanco(c.YummyGatewayKey)},
                    {"callback_secret_set", !enBlanco(c.YummyCallbackSecret)},
                    {"eventos", c.YummyEnabled ? yumUltimosEventos(authDB(s, r)) : json::array()}});
}

}  // namespace

Status yummyVerificarFirma(std::string_view secreto, std::string_view cuerpo, std::string_view cabecera,
                           std::chrono::system_clock::time_point ahora) {
  // 1. The signature header, required.
  if (enBlanco(cabecera)) return fail("falta la cabecera de firma (X-Gateway-Signature)");
  // 2-3.
  const auto partes = partesFirma(cabecera);
  auto t = partes.find("t");
  auto v1 = partes.find("v1");
  if (t == partes.end() || v1 == partes.end()) return fail("la firma no trae el formato t=...,v1=...");
  // 4. Its timestamp.
  auto cuando = enteroConSigno(t->second);
  if (!cuando) return fail("el timestamp de la firma no es numérico");
  // 5 (in 128 bits: a "t" near the ends of the range cannot overflow).
  const __int128 diferencia =
      static_cast<__int128>(std::chrono::duration_cast<std::chrono::seconds>(ahora.time_since_epoch()).count()) -
      static_cast<__int128>(*cuando);
  if (diferencia < -kVentanaSegundos || diferencia > kVentanaSegundos)
    return failf("el evento está fuera de la ventana de frescura ({}m{}s)", kVentanaSegundos / 60, kVentanaSegundos % 60);
  // 6. The expected signature.
  const std::string esperado = hmacHex(secreto, fmt::format("{}.{}", *cuando, cuerpo));
  // 7. Compare in constant time.
  const std::string& dado = v1->second;
  if (dado.size() != esperado.size() || CRYPTO_memcmp(dado.data(), esperado.data(), esperado.size()) != 0)
    return fail("la firma no corresponde con el secreto del tenant");
  return {};
}

json cuerpoComoJSON(std::string_view cuerpo) {
  // The system's parser, with its nesting limit: a reply nested deeper than
  // any real answer is relayed as text rather than walked.
  if (auto v = kovra::json::parse(cuerpo); v) return std::move(*v);
  // Not JSON: the text itself (invalid UTF-8 is written as U+FFFD by the
  // encoder).
  return json(std::string(cuerpo));
}

void registerYummyRoutes(Server& s) {
  ruta(s, "POST /webhooks/yummy", yummyWebhook);
  ruta(s, "GET /yummy/status", yummyStatus);
  ruta(s, "POST /yummy/stock/sync", yummyStockSync);
  ruta(s, "GET /yummy/orders", yummyOrders);
}

}  // namespace kovra::web
