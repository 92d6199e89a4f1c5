#include "interfaces/web/purchasing/purchase_fingerprint.h"

#include <gtest/gtest.h>

#include "interfaces/web/purchasing/purchasing.h"
#include "interfaces/web/sales/parties_test_support.h"

namespace kovra::web {
namespace {

http::Values formulario(const std::vector<std::pair<std::string, std::string>>& campos) {
  http::Values v;
  for (const auto& [k, val] : campos) v.add(k, val);
  return v;
}

TEST(HuellaCompra, WorkedExampleGivesTheExactTextAndDigest) {
  auto f = formulario({{"supplier_id", " 7 "},
                       {"supplier_rif", "j-12345678-9"},
                       {"document_kind", "OC"},
                       {"control_no", "00-000123"},
                       {"chalan_no", "a-123"},
                       {"grand_total_price", "116"},
                       {"product_id", "P001"},
                       {"product_quantity", "2"},
                       {"product_rate", "50"},
                       {"line_concept", ""},
                       {"product_id", ""},
                       {"product_quantity", "1"},
                       {"product_rate", "16"},
                       {"line_concept", "luz "}});
  EXPECT_EQ(textoHashDeCompra(7, "j-12345678-9", "OC", "00-000123", "a-123", 116, compraLineasDeDocumento(*leerDocumentoCompra(f))),
            "v1|prov=7|rif=J123456789|tipo=orden|control=00000123|factura=A123|total=116.00|renglones=P001:2.00:"
            "50.00;SERV:LUZ:1.00:16.00");
  auto h = hashDeCompraDelDocumento(*leerDocumentoCompra(f), 116);
  EXPECT_EQ(h.hash, "a3f136111c422bb421239c1fa4df04ea89bffe114ce6c09b7f8a01859a80522b");
  EXPECT_EQ(h.supplierID, 7);
  EXPECT_EQ(h.kind, "OC");
  EXPECT_EQ(h.control, "00-000123");
}

TEST(HuellaCompra, SpellingsThatMustNotChangeTheFingerprint) {
  const std::vector<compraLineaHash> base = {{"P001", 2, 50}, {"SERV:LUZ", 1, 16}};
  const std::string ref = hashDeCompra(7, "J-12345678-9", "orden", "00-000123", "A-123", 116, base);
  struct Caso {
    const char* nombre;
    std::string rif, kind, control, factura;
    std::vector<compraLineaHash> lines;
    bool igual;
  };
  const std::vector<Caso> casos = {
      {"lines in another order", "J-12345678-9", "orden", "00-000123", "A-123", {{"SERV:LUZ", 1, 16}, {"P001", 2, 50}}, true},
      {"rif without hyphens, lower case", "j123456789", "orden", "00-000123", "A-123", base, true},
      {"kind oc", "J-12345678-9", "oc", "00-000123", "A-123", base, true},
      {"numbers with blanks and dots", "J-12345678-9", "ORDEN", "00 000.123", " a 123 ", base, true},
      {"quantity 2.004 prints as 2.00", "J-12345678-9", "orden", "00-000123", "A-123", {{"P001", 2.004, 50}, {"SERV:LUZ", 1, 16}}, true},
      {"quantity 2.006 prints as 2.01", "J-12345678-9", "orden", "00-000123", "A-123", {{"P001", 2.006, 50}, {"SERV:LUZ", 1, 16}}, false},
      {"another kind", "J-12345678-9", "factura", "00-000123", "A-123", base, false},
      {"no rif", "", "orden", "00-000123", "A-123", base, false},
      {"another invoice number", "J-12345678-9", "orden", "00-000123", "A-124", base, false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(hashDeCompra(7, c.rif, c.kind, c.control, c.factura, 116, c.lines) == ref, c.igual) << c.nombre;
  EXPECT_NE(hashDeCompra(8, "J-12345678-9", "orden", "00-000123", "A-123", 116, base), ref);
  EXPECT_NE(hashDeCompra(7, "J-12345678-9", "orden", "00-000123", "A-123", 116.01, base), ref);
  EXPECT_EQ(textoHashDeCompra(1, "", "", "", "", 0, {}),
            "v1|prov=1|rif=|tipo=factura|control=|factura=|total=0.00|renglones=");
}

TEST(HuellaCompra, FormLinesSkipBlankRowsAndCountServicesByConcept) {
  auto con = formulario({{"product_id", "A"}, {"product_quantity", "1.000,00"}, {"product_rate", "2"},
                         {"product_id", " "}, {"line_concept", ""}, {"line_concept", "  "},
                         {"product_id", ""}, {"line_concept", " Flete "}});
  auto ls = compraLineasDeDocumento(*leerDocumentoCompra(con));
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0].ProductID, "A");
  EXPECT_EQ(ls[0].Qty, 1000);
  EXPECT_EQ(ls[1].ProductID, "SERV:FLETE");
  EXPECT_EQ(ls[1].Qty, 0);  // missing position
  auto sin = formulario({{"product_id", "A"}, {"product_quantity", "1.000,00"}, {"product_rate", "2"},
                         {"product_id", ""}, {"product_id", ""}, {"line_concept", ""}, {"line_concept", ""},
                         {"line_concept", "flete"}});
  EXPECT_EQ(hashDeCompraDelDocumento(*leerDocumentoCompra(con), 0).hash,
            hashDeCompraDelDocumento(*leerDocumentoCompra(sin), 0).hash);
}

TEST(HuellaCompra, KindsNumbersAndDuplicateKeyErrors) {
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"OC", "orden"}, {" orden de compra ", "orden"}, {"orden_de_compra", "orden"}, {"nota", "nota_entrega"},
      {"Entrega", "nota_entrega"}, {"nota-de-entrega", "nota_entrega"}, {"sin", "sin_documento"},
      {"SIN DOCUMENTO", "sin_documento"}, {"", "factura"}, {"boleta", "factura"}, {"factura", "factura"}};
  for (const auto& [t, k] : kinds) EXPECT_EQ(CompraKind(t), k) << t;
  EXPECT_EQ(normalizaDoc(" 00-000.123 "), "00000123");
  EXPECT_EQ(normalizaDoc("00 000 123"), "00000123");
  EXPECT_EQ(normalizaDoc(" - . "), "");

