// Reading and feeding the audit chain from the web. The middleware writes
// its row before the handler runs, so a changing request leaves a trace even
// when the handler then refuses it or writes nothing; the screens only read
// and never lock, so verification may see a month still gaining rows.
#include "interfaces/web/audit/audit_screens.h"
#include "lib/core/celda_csv.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/localtime.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "lib/logger/logger.h"
#include "services/ai/catalogo.h"

namespace kovra::web {

namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kLecturasPorPost[] = {"/data", "/dup-check", "/escanear", "/verify", "/check"};

struct ModuloDeRuta {
  std::string_view segmento;
  std::string_view modulo;
};
constexpr ModuloDeRuta kModulos[] = {
    {"invoice", "Facturación"},  {"customer", "Clientes"},    {"supplier", "Proveedores"},
    {"product", "Productos"},    {"purchase", "Compras"},     {"account", "Contabilidad"},
    {"bank", "Bancos"},          {"service", "Servicios"},    {"quotation", "Cotizaciones"},
    {"return", "Devoluciones"},  {"adjustment", "Ajustes"},   {"user", "Usuarios"},
    {"role", "Roles"},           {"settings", "Configuración"}, {"reports", "Reportes"},
};

constexpr const char* kColumnasLista =
    "SELECT id, user_id, action, module, table_name, record_id, old_value, new_value, ip_address, created_at, "
    "record_hash FROM audit_log";

bool enBlanco(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// The local date one calendar month before `t`, normalised the way a date
// library adds months: 31 March minus one month is 3 March (31 February).
std::string haceUnMes(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  tm.tm_mon -= 1;
  tm.tm_hour = 12;  // away from any daylight-saving edge
  tm.tm_isdst = -1;
  std::time_t atras = std::mktime(&tm);
  return fechaLocal(std::chrono::system_clock::from_time_t(atras));
}

struct Rango {
  std::string desde, hasta;
};

// From and To of the list and the page: the query values when not blank,
// else one month back and today.
Rango rangoDeLista(const Server& s, const http::Request& r) {
  const auto ahora = web::ahora(s);
  Rango g;
  g.desde = r.queryValue("from");
  g.hasta = r.queryValue("to");
  if (enBlanco(g.desde)) g.desde = haceUnMes(ahora);
  if (enBlanco(g.hasta)) g.hasta = fechaLocal(ahora);
  return g;
}

// A hash as the verdicts quote it: at most its first 16 characters.
std::string corto(const std::string& h) { return h.size() > 16 ? h.substr(0, 16) + "…" : h; }

ojson filaLista(const db::Row& f) {
  ojson o;
  o["id"] = f[0].integer();
  o["user_id"] = f[1].text();
  o["action"] = f[2].text();
  o["module"] = f[3].text();
  o["table_name"] = f[4].text();
  o["record_id"] = f[5].text();
  o["old_value"] = f[6].text();
  o["new_value"] = f[7].text();
  o["ip_address"] = f[8].text();
  o["created_at"] = fechaComoSeGuardo(f[9].text());
  o["record_hash"] = f[10].text();
  return o;
}

// A block column read as decimal text; null is 0, anything else unreadable.
std::optional<std::int64_t> enteroDeTexto(const db::Value& v) {
  if (v.isNull()) return 0;
  if (std::holds_alternative<std::int64_t>(v.raw())) return v.integer();
  const std::string t = v.text();
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return n;
}

nlohmann::json veredicto(bool valido, int total, std::int64_t rotoEn, std::string_view alcance,
                         std::string_view periodo, bool sellado, std::string motivo) {
  nlohmann::json v;
  v["valid"] = valido;
  v["total"] = total;
  v["broken_at"] = rotoEn != 0 ? nlohmann::json(rotoEn) : nlohmann::json(nullptr);
  v["scope"] = alcance;
  v["period"] = periodo;
  v["sealed"] = sellado;
  v["reason"] = std::move(motivo);
  return v;
}

// A query value as part of the export's file name: quotes, backslashes,
// slashes and control characters would let a crafted link rename the
// download or leave the quoted name, so they are left out.
std::string enNombre(std::string_view v) {
  std::string out;
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '/' || u < 0x20 || u == 0x7F) continue;
    out += c;
  }
  return out;
}

