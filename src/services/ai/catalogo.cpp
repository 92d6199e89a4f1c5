// The business-table catalogue. Only these tables are ever shown to a model
// or counted as visible; a department sees the tables whose entry names it,
// and "it" sees them all. Every table here is built once, at first use, and
// only read afterwards.
#include "services/ai/catalogo.h"

#include <algorithm>
#include <set>

#include "lib/core/text.h"

namespace kovra::ai {
namespace {

struct Entrada {
  const char* tabla;
  const char* descripcion;
};

// The catalogue in its own order. The first 25 rows carry a class tag. The
// chart of accounts and the journal's lines are read, as every other table,
// by the roles whose screens show them (the ledger, the vouchers, the
// chart); the rest of the accounting configuration stays on the blacklist.
const Entrada kCatalogo[] = {
    {"invoice",
     "Facturas de venta (cabecera): cliente, fechas, totales, pagado, por cobrar, estado e is_draft. [TIPO: "
     "operacional - IA puede consultar ventas, calcular totales]"},
    {"invoice_details",
     "Líneas de factura: invoice_id (= invoice.id), product_id, quantity, rate, total_price, discount, "
     "vat_amnt. [TIPO: operacional]"},
    {"customer_information",
     "Clientes: customer_id (PK), customer_name, customer_mobile, customer_email, city, status. [TIPO: "
     "operacional]"},
    {"supplier_information",
     "Proveedores: supplier_id (PK), supplier_name, mobile, email_address, city, status. [TIPO: operacional]"},
    {"product_information",
     "Productos: product_id, product_name, category_id, price, cost, unit, barcode, status. [TIPO: "
     "operacional]"},
    {"product_category", "Categorías de producto: category_id (PK), category_name, parent_id. [TIPO: operacional]"},
    {"product_purchase",
     "Compras (cabecera): purchase_id, supplier_id, purchase_date, grand_total_amount, paid_amount, "
     "due_amount. [TIPO: operacional]"},
    {"product_purchase_details",
     "Líneas de compra: purchase_id, product_id, quantity, rate, total_amount, vat_amnt. [TIPO: operacional]"},
    {"product_return",
     "Devoluciones: usablity 1=devolución de venta, 2=devolución a proveedor; net_total_amount. [TIPO: "
     "operacional]"},
    {"product_service",
     "Servicios que se facturan: service_id (PK), service_name, charge, service_vat. [TIPO: operacional]"},
    {"quotation",
     "Cotizaciones: quotation_id, quot_no, customer_id, quotdate, expire_date, item_total_amount. [TIPO: "
     "operacional]"},
    {"service_invoice",
     "Facturas de servicio: voucher_no, date, customer_id, total_amount, paid_amount, due_amount. [TIPO: "
     "operacional]"},
    {"bank_information",
     "Bancos y cuentas: bank_id, bank_name, ac_name, ac_number, opening_balance. [TIPO: operacional]"},
    {"bank_transaction",
     "Movimientos bancarios: bank_id, date, transaction_type, amount, reference. [TIPO: operacional]"},
    {"cash_session",
     "Sesiones de caja: cashier, warehouse_id, opening_amount, closing_amount, difference, status, "
     "opened_at, closed_at. [TIPO: operacional]"},
    {"cash_session_payment",
     "Cobros de una sesión de caja: cash_session_id (= cash_session.id), método y monto. [TIPO: operacional]"},
    {"payment_method", "Métodos de pago: id, code, name, is_foreign, is_active. [TIPO: operacional]"},
    {"credit_note",
     "Notas de crédito: note_no, invoice_id, customer_id, date, total_amount, vat_amount, reason. [TIPO: "
     "fiscal]"},
    {"credit_note_details",
     "Líneas de nota de crédito: credit_note_id, product_id, quantity, rate, vat_amount, total_price. [TIPO: "
     "fiscal]"},
    {"tax_collection",
     "Impuestos cobrados por documento: fecha, base, alícuota y monto. [TIPO: fiscal - IA SOLO LECTURA]"},
    {"vat_retention",
     "Retenciones de IVA: retention_no, period, supplier_id, base_amount, vat_amount, retention_amount. "
     "[TIPO: fiscal - IA SOLO LECTURA]"},
    {"islr_retention",
     "Retenciones de ISLR: retention_no, date, supplier_id, concept, base_amount, retention_amount. [TIPO: "
     "fiscal - IA SOLO LECTURA]"},
    {"igtf_transaction",
     "IGTF sobre pagos en divisas: fecha, documento, base y monto del impuesto. [TIPO: fiscal - IA SOLO "
     "LECTURA, no configurar tasas]"},
    {"exchange_rate", "Tasas de cambio: date, currency, rate_bcv, source. [TIPO: solo-lectura-fiscal]"},
    {"voucher_no_setting", "Correlativos de comprobantes por tipo de documento. [TIPO: fiscal]"},
    {"cost_timesheet", "Horas de mano de obra por orden o producto: empleado, fecha, horas y costo."},
    {"labor_grade", "Grados de mano de obra con su costo por hora."},
    {"product_recipe", "Recetas: producto terminado, insumo y cantidad por unidad."},
    {"product_yield", "Rendimiento de producción por producto: cantidad esperada y real."},
    {"cost_center", "Centros de costo: código y nombre."},
    {"process_route", "Rutas de proceso: pasos de producción por producto con su costo."},
    {"import_cost", "Costos de importación por compra: flete, aduana y otros gastos prorrateados."},
    {"price_list", "Listas de precios: id, code, name, is_default, currency_code."},
    {"product_price_list", "Precio por producto y lista: product_id, price_list_id, price, margin_pct."},
    {"product_cost_config", "Configuración de costeo por producto: método y componentes."},
    {"cost_component", "Componentes del costo (material, mano de obra, indirectos) por producto y período."},
    {"cost_snapshot",
     "Costo CONGELADO por período: el desglose de un mes ya cerrado. No se recalcula una vez cerrado."},
    {"cost_period_close", "Cierres de período de costos: período, estado y fecha de cierre."},
    {"expense", "Gastos (cabecera): fecha, proveedor, total y estado."},
    {"expense_item", "Líneas de gasto: gasto, concepto, cuenta y monto."},
    {"financial_year", "Ejercicios fiscales: yearName, startDate, endDate, status."},
    {"warehouse", "Almacenes."},
    {"store_adjustment", "Ajustes de inventario (cabecera): adjustment_no, date, warehouse_id, status."},
    {"store_adjustment_details", "Líneas de ajuste: adjustment_no, product_id, quantity, type (entrada o salida)."},
    {"product_lot", "Lotes: product_id, lot_code, expiry_date, quantity_available, unit_cost."},
    {"expiry_alert_log", "Alertas de vencimiento por lote: lot_id, product_id, days_left, severity."},
    {"cycle_count", "Conteos cíclicos: code, warehouse_id, status, started_at, closed_at."},
    {"cycle_count_line", "Líneas de conteo: cycle_id, product_id, expected_quantity, counted_quantity, variance."},
    {"cycle_count_adjustment", "Ajustes de un conteo: cycle_line_id, quantity_delta, value_delta."},
    {"reorder_policy", "Política de reposición por producto: lead_time_days, safety_days, min_order_qty."},
    {"reorder_suggestion", "Sugerencias de compra: product_id, on_hand, reorder_point, suggested_qty, status."},
    {"product_daily_demand", "Demanda diaria por producto: product_id, demand_date, quantity."},
    {"exchange_rate_daily", "Tasas diarias: rate_date, currency, buy_rate, sell_rate, official_rate."},
    {"exchange_rate_source", "Fuentes de tasas de cambio: nombre y estado."},
    {"supplier_product", "Productos por proveedor: supplier_id, product_id, supplier_price."},
    {"acc_monthly_balance", "Saldos mensuales por cuenta: fyear, COAID, balance1 a balance12, totalBalance."},
    {"acc_opening_balance", "Saldos de apertura por cuenta y ejercicio."},
    {"acc_period_close", "Cierres contables mensuales: period, status, closed_at."},
    {"closing_records", "Cierres de caja diarios: fecha, montos y diferencia."},
    {"coa_catalog", "Catálogos de cuentas aplicados: catalog, source, applied_at."},
    {"invoice_payment_summary", "Pagos por factura: invoice_id, cash_session_id, method_id, amount, currency_code."},
    {"hr_department", "Departamentos de personal: código y nombre."},
    {"hr_position", "Cargos: nombre y departamento."},
    {"hr_employee", "Empleados: nombre, documento, cargo, departamento, fecha de ingreso y estado."},
    {"person_information", "Personas (terceros de nómina y préstamos): nombre y contacto."},
    {"person_ledger", "Movimientos por persona: fecha, concepto, debe y haber."},
    {"designation", "Cargos del sistema de nómina anterior."},
    {"attendance", "Asistencia diaria: empleado, fecha, entrada y salida."},
    {"hr_attendance", "Asistencia de personal: empleado, fecha, horas trabajadas."},
    {"hr_leave", "Permisos y vacaciones: empleado, desde, hasta, tipo y estado."},
    {"hr_salary_assignment", "Sueldo asignado por empleado: monto y vigencia."},
    {"hr_payroll_run", "Corridas de nómina: período, estado y totales."},
    {"hr_payslip", "Recibos de pago: corrida, empleado, asignaciones, deducciones y neto."},
    {"hr_payroll_concept", "Conceptos de nómina: código, nombre, tipo (asignación o deducción)."},
    {"hr_payroll_item", "Líneas de recibo: recibo, concepto y monto."},
    {"employee_salary_setup", "Configuración salarial por empleado."},
    {"employee_salary_payment", "Pagos de sueldo: empleado, fecha y monto."},
    {"employee_history", "Historial laboral del empleado: fecha y cambio."},
    {"personal_loan", "Préstamos al personal: persona, monto, fecha y saldo."},
    {"pesonal_loan_information", "Datos de préstamos personales: persona, monto y cuotas."},
    {"salary_setup_header", "Cabecera de la configuración salarial."},
    {"salary_sheet_generate", "Hojas de sueldo generadas: período y estado."},
    {"salary_type", "Tipos de sueldo y beneficio."},
    {"payroll_tax_setup", "Tramos de impuestos de nómina."},
    {"acc_coa",
     "Plan de cuentas: HeadCode (código), HeadName (nombre), PHeadName (cuenta madre), HeadLevel, HeadType "
     "(A, L, I, E), IsActive, IsTransaction."},
    {"acc_transaction",
     "Renglones de los comprobantes (diario): VNo, Vtype, VDate, COAID (= acc_coa.HeadCode), Narration, Debit, "
     "Credit en bolívares, IsAppove (1 aprobado)."},
};

struct GrupoDepts {
  std::vector<std::string> depts;
  std::vector<std::string> tablas;
};

const std::vector<std::string>& tablasRrhh() {
  static const std::vector<std::string> k = {
      "hr_department", "hr_position", "hr_employee", "person_information", "person_ledger", "designation",
      "attendance", "hr_attendance", "hr_leave", "hr_salary_assignment", "hr_payroll_run", "hr_payslip",
      "hr_payroll_concept", "hr_payroll_item", "employee_salary_setup", "employee_salary_payment",
      "employee_history", "personal_loan", "pesonal_loan_information", "salary_setup_header",
      "salary_sheet_generate", "salary_type", "payroll_tax_setup"};
  return k;
}

const std::vector<GrupoDepts>& gruposDepts() {
  static const std::vector<GrupoDepts> k = {
      {{"fac", "cxc", "contb", "inv"}, {"invoice"}},
      {{"fac", "cxc", "inv"}, {"invoice_details"}},
      {{"fac"}, {"quotation"}},
      {{"fac", "cxc"},
       {"service_invoice", "product_service", "customer_information", "credit_note", "credit_note_details",
        "payment_method"}},
      {{"fac", "inv"}, {"product_return", "product_information", "product_category"}},
      {{"fac", "contb"},
       {"tax_collection", "vat_retention", "islr_retention", "igtf_transaction", "exchange_rate",
        "exchange_rate_daily", "exchange_rate_source", "price_list", "product_price_list"}},
      {{"cxc"}, {"cash_session", "cash_session_payment"}},
      {{"cxc", "cxp"}, {"bank_information", "bank_transaction"}},
      {{"cxc", "contb"}, {"invoice_payment_summary"}},
      {{"cxp"}, {"supplier_information"}},
      {{"cxp", "inv"}, {"product_purchase", "product_purchase_details", "supplier_product"}},
      {{"cxp", "contb"}, {"expense", "expense_item"}},
      {{"cxp", "contb", "inv"}, {"import_cost"}},
      {{"contb"},
       {"acc_coa", "acc_transaction", "acc_monthly_balance", "acc_opening_balance", "acc_period_close", "closing_records", "coa_catalog",
        "financial_year", "voucher_no_setting",
        "cost_center", "cost_component", "cost_snapshot", "cost_period_close"}},
      {{"contb", "rrhh"}, {"cost_timesheet", "labor_grade"}},
      {{"contb", "inv"}, {"product_recipe", "product_yield", "process_route", "product_cost_config"}},
      {{"inv"},
       {"warehouse", "store_adjustment", "store_adjustment_details", "product_lot", "expiry_alert_log",
        "cycle_count", "cycle_count_line", "cycle_count_adjustment", "reorder_policy", "reorder_suggestion",
        "product_daily_demand"}},
      {{"rrhh"}, tablasRrhh()},
  };
  return k;
}

}  // namespace

const std::vector<std::string>& aiDeptCodes() {
  static const std::vector<std::string> k = {"it", "fac", "cxc", "cxp", "contb", "rrhh", "inv"};
  return k;
}

const std::map<std::string, std::string, std::less<>>& aiDeptLabels() {
  static const std::map<std::string, std::string, std::less<>> k = {
      {"it", "Soporte y Desarrollo"}, {"fac", "Facturación"},    {"cxc", "Cuentas por Cobrar"},
      {"cxp", "Cuentas por Pagar"},   {"contb", "Contabilidad"}, {"rrhh", "Recursos Humanos"},
      {"inv", "Inventario"}};
  return k;
}

std::string aiDeptLabel(std::string_view code) {
  auto it = aiDeptLabels().find(code);
  return it == aiDeptLabels().end() ? std::string() : it->second;
}

const std::map<std::string, std::string, std::less<>>& aiCatalogTables() {
  static const std::map<std::string, std::string, std::less<>> k = [] {
    std::map<std::string, std::string, std::less<>> m;
    for (const auto& e : kCatalogo) m.emplace(e.tabla, e.descripcion);
    return m;
  }();
  return k;
}

const std::vector<std::string>& aiCatalogOrden() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> v;
    for (const auto& e : kCatalogo) v.emplace_back(e.tabla);
    return v;
  }();
  return k;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& aiTableDepts() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> k = [] {
    std::map<std::string, std::vector<std::string>, std::less<>> m;
    for (const auto& g : gruposDepts())
      for (const auto& t : g.tablas) m[t] = g.depts;
    return m;
  }();
  return k;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& aiPantallasDeTabla() {
  using V = std::vector<std::string>;
  static const std::map<std::string, std::vector<std::string>, std::less<>> k = [] {
    std::map<std::string, std::vector<std::string>, std::less<>> m;
    const std::vector<std::pair<V, V>> grupos = {
        // Sales documents: their screens, the sales report, receivables and
        // the legal books.
        {{"/invoice/list", "/reports/sales", "/cartera/list", "/reports/book-sales"}, {"invoice", "invoice_details"}},
        {{"/creditnote/list", "/reports/book-sales"}, {"credit_note", "credit_note_details"}},
        {{"/invoice/list", "/cartera/list"}, {"invoice_payment_summary"}},
        {{"/customer/list", "/invoice/list", "/quotation/list", "/cartera/list", "/reports/sales"},
         {"customer_information"}},
        {{"/quotation/list"}, {"quotation"}},
        {{"/service/list"}, {"service_invoice", "product_service"}},
        {{"/return/list"}, {"product_return"}},
        {{"/fiscal", "/reports/book-sales"}, {"tax_collection", "vat_retention", "islr_retention", "igtf_transaction"}},
        {{"/exchange_rate", "/fiscal"}, {"exchange_rate", "exchange_rate_daily", "exchange_rate_source"}},
        {{"/bank/list", "/cartera/list"}, {"payment_method"}},
        {{"/reports/daily-closing", "/cartera/list"}, {"cash_session", "cash_session_payment", "closing_records"}},
        {{"/bank/list"}, {"bank_information", "bank_transaction"}},
        // Purchasing.
        {{"/supplier/list", "/purchase/list", "/pagar/list", "/reports/purchases"}, {"supplier_information"}},
        {{"/purchase/list", "/reports/purchases", "/pagar/list", "/reports/book-purchases"},
         {"product_purchase", "product_purchase_details"}},
        {{"/supplier/list", "/purchase/list"}, {"supplier_product"}},
        {{"/purchase/list", "/pagar/list"}, {"expense", "expense_item"}},
        {{"/purchase/list", "/cost"}, {"import_cost"}},
        // Products and stock.
        {{"/product/list", "/invoice/list", "/purchase/list", "/inventory", "/reports/stock", "/cost"},
         {"product_information", "product_category"}},
        {{"/price_list", "/product/list", "/cost"}, {"price_list", "product_price_list"}},
        {{"/inventory", "/reports/stock"},
         {"warehouse", "store_adjustment", "store_adjustment_details", "product_lot", "expiry_alert_log",
          "cycle_count", "cycle_count_line", "cycle_count_adjustment", "reorder_policy", "reorder_suggestion",
          "product_daily_demand"}},
        // The journal and the chart, where the ledger, the vouchers and the
        // chart show them.
        {{"/account/ledger", "/account/vouchers"}, {"acc_transaction"}},
        {{"/account/coa", "/account/ledger", "/account/vouchers"}, {"acc_coa"}},
        // Accounting outside the ledger's own rows.
        {{"/accounting"},
         {"acc_monthly_balance", "acc_opening_balance", "acc_period_close", "coa_catalog", "financial_year",
          "voucher_no_setting"}},
        // Costing, screen by screen.
        {{"/cost"}, {"cost_center", "product_cost_config", "cost_component"}},
        {{"/cost", "/cost/timesheet"}, {"labor_grade"}},
        {{"/cost/timesheet"}, {"cost_timesheet"}},
        {{"/cost/period"}, {"cost_snapshot", "cost_period_close"}},
        {{"/cost/recipe"}, {"product_recipe", "product_yield"}},
        {{"/cost/routes"}, {"process_route"}},
        // Personnel and payroll: only the HR screens.
        {{"/hr/employee"},
         {"hr_department", "hr_position", "hr_employee", "person_information", "designation", "employee_history"}},
        {{"/hr/leave"}, {"attendance", "hr_attendance", "hr_leave"}},
        {{"/hr/payroll"},
         {"person_ledger", "hr_salary_assignment", "hr_payroll_run", "hr_payslip", "hr_payroll_concept",
          "hr_payroll_item", "employee_salary_setup", "employee_salary_payment", "personal_loan",
          "pesonal_loan_information", "salary_setup_header", "salary_sheet_generate", "salary_type"}},
        {{"/hr/tax-rates"}, {"payroll_tax_setup"}},
    };
    for (const auto& [pantallas, tablas] : grupos)
      for (const auto& t : tablas) m[t] = pantallas;
    return m;
  }();
  return k;
}

