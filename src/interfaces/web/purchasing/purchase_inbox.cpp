// The purchase inbox. Invariants: one row per content and company (the
// unique key on the digest decides between simultaneous uploads); a row
// leaves "leido" at most once, to "cargado" or "descartado", by a
// conditional update; the stored file has a random name under the company's
// folder and is removed only when no row refers to it.
#include "interfaces/web/purchasing/purchase_inbox.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "interfaces/web/fiscal/fiscal.h"
#include "interfaces/web/frame/audit.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/render.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "interfaces/web/frame/sessions.h"
#include "interfaces/web/purchasing/ocr.h"
#include "interfaces/web/purchasing/purchase_inbox_extract.h"
#include "lib/core/text.h"
#include "lib/http/static.h"
#include "lib/logger/logger.h"
#include "services/upload/upload.h"

namespace kovra::web {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDocumento = 10485760;  // 10 MB, the page says so

const char* const kColumnas =
    "id, filename, orig_name, mime, bytes, formato, extraccion, doc_kind, rif, proveedor, numero, control, fecha, "
    "moneda, total, iva, lineas, leidos, notas, estado, COALESCE(linked_purchase_id, 0) AS linked, "
    "CAST(created_at AS CHAR) AS creado";

struct inboxFila {
  std::int64_t ID = 0;
  std::string Filename, OrigName, MIME;
  std::int64_t Bytes = 0;
  std::string Formato, Extrac, Kind, RIF, Prov, Numero, Control, Fecha, Moneda;
  double Total = 0, IVA = 0;
  std::vector<extractoLinea> Lineas;
  std::string Campos, Notas, Estado;
  std::int64_t Linked = 0;
  std::string Creado;
};

inboxFila escanearInbox(const db::Row& r) {
  inboxFila f;
  f.ID = r["id"].integer();
  f.Filename = r["filename"].text();
  f.OrigName = r["orig_name"].text();
  f.MIME = r["mime"].text();
  f.Bytes = r["bytes"].integer();
  f.Formato = r["formato"].text();
  f.Extrac = r["extraccion"].text();
  f.Kind = r["doc_kind"].text();
  f.RIF = r["rif"].text();
  f.Prov = r["proveedor"].text();
  f.Numero = r["numero"].text();
  f.Control = r["control"].text();
  f.Fecha = r["fecha"].text();
  f.Moneda = r["moneda"].text();
  f.Total = r["total"].real();
  f.IVA = r["iva"].real();
  f.Lineas = lineasDeJSON(r["lineas"].text());
  f.Campos = r["leidos"].text();
  f.Notas = r["notas"].text();
  f.Estado = r["estado"].text();
  f.Linked = r["linked"].integer();
  f.Creado = r["creado"].text();
  return f;
}

nlohmann::json filaJSON(const inboxFila& f) {
  nlohmann::json lineas = nlohmann::json::array();
  for (const auto& l : f.Lineas) lineas.push_back(lineaJSON(l));
  return {{"ID", f.ID},       {"Filename", f.Filename}, {"OrigName", f.OrigName}, {"MIME", f.MIME},
          {"Bytes", f.Bytes}, {"Formato", f.Formato},   {"Extrac", f.Extrac},     {"Kind", f.Kind},
          {"RIF", f.RIF},     {"Prov", f.Prov},         {"Numero", f.Numero},     {"Control", f.Control},
          {"Fecha", f.Fecha}, {"Moneda", f.Moneda},     {"Total", f.Total},       {"IVA", f.IVA},
          {"Lineas", lineas}, {"Campos", f.Campos},     {"Notas", f.Notas},       {"Estado", f.Estado},
          {"Linked", f.Linked}, {"Creado", f.Creado}};
}

std::int64_t enteroPositivo(std::string_view text) {
  const std::string t = trim(text);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || v <= 0) return 0;
  return v;
}

std::int64_t claveNumerica(std::string_view key) {
  const std::int64_t v = enteroPositivo(key);
  return v > 0 ? v : 1;
}

std::optional<std::int64_t> inboxPorSHA(db::Executor& db, std::string_view key, std::string_view digest) {
  auto v = db.scalar("SELECT id FROM purchase_inbox WHERE tenant_id = ? AND sha256 = ?",
                     {std::string(key), std::string(digest)});
  if (!v || !*v || (*v)->isNull()) return std::nullopt;
  return (*v)->integer();
}

