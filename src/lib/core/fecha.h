// The one check of a calendar date typed into a form or a JSON body:
// "YYYY-MM-DD", four digits of year from 1900 on, a real month and a day
// that the month has (29 February only in leap years). Stored values that
// mean "no date" ("0000-00-00") are read by their readers as before; this is
// for input only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kovra {

inline constexpr int kPrimerAnioValido = 1900;

// The day the text names, or nullopt when it is not exactly a valid date.
std::optional<std::chrono::year_month_day> leerFechaCalendario(std::string_view texto);
inline bool esFechaCalendario(std::string_view texto) { return leerFechaCalendario(texto).has_value(); }

// Days of a month (1..12) of the proleptic Gregorian calendar: 29 for
// February of a leap year.
int diasDelMes(int anio, int mes);

// Seconds of a local time "YYYY-MM-DD HH:MM:SS" (or with a "T") from a fixed
// origin, for the distance between two such times; nullopt when the text is
// not one.
std::optional<std::int64_t> segundosDeHoraLocal(std::string_view texto);

}  // namespace kovra
