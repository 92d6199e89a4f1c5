// CG Imprenta Digital: logs in with a user name and password for a token
// kept 55 minutes in a process-wide cache, emits invoices, credit notes and
// debit notes in bolívares, reads its payment-method list (also the
// connection test) and finds the latest document of a kind in its list.
#pragma once

#include <nlohmann/json.hpp>

#include "services/digitalinvoice/provider.h"

namespace kovra::digitalinvoice {

class CGImprentaProvider final : public DigitalInvoiceProvider {
 public:
  CGImprentaProvider(ProviderConfig cfg, Red red);
  void ActualizarConfig(const ProviderConfig& cfg) override;
  [[nodiscard]] Status Anular(const Contexto& ctx, std::int64_t nroControl) override;
  std::string Codigo() const override { return "cgimprenta"; }
  ProviderConfig Config() const override { return cfg_; }
  [[nodiscard]] Result<DocumentoConsulta> Consultar(const Contexto& ctx, const std::string& strongID) override;
  [[nodiscard]] Result<DocumentoConsulta> ConsultarPorNroControl(const Contexto& ctx, std::int64_t nroControl) override;
  [[nodiscard]] Result<ResultadoEmision> Emitir(const Contexto& ctx, const DatosDocumento& doc) override;
  [[nodiscard]] Result<std::vector<MetodoPago>> ListarMetodosPago(const Contexto& ctx) override;
  [[nodiscard]] Result<std::vector<Serie>> ListarSeries(const Contexto& ctx) override;
  std::string Nombre() const override { return "CG Imprenta Digital"; }
  [[nodiscard]] Status Ping(const Contexto& ctx) override;
  [[nodiscard]] Result<DocumentoConsulta> UltimoDocumento(const Contexto& ctx, const DocumentType& tipo,
                                                          const std::string& serie) override;
  [[nodiscard]] Result<std::optional<ResultadoEmision>> Conciliar(const Contexto& ctx,
                                                                  const DatosDocumento& doc) override;
  std::string Sucursal() const;

 private:
  [[nodiscard]] Result<std::string> llamar(const Contexto& ctx, std::string_view metodo, std::string_view path,
                                           const nlohmann::json* cuerpo);
  [[nodiscard]] Result<std::string> token(const Contexto& ctx, bool forzar);
  [[nodiscard]] Result<RespuestaHTTP> enviar(const Contexto& ctx, std::string_view metodo, std::string_view path,
                                             const std::string* cuerpo, std::string_view token);
  [[nodiscard]] Result<ResultadoEmision> emitirFactura(const Contexto& ctx, const DatosDocumento& doc);
  [[nodiscard]] Result<ResultadoEmision> emitirNota(const Contexto& ctx, const DatosDocumento& doc, bool credito);
  [[nodiscard]] Result<nlohmann::json> listaDeDocumentos(const Contexto& ctx);
  std::string claveCache() const;

  ProviderConfig cfg_;
  Red red_;
  std::string baseURL_, usuario_, clave_;
};

// Wire helpers, each testable alone.
[[nodiscard]] Result<std::string> identidadCG(std::string_view rif, std::string_view tipoDoc);
std::string codigoCG(std::string_view codigo, int linea);
std::string cantidadCG(double q);
std::string tasaCG(double tasa);  // four decimals
Error errorDeRespuestaCG(int status, std::string_view cuerpo);
// Series, number and text of a control number ("A-00001234" → A, 1234).
struct ControlPartido {
  std::string serie;
  std::int64_t numero = 0;
  std::string texto;
};
ControlPartido partirControl(std::string_view control);

}  // namespace kovra::digitalinvoice
