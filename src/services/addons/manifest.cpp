// The manifest is the add-on's whole contract with the core: whatever it
// does not declare, the core refuses. So decoding is strict (a misspelt key
// never passes silently) and validation stops at the first broken rule with
// a sentence naming the offending value, in the order the rules are listed
// below.
#include "services/addons/manifest.h"

#include <openssl/evp.h>

#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "lib/core/text.h"

namespace kovra::addons {

namespace {

using json = nlohmann::json;

const RE2& reID() {
  static const RE2 re("^[a-z0-9][a-z0-9_-]{1,38}$");
  return re;
}
const RE2& reRuta() {
  static const RE2 re("^/[a-z0-9][a-z0-9_-]{0,60}(/[a-z0-9_-]{1,60})*$");
  return re;
}
const RE2& reTabla() {
  static const RE2 re("^[a-z][a-z0-9_]{0,60}$");
  return re;
}
const RE2& rePermiso() {
  static const RE2 re("^[a-z0-9][a-z0-9_]{0,60}$");
  return re;
}
const RE2& reHook() {
  static const RE2 re("^[a-z][a-z0-9_]*(\\.[a-z][a-z0-9_]*)*$");
  return re;
}
const RE2& reVerbo() {
  static const RE2 re("^[a-z][a-z0-9]*(\\.[a-z][a-z0-9]*)+$");
  return re;
}
bool cumple(const RE2& re, std::string_view s) { return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), re); }

bool enBlanco(std::string_view s) { return trimView(s).empty(); }

// ---------------------------------------------------------------- decoding

std::string tipoJSON(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "un objeto";
    case json::value_t::array: return "una lista";
    case json::value_t::string: return "un texto";
    case json::value_t::boolean: return "un booleano";
    case json::value_t::number_float: return "un número con decimales";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "un número";
    default: return "null";
  }
}

Error errTipo(std::string_view campo, const json& v, std::string_view esperado) {
  return Error(fmt::format("el campo {} debe ser {} y es {}", campo, esperado, tipoJSON(v)));
}

// Each known key of an object, matched exactly first and then without
// regard to ASCII letter case; any other key is an error.
template <class F>
Status porClave(const json& obj, std::string_view donde, std::initializer_list<std::string_view> claves, F&& f) {
  if (!obj.is_object()) return std::unexpected(errTipo(donde, obj, "un objeto"));
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    std::string_view hallada;
    for (auto c : claves)
      if (c == k) hallada = c;
    if (hallada.empty())
      for (auto c : claves)
        if (lowerAscii(c) == lowerAscii(k)) {
          hallada = c;
          break;
        }
    if (hallada.empty()) return failf("clave desconocida {} en {}", quote(k), donde);
    if (it.value().is_null()) continue;  // null leaves the field empty
    if (auto st = f(hallada, it.value()); !st) return st;
  }
  return {};
}

Status texto(const json& v, std::string_view campo, std::string& out) {
  if (!v.is_string()) return std::unexpected(errTipo(campo, v, "un texto"));
  out = v.get<std::string>();
  return {};
}

Status entero(const json& v, std::string_view campo, std::int64_t& out) {
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return failf("el campo {} no cabe en un entero", campo);
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return std::unexpected(errTipo(campo, v, "un número entero"));
}

template <class T, class F>
Status lista(const json& v, std::string_view campo, std::optional<std::vector<T>>& out, F&& elem) {
  if (!v.is_array()) return std::unexpected(errTipo(campo, v, "una lista"));
  std::vector<T> xs;
  for (const auto& e : v) {
    T x{};
    if (!e.is_null())
      if (auto st = elem(e, x); !st) return st;
    xs.push_back(std::move(x));
  }
  out = std::move(xs);
  return {};
}

Status textos(const json& v, std::string_view campo, Lista& out) {
  return lista(v, campo, out, [&](const json& e, std::string& x) { return texto(e, campo, x); });
}

}  // namespace

