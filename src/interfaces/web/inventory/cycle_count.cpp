// Cycle counts: a physical count of a chosen part of the stock, and its
// close, which turns the differences found into corrections.
//
// Invariants:
//   1. The quantity the system holds is copied into each line once, at
//      opening, from the module's one stock rule (stockPorMovimientos) or,
//      for a lot line, from the lot; it is never read again, so the close
//      corrects by what was found against what was there when counting began.
//   2. A line is counted once: the annotation is one conditional update.
//   3. A count is closed once: the close claims the count with a conditional
//      state change inside its one write transaction, before it reads the
//      lines, so a second close — repeated or concurrent — finds it closed
//      and corrects nothing.
//   4. A close writes every correction (lots, one stock movement per line,
//      adjustment records, the voucher row, the state) or none of them.
#include "interfaces/web/inventory/lotes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/guardar_por_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/frame/unavez.h"
#include "interfaces/web/inventory/ajustes.h"
#include "interfaces/web/inventory/comun.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "lib/core/text.h"
#include "lib/json/json.h"
#include "lib/logger/logger.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

namespace {

// Product codes per query: well under the database's limit of parameters.
constexpr std::size_t kLote = 500;
// The ABC window of an opening, in days.
constexpr int kVentanaABC = 90;

std::string codigoConteo(std::int64_t id) { return fmt::format("CC-{:06}", id); }

std::string marcas(std::size_t n) {
  std::string m;
  for (std::size_t i = 0; i < n; ++i) m += i ? ",?" : "?";
  return m;
}

std::string usuarioSesion(Server& s, const http::Request& r, std::string_view dado) {
  if (!trim(dado).empty()) return trim(dado);
  auto sess = sessionFromRequest(s, r);
  if (sess && !sess->Username.empty()) return sess->Username;
  return "sistema";
}

// Reads product codes as whole numbers; a code that is not one is skipped.
Result<std::vector<std::int64_t>> codigos(db::Executor& q, std::string_view sql, const db::Args& args) {
  auto rows = q.query(sql, args);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::int64_t> out;
  std::set<std::int64_t> vistos;
  for (const auto& row : *rows)
    if (auto n = inv::entero(trim(row[0].text())); n && vistos.insert(*n).second) out.push_back(*n);
  return out;
}

Result<std::vector<std::int64_t>> productosABC(Server& s, db::Executor& q, std::string_view clase, int dias) {
  if (dias < 1) dias = kVentanaABC;
  const std::string corte = sumarDias(today(s), -dias);
  auto rows = q.query(
      "SELECT d.product_id AS code, SUM(d.quantity * d.rate) AS valor FROM invoice_details d JOIN invoice i ON i.id = "
      "d.invoice_id WHERE i.is_draft = 'no' AND (i.is_anulled IS NULL OR i.is_anulled = 0) AND i.date >= ? "
      "GROUP BY d.product_id ORDER BY valor DESC",
      {corte});
  if (!rows) return std::unexpected(rows.error().wrapped("no se pudo clasificar los productos: "));
  std::vector<std::pair<std::int64_t, double>> valores;
  for (const auto& row : *rows)
    if (auto n = inv::entero(trim(row["code"].text()))) valores.emplace_back(*n, row["valor"].real());
  const char quiero = clase.empty() ? ' ' : clase[0];
  std::vector<std::int64_t> out;
  for (const auto& [p, c] : clasificarABC(std::move(valores)))
    if (c == quiero) out.push_back(p);
  return out;
}

Result<std::vector<std::int64_t>> productosEnAmbito(Server& s, db::Executor& q, std::string_view ambito,
                                                    std::string_view valor, int dias) {
  const std::string v = trim(valor);
  Result<std::vector<std::int64_t>> out = std::vector<std::int64_t>{};
  if (ambito == "full") {
    out = codigos(q, "SELECT product_id FROM product_information WHERE status = 1 ORDER BY id", {});
  } else if (ambito == "category") {
    auto path = q.scalar("SELECT IFNULL(path,'') FROM product_category WHERE category_id = ?", {v});
    if (!path) return std::unexpected(path.error().wrapped("no se pudo armar la lista de productos: "));
    const std::string p = *path ? (*path)->text() : "";
    if (!p.empty())
      // The category and every category below it (their paths begin with its path).
      out = codigos(q,
                    "SELECT p.product_id FROM product_information p WHERE p.status = 1 AND p.category_id IN "
                    "(SELECT CAST(c.category_id AS CHAR) FROM product_category c WHERE c.status = 1 AND "
                    "SUBSTR(c.path, 1, LENGTH(?)) = ?) ORDER BY p.id",
                    {p, p});
    else
      out = codigos(q, "SELECT product_id FROM product_information WHERE status = 1 AND category_id = ? ORDER BY id",
                    {v});
  } else if (ambito == "supplier") {
    out = codigos(q, "SELECT DISTINCT product_id FROM supplier_product WHERE supplier_id = ? ORDER BY product_id", {v});
  } else if (ambito == "abc") {
    return productosABC(s, q, upperAscii(v), dias);
  }
  if (!out) return std::unexpected(out.error().wrapped("no se pudo armar la lista de productos: "));
  return out;
}

struct lineaNueva {
  std::int64_t producto = 0, lote = 0;
  double esperado = 0, costo = 0;
};

// The lines of a count for `productos`, read inside the opening transaction.
// `almacen` is the count's warehouse code, "" for all warehouses.
Result<std::vector<lineaNueva>> lineasDeConteo(db::Tx& tx, const std::vector<std::int64_t>& productos,
                                               const std::string& almacen) {
  struct Prod {
    std::int64_t interno = 0;
    double costo = 0;
  };
  std::map<std::int64_t, Prod> prods;
  std::vector<lineaNueva> lotes;
  for (std::size_t i = 0; i < productos.size(); i += kLote) {
    const std::size_t n = std::min(kLote, productos.size() - i);
    db::Args args;
    for (std::size_t k = 0; k < n; ++k) args.push_back(std::to_string(productos[i + k]));
    // 1. The product, its internal id and its unit cost: its own cost, else
    // the average purchase rate, else 0.
    auto rows = tx.query(
        "SELECT p.product_id AS code, MIN(p.id) AS interno, MAX(CASE WHEN p.cost <> 0 THEN p.cost ELSE "
        "IFNULL((SELECT AVG(d.rate) FROM product_purchase_details d WHERE d.product_id = p.product_id), 0) END) AS "
        "costo FROM product_information p WHERE p.product_id IN (" +
            marcas(n) + ") GROUP BY p.product_id",
        args);
    if (!rows) return std::unexpected(rows.error().wrapped("no se pudieron leer los productos del conteo: "));
    for (const auto& row : *rows)
      if (auto c = inv::entero(trim(row["code"].text())))
        prods[*c] = {row["interno"].integer(), row["costo"].real()};
    // 3, 4. Lots holding stock, by expiry and id.
    const db::Args nums(productos.begin() + static_cast<std::ptrdiff_t>(i),
                        productos.begin() + static_cast<std::ptrdiff_t>(i + n));
    auto lr = tx.query("SELECT id, product_id, quantity_available, unit_cost FROM product_lot WHERE product_id IN (" +
                           marcas(n) + ") AND quantity_available > 0 ORDER BY expiry_date ASC, id ASC",
                       nums);
    if (!lr) return std::unexpected(lr.error().wrapped("no se pudieron leer los lotes del conteo: "));
    for (const auto& row : *lr)
      lotes.push_back({row["product_id"].integer(), row["id"].integer(), row["quantity_available"].real(),
                       row["unit_cost"].real()});
  }
  // 2. The expected quantity of a product line: the stock the movements
  // give (the module's one rule), in the count's warehouse or in all.
  std::map<std::int64_t, double> stock;
  if (almacen.empty()) {
    std::vector<std::int64_t> ids;
    for (const auto& [c, p] : prods) ids.push_back(p.interno);
    stock = stockPorMovimientosDe(tx, ids);
  } else {
    for (const auto& [c, p] : prods) stock[p.interno] = stockPorMovimientos(tx, p.interno, almacen);
  }
  std::vector<lineaNueva> out;
  std::set<std::int64_t> conLote;
  for (auto& l : lotes) {
    auto it = prods.find(l.producto);
    if (!(l.costo > 0)) l.costo = it != prods.end() ? it->second.costo : 0;
    conLote.insert(l.producto);
    out.push_back(l);
  }
  // 5. The expected quantity of each product.
  for (std::int64_t c : productos) {
    auto it = prods.find(c);
    if (it == prods.end() || conLote.contains(c)) continue;
    const double esperado = std::max(0.0, stock[it->second.interno]);
    if (esperado > 0) out.push_back({c, 0, esperado, it->second.costo});
  }
  return out;
}

nlohmann::json lineaJSON(const db::Row& row) {
  const bool contado = !row["counted_quantity"].isNull();
  return nlohmann::json{{"id", 0},
                        {"linea_id", row["id"].integer()},
                        {"product_id", row["product_id"].integer()},
                        {"product_name", row["name"].text()},
                        {"unit", row["unit"].text()},
                        {"lot_id", row["lot_id"].isNull() ? 0 : row["lot_id"].integer()},
                        {"lot_code", row["lot_code"].text()},
                        {"expiry_date", recortarFecha(row["expiry"].text())},
                        {"esperado", row["expected_quantity"].real()},
                        {"contado", contado ? row["counted_quantity"].real() : 0.0},
                        {"tiene_conteo", contado},
                        {"variance", row["variance"].isNull() ? 0.0 : row["variance"].real()},
                        {"costo_unitario", row["unit_cost"].real()},
                        {"variance_valor", row["variance_value"].real()},
                        {"contado_por", row["counted_by"].text()},
                        {"contado_en", row["counted_at"].text()},
                        {"ajustado", row["adjusted"].integer() == 1},
                        {"nota", row["note"].text()}};
}

// The lines of a count, by product name and line id; with `soloDescuadres`
// only counted lines whose variance is not 0.
Result<db::Rows> lineasConteo(db::Executor& q, std::int64_t conteo, bool soloDescuadres) {
  auto rows = q.query(
      std::string("SELECT l.id, l.product_id, IFNULL(p.product_name,'') AS name, IFNULL(p.unit,'') AS unit, l.lot_id, "
                  "IFNULL(t.lot_code,'') AS lot_code, IFNULL(CAST(t.expiry_date AS CHAR),'') AS expiry, "
                  "l.expected_quantity, l.counted_quantity, l.variance, l.unit_cost, l.variance_value, l.counted_by, "
                  "l.counted_at, l.adjusted, l.note FROM cycle_count_line l LEFT JOIN (SELECT product_id, "
                  "MIN(product_name) AS product_name, MIN(unit) AS unit FROM product_information GROUP BY product_id) "
                  "p ON p.product_id = CAST(l.product_id AS CHAR) LEFT JOIN product_lot t ON t.id = l.lot_id "
                  "WHERE l.cycle_id = ?") +
          (soloDescuadres ? " AND l.counted_quantity IS NOT NULL AND l.variance <> 0" : "") +
          " ORDER BY IFNULL(p.product_name,''), l.id",
      {conteo});
  if (!rows) return std::unexpected(rows.error().wrapped("no se pudieron leer las líneas del conteo: "));
  return rows;
}

Result<nlohmann::json> ResumenCiclico(db::Executor& q, std::int64_t conteo) {
  auto cab = q.queryRow("SELECT code, status, note FROM cycle_count WHERE id = ?", {conteo});
  if (!cab) return std::unexpected(cab.error());
  if (!*cab) return fail(fmt::format("no se encontró el conteo {}", conteo));
  ASSIGN_OR_RETURN(auto lineas, lineasConteo(q, conteo, false));
  std::int64_t contadas = 0, descuadres = 0, exactas = 0;
  double unidades = 0, valor = 0;
  for (const auto& l : lineas) {
    if (l["counted_quantity"].isNull()) continue;
    ++contadas;
    const double v = l["variance"].real();
    if (v != 0) {
      ++descuadres;
      unidades += v;
      valor += l["variance_value"].real();
    } else {
      ++exactas;
    }
  }
  return nlohmann::json{{"codigo", (**cab)["code"].text()},
                        {"estado", (**cab)["status"].text()},
                        {"lineas", static_cast<std::int64_t>(lineas.size())},
                        {"contadas", contadas},
                        {"descuadres", descuadres},
                        {"unidades_descuadre", unidades},
                        {"valor_descuadre", valor},
                        {"exactitud", contadas ? static_cast<double>(exactas) / static_cast<double>(contadas) * 100 : 0},
                        {"producto", (**cab)["note"].text()}};
}

Result<nlohmann::json> ListarConteosCiclicos(db::Executor& q, int limite) {
  if (limite < 1 || limite > 200) limite = 50;
  auto rows = q.query(
      "SELECT c.id, c.code, c.scope, c.scope_value, c.status, c.started_by, c.started_at, c.closed_by, c.closed_at, "
      "c.note, (SELECT COUNT(*) FROM cycle_count_line l WHERE l.cycle_id = c.id) AS lineas FROM cycle_count c "
      "ORDER BY c.id DESC LIMIT ?",
      {limite});
  if (!rows) return std::unexpected(rows.error().wrapped("no se pudieron listar los conteos: "));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : *rows)
    out.push_back({{"ID", row["id"].integer()},
                   {"Codigo", row["code"].text()},
                   {"WarehouseID", 0},
                   {"Ambito", row["scope"].text()},
                   {"ValorAmbito", row["scope_value"].text()},
                   {"Estado", row["status"].text()},
                   {"IniciadoPor", row["started_by"].text()},
                   {"IniciadoEn", row["started_at"].text()},
                   {"CerradoPor", row["closed_by"].text()},
                   {"CerradoEn", row["closed_at"].text()},
                   {"Nota", row["note"].text()},
                   {"Lineas", row["lineas"].integer()}});
  return out;
}

