#include "interfaces/web/fiscal/fiscal.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/test_support.h"

namespace kovra::web {
namespace {

TEST(PeriodBounds, FirstAndLastDayOfTheMonth) {
  struct Caso {
    std::string p, first, last;
  } casos[] = {
      {"202402", "2024-02-01", "2024-02-29"}, {"202302", "2023-02-01", "2023-02-28"},
      {"202312", "2023-12-01", "2023-12-31"}, {"202313", "2024-01-01", "2024-01-31"},
      {"202400", "2023-12-01", "2023-12-31"}, {"190002", "1900-02-01", "1900-02-28"},
      {"200002", "2000-02-01", "2000-02-29"}, {"202604", "2026-04-01", "2026-04-30"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.p);
    auto [a, b] = periodBounds(c.p, {});
    EXPECT_EQ(a, c.first);
    EXPECT_EQ(b, c.last);
  }
  // No period: the month of the instant given (noon UTC is the same day in
  // every zone the company can be in).
  const auto enFebrero = std::chrono::sys_days{std::chrono::year{2024} / 2 / 15} + std::chrono::hours(12);
  auto [a, b] = periodBounds("", enFebrero);
  EXPECT_EQ(a, "2024-02-01");
  EXPECT_EQ(b, "2024-02-29");
}

TEST(RIF, NormaliseAndCheckDigit) {
  EXPECT_EQ(NormalizeRIF("  j-12345678-9 "), "J123456789");
  EXPECT_EQ(NormalizeRIF("v.12.345 678"), "V12345678");
  struct Caso {
    std::string rif, error;  // empty error: valid
  } casos[] = {
      // J 12345678: 12+3+4+21+24+25+24+21+16 = 150, 150 mod 11 = 7, digit 4.
      {"J123456784", ""},
      {" j-12345678-4 ", ""},
      {"J123456789", "el dígito verificador del RIF no es válido"},
      // V 00000000: sum 4, r = 4, digit 7; E: 8 → 3; P: 16 → r 5, 6; G: 20 → r 9, 2.
      {"V000000007", ""}, {"E000000003", ""}, {"P000000006", ""}, {"G000000002", ""},
      {"V000000001", "el dígito verificador del RIF no es válido"},
      // J 00000001·2 → 12+2 = 14, r 3, digit 8.
      {"J000000018", ""},
      // Remainder 0 or 1 → digit 0: E 00000007 → 8 + 7·2 = 22, r 0;
      // V 00000004 → 4 + 4·2 = 12, r 1; G 00000001 → 20 + 2 = 22, r 0.
      {"E000000070", ""},
      {"E000000071", "el dígito verificador del RIF no es válido"},
      {"V000000040", ""},
      {"G000000010", ""},
      {"", "el RIF es obligatorio"},
      {" - . ", "el RIF es obligatorio"},
      {"J12345678", "el RIF debe tener 10 caracteres (ej: J123456789)"},
      {"J1234567890", "el RIF debe tener 10 caracteres (ej: J123456789)"},
      {"X123456789", "el RIF debe iniciar con J, V, G, E o P"},
      {"J1234A6784", "el RIF debe tener 8 dígitos después de la letra"},
      {"J12345678X", "el dígito verificador del RIF debe ser un número"},
      {"Jñ23456784", "el RIF debe tener 10 caracteres (ej: J123456789)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rif);
    auto v = ValidateRIF(c.rif);
    EXPECT_EQ(v.ok, c.error.empty());
    EXPECT_EQ(v.mensaje, c.error);
  }
}

TEST(RIF, DocumentByType) {
  struct Caso {
    std::string numero, tipo, error;
  } casos[] = {
      {"J123456784", "cedula", ""},  // J is always a RIF
      {"G1234567", "pasaporte", "el RIF debe tener 10 caracteres (ej: J123456789)"},
      {"V123", "ninguno", ""},
      {"", "ninguno", ""},
      {"", "rif", ""},
      {"V12", "cedula", "la cédula debe tener de 3 a 8 dígitos sin rellenar ceros"},
      {"V123456789", "cedula", "la cédula debe tener de 3 a 8 dígitos sin rellenar ceros"},
      {"V12345678", "cedula", ""},
      {"E12A45", "cedula", "la cédula solo lleva dígitos después de la letra"},
      {"X1234567", "cedula", "una cédula debe iniciar con V, E o P (si es firma personal, corríjalo a RIF)"},
      {"12345678", "cedula", "una cédula debe iniciar con V, E o P (si es firma personal, corríjalo a RIF)"},
      {"AB12", "pasaporte", "el pasaporte debe tener de 5 a 20 caracteres"},
      {"AB12-34", "pasaporte", ""},
      {"A1234567890123456789X", "pasaporte", "el pasaporte debe tener de 5 a 20 caracteres"},
      {"AB12Ñ4", "pasaporte", "el pasaporte solo lleva letras y números"},
      {"V12345678", "", "el RIF debe tener 10 caracteres (ej: J123456789)"},
      {"V12345678", "otro", "el RIF debe tener 10 caracteres (ej: J123456789)"},
      {"V000000007", "rif", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.numero + "/" + c.tipo);
    auto v = ValidateDocumento(c.numero, c.tipo);
    EXPECT_EQ(v.ok, c.error.empty());
    EXPECT_EQ(v.mensaje, c.error);
  }
  EXPECT_EQ(tipoDocumentoInferido("V-12.345.678"), "cedula");
  EXPECT_EQ(tipoDocumentoInferido("  "), "ninguno");
  EXPECT_EQ(tipoDocumentoInferido("j-12345678-4"), "rif");
  EXPECT_FALSE(validarDocumentoDeFactura("rif", "V12345678").ok);
  EXPECT_NE(validarDocumentoDeFactura("rif", "").mensaje.find("la factura debe llevar el RIF"), std::string::npos);
  EXPECT_TRUE(validarDocumentoDeFactura("rif", "J123456784").ok);
  EXPECT_TRUE(validarDocumentoDeFactura("cedula", "basura").ok);
}

// A company database with the counter, series and settings tables.
class Contadores : public ::testing::Test {
 protected:
  test::BaseTemporal b;
  std::unique_ptr<Server> srv;
  void SetUp() override {
    auto run = test::aplicarMigraciones(
        b.db(), {"schema_ve_fiscal.sql", "schema_z_correlativos.sql", "v0273_fiscal_liberacion_de_serie.sql"});
    ASSERT_TRUE(run.has_value()) << run.error().message();
    db::FijarBaseParaPKs(b.db());
    ejecutar("CREATE TABLE invoice (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice BIGINT)");
    ejecutar("CREATE TABLE vat_retention (id INTEGER PRIMARY KEY AUTOINCREMENT, retention_no VARCHAR(14))");
    srv = test::servidorDePrueba(b.db());
  }
  void ejecutar(const std::string& sql, const db::Args& args = {}) {
    auto r = b.db()->exec(sql, args);
    ASSERT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message());
  }
  std::string texto(const std::string& sql) {
    auto v = b.db()->scalar(sql);
    return (v && *v) ? (*v)->text() : "<sin fila>";
  }
  std::int64_t valor(const std::string& name) {
    return b.contar("SELECT IFNULL((SELECT value FROM pos_counters WHERE name = '" + name + "'), -1)");
  }
  // One reservation in its own committed transaction.
  Result<std::int64_t> reservar(const std::string& name, std::int64_t floor) {
    auto tx = b.db()->begin();
    if (!tx) return std::unexpected(tx.error());
    auto n = reservarConsecutivoTx(*tx, name, floor);
    if (n) TRY_VOID(tx->commit());
    return n;
  }
  Result<std::int64_t> factura() {
    auto tx = b.db()->begin();
    if (!tx) return std::unexpected(tx.error());
    auto n = reservarNumeroFacturaTx(*srv, *tx);
    if (n) TRY_VOID(tx->commit());
    return n;
  }
};

TEST_F(Contadores, FloorsAndInvoiceNumbers) {
  // Empty database: the migration's row at 999 gives 1000.
  EXPECT_EQ(factura().value(), 1000);
  // Without the row the counter is created at the floor 999: still 1000.
  ejecutar("DELETE FROM pos_counters WHERE name = 'invoice'");
  EXPECT_EQ(factura().value(), 1000);
  // Counter 1500, largest invoice 1200: 1501.
  ejecutar("UPDATE pos_counters SET value = 1500 WHERE name = 'invoice'");
  ejecutar("INSERT INTO invoice (invoice) VALUES (1200)");
  EXPECT_EQ(factura().value(), 1501);
  // Imported history up to 2000 with the counter at 1000: raised, 2001.
  ejecutar("UPDATE pos_counters SET value = 1000 WHERE name = 'invoice'");
  ejecutar("INSERT INTO invoice (invoice) VALUES (2000)");
  EXPECT_EQ(factura().value(), 2001);
  EXPECT_EQ(valor("invoice"), 2001);

  // Counter at 5 and floor 6: 6 is not above the floor, so 7.
  ejecutar("INSERT INTO pos_counters (name, value) VALUES ('voucher:JV', 5)");
  EXPECT_EQ(reservar("voucher:JV", 6).value(), 7);
  // A new counter gives floor + 1; then it only grows.
  EXPECT_EQ(reservar("store_adjustment", 0).value(), 1);
  EXPECT_EQ(reservar("store_adjustment", 0).value(), 2);
  EXPECT_EQ(reservar("store_adjustment", -5).value(), 3);

  // A rolled-back reservation gives its number back.
  {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx);
    EXPECT_EQ(reservarConsecutivoTx(*tx, "store_adjustment", 0).value(), 4);
    tx->rollback();
  }
  EXPECT_EQ(reservar("store_adjustment", 0).value(), 4);

