// Row validation of catalogue imports: every data row is classified as a
// creation, an update, a skipped row or a row in error before anything is
// written. A run reads the database only while loading its catalogues; the
// rows themselves cost table lookups only.
#include "interfaces/web/import/import.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <cmath>

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/inventory/inventory.h"
#include "lib/core/campo.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "lib/tabular/tabular.h"

namespace kovra::web {

namespace {

// Lengths count characters (code points), not bytes.
std::size_t caracteres(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string cortar(std::string_view s, std::size_t n) {
  std::size_t cuenta = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (cuenta == n) return std::string(s.substr(0, i));
      ++cuenta;
    }
  }
  return std::string(s);
}

std::string valor(const filaImportacion& f, const std::string& k) {
  auto it = f.Valores.find(k);
  return it == f.Valores.end() ? std::string() : trim(it->second);
}

// The run's shared state: keys seen in the file and new category texts.
struct Vistos {
  std::set<std::string> claves;
  std::set<std::string> categoriasNuevas;
  // True when the key was already seen; remembers it either way.
  bool repetida(const std::string& k) { return !claves.insert(k).second; }
};

// A code, a name or a document number with a control character (a NUL,
// an escape, a mark that reverses the text) cannot be typed, searched or
// printed back; a line break or a tab is text only in the free fields. The
// one text rule of every door (lib/core/campo.h).
void sinCaracteresDeControl(filaImportacion& f) {
  for (const auto& [k, v] : f.Valores) {
    const bool libre = k == "detalles" || k == "direccion";
    if (const auto cp = caracterDeControl(v, libre))
      f.Errores.push_back(fmt::format("el campo «{}» tiene un carácter de control (U+{:04X}) que no se admite", k,
                                      static_cast<unsigned>(*cp)));
  }
}

// A text longer than its column is refused with its limit, never cut: a
// name cut without a word is a different name.
bool dentroDelLimite(filaImportacion& f, const std::string& k, std::string_view v, std::size_t n) {
  if (const std::size_t largo = caracteres(v); largo > n) {
    f.Errores.push_back(fmt::format("el campo «{}» admite como máximo {} caracteres", k, n));
    return false;
  }
  return true;
}

// A trillion is above any price or cost and keeps the figure exact.
constexpr double kMontoMaximo = 1e12;

void nombreObligatorio(filaImportacion& f) {
  std::string n = valor(f, "nombre");
  if (n.empty()) return f.Errores.push_back("el nombre es obligatorio");
  if (dentroDelLimite(f, "nombre", n, 255)) f.Valores["nombre"] = n;
}

void cortarYGuardar(filaImportacion& f, std::initializer_list<std::pair<const char*, std::size_t>> campos) {
  for (const auto& [k, n] : campos) {
    std::string v = valor(f, k);
    if (dentroDelLimite(f, k, v, n)) f.Valores[k] = std::move(v);
  }
}

void validarFilaProducto(const catalogosImportacion& cat, std::string_view modo, Vistos& vistos,
                         filaImportacion& f) {
  // 1. The name, required.
  nombreObligatorio(f);
  // 2. No code: a new product.
  const std::string codigo = valor(f, "codigo");
  if (codigo.empty()) {
    f.Modo = "crear";
    f.Clave = "(se generará)";
  } else {
    if (caracteres(codigo) > 100) f.Errores.push_back("el código supera 100 caracteres");
    if (vistos.repetida("producto:" + codigo))
      f.Errores.push_back(fmt::format("el código {} está repetido en el archivo", codigo));
    if (cat.ProductosExistentes.contains(codigo)) {
      if (modo == "crear") {
        f.Modo = "omitida";
        f.Motivo = fmt::format("el código {} ya existe y el modo es solo crear", codigo);
      } else {
        f.Modo = "actualizar";
        f.Clave = codigo;
        f.Valores["_product_id"] = codigo;
      }
    } else {
      f.Modo = "crear";
      f.Clave = codigo;
      f.Valores["_product_id"] = codigo;
    }
  }
  // 3. The barcode, bounded and unique.
  const std::string barcode = valor(f, "barcode");
  if (!barcode.empty()) {
    if (caracteres(barcode) > 64) f.Errores.push_back("el código de barras supera 64 caracteres");
    if (auto it = cat.CodigosBarras.find(barcode); it != cat.CodigosBarras.end()) {
      bool otro = false;
      for (const auto& dueno : it->second)
        if (codigo.empty() || dueno != codigo) otro = true;
      if (otro) f.Errores.push_back(fmt::format("el código de barras {} ya existe en el catálogo", barcode));
    }
    if (vistos.repetida("barcode:" + barcode))
      f.Errores.push_back(fmt::format("el código de barras {} está repetido en el archivo", barcode));
  }
  // 4. Price and cost, never below zero.
  // A price or a cost below zero would sell at a loss the books never
  // explain: it is refused, not stored.
  const std::string precio = valor(f, "precio");
  if (auto p = parseNumeroImport(precio); p && *p < 0)
    f.Errores.push_back(fmt::format("el precio «{}» no puede ser negativo", precio));
  else if (p && *p >= kMontoMaximo)
    f.Errores.push_back(fmt::format("el precio «{}» supera el máximo de {}", precio, montoVe(kMontoMaximo)));
  else if (p) f.Valores["precio"] = numeroImportTexto(*p);
  else f.Errores.push_back(fmt::format("el precio «{}» no es un número", precio));
  // 5-6.
  if (auto u = valor(f, "precio_usd"); !u.empty()) {
    if (auto p = parseNumeroImport(u); !p) f.Errores.push_back(fmt::format("el precio USD «{}» no es un número", u));
    else if (*p < 0) f.Errores.push_back(fmt::format("el precio USD «{}» no puede ser negativo", u));
    else if (*p >= kMontoMaximo)
      f.Errores.push_back(fmt::format("el precio USD «{}» supera el máximo de {}", u, montoVe(kMontoMaximo)));
  }
  if (auto c = valor(f, "costo"); !c.empty()) {
    if (auto p = parseNumeroImport(c); !p) f.Errores.push_back(fmt::format("el costo «{}» no es un número", c));
    else if (*p < 0) f.Errores.push_back(fmt::format("el costo «{}» no puede ser negativo", c));
    else if (*p >= kMontoMaximo)
      f.Errores.push_back(fmt::format("el costo «{}» supera el máximo de {}", c, montoVe(kMontoMaximo)));
  }
  // 7. The VAT, a number.
  double iva = 0;
  if (auto t = valor(f, "iva"); !t.empty()) {
    auto v = parseNumeroImport(t);
    if (!v) f.Errores.push_back(fmt::format("el IVA «{}» no es un número", t));
    else if (*v < 0 || *v > 100) f.Errores.push_back("el IVA debe estar entre 0 y 100");
    else iva = *v;
  }
  f.Valores["iva"] = numeroImportTexto(iva);
  // 8. The currency, VES by default.
  std::string moneda = upperAscii(valor(f, "moneda"));
  if (moneda.empty()) moneda = "VES";
  if (caracteres(moneda) > 5) f.Errores.push_back("la moneda supera 5 caracteres");
  f.Valores["moneda"] = moneda;
  // 9. Text fields cut to their columns.
  cortarYGuardar(f, {{"unidad", 50}, {"modelo", 100}, {"serial", 200}, {"detalles", 255}});
  // 10. The item type and, for goods, its warehouse.
  const std::string tipo = normalizarTipoItem(valor(f, "tipo_item"));
  f.Valores["tipo_item"] = tipo;
  if (tipo != "servicio") {
    std::string almacen = valor(f, "almacen");
    if (almacen.empty())
      if (auto it = cat.AlmacenPorDefecto.find(tipo); it != cat.AlmacenPorDefecto.end()) almacen = it->second;
    if (almacen.empty()) {
      f.Errores.push_back(fmt::format("falta el almacén para un ítem de tipo {}", etiquetaTipoItem(tipo)));
    } else {
      auto it = cat.Almacenes.find(almacen);
      if (it == cat.Almacenes.end() || it->second != tipo)
        f.Errores.push_back(
            fmt::format("el almacén {} no sirve para ítems de tipo {}", almacen, etiquetaTipoItem(tipo)));
    }
    f.Valores["almacen"] = almacen;
  }
  // 11. The category must exist.
  const std::string categoria = valor(f, "categoria");
  if (!categoria.empty()) {
    if (auto it = cat.Categorias.find(tabular::NormalizarTexto(categoria)); it != cat.Categorias.end()) {
      f.Valores["_categoria_id"] = std::to_string(it->second);
    } else {
      f.Valores["_categoria_nueva"] = cortar(categoria, 255);
      vistos.categoriasNuevas.insert(categoria);
    }
  } else if (f.Modo == "actualizar") {
    f.Valores["_categoria_mantener"] = "1";
  }
  // 12. A row with errors is not applied.
  if (!f.Errores.empty()) f.Modo = "error";
}

void validarFilaCliente(const catalogosImportacion& cat, std::string_view modo, Vistos& vistos,
                        filaImportacion& f) {
  // 1-2.
  nombreObligatorio(f);
  const std::string d = NormalizeRIF(valor(f, "rif"));
  // 3. The document type, inferred when blank.
  std::string tipo = lowerAscii(valor(f, "tipo_documento"));
  if (tipo.empty() && !d.empty())
    tipo = ((d[0] == 'V' || d[0] == 'E') && caracteres(d) < 10) ? "cedula" : "rif";
  // 4. The document must be valid.
  if (!d.empty()) {
    if (auto v = ValidateDocumento(d, tipo); !v.ok) f.Errores.push_back("documento inválido: " + v.mensaje);
    f.Valores["rif"] = d;
    if (d[0] == 'J' || d[0] == 'G' || tipo == "rif") {
      if (vistos.repetida("doc:" + d))
        f.Errores.push_back(fmt::format("el documento {} está repetido en el archivo", d));
      if (auto it = cat.ClientesRIF.find(d); it != cat.ClientesRIF.end()) {
        f.Clave = d;
        if (modo == "crear") {
          f.Modo = "omitida";
          f.Motivo = fmt::format("el documento {} ya pertenece a un cliente y el modo es solo crear", d);
        } else {
          f.Modo = "actualizar";
          f.Valores["_customer_id"] = std::to_string(it->second);
        }
      }
    }
  }
  // 5. Keep the type.
  f.Valores["tipo_documento"] = tipo;
  // 6. The e-mail, bounded.
  if (auto e = valor(f, "email"); !e.empty()) {
    if (caracteres(e) > 100) f.Errores.push_back("el correo supera 100 caracteres");
    f.Valores["email"] = e;
    f.Valores["email_address"] = cortar(e, 200);
  }
  // 7. Text fields cut to their columns.
  cortarYGuardar(f, {{"telefono", 100}, {"contacto", 100}, {"direccion", 255}, {"direccion2", 255},
                     {"ciudad", 255}, {"estado", 255}, {"zip", 50}, {"pais", 250}, {"fax", 100}});
  // 8. A row with errors is not applied.
  if (!f.Errores.empty()) f.Modo = "error";
}

void validarFilaProveedor(const catalogosImportacion& cat, std::string_view modo, Vistos& vistos,
                          filaImportacion& f) {
  // 1. The name, required.
  nombreObligatorio(f);
  // 2. The look-ups run even when the check digit fails.
  const std::string r = NormalizeRIF(valor(f, "rif"));
  if (!r.empty()) {
    if (auto v = ValidateRIF(r); !v.ok) f.Errores.push_back("RIF inválido: " + v.mensaje);
    f.Valores["rif"] = r;
    if (vistos.repetida("rif:" + r)) f.Errores.push_back(fmt::format("el RIF {} está repetido en el archivo", r));
    if (auto it = cat.ProveedoresRIF.find(r); it != cat.ProveedoresRIF.end()) {
      f.Clave = r;
      if (modo == "crear") {
        f.Modo = "omitida";
        f.Motivo = fmt::format("el RIF {} ya pertenece a un proveedor y el modo es solo crear", r);
      } else {
        f.Modo = "actualizar";
        f.Valores["_supplier_id"] = std::to_string(it->second);
      }
    }
  }
  // 3. The e-mail, bounded.
  if (auto e = valor(f, "email"); !e.empty()) {
    if (caracteres(e) > 200) f.Errores.push_back("el correo supera 200 caracteres");
    f.Valores["email"] = e;
  }
  // 4. Text fields cut to their columns.
  cortarYGuardar(f, {{"telefono", 100}, {"contacto", 100}, {"direccion", 255}, {"direccion2", 255},
                     {"ciudad", 255}, {"estado", 255}, {"zip", 50}, {"pais", 250}, {"detalles", 255},
                     {"fax", 100}});
  // 5. A row with errors is not applied.
  if (!f.Errores.empty()) f.Modo = "error";
}

}  // namespace

