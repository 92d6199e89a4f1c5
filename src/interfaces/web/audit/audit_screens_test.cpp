#include "interfaces/web/audit/audit_screens.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/audit_test_support.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "services/orchestrator/orquestador.h"

namespace kovra::web {
namespace {

using test::en;

TEST(ModuloDeRuta, FirstSegmentNamesTheModule) {
  struct Caso {
    const char* ruta;
    const char* modulo;
  };
  const Caso casos[] = {
      {"/invoice/save", "Facturación"}, {"/settings/company", "Configuración"}, {"//customer//", "Clientes"},
      {"/cartera/cobrar", "cartera"},   {"/", ""},                            {"", ""},
      {"/reports", "Reportes"},         {"/invoices/x", "invoices"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    EXPECT_EQ(moduleFromPath(c.ruta), c.modulo);
  }
}

TEST(CampoCSV, QuotedOnlyWhenNeeded) {
  struct Caso {
    const char* in;
    const char* out;
  };
  const Caso casos[] = {
      {"", ""},
      {"simple", "simple"},
      {"a,b", "\"a,b\""},
      {"dijo \"hola\"", "\"dijo \"\"hola\"\"\""},
      {"dos\nlíneas", "\"dos\nlíneas\""},
      {"cr\r", "\"cr\r\""},
      {" inicio", "\" inicio\""},
      // What a spreadsheet would run as a formula goes out as text.
      {"\tinicio", "'\tinicio"},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"@SUMA(A1)", "'@SUMA(A1)"},
      {"-5.50", "-5.50"},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},
      {"fin ", "fin "},
      {R"({"a":1})", R"("{""a"":1}")"},
      {"Módulo", "Módulo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(campoCSV(c.in), c.out);
  }
}

class PantallasAuditoria : public test::BaseAuditoria {
 protected:
  http::ResponseRecorder get(void (*h)(Server&, http::Request&, http::Response&), const std::string& target) {
    http::Request r("GET", target);
    http::ResponseRecorder w;
    h(*s_, r, w);
    return w;
  }
  bool walk_ok() {
    auto r = auditChainRange(*s_, nullptr, "", "");
    return r && r->BrokenID == 0;
  }
  nlohmann::json verificar(const std::string& query, int esperado = 200) {
    auto w = get(auditLogVerify, "/reports/audit-log/verify?" + query);
    EXPECT_EQ(w.status(), esperado) << w.body();
    auto j = nlohmann::json::parse(w.body(), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << w.body();
    return j;
  }
  // January (rows 1-2), February (3-4) and March (5) sealed by the first
  // append of April (row 6).
  void tresMesesSellados() {
    web("2026-01-10 08:00:00");
    web("2026-01-20 08:00:00");
    web("2026-02-10 08:00:00");
    web("2026-02-11 08:00:00");
    web("2026-03-10 08:00:00");
    web("2026-04-02 08:00:00");
    ASSERT_EQ(col("SELECT COUNT(*) FROM audit_chain_blocks"), "3");
  }
};

TEST_F(PantallasAuditoria, MiddlewareWritesOneRowBeforeTheHandlerForChangingRequestsOnly) {
  struct Caso {
    const char* metodo;
    const char* ruta;
    const char* accion;  // nullptr: no row
    const char* modulo;
  };
  const Caso casos[] = {
      {"POST", "/invoice/save", "create", "Facturación"},
      {"PUT", "/customer/7", "update", "Clientes"},
      {"DELETE", "/product/9", "delete", "Productos"},
      {"POST", "/cartera/cobrar", "create", "cartera"},
      {"POST", "/customer/data", nullptr, nullptr},
      {"POST", "/purchase/dup-check", nullptr, nullptr},
      {"POST", "/product/check", nullptr, nullptr},
      {"POST", "/purchase/escanear", nullptr, nullptr},
      {"POST", "/x/verify", nullptr, nullptr},
      {"POST", "/login", nullptr, nullptr},
      {"POST", "/reports/audit-log/verify", nullptr, nullptr},
      {"POST", "/reports/audit-logx", nullptr, nullptr},
      {"GET", "/invoice/save", nullptr, nullptr},
      {"HEAD", "/invoice/save", nullptr, nullptr},
      {"OPTIONS", "/invoice/save", nullptr, nullptr},
      {"PATCH", "/invoice/save", nullptr, nullptr},
  };
  s_->capas.sesion = [](Server&, http::Request&) {
    auto sess = std::make_shared<SessionData>();
    sess->Username = "ana";
    return std::shared_ptr<const SessionData>(sess);
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.ruta);
    const std::string antes = col("SELECT COUNT(*) FROM audit_log");
    std::string visto;
    auto h = auditMiddleware(*s_, [&](http::Request&, http::Response& w) {
      // The row is already there when the handler runs, and stays when the
      // handler then fails.
      visto = col("SELECT COUNT(*) FROM audit_log");
      http::plainError(w, "fallo", 500);
    });
    http::Request r(c.metodo, c.ruta);
    r.setPeer("192.168.1.20", 40000);
    http::ResponseRecorder w;
    h(r, w);
    EXPECT_EQ(w.status(), 500);
    EXPECT_EQ(visto, col("SELECT COUNT(*) FROM audit_log"));
    if (c.accion == nullptr) {
      EXPECT_EQ(visto, antes);
      continue;
    }
    EXPECT_EQ(std::stoi(visto), std::stoi(antes) + 1);
    EXPECT_EQ(col("SELECT user_id || '|' || action || '|' || module || '|' || table_name || '|' || record_id || '|' "
                  "|| old_value || '|' || new_value || '|' || ip_address FROM audit_log ORDER BY id DESC LIMIT 1"),
              fmt::format("ana|{}|{}|{}||||192.168.1.20", c.accion, c.modulo, c.ruta));
  }
}

TEST(TextoParaAuditoria, EscapedAndBounded) {
  struct Caso {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Caso casos[] = {
      {"/invoice/save", 200, "/invoice/save"},
      {"/x/a\r\nb", 200, "/x/a\\x0D\\x0Ab"},
      {std::string("/x/\0y", 5), 200, "/x/\\x00y"},
      {"/a\\b", 200, "/a\\\\b"},
      {"/d\x7F", 200, "/d\\x7F"},
      {"/módulo", 200, "/módulo"},
      {"/\xC3", 200, "/\\xC3"},              // a cut character
      {"/\xC0\xAF", 200, "/\\xC0\\xAF"},    // an overlong form
      {"/\xED\xA0\x80", 200, "/\\xED\\xA0\\x80"},  // a surrogate
      {"/abcdef", 4, "/abc…"},
      {"/aé", 3, "/a…"},  // never half a character
      {"/a\n", 4, "/a…"},  // never half an escape
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(textoParaAuditoria(c.in, c.max), c.out);
  }
}

// Requests without a session leave no row, whatever their path (the public
// prefixes, paths no route serves); with a session a path is stored
// bounded and escaped, so a crafted request cannot grow the log at will or
// plant line breaks in it.
TEST_F(PantallasAuditoria, MiddlewareWritesNothingWithoutASessionAndStoresATamePath) {
  std::shared_ptr<const SessionData> sesion;
  s_->capas.sesion = [&](Server&, http::Request&) { return sesion; };
  auto h = auditMiddleware(*s_, [](http::Request&, http::Response& w) { w.writeHeader(404); });
  auto enviar = [&](const std::string& ruta) {
    http::Request r("POST", ruta);
    r.setPeer("203.0.113.9", 40000);
    http::ResponseRecorder w;
    h(r, w);
  };
  for (const char* ruta : {"/health", "/static/x.css", "/api/v1/x", "/no/existe", "/static/\r\nX: y"}) enviar(ruta);
  enviar("/static/" + std::string(1 << 20, 'a'));
  EXPECT_EQ(col("SELECT COUNT(*) FROM audit_log"), "0");

  auto ana = std::make_shared<SessionData>();
  ana->Username = "ana";
  sesion = ana;
  enviar("/no/existe\r\nX-Falso: 1");
  enviar("/" + std::string(1 << 20, 'b'));
  EXPECT_EQ(col("SELECT table_name FROM audit_log WHERE id=1"), "/no/existe\\x0D\\x0AX-Falso: 1");
  EXPECT_EQ(col("SELECT user_id FROM audit_log WHERE id=1"), "ana");
  EXPECT_EQ(col("SELECT length(CAST(table_name AS BLOB)) <= 203 AND length(CAST(module AS BLOB)) <= 53 "
                "FROM audit_log WHERE id=2"),
            "1");
  EXPECT_TRUE(col("SELECT table_name FROM audit_log WHERE id=2").ends_with("bbb…"));
  EXPECT_EQ(walk_ok(), true);
}

// A command route: the request's row is not committed ahead of the handler
// but keeps its time and its place ahead of the handler's and the command's
// rows, and is written exactly once whatever becomes of the command:
// committed with it, with its refusal, or after a handler that submitted
// none (or threw).
TEST_F(PantallasAuditoria, ACommandRouteCommitsTheRequestRowWithItsCommand) {
  ASSERT_TRUE(db_->exec("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER)"));
  instalarAuditoria(*s_);
  struct Quitar {
    ~Quitar() {
      orchestrator::setAuditWriter(nullptr);
      orchestrator::setRequestAuditWriter(nullptr);
    }
  } quitar;
  ASSERT_TRUE(s_->capas.auditoria);
  s_->rutasDeComando.insert("/product/save");
  s_->capas.sesion = [](Server&, http::Request&) {
    auto sess = std::make_shared<SessionData>();
    sess->Username = "ana";
    return std::shared_ptr<const SessionData>(sess);
  };
  int clave = 0;
  auto enviar = [&](http::Request& r, const char* tabla) {
    orchestrator::Entrada e;
    e.Tabla = tabla;
    e.Columnas = {"n"};
    e.Valores = {orchestrator::Valor(5)};
    e.Clave = "prueba-" + std::to_string(++clave);
    e.Modulo = "Inventario";
    e.Accion = "create";
    e.Usuario = "ana";
    e.IP = clientIP(&r);
    return Escribir(*s_, orchestrator::Contexto::conPlazo(std::chrono::seconds(30)), e);
  };
  struct Caso {
    const char* nombre;
    std::function<void(http::Request&, http::Response&)> manejador;
    const char* filas;  // module:table of the rows the request left, in order
  };
  const Caso casos[] = {
      {"aplicado",
       [&](http::Request& r, http::Response& w) {
         ASSERT_TRUE(enviar(r, "items").has_value());
         w.writeHeader(200);
       },
       "Productos:/product/save Inventario:items"},
      {"rechazado por el ejecutor",
       [&](http::Request& r, http::Response& w) {
         EXPECT_FALSE(enviar(r, "no_existe").has_value());
         w.writeHeader(400);
       },
       "Productos:/product/save"},
      {"rechazado antes de enviar, con una fila propia",
       [&](http::Request& r, http::Response& w) {
         appendAudit(*s_, &r, "ana", "10.0.0.5", "refuse", "Inventario", "validacion", "");
         w.writeHeader(400);
       },
       "Productos:/product/save Inventario:validacion"},
      {"dos comandos",
       [&](http::Request& r, http::Response& w) {
         ASSERT_TRUE(enviar(r, "items").has_value());
         ASSERT_TRUE(enviar(r, "items").has_value());
         w.writeHeader(200);
       },
       "Productos:/product/save Inventario:items Inventario:items"},
      {"el manejador lanza", [&](http::Request&, http::Response&) { throw std::runtime_error("fallo"); },
       "Productos:/product/save"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string desde = col("SELECT COALESCE(MAX(id), 0) FROM audit_log");
    auto h = s_->capas.auditoria(*s_, [&](http::Request& r, http::Response& w) {
      // Not committed ahead of the handler: it rides with the command.
      EXPECT_EQ(col("SELECT COALESCE(MAX(id), 0) FROM audit_log"), desde);
      c.manejador(r, w);
    });
    http::Request r("POST", "/product/save");
    r.setPeer("10.0.0.5", 5000);
    http::ResponseRecorder w;
    try {
      h(r, w);
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(col("SELECT group_concat(module || ':' || table_name, ' ') FROM (SELECT * FROM audit_log WHERE id > " +
                  desde + " ORDER BY id)"),
              c.filas);
    EXPECT_EQ(col("SELECT user_id || ' ' || ip_address || ' ' || action FROM audit_log WHERE id = " + desde + " + 1"),
              "ana 10.0.0.5 create");
  }
  // The command's write record names its own row, the one after the request's.
  EXPECT_EQ(col("SELECT group_concat(audit_id, ' ') FROM (SELECT audit_id FROM orchestrator_escrituras ORDER BY "
                "correlativo)"),
            "2 7 8");
  EXPECT_EQ(col("SELECT COUNT(*) FROM orquestador_fallos"), "1");
  auto todo = verificar("all=1");
  EXPECT_EQ(todo["valid"], true) << todo.dump();
  EXPECT_EQ(todo["total"], 9);
}

TEST_F(PantallasAuditoria, VerificationOfAMonthReadsTheWalkThenTheBlock) {
  tresMesesSellados();
  const std::string selloFeb = col("SELECT block_hash FROM audit_chain_blocks WHERE period='2026-02'");

  auto ok = verificar("period=2026-02");
  EXPECT_EQ(ok["valid"], true);
  EXPECT_EQ(ok["sealed"], true);
  EXPECT_EQ(ok["total"], 2);
  EXPECT_TRUE(ok["broken_at"].is_null());
  EXPECT_EQ(ok["scope"], "period");
  EXPECT_EQ(ok["period"], "2026-02");
  EXPECT_EQ(ok["block_hash"], selloFeb);
  EXPECT_EQ(ok["reason"], "bloque 2026-02 íntegro y sellado: 2 registros verificados, hash de bloque " +
                              selloFeb.substr(0, 16) + "…");

  // The month in course: intact but not sealed yet.
  const std::string actual = periodoDe(ahora(*s_));
  appendAudit(*s_, nullptr, "ana", "10.0.0.5", "create", "Facturación", "/invoice/save", "");
  auto enCurso = verificar("period=");
  EXPECT_EQ(enCurso["valid"], true);
  EXPECT_EQ(enCurso["sealed"], false);
  EXPECT_EQ(enCurso["period"], actual);
  const std::string fin = col("SELECT record_hash FROM audit_log ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(enCurso["reason"], fmt::format("cadena íntegra del período en curso {}: 1 registros verificados, hash "
                                           "final {}… (se sella al cerrar el mes)",
                                           actual, fin.substr(0, 16)));

  auto malo = verificar("period=2026-13", 400);
  EXPECT_EQ(malo, nlohmann::json({{"error", "período inválido: use el formato YYYY-MM"}}));

  auto todo = verificar("all=1");
  EXPECT_EQ(todo["valid"], true);
  EXPECT_EQ(todo["scope"], "all");
  EXPECT_EQ(todo["total"], 7);
  EXPECT_EQ(todo["reason"], "cadena íntegra: 7 registros verificados, hash final " + fin.substr(0, 16) + "…");
}

TEST_F(PantallasAuditoria, TamperedSealedMonthsAreCaught) {
  struct Caso {
    const char* nombre;
    std::function<void()> alterar;
    const char* periodo;
    bool sellado;
    std::int64_t rotoEn;  // 0: null
    std::string motivo;
  };
  const auto recalcular = [&](int id, std::string_view clave) {
    // Rewrites a row's hash over its (altered) content, as someone who
    // knows the scheme would, so the walk itself stays intact.
    auto f = db_->queryRow("SELECT prev_hash, user_id, action, module, table_name, record_id, old_value, new_value, "
                           "ip_address, CAST(created_at AS TEXT) FROM audit_log WHERE id=?",
                           {id});
    ASSERT_TRUE(f && *f);
    const db::Row& r = **f;
    std::string h = computeAuditHash(r[0].text(), id, r[1].text(), r[2].text(), r[3].text(), r[4].text(),
                                     r[5].text(), r[6].text(), r[7].text(), r[8].text(), r[9].text(), clave);
    ASSERT_TRUE(db_->exec("UPDATE audit_log SET record_hash=? WHERE id=?", {h, id}));
  };
  const Caso casos[] = {
      {"fila alterada", [&] { ASSERT_TRUE(db_->exec("UPDATE audit_log SET user_id='eva' WHERE id=4")); },
       "2026-02", false, 4,
       "contenido alterado en registro 4: el hash recalculado no coincide con el almacenado"},
      // Without the key a rewritten row can only carry the plain form,
      // which a keyed chain no longer accepts.
      {"fila alterada y rehecha sin la clave",
       [&] {
         ASSERT_TRUE(db_->exec("UPDATE audit_log SET user_id='eva' WHERE id=4"));
         recalcular(4, "");
       },
       "2026-02", false, 4, "registro 4 sin la firma de la clave maestra: la cadena pudo ser reescrita sin la clave"},
      // With the key the walk holds, and the month's seal catches it.
      {"fila alterada y rehecha con la clave",
       [&] {
         ASSERT_TRUE(db_->exec("UPDATE audit_log SET user_id='eva' WHERE id=4"));
         recalcular(4, "clave-maestra");
       },
       "2026-02", true, 0, ""},
      {"sello editado",
       [&] {
         ASSERT_TRUE(db_->exec("UPDATE audit_chain_blocks SET prev_block_hash='GENESIS' WHERE period='2026-02'"));
       },
       "2026-02", true, 0,
       "el sello del bloque 2026-02 fue modificado: block_hash no corresponde a sus propios datos"},
      {"bloque de un mes borrado",
       [&] { ASSERT_TRUE(db_->exec("DELETE FROM audit_chain_blocks WHERE period='2026-02'")); }, "2026-03", true, 0,
       "enlace de bloques roto en 2026-03: no arranca en el hash final del bloque anterior (posible eliminación de "
       "un mes completo)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ASSERT_TRUE(db_->exec("DELETE FROM audit_log"));
    ASSERT_TRUE(db_->exec("DELETE FROM audit_chain_blocks"));
    ASSERT_TRUE(db_->exec("DELETE FROM sqlite_sequence WHERE name='audit_log'"));
    s_->auditLastPeriod.clear();
    tresMesesSellados();
    const std::string finGuardado = col("SELECT end_hash FROM audit_chain_blocks WHERE period='2026-02'");
    c.alterar();
    auto v = verificar(std::string("period=") + c.periodo);
    EXPECT_EQ(v["valid"], false);
    EXPECT_EQ(v["sealed"], c.sellado);
    if (c.rotoEn == 0) {
      EXPECT_TRUE(v["broken_at"].is_null());
    } else {
      EXPECT_EQ(v["broken_at"], c.rotoEn);
    }
    if (!c.motivo.empty()) {
      EXPECT_EQ(v["reason"], c.motivo);
    } else {
      const std::string nuevoFin = col("SELECT record_hash FROM audit_log WHERE id=4");
      EXPECT_EQ(v["reason"], fmt::format("el sello del bloque 2026-02 no coincide con la cadena recalculada ({}… vs "
                                         "{}…): el período fue alterado después de cerrarse",
                                         finGuardado.substr(0, 16), nuevoFin.substr(0, 16)));
    }
    EXPECT_FALSE(v.contains("block_hash"));
  }
}

// The list shows the time as it was written (the company's local time, as
// the user reads a clock), newest first, and its query walks an index in
// that order instead of sorting the whole range for every page.
TEST_F(PantallasAuditoria, ListShowsLocalTimesNewestFirstFromAnIndex) {
  tresMesesSellados();
  auto w = get(auditLogData, "/reports/audit-log/data?from=2026-01-01&to=2026-04-30");
  ASSERT_EQ(w.status(), 200) << w.body();
  auto j = nlohmann::json::parse(w.body());
  ASSERT_EQ(j["data"].size(), 6u);
  EXPECT_EQ(j["data"][0]["created_at"], "2026-04-02 08:00:00");
  EXPECT_EQ(j["data"][5]["created_at"], "2026-01-10 08:00:00");
  auto b = nlohmann::json::parse(get(auditLogBlocks, "/reports/audit-log/blocks").body());
  EXPECT_EQ(b["data"][0]["sealed_at"], "2026-04-02 08:00:00");

  auto plan = db_->query("EXPLAIN QUERY PLAN SELECT id FROM audit_log WHERE created_at >= '2026-01-01' AND "
                         "created_at <= '2026-04-30 23:59:59' ORDER BY created_at DESC, id DESC LIMIT 1000");
  ASSERT_TRUE(plan.has_value());
  std::string texto;
  for (const auto& f : *plan) texto += f["detail"].text() + "\n";
  EXPECT_EQ(texto.find("TEMP B-TREE"), std::string::npos) << texto;
  EXPECT_NE(texto.find("idx_audit_created"), std::string::npos) << texto;
}

TEST_F(PantallasAuditoria, ListAndBlocksAnswerNullForNothing) {
  auto vacia = get(auditLogData, "/reports/audit-log/data?from=2020-01-01&to=2020-01-31");
  EXPECT_EQ(vacia.status(), 200);
  EXPECT_EQ(vacia.body(), R"({"data":null})");
  auto sinBloques = get(auditLogBlocks, "/reports/audit-log/blocks");
  EXPECT_EQ(sinBloques.body(), fmt::format(R"({{"current":"{}","data":null}})",
                                           periodoDe(ahora(*s_))));

  tresMesesSellados();
  auto lista = get(auditLogData, "/reports/audit-log/data?from=2026-01-20&to=2026-02-10");
  auto j = nlohmann::json::parse(lista.body());
  ASSERT_EQ(j["data"].size(), 2u);  // the "to" day is included to its last second
  EXPECT_EQ(j["data"][0]["id"], 3);  // newest first
  EXPECT_EQ(j["data"][1]["id"], 2);
  // Record fields in their own order, without the previous hash.
  EXPECT_TRUE(lista.body().starts_with(R"({"data":[{"id":3,"user_id":"ana","action":"create","module":)"))
      << lista.body();
  EXPECT_FALSE(j["data"][0].contains("prev_hash"));

  auto bloques = nlohmann::json::parse(get(auditLogBlocks, "/reports/audit-log/blocks").body());
  ASSERT_EQ(bloques["data"].size(), 3u);
  EXPECT_EQ(bloques["data"][0]["period"], "2026-03");
  EXPECT_EQ(bloques["data"][0]["first_id"], 5);
  EXPECT_EQ(bloques["data"][2]["record_count"], 2);
}

TEST_F(PantallasAuditoria, ExportCarriesTheFileNameTheMarkAndTheHeaderLine) {
  appendAuditAt(*s_, nullptr, "ana", "10.0.0.5", "update", "Clientes", "customer", "7",
                nlohmann::json{{"nombre", "Ana, C.A."}}, nlohmann::json{{"nombre", "Ana \"la buena\""}},
                en("2026-01-15 09:30:00"));
  web("2026-02-01 00:00:00");  // outside the range

  auto w = get(auditLogExport, "/reports/audit-log/export?from=2026-01-01&to=2026-01-31");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.headers().get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(w.headers().get("Content-Disposition"), disposicion("auditoria_vedero_2026-01-01_2026-01-31.csv"));
  const std::string hash = col("SELECT record_hash FROM audit_log WHERE id=1");
  EXPECT_EQ(w.body(),
            "\xEF\xBB\xBF"
            "ID,Usuario,Acción,Módulo,Ruta/Tabla,Registro,Valor Anterior,Valor Nuevo,IP,Fecha,Hash Previo,"
            "Hash Registro\n"
            "1,ana,update,Clientes,customer,7,\"{\"\"nombre\"\":\"\"Ana, C.A.\"\"}\","
            "\"{\"\"nombre\"\":\"\"Ana \\\"\"la buena\\\"\"\"\"}\",10.0.0.5,2026-01-15 09:30:00,GENESIS," +
                hash + "\n");

  // Without "from" the range starts in 2000; without rows only the head.
  auto todo = get(auditLogExport, "/reports/audit-log/export?to=1999-12-31");
  EXPECT_EQ(todo.headers().get("Content-Disposition"), disposicion("auditoria_vedero_2000-01-01_1999-12-31.csv"));
  EXPECT_EQ(todo.body(),
            "\xEF\xBB\xBFID,Usuario,Acción,Módulo,Ruta/Tabla,Registro,Valor Anterior,Valor Nuevo,IP,Fecha,Hash "
            "Previo,Hash Registro\n");
  // A crafted range cannot leave the quoted name or rename the download.
  auto raro = get(auditLogExport,
                  "/reports/audit-log/export?from=2026-01-01%22%3B%20filename%3D%22x.html&to=2026-01-31");
  EXPECT_EQ(raro.headers().get("Content-Disposition"),
            "attachment; filename=\"auditoria_vedero_2026-01-01; filename=x.html_2026-01-31.csv\"; "
            "filename*=UTF-8''auditoria_vedero_2026-01-01%3B%20filename%3Dx.html_2026-01-31.csv");
  auto hoy = get(auditLogExport, "/reports/audit-log/export");
  EXPECT_EQ(hoy.headers().get("Content-Disposition"),
            disposicion(fmt::format("auditoria_vedero_2000-01-01_{}.csv", today(*s_))));
}

TEST_F(PantallasAuditoria, PeriodListIsNewestFirstWithTheCurrentMonthLast) {
  web("2026-01-10 08:00:00");
  web("2026-03-10 08:00:00");
  web("2026-03-11 08:00:00");
  const auto ahora = en("2026-06-01 10:00:00");
  EXPECT_EQ(auditPeriodList(*db_, ahora), (std::vector<std::string>{"2026-03", "2026-01", "2026-06"}));
  EXPECT_EQ(auditPeriodList(*db_, en("2026-03-20 10:00:00")), (std::vector<std::string>{"2026-03", "2026-01"}));
  ASSERT_TRUE(db_->exec("DROP TABLE audit_log"));
  EXPECT_EQ(auditPeriodList(*db_, ahora), (std::vector<std::string>{"2026-06"}));
}

}  // namespace
}  // namespace kovra::web

namespace kovra::web {
namespace {

// The rows of a table are shown and exported to the roles whose screens read
// that table; the chain's verification counts every row for every role. A
// stock role that opens the audit log and the stock report, an HR role that
// opens it and the personnel and payroll screens, and an administrator, over
// five rows: a request row, a product's, an employee's salary, a payroll
// run's totals and an API key's.
TEST(AuditoriaPorRol, EachRoleReadsTheRowsOfTheTablesItsScreensRead) {
  test::BaseTemporal base;
  ASSERT_TRUE(test::aplicarMigraciones(base.db(), [](std::string_view) { return true; }).has_value());
  auto s = test::servidorDePrueba(base.db());
  s->config.MasterKey = "clave-maestra";
  s->sessions = std::make_shared<SessionStore>();
  for (const char* sql : {
           "INSERT OR IGNORE INTO sub_module (id, mid, name, directory, status) VALUES (19,6,'s','stock_report',1),"
           "(38,8,'k','kardex',1),(39,14,'a','audit_log',1),(41,12,'e','hr_employee',1),(42,12,'p','hr_payroll',1)",
           "INSERT INTO sec_role (id, type, level) VALUES (60, 'Kárdex', 'manager'), (61, 'Personal', 'manager'), "
           "(62, 'Jefe', 'admin')",
           "INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('60','k','x',2,1),"
           "('61','p','x',2,1),('62','j','x',2,1)",
           "INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('60',60,'t','2026-01-01'),"
           "('61',61,'t','2026-01-01'),('62',62,'t','2026-01-01')",
           "INSERT INTO role_permission (fk_module_id, role_id, `create`, `read`, `update`, `delete`) VALUES "
           "(39,60,0,1,0,0),(38,60,0,1,0,0),(39,61,0,1,0,0),(41,61,0,1,0,0),(42,61,0,1,0,0)",
       }) {
    auto r = base.db()->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }
  const auto fila = [&](std::string_view tabla, const nlohmann::json& nuevo, const char* at) {
    appendAuditAt(*s, nullptr, "ana", "10.0.0.5", "create", "m", tabla, "1", {}, nuevo, en(at));
  };
  fila("/invoice/save", {}, "2026-01-10 08:00:00");
  fila("product_information", {{"price", 12.5}}, "2026-01-11 08:00:00");
  fila("hr_employee", {{"base_salary", 55555.55}}, "2026-01-12 08:00:00");
  fila("hr_payroll_run", {{"total_neto", 98765.43}}, "2026-01-13 08:00:00");
  fila("api_tokens", {{"nombre", "caja"}}, "2026-01-14 08:00:00");

  const auto pedir = [&](void (*h)(Server&, http::Request&, http::Response&), const std::string& usuario,
                         const std::string& target) {
    SessionData d;
    d.UserID = usuario;
    d.Username = usuario;
    d.UserLevel = usuario == "62" ? "admin" : "manager";
    d.TenantCode = "default";
    d.ExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
    auto sid = s->sessions->Create(d);
    EXPECT_TRUE(sid.has_value());
    http::Request r("GET", target);
    r.headers().set("Cookie", std::string(kCookieSesion) + "=" + *sid);
    http::ResponseRecorder w;
    h(*s, r, w);
    EXPECT_EQ(w.status(), 200) << w.body();
    return w.body();
  };
  struct Caso {
    const char* rol;
    std::string usuario;
    std::vector<std::string> tablas;  // newest first
  };
  const Caso casos[] = {
      {"kárdex", "60", {"product_information", "/invoice/save"}},
      {"personal", "61", {"hr_payroll_run", "hr_employee", "/invoice/save"}},
      {"administrador", "62", {"api_tokens", "hr_payroll_run", "hr_employee", "product_information", "/invoice/save"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rol);
    auto datos = nlohmann::json::parse(pedir(auditLogData, c.usuario, "/reports/audit-log/data?from=2026-01-01&to=2026-01-31"));
    std::vector<std::string> vistas;
    for (const auto& f : datos["data"]) vistas.push_back(f["table_name"]);
    EXPECT_EQ(vistas, c.tablas);
    const std::string csv = pedir(auditLogExport, c.usuario, "/reports/audit-log/export?from=2026-01-01&to=2026-01-31");
    // The head and one line per row shown, with every column.
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), c.tablas.size() + 1) << csv;
    EXPECT_NE(csv.find("Hash Previo,Hash Registro\n"), std::string::npos);
    EXPECT_EQ(csv.find("55555.55") != std::string::npos, c.usuario != "60") << csv;
    EXPECT_EQ(csv.find("caja") != std::string::npos, c.usuario == "62") << csv;
    auto v = nlohmann::json::parse(pedir(auditLogVerify, c.usuario, "/reports/audit-log/verify?all=1"));
    EXPECT_EQ(v["valid"], true);
    EXPECT_EQ(v["total"], 5);
  }
}

}  // namespace
}  // namespace kovra::web
