#include "services/digitalinvoice/cgimprenta.h"

#include <fmt/format.h>

#include "lib/core/text.h"
#include "services/digitalinvoice/comun.h"
#include "lib/json/json.h"

namespace kovra::digitalinvoice {

using nlohmann::json;

namespace {

// 4xx: the printer said no. Anything else says nothing certain.
Error conClase(int status, std::string texto) {
  if (status >= 400 && status < 500) return rechazo(std::move(texto));
  return Error(std::move(texto));
}

std::string textoDeRenglon(const DetalleItem& l) {
  if (std::string d = trim(l.Descripcion); !d.empty()) return cortarCP(d, 60);
  if (std::string n = trim(l.Nombre); !n.empty()) return cortarCP(n, 60);
  return "sin descripción";
}

std::string impuestoDe(const DetalleItem& l) {
  if (trim(l.CodigoImpuesto) == "E" || l.EsExento) return "E";
  if (l.PorcentajeIVA >= 30) return "A";
  if (l.PorcentajeIVA >= 15) return "G";
  if (l.PorcentajeIVA >= 7) return "R";
  return "E";
}

Status validarTasaYMoneda(const DatosDocumento& d) {
  const std::string m = upperAscii(trim(d.Moneda));
  if (!m.empty() && m != "VES")
    return std::unexpected(rechazo(fmt::format(
        "CG Imprenta Digital emite únicamente en bolívares (VES) y la factura está en {}: no se puede emitir por esta "
        "imprenta",
        m)));
  if (!(d.TasaCambio > 0))
    return std::unexpected(rechazo(
        "falta la tasa de cambio del día (Bs/USD): regístrela en Configuración → Tasa BCV antes de emitir por CG "
        "Imprenta Digital"));
  return {};
}

std::string fechaDeTasa(const DatosDocumento& d) {
  Instante t = d.FechaTasa;
  if (t == Instante{}) t = d.FechaEmision;  // the emission instant the caller always sets
  return fechaDMA(t, '-');
}

Result<json> productosDe(const DatosDocumento& d, bool conDescuento) {
  json out = json::array();
  int n = 0;
  for (const auto& l : d.Detalles) {
    ++n;
    if (!(l.Cantidad > 0))
      return std::unexpected(rechazo(fmt::format(
          "el renglón {} ({}) tiene cantidad cero o negativa: no se puede emitir", n, textoDeRenglon(l))));
    if (!(l.PrecioUnitario > 0))
      return std::unexpected(rechazo(fmt::format(
          "el renglón {} ({}) tiene precio cero: CG Imprenta Digital no admite renglones a precio cero", n,
          textoDeRenglon(l))));
    std::string nombre = trim(l.Nombre), desc = trim(l.Descripcion);
    json p{{"codigoProducto", codigoCG(l.Codigo, n)},
           {"nombreProducto", cortarCP(nombre.empty() ? desc : nombre, 400)},
           {"descripcionProducto", cortarCP(desc.empty() ? nombre : desc, 400)},
           {"tipoImpuesto", impuestoDe(l)},
           {"cantidadAdquirida", cantidadCG(l.Cantidad)},
           {"precioProducto", monto(l.PrecioUnitario)}};
    if (conDescuento && l.DescuentoPct > 0 && l.DescuentoPct < 100) p["discount"] = l.DescuentoPct;
    out.push_back(std::move(p));
  }
  return out;
}

ResultadoEmision resultado(std::string_view control, std::string_view pdf, std::string mensaje, Instante emision) {
  ResultadoEmision r;
  const ControlPartido c = partirControl(control);
  r.StrongID = idDeEnlace(pdf);
  r.NroControl = c.numero;
  r.NroControlTexto = c.texto;
  r.Serie = c.serie;
  r.Status = "Approved";
  r.Mensaje = std::move(mensaje);
  r.FechaEmision = rfc3339(emision);
  r.PDFURL = trim(pdf);
  r.EsAsignado = true;
  return r;
}

std::int64_t digitosDe(std::string_view s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9' && d.size() < 18) d += c;
  return enteroExacto(d).value_or(0);
}

std::string motivo(const json& j) {
  std::string m = trim(textoCI(j, "message"));
  return m.empty() ? "el proveedor no explicó el motivo" : m;
}

Result<std::string> nombreDeTipo(const DocumentType& k) {
  if (k == "FA") return std::string("FACTURA");
  if (k == "NC") return std::string("NOTA DE CREDITO");
  if (k == "ND") return std::string("NOTA DE DEBITO");
  if (k == "GD") return std::string("GUIA DE DESPACHO");
  return failf("CG no publica documentos de tipo {} en su listado", k);
}

}  // namespace

Result<std::string> identidadCG(std::string_view rif, std::string_view tipoDoc) {
  const std::string dado = trim(rif);
  const std::string limpio = soloAlfanumerico(rif);
  std::string prefijo, numero;
  if (esLetraInicial(limpio)) {
    std::size_t n = 1;
    const unsigned char c0 = static_cast<unsigned char>(limpio[0]);
    if (c0 >= 0xC0) n = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : 2;
    prefijo = upperAscii(limpio.substr(0, n));
    numero = limpio.substr(n);
  } else {
    prefijo = upperAscii(trim(tipoDoc));
    numero = limpio;
  }
  if (!soloDigitos(numero))
    return std::unexpected(rechazo(fmt::format(
        "el documento de identidad del cliente «{}» no tiene una parte numérica válida: cárguelo en Clientes (letra "
        "V/E/P/J/G/C y 6 a 10 dígitos)",
        dado)));
  if (prefijo.size() != 1 || std::string_view("VEPJGC").find(prefijo[0]) == std::string_view::npos)
    return std::unexpected(rechazo(fmt::format(
        "el documento de identidad del cliente «{}» no empieza por una letra válida (V, E, P, J, G o C)", dado)));
  if (numero.size() < 6 || numero.size() > 10)
    return std::unexpected(rechazo(fmt::format(
        "el documento de identidad del cliente «{}» tiene {} dígitos: CG exige entre 6 y 10 (sin guiones ni puntos)",
        dado, numero.size())));
  return prefijo + numero;
}

std::string codigoCG(std::string_view codigo, int linea) {
  std::string out;
  for (char c : trim(codigo)) {
    if (out.size() >= 13) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
      out += c;
  }
  return out.empty() ? fmt::format("RENGLON-{}", linea) : out;
}

std::string cantidadCG(double q) {
  std::string s = fmt::format("{:.3f}", q);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s.empty() || s == "-" || s == "-0") return "0";
  return s;
}

