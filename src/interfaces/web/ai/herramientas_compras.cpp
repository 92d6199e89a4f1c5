// The purchasing tools of the agents: supplier.upsert, product.upsert,
// purchase.create and purchase.find.
//
// Invariant: the writing tools never write a business table themselves. They
// read their arguments into the typed form of the act (FormularioProveedor,
// FormularioProducto, DocumentoCompra) and call its one contract, the one
// the screens call, with the right the screen asks of the agent's role: the
// RIF check and the supplier's payable account, the product's warehouse, and
// for a purchase the command "compras.compra" with its key, its duplicate
// fingerprint, its figures, lines, stock, batches and vouchers. What the
// tools add is the look-up of what already exists and the answer for the
// model.
#include <cmath>
#include <expected>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/ai/herramientas_compras.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/formulario_comando.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "lib/core/dinero.h"
#include "lib/core/fecha.h"
#include "lib/core/campo.h"
#include "lib/core/text.h"
#include "lib/http/response.h"

namespace kovra::web {

using nlohmann::json;

// ---------------------------------------------------------------- price variation

std::optional<VariacionPrecio> aiVariacionPrecio(double ultimo, double rate) {
  if (!(ultimo > 0) || !(rate > 0) || round2(rate) == round2(ultimo)) return std::nullopt;
  VariacionPrecio v;
  v.anterior = round2(ultimo);
  v.actual = round2(rate);
  v.pct = round2((rate - ultimo) / ultimo * 100);
  v.direccion = v.pct > 0 ? "subió" : "bajó";
  return v;
}

namespace {

// The unit cost of line `n`, refused with one reason wherever it is read
// (the check before a proposal and the purchase itself): a negative cost in
// the purchase screen's words, one beyond any real figure with its range.
// It is never stored as another figure (a cost of -1 used to be written as 0).
std::optional<RespuestaHerramienta> costoFueraDeRango(int n, double rate) {
  if (rate < 0) return aiToolError(fmt::format("el renglón {} tiene un costo unitario negativo", n));
  if (auto st = revisarNumero(fmt::format("rate del renglón {}", n), rate, 0, 1e12); !st)
    return aiToolError(st.error().message());
  return std::nullopt;
}

constexpr std::string_view kModuloAuditoria = "ai_operator";

// An id argument: the number truncated; anything unreadable is 0.
std::int64_t idDe(const json& obj, std::string_view clave) {
  const double d = aiNumParam(obj, clave);
  if (!std::isfinite(d) || std::fabs(d) > 9e15) return 0;
  return static_cast<std::int64_t>(d);
}

std::string dos(double x) { return fmt::format("{:.2f}", x); }

// The product form's fields that hold figures.
bool esCifraDeProducto(std::string_view campo) {
  return campo == "price" || campo == "price_usd" || campo == "product_vat" || campo == "tax";
}

// Whether the session's role holds the "create" right on the directory.
bool aiPuedePermiso(Server& s, const SessionData& sess, std::string_view directorio) {
  if (directorio.empty()) return true;
  http::Request r = requestForSession(s, std::make_shared<const SessionData>(sess));
  return hasPermission(s, r, directorio, "create");
}

// The supplier screen's own check of the right to create (add_supplier) or
// change (manage_supplier) a supplier, for the agent's session: nullopt when
// it holds, else the screen's refusal.
std::optional<std::string> sinDerechoProveedor(Server& s, const SessionData& sess, bool editando) {
  http::Request r = requestForSession(s, std::make_shared<const SessionData>(sess));
  http::ResponseRecorder w;
  if (editando ? exigirPermiso(s, w, r, "update", {"manage_supplier"}) : exigirPermiso(s, w, r, "create", {"add_supplier"}))
    return std::nullopt;
  return mensajeJSONError(w.body());
}


struct Contexto {
  Server& s;
  std::shared_ptr<const SessionData> sess;
  db::DB base;  // for the look-ups: the company the saves are scoped to (null: none)

