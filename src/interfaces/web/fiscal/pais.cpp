#include "interfaces/web/fiscal/pais.h"

namespace kovra::web {

const std::map<std::string, perfilPais>& perfilesPais() {
  static const std::map<std::string, perfilPais> tabla = {
      {"VE",
       {"VE", "Venezuela", "VES", 2, false, "BCV", "digitalinvoice", true, "validado",
        "IGTF, retenciones IVA/ISLR, plan CONASEV y libros legales propios. País de origen del proyecto."}},
      {"CO",
       {"CO", "Colombia", "COP", 2, true, "TRM", "", false, "borrador",
        "Pack en construcción: PUC, IVA 19/5, retenciones. Falta validación de un contador colombiano y la emisión "
        "DIAN (por proveedor tecnológico)."}},
      {"PE",
       {"PE", "Perú", "PEN", 2, true, "SUNAT", "", false, "borrador",
        "Registro inicial. Pack pendiente: PCGE, IGV 18 %, retenciones y CPE (SUNAT)."}},
  };
  return tabla;
}

const perfilPais& perfilEmpresa() { return perfilesPais().at("VE"); }

}  // namespace kovra::web
