// The add-on generator. A request is (1) normalised, (2) turned into a
// manifest that must pass the host's own check, (3) into a schema.sql that
// must pass the schema rule, (4) into main.go; only then (5) is the folder
// created and the files written, so a refused request leaves nothing on
// disk, and a failed write removes the folder it made. The build is a
// separate step: a generated add-on without a binary is still a valid one.
#include "services/addons/scaffold.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "lib/core/text.h"
#include "lib/core/utf8.h"
#include "services/addons/esquema.h"

extern char** environ;

namespace kovra::addons {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSalida = 6000;  // what of a build's output the answer keeps

}  // namespace

std::vector<std::string> addonScaffoldLista(std::string_view texto) {
  std::vector<std::string> out;
  std::string pieza;
  auto cerrar = [&] {
    std::string t = trim(pieza);
    pieza.clear();
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) return;
    out.push_back(std::move(t));
  };
  for (char c : texto) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      cerrar();
      continue;
    }
    pieza += c;
  }
  cerrar();
  return out;
}

ScaffoldEntrada addonScaffoldNormalizar(ScaffoldEntrada e) {
  for (std::string* t : {&e.id, &e.nombre, &e.version, &e.descripcion, &e.autor, &e.ruta, &e.menu_label, &e.icono,
                         &e.permiso, &e.tabla})
    *t = trim(*t);
  if (e.version.empty()) e.version = "1.0.0";
  if (e.autor.empty()) e.autor = "Kovra";
  if (e.ruta.empty() && !e.id.empty()) e.ruta = "/" + e.id;
  if (e.menu_label.empty()) e.menu_label = e.nombre;
  if (e.icono.empty()) e.icono = "fa-puzzle-piece";
  if (e.permiso.empty() && !e.id.empty()) e.permiso = e.id + "_ver";
  auto unir = [](const std::vector<std::string>& l) {
    std::string s;
    for (const auto& x : l) s += (s.empty() ? "" : ",") + x;
    return s;
  };
  e.db_read = addonScaffoldLista(unir(e.db_read));
  e.hooks_out = addonScaffoldLista(unir(e.hooks_out));
  return e;
}

Manifest addonScaffoldManifiesto(const ScaffoldEntrada& e) {
  Manifest m;
  m.id = e.id;
  m.name = e.nombre;
  m.version = e.version;
  m.minCoreVersion = std::string(kVersionNucleo);
  m.description = e.descripcion;
  m.author = e.autor;
  m.routes = std::vector<std::string>{e.ruta};
  MenuEntry me;
  me.label = e.menu_label;
  me.url = e.ruta;
  me.icon = e.icono;
  me.perms = std::vector<std::string>{e.permiso};
  me.sortOrder = 90;
  me.activePrefix = e.ruta;
  m.menu = std::vector<MenuEntry>{me};
  m.dbRead = e.db_read;
  m.dbWrite = std::vector<Verbo>{};
  m.tablesOwn = e.tabla.empty() ? std::vector<std::string>{} : std::vector<std::string>{e.tabla};
  m.perms = std::vector<Permiso>{{e.permiso, "Ver " + e.nombre}};
  m.hooksOut = e.hooks_out;
  m.hooksIn = std::vector<std::string>{};
  return m;
}