// The code of the count's warehouse, "" when it has none or it is gone.
std::string almacenDelConteo(db::Executor& q, std::int64_t warehouseID) {
  if (warehouseID <= 0) return "";
  auto v = q.scalar("SELECT code FROM warehouse WHERE id = ?", {warehouseID});
  return (v && *v) ? trim((*v)->text()) : "";
}

}  // namespace

std::vector<std::pair<std::int64_t, char>> clasificarABC(std::vector<std::pair<std::int64_t, double>> valores) {
  // 3. Only positive values, largest first.
  std::erase_if(valores, [](const auto& v) { return !(v.second > 0); });
  std::stable_sort(valores.begin(), valores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  double total = 0;
  for (const auto& v : valores) total += v.second;
  std::vector<std::pair<std::int64_t, char>> out;
  if (!(total > 0)) return out;
  // 4. The running share includes the product itself.
  double corrido = 0;
  for (const auto& [p, v] : valores) {
    corrido += v;
    const double parte = corrido / total;
    out.emplace_back(p, parte <= 0.80 ? 'A' : parte <= 0.95 ? 'B' : 'C');
  }
  return out;
}

Status validarAmbito(std::string_view ambito, std::string_view valor) {
  if (ambito == "full") return {};
  if (ambito == "category" || ambito == "supplier") {
    if (trim(valor).empty()) return fail(fmt::format("indique el valor del ámbito {}", ambito));
    return {};
  }
  if (ambito == "abc") {
    const std::string v = upperAscii(trim(valor));
    if (v == "A" || v == "B" || v == "C") return {};
    return fail("la clasificación ABC debe ser A, B o C");
  }
  return fail(fmt::format("ámbito de conteo no válido: {}", ambito));
}

Result<std::pair<std::int64_t, std::int64_t>> AbrirConteoCiclico(Server& s, const http::Request& r,
                                                                 const ConteoCiclico& cab) {
  // A valid scope and the database.
  TRY_VOID(validarAmbito(cab.Ambito, cab.ValorAmbito));
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped("no se pudo abrir el conteo: "));
  // The products in it, at least one.
  ASSIGN_OR_RETURN(auto productos, productosEnAmbito(s, *db, cab.Ambito, cab.ValorAmbito, kVentanaABC));
  if (productos.empty()) return fail("el ámbito elegido no tiene ningún producto activo");
  // Who opens it.
  const std::string abre = usuarioSesion(s, r, cab.IniciadoPor);
  // One transaction.
  auto tx = db->begin();
  if (!tx) return std::unexpected(tx.error().wrapped("no se pudo abrir el conteo: "));
  // The count's header.
  auto ins = tx->exec(
      "INSERT INTO cycle_count (code, warehouse_id, scope, scope_value, status, started_by, started_at, note) "
      "VALUES ('', NULLIF(?, 0), ?, ?, 'open', ?, ?, ?)",
      {std::max<std::int64_t>(cab.WarehouseID, 0), cab.Ambito, cab.ValorAmbito, abre, now(s),
       cab.Nota});
  if (!ins) return std::unexpected(ins.error().wrapped("no se pudo crear el conteo: "));
  const std::int64_t id = ins->lastInsertId;
  if (auto u = tx->exec("UPDATE cycle_count SET code = ? WHERE id = ?", {codigoConteo(id), id}); !u)
    return std::unexpected(u.error().wrapped("no se pudo numerar el conteo: "));
  ASSIGN_OR_RETURN(auto lineas, lineasDeConteo(*tx, productos, almacenDelConteo(*tx, cab.WarehouseID)));
  for (const auto& l : lineas)
    if (auto li = tx->exec("INSERT INTO cycle_count_line (cycle_id, product_id, lot_id, expected_quantity, unit_cost) "
                           "VALUES (?,?,NULLIF(?, 0),?,?)",
                           {id, l.producto, std::max<std::int64_t>(l.lote, 0), l.esperado, l.costo});
        !li)
      return std::unexpected(li.error().wrapped("no se pudo guardar una línea del conteo: "));
  // Start counting.
  if (auto u = tx->exec("UPDATE cycle_count SET status = 'counting' WHERE id = ?", {id}); !u)
    return std::unexpected(u.error().wrapped("no se pudo pasar el conteo a contando: "));
  if (auto c = tx->commit(); !c) return std::unexpected(c.error().wrapped("no se pudo confirmar el conteo: "));
  // Answer with the count and its lines.
  return std::pair{id, static_cast<std::int64_t>(lineas.size())};
}

