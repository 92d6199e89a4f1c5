// Banks, receivables and payables through their handlers (dispatched by the
// server's router, as a request would be) and through the collection core:
// bank heads and the bank book, the payment checks against what is due, the
// collection's checks, and two property tests against a recomputation — the
// bank book agrees with the bank's ledger balance after any mix of
// movements, payments and collections, and a customer's statement's balance
// is what its invoices still owe, with ageing buckets that add up to it.
#include "interfaces/web/banks/banks.h"

#include <map>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/banks/cobros.h"
#include "interfaces/web/banks/comun.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/test_support.h"
#include "lib/core/dinero.h"
#include "lib/json/json.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"

namespace kovra::web {
namespace {

using test::Campos;
using test::formulario;
using test::Respuesta;

// A company with every migration, an open financial year, automatic
// approval on, one customer (7), one supplier (5), and the routes of the
// three groups on the server's router.
class Bancos : public ::testing::Test, public test::BaseTemporal {
 protected:
  Bancos() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
    ejecutar(
        "INSERT INTO financial_year (yearName, startDate, endDate, isCloseReq, status, created_by) "
        "VALUES ('todo', '2000-01-01', '2099-12-31', 0, 1, 1)");
    ejecutar("INSERT INTO web_setting (setting_id, timezone, is_qr, is_autoapprove_v) VALUES (1, 'America/Caracas', 0, 1)");
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente Siete', '', 1)");
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (8, 'Cliente Ocho', '', 1)");
    ejecutar("INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (5, 'Proveedor', '', 1)");
    srv = test::servidorDePrueba(db());
    srv->settings = std::make_shared<AppSettings>(loadSettings(db().get()));
    // The saves that move money go through the company's single writer,
    // whose journal lives beside the database.
    srv->config.DBSQLitePath = (dir() / "empresa.sqlite3").string();
    registerBanksCommands(*srv);
    registerBankRoutes(*srv);
    registerCarteraRoutes(*srv);
    registerPagarRoutes(*srv);
  }

  ~Bancos() override { stopOrchestrators(*srv); }

  std::shared_ptr<const SessionData> admin() {
    auto s = std::make_shared<SessionData>();
    s->UserID = "1";
    s->Username = "admin";
    s->UserLevel = "admin";
    s->TenantCode = "default";
    return s;
  }
  http::Request peticion(const std::string& method, const std::string& target, std::string body = "") {
    http::Request r(method, target, std::move(body));
    if (method == "POST") r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    setScope(r, scope{"default", db(), srv->settings, admin()});
    return r;
  }
  Respuesta llamar(const std::string& method, const std::string& target, const Campos& campos = {}) {
    auto r = peticion(method, target, formulario(campos));
    http::ResponseRecorder w;
    srv->mux.serve(r, w);
    return {w.status(), w.body()};
  }
  Respuesta postar(const std::string& target, const Campos& campos) { return llamar("POST", target, campos); }

  // A bank account; its row id.
  std::string banco(const std::string& nombre, const std::string& opening = "0") {
    auto r = postar("/bank/save", {{"bank_name", nombre}, {"opening_balance", opening}});
    EXPECT_EQ(r.status, 200) << r.body;
    return texto("SELECT id FROM bank_information WHERE bank_name = ?", {nombre});
  }
  std::string cabeza(const std::string& id) {
    return texto("SELECT a.HeadCode FROM acc_coa a JOIN bank_information b ON b.bank_id = a.bank_id WHERE b.id = ?",
                 {id});
  }
  // A payment method that pays into (or out of) the bank's head.
  std::string metodoDeBanco(const std::string& id) {
    ejecutar("INSERT INTO payment_method (code, name, coa_id, is_active) VALUES (?, ?, ?, 1)",
             {"BANCO" + id, "Banco " + id, cabeza(id)});
    return texto("SELECT id FROM payment_method WHERE code = ?", {"BANCO" + id});
  }
  void factura(std::int64_t numero, std::int64_t cliente, double total, const std::string& fecha = "2026-03-01") {
    ejecutar(
        "INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, "
        "invoice_details, status, payment_type) VALUES (?, ?, ?, ?, ?, 0, ?, '1', '', 1, 1)",
        {numero, numero, cliente, fecha, total, total});
  }
  void compra(std::int64_t numero, double due) {
    ejecutar(
        "INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, "
        "purchase_date, status, payment_type) VALUES (?, ?, 5, ?, 0, ?, '2026-03-01', 1, 1)",
        {numero, "F-" + std::to_string(numero), due, due});
  }
  // Everything a refused write must leave as it was.
  std::string huella() {
    return texto(
        "SELECT (SELECT COUNT(*) FROM acc_vaucher) || '/' || (SELECT COUNT(*) FROM acc_transaction) || '/' || "
        "(SELECT COUNT(*) FROM bank_transaction) || '/' || (SELECT COUNT(*) FROM debt_collection) || '/' || "
        "(SELECT COUNT(*) FROM accounts_payable) || '/' || (SELECT COALESCE(GROUP_CONCAT(due_amount), '') FROM invoice) "
        "|| '/' || (SELECT COALESCE(GROUP_CONCAT(due_amount), '') FROM product_purchase)");
  }