std::string addonScaffoldManifiestoJSON(const Manifest& m) {
  using oj = nlohmann::ordered_json;
  auto lista = [](const Lista& l) { return l ? oj(*l) : oj::array(); };
  oj menu = oj::array();
  if (m.menu)
    for (const auto& e : *m.menu)
      menu.push_back(oj{{"parent_id", e.parentID ? oj(*e.parentID) : oj(nullptr)},
                        {"label", e.label},
                        {"url", e.url},
                        {"icon", e.icon},
                        {"perms", lista(e.perms)},
                        {"sort_order", e.sortOrder},
                        {"active_prefix", e.activePrefix}});
  oj verbos = oj::array();
  if (m.dbWrite)
    for (const auto& v : *m.dbWrite) verbos.push_back(oj{{"verb", v.verb}, {"perm", v.perm}});
  oj perms = oj::array();
  if (m.perms)
    for (const auto& p : *m.perms) perms.push_back(oj{{"code", p.code}, {"label", p.label}});
  oj doc;
  doc["id"] = m.id;
  doc["name"] = m.name;
  doc["version"] = m.version;
  doc["min_core_version"] = m.minCoreVersion;
  doc["description"] = m.description;
  doc["author"] = m.author;
  doc["routes"] = lista(m.routes);
  doc["menu"] = menu;
  doc["db_read"] = lista(m.dbRead);
  doc["db_write"] = verbos;
  doc["tables_own"] = lista(m.tablesOwn);
  doc["perms"] = perms;
  doc["hooks_out"] = lista(m.hooksOut);
  doc["hooks_in"] = lista(m.hooksIn);
  // The system's JSON escapes <, >, & and the two line separators, which
  // occur only inside strings.
  const std::string crudo = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  for (std::size_t i = 0; i < crudo.size(); ++i) {
    const char c = crudo[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < crudo.size() && crudo[i + 1] == '\x80' && (crudo[i + 2] == '\xA8' || crudo[i + 2] == '\xA9')) {
      out += crudo[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out + "\n";
}

std::string addonScaffoldSchema(std::string_view id, std::string_view tabla) {
  return fmt::format(
      "-- schema.sql del addon {}, generado por el RAD de addons del Kovra.\n"
      "--\n"
      "-- El núcleo solo aplica CREATE TABLE IF NOT EXISTS sobre tablas declaradas\n"
      "-- en tables_own y con el prefijo del id. Ni DROP, ni ALTER, ni siembras: el\n"
      "-- esquema ajeno no lo toca nadie.\n"
      "CREATE TABLE IF NOT EXISTS {} (\n"
      "    id         VARCHAR(64) NOT NULL PRIMARY KEY,\n"
      "    creado_en  VARCHAR(32) NOT NULL DEFAULT '',\n"
      "    nota       VARCHAR(512) NOT NULL DEFAULT ''\n"
      ");\n",
      id, tabla);
}

std::string goq(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence: kept as it is when well formed and printable;
    // a stray byte is written as \x, an invisible character as \u.
    const auto car = caracterUtf8(s.substr(i));
    if (!car) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    const char32_t cp = car->cp;
    const std::size_t n = car->largo;
    if (cp <= 0xA0 || cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || (cp >= 0x200B && cp <= 0x200F))
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    else
      out.append(s.substr(i, n));
    i += n;
  }
  return out + "\"";
}

// ---------------------------------------------------------------- main.go

namespace {

// The parts of the generated program. Each is already in the layout of the
// Go formatter, so the file needs no formatter on the server; the tests
// check that the formatter leaves it unchanged.

constexpr std::string_view kGoImportsInicio = R"GO(package main

import (
	"bytes"
	"context"
)GO";

constexpr std::string_view kGoImportsFin = R"GO(	"encoding/json"
	"errors"
	"fmt"
	"html/template"
	"io"
	"log"
	"net/http"
	"os"
	"os/signal"
	"time"
)GO";

constexpr std::string_view kGoCuerpo = R"GO(
func main() {
	token := os.Getenv("ERP_ADDON_TOKEN")
	puerto := os.Getenv("ERP_ADDON_PORT")
	if token == "" || puerto == "" {
		fmt.Fprintln(os.Stderr, addonID+": sin ERP_ADDON_PORT o ERP_ADDON_TOKEN: este binario lo lanza el ERP, no un humano.")
		os.Exit(2)
	}
	srv := &http.Server{Addr: "127.0.0.1:" + puerto, Handler: rutas(token), ReadHeaderTimeout: 10 * time.Second}
	go func() {
		sig := make(chan os.Signal, 1)
		signal.Notify(sig, os.Interrupt)
		<-sig
		ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
		_ = srv.Shutdown(ctx)
		cancel()
		os.Exit(0)
	}()
	log.Printf("%s: addon activo en 127.0.0.1:%s", addonID, puerto)
	if err := srv.ListenAndServe(); err != nil && !errors.Is(err, http.ErrServerClosed) {
		log.Printf("%s: servidor terminado: %v", addonID, err)
	}
}

// rutas atiende la salud, el apagado, la pantalla y los hooks declarados.
func rutas(token string) http.HandlerFunc {
	return func(w http.ResponseWriter, r *http.Request) {
		if r.URL.Path == "/healthz" {
			w.Header().Set("Content-Type", "application/json; charset=utf-8")
			w.WriteHeader(http.StatusOK)
			_ = json.NewEncoder(w).Encode(map[string]string{"status": "ok", "addon": addonID})
			return
		}
		if r.URL.Path == "/shutdown" {
			if r.Header.Get("X-ERP-Addon-Token") != token {
				http.Error(w, "Sin el token de esta sesión no hay apagado.", http.StatusForbidden)
				return
			}
			w.Header().Set("Content-Type", "application/json; charset=utf-8")
			_, _ = io.WriteString(w, `{"status":"apagando"}`)
			go func() {
				time.Sleep(200 * time.Millisecond)
				os.Exit(0)
			}()
			return
		}
		if r.URL.Path == addonRuta {
			pantalla(w, r)
			return
		}
)GO";

constexpr std::string_view kGoFinRutas = R"GO(		http.NotFound(w, r)
	}
}

type tablaLeida struct {
	Nombre   string
	Columnas []string
	Filas    [][]string
	Error    string
}

type datosPantalla struct {
	ID          string
	Nombre      string
	Descripcion string
	Ruta        string
	RutaMod     string
	Usuario     string
	Empresa     string
	Permisos    string
	Cookies     string
	Hooks       []string
	Tablas      []tablaLeida
}

var plantilla = template.Must(template.New("pantalla").Parse(`<!DOCTYPE html>
<html lang="es">
<head>
<meta charset="utf-8">
<title>{{.Nombre}}</title>
</head>
<body>
<h1>{{.Nombre}}</h1>
<p>{{.Descripcion}}</p>
<p>Esta pantalla vive en el programa del addon, no en el núcleo: el núcleo la sirve por su proxy con la sesión ya comprobada y sin sus cookies.</p>
<ul>
<li>Usuario: {{.Usuario}}</li>
<li>Empresa activa: {{.Empresa}}</li>
<li>Permisos concedidos: {{.Permisos}}</li>
<li>Cookies recibidas: {{.Cookies}}</li>
<li>Ruta: {{.Ruta}} (en el navegador, {{.RutaMod}})</li>
</ul>
<h2>Lectura del ERP (db_read)</h2>
{{if .Tablas}}{{range .Tablas}}<h3>{{.Nombre}}</h3>
{{if .Error}}<p>{{.Error}}</p>{{else if not .Filas}}<p>Sin filas todavía.</p>{{else}}<table border="1">
<tr>{{range .Columnas}}<th>{{.}}</th>{{end}}</tr>
{{range .Filas}}<tr>{{range .}}<td>{{.}}</td>{{end}}</tr>
{{end}}</table>{{end}}
{{end}}{{else}}<p>Este addon no declaró tablas de lectura (db_read).</p>{{end}}
<h2>Escritura de negocio (db_write)</h2>
<p>Este addon no declara verbos de escritura. El contrato no admite SQL libre: escribir es un verbo dominio.accion que el núcleo conecta con addonVerboRegistrar y que se pide con POST /__addon/{{.ID}}/&lt;verbo&gt;.</p>
<h2>Hooks (hooks_out)</h2>
{{if .Hooks}}<ul>{{range .Hooks}}<li>{{.}}</li>{{end}}</ul>{{else}}<p>Sin hooks declarados.</p>{{end}}
<p><a href="/home">Inicio</a> · <a href="/module/addons">Addons</a></p>
</body>
</html>
`))

// pantalla muestra lo que el núcleo le entregó y lo que el addon puede leer.
func pantalla(w http.ResponseWriter, r *http.Request) {
	cookies := "ninguna (el núcleo las retiró, como exige el contrato)"
	if r.Header.Get("Cookie") != "" {
		cookies = "⚠ HAY COOKIES: la frontera no está limpiando"
	}
	datos := datosPantalla{
		ID:          addonID,
		Nombre:      addonNombre,
		Descripcion: addonDescripcion,
		Ruta:        addonRuta,
		RutaMod:     "/mod/" + addonID,
		Usuario:     r.Header.Get("X-ERP-User"),
		Empresa:     r.Header.Get("X-ERP-Tenant"),
		Permisos:    r.Header.Get("X-ERP-Perms"),
		Cookies:     cookies,
		Hooks:       hooksDeclarados,
	}
)GO";

constexpr std::string_view kGoFinPantalla = R"GO(	var pagina bytes.Buffer
	if err := plantilla.Execute(&pagina, datos); err != nil {
		http.Error(w, "no se pudo pintar la pantalla: "+err.Error(), http.StatusInternalServerError)
		return
	}
	w.Header().Set("Content-Type", "text/html; charset=utf-8")
	_, _ = w.Write(pagina.Bytes())
}
)GO";