const std::map<std::string, std::string, std::less<>>& aiJoinHints() {
  static const std::map<std::string, std::string, std::less<>> k = {
      {"invoice",
       "JOIN customer_information c ON c.customer_id = invoice.customer_id; JOIN invoice_details d ON "
       "d.invoice_id = invoice.invoice_id (nota: invoice_details.invoice_id referencia invoice.id interno, usa "
       "invoice.id al unir con detalles)."},
      {"invoice_details",
       "JOIN product_information p ON p.product_id = invoice_details.product_id; JOIN invoice i ON i.id = "
       "invoice_details.invoice_id."},
      {"product_purchase", "JOIN supplier_information s ON s.supplier_id = product_purchase.supplier_id."},
      {"product_purchase_details",
       "JOIN product_information p ON p.product_id = product_purchase_details.product_id; JOIN product_purchase "
       "pp ON pp.purchase_id = product_purchase_details.purchase_id."},
      {"product_return",
       "usablity=1: LEFT JOIN customer_information c ON c.customer_id = product_return.customer_id; usablity=2: "
       "LEFT JOIN supplier_information s ON s.supplier_id = product_return.supplier_id."},
      {"credit_note", "JOIN invoice i ON i.invoice_id = credit_note.invoice_id."},
      {"cash_session_payment", "JOIN cash_session cs ON cs.id = cash_session_payment.cash_session_id."},
      {"bank_transaction", "JOIN bank_information b ON b.bank_id = bank_transaction.bank_id."},
  };
  return k;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& aiRoleDepts() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> k = [] {
    std::map<std::string, std::vector<std::string>, std::less<>> m;
    const std::vector<std::pair<std::string, std::vector<std::string>>> grupos = {
        {"it", {"soporte", "it", "desarrollo", "developer", "administrador", "admin"}},
        {"fac", {"facturacion", "facturador", "vendedor"}},
        {"cxc", {"cxc", "cuentas por cobrar", "cobrador"}},
        {"cxp", {"cxp", "cuentas por pagar", "pagar"}},
        {"contb", {"contabilidad", "contador"}},
        {"rrhh", {"rrhh", "recursos humanos"}},
        {"inv", {"inventario", "almacen"}},
    };
    for (const auto& [dept, nombres] : grupos)
      for (const auto& n : nombres) m[n] = {dept};
    return m;
  }();
  return k;
}

