// The kardex over the database: the stored valuation points a period's book
// starts from, and the book of all products written as it is read.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/inventory/kardex.h"
#include "interfaces/web/inventory/kardex_interno.h"

namespace kovra::web {
namespace {

constexpr const char* kHoy = "2026-12-19";

// A movement's date in the `meses` months from January 2025, one in six with
// a time of day (a date text the book orders after the day's own).
template <class Azar>
std::string fechaAlAzar(Azar& azar, int meses) {
  char f[32];
  const int mes = azar(meses);
  std::snprintf(f, sizeof f, "%04d-%02d-%02d%s", 2025 + mes / 12, 1 + mes % 12, 1 + azar(28),
                azar(6) == 0 ? " 10:00:00" : "");
  return std::string(f);
}

class KardexBase : public ::testing::Test {
 protected:
  test::BaseTemporal b;

  void SetUp() override {
    auto run = test::aplicarMigraciones(b.db(), {"schema_z_inventory.sql", "schema_z_inventory_kardex_puntos.sql",
                                                    "v0120_inventory_costo_bolivares.sql",
                                                    "v0250_inventory_kardex_cola.sql"});
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->warnings, 0);
  }

  std::int64_t mover(db::Executor& ex, std::int64_t pid, const std::string& tipo, double qty, double cost,
                     const std::string& fecha, int posted = 1) {
    auto r = ex.exec(
        "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, "
        "reference_id, reference_no, date, is_posted, posted_at, created_at) VALUES (?, ?, 'WH-MAIN', ?, ?, 'prueba', "
        "0, 'DOC', ?, ?, ?, ?)",
        {tipo, pid, qty, cost, fecha, posted, fecha, fecha});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? r->lastInsertId : 0;
  }
  std::int64_t mover(std::int64_t pid, const std::string& tipo, double qty, double cost, const std::string& fecha,
                     int posted = 1) {
    return mover(*b.db(), pid, tipo, qty, cost, fecha, posted);
  }

