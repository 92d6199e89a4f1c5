#include "interfaces/web/import/import.h"

#include <fmt/format.h>

#include "interfaces/web/frame/scope.h"
#include "interfaces/web/frame/session_data.h"
#include "interfaces/web/frame/test_support.h"
#include "interfaces/web/import/importar.h"
#include "lib/tabular/tabular.h"

namespace kovra::web {
namespace {

using test::BaseTemporal;
using Fila = std::vector<std::string>;

// A RIF with its modulo-11 check digit: letter weight (V 4, E 8, J 12,
// P 16, G 20) plus the digits times 3 2 7 6 5 4 3 2.
std::string rif(char letra, std::string_view ocho) {
  int suma = letra == 'V' ? 4 : letra == 'E' ? 8 : letra == 'J' ? 12 : letra == 'P' ? 16 : 20;
  const int pesos[] = {3, 2, 7, 6, 5, 4, 3, 2};
  for (int i = 0; i < 8; ++i) suma += (ocho[static_cast<std::size_t>(i)] - '0') * pesos[i];
  int d = 11 - suma % 11;
  if (d >= 10) d = 0;
  return fmt::format("{}{}{}", letra, ocho, d);
}

// ------------------------------------------------------------------ header mapping

TEST(MapearEncabezado, CasosDelEncabezado) {
  struct Caso {
    const char* nombre;
    const char* tipo;
    Fila encabezado;
    std::map<std::string, std::size_t> mapa;
    std::vector<std::string> errores;
    std::vector<std::string> ignoradas = {};
  } casos[] = {
      {"etiquetas plegadas", "producto", {"Código", "Nombre", "IVA %", "Precio (USD)"},
       {{"codigo", 0}, {"nombre", 1}, {"iva", 2}, {"precio_usd", 3}}, {}},
      {"código y código de barras no se confunden", "producto", {"Código de barras", "Nombre", "Código"},
       {{"barcode", 0}, {"nombre", 1}, {"codigo", 2}}, {}},
      {"descripción es el nombre", "producto", {"Descripción", "Detalles"}, {{"nombre", 0}, {"detalles", 1}}, {}},
      {"nombre y descripción: gana la de la izquierda", "producto", {"Descripción", "x", "Nombre"},
       {{"nombre", 0}}, {}, {"x", "Nombre"}},
      {"Tipo en productos", "producto", {"Nombre", "Tipo"}, {{"nombre", 0}, {"tipo_item", 1}}, {}},
      {"Tipo en clientes", "cliente", {"Nombre", "Tipo"}, {{"nombre", 0}, {"tipo_documento", 1}}, {}},
      {"Tipo en proveedores se ignora", "proveedor", {"Nombre", "Tipo"}, {{"nombre", 0}}, {}, {"Tipo"}},
      {"repetida: la izquierda", "cliente", {"Name", "Nombre"}, {{"nombre", 0}}, {}, {"Nombre"}},
      {"correo en tres escrituras", "cliente", {" CORREO ", "Nombre"}, {{"email", 0}, {"nombre", 1}}, {}},
      {"e_mail", "proveedor", {"e_mail", "razón social"}, {{"email", 0}, {"nombre", 1}}, {}},
      {"solo signos no casan", "producto", {"%", "-", "  ", "Nombre"}, {{"nombre", 3}}, {}, {"%", "-"}},
      {"una columna desconocida se nombra", "producto", {"Nombre", " stock ", "Precio"},
       {{"nombre", 0}, {"precio", 2}}, {}, {"stock"}},
      {"falta el nombre: un solo mensaje", "producto", {"Código", "Precio"}, {{"codigo", 0}, {"precio", 1}},
       {"falta la columna obligatoria «Nombre»"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto m = mapearEncabezado(c.encabezado, columnasImportacion(c.tipo));
    EXPECT_EQ(m.mapa, c.mapa);
    EXPECT_EQ(m.errores, c.errores);
    EXPECT_EQ(m.ignoradas, c.ignoradas);
  }
}

TEST(MapearEncabezado, LaPlantillaYLasClavesCanonicasVuelvenCompletas) {
  for (const char* tipo : {"producto", "cliente", "proveedor"}) {
    SCOPED_TRACE(tipo);
    Fila etiquetas, canones;
    for (const auto& c : columnasImportacion(tipo)) {
      etiquetas.push_back(c.Etiqueta);
      canones.push_back(c.Canon);
    }
    for (const Fila* enc : {&etiquetas, &canones}) {
      auto m = mapearEncabezado(*enc, columnasImportacion(tipo));
      EXPECT_TRUE(m.errores.empty());
      ASSERT_EQ(m.mapa.size(), enc->size());
      for (std::size_t i = 0; i < canones.size(); ++i) EXPECT_EQ(m.mapa.at(canones[i]), i) << canones[i];
    }
  }
}

TEST(ExtraerValores, FilaCortaYBlancos) {
  auto v = extraerValores({" a ", "b"}, {{"nombre", 0}, {"codigo", 1}, {"precio", 5}});
  EXPECT_EQ(v, (ValoresFila{{"nombre", "a"}, {"codigo", "b"}, {"precio", ""}}));
}

// ------------------------------------------------------------------ numbers

TEST(ParseNumeroImport, TextoDeLosNumeros) {
  EXPECT_EQ(numeroImportTexto(1234.56), "1234.56");
  EXPECT_EQ(numeroImportTexto(1e21), "1000000000000000000000");
  EXPECT_EQ(numeroImportTexto(0.1 + 0.2), "0.30000000000000004");
}

// ------------------------------------------------------------------ row validation

catalogosImportacion catalogoProductos() {
  catalogosImportacion c;
  c.Categorias = {{"bebidas", 5}};
  c.ProductosExistentes = {"P1", "P2"};
  c.CodigosBarras = {{"759001", {"P1"}}};
  c.Almacenes = {{"WH-MAIN", "venta"}, {"WH-CONSUMO", "consumo"}};
  c.AlmacenPorDefecto = {{"venta", "WH-MAIN"}, {"consumo", "WH-CONSUMO"}};
  return c;
}

// The columns of the product rows below, in this order.
const std::map<std::string, std::size_t> kMapaProducto = {
    {"codigo", 0}, {"nombre", 1}, {"precio", 2}, {"iva", 3}, {"barcode", 4},
    {"categoria", 5}, {"tipo_item", 6}, {"almacen", 7}, {"moneda", 8}};

TEST(ValidarProductos, ModosClavesYMensajes) {
  struct Caso {
    const char* nombre;
    const char* modo;
    Fila fila;
    std::string modoFila, clave;
    std::vector<std::string> errores;
    std::string motivo = {};
  } casos[] = {
      {"solo crear, código existente: omitida", "crear", {"P1", "A", "1", "", "", "", "", "", ""}, "omitida", "",
       {}, "el código P1 ya existe y el modo es solo crear"},
      {"omitida con precio malo pasa a error y conserva el motivo", "crear", {"P1", "A", "x", "", "", "", "", "", ""},
       "error", "", {"el precio «x» no es un número"}, "el código P1 ya existe y el modo es solo crear"},
      {"actualizar con su propio código de barras", "actualizar", {"P1", "A", "1", "", "759001", "", "", "", ""},
       "actualizar", "P1", {}},
      {"el código de barras de otro producto", "actualizar", {"P2", "A", "1", "", "759001", "", "", "", ""}, "error",
       "P2", {"el código de barras 759001 ya existe en el catálogo"}},
      {"sin código: se generará", "actualizar", {"", "A", "", "", "", "", "", "", ""}, "crear", "(se generará)", {}},
      {"IVA fuera de rango", "actualizar", {"N1", "A", "1", "100.5", "", "", "", "", ""}, "error", "N1",
       {"el IVA debe estar entre 0 y 100"}},
      {"moneda larga y sin nombre", "actualizar", {"N2", "", "1", "", "", "", "", "", "bolivar"}, "error", "N2",
       {"el nombre es obligatorio", "la moneda supera 5 caracteres"}},
      {"consumo en almacén de venta", "actualizar", {"N3", "A", "1", "", "", "", "supply", "WH-MAIN", ""}, "error",
       "N3", {"el almacén WH-MAIN no sirve para ítems de tipo Consumo interno"}},
      {"almacén inexistente", "actualizar", {"N4", "A", "1", "", "", "", "", "NADA", ""}, "error", "N4",
       {"el almacén NADA no sirve para ítems de tipo Producto de venta"}},
      {"servicio sin chequeo de almacén", "actualizar", {"N5", "A", "1", "", "", "", "gasto", "NADA", ""}, "crear",
       "N5", {}},
      // Refused with its limit or its range, never cut or stored as another
      // figure, the one text rule of every door.
      {"nombre de más de 255 caracteres", "actualizar", {"N6", std::string(256, 'n'), "1", "", "", "", "", "", ""},
       "error", "N6", {"el campo «nombre» admite como máximo 255 caracteres"}},
      {"nombre que se lee al revés", "actualizar", {"N7", "A\u202eB", "1", "", "", "", "", "", ""}, "error", "N7",
       {"el campo «nombre» tiene un carácter de control (U+202E) que no se admite"}},
      {"precio enorme", "actualizar", {"N8", "A", "1e300", "", "", "", "", "", ""}, "error", "N8",
       {"el precio «1e300» supera el máximo de 1.000.000.000.000,00"}},
  };
  const auto cat = catalogoProductos();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto [plan, res] = validarFilasImportacion("producto", cat, {c.fila}, kMapaProducto, c.modo);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].Modo, c.modoFila);
    EXPECT_EQ(plan[0].Clave, c.clave);
    EXPECT_EQ(plan[0].Errores, c.errores);
    EXPECT_EQ(plan[0].Motivo, c.motivo);
  }
}

TEST(ValidarProductos, ValoresNormalizadosRepetidosYCategorias) {
  const auto cat = catalogoProductos();
  auto [plan, res] = validarFilasImportacion(
      "producto", cat,
      {{"N1", "Agua", "1.234,56", "16", "", "Bebidas", "", "", "usd"},
       {"N1", "Agua 2", "", "", "", "Lácteos", "", "", ""},
       {"", "Queso", "", "", "", "lácteos", "consumo", "", ""},
       {"P2", "Viejo", "2", "", "", "", "", "", ""}},
      kMapaProducto, "actualizar");
  ASSERT_EQ(plan.size(), 4u);
  EXPECT_EQ(plan[0].Valores.at("precio"), "1234.56");
  EXPECT_EQ(plan[0].Valores.at("iva"), "16");
  EXPECT_EQ(plan[0].Valores.at("moneda"), "USD");
  EXPECT_EQ(plan[0].Valores.at("almacen"), "WH-MAIN");
  EXPECT_EQ(plan[0].Valores.at("_categoria_id"), "5");
  EXPECT_EQ(plan[0].Valores.at("_product_id"), "N1");
  EXPECT_TRUE(plan[0].Errores.empty());
  EXPECT_EQ(plan[1].Errores, (std::vector<std::string>{"el código N1 está repetido en el archivo"}));
  EXPECT_EQ(plan[1].Valores.at("precio"), "0");
  EXPECT_EQ(plan[2].Valores.at("almacen"), "WH-CONSUMO");
  EXPECT_FALSE(plan[2].Valores.contains("_product_id"));
  EXPECT_EQ(plan[2].Valores.at("_categoria_nueva"), "lácteos");
  EXPECT_EQ(plan[3].Valores.at("_categoria_mantener"), "1");
  // "Lácteos" and "lácteos" are two new texts: the count says 2.
  EXPECT_EQ(res.NuevasCategorias, 2);
  EXPECT_EQ(res.Crear, 2);
  EXPECT_EQ(res.Actualizar, 1);
  EXPECT_EQ(res.ConError, 1);
  EXPECT_EQ(resumenFila(plan[0]), "nombre: Agua · codigo: N1 · precio: 1234.56 · categoria: Bebidas");
}

TEST(ValidarClientesYProveedores, DocumentosYRepetidos) {
  const std::string j1 = rif('J', "12345678"), j2 = rif('J', "30000001");
  catalogosImportacion cat;
  cat.ClientesRIF = {{j2, 9}};
  cat.ProveedoresRIF = {{"J123456789", 4}};
  const std::map<std::string, std::size_t> mapaC = {{"nombre", 0}, {"rif", 1}, {"tipo_documento", 2}, {"email", 3}};
  auto [plan, res] = validarFilasImportacion("cliente", cat,
                                             {{"A", j1.substr(0, 1) + "-" + j1.substr(1, 8) + "-" + j1.substr(9), "", ""},
                                              {"B", j1, "", ""},
                                              {"C", "V12345678", "", std::string(101, 'a')},
                                              {"D", "V12345678", "", ""},
                                              {"E", j2, "", ""},
                                              {"F", "", "", ""}},
                                             mapaC, "actualizar");
  EXPECT_EQ(plan[0].Valores.at("rif"), j1);
  EXPECT_EQ(plan[0].Valores.at("tipo_documento"), "rif");
  EXPECT_TRUE(plan[0].Errores.empty());
  EXPECT_EQ(plan[1].Errores, (std::vector<std::string>{"el documento " + j1 + " está repetido en el archivo"}));
  EXPECT_EQ(plan[2].Valores.at("tipo_documento"), "cedula");
  EXPECT_EQ(plan[2].Errores, (std::vector<std::string>{"el correo supera 100 caracteres"}));
  EXPECT_TRUE(plan[3].Errores.empty()) << "dos cédulas iguales no se marcan";
  EXPECT_EQ(plan[4].Modo, "actualizar");
  EXPECT_EQ(plan[4].Valores.at("_customer_id"), "9");
  EXPECT_EQ(plan[5].Modo, "crear");
  EXPECT_EQ(plan[5].Clave, "");

  // A supplier whose RIF fails the check but is stored: error, yet keyed.
  auto [planP, resP] = validarFilasImportacion("proveedor", cat, {{"X", "J-12345678-9", std::string(101, 'a')}},
                                               {{"nombre", 0}, {"rif", 1}, {"email", 2}}, "actualizar");
  EXPECT_EQ(planP[0].Modo, "error");
  EXPECT_EQ(planP[0].Clave, "J123456789");
  EXPECT_EQ(planP[0].Valores.at("_supplier_id"), "4");
  EXPECT_EQ(planP[0].Errores, (std::vector<std::string>{"RIF inválido: el dígito verificador del RIF no es válido"}));
}

// ------------------------------------------------------------------ store and apply

class BaseImportacion : public BaseTemporal {
 public:
  BaseImportacion() {
    auto run = test::aplicarMigraciones(db(), [](std::string_view n) { return n != "schema.sql"; });
    EXPECT_TRUE(run.has_value());
    srv = test::servidorDePrueba(db());
    srv->reloj = [this] { return reloj; };
  }
  http::Request peticion(const std::string& usuario) {
    http::Request r("POST", "/product/import/aplicar");
    auto s = std::make_shared<SessionData>();
    s->UserID = usuario;
    s->Username = "u" + usuario;
    s->UserLevel = "admin";
    s->TenantCode = "default";
    setScope(r, scope{"default", db(), nullptr, s});
    return r;
  }
  // Validates the rows against the database as the preview does.
  sesionImportacion previa(const std::string& tipo, const std::vector<Fila>& filas, const std::string& modo = "actualizar") {
    auto cat = cargarCatalogosImportacion(*db(), tipo);
    EXPECT_TRUE(cat.has_value()) << (cat ? "" : cat.error().message());
    auto enc = mapearEncabezado(filas.front(), columnasImportacion(tipo));
    EXPECT_TRUE(enc.errores.empty());
    std::vector<Fila> datos(filas.begin() + 1, filas.end());
    auto [plan, res] = validarFilasImportacion(tipo, *cat, datos, enc.mapa, modo);
    res.Total = static_cast<int>(datos.size());
    sesionImportacion s;
    s.Tipo = tipo;
    s.Archivo = "cat.csv";
    s.SHA256 = std::string(64, 'a');
    s.Modo = modo;
    s.Plan = std::move(plan);
    s.Resumen = res;
    s.Usuario = "7";
    return s;
  }
  Result<std::pair<int, int>> aplicar(const sesionImportacion& s) {
    auto r = peticion("7");
    return aplicarImportacion(*srv, r, s);
  }
  std::chrono::system_clock::time_point reloj = std::chrono::system_clock::now();
  std::unique_ptr<Server> srv;
};

TEST(PreviewStore, DeSuUsuarioUnaSolaVezYConVencimiento) {
  BaseImportacion b;
  auto s = b.previa("producto", {{"Nombre"}, {"A"}});
  const std::string id = guardarPreview(*b.srv, s);
  EXPECT_EQ(id.size(), 32u);
  // Another user's session sees nothing and cannot take or drop it.
  EXPECT_EQ(obtenerPreview(*b.srv, id, "8"), nullptr);
  EXPECT_EQ(reclamarPreview(*b.srv, id, "8"), nullptr);
  descartarPreview(*b.srv, id, "8");
  ASSERT_NE(obtenerPreview(*b.srv, id, "7"), nullptr);
  // The owner claims it once.
  EXPECT_NE(reclamarPreview(*b.srv, id, "7"), nullptr);
  EXPECT_EQ(reclamarPreview(*b.srv, id, "7"), nullptr);

  // Expiry after 30 minutes.
  const std::string id2 = guardarPreview(*b.srv, s);
  b.reloj += std::chrono::minutes(30) + std::chrono::seconds(1);
  EXPECT_EQ(obtenerPreview(*b.srv, id2, "7"), nullptr);

  // The ninth upload drops the one that expires first.
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) {
    ids.push_back(guardarPreview(*b.srv, s));
    b.reloj += std::chrono::seconds(1);
  }
  EXPECT_EQ(obtenerPreview(*b.srv, ids[0], "7"), nullptr);
  for (int i = 1; i < 9; ++i) EXPECT_NE(obtenerPreview(*b.srv, ids[static_cast<std::size_t>(i)], "7"), nullptr);
}