  EXPECT_FALSE(compraEsDuplicadoDeClave(nullptr));
  for (const char* t : {"Error 1062: Duplicate entry 'x' for key", "UNIQUE constraint failed: product_purchase.purchase_hash",
                        "errno 1062", "algo 1062 algo"}) {
    Error e(t);
    EXPECT_TRUE(compraEsDuplicadoDeClave(&e)) << t;
  }
  Error otro("database is locked");
  EXPECT_FALSE(compraEsDuplicadoDeClave(&otro));
}

TEST(HuellaCompra, DuplicateMessageNamesTheStoredDocument) {
  auto h = compraHallada(12, "2024-05-03", "A-123", "00-000123", "", 116);
  EXPECT_EQ(mensajeCompraDuplicada(h),
            "Esa compra ya está registrada: Factura #12 del 2024-05-03 por 116.00 (factura A-123, control "
            "00-000123). No se volvió a registrar.");
  struct Caso {
    std::string factura, control, doc;
  };
  for (const auto& c : std::vector<Caso>{{"A-1", "", "documento A-1"}, {"", "00-1", "control 00-1"},
                                         {"", "", "sin número de documento"}}) {
    auto m = mensajeCompraDuplicada(compraHallada(3, "2024-01-02", c.factura, c.control, "oc", 5));
    EXPECT_EQ(m, "Esa compra ya está registrada: Orden de compra #3 del 2024-01-02 por 5.00 (" + c.doc +
                     "). No se volvió a registrar.");
  }
  auto r = compraDuplicadaRespuesta(compraHallada(3, "2024-01-02", "", "", "nota", 5));
  EXPECT_EQ(r["status"], 1);
  EXPECT_EQ(r["duplicate"], true);
  EXPECT_EQ(r["purchase_id"], 3);
  EXPECT_EQ(r["document_kind"], "nota_entrega");
  EXPECT_EQ(r["kind_label"], "Nota de entrega");
  EXPECT_EQ(r["purchase"]["total"], "5.00");
}

class HuellaGuardada : public ::testing::Test {
 protected:
  test::BasePartes b;
  void compra(int numero, int proveedor, const char* factura, const char* control, const char* hash) {
    b.ejecutar("INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, purchase_date, "
               "status, payment_type, control_no, document_kind, purchase_hash) VALUES (?, ?, ?, 10, '2024-01-05', 1, "
               "1, ?, 'factura', ?)",
               {numero, factura, proveedor, control, hash ? db::Value(hash) : db::Value()});
  }
};

TEST_F(HuellaGuardada, LookupByFingerprintThenByNumberOnlyAmongUnfingerprinted) {
  compra(1, 5, "A-100", "00-01", nullptr);          // stored before fingerprints
  compra(2, 5, "B-200", "00-02", "hhhh");           // fingerprinted
  compra(3, 6, "C-300", "", nullptr);
  auto& q = *b.db();
  auto h = compraExistente(q, "hhhh", 5, "", "");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ((*h)["purchase_id"], 2);
  // A fingerprinted purchase is never found by number alone.
  EXPECT_FALSE(compraExistente(q, "otro", 5, "", "B200").has_value());
  // The unfingerprinted one is, by either number, normalised.
  auto l = compraExistente(q, "otro", 5, "", "a 100");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ((*l)["purchase_id"], 1);
  EXPECT_EQ((*l)["date"], "2024-01-05");
  EXPECT_TRUE(compraExistente(q, "otro", 5, "0001", "").has_value());
  // Another supplier, supplier 0, or numbers blank after normalising: nothing.
  EXPECT_FALSE(compraExistente(q, "otro", 6, "00-01", "A-100").has_value());
  EXPECT_FALSE(compraExistente(q, "otro", 0, "00-01", "A-100").has_value());
  EXPECT_FALSE(compraExistente(q, "otro", 6, " - ", "").has_value());
}

