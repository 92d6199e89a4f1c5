// The reference of the purchase benchmark: raw SQLite doing the row writes of
// one three-line purchase with VAT on credit, one transaction per purchase,
// WAL with synchronous=FULL, on one connection (with 16 submitters the
// connection is shared and the purchases are serialised: no connections
// fighting over the busy handler).
//
// With `--empresa=<file>` it writes into an existing company database (a
// copy of the server's, taken after the benchmark's seeding) the rows the
// save path writes for the benchmark's purchase, in its order and with its
// values, into the company's own tables, indexes and triggers: the header
// (its number and fingerprint), the supplier's account and sub-ledger code
// when the company has none yet (first purchase), the voucher counter, four
// voucher rows (three lines and the VAT against the supplier), per line its
// row, stock entry and supplier price (updated, inserted when missing) and,
// when the company approves automatically (the fourth argument 1, as a fresh
// company is set), the approval: the voucher marked approved, two ledger
// rows per voucher row and the month balances of the three accounts. Left
// out: the server's reads and checks (the duplicate lookup among them), its
// audit, orchestrator and session rows.
//
// Without it, the earlier reference on its own small schema: the duplicate
// lookup by fingerprint, the next number, header, voucher counter, four
// voucher rows, three lines, three stock movements, three supplier prices
// and the approval, with fewer columns, indexes and no triggers.
//
//   bench_compra_crudo <compras> <remitentes> [carpeta] [autoaprobar]
//   bench_compra_crudo <compras> <remitentes> --empresa=<archivo> [autoaprobar]
// prints the purchases per second.

#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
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


// ---------------------------------------------------------------- company file

using bench::crudo::ejecutar;
using bench::crudo::leer;

constexpr std::int64_t kProveedorId = 5;
constexpr const char* kFechaCompra = "2026-03-10";
constexpr int kMesCompra = 3, kAnioCompra = 2026;
// The supplier's sub-ledger type in vouchers and ledger rows.
constexpr int kSubTipoProveedor = 4;

// The purchase's fingerprint as the save path takes it: SHA-256 (hex) of
// the supplier, document kind and numbers (without spaces, hyphens or
// dots), total and lines.
std::string huella(int n) {
  const std::string texto = "v1|prov=" + std::to_string(kProveedorId) +
                            "|rif=|tipo=factura|control=|factura=BENCH" + std::to_string(n) +
                            "|total=162.40|renglones=P1:1.00:10.00;P2:2.00:20.00;P3:3.00:30.00";
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  EVP_Digest(texto.data(), texto.size(), d, &largo, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < largo; ++i) {
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 15]);
  }
  return out;
}

struct EnEmpresa {
  sqlite3* h;
  bench::crudo::Contadores contadores{h};
  bench::crudo::Saldos saldos{h};
  std::mt19937_64 rng{12345};
  std::int64_t ejercicio = 1, ejercicioSaldos = 1, siguienteCompra = 1, inventario = 0, iva = 0, proveedor = 0,
               subcodigo = 0;
  std::int64_t productos[4] = {0};
  std::string nombreProveedor;
  bool crearCuenta = false, crearSubcodigo = false;
  sqlite3_stmt *compra, *cuenta, *cuentaSubtipo, *subcodigoNuevo, *voucher, *linea, *movimiento, *precio, *precioNuevo,
      *aprobar, *asiento;
  sqlite3_stmt* prep(const char* sql) { return bench::crudo::preparar(h, sql); }