Result<inboxFila> inboxFilaPorID(db::Executor& db, std::string_view key, std::string_view id) {
  const std::int64_t n = enteroPositivo(id);
  if (n <= 0) return fail("id inválido");
  auto row = db.queryRow(fmt::format("SELECT {} FROM purchase_inbox WHERE tenant_id = ? AND id = ?", kColumnas),
                         {std::string(key), n});
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(errSinFilas());
  return escanearInbox(**row);
}

// Stores the content under a random name in documentos/recibidos of the
// company's folder; returns the name relative to the uploads base and the
// full path.
struct Guardado {
  std::string relativo, completo;
};
Result<Guardado> inboxGuardar(Server& s, db::Executor& db, std::string_view key, std::string_view ext,
                              std::string_view content) {
  // 1. The upload manager.
  if (!s.uploadMgr) return fail("no hay gestor de archivos configurado");
  // 2. The company's folder.
  const std::int64_t empresa = claveNumerica(key);
  ASSIGN_OR_RETURN(std::string dir, s.uploadMgr->EmpresaDir(empresa, db));
  // 3. Its received-documents folder.
  const std::string recibidos = (fs::path(dir) / "documentos" / "recibidos").string();
  if (::mkdir(recibidos.c_str(), 0755) != 0 && errno != EEXIST)
    return failf("mkdir {}: {}", recibidos, std::strerror(errno));
  // 4 The name comes from the secure random source, never from the client.
  const std::string nombre = "doc" + (ext.empty() ? std::string(".bin") : std::string(ext));
  ASSIGN_OR_RETURN(auto res, s.uploadMgr->Save(empresa, "documentos/recibidos", content, nombre, db));
  // 5. Answer the names.
  const std::string carpeta = fs::path(dir).filename().string();
  const std::string archivo = fs::path(res.FullPath).filename().string();
  return Guardado{carpeta + "/documentos/recibidos/" + archivo, res.FullPath};
}

// What an image says, read by the OCR program when it is switched on.
LecturaDocumento leerImagen(Server& s, std::string_view content) {
  LecturaDocumento out = extraerDocumento("imagen", content);
  const ConfigOCR cfg = configOCR(s);
  if (!cfg.enabled) return out;
  const OCRResult r = ocrProcessImage(corridasOCR(s), content, "image", cfg.bin, cfg.lang);
  // Without the program the photo simply waits to be typed, as with the
  // switch off; the picture itself is not at fault.
  if (r.Status == "unavailable") return out;
  if (r.Status != "ok" && r.Status != "low_confidence") {
    // The picture could not be read: everything is still to be typed.
    out.error = r.Text;
    out.doc.Faltan.clear();
    out.doc.faltanPorLeer();
    return out;
  }
  auto& d = out.doc;
  d = extractoDocumento{};
  d.Formato = "imagen";
  d.Extraccion = "ocr";
  d.Kind = "factura";
  if (!r.RIFFound.empty()) {
    d.RIF = r.RIFFound;
    d.leido("RIF");
  }
  if (!r.ControlFound.empty()) {
    d.Control = r.ControlFound;
    d.leido("número de control");
  }
  if (!r.NumeroFound.empty()) {
    d.Numero = r.NumeroFound;
    d.leido("número de factura");
  }
  if (!r.DateFound.empty()) {
    d.Fecha = inboxFecha(r.DateFound);
    d.leido("fecha");
  }
  if (const double t = inboxDinero(r.TotalFound); t > 0) {
    d.Total = t;
    d.leido("total");
  }
  if (!r.SupplierName.empty() && r.SupplierName.size() <= 199) {
    d.Proveedor = r.SupplierName;
    d.leido("razón social");
  }
  d.faltanPorLeer();
  if (r.Status == "low_confidence") d.Faltan.push_back("lectura dudosa (confianza baja): revise cada dato");
  return out;
}

nlohmann::json listaONull(const std::vector<std::string>& xs) {
  if (xs.empty()) return nullptr;
  return xs;
}

std::string unir(const std::vector<std::string>& xs, std::string_view sep) {
  std::string out;
  for (const auto& x : xs) {
    if (!out.empty()) out += sep;
    out += x;
  }
  return out;
}

nlohmann::ordered_json respuestaDuplicado(std::int64_t id) {
  return {{"status", "duplicate"},
          {"inbox_id", id},
          {"msg", "Ese archivo ya se recibió: está en la bandeja."},
          {"ir", fmt::format("/purchase/add?inbox_id={}", id)}};
}

// ---------------------------------------------------------------- handlers

