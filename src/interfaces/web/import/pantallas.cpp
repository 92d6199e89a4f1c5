// The import screens of /product, /customer and /supplier: the page, the
// template download, the upload that validates and previews, and the
// confirmation that applies. Between upload and confirmation the validated
// rows wait in the preview store.
//
// Invariants of the store:
//   1. a preview serves at most one apply: the apply removes it under the
//      lock in the same step that finds it, so a double submission finds
//      nothing the second time and never writes the rows twice;
//   2. a preview is seen only by the user who uploaded it: another session
//      gets the same answer as for an expired one;
//   3. at most 8 previews live at once, none longer than 30 minutes; the
//      lock is never held while a file is parsed or the database written.
#include "interfaces/web/import/importar.h"

#include <openssl/rand.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/sessions.h"
#include "lib/core/text.h"
#include "lib/http/response.h"
#include "lib/tabular/tabular.h"

namespace kovra::web {

namespace {

// The multipart body may take this much once parsed: the 12 MiB file plus
// the form's few fields, so that a file just over the limit is answered
// with the size message rather than a parse failure.
constexpr std::size_t kMemoriaSubida = 16u << 20;
constexpr std::size_t kFilasVista = 100;

struct TextosTipo {
  std::string_view etiqueta, base, hoja;
};
TextosTipo textosDe(std::string_view tipo) {
  if (tipo == "producto") return {"Productos", "/product", "Productos"};
  if (tipo == "cliente") return {"Clientes", "/customer", "Clientes"};
  return {"Proveedores", "/supplier", "Proveedores"};
}

PageData datosFormularioImportacion(std::string_view tipo) {
  const auto t = textosDe(tipo);
  nlohmann::json columnas = nlohmann::json::array();
  for (const auto& c : columnasImportacion(tipo))
    columnas.push_back({{"Canon", c.Canon},
                        {"Etiqueta", c.Etiqueta},
                        {"Alias", c.Alias},
                        {"Obligatoria", c.Obligatoria},
                        {"Ayuda", c.Ayuda}});
  return {{"Title", "Importar " + std::string(t.etiqueta)},
          {"Tipo", tipo},
          {"Etiqueta", t.etiqueta},
          {"Columnas", std::move(columnas)},
          {"Volver", std::string(t.base) + "/list"},
          {"Base", t.base}};
}

void importarError(Server& s, http::Response& w, http::Request& r, std::string_view tipo, std::string_view msg) {
  auto data = datosFormularioImportacion(tipo);
  data["Error"] = msg;
  render(s, w, r, "importar_form.html", std::move(data));
}

std::string normalizarModoImportacion(std::string_view texto) {
  return lowerAscii(trimView(texto)) == "crear" ? "crear" : "actualizar";
}

nlohmann::json resumenJSON(const resumenImportacion& r) {
  return {{"Total", r.Total},           {"Crear", r.Crear},
          {"Actualizar", r.Actualizar}, {"Omitidas", r.Omitidas},
          {"ConError", r.ConError},     {"NuevasCategorias", r.NuevasCategorias}};
}

// Every value the apply will write for a row, as validated (the VAT, the
// currency, the item type and the warehouse it defaults to included), by
// the kind's column labels in their order; empty values are left out.
nlohmann::json valoresAEscribir(const filaImportacion& f, const std::vector<columnaImportacion>& columnas) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : columnas) {
    auto it = f.Valores.find(c.Canon);
    if (it != f.Valores.end() && !it->second.empty()) out.push_back({{"Etiqueta", c.Etiqueta}, {"Valor", it->second}});
  }
  return out;
}

nlohmann::json vistaPrevia(const std::vector<filaImportacion>& plan, const std::string& tipo) {
  const auto& columnas = columnasImportacion(tipo);
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < plan.size() && i < kFilasVista; ++i) {
    const auto& f = plan[i];
    out.push_back({{"Numero", f.Numero},
                   {"Clave", f.Clave},
                   {"Modo", f.Modo},
                   {"Errores", f.Errores},
                   {"Motivo", f.Motivo},
                   {"Resumen", resumenFila(f)},
                   {"Valores", valoresAEscribir(f, columnas)}});
  }
  return out;
}

std::string usuarioDe(Server& s, const http::Request& r) {
  auto sess = sessionFromRequest(s, r);
  return sess ? sess->UserID : std::string();
}

PreviewsImportacion& store(Server& s) {
  // Made at route registration; a server built by hand in a test gets it
  // on first use.
  if (!s.importaciones) s.importaciones = std::make_shared<PreviewsImportacion>();
  return *s.importaciones;
}

// Drops the expired previews (the lock is held by the caller).
void purgar(PreviewsImportacion& p, std::chrono::system_clock::time_point ahoraT) {
  std::erase_if(p.previews, [&](const auto& e) { return e.second->ExpiraEn < ahoraT; });
}

constexpr std::string_view kVencida = "la previsualización venció o no existe: suba el archivo otra vez";