  // The rows of a product's book as the JSON reply writes them, one a line.
  std::string libro(std::int64_t pid, const std::string& from, const std::string& to, bool conPuntos,
                    const std::function<void()>& durante = {}) {
    std::string out;
    auto st = valorarKardexProducto(*b.db(), pid, from, to, kHoy, conPuntos, [&](const kardexMovement& m) {
      anadirFilaJSON(out, m);
      out += '\n';
      if (durante) durante();
    });
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
    return out;
  }
  std::int64_t puntos(const char* donde = "1") {
    return b.entero(std::string("SELECT COUNT(*) FROM kardex_punto WHERE ") + donde);
  }
};

using KardexPuntos = KardexBase;

// Random histories changed between readings in every way a history changes
// (movements of every type, entered late with earlier dates, edited, moved to
// another date, unposted, deleted, some dated with a time): each period read
// from the stored points is the period valued from the first movement, to
// the last byte of its rows.
TEST_F(KardexPuntos, APeriodReadFromStoredPointsIsThePeriodValuedFromTheFirstMovement) {
  const char* tipos[] = {"purchase", "purchase",     "return_customer", "adjustment_add",    "transfer_in",
                         "sale",     "sale",         "delivery",        "consumo",           "transfer_out",
                         "return_supplier", "adjustment_remove", "otro"};
  std::mt19937 rng(49);
  const auto azar = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto fecha = [&] { return fechaAlAzar(azar, 24); };
  const auto nuevo = [&](std::int64_t pid) {
    mover(pid, tipos[azar(static_cast<int>(std::size(tipos)))], 1 + azar(400) / 10.0, azar(5000) / 100.0, fecha());
  };
  for (int i = 0; i < 300; ++i) nuevo(7 + azar(2));
  for (int ronda = 0; ronda < 60; ++ronda) {
    SCOPED_TRACE(ronda);
    for (int k = 0; k < 4; ++k) {
      const int mes = azar(26);
      char desde[32], hasta[32];
      std::snprintf(desde, sizeof desde, "%04d-%02d-%02d", 2025 + mes / 12, 1 + mes % 12, azar(3) == 0 ? 15 : 1);
      std::snprintf(hasta, sizeof hasta, "%04d-%02d-28", 2025 + mes / 12, 1 + mes % 12);
      std::string from = desde, to = hasta;
      switch (azar(5)) {
        case 0: to.clear(); break;                       // from a day on
        case 1: from.clear(); break;                     // up to a day
        case 2: from.clear(), to.clear(); break;         // the whole history
        default: break;                                  // a month
      }
      const std::int64_t pid = 7 + azar(2);
      ASSERT_EQ(libro(pid, from, to, true), libro(pid, from, to, false)) << pid << " " << from << ".." << to;
    }
    for (int cambios = 1 + azar(4); cambios > 0; --cambios) {
      const std::int64_t id = b.entero("SELECT id FROM stock_movement ORDER BY random() LIMIT 1");
      switch (azar(6)) {
        case 0:
        case 1: nuevo(7 + azar(2)); break;
        case 2: b.ejecutar("UPDATE stock_movement SET quantity = ?, unit_cost = ? WHERE id = ?",
                           {1 + azar(400) / 10.0, azar(5000) / 100.0, id}); break;
        case 3: b.ejecutar("UPDATE stock_movement SET date = ? WHERE id = ?", {fecha(), id}); break;
        case 4: b.ejecutar("UPDATE stock_movement SET is_posted = 1 - is_posted WHERE id = ?", {id}); break;
        default: b.ejecutar("DELETE FROM stock_movement WHERE id = ?", {id}); break;
      }
    }
  }
  EXPECT_GT(puntos("filas IS NOT NULL"), 0) << "the readings stored points to start from";
}

// What a month starts from is the stored point, and the triggers delete the
// points that a movement dated before them changes, whoever writes it.
TEST_F(KardexPuntos, AMonthStartsFromItsPointAndAnEarlierChangeDeletesThePointsAfterIt) {
  const std::int64_t compra = mover(7, "purchase", 10, 2, "2026-01-10");
  const std::int64_t venta = mover(7, "sale", 4, 0, "2026-02-10");
  const std::int64_t marzo = mover(7, "purchase", 5, 3, "2026-03-10");
  mover(8, "purchase", 1, 1, "2025-06-01");
  const std::string marzoEntero = libro(7, "2026-03-01", "2026-03-31", false);
  EXPECT_EQ(libro(7, "2026-03-01", "2026-03-31", true), marzoEntero);
  // The months passed, up to the period's: January's movement before
  // February, both before March.
  auto filas = b.db()->query("SELECT CAST(limite AS CHAR) AS l, cantidad, valor, filas FROM kardex_punto WHERE "
                             "product_id = 7 ORDER BY limite");
  ASSERT_TRUE(filas.has_value());
  ASSERT_EQ(filas->size(), 2u);
  EXPECT_EQ(filas->rows[0]["l"].text(), "2026-02-01");
  EXPECT_EQ(filas->rows[0]["cantidad"].real(), 10);
  EXPECT_EQ(filas->rows[0]["valor"].real(), 20);
  EXPECT_EQ(filas->rows[0]["filas"].integer(), 1);
  EXPECT_EQ(filas->rows[1]["l"].text(), "2026-03-01");
  EXPECT_EQ(filas->rows[1]["cantidad"].real(), 6);
  EXPECT_EQ(filas->rows[1]["valor"].real(), 12);
  EXPECT_EQ(filas->rows[1]["filas"].integer(), 2);
  // A point changed by hand shows in the month: it is what the month reads.
  b.ejecutar("UPDATE kardex_punto SET cantidad = 100 WHERE limite = '2026-03-01'");
  EXPECT_NE(libro(7, "2026-03-01", "2026-03-31", true).find("\"qty_balance\":100,"), std::string::npos);

  struct Caso {
    const char* nombre;
    std::function<void(db::Tx&)> cambio;
    const char* quedan;
  } casos[] = {
      {"entrada de febrero", [&](db::Tx& tx) { mover(tx, 7, "purchase", 1, 1, "2026-02-28"); }, "2026-02-01"},
      {"entrada del día del punto", [&](db::Tx& tx) { mover(tx, 7, "purchase", 1, 1, "2026-03-01"); },
       "2026-02-01,2026-03-01"},
      {"entrada con hora antes de febrero", [&](db::Tx& tx) { mover(tx, 7, "sale", 1, 0, "2026-01-31 23:00:00"); },
       ""},
      {"otro producto", [&](db::Tx& tx) { mover(tx, 8, "sale", 1, 0, "2025-01-01"); }, "2026-02-01,2026-03-01"},
      {"cantidad de la venta de febrero",
       [&](db::Tx& tx) { ASSERT_TRUE(tx.exec("UPDATE stock_movement SET quantity = 5 WHERE id = ?", {venta})); },
       "2026-02-01"},
      {"compra de marzo llevada a enero",
       [&](db::Tx& tx) {
         ASSERT_TRUE(tx.exec("UPDATE stock_movement SET date = '2026-01-05' WHERE id = ?", {marzo}));
       },
       ""},
      {"venta de febrero llevada a abril",
       [&](db::Tx& tx) {
         ASSERT_TRUE(tx.exec("UPDATE stock_movement SET date = '2026-04-02' WHERE id = ?", {venta}));
       },
       "2026-02-01"},
      {"compra de enero anulada",
       [&](db::Tx& tx) { ASSERT_TRUE(tx.exec("UPDATE stock_movement SET is_posted = 0 WHERE id = ?", {compra})); },
       ""},
      {"compra de enero borrada",
       [&](db::Tx& tx) { ASSERT_TRUE(tx.exec("DELETE FROM stock_movement WHERE id = ?", {compra})); }, ""},
      {"compra de marzo borrada",
       [&](db::Tx& tx) { ASSERT_TRUE(tx.exec("DELETE FROM stock_movement WHERE id = ?", {marzo})); },
       "2026-02-01,2026-03-01"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx.has_value());
    c.cambio(*tx);
    auto quedan = tx->scalar("SELECT IFNULL(group_concat(l, ','), '') FROM (SELECT CAST(limite AS CHAR) AS l FROM "
                             "kardex_punto WHERE product_id = 7 ORDER BY limite)");
    ASSERT_TRUE(quedan && *quedan);
    EXPECT_EQ((*quedan)->text(), c.quedan);
    tx->rollback();
  }
  // One indexed search, which a save's movement of the current month ends
  // at once.
  auto plan = b.db()->query("EXPLAIN QUERY PLAN DELETE FROM kardex_punto WHERE product_id = ? AND limite > ?",
                            {7, "2026-12-19"});
  ASSERT_TRUE(plan.has_value());
  std::string detalle;
  for (const auto& f : *plan) detalle += f["detail"].text() + ";";
  EXPECT_NE(detalle.find("SEARCH kardex_punto USING"), std::string::npos) << detalle;
  EXPECT_NE(detalle.find("(product_id=? AND limite>?)"), std::string::npos) << detalle;
}

// A reading never waits for the write lock to store its points, and never
// stores figures that a write made while it read could have changed: a
// point valued from an older snapshot is only filled in where the snapshot
// already held it as wanted and nothing has removed it since.
TEST_F(KardexPuntos, StoringPointsNeverWaitsAndNeverStoresFiguresOlderThanTheHistory) {
  std::mt19937 rng(7);
  for (int i = 0; i < 80; ++i) {
    char f[32];
    std::snprintf(f, sizeof f, "2026-%02d-%02d", 1 + i % 5, 1 + static_cast<int>(rng() % 28));
    mover(7, i % 3 == 0 ? "sale" : "purchase", 1 + rng() % 9, (rng() % 900) / 100.0, f);
  }
  const auto referencia = [&] { return libro(7, "2026-05-01", "2026-05-31", false); };
  // 1. Another writer holds the lock: the book comes at once, nothing stored.
  {
    auto otro = b.db()->begin();
    ASSERT_TRUE(otro.has_value());
    mover(*otro, 8, "purchase", 1, 1, "2026-12-01");
    const auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(libro(7, "2026-05-01", "2026-05-31", true), referencia());
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(3)) << "the busy timeout is 10 s";
    otro->rollback();
  }
  EXPECT_EQ(puntos(), 0);
  // 2. A write lands while the book is read: its figures may be stale, so
  // the points are only marked as wanted.
  const auto conEscritura = [&](const std::function<void()>& escribir) {
    bool hecho = false;
    return libro(7, "2026-05-01", "2026-05-31", true, [&] {
      if (!std::exchange(hecho, true)) escribir();
    });
  };
  const auto ajena = [&] { mover(8, "purchase", 1, 1, "2026-12-02"); };
  EXPECT_EQ(conEscritura(ajena), referencia());
  EXPECT_EQ(puntos(), 4) << "February to May";
  EXPECT_EQ(puntos("filas IS NOT NULL"), 0);
  // 3. The next such reading fills the points it found wanted.
  EXPECT_EQ(conEscritura(ajena), referencia());
  EXPECT_EQ(puntos("filas IS NOT NULL"), 4);
  EXPECT_EQ(libro(7, "2026-05-01", "2026-05-31", true), referencia());
  // 4. A movement dated before them, written while the points are valued:
  // the wanted marks go with it, and the stale figures are not stored, not
  // even where another reading has marked the point as wanted again.
  b.ejecutar("UPDATE kardex_punto SET cantidad = NULL, valor = NULL, filas = NULL");
  const std::string antes = referencia();
  EXPECT_EQ(conEscritura([&] {
              mover(7, "purchase", 50, 9.99, "2026-02-15");
              b.ejecutar("INSERT INTO kardex_punto (product_id, limite, marca) VALUES (7, '2026-05-01', 12345)");
            }),
            antes);
  EXPECT_EQ(puntos("filas IS NOT NULL AND limite > '2026-02-15'"), 0);
  EXPECT_EQ(puntos("filas IS NOT NULL"), 1) << "February's still holds";
  EXPECT_EQ(libro(7, "2026-05-01", "2026-05-31", true), referencia());
  EXPECT_EQ(libro(7, "2026-04-01", "2026-04-30", true), libro(7, "2026-04-01", "2026-04-30", false));
  // 5. Every connection of the pool waits for the lock as before.
  std::vector<db::Tx> lecturas;
  for (int i = 0; i < 4; ++i) {
    auto tx = b.db()->beginRead();
    ASSERT_TRUE(tx.has_value());
    auto espera = tx->scalar("PRAGMA busy_timeout");
    ASSERT_TRUE(espera && *espera);
    EXPECT_EQ((*espera)->integer(), 10000) << i;
    lecturas.push_back(std::move(*tx));
  }
}