void purchaseInboxSubir(Server& s, http::Request& r, http::Response& w) {
  auto sess = sessionFromRequest(s, r);
  if (!sess) return jsonError(w, "Sesión inválida", 401);
  const std::string user = sess->UserID.empty() ? "1" : sess->UserID;
  if (!r.isMultipart()) return jsonError(w, "No se pudo leer la carga: la petición no es multipart/form-data", 400);
  if (auto st = r.parseMultipartForm(http::kDefaultMultipartMemory); !st)
    return jsonErrorDe(w, st.error().withText("No se pudo leer la carga: " + st.error().message()), 400);
  // The document, required.
  const http::UploadedFile* f = r.formFile("documento");
  if (!f) return jsonError(w, "Adjunte un archivo: XML, PDF o imagen de la factura.", 400);
  // An accepted format.
  const std::string formato = inboxFormato(f->fileName, f->contentType);
  const std::string_view kNoAceptado = "Solo se reciben archivos XML, PDF o imágenes (JPG, PNG, WEBP).";
  if (formato.empty()) return jsonError(w, kNoAceptado, 400);
  // Not empty, not too large.
  const std::string& content = f->data;
  if (content.empty()) return jsonError(w, "El archivo vino vacío.", 400);
  if (content.size() > kMaxDocumento)
    return jsonError(w, fmt::format("El archivo pesa más de {} MB.", kMaxDocumento >> 20), 400);
  // The first bytes decide what the file is, before it is stored, shown to
  // the OCR program or served back: whatever its name or declared type says,
  // it is kept only as one of the formats the inbox takes, under that
  // format's extension.
  const FormatoPorContenido real = inboxFormatoPorContenido(content);
  if (real.formato.empty() || real.formato != formato) return jsonError(w, kNoAceptado, 400);
  // The company's key and the file's digest.
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::string key = diCompanyID(*base);
  const std::string digest = sha256Hex(content);
  // A file already received is answered as such.
  if (auto id = inboxPorSHA(*base, key, digest)) return writeJSON(w, respuestaDuplicado(*id));
  // Read the document.
  LecturaDocumento lec = formato == "imagen" ? leerImagen(s, content) : extraerDocumento(formato, content);
  const auto& d = lec.doc;
  // The notes on what is missing.
  std::string notas = unir(d.Faltan, "; ");
  if (!lec.error.empty()) notas = trim("Archivo incompleto (" + lec.error + "). " + notas);
  if (notas.size() > 500) notas = notas.substr(0, 497) + "...";
  // Store the file.
  auto guardado = inboxGuardar(s, *base, key, real.ext, content);
  if (!guardado) return jsonErrorDe(w, guardado.error().withText("No se pudo guardar el archivo: " + guardado.error().message()));
  std::string orig = trim(f->fileName);
  if (orig.empty()) orig = "documento";
  nlohmann::json lineas = nlohmann::json::array();
  for (const auto& l : d.Lineas) lineas.push_back(lineaJSON(l));
  auto ins = base->exec(
      "INSERT INTO purchase_inbox (tenant_id, user_id, filename, orig_name, mime, bytes, formato, extraccion, "
      "doc_kind, rif, proveedor, numero, control, fecha, moneda, total, iva, lineas, leidos, notas, estado, sha256, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'leido', ?, ?)",
      {key, user, guardado->relativo, orig, real.mime, static_cast<std::int64_t>(content.size()), formato,
       d.Extraccion, d.Kind, d.RIF, d.Proveedor, d.Numero, d.Control, d.Fecha, d.Moneda, d.Total, d.IVA,
       mustJSON(lineas), unir(d.Leidos, ", "), notas, digest, now(s)});
  if (!ins) {
    // The file has a name of its own: no other row can refer to it.
    std::error_code ec;
    fs::remove(guardado->completo, ec);
    if (inboxEsDuplicado(ins.error().message()))
      if (auto id = inboxPorSHA(*base, key, digest)) return writeJSON(w, respuestaDuplicado(*id));
    return jsonErrorDe(w, ins.error(), 500);
  }
  const std::int64_t id = ins->lastInsertId;
  // Audit the upload.
  appendAudit(s, &r, user, clientIP(&r), "create", "Compras", "purchase_inbox", std::to_string(id), {},
              nlohmann::ordered_json{{"origen", orig},
                                     {"formato", formato},
                                     {"extraccion", d.Extraccion},
                                     {"rif", d.RIF},
                                     {"numero", d.Numero},
                                     {"control", d.Control},
                                     {"tipo", d.Kind}});
  writeJSON(w, nlohmann::ordered_json{{"status", "ok"},
                                      {"inbox_id", id},
                                      {"ir", fmt::format("/purchase/add?inbox_id={}", id)},
                                      {"formato", formato},
                                      {"extraccion", d.Extraccion},
                                      {"doc_kind", d.Kind},
                                      {"rif", d.RIF},
                                      {"proveedor", d.Proveedor},
                                      {"numero", d.Numero},
                                      {"control", d.Control},
                                      {"fecha", d.Fecha},
                                      {"total", d.Total},
                                      {"lineas", d.Lineas.size()},
                                      {"campos", listaONull(d.Leidos)},
                                      {"faltan", listaONull(d.Faltan)},
                                      {"notas", notas}});
}

