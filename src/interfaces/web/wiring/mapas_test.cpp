// The maps a newcomer reads first stay true: every name and path written in
// backticks in src/README.md and the folders' READMEs exists in the tree;
// each web module includes from another module only that module's contract
// header; the modules a module includes are the ones its CMake line says it
// calls, and the ones src/README's module table names; the wiring builds a
// module after those it calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kRaiz = KOVRA_SOURCE_DIR;

std::string leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

// The text without its // and /* */ comments (a "//" inside a string takes
// the rest of its line with it: harmless for a search of names).
std::string sinComentarios(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "//") == 0) {
      i = s.find('\n', i);
      if (i == std::string::npos) break;
    } else if (s.compare(i, 2, "/*") == 0) {
      i = s.find("*/", i);
      if (i == std::string::npos) break;
      i += 2;
    } else {
      r += s[i++];
    }
  }
  return r;
}

bool esPalabra(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Every text of the tree a name can live in: code, migrations, templates,
// browser files, tests, scripts and builds; never the maps themselves.
const std::string& corpus() {
  static const std::string todo = [] {
    std::string t;
    for (const char* dir : {"src", "migrations", "templates", "static", "tests", "scripts", "bench", ".ci"}) {
      if (!fs::exists(kRaiz / dir)) continue;
      for (auto it = fs::recursive_directory_iterator(kRaiz / dir); it != fs::recursive_directory_iterator(); ++it) {
        const auto& p = it->path();
        if (it->is_directory() && p.filename() == "node_modules") {
          it.disable_recursion_pending();
          continue;
        }
        if (!it->is_regular_file() || p.filename() == "README.md") continue;
        const std::string ext = p.extension().string();
        static const std::set<std::string> textos = {".cpp", ".h", ".sql", ".html", ".js", ".mjs", ".css",
                                                     ".sh", ".txt", ".json", ""};
        if (!textos.count(ext) || fs::file_size(p) > (8u << 20) || p.filename() == "mapas_test.cpp") continue;
        // A name only a comment still mentions is gone from the code.
        t += (ext == ".cpp" || ext == ".h" || ext == ".js" || ext == ".mjs") ? sinComentarios(leer(p)) : leer(p);
        t += '\n';
      }
    }
    t += leer(kRaiz / "CMakeLists.txt");
    return t;
  }();
  return todo;
}

bool apareceComoNombre(const std::string& nombre) {
  const std::string& t = corpus();
  for (std::size_t p = t.find(nombre); p != std::string::npos; p = t.find(nombre, p + 1)) {
    bool antes = p == 0 || !esPalabra(t[p - 1]);
    bool despues = p + nombre.size() >= t.size() || !esPalabra(t[p + nombre.size()]);
    if (antes && despues) return true;
  }
  return false;
}

std::vector<fs::path> mapas() {
  std::vector<fs::path> r{kRaiz / "src" / "README.md"};
  for (auto it = fs::recursive_directory_iterator(kRaiz / "src"); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && it->path().filename() == "README.md" && it->path() != r[0]) r.push_back(it->path());
  return r;
}

// What a backticked text names, when it names something of the tree: a
// path (it has a slash or a file's extension) or a code name (letters,
// digits, "_", "::" or "."). Routes, messages, samples with blanks or
// placeholders name nothing checkable and are left alone.
enum class Clase { Nada, Ruta, Nombre };

Clase claseDe(const std::string& t) {
  if (t.empty() || t.front() == '/' || t.front() == '_' || t.front() == '.' || t.find_first_of(" <>…*${}\"'=,;|#@%[]`") != std::string::npos) return Clase::Nada;
  static const std::regex archivo(R"(^[\w./-]+\.(cpp|h|md|mjs|sql|html|js|css|sh)$)");
  if (std::regex_match(t, archivo) || (t.find('/') != std::string::npos && std::regex_match(t, std::regex(R"(^[\w./-]+/?$)"))))
    return Clase::Ruta;
  if (std::regex_match(t, std::regex(R"(^[A-Za-z_]\w*((::|\.)[A-Za-z_]\w*)*(\(\w*\))?$)"))) return Clase::Nombre;
  return Clase::Nada;
}

bool rutaExiste(const fs::path& readme, const std::string& t) {
  // The folders a running server makes in its working folder.
  for (const char* viva : {"data/", "logs/", "backup/", "uploads/", "addons/"})
    if (t.starts_with(viva)) return true;
  const fs::path base = readme.parent_path();
  for (const fs::path& desde : {base, kRaiz / "src", kRaiz, kRaiz / "src" / "interfaces" / "web", base.parent_path()})
    for (const char* ext : {"", ".h", ".cpp"})
      if (fs::exists(desde / (t + ext))) return true;
  // A bare file name (`flujo.cpp`) may live in any folder of the tree.
  if (t.find('/') == std::string::npos) {
    for (auto it = fs::recursive_directory_iterator(kRaiz / "src"); it != fs::recursive_directory_iterator(); ++it)
      if (it->path().filename() == t) return true;
    for (const char* dir : {"migrations", "templates", "static", "tests"})
      for (auto it = fs::recursive_directory_iterator(kRaiz / dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && it->path().filename() == "node_modules") it.disable_recursion_pending();
        else if (it->path().filename() == t) return true;
      }
  }
  return false;
}

TEST(Mapas, CadaNombreYRutaEntreComillasInvertidasExiste) {
  static const std::regex tilde("`([^`\n]+)`");
  std::vector<std::string> faltan;
  for (const auto& m : mapas()) {
    const std::string texto = leer(m);
    for (auto it = std::sregex_iterator(texto.begin(), texto.end(), tilde); it != std::sregex_iterator(); ++it) {
      std::string t = (*it)[1];
      const std::string donde = fs::relative(m, kRaiz).string() + ": `" + t + "`";
      switch (claseDe(t)) {
        case Clase::Nada:
          break;
        case Clase::Ruta:
          if (!rutaExiste(m, t)) faltan.push_back(donde);
          break;
        case Clase::Nombre: {
          if (auto p = t.find('('); p != std::string::npos) t.resize(p);
          // `Server::capas`, `json::Escritor`, `Kovra.aviso`: the last name is
          // the one declared.
          auto p = t.find_last_of(":.");
          if (p != std::string::npos) t = t.substr(p + 1);
          if (!apareceComoNombre(t)) faltan.push_back(donde);
          break;
        }
      }
    }
  }
  EXPECT_TRUE(faltan.empty()) << "nombres o rutas de los mapas que el árbol no tiene:\n" << [&] {
    std::string s;
    for (const auto& f : faltan) s += "  " + f + "\n";
    return s;
  }();
}

// The checker itself: what it takes for a name, a path or nothing.
TEST(Mapas, LaClaseDeCadaTextoEntreComillasInvertidas) {
  struct Caso {
    const char* texto;
    Clase clase;
  } casos[] = {
      {"nextVoucherNoTx", Clase::Nombre},      {"Server::capas", Clase::Nombre},
      {"Kovra.aviso", Clase::Nombre},          {"ahora(s)", Clase::Nombre},
      {"sales/invoice_posting.cpp", Clase::Ruta}, {"flujo.cpp", Clase::Ruta},
      {"interfaces/web/frame", Clase::Ruta},   {"migrations/", Clase::Ruta},
      {"/api/pos/", Clase::Nada},              {"<module>.h", Clase::Nada},
      {"_test.cpp", Clase::Nada},
      {"…Tx", Clase::Nada},                    {"\"duplicado\": true", Clase::Nada},
      {"ruta(s, \"POST /x/save\", handler)", Clase::Nada}, {"vNNNN_<module>_<what>.sql", Clase::Nada},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(claseDe(c.texto), c.clase);
  }
  EXPECT_TRUE(apareceComoNombre("nextVoucherNoTx"));
  EXPECT_FALSE(apareceComoNombre("nextVoucherNoT"));  // a part of a name is not the name
}

// ---------------------------------------------------------------- modules

const fs::path kWeb = kRaiz / "src" / "interfaces" / "web";

std::vector<std::string> ordenDeModulos() {
  const std::string cm = leer(kRaiz / "CMakeLists.txt");
  auto a = cm.find("set(KOVRA_WEB_MODULE_DIRS");
  auto b = cm.find(')', a);
  std::vector<std::string> r;
  static const std::regex linea(R"(src/interfaces/web/(\w+))");
  std::string tramo = cm.substr(a, b - a);
  for (auto it = std::sregex_iterator(tramo.begin(), tramo.end(), linea); it != std::sregex_iterator(); ++it)
    r.push_back((*it)[1]);
  return r;
}

std::set<std::string> llamadasDeCMake(const std::string& modulo) {
  const std::string cm = leer(kWeb / modulo / "CMakeLists.txt");
  std::smatch m;
  std::set<std::string> r;
  if (!std::regex_search(cm, m, std::regex(R"(kovra_module\(\s*\w+([^)]*)\))"))) return r;
  std::istringstream in(m[1].str());
  std::string w;
  bool enCalls = false;
  while (in >> w) {
    if (w == "CALLS") enCalls = true;
    else if (w == "DEPENDS") enCalls = false;
    else if (enCalls) r.insert(w);
  }
  return r;
}

// The "Calls" column of src/README's module table, per folder.
std::map<std::string, std::set<std::string>> llamadasDelMapa() {
  // The module table's rows only: other tables of the map name modules too.
  const std::string todo = leer(kRaiz / "src" / "README.md");
  const auto desde = todo.find("## The modules");
  const std::string t = desde == std::string::npos ? "" : todo.substr(desde, todo.find("\n## ", desde + 1) - desde);
  std::map<std::string, std::set<std::string>> r;
  static const std::regex fila(R"(^\| `(\w+)` \|.*\| ([^|]*) \|$)");
  std::istringstream in(t);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (!std::regex_match(l, m, fila)) continue;
    std::set<std::string> c;
    std::string col = m[2];
    static const std::regex palabra(R"(\w+)");
    for (auto it = std::sregex_iterator(col.begin(), col.end(), palabra); it != std::sregex_iterator(); ++it)
      c.insert((*it)[0]);
    r[m[1]] = c;
  }
  return r;
}