  // reservarUnaVez on a missing counter: the sentinel, nothing created.
  {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx);
    auto n = reservarUnaVez(*tx, "nadie");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message(), kContadorAusente);
  }
  EXPECT_EQ(valor("nadie"), -1);
}

TEST_F(Contadores, AFailingCounterRefusesTheNumber) {
  // Without the counter table nothing can be reserved: an error, never a
  // number.
  ejecutar("DROP TABLE pos_counters");
  auto tx = b.db()->begin();
  ASSERT_TRUE(tx);
  auto n = reservarConsecutivoTx(*tx, "invoice", 999);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message().rfind("reservando el contador invoice: ", 0), 0u) << n.error().message();
  tx->rollback();
  // Without the invoice table the floor cannot be read.
  ejecutar("DROP TABLE invoice");
  auto tx2 = b.db()->begin();
  ASSERT_TRUE(tx2);
  auto f = reservarNumeroFacturaTx(*srv, *tx2);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message().rfind("leyendo el último número de factura: ", 0), 0u) << f.error().message();
}

// 16 writers, each in its own immediate transaction, on one new counter:
// every number once, none skipped, even with some writers rolling back.
TEST_F(Contadores, SixteenWritersGetAGapFreeSequence) {
  constexpr int kHilos = 16, kPorHilo = 25;
  std::mutex mu;
  std::vector<std::int64_t> confirmados;
  std::atomic<int> errores{0};
  {
    std::vector<std::jthread> hilos;
    for (int h = 0; h < kHilos; ++h) {
      hilos.emplace_back([&, h] {
        for (int i = 0; i < kPorHilo; ++i) {
          auto tx = b.db()->begin();
          if (!tx) { ++errores; continue; }
          auto n = reservarConsecutivoTx(*tx, "voucher:JV", 0);
          if (!n) { ++errores; continue; }
          if ((h + i) % 5 == 0) {  // a failed document: its number comes back
            tx->rollback();
            continue;
          }
          if (!tx->commit()) { ++errores; continue; }
          std::lock_guard lock(mu);
          confirmados.push_back(*n);
        }
      });
    }
  }
  EXPECT_EQ(errores.load(), 0);
  std::sort(confirmados.begin(), confirmados.end());
  ASSERT_FALSE(confirmados.empty());
  for (std::size_t i = 0; i < confirmados.size(); ++i) EXPECT_EQ(confirmados[i], static_cast<std::int64_t>(i + 1));
  EXPECT_EQ(valor("voucher:JV"), static_cast<std::int64_t>(confirmados.size()));
}