constexpr std::string_view kGoHook = R"GO(
// recibirHook acepta un evento del núcleo: solo por POST y con el token de
// esta sesión. El cuerpo decodificado queda para el uso del autor del addon.
func recibirHook(w http.ResponseWriter, r *http.Request, token, evento string) {
	if r.Method != http.MethodPost {
		http.Error(w, "El hook va por POST.", http.StatusMethodNotAllowed)
		return
	}
	if r.Header.Get("X-ERP-Addon-Token") != token {
		http.Error(w, "Sin el token de esta sesión no hay hook.", http.StatusForbidden)
		return
	}
	crudo, _ := io.ReadAll(io.LimitReader(r.Body, 256<<10))
	var cuerpo map[string]any
	_ = json.Unmarshal(crudo, &cuerpo)
	log.Printf("%s: hook %s recibido (empresa %q): %s", addonID, evento, r.Header.Get("X-ERP-Tenant"), crudo)
	w.Header().Set("Content-Type", "application/json; charset=utf-8")
	_, _ = io.WriteString(w, `{"status":1}`)
}
)GO";

constexpr std::string_view kGoLectura = R"GO(
// leerTabla lee hasta 20 filas de una tabla declarada en db_read por la
// puerta de lectura del núcleo (ERP_DB_READ_URL): el núcleo responde solo
// por las tablas que este addon declaró y puede leer.
func leerTabla(nombre string) tablaLeida {
	t := tablaLeida{Nombre: nombre}
	puerta := os.Getenv("ERP_DB_READ_URL")
	if puerta == "" {
		t.Error = "sin ERP_DB_READ_URL: este arranque no tiene lectura granular (el panel de addons dice por qué)"
		return t
	}
	if !nombreValido(nombre) {
		t.Error = fmt.Sprintf("la tabla %q no es un nombre válido", nombre)
		return t
	}
	ctx, cancelar := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancelar()
	pedido, err := http.NewRequestWithContext(ctx, http.MethodGet, puerta+"?limite=20&tabla="+url.QueryEscape(nombre), nil)
	if err != nil {
		t.Error = err.Error()
		return t
	}
	pedido.Header.Set("X-ERP-Addon-Token", os.Getenv("ERP_ADDON_TOKEN"))
	respuesta, err := http.DefaultClient.Do(pedido)
	if err != nil {
		t.Error = err.Error()
		return t
	}
	defer respuesta.Body.Close()
	var leida struct {
		Columnas []string   `json:"columnas"`
		Filas    [][]string `json:"filas"`
		Error    string     `json:"error"`
	}
	if err := json.NewDecoder(io.LimitReader(respuesta.Body, 8<<20)).Decode(&leida); err != nil {
		t.Error = err.Error()
		return t
	}
	if respuesta.StatusCode != http.StatusOK {
		t.Error = leida.Error
		if t.Error == "" {
			t.Error = respuesta.Status
		}
		return t
	}
	t.Columnas, t.Filas = leida.Columnas, leida.Filas
	return t
}

