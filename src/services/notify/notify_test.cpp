#include "services/notify/notify.h"

#include <gtest/gtest.h>

#include <ctime>

#include "infrastructure/persistence/migrate.h"
#include "infrastructure/persistence/test_support.h"
#include "lib/core/localtime.h"

namespace kovra::notify {
namespace {

using nlohmann::json;
using Reloj = std::chrono::system_clock;

Reloj::time_point local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  tm.tm_isdst = -1;
  return Reloj::from_time_t(std::mktime(&tm));
}

TEST(Cabeceras, EncodingKeepsOneLineAndWrapsNonASCII) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"  Hola mundo ", "Hola mundo"},
      {"Año nuevo", "=?UTF-8?B?QcOxbyBudWV2bw==?="},
      {"línea\r\nnueva", "=?UTF-8?B?bMOtbmVhICBudWV2YQ==?="},
      {"dos\nlineas", "dos lineas"},
      {std::string("A\xff"), "=?UTF-8?B?Qf8=?="},
  };
  for (const auto& [in, out] : casos) EXPECT_EQ(codificarCabecera(in), out) << in;
}

TEST(Mensaje, PlainTextInOrderWithCRLFOnly) {
  const auto t = local(2026, 12, 18, 9, 5, 7);
  const std::string m = construirMensaje("", "yo@empresa.test", "cli@x.test", "Asunto", "a\nb\r\nc\rd", t);
  // An empty display name is the caller's job (envioEmail uses the address).
  EXPECT_EQ(m,
            "From:  <yo@empresa.test>\r\nTo: <cli@x.test>\r\nSubject: Asunto\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n"
            "Date: Fri, 18 Dec 2026 09:05:07 -0400\r\n\r\na\r\nb\r\nc\rd");
}

TEST(Mensaje, AttachmentIsASecondPartInBase64) {
  Adjunto a{"factura-7.pdf", "application/pdf", std::string("%PDF-1.4 ") + std::string(100, 'x')};
  const std::string m =
      construirMensaje("Empresa", "yo@e.test", "c@x.test", "Factura", "Hola\n", local(2026, 1, 2, 3, 4, 5), &a, "FRONT");
  EXPECT_NE(m.find("Content-Type: multipart/mixed; boundary=\"FRONT\"\r\n"), std::string::npos);
  EXPECT_NE(m.find("\r\n\r\n--FRONT\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                   "Content-Transfer-Encoding: 8bit\r\n\r\nHola\r\n\r\n--FRONT\r\n"
                   "Content-Type: application/pdf; name=\"factura-7.pdf\"\r\n"
                   "Content-Disposition: attachment; filename=\"factura-7.pdf\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQg"),
            std::string::npos);
  EXPECT_TRUE(m.ends_with("\r\n--FRONT--\r\n"));
  // Base64 lines of at most 76 characters.
  const auto ini = m.find("JVBERi0xLjQg");
  EXPECT_EQ(m.find("\r\n", ini) - ini, 76u);
}

