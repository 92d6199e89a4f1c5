// The reference of the online checkout benchmark: raw SQLite doing the row
// writes of one till sale (two lines, one with VAT, paid by card and cash
// with change), one transaction per sale plus the audit row in its own, WAL
// with synchronous=NORMAL (the durability of the server's pool: a checkout
// is written in the request, not through the journal), on one connection
// that the tills share (serialised, no connections fighting over the busy
// handler).
//
// Per sale, as the checkout writes them: the idempotency claim, the invoice
// counter, the FACT series, the header, four voucher counters (two payment
// vouchers, cost of sales, VAT), their four rows and links, each row
// approved (two ledger lines and the monthly balances of both accounts),
// two payment rows, two lines, two stock movements, the header's till
// fields, the claim's result; then the audit row.
//
//   bench_pos_crudo <ventas> <cajas> [aprobar] [carpeta]
// prints the sales per second; `aprobar` 0 leaves the voucher rows pending
// (no ledger lines, no balances), as a company without automatic approval.
//
//   bench_pos_crudo <ventas> <cajas> [aprobar] --empresa=<archivo> [--sincronia=FULL]
// writes instead into an existing company file (a copy of the server's,
// seeded as the benchmark seeds it), into the company's own tables with
// their indexes and triggers, WAL with synchronous=NORMAL (the durability
// the server's checkout commits at; FULL on request), the rows the
// checkout writes for the benchmark's sale, in its order and with its
// values: the idempotency claim, the invoice counter, the FACT series, the
// header and its rate audit row, per voucher (two payment vouchers, cost of
// sales, VAT) its counter, row and link, the two payment summary rows, per
// line its row, its stock movement and the product's price fill-in, the
// approval (per voucher: marked approved, its two ledger rows, the month
// balances of both accounts), the header's till fields and the claim's
// result, in one transaction. Not written: the audit row and what the server
// adds around the sale (sessions, the till's events), nor its reads and
// checks; numbers and balances come from one read before the run. The file
// is left with the sales in it.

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
CREATE TABLE idem (id INTEGER PRIMARY KEY AUTOINCREMENT, terminal_id TEXT, offline_id TEXT, invoice_no INTEGER DEFAULT 0,
  control_no TEXT DEFAULT '', created_at TEXT, UNIQUE (terminal_id, offline_id));
CREATE TABLE invoice (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice INTEGER UNIQUE, customer_id INTEGER,
  date TEXT, total_amount REAL, paid_amount REAL, due_amount REAL, total_vat_amnt REAL, control_no TEXT,
  series TEXT, sales_by TEXT, cash_amount REAL, card_amount REAL, invoice_details TEXT, cash_session_id INTEGER,
  UNIQUE (series, control_no));
CREATE TABLE acc_vaucher (id INTEGER PRIMARY KEY AUTOINCREMENT, VNo TEXT, Vtype TEXT, referenceNo TEXT, VDate TEXT,
  COAID INTEGER, RevCodde INTEGER, Narration TEXT, Debit REAL, Credit REAL, isApproved INTEGER, CreateDate TEXT);
CREATE INDEX v_vno ON acc_vaucher (VNo);
CREATE INDEX v_ref ON acc_vaucher (referenceNo);
CREATE TABLE acc_transaction (id INTEGER PRIMARY KEY AUTOINCREMENT, VNo TEXT, Vtype TEXT, VDate TEXT, COAID INTEGER,
  Debit REAL, Credit REAL, IsAppove TEXT);
CREATE INDEX t_coa ON acc_transaction (COAID, VDate);
CREATE TABLE saldo (coa INTEGER, periodo TEXT, debit REAL, credit REAL, PRIMARY KEY (coa, periodo));
CREATE TABLE invoice_voucher (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_row_id INTEGER, VNo TEXT,
  UNIQUE (invoice_row_id, VNo));
CREATE TABLE pago (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_id INTEGER, cash_session_id INTEGER, method_id INTEGER,
  amount REAL, UNIQUE (invoice_id, method_id));
CREATE TABLE invoice_details (id INTEGER PRIMARY KEY AUTOINCREMENT, invoice_id TEXT, product_id TEXT,
  quantity REAL, rate REAL, total_price REAL, vat_amnt REAL, status INTEGER);
