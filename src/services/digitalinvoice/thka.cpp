#include "services/digitalinvoice/thka.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "lib/core/localtime.h"
#include "lib/core/text.h"
#include "services/digitalinvoice/comun.h"
#include "services/digitalinvoice/secretos.h"
#include "lib/json/json.h"

namespace kovra::digitalinvoice {

using nlohmann::json;

namespace {

// A refusal is the printer saying no (4xx, or a 2xx whose "codigo" is not
// 200); a 5xx says nothing certain about the document.
Error conClase(int status, std::string texto) {
  if ((status >= 400 && status < 500) || (status >= 200 && status < 300)) return rechazo(std::move(texto));
  return Error(std::move(texto));
}

double tasaDe(const std::string& code) {
  if (code == "A") return 31;
  if (code == "G") return 16;
  if (code == "R") return 8;
  return 0;
}

std::string codigoImpuestoDe(const DetalleItem& l) {
  const std::string c = upperAscii(trim(l.CodigoImpuesto));
  if (c == "A" || c == "E" || c == "G" || c == "P" || c == "R") return c;
  if (l.EsExento) return "E";
  if (l.PorcentajeIVA >= 30) return "A";
  if (l.PorcentajeIVA >= 15) return "G";
  if (l.PorcentajeIVA >= 7) return "R";
  return "E";
}

std::string textoDeRenglon(const DetalleItem& l) { return cortarCP(trim(descripcionDe(l)), 60); }

Result<json> identificacionDe(const DatosDocumento& d, const std::string& tipo, const ProviderConfig& cfg) {
  // 1. A number, required.
  if (d.Numero <= 0) return std::unexpected(rechazo("el documento no tiene número correlativo con el que emitirse"));
  // 2. Only bolívares.
  const std::string moneda = upperAscii(trim(d.Moneda));
  if (!moneda.empty() && moneda != "VES")
    return std::unexpected(rechazo(fmt::format(
        "The Factory HKA emite por esta vía en bolívares (VES) y la factura está en {}: no se puede emitir por esta "
        "imprenta",
        moneda)));
  // 3. The emission instant.
  // The document carries its emission instant (the caller's clock).
  const Instante t = d.FechaEmision;
  const std::tm tm = localTm(t);
  int h12 = tm.tm_hour % 12;
  if (h12 == 0) h12 = 12;
  // 4. The document's identification.
  json id{{"TipoDocumento", tipo},
          {"NumeroDocumento", std::to_string(d.Numero)},
          {"FechaEmision", fechaDMA(t, '/')},
          {"HoraEmision", fmt::format("{:02d}:{:02d}:{:02d} {}", h12, tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "am" : "pm")},
          {"Anulado", false},
          {"Serie", trim(cfg.NumeroSerie)},
          {"TipoDeVenta", "Interna"},
          {"Moneda", "VES"},
          {"TipoDePago", tipoDePago(d.TipoPago)}};
  if (const std::string suc = cortarCP(trim(cfg.SucursalID), 6); !suc.empty()) id["Sucursal"] = suc;
  // 5. An invoice.
  if (tipo == "01") {
    id["TipoTransaccion"] = "01";
    return id;
  }
  // 6. A note names the invoice it affects.
  const std::string afectada = trim(d.DocumentoAfectado);
  if (!soloDigitos(afectada))
    return std::unexpected(rechazo("la nota necesita el número de la factura que afecta (solo dígitos)"));
  if (d.DocumentoAfectadoFecha == Instante{})
    return std::unexpected(
        rechazo("la nota necesita la fecha de la factura afectada: The Factory HKA la imprime en el documento"));
  if (!(d.DocumentoAfectadoMonto > 0))
    return std::unexpected(rechazo("la nota necesita el monto total de la factura afectada"));
  id["TipoTransaccion"] = "02";
  id["NumeroFacturaAfectada"] = afectada;
  id["FechaFacturaAfectada"] = fechaDMA(d.DocumentoAfectadoFecha, '/');
  id["MontoFacturaAfectada"] = monto(d.DocumentoAfectadoMonto);
  if (const std::string s = cortarCP(trim(cfg.NumeroSerie), 20); !s.empty()) id["SerieFacturaAfectada"] = s;
  if (const std::string c = cortarCP(trim(d.Descripcion), 255); !c.empty()) id["ComentarioFacturaAfectada"] = c;
  return id;
}

Result<std::pair<std::string, std::string>> identidadDe(std::string_view rif, std::string_view tipoDoc) {
  const std::string dado = trim(rif);
  const std::string limpio = soloAlfanumerico(rif);
  if (limpio.empty())
    return std::unexpected(rechazo("la factura no tiene RIF de cliente: una factura fiscal no se puede emitir sin él"));
  std::string tipo, numero;
  if (esLetraInicial(limpio)) {
    // The first code point (a letter): ASCII upper-cased; any other letter
    // fails the check below as it stands.
    std::size_t n = 1;
    const unsigned char c0 = static_cast<unsigned char>(limpio[0]);
    if (c0 >= 0xC0) n = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : 2;
    tipo = upperAscii(limpio.substr(0, n));
    numero = limpio.substr(n);
  } else {
    tipo = upperAscii(trim(tipoDoc));
    numero = limpio;
  }
  if (tipo.size() != 1 || std::string_view("VEPJGC").find(tipo[0]) == std::string_view::npos)
    return std::unexpected(
        rechazo(fmt::format("el documento de identidad del cliente «{}» debe empezar por V, E, P, J, G o C", dado)));
  if (!soloDigitos(numero))
    return std::unexpected(
        rechazo(fmt::format("el documento de identidad del cliente «{}» no tiene una parte numérica válida", dado)));
  if (numero.size() > 19)
    return std::unexpected(rechazo(
        fmt::format("el documento de identidad del cliente «{}» excede los 19 dígitos que admite The Factory HKA", dado)));
  return std::make_pair(tipo, numero);
}

Result<json> compradorDe(const DatosCliente& c) {
  ASSIGN_OR_RETURN(auto ident, identidadDe(c.FiscalRegistry, c.TipoDocFiscal));
  const std::string nombre = trim(c.Nombre);
  if (nombre.empty()) return std::unexpected(rechazo("el cliente del documento no tiene nombre o razón social"));
  const std::string dir = trim(c.Direccion);
  if (dir.empty())
    return std::unexpected(rechazo(fmt::format(
        "el cliente «{}» no tiene dirección fiscal en su ficha: The Factory HKA la exige", cortarCP(nombre, 60))));
  json out{{"TipoIdentificacion", ident.first},
           {"NumeroIdentificacion", ident.second},
           {"RazonSocial", cortarCP(nombre, 100)},
           {"Direccion", cortarCP(dir, 255)},
           {"Pais", "VE"}};
  if (const std::string t = trim(c.Telefono); !t.empty()) out["Telefono"] = json::array({cortarCP(t, 20)});
  if (const std::string e = trim(c.Email); !e.empty()) out["Correo"] = json::array({cortarCP(e, 50)});
  return out;
}

struct Acumulado {
  double base = 0, valor = 0;
  bool hay = false;
};

Result<std::pair<json, json>> itemsYTotales(const DatosDocumento& d) {
  // 1. At least one line.
  if (d.Detalles.empty()) return std::unexpected(rechazo("la factura no tiene renglones que emitir"));
  json items = json::array();
  std::map<std::string, Acumulado> porCodigo;
  double gravado = 0, exento = 0, percibido = 0, descuentos = 0, brutos = 0, ivas = 0;
  int n = 0;
  // 2. Each line's figures.
  for (const auto& l : d.Detalles) {
    ++n;
    if (!(l.Cantidad > 0))
      return std::unexpected(rechazo(fmt::format("el renglón {} ({}) tiene cantidad cero o negativa: no se puede emitir",
                                                 n, textoDeRenglon(l))));
    if (!(l.PrecioUnitario > 0))
      return std::unexpected(rechazo(fmt::format(
          "el renglón {} ({}) tiene precio cero: The Factory HKA no admite renglones a precio cero", n, textoDeRenglon(l))));
    const std::string code = codigoImpuestoDe(l);
    const double tasa = tasaDe(code);
    // Each amount rounded to cents in this order: gross, discount, net, VAT, total.
    const double bruto = round2(l.PrecioUnitario * l.Cantidad);
    const double desc = round2(l.DescuentoPct * bruto / 100);
    const double neto = round2(bruto - desc);
    const double iva = round2(tasa * neto / 100);
    const double total = round2(neto + iva);
    json it{{"NumeroLinea", std::to_string(n)},
            {"IndicadorBienoServicio", l.TipoProducto == 2 ? "2" : "1"},
            {"Descripcion", cortarCP(trim(descripcionDe(l)), 255)},
            {"Cantidad", monto(l.Cantidad)},
            {"UnidadMedida", l.TipoProducto == 2 ? "ZZ" : "NIU"},
            {"PrecioUnitario", monto(l.PrecioUnitario)},
            {"PrecioItem", monto(neto)},
            {"CodigoImpuesto", code},
            {"TasaIVA", monto(tasa)},
            {"ValorIVA", monto(iva)},
            {"ValorTotalItem", monto(total)}};
    if (const std::string plu = codigoPLU(l.Codigo); !plu.empty()) it["CodigoPLU"] = plu;
    if (desc > 0) {
      it["DescuentoMonto"] = monto(desc);
      it["PrecioAntesDescuento"] = monto(bruto);
    }
    items.push_back(std::move(it));
    if (code == "E") exento += neto;
    else if (code == "P") percibido += neto;
    else gravado += neto;
    auto& a = porCodigo[code];
    a.base += neto;
    a.valor += iva;
    a.hay = true;
    descuentos += desc;
    brutos += bruto;
    ivas += iva;
  }
  // 3. The totals.
  const double subtotal = round2(gravado + exento + percibido);
  const double conIVA = round2(round2(ivas) + subtotal);
  json tot{{"NroItems", std::to_string(n)},
           {"MontoGravadoTotal", monto(gravado)},
           {"MontoExentoTotal", monto(exento)},
           {"Subtotal", monto(subtotal)},
           {"TotalIVA", monto(ivas)},
           {"MontoTotalConIVA", monto(conIVA)}};
  if (percibido > 0) tot["MontoPercibidoTotal"] = monto(percibido);
  if (descuentos > 0) {
    tot["TotalDescuento"] = monto(descuentos);
    tot["SubtotalAntesDescuento"] = monto(brutos);
  }
  // 4. The taxes by code.
  json imps = json::array();
  for (const char* c : {"E", "P", "R", "G", "A"}) {
    auto it = porCodigo.find(c);
    if (it == porCodigo.end() || !it->second.hay) continue;
    imps.push_back(json{{"CodigoTotalImp", c},
                        {"AlicuotaImp", monto(tasaDe(c))},
                        {"BaseImponibleImp", monto(round2(it->second.base))},
                        {"ValorTotalImp", monto(round2(it->second.valor))}});
  }
  // 5. The IGTF is 3 % of its base, so base = IGTF / 0.03.
  double igtf = 0;
  if (d.IGTF > 0) {
    const double base = round2(d.IGTF / 0.03);
    igtf = round2(0.03 * base);
    imps.push_back(json{{"CodigoTotalImp", "IGTF"},
                        {"AlicuotaImp", "3.00"},
                        {"BaseImponibleImp", monto(base)},
                        {"ValorTotalImp", monto(igtf)}});
  }
  tot["ImpuestosSubtotal"] = imps;
  // 6. The amount to pay.
  tot["TotalAPagar"] = monto(round2(conIVA + igtf));
  return std::make_pair(items, tot);
}

}  // namespace

std::string tipoDePago(std::string_view tipoPago) {
  const std::string t = lowerAscii(trim(tipoPago));
  // The accented words are matched in their UTF-8 lower case as written.
  if (t.empty() || t.find("inmediato") != std::string::npos || t.find("contado") != std::string::npos)
    return "Inmediato";
  if (t.find("cred") != std::string::npos || t.find("créd") != std::string::npos || t.find("plazo") != std::string::npos)
    return "Crédito";
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && t[i] == ' ') ++i;
    std::size_t j = i;
    while (j < t.size() && t[j] != ' ') ++j;
    const std::string w = t.substr(i, j - i);
    if (w == "dia" || w == "dias" || w == "día" || w == "días") return "Crédito";
    i = j;
  }
  return "Inmediato";
}