Status RegistrarConteoAnota(Server& s, const http::Request& r, std::int64_t conteo, std::int64_t linea,
                            std::string_view usuario, std::string_view nota, double cantidad) {
  // 1. Never a negative quantity.
  if (cantidad < 0) return fail("la cantidad contada no puede ser negativa");
  // 2. Who counts and the database.
  const std::string quien = usuarioSesion(s, r, usuario);
  auto db = dbFor(s, r);
  if (!db) return std::unexpected(db.error().wrapped("no se pudo anotar el conteo: "));
  // 3, 4. One conditional update: of two annotations of a line at the same
  // moment only one finds it not counted.
  auto u = db->exec(
      "UPDATE cycle_count_line SET counted_quantity = ?, variance = ? - expected_quantity, variance_value = (? - "
      "expected_quantity) * unit_cost, counted_by = ?, counted_at = ?, note = ? WHERE id = ? AND cycle_id = ? AND "
      "counted_quantity IS NULL",
      {cantidad, cantidad, cantidad, quien, now(s), std::string(nota), linea, conteo});
  if (!u) return std::unexpected(u.error().wrapped("no se pudo anotar el conteo: "));
  if (u->rowsAffected == 1) return {};
  auto existe = db->scalar("SELECT COUNT(*) FROM cycle_count_line WHERE id = ? AND cycle_id = ?", {linea, conteo});
  if (existe && *existe && (*existe)->integer() > 0) return fail("la línea ya fue contada; no se puede volver a anotar");
  return fail(fmt::format("no se encontró la línea {} del conteo {}", linea, conteo));
}

