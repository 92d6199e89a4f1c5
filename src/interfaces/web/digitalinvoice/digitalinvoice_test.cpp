#include "interfaces/web/digitalinvoice/digitalinvoice.h"

#include <gtest/gtest.h>

#include "interfaces/web/digitalinvoice/interno.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/test_support.h"
#include "services/digitalinvoice/secretos.h"
#include "services/upload/upload.h"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace kovra::web {
namespace {

TEST(PorcentajeDeTexto, LeeElNumeroInicial) {
  struct Caso {
    const char* t;
    double want;
  } casos[] = {{"16%", 16},   {" 8,00 ", 8},  {"31", 31},     {"", 0},       {"%", 0},   {"abc", 0},
               {"12.5 %", 12.5}, {"-3", -3}, {"1e1x", 10},   {"16 % %", 16}, {".", 0},   {"7.", 7}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.t);
    EXPECT_DOUBLE_EQ(porcentajeDeTexto(c.t), c.want);
  }
}

TEST(TipoDocDeRIF, PrimeraLetraConocidaOV) {
  struct Caso {
    const char* rif;
    const char* want;
  } casos[] = {{"j-12345678-9", "J"}, {" G200", "G"}, {"x123", "V"}, {"12345678", "V"}, {"", "V"}, {"E-1", "E"}, {"p1", "P"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rif);
    EXPECT_EQ(diTipoDocDeRIF(c.rif), c.want);
  }
}

TEST(FechaDeTexto, FormasConocidasEnHoraLocal) {
  EXPECT_EQ(fechaHoraLocal(fechaDeTexto("2026-03-04", {})), "2026-03-04 00:00:00");
  EXPECT_EQ(fechaHoraLocal(fechaDeTexto("2026-03-04 10:20:30", {})), "2026-03-04 10:20:30");
  EXPECT_EQ(fechaHoraLocal(fechaDeTexto("04-03-2026", {})), "2026-03-04 00:00:00");
  // Caracas is UTC-4 in the tests.
  EXPECT_EQ(fechaHoraLocal(fechaDeTexto("2026-03-04T14:00:00Z", {})), "2026-03-04 10:00:00");
  EXPECT_EQ(fechaHoraLocal(fechaDeTexto("2026-03-04T14:00:00-04:00", {})), "2026-03-04 14:00:00");
  EXPECT_EQ(di::rfc3339(fechaDeTexto("2026-03-04T14:00:00Z", {})), "2026-03-04T14:00:00Z");
  // Unreadable: the instant the caller gives (its clock's now).
  const di::Instante reloj = std::chrono::sys_days{std::chrono::year{2027} / 1 / 2};
  EXPECT_EQ(fechaDeTexto("ayer", reloj), reloj);
}

