// What an emission leaves behind: the fiscal PDF archived in the company's
// upload folder, the fiscal state of each invoice for the sales screens,
// the route that opens an invoice's fiscal PDF or XML, and the list of the
// contingency invoices of the offline tills with their CSV file.
//
// The archive writes each copy under a temporary name and renames it into
// place, so a crash never leaves half a PDF under the final name; archive
// paths are built here from the company folder and the invoice number,
// never taken from a request.
#include "interfaces/web/digitalinvoice/digitalinvoice.h"
#include "lib/core/celda_csv.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "interfaces/web/digitalinvoice/interno.h"
#include "interfaces/web/frame/base_requerida.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/permissions.h"
#include "interfaces/web/frame/replies.h"
#include "interfaces/web/frame/routes.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/fecha.h"
#include "lib/core/text.h"
#include "lib/http/static.h"
#include "lib/httpclient/httpclient.h"
#include "lib/logger/logger.h"
#include "services/digitalinvoice/secretos.h"
#include "services/upload/upload.h"

namespace kovra::web {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxPDF = 20u << 20;  // 20 MiB

// The host of a link, for messages that must not carry its path or query.
std::string hostDeEnlace(std::string_view url) {
  std::string_view t = url;
  if (auto p = t.find("://"); p != std::string_view::npos) t = t.substr(p + 3);
  return std::string(t.substr(0, t.find_first_of("/?#")));
}

bool escribirTodo(int fd, std::string_view bytes) {
  std::size_t hecho = 0;
  while (hecho < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + hecho, bytes.size() - hecho);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    hecho += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string companyIDArchivo(db::Executor& q) {
  auto v = q.scalar("SELECT company_id FROM company_information WHERE status = 1 ORDER BY company_id LIMIT 1");
  if (!v || !*v || (*v)->isNull()) return "1";
  const std::string t = trim((*v)->text());
  return t.empty() ? "1" : t;
}

std::int64_t claveNumerica(const std::string& t) {
  std::int64_t n = 0;
  for (char c : t)
    if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
  return n > 0 ? n : 1;
}

std::int64_t numeroComoEntero(std::string_view t) {
  std::string d;
  for (char c : t)
    if (c >= '0' && c <= '9' && d.size() < 18) d += c;
  return enteroExacto(d).value_or(0);
}

bool diColumnaPDFPath(db::Executor* q) {
  return q && q->query("SELECT pdf_path FROM digital_invoice_log LIMIT 1").has_value();
}

std::string diURLSegura(std::string_view texto) {
  const std::string t = trim(texto);
  if (t.empty() || t.find_first_of("\"'<> \\") != std::string::npos) return {};
  const std::string l = lowerAscii(t);
  std::string_view resto;
  if (l.starts_with("https://")) resto = std::string_view(t).substr(8);
  else if (l.starts_with("http://")) resto = std::string_view(t).substr(7);
  else return {};
  const std::string_view host = resto.substr(0, resto.find_first_of("/?#"));
  if (host.empty() || host.find_first_of("\t\r\n") != std::string_view::npos) return {};
  return t;
}

Result<std::string> diDecodificarPDF(std::string_view texto) {
  std::string t = trim(texto);
  if (t.starts_with("data:"))
    if (auto coma = t.find(',', 1); coma != std::string::npos) t = t.substr(coma + 1);
  std::string limpio;
  for (char c : t)
    if (c != '\n' && c != '\r' && c != ' ') limpio += c;
  auto d = di::desdeBase64(limpio);
  if (!d) return wrap(d.error(), "el pdf_base64 del proveedor no es base64 válido: ");
  return d;
}

Result<std::string> diBajarPDF(const Server& s, std::string_view enlace) {
  // 1. The link must be http(s).
  const std::string url = diURLSegura(enlace);
  if (url.empty()) return fail("la imprenta no devolvió un enlace http(s) para descargar el PDF");
  // 2. No credential travels with the download.
  httpclient::Opciones o;
  o.limite = std::chrono::seconds(30);
  o.maxRespuesta = kMaxPDF;
  o.caFile = s.config.OutboundCAFile;
  o.httpLoopback = true;
  auto r = httpclient::get(url, {{"User-Agent", "Kovra-archivo-fiscal/1"}}, o);
  if (!r) {
    // 4. Over the cap: refused, never read whole.
    if (r.error().message().find("supera el límite") != std::string::npos)
      return failf("el PDF pesa más de {} MB", kMaxPDF >> 20);
    return wrap(r.error(), fmt::format("no se pudo descargar de {}: ", hostDeEnlace(url)));
  }
  // 3. A refused download is an error.
  if (r->status < 200 || r->status > 299) return failf("el proveedor respondió {} al pedir el PDF", r->status);
  return std::move(r->cuerpo);
}

// Writes the copy: 1-2. checks; 3. the company folder; 4. a temporary name
// in the archive folder, flushed, then renamed over the final name; 5. the
// path recorded relative to the upload root.
Result<std::pair<std::string, std::string>> diGuardarContenido(Server& s, db::Executor& q, std::int64_t numero,
                                                               std::string_view bytes) {
  // 1. The upload manager.
  if (!s.uploadMgr) return fail("no hay gestor de archivos configurado");
  // 2
  if (bytes.size() < 4 || bytes.substr(0, 4) != "%PDF") return fail("lo que devolvió la imprenta no es un PDF");
  // 3.
  ASSIGN_OR_RETURN(std::string dir, s.uploadMgr->EmpresaDir(claveNumerica(companyIDArchivo(q)), q));
  // 4.
  const fs::path carpeta = fs::path(dir) / "documentos" / "fiscales";
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return failf("no se pudo crear la carpeta de archivo: {}", ec.message());
  fs::permissions(carpeta, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec, ec);
  const std::string nombre = fmt::format("factura-{}-{}.pdf", numero, today(s));
  const fs::path final = carpeta / nombre;
  const fs::path temporal = carpeta / fmt::format(".{}.{}.tmp", nombre, randomHex(8));
  const int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return failf("no se pudo crear {}: {}", temporal.filename().string(), std::strerror(errno));
  const bool ok = escribirTodo(fd, bytes) && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok) {
    fs::remove(temporal, ec);
    return failf("no se pudo escribir la copia: {}", std::strerror(err));
  }
  fs::rename(temporal, final, ec);
  if (ec) {
    fs::remove(temporal, ec);
    return failf("no se pudo dejar la copia en su lugar: {}", ec.message());
  }
  // 5.
  auto barras = [](std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
  };
  const std::string archivo = barras(final.string());
  const std::string raiz = barras(fs::path(dir).parent_path().string());
  if (raiz.empty() || !archivo.starts_with(raiz + "/")) return fail("la ruta del archivo no queda dentro de la base de uploads");
  return std::make_pair(archivo.substr(raiz.size() + 1), final.string());
}

void diArchivarPDF(Server& s, db::Executor* base, db::Executor* ctl, const std::string& empresa, std::int64_t numero,
                   const std::string& enlace, const std::string& b64) {
  // 1. Only with both databases and the path column.
  if (!base || !ctl || numero <= 0 || !diColumnaPDFPath(ctl)) return;
  // 2. A copy already kept is not fetched again.
  auto ya = ctl->scalar("SELECT pdf_path FROM digital_invoice_log WHERE company_id = ? AND invoice_id = ? LIMIT 1",
                        {empresa, static_cast<long long>(numero)});
  if (ya && *ya && !trim((*ya)->text()).empty()) return;
  // 3-4. The embedded copy when there is one; the link only otherwise.
  std::string bytes;
  if (!trim(b64).empty()) {
    auto d = diDecodificarPDF(b64);
    if (!d) {
      KLOG("facturación digital: la copia en base64 de la factura {}/{} no se pudo leer: {}", empresa, numero, d.error());
      return;
    }
    bytes = std::move(*d);
  } else {
    auto d = diBajarPDF(s, enlace);
    if (!d) {
      KLOG("facturación digital: no se pudo archivar la factura {}/{}: {}", empresa, numero, d.error());
      return;
    }
    bytes = std::move(*d);
  }
  // 5. Write the copy.
  auto g = diGuardarContenido(s, *base, numero, bytes);
  if (!g) {
    KLOG("facturación digital: no se pudo escribir la copia de la factura {}/{}: {}", empresa, numero, g.error());
    return;
  }
  // 6. The first recorded path wins.
  auto u = ctl->exec(
      "UPDATE digital_invoice_log SET pdf_path = ? WHERE company_id = ? AND invoice_id = ? AND (pdf_path IS NULL OR "
      "pdf_path = '')",
      {g->first, empresa, static_cast<long long>(numero)});
  if (u && u->rowsAffected > 0) {
    KLOG("facturación digital: factura {}/{} archivada en {}", empresa, numero, g->first);
    return;
  }
  if (!u) KLOG("facturación digital: no se pudo apuntar la copia de la factura {}/{}: {}", empresa, numero, u.error());
  // 7. Ours lost: delete it, unless the winner recorded this very name.
  auto ganador = ctl->scalar("SELECT pdf_path FROM digital_invoice_log WHERE company_id = ? AND invoice_id = ? LIMIT 1",
                             {empresa, static_cast<long long>(numero)});
  if (ganador && *ganador && (*ganador)->text() == g->first) return;
  std::error_code ec;
  fs::remove(g->second, ec);
}

// ------------------------------------------------------------------ states

std::map<std::int64_t, diDocFila> diDocsDeFacturas(db::Executor* ctl, std::string_view empresa,
                                                   const std::vector<std::int64_t>& numeros) {
  std::map<std::int64_t, diDocFila> out;
  // 1. Nothing to look up.
  if (!ctl || trim(empresa).empty() || numeros.empty()) return out;
  // 2. The numbers, each once.
  std::vector<std::int64_t> lista;
  std::set<std::int64_t> vistos;
  for (auto n : numeros)
    if (n > 0 && vistos.insert(n).second) lista.push_back(n);
  // 3. Which columns the log has.
  const bool conPath = diColumnaPDFPath(ctl), conTexto = diColumnaControlTexto(*ctl);
  // 4. In batches of 200.
  for (std::size_t i = 0; i < lista.size(); i += 200) {
    const std::size_t fin = std::min(lista.size(), i + 200);
    std::string sql = "SELECT invoice_id, status, strong_id, nro_control, pdf_url, xml_url, error_message";
    if (conPath) sql += ", pdf_path";
    if (conTexto) sql += ", nro_control_texto";
    sql += " FROM digital_invoice_log WHERE company_id = ? AND invoice_id IN (";
    db::Args args{std::string(empresa)};
    for (std::size_t k = i; k < fin; ++k) {
      sql += k == i ? "?" : ", ?";
      args.emplace_back(static_cast<long long>(lista[k]));
    }
    sql += ")";
    auto rows = ctl->query(sql, args);
    if (!rows) return out;
    for (const auto& r : *rows) {
      diDocFila f;
      f.InvoiceNo = r["invoice_id"].integer();
      f.Estado = r["status"].text();
      f.StrongID = r["strong_id"].text();
      f.NroControl = r["nro_control"].integer();
      f.ControlTexto = conTexto ? r["nro_control_texto"].text() : "";
      f.PDF = r["pdf_url"].text();
      f.XML = r["xml_url"].text();
      f.PDFPath = conPath ? r["pdf_path"].text() : "";
      f.Error = r["error_message"].text();
      out[f.InvoiceNo] = std::move(f);
    }
  }
  return out;
}

std::map<std::int64_t, diDocFila> diDocsDeFacturasDeLaPeticion(Server& s, std::string_view empresa,
                                                               const std::vector<std::int64_t>& numeros) {
  auto ctl = controlStore(s);
  if (!ctl || !*ctl) return {};
  return diDocsDeFacturas(ctl->get(), empresa, numeros);
}

std::string diEnlaceInterno(std::int64_t invoiceID, const diDocFila& f) {
  if (!trim(f.PDFPath).empty()) return "/invoice/fiscal/" + std::to_string(invoiceID);
  return diURLSegura(f.PDF);
}

json diJSONDoc(std::int64_t invoiceID, const diDocFila& f) {
  const std::string pdf = diEnlaceInterno(invoiceID, f), xml = diURLSegura(f.XML);
  std::string control = trim(f.ControlTexto);
  if (control.empty() && f.NroControl > 0) control = std::to_string(f.NroControl);
  return json{{"tiene", !f.Estado.empty() || !pdf.empty() || !xml.empty()},
              {"estado", f.Estado},
              {"pdf", pdf},
              {"xml", xml},
              {"control", control},
              {"error", f.Error}};
}

namespace {

void invoiceFiscal(Server& s, http::Request& r, http::Response& w) {
  if (!exigirPermiso(s, w, r, "read", {"manage_invoice", "customer_ledger"})) return;
  // The invoice number from the path.
  const std::int64_t id = numeroComoEntero(r.pathValue("id"));
  if (id <= 0 || trim(r.pathValue("id")) != std::to_string(id)) return jsonError(w, "Factura inválida", 400);
  // The company's database.
  auto base = dbFor(s, r);
  if (!base) return jsonErrorDe(w, base.error());
  // The invoice must exist.
  auto fila = base->queryRow("SELECT invoice FROM invoice WHERE invoice_id = ? LIMIT 1", {static_cast<long long>(id)});
  if (!fila || !*fila) return jsonError(w, "Factura no encontrada", 404);
  const std::int64_t numero = numeroComoEntero((**fila)["invoice"].text());
  // The control database.
  auto ctl = controlStore(s);
  if (!ctl || !*ctl) return jsonError(w, "La base de control no está disponible", 503);
  // Its digital document.
  auto docs = diDocsDeFacturas(ctl->get(), tenantOf(s, r), {numero});
  auto it = docs.find(numero);
  if (it == docs.end()) return jsonError(w, "Esta factura no tiene documento fiscal digital", 404);
  // The XML, when asked for.
  if (r.query().get("xml") == "1") {
    const std::string xml = diURLSegura(it->second.XML);
    if (xml.empty()) return jsonError(w, "La imprenta digital no ha devuelto el XML de esta factura", 404);
    return http::redirect(r, w, xml, 302);
  }
  // The archived copy: its path comes from the log row, never from the request.
  if (!trim(it->second.PDFPath).empty() && s.uploadMgr) {
    auto a = s.uploadMgr->ServeFile(it->second.PDFPath, claveNumerica(companyIDArchivo(*base)), *base);
    if (!a) return jsonErrorDe(w, a.error().withText("La copia archivada de esta factura no se encontró en el servidor: " + a.error().message()), 404);
    const fs::path p(a->fullPath);
    w.setHeader("Content-Type", a->contentType);
    w.setHeader("Cache-Control", upload::ArchivoAServir::kCacheControl);
    w.setHeader("X-Content-Type-Options", upload::ArchivoAServir::kNoSniff);
    http::DiskTree carpeta{p.parent_path().string()};
    return http::serveFile(r, w, carpeta, p.filename().string());
  }
  // Else its PDF.
  const std::string pdf = diURLSegura(it->second.PDF);
  if (pdf.empty()) return jsonError(w, "La imprenta digital no ha devuelto el PDF de esta factura", 404);
  http::redirect(r, w, pdf, 302);
}

// ------------------------------------------------------------------ contingency

std::string csvCampo(std::string_view celda) {
  const std::string neutra = neutralizarCeldaCSV(celda);
  const std::string_view v = neutra;
  const bool comillas = v.find_first_of(";\"\r\n") != std::string_view::npos ||
                        (!v.empty() && (v[0] == ' ' || v[0] == '\t'));
  if (!comillas) return std::string(v);
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string etiquetaEstado(const std::string& e) {
  if (e.empty()) return "Sin encolar";
  if (e == "sent") return "Transmitida";
  if (e == "failed") return "Rechazada (requiere revision)";
  if (e == "pending") return "Pendiente de transmitir";
  return e;
}

void contingenciaCSV(Server& s, http::Request& r, http::Response& w) {
  // 1. The settings screen's right to read.
  if (!exigirDerechoFacturaDigital(s, w, r)) return;
  // 2. The dates, real or none.
  const std::string desde = trim(r.query().get("desde")), hasta = trim(r.query().get("hasta"));
  // The dates go into the file's name and the query: real dates or nothing.
  for (const auto& f : {desde, hasta})
    if (!f.empty() && !esFechaCalendario(f)) return jsonError(w, "Fecha no válida: use el formato AAAA-MM-DD.", 400);
  db::DB base = dbFor(s, r);
  auto filas = contingenciaRelacion(s, base.get(), tenantOf(s, r), desde, hasta, 5000);
  if (!filas) return jsonErrorDe(w, filas.error().withText("No se pudo leer la relación: " + filas.error().message()));
  // 3. The file's name and headers.
  std::string nombre = "relacion-contingencia";
  if (!desde.empty() || !hasta.empty()) nombre += "-" + desde + "_" + hasta;
  w.setHeader("Content-Type", "text/csv; charset=utf-8");
  ponerDisposicion(w, nombre + ".csv");
  std::string out = "\xEF\xBB\xBF";
  out += "Factura;Fecha;Referencia de contingencia;RIF;Base imponible;IVA;Total;Estado facturacion digital;"
         "Nro. de control fiscal;Observacion\n";
  for (const auto& f : *filas) {
    const std::vector<std::string> campos = {std::to_string(f.Invoice), f.Fecha, f.Referencia, f.RIF,
                                             fmt::format("{:.2f}", f.Base), fmt::format("{:.2f}", f.IVA),
                                             fmt::format("{:.2f}", f.Total), etiquetaEstado(f.EstadoDI),
                                             f.NroControl, f.ErrorDI};
    for (std::size_t i = 0; i < campos.size(); ++i) out += (i ? ";" : "") + csvCampo(campos[i]);
    out += "\n";
  }
  w.writeHeader(200);
  (void)w.write(out);
  (void)w.flush();
}

}  // namespace

Result<std::vector<contingenciaFila>> contingenciaRelacion(Server& s, db::Executor* base, std::string_view empresa,
                                                           std::string_view desde, std::string_view hasta,
                                                           int limite) {
  // 1. The database and the limit, 500 by default.
  if (!base) return fail("base de la empresa no disponible");
  if (limite < 1) limite = 500;
  // 2. Bounds are bound values; the statement text is fixed.
  std::string sql =
      "SELECT invoice, date, control_no, customer_rif, total_amount, total_vat_amnt FROM invoice WHERE series = 'CONT'";
  db::Args args;
  if (!trim(desde).empty()) sql += " AND date >= ?", args.emplace_back(trim(desde));
  if (!trim(hasta).empty()) sql += " AND date <= ?", args.emplace_back(trim(hasta));
  sql += " ORDER BY invoice LIMIT ?";
  args.emplace_back(limite);
  ASSIGN_OR_RETURN(auto rows, base->query(sql, args));
  std::vector<contingenciaFila> out;
  for (const auto& f : rows) {
    if (f["total_amount"].isNull()) continue;
    contingenciaFila c;
    c.Invoice = f["invoice"].integer();
    c.Fecha = f["date"].text();
    c.Referencia = f["control_no"].text();
    c.RIF = f["customer_rif"].text();
    c.Total = f["total_amount"].real();
    c.IVA = f["total_vat_amnt"].real();
    c.Base = c.Total - c.IVA;
    out.push_back(std::move(c));
  }
  // 3. Each row's digital document.
  if (!out.empty()) {
    std::vector<std::int64_t> nums;
    for (const auto& c : out) nums.push_back(c.Invoice);
    auto docs = diDocsDeFacturasDeLaPeticion(s, empresa, nums);
    for (auto& c : out) {
      auto it = docs.find(c.Invoice);
      if (it == docs.end()) continue;
      c.EstadoDI = it->second.Estado;
      c.ErrorDI = it->second.Error;
      c.NroControl = trim(it->second.ControlTexto);
      if (c.NroControl.empty() && it->second.NroControl > 0) c.NroControl = std::to_string(it->second.NroControl);
      c.Transmitida = c.EstadoDI == "sent";
    }
  }
  return out;
}

ResumenContingencia contingenciaResumen(Server& s, db::Executor* base, std::string_view empresa) {
  ResumenContingencia res;
  auto filas = contingenciaRelacion(s, base, empresa, "", "", 500);
  if (!filas) return res;
  for (const auto& f : *filas) {
    if (f.EstadoDI.empty() || f.EstadoDI == "pending") ++res.pendientes;
    else if (f.EstadoDI == "failed") ++res.rechazadas;
  }
  std::stable_sort(filas->begin(), filas->end(), [](const contingenciaFila& a, const contingenciaFila& b) {
    if (a.Transmitida != b.Transmitida) return !a.Transmitida;
    return a.Invoice > b.Invoice;
  });
  if (filas->size() > 50) filas->resize(50);
  res.filas = std::move(*filas);
  return res;
}

void registerDigitalDocRoutes(Server& s) {
  ruta(s, "GET /invoice/fiscal/{id}", invoiceFiscal);
  ruta(s, "GET /settings/digital-invoice/contingencia.csv", contingenciaCSV);
  registerDigitalDeliveryRoutes(s);
}

}  // namespace kovra::web