// nombreValido admite solo letras ASCII, dígitos y guiones bajos.
func nombreValido(nombre string) bool {
	if nombre == "" {
		return false
	}
	for _, c := range nombre {
		if !(c >= 'a' && c <= 'z' || c >= 'A' && c <= 'Z' || c >= '0' && c <= '9' || c == '_') {
			return false
		}
	}
	return true
}
)GO";

std::string listaGo(const std::vector<std::string>& l) {
  std::string out = "[]string{";
  for (std::size_t i = 0; i < l.size(); ++i) out += (i ? ", " : "") + goq(l[i]);
  return out + "}";
}

}  // namespace

Result<std::string> addonScaffoldMainGo(const ScaffoldEntrada& e) {
  const bool lee = !e.db_read.empty();
  const bool hooks = !e.hooks_out.empty();
  std::string go = fmt::format(
      "// Archivo addons/{0}/main.go, generado por el generador de addons de Kovra.\n"
      "//\n"
      "// Es un programa independiente: el núcleo lo lanza y le entrega ERP_ADDON_TOKEN\n"
      "// y ERP_ADDON_PORT. Su pantalla se sirve en /mod/{0} con la sesión ya\n"
      "// autenticada; recibe las cabeceras X-ERP- y nunca las cookies del núcleo.\n"
      "//\n"
      "// Para compilarlo a mano:\n"
      "//\n"
      "//\tgo build -o addons/{0}/erp-addon-{0} ./addons/{0}\n",
      e.id);
  go += kGoImportsInicio;
  go += "\n";
  // The read door's address takes its query escaped: "net/url", in the
  // place the formatter sorts it to.
  std::string fin(kGoImportsFin);
  if (lee) fin.replace(fin.find("\t\"os\"\n"), 0, "\t\"net/url\"\n");
  go += fin;
  go += ")\n\n";
  go += "const addonID = " + goq(e.id) + "\n\n";
  go += "const addonNombre = " + goq(e.nombre) + "\n\n";
  go += "const addonDescripcion = " + goq(e.descripcion) + "\n\n";
  go += "const addonRuta = " + goq(e.ruta) + "\n\n";
  go += "var hooksDeclarados = " + listaGo(e.hooks_out) + "\n";
  if (lee) go += "\nvar tablasLectura = " + listaGo(e.db_read) + "\n";
  go += kGoCuerpo;
  for (const auto& h : e.hooks_out) {
    // Hook names are limited by the manifest check to a-z, 0-9, "_" and ".".
    go += "\t\tif r.URL.Path == \"/hooks/" + h + "\" {\n";
    go += "\t\t\trecibirHook(w, r, token, " + goq(h) + ")\n";
    go += "\t\t\treturn\n\t\t}\n";
  }
  go += kGoFinRutas;
  if (lee) go += "\tfor _, t := range tablasLectura {\n\t\tdatos.Tablas = append(datos.Tablas, leerTabla(t))\n\t}\n";
  go += kGoFinPantalla;
  if (hooks) go += kGoHook;
  if (lee) go += kGoLectura;
  return go;
}