TEST(Ajustes, URLAceptable) {
  struct Caso {
    const char* url;
    bool ok;
  } casos[] = {{"https://api.x.test", true},      {"HTTPS://api.x.test/v1?a=1", true}, {"https://", false},
               {"https:///x", false},             {"api.x.test", false},               {"ftp://x.test", false},
               {"http://api.x.test", false},      {"http://127.0.0.1:8080/api", true}, {"http://localhost", true},
               {"http://[::1]:9/", true},         {"http://127.0.0.1.evil.test", false},
               {"https://user@evil.test", false}, {"  ", false},
               // Link-local and cloud-metadata addresses, whatever the scheme.
               {"https://169.254.169.254/latest", false}, {"http://169.254.169.254/", false},
               {"https://[fe80::1]/", false},      {"https://metadata.google.internal/", false},
               {"file:///etc/passwd", false},      {"gopher://127.0.0.1/", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(diURLAceptable(c.url), c.ok);
  }
}

TEST(Ajustes, CombinarYValidar) {
  di::ProviderConfig guardada;
  guardada.Code = "unidigital";
  guardada.BaseURL = "https://u.test";
  guardada.BearerToken = "viejo";
  guardada.SerieStrongID = "S";
  guardada.SucursalID = "SUC";
  // A blank secret keeps the stored one; a blank plain field clears it.
  auto c = diCombinarConfig("unidigital", {{"base_url", "https://u.test"}, {"serie_id", "S2"}}, guardada);
  EXPECT_EQ(c.cfg.BearerToken, "viejo");
  EXPECT_EQ(c.cfg.SerieStrongID, "S2");
  EXPECT_EQ(c.cfg.SucursalID, "");
  EXPECT_EQ(c.cfg.Name, "Unidigital (Corporación Unidigital 1220 C.A.)");
  EXPECT_TRUE(c.secretosPerdidos.empty());
  // Another address: the stored secret does not follow it.
  c = diCombinarConfig("unidigital", {{"base_url", "https://otra.test"}, {"serie_id", "S"}}, guardada);
  EXPECT_EQ(c.cfg.BearerToken, "");
  EXPECT_EQ(c.secretosPerdidos, std::vector<std::string>{"Bearer Token"});
  // ...unless it is typed again.
  c = diCombinarConfig("unidigital", {{"base_url", "https://otra.test"}, {"bearer_token", " nuevo "}}, guardada);
  EXPECT_EQ(c.cfg.BearerToken, "nuevo");
  EXPECT_TRUE(c.secretosPerdidos.empty());

  di::ProviderConfig t;
  t.BaseURL = "https://t.test";
  auto v = diValidarConfig("thka", t);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), "a The Factory HKA (TFHKA) le faltan datos: Usuario de API, Clave de API");
  EXPECT_EQ(v.error().status(), 400);
  EXPECT_EQ(diValidarConfig("otra", {}).error().message(), "el proveedor «otra» no está en el catálogo");
  EXPECT_EQ(diNombreModo(""), "Facturación por impresora fiscal");
  EXPECT_EQ(diNombreModo("thka"), "The Factory HKA (TFHKA)");
  EXPECT_EQ(diNombreModo("zz"), "zz");
}

// A company database with every migration, and a server around it.
class ConBase : public ::testing::Test {
 protected:
  void SetUp() override {
    auto run = test::aplicarMigraciones(base_.db(), [](std::string_view) { return true; });
    ASSERT_TRUE(run.has_value()) << run.error().message();
    s_ = test::servidorDePrueba(base_.db());
    s_->config.MasterKey = "clave-de-prueba";
  }
  void sql(const std::string& q) {
    auto r = base_.db()->exec(q);
    ASSERT_TRUE(r.has_value()) << q << ": " << r.error().message();
  }
  // Invoice `n` (row id `id`) of customer `cliente`, with the lines given.
  void factura(int id, int n, int cliente, const std::string& rif, const std::string& lineas, double tasa = 36.5) {
    sql(fmt::format("INSERT INTO invoice (id, invoice_id, customer_id, date, total_amount, total_vat_amnt, invoice, "
                    "sales_by, invoice_details, status, payment_type, customer_rif, currency_code, exchange_rate, "
                    "igtf_amount, is_credit) VALUES ({0}, {1}, {2}, '2026-03-04', 116, 16, {1}, '1', '', 1, 1, '{3}', "
                    "'usd', {4}, 2, 1)",
                    id, n, cliente, rif, tasa));
    if (!lineas.empty()) sql(lineas);
  }
  test::BaseTemporal base_;
  std::unique_ptr<Server> s_;
};