std::string tasaCG(double tasa) { return fmt::format("{:.4f}", tasa); }

Error errorDeRespuestaCG(int status, std::string_view cuerpo) {
  json j = kovra::json::parseOrDiscarded(cuerpo);
  const bool ok = !j.is_discarded() && j.is_object();
  std::string msg = ok ? trim(textoCI(j, "message")) : std::string();
  if (msg.empty()) msg = cortarBytes(trim(cuerpo), 300);
  if (msg.empty()) msg = "el proveedor no explicó el motivo";
  const std::string code = ok ? textoCI(j, "code") : std::string();
  if (status == 403 && lowerAscii(code) == "suscripcion")
    return rechazo(fmt::format("CG Imprenta Digital (SUSCRIPCION): {}", msg));
  return conClase(status, fmt::format("CG Imprenta Digital (HTTP {}): {}", status, msg));
}

ControlPartido partirControl(std::string_view control) {
  ControlPartido c;
  c.texto = trim(control);
  if (auto p = c.texto.rfind('-'); p != std::string::npos) {
    c.serie = trim(c.texto.substr(0, p));
    c.numero = digitosDe(c.texto.substr(p + 1));
  } else {
    c.numero = digitosDe(c.texto);
  }
  return c;
}

// ------------------------------------------------------------------ provider