TEST(Envio, HostHeadersBodyAndSignature) {
  EXPECT_EQ(hostDe("https://gw.test:8443/api?x=1"), "gw.test:8443");
  EXPECT_EQ(hostDe("gw.test/a#b"), "gw.test");
  EXPECT_EQ(hostDe("http://h?q"), "h");
  EXPECT_EQ(cabeceraCanonica("x-api-key"), "X-Api-Key");
  EXPECT_EQ(cabeceraCanonica("AUTHORIZATION"), "Authorization");
  EXPECT_EQ(cuerpoJSON(json{{"to", "1"}, {"message", "a<b"}}), R"({"message":"a\u003cb","to":"1"})");
  // HMAC-SHA256 as any receiver computes it (the published test vector).
  EXPECT_EQ(firmaCuerpo("key", "The quick brown fox jumps over the lazy dog"),
            "sha256=f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_EQ(fechaCorreo(local(2026, 3, 1, 0, 0, 0)), "Sun, 01 Mar 2026 00:00:00 -0400");
}

TEST(Busquedas, PeriodAndWindow) {
  EXPECT_EQ(periodoLegible("202610"), "octubre 2026");
  EXPECT_EQ(periodoLegible("202613"), "202613");
  EXPECT_EQ(periodoLegible("2026-10"), "2026-10");
  const auto ahora = local(2026, 5, 10, 12, 0, 0);
  EXPECT_TRUE(finDentroDe("2026-05-10 11:55:01", std::chrono::seconds(300), ahora));
  EXPECT_FALSE(finDentroDe("2026-05-10 11:55:00", std::chrono::seconds(300), ahora));
  EXPECT_TRUE(finDentroDe("2027-01-01 00:00:00", std::chrono::seconds(1), ahora));
  EXPECT_FALSE(finDentroDe("2026-05-10", std::chrono::seconds(300), ahora));
}

// A company database with the channel and message tables and the two party
// books the notices read.
class Avisos : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = db::OpenSQLite(dir_.file("empresa.sqlite3"));
    ASSERT_TRUE(d.has_value());
    db_ = *d;
    auto fuente = []() -> Result<std::vector<db::migFile>> {
      ASSIGN_OR_RETURN(auto files, db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false));
      std::vector<db::migFile> out;
      for (auto& f : files)
        if (f.name == "schema_z_notify.sql") out.push_back(std::move(f));
      return out;
    };
    // The menu rows need the menu table.
    ASSERT_TRUE(db_->exec("CREATE TABLE menu (id INTEGER PRIMARY KEY, parent_id INT, label TEXT, url TEXT, icon TEXT, "
                          "perm TEXT, active_prefix TEXT, sort_order INT, status INT, module_id TEXT)")
                    .has_value());
    ASSERT_TRUE(db::runMigrations(db_, fuente, [](std::string_view) {}).has_value());
    ASSERT_TRUE(db_->exec("CREATE TABLE customer_information (customer_id INTEGER PRIMARY KEY, customer_name TEXT, "
                          "customer_email TEXT, email_address TEXT, customer_mobile TEXT)")
                    .has_value());
    ASSERT_TRUE(db_->exec("CREATE TABLE supplier_information (supplier_id INTEGER PRIMARY KEY, supplier_name TEXT, "
                          "email_address TEXT, emailnumber TEXT, mobile TEXT)")
                    .has_value());
    ASSERT_TRUE(db_->exec("CREATE TABLE company_information (company_id INTEGER PRIMARY KEY, company_name TEXT, "
                          "status INT)")
                    .has_value());
    ASSERT_TRUE(db_->exec("INSERT INTO customer_information VALUES (7, 'Cliente Siete', '', ' otro@x.test ', ' 0414 ')")
                    .has_value());
    ASSERT_TRUE(db_->exec("INSERT INTO customer_information VALUES (8, 'Sin datos', NULL, NULL, NULL)").has_value());
    ASSERT_TRUE(db_->exec("INSERT INTO company_information VALUES (1, ' Mi Empresa ', 1)").has_value());
    e_.claveMaestra = "clave-de-prueba";
    e_.reloj = [this] { return ahora_; };
  }
  void TearDown() override { db_->close(); }

  std::int64_t canal(const std::string& kind, const std::string& name, const std::string& extra = "",
                     const db::Args& args = {}) {
    db::Args a{kind, name};
    a.insert(a.end(), args.begin(), args.end());
    auto r = db_->exec("INSERT INTO notify_channel (kind, name, created_at, updated_at" + extra +
                           ") VALUES (?, ?, '2026-01-01 00:00:00', '2026-01-01 00:00:00'" + placeholders(args.size()) +
                           ")",
                       a);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? r->lastInsertId : 0;
  }
  static std::string placeholders(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += ", ?";
    return s;
  }
  notifyChannel leer(std::int64_t id) { return *notifyCanalPorID(*db_, id, e_.claveMaestra); }
  int filas() { return static_cast<int>((*db_->scalar("SELECT COUNT(*) FROM finance_message"))->integer()); }

  db::test::TempDir dir_;
  db::DB db_;
  Entorno e_;
  Reloj::time_point ahora_ = local(2026, 6, 15, 10, 0, 0);
};

