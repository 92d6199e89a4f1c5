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
#include "lib/core/dinero.h"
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

// The form's amount fields: a blank one is a figure left out, anything else
// must read as a number.
constexpr const char* kCamposMonto[] = {"grand_total_price", "paid_amount", "due_amount", "total_vat_amnt",
                                        "discount", "total_discount", "product_quantity", "product_rate",
                                        "total_price", "discount_per", "discountvalue", "vatpercent", "vatvalue",
                                        "pamount_by_method"};

std::optional<double> cifra(std::string_view texto) {
  if (trimView(texto).empty()) return std::nullopt;
  return parseMoney(texto);
}

}  // namespace

Result<DocumentoCompra> leerDocumentoCompra(const http::Values& form) {
  // A trillion is above any real figure and keeps amounts exact in a double.
  for (const char* campo : kCamposMonto)
    for (const auto& v : form.all(campo)) {
      if (trimView(v).empty()) continue;
      const auto x = leerNumero(v);
      if (!x) return rechazo(fmt::format("El campo {} no es un número: «{}»", campo, v.substr(0, 40)));
      if (std::fabs(*x) >= 1e12) return rechazo(fmt::format("El campo {} está fuera de rango: «{}»", campo, v.substr(0, 40)));
    }
  DocumentoCompra d;
  d.supplierID = enteroExacto(trimView(form.get("supplier_id"))).value_or(0);
  d.rif = form.get("supplier_rif");
  d.kind = form.get("document_kind");
  d.factura = form.get("chalan_no");
  d.control = form.get("control_no");
  d.fecha = trim(form.get("purchase_date"));
  d.notas = form.get("purchase_details");
  d.almacen = form.get("warehouse_id");
  d.moneda = form.get("currency_code");
  d.metodos = form.all("multipaytype");
  for (const auto& m : form.all("pamount_by_method")) d.pagos.push_back(parseMoney(m));
  d.descuento = parseMoney(form.get("discount"));
  d.iva = cifra(form.get("total_vat_amnt"));
  d.total = cifra(form.get("grand_total_price"));
  d.totalDescuento = cifra(form.get("total_discount"));
  d.pagado = cifra(form.get("paid_amount"));
  d.debe = cifra(form.get("due_amount"));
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
  for (std::size_t i = 0; i < ids.size(); ++i) {
    RenglonDocumentoCompra l;
    l.producto = ids[i];
    l.concepto = en(conceptos, i);
    l.tipo = en(tipos, i);
    l.almacen = en(almacenes, i);
    l.cuenta = cuentaDeTexto(en(cuentas, i));
    l.cantidad = parseMoney(en(qtys, i));
    l.precio = parseMoney(en(rates, i));
    l.descuentoPct = parseMoney(en(discps, i));
    l.descuento = cifra(en(discs, i));
    l.total = cifra(en(totals, i));
    l.ivaPct = cifra(en(vatps, i));
    l.iva = cifra(en(vatvs, i));
    l.lote = en(batches, i);
    l.vencimiento = en(expiries, i);
    d.lineas.push_back(std::move(l));
  }
  return d;
}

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

renglonCompra figurasDeRenglon(const RenglonDocumentoCompra& d, double pct) {
  renglonCompra l;
  l.ProductID = trim(d.producto);
  l.Qty = d.cantidad;
  l.Rate = d.precio;
  l.DiscP = d.descuentoPct;
  l.VatP = pct;
  const double bruto = l.Qty * l.Rate;
  l.Disc = round2(d.descuento.value_or(bruto * l.DiscP / 100));
  l.Total = round2(d.total && *d.total > 0 ? *d.total : bruto - l.Disc);
  l.VatV = round2(d.iva.value_or(l.Total * l.VatP / 100));
  l.IvaPropio = d.iva.has_value();
  l.Batch = d.lote;
  l.Expiry = d.vencimiento;
  l.Concepto = trim(d.concepto);
  l.Cuenta = d.cuenta;
  l.Almacen = trim(d.almacen);
  return l;
}

namespace {

std::vector<std::string> codigosDe(const DocumentoCompra& doc) {
  std::vector<std::string> codigos;
  codigos.reserve(doc.lineas.size());
  for (const auto& l : doc.lineas) codigos.push_back(trim(l.producto));
  return codigos;
}

}  // namespace