void purchaseInboxLista(Server& s, http::Request& r, http::Response& w) {
  // 1. The view, "leido" by default.
  std::string vista = trim(r.formValue("estado"));
  if (vista != "leido" && vista != "cargado" && vista != "descartado" && vista != "todos") vista = "leido";
  db::DB base = dbFor(s, r);
  nlohmann::json contadores{{"leido", 0}, {"cargado", 0}, {"descartado", 0}, {"todos", 0}};
  nlohmann::json filas = nlohmann::json::array();
  if (base) {
    const std::string key = diCompanyID(*base);
    // 2. The count per state.
    if (auto g = base->query(
            "SELECT COALESCE(estado, 'leido') AS e, COUNT(*) AS n FROM purchase_inbox WHERE tenant_id = ? GROUP BY "
            "COALESCE(estado, 'leido')",
            {key})) {
      std::int64_t todos = 0;
      for (const auto& row : *g) {
        const std::string e = row["e"].text();
        const std::int64_t n = row["n"].integer();
        contadores[e] = n;
        todos += n;
      }
      contadores["todos"] = todos;
    }
    // 3. The latest 100 rows of the view.
    const std::string sql =
        fmt::format("SELECT {} FROM purchase_inbox WHERE tenant_id = ?{} ORDER BY id DESC LIMIT 100", kColumnas,
                    vista == "todos" ? "" : " AND estado = ?");
    db::Args args{key};
    if (vista != "todos") args.emplace_back(vista);
    if (auto rows = base->query(sql, args))
      for (const auto& row : *rows) {
        inboxFila f = escanearInbox(row);
        if (f.Creado.size() > 16) f.Creado = f.Creado.substr(0, 16);
        filas.push_back(filaJSON(f));
      }
  }
  // 4. Render the page.
  render(s, w, r, "purchase_inbox.html",
         {{"Title", "Documentos recibidos"}, {"Filas", filas}, {"Estado", vista}, {"Contadores", contadores}});
}

void purchaseInboxArchivo(Server& s, http::Request& r, http::Response& w) {
  auto base = dbFor(s, r);
  if (!base) return textoErrorDe(w, base.error());
  const std::string key = diCompanyID(*base);
  auto fila = inboxFilaPorID(*base, key, r.pathValue("id"));
  if (!fila) return textoError(w, "Documento no encontrado", 404);
  if (!s.uploadMgr) return textoError(w, "No hay gestor de archivos configurado", 500);
  auto archivo = s.uploadMgr->ServeFile(fila->Filename, claveNumerica(key), *base);
  if (!archivo) return textoError(w, "El archivo ya no está disponible", 404);
  const fs::path p(archivo->fullPath);
  w.setHeader("Content-Type", archivo->contentType);
  w.setHeader("Cache-Control", upload::ArchivoAServir::kCacheControl);
  w.setHeader("X-Content-Type-Options", upload::ArchivoAServir::kNoSniff);
  http::DiskTree carpeta{p.parent_path().string()};
  http::serveFile(r, w, carpeta, p.filename().string());
}

void purchaseInboxDescartar(Server& s, http::Request& r, http::Response& w) {
  // The row's number.
  const std::string numero = trim(r.pathValue("id"));
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  const std::string key = diCompanyID(*base);
  const std::int64_t id = enteroPositivo(numero);
  // Discard it, once, while unread.
  if (id > 0) {
    auto upd = base->exec(
        "UPDATE purchase_inbox SET estado = 'descartado' WHERE tenant_id = ? AND id = ? AND estado = 'leido'",
        {key, id});
    if (!upd) return jsonErrorDe(w, upd.error(), 500);
    if (upd->rowsAffected == 1) {
      appendAudit(s, &r, usuarioActuante(s, r), clientIP(&r), "discard", "Compras", "purchase_inbox", numero, {},
                  nlohmann::ordered_json{{"estado", "descartado"}});
      return writeJSON(w, nlohmann::ordered_json{{"status", 1}, {"msg", "Documento descartado"}});
    }
  }
  // Else say why not.
  auto row = id > 0 ? base->queryRow(
                          "SELECT estado, COALESCE(linked_purchase_id, 0) AS linked FROM purchase_inbox WHERE "
                          "tenant_id = ? AND id = ?",
                          {key, id})
                    : Result<std::optional<db::Row>>(std::nullopt);
  if (!row) return jsonErrorDe(w, row.error(), 500);
  if (!*row) return jsonError(w, "Ese documento no existe en esta empresa.", 404);
  const std::int64_t linked = (**row)["linked"].integer();
  if (linked > 0) return jsonError(w, fmt::format("Ya está cargado en la compra #{}: no se puede descartar.", linked), 409);
  return jsonError(w, "Ese documento ya estaba descartado.", 409);
}

}  // namespace

