// What the raw-SQLite references of the save benchmarks share: one
// connection opened in WAL at a chosen durability, either with the
// reference's own schema or on an existing company file, and a run in which
// several threads take the one connection in turn (the baseline serialises
// its writers rather than letting connections fight over the busy handler).
//
// On a company file the reference writes the rows the save path writes, into
// the company's own tables (their indexes and triggers included), so the
// figures the save path derives from the database — the next number of a
// counter, the month balances of an account — are read once before the run
// and then kept in memory: the timed part only writes.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace bench::crudo {

// Stops the benchmark on an SQLite error, naming the step.
inline void ok(int rc, sqlite3* h, const char* paso) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", paso, sqlite3_errmsg(h));
    std::exit(1);
  }
}

// `path` in WAL with synchronous=`sincronia` ("FULL", "NORMAL") and foreign
// keys on, with `esquema` applied.
inline sqlite3* abrir(const std::string& path, const char* sincronia, const char* esquema) {
  sqlite3* h = nullptr;
  ok(sqlite3_open(path.c_str(), &h), h, "open");
  const std::string pragmas =
      std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + sincronia + "; PRAGMA foreign_keys=ON;";
  ok(sqlite3_exec(h, pragmas.c_str(), nullptr, nullptr, nullptr), h, "pragma");
  ok(sqlite3_exec(h, esquema, nullptr, nullptr, nullptr), h, "esquema");
  return h;
}

// An existing company file (never created here) in WAL with
// synchronous=`sincronia` (FULL unless asked) and foreign keys on.
inline sqlite3* abrirEmpresa(const std::string& path, const std::string& sincronia = "FULL") {
  if (sincronia != "FULL" && sincronia != "NORMAL") {
    std::fprintf(stderr, "sincronia desconocida: %s\n", sincronia.c_str());
    std::exit(2);
  }
  sqlite3* h = nullptr;
  ok(sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), h, path.c_str());
  const std::string pragmas =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=" + sincronia + "; PRAGMA foreign_keys=ON;";
  ok(sqlite3_exec(h, pragmas.c_str(), nullptr, nullptr, nullptr), h, "pragma");
  return h;
}

inline sqlite3_stmt* preparar(sqlite3* h, const char* sql) {
  sqlite3_stmt* st = nullptr;
  ok(sqlite3_prepare_v2(h, sql, -1, &st, nullptr), h, sql);
  return st;
}

// Binding by position: each argument's C++ type picks the SQLite type
// (nullptr binds NULL).
inline void ligar1(sqlite3_stmt* st, int i, std::nullptr_t) { sqlite3_bind_null(st, i); }
inline void ligar1(sqlite3_stmt* st, int i, int v) { sqlite3_bind_int64(st, i, v); }
inline void ligar1(sqlite3_stmt* st, int i, long v) { sqlite3_bind_int64(st, i, v); }
inline void ligar1(sqlite3_stmt* st, int i, long long v) { sqlite3_bind_int64(st, i, v); }
inline void ligar1(sqlite3_stmt* st, int i, double v) { sqlite3_bind_double(st, i, v); }
inline void ligar1(sqlite3_stmt* st, int i, const char* v) { sqlite3_bind_text(st, i, v, -1, SQLITE_STATIC); }
inline void ligar1(sqlite3_stmt* st, int i, const std::string& v) {
  sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Runs `st` once with `args` bound and resets it; answers the rows changed.
template <class... A>
int ejecutar(sqlite3* h, sqlite3_stmt* st, const A&... args) {
  int i = 0;
  (ligar1(st, ++i, args), ...);
  ok(sqlite3_step(st), h, sqlite3_sql(st));
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return sqlite3_changes(h);
}

// A read before the run: the first column of the first row as an integer,
// text or real (`porDefecto` when there is no row or it is NULL).
template <class T, class... A>
T leer(sqlite3* h, const char* sql, T porDefecto, const A&... args) {
  sqlite3_stmt* st = preparar(h, sql);
  int i = 0;
  (ligar1(st, ++i, args), ...);
  T v = porDefecto;
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
    if constexpr (std::is_same_v<T, std::string>)
      v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else if constexpr (std::is_same_v<T, double>)
      v = sqlite3_column_double(st, 0);
    else
      v = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return v;
}

// The company's clock, as the save path writes it: local date, time of day
// and "date time".
struct Reloj {
  std::string fecha, hora, ahora;
  int anio = 0, mes = 0;
  static Reloj ya() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char f[16], h[16];
    std::strftime(f, sizeof f, "%Y-%m-%d", &tm);
    std::strftime(h, sizeof h, "%H:%M:%S", &tm);
    return Reloj{f, h, std::string(f) + " " + h, tm.tm_year + 1900, tm.tm_mon + 1};
  }
};

