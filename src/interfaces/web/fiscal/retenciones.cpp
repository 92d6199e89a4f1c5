// What the VAT and ISLR withholding screens share: the checks of a form's
// texts and amounts, the formats of the declaration files, the supplier's
// e-mail every voucher must carry, and the monthly screen, list and
// printable page, which differ only in the table they read and whether the
// list carries the VAT (a ClaseRetencion says which).
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/libros.h"
#include "interfaces/web/fiscal/handlers.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/fecha.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"

namespace kovra::web {

namespace retenciones {

std::string revisarTexto(std::string_view valor, std::string_view campo, std::size_t max) {
  bool ok = textoValido(valor);
  for (unsigned char c : valor)
    if (c < 0x20 || c == 0x7F) ok = false;
  if (!ok) return fmt::format("El campo {} contiene caracteres no válidos.", campo);
  if (contarCaracteres(valor) > max) return fmt::format("El campo {} admite como máximo {} caracteres.", campo, max);
  return {};
}

// An amount as people type it, read by the one reader of typed numbers
// ("1.000,00", "1000.00", "1,234.50"): dropping the commas as thousands
// marks read "1.000,00" as 1 and "1200,50" as 120050.
std::string leerMonto(std::string_view texto, std::string_view campo, double& out) {
  out = 0;
  const std::string_view t = trimView(texto);
  if (t.empty()) return {};
  const auto leido = t.size() > 40 ? std::nullopt : leerNumero(t);
  if (!leido) return fmt::format("{} no es un número válido.", campo);
  const double v = *leido;
  if (v < 0) return fmt::format("{} no admite valores negativos.", campo);
  // What a decimal(18,2) column holds.
  if (!std::isfinite(v) || v >= 1e16) return fmt::format("{} está fuera de rango.", campo);
  out = v;
  return {};
}

std::string sinControl(std::string_view s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

std::string dosDec(double x) {
  std::string t = fmt::format("{:.2f}", x);
  return t == "-0.00" ? "0.00" : t;
}

std::string correoDe(const db::Value& emailAddress, const db::Value& emailnumber) {
  std::string a = trim(emailAddress.text());
  return a.empty() ? trim(emailnumber.text()) : a;
}

nlohmann::json proveedoresActivos(Server& s, const http::Request& r) {
  nlohmann::json out = nlohmann::json::array();
  db::DB db = dbFor(s, r);
  if (!db) return out;
  (void)db->forEach(
      "SELECT supplier_id, IFNULL(rif, '') AS rif, supplier_name FROM supplier_information WHERE status = 1 "
      "ORDER BY supplier_name",
      {}, [&](const db::Row& row) {
        out.push_back({{"id", row[0].integer()}, {"rif", row[1].text()}, {"name", row[2].text()}});
        return true;
      });
  return out;
}

std::string moneda(Server& s, const http::Request& r) {
  auto a = settingsFor(s, r);
  return a ? a->Currency : std::string("Bs.");
}

bool fechaValida(std::string_view d) { return esFechaCalendario(d); }

bool idValido(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return true;
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) return false;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  return true;
}


// --- the screens both withholdings share ---------------------------------------

namespace {

struct ListaRetenciones {
  PeriodoMes mes;
  nlohmann::json data = nlohmann::json::array();
  double base = 0, vat = 0, retenido = 0;
};

// The month's rows in the reply's shape, with the totals the screen shows:
// the sums of the stored amounts, which were rounded to the cent when saved.
Result<ListaRetenciones> listaDelMes(db::Executor& db, const ClaseRetencion& clase, const PeriodoMes& p) {
  ListaRetenciones out;
  auto st = db.forEach(clase.consultaMes, {p.desde, p.hasta}, [&](const db::Row& row) {
    nlohmann::json fila = nlohmann::json::object();
    for (const ColumnaRetencion& c : clase.columnas) {
      switch (c.tipo) {
        case TipoColumna::entero: fila[c.nombre] = row[c.nombre].integer(); break;
        case TipoColumna::texto: fila[c.nombre] = row[c.nombre].text(); break;
        case TipoColumna::importe: fila[c.nombre] = row[c.nombre].real(); break;
      }
    }
    out.base += row["base_amount"].real();
    if (clase.conIVA) out.vat += row["vat_amount"].real();
    out.retenido += row["retention_amount"].real();
    out.data.push_back(std::move(fila));
    return true;
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

// The rows of the month the query asks for; nullopt when refused (the
// refusal answered).
std::optional<ListaRetenciones> listaPedida(Server& s, http::Request& r, http::Response& w,
                                            const ClaseRetencion& clase) {
  ListaRetenciones l;
  if (!leerMesPedido(s, r, w, l.mes, [&](db::Executor& db, const PeriodoMes& p) -> Status {
        ASSIGN_OR_RETURN(l, listaDelMes(db, clase, p));
        return {};
      }))
    return std::nullopt;
  return l;
}

}  // namespace

void paginaRetenciones(Server& s, http::Request& r, http::Response& w, const ClaseRetencion& clase) {
  auto p = periodoDeConsulta(s, r);
  if (!p) p = periodoMes("", "", today(s));
  render(s, w, r, clase.pagina,
         nlohmann::json{{"Title", clase.titulo},
                        {"Month", p->month},
                        {"Year", p->year},
                        {"Suppliers", proveedoresActivos(s, r)},
                        {"Currency", moneda(s, r)}});
}

void datosRetenciones(Server& s, http::Request& r, http::Response& w, const ClaseRetencion& clase) {
  auto l = listaPedida(s, r, w, clase);
  if (!l) return;
  nlohmann::json out{{"data", std::move(l->data)}, {"total_base", l->base}, {"total_retention", l->retenido}};
  if (clase.conIVA) out["total_vat"] = l->vat;
  writeJSON(w, out);
}

void imprimibleRetenciones(Server& s, http::Request& r, http::Response& w, const ClaseRetencion& clase) {
  auto l = listaPedida(s, r, w, clase);
  if (!l) return;
  nlohmann::json datos{{"Title", clase.tituloImprimible},
                       {"Month", l->mes.month},
                       {"Year", l->mes.year},
                       {"Rows", std::move(l->data)},
                       {"TotalBase", l->base},
                       {"TotalRetention", l->retenido},
                       {"Currency", moneda(s, r)}};
  if (clase.conIVA) datos["TotalVat"] = l->vat;
  renderStandalone(s, r, w, clase.imprimible, datos);
}

Result<std::string> correoProveedorTx(db::Tx& tx, std::int64_t supplierID) {
  // A supplier that does not exist has no address either.
  if (supplierID <= 0) return std::string();
  auto sup = tx.queryRow("SELECT email_address, emailnumber FROM supplier_information WHERE supplier_id = ?",
                         {supplierID});
  if (!sup) return std::unexpected(sup.error());
  if (!*sup) return std::string();
  return correoDe((**sup)["email_address"], (**sup)["emailnumber"]);
}

std::string periodoPedido(Server& s, std::string_view dado) {
  std::string periodo = trim(dado);
  if (periodo.empty()) {
    const std::string hoy = today(s);
    periodo = hoy.substr(0, 4) + hoy.substr(5, 2);
  }
  return periodo;
}

std::pair<std::string, std::string> diasDelPeriodo(std::string_view periodo) {
  const std::string p(periodo);
  return {p.substr(0, 4) + "-" + p.substr(4, 2) + "-01", p.substr(0, 4) + "-" + p.substr(4, 2) + "-31"};
}

}  // namespace retenciones

}  // namespace kovra::web