// CSV lines gathered into pieces of about 64 KiB: once an answer streams,
// every write is a round trip to the connection's thread, so one write per
// row would cost far more than the query.
class LineasCSV {
 public:
  explicit LineasCSV(http::Response& w) : w_(w) { buf_.reserve(kPieza + 4096); }
  // False once the client is gone.
  bool linea(std::initializer_list<std::string_view> campos) {
    bool primero = true;
    for (std::string_view c : campos) {
      if (!primero) buf_ += ',';
      primero = false;
      anadirCampoCSV(buf_, c);
    }
    buf_ += '\n';
    return buf_.size() < kPieza || vaciar();
  }
  bool vaciar() {
    if (buf_.empty()) return true;
    bool ok = w_.write(buf_);
    buf_.clear();
    return ok;
  }

 private:
  static constexpr std::size_t kPieza = 64 * 1024;
  http::Response& w_;
  std::string buf_;
};

// Who may read the rows of a record's table. A row written by the request
// layer names its path and holds no values; a row of a table holds what the
// table held (a salary, a payroll run's totals), so it is shown only to a
// role whose own screens read that table, as the SQL doors read it. The
// tables the SQL catalogue maps keep its screens; the few others the audit
// rows name are mapped here, the credential tables to no screen at all
// (only the administrators read them). A table no map names is shown as
// before, but an HR table ("hr_...") needs the HR screens.
class LectorDeAuditoria {
 public:
  LectorDeAuditoria(Server& s, const http::Request& r) : s_(s) {
    sess_ = sessionFromRequest(s, r);
    if (!sess_) return;
    const http::Request q = requestForSession(s, sess_);
    if (db::DB d = dbFor(s, q)) {
      const std::string nivel = nivelDeSesion(s, q, d, *sess_);
      todo_ = nivel == "master" || nivel == "admin";
    }
  }

  bool puedeLeer(std::string_view tabla) {
    if (todo_ || tabla.empty() || tabla.front() == '/') return true;
    const std::string t = lowerAscii(trim(tabla));
    if (auto it = porTabla_.find(t); it != porTabla_.end()) return it->second;
    bool lee = false;
    if (const auto* pantallas = pantallasDe(t)) {
      for (const auto& p : *pantallas)
        if (abre(p)) {
          lee = true;
          break;
        }
    } else {
      lee = true;
    }
    porTabla_.emplace(t, lee);
    return lee;
  }

 private:
  static const std::vector<std::string>* pantallasDe(const std::string& t) {
    static const std::map<std::string, std::vector<std::string>, std::less<>> kOtras = {
        {"acc_vaucher", {"/account/vouchers"}},
        {"acc_subcode", {"/account/coa"}},
        {"accounts_payable", {"/pagar/list"}},
        {"debt_collection", {"/cartera/list"}},
        {"report_template", {"/reports/custom"}},
        {"purchase_inbox", {"/purchase/inbox"}},
        {"crm_remarketing_campaign", {"/crm"}},
        {"tax_rate_table", {"/hr/tax-rates"}},
        {"users", {}}, {"user_login", {}}, {"sec_password", {}}, {"sec_role", {}}, {"sec_userrole", {}},
        {"role_permission", {}}, {"api_tokens", {}}, {"mcp_tokens", {}}, {"web_sessions", {}},
        {"pos_sessions", {}}, {"pos_api_keys", {}}, {"notify_channel", {}}, {"audit_chain_key", {}},
    };
    static const std::vector<std::string> kRrhh = {"/hr/employee", "/hr/payroll"};
    if (auto it = ai::aiPantallasDeTabla().find(t); it != ai::aiPantallasDeTabla().end()) return &it->second;
    if (auto it = kOtras.find(t); it != kOtras.end()) return &it->second;
    if (t.starts_with("hr_")) return &kRrhh;
    return nullptr;
  }
  bool abre(const std::string& pantalla) {
    if (!sess_) return false;
    if (auto it = porPantalla_.find(pantalla); it != porPantalla_.end()) return it->second;
    return porPantalla_.emplace(pantalla, puedeAbrirRuta(s_, sess_, pantalla)).first->second;
  }