TEST_F(Avisos, ChannelReadsNullRulesAndSealedCredentials) {
  auto nulos = db_->queryRow("SELECT 1 AS id, NULL AS security, NULL AS http_method, NULL AS username");
  auto n = notifyCanalEscanear(**nulos, "");
  EXPECT_EQ(n.Security, "starttls");
  EXPECT_EQ(n.Method, "POST");
  EXPECT_EQ(n.Username, "");
  const auto id = canal("email", "Correo", ", host", {"smtp.x.test"});
  auto c = leer(id);
  EXPECT_FALSE(notifyCanalPorID(*db_, 999, e_.claveMaestra).has_value());
  EXPECT_EQ(notifyCanalPorID(*db_, 999, e_.claveMaestra).error().message(), "el canal 999 no existe");

  // A credential sealed for this host opens; moved to another host, it does
  // not follow the channel; a clear value is read as it stands.
  auto sellada = sellarSecreto(e_.claveMaestra, destinoClave(c), " s3creta ");
  ASSERT_TRUE(sellada.has_value());
  EXPECT_TRUE(sellada->starts_with("enc:v1:"));
  ASSERT_TRUE(db_->exec("UPDATE notify_channel SET password = ? WHERE id = ?", {*sellada, id}).has_value());
  EXPECT_EQ(leer(id).Password, " s3creta ");
  EXPECT_EQ(leer(id).ErrorClave, "");
  ASSERT_TRUE(db_->exec("UPDATE notify_channel SET host = 'otro.test' WHERE id = ?", {id}).has_value());
  EXPECT_EQ(leer(id).Password, "");
  EXPECT_NE(leer(id).ErrorClave, "");
  ASSERT_TRUE(db_->exec("UPDATE notify_channel SET password = 'plano' WHERE id = ?", {id}).has_value());
  EXPECT_EQ(leer(id).Password, "plano");

  // A port of its own: the password sealed for 587 does not open for 2525.
  ASSERT_TRUE(db_->exec("UPDATE notify_channel SET host = 'smtp.x.test', port = 587, password = ? WHERE id = ?",
                        {*sellada, id})
                  .has_value());
  EXPECT_EQ(leer(id).Password, " s3creta ");
  ASSERT_TRUE(db_->exec("UPDATE notify_channel SET port = 2525 WHERE id = ?", {id}).has_value());
  EXPECT_NE(leer(id).ErrorClave, "");
  // A value sealed before the whole destination was bound (host alone)
  // still opens for its host, whatever the port.
  auto vieja = sellarSecreto(e_.claveMaestra, "smtp:smtp.x.test", "antigua");
  ASSERT_TRUE(db_->exec("UPDATE notify_channel SET password = ? WHERE id = ?", {*vieja, id}).has_value());
  EXPECT_EQ(leer(id).Password, "antigua");

  // The token: bound to scheme, host, port and path of the URL.
  notifyChannel h;
  h.URL = "HTTPS://Hooks.Test:8443/a/b?x=1#frag";
  EXPECT_EQ(destinoToken(h), "https://hooks.test:8443/a/b?x=1");
  auto token = sellarSecreto(e_.claveMaestra, destinoToken(h), "tok");
  for (const char* otra : {"https://hooks.test:8443/a/c?x=1", "https://hooks.test:9443/a/b?x=1",
                           "http://hooks.test:8443/a/b?x=1", "https://otro.test:8443/a/b?x=1"}) {
    notifyChannel o;
    o.URL = otra;
    EXPECT_FALSE(abrirSecreto(e_.claveMaestra, destinoToken(o), *token, destinoTokenAnterior(o))) << otra;
  }
  EXPECT_EQ(*abrirSecreto(e_.claveMaestra, destinoToken(h), *token), "tok");
  auto tokenViejo = sellarSecreto(e_.claveMaestra, "http:hooks.test:8443", "tv");
  EXPECT_EQ(*abrirSecreto(e_.claveMaestra, destinoToken(h), *tokenViejo, destinoTokenAnterior(h)), "tv");
}

TEST_F(Avisos, AgentChoice) {
  EXPECT_TRUE(notifyCanalParaAgente(*db_, "", "", "")
                  .error()
                  .message()
                  .starts_with("no hay ningún canal de aviso habilitado para agentes"));
  canal("email", "Correo cobranza", ", ai_allowed", {1});
  canal("sms", "SMS pasarela", ", ai_allowed", {1});
  canal("sms", "SMS apagado", ", ai_allowed, is_active", {1, 0});
  canal("wapp", "WhatsApp personas");
  EXPECT_EQ(notifyCanalParaAgente(*db_, " SMS ", "", "")->Name, "SMS pasarela");
  EXPECT_EQ(notifyCanalParaAgente(*db_, "", "correo COBRANZA", "")->Name, "Correo cobranza");
  EXPECT_EQ(notifyCanalParaAgente(*db_, "wapp", "", "").error().message(),
            "no hay canal de tipo \"wapp\" habilitado para agentes. Disponibles: Correo cobranza (email), SMS pasarela "
            "(sms)");
  EXPECT_EQ(notifyOpciones(*db_).size(), 3u);
}

