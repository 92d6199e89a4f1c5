#include "interfaces/web/purchasing/purchase_inbox_extract.h"

#include <gtest/gtest.h>

namespace kovra::web {
namespace {

TEST(InboxExtract, Dinero) {
  struct Caso {
    const char* texto;
    double valor;
  } casos[] = {{"1.234,56", 1234.56}, {"1,234.56", 1234.56}, {"Bs. 150,00", 150}, {"1.500", 1.5},
               {"-20,5", -20.5},      {"", 0},               {"abc", 0},         {"1-2", 0},
               {"150", 150},          {",50", 0.5}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_DOUBLE_EQ(inboxDinero(c.texto), c.valor);
  }
}

TEST(InboxExtract, Fecha) {
  EXPECT_EQ(inboxFecha("15/01/25"), "15/01/25");
  EXPECT_EQ(inboxFecha("2025-01-15"), "2025-01-15");
  EXPECT_EQ(inboxFecha("15-01-2025"), "2025-01-15");
  EXPECT_EQ(inboxFecha("15/01/2025"), "2025-01-15");
  EXPECT_EQ(inboxFecha("2025-01-15T10:30:00"), "2025-01-15");
  EXPECT_EQ(inboxFecha(" enero de 2025 "), "enero de 2025");
}

TEST(InboxExtract, FormatoYExtension) {
  struct Caso {
    const char *nombre, *tipo, *formato;
  } casos[] = {{"factura.pdf", "application/xml", "xml"}, {"FACTURA.XML", "", "xml"},    {"foto.JPEG", "", "imagen"},
               {"datos.txt", "text/plain", ""},           {"scan", "image/png", "imagen"}, {"doc.pdf", "", "pdf"},
               {"", "application/pdf", "pdf"},            {"x.gif", "", ""}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(inboxFormato(c.nombre, c.tipo), c.formato);
  }
  EXPECT_EQ(inboxExt("factura.XML"), ".xml");
  EXPECT_EQ(inboxExt("scan"), "");
  EXPECT_EQ(inboxExt(".xml"), "");
  EXPECT_EQ(inboxExt("a."), "");
  EXPECT_EQ(inboxExt(" foto.Jpeg "), ".jpeg");
}

TEST(InboxExtract, FirmaDeImagen) {
  EXPECT_EQ(tipoImagenPorFirma(std::string("\x89PNG\r\n\x1a\nxxxx", 12)), "png");
  EXPECT_EQ(tipoImagenPorFirma("\xff\xd8\xff\xe0rest"), "jpeg");
  EXPECT_EQ(tipoImagenPorFirma(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "webp");
  EXPECT_EQ(tipoImagenPorFirma("%PDF-1.4"), "");
  EXPECT_EQ(tipoImagenPorFirma(""), "");
}

constexpr const char* kFactura = R"(<?xml version="1.0" encoding="UTF-8"?>
<f:Factura xmlns:f="urn:x">
  <TipoDocumento>Nota de Entrega</TipoDocumento>
  <Emisor><RIF>J-30123456-7</RIF><RazónSocial>Distribuidora Andina C.A.</RazónSocial></Emisor>
  <NumeroControl>00-000777</NumeroControl>
  <NumeroFactura>A-1001</NumeroFactura>
  <FechaEmision>2026-03-15T10:30:00</FechaEmision>
  <Moneda>ves</Moneda>
  <Detalles>
    <Item><Descripcion>Harina &amp; maíz</Descripcion><Cantidad>10</Cantidad><PrecioUnitario>8,50</PrecioUnitario></Item>
    <Item><Descripcion>Flete</Descripcion><Total>150,00</Total></Item>
    <Item><Descripcion></Descripcion><Cantidad>0</Cantidad></Item>
  </Detalles>
  <MontoTotalConIVA>116,00</MontoTotalConIVA>
  <TotalAPagar>235,00</TotalAPagar>
</f:Factura>)";

TEST(InboxExtract, XMLCompleto) {
  auto l = extraerXML(kFactura);
  EXPECT_EQ(l.error, "");
  const auto& d = l.doc;
  EXPECT_EQ(d.Kind, "nota_entrega");
  EXPECT_EQ(d.RIF, "J-30123456-7");
  EXPECT_EQ(d.Proveedor, "Distribuidora Andina C.A.");
  EXPECT_EQ(d.Control, "00-000777");  // NumeroControl is the control number, not the invoice's
  EXPECT_EQ(d.Numero, "A-1001");
  EXPECT_EQ(d.Fecha, "2026-03-15");
  EXPECT_EQ(d.Moneda, "VES");
  EXPECT_DOUBLE_EQ(d.IVA, 0);      // MontoTotalConIVA says "IVA" but is the total
  EXPECT_DOUBLE_EQ(d.Total, 116);  // the first total read stays
  ASSERT_EQ(d.Lineas.size(), 2u);  // the empty item is dropped
  EXPECT_EQ(d.Lineas[0].Descripcion, "Harina & maíz");
  EXPECT_DOUBLE_EQ(d.Lineas[0].Total, 85);  // 10 × 8.50
  EXPECT_DOUBLE_EQ(d.Lineas[1].Cantidad, 1);  // only a total: one unit
  EXPECT_DOUBLE_EQ(d.Lineas[1].Precio, 0);
  EXPECT_EQ(d.Leidos, (std::vector<std::string>{"tipo de documento", "RIF", "razón social", "número de control",
                                                "número de factura", "fecha", "moneda", "total"}));
  EXPECT_TRUE(d.Faltan.empty());
}

TEST(InboxExtract, TotalDeLosRenglones) {
  auto l = extraerXML("<doc><linea><cantidad>2</cantidad><precio>50</precio></linea></doc>");
  EXPECT_DOUBLE_EQ(l.doc.Total, 100);
  EXPECT_EQ(l.doc.Leidos, std::vector<std::string>{"total"});
  EXPECT_EQ(l.doc.Faltan, (std::vector<std::string>{"RIF del proveedor", "razón social", "número de factura",
                                                    "número de control", "fecha"}));
}

TEST(InboxExtract, XMLDanado) {
  // Cut off in the middle: what came before stays, with the reader's error.
  auto cortado = extraerXML("<Factura><RIF>J-1</RIF><Numero>12");
  EXPECT_EQ(cortado.doc.RIF, "J-1");
  EXPECT_NE(cortado.error, "");
  // Another encoding stops at the declaration: nothing is read.
  auto latin = extraerXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Factura><RIF>J-1</RIF></Factura>");
  EXPECT_NE(latin.error, "");
  EXPECT_EQ(latin.doc.RIF, "");
  EXPECT_EQ(latin.doc.Faltan.size(), 7u);
  // An end tag closes the inner elements left open; an unknown entity stays.
  auto tolerante = extraerXML("<f><razonsocial>A &nbsp; B<x></razonsocial><rif>V1</rif></f>");
  EXPECT_EQ(tolerante.error, "");
  EXPECT_EQ(tolerante.doc.RIF, "V1");
  // A stray end tag stops the reading.
  EXPECT_NE(extraerXML("<f></g></f>").error, "");
  // Outside lines, a name with "nit" fills an empty RIF when the text has a digit.
  EXPECT_EQ(extraerXML("<f><ValorUnitario>12</ValorUnitario></f>").doc.RIF, "12");
}

TEST(InboxExtract, DocumentosQueNoSeLeen) {
  for (const char* f : {"pdf", "imagen"}) {
    SCOPED_TRACE(f);
    auto l = extraerDocumento(f, "%PDF");
    EXPECT_EQ(l.doc.Extraccion, "pendiente_ocr");
    EXPECT_EQ(l.doc.Kind, "factura");
    EXPECT_TRUE(l.doc.Leidos.empty());
    EXPECT_EQ(l.doc.Faltan, std::vector<std::string>{std::string(kNotaSinLectura)});
  }
}

TEST(InboxExtract, FormatoPorContenido) {
  const std::string png("\x89PNG\r\n\x1a\n....", 12), jpeg("\xff\xd8\xff\xe0....", 8);
  struct Caso {
    std::string contenido, formato, ext;
  } casos[] = {
      {"%PDF-1.7\n...", "pdf", ".pdf"},
      {png, "imagen", ".png"},
      {jpeg, "imagen", ".jpg"},
      {"RIFF....WEBPVP8 ", "imagen", ".webp"},
      {"\xEF\xBB\xBF  <?xml version=\"1.0\"?><Factura/>", "xml", ".xml"},
      {"<Factura><Total>1</Total></Factura>", "xml", ".xml"},
      // Markup a browser would run, pictures the form does not name, text.
      {"<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>", "", ""},
      {"<x:svg xmlns:x=\"http://www.w3.org/2000/svg\"/>", "", ""},
      {"<!DOCTYPE html><html><body>hola</body></html>", "", ""},
      {"<Factura><script>alert(1)</script></Factura>", "", ""},
      {"GIF89a......", "", ""},
      {"factura en texto", "", ""},
      {"", "", ""},
  };
  for (const auto& c : casos) {
    const auto f = inboxFormatoPorContenido(c.contenido);
    EXPECT_EQ(f.formato, c.formato) << c.contenido;
    EXPECT_EQ(f.ext, c.ext) << c.contenido;
  }
}

}  // namespace
}  // namespace kovra::web