  Server& s_;
  std::shared_ptr<const SessionData> sess_;
  bool todo_ = false;
  std::map<std::string, bool, std::less<>> porTabla_, porPantalla_;
};

}  // namespace

// ---- the middleware -------------------------------------------------------------------------

bool esLecturaPorPost(std::string_view path) {
  for (std::string_view suf : kLecturasPorPost)
    if (path.ends_with(suf)) return true;
  return false;
}

std::string moduleFromPath(std::string_view path) {
  auto b = path.find_first_not_of('/');
  if (b == std::string_view::npos) return {};
  auto e = path.find_last_not_of('/');
  std::string_view recortado = path.substr(b, e - b + 1);
  std::string_view primero = recortado.substr(0, recortado.find('/'));
  for (const auto& m : kModulos)
    if (m.segmento == primero) return std::string(m.modulo);
  return std::string(primero);
}

std::string textoParaAuditoria(std::string_view texto, std::size_t maximo) {
  std::string out;
  out.reserve(std::min(texto.size(), maximo) + 8);
  std::size_t i = 0;
  while (i < texto.size()) {
    const auto c = static_cast<unsigned char>(texto[i]);
    // One character's stored form: an escape for a control byte, a
    // backslash or a byte that does not begin valid UTF-8; else its bytes.
    std::string pieza;
    std::size_t largo = 1;
    if (c < 0x20 || c == 0x7F || c == '\\') {
      pieza = c == '\\' ? "\\\\" : fmt::format("\\x{:02X}", c);
    } else if (c < 0x80) {
      pieza.assign(1, static_cast<char>(c));
    } else {
      if (const auto car = caracterUtf8(texto.substr(i))) {
        largo = car->largo;
        pieza.assign(texto.substr(i, largo));
      } else {
        largo = 1;
        pieza = fmt::format("\\x{:02X}", c);
      }
    }
    if (out.size() + pieza.size() > maximo) {
      out += "…";
      break;
    }
    out += pieza;
    i += largo;
  }
  return out;
}

// Records every writing request of a signed-in user in the audit log:
// POST is a create, PUT an update, DELETE a delete, except the login, the
// audit screens themselves and searches sent by POST. A request without a
// session leaves no row (the public paths and unknown paths under them are
// anyone's to send, and would let anyone grow the chain); one with a session
// is recorded even when no route matches it. The path is stored bounded and
// escaped. The row is written before the handler runs, whatever the handler
// then answers.
http::Handler auditMiddleware(Server& s, http::Handler next) {
  return [&s, next = std::move(next)](http::Request& r, http::Response& w) {
    const std::string& m = r.method();
    const char* accion = m == "POST" ? "create" : m == "PUT" ? "update" : m == "DELETE" ? "delete" : nullptr;
    const std::string& p = r.path();
    if (accion != nullptr && p != "/login" && !p.starts_with("/reports/audit-log") && !esLecturaPorPost(p)) {
      std::shared_ptr<const SessionData> sess;
      if (auto sc = scopeOf(r); sc && sc->sess) sess = sc->sess;
      if (!sess && s.capas.sesion) sess = s.capas.sesion(s, r);
      if (sess) {
        AuditoriaPendiente pendiente;
        pendiente.at = ahora(s);
        pendiente.s = &s;
        pendiente.r = &r;
        pendiente.fila = {sess->Username, clientIP(&r), accion,
                          textoParaAuditoria(moduleFromPath(p), kMaxModuloAuditado),
                          textoParaAuditoria(p, kMaxRutaAuditada), localDateTime(pendiente.at)};
        // A command route's row keeps its time and its place ahead of the
        // handler's rows and is committed with the handler's command, or on
        // its own once the handler returns without one; any other route's
        // is written now.
        if (!s.rutasDeComando.contains(p)) {
          escribirAuditoriaPendiente(pendiente);
        } else {
          AuditoriaEnCurso enCurso(pendiente);
          next(r, w);
          return;
        }
      }
    }
    next(r, w);
  };
}

