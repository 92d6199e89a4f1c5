#include "services/digitalinvoice/provider.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/digitalinvoice/secretos.h"
#include "services/digitalinvoice/unidigital.h"

namespace kovra::digitalinvoice {
namespace {

TEST(Fabrica, SoloCodigosExactos) {
  struct Caso {
    const char* code;
    bool ok;
  } casos[] = {{"unidigital", true}, {"THKA", false}, {" thka", false}, {"", false}, {"Unidigital", false}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.code);
    auto p = NuevoProveedorActivo(c.code, ProviderConfig{});
    EXPECT_EQ(p.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(p.error().message(), std::string("proveedor de facturación digital no soportado: ") + c.code);
    }
  }
  // Unidigital is built even without an address or a token.
  auto u = NuevoProveedorActivo("unidigital", ProviderConfig{});
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ((*u)->Codigo(), "unidigital");
  EXPECT_EQ((*u)->Nombre(), "Unidigital");
}

TEST(Registro, QuitaSoloElCodigoRegistrado) {
  auto a = NuevoProveedorActivo("unidigital", ProviderConfig{});
  ASSERT_TRUE(a.has_value());
  RegistrarPorTenant("emp-r", std::shared_ptr<DigitalInvoiceProvider>(std::move(*a)));
  DesactivarProveedorPorTenant("emp-r", "thka");
  EXPECT_EQ(codigoRegistrado("emp-r"), "unidigital");
  DesactivarProveedorPorTenant("otra", "unidigital");
  DesactivarProveedorPorTenant("emp-r", "unidigital");
  EXPECT_EQ(codigoRegistrado("emp-r"), "");
}

TEST(Secretos, AtadosALaURLConLaQueSeGuardaron) {
  const std::string clave = "clave-maestra-de-prueba";
  auto s = sellarSecreto(clave, "https://api.imprenta.test/v1", "tok-123");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->starts_with(kPrefijoSecreto));
  EXPECT_EQ(s->find("tok-123"), std::string::npos);
  // Opens for its own address, not for another, nor with another key.
  auto ok = abrirSecreto(clave, "https://api.imprenta.test/v1", *s);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "tok-123");
  auto otra = abrirSecreto(clave, "https://evil.test/v1", *s);
  ASSERT_FALSE(otra.has_value());
  EXPECT_EQ(otra.error().message(),
            "la credencial guardada pertenece a otra URL base: vuelva a escribirla para la URL nueva");
  EXPECT_FALSE(abrirSecreto("otra-clave", "https://api.imprenta.test/v1", *s).has_value());
  EXPECT_EQ(urlDeSecreto(clave, *s), "https://api.imprenta.test/v1");
  // An older value in clear reads as it stands; an empty secret stays empty.
  EXPECT_EQ(*abrirSecreto(clave, "https://x.test", "plano"), "plano");
  EXPECT_EQ(*sellarSecreto(clave, "https://x.test", ""), "");
  // A tampered seal does not open.
  std::string roto = *s;
  const std::size_t i = kPrefijoSecreto.size() + 8;  // well inside the ciphertext
  roto[i] = roto[i] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(abrirSecreto(clave, "https://api.imprenta.test/v1", roto).has_value());
}

TEST(Secretos, ConfigGuardadaIdaYVuelta) {
  ProviderConfig c;
  c.Code = "unidigital";
  c.BaseURL = "https://u.test";
  c.BearerToken = "secreto";
  c.SerieStrongID = "S1";
  auto g = configParaGuardar("k", c);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->find("secreto"), std::string::npos);
  auto l = configGuardada("k", *g);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->BearerToken, "secreto");
  EXPECT_EQ(l->SerieStrongID, "S1");
  EXPECT_FALSE(configGuardada("k", "[1,2]").has_value());
  // A stored row nested past the wire limit is damaged, never walked.
  auto hondo = configGuardada("k", R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}");
  ASSERT_FALSE(hondo.has_value());
  EXPECT_EQ(hondo.error().message(), "config_json dañado");
}

TEST(Base64, IdaYVuelta) {
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    auto d = desdeBase64(base64(s));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, s);
  }
}

TEST(Unidigital, Mapeo) {
  ProviderConfig cfg;
  cfg.SerieStrongID = "SER";
  cfg.SucursalID = "SUC";
  DatosDocumento d;
  d.Tipo = "FA";
  d.Numero = 1001;
  d.Moneda = "VES";
  d.TasaCambio = 40;
  d.Subtotal = 20;
  d.IVA = 3.2;
  d.Total = 23.2;
  d.TotalFinal = 23.2;
  DetalleItem l;
  l.Descripcion = "Tornillo";
  l.Nombre = "no se envía";
  l.Cantidad = 2;
  l.PrecioUnitario = 10;
  l.PorcentajeIVA = 16;
  l.CodigoImpuesto = "G";
  l.DescuentoPct = 50;  // the line amounts ignore the discount
  d.Detalles.push_back(l);
  auto j = mapearDocumento(cfg, d);
  EXPECT_EQ(j["SerieStrongId"], "SER");
  EXPECT_EQ(j["SucursalStrongId"], "SUC");
  EXPECT_EQ(j["Number"], 1001);
  EXPECT_EQ(j["EmissionDateAndTime"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["Details"][0]["Amount"], 20.0);
  EXPECT_DOUBLE_EQ(j["Details"][0]["TaxAmount"].get<double>(), 3.2);
  EXPECT_EQ(j["Details"][0]["Description"], "Tornillo");
  EXPECT_EQ(j["Details"][0]["ProductType"], 1);
  // Bolívar amounts are the document amounts times the rate, whatever the currency.
  EXPECT_DOUBLE_EQ(j["SubtotalVES"].get<double>(), 800);
  EXPECT_DOUBLE_EQ(j["GrandTotalVES"].get<double>(), 928);
  EXPECT_TRUE(j["Payments"].is_array());
  EXPECT_TRUE(j["Payments"].empty());
  d.Detalles.clear();
  d.TasaCambio = 0;
  auto v = mapearDocumento(cfg, d);
  EXPECT_TRUE(v["Details"].is_array() && v["Details"].empty());
  EXPECT_EQ(v["TotalVES"], 0.0);
}

TEST(Respuestas, ClavesSinDistinguirMayusculas) {
  auto j = nlohmann::json::parse(R"({"Result":"x","HasErrors":true,"n":2})");
  EXPECT_EQ(textoCI(j, "result"), "x");
  EXPECT_TRUE(flagCI(j, "haserrors"));
  EXPECT_EQ(numeroCI(j, "N"), 2);
  EXPECT_EQ(textoCI(j, "falta"), "");
}

}  // namespace
}  // namespace kovra::digitalinvoice
