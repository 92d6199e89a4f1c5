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

std::string fechaVe(std::string_view t) {
  if (t.size() < 10 || !esFechaCalendario(t.substr(0, 10))) return std::string(t);
  std::string out;
  out.append(t.substr(8, 2)).append("/").append(t.substr(5, 2)).append("/").append(t.substr(0, 4));
  std::string_view resto = t.substr(10);
  if (resto.empty()) return out;
  if (resto[0] != ' ' && resto[0] != 'T') return std::string(t);
  resto.remove_prefix(1);
  // A date column reads back at midnight ("T00:00:00Z"): the day alone.
  const bool hora = resto.size() >= 5 && resto[2] == ':';
  if (!hora) return std::string(t);
  if (resto.substr(0, 8) == "00:00:00" && (resto.size() == 8 || resto.substr(8) == "Z")) return out;
  return out + " " + std::string(resto.substr(0, 5));
}

std::string rifVe(std::string_view rif) {
  if (rif.size() < 2 || rif.find('-') != std::string_view::npos) return std::string(rif);
  const char letra = rif[0];
  if (std::string_view("VEJPGvejpg").find(letra) == std::string_view::npos) return std::string(rif);
  for (char c : rif.substr(1))
    if (c < '0' || c > '9') return std::string(rif);
  std::string out(1, static_cast<char>(letra >= 'a' ? letra - 'a' + 'A' : letra));
  out += '-';
  // Ten characters: the letter, eight digits and the check digit.
  if (rif.size() == 10) return out + std::string(rif.substr(1, 8)) + "-" + std::string(rif.substr(9));
  return out + std::string(rif.substr(1));
}

}  // namespace kovra
