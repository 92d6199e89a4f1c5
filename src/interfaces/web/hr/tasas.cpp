// The dated statutory rates and ISLR brackets, the approved leave of a
// period, and the company's HR seed.
// Start and end days are compared on their first ten characters, so a row
// written with a time ("2026-01-01 00:00:00") is in force on the same days as
// one written as a bare date, and its fingerprint reads the same.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "interfaces/web/hr/hr.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"

namespace kovra::web {

namespace {

constexpr std::string_view kEnVigor =
    "status = 1 AND substr(CAST(effective_from AS TEXT), 1, 10) <= ? AND (effective_to IS NULL OR "
    "CAST(effective_to AS TEXT) = '' OR substr(CAST(effective_to AS TEXT), 1, 10) >= ?)";

// The start day as the fingerprint has always read it: the date at
// midnight UTC. A text that is no date stays as it is.
std::string inicioComoFechaHora(const std::string& almacenado) {
  std::string d = fechaCorta(almacenado);
  if (d.size() == 10 && esFechaCalendario(d)) return d + "T00:00:00Z";
  return d;
}

}  // namespace

Result<TasasVigentes> cargarTasas(db::Executor& q, std::string_view fecha) {
  TasasVigentes out;
  auto st = q.forEach(fmt::format("SELECT concept_code, label, rate_pct, base_kind, applies_to, "
                                  "CAST(effective_from AS TEXT) AS desde, legal_citation, verified, "
                                  "IFNULL(base_cap_sm, 0) AS tope "
                                  "FROM tax_rate_table WHERE {} ORDER BY substr(CAST(effective_from AS TEXT), 1, 10)",
                                  kEnVigor),
                      {fecha, fecha}, [&](const db::Row& r) {
                        TaxRate t;
                        t.Code = r["concept_code"].text();
                        t.Label = r["label"].text();
                        t.RatePct = r["rate_pct"].real();
                        t.BaseKind = r["base_kind"].text();
                        t.AppliesTo = r["applies_to"].text();
                        t.EffectiveFrom = inicioComoFechaHora(r["desde"].text());
                        t.LegalCitation = r["legal_citation"].text();
                        t.Verified = !r["verified"].isNull() && r["verified"].integer() != 0;
                        t.BaseCapSM = r["tope"].real();
                        out[t.Code] = std::move(t);
                        return true;
                      });
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<std::vector<TaxRate>> tasasSinVerificar(db::Executor& q, std::string_view fecha) {
  auto tasas = cargarTasas(q, fecha);
  if (!tasas) return std::unexpected(tasas.error());
  std::vector<TaxRate> out;
  for (const auto& [code, t] : *tasas)
    if (!t.Verified) out.push_back(t);
  return out;
}

// A newer bracket table replaces the older one: an older set left without
// an end day must not mix its rows with the new set's.
Result<std::vector<ISLRBracket>> cargarTramosISLR(db::Executor& q, std::string_view tipo, std::string_view fecha) {
  std::vector<ISLRBracket> out;
  auto st = q.forEach(
      fmt::format("SELECT from_ut, to_ut, pct, excess_ut, CAST(effective_from AS TEXT) AS desde, legal_citation "
                  "FROM islr_bracket WHERE bracket_type = ? AND {0} AND substr(CAST(effective_from AS TEXT), 1, 10) = "
                  "(SELECT MAX(substr(CAST(effective_from AS TEXT), 1, 10)) FROM islr_bracket WHERE bracket_type = ? "
                  "AND {0}) ORDER BY from_ut",
                  kEnVigor),
      {tipo, fecha, fecha, tipo, fecha, fecha}, [&](const db::Row& r) {
        ISLRBracket b;
        b.FromUT = r["from_ut"].real();
        b.ToUT = r["to_ut"].isNull() ? 0 : r["to_ut"].real();
        b.Pct = r["pct"].real();
        b.ExcessUT = r["excess_ut"].real();
        b.EffectiveFrom = inicioComoFechaHora(r["desde"].text());
        b.LegalCitation = r["legal_citation"].text();
        out.push_back(std::move(b));
        return true;
      });
  if (!st) return std::unexpected(st.error());
  return out;
}

const std::vector<std::pair<std::string, std::string>>& conceptosLegales() {
  static const std::vector<std::pair<std::string, std::string>> v = {
      {"IVSS_WORKER", "worker"},   {"FAOV_WORKER", "worker"}, {"RPE_WORKER", "worker"},
      {"IVSS_EMPLOYER", "employer"}, {"INCEPS", "employer"},  {"FAOV", "employer"},
      {"BPSI", "employer"},        {"RPE_EMPLOYER", "employer"}};
  return v;
}

// A new row never edits the rows before it: runs keep proving which rates
// they used, and the new one waits for the accountant's validation like
// every seeded row.
//   1. a known concept, its party fixed by the concept;
//   2. the figures within their ranges;
//   3. a start day after the concept's latest row;
//   4. the row, unverified.
Status nuevaTasaTx(db::Executor& q, const TaxRate& t) {
  // 1.
  const auto& legales = conceptosLegales();
  auto it = std::find_if(legales.begin(), legales.end(), [&](const auto& c) { return c.first == t.Code; });
  if (it == legales.end())
    return std::unexpected(validationError(fmt::format("concepto de tasa desconocido: {}", quote(t.Code))));
  // 2.
  if (!esFechaCalendario(t.EffectiveFrom))
    return std::unexpected(validationError("la fecha de vigencia debe tener el formato AAAA-MM-DD"));
  if (!(t.RatePct >= 0 && t.RatePct <= 100))
    return std::unexpected(
        validationError(fmt::format("la tasa va entre 0 y 100 %, y llegó {}", dosDecimales(t.RatePct))));
  if (t.BaseKind != "salary" && t.BaseKind != "salary_min")
    return std::unexpected(validationError("la base es el salario del período o el salario mínimo"));
  if (!(t.BaseCapSM >= 0 && t.BaseCapSM < 1000))
    return std::unexpected(validationError(
        fmt::format("el tope de la base va en salarios mínimos, de 0 (sin tope) a 999, y llegó {}", dosDecimales(t.BaseCapSM))));
  if (trim(t.LegalCitation).empty())
    return std::unexpected(validationError("indique la fuente legal de la tasa (ley, gaceta o providencia)"));
  if (contarCaracteres(t.LegalCitation) > 255 || contarCaracteres(t.Label) > 120)
    return std::unexpected(validationError("la fuente legal admite 255 caracteres y el nombre 120"));
  // 3.
  auto ultima = q.queryRow("SELECT MAX(substr(CAST(effective_from AS TEXT), 1, 10)) AS desde, (SELECT label FROM "
                           "tax_rate_table WHERE concept_code = ? ORDER BY substr(CAST(effective_from AS TEXT), 1, 10) "
                           "DESC LIMIT 1) AS label FROM tax_rate_table WHERE concept_code = ?",
                           {t.Code, t.Code});
  if (!ultima) return std::unexpected(ultima.error());
  std::string label = trim(t.Label);
  if (*ultima && !(**ultima)["desde"].isNull()) {
    const std::string desde = (**ultima)["desde"].text();
    if (t.EffectiveFrom <= desde)
      return std::unexpected(validationError(fmt::format(
          "la nueva tasa de {} debe empezar después del {}, el inicio de su fila más reciente: las filas anteriores "
          "no se modifican",
          t.Code, desde)));
    if (label.empty()) label = (**ultima)["label"].text();
  }
  if (label.empty()) label = t.Code;
  // 4.
  auto x = q.exec("INSERT INTO tax_rate_table (concept_code, label, rate_pct, base_kind, applies_to, effective_from, "
                  "effective_to, legal_citation, verified, status, base_cap_sm) VALUES (?, ?, ?, ?, ?, ?, NULL, ?, 0, 1, ?)",
                  {t.Code, label, t.RatePct, t.BaseKind, it->second, t.EffectiveFrom, trim(t.LegalCitation),
                   t.BaseCapSM});
  if (!x) return std::unexpected(x.error());
  return {};
}

// Ending a row: its last day in force is `hasta`, from the day after the
// concept's earlier row is in force again (a mistyped row is withdrawn by
// ending it the day before it starts; its correction, a new row, starts
// after it like every new row). The row is the concept's row that
// starts on `desde`; `hasta` may not fall before the day before it starts.
// Runs already computed keep their fingerprint, so a draft that used the row
// refuses to publish until it is computed again.
Status terminarTasaTx(db::Executor& q, std::string_view code, std::string_view desde, std::string_view hasta) {
  if (!esFechaCalendario(desde) || !esFechaCalendario(hasta))
    return std::unexpected(validationError("las fechas deben tener el formato AAAA-MM-DD"));
  auto d = leerFechaCalendario(desde);
  const std::chrono::year_month_day antes{std::chrono::sys_days(*d) - std::chrono::days(1)};
  const std::string minimo = fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(antes.year()),
                                         static_cast<unsigned>(antes.month()), static_cast<unsigned>(antes.day()));
  if (std::string(hasta) < minimo)
    return std::unexpected(validationError(fmt::format(
        "la fila de {} empieza el {}: puede terminar como muy pronto el {} (la fila nunca rige)", code, desde, minimo)));
  auto x = q.exec("UPDATE tax_rate_table SET effective_to = ? WHERE concept_code = ? AND "
                  "substr(CAST(effective_from AS TEXT), 1, 10) = ? AND status = 1",
                  {hasta, code, desde});
  if (!x) return std::unexpected(x.error());
  if (x->rowsAffected == 0)
    return std::unexpected(validationError(fmt::format("no existe una tasa de {} que empiece el {}", code, desde), 404));
  return {};
}

// The run takes a table's brackets as consecutive slices from 0: a table
// is therefore entered from the bottom up, each bracket starting where the
// one below it ends, and nothing above an open top.
Status nuevoTramoISLR(db::Executor& q, const ISLRBracket& b) {
  if (!esFechaCalendario(b.EffectiveFrom))
    return std::unexpected(validationError("la fecha de vigencia debe tener el formato AAAA-MM-DD"));
  if (!(b.FromUT >= 0) || !(b.ToUT >= 0) || b.FromUT >= 1e9 || b.ToUT >= 1e9)
    return std::unexpected(validationError("los límites del tramo van en UT, desde 0"));
  if (b.ToUT > 0 && !(b.ToUT > b.FromUT))
    return std::unexpected(validationError(fmt::format(
        "el tramo termina ({} UT) antes de empezar ({} UT)", dosDecimales(b.ToUT), dosDecimales(b.FromUT))));
  if (!(b.Pct >= 0 && b.Pct <= 100))
    return std::unexpected(validationError(fmt::format("el porcentaje va entre 0 y 100, y llegó {}", dosDecimales(b.Pct))));
  if (contarCaracteres(b.LegalCitation) > 255)
    return std::unexpected(validationError("la fuente legal admite como máximo 255 caracteres"));
  auto tope = q.queryRow("SELECT COUNT(*) AS n, IFNULL(MAX(to_ut), 0) AS hasta, SUM(CASE WHEN to_ut IS NULL OR to_ut = 0 "
                         "THEN 1 ELSE 0 END) AS abiertos FROM islr_bracket WHERE bracket_type = 'tipo1' AND status = 1 "
                         "AND substr(CAST(effective_from AS TEXT), 1, 10) = ?",
                         {b.EffectiveFrom});
  if (!tope) return std::unexpected(tope.error());
  const db::Row& f = **tope;
  if (f["n"].integer() > 0 && f["abiertos"].integer() > 0)
    return std::unexpected(validationError(fmt::format(
        "la tabla vigente desde el {} ya termina en un tramo abierto: retírelo antes de añadir otro encima",
        b.EffectiveFrom)));
  const double esperado = f["n"].integer() > 0 ? f["hasta"].real() : 0;
  if (std::fabs(b.FromUT - esperado) > 1e-9)
    return std::unexpected(validationError(fmt::format(
        "los tramos se cargan de abajo hacia arriba y sin huecos: este debe empezar en {} UT", dosDecimales(esperado))));
  auto x = q.exec("INSERT INTO islr_bracket (bracket_type, from_ut, to_ut, pct, excess_ut, effective_from, "
                  "effective_to, legal_citation, status) VALUES ('tipo1', ?, ?, ?, 0, ?, NULL, ?, 1)",
                  {b.FromUT, b.ToUT > 0 ? db::Value(b.ToUT) : db::Value(), b.Pct, b.EffectiveFrom, trim(b.LegalCitation)});
  if (!x) return std::unexpected(x.error());
  return {};
}

Status retirarTramoISLR(db::Executor& q, std::int64_t id) {
  auto f = q.queryRow("SELECT substr(CAST(effective_from AS TEXT), 1, 10) AS desde, from_ut, status FROM islr_bracket "
                      "WHERE id = ? AND bracket_type = 'tipo1'",
                      {id});
  if (!f) return std::unexpected(f.error());
  if (!*f || (**f)["status"].integer() != 1)
    return std::unexpected(Error("No existe ese tramo en uso", ErrorKind::NotFound, 404));
  auto arriba = q.scalar("SELECT COUNT(*) FROM islr_bracket WHERE bracket_type = 'tipo1' AND status = 1 AND "
                         "substr(CAST(effective_from AS TEXT), 1, 10) = ? AND from_ut > ?",
                         {(**f)["desde"].text(), (**f)["from_ut"].real()});
  if (!arriba) return std::unexpected(arriba.error());
  if (*arriba && (**arriba).integer() > 0)
    return std::unexpected(validationError("retire primero los tramos de arriba: la tabla quedaría con un hueco"));
  auto x = q.exec("UPDATE islr_bracket SET status = 0 WHERE id = ?", {id});
  if (!x) return std::unexpected(x.error());
  return {};
}

Result<std::vector<HRLeave>> hrLoadLeavesApproved(db::Executor& q, std::int64_t employeeID, std::string_view from,
                                                  std::string_view to) {
  auto rows = q.query(
      "SELECT id, employee_id, leave_type, CAST(from_date AS TEXT) AS desde, CAST(to_date AS TEXT) AS hasta, days, "
      "paid, IFNULL(note, '') AS nota, status FROM hr_leave WHERE employee_id = ? AND status = 1 "
      "AND substr(CAST(from_date AS TEXT), 1, 10) <= ? AND substr(CAST(to_date AS TEXT), 1, 10) >= ? "
      "ORDER BY from_date, id",
      {employeeID, to, from});
  if (!rows) return std::unexpected(rows.error().wrapped(fmt::format("leyendo las ausencias del empleado {}: ", employeeID)));
  std::vector<HRLeave> out;
  for (const auto& r : *rows) {
    HRLeave l;
    l.ID = r["id"].integer();
    l.EmployeeID = r["employee_id"].integer();
    l.Type = r["leave_type"].text();
    l.FromDate = fechaCorta(r["desde"].text());
    l.ToDate = fechaCorta(r["hasta"].text());
    l.Days = r["days"].real();
    l.Paid = r["paid"].integer() != 0;
    l.Note = r["nota"].text();
    l.Status = static_cast<int>(r["status"].integer());
    out.push_back(std::move(l));
  }
  return out;
}

void SeedHR(db::Executor& q, int anio) {
  // 1. Concepts, each once by code.
  struct Concepto {
    const char *code, *name, *kind, *tax;
  };
  static constexpr Concepto kConceptos[] = {
      {"SALARIO", "Salario base", "earning", ""},
      {"BONO", "Bono / Incentivo", "earning", ""},
      {"HORA_EXTRA", "Horas extras", "earning", ""},
      {"ISLR_RET", "Retención ISLR", "deduction", ""},
      {"IVSS_WORKER", "Aporte IVSS del trabajador", "deduction", "IVSS_WORKER"},
      {"FAOV_WORKER", "Aporte FAOV del trabajador", "deduction", "FAOV_WORKER"},
      {"RPE_WORKER", "Aporte del trabajador al Régimen Prestacional de Empleo", "deduction", "RPE_WORKER"},
      {"IVSS_EMPLOYER", "Aporte patronal IVSS", "employer_charge", "IVSS_EMPLOYER"},
      {"INCEPS", "INCEPS", "employer_charge", "INCEPS"},
      {"FAOV", "FAOV", "employer_charge", "FAOV"},
      {"BPSI", "BPSI", "employer_charge", "BPSI"},
      {"RPE_EMPLOYER", "Aporte patronal al Régimen Prestacional de Empleo", "employer_charge", "RPE_EMPLOYER"},
  };
  for (const auto& c : kConceptos)
    (void)q.exec("INSERT INTO hr_payroll_concept (code, name, kind, tax_code, status) SELECT ?, ?, ?, ?, 1 "
                 "WHERE NOT EXISTS (SELECT 1 FROM hr_payroll_concept WHERE code = ?)",
                 {c.code, c.name, c.kind, c.tax, c.code});
  // 2. The year's rates, unverified, each once by (code, start day).
  struct Tasa {
    const char *code, *label;
    double pct;
    const char *base, *applies, *cita;
    double tope = 0;
  };
  static constexpr Tasa kTasas[] = {
      {"IVSS_WORKER", "Aporte del trabajador al IVSS", 4, "salary", "worker",
       "Porcentaje de aporte del asalariado al IVSS. Verificar vigencia.", 5},
      {"IVSS_EMPLOYER", "Aporte patronal al IVSS (9% + 21%)", 30, "salary", "employer",
       "Carga patronal total del IVSS sobre la base del aporte del trabajador. Verificar si se separa en dos "
       "conceptos.", 5},
      {"INCEPS", "INCEPS", 1, "salary", "employer",
       "Instituto Nacional de Capacitación Laboral. Verificar alícuota vigente."},
      {"FAOV", "FAOV (Banco de Ahorro y Vivienda)", 1, "salary_min", "employer",
       "Fondo de Ahorro Obligatorio para la Vivienda. Verificar alícuota y base."},
      {"BPSI", "BPSI (Banco de Protección del Salario del Trabajador)", 0.5, "salary", "employer",
       "BPSI. Verificar alícuota vigente."},
      // The worker's own shares of the housing fund and of the unemployment
      // regime, withheld from the pay.
      {"FAOV_WORKER", "Aporte del trabajador al FAOV", 1, "salary", "worker",
       "Aporte del trabajador al Fondo de Ahorro Obligatorio para la Vivienda. Verificar alícuota y base."},
      {"RPE_WORKER", "Aporte del trabajador al Régimen Prestacional de Empleo", 0.5, "salary", "worker",
       "Aporte del trabajador al Régimen Prestacional de Empleo (paro forzoso). Verificar alícuota vigente.", 10},
  };
  // A concept the company already has rows of starts the year with the
  // figures of its latest row (a rate the accountant corrected stays
  // corrected), still unverified: the law may have changed with the year.
  const std::string desde = fmt::format("{:04d}-01-01", anio);
  for (const auto& t : kTasas) {
    db::Args valores{t.label, t.pct, t.base, t.cita, t.tope};
    if (auto previa = q.queryRow("SELECT label, rate_pct, base_kind, legal_citation, IFNULL(base_cap_sm, 0) AS tope FROM "
                                 "tax_rate_table WHERE concept_code = ? AND substr(CAST(effective_from AS TEXT), 1, 10) < ? "
                                 "ORDER BY substr(CAST(effective_from AS TEXT), 1, 10) DESC LIMIT 1",
                                 {t.code, desde});
        previa && *previa) {
      const db::Row& f = **previa;
      valores = {f["label"].text(), f["rate_pct"].real(), f["base_kind"].text(), f["legal_citation"].text(),
                 f["tope"].real()};
    }
    (void)q.exec("INSERT INTO tax_rate_table (concept_code, label, rate_pct, base_kind, applies_to, effective_from, "
                 "effective_to, legal_citation, verified, status, base_cap_sm) SELECT ?, ?, ?, ?, ?, ?, NULL, ?, 0, 1, ? "
                 "WHERE NOT EXISTS (SELECT 1 FROM tax_rate_table WHERE concept_code = ? AND "
                 "substr(CAST(effective_from AS TEXT), 1, 10) = ?)",
                 {t.code, valores[0], valores[1], valores[2], t.applies, desde, valores[3], valores[4], t.code, desde});
  }
  // 3. The default department.
  (void)q.exec("INSERT INTO hr_department (name, code, status) SELECT 'General', 'GEN', 1 "
               "WHERE NOT EXISTS (SELECT 1 FROM hr_department WHERE code = 'GEN')");
}

}  // namespace kovra::web
