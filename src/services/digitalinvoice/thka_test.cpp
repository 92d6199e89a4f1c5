#include "services/digitalinvoice/thka.h"

#include <gtest/gtest.h>

#include "services/digitalinvoice/cgimprenta.h"
#include "services/digitalinvoice/comun.h"

namespace kovra::digitalinvoice {
namespace {

using nlohmann::json;

Instante local(int y, int m, int d, int H, int M, int S) {
  std::tm tm{};
  tm.tm_year = y - 1900, tm.tm_mon = m - 1, tm.tm_mday = d, tm.tm_hour = H, tm.tm_min = M, tm.tm_sec = S;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

DatosDocumento ejemplo() {
  DatosDocumento d;
  d.Tipo = "FA";
  d.Numero = 1234;
  d.Moneda = "ves";
  d.FechaEmision = local(2026, 3, 4, 15, 7, 9);
  d.TipoPago = "Inmediato";
  d.Cliente = {"Comercial Ávila C.A.", "J-12345678-9", " Av. Bolívar 1 ", "0212-5551234", "compras@avila.test", "J"};
  DetalleItem l;
  l.Codigo = "TOR/01";
  l.Nombre = "Tornillo";
  l.Cantidad = 2;
  l.PrecioUnitario = 10;
  l.DescuentoPct = 10;
  l.CodigoImpuesto = " g ";
  d.Detalles.push_back(l);
  return d;
}

// The worked line: 2 × 10 with 10 % off under G gives gross 20.00, discount
// 2.00, net 18.00, VAT 2.88 and total 20.88; field for field.
TEST(MapeoTHKA, ElEjemploCampoPorCampo) {
  ProviderConfig cfg;
  cfg.NumeroSerie = " A ";
  cfg.SucursalID = "SUC-CENTRAL";
  auto doc = armarDocumento(ejemplo(), "01", cfg);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  const json want = json::parse(R"({"Documentoelectronico": {
    "Encabezado": {
      "IdentificacionDocumento": {"TipoDocumento": "01", "NumeroDocumento": "1234", "FechaEmision": "04/03/2026",
        "HoraEmision": "03:07:09 pm", "Anulado": false, "Serie": "A", "TipoDeVenta": "Interna", "Moneda": "VES",
        "TipoDePago": "Inmediato", "Sucursal": "SUC-CE", "TipoTransaccion": "01"},
      "Comprador": {"TipoIdentificacion": "J", "NumeroIdentificacion": "123456789", "RazonSocial": "Comercial Ávila C.A.",
        "Direccion": "Av. Bolívar 1", "Pais": "VE", "Telefono": ["0212-5551234"], "Correo": ["compras@avila.test"]},
      "Totales": {"NroItems": "1", "MontoGravadoTotal": "18.00", "MontoExentoTotal": "0.00", "Subtotal": "18.00",
        "TotalIVA": "2.88", "MontoTotalConIVA": "20.88", "TotalDescuento": "2.00", "SubtotalAntesDescuento": "20.00",
        "ImpuestosSubtotal": [{"CodigoTotalImp": "G", "AlicuotaImp": "16.00", "BaseImponibleImp": "18.00", "ValorTotalImp": "2.88"}],
        "TotalAPagar": "20.88"}},
    "DetallesItems": [{"NumeroLinea": "1", "IndicadorBienoServicio": "1", "Descripcion": "Tornillo", "Cantidad": "2.00",
      "UnidadMedida": "NIU", "PrecioUnitario": "10.00", "PrecioItem": "18.00", "CodigoImpuesto": "G", "TasaIVA": "16.00",
      "ValorIVA": "2.88", "ValorTotalItem": "20.88", "CodigoPLU": "TOR01", "DescuentoMonto": "2.00",
      "PrecioAntesDescuento": "20.00"}]}})");
  EXPECT_EQ(*doc, want) << doc->dump(2);
}

TEST(MapeoTHKA, IGTFExentoYServicio) {
  auto d = ejemplo();
  d.IGTF = 3;
  d.Detalles[0].CodigoImpuesto = "";
  d.Detalles[0].EsExento = true;
  d.Detalles[0].PorcentajeIVA = 16;
  d.Detalles[0].DescuentoPct = 0;
  d.Detalles[0].TipoProducto = 2;
  auto doc = armarDocumento(d, "01", {});
  ASSERT_TRUE(doc.has_value());
  const json& tot = (*doc)["Documentoelectronico"]["Encabezado"]["Totales"];
  const json& it = (*doc)["Documentoelectronico"]["DetallesItems"][0];
  EXPECT_EQ(it["CodigoImpuesto"], "E");
  EXPECT_EQ(it["TasaIVA"], "0.00");
  EXPECT_EQ(it["IndicadorBienoServicio"], "2");
  EXPECT_EQ(it["UnidadMedida"], "ZZ");
  EXPECT_FALSE(it.contains("DescuentoMonto"));
  EXPECT_EQ(tot["TotalIVA"], "0.00");
  ASSERT_EQ(tot["ImpuestosSubtotal"].size(), 2u);
  EXPECT_EQ(tot["ImpuestosSubtotal"][0]["CodigoTotalImp"], "E");
  EXPECT_EQ(tot["ImpuestosSubtotal"][1], json::parse(R"({"CodigoTotalImp":"IGTF","AlicuotaImp":"3.00","BaseImponibleImp":"100.00","ValorTotalImp":"3.00"})"));
  EXPECT_EQ(tot["MontoTotalConIVA"], "20.00");
  EXPECT_EQ(tot["TotalAPagar"], "23.00");
  EXPECT_FALSE(tot.contains("TotalDescuento"));
}

TEST(MapeoTHKA, RechazosAntesDeEnviar) {
  struct Caso {
    const char* nombre;
    std::function<void(DatosDocumento&)> cambio;
    std::string tipo, msg;
  } casos[] = {
      {"sin número", [](DatosDocumento& d) { d.Numero = 0; }, "01", "el documento no tiene número correlativo con el que emitirse"},
      {"en dólares", [](DatosDocumento& d) { d.Moneda = "usd"; }, "01",
       "The Factory HKA emite por esta vía en bolívares (VES) y la factura está en USD: no se puede emitir por esta imprenta"},
      {"nota sin fecha", [](DatosDocumento& d) { d.DocumentoAfectado = "1200"; d.DocumentoAfectadoMonto = 5; }, "02",
       "la nota necesita la fecha de la factura afectada: The Factory HKA la imprime en el documento"},
      {"nota con letra", [](DatosDocumento& d) { d.DocumentoAfectado = "12A"; }, "03",
       "la nota necesita el número de la factura que afecta (solo dígitos)"},
      {"sin RIF", [](DatosDocumento& d) { d.Cliente.FiscalRegistry = " -. "; }, "01",
       "la factura no tiene RIF de cliente: una factura fiscal no se puede emitir sin él"},
      {"letra X", [](DatosDocumento& d) { d.Cliente.FiscalRegistry = "X1234"; }, "01",
       "el documento de identidad del cliente «X1234» debe empezar por V, E, P, J, G o C"},
      {"20 dígitos", [](DatosDocumento& d) { d.Cliente.FiscalRegistry = "V12345678901234567890"; }, "01",
       "el documento de identidad del cliente «V12345678901234567890» excede los 19 dígitos que admite The Factory HKA"},
      {"sin dirección", [](DatosDocumento& d) { d.Cliente.Direccion = " "; }, "01",
       "el cliente «Comercial Ávila C.A.» no tiene dirección fiscal en su ficha: The Factory HKA la exige"},
      {"sin renglones", [](DatosDocumento& d) { d.Detalles.clear(); }, "01", "la factura no tiene renglones que emitir"},
      {"precio cero", [](DatosDocumento& d) { d.Detalles[0].PrecioUnitario = 0; }, "01",
       "el renglón 1 (Tornillo) tiene precio cero: The Factory HKA no admite renglones a precio cero"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto d = ejemplo();
    c.cambio(d);
    auto r = armarDocumento(d, c.tipo, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.msg);
    EXPECT_TRUE(esRechazo(r.error()));
  }
  // A RIF of digits with the type letter given apart.
  auto d = ejemplo();
  d.Cliente.FiscalRegistry = "12345678";
  d.Cliente.TipoDocFiscal = "v";
  auto ok = armarDocumento(d, "01", {});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["Documentoelectronico"]["Encabezado"]["Comprador"]["TipoIdentificacion"], "V");
  EXPECT_EQ((*ok)["Documentoelectronico"]["Encabezado"]["Comprador"]["NumeroIdentificacion"], "12345678");
}

TEST(MapeoTHKA, TextosAuxiliares) {
  EXPECT_EQ(tipoDePago(""), "Inmediato");
  EXPECT_EQ(tipoDePago("Crédito"), "Crédito");
  EXPECT_EQ(tipoDePago("a 30 días"), "Crédito");
  EXPECT_EQ(tipoDePago("CONTADO"), "Inmediato");
  EXPECT_EQ(tipoDePago("otro"), "Inmediato");
  EXPECT_EQ(codigoPLU(" AB/c 1.2_3-x "), "ABc1.2_3-x");
  EXPECT_EQ(monto(-0.004), "0.00");
  EXPECT_EQ(monto(1.005), "1.00");  // 100.49999… rounds down
  EXPECT_EQ(monto(std::nan("")), "0.00");
  EXPECT_EQ(cortarCP("ÁÉÍÓÚ", 3), "ÁÉÍ");
}

TEST(RespuestasTHKA, TokenErroresYControl) {
  EXPECT_EQ(extraerToken("  aaa.bbb.ccc "), "aaa.bbb.ccc");
  EXPECT_EQ(extraerToken(R"({"resultado": {"accessToken": "  t1  "}})"), "t1");
  EXPECT_EQ(extraerToken(R"("t2")"), "t2");
  EXPECT_EQ(extraerToken(R"({"otro": 1})"), "");
  EXPECT_EQ(extraerToken(""), "");

  auto e = errorDeRespuestaTHKA(200, R"({"codigo": 201, "mensaje": "x"})");
  EXPECT_EQ(e.message(), "The Factory HKA (código 201): x");
  EXPECT_TRUE(esRechazo(e));
  e = errorDeRespuestaTHKA(400, R"({"mensaje": "Datos inválidos", "validaciones": [{"descripción": "RIF mal"}, {"otro": "y"}]})");
  EXPECT_EQ(e.message(), "The Factory HKA (código 400): Datos inválidos — RIF mal");
  e = errorDeRespuestaTHKA(502, std::string(400, 'z'));
  EXPECT_EQ(e.message(), "The Factory HKA (código 502): " + std::string(300, 'z') + "…");
  EXPECT_FALSE(esRechazo(e));  // a 5xx leaves the outcome open

  EXPECT_EQ(numeroDeControl("00-00000056"), 56);
  EXPECT_EQ(numeroDeControl("56"), 56);
  EXPECT_EQ(numeroDeControl("00-12A"), 0);

  auto pdf = buscarPDF(json::parse(R"({"a": {"b": {"DocUrl": "https://x.test/f/doc.pdf?t=1"}}})"), 0);
  EXPECT_EQ(pdf.second, "https://x.test/f/doc.pdf?t=1");
  EXPECT_EQ(idDeEnlace(pdf.second), "doc.pdf");
  EXPECT_EQ(buscarPDF(json::parse(R"({"a":{"b":{"c":{"d":{"e":{"url":"https://x.test/y.pdf"}}}}}})"), 0).second, "");
}

TEST(CG, TextosDelContrato) {
  EXPECT_EQ(*identidadCG("V-12.345.678", ""), "V12345678");
  EXPECT_EQ(*identidadCG("12345678", "J"), "J12345678");
  EXPECT_EQ(*identidadCG("J-12345678-9", ""), "J123456789");
  EXPECT_EQ(identidadCG("X1234567", "").error().message(),
            "el documento de identidad del cliente «X1234567» no empieza por una letra válida (V, E, P, J, G o C)");
  EXPECT_EQ(identidadCG("V12345", "").error().message(),
            "el documento de identidad del cliente «V12345» tiene 5 dígitos: CG exige entre 6 y 10 (sin guiones ni puntos)");
  EXPECT_EQ(codigoCG("ABC/12 34", 1), "ABC1234");
  EXPECT_EQ(codigoCG("", 3), "RENGLON-3");
  EXPECT_EQ(codigoCG("ABCDEFGHIJKLMNOP", 1), "ABCDEFGHIJKLM");
  EXPECT_EQ(cantidadCG(3), "3");
  EXPECT_EQ(cantidadCG(0.125), "0.125");
  EXPECT_EQ(cantidadCG(2.5), "2.5");
  EXPECT_EQ(tasaCG(36.5), "36.5000");
  auto c = partirControl("A-00001234");
  EXPECT_EQ(c.serie, "A");
  EXPECT_EQ(c.numero, 1234);
  c = partirControl("00001234");
  EXPECT_EQ(c.serie, "");
  EXPECT_EQ(c.numero, 1234);
  EXPECT_EQ(errorDeRespuestaCG(500, "").message(), "CG Imprenta Digital (HTTP 500): el proveedor no explicó el motivo");
  EXPECT_EQ(errorDeRespuestaCG(403, R"({"code":"Suscripcion","message":"vencida"})").message(),
            "CG Imprenta Digital (SUSCRIPCION): vencida");
}

TEST(CacheDeTokens, LaClaveLlevaLaHuellaDeLaContrasena) {
  EXPECT_NE(CacheTokens::clave("https://a", "u", "p1"), CacheTokens::clave("https://a", "u", "p2"));
  EXPECT_EQ(CacheTokens::clave("https://a", "u", "p1"), CacheTokens::clave("https://a", "u", "p1"));
  EXPECT_EQ(CacheTokens::clave("https://a", "u", "p1").find("p1"), std::string::npos);
  CacheTokens c;
  c.guardar("k", "t", std::chrono::seconds(60));
  EXPECT_EQ(c.vigente("k").value_or(""), "t");
  c.guardar("k", "t", std::chrono::seconds(0));
  EXPECT_FALSE(c.vigente("k").has_value());
}

}  // namespace
}  // namespace kovra::digitalinvoice