const std::vector<aiSchemaModule>& aiSchemaModules() {
  static const std::vector<aiSchemaModule> k = {
      {"ventas", "Ventas y Facturación",
       "Facturas, cotizaciones, notas de crédito e impuestos cobrados. Para informes de ventas, facturación y "
       "clientes.",
       {"invoice", "invoice_details", "quotation", "service_invoice", "credit_note", "credit_note_details",
        "tax_collection", "invoice_payment_summary"}},
      {"cxc", "Cuentas por Cobrar", "Sesiones de caja, cobros y cierres diarios. Para informes de cobranza y caja.",
       {"cash_session", "cash_session_payment", "payment_method", "closing_records"}},
      {"compras", "Compras y Cuentas por Pagar",
       "Compras, proveedores, devoluciones y gastos. Para informes de compras y cuentas por pagar.",
       {"product_purchase", "product_purchase_details", "supplier_information", "product_return", "expense",
        "expense_item", "supplier_product"}},
      {"contabilidad", "Contabilidad General",
       "Plan de cuentas, asientos, comprobantes y saldos. Para informes de libro mayor, balances y resultados.",
       {"acc_coa", "acc_transaction", "acc_monthly_balance", "acc_opening_balance", "acc_period_close",
        "voucher_no_setting", "coa_catalog"}},
      {"bancos_caja", "Bancos y Caja",
       "Cuentas bancarias, movimientos y tasas de cambio. Para informes de bancos y tesorería.",
       {"bank_information", "bank_transaction", "exchange_rate", "exchange_rate_daily", "exchange_rate_source"}},
      {"inventario", "Inventario y Almacenes",
       "Almacenes, ajustes, conteos, lotes y reposición. Para informes de existencias y movimientos.",
       {"warehouse", "store_adjustment", "store_adjustment_details", "cycle_count", "cycle_count_line",
        "cycle_count_adjustment", "product_lot", "expiry_alert_log", "reorder_policy", "reorder_suggestion",
        "product_daily_demand"}},
      {"costos", "Costos de Producción",
       "Recetas, rendimientos, componentes y cierres de costo. Para informes de costos y márgenes.",
       {"cost_timesheet", "labor_grade", "product_recipe", "product_yield", "cost_center", "process_route",
        "import_cost", "price_list", "product_price_list", "product_cost_config", "cost_component",
        "cost_snapshot", "cost_period_close", "financial_year"}},
      {"rrhh", "Recursos Humanos y Nómina",
       "Empleados, asistencia, nómina y préstamos. Para informes de personal y nómina.", tablasRrhh()},
      {"fiscal", "Retenciones e Impuestos Legales",
       "Retenciones de IVA e ISLR e IGTF. Para informes de retenciones e impuestos.",
       {"vat_retention", "islr_retention", "igtf_transaction"}},
  };
  return k;
}