// Half away from zero to cents, in the two steps the stored figures use.
inline double centavos(double x) {
  if (x < 0) return -centavos(-x);
  double s = x * 100;
  s = s + 0.5;
  if (!(s < 9.2e18)) return x;
  return static_cast<double>(static_cast<std::int64_t>(s)) / 100;
}

// A line id as the save path draws it: 15 characters of [0-9A-Z].
inline std::string idLinea(std::mt19937_64& rng) {
  static constexpr char kAlfabeto[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(15, '0');
  std::uint64_t r = rng();
  for (int i = 0; i < 15; ++i, r /= 36) s[i] = kAlfabeto[r % 36];
  return s;
}

// The counters of `pos_counters` as the save path consumes them: bump the
// row; a missing row is created at the floor first (the highest number
// already in use) and bumped; a counter at or under its floor is raised to
// it and bumped again. The values are known from the read before the run.
class Contadores {
 public:
  explicit Contadores(sqlite3* h)
      : h_(h),
        subir_(preparar(h, "UPDATE pos_counters SET value = value + 1, updated_at = ? WHERE name = ?")),
        crear_(preparar(h, "INSERT INTO pos_counters (name, value, updated_at) VALUES (?, ?, ?)")),
        alDia_(preparar(h, "UPDATE pos_counters SET value = ? WHERE name = ? AND value < ?")) {}
  ~Contadores() {
    for (auto* st : {subir_, crear_, alDia_}) sqlite3_finalize(st);
  }
  // Before the run: the counter `nombre` and its floor.
  void cargar(const std::string& nombre, std::int64_t piso) {
    Estado e;
    e.piso = piso;
    e.valor = leer<std::int64_t>(h_, "SELECT value FROM pos_counters WHERE name = ?", 0, nombre);
    estados_[nombre] = e;
  }
  std::int64_t reservar(const std::string& nombre, const std::string& ahora) {
    Estado& e = estados_.at(nombre);
    if (ejecutar(h_, subir_, ahora, nombre) == 0) {
      ejecutar(h_, crear_, nombre, e.piso, ahora);
      e.valor = e.piso;
      ejecutar(h_, subir_, ahora, nombre);
    }
    ++e.valor;
    if (e.piso >= e.valor) {
      ejecutar(h_, alDia_, e.piso, nombre, e.piso);
      e.valor = e.piso;
      ejecutar(h_, subir_, ahora, nombre);
      ++e.valor;
    }
    e.piso = e.valor;  // the document about to be written carries it
    return e.valor;
  }

 private:
  struct Estado {
    std::int64_t valor = 0, piso = 0;
  };
  sqlite3* h_;
  sqlite3_stmt *subir_, *crear_, *alDia_;
  std::map<std::string, Estado> estados_;
};

// The month balances (`acc_monthly_balance`) as an approval refreshes them:
// every month column holds the account's balance at that month's end, signed
// by its nature, from the approved movement of the year and the balance
// before it. The movement is read once before the run and then followed in
// memory as each approved ledger row is written (the database keeps its own
// copy through the triggers on acc_transaction), with the same compensated
// sum.
class Saldos {
 public:
  explicit Saldos(sqlite3* h)
      : h_(h),
        actualizar_(preparar(h,
                             "UPDATE acc_monthly_balance SET balance1 = ?, balance2 = ?, balance3 = ?, balance4 = ?, "
                             "balance5 = ?, balance6 = ?, balance7 = ?, balance8 = ?, balance9 = ?, balance10 = ?, "
                             "balance11 = ?, balance12 = ?, updatedDate = ? WHERE COAID = ? AND fyear = ?")),
        insertar_(preparar(h,
                           "INSERT INTO acc_monthly_balance (fyear, COAID, balance1, balance2, balance3, balance4, "
                           "balance5, balance6, balance7, balance8, balance9, balance10, balance11, balance12, "
                           "updatedDate) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")) {}
  ~Saldos() {
    sqlite3_finalize(actualizar_);
    sqlite3_finalize(insertar_);
  }
  // Before the run: the account's nature and its movement up to `anio`. An
  // account the first document adds to the chart (a supplier's, say) is
  // given its nature in `tipoNueva`.
  void cargar(std::int64_t coa, int anio, const std::string& tipoNueva = "") {
    Cuenta c;
    c.enPlan = leer<std::int64_t>(h_, "SELECT COUNT(*) FROM acc_coa WHERE HeadCode = ?", 0, coa) > 0;
    std::string tipo = leer<std::string>(h_, "SELECT HeadType FROM acc_coa WHERE HeadCode = ?", "", coa);
    if (!c.enPlan && !tipoNueva.empty()) {
      c.enPlan = true;
      tipo = tipoNueva;
    }
    c.signo = (tipo == "A" || tipo == "E") ? 1.0 : -1.0;
    sqlite3_stmt* st = preparar(h_,
                                "SELECT CASE WHEN anio < ? THEN 0 ELSE mes END AS m, "
                                "COALESCE(SUM(neto + compensacion),0) FROM acc_transaction_month "
                                "WHERE COAID = ? AND anio <= ? GROUP BY m");
    const std::string a = std::to_string(anio), cuenta = std::to_string(coa);
    ligar1(st, 1, a);
    ligar1(st, 2, cuenta);
    ligar1(st, 3, a);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const int m = sqlite3_column_int(st, 0);
      const double v = sqlite3_column_double(st, 1);
      if (m == 0) c.antes += v;
      else if (m >= 1 && m <= 12) c.neto[m] += v;
    }
    sqlite3_finalize(st);
    cuentas_[coa] = c;
  }
  // An approved ledger row of the account in month `mes` of the loaded year.
  void mover(std::int64_t coa, int mes, double debe, double haber) {
    Cuenta& c = cuentas_.at(coa);
    const double d = debe - haber, n = c.neto[mes];
    c.comp[mes] += std::fabs(n) >= std::fabs(d) ? (n - (n + d)) + d : (d - (n + d)) + n;
    c.neto[mes] = n + d;
  }
  void guardar(std::int64_t coa, std::int64_t fyear, const std::string& ahora) {
    const Cuenta& c = cuentas_.at(coa);
    double s[13] = {0}, acumulado = c.antes;
    for (int m = 1; m <= 12; ++m) {
      acumulado += c.neto[m] + c.comp[m];
      s[m] = c.enPlan ? centavos(c.signo * acumulado) : 0.0;
    }
    if (ejecutar(h_, actualizar_, s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], ahora,
                 coa, fyear) > 0)
      return;
    ejecutar(h_, insertar_, fyear, coa, s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12],
             ahora);
  }

 private:
  struct Cuenta {
    bool enPlan = false;
    double signo = 1, antes = 0, neto[13] = {0}, comp[13] = {0};
  };
  sqlite3* h_;
  sqlite3_stmt *actualizar_, *insertar_;
  std::map<std::int64_t, Cuenta> cuentas_;
};

