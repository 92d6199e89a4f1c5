// Test fixture of the customer and supplier screens: a fresh database with
// every migration of the tree, the document tables of modules still to come
// that the delete guards and the supplier figures read (only the columns
// read here), the
// delete-protection triggers, and calls of handlers as the router makes
// them, with the company scope and a session attached.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "infrastructure/persistence/protection.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/http/request.h"
#include "lib/http/response.h"
#include "lib/http/url.h"

namespace kovra::web::test {

class BasePartes : public BaseTemporal {
 public:
  BasePartes() {
    // Every migration of the tree: the ledger's tables are the real ones.
    auto run = aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
    if (run) {
      EXPECT_EQ(run->warnings, 0);
    }
    for (const char* t : {"invoice", "debt_collection", "quotation", "credit_note", "debit_note"})
      ejecutar(fmt::format("CREATE TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY AUTOINCREMENT, customer_id INTEGER)",
                           t));
    for (const char* t : {"accounts_payable", "vat_retention", "islr_retention"})
      ejecutar(fmt::format("CREATE TABLE IF NOT EXISTS {} (id INTEGER PRIMARY KEY AUTOINCREMENT, supplier_id INTEGER)",
                           t));
    ejecutar(
        "CREATE TABLE IF NOT EXISTS product_purchase (id INTEGER PRIMARY KEY AUTOINCREMENT, supplier_id INTEGER, "
        "grand_total_amount REAL, paid_amount REAL, due_amount REAL)");
    // The delete protection of customers and suppliers (the migration run
    // installed the triggers before these tables existed, so it left them out).
    for (const auto& st : db::SentenciasProteccion("sqlite"))
      if (st.starts_with("CREATE TRIGGER trg_protege_cliente") || st.starts_with("CREATE TRIGGER trg_protege_proveedor"))
        ejecutar(st);
    srv = servidorDePrueba(db());
    // The previous balances go through the company's single writer, whose
    // journal lives beside the database (each screen's test registers its
    // command).
    srv->config.DBSQLitePath = (dir() / "empresa.sqlite3").string();
  }
  ~BasePartes() { stopOrchestrators(*srv); }


  std::shared_ptr<const SessionData> sesion(const std::string& userID, const std::string& level) {
    auto s = std::make_shared<SessionData>();
    s->UserID = userID;
    s->Username = "u" + userID;
    s->UserLevel = level;
    s->TenantCode = "default";
    return s;
  }
  std::shared_ptr<const SessionData> admin() { return sesion("7", "admin"); }

  Respuesta llamar(Manejador h, const std::string& method, const std::string& target, std::string body,
                   std::shared_ptr<const SessionData> sess, const std::map<std::string, std::string>& valores = {}) {
    http::Request r(method, target, std::move(body));
    if (method == "POST") r.headers().set("Content-Type", "application/x-www-form-urlencoded");
    for (const auto& [k, v] : valores) r.setPathValue(k, v);
    setScope(r, scope{"default", db(), nullptr, std::move(sess)});
    http::ResponseRecorder w;
    h(*srv, r, w);
    return {w.status(), w.body()};
  }
  Respuesta postar(Manejador h, const std::string& target, const Campos& campos,
                   const std::map<std::string, std::string>& valores = {},
                   std::shared_ptr<const SessionData> sess = nullptr) {
    return llamar(h, "POST", target, formulario(campos), sess ? sess : admin(), valores);
  }
  Respuesta obtener(Manejador h, const std::string& target, const std::map<std::string, std::string>& valores = {},
                    std::shared_ptr<const SessionData> sess = nullptr) {
    return llamar(h, "GET", target, "", sess ? sess : admin(), valores);
  }

