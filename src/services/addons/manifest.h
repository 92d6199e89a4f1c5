// The add-on manifest: the contract an add-on program declares in its
// manifest.json (id, screens' routes, menu entries, permissions, tables it
// reads and owns, write verbs, events it listens to), its strict decoding,
// the rules that refuse a manifest with the first broken rule's sentence,
// the core-version gate and the detached Ed25519 signature check.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.h"

namespace kovra::addons {

// The core's own version, which an add-on's min_core_version is held to.
inline constexpr std::string_view kVersionNucleo = "0.3.0";
// Route prefixes that belong to the core: no add-on may declare them.
inline constexpr std::array<std::string_view, 21> kPrefijosNucleo = {
    "/login", "/logout", "/health", "/api",  "/static", "/uploads", "/favicon", "/__addon", "/webhooks", "/setup", "/module",
    "/data",  "/home",   "/assets", "/addon", "/guia",  "/admin",   "/config",  "/mod",     "/reports", "/accounting"};
// The events the core emits, in the order the messages list them.
inline constexpr std::array<std::string_view, 3> kEventosNucleo = {"factura.emitida", "compra.registrada",
                                                                   "retencion.emitida"};

struct MenuEntry {
  std::optional<std::int64_t> parentID;  // "parent_id"; absent or null: top level
  std::string label;
  std::string url;
  std::string icon;
  std::optional<std::vector<std::string>> perms;
  std::int64_t sortOrder = 0;
  std::string activePrefix;
  bool operator==(const MenuEntry&) const = default;
};

struct Verbo {
  std::string verb;
  std::string perm;
  bool operator==(const Verbo&) const = default;
};

struct Permiso {
  std::string code;
  std::string label;
  bool operator==(const Permiso&) const = default;
};

// A list left out of the manifest (or given as null) stays unset, which the
// status document shows as null; an empty JSON list is an empty list.
using Lista = std::optional<std::vector<std::string>>;

struct Manifest {
  std::string id, name, version, minCoreVersion, description, author;
  Lista routes;
  std::optional<std::vector<MenuEntry>> menu;
  Lista dbRead;
  std::optional<std::vector<Verbo>> dbWrite;
  Lista tablesOwn;
  std::optional<std::vector<Permiso>> perms;
  Lista hooksOut;
  Lista hooksIn;
  bool operator==(const Manifest&) const = default;

  const std::vector<std::string>& rutas() const;
};

// Decodes manifest.json: one JSON object whose keys match the manifest's
// keys exactly or else without regard to letter case. An unknown key, a
// value of the wrong type or a fraction where a whole number belongs is an
// error; text after the first JSON value is not read.
[[nodiscard]] Result<Manifest> decodificarManifiesto(std::string_view texto);

// Nothing when every rule holds; else the first broken rule's sentence.
// Without a manifest: "el manifiesto está vacío". A new add-on (`nuevo`)
// may not declare in db_read a table that stays in the core (see
// motivoTablaVedada); one already installed still loads, without it.
[[nodiscard]] Status validarManifiesto(const Manifest* m, bool nuevo = false);

// Why no add-on reads `tabla` ("" when it may): the personnel and payroll
// tables (salaries, bank accounts) and the tables that hold credentials,
// sessions or the audit chain stay in the core.
std::string motivoTablaVedada(std::string_view tabla);
// The db_read tables of `m` that its read door admits, in manifest order.
std::vector<std::string> tablasDeLectura(const Manifest& m);

struct VersionNumeros {
  int mayor = 0, menor = 0, parche = 0;
  bool valida = false;
};
// "v1.2.3-rc1" → 1.2.3; blank → 0.0.0; "1" → 1.0.0; "1.2.3.4" is invalid.
VersionNumeros versionNumeros(std::string_view texto);
// Both versions valid and the core at least the lowest one asked for.
bool versionCompatible(std::string_view minima, std::string_view nucleo);

using ClavePublica = std::array<unsigned char, 32>;
// The owner's key from "<carpeta>/pubkey.ed25519" (64 hex digits); nullopt
// when the file is missing, unreadable or not exactly 32 bytes.
std::optional<ClavePublica> clavePublica(const std::string& carpeta);

// The signature outcome of an add-on's folder for the raw manifest bytes:
// "verificada", "sin verificar", or the error that keeps the add-on out.
// Without a key nothing is checked; with one, a missing manifest.sig passes
// unverified only when `sinFirma` (ADDONS_UNSIGNED=1); a malformed or wrong
// signature always refuses.
[[nodiscard]] Result<std::string> verificarFirma(const std::optional<ClavePublica>& clave, bool sinFirma,
                                                 const std::string& carpetaAddon, std::string_view manifiestoCrudo);

// Plain Ed25519 over `datos`.
bool ed25519Verifica(const ClavePublica& clave, const unsigned char (&firma)[64], std::string_view datos);
// Hexadecimal decoding up to the first bad character; `ok` false when one
// was met or the digits were odd in number.
std::string hexDecodificar(std::string_view hex, bool& ok);

}  // namespace kovra::addons
