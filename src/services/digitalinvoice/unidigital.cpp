#include "services/digitalinvoice/unidigital.h"

#include <fmt/format.h>
#include "lib/json/json.h"

namespace kovra::digitalinvoice {

using nlohmann::json;

namespace {

bool es2xx(int st) { return st >= 200 && st < 300; }

// A 4xx answer (but a time-out or a rate limit, which say nothing about the
// document) means the printer did not take the request.
bool esNegativa(int st) { return st >= 400 && st < 500 && st != 408 && st != 429; }

Result<json> decodificar(const std::string& cuerpo) {
  json j = kovra::json::parseOrDiscarded(cuerpo);
  if (j.is_discarded()) return fail("respuesta de Unidigital ilegible (no es JSON)");
  return j;
}

}  // namespace

namespace {

// Unidigital answers small JSON documents, never a file.
Red redJSON(Red r) {
  r.maxRespuesta = std::min<std::size_t>(r.maxRespuesta, 2u << 20);
  return r;
}

class UnidigitalProvider final : public DigitalInvoiceProvider {
 public:
  UnidigitalProvider(ProviderConfig cfg, Red red)
      : cfg_(std::move(cfg)), red_(redJSON(std::move(red))), client_(cfg_.BaseURL, cfg_.BearerToken, red_) {}
  void ActualizarConfig(const ProviderConfig& cfg) override {
    cfg_ = cfg;
    client_ = HTTPClient(cfg_.BaseURL, cfg_.BearerToken, red_);
  }
  std::string Codigo() const override { return "unidigital"; }
  std::string Nombre() const override { return "Unidigital"; }
  ProviderConfig Config() const override { return cfg_; }
  [[nodiscard]] Status Ping(const Contexto& ctx) override;
  [[nodiscard]] Result<std::vector<Serie>> ListarSeries(const Contexto& ctx) override;
  [[nodiscard]] Result<std::vector<MetodoPago>> ListarMetodosPago(const Contexto&) override;
  [[nodiscard]] Result<ResultadoEmision> Emitir(const Contexto& ctx, const DatosDocumento& doc) override;
  [[nodiscard]] Result<std::optional<ResultadoEmision>> Conciliar(const Contexto& ctx,
                                                                  const DatosDocumento& doc) override;
  [[nodiscard]] Status Anular(const Contexto&, std::int64_t) override { return fail("no implementado"); }
  [[nodiscard]] Result<DocumentoConsulta> Consultar(const Contexto&, const std::string&) override {
    return fail("no implementado");
  }
  [[nodiscard]] Result<DocumentoConsulta> ConsultarPorNroControl(const Contexto&, std::int64_t) override {
    return fail("no implementado");
  }
  [[nodiscard]] Result<DocumentoConsulta> UltimoDocumento(const Contexto&, const DocumentType&,
                                                          const std::string&) override {
    return fail("no implementado");
  }