struct Inclusion {
  std::string archivo, modulo, cabecera;
};

std::vector<Inclusion> inclusionesAjenas(const std::string& modulo) {
  std::vector<Inclusion> r;
  static const std::regex inc(R"re(#include "interfaces/web/(\w+)/([\w.]+)")re");
  for (const auto& e : fs::directory_iterator(kWeb / modulo)) {
    const std::string nombre = e.path().filename().string();
    if (!(nombre.ends_with(".cpp") || nombre.ends_with(".h"))) continue;
    const std::string texto = leer(e.path());
    for (auto it = std::sregex_iterator(texto.begin(), texto.end(), inc); it != std::sregex_iterator(); ++it) {
      std::string otro = (*it)[1];
      if (otro == modulo || otro == "frame") continue;
      r.push_back({nombre, otro, (*it)[2]});
    }
  }
  return r;
}

bool esPrueba(const std::string& archivo) { return archivo.ends_with("_test.cpp") || archivo.ends_with("_test_support.h"); }

// A module's contract: `<module>.h`, or the headers its row of src/README's
// table names.
std::set<std::string> contratosDe(const std::string& modulo) {
  std::set<std::string> r{modulo + ".h"};
  const std::string t = leer(kRaiz / "src" / "README.md");
  std::istringstream in(t);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.starts_with("| `" + modulo + "` |")) continue;
    static const std::regex h("`(\\w+\\.h)`");
    for (auto it = std::sregex_iterator(l.begin(), l.end(), h); it != std::sregex_iterator(); ++it) r.insert((*it)[1]);
  }
  return r;
}

