// A payroll run for N employees (5,000 by default) through the run service
// (POST /payroll/run/save, called through the router as a page's script
// reaches it, with the master's session) against the same work done on raw
// SQLite in the same run on the same disk.
//
// Ours: the handler reads the employees with their assignments, the rates,
// the brackets and each employee's leave, computes every payslip and, in
// one immediate transaction, writes the run, the payslips, their items and
// the two pending vouchers.
// Raw: one connection at the pool's durability (synchronous NORMAL) reads
// the same employees with one statement, computes each payslip with the
// same arithmetic (the rates and brackets read once before), and writes
// the same rows into the same tables with prepared statements in one
// transaction.
// Three runs on fresh folders; the median ratio (raw time / our time) is
// printed with min and max.
//
//   bench_nomina [employees] [folder]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../common/crudo.h"
#include "infrastructure/persistence/db.h"
#include "infrastructure/persistence/migrate.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/hr/hr.h"
#include "lib/http/request.h"
#include "lib/core/dinero.h"
#include "lib/http/response.h"

using namespace kovra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void die(const std::string& what) {
  std::fprintf(stderr, "bench_nomina: %s\n", what.c_str());
  std::exit(1);
}

// A company with every migration, the UT value, the minimum wage, the
// year's rates, a three-bracket ISLR table and `n` employees (every tenth
// monthly with a 10 % bonus, every seventh with three unpaid days).
db::DB empresa(const fs::path& dir, int n) {
  fs::create_directories(dir / "data");
  auto db = db::OpenSQLite((dir / "data" / "empresa.sqlite3").string());
  if (!db) die(db.error().message());
  auto src = []() { return db::listMigrationFolder(KOVRA_MIGRATIONS_DIR, false); };
  if (auto run = db::runMigrations(*db, src, [](std::string_view) {}); !run) die(run.error().message());
  auto ex = [&](const std::string& sql, const db::Args& a = {}) {
    if (auto r = (*db)->exec(sql, a); !r) die(sql + ": " + r.error().message());
  };
  web::SeedHR(**db, 2026);
  ex("INSERT INTO web_setting (setting_id, timezone, is_qr, is_autoapprove_v) VALUES (1, 'x', 0, 0)");
  ex("INSERT INTO fiscal_setting (`key`, `value`) VALUES ('ut_value', '9'), ('minimum_wage', '130')");
  ex("INSERT INTO islr_bracket (bracket_type, from_ut, to_ut, pct, effective_from) VALUES "
     "('tipo1', 0, 50, 0, '2026-01-01'), ('tipo1', 50, 100, 6, '2026-01-01'), ('tipo1', 100, NULL, 9, '2026-01-01')");
  auto tx = (*db)->begin();
  if (!tx) die(tx.error().message());
  for (int i = 1; i <= n; ++i) {
    const bool mensual = i % 10 == 0;
    if (!tx->exec("INSERT INTO hr_employee (id, code, national_id, first_name, last_name, hire_date, base_salary, "
                  "pay_frequency) VALUES (?, ?, ?, 'Nombre', 'Apellido', '2025-01-01', ?, ?)",
                  {i, fmt::format("E-{:05d}", i), fmt::format("V-{}", i), 800.0 + (i % 97) * 13.37,
                   mensual ? "mensual" : "quincenal"}))
      die("empleado");
    if (mensual &&
        !tx->exec("INSERT INTO hr_salary_assignment (employee_id, concept_id, amount, is_percentage, period) SELECT ?, "
                  "id, 10, 1, 'mensual' FROM hr_payroll_concept WHERE code = 'BONO'",
                  {i}))
      die("asignación");
    if (i % 7 == 0 && !tx->exec("INSERT INTO hr_leave (employee_id, leave_type, from_date, to_date, days, paid) VALUES "
                                "(?, 'permiso', '2026-03-05', '2026-03-07', 3, 0)",
                                {i}))
      die("ausencia");
  }
  if (!tx->commit()) die("commit");
  return *db;
}