TEST(AplicarImportacion, ProductosCategoriasYActualizacion) {
  BaseImportacion b;
  b.ejecutar("INSERT INTO product_category (category_name, status, parent_id, path, level, sort_order) "
             "VALUES ('Bebidas', 1, NULL, '/1/', 0, 0)");
  b.ejecutar("INSERT INTO product_information (product_id, category_id, product_name, price, product_model, "
             "serial_no, barcode, status, cost) VALUES ('P1', '1', 'Viejo', '5', 'M', 'S', '7590', 1, 0)");
  auto s = b.previa("producto", {{"Código", "Nombre", "Precio", "Categoría", "Modelo", "Serial", "Código de barras"},
                                 {"P1", "Nuevo nombre", "1.234,50", "", "", "", ""},
                                 {"", "Sin código", "3", "Lácteos", "", "", ""},
                                 {"N2", "Queso", "4", "Lácteos", "", "", "7591"},
                                 {"N3", "Malo", "x", "", "", "", ""}});
  ASSERT_EQ(s.Resumen.ConError, 1);
  auto r = b.aplicar(s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::pair{2, 1}));
  // The update clears model, serial and barcode and keeps the category.
  EXPECT_EQ(b.texto("SELECT product_name || '|' || price || '|' || product_model || '|' || serial_no || '|' || "
                    "IFNULL(barcode, 'NULL') || '|' || category_id FROM product_information WHERE product_id = 'P1'"),
            "Nuevo nombre|1234.5|||NULL|1");
  // One new root category for both rows, its path its own id.
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM product_category WHERE category_name = 'Lácteos'"), 1);
  const auto cat = b.entero("SELECT category_id FROM product_category WHERE category_name = 'Lácteos'");
  EXPECT_EQ(b.texto("SELECT path FROM product_category WHERE category_id = ?", {cat}), fmt::format("/{}/", cat));
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM product_information WHERE category_id = ?", {std::to_string(cat)}), 2);
  // A generated code: 8 capitals and digits.
  const auto gen = b.texto("SELECT product_id FROM product_information WHERE product_name = 'Sin código'");
  EXPECT_EQ(gen.size(), 8u);
  EXPECT_EQ(gen.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos) << gen;
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM product_information WHERE product_id = 'N3'"), 0);
  EXPECT_EQ(b.texto("SELECT tipo || '|' || filas_total || '|' || creadas || '|' || actualizadas || '|' || con_error "
                    "|| '|' || creada_por FROM import_jobs"),
            "producto|4|2|1|1|7");
}