namespace {

// The login reply: "token", else the printer's "message" as a refusal.
Result<std::string> tokenDeCG(const RespuestaHTTP& r) {
  json j = kovra::json::parseOrDiscarded(r.cuerpo);
  if (j.is_discarded()) return failf("la respuesta del token de CG no es JSON válido (HTTP {}): no es JSON", r.status);
  if (std::string tok = textoCI(j, "token"); !tok.empty()) return tok;
  std::string m = trim(textoCI(j, "message"));
  return std::unexpected(rechazo(
      fmt::format("CG Imprenta Digital (HTTP {}): {}", r.status, m.empty() ? "la API no devolvió token" : m)));
}

constexpr AccesoConToken kAccesoCG{
    .codigo = "cgimprenta",
    .nombre = "CG Imprenta Digital",
    .nombreCorto = "CG",
    .maxRespuesta = 8u << 20,
    .vidaToken = std::chrono::seconds(3300),  // 55 minutes
    .rutaLogin = "/api/Invoice/create_token_authenticator",
    .campoUsuario = "userName",
    .campoClave = "userPassword",
    .sinCredenciales =
        "faltan el usuario y la contraseña de API de CG Imprenta Digital: configúrelos en Facturación Digital",
    .errorDeRespuesta = errorDeRespuestaCG,
    .tokenDeRespuesta = tokenDeCG,
};

class CGImprentaProvider final : public DigitalInvoiceProvider {
 public:
  CGImprentaProvider(const ProviderConfig& cfg, Red red) : c_(kAccesoCG, std::move(red)) { ActualizarConfig(cfg); }
  void ActualizarConfig(const ProviderConfig& cfg) override {
    cfg_ = cfg;
    c_.configurar(cfg);
  }
  std::string Codigo() const override { return "cgimprenta"; }
  std::string Nombre() const override { return "CG Imprenta Digital"; }
  ProviderConfig Config() const override { return cfg_; }
  // Its payment-method list, also the connection test.
  [[nodiscard]] Status Ping(const Contexto& ctx) override;
  [[nodiscard]] Result<std::vector<MetodoPago>> ListarMetodosPago(const Contexto& ctx) override;
  [[nodiscard]] Result<ResultadoEmision> Emitir(const Contexto& ctx, const DatosDocumento& doc) override;
  [[nodiscard]] Result<std::optional<ResultadoEmision>> Conciliar(const Contexto& ctx,
                                                                  const DatosDocumento& doc) override;
  [[nodiscard]] Result<DocumentoConsulta> UltimoDocumento(const Contexto& ctx, const DocumentType& tipo,
                                                          const std::string& serie) override;
  // Not offered by the printer: each answer says what is needed instead.
  [[nodiscard]] Result<std::vector<Serie>> ListarSeries(const Contexto&) override;
  [[nodiscard]] Result<DocumentoConsulta> Consultar(const Contexto&, const std::string&) override;
  [[nodiscard]] Result<DocumentoConsulta> ConsultarPorNroControl(const Contexto&, std::int64_t n) override;
  [[nodiscard]] Status Anular(const Contexto&, std::int64_t n) override;

 private:
  [[nodiscard]] Result<ResultadoEmision> emitirFactura(const Contexto& ctx, const DatosDocumento& doc);
  [[nodiscard]] Result<ResultadoEmision> emitirNota(const Contexto& ctx, const DatosDocumento& doc, bool credito);
  [[nodiscard]] Result<nlohmann::json> listaDeDocumentos(const Contexto& ctx);
  std::string Sucursal() const { return trim(cfg_.SucursalID); }

  ProviderConfig cfg_;
  ClienteConToken c_;
};

}  // namespace

std::unique_ptr<DigitalInvoiceProvider> nuevoCGImprenta(const ProviderConfig& cfg, const Red& red) {
  return std::make_unique<CGImprentaProvider>(cfg, red);
}

Status CGImprentaProvider::Ping(const Contexto& ctx) {
  auto r = c_.llamar(ctx, "GET", "/api/Invoice/payments_methods", nullptr);
  if (!r) return wrap(r.error(), "la prueba de conexión con CG Imprenta Digital falló: ");
  return {};
}

Result<std::vector<MetodoPago>> CGImprentaProvider::ListarMetodosPago(const Contexto& ctx) {
  ASSIGN_OR_RETURN(std::string r, c_.llamar(ctx, "GET", "/api/Invoice/payments_methods", nullptr));
  json j = kovra::json::parseOrDiscarded(r);
  if (j.is_discarded()) return fail("el catálogo de métodos de pago de CG no es JSON válido: no es JSON");
  std::vector<MetodoPago> out;
  if (const json* l = campoCI(j, "payment_methods"); l && l->is_array())
    for (const auto& e : *l) out.push_back({textoCI(e, "payment_method"), textoCI(e, "payment_method")});
  return out;
}