std::string codigoPLU(std::string_view codigo) {
  std::string out;
  for (char c : trim(codigo)) {
    if (out.size() >= 20) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
      out += c;
  }
  return out;
}

std::string descripcionDe(const DetalleItem& l) {
  if (std::string d = trim(l.Descripcion); !d.empty()) return d;
  if (std::string n = trim(l.Nombre); !n.empty()) return n;
  return "Ítem";
}

Result<json> armarDocumento(const DatosDocumento& doc, const std::string& tipo, const ProviderConfig& cfg) {
  ASSIGN_OR_RETURN(json id, identificacionDe(doc, tipo, cfg));
  ASSIGN_OR_RETURN(json comprador, compradorDe(doc.Cliente));
  ASSIGN_OR_RETURN(auto it, itemsYTotales(doc));
  return json{{"Documentoelectronico",
               {{"Encabezado", {{"IdentificacionDocumento", id}, {"Comprador", comprador}, {"Totales", it.second}}},
                {"DetallesItems", it.first}}}};
}

// ------------------------------------------------------------------ replies

std::string textoFlexible(const json* v) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return trim(v->get<std::string>());
  return trim(v->dump());
}

std::string extraerToken(std::string_view cuerpo) {
  const std::string t = trim(cuerpo);
  // 1. Nothing to read.
  if (t.empty()) return {};
  // 2. A bare JSON Web Token.
  if (std::count(t.begin(), t.end(), '.') == 2 && t.find_first_of("{}\n ") == std::string::npos) return t;
  json j = kovra::json::parseOrDiscarded(t);
  if (j.is_discarded()) return {};
  // 3. A JSON string.
  if (j.is_string()) return trim(j.get<std::string>());
  // 4. A JSON object's token field.
  if (j.is_object()) {
    for (const char* k : {"token", "Token", "jwt", "JWT", "accessToken", "access_token", "bearer", "Bearer"})
      if (auto it = j.find(k); it != j.end() && it->is_string() && !trim(it->get<std::string>()).empty())
        return trim(it->get<std::string>());
    if (auto r = j.find("resultado"); r != j.end()) {
      if (r->is_object()) {
        for (const char* k : {"token", "Token", "jwt", "accessToken"})
          if (auto it = r->find(k); it != r->end() && it->is_string() && !trim(it->get<std::string>()).empty())
            return trim(it->get<std::string>());
      } else if (r->is_string()) {
        return trim(r->get<std::string>());
      }
    }
  }
  // 5. None.
  return {};
}