TEST_F(Contadores, FiscalSeries) {
  // A missing series is created on first use.
  ejecutar("DELETE FROM fiscal_series");
  auto doc = [&](const std::string& code) -> Result<FiscalDoc> {
    auto tx = b.db()->begin();
    if (!tx) return std::unexpected(tx.error());
    auto d = nextFiscalDoc(*srv, *tx, code, "");
    if (d) TRY_VOID(tx->commit());
    return d;
  };
  auto d = doc("FACT");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->Series, "FACT");
  EXPECT_EQ(d->Number, 1);
  EXPECT_EQ(d->DocNo, "00000001");
  EXPECT_EQ(d->ControlNo, "00-00000001");
  EXPECT_EQ(b.contar("SELECT next_no * 10 + control_next FROM fiscal_series WHERE code = 'FACT'"), 22);

  // Prefix "00-" at 57; a control counter ahead of the number (till blocks).
  ejecutar("UPDATE fiscal_series SET prefix = '00-', next_no = 57, control_prefix = 'A1', control_next = 300 "
           "WHERE code = 'FACT'");
  d = doc("FACT");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->DocNo, "00-00000057");
  EXPECT_EQ(d->ControlNo, "A1-00000300");
  ejecutar("UPDATE fiscal_series SET prefix = '', next_no = 123456789 WHERE code = 'FACT'");
  EXPECT_EQ(doc("FACT")->DocNo, "123456789");

  // An inactive series is refused and nothing moves.
  seedFiscalSeries(*b.db());
  ejecutar("UPDATE fiscal_series SET is_active = 0 WHERE code = 'NC'");
  d = doc("NC");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "la serie fiscal NC no existe o está inactiva");
  EXPECT_EQ(b.contar("SELECT next_no + control_next FROM fiscal_series WHERE code = 'NC'"), 2);
  EXPECT_EQ(b.contar("SELECT is_active FROM fiscal_series WHERE code = 'NC'"), 0);

  // Seeding twice changes nothing; an edited prefix survives.
  ejecutar("UPDATE fiscal_series SET prefix = 'X-' WHERE code = 'ND'");
  seedFiscalSeries(*b.db());
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM fiscal_series"), 5);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM fiscal_series WHERE code = 'ND' AND prefix = 'X-'"), 1);
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM fiscal_series WHERE code = 'RET-ISLR' AND name = 'Retenciones de ISLR'"),
            1);
}