// The numbers are compared in the query: the same normalising as
// normalizaDoc (outer blanks, ASCII case, blanks, "-" and "." aside; other
// letters as written), and a "%" or "_" typed is a character, not a pattern.
TEST_F(HuellaGuardada, NumbersComparedInTheQueryAsNormalizaDocDoes) {
  struct Caso {
    const char* guardado;
    const char* escrito;
    bool hallada;
  };
  const Caso casos[] = {
      {"a-100", "A 100", true},       {"\tA.1-00 \n", "a100", true}, {"A 1\t00", "A100", false},
      {"ñ-1", "ñ1", true},            {"Ñ-1", "ñ1", false},           {"AB1", "A_1", false},
      {"a_1", "A_1", true},           {"A%1", "a%1", true},           {"A1", "A%1", false},
      {"FAC-0001", "FAC-001", false},
  };
  int numero = 0;
  for (const auto& c : casos) {
    ++numero;
    SCOPED_TRACE(c.guardado + std::string(" / ") + c.escrito);
    compra(numero, 100 + numero, c.guardado, c.guardado, nullptr);
    auto& q = *b.db();
    EXPECT_EQ(compraLegacyDuplicada(q, 100 + numero, "", c.escrito).has_value(), c.hallada);
    EXPECT_EQ(compraLegacyDuplicada(q, 100 + numero, c.escrito, "").has_value(), c.hallada);
    EXPECT_EQ(compraMismoDocumento(q, 100 + numero, "factura", "", c.escrito).has_value(), c.hallada);
  }
}

// Only the supplier's newest 300 purchases of the kind are searched; the
// numbers are looked up through their normalised indexes and the 300 are
// told by supplier and number, so no search reads or sorts the history.
TEST_F(HuellaGuardada, SearchByNumberReadsOnlyTheNewest300) {
  compra(1, 7, "VIEJA-1", "C-1", "h1");
  b.ejecutar("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 300) INSERT INTO "
             "product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, purchase_date, status, "
             "payment_type, control_no, document_kind, purchase_hash) SELECT i, 'N-' || i, 7, 10, '2024-01-05', 1, 1, "
             "'', 'factura', 'h' || i FROM n");
  auto& q = *b.db();
  EXPECT_TRUE(compraMismoDocumento(q, 7, "factura", "", "vieja 1").has_value());
  EXPECT_TRUE(compraMismoDocumento(q, 7, "factura", "c1", "").has_value());
  EXPECT_FALSE(compraMismoDocumento(q, 7, "orden", "", "vieja 1").has_value());
  compra(301, 7, "N-301", "", "h301");
  EXPECT_FALSE(compraMismoDocumento(q, 7, "factura", "", "vieja 1").has_value());
  EXPECT_FALSE(compraMismoDocumento(q, 7, "factura", "c1", "").has_value());
  // A number that matches twice: the newer purchase.
  compra(302, 7, "N-2", "", "h302");
  auto dos = compraMismoDocumento(q, 7, "factura", "", "N2");
  ASSERT_TRUE(dos.has_value());
  EXPECT_EQ((*dos)["purchase_id"], 302);
  // Either number found; the newer of the two matches.
  auto cualquiera = compraMismoDocumento(q, 7, "factura", "C 1", "n 10");
  ASSERT_TRUE(cualquiera.has_value());
  EXPECT_EQ((*cualquiera)["purchase_id"], 10);

  const std::string filtro = "AND COALESCE(document_kind, 'factura') = ?";
  auto plan = q.query("EXPLAIN QUERY PLAN " + sqlCompraMismoNumero(filtro, true, true),
                      {"C1", 7, "factura", "N2", 7, "factura", 7, "factura"});
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  std::string texto;
  for (const auto& r : *plan) texto += r["detail"].text() + "\n";
  for (const char* paso : {"SEARCH product_purchase USING INDEX idx_product_purchase_control_normal (<expr>=? AND "
                           "supplier_id=?)",
                           "SEARCH product_purchase USING INDEX idx_product_purchase_factura_normal (<expr>=? AND "
                           "supplier_id=?)",
                           "SEARCH product_purchase USING INDEX idx_product_purchase_proveedor_numero (supplier_id=?)"})
    EXPECT_NE(texto.find(paso), std::string::npos) << paso << "\n" << texto;
  EXPECT_EQ(texto.find("SCAN product_purchase"), std::string::npos) << texto;
}

}  // namespace
}  // namespace kovra::web