void importarFormulario(Server& s, http::Request& r, http::Response& w, const std::string& tipo) {
  auto data = datosFormularioImportacion(tipo);
  if (auto e = trim(r.queryValue("error")); !e.empty()) data["Error"] = e;
  render(s, w, r, "importar_form.html", std::move(data));
}

void importarPlantilla(Server&, http::Request& r, http::Response& w, const std::string& tipo) {
  tabular::Filas filas(1);
  for (const auto& c : columnasImportacion(tipo)) filas[0].push_back(c.Etiqueta);
  const std::string base = "plantilla_" + tipo;
  std::string formato = lowerAscii(trimView(r.queryValue("formato")));
  if (formato.empty()) formato = "csv";
  std::string cuerpo;
  std::string tipoContenido, nombre;
  if (formato == "csv") {
    tipoContenido = "text/csv; charset=utf-8";
    nombre = base + ".csv";
    if (auto st = tabular::EscribirCSV(cuerpo, filas); !st)
      return textoErrorDe(w, st.error().withText("no se pudo generar la plantilla: " + st.error().message()));
  } else if (formato == "xlsx") {
    tipoContenido = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    nombre = base + ".xlsx";
    if (auto st = tabular::EscribirPlantillaXLSX(cuerpo, {{std::string(textosDe(tipo).hoja), filas}}); !st)
      return textoErrorDe(w, st.error().withText("no se pudo generar la plantilla: " + st.error().message()));
  } else {
    // Any other format is refused.
    return http::plainError(w, "formato desconocido: use csv o xlsx", 400);
  }
  w.setHeader("Content-Type", tipoContenido);
  w.setHeader("Content-Disposition", "attachment; filename=\"" + nombre + "\"");
  w.writeHeader(200);
  w.write(cuerpo);
}

void importarPrevisualizar(Server& s, http::Request& r, http::Response& w, const std::string& tipo) {
  // 1. Read the upload.
  if (auto st = r.parseMultipartForm(kMemoriaSubida); !st)
    return importarError(s, w, r, tipo, "no se pudo leer la subida: " + st.error().message());
  // 2. The file, required.
  const http::UploadedFile* parte = r.formFile("archivo");
  if (!parte) return importarError(s, w, r, tipo, "seleccione un archivo CSV o XLSX");
  // 3-4. The part is already in memory; its size is the whole check.
  if (parte->data.size() > tabular::kMaxBytesArchivo)
    return importarError(s, w, r, tipo, fmt::format("el archivo supera los {} MB", tabular::kMaxMB));
  // 5. Read the file's rows.
  auto filas = tabular::Leer(parte->data, parte->fileName);
  if (!filas)
    return importarError(s, w, r, tipo,
                         filas.error().message() + ". Use la plantilla del sistema y guarde como CSV o XLSX.");
  // 6. At least one data row.
  if (filas->size() < 2) return importarError(s, w, r, tipo, "el archivo no tiene filas de datos");
  // 7. The mode.
  const std::string modo = normalizarModoImportacion(r.formValue("modo"));
  // 8. The catalogues to check against.
  const db::DB base = dbFor(s, r);
  auto cat = base ? cargarCatalogosImportacion(*base, tipo) : fail("base no disponible");
  if (!cat)
    return importarError(s, w, r, tipo, "no se pudieron cargar los datos del catálogo: " + cat.error().message());
  // 9. Map the header to the columns.
  auto enc = mapearEncabezado(filas->front(), columnasImportacion(tipo));
  if (!enc.errores.empty()) {
    std::string msg;
    for (const auto& e : enc.errores) msg += (msg.empty() ? "" : "; ") + e;
    return importarError(s, w, r, tipo, "Revise el encabezado: " + msg);
  }
  // 10-11.
  std::vector<std::vector<std::string>> datos(std::make_move_iterator(filas->begin() + 1),
                                              std::make_move_iterator(filas->end()));
  auto [plan, resumen] = validarFilasImportacion(tipo, *cat, datos, enc.mapa, modo);
  resumen.Total = static_cast<int>(datos.size());
  datos.clear();
  // 12. Keep the preview session.
  sesionImportacion sesion;
  sesion.Tipo = tipo;
  sesion.Archivo = tabular::aUTF8(parte->fileName);
  sesion.SHA256 = sha256Hex(parte->data);
  sesion.Modo = modo;
  sesion.Resumen = resumen;
  sesion.Usuario = usuarioDe(s, r);
  auto vista = vistaPrevia(plan, tipo);
  sesion.Plan = std::move(plan);
  const std::string archivo = sesion.Archivo;
  const std::string id = guardarPreview(s, std::move(sesion));
  // 13. Render the preview.
  auto data = datosFormularioImportacion(tipo);
  data["Resumen"] = resumenJSON(resumen);
  data["FilasVista"] = std::move(vista);
  data["PreviewID"] = id;
  data["Modo"] = modo;
  data["Archivo"] = archivo;
  if (!enc.ignoradas.empty()) data["Ignoradas"] = enc.ignoradas;
  if (resumen.NuevasCategorias > 0)
    data["Aviso"] =
        fmt::format("Se crearán {} categoría(s) nueva(s) que aún no existen.", resumen.NuevasCategorias);
  render(s, w, r, "importar_form.html", std::move(data));
}