// Closing:
//   1. the closing user;
//   2. one transaction: the count is claimed (state to closed) only when it
//      exists and is not closed or cancelled;
//   3. the lines to correct, read in the same transaction;
//   4. the posting roles and the voucher number;
//   5. each line: its lot, its item type (services stop), its warehouse,
//      its movement, its adjustment detail and record, adjusted;
//   6. the voucher row for the net value, when some line was corrected;
//   7. automatic approval, under a savepoint: its refusal leaves the
//      voucher pending and the close stands;
//   8. the command's commit, durable before the answer.
// Steps 2-7 run in the single writer's transaction (cerrarConteoTx).
namespace {

struct CierrePedido {
  std::int64_t conteo = 0;
  std::string cierra, userID, motivo, empresa;
};

// A refusal of the close, answered 400 with its own words.
std::unexpected<Error> rehusar(std::string mensaje) { return std::unexpected(validationError(std::move(mensaje), 400)); }

Result<CierreConteo> cerrarConteoTx(Server& s, db::Tx& tx, const CierrePedido& p) {
  const std::int64_t conteo = p.conteo;
  const std::string& cierra = p.cierra;
  const std::string& userID = p.userID;
  const std::string_view motivo = p.motivo;
  // 2.
  const std::string cuando = now(s);
  auto claim = tx.exec(
      "UPDATE cycle_count SET status = 'closed', closed_by = ?, closed_at = ? WHERE id = ? AND status NOT IN "
      "('closed','cancelled')",
      {cierra, cuando, conteo});
  if (!claim) return std::unexpected(claim.error());
  if (claim->rowsAffected == 0) {
    auto estado = tx.scalar("SELECT status FROM cycle_count WHERE id = ?", {conteo});
    if (!estado) return std::unexpected(estado.error());
    if (!*estado) return rehusar(fmt::format("no se encontró el conteo {}", conteo));
    return rehusar(fmt::format("el conteo {} ya está {} y no se puede volver a cerrar", conteo, (*estado)->text()));
  }
  const std::string ref = codigoConteo(conteo);
  auto wh = tx.scalar("SELECT IFNULL(warehouse_id, 0) FROM cycle_count WHERE id = ?", {conteo});
  const std::string almacenConteo = almacenDelConteo(tx, (wh && *wh) ? (*wh)->integer() : 0);
  // 3.
  ASSIGN_OR_RETURN(auto lineas, lineasConteo(tx, conteo, true));
  // 4.
  ASSIGN_OR_RETURN(PredefineAccount roles, predefineAccountTx(tx));
  ASSIGN_OR_RETURN(std::string vno, nextVoucherNoTx(tx, "JV"));
  const std::string razon = trim(motivo).empty() ? "ajuste por conteo cíclico" : trim(motivo);
  const std::string hoy = today(s);
  // 5.
  CierreConteo out;
  out.asiento = vno;
  // The warehouses, read once on the first line without the count's own.
  std::optional<std::vector<Almacen>> almacenes;
  for (const auto& l : lineas) {
    if (l["adjusted"].integer() == 1) continue;
    const double v = l["variance"].real();
    const double av = std::fabs(v);
    const std::string nombre = l["name"].text();
    const std::string code = std::to_string(l["product_id"].integer());
    const std::int64_t lote = l["lot_id"].isNull() ? 0 : l["lot_id"].integer();
    // 5.1 A lot never falls below zero.
    if (lote > 0) {
      if (v < 0) {
        auto u = tx.exec(
            "UPDATE product_lot SET quantity_available = quantity_available - ? WHERE id = ? AND quantity_available >= ?",
            {av, lote, av});
        if (!u) return std::unexpected(u.error().wrapped(fmt::format("no se pudo ajustar el lote de {}: ", nombre)));
        if (u->rowsAffected == 0)
          return rehusar(fmt::format("el lote {} de {} no tiene existencias para bajar {}; se encontró de más",
                                  l["lot_code"].text(), nombre, cantidadTexto(av)));
      } else if (auto u = tx.exec("UPDATE product_lot SET quantity_available = quantity_available + ? WHERE id = ?",
                                   {av, lote});
                 !u) {
        return std::unexpected(u.error().wrapped(fmt::format("no se pudo ajustar el lote de {}: ", nombre)));
      }
    }
    // 5.2 The product by its code; a service holds no stock, and a product
    // no longer in the catalogue has no stock to correct (its code must not
    // be taken for some other product's internal id).
    auto prod = tx.queryRow("SELECT id, IFNULL(item_type,'venta') AS item_type FROM product_information WHERE "
                             "product_id = ? ORDER BY id LIMIT 1",
                             {code});
    if (!prod) return std::unexpected(prod.error());
    if (!*prod) continue;
    const std::string tipo = normalizarTipoItem((**prod)["item_type"].text());
    if (tipo == "servicio") continue;
    const std::int64_t interno = (**prod)["id"].integer();
    // 5.3. The warehouse.
    std::string almacen = almacenConteo;
    if (almacen.empty()) {
      if (!almacenes) almacenes = almacenesDe(tx);
      almacen = almacenPorDefecto(*almacenes, tipo == "consumo" ? "consumo" : "venta");
    }
    // 5.4
    if (auto m = insertStockMovement(tx, v > 0 ? "adjustment_add" : "adjustment_remove", interno, almacen,
                                     "adjustment", conteo, av, l["unit_cost"].real(), ref, hoy);
        !m)
      return std::unexpected(m.error().wrapped(fmt::format("no se pudo ajustar el stock de {}: ", nombre)));
    // 5.5. The adjustment line.
    if (auto d = tx.exec("INSERT INTO store_adjustment_details (adjustment_no, product_id, batch_id, expiry_date, "
                          "quantity, type) VALUES (?,?,?,NULLIF(?,''),?,?)",
                          {ref, code, lote > 0 ? l["lot_code"].text() : ref, recortarFecha(l["expiry"].text()), av,
                           v < 0 ? "remove" : "add"});
        !d)
      return std::unexpected(d.error().wrapped(fmt::format("no se pudo registrar el ajuste de {}: ", nombre)));
    // 5.6
    if (auto a = tx.exec("INSERT INTO cycle_count_adjustment (cycle_line_id, voucher_id, quantity_delta, value_delta, "
                          "reason, created_at) VALUES (?,?,?,?,?,?)",
                          {l["id"].integer(), vno, v, l["variance_value"].real(), razon, cuando});
        !a)
      return std::unexpected(a.error().wrapped("no se pudo registrar el descuadre: "));
    // 5.7
    if (auto u = tx.exec("UPDATE cycle_count_line SET adjusted = 1 WHERE id = ?", {l["id"].integer()}); !u)
      return std::unexpected(u.error());
    // 5.8 The net value is the plain sum of the values computed at annotation.
    ++out.lineas;
    out.valor += l["variance_value"].real();
  }
  // 6. A surplus debits inventory against cost of goods sold, a shortage the
  // reverse, for the net value only.
  if (out.lineas > 0) {
    if (roles.InventoryCode == 0 || roles.COGSCode == 0)
      return rehusar(
          "El cierre necesita las cuentas «Inventario de mercancía para la venta» y «Costo de ventas». Asígnelas en "
          "Configuración → Cuentas por defecto.");
    VoucherRow row;
    row.VNo = vno;
    row.Vtype = "JV";
    row.ReferenceNo = ref;
    row.VDate = hoy;
    const bool sobrante = out.valor >= 0;
    row.COAID = sobrante ? roles.InventoryCode : roles.COGSCode;
    row.RevCodde = sobrante ? roles.COGSCode : roles.InventoryCode;
    row.Narration = sobrante ? "Ajuste por inventario cíclico (sobrante)" : "Ajuste por inventario cíclico (faltante)";
    row.LedgerComment = fmt::format("{} líneas ajustadas", out.lineas);
    row.Debit = std::fabs(out.valor);
    row.Credit = 0;
    if (auto st = insertarFilaVoucherTx(tx, userID, row); !st)
      return std::unexpected(st.error().wrapped("no se pudo crear el asiento del conteo: "));
  }
  // 7.
  if (auto ajustes = settingsOfTenant(s, p.empresa); out.lineas > 0 && ajustes && ajustes->Web.IsAutoapprove == 1) {
    TRY_VOID(tx.exec("SAVEPOINT aprobar_conteo"));
    if (auto a = aprobarVoucherConTx(tx, vno, userID); !a) {
      KLOG("AVISO: conteo {} cerrado sin aprobar su asiento {}: {}", ref, vno, a.error().message());
      TRY_VOID(tx.exec("ROLLBACK TO SAVEPOINT aprobar_conteo"));
    }
    TRY_VOID(tx.exec("RELEASE SAVEPOINT aprobar_conteo"));
  }
  return out;
}

constexpr std::string_view kComandoCierreConteo = "inventario.conteo.cerrar";

}  // namespace