  // Rows of the tables the party screens write, to check that a refusal
  // changed nothing.
  std::string huella() {
    return texto(
        "SELECT (SELECT COUNT(*) FROM customer_information) || '/' || (SELECT COUNT(*) FROM supplier_information) || "
        "'/' || (SELECT COUNT(*) FROM acc_coa) || '/' || (SELECT COUNT(*) FROM acc_subcode) || '/' || "
        "(SELECT COUNT(*) FROM acc_transaction) || '/' || (SELECT COUNT(*) FROM customer_class) || '/' || "
        "(SELECT COALESCE(GROUP_CONCAT(customer_name || rif, ','), '') FROM customer_information) || '/' || "
        "(SELECT COALESCE(GROUP_CONCAT(supplier_name || rif, ','), '') FROM supplier_information)");
  }

  std::unique_ptr<Server> srv;
};

// Where a test voucher of a party is posted: its own account, and the
// sub-ledger it is tagged with (none for a customer's).
struct CuentaDePrueba {
  std::int64_t headCode = 0;
  int subType = 0;
  std::optional<std::int64_t> subCode;
};

// A random mix, over `pasos` steps, of opening balances loaded through
// `saldoAnterior` and journal vouchers on a party's own account against
// `contra`, each approved, left pending, or approved and then reversed.
// `esperado` gains, per party, what its balance must show: the opening
// balances and the approved vouchers that stand, counted positive on the
// side the party's balance grows (debits for a receivable, credits for a
// payable).
inline void mezclarSaldosYVouchers(BasePartes& b, std::mt19937& rng, const std::vector<std::int64_t>& ids, int pasos,
                                   Manejador saldoAnterior,
                                   const std::function<CuentaDePrueba(db::Tx&, std::int64_t)>& cuentaDe,
                                   std::int64_t contra, bool creceAlDebe, std::map<std::int64_t, double>& esperado) {
  http::Request req("POST", "/x");
  setScope(req, scope{"default", b.db(), nullptr, b.admin()});
  for (int paso = 0; paso < pasos; ++paso) {
    const auto id = ids[rng() % ids.size()];
    const double monto = static_cast<double>(1 + rng() % 100000) / 100.0;
    const int tipo = static_cast<int>(rng() % 4);
    if (tipo == 0) {
      ASSERT_EQ(b.postar(saldoAnterior, "/x", {{"balance", fmt::format("{:.2f}", monto)}}, {{"id", std::to_string(id)}})
                    .status,
                200);
      esperado[id] += monto;
      continue;
    }
    // A voucher on the side the balance grows (a sale on credit, a
    // purchase) or on the other (a collection, a payment).
    const bool crece = rng() % 2 == 0;
    const bool debe = crece == creceAlDebe;
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx.has_value());
    const CuentaDePrueba cuenta = cuentaDe(*tx, id);
    auto vno = nextVoucherNoTx(*tx, "JV");
    ASSERT_TRUE(vno.has_value()) << vno.error().message();
    VoucherRow fila;
    fila.VNo = *vno;
    fila.Vtype = "JV";
    fila.ReferenceNo = std::to_string(paso);
    fila.VDate = fmt::format("2026-{:02}-{:02}", 1 + rng() % 12, 1 + rng() % 28);
    fila.COAID = cuenta.headCode;
    fila.RevCodde = contra;
    fila.Debit = debe ? monto : 0;
    fila.Credit = debe ? 0 : monto;
    fila.SubType = cuenta.subType;
    fila.SubCode = cuenta.subCode;
    auto st = insertarFilaVoucherTx(*tx, "7", fila);
    ASSERT_TRUE(st.has_value()) << st.error().message();
    if (tipo >= 2) {
      auto ap = aprobarVoucherConTx(*tx, *vno, "7");
      ASSERT_TRUE(ap.has_value()) << ap.error().message();
      if (tipo == 3) {
        auto rev = reversarVoucherConTx(*tx, *vno);
        ASSERT_TRUE(rev.has_value()) << rev.error().message();
      } else {
        esperado[id] += crece ? monto : -monto;
      }
    }
    ASSERT_TRUE(tx->commit().has_value());
  }
}

// Bad inputs every form of these screens must refuse with a 4xx and a
// Spanish message, changing nothing.
inline std::string textoNoUTF8() { return std::string("Jos\xE9 \xC3\x28", 7); }
inline std::string unMega() { return std::string(1 << 20, 'a'); }

}  // namespace kovra::web::test
