#include "lib/core/fecha.h"

namespace kovra {

std::optional<std::chrono::year_month_day> leerFechaCalendario(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  int partes[3] = {0, 0, 0};
  const std::size_t inicio[3] = {0, 5, 8}, largo[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p)
    for (std::size_t i = inicio[p]; i < inicio[p] + largo[p]; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      partes[p] = partes[p] * 10 + (t[i] - '0');
    }
  if (partes[0] < kPrimerAnioValido) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{partes[0]}, std::chrono::month{static_cast<unsigned>(partes[1])},
                                        std::chrono::day{static_cast<unsigned>(partes[2])}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

int diasDelMes(int anio, int mes) {
  const std::chrono::year_month_day_last ultimo{std::chrono::year{anio},
                                                std::chrono::month_day_last{std::chrono::month{static_cast<unsigned>(mes)}}};
  return static_cast<int>(static_cast<unsigned>(ultimo.day()));
}

}  // namespace kovra