 private:
  ProviderConfig cfg_;
  Red red_;
  HTTPClient client_;
};

}  // namespace

std::unique_ptr<DigitalInvoiceProvider> nuevoUnidigital(const ProviderConfig& cfg, const Red& red) {
  return std::make_unique<UnidigitalProvider>(cfg, red);
}

Status UnidigitalProvider::Ping(const Contexto& ctx) {
  // Any HTTP answer counts: the request could be made, sent and read.
  auto r = client_.Do(ctx, "GET", "/series/list", nullptr);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::vector<Serie>> UnidigitalProvider::ListarSeries(const Contexto& ctx) {
  ASSIGN_OR_RETURN(auto r, client_.Do(ctx, "POST", "/series/list", nullptr));
  ASSIGN_OR_RETURN(json j, decodificar(r.cuerpo));
  std::vector<Serie> out;
  if (const json* lista = campoCI(j, "result"); lista && lista->is_array())
    for (const auto& e : *lista) out.push_back(Serie{textoCI(e, "strongId"), textoCI(e, "name"), ""});
  return out;
}

Result<std::vector<MetodoPago>> UnidigitalProvider::ListarMetodosPago(const Contexto&) {
  return std::vector<MetodoPago>{{"cash", "Efectivo"},
                                 {"p2p", "P2P / Transferencia"},
                                 {"card", "Tarjeta"},
                                 {"custom", "Personalizado"},
                                 {"multiple", "Multipago"}};
}

// Emission, in the printer's order: 1. build the request; 2. send it;
// 3. decode the reply whatever its status; 4. the printer's own errors are a
// refusal; 5. the document counts as emitted only with its identifier.
Result<ResultadoEmision> UnidigitalProvider::Emitir(const Contexto& ctx, const DatosDocumento& doc) {
  // 1.
  const json cuerpo = mapearDocumento(cfg_, doc);
  // 2. A failed exchange leaves the outcome unknown: the printer may have
  // taken the document before the reply was lost.
  auto r = client_.Do(ctx, "POST", "/documents/createandapprove", &cuerpo);
  if (!r) return wrap(r.error(), "error emitiendo documento: ");
  // 3.
  auto j = decodificar(r->cuerpo);
  if (!j) {
    if (esNegativa(r->status)) return std::unexpected(rechazo(fmt::format("Unidigital respondió HTTP {} sin un cuerpo legible", r->status)));
    return fail(fmt::format("{} (HTTP {})", j.error().message(), r->status));
  }
  // 4.
  if (flagCI(*j, "haserrors")) {
    if (const json* errs = campoCI(*j, "errors"); errs && errs->is_array() && !errs->empty())
      return std::unexpected(rechazo("error de Unidigital: " + textoCI(errs->front(), "message")));
  }
  if (r->status == 401 || r->status == 403)
    return std::unexpected(rechazo(fmt::format(
        "Unidigital rechazó las credenciales (HTTP {}): revise el Bearer Token en la configuración", r->status)));
  if (esNegativa(r->status))
    return std::unexpected(rechazo(fmt::format("Unidigital rechazó el documento (HTTP {})", r->status)));
  if (!es2xx(r->status))
    return fail(fmt::format("Unidigital respondió HTTP {}: no se sabe si emitió el documento", r->status));
  // 5. A success without the printer's identifier is not an emission: the
  // outcome stays unknown until the printer is asked.
  const std::string id = textoCI(*j, "result");
  if (id.empty())
    return fail("Unidigital respondió sin el identificador del documento emitido: no se sabe si lo emitió");
  ResultadoEmision res;
  res.StrongID = id;
  res.Status = "Approved";
  if (const json* info = campoCI(*j, "information"); info && info->is_array() && !info->empty() &&
                                                       info->front().is_string())
    res.Mensaje = info->front().get<std::string>();
  res.FechaEmision = rfc3339(doc.FechaEmision);
  res.EsAsignado = false;
  return res;
}

// Asks the printer for the document of this series, kind and number.
Result<std::optional<ResultadoEmision>> UnidigitalProvider::Conciliar(const Contexto& ctx, const DatosDocumento& doc) {
  const json cuerpo{{"SerieStrongId", cfg_.SerieStrongID}, {"DocumentType", doc.Tipo}, {"Number", doc.Numero}};
  auto r = client_.Do(ctx, "POST", "/documents/find", &cuerpo);
  if (!r) return wrap(r.error(), "no se pudo consultar a Unidigital si ya emitió el documento: ");
  auto j = decodificar(r->cuerpo);
  if (!j || !es2xx(r->status) || flagCI(*j, "haserrors"))
    return fail(fmt::format("Unidigital no confirmó si ya emitió el documento {} (HTTP {})", doc.Numero, r->status));
  const json* res = campoCI(*j, "result");
  if (!res || res->is_null()) return std::optional<ResultadoEmision>();
  std::string id = res->is_string() ? res->get<std::string>() : textoCI(*res, "strongId");
  if (id.empty()) return std::optional<ResultadoEmision>();
  ResultadoEmision out;
  out.StrongID = id;
  out.Status = "Approved";
  out.Mensaje = "documento ya emitido, confirmado con la imprenta";
  out.FechaEmision = rfc3339(doc.FechaEmision);
  return std::optional<ResultadoEmision>(out);
}

json mapearDocumento(const ProviderConfig& cfg, const DatosDocumento& d) {
  const double tasa = d.TasaCambio;
  json detalles = json::array();
  for (const auto& l : d.Detalles) {
    const double monto = l.PrecioUnitario * l.Cantidad;
    detalles.push_back(json{{"Description", l.Descripcion},
                            {"Quantity", l.Cantidad},
                            {"UnitPrice", l.PrecioUnitario},
                            {"Amount", monto},
                            {"TaxAmount", l.Cantidad * l.PorcentajeIVA * l.PrecioUnitario / 100},
                            {"TaxPercent", l.PorcentajeIVA},
                            {"TaxCode", l.CodigoImpuesto},
                            {"IsExempt", l.EsExento},
                            {"OperationCode", l.CodigoOperacion},
                            {"AmountPlusDiscount", monto},
                            {"TotalAmount", monto},
                            {"ProductType", l.TipoProducto}});
  }
  json pagos = json::array();
  for (const auto& p : d.Pagos)
    pagos.push_back(json{{"PaymentMethod", p.MetodoPago},
                         {"Currency", p.Moneda},
                         {"ConversionCurrency", "VES"},
                         {"Amount", p.Monto},
                         {"AmountVES", p.TasaCambio * p.Monto},
                         {"PaymentDate", p.FechaPago},
                         {"ExchangeRate", p.TasaCambio},
                         {"Description", p.Descripcion}});
  const double gran = d.Propina + d.TotalFinal;
  return json{{"SerieStrongId", cfg.SerieStrongID},
              {"SucursalStrongId", cfg.SucursalID},
              {"DocumentType", d.Tipo},
              {"Number", d.Numero},
              {"EmissionDateAndTime", rfc3339(d.FechaEmision)},
              {"Name", d.Cliente.Nombre},
              {"FiscalRegistryCode", d.Cliente.TipoDocFiscal},
              {"FiscalRegistry", d.Cliente.FiscalRegistry},
              {"Address", d.Cliente.Direccion},
              {"Phone", d.Cliente.Telefono},
              {"EmailTo", d.Cliente.Email},
              {"PaymentType", d.TipoPago},
              {"Currency", d.Moneda},
              {"ExemptAmount", d.MontoExento},
              {"TaxBase", d.BaseImponible},
              {"TaxBaseReduced", d.BaseReducida},
              {"TaxBaseSumptuary", d.BaseSuntuario},
              {"Subtotal", d.Subtotal},
              {"Discount", d.Descuento},
              {"PreviousBalance", 0},
              {"SubtotalPlusDiscount", d.Subtotal - d.Descuento},
              {"TaxPercent", 16},
              {"TaxPercentReduced", 8},
              {"TaxPercentSumptuary", 31},
              {"TaxAmount", d.IVA},
              {"TaxAmountReduced", d.IVAReducido},
              {"TaxAmountSumptuary", d.IVASuntuario},
              {"Taxes", d.IVAReducido + d.IVA + d.IVASuntuario},
              {"Total", d.Total},
              {"IGTFBaseAmount", d.Total},
              {"IGTFAmount", d.IGTF},
              {"IGTFPercentage", 3},
              {"Tip", d.Propina},
              {"GrandTotal", gran},
              {"AmountLetters", ""},
              {"ConversionCurrency", "VES"},
              {"SubtotalVES", tasa * d.Subtotal},
              {"DiscountVES", tasa * d.Descuento},
              {"ExemptAmountVES", tasa * d.MontoExento},
              {"TaxBaseVES", tasa * d.BaseImponible},
              {"TaxBaseReducedVES", tasa * d.BaseReducida},
              {"TaxAmountVES", tasa * d.IVA},
              {"TaxAmountReducedVES", tasa * d.IVAReducido},
              {"TotalVES", tasa * d.Total},
              {"IGTFBaseAmountVES", tasa * d.Total},
              {"IGTFAmountVES", tasa * d.IGTF},
              {"GrandTotalVES", gran * tasa},
              {"ExchangeRate", tasa},
              {"SystemReference", d.ReferenciaSistema},
              {"Note1", ""},
              {"Note2", ""},
              {"Note3", ""},
              {"Payments", pagos},
              {"Details", detalles}};
}

}  // namespace kovra::digitalinvoice