// Internal includes across modules still waiting for a contract of their
// own; none is left, and none may join.
const std::set<std::string> kPendientes = {};

TEST(Mapas, CadaModuloIncluyeDeOtroSoloSuContrato) {
  std::vector<std::string> malas;
  for (const auto& m : ordenDeModulos())
    for (const auto& i : inclusionesAjenas(m)) {
      // A test may use another module's test fixture and screens.
      if (esPrueba(i.archivo)) continue;
      if (kPendientes.count(m + "/" + i.archivo + " incluye " + i.modulo + "/" + i.cabecera)) continue;
      if (!contratosDe(i.modulo).count(i.cabecera))
        malas.push_back(m + "/" + i.archivo + " incluye " + i.modulo + "/" + i.cabecera);
    }
  std::string s;
  for (const auto& x : malas) s += "  " + x + "\n";
  EXPECT_TRUE(malas.empty()) << "cabeceras internas de otro módulo:\n" << s;
}

TEST(Mapas, LasLlamadasDeclaradasSonLasQueSeIncluyenYLasDelMapa) {
  const auto mapa = llamadasDelMapa();
  for (const auto& m : ordenDeModulos()) {
    SCOPED_TRACE(m);
    std::set<std::string> incluidos;
    for (const auto& i : inclusionesAjenas(m))
      if (!esPrueba(i.archivo)) incluidos.insert(i.modulo);
    EXPECT_EQ(incluidos, llamadasDeCMake(m)) << "los módulos que incluye contra los CALLS de su CMakeLists.txt";
    ASSERT_TRUE(mapa.count(m)) << "src/README.md no tiene fila para el módulo";
    std::set<std::string> delMapa = mapa.at(m);
    delMapa.erase("—");
    EXPECT_EQ(delMapa, llamadasDeCMake(m)) << "la columna \"Calls\" de src/README.md contra los CALLS";
  }
}

TEST(Mapas, CadaModuloSeConstruyeDespuesDeLosQueLlama) {
  const auto orden = ordenDeModulos();
  ASSERT_FALSE(orden.empty());
  for (std::size_t i = 0; i < orden.size(); ++i) {
    SCOPED_TRACE(orden[i]);
    for (const auto& llamado : llamadasDeCMake(orden[i])) {
      auto pos = std::find(orden.begin(), orden.end(), llamado);
      ASSERT_NE(pos, orden.end()) << llamado << " no está en KOVRA_WEB_MODULE_DIRS";
      EXPECT_LT(static_cast<std::size_t>(pos - orden.begin()), i) << "llama a " << llamado << ", que va después";
    }
  }
}

}  // namespace
