// The reference of the invoice benchmark: raw SQLite doing the row writes of
// one five-line invoice with VAT, one transaction per invoice, WAL with
// synchronous=FULL, on one connection (with 16 submitters the connection is
// shared and the invoices are serialised, as the design's baseline asks:
// no connections fighting over the busy handler).
//
// Per invoice, as the posting writes them: the invoice counter, the FACT
// series, the header, three voucher counters, three voucher rows and their
// three links, five lines, five stock movements and, as a fresh company
// approves its vouchers at once (the fourth argument 1, the default), the
// approval: the three vouchers marked approved, two ledger rows per voucher
// row and the month's running balance of each account they name (kept by
// adding to it, the cheapest straightforward way). With 0 the reference
// leaves the approval out, as it did before.
//
//   bench_factura_crudo <facturas> <remitentes> [carpeta] [aprobar]
// prints the invoices per second.
//
//   bench_factura_crudo <facturas> <remitentes> --empresa=<archivo> [aprobar]
// writes instead into an existing company file (a copy of the server's,
// seeded as the benchmark seeds it), into the company's own tables with
// their indexes and triggers, the rows the save path writes for the
// benchmark's invoice, in its order and with its values: the invoice
// counter, the FACT series, the header and its rate audit row, per voucher
// its counter, row and link, per line its row, its stock movement and the
// product's price fill-in, and the approval (per voucher: marked approved,
// its two ledger rows, the month balances of both accounts). Not written:
// what the server adds around the document (audit chain, orchestrator rows,
// sessions) and its reads and checks; numbers and balances come from one
// read before the run. The file is left with the invoices in it.
//
//   bench_factura_crudo <facturas> <remitentes> --empresa=<archivo> [aprobar] --lote=<k>
// the same, but k invoices in turn share one transaction (each in its own
// savepoint, committed together): the reference of a writer that groups
// the commands waiting at its turn into one commit.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/crudo.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kEsquema = R"(
CREATE TABLE contador (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE serie (code TEXT PRIMARY KEY, next_no INTEGER, control_next INTEGER);
CREATE TABLE invoice (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice INTEGER UNIQUE, customer_id INTEGER,
  date TEXT, total_amount REAL, paid_amount REAL, due_amount REAL, total_vat_amnt REAL, control_no TEXT,
  series TEXT, sales_by TEXT, UNIQUE (series, control_no));
CREATE TABLE acc_vaucher (id INTEGER PRIMARY KEY AUTOINCREMENT, VNo TEXT, Vtype TEXT, referenceNo TEXT, VDate TEXT,
  COAID INTEGER, RevCodde INTEGER, Narration TEXT, Debit REAL, Credit REAL, isApproved INTEGER, CreateDate TEXT);
CREATE INDEX v_vno ON acc_vaucher (VNo);
CREATE INDEX v_ref ON acc_vaucher (referenceNo);
CREATE TABLE invoice_voucher (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_row_id INTEGER, VNo TEXT,
  UNIQUE (invoice_row_id, VNo));
CREATE TABLE invoice_details (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_id TEXT, product_id TEXT,
  quantity REAL, rate REAL, total_price REAL, vat_amnt REAL, status INTEGER);
CREATE INDEX d_inv ON invoice_details (invoice_id);
CREATE TABLE stock_movement (id INTEGER PRIMARY KEY AUTOINCREMENT, movement_type TEXT, product_id INTEGER,
  warehouse_id TEXT, quantity REAL, unit_cost REAL, reference_type TEXT, reference_id INTEGER, reference_no TEXT,
  date TEXT, is_posted INTEGER, posted_at TEXT, created_at TEXT);
CREATE INDEX s_ref ON stock_movement (reference_type, reference_id);
CREATE INDEX s_wh ON stock_movement (warehouse_id, product_id, date);
CREATE TABLE acc_transaction (ID INTEGER PRIMARY KEY AUTOINCREMENT, VNo TEXT, Vtype TEXT, VDate TEXT, COAID TEXT,
  Debit REAL, Credit REAL, IsAppove TEXT, CreateDate TEXT);
CREATE INDEX t_coa ON acc_transaction (COAID, VDate);
CREATE INDEX t_vno ON acc_transaction (VNo);
CREATE TABLE saldo (coa INTEGER, mes TEXT, debit REAL, credit REAL, PRIMARY KEY (coa, mes));
INSERT INTO serie VALUES ('FACT', 1, 1);
)";