std::string diCompanyID(db::Executor& db) {
  auto v = db.scalar(
      "SELECT COALESCE(CAST(company_id AS CHAR), '1') FROM company_information WHERE status = 1 ORDER BY company_id "
      "LIMIT 1");
  if (!v || !*v) return "1";
  const std::string t = trim((*v)->text());
  return t.empty() ? "1" : t;
}

bool inboxEsDuplicado(std::string_view errorText) {
  const std::string t = lowerAscii(errorText);
  return t.find("duplicate entry") != std::string::npos || t.find("unique constraint") != std::string::npos ||
         t.find("uniqueness violated") != std::string::npos;
}

void inboxParaFormulario(Server& s, http::Request& r, nlohmann::json& data) {
  // 1. The inbox row asked for.
  const std::string idTexto = trim(r.formValue("inbox_id"));
  if (idTexto.empty()) return;
  db::DB base = dbFor(s, r);
  if (!base) return;
  // 2. Not a discarded one.
  auto f = inboxFilaPorID(*base, diCompanyID(*base), idTexto);
  if (!f || f->Estado == "descartado") return;
  // 3. Its data for the form.
  data["InboxID"] = f->ID;
  data["InboxArchivo"] = f->OrigName;
  nlohmann::json lineas = nlohmann::json::array();
  for (const auto& l : f->Lineas) lineas.push_back(lineaJSON(l));
  data["InboxLineas"] = lineas;
  data["InboxCampos"] = f->Campos;
  data["InboxFaltan"] = f->Notas;
  if (!f->Kind.empty()) data["DocumentKind"] = f->Kind;
  if (!f->Numero.empty()) data["Chalan"] = f->Numero;
  if (!f->Control.empty()) data["ControlNo"] = f->Control;
  if (!f->Fecha.empty()) data["PDate"] = f->Fecha;
  // 4. The supplier by RIF.
  if (!f->RIF.empty()) {
    auto row = base->queryRow(
        "SELECT supplier_id, supplier_name FROM supplier_information WHERE rif = ? OR rif = ? ORDER BY supplier_id "
        "LIMIT 1",
        {NormalizeRIF(f->RIF), f->RIF});
    if (row && *row) {
      data["Supplier"] = (**row)["supplier_id"].integer();
      data["InboxProveedor"] = (**row)["supplier_name"].text();
    }
  }
}

void inboxVincular(Server& s, http::Request& r, std::int64_t inboxID, std::int64_t purchaseID) {
  // Both ids.
  if (inboxID <= 0 || purchaseID <= 0) return;
  db::DB base = dbFor(s, r);
  if (!base) return;
  auto upd = base->exec(
      "UPDATE purchase_inbox SET estado = 'cargado', linked_purchase_id = ?, linked_at = ? WHERE tenant_id = ? AND "
      "id = ? AND estado = 'leido'",
      {purchaseID, now(s), diCompanyID(*base), inboxID});
  // Linked once.
  if (!upd || upd->rowsAffected != 1) return;
  appendAudit(s, &r, usuarioActuante(s, r), clientIP(&r), "link", "Compras", "purchase_inbox",
              std::to_string(inboxID), nlohmann::ordered_json{{"estado", "leido"}},
              nlohmann::ordered_json{{"estado", "cargado"}, {"purchase_id", purchaseID}});
}

void registerPurchaseInboxRoutes(Server& s) {
  // Photos are read by the OCR, whose bound this server holds.
  prepararOCR(s);
  ruta(s, "GET /purchase/inbox", purchaseInboxLista);
  ruta(s, "POST /purchase/inbox", purchaseInboxSubir);
  ruta(s, "GET /purchase/inbox/file/{id}", purchaseInboxArchivo);
  ruta(s, "POST /purchase/inbox/{id}/discard", purchaseInboxDescartar);
}

}  // namespace kovra::web
