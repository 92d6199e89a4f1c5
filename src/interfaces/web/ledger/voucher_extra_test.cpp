#include "interfaces/web/ledger/voucher_extra.h"

#include <gtest/gtest.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/ledger/ledger_test_support.h"

namespace kovra::web {
namespace {

using test::BaseContable;
using test::Campos;

// The save as the command's executor runs it: the form read by the one
// reader, saved in one transaction with the company's approval setting,
// committed only when it is accepted; a refusal answers its status.
test::Respuesta guardar(BaseContable& b, const Campos& campos) {
  http::Request r = b.peticion("POST", "/account/voucher/save", test::formulario(campos));
  EXPECT_TRUE(r.parseForm().has_value());
  auto rechazo = [](const Error& e) {
    const Error* v = find(e, ErrorKind::Validation);
    const int st = v && v->status() ? v->status() : is(e, ErrorKind::PeriodoCerrado) ? 409 : 500;
    return test::Respuesta{st, nlohmann::json{{"error", v ? v->message() : e.message()}}.dump()};
  };
  auto d = leerDocumentoComprobante(r.form());
  if (!d) return rechazo(d.error());
  EmisionComprobante e;
  e.aprobar = b.cuenta("SELECT COALESCE(MAX(is_autoapprove_v), 0) FROM web_setting") == 1;
  auto tx = b.db()->begin();
  EXPECT_TRUE(tx.has_value());
  auto vno = guardarComprobanteTx(*tx, *d, e);
  if (!vno) return rechazo(vno.error());
  EXPECT_TRUE(tx->commit().has_value());
  return {200, nlohmann::json{{"status", 1}, {"msg", "Comprobante guardado"}, {"vno", *vno}}.dump()};
}

Campos lineas(std::initializer_list<std::tuple<const char*, const char*, const char*>> ls, Campos base = {}) {
  for (const auto& [cuenta, debe, haber] : ls) {
    base.emplace_back("COAID", cuenta);
    base.emplace_back("Debit", debe);
    base.emplace_back("Credit", haber);
  }
  return base;
}

TEST(Comprobante, SavesBalancedVouchersComparedInCents) {
  BaseContable b;
  // 0.10 + 0.20 against 0.30: the binary sums differ, the cents do not.
  auto r = guardar(b, lineas({{"1020101", "0.10", "0"}, {"1020102", "0.20", "0"}, {"3010301", "0", "0.30"}},
                             {{"Vtype", "JV"}, {"VDate", "2024-03-05"}, {"Narration", "Venta"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json(), (nlohmann::json{{"status", 1}, {"msg", "Comprobante guardado"}, {"vno", "JV-1"}}));
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_vaucher WHERE VNo = 'JV-1' AND isApproved = 0"), 3);
  EXPECT_EQ(b.texto("SELECT MIN(Narration) FROM acc_vaucher"), "Venta");
  // A line with both amounts 0 is skipped; a third COAID without Debit is 0.
  r = guardar(b, {{"COAID", "1020101"}, {"COAID", "3010301"}, {"COAID", "1020102"}, {"Debit", "100"},
                  {"Debit", "0"}, {"Credit", "0"}, {"Credit", "100"}, {"remark", "uno"}, {"remark", ""}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["vno"], "JV-2");
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_vaucher WHERE VNo = 'JV-2'"), 2);
  EXPECT_EQ(b.texto("SELECT SUBSTR(VDate,1,10) FROM acc_vaucher WHERE VNo = 'JV-2' LIMIT 1"), today(*b.srv));
}

TEST(Comprobante, AutomaticApprovalPostsAtOnce) {
  BaseContable b;
  b.ejecutar("UPDATE web_setting SET is_autoapprove_v = 1");
  auto r = guardar(b, lineas({{"1020101", "50", "0"}, {"3010301", "0", "50"}}, {{"Vtype", "CV"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["vno"], "CV-1");
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_transaction WHERE VNo = 'CV-1'"), 2);
}

// Every refusal writes nothing and takes no number.
TEST(Comprobante, RefusalsTable) {
  BaseContable b;
  b.cerrarMes("202403");
  b.ejecutar("UPDATE acc_coa SET IsActive = 0 WHERE HeadCode = 1020102");
  const std::string mega(1 << 20, 'x');
  struct Caso {
    const char* nombre;
    Campos campos;
    int status;
    std::string error;
  } casos[] = {
      {"una línea", lineas({{"1020101", "1", "0"}}), 400, "Un comprobante requiere al menos 2 líneas"},
      {"sin líneas", {{"Vtype", "JV"}}, 400, "Un comprobante requiere al menos 2 líneas"},
      {"descuadre", lineas({{"1020101", "100", "0"}, {"3010301", "0", "99.99"}}), 400,
       "Débito (Bs. 100,00) y Crédito (Bs. 99,99) no cuadran"},
      {"centavos que se pierden", lineas({{"1020101", "0.004", "0"}, {"1020102", "0.004", "0"}, {"3010301", "0", "0.01"}}),
       400, "Débito (Bs. 0,00) y Crédito (Bs. 0,01) no cuadran"},
      {"todo en cero", lineas({{"1020101", "0", "0"}, {"3010301", "0", "0"}}), 400,
       "El comprobante no tiene importes: todas sus líneas están en 0"},
      {"mes cerrado", lineas({{"1020101", "5", "0"}, {"3010301", "0", "5"}}, {{"VDate", "2024-03-31"}}), 409,
       "el período 202403 está cerrado: reábralo (con motivo) o registre el documento en un período abierto"},
      {"fecha imposible", lineas({{"1020101", "5", "0"}, {"3010301", "0", "5"}}, {{"VDate", "2024-02-30"}}), 400,
       "la fecha \"2024-02-30\" del comprobante JV-1 no es una fecha válida (AAAA-MM-DD)"},
      {"fecha al revés", lineas({{"1020101", "5", "0"}, {"3010301", "0", "5"}}, {{"VDate", "31/03/2024"}}), 400,
       "la fecha \"31/03/2024\" del comprobante JV-1 no es una fecha válida (AAAA-MM-DD)"},
      {"cuenta inexistente", lineas({{"999", "5", "0"}, {"3010301", "0", "5"}}), 400,
       "Línea 1: la cuenta 999 no existe en el plan de cuentas"},
      {"cuenta no numérica", lineas({{"caja", "5", "0"}, {"3010301", "0", "5"}}), 400,
       "Línea 1: la cuenta 0 no existe en el plan de cuentas"},
      // 301 has children and 1020102 is switched off below: the statements
      // add up neither, so a line on them would unbalance the books.
      {"cuenta de grupo", lineas({{"1020101", "5", "0"}, {"301", "0", "5"}}), 400,
       "Línea 2: la cuenta 301 (Ingresos operacionales) agrupa otras cuentas: registre el movimiento en una de sus subcuentas"},
      {"cuenta inactiva", lineas({{"1020102", "5", "0"}, {"3010301", "0", "5"}}), 400,
       "Línea 1: la cuenta 1020102 (Caja chica) está inactiva: actívela o use otra cuenta"},
      {"contrapartida de grupo", lineas({{"1020101", "5", "0"}, {"3010301", "0", "5"}}, {{"RevCodde", "301"}}), 400,
       "Línea 1: la cuenta 301 (Ingresos operacionales) agrupa otras cuentas: registre el movimiento en una de sus subcuentas"},
      {"importe negativo", lineas({{"1020101", "-5", "0"}, {"3010301", "0", "-5"}}), 400,
       "Línea 1: los importes deben estar entre 0 y 1.000.000.000.000,00"},
      {"importe enorme", lineas({{"1020101", "1e300", "0"}, {"3010301", "0", "1e300"}}), 400,
       "Línea 1: los importes deben estar entre 0 y 1.000.000.000.000,00"},
      {"narración de 1 MB", lineas({{"1020101", "5", "0"}, {"3010301", "0", "5"}}, {{"Narration", mega}}), 400,
       "Narración: admite a lo sumo 255 caracteres"},
      {"referencia no UTF-8", lineas({{"1020101", "5", "0"}, {"3010301", "0", "5"}}, {{"referenceNo", "\xff\xfe"}}), 400,
       "Referencia: el texto no es UTF-8 válido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = guardar(b, c.campos);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json().value("error", ""), c.error);
  }
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM acc_vaucher"), 0);
  EXPECT_EQ(b.cuenta("SELECT COUNT(*) FROM pos_counters WHERE name LIKE 'voucher:%'"), 0);
}

TEST(Comprobante, KeyAndEncodedForm) {
  BaseContable b;
  http::Request r = b.peticion("POST", "/account/voucher/save", "b=2&a=x+y&b=1&%C3%B1=%26");
  ASSERT_TRUE(r.parseForm());
  EXPECT_EQ(formularioCodificado(r), "a=x+y&b=2&b=1&%C3%B1=%26");
  const std::string k = claveComprobante("1", "a=1");
  EXPECT_TRUE(k.starts_with("comprobante:"));
  EXPECT_EQ(k.size(), std::string("comprobante:").size() + 64);
  // The parts are length-prefixed: moving a "|" from one to the other
  // gives another key.
  EXPECT_NE(claveComprobante("1|2", "x"), claveComprobante("1", "2|x"));
  EXPECT_EQ(claveComprobante("1", "a=1"), k);
}

TEST(Comprobante, ExecutorReplaysTheFormAndRefusesWithTheSaveStatus) {
  BaseContable b;
  auto params = [](const std::string& credito) {
    return nlohmann::json{{"Tenant", "default"},
                          {"UserID", "1"},
                          {"UserLevel", "master"},
                          {"CreateBy", "1"},
                          {"IP", "127.0.0.1"},
                          {"Form",
                           {{"COAID", {"1020101", "3010301"}},
                            {"Debit", {"10", "0"}},
                            {"Credit", {"0", credito}},
                            {"VDate", {"2024-05-02"}}}}}
        .dump();
  };
  orchestrator::Entrada e;
  e.Parametros = params("10");
  {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx.has_value());
    auto out = ejecutarComandoComprobante(*b.srv, *tx, e);
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(nlohmann::json::parse(out->salida)["vno"], "JV-1");
    ASSERT_TRUE(tx->commit());
  }
  e.Parametros = params("9");
  {
    auto tx = b.db()->begin();
    auto out = ejecutarComandoComprobante(*b.srv, *tx, e);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(is(out.error(), ErrorKind::Validation));
    EXPECT_EQ(out.error().status(), 400);
    EXPECT_EQ(out.error().message(), "Débito (Bs. 10,00) y Crédito (Bs. 9,00) no cuadran");
  }
  e.Parametros = "{roto";
  auto tx = b.db()->begin();
  auto out = ejecutarComandoComprobante(*b.srv, *tx, e);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().message().starts_with("parámetros del comprobante: ")) << out.error().message();
  // Parameters read back from the journal nest no deeper than the wire
  // allows: approval and reversal refuse them instead of parsing them.
  const std::string hondo = "{\"vno\":\"JV-1\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}";
  for (const std::string& texto : {hondo, std::string("{roto")}) {
    orchestrator::Entrada a;
    a.Parametros = texto;
    auto ap = ejecutarComandoAprobarVoucher(*tx, a);
    ASSERT_FALSE(ap.has_value());
    EXPECT_EQ(ap.error().message(), "parámetros del comprobante: falta el número del comprobante");
    EXPECT_FALSE(ejecutarComandoReversarVoucher(*tx, a).has_value());
  }
}

TEST(ListaComprobantes, GroupsPagesAndFilters) {
  BaseContable b;
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(guardar(b, lineas({{"1020101", "5", "0"}, {"3010301", "0", "5"}},
                                {{"Vtype", i % 2 ? "DV" : "JV"}, {"referenceNo", i == 3 ? "REF-9" : ""}}))
                  .status,
              200);
  auto r = b.llamar(voucherListData, "POST", "/account/vouchers/data", "draw=3&start=0&length=5000");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["draw"], 3);
  EXPECT_EQ(j["recordsTotal"], 12);
  EXPECT_EQ(j["data"].size(), 10u);  // a length above 1000 pages by 10
  EXPECT_EQ(j["data"][0]["vno"], "DV-6");
  EXPECT_EQ(j["data"][0]["debit"], "5.00");
  EXPECT_EQ(j["data"][0]["approved"], 0);
  r = b.llamar(voucherListData, "POST", "/account/vouchers/data", "vtype=JV&search%5Bvalue%5D=JV-1");
  j = r.json();
  EXPECT_EQ(j["recordsFiltered"], 1);
  r = b.llamar(voucherListData, "POST", "/account/vouchers/data", "search%5Bvalue%5D=REF-9&length=abc&start=-4");
  j = r.json();
  ASSERT_EQ(j["data"].size(), 1u);
  EXPECT_EQ(j["data"][0]["ref"], "REF-9");
}

}  // namespace
}  // namespace kovra::web