void importarAplicar(Server& s, http::Request& r, http::Response& w, const std::string& tipo) {
  (void)r.parseForm();
  const std::string usuario = usuarioDe(s, r);
  // 1. The preview, the user's own.
  const std::string id = trim(r.formValue("preview_id"));
  auto previa = obtenerPreview(s, id, usuario);
  if (!previa) return importarError(s, w, r, tipo, kVencida);
  // 2. Of the same catalogue.
  if (previa->Tipo != tipo)
    return importarError(s, w, r, tipo, "el archivo previsualizado es de otro tipo de catálogo");
  // 4. The apply must be confirmed.
  if (r.formValue("confirmar") != "1") {
    descartarPreview(s, id, usuario);
    return importarError(s, w, r, tipo, "confirme la importación para aplicarla");
  }
  // 3. Claim it, once, and apply it.
  auto sesion = reclamarPreview(s, id, usuario);
  if (!sesion) return importarError(s, w, r, tipo, kVencida);
  auto res = aplicarImportacion(s, r, *sesion);
  if (!res)
    return importarError(s, w, r, tipo,
                         "la importación se canceló y no se escribió nada: " + res.error().message());
  auto data = datosFormularioImportacion(tipo);
  data["Exito"] = fmt::format("Se crearon {} y se actualizaron {} registros.", res->first, res->second);
  data["Creadas"] = res->first;
  data["Actualizadas"] = res->second;
  render(s, w, r, "importar_form.html", std::move(data));
}

}  // namespace

std::string nuevoIDPreview() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) == 1) return hexLower(b, sizeof b);
  // Without the random source: the time in nanoseconds, in base 36.
  auto ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[ns % 36]);
    ns /= 36;
  } while (ns);
  return out;
}

std::string guardarPreview(Server& s, sesionImportacion sesion) {
  auto& p = store(s);
  const auto t = ahora(s);
  sesion.ExpiraEn = t + kVidaPreview;
  auto compartida = std::make_shared<const sesionImportacion>(std::move(sesion));
  std::lock_guard lock(p.mu);
  purgar(p, t);
  while (p.previews.size() >= kMaxPreviews) {
    auto primera = std::min_element(p.previews.begin(), p.previews.end(), [](const auto& a, const auto& b) {
      return a.second->ExpiraEn < b.second->ExpiraEn;
    });
    p.previews.erase(primera);
  }
  std::string id;
  do id = nuevoIDPreview();
  while (p.previews.contains(id));
  p.previews.emplace(id, std::move(compartida));
  return id;
}

std::shared_ptr<const sesionImportacion> obtenerPreview(Server& s, const std::string& id, const std::string& usuario) {
  auto& p = store(s);
  std::lock_guard lock(p.mu);
  auto it = p.previews.find(id);
  if (it == p.previews.end()) return nullptr;
  if (it->second->ExpiraEn < ahora(s)) {
    p.previews.erase(it);
    return nullptr;
  }
  if (it->second->Usuario != usuario) return nullptr;
  return it->second;
}

std::shared_ptr<const sesionImportacion> reclamarPreview(Server& s, const std::string& id, const std::string& usuario) {
  auto& p = store(s);
  std::lock_guard lock(p.mu);
  auto it = p.previews.find(id);
  if (it == p.previews.end() || it->second->Usuario != usuario) return nullptr;
  auto sesion = it->second;
  p.previews.erase(it);
  if (sesion->ExpiraEn < ahora(s)) return nullptr;
  return sesion;
}

void descartarPreview(Server& s, const std::string& id, const std::string& usuario) {
  auto& p = store(s);
  std::lock_guard lock(p.mu);
  if (auto it = p.previews.find(id); it != p.previews.end() && it->second->Usuario == usuario) p.previews.erase(it);
}

void registerImportRoutes(Server& s) {
  store(s);
  using Fn = void (*)(Server&, http::Request&, http::Response&, const std::string&);
  struct R {
    const char* metodo;
    const char* sufijo;
    Fn fn;
  };
  static constexpr R kRutas[] = {{"GET", "/import", importarFormulario},
                                 {"POST", "/import/previsualizar", importarPrevisualizar},
                                 {"POST", "/import/aplicar", importarAplicar},
                                 {"GET", "/import/plantilla", importarPlantilla}};
  for (const std::string tipo : {"producto", "cliente", "proveedor"})
    for (const auto& rr : kRutas)
      ruta(s, fmt::format("{} {}{}", rr.metodo, textosDe(tipo).base, rr.sufijo),
           http::Handler([&s, tipo, fn = rr.fn](http::Request& r, http::Response& w) { fn(s, r, w, tipo); }));
}

}  // namespace kovra::web