Result<ResultadoEmision> CGImprentaProvider::Emitir(const Contexto& ctx, const DatosDocumento& doc) {
  if (doc.Tipo == "FA") return emitirFactura(ctx, doc);
  if (doc.Tipo == "NC") return emitirNota(ctx, doc, true);
  if (doc.Tipo == "ND") return emitirNota(ctx, doc, false);
  if (doc.Tipo == "GD")
    return std::unexpected(rechazo(
        "la guía de despacho necesita datos de traslado (origen, destino, vehículo y chofer) que el contrato "
        "DatosDocumento del ERP no lleva: no se emite por esta vía"));
  if (doc.Tipo == "RI" || doc.Tipo == "RR")
    return std::unexpected(rechazo("los comprobantes de retención no se emiten por el contrato de emisión de ventas"));
  return std::unexpected(rechazo("tipo de documento no soportado por CG Imprenta Digital: " + doc.Tipo));
}

// The invoice: 1-7 checks before anything is sent (plain refusals);
// 8. the request; 9-11. the reply decides. A number the printer calls a
// duplicate may be this very document sent before, so that answer leaves
// the outcome to be reconciled rather than refused.
Result<ResultadoEmision> CGImprentaProvider::emitirFactura(const Contexto& ctx, const DatosDocumento& d) {
  // The numbering series, required.
  const std::string serie = trim(cfg_.NumeroSerie);
  if (serie.empty())
    return std::unexpected(rechazo("falta la serie de numeración: configúrela en Facturación Digital (por ejemplo «A»)"));
  // A number, required.
  if (d.Numero <= 0) return std::unexpected(rechazo("el documento no tiene número correlativo con el que emitirse"));
  // Rate and currency.
  TRY_VOID(validarTasaYMoneda(d));
  // The customer's identity.
  ASSIGN_OR_RETURN(std::string ident, identidadCG(d.Cliente.FiscalRegistry, d.Cliente.TipoDocFiscal));
  // The customer's name.
  const std::string nombre = trim(d.Cliente.Nombre);
  if (nombre.empty()) return std::unexpected(rechazo("el cliente del documento no tiene nombre o razón social"));
  // E-mail, address and phone.
  const std::string correo = trim(d.Cliente.Email), dir = trim(d.Cliente.Direccion), tel = trim(d.Cliente.Telefono);
  if (correo.empty())
    return std::unexpected(rechazo(
        fmt::format("el cliente «{}» no tiene correo en su ficha: CG lo exige para emitir la factura", nombre)));
  if (dir.empty())
    return std::unexpected(rechazo(
        fmt::format("el cliente «{}» no tiene dirección fiscal en su ficha: CG la exige para emitir la factura", nombre)));
  if (tel.empty())
    return std::unexpected(rechazo(
        fmt::format("el cliente «{}» no tiene teléfono en su ficha: CG lo exige para emitir la factura", nombre)));
  ASSIGN_OR_RETURN(json productos, productosDe(d, true));
  if (productos.empty()) return std::unexpected(rechazo("la factura no tiene renglones que emitir"));
  const std::string n = std::to_string(d.Numero);
  json factura{{"numeroFactura", n},
               {"documentoIdentidadCliente", ident},
               {"nombreRazonSocialCliente", cortarCP(nombre, 400)},
               {"correoCliente", correo},
               {"direccionCliente", cortarCP(dir, 300)},
               {"telefonoCliente", tel},
               {"tasa_del_dia", tasaCG(d.TasaCambio)},
               {"fecha_tasa", fechaDeTasa(d)},
               {"productos", productos}};
  if (const std::string suc = Sucursal(); !suc.empty()) factura["sucursal"] = cortarCP(suc, 300);
  if (const std::string ds = trim(d.Descripcion); !ds.empty()) factura["descripcionFactura"] = cortarCP(ds, 500);
  const json cuerpo{{"numeroSerie", serie}, {"cantidadFactura", 1}, {"facturas", json::array({factura})}};
  // A login that fails happens before the document leaves.
  if (auto t = c_.token(ctx, false); !t) return std::unexpected(rechazo(t.error().message()));
  ASSIGN_OR_RETURN(std::string r, c_.llamar(ctx, "POST", "/api/Invoice/add_list_invoice", &cuerpo));
  json j = kovra::json::parseOrDiscarded(r);
  if (j.is_discarded() || !j.is_object()) return fail("la respuesta de CG no es JSON válido: no es JSON");
  // The control number of this invoice.
  if (const json* ok = campoCI(j, "invoice_list_success"); ok && ok->is_array())
    for (const auto& e : *ok) {
      if (trim(textoCI(e, "invoice_number")) != n) continue;
      const std::string control = trim(textoCI(e, "control_number"));
      if (control.empty()) return failf("CG emitió la factura {} pero no devolvió su número de control", n);
      return resultado(control, textoCI(e, "invoice_pdf"), textoCI(j, "message"), d.FechaEmision);
    }
  // The provider's errors.
  if (const json* errs = campoCI(j, "invoice_errors"); errs && errs->is_array())
    for (const auto& e : *errs)
      if (e.is_string() && trim(e.get<std::string>()) == n)
        return failf(
            "CG Imprenta Digital no emitió la factura {}: su número ya estaba registrado en esa imprenta (documento "
            "duplicado)",
            n);
  // A success without it is an error.
  if (flagCI(j, "success")) return failf("CG Imprenta Digital respondió sin el número de control de la factura {}: {}", n, motivo(j));
  return std::unexpected(rechazo(fmt::format("CG Imprenta Digital no emitió la factura {}: {}", n, motivo(j))));
}

