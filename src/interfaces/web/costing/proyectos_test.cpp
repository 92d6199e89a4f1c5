// How a month's project hours resolve into billed and unbilled hours: the
// budget spent in entry order, change orders read only for their own date,
// the reasons in their fixed order, and the partial line.
#include <gtest/gtest.h>

#include "interfaces/web/costing/costing.h"

namespace kovra::web {
namespace {

CostProyecto proyecto(std::string tipo, double tarifa, double presupuesto) {
  CostProyecto p;
  p.ID = 1;
  p.Codigo = "P1";
  p.Facturacion = std::move(tipo);
  p.TarifaHora = tarifa;
  p.Presupuesto = presupuesto;
  return p;
}

RenglonHora linea(std::string fecha, double horas, std::int64_t facturable = 1, std::int64_t tarea = 0) {
  RenglonHora h;
  h.Fecha = std::move(fecha);
  h.Horas = horas;
  h.Facturable = facturable;
  h.TareaID = tarea;
  return h;
}

TEST(HorasFacturables, PresupuestoYOrdenesDeCambio) {
  struct Caso {
    const char* nombre;
    double presupuesto;
    std::vector<RenglonHora> renglones;
    std::map<std::string, double> techos;
    double facturables, importe, excedente, ordenCambio;
    bool agotado;
    std::vector<std::string> motivos;  // per line
  } casos[] = {
      {"12 h sobre un presupuesto de 10", 10, {linea("2026-03-02", 12)}, {}, 10, 200, 2, 0, true,
       {"facturación parcial: presupuesto de horas agotado"}},
      {"una hora de orden de cambio ese día", 10, {linea("2026-03-02", 12)}, {{"2026-03-02", 1}}, 11, 220, 1, 1, true,
       {"facturación parcial: presupuesto de horas agotado"}},
      {"presupuesto 0: todo es excedente y no se marca agotado", 0, {linea("2026-03-02", 5)}, {}, 0, 0, 5, 0, false,
       {"presupuesto de horas agotado"}},
      {"el techo de un día se compara con lo usado antes en el mes", 2,
       {linea("2026-03-02", 6), linea("2026-03-03", 4)}, {{"2026-03-02", 3}, {"2026-03-03", 3}}, 5, 100, 5, 3, true,
       {"facturación parcial: presupuesto de horas agotado", "presupuesto de horas agotado"}},
      {"un día sin techo no autoriza aunque otro día sobrara", 0, {linea("2026-03-02", 1), linea("2026-03-03", 2)},
       {{"2026-03-02", 5}}, 1, 20, 2, 1, false, {"", "presupuesto de horas agotado"}},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto rs = c.renglones;
    const ResumenProyecto s = resolverRenglones(proyecto("horas", 20, c.presupuesto), rs, {}, c.techos, false);
    EXPECT_DOUBLE_EQ(s.HorasFacturables, c.facturables);
    EXPECT_DOUBLE_EQ(s.ImporteFacturable, c.importe);
    EXPECT_DOUBLE_EQ(s.HorasExcedente, c.excedente);
    EXPECT_DOUBLE_EQ(s.OrdenCambioAutorizada, c.ordenCambio);
    EXPECT_EQ(s.PresupuestoAgotado, c.agotado);
    // What is not billed is priced at the rate too: billed + unbilled is every hour.
    EXPECT_DOUBLE_EQ(s.ImporteFacturable + s.ImporteNoFacturable, 20 * s.HorasRegistradas);
    ASSERT_EQ(rs.size(), c.motivos.size());
    for (std::size_t i = 0; i < rs.size(); ++i) EXPECT_EQ(rs[i].MotivoNoFacturable, c.motivos[i]) << i;
  }
}

TEST(HorasFacturables, LaPrimeraReglaQueSeCumpleDaElMotivo) {
  std::vector<CostTarea> tareas{{7, 1, "GAR", "Garantía", 0, 1}};
  struct Caso {
    const char* tipo;
    double tarifa;
    RenglonHora h;
    bool cerrado;
    const char* motivo;
  } casos[] = {
      {"tanto", 0, linea("2026-03-02", 3), false, "proyecto a precio cerrado"},
      {"interno", 0, linea("2026-03-02", 3), false, "proyecto interno"},
      {"horas", 0, linea("2026-03-02", 3), false, "proyecto sin tarifa por hora"},
      {"horas", 20, linea("2026-03-02", 3, 1, 7), false, "tarea no facturable"},
      {"horas", 20, linea("2026-03-02", 3), true, "período cerrado"},
      {"horas", 20, linea("2026-03-02", 3, 0), true, "registrada como no facturable"},
      {"tanto", 0, linea("2026-03-02", 3, 0), false, "registrada como no facturable"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.motivo);
    std::vector<RenglonHora> rs{c.h};
    const ResumenProyecto s = resolverRenglones(proyecto(c.tipo, c.tarifa, 100), rs, tareas, {}, c.cerrado);
    EXPECT_EQ(rs[0].MotivoNoFacturable, c.motivo);
    EXPECT_FALSE(rs[0].FacturableEfectivo);
    EXPECT_DOUBLE_EQ(s.HorasNoFacturables, 3);
    EXPECT_DOUBLE_EQ(s.HorasPresupuesto, 0);
    ASSERT_EQ(s.Motivos.size(), 1u);
    EXPECT_EQ(s.Motivos[0].Motivo, c.motivo);
  }
}

TEST(HorasFacturables, MotivosEnSuOrdenFijoConHorasRedondeadas) {
  std::vector<RenglonHora> rs{linea("2026-03-02", 1.004), linea("2026-03-03", 2, 0), linea("2026-03-04", 0.333)};
  const ResumenProyecto s = resolverRenglones(proyecto("horas", 10, 0), rs, {}, {}, false);
  ASSERT_EQ(s.Motivos.size(), 2u);
  EXPECT_EQ(s.Motivos[0].Motivo, "registrada como no facturable");
  EXPECT_EQ(s.Motivos[1].Motivo, "presupuesto de horas agotado");
  EXPECT_DOUBLE_EQ(s.Motivos[1].Horas, 1.34);
  EXPECT_NEAR(s.Motivos[1].Importe, 13.37, 1e-9);
}

}  // namespace
}  // namespace kovra::web