Result<catalogosImportacion> cargarCatalogosImportacion(db::Executor& db, std::string_view tipo) {
  // The catalogues and their read errors.
  catalogosImportacion cat;
  std::vector<std::string> errores;
  auto leer = [&](std::string_view prefijo, std::string_view sql, const std::function<void(const db::Row&)>& fn) {
    auto st = db.forEach(sql, {}, [&](const db::Row& fila) {
      fn(fila);
      return true;
    });
    if (!st) errores.push_back(std::string(prefijo) + st.error().message());
  };
  if (tipo == "producto") {
    leer("categorías: ", "SELECT category_id, IFNULL(category_name,'') FROM product_category WHERE status = 1",
         [&](const db::Row& f) { cat.Categorias[tabular::NormalizarTexto(f[1].text())] = f[0].integer(); });
    leer("productos: ", "SELECT product_id, IFNULL(barcode,'') FROM product_information", [&](const db::Row& f) {
      std::string codigo = trim(f[0].text());
      cat.ProductosExistentes.insert(codigo);
      if (std::string b = trim(f[1].text()); !b.empty()) cat.CodigosBarras[b].insert(codigo);
    });
    for (const auto& a : almacenesDe(db)) {
      cat.Almacenes[a.Code] = a.Kind;
      cat.AlmacenPorDefecto.try_emplace(a.Kind, a.Code);
    }
  } else if (tipo == "cliente") {
    // The customers by RIF.
    leer("clientes: ",
         "SELECT IFNULL(TRIM(rif),''), customer_id FROM customer_information WHERE status = 1 AND "
         "TRIM(IFNULL(rif,'')) <> ''",
         [&](const db::Row& f) { cat.ClientesRIF[NormalizeRIF(f[0].text())] = f[1].integer(); });
  } else if (tipo == "proveedor") {
    // The suppliers by RIF.
    leer("proveedores: ",
         "SELECT IFNULL(TRIM(rif),''), supplier_id FROM supplier_information WHERE status = 1 AND "
         "TRIM(IFNULL(rif,'')) <> ''",
         [&](const db::Row& f) { cat.ProveedoresRIF[NormalizeRIF(f[0].text())] = f[1].integer(); });
  }
  // A read error refuses the import.
  if (!errores.empty()) {
    std::string msg;
    for (const auto& e : errores) msg += (msg.empty() ? "" : "; ") + e;
    return fail(msg);
  }
  return cat;
}