Result<ResultadoEmision> CGImprentaProvider::emitirNota(const Contexto& ctx, const DatosDocumento& d, bool credito) {
  const std::string afectada = trim(d.DocumentoAfectado);
  if (!soloDigitos(afectada))
    return std::unexpected(rechazo("la nota necesita el número de la factura que afecta (solo dígitos)"));
  if (d.Numero <= 0) return std::unexpected(rechazo("la nota no tiene número correlativo con el que emitirse"));
  const std::string desc = trim(d.Descripcion);
  if (desc.empty()) return std::unexpected(rechazo("la nota necesita su motivo (descripción)"));
  json cuerpo{{"numeroFactura", afectada}, {"descripcion", cortarCP(desc, 50)}};
  std::string path;
  if (credito) {
    cuerpo["numeroNotaCredito"] = std::to_string(d.Numero);
    path = "/api/Invoice/add_credit_note";
  } else {
    TRY_VOID(validarTasaYMoneda(d));
    ASSIGN_OR_RETURN(json productos, productosDe(d, false));
    if (productos.empty()) return std::unexpected(rechazo("la nota de débito necesita al menos un producto o concepto nuevo"));
    cuerpo["numeroNotaDebito"] = std::to_string(d.Numero);
    cuerpo["tasa_del_dia"] = tasaCG(d.TasaCambio);
    cuerpo["fecha_tasa"] = fechaDeTasa(d);
    cuerpo["productos_nuevos"] = productos;
    path = "/api/Invoice/add_debit_note";
  }
  if (auto t = c_.token(ctx, false); !t) return std::unexpected(rechazo(t.error().message()));
  ASSIGN_OR_RETURN(std::string r, c_.llamar(ctx, "POST", path, &cuerpo));
  json j = kovra::json::parseOrDiscarded(r);
  if (j.is_discarded() || !j.is_object()) return fail("la respuesta de CG no es JSON válido: no es JSON");
  const std::string control = trim(textoCI(j, "control_number"));
  if (flagCI(j, "success") && !control.empty())
    return resultado(control, textoCI(j, credito ? "credit_note_pdf" : "debit_note_pdf"), textoCI(j, "message"),
                     d.FechaEmision);
  return std::unexpected(rechazo(
      fmt::format("CG no emitió la nota de {}: {}", credito ? "crédito" : "débito", motivo(j))));
}

Result<json> CGImprentaProvider::listaDeDocumentos(const Contexto& ctx) {
  ASSIGN_OR_RETURN(std::string r, c_.llamar(ctx, "GET", "/api/Invoice/get_list_invoices?limite=100&pagina=1", nullptr));
  json j = kovra::json::parseOrDiscarded(r);
  if (j.is_discarded()) return fail("la lista de documentos de CG no es JSON válido: no es JSON");
  return j;
}