// Runs of control numbers for till blocks, and a control number given back
// by a document that prints one of a run.
TEST_F(Contadores, ControlRunsAndGivingANumberBack) {
  ejecutar("DELETE FROM fiscal_series");
  auto rango = [&](const std::string& code, std::int64_t size, std::int64_t floor) -> Result<RangoControl> {
    auto tx = b.db()->begin();
    if (!tx) return std::unexpected(tx.error());
    auto r = reservarRangoControlTx(*tx, code, size, floor);
    if (r) TRY_VOID(tx->commit());
    return r;
  };
  // A missing series is created: the first run is 1..100, the counter 101.
  auto r = rango("FACT", 100, 0);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->desde, 1);
  EXPECT_EQ(r->hasta, 100);
  EXPECT_EQ(b.contar("SELECT control_next FROM fiscal_series WHERE code = 'FACT'"), 101);
  // The next run follows on; the server's own next invoice comes after it.
  r = rango("FACT", 10, 100);
  EXPECT_EQ(r->desde, 101);
  EXPECT_EQ(r->hasta, 110);
  {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx);
    EXPECT_EQ(nextFiscalDoc(*srv, *tx, "FACT", "")->ControlNo, "00-00000111");
    ASSERT_TRUE(tx->commit());
  }
  // Numbers already used at or above the counter (it was lowered): the run
  // starts after the highest one and the counter moves past it.
  ejecutar("UPDATE fiscal_series SET control_next = 50 WHERE code = 'FACT'");
  r = rango("FACT", 5, 111);
  EXPECT_EQ(r->desde, 112);
  EXPECT_EQ(r->hasta, 116);
  EXPECT_EQ(b.contar("SELECT control_next FROM fiscal_series WHERE code = 'FACT'"), 117);
  EXPECT_FALSE(rango("FACT", 0, 0));
  // An inactive series hands out no run; a missing one is created.
  ejecutar("INSERT INTO fiscal_series (code, name, prefix, next_no, control_prefix, control_next, is_active, "
           "created_at) VALUES ('VIEJA', 'Vieja', '', 1, '00', 1, 0, '2026-01-01 00:00:00')");
  auto vieja = rango("VIEJA", 5, 0);
  ASSERT_FALSE(vieja);
  EXPECT_EQ(vieja.error().message(), "la serie fiscal VIEJA no existe o está inactiva");
  EXPECT_EQ(b.contar("SELECT control_next FROM fiscal_series WHERE code = 'VIEJA'"), 1);
  // A new series under the same prefix "00" draws from the prefix's one
  // counter (at 117, whatever its own row says), never from 1 again.
  EXPECT_EQ(rango("NUEVA", 5, 0)->hasta, 121);

  // Given back in the same transaction: both counters step back, so the
  // next document gets the same numbers.
  const auto contadores = [&] { return b.contar("SELECT next_no * 1000 + control_next FROM fiscal_series WHERE code = 'FACT'"); };
  const auto antes = contadores();
  {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx);
    auto d = nextFiscalDoc(*srv, *tx, "FACT", "");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ControlNo, "00-00000122");
    // Not the last number: refused, nothing moves.
    EXPECT_FALSE(devolverFiscalDocTx(*tx, "FACT", "00-00000121"));
    ASSERT_TRUE(devolverFiscalDocTx(*tx, "FACT", d->ControlNo));
    // Given back once only.
    EXPECT_FALSE(devolverFiscalDocTx(*tx, "FACT", d->ControlNo));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(contadores(), antes);
  auto tx = b.db()->begin();
  ASSERT_TRUE(tx);
  EXPECT_EQ(nextFiscalDoc(*srv, *tx, "FACT", "")->ControlNo, "00-00000122");
  tx->rollback();
}

