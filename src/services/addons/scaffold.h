// The add-on generator: from the panel's short form it writes a new add-on
// folder (manifest.json the host accepts, a small Go program main.go and,
// when a table is asked for, a schema.sql the schema rule accepts) and
// builds the program with the Go tool chain when the server has one. Every
// check runs before the folder is touched; it never overwrites a folder.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"
#include "services/addons/manifest.h"

namespace kovra::addons {

// The generator's form, one field per form field.
struct ScaffoldEntrada {
  std::string id{}, nombre{}, version{}, descripcion{}, autor{}, ruta{}, menu_label{}, icono{}, permiso{}, tabla{};
  std::vector<std::string> db_read{}, hooks_out{};
};

struct ScaffoldResultado {
  std::string ID;
  std::string Dir;  // the add-ons folder joined with the id, as the host names it
  std::vector<std::string> Archivos;
  bool Compilado = false;
  std::string Compilacion;
  std::string Aviso;
};

// Splits at commas, semicolons and white space; trims, drops empties and
// repeats, keeps the first occurrence's order.
std::vector<std::string> addonScaffoldLista(std::string_view texto);
// Trims the texts and fills the defaults (version, author, route, menu
// label, icon, permission). Corrects nothing: the manifest check decides.
ScaffoldEntrada addonScaffoldNormalizar(ScaffoldEntrada e);
Manifest addonScaffoldManifiesto(const ScaffoldEntrada& e);
// manifest.json: two-space indent, keys in the manifest's order, final line break.
std::string addonScaffoldManifiestoJSON(const Manifest& m);
std::string addonScaffoldSchema(std::string_view id, std::string_view tabla);
// The source of the add-on program, already in the Go formatter's layout.
[[nodiscard]] Result<std::string> addonScaffoldMainGo(const ScaffoldEntrada& e);
// A text as a double-quoted Go string literal.
std::string goq(std::string_view s);

// Normalises, checks, generates and writes the folder; does not build.
[[nodiscard]] Result<ScaffoldResultado> addonScaffoldCrear(const std::string& carpetaAddons, ScaffoldEntrada e);

struct RaizModulo {
  std::string modulo;   // the folder holding go.mod
  std::string paquete;  // "./" + the add-on folder relative to it
  bool encontrado = false;
};
RaizModulo addonScaffoldRaizModulo(const std::string& carpetaAddons, std::string_view id);

// Builds the add-on with the "go" found in PATH; (built, output or reason).
std::pair<bool, std::string> addonScaffoldCompilar(const std::string& carpetaAddons, std::string_view id,
                                                   std::chrono::seconds limite = std::chrono::seconds(120));

// Keeps the first 6,000 bytes of a build's output, with the truncation note.
std::string recortarSalidaCompilacion(std::string salida);

}  // namespace kovra::addons
