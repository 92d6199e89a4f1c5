#include "interfaces/web/ledger/cuentas_rol.h"

#include <fmt/format.h>

#include "infrastructure/persistence/db.h"
#include "interfaces/web/frame/scope.h"
#include "lib/core/text.h"

namespace kovra::web {

std::vector<RolCuenta> rolesCuenta() {
  return {
      {"cashCode", "Caja", "Entradas y salidas de efectivo. Debe ser una cuenta de detalle, no el grupo «Caja».",
       "Operación", {"A"}, 1020101, false, {}},
      {"bankCode", "Banco", "Movimientos por banco. Debe ser una cuenta de detalle con naturaleza bancaria.",
       "Operación", {"A"}, 1020501, false, {}},
      {"customerCode", "Cuentas por cobrar a clientes", "Deuda de los clientes por ventas a crédito.", "Operación",
       {"A"}, 1020801, false, {}},
      {"supplierCode", "Cuentas por pagar a proveedores", "Deuda con proveedores por compras a crédito.",
       "Operación", {"L"}, 5020201, false, {}},
      {"salesCode", "Ingresos por ventas", "Contrapartida de la venta de mercancía.", "Operación", {"I"}, 3010301,
       false, {}},
      {"serviceCode", "Ingresos por servicios", "Ingresos por servicios prestados. No se usa para gastos.",
       "Operación", {"I"}, 3010401, false, {}},
      {"inventoryCode", "Inventario de mercancía para la venta",
       "Donde entra lo que se compra para revender. Es la cuenta que antes recibía TODA compra.",
       "Inventario y costo", {"A"}, 1020401, true, {"inventario", "inventory", "mercanc"}},
      {"costs_of_good_solds", "Costo de ventas",
       "Costo de la mercancía vendida y contrapartida de los faltantes de inventario comercial.",
       "Inventario y costo", {"E"}, 4010101, true, {"costo de venta", "cost of goods"}},
      {"purchaseCode", "Compras (cuenta histórica)",
       "Cuenta que usaba el módulo anterior para el documento completo. Se conserva para no romper datos viejos.",
       "Inventario y costo", {"A", "E"}, 0, false, {}},
      {"supplies_inventory_code", "Inventario de suministros y consumibles",
       "Donde entran la papelería y la limpieza. Nunca se mezcla con la mercancía de venta.",
       "Servicio, consumo y venta", {"A"}, 1020403, true, {"suministro", "supplies", "consumible"}},
      {"supplies_expense_code", "Gasto por consumo de suministros",
       "Contrapartida del consumo interno. No es costo de ventas.", "Servicio, consumo y venta", {"E"}, 4021402,
       true, {"suministro", "supplies"}},
      {"service_expense_code", "Gasto por servicios recibidos",
       "Luz, agua, internet, asesorías. Es el valor por defecto del renglón de servicio.",
       "Servicio, consumo y venta", {"E"}, 4021401, true, {"servicio", "service"}},
      {"purchase_vat_code", "IVA crédito fiscal (compras)",
       "IVA de las compras. Antes se sumaba al inventario; ahora va aquí.", "Servicio, consumo y venta", {"A"},
       1020901, true, {"iva", "vat"}},
      {"vat", "IVA por pagar (ventas)", "IVA que se cobra al cliente. Es un pasivo, no un crédito fiscal.",
       "Impuestos y nómina", {"L", "A"}, 0, false, {}},
      {"tax", "Impuestos y tasas", "Retenciones y tasas por defecto.", "Impuestos y nómina", {"L", "A", "E"},
       4021101, false, {}},
      {"salary_code", "Sueldos y salarios", "Gasto de nómina.", "Impuestos y nómina", {"E"}, 4020501, false, {}},
      {"prov_state_tax", "Impuesto estatal por pagar", "Pasivo por impuesto estatal.", "Impuestos y nómina",
       {"L", "A"}, 5020101, false, {}},
  };
}

Result<std::map<std::string, std::int64_t>> leerCuentasRol(db::Executor& q) {
  static constexpr const char* kPrimeras[] = {"cashCode",   "bankCode",           "purchaseCode", "salesCode",
                                              "serviceCode", "customerCode",      "supplierCode", "costs_of_good_solds",
                                              "vat",         "tax",               "inventoryCode", "salary_code",
                                              "prov_state_tax"};
  auto f = q.queryRow(
      "SELECT cashCode, bankCode, purchaseCode, salesCode, serviceCode, customerCode, supplierCode, "
      "costs_of_good_solds, vat, tax, inventoryCode, salary_code, prov_state_tax FROM acc_predefine_account "
      "ORDER BY id LIMIT 1");
  const std::string prefijo = "no hay configuración de cuentas (acc_predefine_account): ";
  if (!f) return std::unexpected(f.error().wrapped(prefijo));
  if (!*f) return fail(prefijo + "no hay fila");
  std::map<std::string, std::int64_t> out;
  for (const char* c : kPrimeras) {
    if ((**f)[c].isNull()) return fail(fmt::format("{}la columna {} está vacía", prefijo, c));
    out[c] = (**f)[c].integer();
  }
  if (auto t = q.queryRow(
          "SELECT supplies_inventory_code, supplies_expense_code, service_expense_code, purchase_vat_code "
          "FROM acc_predefine_account ORDER BY id LIMIT 1");
      t && *t)
    for (const char* c : {"supplies_inventory_code", "supplies_expense_code", "service_expense_code", "purchase_vat_code"})
      out[c] = (**t)[c].integer();
  return out;
}

std::string nombresNaturaleza(const std::vector<std::string>& letras) {
  std::string out;
  for (const auto& l : letras) {
    if (!out.empty()) out += " o ";
    if (l == "A") out += "activo";
    else if (l == "L") out += "pasivo";
    else if (l == "I") out += "ingreso";
    else if (l == "E") out += "gasto";
    else out += l;
  }
  return out;
}

Status revisarRolCuenta(db::Executor& q, std::int64_t code, const RolCuenta& rol) {
  if (code <= 0) return fail("sin cuenta asignada");
  auto f = q.queryRow("SELECT HeadType, IsActive, IsTransaction FROM acc_coa WHERE HeadCode = ?", {code});
  if (!f) return std::unexpected(f.error().wrapped(fmt::format("no se pudo leer la cuenta {}: ", code)));
  if (!*f) return failf("la cuenta {} no existe en el plan de cuentas", code);
  const db::Row& r = **f;
  if (r["IsActive"].isNull() || r["IsActive"].integer() != 1) return failf("la cuenta {} está inactiva", code);
  if (r["IsTransaction"].isNull() || r["IsTransaction"].integer() != 1)
    return failf("la cuenta {} es de grupo: no admite movimientos, elija una cuenta de detalle", code);
  const std::string tipo = upperAscii(trim(r["HeadType"].text()));
  for (const auto& l : rol.Naturaleza)
    if (l == tipo) return {};
  return failf("la cuenta {} es de {} y «{}» necesita {}", code, nombresNaturaleza({tipo}), rol.Titulo,
               nombresNaturaleza(rol.Naturaleza));
}

Result<std::vector<estadoRolCuenta>> estadoCuentasRol(db::Executor& q) {
  ASSIGN_OR_RETURN(auto asignadas, leerCuentasRol(q));
  std::vector<estadoRolCuenta> out;
  for (auto& rol : rolesCuenta()) {
    estadoRolCuenta e;
    e.Codigo = asignadas.count(rol.Clave) ? asignadas[rol.Clave] : 0;
    e.Esperado = nombresNaturaleza(rol.Naturaleza);
    if (e.Codigo <= 0) {
      e.Estado = "sin_asignar";
      e.Motivo = "sin cuenta asignada";
    } else if (auto st = revisarRolCuenta(q, e.Codigo, rol); !st) {
      e.Estado = "invalida";
      e.Motivo = st.error().message();
    } else {
      e.Estado = "ok";
      if (auto f = q.queryRow("SELECT HeadName, HeadType FROM acc_coa WHERE HeadCode = ?", {e.Codigo}); f && *f) {
        e.Nombre = (**f)["HeadName"].text();
        e.Tipo = (**f)["HeadType"].text();
      }
    }
    e.Rol = std::move(rol);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> papelesPendientesDeCuenta(Server& s, const http::Request& r) {
  std::vector<std::string> out;
  db::DB db = dbFor(s, r);
  if (!db) return out;
  auto estados = estadoCuentasRol(*db);
  if (!estados) return out;
  for (const auto& e : *estados)
    if (e.Rol.Auto && e.Estado != "ok") out.push_back(e.Rol.Titulo);
  return out;
}

// Linking, role by role:
//   - a valid assignment stays;
//   - an automatic role takes its default code when that account passes the
//     role's check and its name carries one of the role's keywords; else a
//     broken assignment is cleared (never left pointing at a wrong account)
//     and the role is reported pending;
//   - a manual role with a broken assignment is reported and left alone.
Vinculacion vincularCuentasEstandar(db::Executor& db) {
  Vinculacion v;
  auto asignadas = leerCuentasRol(db);
  if (!asignadas) {
    v.error = asignadas.error();
    return v;
  }
  for (const auto& rol : rolesCuenta()) {
    const std::int64_t actual = asignadas->count(rol.Clave) ? (*asignadas)[rol.Clave] : 0;
    if (actual > 0 && revisarRolCuenta(db, actual, rol)) continue;
    if (rol.Auto) {
      bool compatible = false;
      if (rol.Estandar > 0 && revisarRolCuenta(db, rol.Estandar, rol)) {
        std::string nombre;
        if (auto n = db.scalar("SELECT HeadName FROM acc_coa WHERE HeadCode = ?", {rol.Estandar}); n && *n)
          nombre = (**n).text();
        compatible = nombreCompatible(nombre, rol.Claves);
      }
      // The column name comes from the fixed role list, never from input.
      if (compatible) {
        if (auto u = db.exec("UPDATE acc_predefine_account SET " + rol.Clave + " = ?", {rol.Estandar}); !u) {
          v.error = u.error();
          return v;
        }
        v.vinculadas.push_back(rol.Titulo);
      } else {
        if (actual > 0)
          if (auto u = db.exec("UPDATE acc_predefine_account SET " + rol.Clave + " = 0"); !u) {
            v.error = u.error();
            return v;
          }
        v.pendientes.push_back(rol.Titulo);
      }
    } else if (actual > 0) {
      v.pendientes.push_back(rol.Titulo);
    }
  }
  return v;
}

std::string sinAcentos(std::string_view s) {
  static constexpr std::pair<std::string_view, char> kCambios[] = {
      {"á", 'a'}, {"é", 'e'}, {"í", 'i'}, {"ó", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ñ", 'n'},
      {"Á", 'a'}, {"É", 'e'}, {"Í", 'i'}, {"Ó", 'o'}, {"Ú", 'u'}, {"Ü", 'u'}, {"Ñ", 'n'}};
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool cambiado = false;
    for (const auto& [de, a] : kCambios)
      if (s.substr(i, de.size()) == de) {
        out += a;
        i += de.size();
        cambiado = true;
        break;
      }
    if (cambiado) continue;
    const char c = s[i++];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool nombreCompatible(std::string_view nombre, const std::vector<std::string>& claves) {
  if (claves.empty()) return true;
  const std::string n = sinAcentos(nombre);
  for (const auto& c : claves)
    if (n.find(sinAcentos(c)) != std::string::npos) return true;
  return false;
}

}  // namespace kovra::web
