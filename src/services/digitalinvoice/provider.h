// The contract between invoicing and an authorised digital printer: the
// records that cross it, the printer interface every implementation
// fulfils, the factory that builds a company's printer from its stored
// settings, the registry of live printers, and the JSON-over-HTTPS client the
// printers talk through. Nothing here needs a request or the web frame.
//
// A printer call has two outcomes that matter to the emission queue:
// refused (the printer answered and did not accept the document: it can be
// sent again safely) and unknown (a time-out, a dropped connection, a reply
// too large or without a usable result: the printer may have accepted it,
// so the document is never sent again before the printer is asked).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lib/core/error.h"

namespace kovra::digitalinvoice {

// The caller's deadline (and cancellation) of a printer call.
struct Contexto {
  std::chrono::steady_clock::time_point limite = std::chrono::steady_clock::time_point::max();
  std::stop_token stop;
  static Contexto conLimite(std::chrono::milliseconds ms) {
    return Contexto{std::chrono::steady_clock::now() + ms, {}};
  }
  // What is left of the deadline, at most `tope`; zero when it has passed.
  std::chrono::milliseconds restante(std::chrono::milliseconds tope) const;
};

// "FA" invoice, "NC" credit note, "ND" debit note, "GD" dispatch guide,
// "RI"/"RR" withholding vouchers.
using DocumentType = std::string;

struct ProviderConfig {
  std::string Code, Name;
  bool Enabled = false;
  std::string BaseURL, BearerToken, UserName, UserPassword, SerieStrongID, NumeroSerie, SucursalID;
};
// The stored JSON object ("code", "name", "enabled", "base_url", ...).
nlohmann::json configAJSON(const ProviderConfig& c);
ProviderConfig configDeJSON(const nlohmann::json& j);

struct DatosCliente {
  std::string Nombre, FiscalRegistry, Direccion, Telefono, Email, TipoDocFiscal;
};

struct DetalleItem {
  std::string Codigo, Nombre, Descripcion;
  double Cantidad = 0, PrecioUnitario = 0, DescuentoPct = 0;
  std::string CodigoImpuesto;
  double PorcentajeIVA = 0;
  bool EsExento = false;
  std::string CodigoOperacion;
  std::int64_t TipoProducto = 1;
};

struct PagoDetalle {
  std::string MetodoPago, Moneda;
  double Monto = 0;
  std::string FechaPago;
  double TasaCambio = 0;
  std::string Descripcion;
};

// Dates are instants; the zero value (epoch 0) counts as unset.
using Instante = std::chrono::system_clock::time_point;

struct DatosDocumento {
  DocumentType Tipo;
  std::int64_t Numero = 0;
  std::string DocumentoAfectado;
  Instante DocumentoAfectadoFecha{};
  double DocumentoAfectadoMonto = 0;
  std::string Descripcion;
  Instante FechaEmision{};
  DatosCliente Cliente;
  std::vector<DetalleItem> Detalles;
  std::vector<PagoDetalle> Pagos;
  std::string Moneda;
  double TasaCambio = 0;
  Instante FechaTasa{};
  double Subtotal = 0, Descuento = 0, MontoExento = 0, BaseImponible = 0, BaseReducida = 0, BaseSuntuario = 0,
         IVA = 0, IVAReducido = 0, IVASuntuario = 0, Total = 0, IGTF = 0, TotalFinal = 0, Propina = 0;
  std::string TipoPago;
  std::vector<std::string> Notas;
  std::string ReferenciaSistema;
};

struct ResultadoEmision {
  std::string StrongID;
  std::int64_t NroControl = 0;
  std::string NroControlTexto, Serie, Status, Mensaje, FechaEmision, PDFURL, XMLURL, PDFBase64;
  bool EsAsignado = false;
};

struct DocumentoConsulta {
  std::string StrongID;
  std::int64_t Numero = 0, NroControl = 0;
  std::string ControlTexto, TipoDoc, Serie, ClienteRIF, ClienteNombre, Moneda;
  double Subtotal = 0, IVA = 0, Total = 0, IGTF = 0, TotalFinal = 0;
  std::string FechaEmision;
  std::int64_t ControlNumber = 0;
  std::string Status;
  bool EsAnulado = false;
  std::string PDFURL;
};

struct MetodoPago {
  std::string Codigo, Descripcion;
};
struct Serie {
  std::string StrongID, Name, CreatedAt;
};

// The RFC 3339 form (UTC, "Z") of an instant; the zero instant gives
// "0001-01-01T00:00:00Z", the form of an unset date.
std::string rfc3339(Instante t);

// A refusal: the printer answered and did not accept the document, so it
// may be sent again. Every other emission error leaves the outcome unknown.
Error rechazo(std::string mensaje);
bool esRechazo(const Error& e);

class DigitalInvoiceProvider {
 public:
  virtual ~DigitalInvoiceProvider() = default;
  virtual void ActualizarConfig(const ProviderConfig& cfg) = 0;
  [[nodiscard]] virtual Status Anular(const Contexto& ctx, std::int64_t nroControl) = 0;
  virtual std::string Codigo() const = 0;
  virtual ProviderConfig Config() const = 0;
  [[nodiscard]] virtual Result<DocumentoConsulta> Consultar(const Contexto& ctx, const std::string& strongID) = 0;
  [[nodiscard]] virtual Result<DocumentoConsulta> ConsultarPorNroControl(const Contexto& ctx,
                                                                         std::int64_t nroControl) = 0;
  // Errors: `rechazo` when the printer did not accept the document; any
  // other error leaves the outcome unknown.
  [[nodiscard]] virtual Result<ResultadoEmision> Emitir(const Contexto& ctx, const DatosDocumento& doc) = 0;
  [[nodiscard]] virtual Result<std::vector<MetodoPago>> ListarMetodosPago(const Contexto& ctx) = 0;
  [[nodiscard]] virtual Result<std::vector<Serie>> ListarSeries(const Contexto& ctx) = 0;
  virtual std::string Nombre() const = 0;
  [[nodiscard]] virtual Status Ping(const Contexto& ctx) = 0;
  [[nodiscard]] virtual Result<DocumentoConsulta> UltimoDocumento(const Contexto& ctx, const DocumentType& tipo,
                                                                  const std::string& serie) = 0;
  // After an emission whose outcome is unknown: asks the printer whether it
  // holds the document (by its kind, series and number). The result when it
  // does, nullopt when the printer says plainly that it does not, an error
  // when it cannot tell (the document then must not be sent again yet).
  [[nodiscard]] virtual Result<std::optional<ResultadoEmision>> Conciliar(const Contexto& ctx,
                                                                          const DatosDocumento& doc) = 0;
};

// How printers reach the network: the extra certificate authorities and the
// reply cap. Certificates are always verified; redirects are never followed
// (a credential is sent only to the base address it was saved with).
struct Red {
  std::string caFile;
  std::size_t maxRespuesta = 4u << 20;
};

// Builds the printer of `code` ("thka", "cgimprenta", "unidigital", compared
// exactly) from its settings; "proveedor de facturación digital no
// soportado: %s" for any other code.
[[nodiscard]] Result<std::unique_ptr<DigitalInvoiceProvider>> NuevoProveedorActivo(std::string_view code,
                                                                                    const ProviderConfig& cfg,
                                                                                    const Red& red = {});

// The per-company registry of live printers. Nothing reads it back: the
// runner and the settings screens always build the printer from storage.
void RegistrarPorTenant(const std::string& empresa, std::shared_ptr<DigitalInvoiceProvider> p);
void DesactivarProveedorPorTenant(const std::string& empresa, std::string_view codigo);
// The registered printer's code ("" when none); for tests.
std::string codigoRegistrado(const std::string& empresa);

// A JSON-over-HTTP(S) client with a fixed bearer token. No status is judged
// here; the printers do.
struct RespuestaHTTP {
  std::string cuerpo;
  int status = 0;
};
class HTTPClient {
 public:
  HTTPClient(std::string baseURL, std::string bearerToken, Red red,
             std::chrono::milliseconds limite = std::chrono::seconds(30));
  // `cuerpo` null: no body. Errors: "error marshalizando body: %w",
  // "error en request: %w" (transport, time-out, reply over the cap).
  [[nodiscard]] Result<RespuestaHTTP> Do(const Contexto& ctx, std::string_view metodo, std::string_view path,
                                         const nlohmann::json* cuerpo) const;
  const std::string& baseURL() const { return baseURL_; }

 private:
  std::string baseURL_, bearerToken_;
  Red red_;
  std::chrono::milliseconds limite_;
};

// Case-insensitive member lookup in a JSON object (printer replies are
// matched without regard to letter case); nullptr when absent.
const nlohmann::json* campoCI(const nlohmann::json& obj, std::string_view clave);
// The member as text ("" when absent or not text), as a number (0), as a flag.
std::string textoCI(const nlohmann::json& obj, std::string_view clave);
double numeroCI(const nlohmann::json& obj, std::string_view clave);
bool flagCI(const nlohmann::json& obj, std::string_view clave);

}  // namespace kovra::digitalinvoice