  // The collection command's executor inside one transaction of its own,
  // with the form as the journal keeps it; committed when it answers.
  Respuesta cobrar(const Campos& campos) {
    auto r = peticion("POST", "/cartera/cobrar", formulario(campos));
    EXPECT_TRUE(r.parseForm().has_value());
    orchestrator::Entrada e;
    e.Parametros = formularioComandoJSON({"default", "1", "admin", "1", "127.0.0.1", r.form()});
    auto tx = db()->begin();
    EXPECT_TRUE(tx.has_value());
    auto salida = ejecutarComandoCarteraCobro(*srv, *tx, e);
    if (!salida) {
      const Error* v = find(salida.error(), ErrorKind::Validation);
      return {v ? v->status() : 500, mustJSON(nlohmann::json{{"error", v ? v->message() : salida.error().message()}})};
    }
    EXPECT_TRUE(tx->commit().has_value());
    return {200, salida->salida};
  }

  std::unique_ptr<Server> srv;
};

TEST_F(Bancos, CadaCuentaRecibeSuCabezaBajoCashAtBankYElBorradoRespetaSusMovimientos) {
  const std::string a = banco("Banco Uno");
  ASSERT_EQ(postar("/bank/save", {{"bank_name", "Banco Dos"}, {"ac_number", "0102-55"}, {"bank_id", "B2"}}).status, 200);
  // The default chart already holds 1020501 and 1020502 under 10205: each
  // new head takes the highest such code plus one.
  EXPECT_EQ(cabeza(a), "1020503");
  EXPECT_EQ(texto("SELECT HeadCode || '|' || HeadName || '|' || PHeadCode || '|' || HeadLevel || '|' || isBankNature "
                  "FROM acc_coa WHERE bank_id = 'B2'"),
            "1020504|Banco Dos - 0102-55|10205|4|1");
  EXPECT_TRUE(texto("SELECT bank_id FROM bank_information WHERE id = ?", {a}).starts_with("BANK-"));

  struct Caso {
    const char* nombre;
    Campos campos;
    int status;
    std::string error;
  } casos[] = {
      {"sin nombre", {{"bank_name", "  "}}, 400, "El nombre del banco es obligatorio"},
      {"id repetido", {{"bank_name", "Otro"}, {"bank_id", "B2"}}, 400, "El ID de banco ya existe"},
      {"saldo ilegible", {{"bank_name", "Otro"}, {"opening_balance", "1e400"}}, 400, "El saldo inicial no es un monto válido"},
      {"edición de una cuenta que no existe", {{"id", "999"}, {"bank_name", "X"}}, 404, "Cuenta no encontrada"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string antes = texto("SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM acc_coa) FROM bank_information");
    auto r = postar("/bank/save", c.campos);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.json()["error"], c.error);
    EXPECT_EQ(texto("SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM acc_coa) FROM bank_information"), antes);
  }

  // A deposit (approved at once) blocks the delete; the other account goes
  // with its head.
  ASSERT_EQ(postar("/bank/transaction/save", {{"transaction_type", "deposit"}, {"bank_id", a}, {"amount", "1,250.50"},
                                              {"contra_account", "1020101"}, {"date", "2026-03-02"}})
                .status,
            200);
  auto lista = llamar("GET", "/bank/list/data?draw=3&length=0").json();
  EXPECT_EQ(lista["draw"], 3);
  // The two, and the seeded "Banco principal" (1020501) with its book.
  EXPECT_EQ(lista["recordsTotal"], 3);
  EXPECT_EQ(lista["data"][1]["balance"], "1250.50");
  EXPECT_EQ(postar("/bank/delete/" + a, {}).json()["error"], "No se puede eliminar: la cuenta tiene transacciones bancarias");
  const std::string b = texto("SELECT id FROM bank_information WHERE bank_id = 'B2'");
  EXPECT_EQ(postar("/bank/delete/" + b, {}).status, 200);
  EXPECT_EQ(texto("SELECT COUNT(*) FROM acc_coa WHERE bank_id = 'B2'"), "0");
  EXPECT_EQ(postar("/bank/delete/" + b, {}).status, 404);
}

TEST_F(Bancos, UnMovimientoMalFormadoSeRechazaSinEscribirNada) {
  const std::string a = banco("Banco Uno"), b = banco("Banco Dos");
  ejecutar("INSERT INTO bank_information (bank_id, bank_name) VALUES ('SIN', 'Sin cabeza')");
  struct Caso {
    const char* nombre;
    Campos campos;
    int status;
    std::string error;
  } casos[] = {
      {"tipo", {{"transaction_type", "robo"}, {"bank_id", a}, {"amount", "5"}}, 400, "Tipo de transacción inválido"},
      {"monto cero", {{"transaction_type", "deposit"}, {"bank_id", a}, {"amount", "0"}}, 400, "El monto debe ser mayor a cero"},
      {"monto ilegible", {{"transaction_type", "deposit"}, {"bank_id", a}, {"amount", "12abc"}}, 400, "El monto debe ser mayor a cero"},
      {"sin banco", {{"transaction_type", "deposit"}, {"amount", "5"}}, 400, "Seleccione la cuenta bancaria"},
      {"banco desconocido", {{"transaction_type", "deposit"}, {"bank_id", "999"}, {"amount", "5"}}, 404, "Cuenta bancaria no encontrada"},
      {"banco sin cabeza", {{"transaction_type", "deposit"}, {"bank_id", "SIN"}, {"amount", "5"}}, 400, "La cuenta bancaria no tiene cuenta contable"},
      {"depósito sin contrapartida", {{"transaction_type", "deposit"}, {"bank_id", a}, {"amount", "5"}}, 400, "Seleccione la cuenta de origen de los fondos"},
      {"retiro sin contrapartida", {{"transaction_type", "withdraw"}, {"bank_id", a}, {"amount", "5"}}, 400, "Seleccione la cuenta de destino de los fondos"},
      {"contrapartida inexistente", {{"transaction_type", "withdraw"}, {"bank_id", a}, {"amount", "5"}, {"contra_account", "99"}}, 400, "La cuenta contable 99 no existe o está inactiva"},
      {"transferencia sin destino", {{"transaction_type", "transfer"}, {"bank_id", a}, {"amount", "5"}}, 400, "Seleccione el banco destino"},
      {"destino desconocido", {{"transaction_type", "transfer"}, {"bank_id", a}, {"amount", "5"}, {"dest_bank_id", "X9"}}, 404, "Banco destino no encontrado"},
      {"mismo banco por id y por texto", {{"transaction_type", "transfer"}, {"bank_id", a}, {"amount", "5"}, {"dest_bank_id", texto("SELECT bank_id FROM bank_information WHERE id = ?", {a})}}, 400, "El banco destino debe ser distinto al de origen"},
      {"destino sin cabeza", {{"transaction_type", "transfer"}, {"bank_id", a}, {"amount", "5"}, {"dest_bank_id", "SIN"}}, 400, "El banco destino no tiene cuenta contable"},
      {"fecha imposible", {{"transaction_type", "deposit"}, {"bank_id", a}, {"amount", "5"}, {"contra_account", "1020101"}, {"date", "2026-02-30"}}, 400, "La fecha de la transacción no es válida: escríbala como AAAA-MM-DD."},
  };
  const std::string antes = huella();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = postar("/bank/transaction/save", c.campos);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.json()["error"], c.error);
  }
  EXPECT_EQ(huella(), antes);
  // A closed month refuses the movement with the guard's text and, as every
  // closed-period refusal, status 409.
  ejecutar("INSERT INTO acc_period_close (period, status) VALUES ('202601', 'closed')");
  auto r = postar("/bank/transaction/save", {{"transaction_type", "transfer"}, {"bank_id", a}, {"dest_bank_id", b},
                                             {"amount", "5"}, {"date", "2026-01-15"}});
  EXPECT_EQ(r.status, 409);
  EXPECT_NE(r.json()["error"].get<std::string>().find("está cerrado"), std::string::npos) << r.body;
  EXPECT_EQ(huella(), antes);
}