// Every series printed under one control prefix draws from that prefix's
// one counter: invoice 1 and the first credit note never share a control
// number. A company whose series counted apart starts above the highest
// number any of them handed out; another prefix keeps its own counter.
TEST_F(Contadores, OneControlCounterPerPrefix) {
  seedFiscalSeries(*b.db());
  // As stored before: FACT handed out 00-1..00-9, NC none yet; ND prints
  // under its own prefix "B1".
  ejecutar("UPDATE fiscal_series SET control_next = 10 WHERE code = 'FACT'");
  ejecutar("UPDATE fiscal_series SET control_prefix = 'B1', control_next = 4 WHERE code = 'ND'");
  std::vector<std::string> emitidos;
  for (const char* code : {"NC", "FACT", "NC", "ND", "ND"}) {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx);
    auto d = nextFiscalDoc(*srv, *tx, code, "");
    ASSERT_TRUE(d) << d.error().message();
    ASSERT_TRUE(tx->commit());
    emitidos.push_back(std::string(code) + " " + d->ControlNo);
  }
  EXPECT_EQ(emitidos, (std::vector<std::string>{"NC 00-00000010", "FACT 00-00000011", "NC 00-00000012",
                                                "ND B1-00000004", "ND B1-00000005"}));
  // Every series of a prefix holds the prefix's next control number; a
  // document number moves only in its own series.
  const auto filas = b.db()->query("SELECT code, next_no, control_next FROM fiscal_series ORDER BY code");
  ASSERT_TRUE(filas);
  std::vector<std::string> guardadas;
  for (const auto& f : *filas)
    guardadas.push_back(fmt::format("{} {} {}", f[0].text(), f[1].integer(), f[2].integer()));
  EXPECT_EQ(guardadas, (std::vector<std::string>{"FACT 2 13", "NC 3 13", "ND 3 6", "RET-ISLR 1 13", "RET-IVA 1 13"}));
  // A till's run comes out of the same counter, and the next note follows it.
  auto tx = b.db()->begin();
  ASSERT_TRUE(tx);
  auto r = reservarRangoControlTx(*tx, "FACT", 3, 0);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->desde, 13);
  EXPECT_EQ(nextFiscalDoc(*srv, *tx, "NC", "")->ControlNo, "00-00000016");
  ASSERT_TRUE(tx->commit());
}

