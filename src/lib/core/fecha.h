// The one check of a calendar date typed into a form or a JSON body:
// "YYYY-MM-DD", four digits of year from 1900 on, a real month and a day
// that the month has (29 February only in leap years). Stored values that
// mean "no date" ("0000-00-00") are read by their readers as before; this is
// for input only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kovra {

inline constexpr int kPrimerAnioValido = 1900;

// The day the text names, or nullopt when it is not exactly a valid date.
std::optional<std::chrono::year_month_day> leerFechaCalendario(std::string_view texto);
inline bool esFechaCalendario(std::string_view texto) { return leerFechaCalendario(texto).has_value(); }

// Days of a month (1..12) of the proleptic Gregorian calendar: 29 for
// February of a leap year.
int diasDelMes(int anio, int mes);

// A stored date as people read it, dd/mm/aaaa: "2026-12-29",
// "2026-12-29 10:00:00" and "2026-12-29T00:00:00Z" are "29/12/2026" (the
// time, when there is one, follows as it is: "29/12/2026 10:00"). A text
// that starts with no date comes back as it is, so nothing is ever lost
// from a page. Files machines read (CSV, TXT, XML, JSON) keep the stored form.
std::string fechaVe(std::string_view texto);

// A RIF as people read it: "J123456784" is "J-12345678-4"; a cédula
// ("V12345678") keeps its letter apart ("V-12345678"). Display only: what
// is stored stays as stored; a text of another shape comes back as it is.
std::string rifVe(std::string_view rif);

}  // namespace kovra