// ---- the screens ---------------------------------------------------------------------------

std::vector<std::string> auditPeriodList(db::Executor& db, std::chrono::system_clock::time_point now) {
  const std::string actual = periodoDe(now);
  auto filas = db.query("SELECT DISTINCT SUBSTR(created_at, 1, 7) AS mes FROM audit_log ORDER BY mes DESC");
  if (!filas) return {actual};
  std::vector<std::string> out;
  for (const auto& f : *filas) {
    if (f[0].isNull()) continue;
    std::string mes = f[0].text();
    if (mes.empty() || (!out.empty() && out.back() == mes)) continue;
    out.push_back(std::move(mes));
  }
  if (std::find(out.begin(), out.end(), actual) == out.end()) out.push_back(actual);
  return out;
}

std::string campoCSV(std::string_view f) {
  std::string out;
  anadirCampoCSV(out, f);
  return out;
}

void anadirCampoCSV(std::string& out, std::string_view campo) {
  if (campo.empty()) return;
  const std::string neutra = neutralizarCeldaCSV(campo);
  const std::string_view f = neutra;
  bool comillas = f.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!comillas) {
    const auto c = static_cast<unsigned char>(f[0]);
    // ASCII white space, and U+0085 / U+00A0 as their UTF-8 bytes.
    comillas = c == ' ' || (c >= '\t' && c <= '\r') ||
               (c == 0xC2 && f.size() > 1 && (static_cast<unsigned char>(f[1]) == 0x85 ||
                                              static_cast<unsigned char>(f[1]) == 0xA0));
  }
  if (!comillas) {
    out += f;
    return;
  }
  out += '"';
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The audit screen:
//   1. the list's date range;
//   2. the months that have records, plus the current one;
//   3. render.
void auditLog(Server& s, http::Request& r, http::Response& w) {
  // 1.
  Rango g = rangoDeLista(s, r);
  // 2.
  const auto ahora = web::ahora(s);
  std::vector<std::string> periodos;
  if (db::DB pool = dbFor(s, r)) {
    periodos = auditPeriodList(*pool, ahora);
  } else {
    periodos = {periodoDe(ahora)};
  }
  // 3.
  PageData data = PageData::object();
  data["Title"] = "Pista de Auditoría";
  data["From"] = g.desde;
  data["To"] = g.hasta;
  data["Periods"] = periodos;
  data["PeriodNow"] = periodoDe(ahora);
  render(s, w, r, "audit_log.html", std::move(data));
}

void auditLogData(Server& s, http::Request& r, http::Response& w) {
  Rango g = rangoDeLista(s, r);
  auto pool = dbFor(s, r);
  if (!pool) {
    jsonErrorDe(w, pool.error());
    return;
  }
  // The newest 1000 rows the session may read.
  LectorDeAuditoria lector(s, r);
  ojson lista = nullptr;  // an absent list goes out as null
  std::size_t vistas = 0;
  auto st = pool->forEach(std::string(kColumnasLista) +
                              " WHERE created_at >= ? AND created_at <= ? ORDER BY created_at DESC, id DESC",
                          {g.desde, g.hasta + " 23:59:59"}, [&](const db::Row& f) {
                            if (!lector.puedeLeer(f[4].text())) return true;
                            lista.push_back(filaLista(f));
                            return ++vistas < 1000;
                          });
  if (!st) {
    jsonErrorDe(w, st.error());
    return;
  }
  ojson out;
  out["data"] = std::move(lista);
  writeJSON(w, out);
}

