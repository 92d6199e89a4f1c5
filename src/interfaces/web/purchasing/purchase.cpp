// Purchases: POST /purchase/save submits the command "compras.compra" and
// waits; the orchestrator's single writer replays the form into comprarConTx
// inside the command's transaction. Everything the purchase checks (the
// supplier, the lines, duplicates) is read in that same transaction, so what
// was checked is what the purchase is written against, and a refusal
// anywhere leaves nothing behind.
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/comandos.h"
#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/frame/settings.h"
#include "interfaces/web/inventory/inventory.h"
#include "interfaces/web/ledger/ledger.h"
#include "interfaces/web/purchasing/purchase.h"
#include "interfaces/web/purchasing/purchase_fingerprint.h"
#include "interfaces/web/purchasing/purchase_inbox.h"
#include "interfaces/web/purchasing/purchase_lines.h"
#include "interfaces/web/purchasing/purchasing.h"
#include "interfaces/web/sales/sales.h"
#include "lib/core/text.h"
#include "lib/http/response.h"
#include "lib/logger/logger.h"
#include "services/audit/chain.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

std::int64_t enteroBase10(std::string_view text, bool* ok = nullptr) {
  const std::string t = trim(text);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  const bool bien = !t.empty() && ec == std::errc() && p == t.data() + t.size();
  if (ok) *ok = bien;
  return bien ? v : 0;
}

// A typed amount is blank (0) or a decimal number, with "," as thousands
// separator; anything else is refused rather than read as 0.
bool montoLegible(std::string_view text) {
  std::string t;
  for (char c : trim(text))
    if (c != ',') t += c;
  if (t.empty()) return true;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  bool digito = false, punto = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') digito = true;
    else if (t[i] == '.' && !punto) punto = true;
    else return false;
  }
  return digito;
}

constexpr const char* kCamposMonto[] = {"grand_total_price", "paid_amount", "due_amount", "total_vat_amnt",
                                        "discount", "total_discount", "product_quantity", "product_rate",
                                        "total_price", "discount_per", "discountvalue", "vatpercent", "vatvalue",
                                        "pamount_by_method"};

struct Pata {
  std::int64_t Cuenta = 0;
  double Importe = 0;
  std::string Vtype;
  int SubType = 0;
  std::optional<std::int64_t> SubCode;
};

void refusar(http::Response& w, std::string_view msg, int status) { jsonError(w, msg, status); }

}  // namespace