// ---------------------------------------------------------------- the folder

namespace {

// The form's own limits (name 120, description 400 characters), held on the
// server too, and 400 for every other field: the manifest check bounds none
// of them, and a megabyte of text would otherwise become a menu label.
Status revisarLargos(const ScaffoldEntrada& e) {
  if (contarCaracteres(e.nombre) > 120) return fail("el nombre del addon excede los 120 caracteres");
  if (contarCaracteres(e.descripcion) > 400) return fail("la descripción del addon excede los 400 caracteres");
  const std::pair<const char*, const std::string*> campos[] = {
      {"id", &e.id},         {"version", &e.version}, {"autor", &e.autor},     {"ruta", &e.ruta},
      {"menu_label", &e.menu_label}, {"icono", &e.icono}, {"permiso", &e.permiso}, {"tabla", &e.tabla}};
  for (const auto& [nombre, valor] : campos)
    if (contarCaracteres(*valor) > 400) return failf("el campo {} excede los 400 caracteres", nombre);
  std::size_t lectura = 0, hooks = 0;
  for (const auto& t : e.db_read) lectura += contarCaracteres(t) + 1;
  for (const auto& h : e.hooks_out) hooks += contarCaracteres(h) + 1;
  if (lectura > 400) return fail("el campo db_read excede los 400 caracteres");
  if (hooks > 400) return fail("el campo hooks_out excede los 400 caracteres");
  return {};
}

}  // namespace