  // The purchase screens' catalogue look-ups on `base`: without a database
  // nothing is registered yet and the next product code is "1".
  std::int64_t proveedorRegistrado(std::string_view rif, std::string_view nombre) const {
    return base ? proveedorDuplicado(*base, rif, nombre) : 0;
  }
  std::string productoRegistrado(std::string_view barcode, std::string_view nombre, std::string_view modelo) const {
    return base ? productoDuplicado(*base, barcode, nombre, modelo) : std::string();
  }
  std::string codigoNuevo() const { return base ? proximoProductoID(*base) : std::string("1"); }
};

Contexto contextoDe(Server& s, const SessionData& sess) {
  auto p = std::make_shared<const SessionData>(sess);
  db::DB base = dbForSession(s, p.get());
  return Contexto{s, p, std::move(base)};
}

// The acting user of a save: the session's, "1" without one.
std::string actuante(const SessionData& sess) { return sess.UserID.empty() ? std::string("1") : sess.UserID; }

// The message of a refused save, as the screen would answer it.
std::string motivo(const Error& e) {
  if (const Error* v = find(e, ErrorKind::Validation)) return v->message();
  return e.message();
}

void auditar(Server& s, const SessionData& sess, const ai::aiAgent& agent, std::string_view tabla,
             std::string_view registro, json nuevo) {
  aiAudit(s, &sess, aiAgentUsername(s, &sess, agent), "create", kModuloAuditoria, tabla, registro,
          audit::ValorAuditoria{}, audit::ValorAuditoria(std::move(nuevo)));
}

void anotar(Server& s, ai::aiRunJournal* j, std::string kind, json params) {
  if (j) j->add(std::move(kind), std::move(params), now(s));
}

// The stored row of one record, every column as text; empty when missing.
std::map<std::string, std::string> filaGuardada(Server& s, const SessionData& sess, std::string_view sql,
                                                const db::Value& id) {
  std::map<std::string, std::string> out;
  db::DB d = dbForSession(s, &sess);
  if (!d) return out;
  auto f = d->queryRow(std::string(sql), {id});
  if (!f || !*f) return out;
  for (const auto& col : (**f).columns()) out[col] = (**f)[col].isNull() ? std::string() : (**f)[col].text();
  return out;
}

}  // namespace

// ---------------------------------------------------------------- supplier.upsert

Result<RespuestaHerramienta> aiToolSupplierUpsert(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                         ai::aiAgent agent) {
  // 1. Read the supplier's id, name and RIF.
  if (!aiEnteroArg(args, "supplier_id")) return aiToolError(aiEnteroIlegible(args, "supplier_id"));
  const std::int64_t id = idDe(args, "supplier_id");
  const std::string nombre = trim(aiStrParam(args, "name"));
  std::string rif = NormalizeRIF(aiStrParam(args, "rif"));
  Contexto c = contextoDe(s, sess);
  // 2. A supplier already registered is answered as it is.
  if (!nombre.empty() && id <= 0)
    if (const std::int64_t hallado = c.proveedorRegistrado(rif, nombre); hallado > 0)
      return mustJSON(json{{"status", "ok"},
                           {"created", false},
                           {"supplier_id", hallado},
                           {"note", "el proveedor ya estaba registrado; use este id en la compra"}});
  // 3. A name or an id is required.
  if (nombre.empty() && id <= 0) return aiToolError("indique name para crear el proveedor, o supplier_id para actualizarlo.");
  // 4. The save rewrites every field: on an update, what the call leaves out
  // keeps its stored value instead of being emptied.
  if (auto no = sinDerechoProveedor(s, sess, id > 0)) return aiToolError(*no);
  std::map<std::string, std::string> guardado;
  if (id > 0)
    guardado = filaGuardada(s, sess,
                            "SELECT rif, mobile, email_address, address, address2, city, state, zip, country, details "
                            "FROM supplier_information WHERE supplier_id = ?",
                            db::Value(id));
  if (rif.empty() && guardado.contains("rif")) rif = NormalizeRIF(guardado["rif"]);
  FormularioProveedor form;
  form.id = id > 0 ? id : 0;
  form.nombre = nombre;
  form.rif = rif;
  const std::pair<const char*, std::string*> campos[] = {
      {"mobile", &form.mobile}, {"email_address", &form.email}, {"address", &form.address},
      {"address2", &form.address2}, {"city", &form.city}, {"state", &form.state},
      {"zip", &form.zip}, {"country", &form.country}, {"details", &form.details}};
  for (const auto& [k, destino] : campos) {
    std::string v = trim(aiStrParam(args, k));
    if (v.empty() && std::string_view(k) == "email_address") v = trim(aiStrParam(args, "email"));
    if (v.empty() && guardado.contains(k)) v = guardado[k];
    *destino = v;
  }
  // 5. The one supplier save, the screen's.
  if (!c.base) return aiToolError("sin base de datos para esta empresa");
  auto res = guardarProveedor(s, *c.base, form, actuante(sess));
  if (!res) return aiToolError(motivo(res.error()));
  // 6. The saved supplier's id.
  const std::int64_t nuevo = *res;
  // 7. Note the undo, audit and answer.
  anotar(s, j, "supplier", json{{"supplier_id", nuevo}, {"name", nombre}});
  auditar(s, sess, agent, "supplier_information", std::to_string(nuevo), json{{"name", nombre}, {"rif", rif}});
  return mustJSON(json{{"status", "ok"}, {"created", true}, {"supplier_id", nuevo}, {"name", nombre}, {"rif", rif}});
}

// ---------------------------------------------------------------- product.upsert

Result<RespuestaHerramienta> aiToolProductUpsert(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                        ai::aiAgent agent) {
  // 1. Read the product's fields.
  const std::string pid = trim(aiStrParam(args, "product_id"));
  std::string nombre = trim(aiStrParam(args, "name"));
  std::string modelo = trim(aiStrParam(args, "product_model"));
  std::string barcode = trim(aiStrParam(args, "barcode"));
  if (nombre.empty() && pid.empty()) return aiToolError("indique name para crear el producto, o product_id para actualizarlo.");
  Contexto c = contextoDe(s, sess);
  // Creations are serialised with the purchase form's quick entry: two of
  // them at once would draw the same next code, and the second save would
  // overwrite the first product.
  std::unique_lock alta(s.altaProductoMu);
  // 2. A product already registered is answered as it is.
  if (pid.empty())
    if (std::string hallado = c.productoRegistrado(barcode, nombre, modelo); !hallado.empty())
      return mustJSON(json{{"status", "ok"},
                           {"created", false},
                           {"product_id", hallado},
                           {"note", "el producto ya estaba en el catálogo; use este id en la compra"}});
  // 3. The save rewrites every column from the form: on an update, what the
  // call leaves out (and what the tool never sends: item type, warehouse,
  // currency) keeps its stored value.
  std::map<std::string, std::string> guardado;
  if (!pid.empty())
    guardado = filaGuardada(s, sess,
                            "SELECT product_name, product_model, barcode, price, price_usd, currency_code, unit, "
                            "category_id, product_vat, tax, serial_no, product_details, item_type, "
                            "default_warehouse_id FROM product_information WHERE product_id = ?",
                            db::Value(pid));
  auto deGuardado = [&](std::string& v, const char* col) {
    if (v.empty() && guardado.contains(col)) v = guardado[col];
  };
  deGuardado(nombre, "product_name");
  deGuardado(modelo, "product_model");
  deGuardado(barcode, "barcode");
  const std::string codigo = pid.empty() ? c.codigoNuevo() : pid;
  FormularioProducto form;
  form.codigo = codigo;
  form.nombre = nombre;
  form.modelo = modelo;
  form.barcode = barcode;
  const std::pair<const char*, std::string*> campos[] = {
      {"price", &form.precio},       {"price_usd", &form.precioUSD}, {"unit", &form.unidad},
      {"category_id", &form.categoria}, {"product_vat", &form.iva}, {"serial_no", &form.serial},
      {"product_details", &form.detalles}};
  for (const auto& [k, destino] : campos) {
    std::string v = trim(aiStrParam(args, k));
    // A figure given is read by the one reader of typed numbers ("12,50"
    // is 12.5) and handed on in plain decimals; one that cannot be read is
    // refused. The older "tax" names the same rate.
    if (v.empty() && std::string_view(k) == "product_vat") {
      v = trim(aiStrParam(args, "tax"));
      if (!v.empty()) {
        auto cifra = aiNumArg(args, "tax");
        if (!cifra) return aiToolError(aiNumeroIlegible(args, "tax"));
        v = fmt::format("{}", *cifra);
      }
    } else if (!v.empty() && esCifraDeProducto(k)) {
      auto cifra = aiNumArg(args, k);
      if (!cifra) return aiToolError(aiNumeroIlegible(args, k));
      v = fmt::format("{}", *cifra);
    }
    deGuardado(v, k);
    *destino = v;
  }
  form.moneda = guardado.contains("currency_code") ? guardado["currency_code"] : "";
  form.tipo = guardado.contains("item_type") ? guardado["item_type"] : "";
  form.almacen = guardado.contains("default_warehouse_id") ? guardado["default_warehouse_id"] : "";
  // 4. The one product save, the screen's.
  if (!c.base) return aiToolError("sin base de datos para esta empresa");
  auto res = guardarProducto(s, *c.base, form);
  alta.unlock();
  if (!res) return aiToolError(motivo(res.error()));
  // 5. The saved product's id.
  const std::string nuevo = res->codigo;
  // 6. Note the undo, audit and answer.
  anotar(s, j, "product", json{{"product_id", nuevo}, {"name", nombre}});
  auditar(s, sess, agent, "product_information", nuevo, json{{"name", nombre}, {"barcode", barcode}});
  return mustJSON(json{{"status", "ok"}, {"created", pid.empty()}, {"product_id", nuevo}, {"name", nombre}});
}

// ---------------------------------------------------------------- purchase.create

namespace {

struct aiLineaCompra {
  std::string pid;
  std::string nombre;
  double qty = 0;
  double rate = 0;
  std::string batch;
  std::string expiry;
  double discP = 0;
  double vatP = 0;
  bool conIva = false;  // vat_per given; else the product's own rate
  double ultimo = 0;
  bool nuevo = false;
};

double ultimoCosto(Server& s, const SessionData& sess, const std::string& pid) {
  db::DB d = dbForSession(s, &sess);
  if (!d) return 0;
  auto v = d->scalar(
      "SELECT d.rate FROM product_purchase_details d JOIN product_purchase pp ON pp.purchase_id = d.purchase_id "
      "WHERE d.product_id = ? ORDER BY pp.id DESC LIMIT 1",
      {pid});
  if (!v || !*v || (*v)->isNull()) return 0;
  return (*v)->real();
}

bool productoExiste(Server& s, const SessionData& sess, const std::string& pid) {
  db::DB d = dbForSession(s, &sess);
  if (!d || pid.empty()) return false;
  auto v = d->scalar("SELECT COUNT(*) FROM product_information WHERE product_id = ?", {pid});
  return v && *v && (*v)->integer() > 0;
}

// A step of purchase.create either gives its value or the tool's refusal,
// already worded for the agent (aiToolError), which the tool returns as is.
template <class T>
using PasoCompra = std::expected<T, RespuestaHerramienta>;

struct ProveedorCompra {
  std::int64_t id = 0;
  std::string rif;
  bool creado = false;
};

// 2. The supplier named by id, else found by RIF or name, else created
// through the supplier form (RIF and the permission required).
PasoCompra<ProveedorCompra> proveedorDeCompra(Server& s, const SessionData& sess, Contexto& c, db::Pool& base,
                                              const json& args, ai::aiRunJournal* j) {
  if (!aiEnteroArg(args, "supplier_id")) return std::unexpected(aiToolError(aiEnteroIlegible(args, "supplier_id")));
  ProveedorCompra p;
  p.id = idDe(args, "supplier_id");
  p.rif = NormalizeRIF(aiStrParam(args, "supplier_rif"));
  if (p.id > 0) {
    auto n = base.scalar("SELECT COUNT(*) FROM supplier_information WHERE supplier_id = ?", {p.id});
    if (!n || !*n || (*n)->integer() == 0)
      return std::unexpected(aiToolError(fmt::format("el proveedor {} no existe en el sistema", p.id)));
    return p;
  }
  const std::string nombre = trim(aiStrParam(args, "supplier_name"));
  if (nombre.empty())
    return std::unexpected(aiToolError("indique supplier_id o supplier_name para saber a quién se le compra."));
  p.id = c.proveedorRegistrado(p.rif, nombre);
  if (p.id > 0) return p;
  if (p.rif.empty())
    return std::unexpected(aiToolError("el proveedor «" + nombre + "» no está registrado y no se indicó su RIF; " +
                                       "el libro de compras exige el RIF para dar de alta la contraparte."));
  if (sinDerechoProveedor(s, sess, false))
    return std::unexpected(aiToolError("el proveedor «" + nombre + "» no está registrado y su rol no tiene el permiso " +
                                       "«add_supplier» para darlo de alta. Cárguelo antes desde Proveedores."));
  FormularioProveedor f;
  f.nombre = nombre;
  f.rif = p.rif;
  f.mobile = trim(aiStrParam(args, "supplier_mobile"));
  f.address = trim(aiStrParam(args, "supplier_address"));
  auto res = guardarProveedor(s, base, f, actuante(sess));
  if (!res) return std::unexpected(aiToolError("no se pudo dar de alta el proveedor: " + motivo(res.error())));
  p.id = *res;
  anotar(s, j, "supplier", json{{"supplier_id", p.id}, {"name", nombre}});
  p.creado = true;
  return p;
}

// 3. The product of line `n`: the id given when it exists, else the one
// registered under its barcode, name or model, else one created through the
// product form (the permission required). A created product joins `creados`.
PasoCompra<std::string> productoDeLinea(Server& s, const SessionData& sess, Contexto& c, const json& item, int n,
                                        aiLineaCompra& l, json& creados, ai::aiRunJournal* j) {
  const std::string dado = trim(aiStrParam(item, "product_id"));
  const std::string barcode = trim(aiStrParam(item, "barcode"));
  const std::string modelo = trim(aiStrParam(item, "product_model"));
  if (productoExiste(s, sess, dado)) return dado;
  std::string pid = c.productoRegistrado(barcode, l.nombre, modelo);
  if (!pid.empty()) return pid;
  if (trim(l.nombre).empty())
    return std::unexpected(
        aiToolError(fmt::format("el renglón {} no identifica el producto: indique product_id, barcode o name", n)));
  if (!aiPuedePermiso(s, sess, "create_product"))
    return std::unexpected(aiToolError(
        fmt::format("el renglón {} trae «{}», que no está en el catálogo, y su rol no tiene el permiso "
                    "«create_product» para darlo de alta. Cárguelo antes desde Productos.",
                    n, l.nombre)));
  std::unique_lock alta(s.altaProductoMu);
  // Looked for again under the lock: a line before this one, or the
  // quick entry, may just have created it.
  pid = c.productoRegistrado(barcode, l.nombre, modelo);
  if (!pid.empty()) return pid;
  if (!c.base) return std::unexpected(aiToolError("sin base de datos para esta empresa"));
  FormularioProducto f;
  f.codigo = c.codigoNuevo();
  f.nombre = l.nombre;
  f.modelo = modelo;
  f.barcode = barcode;
  f.unidad = trim(aiStrParam(item, "unit"));
  if (const double v = aiNumParam(item, "product_vat"); v > 0) f.iva = dos(v);
  auto res = guardarProducto(s, *c.base, f);
  if (!res)
    return std::unexpected(aiToolError(
        fmt::format("el renglón {} trae «{}» y no se pudo dar de alta: {}", n, l.nombre, motivo(res.error()))));
  pid = res->codigo;
  l.nuevo = true;
  creados.push_back(json{{"product_id", pid}, {"name", l.nombre}, {"barcode", barcode}});
  anotar(s, j, "product", json{{"product_id", pid}, {"name", l.nombre}});
  return pid;
}

// A line's percentages run from 0 to 100: a figure outside is refused by
// the argument's name, never taken as a VAT of 150 %.
std::optional<RespuestaHerramienta> porcentajeFueraDeRango(int n, const json& item) {
  for (const char* k : {"discount_per", "vat_per", "product_vat"}) {
    if (!item.contains(k)) continue;
    const double v = aiNumParam(item, k);
    if (!(v >= 0 && v <= 100))
      return aiToolError(fmt::format("el renglón {}: {} debe ser un porcentaje entre 0 y 100, y llegó {}", n, k,
                                     item[k].dump()));
  }
  return std::nullopt;
}

// 3-4. Line `n` of the items: its figures read, its product found or
// created, its amounts computed.
PasoCompra<aiLineaCompra> lineaDeCompra(Server& s, const SessionData& sess, Contexto& c, const json& item, int n,
                                        json& creados, ai::aiRunJournal* j) {
  if (!item.is_object()) return std::unexpected(aiToolError(fmt::format("el renglón {} no es un objeto válido", n)));
  aiLineaCompra l;
  l.nombre = aiStrParam(item, "name");
  // Every figure is read by the one reader of typed numbers; one that
  // cannot be read is refused, never taken as 0.
  for (const char* k : {"quantity", "qty", "rate", "discount_per", "vat_per", "product_vat"})
    if (!aiNumArg(item, k))
      return std::unexpected(aiToolError(fmt::format("el renglón {}: {}", n, aiNumeroIlegible(item, k))));
  if (auto no = porcentajeFueraDeRango(n, item)) return std::unexpected(std::move(*no));
  l.qty = aiNumParam(item, "quantity");
  if (!(l.qty > 0)) l.qty = aiNumParam(item, "qty");
  if (!(l.qty > 0) || !std::isfinite(l.qty))
    return std::unexpected(aiToolError(fmt::format("el renglón {} no trae cantidad mayor que cero (quantity)", n)));
  l.rate = aiNumParam(item, "rate");
  if (auto no = costoFueraDeRango(n, l.rate)) return std::unexpected(std::move(*no));
  auto pid = productoDeLinea(s, sess, c, item, n, l, creados, j);
  if (!pid) return std::unexpected(pid.error());
  l.pid = std::move(*pid);
  l.ultimo = l.nuevo ? 0 : ultimoCosto(s, sess, l.pid);
  l.batch = trim(aiStrParam(item, "batch_no"));
  l.expiry = trim(aiStrParam(item, "expiry_date"));
  l.discP = aiNumParam(item, "discount_per");
  l.conIva = item.is_object() && item.contains("vat_per");
  l.vatP = aiNumParam(item, "vat_per");
  return l;
}

// 6. The payments as (method, amount), amounts rounded to cents; a payment
// of zero or less is passed over, one without its method refused.
PasoCompra<std::vector<std::pair<std::int64_t, double>>> pagosDeCompra(const json& args) {
  std::vector<std::pair<std::int64_t, double>> pagos;
  int numeroPago = 0;
  if (!args.contains("payments") || !args["payments"].is_array()) return pagos;
  for (const auto& p : args["payments"]) {
    if (!p.is_object()) continue;
    ++numeroPago;
    if (!aiNumArg(p, "amount"))
      return std::unexpected(aiToolError(fmt::format("el pago {}: {}", numeroPago, aiNumeroIlegible(p, "amount"))));
    const double monto = round2(aiNumParam(p, "amount"));
    // An amount too large to be a number is refused, not read as nothing.
    if (!std::isfinite(monto) || std::fabs(monto) >= 1e12)
      return std::unexpected(aiToolError(fmt::format("el pago {} no trae un monto válido (amount).", numeroPago)));
    if (!(monto > 0)) continue;
    if (!aiEnteroArg(p, "method_id"))
      return std::unexpected(aiToolError(fmt::format("el pago {}: {}", numeroPago, aiEnteroIlegible(p, "method_id"))));
    const std::int64_t metodo = idDe(p, "method_id");
    if (metodo < 1)
      return std::unexpected(
          aiToolError("cada pago necesita method_id (el id del método de pago del sistema); sin él no se sabe de "
                      "qué cuenta sale el dinero."));
    pagos.emplace_back(metodo, monto);
  }
  return pagos;
}

// 8. The purchase as its typed document: the lines' figures, the VAT and
// the header's totals left to the contract, so the tool records what the
// purchase screen would for the same purchase.
DocumentoCompra documentoDeCompra(const json& args, const std::vector<aiLineaCompra>& lineas,
                                  const std::vector<std::pair<std::int64_t, double>>& pagos,
                                  const ProveedorCompra& prov, const std::string& fecha, double descuento) {
  DocumentoCompra d;
  for (const auto& l : lineas) {
    RenglonDocumentoCompra& r = d.lineas.emplace_back();
    r.producto = l.pid;
    r.cantidad = l.qty;
    r.precio = l.rate;
    r.descuentoPct = l.discP;
    r.ivaPct = l.conIva ? std::optional<double>(l.vatP) : std::optional<double>();
    r.lote = l.batch;
    r.vencimiento = l.expiry;
  }
  if (pagos.empty()) d.metodos.push_back("0");
  for (const auto& [metodo, monto] : pagos) {
    d.metodos.push_back(std::to_string(metodo));
    d.pagos.push_back(monto);
  }
  d.supplierID = prov.id;
  d.rif = prov.rif;
  d.fecha = fecha;
  d.factura = trim(aiStrParam(args, "chalan_no"));
  d.control = trim(aiStrParam(args, "control_no"));
  d.kind = CompraKind(aiStrParam(args, "document_kind"));
  d.notas = trim(aiStrParam(args, "details"));
  d.descuento = round2(descuento);
  return d;
}

// 10. A document already recorded, as the purchase path tells it.
std::string compraYaRegistrada(const json& respuesta) {
  return mustJSON(json{{"status", "duplicate"},
                       {"duplicate", true},
                       {"purchase_id", respuesta.value("purchase_id", json())},
                       {"purchase", respuesta.value("purchase", json())},
                       {"msg", respuesta.value("msg", json())},
                       {"note", "esa compra YA estaba registrada: no se creó otra. No vuelva a cargarla; si de verdad "
                                "es otra compra, cambie el número de factura o de control, o el tipo de documento."}});
}

// 12. The lines whose cost moved enough against the last purchase to warn.
json variacionesDePrecio(const std::vector<aiLineaCompra>& lineas) {
  json variaciones = json::array();
  for (const auto& l : lineas)
    if (auto v = aiVariacionPrecio(l.ultimo, l.rate))
      variaciones.push_back(json{{"product_id", l.pid},
                                 {"name", l.nombre},
                                 {"costo_anterior", v->anterior},
                                 {"costo_actual", v->actual},
                                 {"variacion_pct", v->pct},
                                 {"direccion", v->direccion}});
  return variaciones;
}

}  // namespace

std::optional<RespuestaHerramienta> aiRevisarCompra(const json& args) {
  const json* items = nullptr;
  if (args.is_object())
    if (auto it = args.find("items"); it != args.end() && it->is_array() && !it->empty()) items = &*it;
  if (!items) return aiToolError("items vacío: una compra necesita al menos un renglón con quantity y rate.");
  int n = 0;
  for (const auto& item : *items) {
    ++n;
    if (!item.is_object()) return aiToolError(fmt::format("el renglón {} no es un objeto válido", n));
    for (const char* k : {"quantity", "qty", "rate", "discount_per", "vat_per", "product_vat"})
      if (!aiNumArg(item, k)) return aiToolError(fmt::format("el renglón {}: {}", n, aiNumeroIlegible(item, k)));
    if (auto no = porcentajeFueraDeRango(n, item)) return no;
    double qty = aiNumParam(item, "quantity");
    if (!(qty > 0)) qty = aiNumParam(item, "qty");
    if (!(qty > 0) || !std::isfinite(qty))
      return aiToolError(fmt::format("el renglón {} no trae cantidad mayor que cero (quantity)", n));
    if (auto no = costoFueraDeRango(n, aiNumParam(item, "rate"))) return no;
  }
  if (!aiNumArg(args, "discount")) return aiToolError(aiNumeroIlegible(args, "discount"));
  if (auto p = pagosDeCompra(args); !p) return p.error();
  return std::nullopt;
}

// purchase.create, in steps whose numbers the helpers carry:
//   1. at least one item, and a company;
//   2. the supplier, found or created;
//   3-4. each line: its figures read, its product found or created;
//   5-6. the payments, never above the total the contract works out;
//   7. the date: the one given when it is a calendar date, else today;
//   8. the purchase's typed document;
//   9-10. a purchase already recorded is told, never saved twice;
//   11. the purchase number;
//   12. the lines whose cost moved;
//   13. journal and audit;
//   14. the answer.
Result<RespuestaHerramienta> aiToolPurchaseCreate(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal* j,
                                         ai::aiAgent agent) {
  // 1.
  const json* items = nullptr;
  if (args.is_object())
    if (auto it = args.find("items"); it != args.end() && it->is_array() && !it->empty()) items = &*it;
  if (!items) return aiToolError("items vacío: una compra necesita al menos un renglón con quantity y rate.");
  // The figures of every line are checked before a supplier or product is
  // looked for or created.
  if (auto no = aiRevisarCompra(args)) return *no;
  Contexto c = contextoDe(s, sess);
  db::DB base = dbForSession(s, &sess);
  if (!base) return aiToolError("sin base de datos para esta empresa");
  // 2.
  auto prov = proveedorDeCompra(s, sess, c, *base, args, j);
  if (!prov) return prov.error();
  // 3, 4.
  std::vector<aiLineaCompra> lineas;
  json creados = json::array();
  int n = 0;
  for (const auto& item : *items) {
    auto l = lineaDeCompra(s, sess, c, item, ++n, creados, j);
    if (!l) return l.error();
    lineas.push_back(std::move(*l));
  }
  // 5, 6. The payments, and the document's figures as the contract works
  // them out: what is paid may not pass the total.
  if (!aiNumArg(args, "discount")) return aiToolError(aiNumeroIlegible(args, "discount"));
  auto pagos = pagosDeCompra(args);
  if (!pagos) return pagos.error();
  // 7.
  const std::string fechaArg = aiStrParam(args, "date");
  const std::string fecha = (fechaArg.size() == 10 && esFechaCalendario(fechaArg)) ? fechaArg : today(s);
  // 8.
  const DocumentoCompra doc = documentoDeCompra(args, lineas, *pagos, *prov, fecha, aiNumParam(args, "discount"));
  auto cifras = cifrasDeCompraEnCurso(s, *base, doc);
  if (!cifras) return aiToolError(motivo(cifras.error()));
  const auto& tot = *cifras;
  double suma = 0;
  for (const auto& p : *pagos) suma += p.second;
  if (round2(suma) > tot.total)
    return aiToolError(fmt::format("los pagos ({}) superan el total de la compra ({})", dineroVe(suma, doc.moneda),
                                   dineroVe(tot.total, doc.moneda)));
  // 9. The purchase's own contract, as the screen's save reaches it: the
  // command "compras.compra" with its key and its duplicate fingerprint. A
  // document already recorded is told first: the same document from the
  // same agent would reach the command's key and be answered with the
  // stored purchase as if it were new, so a run loading it twice would
  // report and journal it twice.
  EmisorCompra emisor;
  emisor.empresa = trim(sess.TenantCode).empty() ? std::string("default") : trim(sess.TenantCode);
  emisor.usuario = sess.UserID;
  emisor.nivel = sess.UserLevel;
  emisor.ip = "ia";
  emisor.avisarDuplicada = true;
  auto res = registrarCompra(s, emisor, doc);
  if (!res) return aiToolError(motivo(res.error()));
  // 10. A purchase already registered is answered as such.
  if (res->duplicada) return compraYaRegistrada(res->respuesta);
  // 11.
  const std::int64_t compra = res->purchaseID;
  if (compra < 1)
    return aiToolError("la compra se guardó pero no se pudo recuperar su número; verifíquela en Gestionar Compras antes "
                       "de repetir la carga");
  // 12.
  json variaciones = variacionesDePrecio(lineas);
  // 13.
  const std::int64_t supplierID = prov->id;
  const auto renglones = static_cast<std::int64_t>(lineas.size());
  anotar(s, j, "purchase",
         json{{"purchase_id", compra}, {"supplier_id", supplierID}, {"total", tot.total}, {"items", renglones}});
  auditar(s, sess, agent, "product_purchase", std::to_string(compra),
          json{{"supplier_id", supplierID}, {"total", tot.total}, {"items", renglones}, {"fecha", fecha}});
  // 14.
  json out{{"status", "ok"},
           {"purchase_id", compra},
           {"supplier_id", supplierID},
           {"date", fecha},
           {"subtotal", tot.subtotal},
           {"discount", tot.descuento},
           {"vat", tot.iva},
           {"total", tot.total},
           {"paid", tot.pagado},
           {"due", tot.debe},
           {"items", renglones},
           {"note", "Compra registrada por el mismo camino que el formulario: stock, lote y asiento contable incluidos."}};
  if (prov->creado) out["supplier_created"] = true;
  if (!creados.empty()) out["productos_creados"] = std::move(creados);
  if (!variaciones.empty()) out["alerta_variacion_precio"] = std::move(variaciones);
  return mustJSON(out);
}

// ---------------------------------------------------------------- purchase.find

Result<RespuestaHerramienta> aiToolPurchaseFind(Server& s, const SessionData& sess, const json& args, ai::aiRunJournal*,
                                       ai::aiAgent) {
  // 1. The row limit, 25 by default and at most 100.
  std::int64_t limite = idDe(args, "limit");
  if (limite <= 0) limite = 25;
  if (limite > 100) limite = 100;
  // 2. Fixed conditions; every outside value is bound.
  std::string donde;
  db::Args valores;
  auto y = [&](std::string cond, db::Value v) {
    donde += donde.empty() ? " WHERE " : " AND ";
    donde += cond;
    valores.push_back(std::move(v));
  };
  if (const std::int64_t id = idDe(args, "supplier_id"); id > 0) y("p.supplier_id = ?", db::Value(id));
  if (const std::string nombre = aiStrParam(args, "supplier_name"); !nombre.empty())
    y("s.supplier_name LIKE ?", db::Value("%" + nombre + "%"));
  const auto documento = [](const char* col) {
    return fmt::format("REPLACE(REPLACE(UPPER(COALESCE(p.{}, '')), '-', ''), ' ', '') = ?", col);
  };
  if (const std::string f = aiStrParam(args, "chalan_no"); !f.empty()) y(documento("chalan_no"), db::Value(normalizaDoc(f)));
  if (const std::string f = aiStrParam(args, "control_no"); !f.empty()) y(documento("control_no"), db::Value(normalizaDoc(f)));
  if (const std::string d = aiStrParam(args, "date_from"); d.size() == 10 && esFechaCalendario(d))
    y("p.purchase_date >= ?", db::Value(d));
  if (const std::string d = aiStrParam(args, "date_to"); d.size() == 10 && esFechaCalendario(d))
    y("p.purchase_date <= ?", db::Value(d));
  // 3. Read the purchases.
  db::DB base = dbForSession(s, &sess);
  if (!base) return aiToolError("no se pudo consultar las compras: sin base de datos");
  auto filas = base->query(
      "SELECT p.purchase_id, CAST(p.purchase_date AS CHAR) AS fecha, p.supplier_id, "
      "COALESCE(s.supplier_name, '') AS proveedor, COALESCE(p.chalan_no, '') AS chalan_no, "
      "COALESCE(p.control_no, '') AS control_no, COALESCE(p.document_kind, 'factura') AS document_kind, "
      "p.grand_total_amount, p.paid_amount, p.due_amount FROM product_purchase p "
      "LEFT JOIN supplier_information s ON s.supplier_id = p.supplier_id" +
          donde + fmt::format(" ORDER BY p.id DESC LIMIT {}", limite),
      valores);
  if (!filas) return aiToolError("no se pudo consultar las compras: " + filas.error().message());
  // 4. One entry per purchase, with its kind's label.
  json compras = json::array();
  for (const auto& f : *filas) {
    const std::string kind = CompraKind(f["document_kind"].text());
    const std::string etiqueta = kind == "orden"           ? "Orden de compra"
                                 : kind == "nota_entrega"  ? "Nota de entrega"
                                 : kind == "sin_documento" ? "Sin documento"
                                                           : "Factura";
    compras.push_back(json{{"purchase_id", f["purchase_id"].integer()},
                           {"date", f["fecha"].text()},
                           {"supplier_id", f["supplier_id"].integer()},
                           {"supplier", f["proveedor"].text()},
                           {"chalan_no", f["chalan_no"].text()},
                           {"control_no", f["control_no"].text()},
                           {"document_kind", kind},
                           {"kind_label", etiqueta},
                           {"total", dosDecimales(f["grand_total_amount"].real())},
                           {"paid", dosDecimales(f["paid_amount"].real())},
                           {"due", dosDecimales(f["due_amount"].real())}});
  }
  // 5. Answer with the count.
  const auto cuantas = compras.size();
  json out{{"status", "ok"},
           {"count", cuantas},
           {"compras", std::move(compras)},
           {"nota", "Esta es la lista de lo que YA está registrado. Si la compra que va a cargar aparece aquí, NO la "
                    "cargue otra vez: el sistema la rechazará. Mismo proveedor, mismos renglones y los mismos números "
                    "de factura y control son la misma compra; con otro número de factura u orden es otra compra "
                    "distinta."}};
  if (cuantas == 0)
    out["note"] = "No hay compras registradas con esos datos: no debería haber duplicado al cargarla, si la clasifica igual.";
  return mustJSON(out);
}

}  // namespace kovra::web