// A series numbers its documents in date order: a clock set back three
// days would otherwise give invoices 1003… the 24th after 1000–1002 of the
// 27th, and the sales book would list them first. The last document is the
// series' highest-numbered issued one; a till's offline sales (CONT) and
// drafts are not.
TEST_F(Contadores, ASeriesRefusesADocumentDatedBeforeItsLastOne) {
  ejecutar("DROP TABLE invoice");
  ejecutar("CREATE TABLE invoice (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice BIGINT UNIQUE, date VARCHAR(50), "
           "series VARCHAR(10) DEFAULT 'FACT', is_draft VARCHAR(50) DEFAULT 'no')");
  ejecutar("CREATE TABLE credit_note (id INTEGER PRIMARY KEY AUTOINCREMENT, note_no BIGINT, series VARCHAR(10), "
           "date DATE)");
  ejecutar("CREATE TABLE debit_note (id INTEGER PRIMARY KEY AUTOINCREMENT, note_no BIGINT, series VARCHAR(10), "
           "date DATE)");
  ejecutar("INSERT INTO invoice (invoice, date, series) VALUES (1000, '2026-12-26', 'FACT'), "
           "(1001, '2026-12-27', 'FACT'), (1002, '2026-12-27', NULL)");
  ejecutar("INSERT INTO invoice (invoice, date, series, is_draft) VALUES (1003, '2026-12-30', 'CONT', 'no'), "
           "(1004, '2026-12-31', 'FACT', 'yes')");
  ejecutar("INSERT INTO credit_note (note_no, series, date) VALUES (1, 'NC', '2026-12-20')");
  // Each issued invoice's vouchers say the day it was issued. Invoice 1005
  // was typed, before such a date was refused, a year ahead of its issue
  // day: it holds the series back no longer (and stays as it is).
  ejecutar("CREATE TABLE IF NOT EXISTS invoice_voucher (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_row_id INT, VNo "
           "VARCHAR(50))");
  ejecutar("CREATE TABLE IF NOT EXISTS acc_vaucher (ID INTEGER PRIMARY KEY AUTOINCREMENT, VNo VARCHAR(50), CreateDate "
           "DATETIME)");
  ejecutar("INSERT INTO invoice (invoice, date, series) VALUES (1005, '2027-12-27', 'FACT')");
  ejecutar("INSERT INTO invoice_voucher (invoice_row_id, VNo) SELECT id, 'JV-' || invoice FROM invoice");
  ejecutar("INSERT INTO acc_vaucher (VNo, CreateDate) SELECT 'JV-' || invoice, CASE invoice WHEN 1005 THEN "
           "'2026-12-27 10:00:00' ELSE date || ' 10:00:00' END FROM invoice");
  struct Caso {
    const char* nombre;
    const char* serie;
    const char* fecha;
    const char* ultima;  // null: accepted
  };
  const Caso casos[] = {
      {"el mismo día que la última", "FACT", "2026-12-27", nullptr},
      {"tres días antes (reloj atrasado)", "FACT", "2026-12-24", "2026-12-27"},
      {"un día antes", "FACT", "2026-12-26", "2026-12-27"},
      {"un día después", "FACT", "2026-12-28", nullptr},
      {"sin fecha: su fecha y número vienen de la caja", "FACT", "", nullptr},
      {"la nota de crédito tiene su propia última fecha", "NC", "2026-12-24", nullptr},
      {"antes de la última nota de crédito", "NC", "2026-12-19", "2026-12-20"},
      {"serie sin documentos", "ND", "2020-01-01", nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx);
    auto d = nextFiscalDoc(*srv, *tx, c.serie, c.fecha);
    tx->rollback();
    if (c.ultima == nullptr) {
      EXPECT_TRUE(d) << d.error().message();
      continue;
    }
    ASSERT_FALSE(d);
    EXPECT_TRUE(is(d.error(), ErrorKind::Validation));
    EXPECT_EQ(statusDeError(d.error(), 500), 409);
    EXPECT_EQ(d.error().message(),
              fmt::format("La fecha del documento ({}) es anterior a la del último documento emitido de la serie {} "
                          "({}): los documentos fiscales de una serie van en orden de fecha. Revise la fecha y la "
                          "hora del servidor (o la fecha del documento) y vuelva a intentarlo; si la fecha del "
                          "servidor es la correcta, el administrador puede liberar la serie en Ajustes fiscales.",
                          c.fecha, c.serie, c.ultima));
  }
}