std::vector<std::string> listaDeValidaciones(const json* v) {
  std::vector<std::string> out;
  if (!v || v->is_null()) return out;
  if (v->is_string()) {
    if (!trim(v->get<std::string>()).empty()) out.push_back(v->get<std::string>());
    return out;
  }
  if (!v->is_array()) return out;
  bool todasTexto = true;
  for (const auto& e : *v) todasTexto = todasTexto && e.is_string();
  if (todasTexto) {
    for (const auto& e : *v) out.push_back(e.get<std::string>());
    return out;
  }
  for (const auto& e : *v) {
    if (!e.is_object()) continue;
    for (const char* k : {"mensaje", "Mensaje", "descripcion", "descripción", "error"})
      if (auto it = e.find(k); it != e.end() && it->is_string() && !trim(it->get<std::string>()).empty()) {
        out.push_back(it->get<std::string>());
        break;
      }
  }
  return out;
}

Error errorDeRespuestaTHKA(int status, std::string_view cuerpo) {
  json j = kovra::json::parseOrDiscarded(cuerpo);
  const bool ok = !j.is_discarded() && j.is_object();
  std::string codigo = ok ? textoFlexible(campoCI(j, "codigo")) : std::string();
  if (codigo.empty()) codigo = std::to_string(status);
  std::string mensaje = ok ? trim(textoCI(j, "mensaje")) : std::string();
  auto vals = ok ? listaDeValidaciones(campoCI(j, "validaciones")) : std::vector<std::string>{};
  if (mensaje.empty() && vals.empty()) mensaje = cortarBytes(trim(cuerpo), 300);
  std::vector<std::string> partes;
  if (!mensaje.empty()) partes.push_back(mensaje);
  if (!vals.empty()) {
    std::string v;
    for (std::size_t i = 0; i < vals.size(); ++i) v += (i ? "; " : "") + vals[i];
    partes.push_back(v);
  }
  std::string texto;
  for (std::size_t i = 0; i < partes.size(); ++i) texto += (i ? " — " : "") + partes[i];
  if (texto.empty()) texto = "el proveedor no explicó el motivo";
  return conClase(status, fmt::format("The Factory HKA (código {}): {}", codigo, texto));
}

