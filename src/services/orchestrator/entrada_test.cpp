#include "services/orchestrator/entrada.h"

#include <tuple>

#include <gtest/gtest.h>

#include "lib/json/json.h"

namespace kovra::orchestrator {
namespace {

Entrada base() {
  Entrada e;
  e.Empresa = "default";
  e.Clave = "k1";
  e.Modulo = "inventario";
  e.Accion = "create";
  e.Tabla = "product";
  e.Columnas = {"name"};
  e.Valores = {"x"};
  return e;
}

Operacion op(std::string tipo) {
  Operacion o;
  o.Tipo = std::move(tipo);
  o.Tabla = "customer";
  o.Columnas = {"name"};
  o.Valores = {"Ana"};
  return o;
}

TEST(Validar, RechazosEnOrdenYAceptaciones) {
  struct Caso {
    const char* nombre;
    std::function<void(Entrada&)> cambio;
    std::string error;  // empty: valid
  };
  const std::string ident64(64, 'a');
  const Caso casos[] = {
      {"plain insert ok", [](Entrada&) {}, ""},
      {"empresa en blanco va primero",
       [](Entrada& e) { e.Empresa = "  "; e.Clave = ""; },
       "orchestrator: la escritura necesita empresa"},
      {"clave", [](Entrada& e) { e.Clave = "\t"; }, "orchestrator: la escritura necesita clave de idempotencia"},
      {"modulo", [](Entrada& e) { e.Modulo = ""; },
       "orchestrator: la escritura necesita módulo (es lo que queda registrado)"},
      {"accion", [](Entrada& e) { e.Accion = " "; },
       "orchestrator: la escritura necesita acción (es lo que queda registrado)"},
      {"comando con tabla y valores es válido",
       [](Entrada& e) { e.Metodo = "facturacion.factura"; e.Columnas.clear(); }, ""},
      {"comando con columnas",
       [](Entrada& e) { e.Metodo = "x"; },
       "orchestrator: un comando duradero no mezcla operaciones ni columnas"},
      {"comando con operaciones",
       [](Entrada& e) { e.Metodo = "x"; e.Columnas.clear(); e.Operaciones = {op("insert")}; },
       "orchestrator: un comando duradero no mezcla operaciones ni columnas"},
      {"lote de 512", [](Entrada& e) { e.Operaciones.assign(512, op("insert")); }, ""},
      {"lote de 513", [](Entrada& e) { e.Operaciones.assign(513, op("insert")); },
       "orquestador: el lote trae 513 operaciones y el tope es 512"},
      {"lote con operación mala devuelve la primera",
       [](Entrada& e) { e.Operaciones = {op("insert"), op("merge"), op("nada")}; },
       "orquestador: operación desconocida \"merge\""},
      {"columnas y valores no cuadran", [](Entrada& e) { e.Valores.push_back(1); },
       "orchestrator: 1 columnas y 2 valores no cuadran"},
      {"tabla de 64", [ident64](Entrada& e) { e.Tabla = ident64; }, ""},
      {"tabla de 65", [ident64](Entrada& e) { e.Tabla = ident64 + "a"; },
       "orchestrator: nombre de tabla no válido: \"" + ident64 + "a\""},
      {"columna con punto", [](Entrada& e) { e.Columnas = {"a.b"}; },
       "orchestrator: nombre de columna no válido: \"a.b\""},
      {"insert simple sin columnas pasa aquí", [](Entrada& e) { e.Columnas.clear(); e.Valores.clear(); }, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    Entrada e = base();
    c.cambio(e);
    auto r = validar(e);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Validar, Operaciones) {
  struct Caso {
    const char* nombre;
    Operacion o;
    const char* error;
  };
  auto con = [](Operacion o, auto f) { f(o); return o; };
  const Caso casos[] = {
      {"insert", op("insert"), nullptr},
      {"insert sin columnas", con(op("insert"), [](Operacion& o) { o.Columnas.clear(); o.Valores.clear(); }),
       "orquestador: insert con 0 columnas y 0 valores"},
      {"update con clave nula",
       con(op("update"), [](Operacion& o) { o.IDColumna = "id"; }),
       "orquestador: update necesita columna y valor de clave"},
      {"update", con(op("update"), [](Operacion& o) { o.IDColumna = "id"; o.IDValor = 3; }), nullptr},
      {"update con referencia como clave",
       con(op("update"), [](Operacion& o) { o.IDColumna = "id"; o.IDValor = Referencia{"ultimo"}; }), nullptr},
      {"tabla con guion", con(op("insert"), [](Operacion& o) { o.Tabla = "a-b"; }),
       "orquestador: tabla no válida: \"a-b\""},
      {"columna que empieza con dígito", con(op("insert"), [](Operacion& o) { o.Columnas = {"1a"}; }),
       "orquestador: columna no válida: \"1a\""},
      {"delete sin clave", con(op("delete"), [](Operacion& o) { o.IDColumna = "id"; }),
       "orquestador: delete necesita tabla, columna y valor de clave"},
      {"headcode con un valor", con(op("headcode"), [](Operacion&) {}),
       "orquestador: headcode necesita tabla, prefijo y semilla"},
      {"sql vacío", con(op("sql"), [](Operacion& o) { o.Consulta = "  "; }),
       "orquestador: la operación sql necesita una sentencia"},
      {"sql en minúsculas", con(op("sql"), [](Operacion& o) { o.Consulta = " insert into t (a) values (?)"; }),
       nullptr},
      {"sql select recorta a 60",
       con(op("sql"),
           [](Operacion& o) { o.Consulta = "  SELECT aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"; }),
       "orquestador: sentencia no permitida (solo INSERT, UPDATE o DELETE de una sentencia): "
       "SELECT aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = validarOperacion(c.o);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(ConsultaSegura, UnaSentenciaDeEscrituraSinComentarios) {
  const std::pair<const char*, bool> casos[] = {
      {"INSERT INTO t (a) VALUES (?)", true},
      {"  update t SET a=1 WHERE id=2  ", true},
      {"delete from t where id=?", true},
      {"INSERT\tINTO t VALUES (1)", false},
      {"INSERT INTO t VALUES (1); DELETE FROM t", false},
      {"UPDATE t SET a=1 -- nada", false},
      {"DELETE FROM t /* x */", false},
      {"SELECT * FROM t", false},
      {"REPLACE INTO t VALUES (1)", false},
      {"", false},
      {"INSERT", false},
  };
  for (const auto& [sql, ok] : casos) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(consultaSegura(sql), ok);
  }
}

TEST(Registro, IdaYVueltaPorElJournal) {
  Registro r;
  r.creadaEn = "2026-01-02 03:04:05";
  Entrada& e = r.entrada;
  e = base();
  e.Correlativo = 7;
  e.Valores = {"x"};
  e.Columnas = {"name"};
  e.OldValue = R"({"b":1,"a":[1,2]})";
  e.Parametros = R"({"z":1,"a":"ñ"})";
  Operacion o = op("update");
  o.Valores = {Referencia{"headcode"}, 5.0, 5.5, std::int64_t{9007199254740993}, nullptr, true};
  o.Columnas = {"a", "b", "c", "d", "e", "f"};
  o.IDColumna = "id";
  o.IDValor = Referencia{"ultimo"};
  e.Operaciones = {o};

  auto texto = codificarRegistro(r);
  ASSERT_TRUE(texto) << texto.error().message();
  // Members in the journal's fixed order; empty optional members left out;
  // parameters embedded as JSON, not as a quoted string.
  EXPECT_EQ(texto->find(R"({"c":7,"em":"default","k":"k1","t":"product","co":["name"],"v":["x"],"op":[)"), 0u)
      << *texto;
  EXPECT_NE(texto->find(R"("ov":{"b":1,"a":[1,2]})"), std::string::npos);
  EXPECT_NE(texto->find(R"("pa":{"z":1,"a":"ñ"},"cr":"2026-01-02 03:04:05"})"), std::string::npos);
  EXPECT_EQ(texto->find("\"nv\""), std::string::npos);
  EXPECT_EQ(texto->find("\"mt\""), std::string::npos);
  EXPECT_EQ(texto->find("\"ap\""), std::string::npos);

  auto back = decodificarRegistro(*texto);
  ASSERT_TRUE(back) << back.error().message();
  const Entrada& b = back->entrada;
  EXPECT_EQ(b.Correlativo, 7u);
  EXPECT_EQ(back->creadaEn, r.creadaEn);
  EXPECT_EQ(b.OldValue, e.OldValue);
  EXPECT_EQ(b.Parametros, e.Parametros);
  ASSERT_EQ(b.Operaciones.size(), 1u);
  // References come back as references; a large integer keeps every digit.
  EXPECT_EQ(b.Operaciones[0].Valores, o.Valores);
  EXPECT_EQ(b.Operaciones[0].IDValor, Valor(Referencia{"ultimo"}));
  EXPECT_TRUE(b.Peticion.vacia());

  // The text made before the number is known reads back with the number
  // and time given afterwards, up to the largest number.
  auto plantilla = codificarSinNumero(e);
  ASSERT_TRUE(plantilla) << plantilla.error().message();
  auto tarde = decodificarRegistro(conNumero(*plantilla, UINT64_MAX, "2026-12-31 23:59:59"));
  ASSERT_TRUE(tarde) << tarde.error().message();
  EXPECT_EQ(tarde->entrada.Correlativo, UINT64_MAX);
  EXPECT_EQ(tarde->creadaEn, "2026-12-31 23:59:59");
  EXPECT_EQ(tarde->entrada.Parametros, e.Parametros);

  // The submitting request's audit row travels whole.
  e.Peticion = {"ana", "10.0.0.5", "create", "Facturación", "/invoice/save", "2026-01-02 03:04:04"};
  auto conPeticion = codificarRegistro(r);
  ASSERT_TRUE(conPeticion);
  auto leida = decodificarRegistro(*conPeticion);
  ASSERT_TRUE(leida);
  const AuditoriaPeticion& p = leida->entrada.Peticion;
  EXPECT_EQ(std::tie(p.Usuario, p.IP, p.Accion, p.Modulo, p.Tabla, p.CreadaEn),
            std::tie(e.Peticion.Usuario, e.Peticion.IP, e.Peticion.Accion, e.Peticion.Modulo, e.Peticion.Tabla,
                     e.Peticion.CreadaEn));
}

TEST(Registro, ListasVaciasComoNullYObjetosDeInsertNoSonReferencias) {
  Registro r;
  r.entrada = base();
  r.entrada.Columnas = {"a"};
  r.entrada.Valores = {JSONCrudo{R"({"v":"ultimo"})"}};
  Operacion o = op("delete");
  o.Columnas.clear();
  o.Valores.clear();
  o.IDColumna = "id";
  o.IDValor = 1;
  r.entrada.Operaciones = {o};
  auto texto = codificarRegistro(r);
  ASSERT_TRUE(texto);
  EXPECT_NE(texto->find(R"("ti":"delete","ta":"customer","co":null,"v":null,"ic":"id","iv":1})"), std::string::npos)
      << *texto;
  auto back = decodificarRegistro(*texto);
  ASSERT_TRUE(back);
  // A plain insert's values come back as JSON gave them.
  EXPECT_EQ(back->entrada.Valores[0], Valor(JSONCrudo{R"({"v":"ultimo"})"}));
}

// Texts a record carries come back as they went, whatever characters they
// hold; bytes that are not UTF-8 come back replaced, never as a record the
// journal cannot read.
TEST(Registro, TextosConCualquierCaracterVuelvenLeibles) {
  struct Caso {
    std::string dado, leido;
  };
  const Caso casos[] = {
      {"comillas \" y \\ barra", "comillas \" y \\ barra"},
      {"línea\nnueva\tcon \x01 control", "línea\nnueva\tcon \x01 control"},
      {"ñandú € \xF0\x9F\x98\x80", "ñandú € \xF0\x9F\x98\x80"},
      {"roto \xFF\xFE fin", "roto \xEF\xBF\xBD\xEF\xBF\xBD fin"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.dado);
    Registro r;
    r.creadaEn = "2026-01-02 03:04:05";
    r.entrada = base();
    r.entrada.Usuario = c.dado;
    r.entrada.Clave = c.dado;
    r.entrada.Columnas = {c.dado};
    r.entrada.Peticion = {c.dado, "10.0.0.5", "create", "Facturación", "/invoice/save", "2026-01-02 03:04:04"};
    auto texto = codificarRegistro(r);
    ASSERT_TRUE(texto) << texto.error().message();
    auto back = decodificarRegistro(*texto);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->entrada.Usuario, c.leido);
    EXPECT_EQ(back->entrada.Clave, c.leido);
    EXPECT_EQ(back->entrada.Columnas, std::vector<std::string>{c.leido});
    EXPECT_EQ(back->entrada.Peticion.Usuario, c.leido);
    EXPECT_EQ(back->creadaEn, r.creadaEn);
  }
}

TEST(Registro, ParametrosQueNoSonJSONNoSeCodifican) {
  Registro r;
  r.entrada = base();
  r.entrada.Parametros = "{no es json";
  EXPECT_FALSE(codificarRegistro(r));
}


std::string anidado(int niveles) { return std::string(niveles, '[') + std::string(niveles, ']'); }

// Values nested past the wire limit are never journalled, and a record that
// nests deeper than anything this code writes is refused when read back,
// with a message and no crash (the value model's copy, comparison and dump
// recurse once per level).
TEST(Registro, ProfundidadAcotadaAlEscribirYAlLeer) {
  const std::string hondo = anidado(200000);
  struct Caso {
    const char* que;
    void (*poner)(Entrada&, const std::string&);
  };
  const Caso casos[] = {
      {"parámetros", [](Entrada& e, const std::string& t) { e.Parametros = t; }},
      {"valor anterior", [](Entrada& e, const std::string& t) { e.OldValue = t; }},
      {"valor nuevo", [](Entrada& e, const std::string& t) { e.NewValue = t; }},
      {"valor JSON", [](Entrada& e, const std::string& t) { e.Valores = {JSONCrudo{t}}; }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    Registro r;
    r.entrada = base();
    c.poner(r.entrada, hondo);
    auto texto = codificarRegistro(r);
    ASSERT_FALSE(texto);
    EXPECT_NE(texto.error().message().find(c.que), std::string::npos) << texto.error().message();
    EXPECT_NE(texto.error().message().find("anida más de 64 niveles"), std::string::npos) << texto.error().message();
  }

  // At the limit, in the deepest place a record holds a value (an
  // operation's values), the record goes and comes back whole.
  Registro r;
  r.entrada = base();
  r.entrada.Parametros = anidado(json::kMaxDepth);
  Operacion o = op("insert");
  o.Valores = {JSONCrudo{anidado(json::kMaxDepth)}};
  r.entrada.Operaciones = {o};
  auto texto = codificarRegistro(r);
  ASSERT_TRUE(texto) << texto.error().message();
  auto back = decodificarRegistro(*texto);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->entrada.Parametros, anidado(json::kMaxDepth));
  EXPECT_EQ(back->entrada.Operaciones[0].Valores[0], Valor(JSONCrudo{anidado(json::kMaxDepth)}));

  // A record deeper than that was not written here.
  auto malo = decodificarRegistro(R"({"c":1,"em":"default","k":"k","pa":)" + hondo + "}");
  ASSERT_FALSE(malo);
  EXPECT_NE(malo.error().message().find("anida más de"), std::string::npos) << malo.error().message();
}

}  // namespace
}  // namespace kovra::orchestrator