Result<CierreConteo> CerrarConteoCiclico(Server& s, http::Request& r, std::int64_t conteo, std::string_view usuario,
                                         std::string_view motivo) {
  // 1.
  CierrePedido p;
  p.conteo = conteo;
  p.cierra = usuarioSesion(s, r, usuario);
  auto sess = sessionFromRequest(s, r);
  p.userID = (sess && !sess->UserID.empty()) ? sess->UserID : "1";
  p.motivo = std::string(motivo);
  p.empresa = tenantOf(s, r);
  // 2-8 in the company's single writer. The key: the page's one-time value
  // with the user and the form (an API client's Idempotency-Key), else a
  // submission of its own; a second close of the same count is refused by
  // the claim of step 2.
  orchestrator::Entrada e;
  e.Empresa = p.empresa;
  e.Tabla = "cycle_count";
  e.Modulo = "inventario";
  e.Accion = "update";
  e.RegistroID = std::to_string(conteo);
  e.Usuario = p.userID;
  e.IP = clientIP(&r);
  e.Clave = claveDeIdempotencia(r, std::string(kComandoCierreConteo) + ":", p.userID)
                .value_or(claveUnaVez(kComandoCierreConteo, p.userID, r.form()));
  if (e.Clave.empty()) e.Clave = fmt::format("{}:{}:{}", kComandoCierreConteo, conteo, randomHex(16));
  const nlohmann::json params{{"conteo", p.conteo}, {"cierra", p.cierra}, {"user_id", p.userID},
                              {"motivo", p.motivo}, {"empresa", p.empresa}};
  const auto devuelto = adjuntarEnvio(e, Devuelto<CierreConteo>{});
  auto res = escribirComando(s, orchestrator::Contexto{std::nullopt, r.stopToken()}, kComandoCierreConteo,
                             params.dump(), std::move(e));
  if (!res) {
    // A refusal in its own words, without the writer's prefix.
    if (const Error* v = find(res.error(), ErrorKind::Validation)) return std::unexpected(*v);
    return std::unexpected(res.error());
  }
  // The close's figures; a repeat's from the reply it kept.
  if (const CierreConteo* c = devuelto->tras(*res)) return *c;
  auto salida = kovra::json::parseOrDiscarded(res->Salida);
  CierreConteo out;
  if (salida.is_object()) {
    out.asiento = salida.value("asiento", std::string());
    out.lineas = salida.value("lineas", std::int64_t{0});
    out.valor = salida.value("valor", 0.0);
  }
  return out;
}