TEST_F(ConBase, DocumentoPorBandasDeIVA) {
  sql("INSERT INTO customer_information (customer_id, customer_name, customer_address, address2, customer_mobile, "
      "phone, customer_email, email_address, status, rif) VALUES (7, 'Ana', '', 'Calle 2', '', '0212', '', "
      "'ana@x.test', 1, 'j-1234')");
  sql("INSERT INTO product_information (product_id, product_name, price, cost, status, item_type) VALUES "
      "('SV', 'Servicio', '0', 0, 1, 'Servicio')");
  // Net of each line: quantity × rate less the discount.
  //   A 2 × 50 at 16%, 10% off  → 90  (general)
  //   B 1 × 10 at "8,00"        → 10  (reduced)
  //   C 1 × 20 at 31            → 20  (luxury)
  //   D 1 × 100, VAT 16 of 116  → 100 (general, 16 % recovered)
  //   E 1 × 5 at 5 %            → 5   (code E, not exempt, counted exempt)
  //   SV 1 × 7, no VAT          → 7   (exempt, a service)
  factura(1, 1001, 7, "V999",
          "INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, rate, total_price, "
          "vat_amnt, vat_amnt_per, discount_per, discount_pct, status) VALUES "
          "('a', '1', 'A', 2, 50, 104.4, 14.4, '16%', '10', 0, 1), "
          "('b', '1', 'B', 1, 10, 10.8, 0.8, '8,00', '', 0, 1), "
          "('c', '1', 'C', 1, 20, 26.2, 6.2, '31', NULL, 0, 1), "
          "('d', '1', 'D', 1, 100, 116, 16, '', '', 0, 1), "
          "('e', '1', 'E', 1, 5, 5.25, 0.25, '5', '', 0, 1), "
          "('f', '1', 'SV', 1, 7, 7, 0, NULL, '', 0, 1)");
  auto d = diCargarDocumento(*s_, *base_.db(), "1001", 55);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->Tipo, "FA");
  EXPECT_EQ(d->Numero, 55);
  EXPECT_EQ(d->ReferenciaSistema, "1001");
  EXPECT_EQ(d->Moneda, "USD");
  EXPECT_EQ(d->TasaCambio, 36.5);
  EXPECT_EQ(d->TipoPago, "Crédito");
  EXPECT_EQ(d->Cliente.Nombre, "Ana");
  EXPECT_EQ(d->Cliente.FiscalRegistry, "j-1234");
  EXPECT_EQ(d->Cliente.TipoDocFiscal, "J");
  EXPECT_EQ(d->Cliente.Direccion, "Calle 2");
  EXPECT_EQ(d->Cliente.Telefono, "0212");
  EXPECT_EQ(d->Cliente.Email, "ana@x.test");
  ASSERT_EQ(d->Detalles.size(), 6u);
  struct Want {
    const char* code;
    double pct;
    bool exento;
    int tipo;
  } want[] = {{"G", 16, false, 1}, {"R", 8, false, 1}, {"A", 31, false, 1},
              {"G", 16, false, 1}, {"E", 5, false, 1}, {"E", 0, true, 2}};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d->Detalles[i].CodigoImpuesto, want[i].code);
    EXPECT_NEAR(d->Detalles[i].PorcentajeIVA, want[i].pct, 1e-9);
    EXPECT_EQ(d->Detalles[i].EsExento, want[i].exento);
    EXPECT_EQ(d->Detalles[i].TipoProducto, want[i].tipo);
  }
  EXPECT_DOUBLE_EQ(d->BaseImponible, 190);
  EXPECT_DOUBLE_EQ(d->BaseReducida, 10);
  EXPECT_DOUBLE_EQ(d->BaseSuntuario, 20);
  EXPECT_DOUBLE_EQ(d->MontoExento, 12);
  EXPECT_DOUBLE_EQ(d->Subtotal, 232);
  EXPECT_EQ(d->IVA, 16);
  EXPECT_EQ(d->Total, 116);
  EXPECT_EQ(d->TotalFinal, 116);
  EXPECT_EQ(d->IGTF, 2);
}

TEST_F(ConBase, DocumentoErroresYLineasPorNumero) {
  // Without a customer: "Cliente POS" and the invoice's own RIF; lines kept
  // under the invoice number are still found.
  factura(2, 1002, 0, "V1",
          "INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, rate, status) "
          "VALUES ('x', '1002', 'P', 1, 3, 1)");
  auto d = diCargarDocumento(*s_, *base_.db(), "1002", 1002);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->Cliente.Nombre, "Cliente POS");
  EXPECT_EQ(d->Cliente.FiscalRegistry, "V1");
  EXPECT_EQ(d->Detalles.size(), 1u);

  factura(3, 1003, 0, "", "");
  EXPECT_EQ(diCargarDocumento(*s_, *base_.db(), "1003", 1).error().message(),
            "la factura 1003 no tiene RIF de cliente: una factura fiscal no se puede emitir sin él");
  factura(4, 1004, 0, "V2", "");
  EXPECT_EQ(diCargarDocumento(*s_, *base_.db(), "1004", 1).error().message(),
            "la factura 1004 no tiene renglones: no hay documento fiscal que emitir");
  EXPECT_TRUE(diCargarDocumento(*s_, *base_.db(), "999", 1).error().message().starts_with("factura inexistente: "));
}