void comprarConTx(Server& s, http::Response& w, http::Request& r, db::Tx& tx) {
  // 1
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const http::Values& form = r.form();
  for (const char* campo : kCamposMonto)
    for (const auto& v : form.all(campo))
      if (!montoLegible(v)) return refusar(w, fmt::format("El campo {} no es un número: «{}»", campo, v.substr(0, 40)), 400);
  auto sc = scopeOf(r);
  std::string user = (sc && sc->sess && !sc->sess->UserID.empty()) ? sc->sess->UserID : "1";
  // 2 The supplier must exist: read in the transaction, so a supplier
  // deleted meanwhile is never written against.
  const std::int64_t supplierID = enteroBase10(form.get("supplier_id"));
  if (supplierID == 0) return refusar(w, "Proveedor inválido", 400);
  {
    auto ex = tx.scalar("SELECT COUNT(*) FROM supplier_information WHERE supplier_id = ?", {supplierID});
    if (!ex) return jsonErrorDe(w, ex.error(), 500);
    if (!*ex || (**ex).integer() == 0) return refusar(w, "Proveedor inválido", 400);
  }
  // 3
  if (form.all("product_id").empty()) return refusar(w, "Agregue al menos un producto", 400);
  // 4
  const auto& metodos = form.all("multipaytype");
  const auto& montos = form.all("pamount_by_method");
  // Amounts are stored in cents, as the vouchers post them.
  const double G = round2(parseMoney(form.get("grand_total_price")));
  const double P = round2(parseMoney(form.get("paid_amount")));
  const double D = round2(parseMoney(form.get("due_amount")));
  const double V = round2(parseMoney(form.get("total_vat_amnt")));
  const double descuento = round2(parseMoney(form.get("discount")));
  const double descuentoTotal = round2(parseMoney(form.get("total_discount")));
  for (double v : {G, P, D, V, descuento, descuentoTotal})
    if (!std::isfinite(v) || std::fabs(v) >= 1e12) return refusar(w, "Los totales de la compra están fuera de rango", 400);
  std::vector<double> pagos;
  for (const auto& m : montos) pagos.push_back(round2(parseMoney(m)));
  // 5
  auto roles = predefineAccountTx(s, tx);
  if (!roles) return jsonErrorDe(w, roles.error(), 500);
  // 6, 7
  auto lines = renglonesDeCompra(tx, form);
  if (!lines) return refusar(w, lines.error().message(), 400);
  if (auto st = resolverDestinosCompra(s, r, tx, *roles, *lines); !st) return refusar(w, st.error().message(), 400);
  // The header's figures must agree with the lines and with each other: they
  // are what the vouchers post and what the supplier is owed.
  {
    std::vector<double> totales;
    for (const auto& l : *lines) totales.push_back(l.Total);
    const bool conPagos = !montos.empty() && !(metodos.empty() ? false : metodos.front() == "0");
    CifrasCompra c{G, V, descuento, P, D, conPagos ? &pagos : nullptr};
    if (auto st = cuadreDeCompra(totales, c); !st) return refusar(w, st.error().message(), 400);
  }
  // 8
  const std::string K = CompraKind(form.get("document_kind"));
  const std::string C = trim(form.get("control_no"));
  const std::string N = trim(form.get("chalan_no"));
  if (K == "factura" && N.empty() && V > 0)
    return refusar(w,
                   "Esta compra va clasificada como FACTURA y trae IVA, pero no tiene número de factura del proveedor: "
                   "sin el número no hay crédito fiscal que declarar ni retención que respaldar. Escríbalo, o "
                   "clasifíquela como nota de entrega / orden de compra si todavía no llegó la factura.",
                   400);
  // 9 The duplicate check and its audit row both go through the command's
  // transaction: the audit service's own transaction would wait on this
  // one's write lock.
  const std::string H = hashDeCompra(supplierID, form.get("supplier_rif"), K, C, N, G, compraLineasDeFormulario(form));
  if (auto hallada = compraExistente(tx, H, supplierID, C, N, K)) {
    const std::string registro = std::to_string((*hallada)["purchase_id"].get<std::int64_t>());
    nlohmann::ordered_json nuevo{{"supplier_id", supplierID}, {"chalan_no", N}, {"control_no", C},
                                 {"document_kind", K},        {"total", G}};
    const std::string ip = clientIP(&r);
    audit::FilaAuditoria fila{user, ip, "duplicate_blocked", "Compras", "product_purchase", registro, "",
                              nuevo.dump()};
    if (auto a = audit::appendAuditTx(tx, claveAuditoria(s), fila, now(s)); !a)
      KLOG("compras: no se pudo registrar el duplicado bloqueado: {}", a.error().message());
    return writeJSON(w, compraDuplicadaRespuesta(*hallada));
  }
  // 10
  double S = 0;
  for (double m : pagos) S += m;
  if (montos.empty()) S = P;
  const std::string primerMetodo = metodos.empty() ? "0" : metodos.front();
  // 11
  auto maxNum = tx.scalar("SELECT COALESCE(MAX(purchase_id), 0) FROM product_purchase");
  if (!maxNum) return jsonErrorDe(w, maxNum.error(), 500);
  const std::int64_t numero = (*maxNum ? (**maxNum).integer() : 0) + 1;
  // 12
  int paymentType = 1, isCredit = 1;
  if (primerMetodo != "0") {
    isCredit = 0;
    const std::int64_t pt = enteroBase10(primerMetodo);
    paymentType = pt < 1 ? 1 : static_cast<int>(pt);
  }
  // 13 The official rate of the purchase's day. A day without a rate gives
  // rate 0 and no dollar figure: an invented rate of 1 would state the
  // bolívares as dollars.
  std::string moneda = trim(form.get("currency_code"));
  if (moneda.empty()) moneda = "VES";
  std::string fecha = trim(form.get("purchase_date"));
  const std::string fechaCompra = fecha.empty() ? today(s) : form.get("purchase_date");
  double R = 0;
  if (moneda == "VES" || moneda == "USD")
    if (auto t = ObtenerTasaHoy(s, tx, fechaCompra, "USD"); t && t->tasa > 0) R = t->tasa;
  double usd = 0;
  if (moneda == "VES")
    usd = (G > 0 && R > 0) ? round2(G / R) : 0;
  else if (moneda == "USD")
    usd = G;
  std::string almacen = trim(form.get("warehouse_id"));
  const std::string rif = NormalizeRIF(form.get("supplier_rif"));
  // 14
  auto ins = tx.exec(
      "INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, "
      "total_discount, invoice_discount, total_vat_amnt, purchase_date, purchase_details, status, payment_type, "
      "is_credit, control_no, supplier_rif, warehouse_id, currency_code, exchange_rate, total_amount_usd, "
      "document_kind, purchase_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {numero, N, supplierID, G, P, D, descuento, descuentoTotal, V,
       fechaCompra, form.get("purchase_details"), paymentType, isCredit, C,
       rif.empty() ? db::Value() : db::Value(rif), almacen.empty() ? std::string("WH-MAIN") : almacen, moneda, R, usd,
       K, H});
  if (!ins) {
    if (compraEsDuplicadoDeClave(&ins.error()))
      if (auto hallada = compraExistente(tx, H, supplierID, C, N, K)) return writeJSON(w, compraDuplicadaRespuesta(*hallada));
    return jsonErrorDe(w, ins.error(), 500);
  }
  // 15
  auto cuenta = cuentaProveedorTx(s, tx, supplierID, user);
  if (!cuenta) return jsonErrorDe(w, cuenta.error(), 500);
  const std::int64_t A = cuenta->HeadCode;
  const std::optional<std::int64_t> subcode =
      cuenta->SubcodeOK ? std::optional<std::int64_t>(cuenta->SubcodeID) : std::nullopt;
  // 16
  if (V > 0 && roles->PurchaseVatCode == 0)
    return refusar(w,
                   "La compra tiene IVA y no hay cuenta de IVA crédito fiscal asignada. Asígnela en Configuración → "
                   "Cuentas por defecto (papel «IVA crédito fiscal (compras)»).",
                   400);
  // 17
  double B = round2(G - V);
  if (B < 0) B = 0;
  std::vector<double> totales;
  for (const auto& l : *lines) totales.push_back(l.Total);
  const auto partes = repartirImporte(totales, B);
  std::vector<std::pair<std::int64_t, double>> debitos;
  for (std::size_t i = 0; i < lines->size(); ++i)
    if (partes[i] > 0) debitos.emplace_back((*lines)[i].Destino.Cuenta, partes[i]);
  if (V > 0) debitos.emplace_back(roles->PurchaseVatCode, V);
  // 18
  std::vector<Pata> creditos;
  auto proveedor = [&](double x) { creditos.push_back({A, x, "JV", 4, subcode}); };
  if (!montos.empty() && primerMetodo == "0") {
    proveedor(G);
  } else if (!montos.empty()) {
    for (std::size_t i = 0; i < metodos.size(); ++i) {
      const double x = i < pagos.size() ? pagos[i] : 0;
      std::int64_t cta = 0;
      auto row = tx.scalar("SELECT coa_id FROM payment_method WHERE id = ? AND is_active = 1",
                           {enteroBase10(metodos[i])});
      if (row && *row) cta = (**row).integer();
      creditos.push_back({cta > 0 ? cta : roles->CashCode, x, "DV", 0, std::nullopt});
    }
    if (D > 0) proveedor(D);
  } else if (G > 0) {
    if (S > 0) creditos.push_back({roles->CashCode, S, "DV", 0, std::nullopt});
    if (D > 0) proveedor(D);
  }
  // 18b Money paid from a bank's account leaves that bank's book too, so
  // the book keeps agreeing with the bank's ledger head.
  const std::string referencia = std::to_string(numero);
  for (const auto& c : creditos) {
    if (c.Vtype != "DV" || !(c.Importe > 0) || debitos.empty()) continue;
    auto banco = tx.scalar(
        "SELECT b.bank_id FROM acc_coa a JOIN bank_information b ON b.bank_id = a.bank_id "
        "WHERE a.HeadCode = ? AND a.bank_id IS NOT NULL AND a.bank_id <> '' ORDER BY b.id LIMIT 1",
        {c.Cuenta});
    if (!banco) return jsonErrorDe(w, banco.error(), 500);
    if (!*banco) continue;
    auto ins = tx.exec(
        "INSERT INTO bank_transaction (bank_id, date, transaction_type, amount, reference, description, created_by, "
        "created_at) VALUES (?,?,?,?,?,?,?,?)",
        {(**banco).text(), fechaCompra, "withdraw", c.Importe, "PUR-" + referencia,
         fmt::format("Pago de compra #{}", numero), user, now(s)});
    if (!ins) return jsonErrorDe(w, ins.error(), 500);
  }
  // 19
  std::vector<std::string> vouchers;
  if (!debitos.empty()) {
    std::vector<double> pesos;
    for (const auto& d : debitos) pesos.push_back(d.second);
    for (const auto& c : creditos) {
      if (!(c.Importe > 0)) continue;
      const auto reparto = repartirImporte(pesos, c.Importe);
      auto vno = nextVoucherNoTx(tx, c.Vtype);
      if (!vno) return jsonErrorDe(w, vno.error(), 500);
      vouchers.push_back(*vno);
      for (std::size_t i = 0; i < debitos.size(); ++i) {
        if (reparto[i] == 0) continue;
        VoucherRow row;
        row.VNo = *vno;
        row.Vtype = c.Vtype;
        row.ReferenceNo = referencia;
        row.COAID = debitos[i].first;
        row.RevCodde = c.Cuenta;
        row.Narration = "Purchase Voucher";
        row.LedgerComment = "Purchase Voucher for supplier";
        row.Debit = reparto[i];
        row.SubType = c.SubType;
        row.SubCode = c.SubCode;
        if (auto st = insertVoucherRowTx(s, r, tx, user, row); !st) return jsonErrorDe(w, st.error(), 500);
      }
    }
  }
  // 20
  for (const auto& l : *lines) {
    const bool mueve = l.Destino.MueveStock;
    auto det = tx.exec(
        "INSERT INTO product_purchase_details (purchase_detail_id, purchase_id, product_id, quantity, rate, batch_id, "
        "expiry_date, total_amount, discount, discount_amnt, vat_amnt_per, vat_amnt, status, item_type, coa_id, "
        "warehouse_id, concept) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)",
        {generator(15), numero, l.ProductID, l.Qty, l.Rate, l.Batch,
         l.Expiry.empty() ? db::Value() : db::Value(l.Expiry), l.Total, l.DiscP, l.Disc, l.VatP, l.VatV, l.Tipo,
         (l.Tipo == "servicio" && l.Destino.Cuenta > 0) ? db::Value(l.Destino.Cuenta) : db::Value(),
         mueve ? l.Almacen : std::string(), l.Concepto});
    if (!det) return jsonErrorDe(w, det.error(), 500);
    if (mueve)
      if (auto st = insertarMovimientoCompra(tx, l.ProductID, l.Almacen, numero, fechaCompra, l.Qty, l.Rate); !st)
        return jsonErrorDe(w, st.error(), 500);
    if (!l.ProductID.empty() && l.Tipo != "servicio") {
      const std::string precio = fmt::format("{:.2f}", l.Rate);
      (void)tx.exec("UPDATE supplier_product SET supplier_price = ? WHERE product_id = ? AND supplier_id = ?",
                    {precio, l.ProductID, supplierID});
      auto hay = tx.scalar("SELECT COUNT(*) FROM supplier_product WHERE product_id = ? AND supplier_id = ?",
                           {l.ProductID, supplierID});
      if (hay && *hay && (**hay).integer() == 0)
        (void)tx.exec("INSERT INTO supplier_product (product_id, products_model, supplier_id, supplier_price) "
                      "VALUES (?, '', ?, ?)",
                      {l.ProductID, supplierID, precio});
    }
  }
  // 21 Only this purchase's own vouchers are approved: the reference number
  // is shared with other kinds of documents, so the purchase approves each
  // voucher number it took rather than everything pending under it.
  if (auto st = settingsFor(s, r); st && st->Web.IsAutoapprove == 1) {
    if (auto ap = aprobarVouchersTx(tx, vouchers, user); !ap)
      return refusar(w, "La compra se guardó pero sus asientos no se autoaprobaron: " + ap.error().message(), 409);
  }
  // 22
  nlohmann::ordered_json out{{"status", 1}, {"msg", "Compra registrada"}, {"purchase_id", numero}};
  writeJSON(w, out);
}