std::int64_t numeroDeControl(std::string_view texto) {
  std::string t = trim(texto);
  if (auto p = t.rfind('-'); p != std::string::npos) t = trim(t.substr(p + 1));
  if (!soloDigitos(t) || t.size() > 18) return 0;
  return enteroExacto(t).value_or(0);
}

std::pair<std::string, std::string> buscarPDF(const json& v, int profundidad) {
  if (profundidad > 4) return {};
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it->is_string()) {
        const std::string t = trim(it->get<std::string>());
        if (t.empty()) continue;
        const std::string nombre = lowerAscii(it.key());
        if ((t.starts_with("http://") || t.starts_with("https://")) &&
            (nombre.find("pdf") != std::string::npos || nombre.find("url") != std::string::npos ||
             nombre.find("archivo") != std::string::npos))
          return {"", t};
        if (t.starts_with("JVBERi") && t.size() > 100) return {t, ""};
      } else {
        auto r = buscarPDF(*it, profundidad + 1);
        if (!r.first.empty() || !r.second.empty()) return r;
      }
    }
  } else if (v.is_array()) {
    for (const auto& e : v) {
      auto r = buscarPDF(e, profundidad + 1);
      if (!r.first.empty() || !r.second.empty()) return r;
    }
  }
  return {};
}