TEST_F(ConBase, EncolarNuncaTocaUnaFilaEnviada) {
  factura(5, 1005, 0, "V5", "");
  auto estado = [&](int n) {
    auto v = base_.db()->scalar(fmt::format(
        "SELECT id || '|' || status || '|' || intentos || '|' || por_conciliar FROM digital_invoice_log WHERE invoice_id = {}",
        n));
    return (v && *v) ? (*v)->text() : std::string("ninguna");
  };
  // No active printer: nothing is queued.
  diEnqueueVenta(*s_, base_.db(), "default", "1005");
  EXPECT_EQ(estado(1005), "ninguna");
  di::ProviderConfig c;
  c.Code = "unidigital";
  c.BaseURL = "https://u.test";
  c.BearerToken = "t";
  c.SerieStrongID = "S";
  ASSERT_TRUE(diGuardarConfig(*s_, base_.db().get(), "default", c).has_value());
  ASSERT_TRUE(diActivarEnBase(base_.db(), "default", "unidigital").has_value());
  // An invoice that does not exist: nothing.
  diEnqueueVenta(*s_, base_.db(), "default", "4040");
  EXPECT_EQ(estado(4040), "ninguna");
  diEnqueueVenta(*s_, base_.db(), "default", "1005");
  EXPECT_EQ(estado(1005), "1|pending|0|0");
  // A failed row comes back to pending with its attempts cleared, same row,
  // and its reconciliation mark kept.
  sql("UPDATE digital_invoice_log SET status = 'failed', intentos = 8, por_conciliar = 1");
  diEnqueueVenta(*s_, base_.db(), "default", "1005");
  EXPECT_EQ(estado(1005), "1|pending|0|1");
  // A sent row is never touched.
  sql("UPDATE digital_invoice_log SET status = 'sent', intentos = 3, por_conciliar = 0");
  diEnqueueVenta(*s_, base_.db(), "default", "1005");
  EXPECT_EQ(estado(1005), "1|sent|3|0");

  // The stored settings hold the token sealed; reading opens it.
  auto guardado = base_.db()->scalar("SELECT config_json FROM digital_invoice_config");
  ASSERT_TRUE(guardado && *guardado);
  EXPECT_EQ((*guardado)->text().find("\"t\""), std::string::npos);
  auto mapa = diConfiguracionesDeEmpresa(*s_, base_.db().get(), "default");
  EXPECT_EQ(mapa["unidigital"].BearerToken, "t");
  // Activating another printer switches this one off in the same step.
  c.Code = "thka";
  ASSERT_TRUE(diGuardarConfig(*s_, base_.db().get(), "default", c).has_value());
  auto apagadas = diActivarEnBase(base_.db(), "default", "thka");
  ASSERT_TRUE(apagadas.has_value());
  EXPECT_EQ(*apagadas, std::vector<std::string>{"Unidigital (Corporación Unidigital 1220 C.A.)"});
  EXPECT_EQ(*diProveedorActivoEnBase(base_.db().get(), "default"), "thka");
}

