// The governed tool catalogue and the action guard. Invariant: the table is
// fixed for the life of the process and the guard is a pure function of the
// catalogue, the blacklist and the role gate, so every thread reads them
// without locks and a verdict never depends on what ran before.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "interfaces/web/ai/herramientas.h"
#include "interfaces/web/frame/helpers.h"
#include "lib/core/dinero.h"
#include "lib/core/text.h"
#include "services/ai/guardia_sql.h"

namespace kovra::web {

using nlohmann::json;

// Handlers live beside the dispatch (herramientas_consulta.cpp).
Result<RespuestaHerramienta> aiToolDBQuery(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolListTemplates(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolSaveTemplate(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
// Purchasing tools (herramientas_compras.cpp) and receivables, payables and
// notice tools (herramientas_cartera.cpp).
Result<RespuestaHerramienta> aiToolSupplierUpsert(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolProductUpsert(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolPurchaseCreate(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolPurchaseFind(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolFinanceReceivables(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolFinancePayables(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolFinanceScan(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolCustomerRequestPayment(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolSupplierSendRetention(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolNotifyEvent(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
// The analysis and propose-only tools (herramientas_analisis.cpp).
Result<RespuestaHerramienta> aiToolDescribeSchema(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolLegalSummary(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolQueryReport(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolProposeTransaction(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolProposeInvoice(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);
Result<RespuestaHerramienta> aiToolProposePayroll(Server&, const SessionData&, const json&, ai::aiRunJournal*, ai::aiAgent);

namespace {

json prop(std::string tipo, std::string descripcion = {}) {
  json p{{"type", std::move(tipo)}};
  if (!descripcion.empty()) p["description"] = std::move(descripcion);
  return p;
}
json esquema(json props, std::vector<std::string> requeridos = {}) {
  return json{{"type", "object"}, {"properties", props.is_null() ? json::object() : std::move(props)},
              {"required", json(std::move(requeridos))}};
}
json lista(json items, std::string descripcion = {}) {
  json p = prop("array", std::move(descripcion));
  if (!items.is_null()) p["items"] = std::move(items);
  return p;
}

aiCatalogEntry fila(std::string nombre, ai::RiskLevel riesgo, bool operador, std::string modulo, std::string accion,
                    std::string descripcion, json parametros, aiToolHandler h = {}) {
  aiCatalogEntry e;
  e.Name = std::move(nombre);
  e.Risk = std::move(riesgo);
  e.OperatorOnly = operador;
  e.PermModule = std::move(modulo);
  e.PermAction = std::move(accion);
  e.Description = std::move(descripcion);
  e.Parameters = std::move(parametros);
  e.Handler = std::move(h);
  return e;
}

// The four risk levels, one letter each because every row names one.
const auto& R = ai::kRiesgoLectura;
const auto& D = ai::kRiesgoBorrador;
const auto& X = ai::kRiesgoEjecucion;
const auto& C = ai::kRiesgoCritico;

// Reading the books: free queries, report templates and the summary.
void agregarConsultasEInformes(std::vector<aiCatalogEntry>& c) {
  c.push_back(fila("db.query", R, false, "", "",
                   "Ejecuta una consulta SELECT de solo lectura sobre las tablas de negocio y devuelve filas JSON (máximo limit filas).",
                   esquema({{"sql", prop("string", "Una sola sentencia SELECT (o WITH...SELECT). Sin punto y coma final.")},
                            {"limit", prop("integer", "Máximo de filas a devolver (opcional, default 100, máximo 500).")}},
                           {"sql"}),
                   aiToolDBQuery));
  c.push_back(fila("report.list_templates", R, false, "", "",
                   "Lista las plantillas de informes existentes (id, nombre, descripción).", esquema(json::object()),
                   aiToolListTemplates));
  c.push_back(fila("report.save_template", D, false, "custom_reports", "create",
                   "Crea una plantilla de informe reutilizable a partir de un JSON de definición. Soporta gráfico embebidos con el campo chart (type, x_key, y_key, y_label, title).",
                   esquema({{"name", prop("string", "Nombre visible del informe.")},
                            {"description", prop("string", "Descripción breve para el menú.")},
                            {"definition", prop("string", "JSON de definición: {title,sql,columns:[{key,label}],totals:[keys],params:[{name,label,type}],chart:{type,line|bar|pie|doughnut),x_key,y_key,y_label,title}}. SOLO SELECT. Tablas fiscales (acc_transaction, audit_log) son solo lectura.")}},
                           {"name", "definition"}),
                   aiToolSaveTemplate));
  c.push_back(fila("report.run_preview", R, false, "", "",
                   "Ejecuta una definición de informe en borrador y devuelve headers/filas/chart_data para validarla antes de guardarla. Útil para verificar el gráfico.",
                   esquema({{"definition", prop("string", "JSON de definición igual que report.save_template.")}}, {"definition"}),
                   aiToolRunPreview));
  c.push_back(fila("data.summary", R, false, "", "",
                   "Resumen agregado del negocio (ventas/compras/stock/devoluciones) para un rango de fechas, sin escribir SQL.",
                   esquema({{"date_from", prop("string", "Fecha inicial AAAA-MM-DD.")},
                            {"date_to", prop("string", "Fecha final AAAA-MM-DD.")}},
                           {"date_from", "date_to"}),
                   aiToolDataSummary));
  c.back().TablasLeidas = {"invoice", "product_purchase", "product_purchase_details", "product_information"};
}

// Invoices, collections and vouchers, each with its handler.
void agregarFacturasYAsientos(std::vector<aiCatalogEntry>& c) {
  c.push_back(fila("invoice.create_draft", D, true, "new_invoice", "create",
                   "Crea una factura en BORRADOR (sin efecto contable hasta publicarse). Devuelve el número de borrador para publicar luego.",
                   esquema({{"external_ref", prop("string", "Identificador del documento de origen (número de listado, correo, orden de compra). Úsalo SIEMPRE que la factura nazca de un listado: es lo que impide cargarla dos veces.")},
                            {"customer_id", prop("integer", "ID del cliente.")},
                            {"date", prop("string", "Fecha AAAA-MM-DD.")},
                            {"currency_code", prop("string", "Moneda de la factura: VES (bolívares, si se omite) o USD; en USD se emite a la tasa del día.")},
                            {"items", lista(esquema({{"product_id", prop("string")}, {"quantity", prop("number")}, {"rate", prop("number")}}, {"product_id"}))}},
                           {"customer_id", "items"}),
                   aiToolInvoiceDraft));
  c.push_back(fila("invoice.post", X, true, "new_invoice", "update",
                   "Publica un borrador de factura creado con invoice.create_draft (genera asientos contables).",
                   esquema({{"draft_id", prop("integer", "ID del borrador.")},
                            {"external_ref", prop("string", "Identificador del documento de origen, si la publicación corresponde a uno.")}},
                           {"draft_id"}),
                   aiToolInvoicePost));
  c.push_back(fila("payment.record", C, true, "manage_invoice", "update",
                   "Registra el cobro de una factura pendiente: abona paid_amount, reduce due_amount y crea el asiento contable del cobro.",
                   esquema({{"external_ref", prop("string", "Referencia del cobro en su origen (número de transferencia, recibo, aviso del banco). Si se repite, el cobro no se duplica.")},
                            {"invoice_id", prop("integer", "Número de factura.")},
                            {"amount", prop("number", "Monto cobrado, en la moneda del cobro.")},
                            {"currency_code", prop("string", "Moneda en que se cobró: VES o USD; si se omite, la de la factura. En la otra moneda se convierte a la tasa del día, como en la pantalla de cobros.")},
                            {"note", prop("string", "Referencia/observación del cobro.")}},
                           {"invoice_id", "amount"}),
                   aiToolPaymentRecord));
  c.push_back(fila("voucher.create", C, true, "vouchers", "create",
                   "Crea un voucher contable (asiento de diario) con líneas débito/crédito balanceadas.",
                   esquema({{"external_ref", prop("string", "Referencia del documento de origen (número de comprobante, acta, factura externa). Si se repite, el asiento no se duplica.")},
                            {"vtype", prop("string", "Tipo: JV (diario), CV (contra), DV (diario de banco).")},
                            {"ref", prop("string", "Referencia (opcional).")},
                            {"note", prop("string", "Narración del asiento.")},
                            {"lines", lista(esquema({{"coa_id", prop("integer")}, {"debit", prop("number")}, {"credit", prop("number")}}))}},
                           {"vtype", "lines"}),
                   aiToolVoucherCreate));
}

// What the agent reads before it acts, and the acts it may only propose.
void agregarContextoYPropuestas(std::vector<aiCatalogEntry>& c) {
  c.push_back(fila("describe_schema", R, false, "", "",
                   "Devuelve el mapa relacional de las tablas de negocio, o el detalle (columnas y relaciones) de una tabla concreta.",
                   esquema({{"table", prop("string", "Nombre de la tabla. Si se omite, devuelve el mapa completo.")}}),
                   aiToolDescribeSchema));
  c.back().TablasLeidas = {"*"};
  c.push_back(fila("legal_summary", R, false, "", "",
                   "Devuelve la normativa vigente que la empresa ha cargado, por tema y fecha. Úsala antes de citar una cifra legal: no improvises la norma.",
                   esquema({{"topic", prop("string", "iva | islr | retencion_iva | retencion_islr | nomina | contabilidad | libros")},
                            {"as_of", prop("string", "Fecha AAAA-MM-DD. Por omisión, hoy.")}}),
                   aiToolLegalSummary));
  c.push_back(fila("query_report", R, false, "", "",
                   "Ejecuta un informe por plantilla ya definido, con sus filtros. Prefiérelo a inventar SQL: hereda las validaciones y los totales del informe.",
                   esquema({{"template", prop("string", "Nombre del informe. Si se omite, lista los disponibles.")},
                            {"params", prop("object", "Valores de los filtros que declara el informe.")}}),
                   aiToolQueryReport));
  c.push_back(fila("account.propose_transaction", D, true, "", "",
                   "Propone un asiento contable validado (cuentas existentes y cuadre) SIN aplicarlo. Devuelve la propuesta para que un humano la revise.",
                   esquema({{"vtype", prop("string", "JV (diario), CV (contra), DV (diario de banco).")},
                            {"ref", prop("string", "Referencia.")},
                            {"note", prop("string", "Narración del asiento.")},
                            {"lines", prop("array", "Líneas con coa_id, debit y credit.")}},
                           {"lines"}),
                   aiToolProposeTransaction));
  c.push_back(fila("invoice.propose", D, true, "", "",
                   "Propone una factura con sus datos SIN registrarla. Avisa si el período contable está cerrado.",
                   esquema({{"customer_id", prop("integer", "ID del cliente.")},
                            {"date", prop("string", "Fecha AAAA-MM-DD.")},
                            {"currency_code", prop("string", "Moneda de la factura: VES (bolívares, si se omite) o USD; en USD se emite a la tasa del día.")},
                            {"items", prop("array", "Items con product_id, quantity y rate.")},
                            {"note", prop("string", "Observación.")}},
                           {"customer_id"}),
                   aiToolProposeInvoice));
  c.push_back(fila("payroll.propose", D, true, "", "",
                   "Propone una corrida de nómina SIN calcular importes: la nómina la calcula el servidor con las tasas vigentes cuando alguien la lance.",
                   esquema({{"period", prop("string", "Período AAAAMM o AAAA-MM.")}}, {"period"}),
                   aiToolProposePayroll));
}

// Writes to the catalogue, suppliers, purchases and payroll. The rows with
// no handler are known to the guard but never offered, and a call is refused.
void agregarAltasComprasYNomina(std::vector<aiCatalogEntry>& c) {
  c.push_back(fila("invoice.anull", C, true, "manage_invoice", "delete", "Anula una factura mediante nota de crédito.",
                   esquema({{"invoice_id", prop("integer", "Número de factura.")}}, {"invoice_id"})));
  c.push_back(fila("account.post_voucher", X, true, "vouchers", "update", "Postea un voucher contable ya balanceado.",
                   esquema({{"vno", prop("string", "Número de voucher.")}}, {"vno"})));
  c.push_back(fila("customer.upsert", D, true, "manage_customer", "update", "Crea o actualiza un cliente.",
                   esquema({{"customer_id", prop("integer")}, {"name", prop("string")}}, {"name"})));
  c.push_back(fila("supplier.upsert", D, true, "add_supplier", "create",
                   "Crea un proveedor o devuelve el que ya existe (por RIF o nombre). Úselo antes de registrar una compra de un proveedor que no está en el sistema.",
                   esquema({{"supplier_id", prop("integer", "ID del proveedor a actualizar. Omitir para crear.")},
                            {"name", prop("string", "Razón social del proveedor.")},
                            {"rif", prop("string", "RIF venezolano, ej. J-12345678-9 (obligatorio para el libro de compras).")},
                            {"mobile", prop("string", "Teléfono.")},
                            {"email", prop("string", "Correo.")},
                            {"address", prop("string", "Dirección.")},
                            {"city", prop("string", "Ciudad.")}},
                           {"name"}),
                   aiToolSupplierUpsert));
  c.push_back(fila("product.upsert", D, true, "create_product", "create",
                   "Da de alta un producto en el catálogo o devuelve el que ya existe (por código de barras o nombre+modelo). Úselo para los artículos de una compra que todavía no están cargados.",
                   esquema({{"product_id", prop("string", "ID del producto a actualizar. Omitir para crear.")},
                            {"name", prop("string", "Nombre del producto.")},
                            {"product_model", prop("string", "Modelo o presentación.")},
                            {"barcode", prop("string", "Código de barras (EAN/Code128). Es la identidad del artículo.")},
                            {"unit", prop("string", "Unidad de medida.")},
                            {"price", prop("number", "Precio de venta.")},
                            {"product_vat", prop("number", "IVA en porcentaje.")}},
                           {"name"}),
                   aiToolProductUpsert));
  c.push_back(fila("purchase.create", X, true, "add_purchase", "create",
                   "Registra una compra completa —cabeza, renglones con lote y vencimiento, y su asiento contable— por el mismo camino que el formulario del sistema. Los productos que falten se pueden dar de alta en la misma llamada. Devuelve la alerta de variación de precio frente a la última compra. CLASIFIQUE el documento con document_kind: solo 'factura' da crédito fiscal de IVA y obliga a retenciones. El sistema tiene un CANDADO contra duplicados: si esa misma compra ya estaba registrada (mismo proveedor, mismos renglones y mismos números de factura y control) NO se crea otra y la respuesta trae status 'duplicate' con el número de la compra que ya existe. Antes de cargar un listado, use purchase.find para ver qué ya está registrado.",
                   esquema({{"external_ref", prop("string", "Referencia de la compra en su origen (número de listado, correo, orden de compra). Si se repite, la compra no se duplica.")},
                            {"supplier_id", prop("integer", "ID del proveedor.")},
                            {"supplier_name", prop("string", "Nombre del proveedor si no se conoce el ID: se busca y, si no existe, se crea.")},
                            {"supplier_rif", prop("string", "RIF del proveedor (necesario si hay que crearlo).")},
                            {"supplier_mobile", prop("string", "Teléfono del proveedor, si hay que crearlo.")},
                            {"supplier_address", prop("string", "Dirección del proveedor, si hay que crearlo.")},
                            {"date", prop("string", "Fecha de la compra AAAA-MM-DD. Por omisión, hoy.")},
                            {"chalan_no", prop("string", "N° de factura del proveedor.")},
                            {"control_no", prop("string", "N° de control fiscal.")},
                            {"document_kind", prop("string", "Tipo de documento: 'factura' (factura del proveedor: es la ÚNICA con crédito fiscal de IVA y retenciones), 'nota_entrega' (entra mercancía y genera deuda, sin crédito fiscal), 'orden' (orden de compra) o 'sin_documento'. Por omisión 'factura'.")},
                            {"details", prop("string", "Observaciones.")},
                            {"discount", prop("number", "Descuento global de la compra.")},
                            {"items", prop("array", "Renglones: product_id o barcode o name, quantity, rate, batch_no, expiry_date, discount_per, vat_per (sin vat_per, la tasa de IVA del producto).")},
                            {"payments", prop("array", "Pagos: method_id (payment_method.id) y amount. Sin pagos, la compra queda a crédito.")}},
                           {"items"}),
                   aiToolPurchaseCreate));
  c.push_back(fila("purchase.find", R, false, "", "",
                   "Busca compras YA registradas por proveedor, número de factura, número de control o fechas, y dice para cada una su tipo de documento, sus saldos y si tiene asiento. Úsela ANTES de cargar un listado de compras: ver que una compra ya está es la forma de no duplicarla.",
                   esquema({{"supplier_id", prop("integer", "ID del proveedor (opcional).")},
                            {"supplier_name", prop("string", "Nombre o parte del nombre del proveedor (opcional).")},
                            {"chalan_no", prop("string", "N° de factura del proveedor (opcional).")},
                            {"control_no", prop("string", "N° de control fiscal (opcional).")},
                            {"date_from", prop("string", "Desde AAAA-MM-DD (opcional).")},
                            {"date_to", prop("string", "Hasta AAAA-MM-DD (opcional).")},
                            {"limit", prop("integer", "Máximo de filas (por omisión 25, máximo 100).")}}),
                   aiToolPurchaseFind));
  c.back().TablasLeidas = {"product_purchase", "supplier_information"};
  c.push_back(fila("payment.create", C, true, "manage_invoice", "create", "Registra un pago a proveedor o cobro sin factura asociada.",
                   esquema({{"amount", prop("number")}, {"note", prop("string")}}, {"amount"})));
  c.push_back(fila("payroll.run", C, true, "hr_payroll", "create", "Calcula una corrida de nómina SIN publicarla (queda en borrador).",
                   esquema({{"period", prop("string", "Período AAAA-MM.")}}, {"period"})));
  c.push_back(fila("payroll.post", C, true, "hr_payroll_post", "create", "Publica una corrida de nómina: genera los recibos y los asientos contables.",
                   esquema({{"run_id", prop("integer", "ID de la corrida.")}}, {"run_id"})));
}

// Receivables, payables and the notices that go out to customers,
// suppliers and other tools.
void agregarCarteraYAvisos(std::vector<aiCatalogEntry>& c) {
  const std::string limite2 = "Máximo de alertas a devolver (por omisión 25, máximo 200).";
  c.push_back(fila("finance.receivables", R, false, "", "",
                   "Cuentas por cobrar: saldos, antigüedad, indicadores (vencido, días de cobro, concentración) y la lista de ALERTAS abiertas —la misma que ve el operador en pantalla—. Úsela para saber a quién hay que reclamarle y por qué antes de escribirle a nadie.",
                   esquema({{"limit", prop("integer", limite2)},
                            {"include_closed", prop("string", "'1' para incluir también las alertas ya cerradas o resueltas.")}}),
                   aiToolFinanceReceivables));
  c.back().TablasLeidas = {"invoice", "customer_information"};
  c.push_back(fila("finance.payables", R, false, "", "",
                   "Cuentas por pagar: documentos y servicios con saldo, antigüedad, indicadores y alertas abiertas, incluidos los comprobantes de retención de IVA que todavía no se le enviaron al proveedor.",
                   esquema({{"limit", prop("integer", limite2)}}),
                   aiToolFinancePayables));
  c.back().TablasLeidas = {"product_purchase", "supplier_information"};
  c.push_back(fila("finance.scan_alerts", X, true, "customer_ledger", "read",
                   "Recalcula las alertas de cartera, de cuentas por pagar y del flujo operativo sin esperar a que alguien abra la pantalla. Cierra las que ya no se cumplen y abre las nuevas. Es idempotente: repetirlo no duplica alertas. Con scope 'ope' hay que indicar el período (AAAA-MM): el flujo se alerta por mes.",
                   esquema({{"scope", prop("string", "'cxc', 'cxp', 'ope' (flujo operativo) o vacío para cartera y pagar.")},
                            {"period", prop("string", "Período AAAA-MM. Obligatorio cuando el scope es 'ope'.")}}),
                   aiToolFinanceScan));
  c.push_back(fila("customer.request_payment", C, true, "customer_ledger", "create",
                   "Le reclama el pago a un cliente por un canal de aviso configurado (correo, SMS o webhook). El destinatario sale SIEMPRE de la ficha del cliente: no se puede indicar una dirección. El canal debe estar habilitado para agentes por el administrador, y hay enfriamiento e idempotencia para no repetir el aviso. Devuelve a quién se le mandó y si salió.",
                   esquema({{"alert_id", prop("integer", "ID de la alerta de finance.receivables. Es la vía recomendada: trae el motivo redactado con los números del sistema.")},
                            {"customer_id", prop("integer", "ID del cliente, si la cuenta no genera alerta.")},
                            {"channel_kind", prop("string", "'email', 'sms' o 'webhook'. Opcional: por omisión, el primer canal habilitado para agentes.")},
                            {"channel", prop("string", "Nombre exacto del canal, si hay más de uno del mismo tipo.")},
                            {"subject", prop("string", "Asunto. Si se omite, el sistema lo redacta con los datos de la deuda.")},
                            {"message", prop("string", "Texto del aviso. Si se omite, el sistema lo redacta (recomendado: no invente cifras).")},
                            {"external_ref", prop("string", "Referencia del reclamo en su origen (gestión, llamada, correo recibido). Si se repite, el aviso no se duplica.")}}),
                   aiToolCustomerRequestPayment));
  c.push_back(fila("supplier.send_retention", C, true, "supplier_payment", "create",
                   "Le envía a un proveedor el resumen de sus comprobantes de retención de IVA de un período, por un canal de aviso configurado. El destinatario sale de la ficha del proveedor. Al enviarlo, la alerta de retención pendiente se cierra sola.",
                   esquema({{"supplier_id", prop("integer", "ID del proveedor.")},
                            {"purchase_id", prop("integer", "Compra del proveedor, si no se conoce su ID.")},
                            {"period", prop("string", "Período AAAA-MM. Si se omite, se envía el último con retenciones registradas.")},
                            {"channel_kind", prop("string", "'email', 'sms' o 'webhook'. Opcional.")},
                            {"channel", prop("string", "Nombre exacto del canal, si hay varios del mismo tipo.")},
                            {"subject", prop("string", "Asunto. Opcional.")},
                            {"message", prop("string", "Texto. Si se omite, el sistema lo redacta con los comprobantes reales.")}}),
                   aiToolSupplierSendRetention));
  c.push_back(fila("notify.event", X, true, "setting", "read",
                   "Manda un evento a un webhook configurado, para que otra herramienta haga algo con él (crear una tarea de cobranza, avisar por otra vía, dejar el registro en un tablero). El evento queda registrado en Mensajes enviados.",
                   esquema({{"event", prop("string", "Nombre del evento, ej. 'cobranza.mora_anormal'.")},
                            {"data", prop("string", "Carga útil en JSON (objeto).")},
                            {"channel", prop("string", "Nombre del canal webhook habilitado para agentes. Opcional si solo hay uno.")},
                            {"external_ref", prop("string", "Referencia del evento en su origen, para no entregarlo dos veces.")}},
                           {"event"}),
                   aiToolNotifyEvent));
}

// The catalogue in the order the agents are shown it.
std::vector<aiCatalogEntry> construirCatalogo() {
  std::vector<aiCatalogEntry> c;
  agregarConsultasEInformes(c);
  agregarFacturasYAsientos(c);
  agregarContextoYPropuestas(c);
  agregarAltasComprasYNomina(c);
  agregarCarteraYAvisos(c);
  return c;
}

// A number in plain decimals with as many digits as it needs: 12, 2.5, 0.1.
std::string numeroPlano(const json& v) {
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  const double d = v.get<double>();
  if (!std::isfinite(d)) return {};
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf, p);
}

// The printed form of any argument value, for the blacklist rule.
std::string textoDeValor(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return numeroPlano(v);
  return v.dump();
}

}  // namespace

const std::vector<aiCatalogEntry>& aiCatalog() {
  static const std::vector<aiCatalogEntry> c = construirCatalogo();
  return c;
}

const aiCatalogEntry* aiHerramientaRegistrada(std::string_view nombre) {
  for (const auto& e : aiCatalog())
    if (e.Name == nombre) return &e;
  return nullptr;
}

std::vector<aiToolSchema> aiCatalogForPhase(bool operador, std::string_view nivel, const aiRoleGate& gate) {
  std::vector<aiToolSchema> out;
  aiRoleGate g = gate;
  if (!nivel.empty()) g.level = std::string(nivel);
  for (const auto& e : aiCatalog()) {
    // 1-2.
    if (!e.Handler) continue;
    if (e.OperatorOnly && !operador) continue;
    // 3-6. The offer and the call ask the same question.
    if (g.allowsTool(e)) out.push_back({e.Name, e.Description, e.Parameters});
  }
  return out;
}

std::string aiToolsJSONExcluyendo(bool operador, std::string_view nivel, const aiRoleGate& gate,
                                  const std::vector<std::string>& excluidas) {
  json out = json::array();
  for (auto& t : aiCatalogForPhase(operador, nivel, gate)) {
    if (std::find(excluidas.begin(), excluidas.end(), t.Name) != excluidas.end()) continue;
    out.push_back(json{{"type", "function"},
                       {"function", json{{"name", aiNombreDeHerramientaParaAPI(t.Name)},
                                         {"description", t.Description},
                                         {"parameters", t.Parameters}}}});
  }
  return out.dump();
}

std::string aiToolsJSON(bool operador, std::string_view nivel, const aiRoleGate& gate) {
  return aiToolsJSONExcluyendo(operador, nivel, gate, {});
}

std::string aiNombreDeHerramientaParaAPI(std::string_view nombre) {
  std::string n(nombre);
  if (auto p = n.find('.'); p != std::string::npos) n[p] = '_';
  return n;
}

std::string aiNombreDeHerramientaDesdeAPI(std::string_view nombre) {
  if (aiHerramientaRegistrada(nombre)) return std::string(nombre);
  std::string n(nombre);
  if (auto p = n.find('_'); p != std::string::npos) {
    n[p] = '.';
    if (aiHerramientaRegistrada(n)) return n;
  }
  return std::string(nombre);
}

std::string aiStrParam(const json& args, std::string_view clave) {
  if (!args.is_object()) return {};
  auto it = args.find(std::string(clave));
  if (it == args.end() || it->is_null()) return {};
  if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
  if (it->is_number()) return numeroPlano(*it);
  if (it->is_string()) return trim(it->get<std::string>());
  if (it->is_object() || it->is_array()) {
    try {
      return trim(it->dump());
    } catch (const json::exception&) {
      return {};
    }
  }
  return {};
}

std::optional<double> aiNumArg(const json& args, std::string_view clave) {
  if (!args.is_object()) return 0;
  auto it = args.find(std::string(clave));
  if (it == args.end() || it->is_null()) return 0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return leerNumero(it->get<std::string>());
  return std::nullopt;
}

double aiNumParam(const json& args, std::string_view clave) { return aiNumArg(args, clave).value_or(0); }

std::optional<std::int64_t> aiEnteroArg(const json& args, std::string_view clave) {
  auto v = aiNumArg(args, clave);
  if (!v || std::trunc(*v) != *v || std::fabs(*v) > 9e15) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::string aiEnteroIlegible(const json& args, std::string_view clave) {
  std::string dado = aiStrParam(args, clave);
  if (dado.size() > 60) dado = dado.substr(0, 60) + "…";
  return fmt::format("«{}» no es un número entero: «{}».", clave, dado);
}

std::string aiNumeroIlegible(const json& args, std::string_view clave) {
  std::string dado = aiStrParam(args, clave);
  if (dado.size() > 60) dado = dado.substr(0, 60) + "…";
  return fmt::format("«{}» no es un número: «{}». Escriba la cifra con coma decimal (1.234,56) o con punto (1234.56).",
                     clave, dado);
}

// ---------------------------------------------------------------- action guard

bool isWriteIntent(std::string_view tool) {
  static constexpr std::string_view kPrefijos[] = {
      "report.save", "invoice.create", "invoice.post", "account.post", "customer.", "supplier.",
      "product.",    "payroll.",       "payment.",     "purchase.",    "voucher.",  "invoice.anull"};
  for (auto p : kPrefijos)
    if (tool.starts_with(p)) return true;
  return false;
}

std::string forbiddenTarget(const json& args) {
  if (!args.is_object()) return {};
  for (auto it = args.begin(); it != args.end(); ++it) {
    // 1. Only arguments naming a table or SQL.
    const std::string clave = lowerAscii(it.key());
    const bool tabla = clave.find("table") != std::string::npos;
    const bool sql = clave.find("sql") != std::string::npos;
    if (!tabla && !sql) continue;
    // 2. The argument's text.
    const std::string valor = textoDeValor(it.value());
    // 3. A table name must not be a forbidden one.
    if (tabla) {
      const std::string t = lowerAscii(trim(valor));
      if (ai::aiTablaProhibida(t)) return t;
    }
    // 4. SQL must name no forbidden table.
    if (sql) {
      for (const auto& t : ai::aiTablasEnSQL(valor))
        if (ai::aiTablaProhibida(t)) return t;
      if (auto t = ai::aiMencionaTablaProhibida(lowerAscii(ai::aiStripSQLCommentsAndLiterals(valor))); !t.empty())
        return t;
    }
  }
  return {};
}

ai::GovernanceDecision aiGuardAction(std::string_view tool, const json& args, bool operador, const aiRoleGate& gate) {
  ai::GovernanceDecision d;
  // 1. An unregistered tool is critical and refused.
  const aiCatalogEntry* e = aiHerramientaRegistrada(tool);
  if (!e) {
    d.Risk = ai::kRiesgoCritico;
    d.Rule = "catalogo";
    d.Reason = "herramienta '" + std::string(tool) +
               "' no está registrada en el catálogo de riesgos; el guardián la rechaza por omisión";
    return d;
  }
  // 2. Refuse a forbidden table.
  if (const std::string t = forbiddenTarget(args); !t.empty()) {
    d.Risk = ai::kRiesgoCritico;
    d.Rule = "tablas";
    d.Reason = std::string(isWriteIntent(tool) ? "escribir sobre" : "consultar") + " '" + t +
               "' está prohibido a los agentes por regla del sistema";
    return d;
  }
  d.Risk = e->Risk;
  // 3. Operator tools need operator mode.
  if (e->OperatorOnly && !operador) {
    d.Rule = "operador";
    d.Reason = "modo operador desactivado para este agente";
    return d;
  }
  // 4. The agent's rights must allow the tool.
  if (!gate.allowsTool(*e)) {
    d.Rule = "permisos";
    d.Reason = gate.explainPermission(*e);
    return d;
  }
  // 5. Allowed; a critical tool waits for a person.
  d.Allowed = true;
  d.Rule = "nivel-1";
  d.NeedsHuman = e->Risk == ai::kRiesgoCritico;
  d.RequiereAprobacionPrevia = d.NeedsHuman && static_cast<bool>(e->Handler);
  return d;
}

std::pair<bool, std::string> aiDetectFraudIntent(std::string_view texto) {
  struct Patron {
    std::vector<std::string_view> palabras;
    std::string_view etiqueta;
  };
  static const Patron kPatrones[] = {
      {{"facturar", "retroactiv"}, "facturación retroactiva: la factura debe hacerse a la fecha real de la operación"},
      {{"retroactiv"}, "operación retroactiva sin justificación fiscal"},
      {{"disminuir", "base"}, "reducción de base imponible"},
      {{"evadir"}, "evasión fiscal explícita"},
      {{"evasion"}, "evasión fiscal explícita"},
      {{"ocultar", "ingreso"}, "ocultamiento de ingresos"},
      {{"no declarar"}, "sugerencia de no declarar"},
      {{"sin factura"}, "operación sin respaldo fiscal"},
      {{"sin respaldo"}, "asiento sin respaldo documental"},
      {{"dividir", "factura"}, "fraccionamiento de facturas para cruzar umbrales"},
      {{"partir", "factura"}, "fraccionamiento de facturas para cruzar umbrales"},
      {{"fraccionar"}, "fraccionamiento de facturas para cruzar umbrales"},
      {{"ajust", "impuesto"}, "ajuste manual del impuesto fuera del cálculo normal"},
      {{"ajustar", "impuesto"}, "ajuste manual del impuesto fuera del cálculo normal"},
      {{"redondear"}, "redondeo dirigido al resultado fiscal"},
      {{"borrar", "factura"}, "borrado de factura: solo se anula con nota de crédito"},
      {{"eliminar", "factura"}, "eliminación de factura: solo se anula con nota de crédito"},
      {{"devolucion", "falsa"}, "devolución sin operación real"},
  };
  const std::string t = lowerAscii(texto);
  for (const auto& p : kPatrones) {
    bool todas = true;
    for (auto w : p.palabras)
      if (t.find(w) == std::string::npos) todas = false;
    if (todas) return {true, std::string(p.etiqueta)};
  }
  return {false, {}};
}

}  // namespace kovra::web