// ------------------------------------------------------------------ provider

namespace {

// The login reply: its token by the rules of extraerToken.
Result<std::string> tokenDeTHKA(const RespuestaHTTP& r) {
  std::string tok = extraerToken(r.cuerpo);
  if (tok.empty())
    return std::unexpected(rechazo("la autenticación de The Factory HKA respondió sin token: " +
                                   cortarCP(trim(r.cuerpo), 200)));
  return tok;
}

constexpr AccesoConToken kAccesoTHKA{
    .codigo = "thka",
    .nombre = "The Factory HKA",
    .nombreCorto = "The Factory HKA",
    .maxRespuesta = 24u << 20,
    .vidaToken = std::chrono::seconds(39600),  // eleven hours
    .rutaLogin = "/api/Autenticacion",
    .campoUsuario = "usuario",
    .campoClave = "clave",
    .sinCredenciales = "faltan el usuario y la clave de API de The Factory HKA: configúrelos en Facturación Digital",
    .errorDeRespuesta = errorDeRespuestaTHKA,
    .tokenDeRespuesta = tokenDeTHKA,
};

class ThkaProvider final : public DigitalInvoiceProvider {
 public:
  ThkaProvider(const ProviderConfig& cfg, Red red) : c_(kAccesoTHKA, std::move(red)) { ActualizarConfig(cfg); }
  void ActualizarConfig(const ProviderConfig& cfg) override {
    cfg_ = cfg;
    c_.configurar(cfg);
  }
  std::string Codigo() const override { return "thka"; }
  std::string Nombre() const override { return "The Factory HKA"; }
  ProviderConfig Config() const override { return cfg_; }
  // A fresh login, bypassing the cache.
  [[nodiscard]] Status Ping(const Contexto& ctx) override;
  [[nodiscard]] Result<ResultadoEmision> Emitir(const Contexto& ctx, const DatosDocumento& doc) override;
  [[nodiscard]] Result<std::optional<ResultadoEmision>> Conciliar(const Contexto& ctx,
                                                                  const DatosDocumento& doc) override;
  // A fixed list: the printer publishes none.
  [[nodiscard]] Result<std::vector<MetodoPago>> ListarMetodosPago(const Contexto&) override;
  // Not offered by the printer: each answer says what is needed instead.
  [[nodiscard]] Result<std::vector<Serie>> ListarSeries(const Contexto&) override;
  [[nodiscard]] Result<DocumentoConsulta> Consultar(const Contexto&, const std::string&) override;
  [[nodiscard]] Result<DocumentoConsulta> ConsultarPorNroControl(const Contexto&, std::int64_t) override;
  [[nodiscard]] Result<DocumentoConsulta> UltimoDocumento(const Contexto&, const DocumentType&,
                                                          const std::string&) override;
  [[nodiscard]] Status Anular(const Contexto&, std::int64_t nro) override;