// The bank book from its first day, and the bank's ledger balance as the
// bank list shows it.
struct Saldos {
  std::string libro, mayor;
};

TEST_F(Bancos, ElLibroBancarioCoincideConElSaldoContableTrasCualquierMezcla) {
  for (unsigned semilla : {1u, 2u, 3u}) {
    SCOPED_TRACE(semilla);
    ejecutar("DELETE FROM bank_transaction");
    std::vector<std::string> bancos;
    for (int i = 0; i < 3; ++i)
      bancos.push_back(banco(fmt::format("Banco {}-{}", semilla, i), fmt::format("{}", 100 * i)));
    std::vector<std::string> metodos;
    for (const auto& b : bancos) metodos.push_back(metodoDeBanco(b));
    std::mt19937 rng(semilla);
    auto uno = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto monto = [&] { return fmt::format("{}.{:02d}", 1 + uno(300), uno(100)); };
    std::int64_t siguiente = semilla * 1000;
    for (int paso = 0; paso < 40; ++paso) {
      const std::string b = bancos[uno(3)];
      const std::string m = metodos[uno(3)];
      const std::string fecha = fmt::format("2026-03-{:02d}", 1 + uno(28));
      switch (uno(6)) {
        case 0:
          postar("/bank/transaction/save", {{"transaction_type", "deposit"}, {"bank_id", b}, {"amount", monto()},
                                            {"contra_account", "1020101"}, {"date", fecha}});
          break;
        case 1:
          postar("/bank/transaction/save", {{"transaction_type", "withdraw"}, {"bank_id", b}, {"amount", monto()},
                                            {"contra_account", "1020101"}, {"date", fecha}});
          break;
        case 2:
          postar("/bank/transaction/save", {{"transaction_type", "transfer"}, {"bank_id", b},
                                            {"dest_bank_id", bancos[uno(3)]}, {"amount", monto()}, {"date", fecha}});
          break;
        case 3: {  // a purchase paid (sometimes partly) from a bank
          const std::int64_t n = ++siguiente;
          compra(n, 50 + uno(200));
          postar("/pagar/compra/pay", {{"purchase_id", std::to_string(n)}, {"amount", monto()},
                                       {"payment_method_id", m}, {"payment_date", fecha}});
          break;
        }
        case 4: {  // a service debt paid from a bank
          auto r = postar("/pagar/servicio/save", {{"supplier_id", "5"}, {"concept", "Luz"}, {"amount", monto()}});
          postar("/pagar/pay", {{"id", std::to_string(r.json().value("id", 0))}, {"amount", "20"},
                                {"payment_method_id", m}});
          break;
        }
        default: {  // a collection into a bank
          const std::int64_t n = ++siguiente;
          factura(n, 7, 300);
          const std::string mt = monto();
          cobrar({{"customer_id", "7"}, {"amount", mt}, {"payment_method_id", m}, {"collection_date", fecha},
                  {"apply_invoice", std::to_string(n)}, {"apply_amount", mt}});
        }
      }
    }
    // The mix did reach the books through every path.
    for (const char* como : {"Pago de compra%", "Pago a proveedor%", "Cobro a cliente%", "Transferencia desde%"})
      EXPECT_GT(std::stoi(texto("SELECT COUNT(*) FROM bank_transaction WHERE description LIKE ?", {como})), 0) << como;
    auto lista = llamar("GET", "/bank/list/data?length=1000").json();
    std::map<std::string, std::string> mayor;
    for (const auto& fila : lista["data"]) mayor[std::to_string(fila["id"].get<std::int64_t>())] = fila["balance"];
    for (const auto& b : bancos) {
      auto libro = llamar("GET", "/bank/ledger/data?bank_id=" + b + "&from=2000-01-01&to=2099-12-31").json();
      EXPECT_EQ(libro["closing"], mayor[b]) << "banco " << b;
    }
    EXPECT_EQ(texto("SELECT COUNT(*) FROM acc_vaucher WHERE isApproved <> 1"), "0");
    // Every voucher balanced: the ledger's debits equal its credits.
    EXPECT_EQ(texto("SELECT ROUND(SUM(Debit), 2) = ROUND(SUM(Credit), 2) FROM acc_transaction"), "1");
  }
}