void auditLogBlocks(Server& s, http::Request& r, http::Response& w) {
  auto pool = dbFor(s, r);
  if (!pool) {
    jsonErrorDe(w, pool.error());
    return;
  }
  auto filas = pool->query(
      "SELECT period, record_count, first_id, last_id, block_hash, sealed_at FROM audit_chain_blocks "
      "ORDER BY period DESC");
  if (!filas) {
    jsonErrorDe(w, filas.error());
    return;
  }
  ojson lista = nullptr;
  for (const auto& f : *filas) {
    auto primero = enteroDeTexto(f[2]);
    auto ultimo = enteroDeTexto(f[3]);
    if (!primero || !ultimo) continue;  // an unreadable block row is left out
    ojson b;
    b["period"] = f[0].text();
    b["record_count"] = f[1].integer();
    b["first_id"] = *primero;
    b["last_id"] = *ultimo;
    b["block_hash"] = f[4].text();
    b["sealed_at"] = f[5].isNull() ? std::string() : fechaComoSeGuardo(f[5].text());
    lista.push_back(std::move(b));
  }
  ojson out;
  out["current"] = periodoDe(ahora(s));
  out["data"] = std::move(lista);
  writeJSON(w, out);
}

// Verifies the whole chain (all=1) or one month:
//   1. the month must read YYYY-MM;
//   2. walk the month's records;
//   3. a broken link or an altered record is reported as such;
//   4. a sealed month must match its block: end hash, the block's own hash
//      and the link to the previous block; an unsealed month is still open.
void auditLogVerify(Server& s, http::Request& r, http::Response& w) {
  auto pool = dbFor(s, r);
  if (!pool) {
    jsonErrorDe(w, pool.error());
    return;
  }
  const std::string clave = claveAuditoria(s);

  if (r.queryValue("all") == "1") {
    auto res = auditChainRangeEn(*pool, clave, "", "");
    if (!res) {
      jsonErrorDe(w, res.error());
      return;
    }
    if (res->BrokenID != 0) {
      writeJSON(w, veredicto(false, res->Count, res->BrokenID, "all", "", false, res->Reason));
      return;
    }
    writeJSON(w, veredicto(true, res->Count, 0, "all", "", false,
                           fmt::format("cadena íntegra: {} registros verificados, hash final {}", res->Count,
                                       corto(res->EndHash))));
    return;
  }

  std::string periodo = r.queryValue("period");
  if (periodo.empty()) periodo = periodoDe(ahora(s));
  // 1.
  if (!esPeriodoValido(periodo)) {
    jsonError(w, "período inválido: use el formato YYYY-MM", 400);
    return;
  }
  // 2.
  auto [desde, hasta] = auditPeriodBounds(periodo, ahora(s));
  auto res = auditChainRangeEn(*pool, clave, desde, hasta);
  if (!res) {
    jsonErrorDe(w, res.error());
    return;
  }
  // 3.
  if (res->BrokenID != 0) {
    writeJSON(w, veredicto(false, res->Count, res->BrokenID, "period", periodo, false, res->Reason));
    return;
  }
  // 4.
  auto bloque = pool->queryRow(
      "SELECT start_hash, end_hash, block_hash, prev_block_hash FROM audit_chain_blocks WHERE period=?", {periodo});
  if (!bloque || !*bloque) {
    writeJSON(w, veredicto(true, res->Count, 0, "period", periodo, false,
                           fmt::format("cadena íntegra del período en curso {}: {} registros verificados, hash final "
                                       "{} (se sella al cerrar el mes)",
                                       periodo, res->Count, corto(res->EndHash))));
    return;
  }
  const db::Row& b = **bloque;
  const std::string inicio = b[0].text(), fin = b[1].text(), sello = b[2].text(), previo = b[3].text();
  if (fin != res->EndHash) {
    writeJSON(w, veredicto(false, res->Count, 0, "period", periodo, true,
                           fmt::format("el sello del bloque {} no coincide con la cadena recalculada ({} vs {}): el "
                                       "período fue alterado después de cerrarse",
                                       periodo, corto(fin), corto(res->EndHash))));
    return;
  }
  if (computeBlockHash(previo, inicio, fin, res->FirstID, res->LastID, res->Count) != sello) {
    writeJSON(w, veredicto(false, res->Count, 0, "period", periodo, true,
                           fmt::format("el sello del bloque {} fue modificado: block_hash no corresponde a sus "
                                       "propios datos",
                                       periodo)));
    return;
  }
  auto anterior = pool->scalar(
      "SELECT end_hash FROM audit_chain_blocks WHERE period < ? ORDER BY period DESC LIMIT 1", {periodo});
  if (anterior && *anterior && (*anterior)->text() != inicio) {
    writeJSON(w, veredicto(false, res->Count, 0, "period", periodo, true,
                           fmt::format("enlace de bloques roto en {}: no arranca en el hash final del bloque anterior "
                                       "(posible eliminación de un mes completo)",
                                       periodo)));
    return;
  }
  auto v = veredicto(true, res->Count, 0, "period", periodo, true,
                     fmt::format("bloque {} íntegro y sellado: {} registros verificados, hash de bloque {}", periodo,
                                 res->Count, corto(sello)));
  v["block_hash"] = sello;
  writeJSON(w, v);
}