  explicit EnEmpresa(sqlite3* db) : h(db) {
    const auto r = bench::crudo::Reloj::ya();
    ejercicio = bench::crudo::ejercicioAbierto(h, r.fecha);
    ejercicioSaldos = bench::crudo::ejercicioDeSaldos(h, kFechaCompra, ejercicio);
    siguienteCompra = leer<std::int64_t>(h, "SELECT COALESCE(MAX(purchase_id), 0) FROM product_purchase", 0) + 1;
    inventario = leer<std::int64_t>(h, "SELECT inventoryCode FROM acc_predefine_account ORDER BY id LIMIT 1", 0);
    iva = leer<std::int64_t>(h, "SELECT purchase_vat_code FROM acc_predefine_account ORDER BY id LIMIT 1", 0);
    nombreProveedor = leer<std::string>(h, "SELECT supplier_name FROM supplier_information WHERE supplier_id = ?",
                                        "", kProveedorId);
    // The supplier's account, or the code the first purchase gives it.
    proveedor = leer<std::int64_t>(h, "SELECT HeadCode FROM acc_coa WHERE supplier_id = ? ORDER BY HeadCode LIMIT 1",
                                   0, std::to_string(kProveedorId));
    if (proveedor == 0) {
      crearCuenta = true;
      const std::int64_t maximo = leer<std::int64_t>(
          h, "SELECT MAX(HeadCode) FROM acc_coa WHERE HeadLevel = 4 AND CAST(HeadCode AS CHAR) LIKE '21110%'", 0);
      proveedor = maximo != 0 ? maximo + 1 : 2111000001;
    }
    subcodigo = leer<std::int64_t>(h, "SELECT id FROM acc_subcode WHERE referenceNo = ? AND subTypeId = ? ORDER BY id "
                                   "LIMIT 1", 0, kProveedorId, kSubTipoProveedor);
    crearSubcodigo = subcodigo == 0;
    for (int k = 1; k <= 3; ++k)
      productos[k] = leer<std::int64_t>(h, "SELECT id FROM product_information WHERE product_id = ?", 0,
                                        "P" + std::to_string(k));
    bench::crudo::cargarContadorVoucher(h, contadores, "JV");
    saldos.cargar(inventario, kAnioCompra);
    saldos.cargar(iva, kAnioCompra);
    saldos.cargar(proveedor, kAnioCompra, "L");
    compra = prep(
        "INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, "
        "due_amount, total_discount, invoice_discount, total_vat_amnt, purchase_date, purchase_details, status, "
        "payment_type, is_credit, control_no, supplier_rif, warehouse_id, currency_code, exchange_rate, "
        "total_amount_usd, document_kind, purchase_hash) VALUES (?, ?, ?, 162.4, 0.0, 162.4, 0.0, 0.0, 22.4, ?, '', "
        "1, 1, 1, '', NULL, 'WH-MAIN', 'VES', 1.0, 162.4, 'factura', ?)");
    cuenta = prep(
        "INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, PHeadCode, HeadLevel, IsActive, IsTransaction, IsGL, "
        "isCashNature, isBankNature, HeadType, IsBudget, IsDepreciation, customer_id, supplier_id, bank_id, "
        "service_id, DepreciationRate, CreateBy, CreateDate, UpdateBy, UpdateDate, isSubType, subType) VALUES (?, ?, "
        "'Suppliers', NULL, 4, 1, 1, 0, 0, 0, 'L', 0, 0, NULL, ?, NULL, NULL, 0, '1', ?, '1', ?, 0, 1)");
    cuentaSubtipo = prep("UPDATE acc_coa SET isSubType = 1, subType = ? WHERE HeadCode = ?");
    subcodigoNuevo = prep(
        "INSERT INTO acc_subcode (subTypeId, name, referenceNo, status, created_by, created_date, updated_by) VALUES "
        "(?, ?, ?, 1, '1', ?, '1')");
    voucher = prep(
        "INSERT INTO acc_vaucher (fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, ledgerComment, Debit, "
        "Credit, RevCodde, subType, subCode, chequeNo, chequeDate, CreateBy, CreateDate, isApproved, status) VALUES "
        "(?, ?, 'JV', ?, ?, ?, 'Comprobante de compra', 'Comprobante de compra for supplier', ?, 0.0, ?, ?, ?, '', NULL, 1, ?, "
        "0, 0)");
    linea = prep(
        "INSERT INTO product_purchase_details (purchase_detail_id, purchase_id, product_id, quantity, rate, batch_id, "
        "expiry_date, total_amount, discount, discount_amnt, vat_amnt_per, vat_amnt, status, item_type, coa_id, "
        "warehouse_id, concept) VALUES (?, ?, ?, ?, ?, '', NULL, ?, 0.0, 0.0, 16.0, ?, 1, 'venta', NULL, 'WH-MAIN', "
        "'')");
    movimiento = prep(
        "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, "
        "reference_id, reference_no, date, is_posted, posted_at, created_at) VALUES ('purchase', ?, 'WH-MAIN', ?, ?, "
        "'purchase', ?, ?, ?, 1, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)");
    precio = prep("UPDATE supplier_product SET supplier_price = ? WHERE product_id = ? AND supplier_id = ?");
    precioNuevo = prep(
        "INSERT INTO supplier_product (product_id, products_model, supplier_id, supplier_price) VALUES (?, '', ?, ?)");
    aprobar = prep(
        "UPDATE acc_vaucher SET isApproved = 1, approvedBy = 1, approvedDate = ?, status = 1 WHERE VNo = ? AND "
        "isApproved = 0");
    asiento = prep(
        "INSERT INTO acc_transaction (vid, fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, chequeNo, "
        "chequeDate, isHonour, ledgerComment, Debit, Credit, StoreID, IsPosted, CreateBy, CreateDate, IsAppove, "
        "RevCodde, subType, subCode, currency_code, exchange_rate) VALUES (?, ?, ?, 'JV', ?, ?, ?, 'Comprobante de compra', "
        "'', NULL, 0, 'Comprobante de compra for supplier', ?, ?, 0, '1', '1', ?, '1', ?, ?, ?, 'VES', 1)");
  }
  ~EnEmpresa() {
    for (auto* st : {compra, cuenta, cuentaSubtipo, subcodigoNuevo, voucher, linea, movimiento, precio, precioNuevo,
                     aprobar, asiento})
      sqlite3_finalize(st);
  }
};