// A code stored by someone else after the preview: the whole import is
// cancelled, nothing of it remains, and the code is not doubled.
TEST(AplicarImportacion, UnaFilaQueFallaNoDejaNada) {
  BaseImportacion b;
  auto s = b.previa("producto", {{"Código", "Nombre", "Categoría"}, {"A1", "Uno", "Nueva"}, {"A2", "Dos", ""}});
  b.ejecutar("INSERT INTO product_information (product_id, product_name, status, cost) VALUES ('A2', 'Otro', 1, 0)");
  const auto antes = b.entero("SELECT COUNT(*) FROM product_information") * 1000 +
                     b.entero("SELECT COUNT(*) FROM product_category") * 10 + b.entero("SELECT COUNT(*) FROM import_jobs");
  auto r = b.aplicar(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "fila 2: el código A2 ya existe en el catálogo");
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM product_information") * 1000 +
                b.entero("SELECT COUNT(*) FROM product_category") * 10 + b.entero("SELECT COUNT(*) FROM import_jobs"),
            antes);
}

TEST(AplicarImportacion, ClientesYProveedoresConSusCuentas) {
  BaseImportacion b;
  const std::string j1 = rif('J', "40000001"), j2 = rif('J', "40000002");
  auto c = b.previa("cliente", {{"Nombre", "RIF / Cédula", "Teléfono"}, {"Ana", j1, "0414"}, {"Luis", "", ""}});
  auto r = b.aplicar(c);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::pair{2, 0}));
  EXPECT_EQ(b.texto("SELECT GROUP_CONCAT(HeadCode, ',') FROM (SELECT HeadCode FROM acc_coa WHERE "
                    "PHeadName = 'Clientes' AND HeadLevel = 4 ORDER BY HeadCode)"),
            "1131000001,1131000002");
  EXPECT_EQ(b.texto("SELECT documento_tipo || '|' || phone || '|' || customer_mobile FROM customer_information "
                    "WHERE customer_name = 'Luis'"),
            "ninguno||");
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_subcode WHERE subTypeId = 3"), 2);

  // Updating the same customer by its RIF keeps its account.
  auto u = b.previa("cliente", {{"Nombre", "RIF"}, {"Ana María", j1}});
  ASSERT_EQ(u.Resumen.Actualizar, 1);
  ASSERT_TRUE(b.aplicar(u));
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_coa WHERE PHeadName = 'Clientes' AND HeadLevel = 4"), 2);
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM customer_information WHERE customer_name = 'Ana María'"), 1);

  auto p = b.previa("proveedor", {{"Nombre", "RIF"}, {"Proveedora", j2}});
  ASSERT_TRUE(b.aplicar(p));
  EXPECT_EQ(b.texto("SELECT HeadCode || '|' || HeadType || '|' || isSubType || '|' || subType FROM acc_coa "
                    "WHERE PHeadName = 'Proveedores' AND HeadLevel = 4"),
            "2111000001|L|1|4");
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM acc_subcode WHERE subTypeId = 4"), 1);
}

TEST(AplicarImportacion, TodoConErrorEscribeSoloElTrabajoYCortaElNombre) {
  BaseImportacion b;
  auto s = b.previa("producto", {{"Nombre", "Precio"}, {"A", "x"}});
  s.Archivo = std::string(299, 'n') + "ñ";
  auto r = b.aplicar(s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::pair{0, 0}));
  EXPECT_EQ(b.entero("SELECT COUNT(*) FROM product_information"), 0);
  EXPECT_EQ(b.entero("SELECT LENGTH(archivo) FROM import_jobs"), 255);
}

}  // namespace
}  // namespace kovra::web