const std::vector<std::string>& Manifest::rutas() const {
  static const std::vector<std::string> vacia;
  return routes ? *routes : vacia;
}

Result<Manifest> decodificarManifiesto(std::string_view textoCrudo) {
  json raiz;
  try {
    // One value is read; whatever follows it is left unread.
    std::istringstream in{std::string(textoCrudo)};
    in >> raiz;
  } catch (const std::exception& e) {
    return failf("JSON inválido: {}", e.what());
  }
  Manifest m;
  if (raiz.is_null()) return m;
  auto st = porClave(
      raiz, "el manifiesto",
      {"id", "name", "version", "min_core_version", "description", "author", "routes", "menu", "db_read", "db_write",
       "tables_own", "perms", "hooks_out", "hooks_in"},
      [&](std::string_view k, const json& v) -> Status {
        if (k == "id") return texto(v, k, m.id);
        if (k == "name") return texto(v, k, m.name);
        if (k == "version") return texto(v, k, m.version);
        if (k == "min_core_version") return texto(v, k, m.minCoreVersion);
        if (k == "description") return texto(v, k, m.description);
        if (k == "author") return texto(v, k, m.author);
        if (k == "routes") return textos(v, k, m.routes);
        if (k == "db_read") return textos(v, k, m.dbRead);
        if (k == "tables_own") return textos(v, k, m.tablesOwn);
        if (k == "hooks_out") return textos(v, k, m.hooksOut);
        if (k == "hooks_in") return textos(v, k, m.hooksIn);
        if (k == "menu")
          return lista(v, k, m.menu, [](const json& e, MenuEntry& x) {
            return porClave(e, "una entrada de menu",
                            {"parent_id", "label", "url", "icon", "perms", "sort_order", "active_prefix"},
                            [&](std::string_view c, const json& w) -> Status {
                              if (c == "parent_id") {
                                std::int64_t n = 0;
                                TRY_VOID(entero(w, c, n));
                                x.parentID = n;
                                return {};
                              }
                              if (c == "label") return texto(w, c, x.label);
                              if (c == "url") return texto(w, c, x.url);
                              if (c == "icon") return texto(w, c, x.icon);
                              if (c == "perms") return textos(w, c, x.perms);
                              if (c == "sort_order") return entero(w, c, x.sortOrder);
                              return texto(w, c, x.activePrefix);
                            });
          });
        if (k == "db_write")
          return lista(v, k, m.dbWrite, [](const json& e, Verbo& x) {
            return porClave(e, "un verbo de db_write", {"verb", "perm"}, [&](std::string_view c, const json& w) {
              return texto(w, c, c == "verb" ? x.verb : x.perm);
            });
          });
        return lista(v, k, m.perms, [](const json& e, Permiso& x) {
          return porClave(e, "un permiso", {"code", "label"}, [&](std::string_view c, const json& w) {
            return texto(w, c, c == "code" ? x.code : x.label);
          });
        });
      });
  if (!st) return std::unexpected(st.error());
  return m;
}

// ---------------------------------------------------------------- validation

namespace {

std::string listaV(const std::vector<std::string>& xs) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ' ';
    out += xs[i];
  }
  return out + "]";
}

template <class C>
bool contiene(const C& xs, std::string_view x) {
  for (const auto& e : xs)
    if (std::string_view(e) == x) return true;
  return false;
}

}  // namespace

std::string motivoTablaVedada(std::string_view tabla) {
  static const std::set<std::string, std::less<>> kPersonal = {
      "person_information", "person_ledger", "designation", "attendance", "employee_salary_setup",
      "employee_salary_payment", "employee_history", "personal_loan", "pesonal_loan_information",
      "salary_setup_header", "salary_sheet_generate", "salary_type", "payroll_tax_setup", "tax_rate_table"};
  static const std::set<std::string, std::less<>> kCredenciales = {
      "users", "user_login", "sec_password", "sec_role", "sec_userrole", "role_permission", "user_department",
      "api_keys", "api_tokens", "mcp_tokens", "pos_api_keys", "pos_sessions", "web_sessions", "web_setting",
      "notify_channel", "ai_providers", "ai_provider", "ai_setting", "audit_log", "audit_chain_blocks",
      "audit_chain_key", "tenants", "tenant_users"};
  if (tabla.starts_with("hr_") || tabla.starts_with("payroll") || kPersonal.contains(tabla))
    return fmt::format("la tabla {} guarda datos del personal o de la nómina: ningún addon puede leerla",
                       quote(tabla));
  if (kCredenciales.contains(tabla))
    return fmt::format("la tabla {} guarda credenciales, sesiones o la auditoría: ningún addon puede leerla",
                       quote(tabla));
  return {};
}

