// The Factory HKA: logs in with an API user and key for a bearer token kept
// eleven hours in a process-wide cache, emits invoices and notes in
// bolívares through a nested document object, reads back the control
// number the printer assigns, and tries to fetch the document's PDF.
#pragma once

#include <nlohmann/json.hpp>

#include "services/digitalinvoice/provider.h"

namespace kovra::digitalinvoice {

class ThkaProvider final : public DigitalInvoiceProvider {
 public:
  ThkaProvider(ProviderConfig cfg, Red red);
  void ActualizarConfig(const ProviderConfig& cfg) override;
  [[nodiscard]] Status Anular(const Contexto& ctx, std::int64_t nroControl) override;
  std::string Codigo() const override { return "thka"; }
  ProviderConfig Config() const override { return cfg_; }
  [[nodiscard]] Result<DocumentoConsulta> Consultar(const Contexto& ctx, const std::string& strongID) override;
  [[nodiscard]] Result<DocumentoConsulta> ConsultarPorNroControl(const Contexto& ctx, std::int64_t nroControl) override;
  [[nodiscard]] Result<ResultadoEmision> Emitir(const Contexto& ctx, const DatosDocumento& doc) override;
  [[nodiscard]] Result<std::vector<MetodoPago>> ListarMetodosPago(const Contexto& ctx) override;
  [[nodiscard]] Result<std::vector<Serie>> ListarSeries(const Contexto& ctx) override;
  std::string Nombre() const override { return "The Factory HKA"; }
  [[nodiscard]] Status Ping(const Contexto& ctx) override;
  [[nodiscard]] Result<DocumentoConsulta> UltimoDocumento(const Contexto& ctx, const DocumentType& tipo,
                                                          const std::string& serie) override;
  [[nodiscard]] Result<std::optional<ResultadoEmision>> Conciliar(const Contexto& ctx,
                                                                  const DatosDocumento& doc) override;

  // The call with a token: one retry with a fresh login after a first 401.
  [[nodiscard]] Result<std::string> llamar(const Contexto& ctx, std::string_view path, const nlohmann::json& cuerpo);

 private:
  [[nodiscard]] Result<std::string> token(const Contexto& ctx, bool forzar);
  [[nodiscard]] Result<RespuestaHTTP> enviar(const Contexto& ctx, std::string_view path, const std::string& cuerpo,
                                             std::string_view token);
  std::pair<std::string, std::string> intentarPDF(const Contexto& ctx, const std::string& tipo,
                                                  const std::string& numero);
  std::string claveCache() const;

  ProviderConfig cfg_;
  Red red_;
  std::string baseURL_, usuario_, clave_;
};

// The document mapping (pure): the nested object The Factory HKA takes, or
// the first refusal met (nothing is sent then). `tipo` is the printer's
// type ("01", "02", "03").
[[nodiscard]] Result<nlohmann::json> armarDocumento(const DatosDocumento& doc, const std::string& tipo,
                                                    const ProviderConfig& cfg);
std::string tipoDePago(std::string_view tipoPago);
std::string codigoPLU(std::string_view codigo);
std::string descripcionDe(const DetalleItem& l);
// The text of a JSON value as the printer's flexible members are read.
std::string textoFlexible(const nlohmann::json* v);
std::string extraerToken(std::string_view cuerpo);
std::vector<std::string> listaDeValidaciones(const nlohmann::json* v);
// The refusal built from a reply: "The Factory HKA (código %s): %s".
Error errorDeRespuestaTHKA(int status, std::string_view cuerpo);
std::int64_t numeroDeControl(std::string_view texto);
// (content in Base64, link) found in a JSON reply, depth 0 to 4.
std::pair<std::string, std::string> buscarPDF(const nlohmann::json& v, int profundidad);

}  // namespace kovra::digitalinvoice