TEST_F(Contadores, WithholdingVoucherNumbers) {
  auto numero = [&](const std::string& serie, const std::string& periodo) -> Result<std::string> {
    auto tx = b.db()->begin();
    if (!tx) return std::unexpected(tx.error());
    auto n = comprobanteDeRetencion(*tx, serie, periodo);
    if (n) TRY_VOID(tx->commit());
    return n;
  };
  EXPECT_EQ(numero("RET-IVA", "202610").value(), "20261000000001");
  EXPECT_EQ(numero("RET-IVA", "202610").value(), "20261000000002");
  EXPECT_EQ(valor("comprobante:RET-IVA:202610"), 2);
  // Stored numbers up to 41 for a period without a counter: 42. Values of
  // the wrong length, of another period or typed by hand do not count.
  ejecutar("INSERT INTO vat_retention (retention_no) VALUES ('20261100000041'), ('2026110000009'), "
           "('202611000000099'), ('20261200000077'), ('RET-IVA-001'), ('202611ABCDEFGH')");
  EXPECT_EQ(numero("RET-IVA", "202611").value(), "20261100000042");
  // A counter ahead of the stored numbers is never lowered.
  ejecutar("UPDATE pos_counters SET value = 50 WHERE name = 'comprobante:RET-IVA:202611'");
  EXPECT_EQ(numero("RET-IVA", "202611").value(), "20261100000051");
  // A rolled-back save leaves no gap.
  {
    auto tx = b.db()->begin();
    ASSERT_TRUE(tx);
    EXPECT_EQ(comprobanteDeRetencion(*tx, "RET-IVA", "202611").value(), "20261100000052");
    tx->rollback();
  }
  EXPECT_EQ(numero("RET-IVA", "202611").value(), "20261100000052");

  struct Caso {
    std::string serie, periodo, error;
  } malos[] = {
      {"RET-XYZ", "202610", "serie de comprobante desconocida: \"RET-XYZ\""},
      {"RET-IVA", "20261", "período de comprobante inválido: \"20261\""},
      {"RET-IVA", "2026101", "período de comprobante inválido: \"2026101\""},
  };
  for (const auto& c : malos) {
    SCOPED_TRACE(c.serie + c.periodo);
    auto n = numero(c.serie, c.periodo);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message(), c.error);
  }
  // RET-ISLR reads islr_retention, which does not exist here.
  auto n = numero("RET-ISLR", "202610");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message().rfind("leyendo los comprobantes de RET-ISLR: ", 0), 0u);
  EXPECT_EQ(valor("comprobante:RET-ISLR:202610"), -1);
}