double nuestro(const fs::path& dir, int n) {
  db::DB db = empresa(dir, n);
  web::Server s;
  s.db = db;
  s.controlDB = db;
  s.activeTenant = "default";
  web::registerHRRoutes(s);
  web::registerPayrollRoutes(s);
  auto sess = std::make_shared<web::SessionData>();
  sess->UserID = "1";
  sess->Username = "admin";
  sess->UserLevel = "master";
  sess->TenantCode = "default";
  http::Request r("POST", "/payroll/run/save", "period_from=2026-03-01&period_to=2026-03-15&frequency=quincenal");
  r.headers().set("Content-Type", "application/x-www-form-urlencoded");
  web::setScope(r, web::scope{"default", db, nullptr, sess});
  http::ResponseRecorder w;
  const auto t0 = Clock::now();
  s.mux.handler()(r, w);
  const double seg = std::chrono::duration<double>(Clock::now() - t0).count();
  if (w.status() != 200) die("corrida: " + w.body());
  auto filas = db->scalar("SELECT COUNT(*) FROM hr_payslip");
  if (!filas || !*filas || (*filas)->integer() != n) die("recibos");
  db->close();
  return seg;
}

double crudo(const fs::path& dir, int n) {
  empresa(dir, n)->close();
  sqlite3* h = bench::crudo::abrirEmpresa((dir / "data" / "empresa.sqlite3").string(), "NORMAL");
  using bench::crudo::ok;
  using bench::crudo::preparar;
  // The rates and brackets in force, read once (the handler reads them too,
  // once per run).
  web::TasasVigentes tasas;
  std::vector<web::ISLRBracket> tramos;
  {
    auto db = db::OpenSQLite((dir / "data" / "empresa.sqlite3").string());
    tasas = *web::cargarTasas(**db, "2026-03-15");
    tramos = *web::cargarTramosISLR(**db, "tipo1", "2026-03-15");
    (*db)->close();
  }
  const double ut = 9, minimo = 130;
  const auto t0 = Clock::now();
  ok(sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), h, "begin");
  sqlite3_stmt* emp = preparar(h,
      "SELECT e.id, e.first_name || ' ' || e.last_name, e.base_salary, e.pay_frequency, IFNULL(c.code, ''), "
      "IFNULL(a.amount, 0), IFNULL(a.is_percentage, 0), (SELECT COUNT(*) FROM hr_leave l WHERE l.employee_id = e.id "
      "AND l.status = 1 AND l.paid = 0 AND l.from_date <= '2026-03-15' AND l.to_date >= '2026-03-01') "
      "FROM hr_employee e LEFT JOIN hr_salary_assignment a ON a.employee_id = e.id AND a.status = 1 AND a.period = "
      "e.pay_frequency LEFT JOIN hr_payroll_concept c ON c.id = a.concept_id AND c.status = 1 WHERE e.status = 1 "
      "ORDER BY e.code");
  std::vector<web::Payslip> recibos;
  while (sqlite3_step(emp) == SQLITE_ROW) {
    web::PayrollInput in;
    in.EmployeeID = sqlite3_column_int64(emp, 0);
    in.Frequency = reinterpret_cast<const char*>(sqlite3_column_text(emp, 3));
    const double salario = sqlite3_column_double(emp, 2);
    const double fr = web::hrPeriodFraction("2026-03-01", "2026-03-15");
    double base = kovra::round2(salario * fr);
    // Three unpaid days of fifteen.
    if (sqlite3_column_int64(emp, 7) > 0) base = kovra::round2(base * 12 / 15);
    in.Earnings.push_back({"SALARIO", "earning", base, 0, 0});
    const std::string concepto = reinterpret_cast<const char*>(sqlite3_column_text(emp, 4));
    if (!concepto.empty()) in.Earnings.push_back({concepto, "earning", kovra::round2(sqlite3_column_double(emp, 5) * base / 100), 0, 0});
    in.UTValue = ut;
    in.ISLRBaseUT = kovra::round2(salario * fr / ut);
    recibos.push_back(web::calcularRecibo(tasas, tramos, in, kovra::round2(minimo * fr)));
  }
  sqlite3_finalize(emp);
  double neto = 0, patronal = 0;
  for (const auto& p : recibos) {
    neto += p.Net;
    patronal += p.EmployerCost;
  }
  sqlite3_stmt* run = preparar(h, "INSERT INTO hr_payroll_run (period_from, period_to, frequency, status, employee_count, "
                                  "total_net, total_employer, created_at) VALUES ('2026-03-01', '2026-03-15', "
                                  "'quincenal', 'draft', ?, ?, ?, '2026-03-15 10:00:00')");
  bench::crudo::ligar1(run, 1, static_cast<long long>(recibos.size()));
  bench::crudo::ligar1(run, 2, neto);
  bench::crudo::ligar1(run, 3, patronal);
  ok(sqlite3_step(run), h, "run");
  sqlite3_finalize(run);
  const long long id = sqlite3_last_insert_rowid(h);
  sqlite3_stmt* slip = preparar(h, "INSERT INTO hr_payslip (run_id, employee_id, net_pay, issued_at) VALUES (?, ?, ?, "
                                   "'2026-03-15 10:00:00')");
  sqlite3_stmt* item = preparar(h, "INSERT INTO hr_payroll_item (run_id, employee_id, concept_code, kind, amount, "
                                   "rate_pct, base_amount) VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (const auto& p : recibos) {
    sqlite3_reset(slip);
    bench::crudo::ligar1(slip, 1, id);
    bench::crudo::ligar1(slip, 2, static_cast<long long>(p.EmployeeID));
    bench::crudo::ligar1(slip, 3, p.Net);
    ok(sqlite3_step(slip), h, "slip");
    for (const auto& l : p.Lines) {
      sqlite3_reset(item);
      bench::crudo::ligar1(item, 1, id);
      bench::crudo::ligar1(item, 2, static_cast<long long>(p.EmployeeID));
      bench::crudo::ligar1(item, 3, l.Code);
      bench::crudo::ligar1(item, 4, l.Kind);
      bench::crudo::ligar1(item, 5, l.Amount);
      bench::crudo::ligar1(item, 6, l.RatePct);
      bench::crudo::ligar1(item, 7, l.BaseAmount);
      ok(sqlite3_step(item), h, "item");
    }
  }
  sqlite3_finalize(slip);
  sqlite3_finalize(item);
  sqlite3_stmt* v = preparar(h, "INSERT INTO acc_vaucher (fyear, VNo, Vtype, referenceNo, VDate, COAID, Narration, "
                                "Debit, Credit, RevCodde, isApproved, CreateBy, CreateDate, status) VALUES (1, ?, 'JV', ?, "
                                "'2026-03-15', 621, 'Nómina', ?, 0, 101, 0, 1, '2026-03-15', 0)");
  int k = 1;
  for (double monto : {neto, patronal}) {
    sqlite3_reset(v);
    bench::crudo::ligar1(v, 1, fmt::format("JV-{}", k++));
    bench::crudo::ligar1(v, 2, std::to_string(id));
    bench::crudo::ligar1(v, 3, kovra::round2(monto));
    ok(sqlite3_step(v), h, "voucher");
  }
  sqlite3_finalize(v);
  ok(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), h, "commit");
  const double seg = std::chrono::duration<double>(Clock::now() - t0).count();
  sqlite3_close(h);
  return seg;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / fmt::format("bench-nomina-{}", getpid());
  std::vector<double> razones;
  for (int i = 0; i < 3; ++i) {
    const double nos = nuestro(base / fmt::format("n{}", i), n);
    const double raw = crudo(base / fmt::format("c{}", i), n);
    razones.push_back(raw / nos);
    std::printf("corrida %d: nuestra %.3f s, cruda %.3f s, razón %.2f\n", i + 1, nos, raw, raw / nos);
  }
  std::sort(razones.begin(), razones.end());
  std::printf("%d empleados: razón mediana %.2f (mín %.2f, máx %.2f)\n", n, razones[1], razones[0], razones[2]);
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
