// The reference of the purchase benchmark: raw SQLite doing the row writes of
// one three-line purchase with VAT on credit, one transaction per purchase,
// WAL with synchronous=FULL, on one connection (with 16 submitters the
// connection is shared and the purchases are serialised: no connections
// fighting over the busy handler).
//
// Per purchase, as the posting does it: the duplicate lookup by fingerprint,
// the next purchase number, the header, the voucher counter, four voucher
// rows (three lines and the VAT against the supplier), three lines, three
// stock movements, three supplier prices (update, insert when missing) and,
// when the company approves automatically (the fourth argument 1, as a fresh
// company is set), the approval: the voucher marked approved, two ledger
// rows per voucher row and the month's balance of each of the three
// accounts.
//
//   bench_compra_crudo <compras> <remitentes> [carpeta] [autoaprobar]
// prints the purchases per second.

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
CREATE TABLE product_purchase (id INTEGER PRIMARY KEY AUTOINCREMENT, purchase_id INTEGER UNIQUE, chalan_no TEXT,
  supplier_id INTEGER, grand_total_amount REAL, paid_amount REAL, due_amount REAL, total_vat_amnt REAL,
  purchase_date TEXT, status INTEGER, control_no TEXT, document_kind TEXT, purchase_hash TEXT UNIQUE);
CREATE INDEX p_doc ON product_purchase (supplier_id, control_no);
CREATE TABLE product_purchase_details (id INTEGER PRIMARY KEY AUTOINCREMENT, purchase_id INTEGER, product_id TEXT,
  quantity REAL, rate REAL, total_amount REAL, vat_amnt REAL, status INTEGER, item_type TEXT, warehouse_id TEXT);
CREATE INDEX d_pur ON product_purchase_details (purchase_id);
CREATE TABLE supplier_product (id INTEGER PRIMARY KEY AUTOINCREMENT, product_id TEXT, supplier_id INTEGER,
  supplier_price TEXT);
CREATE INDEX sp ON supplier_product (product_id, supplier_id);
CREATE TABLE acc_vaucher (id INTEGER PRIMARY KEY AUTOINCREMENT, VNo TEXT, Vtype TEXT, referenceNo TEXT, VDate TEXT,
  COAID INTEGER, RevCodde INTEGER, Narration TEXT, Debit REAL, Credit REAL, subType INTEGER, subCode INTEGER,
  isApproved INTEGER, status INTEGER, CreateDate TEXT);
CREATE INDEX v_vno ON acc_vaucher (VNo);
CREATE INDEX v_ref ON acc_vaucher (referenceNo);
CREATE TABLE acc_transaction (ID INTEGER PRIMARY KEY AUTOINCREMENT, VNo TEXT, Vtype TEXT, VDate TEXT, COAID TEXT,
  Debit REAL, Credit REAL, IsAppove TEXT, subType INTEGER, subCode INTEGER, CreateDate TEXT);
CREATE INDEX t_coa ON acc_transaction (COAID, VDate);
CREATE TABLE saldo (coa INTEGER, mes TEXT, debit REAL, credit REAL, PRIMARY KEY (coa, mes));
CREATE TABLE stock_movement (id INTEGER PRIMARY KEY AUTOINCREMENT, movement_type TEXT, product_id INTEGER,
  warehouse_id TEXT, quantity REAL, unit_cost REAL, reference_type TEXT, reference_id INTEGER, reference_no TEXT,
  date TEXT, is_posted INTEGER, posted_at TEXT, created_at TEXT);
CREATE INDEX s_ref ON stock_movement (reference_type, reference_id);
CREATE INDEX s_wh ON stock_movement (warehouse_id, product_id, date);
)";

using bench::crudo::ok;

struct Sentencias {
  sqlite3* h = nullptr;
  sqlite3_stmt *duplicada, *maximo, *compra, *contador, *voucher, *linea, *movimiento, *precio, *precioNuevo,
      *aprobar, *asiento, *saldo;
  sqlite3_stmt* prep(const char* sql) { return bench::crudo::preparar(h, sql); }
  // Runs the statement to its end (a read keeps its first row's value).
  sqlite3_int64 paso(sqlite3_stmt* st) {
    sqlite3_int64 v = 0;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    while (rc == SQLITE_ROW) rc = sqlite3_step(st);
    ok(rc, h, sqlite3_sql(st));
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return v;
  }
};