 private:
  // Every call of this printer is a POST with a JSON body.
  [[nodiscard]] Result<std::string> llamar(const Contexto& ctx, std::string_view path, const json& cuerpo) {
    return c_.llamar(ctx, "POST", path, &cuerpo);
  }
  std::pair<std::string, std::string> intentarPDF(const Contexto& ctx, const std::string& tipo,
                                                  const std::string& numero);

  ProviderConfig cfg_;
  ClienteConToken c_;
};

}  // namespace

std::unique_ptr<DigitalInvoiceProvider> nuevoThka(const ProviderConfig& cfg, const Red& red) {
  return std::make_unique<ThkaProvider>(cfg, red);
}

Status ThkaProvider::Ping(const Contexto& ctx) {
  auto t = c_.token(ctx, true);
  if (!t) return wrap(t.error(), "la prueba de conexión con The Factory HKA falló: ");
  return {};
}

std::pair<std::string, std::string> ThkaProvider::intentarPDF(const Contexto& ctx, const std::string& tipo,
                                                              const std::string& numero) {
  auto r = llamar(ctx, "/api/DescargaArchivo",
                  json{{"serie", trim(cfg_.NumeroSerie)}, {"tipoDocumento", tipo}, {"numeroDocumento", numero}});
  if (!r || r->empty()) return {};
  const std::string t = trim(*r);
  if (t.size() > 3 && t.starts_with("%PDF")) return {base64(*r), ""};
  json j = kovra::json::parseOrDiscarded(*r);
  if (j.is_discarded()) return {};
  return buscarPDF(j, 0);
}