CREATE INDEX d_inv ON invoice_details (invoice_id);
CREATE TABLE stock_movement (id INTEGER PRIMARY KEY AUTOINCREMENT, movement_type TEXT, product_id INTEGER,
  warehouse_id TEXT, quantity REAL, unit_cost REAL, reference_type TEXT, reference_id INTEGER, reference_no TEXT,
  date TEXT, is_posted INTEGER, posted_at TEXT, created_at TEXT);
CREATE INDEX s_ref ON stock_movement (reference_type, reference_id);
CREATE INDEX s_wh ON stock_movement (warehouse_id, product_id, date);
CREATE TABLE audit_log (id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT, action TEXT, module TEXT, record_id TEXT,
  new_value TEXT, created_at TEXT, prev_hash TEXT, record_hash TEXT);
INSERT INTO serie VALUES ('FACT', 1, 1);
)";

using bench::crudo::ok;

struct Sentencias {
  sqlite3* h = nullptr;
  sqlite3_stmt *claim, *contador, *serie, *factura, *voucher, *aprobada, *saldo, *enlace, *pago, *linea, *movimiento,
      *pos, *fin, *auditoria;
  sqlite3_stmt* prep(const char* sql) { return bench::crudo::preparar(h, sql); }
  void paso(sqlite3_stmt* st) {
    ok(sqlite3_step(st), h, sqlite3_sql(st));
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

void unaVenta(Sentencias& s, int n, bool aprobar) {
  ok(sqlite3_exec(s.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), s.h, "begin");
  const std::string terminal = "T" + std::to_string(n % 16), offline = "V-" + std::to_string(n);
  sqlite3_bind_text(s.claim, 1, terminal.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s.claim, 2, offline.c_str(), -1, SQLITE_TRANSIENT);
  s.paso(s.claim);
  sqlite3_bind_text(s.contador, 1, "invoice", -1, SQLITE_STATIC);
  s.paso(s.contador);
  s.paso(s.serie);
  const std::string control = "00-" + std::to_string(n);
  sqlite3_bind_int(s.factura, 1, 1000 + n);
  sqlite3_bind_text(s.factura, 2, control.c_str(), -1, SQLITE_TRANSIENT);
  s.paso(s.factura);
  const sqlite3_int64 fila = sqlite3_last_insert_rowid(s.h);
  const std::string ref = std::to_string(1000 + n);
  struct V {
    const char *tipo, *cont;
    int coa, rev;
    double monto;
  } vs[] = {{"CV", "voucher:CV", 1020101, 3010301, 23.2},
            {"CV", "voucher:CV", 1020102, 3010301, 20},
            {"JV", "voucher:JV", 4010101, 1030101, 7.5},
            {"JV", "voucher:JV", 3010301, 2020101, 3.2}};
  int k = 0;
  for (const auto& v : vs) {
    sqlite3_bind_text(s.contador, 1, v.cont, -1, SQLITE_STATIC);
    s.paso(s.contador);
    const std::string vno = std::string(v.tipo) + "-" + std::to_string(4 * n + k++);
    sqlite3_bind_text(s.voucher, 1, vno.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.voucher, 2, v.tipo, -1, SQLITE_STATIC);
    sqlite3_bind_text(s.voucher, 3, ref.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s.voucher, 4, v.coa);
    sqlite3_bind_int(s.voucher, 5, v.rev);
    sqlite3_bind_double(s.voucher, 6, v.monto);
    s.paso(s.voucher);
    for (int lado = 0; aprobar && lado < 2; ++lado) {
      sqlite3_bind_text(s.aprobada, 1, vno.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s.aprobada, 2, v.tipo, -1, SQLITE_STATIC);
      sqlite3_bind_int(s.aprobada, 3, lado ? v.rev : v.coa);
      sqlite3_bind_double(s.aprobada, 4, lado ? 0 : v.monto);
      sqlite3_bind_double(s.aprobada, 5, lado ? v.monto : 0);
      s.paso(s.aprobada);
      sqlite3_bind_int(s.saldo, 1, lado ? v.rev : v.coa);
      sqlite3_bind_double(s.saldo, 2, lado ? 0 : v.monto);
      sqlite3_bind_double(s.saldo, 3, lado ? v.monto : 0);
      s.paso(s.saldo);
    }
    sqlite3_bind_int64(s.enlace, 1, fila);
    sqlite3_bind_text(s.enlace, 2, vno.c_str(), -1, SQLITE_TRANSIENT);
    s.paso(s.enlace);
  }
  for (int m = 1; m <= 2; ++m) {
    sqlite3_bind_int64(s.pago, 1, fila);
    sqlite3_bind_int(s.pago, 2, m);
    sqlite3_bind_double(s.pago, 3, m == 1 ? 23.2 : 20);
    s.paso(s.pago);
  }
  const std::string refMov = "INV-" + std::to_string(fila);
  for (int i = 1; i <= 2; ++i) {
    sqlite3_bind_text(s.linea, 1, std::to_string(fila).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.linea, 2, ("P" + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(s.linea, 3, 3 - i);
    sqlite3_bind_double(s.linea, 4, 10.0 * i);
    s.paso(s.linea);
    sqlite3_bind_int(s.movimiento, 1, i);
    sqlite3_bind_double(s.movimiento, 2, 3 - i);
    sqlite3_bind_int64(s.movimiento, 3, fila);
    sqlite3_bind_text(s.movimiento, 4, refMov.c_str(), -1, SQLITE_TRANSIENT);
    s.paso(s.movimiento);
  }
  sqlite3_bind_int64(s.pos, 1, fila);
  s.paso(s.pos);
  sqlite3_bind_int(s.fin, 1, 1000 + n);
  sqlite3_bind_text(s.fin, 2, control.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s.fin, 3, terminal.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s.fin, 4, offline.c_str(), -1, SQLITE_TRANSIENT);
  s.paso(s.fin);
  ok(sqlite3_exec(s.h, "COMMIT", nullptr, nullptr, nullptr), s.h, "commit");
  ok(sqlite3_exec(s.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), s.h, "begin");
  sqlite3_bind_text(s.auditoria, 1, ref.c_str(), -1, SQLITE_TRANSIENT);
  s.paso(s.auditoria);
  ok(sqlite3_exec(s.h, "COMMIT", nullptr, nullptr, nullptr), s.h, "commit");
}

// ---------------------------------------------------------------- company file

using bench::crudo::ejecutar;

// The four vouchers of the sale: type, account, narration, ledger comment,
// amount, contra account.
struct VoucherVenta {
  const char *tipo, *narracion, *comentario;
  std::int64_t coa;
  double monto;
  std::int64_t rev;
};
constexpr VoucherVenta kVouchers[] = {
    {"CV", "Comprobante de venta", "Punto de Venta", 1020501, 20.0, 3010301},
    {"CV", "Comprobante de venta", "Efectivo", 1020101, 23.2, 3010301},
    {"JV", "Comprobante de costo de ventas", "Costo de la mercancía vendida al cliente", 4010101, 10.0, 1020401},
    {"JV", "Clasificación de IVA repercutido", "El IVA cobrado al cliente pasa de Ventas a IVA por pagar", 3010301,
     3.2, 5020701}};

struct EnEmpresa {
  sqlite3* h;
  bench::crudo::Contadores contadores{h};
  bench::crudo::Empresa empresa{h, contadores};
  bench::crudo::Saldos saldos{h};
  std::mt19937_64 rng{12345};
  sqlite3_stmt *claim, *factura, *tasa, *voucher, *enlace, *pago, *linea, *movimiento, *precio, *aprobar, *asiento,
      *pos, *fin;
  sqlite3_stmt* prep(const char* sql) { return bench::crudo::preparar(h, sql); }
  explicit EnEmpresa(sqlite3* db) : h(db) {
    bench::crudo::cargarContadorVoucher(h, contadores, "CV");
    bench::crudo::cargarContadorVoucher(h, contadores, "JV");
    const int anio = bench::crudo::Reloj::ya().anio;
    for (const auto& v : kVouchers) {
      saldos.cargar(v.coa, anio);
      saldos.cargar(v.rev, anio);
    }
    claim = prep("INSERT INTO pos_sale_idempotency (terminal_id, offline_id, created_at) VALUES (?, ?, ?)");
    factura = prep(
        "INSERT INTO invoice (invoice_id, customer_id, date, emission_time, total_amount, paid_amount, due_amount, "
        "prevous_due, shipping_cost, invoice, invoice_discount, total_discount, total_vat_amnt, total_tax, sales_by, "
        "invoice_details, is_credit, is_fixed, is_draft, is_dynamic, status, payment_type, control_no, customer_rif, "
        "series, igtf_amount, igtf_rate, cash_session_id, warehouse_id, currency_code, exchange_rate, "
        "total_amount_usd, exchange_rate_source) VALUES (?, 1, ?, ?, 43.2, 43.2, 0.0, 0.0, 0.0, ?, 0.0, 0.0, 3.2, "
        "0.0, '50', 'Kovra', 0, 1, 'no', 0, 1, 4, ?, '', 'FACT', 0.0, 3.0, 0, 'WH-MAIN', 'VES', ?, ?, ?)");
    tasa = prep(
        "INSERT INTO exchange_rate_audit (rate_date, currency, rate, source, applied_by, applied_at, invoice_id) "
        "VALUES (?, 'USD', ?, ?, '50', CURRENT_TIMESTAMP, ?)");
    voucher = prep(
        "INSERT INTO acc_vaucher (fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, ledgerComment, Debit, "
        "Credit, RevCodde, subType, subCode, chequeNo, chequeDate, CreateBy, CreateDate, isApproved, status) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, 0.0, ?, 1, NULL, '', NULL, 50, ?, 0, 0)");
    enlace = prep("INSERT INTO invoice_voucher (invoice_row_id, VNo) VALUES (?, ?)");
    pago = prep(
        "INSERT INTO invoice_payment_summary (invoice_id, cash_session_id, method_id, amount, amount_usd, "
        "exchange_rate, currency_code) VALUES (?, NULL, ?, ?, ?, ?, 'VES')");
    linea = prep(
        "INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, serial_no, description, quantity, "
        "rate, total_price, discount, discount_per, price_list_id, discount_pct, discount_amount, base_price, "
        "vat_amnt, vat_amnt_per, tax, paid_amount, due_amount, status) VALUES (?, ?, ?, '', ?, ?, ?, ?, 0.0, '0.00', "
        "1, '0.00', 0.0, ?, ?, ?, 0, 43.2, 0.0, 1)");
    movimiento = prep(bench::crudo::kMovimientoVenta);
    precio = prep(bench::crudo::kPrecioSiFalta);
    aprobar = prep(
        "UPDATE acc_vaucher SET isApproved = 1, approvedBy = 50, approvedDate = ?, status = 1 WHERE VNo = ? AND "
        "isApproved = 0");
    asiento = prep(
        "INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, chequeNo, "
        "chequeDate, isHonour, ledgerComment, Debit, Credit, StoreID, IsPosted, CreateBy, CreateDate, IsAppove, "
        "RevCodde, subType, subCode, currency_code, exchange_rate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, '', NULL, 0, ?, ?, "
        "?, 0, '1', '50', ?, '1', ?, 1, NULL, 'VES', 1)");
    pos = prep(
        "UPDATE invoice SET invoice_details = 'POS Terminal', cash_amount = 23.2, card_amount = 20.0, "
        "cash_session_id = NULL WHERE id = ?");
    fin = prep(
        "UPDATE pos_sale_idempotency SET invoice_no = ?, control_no = ? WHERE terminal_id = ? AND offline_id = ? AND "
        "invoice_no = 0");
  }
  ~EnEmpresa() {
    for (auto* st : {claim, factura, tasa, voucher, enlace, pago, linea, movimiento, precio, aprobar, asiento, pos, fin})
      sqlite3_finalize(st);
  }
};

void unaVentaEnEmpresa(EnEmpresa& e, int n, int cajas, bool aprobar) {
  const auto r = bench::crudo::Reloj::ya();
  // The run's tills: T1… each sending offline ids V-<till index>-<sale>.
  const std::string terminal = "T" + std::to_string(n % cajas + 1),
                    offline = "V-" + std::to_string(n % cajas) + "-" + std::to_string(n);
  ok(sqlite3_exec(e.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), e.h, "begin");
  ejecutar(e.h, e.claim, terminal, offline, r.ahora);
  const std::int64_t numero = e.contadores.reservar("invoice", r.ahora);
  const std::string control = e.empresa.control();
  const double tasa = e.empresa.tasa;
  ejecutar(e.h, e.factura, numero, r.fecha, r.hora, numero, control, tasa, 43.2 / tasa, e.empresa.fuente);
  const std::int64_t fila = sqlite3_last_insert_rowid(e.h);
  ejecutar(e.h, e.tasa, r.fecha, tasa, e.empresa.fuente, fila);
  const std::string referencia = std::to_string(numero);
  std::string vnos[4];
  std::int64_t vids[4];
  for (int k = 0; k < 4; ++k) {
    const auto& v = kVouchers[k];
    const std::string tipo = v.tipo;
    vnos[k] = tipo + "-" + std::to_string(e.contadores.reservar("voucher:" + tipo, r.ahora));
    ejecutar(e.h, e.voucher, e.empresa.ejercicio, vnos[k], v.tipo, referencia, r.fecha, v.coa, v.narracion,
             v.comentario, v.monto, v.rev, r.ahora);
    vids[k] = sqlite3_last_insert_rowid(e.h);
    ejecutar(e.h, e.enlace, fila, vnos[k]);
  }
  // Card (method 2) and cash net of the change (method 1).
  ejecutar(e.h, e.pago, fila, 2, 20.0, bench::crudo::centavos(20.0 / tasa), tasa);
  ejecutar(e.h, e.pago, fila, 1, 23.2, bench::crudo::centavos(23.2 / tasa), tasa);
  const std::string filaTexto = std::to_string(fila), ref = "INV-" + filaTexto;
  for (int i = 1; i <= 2; ++i) {
    const double tarifa = 10.0 * i, cantidad = 3 - i, total = cantidad * tarifa;
    const std::string producto = "P" + std::to_string(i), nombre = "Producto " + std::to_string(i);
    // P1 carries 16 % VAT, P2 none.
    ejecutar(e.h, e.linea, bench::crudo::idLinea(e.rng), filaTexto, producto, nombre, cantidad, tarifa, total, tarifa,
             i == 1 ? bench::crudo::centavos(total * 0.16) : 0.0, i == 1 ? "16.00" : "0.00");
    ejecutar(e.h, e.movimiento, i, cantidad, tarifa, fila, ref, r.fecha);
    char p[32];
    std::snprintf(p, sizeof p, "%.2f", tarifa);
    ejecutar(e.h, e.precio, p, producto);
  }
  for (int k = 0; aprobar && k < 4; ++k) {
    const auto& v = kVouchers[k];
    ejecutar(e.h, e.aprobar, r.ahora, vnos[k]);
    for (int lado = 0; lado < 2; ++lado) {
      const std::int64_t cuenta = lado ? v.rev : v.coa, contra = lado ? v.coa : v.rev;
      const double debe = lado ? 0 : v.monto, haber = lado ? v.monto : 0;
      ejecutar(e.h, e.asiento, vids[k], e.empresa.ejercicio, vnos[k], v.tipo, referencia, r.fecha,
               std::to_string(cuenta), v.narracion, v.comentario, debe, haber, r.ahora, contra);
      e.saldos.mover(cuenta, r.mes, debe, haber);
    }
    e.saldos.guardar(v.coa, e.empresa.ejercicioSaldos, r.ahora);
    e.saldos.guardar(v.rev, e.empresa.ejercicioSaldos, r.ahora);
  }
  ejecutar(e.h, e.pos, fila);
  ejecutar(e.h, e.fin, numero, control, terminal, offline);
  ok(sqlite3_exec(e.h, "COMMIT", nullptr, nullptr, nullptr), e.h, "commit");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string empresa, sincronia = "NORMAL";
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--empresa=", 0) == 0) empresa = a.substr(std::strlen("--empresa="));
    else if (a.rfind("--sincronia=", 0) == 0) sincronia = a.substr(std::strlen("--sincronia="));
    else args.push_back(a);
  }
  if (!empresa.empty() && args.size() >= 3) {
    const int total = std::stoi(args[1]), hilos = std::stoi(args[2]);
    const bool aprobar = args.size() <= 3 || std::stoi(args[3]) != 0;
    bench::crudo::porSegundoEnEmpresa<EnEmpresa>(
        empresa, sincronia, total, hilos, [&](EnEmpresa& e, int i) { unaVentaEnEmpresa(e, i, hilos, aprobar); });
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "uso: bench_pos_crudo <ventas> <cajas> [aprobar] [carpeta]\n"
                 "     bench_pos_crudo <ventas> <cajas> [aprobar] --empresa=<archivo> [--sincronia=FULL]\n");
    return 2;
  }
  const int total = std::atoi(argv[1]), hilos = std::atoi(argv[2]);
  const bool aprobar = argc <= 3 || std::atoi(argv[3]) != 0;
  fs::path dir = argc > 4 ? fs::path(argv[4]) : fs::temp_directory_path() / ("bench-pos-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Sentencias s;
  s.h = bench::crudo::abrir((dir / "crudo.sqlite3").string(), "NORMAL", kEsquema);
  s.claim = s.prep("INSERT INTO idem (terminal_id, offline_id, created_at) VALUES (?, ?, datetime('now'))");
  s.contador = s.prep(
      "INSERT INTO contador (name, value) VALUES (?, 1) ON CONFLICT(name) DO UPDATE SET value = value + 1 "
      "RETURNING value");
  s.serie = s.prep("UPDATE serie SET next_no = next_no + 1, control_next = control_next + 1 WHERE code = 'FACT'");
  s.factura = s.prep(
      "INSERT INTO invoice (invoice, customer_id, date, total_amount, paid_amount, due_amount, total_vat_amnt, "
      "control_no, series, sales_by) VALUES (?, 1, '2026-03-10', 43.2, 43.2, 0, 3.2, ?, 'FACT', '50')");
  s.voucher = s.prep(
      "INSERT INTO acc_vaucher (VNo, Vtype, referenceNo, VDate, COAID, RevCodde, Narration, Debit, Credit, "
      "isApproved, CreateDate) VALUES (?, ?, ?, '2026-03-10', ?, ?, 'Comprobante de venta', ?, 0, 1, datetime('now'))");
  s.aprobada = s.prep(
      "INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove) VALUES (?, ?, '2026-03-10', ?, "
      "?, ?, 'Approved')");
  s.saldo = s.prep(
      "INSERT INTO saldo (coa, periodo, debit, credit) VALUES (?, '2026-03', ?, ?) ON CONFLICT(coa, periodo) DO UPDATE "
      "SET debit = debit + excluded.debit, credit = credit + excluded.credit");
  s.enlace = s.prep("INSERT INTO invoice_voucher (invoice_row_id, VNo) VALUES (?, ?)");
  s.pago = s.prep("INSERT INTO pago (invoice_id, cash_session_id, method_id, amount) VALUES (?, 1, ?, ?)");
  s.linea = s.prep(
      "INSERT INTO invoice_details (invoice_id, product_id, quantity, rate, total_price, vat_amnt, status) VALUES "
      "(?, ?, ?, ?, 0, 0, 1)");
  s.movimiento = s.prep(
      "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, "
      "reference_id, reference_no, date, is_posted, posted_at, created_at) VALUES ('sale', ?, 'WH-MAIN', ?, 10, "
      "'invoice', ?, ?, '2026-03-10', 1, datetime('now'), datetime('now'))");
  s.pos = s.prep(
      "UPDATE invoice SET invoice_details = 'POS Terminal', cash_amount = 23.2, card_amount = 20, cash_session_id = 1 "
      "WHERE id = ?");
  s.fin = s.prep(
      "UPDATE idem SET invoice_no = ?, control_no = ? WHERE terminal_id = ? AND offline_id = ? AND invoice_no = 0");
  s.auditoria = s.prep(
      "INSERT INTO audit_log (user_id, action, module, record_id, new_value, created_at, prev_hash, record_hash) "
      "VALUES ('POS-SYSTEM', 'pos_sale', 'invoice', ?, 'total:43.20,items:2', datetime('now'), '', '')");
  const double seg = bench::crudo::serializado(total, hilos, [&](int i) { unaVenta(s, i, aprobar); });
  for (auto* st : {s.claim, s.contador, s.serie, s.factura, s.voucher, s.aprobada, s.saldo, s.enlace, s.pago, s.linea,
                   s.movimiento, s.pos, s.fin, s.auditoria})
    sqlite3_finalize(st);
  sqlite3_close(s.h);
  fs::remove_all(dir);
  std::printf("%.1f\n", total / seg);
  return 0;
}