std::pair<std::vector<filaImportacion>, resumenImportacion> validarFilasImportacion(
    std::string_view tipo, const catalogosImportacion& cat, const std::vector<std::vector<std::string>>& filas,
    const std::map<std::string, std::size_t>& mapa, std::string_view modo) {
  const std::string_view m = modo == "crear" ? "crear" : "actualizar";
  Vistos vistos;
  std::vector<filaImportacion> plan;
  plan.reserve(filas.size());
  // 1. Check each row.
  for (std::size_t i = 0; i < filas.size(); ++i) {
    filaImportacion f;
    f.Valores = extraerValores(filas[i], mapa);
    f.Numero = static_cast<int>(i + 1);
    f.Modo = "crear";
    sinCaracteresDeControl(f);
    if (tipo == "producto") validarFilaProducto(cat, m, vistos, f);
    else if (tipo == "cliente") validarFilaCliente(cat, m, vistos, f);
    else if (tipo == "proveedor") validarFilaProveedor(cat, m, vistos, f);
    f.Valores.ajustar();
    plan.push_back(std::move(f));
  }
  // 2. Count the rows by mode.
  resumenImportacion r;
  for (const auto& f : plan) {
    if (f.Modo == "crear") ++r.Crear;
    else if (f.Modo == "actualizar") ++r.Actualizar;
    else if (f.Modo == "omitida") ++r.Omitidas;
    else ++r.ConError;
  }
  r.NuevasCategorias = static_cast<int>(vistos.categoriasNuevas.size());
  return {std::move(plan), r};
}

std::optional<double> parseNumeroImport(std::string_view texto) { return leerNumero(texto); }

std::string numeroImportTexto(double v) {
  if (v == 0) return "0";
  char buf[512];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", v);
  return std::string(buf, p);
}

std::string resumenFila(const filaImportacion& f) {
  std::string out;
  int partes = 0;
  for (const char* k : {"nombre", "codigo", "rif", "precio", "categoria", "tipo_item", "telefono", "email"}) {
    auto it = f.Valores.find(k);
    if (it == f.Valores.end() || it->second.empty()) continue;
    if (partes) out += " · ";
    out += std::string(k) + ": " + it->second;
    if (++partes == 4) break;
  }
  return out;
}

}  // namespace kovra::web