TEST(Archivo, EnlacesYBase64) {
  struct Caso {
    const char* url;
    const char* want;
  } casos[] = {{" https://x.test/a.pdf ", "https://x.test/a.pdf"}, {"http://x.test/a", "http://x.test/a"},
               {"ftp://x.test/a.pdf", ""}, {"https://x.test/a b.pdf", ""}, {"https://x.test/\"a", ""},
               {"https:///a.pdf", ""}, {"javascript:alert(1)", ""}, {"", ""}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(diURLSegura(c.url), c.want);
  }
  const std::string b64 = di::base64("%PDF-1.4 hola");
  auto a = diDecodificarPDF(b64);
  auto b = diDecodificarPDF("data:application/pdf;base64," + b64.substr(0, 4) + "\r\n" + b64.substr(4));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, "%PDF-1.4 hola");
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(diDecodificarPDF("no es base64!").error().message().starts_with("el pdf_base64 del proveedor no es base64 válido: "));
  EXPECT_EQ(numeroComoEntero("FA-00-1234"), 1234);
  EXPECT_EQ(numeroComoEntero("sin"), 0);
}

TEST_F(ConBase, ArchivoSinMediasCopias) {
  s_->uploadMgr = std::make_shared<upload::Manager>((base_.dir() / "uploads").string());
  sql("INSERT INTO company_information (company_id, company_name, email, address, mobile, website, status) "
      "VALUES ('1', 'Mi Empresa', '', '', '', '', 1)");
  EXPECT_EQ(diGuardarContenido(*s_, *base_.db(), 7, "<html>error</html>").error().message(),
            "lo que devolvió la imprenta no es un PDF");
  auto g = diGuardarContenido(*s_, *base_.db(), 7, "%PDF-1.4 copia");
  ASSERT_TRUE(g.has_value()) << g.error().message();
  EXPECT_TRUE(g->first.find("/documentos/fiscales/factura-7-") != std::string::npos) << g->first;
  const auto carpeta = std::filesystem::path(g->second).parent_path();
  int archivos = 0;
  for (const auto& e : std::filesystem::directory_iterator(carpeta)) {
    ++archivos;
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
  }
  EXPECT_EQ(archivos, 1);
  EXPECT_TRUE(std::filesystem::exists(base_.dir() / "uploads" / g->first));

  // The first recorded path wins; a copy already recorded is not redone.
  sql("INSERT INTO digital_invoice_log (invoice_id, company_id, addon_code, nro_documento, tipo_documento, serie, "
      "status) VALUES (7, 'default', 'x', 7, 'FA', '', 'sent')");
  diArchivarPDF(*s_, base_.db().get(), base_.db().get(), "default", 7, "", di::base64("%PDF-1.4 copia"));
  auto ruta = base_.db()->scalar("SELECT pdf_path FROM digital_invoice_log WHERE invoice_id = 7");
  ASSERT_TRUE(ruta && *ruta);
  EXPECT_EQ((*ruta)->text(), g->first);
  EXPECT_TRUE(std::filesystem::exists(base_.dir() / "uploads" / g->first));
}

TEST_F(ConBase, EstadosPorLotes) {
  // 450 distinct numbers (and repeats, and a 0) come back whole.
  std::string ins = "INSERT INTO digital_invoice_log (invoice_id, company_id, addon_code, nro_documento, "
                    "tipo_documento, serie, status, nro_control) VALUES ";
  std::vector<std::int64_t> nums{0};
  for (int i = 1; i <= 450; ++i) {
    ins += fmt::format("{}({}, 'default', 'x', {}, 'FA', '', 'sent', {})", i > 1 ? ", " : "", i, i, i);
    nums.push_back(i);
    nums.push_back(i);
  }
  sql(ins);
  auto docs = diDocsDeFacturas(base_.db().get(), "default", nums);
  EXPECT_EQ(docs.size(), 450u);
  auto j = diJSONDoc(12, docs[12]);
  EXPECT_EQ(j["control"], "12");
  EXPECT_EQ(j["tiene"], true);
  diDocFila f;
  f.Estado = "failed";
  f.Error = "x";
  f.PDF = "ftp://x.test/a.pdf";
  j = diJSONDoc(5, f);
  EXPECT_EQ(j["pdf"], "");
  EXPECT_EQ(j["tiene"], true);
  f.PDFPath = "EMP1/documentos/fiscales/factura-5.pdf";
  EXPECT_EQ(diJSONDoc(5, f)["pdf"], "/invoice/fiscal/5");
  EXPECT_TRUE(diDocsDeFacturas(base_.db().get(), "otra", nums).empty());
}

}  // namespace
}  // namespace kovra::web