std::string claveComandoCompra(std::string_view userID, const http::Values& form) {
  std::string datos(userID);
  datos += '|';
  datos += form.encode();
  return "compras:" + sha256Hex(datos);
}

Result<orchestrator::SalidaEjecutor> ejecutarComandoCompra(Server& s, db::Tx& tx, const orchestrator::Entrada& e) {
  auto pr = leerParamsCompra(e.Parametros);
  if (!pr) return std::unexpected(pr.error());
  auto& p = *pr;
  auto body = repetirFormulario(s, p, "/purchase/save",
                                [&](http::Response& w, http::Request& req) { comprarConTx(s, w, req, tx); });
  if (!body) return std::unexpected(body.error());
  orchestrator::SalidaEjecutor out;
  auto j = kovra::json::parseOrDiscarded(*body);
  if (j.is_object() && j.contains("purchase_id") && j["purchase_id"].is_number_integer())
    out.registroID = j["purchase_id"].get<std::int64_t>();
  out.salida = std::move(*body);
  return out;
}

void purchaseSave(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión requerida", 401);
  const std::string user = sess->UserID.empty() ? "1" : sess->UserID;
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  auto sc = scopeOf(r);
  const std::string empresa = (sc && !sc->tenant.empty()) ? sc->tenant : "default";
  paramsCompra p;
  p.Form = r.form();
  p.Tenant = empresa;
  p.UserID = sess->UserID;
  p.UserLevel = sess->UserLevel;
  p.CreateBy = user;
  p.IP = clientIP(&r);
  orchestrator::Entrada e;
  e.Empresa = empresa;
  e.Tabla = "product_purchase";
  e.Clave = claveComandoCompra(user, p.Form);
  e.Modulo = "compras";
  e.Usuario = user;
  e.IP = p.IP;
  e.Accion = "create";
  orchestrator::Contexto ctx{std::nullopt, r.stopToken()};
  auto res = escribirComando(s, ctx, "compras.compra", paramsCompraJSON(p), std::move(e));
  if (!res) {
    if (const Error* v = find(res.error(), ErrorKind::Validation)) return jsonError(w, v->message(), v->status());
    return jsonErrorDe(w, res.error(), 500);
  }
  auto out = kovra::json::parseOrDiscarded(res->Salida);
  if (!out.is_object()) return jsonError(w, "La compra entró pero su respuesta no se pudo leer.", 500);
  // 8 A purchase made from a received document links it, also when the
  // reply is that of an older purchase of the same document.
  if (const std::int64_t inbox = enteroBase10(p.Form.get("inbox_id")); inbox > 0)
    if (auto it = out.find("purchase_id"); it != out.end() && it->is_number_integer())
      inboxVincular(s, r, inbox, it->get<std::int64_t>());
  writeJSON(w, out);
}

