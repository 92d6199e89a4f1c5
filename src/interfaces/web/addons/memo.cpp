// The verbs the core holds for the "memo" add-on: notes shared with people
// or groups, each share landing in the recipients' inbox. Every row goes
// through the write orchestrator on its own (applied once, audited,
// journalled); the rows of one call are written in order, so a failure
// halfway says exactly what was already kept. All checks run before the
// first write: a refused call writes nothing.
#include "interfaces/web/addons/addons.h"

#include <algorithm>
#include <map>
#include <set>

#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxPersonas = 100;   // people in one member list or one note's sharing
constexpr std::size_t kMaxGrupos = 10;      // groups one note is shared with
constexpr std::size_t kMaxAvisos = 500;     // inbox notices one note may raise
constexpr std::size_t kMaxTitulo = 200, kMaxTexto = 20000, kMaxNombreGrupo = 120;

std::string textoDe(const json& p, const char* k) {
  auto it = p.find(k);
  return it != p.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
}

bool esIdUsuario(std::string_view s) {
  if (s.empty() || s.size() > 15) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool esIdGrupo(std::string_view s) {
  constexpr std::string_view p = "memo-grp-";
  if (s.size() != p.size() + 16 || !s.starts_with(p)) return false;
  return std::all_of(s.begin() + p.size(), s.end(),
                     [](unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A list of ids from a body value: a list gives its trimmed, non-empty
// texts (anything else in it is dropped), one text gives itself, anything
// else gives nothing. A text is never split at commas.
std::vector<std::string> memoDestinatarios(const json* v) {
  std::vector<std::string> out;
  if (!v) return out;
  if (v->is_string()) {
    if (auto t = trim(v->get<std::string>()); !t.empty()) out.push_back(std::move(t));
  } else if (v->is_array()) {
    for (const auto& e : *v)
      if (e.is_string())
        if (auto t = trim(e.get<std::string>()); !t.empty()) out.push_back(std::move(t));
  }
  return out;
}

Result<std::vector<std::string>> memoMiembrosValidos(const json* v, std::string_view etiqueta) {
  auto lista = memoDestinatarios(v);
  if (lista.size() > kMaxPersonas)
    return failf("la lista {} no puede pasar de {} personas ({} pedidas)", etiqueta, kMaxPersonas, lista.size());
  std::set<std::string> vistos;
  for (const auto& id : lista) {
    if (!esIdUsuario(id))
      return failf("{} no es un id de usuario válido: revisa la lista {}", quote(id), etiqueta);
    if (!vistos.insert(id).second) return failf("la persona {} está repetida en la lista {}", id, etiqueta);
  }
  return lista;
}

const json* campo(const json& p, const char* k) {
  auto it = p.find(k);
  return it == p.end() ? nullptr : &*it;
}

struct GrupoLeido {
  std::string Nombre;
  std::vector<std::string> Miembros;
};

Result<std::map<std::string, GrupoLeido>> memoLeerGruposConMiembros(const db::DB& db, std::string_view empresa,
                                                                    const std::vector<std::string>& ids) {
  std::map<std::string, GrupoLeido> out;
  if (ids.empty()) return out;
  std::string sql =
      "SELECT g.id, g.nombre, m.persona_id FROM memo_grupos g LEFT JOIN memo_grupo_miembros m "
      "ON m.grupo_id = g.id AND m.empresa = g.empresa WHERE g.empresa = ? AND g.id IN (";
  db::Args args{std::string(empresa)};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sql += i ? ",?" : "?";
    args.emplace_back(ids[i]);
  }
  sql += ")";
  auto rows = db->query(sql, args);
  if (!rows) return std::unexpected(rows.error().wrapped("no se pudieron leer los grupos: "));
  for (const auto& r : *rows) {
    auto [it, nuevo] = out.try_emplace(r["id"].text());
    if (nuevo) it->second.Nombre = r["nombre"].text();
    if (!r["persona_id"].isNull())
      if (auto m = trim(r["persona_id"].text()); !m.empty()) it->second.Miembros.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<std::string>> memoMiembrosActuales(const db::DB& db, std::string_view empresa,
                                                      std::string_view grupo) {
  auto rows = db->query("SELECT persona_id FROM memo_grupo_miembros WHERE empresa = ? AND grupo_id = ?",
                        {std::string(empresa), std::string(grupo)});
  if (!rows) return std::unexpected(rows.error().wrapped("no se pudieron leer los miembros del grupo: "));
  std::vector<std::string> out;
  for (const auto& r : *rows) out.push_back(r["persona_id"].text());
  return out;
}

// One row of a memo table through the orchestrator.
Result<orchestrator::Resultado> escribirMemo(Server& s, const SesionDeAddon& q, std::string tabla, std::string id,
                                             std::vector<std::string> columnas,
                                             std::vector<orchestrator::Valor> valores, std::string clave,
                                             std::string accion) {
  orchestrator::Entrada e;
  e.Empresa = q.Empresa;
  e.Tabla = std::move(tabla);
  e.Columnas = std::move(columnas);
  e.Valores = std::move(valores);
  e.Clave = std::move(clave);
  e.Modulo = "addon/memo";
  e.Usuario = q.Usuario;
  e.IP = "127.0.0.1 (canal addon)";
  e.Accion = std::move(accion);
  e.RegistroID = std::move(id);
  return Escribir(s, orchestrator::Contexto{}, std::move(e));
}

// One member row. The key names the group and the person, so a retried
// call never adds a person twice. A person removed earlier (removals do not
// pass through the orchestrator) meets the key of the first addition, which
// the orchestrator answers without inserting; that addition is then written
// under a key of its own, or the person would be counted in and left out.
Status escribirMiembro(Server& s, const SesionDeAddon& q, const db::DB& db, const std::string& grupo,
                       const std::string& persona, const std::string& accion) {
  const std::string clave = "memo_grupo_miembros:crear:" + grupo + ":" + persona;
  auto escribir = [&](const std::string& k) {
    const std::string id = "memo-mb-" + randomHex(8);
    return escribirMemo(s, q, "memo_grupo_miembros", id, {"id", "grupo_id", "persona_id", "empresa"},
                        {id, grupo, persona, q.Empresa}, k, accion);
  };
  auto r = escribir(clave);
  if (!r) return std::unexpected(r.error());
  if (accion != "grupo.miembros.entrar" || !db) return {};
  auto hay = db->scalar("SELECT COUNT(*) FROM memo_grupo_miembros WHERE empresa = ? AND grupo_id = ? AND persona_id = ?",
                        {q.Empresa, grupo, persona});
  if (!hay) return std::unexpected(hay.error());
  if (*hay && (*hay)->integer() > 0) return {};
  auto otra = escribir(clave + ":" + randomHex(8));
  if (!otra) return std::unexpected(otra.error());
  return {};
}

Result<json> addonMemoNotaCrear(Server& s, const addons::Proc&, const SesionDeAddon& q, const json& p) {
  // 1. Read title, text and visibility.
  const std::string titulo = textoDe(p, "titulo"), texto = textoDe(p, "texto");
  std::string vis = lowerAscii(textoDe(p, "visibilidad"));
  if (vis.empty()) vis = "empresa";
  // 2-6.
  if (titulo.empty())
    return fail(
        "falta el campo titulo (el cuerpo del verbo nota.crear es {\"titulo\": …, \"texto\": …, \"visibilidad\": …, "
        "\"destinatarios\": […]})");
  if (texto.empty()) return fail("falta el campo texto: una nota vacía no se guarda");
  if (contarCaracteres(titulo) > kMaxTitulo)
    return failf("el título excede los {} caracteres que la columna admite", kMaxTitulo);
  if (contarCaracteres(texto) > kMaxTexto)
    return failf("el texto excede los {} caracteres que la columna admite", kMaxTexto);
  if (vis != "privada" && vis != "empresa" && vis != "personas" && vis != "grupo")
    return failf("la visibilidad {} no existe: debe ser privada, empresa o personas", quote(vis));
  // 7. Visibility "personas" needs its recipients.
  std::vector<std::string> personas, grupos;
  if (vis == "personas") {
    personas = memoDestinatarios(campo(p, "destinatarios"));
    if (personas.empty())
      return fail("visibilidad «personas» sin destinatarios: la nota quedaría compartida con nadie");
    if (personas.size() > kMaxPersonas)
      return failf("una nota no se comparte con más de {} personas a la vez ({} pedidas)", kMaxPersonas,
                   personas.size());
    std::set<std::string> vistos;
    for (const auto& id : personas) {
      if (!esIdUsuario(id)) return failf("{} no es un id de usuario válido: revisa a quién se comparte", quote(id));
      if (!vistos.insert(id).second) return failf("la persona {} está repetida en los destinatarios", quote(id));
    }
  }
  // 8. Visibility "grupo" needs its groups.
  if (vis == "grupo") {
    grupos = memoDestinatarios(campo(p, "grupos"));
    if (grupos.empty()) return fail("visibilidad «grupo» sin grupos: la nota quedaría compartida con nadie");
    if (grupos.size() > kMaxGrupos)
      return failf("una nota no se reparte con más de {} grupos a la vez ({} pedidos)", kMaxGrupos, grupos.size());
    std::set<std::string> vistos;
    for (const auto& id : grupos) {
      if (!esIdGrupo(id)) return failf("{} no es un id de grupo de Memo: elige los grupos en su selector", quote(id));
      if (!vistos.insert(id).second) return failf("el grupo {} está repetido en el reparto", quote(id));
    }
  }
  // 9. Who gets a notice, resolved now: later changes to a group do not
  // reach notes already written.
  std::vector<std::string> avisar;
  if (vis == "personas") avisar = personas;
  if (vis == "grupo") {
    auto db = tenantDB(s, q.Empresa);
    if (!db) return std::unexpected(db.error().wrapped("no se pudo abrir la base de la empresa para resolver los grupos: "));
    auto leidos = memoLeerGruposConMiembros(*db, q.Empresa, grupos);
    if (!leidos) return std::unexpected(leidos.error());
    std::set<std::string> vistos;
    for (const auto& g : grupos) {
      auto it = leidos->find(g);
      if (it == leidos->end()) return failf("el grupo {} no existe en esta empresa", g);
      if (it->second.Miembros.empty())
        return failf("el grupo {} no tiene miembros hoy: añade gente o elige otro", quote(it->second.Nombre));
      for (const auto& m : it->second.Miembros)
        if (vistos.insert(m).second) avisar.push_back(m);
    }
    if (avisar.size() > kMaxAvisos)
      return failf("esta nota llegaría a {} personas en su bandeja (máximo {}): repártela en varias notas",
                   avisar.size(), kMaxAvisos);
  }
  // 10. Write the note through the orchestrator.
  const std::string nota = "memo-" + randomHex(8);
  const std::string ahora = now(s);
  auto rn = escribirMemo(s, q, "memo_notas", nota,
                         {"id", "empresa", "autor", "titulo", "texto", "visibilidad", "tipo", "estado", "fijada",
                          "creada", "actualizada"},
                         {nota, q.Empresa, q.Usuario, titulo, texto, vis, "nota", "activo", 0, ahora, ahora},
                         "memo_notas:crear:" + nota, "nota.crear");
  if (!rn) return std::unexpected(rn.error().wrapped("el orquestador rechazó la nota: "));
  // 11. Share it with each recipient or group.
  int compartido = 0;
  auto compartir = [&](const std::string& tipo, const std::string& destino) -> Status {
    const std::string id = "memo-" + randomHex(8);
    auto r = escribirMemo(s, q, "memo_destinatarios", id, {"id", "nota_id", "destino_tipo", "destino_id", "empresa"},
                          {id, nota, tipo, destino, q.Empresa},
                          "memo_destinatarios:crear:" + nota + ":" + tipo + ":" + destino, "nota.crear." + tipo);
    if (!r)
      return std::unexpected(r.error().wrapped(
          fmt::format("la nota {} se guardó pero no se pudo compartirla con {} {}: ", nota, tipo, destino)));
    ++compartido;
    return {};
  };
  for (const auto& d : personas)
    if (auto st = compartir("persona", d); !st) return std::unexpected(st.error());
  for (const auto& g : grupos)
    if (auto st = compartir("grupo", g); !st) return std::unexpected(st.error());
  // 12. An author does not notify themself.
  int avisados = 0;
  for (const auto& u : avisar) {
    if (u == q.Usuario) continue;
    const std::string id = "memo-av-" + randomHex(8);
    auto r = escribirMemo(s, q, "memo_inbox", id,
                          {"id", "para", "tipo", "ref_id", "texto", "leida", "empresa", "creada"},
                          {id, u, "compartida", nota, titulo, 0, q.Empresa, now(s)},
                          "memo_inbox:crear:" + nota + ":" + u, "nota.crear.aviso");
    if (!r)
      return std::unexpected(r.error().wrapped(fmt::format(
          "la nota {} quedó publicada y compartida, pero la bandeja de {} no recibió el aviso: ", nota, u)));
    ++avisados;
  }
  // 13. Answer with the note and whom it reached.
  return json{{"registro_id", nota}, {"compartido", compartido}, {"avisados", avisados}, {"duplicado", rn->Duplicado}};
}

Result<json> addonMemoGrupoCrear(Server& s, const addons::Proc&, const SesionDeAddon& q, const json& p) {
  // 1. The group's name, required and bounded.
  const std::string nombre = textoDe(p, "nombre");
  if (nombre.empty()) return fail("falta el campo nombre: un grupo sin nombre no aparece en el selector del reparto");
  if (contarCaracteres(nombre) > kMaxNombreGrupo)
    return failf("el nombre del grupo excede los {} caracteres", kMaxNombreGrupo);
  // 2. Its members, at least one.
  auto miembros = memoMiembrosValidos(campo(p, "miembros"), "de miembros");
  if (!miembros) return std::unexpected(miembros.error());
  if (miembros->empty()) return fail("un grupo sin miembros no comparte nada: añade al menos a una persona");
  // 3. Write the group through the orchestrator.
  const std::string grupo = "memo-grp-" + randomHex(8);
  auto rg = escribirMemo(s, q, "memo_grupos", grupo, {"id", "empresa", "nombre", "creada"},
                         {grupo, q.Empresa, nombre, now(s)}, "memo_grupos:crear:" + grupo, "grupo.crear");
  if (!rg) return std::unexpected(rg.error().wrapped("el orquestador rechazó el grupo: "));
  // 4. Add each member.
  for (const auto& m : *miembros)
    if (auto st = escribirMiembro(s, q, nullptr, grupo, m, "grupo.crear.miembro"); !st)
      return std::unexpected(st.error().wrapped(fmt::format("el grupo {} se creó pero {} no entró: ", grupo, m)));
  // 5. Answer with the group and its size.
  return json{{"registro_id", grupo}, {"miembros", miembros->size()}};
}

Result<json> addonMemoGrupoMiembros(Server& s, const addons::Proc&, const SesionDeAddon& q, const json& p) {
  // 1. The group id must be a Memo group's.
  const std::string grupo = textoDe(p, "grupo_id");
  if (!esIdGrupo(grupo)) return failf("grupo_id {} no es un id de grupo de Memo", quote(grupo));
  // 2. The new member list.
  auto nueva = memoMiembrosValidos(campo(p, "miembros"), "de miembros");
  if (!nueva) return std::unexpected(nueva.error());
  // 3. The group must exist in this company.
  auto db = tenantDB(s, q.Empresa);
  if (!db) return std::unexpected(db.error().wrapped("no se pudo abrir la base de la empresa: "));
  auto n = (*db)->scalar("SELECT nombre FROM memo_grupos WHERE id = ? AND empresa = ?", {grupo, q.Empresa});
  if (!n) return std::unexpected(n.error().wrapped("no se pudo leer el grupo: "));
  if (!*n) return failf("el grupo {} no existe en esta empresa", grupo);
  const std::string nombre = (*n)->text();
  // 4. Its current members.
  auto actual = memoMiembrosActuales(*db, q.Empresa, grupo);
  if (!actual) return std::unexpected(actual.error());
  // 5. Who enters and who leaves.
  std::vector<std::string> entran, salen;
  for (const auto& m : *nueva)
    if (std::find(actual->begin(), actual->end(), m) == actual->end()) entran.push_back(m);
  for (const auto& m : *actual)
    if (std::find(nueva->begin(), nueva->end(), m) == nueva->end()) salen.push_back(m);
  // 6. Add those who enter.
  for (const auto& m : entran)
    if (auto st = escribirMiembro(s, q, *db, grupo, m, "grupo.miembros.entrar"); !st)
      return std::unexpected(st.error().wrapped(fmt::format("el grupo {} quedó a medias: {} no entró: ", nombre, m)));
  // 7. Removals are one direct statement, outside the orchestrator.
  if (!salen.empty()) {
    std::string sql = "DELETE FROM memo_grupo_miembros WHERE empresa = ? AND grupo_id = ? AND persona_id IN (";
    db::Args args{q.Empresa, grupo};
    std::string lista;
    for (std::size_t i = 0; i < salen.size(); ++i) {
      sql += i ? ",?" : "?";
      args.emplace_back(salen[i]);
      lista += (i ? ", " : "") + salen[i];
    }
    sql += ")";
    if (auto r = (*db)->exec(sql, args); !r)
      return std::unexpected(r.error().wrapped(fmt::format("el grupo {} quedó a medias: entraron {} y no se pudieron quitar {} ({}): ",
                                                           nombre, entran.size(), salen.size(), lista)));
  }
  // 8. Answer with the changes.
  return json{{"registro_id", grupo},
              {"nombre", nombre},
              {"miembros", nueva->size()},
              {"entraron", entran.size()},
              {"bajaron", salen.size()}};
}

}  // namespace

void addonModuloMemoVerbos(Server& s) {
  if (!s.addons) return;
  addonVerboRegistrar(s, "memo", "nota.crear", addonMemoNotaCrear);
  addonVerboRegistrar(s, "memo", "grupo.crear", addonMemoGrupoCrear);
  addonVerboRegistrar(s, "memo", "grupo.miembros", addonMemoGrupoMiembros);
}

}  // namespace kovra::web