std::vector<std::string> tablasDeLectura(const Manifest& m) {
  std::vector<std::string> out;
  if (m.dbRead)
    for (const auto& t : *m.dbRead)
      if (motivoTablaVedada(t).empty() && !contiene(out, t)) out.push_back(t);
  return out;
}

Status validarManifiesto(const Manifest* mp, bool nuevo) {
  if (!mp) return fail("el manifiesto está vacío");
  const Manifest& m = *mp;
  // 1-3. id, name, version.
  if (!cumple(reID(), m.id))
    return failf(
        "el id {} es inválido: solo minúsculas, dígitos, guion y guion bajo (2 a 39 caracteres, empieza por letra o "
        "dígito)",
        quote(m.id));
  if (enBlanco(m.name)) return fail("falta el nombre del addon");
  if (enBlanco(m.version)) return fail("falta la versión del addon");
  // 4. the version gate.
  if (!versionCompatible(m.minCoreVersion, kVersionNucleo))
    return failf("el addon exige núcleo {} o mayor y este ERP es {}: actualice el ERP o el addon", m.minCoreVersion,
                 kVersionNucleo);
  // 5-8. routes.
  const auto& rutas = m.rutas();
  if (rutas.empty()) return fail("el addon debe declarar al menos una ruta para su pantalla");
  for (std::size_t i = 0; i < rutas.size(); ++i) {
    const std::string& r = rutas[i];
    if (!cumple(reRuta(), r))
      return failf("la ruta {} es inválida: una ruta es /minuscula-con-guiones, sin // ni puntos", quote(r));
    for (std::size_t j = 0; j < i; ++j)
      if (rutas[j] == r) return failf("la ruta {} está declarada dos veces", quote(r));
    for (auto p : kPrefijosNucleo)
      if (r == p || (r.starts_with(p) && r.size() > p.size() && r[p.size()] == '/'))
        return failf("la ruta {} es del núcleo (prefijo {}): elija otra", quote(r), quote(p));
  }
  // 9-11. permissions.
  std::vector<std::string> codigos;
  if (m.perms)
    for (const auto& p : *m.perms) {
      if (!p.code.starts_with(m.id + "_") || !cumple(rePermiso(), p.code))
        return failf("el permiso {} debe empezar con el id del addon (ej. {})", quote(p.code), quote(m.id + "_ver"));
      if (enBlanco(p.label)) return failf("el permiso {} no tiene etiqueta visible", quote(p.code));
      if (contiene(codigos, p.code)) return failf("el permiso {} está declarado dos veces", quote(p.code));
      codigos.push_back(p.code);
    }
  // 12. tables read.
  if (m.dbRead)
    for (const auto& t : *m.dbRead)
      if (!cumple(reTabla(), t)) return failf("la tabla {} de db_read es inválida", quote(t));
  if (nuevo && m.dbRead)
    for (const auto& t : *m.dbRead)
      if (std::string motivo = motivoTablaVedada(t); !motivo.empty()) return fail(std::move(motivo) + " (db_read)");
  // 13-15. write verbs.
  if (m.dbWrite) {
    std::vector<std::string> vistos;
    for (const auto& v : *m.dbWrite) {
      if (!cumple(reVerbo(), v.verb))
        return failf("el verbo {} de db_write es inválido: deben ser dominio.accion (ej. invoice.send)", quote(v.verb));
      if (contiene(vistos, v.verb)) return failf("el verbo {} de db_write está declarado dos veces", quote(v.verb));
      vistos.push_back(v.verb);
      if (v.perm.empty() || !contiene(codigos, v.perm))
        return failf("el verbo {} exige el permiso {} en su campo perm, y el manifiesto no lo declara en perms",
                     quote(v.verb), quote(v.perm));
    }
  }
  // 16-17. own tables: the core's tables are never an add-on's.
  if (m.tablesOwn)
    for (const auto& t : *m.tablesOwn) {
      if (!cumple(reTabla(), t)) return failf("la tabla {} de tables_own es inválida", quote(t));
      if (!t.starts_with(m.id + "_"))
        return failf("la tabla {} debe empezar por el prefijo del id ({}_…): las tablas del ERP no son suyas", quote(t),
                     m.id);
    }
  // 18-20. outgoing hooks.
  if (m.hooksOut) {
    std::vector<std::string> vistos;
    for (const auto& h : *m.hooksOut) {
      if (!cumple(reHook(), h))
        return failf("el hook de salida {} es inválido: usa dominio.accion (ej. factura.emitida)", quote(h));
      if (contiene(vistos, h)) return failf("el hook de salida {} está declarado dos veces", quote(h));
      vistos.push_back(h);
      if (!contiene(kEventosNucleo, h)) {
        std::vector<std::string> ev(kEventosNucleo.begin(), kEventosNucleo.end());
        return failf("el hook de salida {} no es un evento que este núcleo emita (emite: {})", quote(h), listaV(ev));
      }
    }
  }
  // 21-22. incoming hooks.
  if (m.hooksIn) {
    std::vector<std::string> vistos;
    for (const auto& h : *m.hooksIn) {
      if (!cumple(reHook(), h))
        return failf("el hook de entrada {} es inválido: usa un nombre con guiones bajos (ej. send_whatsapp)",
                     quote(h));
      if (contiene(vistos, h)) return failf("el hook de entrada {} está declarado dos veces", quote(h));
      vistos.push_back(h);
    }
  }
  // 23-25. menu entries.
  if (m.menu)
    for (std::size_t i = 0; i < m.menu->size(); ++i) {
      const auto& e = (*m.menu)[i];
      if (enBlanco(e.label)) return failf("la entrada de menú {} no tiene etiqueta", i + 1);
      bool bajo = false;
      if (e.url.starts_with("/"))
        for (const auto& r : rutas)
          if (e.url == r || (e.url.starts_with(r) && e.url.size() > r.size() && e.url[r.size()] == '/')) bajo = true;
      if (!bajo)
        return failf("la entrada de menú {} con URL {} no cae bajo ninguna ruta declarada ({})", quote(e.label),
                     quote(e.url), listaV(rutas));
      if (e.perms)
        for (const auto& p : *e.perms)
          if (!contiene(codigos, p))
            return failf("la entrada de menú {} usa el permiso {} que el manifiesto no declara", quote(e.label),
                         quote(p));
    }
  return {};
}