void unaCompraEnEmpresa(EnEmpresa& e, int n, bool autoaprobar) {
  const auto r = bench::crudo::Reloj::ya();
  ok(sqlite3_exec(e.h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), e.h, "begin");
  const std::int64_t numero = e.siguienteCompra++;
  ejecutar(e.h, e.compra, numero, "BENCH-" + std::to_string(n), kProveedorId, kFechaCompra, huella(n));
  if (e.crearCuenta) {
    ejecutar(e.h, e.cuenta, e.proveedor, std::to_string(kProveedorId) + "-" + e.nombreProveedor,
             std::to_string(kProveedorId), r.ahora, r.ahora);
    ejecutar(e.h, e.cuentaSubtipo, kSubTipoProveedor, e.proveedor);
    e.crearCuenta = false;
  }
  if (e.crearSubcodigo) {
    ejecutar(e.h, e.subcodigoNuevo, kSubTipoProveedor, e.nombreProveedor, kProveedorId, r.fecha);
    e.subcodigo = sqlite3_last_insert_rowid(e.h);
    e.crearSubcodigo = false;
  }
  const std::string vno = "JV-" + std::to_string(e.contadores.reservar("voucher:JV", r.ahora));
  const std::string referencia = std::to_string(numero);
  const std::int64_t cuentas[] = {e.inventario, e.inventario, e.inventario, e.iva};
  const double importes[] = {10, 40, 90, 22.4};
  std::int64_t vids[4];
  for (int k = 0; k < 4; ++k) {
    ejecutar(e.h, e.voucher, e.ejercicio, vno, referencia, kFechaCompra, cuentas[k], importes[k], e.proveedor,
             kSubTipoProveedor, e.subcodigo, r.ahora);
    vids[k] = sqlite3_last_insert_rowid(e.h);
  }
  const std::string ref = "PUR-" + referencia;
  for (int k = 1; k <= 3; ++k) {
    const double cantidad = k, tarifa = 10.0 * k, total = cantidad * tarifa;
    const std::string producto = "P" + std::to_string(k);
    ejecutar(e.h, e.linea, bench::crudo::idLinea(e.rng), numero, producto, cantidad, tarifa, total,
             bench::crudo::centavos(total * 0.16));
    ejecutar(e.h, e.movimiento, e.productos[k], cantidad, tarifa, numero, ref, kFechaCompra);
    char p[32];
    std::snprintf(p, sizeof p, "%.2f", tarifa);
    if (ejecutar(e.h, e.precio, p, producto, kProveedorId) == 0) ejecutar(e.h, e.precioNuevo, producto, kProveedorId, p);
  }
  if (autoaprobar) {
    ejecutar(e.h, e.aprobar, r.ahora, vno);
    for (int k = 0; k < 4; ++k)
      for (int lado = 0; lado < 2; ++lado) {
        const std::int64_t cuenta = lado ? e.proveedor : cuentas[k], contra = lado ? cuentas[k] : e.proveedor;
        const double debe = lado ? 0 : importes[k], haber = lado ? importes[k] : 0;
        ejecutar(e.h, e.asiento, vids[k], e.ejercicio, vno, referencia, kFechaCompra, std::to_string(cuenta), debe,
                 haber, r.ahora, contra, kSubTipoProveedor, e.subcodigo);
        e.saldos.mover(cuenta, kMesCompra, debe, haber);
      }
    // Each account once, in the order of their codes.
    for (std::int64_t c : std::set<std::int64_t>{e.inventario, e.iva, e.proveedor})
      e.saldos.guardar(c, e.ejercicioSaldos, r.ahora);
  }
  ok(sqlite3_exec(e.h, "COMMIT", nullptr, nullptr, nullptr), e.h, "commit");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[3]).rfind("--empresa=", 0) == 0) {
    const int total = std::atoi(argv[1]), hilos = std::atoi(argv[2]);
    const bool autoaprobar = argc <= 4 || std::atoi(argv[4]) == 1;
    bench::crudo::porSegundoEnEmpresa<EnEmpresa>(argv[3] + std::strlen("--empresa="), "FULL", total, hilos,
                                                 [&](EnEmpresa& e, int i) { unaCompraEnEmpresa(e, i, autoaprobar); });
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "uso: bench_compra_crudo <compras> <remitentes> [carpeta] [autoaprobar]\n"
                 "     bench_compra_crudo <compras> <remitentes> --empresa=<archivo> [autoaprobar]\n");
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
      "subCode, isApproved, status, CreateDate) VALUES (?, 'JV', ?, '2026-03-10', ?, 2111000001, 'Comprobante de compra', "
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