Result<DocumentoConsulta> CGImprentaProvider::UltimoDocumento(const Contexto& ctx, const DocumentType& tipo,
                                                              const std::string& serie) {
  ASSIGN_OR_RETURN(std::string nombre, nombreDeTipo(tipo));
  ASSIGN_OR_RETURN(json j, listaDeDocumentos(ctx));
  const std::string s = trim(serie);
  if (const json* l = campoCI(j, "invoices"); l && l->is_array())
    for (const auto& pagina : *l) {
      if (!pagina.is_array()) continue;
      for (const auto& doc : pagina) {
        if (lowerAscii(trim(textoCI(doc, "document"))) != lowerAscii(nombre)) continue;
        const std::string sc = textoCI(doc, "serial_code");
        if (!s.empty() && !sc.empty() && lowerAscii(trim(sc)) != lowerAscii(s)) continue;
        DocumentoConsulta out;
        const ControlPartido c = partirControl(textoCI(doc, "control_number"));
        out.Numero = digitosDe(textoCI(doc, "invoice_number"));
        out.NroControl = c.numero;
        out.Serie = c.serie;
        out.ControlTexto = c.texto;
        out.TipoDoc = tipo;
        out.ClienteRIF = textoCI(doc, "customer_document_identification");
        out.ClienteNombre = textoCI(doc, "customer_name");
        out.Moneda = "VES";
        out.FechaEmision = textoCI(doc, "created");
        out.Status = textoCI(doc, "status");
        out.EsAnulado = lowerAscii(out.Status) == "anulada";
        out.PDFURL = trim(textoCI(doc, "invoice_pdf"));
        return out;
      }
    }
  return failf("CG no devolvió ningún documento de tipo {} para la serie {}", nombre, quote(s));
}

// Asks the printer's latest documents for this kind and number.
Result<std::optional<ResultadoEmision>> CGImprentaProvider::Conciliar(const Contexto& ctx, const DatosDocumento& d) {
  ASSIGN_OR_RETURN(std::string nombre, nombreDeTipo(d.Tipo));
  auto j = listaDeDocumentos(ctx);
  if (!j) return wrap(j.error(), "no se pudo consultar a CG Imprenta Digital si ya emitió el documento: ");
  if (const json* l = campoCI(*j, "invoices"); l && l->is_array())
    for (const auto& pagina : *l) {
      if (!pagina.is_array()) continue;
      for (const auto& doc : pagina) {
        if (lowerAscii(trim(textoCI(doc, "document"))) != lowerAscii(nombre)) continue;
        if (digitosDe(textoCI(doc, "invoice_number")) != d.Numero) continue;
        const std::string control = trim(textoCI(doc, "control_number"));
        if (control.empty()) continue;
        return std::optional<ResultadoEmision>(resultado(control, textoCI(doc, "invoice_pdf"),
                                                         "documento ya emitido, confirmado con la imprenta",
                                                         d.FechaEmision));
      }
    }
  return std::optional<ResultadoEmision>();
}

Result<std::vector<Serie>> CGImprentaProvider::ListarSeries(const Contexto&) {
  return fail(
      "CG Imprenta Digital no expone un catálogo de series: escriba en la configuración la serie de numeración "
      "asignada a su negocio (por ejemplo «A»)");
}
Result<DocumentoConsulta> CGImprentaProvider::Consultar(const Contexto&, const std::string&) {
  return fail(
      "CG Imprenta Digital no expone consulta por identificador interno; consulte por número de control completo "
      "desde el panel de la imprenta");
}
Result<DocumentoConsulta> CGImprentaProvider::ConsultarPorNroControl(const Contexto&, std::int64_t n) {
  return failf(
      "CG Imprenta Digital consulta por número de control completo (con su serie); el número entero {} no basta para "
      "identificarlo",
      n);
}
Status CGImprentaProvider::Anular(const Contexto&, std::int64_t n) {
  return failf(
      "para anular en CG Imprenta Digital hacen falta el número de documento y el número de control completos; el "
      "contrato solo recibe el control {}",
      n);
}

}  // namespace kovra::digitalinvoice