void registerCycleCountCommands(Server& s) {
  comandoConSalida(s, kComandoCierreConteo,
                   [&s](const orchestrator::Contexto&, db::Tx& tx,
                        const orchestrator::Entrada& e) -> Result<orchestrator::SalidaEjecutor> {
                     auto j = kovra::json::parseOrDiscarded(e.Parametros);
                     CierrePedido p;
                     try {
                       p.conteo = j.at("conteo").get<std::int64_t>();
                       p.cierra = j.at("cierra").get<std::string>();
                       p.userID = j.at("user_id").get<std::string>();
                       p.motivo = j.at("motivo").get<std::string>();
                       p.empresa = j.at("empresa").get<std::string>();
                     } catch (const nlohmann::json::exception&) {
                       return std::unexpected(Error("parámetros del cierre de conteo ilegibles"));
                     }
                     ASSIGN_OR_RETURN(const auto c, cerrarConteoTx(s, tx, p));
                     devolver(e, c);
                     return orchestrator::SalidaEjecutor{
                         p.conteo, nlohmann::json{{"asiento", c.asiento}, {"lineas", c.lineas}, {"valor", c.valor}}.dump()};
                   });
}

namespace {

void cycleCountPage(Server& s, http::Request& r, http::Response& w) {
  render(s, w, r, "inventory_cycle_count.html", nlohmann::json{{"Title", "Inventario cíclico"}});
}

void cycleCountData(Server& s, http::Request& r, http::Response& w) {
  auto db = dbFor(s, r);
  if (!db) return jsonErrorDe(w, db.error());
  const std::int64_t id = inv::entero(trim(r.formValue("id"))).value_or(0);
  if (id == 0) {
    auto lista = ListarConteosCiclicos(*db, 50);
    if (!lista) return jsonErrorDe(w, lista.error());
    return writeJSON(w, nlohmann::json{{"data", *lista}});
  }
  auto resumen = ResumenCiclico(*db, id);
  if (!resumen) return jsonErrorDe(w, resumen.error(), 404);
  auto lineas = lineasConteo(*db, id, r.formValue("descuadres") == "1");
  if (!lineas) return jsonErrorDe(w, lineas.error());
  nlohmann::json ls = nlohmann::json::array();
  for (const auto& l : *lineas) ls.push_back(lineaJSON(l));
  writeJSON(w, nlohmann::json{{"resumen", *resumen}, {"lineas", ls}});
}

void cycleCountOpen(Server& s, http::Request& r, http::Response& w) {
  if (!hasPermission(s, r, "inventory", "create")) return jsonError(w, "No tiene permiso para abrir un conteo", 403);
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  if (!inv::formularioUtf8(r)) return jsonError(w, "El texto enviado no es UTF-8 válido", 400);
  ConteoCiclico c;
  c.WarehouseID = inv::entero(trim(r.formValue("warehouse_id"))).value_or(0);
  c.Ambito = r.formValue("scope");
  c.ValorAmbito = r.formValue("scope_value");
  c.Nota = r.formValue("note");
  if (c.ValorAmbito.size() > 191) return jsonError(w, "El valor del ámbito supera los 191 caracteres", 400);
  if (c.Nota.size() > 500) return jsonError(w, "La nota supera los 500 caracteres", 400);
  auto res = AbrirConteoCiclico(s, r, c);
  if (!res) return jsonErrorDe(w, res.error(), 400);
  writeJSON(w, nlohmann::json{{"status", 1},
                              {"msg", "Conteo abierto"},
                              {"id", res->first},
                              {"lineas", res->second},
                              {"codigo", codigoConteo(res->first)}});
}

void cycleCountAnnotate(Server& s, http::Request& r, http::Response& w) {
  if (!derechoDePantalla(s, r)) return jsonError(w, "No tiene permiso para anotar el conteo", 403);
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  if (!inv::formularioUtf8(r)) return jsonError(w, "El texto enviado no es UTF-8 válido", 400);
  const std::int64_t conteo = inv::entero(trim(r.formValue("cycle_id"))).value_or(0);
  const std::int64_t linea = inv::entero(trim(r.formValue("line_id"))).value_or(0);
  auto q = inv::decimal(trim(r.formValue("quantity")));
  // The column holds a double; a count beyond a trillion units is a typing error.
  if (!q || std::fabs(*q) > 1e12) return jsonError(w, "La cantidad contada no es un número", 400);
  const std::string nota = r.formValue("note");
  if (nota.size() > 500) return jsonError(w, "La nota supera los 500 caracteres", 400);
  if (auto st = RegistrarConteoAnota(s, r, conteo, linea, "", nota, *q); !st)
    return jsonErrorDe(w, st.error(), 400);
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Conteo anotado"}, {"redirect", saveRedirect(r, "/inventory/cycle-count")}});
}

void cycleCountClose(Server& s, http::Request& r, http::Response& w) {
  if (!derechoDePantalla(s, r)) return jsonError(w, "No tiene permiso para cerrar el conteo", 403);
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  if (!inv::formularioUtf8(r)) return jsonError(w, "El texto enviado no es UTF-8 válido", 400);
  const std::int64_t conteo = inv::entero(trim(r.formValue("cycle_id"))).value_or(0);
  const std::string motivo = r.formValue("reason");
  if (trim(motivo).size() > 191) return jsonError(w, "El motivo supera los 191 caracteres", 400);
  auto res = CerrarConteoCiclico(s, r, conteo, "", motivo);
  if (!res) return jsonErrorDe(w, res.error(), 400);
  writeJSON(w, nlohmann::json{
                   {"status", 1}, {"msg", "Conteo cerrado"}, {"asiento", res->asiento}, {"lineas", res->lineas},
                   {"valor", res->valor}});
}

}  // namespace

void registerCycleCountRoutes(Server& s) {
  ruta(s, "GET /inventory/cycle-count", cycleCountPage);
  ruta(s, "GET /inventory/cycle-count/data", cycleCountData);
  ruta(s, "POST /inventory/cycle-count/open", cycleCountOpen);
  ruta(s, "POST /inventory/cycle-count/count", cycleCountAnnotate);
  ruta(s, "POST /inventory/cycle-count/close", cycleCountClose);
}

}  // namespace kovra::web
