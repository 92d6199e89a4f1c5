// The closed-period guard. Closing a month says nothing more is posted into
// it; every posting path calls exigirPeriodoAbiertoTx inside its own write
// transaction before it writes a row dated in a month. Because every write
// transaction begins immediate, a close cannot commit between the guard's
// read and the commit of the posting it let through.
#include "interfaces/web/ledger/ledger.h"

#include <ctime>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

constexpr std::string_view kPrefijoCerrado = "el período ";

bool digitos(std::string_view s, std::size_t desde, std::size_t n, int& out) {
  if (desde + n > s.size()) return false;
  out = 0;
  for (std::size_t i = desde; i < desde + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// A decimal integer with an optional sign, the whole text.
std::optional<long> enteroConSigno(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  long n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    n = n * 10 + (s[i] - '0');
  }
  return neg ? -n : n;
}

std::string mesActual(const db::Executor& q) {
  const std::string hoy = today(q);
  return hoy.substr(0, 4) + hoy.substr(5, 2);
}

}  // namespace

Error PeriodoCerradoError(std::string_view periodo) {
  return Error(fmt::format("{}{} está cerrado: reábralo (con motivo) o registre el documento en un período abierto",
                           kPrefijoCerrado, periodo),
               ErrorKind::PeriodoCerrado, 409);
}

std::string periodoDe(const Error& e) {
  const Error* p = find(e, ErrorKind::PeriodoCerrado);
  if (!p || !p->message().starts_with(kPrefijoCerrado)) return "";
  return p->message().substr(kPrefijoCerrado.size(), 6);
}

Status normalizePeriod(std::string_view periodo) {
  const std::string_view p = trimView(periodo);
  if (p.size() != 6) return fail("el período debe tener el formato AAAAMM", ErrorKind::Validation, 400);
  auto anio = enteroConSigno(p.substr(0, 4));
  if (!anio) return fail("año inválido en el período", ErrorKind::Validation, 400);
  auto mes = enteroConSigno(p.substr(4, 2));
  if (!mes || *mes < 1 || *mes > 12) return fail("mes inválido en el período", ErrorKind::Validation, 400);
  if (*anio < 2000 || *anio > 2100)
    return fail(fmt::format("año fuera de rango razonable: {}", *anio), ErrorKind::Validation, 400);
  return {};
}

std::string periodoDeFecha(std::string_view fecha) {
  std::string_view f = trimView(fecha);
  const auto corte = f.find_first_of(" T");
  if (corte != std::string_view::npos && corte != 0) f = f.substr(0, corte);
  if (f.size() > 6 && f[4] == '-') {
    std::string clave = std::string(f.substr(0, 4)) + std::string(f.substr(5, 2));
    for (char c : clave)
      if (c < '0' || c > '9') return "";
    return clave;
  }
  return "";
}

std::optional<std::string> fechaContable(std::string_view fecha) {
  const std::string_view f = trimView(fecha);
  // The day itself passes the one calendar check every input date passes.
  if (f.size() < 10 || !esFechaCalendario(f.substr(0, 10))) return std::nullopt;
  if (f.size() > 10) {
    // A time may follow: " 10:20", "T10:20:00", "T10:20:00Z", "T10:20:00-04:00".
    int h, mi;
    if ((f[10] != ' ' && f[10] != 'T') || !digitos(f, 11, 2, h) || f.size() < 16 || f[13] != ':' ||
        !digitos(f, 14, 2, mi) || h > 23 || mi > 59)
      return std::nullopt;
    for (char c : f.substr(16))
      if (!((c >= '0' && c <= '9') || c == ':' || c == '.' || c == 'Z' || c == '+' || c == '-'))
        return std::nullopt;
  }
  return std::string(f.substr(0, 10));
}

bool esFaltaDeTabla(const Error* e) {
  if (!e) return false;
  const std::string m = lowerAscii(e->message());
  return m.find("doesn't exist") != std::string::npos || m.find("no such table") != std::string::npos;
}

Result<bool> periodoCerradoTx(db::Tx& tx, std::string_view periodo) {
  auto st = tx.queryRow("SELECT status FROM acc_period_close WHERE period = ?", {periodo});
  if (!st) {
    if (esFaltaDeTabla(&st.error())) {
      KLOG("AVISO: sin tabla de cierres de período; no se puede comprobar el mes {}: {}", periodo, st.error());
      return false;
    }
    return std::unexpected(st.error().withText(
        fmt::format("no se pudo comprobar el estado del período {}: {}", periodo, st.error().message())));
  }
  if (!*st || (**st)["status"].isNull()) return false;
  return lowerAscii(trim((**st)["status"].text())) == "closed";
}

// The guard:
//   1. the month: today's for an empty date; a date that is not a real one
//      is refused (it would otherwise slip past into any month);
//   2. its state inside the caller's transaction;
//   3. closed: PeriodoCerradoError.
Status exigirPeriodoAbiertoTx(db::Tx& tx, std::string_view fecha) {
  // 1.
  std::string clave;
  if (trimView(fecha).empty()) {
    clave = mesActual(tx);
  } else {
    auto f = fechaContable(fecha);
    if (!f)
      return std::unexpected(validationError(fmt::format(
          "la fecha {} no es una fecha válida (AAAA-MM-DD): no se puede saber si su período está cerrado",
          quote(trimView(fecha)))));
    clave = periodoDeFecha(*f);
  }
  // 2.
  ASSIGN_OR_RETURN(bool cerrado, periodoCerradoTx(tx, clave));
  // 3.
  if (cerrado) return std::unexpected(PeriodoCerradoError(clave));
  return {};
}

Result<std::string> periodStatus(db::Executor& q, std::string_view periodo) {
  auto st = q.queryRow("SELECT status FROM acc_period_close WHERE period = ?", {periodo});
  if (!st) return std::unexpected(st.error());
  if (!*st || (**st)["status"].isNull()) return std::string("open");
  return (**st)["status"].text();
}

bool PeriodIsClosed(db::Executor& q, std::string_view periodo) {
  auto st = periodStatus(q, periodo);
  return st && *st == "closed";
}

}  // namespace kovra::web
