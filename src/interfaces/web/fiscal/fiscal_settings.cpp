// Fiscal settings (key/value rows of fiscal_setting), the payment methods and
// their ledger accounts, the company seed, and the fiscal settings page. A
// parameter save writes all its keys in one transaction: either every key is
// stored or, after a failure, none and the user is told.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/fiscal/handlers.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/bootstrap.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "lib/logger/logger.h"

namespace kovra::web {

namespace {

// Column widths of fiscal_setting.value and of the series prefixes.
constexpr std::size_t kLargoValor = 255;
constexpr std::size_t kLargoPrefijo = 6;
constexpr std::size_t kLargoPrefijoControl = 10;

bool leerDecimal(const std::string& t, double& out) {
  const std::string v = trim(t);
  if (v.empty()) return false;
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  if (end == v.c_str() || *end != '\0' || !std::isfinite(d)) return false;
  out = d;
  return true;
}

// Empty, or a decimal number once the thousands commas are dropped.
bool rateEsNumero(const std::string& t) {
  std::string v;
  for (char c : trim(t))
    if (c != ',') v += c;
  if (v.empty()) return true;
  if (v.size() > 40) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return false;
  double d = 0;
  return leerDecimal(v, d);
}

}  // namespace

namespace {

// A typed amount whose only mark is one point followed by exactly three
// digits, after one to three digits that do not start with 0 ("1.300",
// "12.500"): thousands to a person, a decimal point to the reader.
bool montoAmbiguo(std::string_view t) {
  const auto p = t.find('.');
  if (p == std::string_view::npos || t.find('.', p + 1) != std::string_view::npos) return false;
  if (t.find(',') != std::string_view::npos) return false;
  std::string_view entero = t.substr(0, p), resto = t.substr(p + 1);
  if (!entero.empty() && (entero[0] == '-' || entero[0] == '+')) entero.remove_prefix(1);
  auto digitos = [](std::string_view x) {
    return !x.empty() && std::all_of(x.begin(), x.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digitos(entero) && entero.size() <= 3 && entero[0] != '0' && digitos(resto) && resto.size() == 3;
}

}  // namespace

bool textoValido(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
      ++i;
      continue;
    }
    const auto car = caracterUtf8(s.substr(i));
    if (!car) return false;
    i += car->largo;
  }
  return true;
}

namespace {

// The parameters, or nullopt when they cannot be read.
std::optional<fiscalSettings> leerFiscalSettings(db::Executor& db) {
  fiscalSettings fs;
  auto rows = db.query("SELECT `key`, value FROM fiscal_setting");
  if (!rows) return std::nullopt;
  for (const auto& row : *rows) {
    const std::string k = row["key"].text(), v = row["value"].text();
    if (k == "igtf_rate") {
      double d = 0;
      if (leerDecimal(v, d)) fs.IGTFRate = d;
    } else if (k == "igtf_enabled") {
      fs.IGTFEnabled = v == "1";
    } else if (k == "walkin_rif_required") {
      fs.WalkinRIFReq = v == "1";
    } else if (k == "cashhea_enabled") {
      fs.CashheaEnabled = v == "1";
    } else if (k == "fiscal_footnote") {
      fs.FiscalFootnote = v;
    } else if (k == "leyenda_providencia_00093") {
      fs.LeyendaProvidencia = v;
    } else if (k == "ut_value" || k == "minimum_wage") {
      double d = 0;
      if (leerDecimal(v, d)) (k == "ut_value" ? fs.UTValue : fs.MinimumWage) = d;
    }
  }
  return fs;
}

// The active methods, or nullopt when they cannot be read.
std::optional<std::vector<paymentMethodRow>> leerMetodosActivos(db::Executor& db) {
  std::vector<paymentMethodRow> out;
  auto rows = db.query(
      "SELECT id, code, name, is_foreign, coa_id FROM payment_method WHERE is_active = 1 ORDER BY sort_order, id");
  if (!rows) return std::nullopt;
  for (const auto& row : *rows) {
    paymentMethodRow p;
    p.ID = row["id"].integer();
    p.Code = row["code"].text();
    p.Name = row["name"].text();
    p.IsForeign = row["is_foreign"].integer() == 1;
    if (!row["coa_id"].isNull()) p.COAID = row["coa_id"].integer();
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<ModoImpuesto> leerModoImpuesto(db::Executor& db) {
  auto v = db.queryRow("SELECT fixed_tax, dynamic_tax FROM vat_tax_setting ORDER BY id LIMIT 1");
  if (!v) return std::nullopt;
  ModoImpuesto m;
  m.fijo = *v && (**v)["fixed_tax"].integer() == 1;
  m.dinamico = *v && (**v)["dynamic_tax"].integer() == 1;
  return m;
}

}  // namespace

std::optional<std::int64_t> selloDeAjustes(db::Executor& q) {
  auto v = q.scalar("SELECT sello FROM ajustes_sello WHERE id = 1");
  if (!v || !*v || (*v)->isNull()) return std::nullopt;
  return (*v)->integer();
}

fiscalSettings loadFiscalSettings(db::Executor& db) { return leerFiscalSettings(db).value_or(fiscalSettings{}); }

fiscalSettings loadFiscalSettings(Server& s, db::Executor& db) {
  return leerSellado(s.cacheFiscal ? &s.cacheFiscal->ajustes : nullptr, db, leerFiscalSettings)
      .value_or(fiscalSettings{});
}

Status setFiscalSetting(db::Executor& db, std::string_view key, std::string_view value) {
  return upsertFiscalSetting(db, key, value);
}

std::vector<paymentMethodRow> paymentMethodsActive(db::Executor& db) {
  return leerMetodosActivos(db).value_or(std::vector<paymentMethodRow>{});
}

std::vector<paymentMethodRow> paymentMethodsActive(Server& s, db::Executor& db) {
  return leerSellado(s.cacheFiscal ? &s.cacheFiscal->metodos : nullptr, db, leerMetodosActivos)
      .value_or(std::vector<paymentMethodRow>{});
}

ModoImpuesto modoImpuesto(db::Executor& db) { return leerModoImpuesto(db).value_or(ModoImpuesto{}); }

ModoImpuesto modoImpuesto(Server& s, db::Executor& db) {
  return leerSellado(s.cacheFiscal ? &s.cacheFiscal->modo : nullptr, db, leerModoImpuesto).value_or(ModoImpuesto{});
}

void seedPaymentMethodCOA(db::Executor& db) {
  auto roles = db.queryRow("SELECT cashCode, bankCode, customerCode FROM acc_predefine_account ORDER BY id LIMIT 1");
  if (!roles || !*roles) return;
  const db::Row& f = **roles;
  const std::int64_t caja = f["cashCode"].integer(), banco = f["bankCode"].integer(),
                     cliente = f["customerCode"].integer();
  const std::pair<const char*, std::int64_t> pares[] = {
      {"cash", caja},     {"punto", banco},   {"pago_movil", banco}, {"transferencia", banco},
      {"zelle", banco},   {"cripto", banco},  {"credito", cliente},  {"cashhea", 0},
  };
  for (const auto& [code, cuenta] : pares) {
    // Only where no account was chosen: a user's choice is never overwritten.
    auto up = db.exec("UPDATE payment_method SET coa_id = ? WHERE code = ? AND (coa_id IS NULL OR coa_id = 0)",
                      {cuenta, code});
    if (!up) KLOG("fiscal: no se pudo asignar la cuenta contable al método de pago {}: {}", code, up.error());
  }
}

void SeedFiscal(db::Executor& db) {
  seedFiscalSeries(db);
  seedPaymentMethodCOA(db);
  std::printf("Fiscal: series fiscales verificadas (FACT, NC, ND, RET-IVA, RET-ISLR)\n");
  std::fflush(stdout);
}

namespace {

// The accounts a payment method may move: each bank's account (its book
// moves with it), the cash accounts, and the customers' receivable (a sale
// on credit); each {"id", "name"}, banks named by their bank.
nlohmann::json cuentasDeMetodos(db::Executor& db) {
  nlohmann::json out = nlohmann::json::array();
  auto rows = db.query(
      "SELECT a.HeadCode, CASE WHEN b.bank_id IS NOT NULL THEN 'Banco: ' || b.bank_name ELSE a.HeadName END AS nombre "
      "FROM acc_coa a LEFT JOIN bank_information b ON b.bank_id = a.bank_id AND COALESCE(a.bank_id, '') <> '' "
      "WHERE a.IsActive = 1 AND (b.bank_id IS NOT NULL OR a.isCashNature = 1 OR a.PHeadCode = '10201' OR a.HeadCode = "
      "(SELECT customerCode FROM acc_predefine_account ORDER BY id LIMIT 1)) ORDER BY b.bank_id IS NULL, a.HeadCode");
  if (!rows) return out;
  for (const auto& row : *rows)
    out.push_back({{"id", row["HeadCode"].integer()}, {"name", fmt::format("{} - {}", row["HeadCode"].integer(), row["nombre"].text())}});
  return out;
}

// The active payment methods with the account each moves.
nlohmann::json metodosDePago(db::Executor& db) {
  nlohmann::json out = nlohmann::json::array();
  auto rows = db.query(
      "SELECT id, code, name, COALESCE(is_foreign, 0) AS ext, COALESCE(coa_id, 0) AS coa FROM payment_method "
      "WHERE is_active = 1 ORDER BY sort_order, id");
  if (!rows) return out;
  for (const auto& row : *rows)
    out.push_back({{"ID", row["id"].integer()},
                   {"Code", row["code"].text()},
                   {"Name", row["name"].text()},
                   {"Foreign", row["ext"].integer() == 1},
                   {"COA", row["coa"].integer()}});
  return out;
}

}  // namespace

// GET /settings/fiscal.
namespace {

// "2026-12-29" as a person reads it: "29/12/2026".
std::string diaMesAnio(std::string_view f) {
  if (f.size() < 10) return std::string(f);
  return fmt::format("{}/{}/{}", f.substr(8, 2), f.substr(5, 2), f.substr(0, 4));
}

// What holds a series back, in words for the settings page; empty when
// nothing does.
std::string detencionDeSerie(db::Executor& q, std::string_view code) {
  auto e = estadoDeSerie(q, code);
  if (!e) {
    KLOG("fiscal: no se pudo leer el estado de la serie {}: {}", code, e.error());
    return "";
  }
  if (e->futuros > 0)
    return fmt::format("{} documento(s) con fecha posterior a hoy (hasta el {}) detienen la serie: un documento "
                       "de hoy quedaría antes que ellos.",
                       e->futuros, diaMesAnio(e->futuroHasta));
  if (e->relojAdelantado)
    return fmt::format("La fecha del servidor ({}) está más de {} días después del último documento fiscal ({}).",
                       diaMesAnio(e->hoy), kDiasDeRelojAdelantado, diaMesAnio(e->masReciente));
  return "";
}

}  // namespace

void fiscalSettingsPage(Server& s, http::Request& r, http::Response& w) {
  db::DB db = dbFor(s, r);
  const fiscalSettings fs = db ? loadFiscalSettings(*db) : fiscalSettings{};
  nlohmann::json series = nlohmann::json::array();
  if (db) {
    auto rows = db->query(
        "SELECT id, code, name, IFNULL(prefix,'') AS prefix, next_no, IFNULL(control_prefix,'') AS control_prefix, "
        "control_next, is_active FROM fiscal_series ORDER BY id");
    if (rows) {
      for (const auto& row : *rows)
        series.push_back({{"ID", row["id"].integer()},
                          {"Code", row["code"].text()},
                          {"Name", row["name"].text()},
                          {"Prefix", row["prefix"].text()},
                          {"NextNo", row["next_no"].integer()},
                          {"ControlPre", row["control_prefix"].text()},
                          {"ControlNext", row["control_next"].integer()},
                          {"Active", row["is_active"].integer() == 1},
                          {"Detenida", detencionDeSerie(*db, row["code"].text())}});
    }
  }
  nlohmann::json metodos = nlohmann::json::array(), cuentas = nlohmann::json::array();
  if (db) {
    metodos = metodosDePago(*db);
    cuentas = cuentasDeMetodos(*db);
  }
  nlohmann::json data{{"Title", "Ajustes Fiscales (SENIAT)"},
                      {"Metodos", metodos},
                      {"Cuentas", cuentas},
                      {"FS",
                       {{"IGTFEnabled", fs.IGTFEnabled},
                        {"IGTFRate", fs.IGTFRate},
                        {"WalkinRIFReq", fs.WalkinRIFReq},
                        {"FiscalFootnote", fs.FiscalFootnote},
                        {"CashheaEnabled", fs.CashheaEnabled},
                        {"LeyendaProvidencia", fs.LeyendaProvidencia},
                        {"UTValue", fs.UTValue > 0 ? montoVe(fs.UTValue) : ""},
                        {"MinimumWage", fs.MinimumWage > 0 ? montoVe(fs.MinimumWage) : ""}}},
                      {"Series", series}};
  render(s, w, r, "fiscal_settings.html", std::move(data));
}

// POST /settings/fiscal/save:
//   1. the two switches: "1" exactly, else "0"; a switch the post does not
//      carry at all stays as it is (the page's form carries each box with a
//      hidden "0" beside it, so only a form that names the box turns it
//      off; a partial post of the API changes what it names);
//   2. the IGTF rate, a percentage from 0 to 100 (a figure outside them is
//      refused, never replaced); two decimals;
//   3. the footnote (kept when sent empty) and the legal legend (an empty
//      one clears it, a post without it keeps it), trimmed;
//   4. the payroll's tax unit and minimum wage, typed as people write money
//      ("1.300,00"): a positive amount in bolívares (a percentage is no
//      amount), stored with two decimals; an empty field keeps what is
//      stored;
//   5. write every key in one transaction, in the order of the form;
//   6. answer.
void fiscalSettingsSave(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // 1.
  auto interruptor = [&](const char* campo) -> std::optional<std::string> {
    if (!r.form().has(campo)) return std::nullopt;
    return r.formValue(campo) == "1" ? "1" : "0";
  };
  const auto igtf = interruptor("igtf_enabled");
  const auto walkin = interruptor("walkin_rif_required");
  // 2.
  const std::string rateText = r.formValue("igtf_rate");
  // The rate has no empty value: a form that leaves it out is refused whole
  // instead of setting it to 0 %.
  if (trim(rateText).empty()) return jsonError(w, "La tasa de IGTF es obligatoria (campo «igtf_rate»)", 400);
  // Text that is not a number is refused rather than stored as 0 %.
  if (!rateEsNumero(rateText)) return jsonError(w, "La tasa de IGTF no es un número válido", 400);
  const auto leida = leerNumero(rateText);
  if (!leida) return jsonError(w, "La tasa de IGTF no es un número válido", 400);
  const double rate = *leida;
  if (!(rate >= 0 && rate <= 100))
    return jsonError(w, fmt::format("La tasa de IGTF es un porcentaje entre 0 y 100, y llegó {}", quote(trim(rateText))),
                     400);
  const std::string rateStored = fmt::format("{:.2f}", rate);
  // 3.
  const std::string footnote = trim(r.formValue("fiscal_footnote"));
  const std::string leyenda = trim(r.formValue("leyenda_providencia_00093"));
  if (!textoValido(footnote) || !textoValido(leyenda))
    return jsonError(w, "El texto contiene caracteres no válidos", 400);
  if (contarCaracteres(footnote) > kLargoValor)
    return jsonError(w, fmt::format("La nota fiscal admite como máximo {} caracteres", kLargoValor), 400);
  if (contarCaracteres(leyenda) > kLargoValor)
    return jsonError(w, fmt::format("La leyenda legal admite como máximo {} caracteres", kLargoValor), 400);
  // 4.
  struct Referencia {
    const char *clave, *nombre;
    std::string valor;
  };
  Referencia referencias[] = {{"ut_value", "El valor de la unidad tributaria", ""},
                              {"minimum_wage", "El salario mínimo", ""}};
  for (auto& ref : referencias) {
    const std::string texto = trim(r.formValue(ref.clave));
    if (texto.empty()) continue;
    // "1.300" is thirteen hundred as a person writes money and 1,30 as the
    // reader takes a lone point: neither guess is stored.
    if (montoAmbiguo(texto))
      return jsonError(w, fmt::format("{} «{}» es ambiguo: escriba {},00 para {} o use la coma decimal.", ref.nombre,
                                      texto, texto, texto),
                       400);
    const auto v = leerNumero(texto);
    if (!v || !(*v > 0) || *v >= 1e12 || texto.find('%') != std::string::npos)
      return jsonError(w, fmt::format("{} debe ser un monto mayor que cero (por ejemplo 1.300,00), y llegó {}",
                                      ref.nombre, quote(texto)),
                       400);
    ref.valor = dosDecimales(round2(*v));
  }
  // 5.
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto tx = db->begin();
  if (!tx) return jsonErrorDe(w, tx.error().withText("No se pudieron guardar los ajustes fiscales: " + tx.error().message()));
  std::vector<std::pair<std::string, std::string>> pares;
  if (igtf) pares.emplace_back("igtf_enabled", *igtf);
  pares.emplace_back("igtf_rate", rateStored);
  if (walkin) pares.emplace_back("walkin_rif_required", *walkin);
  if (!footnote.empty()) pares.emplace_back("fiscal_footnote", footnote);
  if (r.form().has("leyenda_providencia_00093")) pares.emplace_back("leyenda_providencia_00093", leyenda);
  for (const auto& ref : referencias)
    if (!ref.valor.empty()) pares.emplace_back(ref.clave, ref.valor);
  for (const auto& [k, v] : pares) {
    if (auto st = upsertFiscalSetting(*tx, k, v); !st)
      return jsonErrorDe(w, st.error().withText("No se pudieron guardar los ajustes fiscales: " + st.error().message()));
  }
  if (auto st = tx->commit(); !st)
    return jsonErrorDe(w, st.error().withText("No se pudieron guardar los ajustes fiscales: " + st.error().message()));
  // 6.
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Ajustes fiscales guardados"}, {"redirect", saveRedirect(r, "/settings/fiscal")}});
}

// POST /settings/fiscal/series/save: only the two prefixes of one series;
// its counters are never edited by a screen.
void fiscalSeriesSave(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const std::string idText = trim(r.formValue("id"));
  if (idText.empty()) return jsonError(w, "Serie inválida", 400);
  const EnteroInicial leido = enteroInicial(idText);
  const std::int64_t id = leido.valor;
  if (!leido.todo(idText) || id <= 0) return jsonError(w, "Serie inválida", 400);
  const std::string prefix = trim(r.formValue("prefix"));
  const std::string control = trim(r.formValue("control_prefix"));
  if (!textoValido(prefix) || !textoValido(control)) return jsonError(w, "El prefijo contiene caracteres no válidos", 400);
  if (contarCaracteres(prefix) > kLargoPrefijo)
    return jsonError(w, fmt::format("El prefijo admite como máximo {} caracteres", kLargoPrefijo), 400);
  if (contarCaracteres(control) > kLargoPrefijoControl)
    return jsonError(w, fmt::format("El prefijo de control admite como máximo {} caracteres", kLargoPrefijoControl),
                     400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  auto up = db->exec("UPDATE fiscal_series SET prefix = ?, control_prefix = ? WHERE id = ?", {prefix, control, id});
  if (!up) return jsonErrorDe(w, up.error());
  if (up->rowsAffected == 0) return jsonError(w, "Serie no encontrada", 404);
  writeJSON(w, nlohmann::json{{"status", 1}, {"msg", "Serie actualizada"}, {"redirect", saveRedirect(r, "/settings/fiscal")}});
}

namespace {

// POST /settings/payment-methods/save (form "id", "coa_id"): the account a
// payment method moves, one of cuentasDeMetodos (0: none, cash then takes
// its money). Each collection, payment and sale by the method posts there,
// and a bank's account writes the bank's book.
void paymentMethodAccountSave(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const std::string idText = trim(r.formValue("id")), coaText = trim(r.formValue("coa_id"));
  const EnteroInicial id = enteroInicial(idText), coa = enteroInicial(coaText);
  if (idText.empty() || !id.todo(idText) || id.valor <= 0) return jsonError(w, "Forma de pago inválida", 400);
  if (coaText.empty()) return jsonError(w, "Elija la cuenta que mueve la forma de pago (o «Ninguna»)", 400);
  if (!coa.todo(coaText) || coa.valor < 0)
    return jsonError(w, "La cuenta contable indicada no es un número de cuenta", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  if (coa.valor > 0) {
    bool permitida = false;
    for (const auto& c : cuentasDeMetodos(*db))
      if (c["id"].get<std::int64_t>() == coa.valor) permitida = true;
    if (!permitida)
      return jsonError(w,
                       "La cuenta elegida no es de un banco, de caja ni la de clientes: una forma de pago mueve "
                       "dinero, y su cuenta tiene que ser donde ese dinero está.",
                       400);
  }
  auto up = db->exec("UPDATE payment_method SET coa_id = ? WHERE id = ? AND is_active = 1",
                     {coa.valor > 0 ? db::Value(coa.valor) : db::Value(), id.valor});
  if (!up) return jsonErrorDe(w, up.error());
  if (up->rowsAffected == 0) return jsonError(w, "Forma de pago no encontrada", 404);
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"msg", "Cuenta de la forma de pago guardada"},
                              {"redirect", saveRedirect(r, "/settings/fiscal")}});
}

constexpr std::string_view kComandoLiberarSerie = "fiscal.serie.liberar";

// The series an administrator names by its row id: its code (none: 404).
Result<std::string> serieDeId(db::Executor& q, std::int64_t id) {
  ASSIGN_OR_RETURN(auto code, q.scalar("SELECT code FROM fiscal_series WHERE id = ?", {id}));
  if (!code) return std::unexpected(validationError("Serie no encontrada", 404));
  return std::string(code->text());
}

// What the release's executor hands back, and the one builder of its reply.
struct SerieLiberada {
  std::string serie;
};
nlohmann::json respuestaSerieLiberada(const SerieLiberada& l) {
  return nlohmann::json{{"status", 1}, {"msg", fmt::format("Serie {} liberada: sus documentos quedan como están", l.serie)}};
}

// "fiscal.serie.liberar": the release of a packed form (liberarSerieTx in
// the command's transaction, its row and its audit entry).
Result<orchestrator::SalidaEjecutor> ejecutarLiberacionDeSerie(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  ASSIGN_OR_RETURN(FormularioComando p, leerFormularioComando(e.Parametros, "de la liberación de la serie"));
  auto serie = serieDeId(tx, enteroInicial(trim(p.Form.get("id"))).valor);
  if (!serie) return std::unexpected(rechazoDeContrato(serie.error()));
  const std::string motivo = trim(p.Form.get("motivo"));
  auto hecho = liberarSerieTx(tx, LiberacionDeSerie{*serie, motivo, p.UserID, p.IP}, claveAuditoria(s));
  if (!hecho) return std::unexpected(rechazoDeContrato(hecho.error()));
  KLOG("fiscal: {} liberó la serie {} (liberación {}): {}", p.CreateBy, *serie, *hecho, motivo);
  const SerieLiberada l{*serie};
  devolver(e, l);
  return orchestrator::SalidaEjecutor{*hecho, mustJSON(respuestaSerieLiberada(l))};
}

}  // namespace

// POST /settings/fiscal/series/release: the release of a series held back
// (liberarSerieTx), with the reason typed; the documents stay as they are.
// It decides which documents a series may number next, so it is a command
// of the single writer, ordered with the invoices it lets through: 1. the
// form; 2. unless a key names it (a keyed resend must reach the writer to be
// answered as the first), the checks on a read snapshot, so a refusal leaves
// no record; 3. the command; 4. its answer, with the page's way back.
void fiscalSeriesRelease(Server& s, http::Request& r, http::Response& w) {
  // 1
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  // Who may: a role holding the fiscal settings screen (the route's own
  // directory), as for every save of this page.
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión no válida", 401);
  const std::string idText = trim(r.formValue("id"));
  const EnteroInicial leido = enteroInicial(idText);
  if (idText.empty() || !leido.todo(idText) || leido.valor <= 0) return jsonError(w, "Serie inválida", 400);
  const std::string motivo = trim(r.formValue("motivo"));
  if (!textoValido(motivo)) return jsonError(w, "El motivo contiene caracteres no válidos", 400);
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  // 2
  if (!guardadoConClave(r, r.form())) {
    auto lectura = db->beginRead();
    if (!lectura) return jsonErrorDe(w, lectura.error());
    auto serie = serieDeId(*lectura, leido.valor);
    if (!serie) return jsonErrorDe(w, serie.error());
    if (auto v = revisarLiberacionDeSerie(*lectura, LiberacionDeSerie{*serie, motivo, sess->UserID, clientIP(&r)}); !v)
      return jsonErrorDe(w, v.error());
  }
  // 3, 4
  guardarYResponder<SerieLiberada>(
      s, r, w, {kComandoLiberarSerie, "fiscal_series_release", "fiscal", "release", "fiscal.series.release"},
      r.form(), saveRedirect(r, "/settings/fiscal"), respuestaSerieLiberada);
}

void registerFiscalSeriesCommands(Server& s) {
  comandoConSalida(s, kComandoLiberarSerie,
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarLiberacionDeSerie(s, tx, e);
                   });
}

void registerFiscalSettingsRoutes(Server& s) {
  if (!s.cacheFiscal) s.cacheFiscal = std::make_shared<CacheFiscal>();
  ruta(s, "GET /fiscal/rif-check", rifCheck);
  ruta(s, "GET /settings/fiscal", fiscalSettingsPage);
  ruta(s, "POST /settings/fiscal/save", fiscalSettingsSave);
  ruta(s, "POST /settings/fiscal/series/save", fiscalSeriesSave);
  ruta(s, "POST /settings/payment-methods/save", paymentMethodAccountSave);
  rutaDeComando(s, "POST /settings/fiscal/series/release", fiscalSeriesRelease);
}

}  // namespace kovra::web
