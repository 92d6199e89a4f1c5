// Internals of the import screens shared by their files: the stored
// preview, its store and the apply.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interfaces/web/import/import.h"
#include "lib/http/request.h"
#include "lib/http/response.h"

namespace kovra::web {

// One validated upload waiting for its confirmation. Read, never changed,
// once stored.
struct sesionImportacion {
  tipoImportacion Tipo;
  std::string Archivo;  // the file name as sent, last path element only
  std::string SHA256;   // of the uploaded bytes
  std::string Modo;     // "crear" or "actualizar"
  std::vector<filaImportacion> Plan;
  resumenImportacion Resumen;
  // The user who uploaded it: only that user's sessions may see, apply or
  // drop it.
  std::string Usuario;
  std::chrono::system_clock::time_point ExpiraEn;
};

// The process-wide preview store (on Server): at most kMaxPreviews, each
// for kVidaPreview, in memory only.
struct PreviewsImportacion {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const sesionImportacion>> previews;
};
inline constexpr std::size_t kMaxPreviews = 8;
inline constexpr std::chrono::minutes kVidaPreview{30};

// Stores the preview (ExpiraEn is set here) after dropping the expired ones
// and, while 8 or more remain, the one that expires first; gives its id.
std::string guardarPreview(Server& s, sesionImportacion sesion);
// The live preview of `id` when it belongs to `usuario`; an expired one is
// dropped. nullptr otherwise.
std::shared_ptr<const sesionImportacion> obtenerPreview(Server& s, const std::string& id, const std::string& usuario);
// Removes and returns the live preview of `id` if it belongs to `usuario`,
// in one step under the lock: of two requests with the same id, one gets it.
std::shared_ptr<const sesionImportacion> reclamarPreview(Server& s, const std::string& id, const std::string& usuario);
void descartarPreview(Server& s, const std::string& id, const std::string& usuario);
// 32 lower-case hexadecimal characters from the secure random source.
std::string nuevoIDPreview();

// Writes the confirmed preview in one transaction, then one audit entry.
// Gives the records created and updated; on error nothing remains.
[[nodiscard]] Result<std::pair<int, int>> aplicarImportacion(Server& s, http::Request& r,
                                                             const sesionImportacion& sesion);

}  // namespace kovra::web
