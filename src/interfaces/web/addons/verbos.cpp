// The verbs the core holds for the example add-ons "hola" and "demo": each
// checks its body and writes one row of the add-on's own table through the
// write orchestrator, so the row is applied once, audited and journalled
// like any other business write.
#include "interfaces/web/addons/addons.h"

#include "interfaces/web/frame/escribir.h"
#include "interfaces/web/frame/helpers.h"
#include "interfaces/web/frame/server_state.h"
#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "services/orchestrator/entrada.h"

namespace kovra::web {

namespace {

using json = nlohmann::json;

std::string textoDe(const json& p, const char* k) {
  auto it = p.find(k);
  return it != p.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
}

std::string autorDe(const SesionDeAddon& q) {
  if (q.Sess && !trimView(q.Sess->Username).empty()) return q.Sess->Username;
  return q.Usuario;
}

Result<json> escribirFila(Server& s, const SesionDeAddon& q, std::string tabla, std::string id,
                          std::vector<std::string> columnas, std::vector<orchestrator::Valor> valores,
                          std::string modulo, std::string accion, std::string autor) {
  orchestrator::Entrada e;
  e.Empresa = q.Empresa;
  e.Tabla = tabla;
  e.Columnas = std::move(columnas);
  e.Valores = std::move(valores);
  e.Clave = tabla + ":crear:" + id;
  e.Modulo = std::move(modulo);
  e.Usuario = std::move(autor);
  e.IP = "127.0.0.1 (canal addon)";
  e.Accion = std::move(accion);
  e.RegistroID = id;
  auto r = Escribir(s, orchestrator::Contexto{}, std::move(e));
  if (!r) return std::unexpected(r.error().wrapped("el orquestador rechazó la escritura: "));
  return json{{"registro_id", id}, {"duplicado", r->Duplicado}, {"correlativo", r->Correlativo}};
}

Result<json> addonDemoMensajeRegistrar(Server& s, const addons::Proc&, const SesionDeAddon& q, const json& p) {
  const std::string mensaje = textoDe(p, "mensaje");
  if (mensaje.empty())
    return fail("falta el campo mensaje (el cuerpo del verbo mensaje.registrar es {\"mensaje\": \"…\"})");
  if (contarCaracteres(mensaje) > 512) return fail("el mensaje excede los 512 caracteres que la columna admite");
  const std::string id = "hola-" + randomHex(8);
  const std::string autor = autorDe(q);
  return escribirFila(s, q, "hola_mensajes", id, {"id", "mensaje", "usuario", "empresa", "creada"},
                      {id, mensaje, autor, q.Empresa, now(s)}, "addon/hola", "mensaje.registrar", autor);
}

Result<json> addonDemoAvisoPublicar(Server& s, const addons::Proc&, const SesionDeAddon& q, const json& p) {
  const std::string titulo = textoDe(p, "titulo"), mensaje = textoDe(p, "mensaje");
  if (titulo.empty())
    return fail(
        "falta el campo titulo (el cuerpo del verbo aviso.publicar es {\"titulo\": \"…\", \"mensaje\": \"…\"})");
  if (mensaje.empty()) return fail("falta el campo mensaje: un aviso sin texto no se guarda");
  if (contarCaracteres(titulo) > 160) return failf("el título excede los {} caracteres que la columna admite", 160);
  if (contarCaracteres(mensaje) > 4000) return failf("el aviso excede los {} caracteres que la columna admite", 4000);
  const std::string id = "demo-" + randomHex(8);
  const std::string autor = autorDe(q);
  return escribirFila(s, q, "demo_avisos", id, {"id", "titulo", "mensaje", "autor", "empresa", "creada"},
                      {id, titulo, mensaje, autor, q.Empresa, now(s)}, "addon/demo", "aviso.publicar", autor);
}

}  // namespace

void registrarVerbosDemo(Server& s) {
  addonVerboRegistrar(s, "hola", "mensaje.registrar", addonDemoMensajeRegistrar);
  addonVerboRegistrar(s, "demo", "aviso.publicar", addonDemoAvisoPublicar);
}

}  // namespace kovra::web
