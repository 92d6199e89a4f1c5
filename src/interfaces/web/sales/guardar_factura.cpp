// The invoice's road to the single writer, shared by its doors: the command
// "facturacion.factura" carries either the page's posted form or a document
// a door read itself (the JSON API), and both are read back here, by the
// submitting thread or, after a restart, from the journal's copy. The
// document is kept whole in the journal, every figure left out kept as left
// out, so a replay issues what the first reading would have issued.
#include "interfaces/web/sales/invoice_command.h"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/text.h"
#include "lib/json/json.h"

namespace kovra::web {

namespace {

using ojson = nlohmann::ordered_json;

ojson opcional(const std::optional<double>& v) { return v ? ojson(*v) : ojson(nullptr); }

ojson documentoJSON(const DocumentoFactura& d) {
  ojson lineas = ojson::array();
  for (const auto& l : d.lineas)
    lineas.push_back({{"producto", l.producto},
                      {"descripcion", l.descripcion},
                      {"cantidad", l.cantidad},
                      {"precio", l.precio},
                      {"descuentoPct", l.descuentoPct},
                      {"descuento", opcional(l.descuento)},
                      {"total", opcional(l.total)},
                      {"ivaPct", opcional(l.ivaPct)},
                      {"iva", opcional(l.iva)}});
  return {{"customerID", d.customerID},   {"rif", d.rif},
          {"lineas", std::move(lineas)},  {"saleType", d.saleType},
          {"paid", d.paid},               {"due", d.due},
          {"payCodes", d.payCodes},       {"payAmounts", d.payAmounts},
          {"multipay", d.multipay},       {"total", opcional(d.total)},
          {"totalVat", opcional(d.totalVat)}, {"totalDiscount", opcional(d.totalDiscount)},
          {"invoiceDiscount", d.invoiceDiscount}, {"shipping", d.shipping},
          {"totalTax", d.totalTax},       {"previous", d.previous},
          {"moneda", d.moneda},           {"warehouse", d.warehouse},
          {"borrador", d.borrador},       {"detalles", d.detalles}};
}

// The journal's copy of a document, read strictly: a member of the wrong
// type is a damaged record, refused with the reason rather than issued as
// another invoice.
struct LectorDocumento {
  std::string error;
  template <class T>
  void leer(const nlohmann::json& o, const char* k, T& out) {
    auto it = o.find(k);
    if (it == o.end()) return;
    try {
      out = it->get<T>();
    } catch (const nlohmann::json::exception&) {
      if (error.empty()) error = k;
    }
  }
  void leer(const nlohmann::json& o, const char* k, std::optional<double>& out) {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return out.reset();
    if (!it->is_number()) {
      if (error.empty()) error = k;
      return;
    }
    out = it->get<double>();
  }
};

Result<DocumentoFactura> leerDocumentoJSON(const nlohmann::json& j) {
  const auto danado = [](std::string_view k) {
    return std::unexpected(Error("parámetros de la factura: el documento tiene «" + std::string(k) + "» dañado"));
  };
  if (!j.is_object()) return danado("Documento");
  DocumentoFactura d;
  LectorDocumento l;
  l.leer(j, "customerID", d.customerID);
  l.leer(j, "rif", d.rif);
  if (auto it = j.find("lineas"); it != j.end()) {
    if (!it->is_array()) return danado("lineas");
    for (const auto& x : *it) {
      if (!x.is_object()) return danado("lineas");
      RenglonDocumento r;
      l.leer(x, "producto", r.producto);
      l.leer(x, "descripcion", r.descripcion);
      l.leer(x, "cantidad", r.cantidad);
      l.leer(x, "precio", r.precio);
      l.leer(x, "descuentoPct", r.descuentoPct);
      l.leer(x, "descuento", r.descuento);
      l.leer(x, "total", r.total);
      l.leer(x, "ivaPct", r.ivaPct);
      l.leer(x, "iva", r.iva);
      d.lineas.push_back(std::move(r));
    }
  }
  l.leer(j, "saleType", d.saleType);
  l.leer(j, "paid", d.paid);
  l.leer(j, "due", d.due);
  l.leer(j, "payCodes", d.payCodes);
  l.leer(j, "payAmounts", d.payAmounts);
  l.leer(j, "multipay", d.multipay);
  l.leer(j, "total", d.total);
  l.leer(j, "totalVat", d.totalVat);
  l.leer(j, "totalDiscount", d.totalDiscount);
  l.leer(j, "invoiceDiscount", d.invoiceDiscount);
  l.leer(j, "shipping", d.shipping);
  l.leer(j, "totalTax", d.totalTax);
  l.leer(j, "previous", d.previous);
  l.leer(j, "moneda", d.moneda);
  l.leer(j, "warehouse", d.warehouse);
  l.leer(j, "borrador", d.borrador);
  l.leer(j, "detalles", d.detalles);
  if (!l.error.empty()) return danado(l.error);
  return d;
}

}  // namespace

std::string paramsFacturaDeDocumento(const DocumentoFactura& doc, const EnvioFactura& e) {
  const std::string usuario = e.usuario.empty() ? std::string("1") : e.usuario;
  ojson j{{"Tenant", e.empresa}, {"UserID", e.usuario}, {"UserLevel", e.nivel}, {"CreateBy", usuario},
          {"IP", e.ip},          {"Fecha", trim(e.fecha)}, {"Documento", documentoJSON(doc)}};
  // A door's text that is not UTF-8 is refused before it gets here; replacing
  // keeps the dump total.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<FacturaEnviada> leerComandoFactura(std::string_view json) {
  auto leido = kovra::json::parse(json);
  if (leido && leido->is_object() && leido->contains("Documento")) {
    const nlohmann::json& j = *leido;
    const auto texto = [&](const char* k) {
      auto it = j.find(k);
      return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
    };
    FacturaEnviada l;
    ASSIGN_OR_RETURN(l.doc, leerDocumentoJSON(j["Documento"]));
    l.empresa = trim(texto("Tenant")).empty() ? std::string("default") : trim(texto("Tenant"));
    l.usuario = texto("UserID").empty() ? std::string("1") : texto("UserID");
    l.fecha = trim(texto("Fecha"));
    return l;
  }
  // The page's form as it was posted (a record written by an earlier
  // version reads the same), read by the form's own reader.
  ASSIGN_OR_RETURN(const auto p, leerParamsFactura(json));
  FacturaEnviada l;
  l.empresa = trim(p.Tenant).empty() ? std::string("default") : std::string(trim(p.Tenant));
  l.usuario = p.UserID.empty() ? std::string("1") : p.UserID;
  l.fecha = trim(p.Form.get("invoice_date"));
  ASSIGN_OR_RETURN(l.doc, leerDocumentoFactura(p.Form));
  return l;
}

Result<FacturaGuardada> enviarComandoFactura(Server& s, db::Executor& q, const EnvioFactura& envio,
                                             std::string parametros, FacturaEnviada leida) {
  const std::string issuer = envio.usuario.empty() ? std::string("1") : envio.usuario;
  orchestrator::Entrada e;
  e.Empresa = envio.empresa;
  e.Tabla = "invoice";
  e.Clave = envio.clave;
  e.Modulo = "facturacion";
  e.Usuario = issuer;
  e.IP = envio.ip;
  e.Accion = "create";
  const auto enviada = std::make_shared<const FacturaEnviada>(std::move(leida));
  e.Leido = enviada;
  // Made by this door's own writers (formularioComandoJSON,
  // paramsFacturaDeDocumento): JSON of a fixed, shallow shape.
  e.ParametrosComprobados = true;
  orchestrator::Contexto ctx{std::nullopt, envio.cancelacion};
  auto res = escribirComando(s, ctx, "facturacion.factura", parametros, std::move(e));
  // A refusal keeps its own status and text, without the writer's prefix.
  if (!res) {
    if (const Error* v = find(res.error(), ErrorKind::Validation)) return std::unexpected(*v);
    return std::unexpected(res.error());
  }
  FacturaGuardada g;
  g.duplicado = res->Duplicado;
  // The issued invoice as the contract gave it.
  if (const FacturaEmitida* f = enviada->emitida.tras(*res)) {
    g.emitida = *f;
    return g;
  }
  // A repeat is answered with the numbers of the invoice the first save
  // wrote. It is issued either way: a failed read says so, not that it
  // failed to be saved.
  auto fila = q.queryRow("SELECT invoice, control_no, igtf_amount, is_draft FROM invoice WHERE id = ?",
                         {res->RegistroID});
  if (!fila) return std::unexpected(fila.error().wrapped("La factura quedó registrada pero no se pudo releer: "));
  if (!*fila) return std::unexpected(Error("La factura quedó registrada pero no se pudo releer."));
  const auto& f = **fila;
  g.emitida.rowID = res->RegistroID;
  g.emitida.numero = f["invoice"].integer();
  g.emitida.controlNo = f["control_no"].text();
  g.emitida.igtf = f["igtf_amount"].real();
  g.emitida.draft = f["is_draft"].text();
  return g;
}

Result<FacturaGuardada> guardarFactura(Server& s, db::Executor& q, const DocumentoFactura& doc,
                                       const EnvioFactura& e) {
  FacturaEnviada leida;
  leida.doc = doc;
  leida.empresa = trim(e.empresa).empty() ? std::string("default") : trim(e.empresa);
  leida.usuario = e.usuario.empty() ? std::string("1") : e.usuario;
  leida.fecha = trim(e.fecha);
  return enviarComandoFactura(s, q, e, paramsFacturaDeDocumento(doc, e), std::move(leida));
}

}  // namespace kovra::web