// A product's quantity and value after its posted movements up to `hasta`,
// valued from its first movement with no stored point.
ValorInventario desdeElPrimero(db::Executor& q, std::int64_t pid, const std::string& hasta) {
  KardexContinuo libro("", [](const kardexMovement&) {});
  auto [sql, args] = consultaKardexProducto(pid, "", hasta);
  EXPECT_TRUE(q.forEach(sql, args, [&](const db::Row& row) {
    libro.anadir(kardexRawDe(row));
    return true;
  }));
  libro.terminar();
  const KardexPunto e = libro.estado("");
  return {e.qty, e.valor};
}

// Saves day after day, some back-dated, with movements entered late, edited,
// moved, unposted and deleted in between (by the server or by hand): every
// save's valuation, read from the book's end or the day's point an earlier
// save left, is the one from the first movement to the last bit, and the
// kardex page's books stay those valued from the first movement with the
// day points beside its own.
TEST_F(KardexPuntos, ASaveValuedFromTheDayPointIsTheValuationFromTheFirstMovement) {
  std::mt19937 rng(20261228);
  const auto azar = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Up to November: the saves' December is the book's end.
  const auto fechaAtrasada = [&] { return fechaAlAzar(azar, 23); };
  const char* tipos[] = {"purchase", "purchase", "return_customer", "adjustment_add", "sale", "sale", "consumo",
                         "adjustment_remove"};
  const auto nuevo = [&](db::Executor& ex, std::int64_t pid, const std::string& fecha) {
    return mover(ex, pid, tipos[azar(static_cast<int>(std::size(tipos)))], 1 + azar(200) / 10.0,
                 azar(5000) / 100.0, fecha);
  };
  for (int i = 0; i < 200; ++i) nuevo(*b.db(), 7 + azar(2), fechaAtrasada());
  int dia = 1, desdeUnPunto = 0, desdeElFinal = 0, juntosConFinal = 0;
  for (int ronda = 0; ronda < 150; ++ronda) {
    SCOPED_TRACE(ronda);
    if (azar(3) == 0 && dia < 19) ++dia;
    char hoy[24];
    std::snprintf(hoy, sizeof hoy, "2026-12-%02d", dia);
    const std::string fecha = azar(8) == 0 ? fechaAtrasada().substr(0, 10) : std::string(hoy);
    const std::int64_t pid = 7 + azar(2);
    bool juntos = false;
    if (b.entero("SELECT COUNT(*) FROM kardex_punto WHERE product_id = ? AND limite = ? AND limite NOT LIKE '%-01'",
                 {pid, fecha}) > 0)
      ++desdeUnPunto;
    if (b.entero("SELECT COUNT(*) FROM kardex_cola WHERE product_id = ? AND fecha <= ?", {pid, fecha}) > 0)
      ++desdeElFinal;
    {
      auto tx = b.db()->begin();
      ASSERT_TRUE(tx.has_value());
      FinesDeLibro fines;
      auto v = valorInventarioGuardandoTx(*tx, pid, fecha, fines);
      ASSERT_TRUE(v.has_value()) << v.error().message();
      const ValorInventario r = desdeElPrimero(*tx, pid, fecha);
      ASSERT_EQ(v->cantidad, r.cantidad) << pid << " " << fecha;
      ASSERT_EQ(v->valor, r.valor) << pid << " " << fecha;
      // The save's own movements, on its day, a product sometimes twice,
      // written as the documents write them (valued or not), one by one or
      // all of a document together (then after its first row now and then
      // the other product's too); now and then one written by hand.
      juntos = azar(2) == 0;
      std::vector<MovimientoValorado> documento;
      for (int k = 1 + azar(juntos ? 4 : 2); k > 0; --k) {
        if (!juntos && azar(8) == 0) {
          nuevo(*tx, pid, fecha);
          continue;
        }
        const char* tipo = tipos[azar(static_cast<int>(std::size(tipos)))];
        const double costo = azar(5000) / 100.0;
        const double qty = 1 + azar(200) / 10.0;
        const auto costoBs = azar(2) ? std::optional<double>(costo * 1.5) : std::nullopt;
        if (juntos) {
          documento.push_back({tipo, !documento.empty() && azar(4) == 0 ? 15 - pid : pid, qty, costo, costoBs});
        } else {
          ASSERT_TRUE(insertarMovimientoValoradoTx(*tx, tipo, pid, "WH-MAIN", "prueba", 0, qty, costo, costoBs,
                                                   "DOC", fecha));
        }
      }
      if (juntos) {
        // As an invoice writes them, now and then: from the book end its
        // valuation read.
        ASSERT_TRUE(insertarMovimientosValoradosTx(*tx, documento, "WH-MAIN", "prueba", 0, "DOC", fecha,
                                                   azar(2) == 0 ? fines : FinesDeLibro{}));
      }
      // A purchase values the whole book after its movements (the catalogue
      // cost): read from the end just moved on, or read whole and kept.
      if (azar(3) == 0) {
        auto todo = valorInventarioGuardandoTx(*tx, pid, "");
        ASSERT_TRUE(todo.has_value());
        const ValorInventario r = desdeElPrimero(*tx, pid, "");
        ASSERT_EQ(todo->cantidad, r.cantidad);
        ASSERT_EQ(todo->valor, r.valor);
      }
      ASSERT_TRUE(tx->commit());
    }
    for (const std::int64_t producto : {7, 8}) {
      // The kept end is the book's end.
      auto c = b.db()->queryRow("SELECT cantidad, valor FROM kardex_cola WHERE product_id = ?", {producto});
      ASSERT_TRUE(c.has_value());
      if (*c) {
        const ValorInventario r = desdeElPrimero(*b.db(), producto, "");
        ASSERT_EQ((**c)[0].real(), r.cantidad) << producto;
        ASSERT_EQ((**c)[1].real(), r.valor) << producto;
        if (juntos && producto == pid) ++juntosConFinal;
      }
    }
    EXPECT_LE(b.entero("SELECT IFNULL(MAX(n), 0) FROM (SELECT COUNT(*) AS n FROM kardex_punto WHERE limite NOT "
                       "LIKE '%-01' GROUP BY product_id)"),
              1)
        << "one day point a product";
    for (int cambios = azar(3); cambios > 0; --cambios) {
      const std::int64_t id = b.entero("SELECT id FROM stock_movement ORDER BY random() LIMIT 1");
      switch (azar(6)) {
        case 0: nuevo(*b.db(), 7 + azar(2), fechaAtrasada()); break;
        case 1: b.ejecutar("UPDATE stock_movement SET quantity = ? WHERE id = ?", {1 + azar(200) / 10.0, id}); break;
        case 2: b.ejecutar("UPDATE stock_movement SET date = ? WHERE id = ?", {fechaAtrasada(), id}); break;
        case 3: b.ejecutar("UPDATE stock_movement SET is_posted = 1 - is_posted WHERE id = ?", {id}); break;
        case 4: b.ejecutar("DELETE FROM stock_movement WHERE id = ?", {id}); break;
        default: break;  // a quiet spell: the next save reads its day only
      }
    }
    if (ronda % 10 == 0) {
      for (const char* desde : {"2026-12-01", "2026-12-10", "2026-11-15"}) {
        SCOPED_TRACE(desde);
        ASSERT_EQ(libro(pid, desde, "2026-12-31", true), libro(pid, desde, "2026-12-31", false));
      }
    }
  }
  EXPECT_GT(desdeUnPunto, 20) << "the saves after a quiet spell started from the point of their day";
  EXPECT_GT(desdeElFinal, 10) << "the saves after a save of theirs started from the book's end";
  EXPECT_GT(juntosConFinal, 10) << "the movements written together kept the book's end";
}