// ---------------------------------------------------------------- versions

VersionNumeros versionNumeros(std::string_view textoV) {
  VersionNumeros out;
  std::string_view t = trimView(textoV);
  if (t.empty()) {
    out.valida = true;
    return out;
  }
  if (t.starts_with('v')) t.remove_prefix(1);
  std::vector<std::string_view> piezas;
  for (int i = 0; i < 2; ++i) {
    auto p = t.find('.');
    if (p == std::string_view::npos) break;
    piezas.push_back(t.substr(0, p));
    t.remove_prefix(p + 1);
  }
  piezas.push_back(t);
  int nums[3] = {0, 0, 0};
  for (std::size_t i = 0; i < piezas.size(); ++i) {
    std::string_view p = trimView(piezas[i]);
    if (p.empty()) return out;
    if (auto c = p.find_first_of("+-"); c != std::string_view::npos) p = p.substr(0, c);
    long long n = 0;
    for (char ch : p) {
      if (ch < '0' || ch > '9') return out;
      n = n * 10 + (ch - '0');
      if (n > 1'000'000'000) return out;  // no real version is this large
    }
    nums[i] = static_cast<int>(n);
  }
  out = {nums[0], nums[1], nums[2], true};
  return out;
}

bool versionCompatible(std::string_view minima, std::string_view nucleo) {
  const auto a = versionNumeros(minima), b = versionNumeros(nucleo);
  if (!a.valida || !b.valida) return false;
  if (b.mayor != a.mayor) return b.mayor > a.mayor;
  if (b.menor != a.menor) return b.menor > a.menor;
  return b.parche >= a.parche;
}

// ---------------------------------------------------------------- signatures

std::string hexDecodificar(std::string_view hex, bool& ok) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  ok = true;
  std::size_t i = 0;
  for (; i + 1 < hex.size(); i += 2) {
    const int a = val(hex[i]), b = val(hex[i + 1]);
    if (a < 0 || b < 0) {
      ok = false;
      return out;
    }
    out.push_back(static_cast<char>(a * 16 + b));
  }
  if (i < hex.size()) ok = false;
  return out;
}