bool aiDeptEsValido(std::string_view dept) { return aiDeptLabels().count(lowerAscii(trim(dept))) > 0; }

std::string aiDeptNormalizar(std::string_view dept) {
  std::string d = lowerAscii(trim(dept));
  return aiDeptLabels().count(d) ? d : std::string("it");
}

std::string aiDeptDeRolNombre(std::string_view rol) {
  auto it = aiRoleDepts().find(lowerAscii(trim(rol)));
  if (it == aiRoleDepts().end() || it->second.empty() || it->second.front().empty()) return "it";
  return it->second.front();
}

bool aiCatalogIsVisible(std::string_view tabla) { return aiCatalogTables().count(lowerAscii(trim(tabla))) > 0; }

bool aiDeptEsVisible(std::string_view dept, std::string_view tabla) {
  const std::string d = aiDeptNormalizar(dept);
  const std::string t = lowerAscii(trim(tabla));
  if (!aiCatalogTables().count(t)) return false;
  if (d == "it") return true;
  auto it = aiTableDepts().find(t);
  return it != aiTableDepts().end() && std::find(it->second.begin(), it->second.end(), d) != it->second.end();
}

std::vector<std::string> aiSchemaTablesForModules(const std::vector<std::string>& claves) {
  std::vector<std::string> out;
  auto anadir = [&](const std::string& t) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  };
  bool comunes = false;
  for (const auto& k : claves) {
    auto m = std::find_if(aiSchemaModules().begin(), aiSchemaModules().end(),
                          [&](const aiSchemaModule& x) { return x.Key == k; });
    if (m == aiSchemaModules().end()) continue;
    for (const auto& t : m->Tables) anadir(t);
    if (k != "contabilidad" && k != "fiscal") comunes = true;
  }
  if (comunes)
    for (const char* t : {"product_information", "product_category", "customer_information", "supplier_information"})
      anadir(t);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kovra::ai