Result<ScaffoldResultado> addonScaffoldCrear(const std::string& carpetaAddons, ScaffoldEntrada entrada) {
  const ScaffoldEntrada e = addonScaffoldNormalizar(std::move(entrada));
  if (auto st = revisarLargos(e); !st) return std::unexpected(st.error());
  const Manifest m = addonScaffoldManifiesto(e);
  // A generated add-on is a new one: it may not declare a table that stays
  // in the core.
  if (auto st = validarManifiesto(&m, true); !st) return std::unexpected(st.error());
  const std::string manifiesto = addonScaffoldManifiestoJSON(m);
  // The schema, when the add-on has a table.
  std::string schema;
  if (!e.tabla.empty()) {
    schema = addonScaffoldSchema(e.id, e.tabla);
    if (auto v = validarSchema(schema, m); !v)
      return std::unexpected(v.error().wrapped("el schema.sql generado no pasa el candado: "));
  }
  // Its main program.
  auto mainGo = addonScaffoldMainGo(e);
  if (!mainGo) return std::unexpected(mainGo.error());
  // The add-on's folder, new.
  const fs::path dir = fs::path(carpetaAddons) / e.id;
  std::error_code ec;
  const auto st = fs::symlink_status(dir, ec);
  if (!ec && st.type() != fs::file_type::not_found)
    return failf(
        "ya existe la carpeta {}: el generador no sobrescribe addons existentes; elija otro id o edite el addon a mano",
        quote(dir.string()));
  if (ec && ec != std::errc::no_such_file_or_directory)
    return failf("no se pudo revisar la carpeta {}: {}", quote(dir.string()), ec.message());
  fs::create_directories(dir.parent_path(), ec);
  // The add-on's own folder is made by this request alone: when another
  // request made it in between, this one stops without touching it.
  if (ec || ::mkdir(dir.c_str(), 0755) != 0) {
    if (!ec && errno == EEXIST)
      return failf(
          "ya existe la carpeta {}: el generador no sobrescribe addons existentes; elija otro id o edite el addon a "
          "mano",
          quote(dir.string()));
    return failf("no se pudo crear la carpeta {}: {}", quote(dir.string()),
                 ec ? ec.message() : std::string(std::strerror(errno)));
  }
  ::chmod(dir.c_str(), 0755);
  // Write the files.
  auto escribir = [&](const char* nombre, const std::string& texto) -> Status {
    const fs::path f = dir / nombre;
    {
      std::ofstream out(f, std::ios::binary | std::ios::trunc);
      out << texto;
      out.flush();
      if (!out) {
        const std::string causa = std::strerror(errno);
        fs::remove_all(dir, ec);
        return failf("no se pudo escribir {}: {}", nombre, causa);
      }
    }
    ::chmod(f.c_str(), 0644);
    return {};
  };
  ScaffoldResultado r;
  r.ID = e.id;
  r.Dir = dir.string();
  if (auto s1 = escribir("manifest.json", manifiesto); !s1) return std::unexpected(s1.error());
  if (!schema.empty())
    if (auto s2 = escribir("schema.sql", schema); !s2) return std::unexpected(s2.error());
  if (auto s3 = escribir("main.go", *mainGo); !s3) return std::unexpected(s3.error());
  // Answer what was written.
  r.Archivos = {"manifest.json", "main.go"};
  if (!schema.empty()) r.Archivos.push_back("schema.sql");
  return r;
}

// ---------------------------------------------------------------- the build

RaizModulo addonScaffoldRaizModulo(const std::string& carpetaAddons, std::string_view id) {
  RaizModulo r;
  std::error_code ec;
  const fs::path f = fs::absolute(carpetaAddons, ec).lexically_normal();
  if (ec) return r;
  const fs::path addon = (f / std::string(id)).lexically_normal();
  for (fs::path d = f;; d = d.parent_path()) {
    if (fs::is_regular_file(d / "go.mod", ec)) {
      const fs::path rel = addon.lexically_relative(d);
      const std::string relTxt = rel.generic_string();
      if (rel.empty() || relTxt == ".." || relTxt.starts_with("../")) return r;
      r.modulo = d.string();
      r.paquete = "./" + relTxt;
      r.encontrado = true;
      return r;
    }
    if (d == d.root_path() || d.parent_path() == d) return r;
  }
}