void purchaseDupCheck(Server& s, http::Request& r, http::Response& w) {
  if (auto st = r.parseForm(); !st) return jsonErrorDe(w, st.error(), 400);
  const auto h = hashDeCompraDelFormulario(r.form());
  db::DB base = dbFor(s, r);
  if (!base) return jsonError(w, "Base de datos no disponible", 500);
  if (auto hallada = compraExistente(*base, h.hash, h.supplierID, h.control, h.factura, h.kind))
    return writeJSON(w, compraDuplicadaRespuesta(*hallada));
  writeJSON(w, nlohmann::ordered_json{{"status", 1}, {"duplicate", false}, {"document_kind", h.kind}});
}

void registerPurchaseRoutes(Server& s) {
  ruta(s, "GET /purchase/list", purchaseList);
  ruta(s, "/purchase/list/data", purchaseListData);
  ruta(s, "GET /purchase/add", purchaseForm);
  ruta(s, "GET /purchase/edit/{id}", purchaseEdit);
  ruta(s, "POST /purchase/save", purchaseSave);
  ruta(s, "POST /purchase/dup-check", purchaseDupCheck);
  ruta(s, "POST /purchase/delete/{id}", purchaseDelete);
  ruta(s, "GET /purchase/details/{id}", purchaseDetails);
}

void registerPurchasingCommands(Server& s) {
  comandoConSalida(s, "compras.compra",
                   [&s](const orchestrator::Contexto&, db::Tx& tx, const orchestrator::Entrada& e) {
                     return ejecutarComandoCompra(s, tx, e);
                   });
}

}  // namespace kovra::web