// The financial year a voucher written on `fecha` (today) carries: the open
// one that holds the date, else 1.
inline std::int64_t ejercicioAbierto(sqlite3* h, const std::string& fecha) {
  return leer<std::int64_t>(
      h, "SELECT id FROM financial_year WHERE status = 1 AND startDate <= ? AND endDate >= ? ORDER BY id LIMIT 1", 1,
      fecha, fecha);
}

// The financial year whose month balances a ledger row dated `fecha`
// refreshes (open years first), else `porDefecto`.
inline std::int64_t ejercicioDeSaldos(sqlite3* h, const std::string& fecha, std::int64_t porDefecto) {
  return leer<std::int64_t>(h,
                            "SELECT id FROM financial_year WHERE SUBSTR(startDate,1,10) <= ? AND "
                            "SUBSTR(endDate,1,10) >= ? ORDER BY status = 1 DESC, id LIMIT 1",
                            porDefecto, fecha, fecha);
}

// Before the run, for a voucher type: its counter, whose floor is the number
// of the type's latest voucher.
inline void cargarContadorVoucher(sqlite3* h, Contadores& contadores, const std::string& tipo) {
  contadores.cargar("voucher:" + tipo,
                    leer<std::int64_t>(h,
                                       "SELECT CAST(SUBSTR(VNo, INSTR(VNo, '-') + 1) AS INTEGER) FROM acc_vaucher "
                                       "WHERE Vtype = ? ORDER BY id DESC LIMIT 1",
                                       0, tipo));
}

// What a sales invoice takes from the company before the run: the year of
// its vouchers and of its balances, the FACT series (bumped in the run, its
// control number kept here), the day's USD rate and its source, and the
// invoice counter.
struct Empresa {
  std::int64_t ejercicio = 1, ejercicioSaldos = 1, controlSiguiente = 0;
  std::string prefijoControl, fuente;
  double tasa = 0;
  sqlite3_stmt* serie = nullptr;

