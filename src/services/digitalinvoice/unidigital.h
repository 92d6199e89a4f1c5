// The Unidigital printer: a JSON API with a fixed bearer token. It emits any
// document kind in one request that creates and approves it, lists its
// numbering series and offers a fixed list of payment methods.
#pragma once

#include <nlohmann/json.hpp>

#include "services/digitalinvoice/provider.h"

namespace kovra::digitalinvoice {

class UnidigitalProvider final : public DigitalInvoiceProvider {
 public:
  UnidigitalProvider(ProviderConfig cfg, Red red);
  void ActualizarConfig(const ProviderConfig& cfg) override;
  [[nodiscard]] Status Anular(const Contexto& ctx, std::int64_t nroControl) override;
  std::string Codigo() const override { return "unidigital"; }
  ProviderConfig Config() const override { return cfg_; }
  [[nodiscard]] Result<DocumentoConsulta> Consultar(const Contexto& ctx, const std::string& strongID) override;
  [[nodiscard]] Result<DocumentoConsulta> ConsultarPorNroControl(const Contexto& ctx, std::int64_t nroControl) override;
  [[nodiscard]] Result<ResultadoEmision> Emitir(const Contexto& ctx, const DatosDocumento& doc) override;
  [[nodiscard]] Result<std::vector<MetodoPago>> ListarMetodosPago(const Contexto& ctx) override;
  [[nodiscard]] Result<std::vector<Serie>> ListarSeries(const Contexto& ctx) override;
  std::string Nombre() const override { return "Unidigital"; }
  [[nodiscard]] Status Ping(const Contexto& ctx) override;
  [[nodiscard]] Result<DocumentoConsulta> UltimoDocumento(const Contexto& ctx, const DocumentType& tipo,
                                                          const std::string& serie) override;
  [[nodiscard]] Result<std::optional<ResultadoEmision>> Conciliar(const Contexto& ctx,
                                                                  const DatosDocumento& doc) override;

 private:
  ProviderConfig cfg_;
  Red red_;
  HTTPClient client_;
};

// The request object of an emission.
nlohmann::json mapearDocumento(const ProviderConfig& cfg, const DatosDocumento& doc);

}  // namespace kovra::digitalinvoice