TEST_F(Bancos, UnPagoDeCompraNoPasaDeLoQueSeDebeMasUnCentimo) {
  compra(1, 100);
  const std::string antes = huella();
  auto r = postar("/pagar/compra/pay", {{"purchase_id", "1"}, {"amount", "100.02"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "A la compra #1 solo le quedan 100.00 por pagar; no se puede pagar 100.02.");
  EXPECT_EQ(huella(), antes);
  EXPECT_EQ(postar("/pagar/compra/pay", {{"purchase_id", "0"}, {"amount", "5"}}).json()["error"],
            "Indique la compra y un monto mayor que cero.");
  EXPECT_EQ(postar("/pagar/compra/pay", {{"purchase_id", "77"}, {"amount", "5"}}).status, 404);

  r = postar("/pagar/compra/pay", {{"purchase_id", "1"}, {"amount", "100.01"}, {"reference", "T-1"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["due_amount"], "0.00");
  // The cent of tolerance settles the purchase at its total.
  EXPECT_EQ(r.json()["paid_amount"], "100.00");
  EXPECT_EQ(r.json()["msg"], "Pago registrado y asentado");
  // Credited to cash (method 0), debited to the supplier's payable account,
  // and the register keeps the payment already settled.
  EXPECT_EQ(texto("SELECT Vtype || '|' || referenceNo || '|' || Debit || '|' || RevCodde || '|' || isApproved FROM acc_vaucher"),
            "Payment|1|100|" + texto("SELECT cashCode FROM acc_predefine_account") + "|1");
  EXPECT_EQ(texto("SELECT origin || '|' || amount || '|' || due_amount FROM accounts_payable"), "pago_compra|100|0");
  // Nothing is left to pay, not even the cent of tolerance.
  EXPECT_EQ(postar("/pagar/compra/pay", {{"purchase_id", "1"}, {"amount", "0.02"}}).status, 400);
  EXPECT_EQ(postar("/pagar/compra/pay", {{"purchase_id", "1"}, {"amount", "0.01"}}).status, 400);
}

TEST_F(Bancos, UnPagoDelRegistroNoDejaLaDeudaNegativaYSiempreSeAsienta) {
  ejecutar("UPDATE web_setting SET is_autoapprove_v = 0");
  srv->settings = std::make_shared<AppSettings>(loadSettings(db().get()));
  auto r = postar("/pagar/servicio/save", {{"supplier_id", "5"}, {"concept", "Internet"}, {"amount", "120.50"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto id = std::to_string(r.json()["id"].get<std::int64_t>());
  EXPECT_EQ(r.json()["msg"], "Deuda registrada. El asiento " + r.json()["voucher"].get<std::string>() +
                                 " se aprueba desde Comprobantes (la aprobación automática está desactivada).");
  EXPECT_EQ(texto("SELECT referenceNo || '|' || Narration || '|' || COAID FROM acc_vaucher WHERE Vtype = 'JV'"),
            "SERV-" + id + "|Servicio: Internet|" + texto("SELECT service_expense_code FROM acc_predefine_account"));
  const std::string antes = huella();
  r = postar("/pagar/pay", {{"id", id}, {"amount", "120.52"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["error"], "A la cuenta por pagar #" + id + " solo le quedan 120.50 por pagar; no se puede pagar 120.52.");
  EXPECT_EQ(huella(), antes);
  EXPECT_EQ(postar("/pagar/pay", {{"id", id}, {"amount", "mil"}}).json()["error"], "missing fields");
  EXPECT_EQ(postar("/pagar/pay", {{"id", "999"}, {"amount", "1"}}).json()["error"], "La cuenta por pagar no existe");
  r = postar("/pagar/pay", {{"id", id}, {"amount", "30"}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Approved at once although the company's automatic approval is off.
  EXPECT_EQ(r.json()["msg"], "Pago registrado y asentado");
  EXPECT_EQ(texto("SELECT paid_amount || '|' || due_amount FROM accounts_payable WHERE id = ?", {id}), "30|90.5");
  auto panel = llamar("GET", "/pagar/por-pagar").json();
  EXPECT_EQ(panel["total_servicios"], "90.50");
  EXPECT_EQ(panel["servicios"][0]["concept"], "Internet");
}

TEST_F(Bancos, UnCobroSoloTocaFacturasDelClienteYNoPasaDeLoQueDeben) {
  factura(1001, 7, 100);
  factura(1002, 7, 80);
  factura(2001, 8, 50);
  struct Caso {
    const char* nombre;
    Campos campos;
    std::string error;
  } casos[] = {
      {"sin cliente", {{"amount", "10"}, {"invoice_id", "1001"}},
       "Cliente y monto son obligatorios (el monto tiene que ser mayor que cero)."},
      {"sin factura", {{"customer_id", "7"}, {"amount", "10"}},
       "Diga a qué factura se aplica el cobro. Sin factura el dinero entra pero la deuda del cliente no baja, y la "
       "cartera queda mintiendo."},
      {"reparto que no suma", {{"customer_id", "7"}, {"amount", "100"}, {"apply_invoice", "1001"}, {"apply_amount", "99.98"}},
       "El reparto por factura suma 99,98 y el cobro es de 100,00. Ajústelo antes de registrar: un cobro que no cuadra "
       "descuadra la cartera y el asiento."},
      {"factura de otro cliente", {{"customer_id", "7"}, {"amount", "10"}, {"invoice_id", "2001"}},
       "La factura #2001 no existe o no es de ese cliente."},
      {"más de lo que se debe", {{"customer_id", "7"}, {"amount", "100.02"}, {"invoice_id", "1001"}},
       "A la factura #1001 solo le quedan Bs. 100,00 por cobrar; no se le pueden aplicar Bs. 100,02."},
      // The second pair sees what the first left: 60 + 60 on an invoice of 100.
      {"dos pares sobre la misma factura", {{"customer_id", "7"}, {"amount", "120"}, {"apply_invoice", "1001"},
                                           {"apply_amount", "60"}, {"apply_invoice", "1001"}, {"apply_amount", "60"}},
       "A la factura #1001 solo le quedan Bs. 40,00 por cobrar; no se le pueden aplicar Bs. 60,00."},
  };
  const std::string antes = huella();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = cobrar(c.campos);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], c.error);
    EXPECT_EQ(huella(), antes);
  }
  // 150 over invoices owing 100 and 80 (99.99 + 50.00 is one cent off: accepted).
  auto r = cobrar({{"customer_id", "7"}, {"amount", "150"}, {"reference", "TR-9"}, {"apply_invoice", "1001"},
                   {"apply_amount", "100"}, {"apply_invoice", "1002"}, {"apply_amount", "49.99"},
                   {"apply_invoice", "1003"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.json();
  EXPECT_EQ(j["applied"], 2);
  EXPECT_EQ(j["applications"][0]["due_after"], "0.00");
  EXPECT_EQ(j["applications"][1]["due_after"], "30.01");
  EXPECT_EQ(j["msg"], "Cobro registrado y asentado");
  // The order of the concatenation is the order of the rows it is given.
  EXPECT_EQ(texto("SELECT GROUP_CONCAT(due_amount) FROM (SELECT due_amount FROM invoice WHERE customer_id = 7 ORDER BY id)"),
            "0,30.01");
  EXPECT_EQ(texto("SELECT COUNT(*) || '|' || SUM(amount) FROM debt_collection"), "2|149.99");
  // The voucher carries what the invoices took (the split), so receivables
  // move by what the invoices do; the narration names the customer.
  EXPECT_EQ(texto("SELECT Vtype || '|' || Debit || '|' || referenceNo || '|' || Narration || '|' || isApproved FROM acc_vaucher"),
            "CV|149.99|TR-9|Cobro a cliente Cliente Siete|1");
}

// The rule every payment and collection shares: the last cent of tolerance
// settles the document at what it owed; a document that owes nothing takes
// nothing, not even that cent.
TEST(MontoAplicable, UnCentimoDeToleranciaSaldaElDocumentoYNadaMas) {
  struct Caso {
    const char* nombre;
    double monto, debe;
    std::optional<double> toma;
  } casos[] = {
      {"parte", 30, 100, 30},           {"todo", 100, 100, 100},
      {"un centavo de más", 100.01, 100, 100}, {"dos centavos de más", 100.02, 100, std::nullopt},
      {"nada que deber", 0.01, 0, std::nullopt}, {"deuda negativa", 5, -1, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(banks::montoAplicable(c.monto, c.debe), c.toma);
  }
}

// The collection core as a caller without a page request (the API, a tool,
// a background task) runs it: the company database and the transaction are
// all it needs; a blank date is the server's today, a blank user "1", and
// without approval the voucher stays pending.
TEST_F(Bancos, ElCobroSeRegistraSinPeticionConLaBaseYLaTransaccion) {
  factura(1001, 7, 100);
  ejecutar("INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Cliente Siete', 7, 1)");
  const std::string subcodigo = texto("SELECT id FROM acc_subcode WHERE referenceNo = 7 AND subTypeId = 3");
  DocumentoCobro p;
  p.customerID = 7;
  p.monto = 40;
  p.reference = "API-1";
  p.aplicaciones = {{1001, 40}};
  EmisionCobro sinAprobar;
  sinAprobar.hoy = today(*srv);
  {
    auto tx = db()->begin();
    ASSERT_TRUE(tx.has_value());
    DocumentoCobro demasiado = p;
    demasiado.monto = demasiado.aplicaciones[0].monto = 100.02;
    EmisionCobro aprobando = sinAprobar;
    aprobando.aprobar = true;
    auto no = registrarCobroTx(*srv, *tx, demasiado, aprobando);
    ASSERT_FALSE(no.has_value());
    EXPECT_EQ(no.error().message(),
              "A la factura #1001 solo le quedan Bs. 100,00 por cobrar; no se le pueden aplicar Bs. 100,02.");
    auto hecho = registrarCobroTx(*srv, *tx, p, sinAprobar);
    ASSERT_TRUE(hecho.has_value()) << hecho.error().message();
    EXPECT_FALSE(hecho->aprobado);
    ASSERT_EQ(hecho->aplicaciones.size(), 1u);
    EXPECT_EQ(hecho->aplicaciones[0].nuevoSal, 60);
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(texto("SELECT collection_date || '|' || created_by || '|' || amount FROM debt_collection"),
            today(*srv) + "|1|40");
  EXPECT_EQ(texto("SELECT VDate || '|' || isApproved || '|' || subCode || '|' || referenceNo FROM acc_vaucher"),
            today(*srv) + "|0|" + subcodigo + "|API-1");
}

// A journal record written before the collection was read into its typed
// document (the page's form as the command's parameters) replays the same.
TEST_F(Bancos, UnCobroDelDiarioEscritoAntesSeAplicaIgual) {
  factura(1001, 7, 100);
  orchestrator::Entrada e;
  e.Parametros = R"({"Tenant":"default","UserID":"1","UserLevel":"admin","CreateBy":"1","IP":"10.0.0.9",)"
                 R"("Form":{"amount":["25,50"],"customer_id":["7"],"invoice_id":["1001"],"reference":["VIEJO-1"]}})";
  auto tx = db()->begin();
  ASSERT_TRUE(tx.has_value());
  auto salida = ejecutarComandoCarteraCobro(*srv, *tx, e);
  ASSERT_TRUE(salida.has_value()) << salida.error().message();
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_EQ(nlohmann::json::parse(salida->salida)["applications"][0]["due_after"], "74.50");
  EXPECT_EQ(texto("SELECT amount || '|' || reference || '|' || currency_code FROM debt_collection"), "25.5|VIEJO-1|VES");
}

// The single-invoice form of /cartera/save (invoice_id without pairs) is
// read by the collection's one reader and kept to its rules: the invoice
// must be the customer's and owe the amount; deleting the collection gives
// the amount back to the invoice and posts the exact counter-entry.
TEST_F(Bancos, ElCobroDeUnaFacturaRevisaClienteYSaldoYSuBorradoDevuelveElMonto) {
  factura(1001, 7, 100);
  factura(2001, 8, 50);
  const std::string antes = huella();
  EXPECT_EQ(cobrar({{"customer_id", "7"}, {"invoice_id", "2001"}, {"amount", "10"}}).json()["error"],
            "La factura #2001 no existe o no es de ese cliente.");
  EXPECT_EQ(cobrar({{"customer_id", "7"}, {"invoice_id", "1001"}, {"amount", "120"}}).json()["error"],
            "A la factura #1001 solo le quedan Bs. 100,00 por cobrar; no se le pueden aplicar Bs. 120,00.");
  EXPECT_EQ(cobrar({{"customer_id", "-3"}, {"amount", "10"}}).json()["error"],
            "Cliente y monto son obligatorios (el monto tiene que ser mayor que cero).");
  EXPECT_EQ(huella(), antes);
  auto r = cobrar({{"customer_id", "7"}, {"invoice_id", "1001"}, {"amount", "30"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto id = texto("SELECT id FROM debt_collection");
  EXPECT_EQ(texto("SELECT paid_amount || '|' || due_amount FROM invoice WHERE invoice_id = 1001"), "30|70");
  auto d = postar("/cartera/delete/" + id, {});
  EXPECT_EQ(d.json()["msg"], "Cobro eliminado. El contra-asiento " + d.json()["voucher"].get<std::string>() +
                                 " de hoy devolvió el monto.");
  EXPECT_EQ(texto("SELECT paid_amount || '|' || due_amount FROM invoice WHERE invoice_id = 1001"), "0|100");
  // The counter-voucher gives the receivable back and takes the money out.
  EXPECT_EQ(texto("SELECT COUNT(*) || '|' || SUM(Debit) FROM acc_vaucher WHERE Vtype = 'CV'"), "2|60");
  EXPECT_EQ(texto("SELECT ROUND(SUM(Debit) - SUM(Credit), 2) FROM acc_transaction WHERE COAID = (SELECT cashCode FROM "
                  "acc_predefine_account)"),
            "0");
  EXPECT_EQ(postar("/cartera/delete/" + id, {}).status, 404);
}

// The balance is what the invoices still owe in bolívares (the notes here
// are stored rows only: a note moves its invoice's due when it is issued,
// which the notes' own tests cover); the notes and collections are listed
// with their totals and the ageing buckets add up to the dues.
TEST_F(Bancos, ElEstadoDeCuentaEsLoQueDebenLasFacturasYSusTramosCuadran) {
  ejecutar("UPDATE customer_information SET customer_name = ?, customer_mobile = '0414' WHERE customer_id = 7",
           {"Siete <&> \"Co\" \xe2\x80\xa8 ñ"});
  for (unsigned semilla : {11u, 12u, 13u, 14u}) {
    SCOPED_TRACE(semilla);
    for (const char* t : {"debt_collection", "credit_note", "debit_note", "invoice"}) ejecutar(fmt::format("DELETE FROM {}", t));
    std::mt19937 rng(semilla);
    auto uno = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    double facturado = 0, creditos = 0, debitos = 0, cobrado = 0;
    std::map<std::string, double> tramos;  // recomputed: bucket by age of each invoice's due
    const std::string hoy = today(*srv);
    for (int i = 0; i < 12; ++i) {
      const std::int64_t n = 5000 + i;
      const double total = 10 + uno(500) + uno(100) / 100.0;
      // Dates from today back to ~200 days.
      const int dias = uno(200);
      const std::string fecha = fechaLocal(ahora(*srv) - std::chrono::days(dias));
      factura(n, 7, total, fecha);
      facturado += total;
      if (uno(3) == 0) {
        const double nc = round2(total / (2 + uno(3)));
        ejecutar("INSERT INTO credit_note (note_no, control_no, invoice_id, customer_id, date, total_amount, reason, "
                 "created_by, created_at) VALUES (?, ?, ?, 7, ?, ?, 'x', '1', '2026-01-01 00:00:00')",
                 {n, fmt::format("NC-{}", n), n, fecha, nc});
        creditos += nc;
      }
      if (uno(4) == 0) {
        const double nd = 1 + uno(40);
        ejecutar("INSERT INTO debit_note (note_no, control_no, invoice_id, customer_id, date, total_amount, reason, "
                 "created_by, created_at) VALUES (?, ?, ?, 7, ?, ?, 'x', '1', '2026-01-01 00:00:00')",
                 {n, fmt::format("ND-{}", n), n, fecha, nd});
        debitos += nd;
      }
      double debe = total;
      if (uno(2) == 0) {
        const double c = round2(total * (1 + uno(9)) / 10);
        auto r = cobrar({{"customer_id", "7"}, {"amount", fmt::format("{:.2f}", c)}, {"invoice_id", std::to_string(n)}});
        ASSERT_EQ(r.status, 200) << r.body;
        cobrado += c;
        debe = round2(total - c);
      }
      if (debe > 0) {
        const char* t = dias <= 30 ? "0-30 días" : dias <= 60 ? "31-60 días" : dias <= 90 ? "61-90 días" : "Más de 90 días";
        tramos[t] += debe;
      }
    }
    // Another customer's documents never reach the statement.
    factura(9999, 8, 777);
    const auto cuerpo = llamar("GET", "/cartera/statement/7").body;
    // Written as it is read, with the bytes the encoder gives its value.
    auto valor = json::parseOrdered(cuerpo);
    ASSERT_TRUE(valor.has_value());
    EXPECT_EQ(cuerpo, json::encode(*valor));
    auto st = nlohmann::json::parse(cuerpo);
    EXPECT_EQ(st["customer"]["name"], "Siete <&> \"Co\" \xe2\x80\xa8 ñ");
    EXPECT_EQ(st["summary"]["balance"], fmt::format("{:.2f}", facturado - cobrado));
    EXPECT_EQ(st["summary"]["total_debit_notes"], fmt::format("{:.2f}", debitos));
    EXPECT_EQ(st["summary"]["total_collected"], fmt::format("{:.2f}", cobrado));
    EXPECT_EQ(st["summary"]["total_credit_notes"], fmt::format("{:.2f}", creditos));
    double sumaTramos = 0;
    for (const auto& t : st["aging"]) {
      EXPECT_EQ(t["amount"], fmt::format("{:.2f}", tramos[t["label"].get<std::string>()])) << t.dump();
      sumaTramos += std::stod(t["amount"].get<std::string>());
    }
    EXPECT_EQ(fmt::format("{:.2f}", sumaTramos), st["summary"]["total_due"].get<std::string>());
  }
  auto vacio = llamar("GET", "/cartera/statement/8888").json();
  EXPECT_TRUE(vacio["invoices"].is_null());
  EXPECT_TRUE(vacio["payments"].is_null());
  EXPECT_EQ(vacio["summary"]["balance"], "0.00");
  EXPECT_EQ(llamar("GET", "/cartera/statement/abc").json()["error"], "customer_id inválido");
}

// The receivables list counts every collection and what the search keeps;
// the payables list reports what its search keeps as its total too.
TEST_F(Bancos, LasListasDeCarteraYPagarPaginanYBuscan) {
  for (int i = 1; i <= 3; ++i) {
    ejecutar("INSERT INTO debt_collection (customer_id, amount, collection_date, reference, created_at) "
             "VALUES (?, ?, '2026-03-01', ?, '2026-03-01 10:00:00')",
             {i == 3 ? 8 : 7, 10.0 * i, "COB-" + std::to_string(i)});
    ejecutar("INSERT INTO accounts_payable (supplier_id, purchase_id, amount, due_amount, reference, created_at) "
             "VALUES ('5', ?, ?, ?, ?, ?)",
             {"C" + std::to_string(i), 5.0 * i, 5.0 * i, "PAG-" + std::to_string(i),
              "2026-03-0" + std::to_string(i) + " 09:00:00"});
  }
  struct Caso {
    const char* ruta;
    std::int64_t total, filtrados;
    std::vector<std::string> referencias;
  } casos[] = {
      {"/cartera/list/data?draw=2&length=2", 3, 3, {"COB-3", "COB-2"}},
      {"/cartera/list/data?draw=2&length=2&start=2", 3, 3, {"COB-1"}},
      {"/cartera/list/data?draw=2&search%5Bvalue%5D=Ocho", 3, 1, {"COB-3"}},
      {"/pagar/list/data?draw=2&length=2", 3, 3, {"PAG-3", "PAG-2"}},
      {"/pagar/list/data?draw=2&search%5Bvalue%5D=PAG-1", 1, 1, {"PAG-1"}},
      {"/pagar/list/data?draw=2&search%5Bvalue%5D=nadie", 0, 0, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ruta);
    auto j = llamar("GET", c.ruta).json();
    EXPECT_EQ(j["draw"], 2);
    EXPECT_EQ(j["recordsTotal"], c.total);
    EXPECT_EQ(j["recordsFiltered"], c.filtrados);
    std::vector<std::string> refs;
    for (const auto& f : j["data"]) refs.push_back(f["reference"]);
    EXPECT_EQ(refs, c.referencias);
  }
}

// The receivables page's sums per customer, kept beside the invoices,
// equal the sums over the invoices as they stand after any mix of writes:
// new invoices (some for a customer with no row),
// collections, edited totals, invoices moved to another customer and
// deleted ones; the order is by what is due, then by name.
TEST_F(Bancos, LaCarteraPorClienteCoincideConLasFacturasTrasCualquierMezcla) {
  for (int c = 10; c < 16; ++c)
    ejecutar("INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (?, ?, '', 1)",
             {c, "Cliente " + std::to_string(30 - c)});
  std::mt19937 rng(90);
  auto cent = [&](int hasta) { return static_cast<double>(rng() % hasta) / 100.0; };
  const std::int64_t clientes[] = {7, 8, 10, 11, 12, 13, 14, 15, 99};
  for (int paso = 1; paso <= 300; ++paso) {
    const std::int64_t cli = clientes[rng() % std::size(clientes)];
    switch (rng() % 6) {
      case 0:
      case 1:
      case 2: {
        const double total = cent(500000), pagado = std::min(total, cent(300000));
        ejecutar("INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, "
                 "sales_by, invoice_details, status, payment_type) VALUES (?, ?, ?, '2026-03-01', ?, ?, ?, '1', '', 1, 1)",
                 {1000 + paso, 1000 + paso, cli, total, pagado,
                  round2(total - pagado)});
        break;
      }
      case 3:
        ejecutar("UPDATE invoice SET paid_amount = total_amount, due_amount = 0 WHERE id % 5 = ?", {static_cast<std::int64_t>(rng() % 5)});
        break;
      case 4: ejecutar("UPDATE invoice SET customer_id = ? WHERE id % 7 = ?", {cli, static_cast<std::int64_t>(rng() % 7)}); break;
      default: ejecutar("DELETE FROM invoice WHERE id % 11 = ?", {static_cast<std::int64_t>(rng() % 11)});
    }
  }
  const auto cuerpo = llamar("GET", "/cartera/por-cobrar").body;
  // Written as it is read, with the bytes the encoder gives its value.
  auto j = nlohmann::json::parse(cuerpo);
  EXPECT_EQ(cuerpo, json::encode(j));
  auto esperado = db()->query(
      "SELECT c.customer_id, COUNT(*) AS n, SUM(total_amount) AS f, SUM(paid_amount) AS p, SUM(due_amount) AS d "
      "FROM invoice i JOIN customer_information c ON c.customer_id = i.customer_id GROUP BY c.customer_id "
      "ORDER BY ROUND(SUM(due_amount), 2) DESC, c.customer_name");
  ASSERT_TRUE(esperado.has_value());
  ASSERT_EQ(j["clientes"].size(), esperado->size());
  for (std::size_t i = 0; i < esperado->size(); ++i) {
    const auto& e = esperado->rows[i];
    const auto& g = j["clientes"][i];
    SCOPED_TRACE(e["customer_id"].integer());
    EXPECT_EQ(g["customer_id"], e["customer_id"].integer());
    EXPECT_EQ(g["invoices"], e["n"].integer());
    EXPECT_EQ(g["invoiced"], dosDecimales(e["f"].real()));
    EXPECT_EQ(g["collected"], dosDecimales(e["p"].real()));
    EXPECT_EQ(g["due"], dosDecimales(e["d"].real()));
  }
}

}  // namespace
}  // namespace kovra::web