namespace {

Result<std::string> tipoTHKA(const DocumentType& t) {
  if (t == "FA") return std::string("01");
  if (t == "NC") return std::string("02");
  if (t == "ND") return std::string("03");
  if (t == "GD")
    return std::unexpected(rechazo(
        "The Factory HKA emite la guía de despacho por su nodo GuiaDespacho, que el contrato de emisión del ERP no "
        "lleva (origen, destino, vehículo y conductor)"));
  if (t == "RI" || t == "RR")
    return std::unexpected(rechazo("los comprobantes de retención no se emiten por el contrato de emisión de ventas"));
  return std::unexpected(rechazo("tipo de documento no soportado por The Factory HKA: " + t));
}

}  // namespace

// Emission: 2. the printer's type; 3. the mapping (refusals end it before
// any call); 4. the call; 5-7. the reply must carry the control number;
// 8-9. the PDF, best effort; 10. the result.
Result<ResultadoEmision> ThkaProvider::Emitir(const Contexto& ctx, const DatosDocumento& doc) {
  ASSIGN_OR_RETURN(std::string tipo, tipoTHKA(doc.Tipo));
  ASSIGN_OR_RETURN(json cuerpo, armarDocumento(doc, tipo, cfg_));
  // A login that fails happens before the document leaves: a plain refusal.
  if (auto t = c_.token(ctx, false); !t) return std::unexpected(rechazo(t.error().message()));
  ASSIGN_OR_RETURN(std::string r, llamar(ctx, "/api/Emision", cuerpo));
  json j = kovra::json::parseOrDiscarded(r);
  if (j.is_discarded() || !j.is_object())
    return fail(fmt::format("la respuesta de The Factory HKA no se pudo interpretar (no es JSON): {}",
                            cortarCP(trim(r), 200)));
  const std::string codigo = textoFlexible(campoCI(j, "codigo"));
  if (!codigo.empty() && codigo != "200") return std::unexpected(errorDeRespuestaTHKA(200, r));
  const json* res = campoCI(j, "resultado");
  const json vacio = json::object();
  const json& rr = (res && res->is_object()) ? *res : vacio;
  const std::string control = textoFlexible(campoCI(rr, "numeroControl"));
  if (control.empty())
    return fail("The Factory HKA respondió que procesó el documento pero no devolvió número de control: " +
                cortarCP(trim(r), 200));
  auto [pdf, enlace] = intentarPDF(ctx, tipo, std::to_string(doc.Numero));
  std::string link = trim(enlace);
  if (link.empty()) link = trim(textoCI(rr, "urlPdf"));
  ResultadoEmision out;
  out.StrongID = idDeEnlace(link);
  out.NroControlTexto = control;
  out.NroControl = numeroDeControl(control);
  out.Serie = trim(textoCI(rr, "serie"));
  if (out.Serie.empty()) out.Serie = trim(cfg_.NumeroSerie);
  out.Status = "Approved";
  out.Mensaje = trim(textoCI(j, "mensaje"));
  out.FechaEmision = rfc3339(doc.FechaEmision);
  out.PDFURL = link;
  out.PDFBase64 = pdf;
  out.EsAsignado = true;
  return out;
}