  Empresa(sqlite3* h, Contadores& contadores) : h_(h) {
    const Reloj r = Reloj::ya();
    ejercicio = ejercicioAbierto(h, r.fecha);
    ejercicioSaldos = ejercicioDeSaldos(h, r.fecha, ejercicio);
    if (leer<std::int64_t>(h, "SELECT COUNT(*) FROM fiscal_series WHERE code = 'FACT' AND is_active = 1", 0) == 0) {
      std::fprintf(stderr, "la empresa no tiene la serie FACT activa\n");
      std::exit(1);
    }
    prefijoControl = leer<std::string>(h, "SELECT IFNULL(control_prefix,'') FROM fiscal_series WHERE code = 'FACT'", "");
    controlSiguiente = leer<std::int64_t>(h, "SELECT control_next FROM fiscal_series WHERE code = 'FACT'", 0);
    // The rate as the invoice looks it up: the day's, else the latest before.
    for (const char* sql :
         {"SELECT rate_bcv, source FROM exchange_rate WHERE date = ?1 AND currency = 'USD' AND rate_bcv > 0 LIMIT 1",
          "SELECT official_rate, source FROM exchange_rate_daily WHERE rate_date = ?1 AND currency = 'USD' AND "
          "is_parallel = 0 AND official_rate > 0 LIMIT 1",
          "SELECT rate_bcv, source FROM exchange_rate WHERE date <= ?1 AND currency = 'USD' AND rate_bcv > 0 "
          "ORDER BY date DESC LIMIT 1",
          "SELECT official_rate, source FROM exchange_rate_daily WHERE rate_date <= ?1 AND currency = 'USD' AND "
          "is_parallel = 0 AND official_rate > 0 ORDER BY rate_date DESC LIMIT 1"}) {
      sqlite3_stmt* st = preparar(h, sql);
      ligar1(st, 1, r.fecha);
      if (sqlite3_step(st) == SQLITE_ROW) {
        tasa = sqlite3_column_double(st, 0);
        const unsigned char* f = sqlite3_column_text(st, 1);
        fuente = f && *f ? reinterpret_cast<const char*>(f) : "BCV";
      }
      sqlite3_finalize(st);
      if (tasa > 0) break;
    }
    if (!(tasa > 0)) {
      std::fprintf(stderr, "la empresa no tiene tasa del dolar\n");
      std::exit(1);
    }
    contadores.cargar("invoice", leer<std::int64_t>(h, "SELECT MAX(invoice) FROM invoice", 999));
    serie = preparar(h,
                     "UPDATE fiscal_series SET next_no = next_no + 1, control_next = control_next + 1 "
                     "WHERE code = 'FACT' AND is_active = 1");
  }
  ~Empresa() { sqlite3_finalize(serie); }
  // Consumes the FACT series; answers the control number handed out.
  std::string control() {
    ejecutar(h_, serie);
    ++controlSiguiente;
    char b[32];
    std::snprintf(b, sizeof b, "-%08lld", static_cast<long long>(controlSiguiente - 1));
    return prefijoControl + b;
  }

 private:
  sqlite3* h_;
};

// Runs `una(0)` … `una(total - 1)` from `hilos` threads, one at a time on
// the shared connection; answers the seconds it took.
inline double serializado(int total, int hilos, const std::function<void(int)>& una) {
  std::mutex mu;
  int siguiente = 0;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> ts;
  for (int i = 0; i < hilos; ++i)
    ts.emplace_back([&] {
      for (;;) {
        std::lock_guard lk(mu);
        if (siguiente >= total) return;
        una(siguiente++);
      }
    });
  for (auto& t : ts) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A run on a company file: opens it, builds the reference's statements
// (`Estado`, constructed on the connection), writes `total` documents
// (`una(estado, i)`) from `hilos` submitters taking turns, and prints the
// documents per second.
template <class Estado, class Una>
void porSegundoEnEmpresa(const std::string& archivo, const std::string& sincronia, int total, int hilos, Una una) {
  sqlite3* h = abrirEmpresa(archivo, sincronia);
  double seg = 0;
  {
    Estado e(h);
    seg = serializado(total, hilos, [&](int i) { una(e, i); });
  }
  sqlite3_close(h);
  std::printf("%.1f\n", total / seg);
}

// The statements both sales references (invoice and till) share with the
// invoice path: a line's stock movement and the product's price fill-in.
inline constexpr const char* kMovimientoVenta =
    "INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, "
    "reference_id, reference_no, date, is_posted, posted_at, created_at) VALUES ('sale', ?, 'WH-MAIN', ?, ?, "
    "'invoice', ?, ?, ?, 1, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)";
inline constexpr const char* kPrecioSiFalta =
    "UPDATE product_information SET price = ? WHERE product_id = ? AND (price IS NULL OR price = '' OR "
    "CAST(price AS REAL) = 0)";

}  // namespace bench::crudo