TEST_F(Contadores, SettingsReaderAndPaymentMethodAccounts) {
  // The seeded rows read as IGTF on at 3 %.
  auto fs = loadFiscalSettings(*b.db());
  EXPECT_TRUE(fs.IGTFEnabled);
  EXPECT_EQ(fs.IGTFRate, 3);
  EXPECT_FALSE(fs.WalkinRIFReq);
  EXPECT_EQ(fs.FiscalFootnote, "Documento fiscal conforme a Ley de IVA y Providencia SNAT/2024/000102");
  // "true" is not "1"; an unreadable rate keeps the default.
  ejecutar("UPDATE fiscal_setting SET value = 'true' WHERE `key` = 'igtf_enabled'");
  ejecutar("UPDATE fiscal_setting SET value = 'abc' WHERE `key` = 'igtf_rate'");
  ejecutar("UPDATE fiscal_setting SET value = '1' WHERE `key` = 'cashhea_enabled'");
  fs = loadFiscalSettings(*b.db());
  EXPECT_FALSE(fs.IGTFEnabled);
  EXPECT_EQ(fs.IGTFRate, 3);
  EXPECT_TRUE(fs.CashheaEnabled);
  // An empty table reads as the defaults.
  ejecutar("DELETE FROM fiscal_setting");
  fs = loadFiscalSettings(*b.db());
  EXPECT_TRUE(fs.IGTFEnabled);
  EXPECT_EQ(fs.IGTFRate, 3);
  EXPECT_EQ(fs.FiscalFootnote, "");

  // Without posting roles the seed changes nothing; with them it fills only
  // the methods without an account.
  seedPaymentMethodCOA(*b.db());
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM payment_method WHERE coa_id IS NOT NULL"), 0);
  ejecutar("CREATE TABLE acc_predefine_account (id INTEGER PRIMARY KEY, cashCode BIGINT, bankCode BIGINT, "
           "customerCode BIGINT)");
  ejecutar("INSERT INTO acc_predefine_account VALUES (1, 1020101, 1020201, 1020301), (2, 9, 9, 9)");
  ejecutar("UPDATE payment_method SET coa_id = 777 WHERE code = 'zelle'");
  SeedFiscal(*b.db());
  SeedFiscal(*b.db());
  EXPECT_EQ(texto("SELECT GROUP_CONCAT(code || '=' || IFNULL(coa_id,'-'), ' ') FROM "
                    "(SELECT * FROM payment_method ORDER BY sort_order)"),
            "cash=1020101 punto=1020201 pago_movil=1020201 transferencia=1020201 zelle=777 cripto=1020201 "
            "credito=1020301 cashhea=0");
  EXPECT_EQ(b.contar("SELECT COUNT(*) FROM fiscal_series"), 5);

  auto lista = paymentMethodsActive(*b.db());
  ASSERT_EQ(lista.size(), 8u);
  EXPECT_EQ(lista[0].Code, "cash");
  EXPECT_TRUE(lista[4].IsForeign);
  EXPECT_EQ(lista[4].COAID.value_or(-1), 777);
}

// What every posting reads is kept on the server and read again only when
// the settings stamp moved: a change through another connection to the
// file (as a sqlite3 shell makes it) is seen by the next read.
TEST(AjustesSellados, KeptSettingsFollowChangesFromAnyConnection) {
  test::BaseTemporal b;
  auto run = test::aplicarMigraciones(
      b.db(), {"schema_ve_fiscal.sql", "schema_reconstruido_01_accounts.sql", "schema_z_fiscal_sello_ajustes.sql"});
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(run->warnings, 0);
  auto srv = test::servidorDePrueba(b.db());
  registerFiscalSettingsRoutes(*srv);  // makes the server's cache
  db::Executor& q = *b.db();
  EXPECT_EQ(loadFiscalSettings(*srv, q).IGTFRate, 3);
  EXPECT_EQ(paymentMethodsActive(*srv, q).size(), 8u);
  EXPECT_FALSE(modoImpuesto(*srv, q).fijo);

  auto otra = db::OpenSQLite((b.dir() / "empresa.sqlite3").string());
  ASSERT_TRUE(otra.has_value());
  ASSERT_TRUE((*otra)->exec("UPDATE fiscal_setting SET value = '2.50' WHERE `key` = 'igtf_rate'"));
  EXPECT_EQ(loadFiscalSettings(*srv, q).IGTFRate, 2.5);
  ASSERT_TRUE((*otra)->exec("UPDATE payment_method SET is_active = 0 WHERE code = 'zelle'"));
  EXPECT_EQ(paymentMethodsActive(*srv, q).size(), 7u);
  ASSERT_TRUE((*otra)->exec("INSERT INTO vat_tax_setting (dynamic_tax, fixed_tax) VALUES (0, 1)"));
  EXPECT_TRUE(modoImpuesto(*srv, q).fijo);
  ASSERT_TRUE((*otra)->exec("DELETE FROM vat_tax_setting"));
  EXPECT_FALSE(modoImpuesto(*srv, q).fijo);

  // With nothing changed the kept values answer: a table dropped fires no
  // trigger, and the methods read under the last stamp still come back.
  EXPECT_EQ(paymentMethodsActive(*srv, q).size(), 7u);
  ASSERT_TRUE((*otra)->exec("DROP TABLE payment_method"));
  EXPECT_EQ(paymentMethodsActive(*srv, q).size(), 7u);
  EXPECT_TRUE(paymentMethodsActive(q).empty());
  (*otra)->close();
}

}  // namespace
}  // namespace kovra::web
