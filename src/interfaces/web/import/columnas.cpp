// The column tables of the three import kinds and the header mapping. A
// template downloaded from the system maps back completely: every label
// and every canonical key, folded, is one of its own column's names.
#include "interfaces/web/import/import.h"

#include <algorithm>
#include <stdexcept>

#include "lib/core/text.h"
#include "lib/tabular/tabular.h"

namespace kovra::web {

namespace {

using C = columnaImportacion;

const std::vector<C> kProductos = {
    {"codigo", "Código", {"codigo", "sku", "product id", "referencia", "code"}, false,
     "Vacío = se genera solo. Si existe, actualiza."},
    {"nombre", "Nombre", {"nombre", "name", "producto", "nombre del producto", "descripcion"}, true, "Obligatorio."},
    {"categoria", "Categoría", {"categoria", "category", "grupo", "familia"}, false,
     "Si no existe, se crea como categoría raíz."},
    {"unidad", "Unidad", {"unidad", "unit", "uom", "presentacion"}, false, "Ej.: UND, KG, CAJA."},
    {"precio", "Precio", {"precio", "price", "precio venta", "precio de venta", "pv", "valor"}, false,
     "Número; coma o punto decimal."},
    {"precio_usd", "Precio USD", {"precio usd", "precio dolares", "price usd"}, false, "Opcional."},
    {"costo", "Costo", {"costo", "cost", "costo reposicion"}, false, "Opcional."},
    {"moneda", "Moneda", {"moneda", "currency", "divisa"}, false, "Por defecto VES."},
    {"iva", "IVA %", {"iva", "tax", "impuesto", "alicuota", "product vat"}, false, "Porcentaje, 0 a 100."},
    {"barcode", "Código de barras", {"barcode", "codigo de barras", "ean", "upc"}, false, ""},
    {"modelo", "Modelo", {"modelo", "model"}, false, ""},
    {"serial", "Serial", {"serial", "serial no"}, false, ""},
    {"detalles", "Detalles", {"detalles", "detalle", "nota"}, false, ""},
    {"tipo_item", "Tipo de ítem", {"tipo item", "item type", "tipo", "tipo de item"}, false,
     "venta | consumo | servicio."},
    {"almacen", "Almacén", {"almacen", "warehouse", "deposito"}, false,
     "Obligatorio para venta y consumo; se usa el por defecto si falta."},
};

const std::vector<C> kClientes = {
    {"nombre", "Nombre", {"nombre", "name", "cliente", "razon social", "customer name"}, true, ""},
    {"tipo_documento", "Tipo de documento", {"tipo documento", "tipo doc", "document type", "tipo"}, false,
     "rif | cedula | pasaporte. Si vacío se infiere del número."},
    {"rif", "RIF / Cédula", {"rif", "documento", "doc", "cedula", "ci", "identificacion"}, false,
     "J/G llevan dígito verificador."},
    {"telefono", "Teléfono", {"telefono", "movil", "celular", "mobile", "phone"}, false, ""},
    {"email", "Correo", {"email", "correo", "e mail", "mail"}, false, ""},
    {"contacto", "Contacto", {"contacto", "contact"}, false, ""},
    {"direccion", "Dirección", {"direccion", "address", "domicilio"}, false, ""},
    {"direccion2", "Dirección 2", {"direccion2", "address2"}, false, ""},
    {"ciudad", "Ciudad", {"ciudad", "city"}, false, ""},
    {"estado", "Estado", {"estado", "state", "provincia"}, false, ""},
    {"zip", "Código postal", {"zip", "codigo postal", "postal"}, false, ""},
    {"pais", "País", {"pais", "country"}, false, ""},
    {"fax", "Fax", {"fax"}, false, ""},
};

const std::vector<C> kProveedores = {
    {"nombre", "Nombre", {"nombre", "name", "proveedor", "razon social", "supplier name"}, true, ""},
    {"rif", "RIF", {"rif", "documento", "doc", "identificacion"}, false, "Se valida el dígito verificador."},
    {"telefono", "Teléfono", {"telefono", "movil", "celular", "mobile", "phone"}, false, ""},
    {"email", "Correo", {"email", "correo", "e mail", "mail"}, false, ""},
    {"contacto", "Contacto", {"contacto", "contact"}, false, ""},
    {"direccion", "Dirección", {"direccion", "address", "domicilio"}, false, ""},
    {"direccion2", "Dirección 2", {"direccion2", "address2"}, false, ""},
    {"ciudad", "Ciudad", {"ciudad", "city"}, false, ""},
    {"estado", "Estado", {"estado", "state", "provincia"}, false, ""},
    {"zip", "Código postal", {"zip", "codigo postal", "postal"}, false, ""},
    {"pais", "País", {"pais", "country"}, false, ""},
    {"detalles", "Detalles", {"detalles", "details", "observaciones"}, false, ""},
    {"fax", "Fax", {"fax"}, false, ""},
};

}  // namespace

const std::vector<columnaImportacion>& columnasImportacion(std::string_view tipo) {
  if (tipo == "producto") return kProductos;
  if (tipo == "cliente") return kClientes;
  return kProveedores;
}

MapaEncabezado mapearEncabezado(const std::vector<std::string>& encabezado,
                                const std::vector<columnaImportacion>& columnas) {
  // 1. The map and the used columns.
  MapaEncabezado out;
  std::vector<bool> usada(encabezado.size(), false);
  std::vector<std::string> plegados;
  plegados.reserve(encabezado.size());
  for (const auto& h : encabezado) plegados.push_back(tabular::NormalizarTexto(h));
  // 2. Each known column's header, by its label or aliases.
  for (const auto& col : columnas) {
    std::vector<std::string> nombres{tabular::NormalizarTexto(col.Etiqueta)};
    for (const auto& a : col.Alias) nombres.push_back(tabular::NormalizarTexto(a));
    bool hallada = false;
    for (std::size_t i = 0; i < plegados.size() && !hallada; ++i) {
      if (usada[i] || plegados[i].empty()) continue;
      for (const auto& n : nombres)
        if (plegados[i] == n) {
          out.mapa[col.Canon] = i;
          usada[i] = true;
          hallada = true;
          break;
        }
    }
    if (!hallada && col.Obligatoria) out.errores.push_back("falta la columna obligatoria «" + col.Etiqueta + "»");
  }
  // 3. The headers left over are ignored.
  for (std::size_t i = 0; i < encabezado.size(); ++i)
    if (!usada[i] && !trim(encabezado[i]).empty()) out.ignoradas.push_back(trim(encabezado[i]));
  return out;
}

ValoresFila::ValoresFila(std::initializer_list<value_type> v) {
  for (const auto& [k, x] : v) (*this)[k] = x;
}

ValoresFila::const_iterator ValoresFila::find(std::string_view k) const {
  auto it = std::lower_bound(v_.begin(), v_.end(), k, [](const value_type& e, std::string_view c) { return e.first < c; });
  return it != v_.end() && it->first == k ? it : v_.end();
}

ValoresFila::iterator ValoresFila::find(std::string_view k) {
  auto it = std::lower_bound(v_.begin(), v_.end(), k, [](const value_type& e, std::string_view c) { return e.first < c; });
  return it != v_.end() && it->first == k ? it : v_.end();
}

std::string& ValoresFila::operator[](std::string_view k) {
  auto it = std::lower_bound(v_.begin(), v_.end(), k, [](const value_type& e, std::string_view c) { return e.first < c; });
  if (it == v_.end() || it->first != k) it = v_.insert(it, value_type(std::string(k), std::string()));
  return it->second;
}

const std::string& ValoresFila::at(std::string_view k) const {
  auto it = find(k);
  if (it == end()) throw std::out_of_range("ValoresFila: " + std::string(k));
  return it->second;
}

ValoresFila extraerValores(const std::vector<std::string>& fila, const std::map<std::string, std::size_t>& mapa) {
  ValoresFila out;
  // Room for the keys the validation adds after these.
  out.reserve(mapa.size() + 4);
  for (const auto& [canon, pos] : mapa) out[canon] = pos < fila.size() ? trim(fila[pos]) : std::string();
  return out;
}

}  // namespace kovra::web