// A save reads from its day's point only the movements of that day: with the
// triggers gone, doubling every earlier movement by hand changes nothing it
// reads. A reading, a save without a calendar day, or a history holding a
// date stored as a number stores no point.
TEST_F(KardexPuntos, ASaveReadsItsDayFromThePointAndOnlyASaveOfACalendarDayStoresIt) {
  {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx.has_value());
    for (int i = 0; i < 3000; ++i) {
      char f[16];
      std::snprintf(f, sizeof f, "2025-%02d-%02d", 1 + i % 12, 1 + i % 28);
      mover(*tx, 7, i % 3 == 2 ? "sale" : "purchase", 1 + i % 7, 1 + (i % 13) / 4.0, f);
    }
    ASSERT_TRUE(tx->commit());
  }
  const auto guardar = [&](const std::string& fecha, double venta) {
    auto tx = b.db()->begin();
    EXPECT_TRUE(tx.has_value());
    auto v = valorInventarioGuardandoTx(*tx, 7, fecha);
    EXPECT_TRUE(v.has_value());
    if (venta > 0) mover(*tx, 7, "sale", venta, 0, fecha);
    EXPECT_TRUE(tx->commit());
    return v.value_or(ValorInventario{});
  };
  const ValorInventario antes = desdeElPrimero(*b.db(), 7, "2026-12-19");
  const ValorInventario primera = guardar("2026-12-19", 5);
  EXPECT_EQ(primera.cantidad, antes.cantidad);
  EXPECT_EQ(primera.valor, antes.valor);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM kardex_punto WHERE product_id = 7 AND limite = '2026-12-19' AND "
                     "cantidad = ? AND valor = ? AND filas = 3000",
                     {antes.cantidad, antes.valor}),
            1);
  const ValorInventario conLaVenta = desdeElPrimero(*b.db(), 7, "2026-12-19");
  for (const char* t : {"alta", "baja", "cambio"}) b.ejecutar(std::string("DROP TRIGGER trg_kardex_punto_") + t);
  b.ejecutar("UPDATE stock_movement SET quantity = quantity * 2 WHERE date < '2026-12-19'");
  const ValorInventario segunda = guardar("2026-12-19", 0);
  EXPECT_EQ(segunda.cantidad, conLaVenta.cantidad);
  EXPECT_EQ(segunda.valor, conLaVenta.valor);
  EXPECT_NE(desdeElPrimero(*b.db(), 7, "2026-12-19").cantidad, conLaVenta.cantidad) << "the history did change";
  // That save kept the book's end (nothing is dated after its day), so the
  // next day's save reads that one row: without it, it leaves its own point
  // and drops the earlier day's.
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM kardex_cola WHERE product_id = 7 AND fecha = '2026-12-19' AND "
                     "cantidad = ? AND valor = ?",
                     {conLaVenta.cantidad, conLaVenta.valor}),
            1);
  b.ejecutar("DELETE FROM kardex_cola");
  guardar("2026-12-20", 0);
  EXPECT_EQ(puntos("product_id = 7"), 1);
  EXPECT_EQ(puntos("limite = '2026-12-20'"), 1);

  b.ejecutar("DELETE FROM kardex_punto");
  b.ejecutar("DELETE FROM kardex_cola");
  struct Caso {
    const char* nombre;
    std::function<void()> valorar;
    int finales = 0;  // a save with no day at all read the whole book: its end is kept
  } casos[] = {
      {"una lectura",
       [&] {
         auto tx = b.db()->beginRead();
         ASSERT_TRUE(tx.has_value());
         ASSERT_TRUE(valorInventarioTx(*tx, 7, "2026-12-21"));
         ASSERT_TRUE(tx->commit());
       }},
      {"sin fecha", [&] { guardar("", 0); }, 1},
      {"fecha que no es del calendario", [&] { guardar("2026-12-32", 0); }},
      {"una fecha guardada como número",
       [&] {
         b.ejecutar("UPDATE stock_movement SET date = 20250101 WHERE id = 1");
         guardar("2026-12-21", 0);
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    b.ejecutar("DELETE FROM kardex_cola");
    c.valorar();
    EXPECT_EQ(puntos(), 0);
    EXPECT_EQ(b.entero("SELECT COUNT(*) FROM kardex_cola"), c.finales);
  }
}

// A block's text written by parts, around rows written one by one, is the
// text of the block's object, whatever its strings and figures; a block with
// a figure JSON cannot hold is what the encoder makes of it.
TEST(Kardex, ABlockWrittenByPartsIsTheTextOfItsObject) {
  const auto fila = [](double cifra, const char* doc) {
    kardexMovement m;
    m.Date = "2026-03-01";
    m.Concept = "Compra";
    m.DocType = "FACTURA_COMPRA";
    m.DocNumber = doc;
    m.Almacen = "WH-MAIN";
    m.QtyIn = 2;
    m.CostIn = cifra;
    m.TotalIn = 2 * cifra;
    m.QtyBalance = 2;
    m.AvgCost = cifra;
    m.TotalBalance = 2 * cifra;
    return m;
  };
  struct Caso {
    const char* nombre;
    std::vector<kardexMovement> filas;
    double suma;
  } casos[] = {
      {"sin filas", {}, 0},
      {"textos y cifras incómodos",
       {fila(0.1 + 0.2, "<b>\"ñ\"</b>"), fila(1e21, "\xff\x01"), fila(5e-324, "")},
       1.0 / 3},
      {"una cifra imposible", {fila(1, "a"), fila(std::nan(""), "b")}, 4},
      {"una suma imposible", {fila(1, "a")}, INFINITY},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    kardexBloque b{"P-1", "Tornillo \"M6\" ñ", "<x>", "und", "venta", {}, c.filas, {}};
    b.sumas = {c.suma, 2.5, 1, -0.0, 7, 8, 9};
    std::string texto = "[";
    anadirBloqueJSON(texto, b);
    EXPECT_EQ(texto, "[" + kardexBloqueComoObjeto(b));
  }
}

class KardexGlobal : public KardexBase {
 protected:
  std::unique_ptr<Server> srv;
  http::Request req;
  void SetUp() override {
    KardexBase::SetUp();
    srv = test::servidorDePrueba(b.db());
    setScope(req, scope{"default", b.db(), nullptr, nullptr});
  }
  std::int64_t producto(const std::string& code, const std::string& nombre) {
    auto r = b.db()->exec(
        "INSERT INTO product_information (product_id, product_name, product_model, unit, status) VALUES (?, ?, 'M', "
        "'und', 1)",
        {code, nombre});
    EXPECT_TRUE(r.has_value());
    return r ? r->lastInsertId : 0;
  }
};

// The book of all products written as it is read is the text of the blocks
// the whole book holds: two products of one name whose movements
// interleave, one product whose history is far longer than the text kept
// for a name (its rows are read twice), one that only moved before the
// period, one missing from the catalogue and one with a figure JSON cannot
// write.
TEST_F(KardexGlobal, TheBookOfAllProductsWrittenAsItIsReadIsTheWholeBooksText) {
  const auto g1 = producto("G1", "Gemelo"), g2 = producto("G2", "Gemelo"), largo = producto("L", "Largo");
  const auto viejo = producto("V", "Viejo"), raro = producto("R", "Raro");
  for (int d = 1; d <= 28; ++d) {
    char f[32];
    std::snprintf(f, sizeof f, "2026-%02d-%02d", 1 + d % 6, d);
    mover(d % 2 ? g1 : g2, d % 3 ? "purchase" : "sale", d, 1.5 + d, f);
  }
  b.ejecutar(
      "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 12000) INSERT INTO stock_movement "
      "(movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id, reference_no, "
      "date, is_posted, posted_at, created_at) SELECT CASE n % 4 WHEN 0 THEN 'sale' WHEN 1 THEN 'purchase' WHEN 2 THEN "
      "'adjustment_add' ELSE 'return_customer' END, ?, 'WH-MAIN', 1 + n % 7, 1.25 + (n % 11) * 0.37, 'prueba', n, "
      "'DOC-' || n, date('2025-06-01', '+' || (n / 30) || ' days'), 1, '2025-06-01', '2025-06-01' FROM k",
      {largo});
  mover(viejo, "purchase", 3, 2, "2025-12-01");
  mover(999, "purchase", 2, 4, "2026-03-03");
  mover(raro, "purchase", 1e308, 1e308, "2026-03-04");
  const std::pair<const char*, const char*> rangos[] = {
      {"", ""}, {"2026-03-01", ""}, {"2026-03-01", "2026-04-30"}, {"", "2026-02-28"}};
  for (const auto& [from, to] : rangos) {
    SCOPED_TRACE(std::string(from) + ".." + to);
    auto bloques = kardexGlobalData(*srv, req, from, to);
    ASSERT_TRUE(bloques.has_value());
    std::string esperado;
    Sumas g;
    for (const auto& bl : *bloques) {
      if (!esperado.empty()) esperado += ',';
      esperado += kardexBloqueComoObjeto(bl);
      g.qtyIn += bl.sumas.qtyIn;
      g.totalIn += bl.sumas.totalIn;
      g.qtyOut += bl.sumas.qtyOut;
      g.totalOut += bl.sumas.totalOut;
    }
    std::string escrito, buf;
    std::size_t mayor = 0;
    Sumas t;
    ASSERT_TRUE(escribirBloquesKardexJSON(*b.db(), from, to, buf, [&] {
      mayor = std::max(mayor, buf.size());
      escrito += buf;
      buf.clear();
    }, t));
    escrito += buf;
    EXPECT_EQ(escrito, esperado);
    // What is kept for one name is bounded; the long product's rows, past
    // it, go out as they are read again.
    EXPECT_LT(mayor, 3u << 20);
    if (std::string(from).empty() && std::string(to).empty()) {
      EXPECT_NE(escrito.find(",null,"), std::string::npos) << "the block that cannot be written";
      EXPECT_GT(escrito.size(), 3u << 20) << "the long product's rows";
      EXPECT_LT(mayor, 1u << 20);
    }
    EXPECT_EQ(t.qtyIn, g.qtyIn);
    EXPECT_EQ(t.totalIn, g.totalIn);
    EXPECT_EQ(t.qtyOut, g.qtyOut);
    EXPECT_EQ(t.totalOut, g.totalOut);
  }
}

}  // namespace
}  // namespace kovra::web
