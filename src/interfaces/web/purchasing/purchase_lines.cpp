#include "interfaces/web/purchasing/purchase_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"

namespace kovra::web {

namespace {

const std::string& en(const std::vector<std::string>& v, std::size_t i) {
  static const std::string vacio;
  return i < v.size() ? v[i] : vacio;
}

std::int64_t cuentaDeTexto(std::string_view text) {
  const std::string t = trim(text);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return 0;
  return v;
}

}  // namespace

namespace {

// The catalogue row of a product as a line reads it.
struct FilaCatalogo {
  std::int64_t id = 0;
  std::string itemType;
  std::string vat;
};

// Bound values per statement when the codes are many: far under SQLite's
// limit, and few distinct statement texts for the cache.
constexpr std::size_t kCodigosPorLectura = 200;

// The catalogue rows of the codes given, by code; for a code that more than
// one row carries, the lowest id (the row a lookup by that code finds). A
// failed read finds nothing: every product then counts as missing.
std::map<std::string, FilaCatalogo> filasDeCatalogo(db::Executor& q, const std::vector<std::string>& codigos) {
  std::map<std::string, FilaCatalogo> out;
  std::vector<std::string> distintos;
  for (const auto& c : codigos)
    if (!c.empty() && std::find(distintos.begin(), distintos.end(), c) == distintos.end()) distintos.push_back(c);
  for (std::size_t desde = 0; desde < distintos.size(); desde += kCodigosPorLectura) {
    const std::size_t n = std::min(kCodigosPorLectura, distintos.size() - desde);
    std::string sql = "SELECT id, product_id, item_type, product_vat FROM product_information WHERE product_id IN (";
    db::Args args;
    for (std::size_t i = 0; i < n; ++i) {
      sql += i ? ", ?" : "?";
      args.emplace_back(distintos[desde + i]);
    }
    sql += ")";
    auto rows = q.query(sql, args);
    if (!rows) return {};
    // A code held by several products is the one of the lowest id (kept
    // here rather than sorted by SQLite in a temporary table).
    for (const auto& row : *rows) {
      FilaCatalogo f{row["id"].integer(), row["item_type"].text(), row["product_vat"].text()};
      auto [it, nueva] = out.try_emplace(row["product_id"].text(), f);
      if (!nueva && f.id < it->second.id) it->second = std::move(f);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<renglonCompra>> renglonesDeCompra(db::Executor& q, const http::Values& form) {
  const auto& ids = form.all("product_id");
  const auto& qtys = form.all("product_quantity");
  const auto& rates = form.all("product_rate");
  const auto& totals = form.all("total_price");
  const auto& discs = form.all("discountvalue");
  const auto& discps = form.all("discount_per");
  const auto& vatps = form.all("vatpercent");
  const auto& vatvs = form.all("vatvalue");
  const auto& batches = form.all("batch_no");
  const auto& expiries = form.all("expiry_date");
  const auto& tipos = form.all("line_item_type");
  const auto& almacenes = form.all("line_warehouse");
  const auto& cuentas = form.all("line_coa");
  const auto& conceptos = form.all("line_concept");

  std::vector<std::string> codigos;
  codigos.reserve(ids.size());
  for (const auto& id : ids) codigos.push_back(trim(id));
  const auto catalogo = filasDeCatalogo(q, codigos);

  std::vector<renglonCompra> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::size_t n = i + 1;
    renglonCompra l;
    l.ProductID = codigos[i];
    l.Qty = parseMoney(en(qtys, i));
    l.Rate = parseMoney(en(rates, i));
    l.Total = parseMoney(en(totals, i));
    l.Disc = parseMoney(en(discs, i));
    l.DiscP = parseMoney(en(discps, i));
    l.VatP = parseMoney(en(vatps, i));
    l.VatV = parseMoney(en(vatvs, i));
    l.Batch = en(batches, i);
    l.Expiry = en(expiries, i);
    l.Concepto = trim(en(conceptos, i));
    l.Cuenta = cuentaDeTexto(en(cuentas, i));
    const std::string pedido = trim(en(tipos, i));

    std::string tipoCatalogo;
    if (!l.ProductID.empty()) {
      auto fila = catalogo.find(l.ProductID);
      if (fila == catalogo.end()) return fail(fmt::format("el producto {} no existe en el catálogo", l.ProductID));
      l.ProductoInterno = fila->second.id;
      tipoCatalogo = normalizarTipoItem(fila->second.itemType);
      // A line that states no VAT rate takes the product's.
      if (trim(en(vatps, i)).empty()) l.VatP = parseMoney(fila->second.vat);
    }
    l.Tipo = !pedido.empty() ? normalizarTipoItem(pedido) : (!tipoCatalogo.empty() ? tipoCatalogo : "venta");
    if (!tipoCatalogo.empty() && tipoCatalogo != l.Tipo)
      return fail(fmt::format("el producto {} está marcado como {} en el catálogo; no se puede cargar como {}",
                              l.ProductID, etiquetaTipoItem(tipoCatalogo), etiquetaTipoItem(l.Tipo)));
    if (l.Tipo != "servicio" && l.ProductID.empty())
      return fail(
          fmt::format("el renglón {} es {} y necesita un producto del catálogo", n, etiquetaTipoItem(l.Tipo)));
    if (l.Tipo == "servicio" && l.Concepto.empty())
      return fail(fmt::format("el renglón {} es un servicio o gasto y necesita un concepto", n));
    if (!(l.Qty > 0)) return fail(fmt::format("el renglón {} no tiene cantidad", n));
    // A trillion is above any real figure and keeps amounts exact in a double.
    for (double v : {l.Qty, l.Rate, l.Total, l.Disc, l.DiscP, l.VatP, l.VatV})
      if (!std::isfinite(v) || std::fabs(v) >= 1e12)
        return fail(fmt::format("el renglón {} tiene una cifra fuera de rango", n));
    if (l.Rate < 0) return fail(fmt::format("el renglón {} tiene un costo unitario negativo", n));
    if (l.Total < 0 || l.Disc < 0 || l.VatV < 0 || l.VatP < 0 || l.DiscP < 0)
      return fail(fmt::format("el renglón {} tiene un importe negativo", n));
    if (!(l.Total > 0)) l.Total = l.Qty * l.Rate;
    // Amounts are kept in cents, as the ledger posts them; the unit cost
    // keeps its precision.
    l.Total = round2(l.Total);
    l.Disc = round2(l.Disc);
    l.VatV = round2(l.VatV);
    l.Almacen = trim(en(almacenes, i));
    out.push_back(std::move(l));
  }
  return out;
}

Status resolverDestinosCompra(db::Executor& q, const PredefineAccount& roles, std::vector<renglonCompra>& lines) {
  const CuentasDestino cuentas{roles.InventoryCode, roles.SuppliesInventoryCode, roles.ServiceExpenseCode};
  // Read on the first line that moves stock, once for every line.
  std::optional<std::vector<Almacen>> almacenes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& l = lines[i];
    const std::size_t n = i + 1;
    auto [d, st] = destinoDeRenglonCompra(cuentas, l.Tipo, l.Almacen, l.Cuenta);
    if (!st) return wrap(st.error(), fmt::format("renglón {} ({}): ", n, etiquetaTipoItem(l.Tipo)));
    if (d.MueveStock) {
      if (!almacenes) almacenes = almacenesDe(q);
      const std::string kind = d.TipoItem == "consumo" ? "consumo" : "venta";
      if (l.Almacen.empty()) {
        l.Almacen = almacenPorDefecto(*almacenes, kind);
        d.Almacen = l.Almacen;
      }
      if (auto ok = almacenValidoPara(*almacenes, l.Almacen, kind); !ok)
        return wrap(ok.error(), fmt::format("renglón {}: ", n));
    }
    if (l.Tipo == "servicio") {
      if (auto ok = cuentaDeGastoValidaTx(q, d.Cuenta); !ok) return wrap(ok.error(), fmt::format("renglón {}: ", n));
    }
    l.Tipo = d.TipoItem;
    l.Destino = std::move(d);
  }
  return {};
}

Status cuadreDeCompra(const std::vector<double>& totalesRenglones, const CifrasCompra& c) {
  const auto centavos = [](double v) { return std::llround(round2(v) * 100); };
  const auto descuadre = [&](double a, double b) { return std::llabs(centavos(a) - centavos(b)) > 1; };
  double lineas = 0;
  for (double t : totalesRenglones) lineas += t;
  const double base = c.total - c.iva;
  if (descuadre(base, lineas - c.descuento))
    return fail(fmt::format(
        "Los totales de la compra no cuadran: el total menos el IVA da {:.2f} y los renglones menos el descuento "
        "suman {:.2f}.",
        round2(base), round2(lineas - c.descuento)));
  double pagos = c.pagado;
  if (c.pagos) {
    pagos = 0;
    for (double x : *c.pagos) pagos += x;
  }
  if (descuadre(pagos, c.pagado))
    return fail(fmt::format("Los pagos de la compra suman {:.2f} y el pagado dice {:.2f}.", round2(pagos),
                            round2(c.pagado)));
  if (descuadre(c.pagado + c.debe, c.total))
    return fail(fmt::format("Pagado ({:.2f}) más por pagar ({:.2f}) tiene que dar el total de la compra ({:.2f}).",
                            round2(c.pagado), round2(c.debe), round2(c.total)));
  if (c.pagado < 0 || c.debe < 0 || c.iva < 0 || c.descuento < 0)
    return fail("Los importes de la compra no pueden ser negativos.");
  return {};
}

std::vector<double> repartirImporte(const std::vector<double>& shares, double amount) {
  std::vector<double> parts(shares.size(), 0.0);
  double total = 0;
  std::ptrdiff_t last = -1;
  for (std::size_t i = 0; i < shares.size(); ++i)
    if (shares[i] > 0) {
      total += shares[i];
      last = static_cast<std::ptrdiff_t>(i);
    }
  if (last < 0) return parts;
  for (std::size_t i = 0; i < shares.size(); ++i)
    if (shares[i] > 0) parts[i] = round2((shares[i] * amount) / total);
  double otros = 0;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (static_cast<std::ptrdiff_t>(i) != last) otros += parts[i];
  parts[last] = round2(amount - otros);
  return parts;
}

}  // namespace kovra::web