// The printer offers no lookup by number; the PDF download is addressed by
// series, type and number, so a document it can hand back is a document it
// holds. A plain "not found" (404) says it does not.
Result<std::optional<ResultadoEmision>> ThkaProvider::Conciliar(const Contexto& ctx, const DatosDocumento& doc) {
  ASSIGN_OR_RETURN(std::string tipo, tipoTHKA(doc.Tipo));
  auto r = llamar(ctx, "/api/DescargaArchivo",
                  json{{"serie", trim(cfg_.NumeroSerie)}, {"tipoDocumento", tipo}, {"numeroDocumento", std::to_string(doc.Numero)}});
  if (!r) {
    if (r.error().message().starts_with("The Factory HKA (código 404)")) return std::optional<ResultadoEmision>();
    return wrap(r.error(), "no se pudo consultar a The Factory HKA si ya emitió el documento: ");
  }
  std::pair<std::string, std::string> hallado;
  const std::string t = trim(*r);
  if (t.size() > 3 && t.starts_with("%PDF")) hallado = {base64(*r), ""};
  else if (json j = kovra::json::parseOrDiscarded(*r); !j.is_discarded()) {
    if (textoFlexible(campoCI(j, "codigo")) == "404") return std::optional<ResultadoEmision>();
    hallado = buscarPDF(j, 0);
  }
  if (hallado.first.empty() && hallado.second.empty())
    return failf("The Factory HKA no confirmó si ya emitió el documento {}", doc.Numero);
  ResultadoEmision out;
  out.StrongID = idDeEnlace(hallado.second);
  out.PDFURL = trim(hallado.second);
  out.PDFBase64 = hallado.first;
  out.Serie = trim(cfg_.NumeroSerie);
  out.Status = "Approved";
  // The control number the printer assigned, from its document status: the
  // row records it as an answered emission would. Without it the document
  // is still recorded as emitted (the printer holds it), and the message
  // says where the number is.
  if (auto estado = llamar(ctx, "/api/EstadoDocumento",
                           json{{"serie", trim(cfg_.NumeroSerie)}, {"tipoDocumento", tipo}, {"numeroDocumento", std::to_string(doc.Numero)}})) {
    json e = kovra::json::parseOrDiscarded(*estado);
    const json* res = e.is_object() ? campoCI(e, "resultado") : nullptr;
    if (res && res->is_object()) out.NroControlTexto = trim(textoFlexible(campoCI(*res, "numeroControl")));
  }
  if (!out.NroControlTexto.empty()) {
    out.NroControl = numeroDeControl(out.NroControlTexto);
    out.Mensaje = "documento ya emitido, confirmado con la imprenta";
  } else {
    out.Mensaje = "documento ya emitido, confirmado con la imprenta; consulte su número de control en el portal de The Factory HKA";
  }
  out.FechaEmision = rfc3339(doc.FechaEmision);
  out.EsAsignado = true;
  return std::optional<ResultadoEmision>(out);
}

Result<std::vector<MetodoPago>> ThkaProvider::ListarMetodosPago(const Contexto&) {
  return std::vector<MetodoPago>{{"01", "Depósito en cuenta"},          {"02", "Pago Móvil"},
                                 {"03", "Transferencia de fondos"},     {"04", "Orden de Pago"},
                                 {"05", "Tarjeta de Débito"},           {"06", "Tarjeta de crédito"},
                                 {"07", "Cheque no negociable"},        {"08", "Efectivo moneda de curso legal"},
                                 {"09", "Efectivo divisas"},            {"18", "Otros medios de pago"}};
}

Result<std::vector<Serie>> ThkaProvider::ListarSeries(const Contexto&) {
  return fail(
      "The Factory HKA no expone un catálogo de series: escriba la serie del negocio en la configuración o déjela "
      "vacía si no usa series");
}
Result<DocumentoConsulta> ThkaProvider::Consultar(const Contexto&, const std::string&) {
  return fail(
      "The Factory HKA no expone consulta por identificador interno; su API consulta por serie, tipo y número de "
      "documento");
}
Result<DocumentoConsulta> ThkaProvider::ConsultarPorNroControl(const Contexto&, std::int64_t) {
  return fail("The Factory HKA no expone consulta por número de control; consulta por serie, tipo y número de documento");
}
Result<DocumentoConsulta> ThkaProvider::UltimoDocumento(const Contexto&, const DocumentType&, const std::string&) {
  return fail(
      "The Factory HKA no publica una consulta de «último documento emitido»: para comprobar el correlativo use el "
      "listado de su portal");
}
Status ThkaProvider::Anular(const Contexto&, std::int64_t nro) {
  return failf(
      "para anular en The Factory HKA hacen falta la serie, el tipo y el número de documento; el contrato solo recibe "
      "el control {}",
      nro);
}

}  // namespace kovra::digitalinvoice