namespace {

std::string buscarEnPath(std::string_view programa) {
  const char* p = std::getenv("PATH");
  if (!p) return "";
  std::string_view resto = p;
  while (true) {
    const auto sep = resto.find(':');
    std::string dir(resto.substr(0, sep));
    if (dir.empty()) dir = ".";
    const std::string ruta = dir + "/" + std::string(programa);
    struct stat st {};
    if (::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(ruta.c_str(), X_OK) == 0) return ruta;
    if (sep == std::string_view::npos) return "";
    resto.remove_prefix(sep + 1);
  }
}

struct Corrida {
  std::string salida;  // standard output and error together
  std::string fallo;   // "" when it ended with status 0
  bool vencida = false;
};

// Runs a program (never through a shell) in a folder, its output and errors
// collected through one pipe; at the limit its whole process group is
// killed, so the compilers it started go too.
Corrida correr(const std::string& programa, const std::vector<std::string>& args, const std::string& carpeta,
               std::chrono::seconds limite) {
  Corrida c;
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) {
    c.fallo = std::strerror(errno);
    return c;
  }
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], 1);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], 2);
  posix_spawn_file_actions_addchdir_np(&acciones, carpeta.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, programa.c_str(), &acciones, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  posix_spawnattr_destroy(&attr);
  ::close(tubo[1]);
  if (rc != 0) {
    ::close(tubo[0]);
    c.fallo = std::strerror(rc);
    return c;
  }
  const auto tope = std::chrono::steady_clock::now() + limite;
  char buf[65536];
  for (;;) {
    const auto quedan =
        std::chrono::duration_cast<std::chrono::milliseconds>(tope - std::chrono::steady_clock::now()).count();
    if (quedan <= 0) {
      c.vencida = true;
      break;
    }
    pollfd fd{tubo[0], POLLIN, 0};
    const int n = ::poll(&fd, 1, static_cast<int>(quedan));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) continue;
    const ssize_t leidos = ::read(tubo[0], buf, sizeof buf);
    if (leidos > 0) {
      // Only the first 6,000 bytes are answered; the rest is read and dropped.
      if (c.salida.size() < (1u << 20)) c.salida.append(buf, static_cast<std::size_t>(leidos));
    } else if (leidos == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;
    }
  }
  ::close(tubo[0]);
  if (c.vencida) ::kill(-pid, SIGKILL);
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  if (c.vencida) c.fallo = "tiempo agotado";
  else if (WIFEXITED(estado) && WEXITSTATUS(estado) != 0) c.fallo = fmt::format("exit status {}", WEXITSTATUS(estado));
  else if (WIFSIGNALED(estado)) c.fallo = fmt::format("signal: {}", strsignal(WTERMSIG(estado)));
  return c;
}

}  // namespace

std::string recortarSalidaCompilacion(std::string salida) {
  salida = trim(salida);
  if (salida.size() > kMaxSalida) salida = salida.substr(0, kMaxSalida) + "\n… (salida truncada)";
  return salida;
}

std::pair<bool, std::string> addonScaffoldCompilar(const std::string& carpetaAddons, std::string_view id,
                                                   std::chrono::seconds limite) {
  const std::string idTxt(id);
  const std::string salidaAMano = (fs::path(carpetaAddons) / idTxt / ("erp-addon-" + idTxt)).string();
  // 1. The module root (go.mod).
  const RaizModulo raiz = addonScaffoldRaizModulo(carpetaAddons, id);
  if (!raiz.encontrado)
    return {false,
            "No se compiló: no se encontró un go.mod que contenga la carpeta del addon. Los archivos quedaron listos; "
            "compile donde esté el código fuente con:\n\n  go build -o " +
                salidaAMano + " ./addons/" + idTxt};
  // 2. The go command.
  const std::string go = buscarEnPath("go");
  if (go.empty())
    return {false,
            "No se compiló: el servidor no tiene el comando go en PATH. Los archivos quedaron listos; compile en una "
            "máquina con Go con:\n\n  go build -o " +
                salidaAMano + " " + raiz.paquete};
  // 3. The add-on's absolute folder.
  std::error_code ec;
  const fs::path abs = fs::absolute(fs::path(carpetaAddons) / idTxt, ec);
  if (ec) return {false, "No se compiló: no se pudo resolver la ruta del addon: " + ec.message()};
  const std::string salida = (abs / ("erp-addon-" + idTxt + ".exe")).string();
  // 4-5.
  Corrida c = correr(go, {"go", "build", "-o", salida, raiz.paquete}, raiz.modulo, limite);
  const std::string texto = recortarSalidaCompilacion(c.salida);
  // 6. Answer the build's outcome.
  if (c.fallo.empty()) return {true, texto};
  if (c.vencida)
    return {false,
            "La compilación superó 120 s y se canceló. Los archivos quedaron listos; compile a mano para ver el error "
            "completo."};
  return {false, "La compilación falló:\n" + (texto.empty() ? c.fallo : texto)};
}

}  // namespace kovra::addons