TEST_F(Avisos, RecipientComesFromTheRecord) {
  const auto email = leer(canal("email", "Correo"));
  const auto wapp = leer(canal("wapp", "WA"));
  const auto hook = leer(canal("webhook", "Gancho"));
  EXPECT_EQ(finDestinatario(*db_, json{{"party_id", 7.9}}, email).first, "otro@x.test");
  EXPECT_EQ(finDestinatario(*db_, json{{"party_id", 7}}, wapp).first, "0414");
  EXPECT_EQ(finDestinatario(*db_, json{{"party_id", 8}}, hook).first, "webhook://Gancho");
  EXPECT_TRUE(finDestinatario(*db_, json{{"party_id", 8}}, email).second.starts_with("La ficha no tiene correo. Cárguelo en Clientes"));
  EXPECT_TRUE(finDestinatario(*db_, json{{"party_id", 8}, {"party_type", "supplier"}}, wapp)
                  .second.starts_with("La ficha no tiene teléfono. Cárguelo en Proveedores"));
  EXPECT_EQ(finDestinatario(*db_, json{{"party_id", "7"}}, email).second,
            "La alerta no identifica la contraparte, así que no hay a quién avisarle.");
  // No row is written for a notice without a recipient.
  auto r = financeEnviarAviso(*db_, e_, {}, json{{"party_id", 8}}, "a", "b", false, email, "alerta", "1");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["enviado"], false);
  EXPECT_EQ(filas(), 0);
}

TEST_F(Avisos, SameDayKeyBlocksEvenForcedAndCooldownCounts) {
  // A channel without its server: the attempt is logged as an error.
  const auto sin = leer(canal("email", "Correo sin servidor"));
  const json alerta{{"party_id", 7}};
  auto r = financeEnviarAviso(*db_, e_, Remitente{""}, alerta, "S", "B", false, sin, "invoice", "42");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["msg"], "No se pudo enviar por «Correo sin servidor»: el canal de correo «Correo sin servidor» no tiene "
                         "servidor o remitente configurado");
  EXPECT_EQ((*db_->scalar("SELECT status || '|' || created_by FROM finance_message"))->text(), "error|1");
  r = financeEnviarAviso(*db_, e_, {}, alerta, "S", "B", true, sin, "invoice", "42");
  EXPECT_EQ((*r)["duplicado"], true);
  EXPECT_EQ((*r)["msg"], "Este mismo aviso ya se registró hoy por «Correo sin servidor» a otro@x.test. No se manda otra "
                         "vez: está en Mensajes enviados con su resultado.");
  EXPECT_EQ(filas(), 1);
  // The next day it may be tried again.
  ahora_ += std::chrono::hours(24);
  r = financeEnviarAviso(*db_, e_, {}, alerta, "S", "B", false, sin, "invoice", "42");
  EXPECT_FALSE(r->contains("duplicado"));
  EXPECT_EQ(filas(), 2);

  // Cooldown: a delivery 2 days 23 hours ago refuses; 3 days and a minute
  // lets it go (the sender fails here, but the cooldown did not stop it).
  const auto otro = leer(canal("email", "Otro"));
  ASSERT_TRUE(db_->exec("INSERT INTO finance_message (channel_id, channel, ref_type, ref_id, status, idem_key, "
                        "created_at, sent_at) VALUES (?, 'Otro', 'alerta', '5', 'enviado', 'k1', ?, ?)",
                        {otro.ID, localDateTime(ahora_ - std::chrono::hours(71)),
                         localDateTime(ahora_ - std::chrono::hours(71))})
                  .has_value());
  r = financeEnviarAviso(*db_, e_, {}, alerta, "S", "B", false, otro, "alerta", "5");
  EXPECT_EQ((*r)["cooldown"], true);
  EXPECT_TRUE((*r)["msg"].get<std::string>().starts_with("Ya se le avisó por «Otro» el "));
  ahora_ += std::chrono::hours(1) + std::chrono::minutes(1);
  r = financeEnviarAviso(*db_, e_, {}, alerta, "S", "B", false, otro, "alerta", "5");
  EXPECT_FALSE(r->contains("cooldown"));
  EXPECT_TRUE(r->contains("id"));
}

TEST_F(Avisos, UnknownKindAndTemplates) {
  const auto raro = leer(canal("Email", "Mayúscula"));
  auto r = financeEnviarAviso(*db_, e_, {}, json{{"party_id", 7}}, "S", "B", false, raro, "alerta", "9");
  EXPECT_EQ((*r)["msg"], "No se pudo enviar por «Mayúscula»: tipo de canal desconocido: \"Email\"");
  auto [asunto, cuerpo] = finPlantillaAviso(
      *db_,
      json{{"kind", "pagar_retencion_pendiente"}, {"party", "Prov"}, {"amount", "12.00"},
           {"metricas", {{"periodo", "202603"}, {"base", 1500000}, {"iva", 240000.5}, {"comprobantes", 3}}}},
      "email");
  EXPECT_EQ(asunto, "Comprobante de retención de IVA — marzo 2026");
  EXPECT_NE(cuerpo.find("Base imponible: 1500000.00\nIVA: 240000.50\nRetenido: 12.00\nComprobantes: 3\n"),
            std::string::npos);
  EXPECT_TRUE(cuerpo.ends_with("Saludos,\nMi Empresa"));
}

}  // namespace
}  // namespace kovra::notify