namespace {

// The whole file, or nullopt with `errnoOut` set when it cannot be read.
std::optional<std::string> leer(const std::string& ruta, int& errnoOut) {
  errno = 0;
  std::ifstream in(ruta, std::ios::binary);
  if (!in) {
    errnoOut = errno;
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    errnoOut = errno ? errno : EIO;
    return std::nullopt;
  }
  return ss.str();
}

}  // namespace

std::optional<ClavePublica> clavePublica(const std::string& carpeta) {
  int e = 0;
  auto t = leer(carpeta + "/pubkey.ed25519", e);
  if (!t) return std::nullopt;
  bool ok = false;
  const std::string bytes = hexDecodificar(trimView(*t), ok);
  if (!ok || bytes.size() != 32) return std::nullopt;
  ClavePublica k{};
  std::copy(bytes.begin(), bytes.end(), k.begin());
  return k;
}

bool ed25519Verifica(const ClavePublica& clave, const unsigned char (&firma)[64], std::string_view datos) {
  EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, clave.data(), clave.size());
  if (!pk) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pk) == 1 &&
            EVP_DigestVerify(ctx, firma, 64, reinterpret_cast<const unsigned char*>(datos.data()), datos.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pk);
  return ok;
}

Result<std::string> verificarFirma(const std::optional<ClavePublica>& clave, bool sinFirma,
                                   const std::string& carpetaAddon, std::string_view manifiestoCrudo) {
  // 1. No owner key: nothing to check against.
  if (!clave) return std::string("sin verificar");
  // 2. The signature file.
  int e = 0;
  auto sig = leer(carpetaAddon + "/manifest.sig", e);
  if (!sig) {
    if (e == ENOENT) {
      if (sinFirma) return std::string("sin verificar");
      return fail(
          "la clave pública del dueño está configurada y el addon NO trae manifest.sig: fírmelo con "
          "tools/firmaraddon, o pongo ADDONS_UNSIGNED=1 para desarrollo");
    }
    return failf("leyendo manifest.sig: {}", std::strerror(e ? e : EIO));
  }
  // 3. 64 bytes in hex.
  bool ok = false;
  const std::string bytes = hexDecodificar(trimView(*sig), ok);
  if (!ok || bytes.size() != 64)
    return failf("manifest.sig no es una firma ed25519 en hex ({} bytes decodificados de {} esperados)", bytes.size(),
                 64);
  // 4. It must verify.
  unsigned char f[64];
  std::copy(bytes.begin(), bytes.end(), f);
  if (!ed25519Verifica(*clave, f, manifiestoCrudo))
    return fail(
        "la firma de manifest.sig NO corresponde al manifest.json actual: el manifiesto cambió después de firmar y "
        "no se carga");
  return std::string("verificada");
}

}  // namespace kovra::addons