// The audit log of a date range as CSV:
//   1. the range, by default everything up to today;
//   2. a query that fails before any row is answered with an error;
//   3. the head: CSV type, file name and a byte-order mark for spreadsheets;
//   4. the column titles, then one line per record in id order.
void auditLogExport(Server& s, http::Request& r, http::Response& w) {
  // 1.
  std::string desde = r.queryValue("from");
  std::string hasta = r.queryValue("to");
  if (enBlanco(desde)) desde = "2000-01-01";
  if (enBlanco(hasta)) hasta = today(s);
  auto pool = dbFor(s, r);
  if (!pool) {
    jsonErrorDe(w, pool.error());
    return;
  }
  // 3, 4. The head goes out with the first row (or after an empty result),
  // so a query that fails at once can still answer 500. Dates go out as
  // they were stored: the company's local time.
  LineasCSV csv(w);
  LectorDeAuditoria lector(s, r);
  bool empezado = false;
  auto empezar = [&] {
    if (empezado) return;
    empezado = true;
    w.setHeader("Content-Type", "text/csv; charset=utf-8");
    ponerDisposicion(w, fmt::format("auditoria_vedero_{}_{}.csv", enNombre(desde), enNombre(hasta)));
    w.writeHeader(200);
    w.write("\xEF\xBB\xBF");
    csv.linea({"ID", "Usuario", "Acción", "Módulo", "Ruta/Tabla", "Registro", "Valor Anterior", "Valor Nuevo", "IP",
               "Fecha", "Hash Previo", "Hash Registro"});
  };
  auto st = pool->forEach(
      "SELECT id, user_id, action, module, table_name, record_id, old_value, new_value, ip_address, "
      "CAST(created_at AS TEXT) AS created_at, prev_hash, record_hash FROM audit_log "
      "WHERE created_at >= ? AND created_at <= ? ORDER BY id ASC",
      {desde, hasta + " 23:59:59"}, [&](const db::Row& f) {
        empezar();
        if (!lector.puedeLeer(f[4].text())) return true;
        return csv.linea({std::to_string(f[0].integer()), f[1].text(), f[2].text(), f[3].text(), f[4].text(),
                          f[5].text(), f[6].text(), f[7].text(), f[8].text(), fechaComoSeGuardo(f[9].text()),
                          f[10].text(), f[11].text()});
      });
  // 2.
  if (!st && !empezado) {
    jsonErrorDe(w, st.error());
    return;
  }
  if (!st) {
    KLOG("auditoría: exportación interrumpida: {}", st.error());
    (void)csv.vaciar();
    return;
  }
  empezar();
  (void)csv.vaciar();
}

void registerAuditRoutes(Server& s) {
  ruta(s, "GET /reports/audit-log", auditLog);
  ruta(s, "GET /reports/audit-log/data", auditLogData);
  ruta(s, "GET /reports/audit-log/verify", auditLogVerify);
  ruta(s, "GET /reports/audit-log/blocks", auditLogBlocks);
  ruta(s, "GET /reports/audit-log/export", auditLogExport);
}

void instalarAuditoria(Server& s) {
  s.capas.auditoria = [](Server& srv, http::Handler next) { return auditMiddleware(srv, std::move(next)); };
  instalarEscritorAuditoria(claveAuditoria(s));
}

}  // namespace kovra::web