namespace kovra::web {
namespace {

TEST_F(ConBase, ContingenciaDeUnaEmpresaSinPeticion) {
  // Four contingency invoices and one ordinary one; states of company
  // "default" only: 1002 sent (text control), 1003 failed, 1004 pending with
  // control 0; 1001 never queued. A row of another company is not read.
  for (int n : {1001, 1002, 1003, 1004})
    sql(fmt::format("INSERT INTO invoice (id, invoice_id, customer_id, date, total_amount, total_vat_amnt, invoice, "
                    "sales_by, invoice_details, status, payment_type, control_no, series, customer_rif) VALUES ({0}, "
                    "{0}, 1, '2026-03-0{1}', 116, 16, {0}, '1', '', 1, 1, 'CONT-T1-{0}', 'CONT', 'V1')",
                    n, n - 1000));
  sql("INSERT INTO invoice (id, invoice_id, customer_id, date, total_amount, invoice, sales_by, invoice_details, "
      "status, payment_type, series) VALUES (2000, 2000, 1, '2026-03-01', 5, 2000, '1', '', 1, 1, 'FACT')");
  sql("INSERT INTO digital_invoice_log (invoice_id, company_id, addon_code, nro_documento, tipo_documento, status, "
      "nro_control, nro_control_texto, error_message) VALUES (1002, 'default', 'thka', 1002, 'FA', 'sent', 7, "
      "' 00-7 ', NULL), (1003, 'default', 'thka', 1003, 'FA', 'failed', NULL, NULL, 'sin RIF'), (1004, 'default', "
      "'thka', 1004, 'FA', 'pending', 0, NULL, NULL), (1001, 'otra', 'thka', 1001, 'FA', 'sent', 9, NULL, NULL)");
  auto* b = base_.db().get();

  auto r = contingenciaResumen(*s_, b, "default");
  EXPECT_EQ(r.pendientes, 2);  // never queued, and pending
  EXPECT_EQ(r.rechazadas, 1);
  std::vector<std::int64_t> orden;
  for (const auto& f : r.filas) orden.push_back(f.Invoice);
  EXPECT_EQ(orden, (std::vector<std::int64_t>{1004, 1003, 1001, 1002}));  // untransmitted first, highest first
  EXPECT_EQ(r.filas[3].NroControl, "00-7");
  EXPECT_TRUE(r.filas[3].Transmitida);
  EXPECT_EQ(r.filas[0].NroControl, "");
  EXPECT_EQ(r.filas[1].ErrorDI, "sin RIF");
  EXPECT_EQ(r.filas[2].EstadoDI, "");
  EXPECT_DOUBLE_EQ(r.filas[2].Base, 100);

  auto rango = contingenciaRelacion(*s_, b, "default", "2026-03-02", " 2026-03-03 ", 0);
  ASSERT_TRUE(rango.has_value()) << rango.error().message();
  ASSERT_EQ(rango->size(), 2u);
  EXPECT_EQ((*rango)[0].Invoice, 1002);
  EXPECT_EQ(contingenciaRelacion(*s_, b, "default", "", "", 1)->size(), 1u);
  EXPECT_EQ(contingenciaRelacion(*s_, nullptr, "default", "", "", 1).error().message(),
            "base de la empresa no disponible");
  EXPECT_TRUE(contingenciaResumen(*s_, nullptr, "default").filas.empty());
}

TEST_F(ConBase, EntregaCanalYTextoDelCorreo) {
  // No channel yet; then the first active e-mail channel by name.
  auto sin = diCanalEntrega(*s_, *base_.db(), 0);
  EXPECT_EQ(sin.error().message(), "no hay ningún canal de correo activo: Configuración > Canales de aviso");
  for (const char* fila : {"('sms', 'A SMS', 1)", "('email', 'Zeta', 1)", "('email', 'Beta', 1)", "('email', 'Alfa', 0)"})
    sql(std::string("INSERT INTO notify_channel (kind, name, is_active, created_at, updated_at) VALUES ") +
        std::string(fila).insert(std::string(fila).size() - 1, ", '2026-01-01', '2026-01-01'"));
  EXPECT_EQ(diCanalEntrega(*s_, *base_.db(), 0)->Name, "Beta");
  EXPECT_EQ(diCanalEntrega(*s_, *base_.db(), 4).error().message(), "el canal «Alfa» está apagado");
  EXPECT_EQ(diCanalEntrega(*s_, *base_.db(), 1).error().message(),
            "el canal «A SMS» no es de correo: la entrega de facturas sale por correo");
  EXPECT_EQ(diEntregaConfig(base_.db().get()), std::make_pair(false, std::int64_t{0}));
  sql("INSERT INTO fiscal_setting (`key`, `value`) VALUES ('invoice_delivery', '1'), ('invoice_delivery_channel', ' 3 ')");
  EXPECT_EQ(diEntregaConfig(base_.db().get()), std::make_pair(true, std::int64_t{3}));

  // A company without a name signs nothing and says "su proveedor".
  sql("UPDATE company_information SET status = 0");
  auto [asunto, cuerpo] = diCuerpoEntrega(*base_.db(), " 1005 ", "", "2026-03-04", 116, 0, " ", "VES",
                                          "https://p.test/1.pdf", "");
  EXPECT_EQ(asunto, "Factura N° 1005 — su proveedor");
  EXPECT_EQ(cuerpo,
            "Estimado cliente:\n\nSu factura N° 1005 ya fue emitida por su proveedor.\nFecha: 04/03/2026\n"
            "Total: Bs. 116,00\n\nDocumento fiscal (PDF): https://p.test/1.pdf\n\n"
            "Este mensaje lo envía el sistema automáticamente al emitir la factura.\n");
}

TEST_F(ConBase, EntregaSinNadaQueEntregarOSinCorreo) {
  auto* b = base_.db().get();
  sql("INSERT INTO customer_information (customer_id, customer_name, address2, customer_email, email_address, status) "
      "VALUES (7, 'Ana', '', NULL, '  ', 1)");
  factura(50, 1005, 7, "V1", "");
  EXPECT_EQ(diEntregar(*s_, b, b, "default", 1005, false, false).error().message(),
            "la factura 1005 no salió por facturación digital: no tiene documento fiscal que entregar");
  sql("INSERT INTO digital_invoice_log (invoice_id, company_id, addon_code, nro_documento, tipo_documento, status, "
      "pdf_url) VALUES (1005, 'default', 'cgimprenta', 1005, 'FA', 'sent', 'javascript:alert(1)')");
  EXPECT_EQ(diEntregar(*s_, b, b, "default", 1005, false, false).error().message(),
            "la imprenta digital aún no devuelve un enlace válido para la factura 1005 (estado sent)");
  sql("UPDATE digital_invoice_log SET pdf_url = 'https://p.test/1005.pdf'");
  EXPECT_EQ(diEntregar(*s_, b, b, "default", 1005, false, false).error().message(),
            "no hay ningún canal de correo activo: Configuración > Canales de aviso");
  sql("INSERT INTO notify_channel (kind, name, host, from_address, created_at, updated_at) VALUES ('email', 'C', "
      "'127.0.0.1', 'a@b.test', '2026-01-01', '2026-01-01')");
  EXPECT_EQ(diEntregar(*s_, b, b, "default", 1005, false, false).error().message(),
            "el cliente de la factura 1005 no tiene correo en su ficha: cárguelo en Clientes y vuelva a intentarlo");
  EXPECT_EQ(base_.contar("SELECT COUNT(*) FROM finance_message"), 0);
  EXPECT_EQ(diEntregar(*s_, b, b, "default", 999, false, false).error().message(),
            "la factura 999 no se pudo leer: " + errSinFilas().message());
}

}  // namespace
}  // namespace kovra::web