constexpr sqlite3_int64 kInventario = 1020401, kIva = 1020901, kProveedor = 2111000001;

void unaCompra(Sentencias& s, int n, bool autoaprobar) {
  ok(sqlite3_exec(s.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), s.h, "begin");
  const std::string hash = "h" + std::to_string(n), chalan = "BENCH-" + std::to_string(n);
  sqlite3_bind_text(s.duplicada, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s.duplicada, 2, chalan.c_str(), -1, SQLITE_TRANSIENT);
  if (s.paso(s.duplicada) != 0) std::exit(3);
  const sqlite3_int64 numero = s.paso(s.maximo) + 1;
  sqlite3_bind_int64(s.compra, 1, numero);
  sqlite3_bind_text(s.compra, 2, chalan.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s.compra, 3, hash.c_str(), -1, SQLITE_TRANSIENT);
  s.paso(s.compra);
  const sqlite3_int64 v = s.paso(s.contador);
  const std::string vno = "JV-" + std::to_string(v), ref = std::to_string(numero);
  const sqlite3_int64 cuentas[] = {kInventario, kInventario, kInventario, kIva};
  const double importes[] = {10, 40, 90, 22.4};
  for (int k = 0; k < 4; ++k) {
    sqlite3_bind_text(s.voucher, 1, vno.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s.voucher, 2, ref.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s.voucher, 3, cuentas[k]);
    sqlite3_bind_double(s.voucher, 4, importes[k]);
    s.paso(s.voucher);
  }
  const std::string pur = "PUR-" + ref;
  for (int i = 1; i <= 3; ++i) {
    const std::string prod = "P" + std::to_string(i);
    sqlite3_bind_int64(s.linea, 1, numero);
    sqlite3_bind_text(s.linea, 2, prod.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(s.linea, 3, i);
    sqlite3_bind_double(s.linea, 4, 10.0 * i);
    s.paso(s.linea);
    sqlite3_bind_int(s.movimiento, 1, i);
    sqlite3_bind_double(s.movimiento, 2, i);
    sqlite3_bind_int64(s.movimiento, 3, numero);
    sqlite3_bind_text(s.movimiento, 4, pur.c_str(), -1, SQLITE_TRANSIENT);
    s.paso(s.movimiento);
    sqlite3_bind_text(s.precio, 1, prod.c_str(), -1, SQLITE_TRANSIENT);
    s.paso(s.precio);
    if (sqlite3_changes(s.h) == 0) {
      sqlite3_bind_text(s.precioNuevo, 1, prod.c_str(), -1, SQLITE_TRANSIENT);
      s.paso(s.precioNuevo);
    }
  }
  if (autoaprobar) {
    sqlite3_bind_text(s.aprobar, 1, vno.c_str(), -1, SQLITE_TRANSIENT);
    s.paso(s.aprobar);
    for (int k = 0; k < 4; ++k)
      for (int lado = 0; lado < 2; ++lado) {
        sqlite3_bind_text(s.asiento, 1, vno.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s.asiento, 2, std::to_string(lado ? kProveedor : cuentas[k]).c_str(), -1,
                          SQLITE_TRANSIENT);
        sqlite3_bind_double(s.asiento, 3, lado ? 0 : importes[k]);
        sqlite3_bind_double(s.asiento, 4, lado ? importes[k] : 0);
        s.paso(s.asiento);
      }
    for (sqlite3_int64 c : {kInventario, kIva, kProveedor}) {
      sqlite3_bind_int64(s.saldo, 1, c);
      sqlite3_bind_text(s.saldo, 2, std::to_string(c).c_str(), -1, SQLITE_TRANSIENT);
      s.paso(s.saldo);
    }
  }
  ok(sqlite3_exec(s.h, "COMMIT", nullptr, nullptr, nullptr), s.h, "commit");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: bench_compra_crudo <compras> <remitentes> [carpeta] [autoaprobar]\n");
    return 2;
  }
  const int total = std::atoi(argv[1]), hilos = std::atoi(argv[2]);
  fs::path dir = (argc > 3 && argv[3][0]) ? fs::path(argv[3])
                                          : fs::temp_directory_path() / ("bench-compra-" + std::to_string(::getpid()));
  const bool autoaprobar = argc > 4 && std::atoi(argv[4]) == 1;
  fs::remove_all(dir);
  fs::create_directories(dir);
  Sentencias s;
  s.h = bench::crudo::abrir((dir / "crudo.sqlite3").string(), "FULL", kEsquema);
  s.duplicada = s.prep(
      "SELECT COUNT(*) FROM product_purchase WHERE purchase_hash = ? OR (supplier_id = 5 AND chalan_no = ?)");
  s.maximo = s.prep("SELECT COALESCE(MAX(purchase_id), 0) FROM product_purchase");
  s.compra = s.prep(
      "INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, "
      "due_amount, total_vat_amnt, purchase_date, status, control_no, document_kind, purchase_hash) VALUES "
      "(?, ?, 5, 162.4, 0, 162.4, 22.4, '2026-03-10', 1, '', 'factura', ?)");
  s.contador = s.prep(
      "INSERT INTO contador (name, value) VALUES ('voucher:JV', 1) ON CONFLICT(name) DO UPDATE SET value = value + 1 "
      "RETURNING value");
  s.voucher = s.prep(
      "INSERT INTO acc_vaucher (VNo, Vtype, referenceNo, VDate, COAID, RevCodde, Narration, Debit, Credit, subType, "
      "subCode, isApproved, status, CreateDate) VALUES (?, 'JV', ?, '2026-03-10', ?, 2111000001, 'Purchase Voucher', "
      "?, 0, 4, 1, 0, 0, datetime('now'))");
  s.linea = s.prep(
      "INSERT INTO product_purchase_details (purchase_id, product_id, quantity, rate, total_amount, vat_amnt, status, "
      "item_type, warehouse_id) VALUES (?, ?, ?, ?, 0, 0, 1, 'venta', 'WH-MAIN')");
  s.movimiento = s.prep(
      "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, "
      "reference_id, reference_no, date, is_posted, posted_at, created_at) VALUES ('purchase', ?, 'WH-MAIN', ?, 10, "
      "'purchase', ?, ?, '2026-03-10', 1, datetime('now'), datetime('now'))");
  s.precio = s.prep("UPDATE supplier_product SET supplier_price = '10.00' WHERE product_id = ? AND supplier_id = 5");
  s.precioNuevo =
      s.prep("INSERT INTO supplier_product (product_id, supplier_id, supplier_price) VALUES (?, 5, '10.00')");
  s.aprobar = s.prep("UPDATE acc_vaucher SET isApproved = 1, status = 1 WHERE VNo = ?");
  s.asiento = s.prep(
      "INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove, subType, subCode, CreateDate) "
      "VALUES (?, 'JV', '2026-03-10', ?, ?, ?, '1', 4, 1, datetime('now'))");
  s.saldo = s.prep(
      "INSERT INTO saldo (coa, mes, debit, credit) SELECT ?, '2026-03', COALESCE(SUM(Debit), 0), "
      "COALESCE(SUM(Credit), 0) FROM acc_transaction WHERE COAID = ? AND VDate BETWEEN '2026-03-01' AND '2026-03-31' "
      "ON CONFLICT(coa, mes) DO UPDATE SET debit = excluded.debit, credit = excluded.credit");
  const double seg = bench::crudo::serializado(total, hilos, [&](int i) { unaCompra(s, i, autoaprobar); });
  for (auto* st : {s.duplicada, s.maximo, s.compra, s.contador, s.voucher, s.linea, s.movimiento, s.precio,
                   s.precioNuevo, s.aprobar, s.asiento, s.saldo})
    sqlite3_finalize(st);
  sqlite3_close(s.h);
  fs::remove_all(dir);
  std::printf("%.1f\n", total / seg);
  return 0;
}