using bench::crudo::ok;

struct Sentencias {
  sqlite3* h = nullptr;
  sqlite3_stmt *contador, *serie, *factura, *voucher, *enlace, *linea, *movimiento, *aprobar, *asiento, *saldo;
  sqlite3_stmt* prep(const char* sql) { return bench::crudo::preparar(h, sql); }
  void paso(sqlite3_stmt* st) {
    ok(sqlite3_step(st), h, sqlite3_sql(st));
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

// The three vouchers of a cash invoice with VAT: account, contra account,
// amount.
struct Asiento {
  sqlite3_int64 coa, rev;
  double monto;
};
constexpr Asiento kAsientos[] = {{1020101, 3010301, 638}, {4010101, 1020401, 137.5}, {3010301, 5020701, 88}};

void unaFactura(Sentencias& s, int n, bool aprobar) {
  ok(sqlite3_exec(s.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), s.h, "begin");
  sqlite3_bind_text(s.contador, 1, "invoice", -1, SQLITE_STATIC);
  s.paso(s.contador);
  s.paso(s.serie);
  const std::string control = "00-" + std::to_string(n);
  sqlite3_bind_int(s.factura, 1, 1000 + n);
  sqlite3_bind_text(s.factura, 2, control.c_str(), -1, SQLITE_TRANSIENT);
  s.paso(s.factura);
  const sqlite3_int64 fila = sqlite3_last_insert_rowid(s.h);
  const char* tipos[] = {"voucher:JV:a", "voucher:JV:b", "voucher:JV:c"};
  for (int k = 0; k < 3; ++k) {
    sqlite3_bind_text(s.contador, 1, tipos[k], -1, SQLITE_STATIC);
    s.paso(s.contador);
    const std::string vno = "JV-" + std::to_string(3 * n + k);
    sqlite3_bind_text(s.voucher, 1, vno.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.voucher, 2, std::to_string(1000 + n).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(s.voucher, 3, kAsientos[k].monto);
    sqlite3_bind_int64(s.voucher, 4, kAsientos[k].coa);
    sqlite3_bind_int64(s.voucher, 5, kAsientos[k].rev);
    s.paso(s.voucher);
    sqlite3_bind_int64(s.enlace, 1, fila);
    sqlite3_bind_text(s.enlace, 2, vno.c_str(), -1, SQLITE_TRANSIENT);
    s.paso(s.enlace);
    if (!aprobar) continue;
    sqlite3_bind_text(s.aprobar, 1, vno.c_str(), -1, SQLITE_TRANSIENT);
    s.paso(s.aprobar);
    for (int lado = 0; lado < 2; ++lado) {
      const sqlite3_int64 cuenta = lado ? kAsientos[k].rev : kAsientos[k].coa;
      const double debe = lado ? 0 : kAsientos[k].monto, haber = lado ? kAsientos[k].monto : 0;
      sqlite3_bind_text(s.asiento, 1, vno.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s.asiento, 2, std::to_string(cuenta).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(s.asiento, 3, debe);
      sqlite3_bind_double(s.asiento, 4, haber);
      s.paso(s.asiento);
      sqlite3_bind_int64(s.saldo, 1, cuenta);
      sqlite3_bind_double(s.saldo, 2, debe);
      sqlite3_bind_double(s.saldo, 3, haber);
      s.paso(s.saldo);
    }
  }
  const std::string ref = "INV-" + std::to_string(fila);
  for (int i = 1; i <= 5; ++i) {
    sqlite3_bind_text(s.linea, 1, std::to_string(fila).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.linea, 2, ("P" + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(s.linea, 3, i);
    sqlite3_bind_double(s.linea, 4, 10.0 * i);
    s.paso(s.linea);
    sqlite3_bind_int(s.movimiento, 1, i);
    sqlite3_bind_double(s.movimiento, 2, i);
    sqlite3_bind_int64(s.movimiento, 3, fila);
    sqlite3_bind_text(s.movimiento, 4, ref.c_str(), -1, SQLITE_TRANSIENT);
    s.paso(s.movimiento);
  }
  ok(sqlite3_exec(s.h, "COMMIT", nullptr, nullptr, nullptr), s.h, "commit");
}

// ---------------------------------------------------------------- company file

using bench::crudo::ejecutar;

struct EnEmpresa {
  sqlite3* h;
  bench::crudo::Contadores contadores{h};
  bench::crudo::Empresa empresa{h, contadores};
  bench::crudo::Saldos saldos{h};
  std::mt19937_64 rng{12345};
  sqlite3_stmt *factura, *tasa, *voucher, *enlace, *linea, *movimiento, *precio, *aprobar, *asiento;
  sqlite3_stmt* prep(const char* sql) { return bench::crudo::preparar(h, sql); }
  explicit EnEmpresa(sqlite3* db) : h(db) {
    bench::crudo::cargarContadorVoucher(h, contadores, "JV");
    const int anio = bench::crudo::Reloj::ya().anio;
    for (const auto& a : kAsientos) {
      saldos.cargar(a.coa, anio);
      saldos.cargar(a.rev, anio);
    }
    factura = prep(
        "INSERT INTO invoice (invoice_id, customer_id, date, emission_time, total_amount, paid_amount, due_amount, "
        "prevous_due, shipping_cost, invoice, invoice_discount, total_discount, total_vat_amnt, total_tax, sales_by, "
        "invoice_details, is_credit, is_fixed, is_draft, is_dynamic, status, payment_type, control_no, customer_rif, "
        "series, igtf_amount, igtf_rate, cash_session_id, warehouse_id, currency_code, exchange_rate, "
        "total_amount_usd, exchange_rate_source) VALUES (?, 7, ?, ?, 638.0, 638.0, 0.0, 0.0, 0.0, ?, 0.0, 0.0, "
        "88.0, 0.0, '1', 'Kovra', 1, 1, 'no', 0, 1, 1, ?, 'V12345678', 'FACT', 0.0, 3.0, 0, 'WH-MAIN', 'VES', ?, ?, "
        "?)");
    tasa = prep(
        "INSERT INTO exchange_rate_audit (rate_date, currency, rate, source, applied_by, applied_at, invoice_id) "
        "VALUES (?, 'USD', ?, ?, '1', CURRENT_TIMESTAMP, ?)");
    voucher = prep(
        "INSERT INTO acc_vaucher (fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, ledgerComment, Debit, "
        "Credit, RevCodde, subType, subCode, chequeNo, chequeDate, CreateBy, CreateDate, isApproved, status) VALUES "
        "(?, ?, 'JV', ?, ?, ?, ?, ?, ?, 0.0, ?, 1, NULL, '', NULL, 1, ?, 0, 0)");
    enlace = prep("INSERT INTO invoice_voucher (invoice_row_id, VNo) VALUES (?, ?)");
    linea = prep(
        "INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, serial_no, description, quantity, "
        "rate, total_price, discount, discount_per, price_list_id, discount_pct, discount_amount, base_price, "
        "vat_amnt, vat_amnt_per, tax, paid_amount, due_amount, status) VALUES (?, ?, ?, '', ?, ?, ?, ?, 0.0, '0.00', "
        "1, '0.00', 0.0, ?, ?, '16.00', 0, 638.0, 0.0, 1)");
    movimiento = prep(bench::crudo::kMovimientoVenta);
    precio = prep(bench::crudo::kPrecioSiFalta);
    aprobar = prep(
        "UPDATE acc_vaucher SET isApproved = 1, approvedBy = 1, approvedDate = ?, status = 1 WHERE VNo = ? AND "
        "isApproved = 0");
    asiento = prep(
        "INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, chequeNo, "
        "chequeDate, isHonour, ledgerComment, Debit, Credit, StoreID, IsPosted, CreateBy, CreateDate, IsAppove, "
        "RevCodde, subType, subCode, currency_code, exchange_rate) VALUES (?, ?, ?, 'JV', ?, ?, ?, ?, '', NULL, 0, "
        "?, ?, ?, 0, '1', '1', ?, '1', ?, 1, NULL, 'VES', 1)");
  }
  ~EnEmpresa() {
    for (auto* st : {factura, tasa, voucher, enlace, linea, movimiento, precio, aprobar, asiento})
      sqlite3_finalize(st);
  }
};

// The narration and ledger comment of each of the three vouchers.
constexpr const char* kNarraciones[][2] = {
    {"Comprobante de venta", "Venta al cliente"},
    {"Comprobante de costo de ventas", "Costo de la mercancía vendida al cliente"},
    {"Clasificación de IVA repercutido", "El IVA cobrado al cliente pasa de Ventas a IVA por pagar"}};

// `lote` > 1: invoice `n` is the (n % lote)-th of a transaction that the
// first of them begins and the last (or the run's last, `total`) commits.
void unaFacturaEnEmpresa(EnEmpresa& e, int n, bool aprobar, int lote = 1, int total = 0) {
  const auto r = bench::crudo::Reloj::ya();
  if (lote <= 1 || n % lote == 0) ok(sqlite3_exec(e.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), e.h, "begin");
  if (lote > 1) ok(sqlite3_exec(e.h, "SAVEPOINT factura", nullptr, nullptr, nullptr), e.h, "savepoint");
  const std::int64_t numero = e.contadores.reservar("invoice", r.ahora);
  const std::string control = e.empresa.control();
  ejecutar(e.h, e.factura, numero, r.fecha, r.hora, numero, control, e.empresa.tasa, 638.0 / e.empresa.tasa,
           e.empresa.fuente);
  const std::int64_t fila = sqlite3_last_insert_rowid(e.h);
  ejecutar(e.h, e.tasa, r.fecha, e.empresa.tasa, e.empresa.fuente, fila);
  const std::string referencia = std::to_string(numero);
  std::string vnos[3];
  std::int64_t vids[3];
  for (int k = 0; k < 3; ++k) {
    vnos[k] = "JV-" + std::to_string(e.contadores.reservar("voucher:JV", r.ahora));
    ejecutar(e.h, e.voucher, e.empresa.ejercicio, vnos[k], referencia, r.fecha, kAsientos[k].coa, kNarraciones[k][0],
             kNarraciones[k][1], kAsientos[k].monto, kAsientos[k].rev, r.ahora);
    vids[k] = sqlite3_last_insert_rowid(e.h);
    ejecutar(e.h, e.enlace, fila, vnos[k]);
  }
  const std::string filaTexto = std::to_string(fila), ref = "INV-" + filaTexto, nota = "bench " + std::to_string(n);
  for (int i = 1; i <= 5; ++i) {
    const double tarifa = 10.0 * i, total = i * tarifa;
    const std::string producto = "P" + std::to_string(i);
    ejecutar(e.h, e.linea, bench::crudo::idLinea(e.rng), filaTexto, producto, i == 1 ? nota : std::string(),
             static_cast<double>(i), tarifa, total, tarifa, bench::crudo::centavos(total * 0.16));
    ejecutar(e.h, e.movimiento, i, static_cast<double>(i), tarifa, fila, ref, r.fecha);
    char p[32];
    std::snprintf(p, sizeof p, "%.2f", tarifa);
    ejecutar(e.h, e.precio, p, producto);
  }
  for (int k = 0; aprobar && k < 3; ++k) {
    ejecutar(e.h, e.aprobar, r.ahora, vnos[k]);
    const auto& a = kAsientos[k];
    for (int lado = 0; lado < 2; ++lado) {
      const std::int64_t cuenta = lado ? a.rev : a.coa, contra = lado ? a.coa : a.rev;
      const double debe = lado ? 0 : a.monto, haber = lado ? a.monto : 0;
      ejecutar(e.h, e.asiento, vids[k], e.empresa.ejercicio, vnos[k], referencia, r.fecha, std::to_string(cuenta),
               kNarraciones[k][0], kNarraciones[k][1], debe, haber, r.ahora, contra);
      e.saldos.mover(cuenta, r.mes, debe, haber);
    }
    e.saldos.guardar(a.coa, e.empresa.ejercicioSaldos, r.ahora);
    e.saldos.guardar(a.rev, e.empresa.ejercicioSaldos, r.ahora);
  }
  if (lote > 1) ok(sqlite3_exec(e.h, "RELEASE factura", nullptr, nullptr, nullptr), e.h, "release");
  if (lote <= 1 || n % lote == lote - 1 || n == total - 1)
    ok(sqlite3_exec(e.h, "COMMIT", nullptr, nullptr, nullptr), e.h, "commit");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[3]).rfind("--empresa=", 0) == 0) {
    const int total = std::atoi(argv[1]), hilos = std::atoi(argv[2]);
    bool aprobar = true;
    int lote = 1;
    for (int a = 4; a < argc; ++a) {
      if (std::string(argv[a]).rfind("--lote=", 0) == 0)
        lote = std::atoi(argv[a] + std::strlen("--lote="));
      else
        aprobar = std::atoi(argv[a]) != 0;
    }
    bench::crudo::porSegundoEnEmpresa<EnEmpresa>(
        argv[3] + std::strlen("--empresa="), "FULL", total, hilos,
        [&](EnEmpresa& e, int i) { unaFacturaEnEmpresa(e, i, aprobar, lote, total); });
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "uso: bench_factura_crudo <facturas> <remitentes> [carpeta] [aprobar]\n"
                 "     bench_factura_crudo <facturas> <remitentes> --empresa=<archivo> [aprobar]\n");
    return 2;
  }
  const int total = std::atoi(argv[1]), hilos = std::atoi(argv[2]);
  fs::path dir = (argc > 3 && argv[3][0]) ? fs::path(argv[3])
                                          : fs::temp_directory_path() / ("bench-fact-" + std::to_string(::getpid()));
  const bool aprobar = argc <= 4 || std::atoi(argv[4]) != 0;
  fs::remove_all(dir);
  fs::create_directories(dir);
  Sentencias s;
  s.h = bench::crudo::abrir((dir / "crudo.sqlite3").string(), "FULL", kEsquema);
  s.contador = s.prep(
      "INSERT INTO contador (name, value) VALUES (?, 1) ON CONFLICT(name) DO UPDATE SET value = value + 1 "
      "RETURNING value");
  s.serie = s.prep("UPDATE serie SET next_no = next_no + 1, control_next = control_next + 1 WHERE code = 'FACT'");
  s.factura = s.prep(
      "INSERT INTO invoice (invoice, customer_id, date, total_amount, paid_amount, due_amount, total_vat_amnt, "
      "control_no, series, sales_by) VALUES (?, 7, '2026-03-10', 638, 638, 0, 88, ?, 'FACT', '1')");
  s.voucher = s.prep(
      "INSERT INTO acc_vaucher (VNo, Vtype, referenceNo, VDate, Debit, COAID, RevCodde, Narration, Credit, "
      "isApproved, CreateDate) VALUES (?, 'JV', ?, '2026-03-10', ?, ?, ?, 'Comprobante de venta', 0, 0, datetime('now'))");
  s.enlace = s.prep("INSERT INTO invoice_voucher (invoice_row_id, VNo) VALUES (?, ?)");
  s.linea = s.prep(
      "INSERT INTO invoice_details (invoice_id, product_id, quantity, rate, total_price, vat_amnt, status) VALUES "
      "(?, ?, ?, ?, 0, 0, 1)");
  s.movimiento = s.prep(
      "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, "
      "reference_id, reference_no, date, is_posted, posted_at, created_at) VALUES ('sale', ?, 'WH-MAIN', ?, 10, "
      "'invoice', ?, ?, '2026-03-10', 1, datetime('now'), datetime('now'))");
  s.aprobar = s.prep("UPDATE acc_vaucher SET isApproved = 1 WHERE VNo = ? AND isApproved = 0");
  s.asiento = s.prep(
      "INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove, CreateDate) VALUES (?, 'JV', "
      "'2026-03-10', ?, ?, ?, '1', datetime('now'))");
  s.saldo = s.prep(
      "INSERT INTO saldo (coa, mes, debit, credit) VALUES (?, '2026-03', ?, ?) ON CONFLICT(coa, mes) DO UPDATE SET "
      "debit = debit + excluded.debit, credit = credit + excluded.credit");
  const double seg = bench::crudo::serializado(total, hilos, [&](int i) { unaFactura(s, i, aprobar); });
  for (auto* st : {s.contador, s.serie, s.factura, s.voucher, s.enlace, s.linea, s.movimiento, s.aprobar, s.asiento,
                   s.saldo})
    sqlite3_finalize(st);
  sqlite3_close(s.h);
  fs::remove_all(dir);
  std::printf("%.1f\n", total / seg);
  return 0;
}