Result<std::vector<renglonCompra>> renglonesDeCompra(db::Executor& q, const DocumentoCompra& doc) {
  const auto catalogo = filasDeCatalogo(q, codigosDe(doc));
  std::vector<renglonCompra> out;
  out.reserve(doc.lineas.size());
  for (std::size_t i = 0; i < doc.lineas.size(); ++i) {
    const std::size_t n = i + 1;
    const RenglonDocumentoCompra& d = doc.lineas[i];
    const std::string codigo = trim(d.producto);
    std::string tipoCatalogo;
    std::int64_t interno = 0;
    // A line that states no VAT rate takes the product's.
    double pct = d.ivaPct.value_or(0);
    if (!codigo.empty()) {
      auto fila = catalogo.find(codigo);
      if (fila == catalogo.end()) return fail(fmt::format("el producto {} no existe en el catálogo", codigo));
      interno = fila->second.id;
      tipoCatalogo = normalizarTipoItem(fila->second.itemType);
      if (!d.ivaPct) pct = parseMoney(fila->second.vat);
    }
    renglonCompra l = figurasDeRenglon(d, pct);
    l.ProductoInterno = interno;
    const std::string pedido = trim(d.tipo);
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
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<renglonCompra> renglonesEnCurso(db::Executor& q, const DocumentoCompra& doc) {
  const auto catalogo = filasDeCatalogo(q, codigosDe(doc));
  std::vector<renglonCompra> out;
  for (const auto& d : doc.lineas) {
    double pct = d.ivaPct.value_or(0);
    if (auto fila = catalogo.find(trim(d.producto)); !d.ivaPct && fila != catalogo.end())
      pct = parseMoney(fila->second.vat);
    renglonCompra l = figurasDeRenglon(d, pct);
    // A figure out of range shows as nothing rather than as a wrong total;
    // the save refuses it.
    for (double* v : {&l.Qty, &l.Rate, &l.Total, &l.Disc, &l.VatP, &l.VatV})
      if (!std::isfinite(*v) || std::fabs(*v) >= 1e12) *v = 0;
    out.push_back(std::move(l));
  }
  return out;
}

Result<CifrasDocumentoCompra> totalesDeCompra(std::vector<renglonCompra>& lineas, const DocumentoCompra& doc) {
  CifrasDocumentoCompra c;
  // Each rate's VAT is its base × the rate, rounded once, as the supplier's
  // invoice and the purchase book state it; the rate's lines without a VAT
  // of their own carry what the others leave of it, in proportion to their
  // totals.
  std::vector<RenglonIva> conIva;
  for (const auto& l : lineas) conIva.push_back({l.VatP, l.Total, l.IvaPropio ? std::optional(l.VatV) : std::nullopt});
  const auto iva = kovra::ivaPorTasa(conIva);
  for (std::size_t i = 0; i < lineas.size(); ++i) lineas[i].VatV = iva.renglones[i];
  for (const auto& t : iva.tasas) c.ivaPorTasa.push_back({t.pct, t.base, t.enRenglones});
  double subtotal = 0, descuentos = 0, ivas = 0;
  for (const auto& l : lineas) {
    subtotal += l.Total;
    descuentos += l.Disc;
    ivas += l.VatV;
    c.lineas.push_back({l.Disc, l.Total, l.VatV});
  }
  c.subtotal = round2(subtotal);
  c.descuento = round2(doc.descuento);
  c.iva = round2(doc.iva.value_or(ivas));
  c.total = round2(doc.total.value_or(c.subtotal - c.descuento + c.iva));
  c.totalDescuento = round2(doc.totalDescuento.value_or(descuentos + c.descuento));
  const bool conPagos = !doc.pagos.empty() && !(doc.metodos.empty() ? false : doc.metodos.front() == "0");
  double pagos = 0;
  for (double x : doc.pagos) pagos += x;
  c.pagado = round2(doc.pagado.value_or(conPagos ? pagos : 0));
  c.debe = round2(doc.debe.value_or(std::max(0.0, c.total - c.pagado)));
  for (double v : {c.total, c.pagado, c.debe, c.iva, c.descuento, c.totalDescuento})
    if (!std::isfinite(v) || std::fabs(v) >= 1e12) return fail("Los totales de la compra están fuera de rango");
  // The header's figures must agree with the lines and with each other: they
  // are what the vouchers post and what the supplier is owed.
  std::vector<double> totales;
  for (const auto& l : lineas) totales.push_back(l.Total);
  std::vector<double> redondeados;
  for (double x : doc.pagos) redondeados.push_back(round2(x));
  TRY_VOID(cuadreDeCompra(totales, {c.total, c.iva, c.descuento, c.pagado, c.debe, conPagos ? &redondeados : nullptr}));
  return c;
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
        "Los totales de la compra no cuadran: el total menos el IVA da {} y los renglones menos el descuento "
        "suman {}.",
        montoVe(base), montoVe(lineas - c.descuento)));
  double pagos = c.pagado;
  if (c.pagos) {
    pagos = 0;
    for (double x : *c.pagos) pagos += x;
  }
  if (descuadre(pagos, c.pagado))
    return fail(fmt::format("Los pagos de la compra suman {} y el pagado dice {}.", montoVe(pagos),
                            montoVe(c.pagado)));
  if (descuadre(c.pagado + c.debe, c.total))
    return fail(fmt::format("Pagado ({}) más por pagar ({}) tiene que dar el total de la compra ({}).",
                            montoVe(c.pagado), montoVe(c.debe), montoVe(c.total)));
  if (c.pagado < 0 || c.debe < 0 || c.iva < 0 || c.descuento < 0)
    return fail("Los importes de la compra no pueden ser negativos.");
  return {};
}

}  // namespace kovra::web
