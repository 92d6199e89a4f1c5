// A scripted business day run against a real binary: every document goes
// through the route its page (or the till) uses, with fixed document dates,
// and every reply is recorded in order. The day ends with the server stopped
// and its folder kept, so the caller can read the company database.
import { existsSync } from 'node:fs';
import { startServer, Client } from '../harness.mjs';
import { Caja } from '../pos-support.mjs';
import { CajaOffline } from '../pos-till.mjs';

// Document dates in March 2025; the server's calendar is pinned to the 20th.
const D = (dia) => `2025-03-${String(dia).padStart(2, '0')}`;
export const DIA = '2025-03-20';
// The times of day the runs start at: the runs that make the golden record
// and the run of the test. Each more than five minutes away from any whole
// number of hours before or after the fixed times the day holds (midnight,
// the end of the day, the script's 10:30), which are then never read as
// the run's clock (record.mjs); each inside the same day in UTC too.
export const HORAS_DEL_DORADO = ['08:41:07', '15:13:29', '09:52:41', '13:44:18'];
export const HORA_DE_PRUEBA = '11:17:43';

// The server runs with its wall clock starting at `DIA hora` (libfaketime):
// what it dates "today" (notes, the till's sales, the fiscal year it seeds,
// month-indexed balances) is the same on every day the test runs, while its
// clock still advances. The monotonic clock (timers, timeouts) is left alone.
const FAKETIME_LIB = ['/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1', '/usr/lib/faketime/libfaketimeMT.so.1'].find(existsSync);
function relojFijo(hora) {
  if (!FAKETIME_LIB) throw new Error('falta libfaketime (scripts/install-deps.sh la instala): el día grabado necesita fijar el calendario del servidor');
  return { LD_PRELOAD: FAKETIME_LIB, FAKETIME: `@${DIA} ${hora}`, FAKETIME_DONT_FAKE_MONOTONIC: '1', FAKETIME_DONT_RESET: '1' };
}

// Replies come uncompressed: their lengths are then those of the bodies,
// not of a compression of random tokens.
const SIN_COMPRIMIR = { 'accept-encoding': 'identity' };

class Dia {
  constructor(srv) { this.srv = srv; this.respuestas = []; this.admin = null; }

  // Records one reply; a status other than the expected one stops the day
  // with the step, the status and the body.
  async anotar(paso, metodo, ruta, res, esperado) {
    const texto = await res.text();
    let cuerpo = texto;
    const tipo = res.headers.get('content-type') || '';
    if (/json/.test(tipo)) { try { cuerpo = JSON.parse(texto); } catch { /* kept as text */ } }
    this.respuestas.push({ paso, metodo, ruta, status: res.status, cabeceras: [...res.headers], texto });
    if (res.status !== esperado) throw new Error(`paso «${paso}» (${metodo} ${ruta}) respondió ${res.status}, se esperaba ${esperado}: ${texto.slice(0, 500)}`);
    return cuerpo;
  }

  // A write of the logged-in user: form fields (object or pairs) or JSON.
  async post(paso, ruta, { form, json, esperado = 200, cliente = this.admin } = {}) {
    const headers = { 'x-csrf-token': cliente.cookies.get('kovra_csrf') || '', accept: 'application/json', ...SIN_COMPRIMIR };
    let body;
    if (json !== undefined) { headers['content-type'] = 'application/json'; body = JSON.stringify(json); }
    else { headers['content-type'] = 'application/x-www-form-urlencoded'; body = new URLSearchParams(form || {}).toString(); }
    return this.anotar(paso, 'POST', ruta, await cliente.fetch(ruta, { method: 'POST', headers, body }), esperado);
  }

  async get(paso, ruta, { esperado = 200, cliente = this.admin } = {}) {
    return this.anotar(paso, 'GET', ruta, await cliente.fetch(ruta, { headers: { accept: 'application/json', ...SIN_COMPRIMIR } }), esperado);
  }

  // The till's calls (its token header) and the offline till's (its key).
  async caja(paso, caja, ruta, body, metodo = 'POST', esperado = 200) {
    const res = await caja.fetch(ruta, {
      method: metodo, headers: body === undefined ? { ...SIN_COMPRIMIR } : { 'content-type': 'application/json', ...SIN_COMPRIMIR },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return this.anotar(paso, metodo, ruta, res, esperado);
  }
  async offline(paso, till, ruta, body, esperado = 200) {
    const res = await fetch(till.url + ruta, {
      method: 'POST', headers: { 'x-api-key': till.apiKey, 'content-type': 'application/json', ...SIN_COMPRIMIR }, body: JSON.stringify(body),
    });
    return this.anotar(paso, 'POST', ruta, res, esperado);
  }
}

// Invoice lines [product code, quantity, price, VAT %] as the invoice form
// posts them, with the header totals the form computes.
function lineasDeFactura(lineas, cab) {
  const f = [];
  let sub = 0, iva = 0;
  for (const [prod, cant, precio, pct] of lineas) {
    const total = Math.round(cant * precio * 100) / 100, v = Math.round(total * pct) / 100;
    f.push(['product_id', prod], ['product_quantity', String(cant)], ['product_rate', precio.toFixed(2)], ['discount', '0'],
      ['discountvalue', '0.00'], ['vatpercent', String(pct)], ['vatvalue', v.toFixed(2)], ['total_price', total.toFixed(2)], ['desc', '']);
    sub += total; iva += v;
  }
  f.push(['total_vat_amnt', iva.toFixed(2)], ['grand_total_price', (sub + iva).toFixed(2)]);
  return [...Object.entries(cab), ...f];
}

// Purchase lines [product code, quantity, cost] and the header figures.
function compra(cab, lineas, vat = 0) {
  const suma = lineas.reduce((s, [, c, p]) => s + c * p, 0);
  const total = (suma + vat).toFixed(2);
  const pagado = cab.pagado ? total : '0';
  const f = [['supplier_id', cab.supplier], ['chalan_no', cab.chalan], ['document_kind', cab.kind || 'factura'],
    ['purchase_date', cab.fecha], ['control_no', cab.control || ''], ['grand_total_price', total], ['paid_amount', pagado],
    ['due_amount', cab.pagado ? '0' : total], ['total_vat_amnt', vat.toFixed(2)], ['discount', '0']];
  if (cab.pagado) f.push(['multipaytype', '1'], ['pamount_by_method', total]);
  for (const [prod, cant, costo] of lineas)
    f.push(['product_id', prod], ['product_quantity', String(cant)], ['product_rate', String(costo)],
      ['total_price', (cant * costo).toFixed(2)], ['vatpercent', vat > 0 ? '16' : '0'],
      ['vatvalue', vat > 0 ? (Math.round(cant * costo * 16) / 100).toFixed(2) : '0.00']);
  return f;
}

export async function correrDia(bin, { hora = HORA_DE_PRUEBA } = {}) {
  const srv = await startServer({ bin, env: relojFijo(hora) });
  const d = new Dia(srv);
  try {
    await guion(d, srv);
  } catch (e) {
    await srv.stop('SIGTERM', { keepDir: true });
    e.respuestas = d.respuestas;
    e.dir = srv.dir;
    throw e;
  }
  await srv.stop('SIGTERM', { keepDir: true });
  return { dir: srv.dir, respuestas: d.respuestas };
}

async function guion(d, srv) {
  // The administrator's login and the first page, which sets the
  // anti-forgery cookie.
  d.admin = new Client(srv.url);
  const r = await d.admin.fetch('/login', { method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded', ...SIN_COMPRIMIR },
    body: new URLSearchParams({ username: 'admin', password: 'tovik482' }).toString() });
  await d.anotar('login', 'POST', '/login', r, 302);
  await d.get('inicio', '/home');
  if (!d.admin.cookies.get('kovra_csrf')) throw new Error('el inicio no dio la cookie kovra_csrf');

  // Company, rates and parties.
  await d.post('empresa', '/settings/company/save', { form: { company_name: 'Comercial Golden C.A.', vat_no: 'J-12345678-4',
    address: 'Av. Principal, Caracas', email: 'admin@golden.ve', mobile: '0212-5550000', website: '', cr_no: '' } });
  for (const [dia, tasa] of [[3, '64.50'], [10, '65.25']])
    await d.post(`tasa ${dia}`, '/settings/tasas/bcv', { form: { date: D(dia), currency: 'USD', rate: tasa } });
  await d.post('cliente rif', '/customer/save', { form: { customer_name: 'Ana Pérez', documento_tipo: 'rif',
    rif: 'J-12345678-4', customer_mobile: '0414-5550000' } });
  await d.post('cliente cédula', '/customer/save', { form: { customer_name: 'Luis Gómez', documento_tipo: 'cedula',
    rif: 'V-15222333', customer_email: 'luis@correo.ve' } });
  const idCliente = async (nombre) => (await d.get(`buscar ${nombre}`, `/customer/search?term=${encodeURIComponent(nombre)}`))
    .find((x) => x.label === nombre).id;
  const ana = await idCliente('Ana Pérez'), luis = await idCliente('Luis Gómez');
  const prov1 = (await d.post('proveedor 1', '/supplier/save', { form: { supplier_name: 'Distribuidora Sur', rif: 'J-87654321-3',
    email_address: 'pagos@dsur.ve', address: 'Valencia' } })).supplier_id;
  const prov2 = (await d.post('proveedor 2', '/supplier/save', { form: { supplier_name: 'Papelera Andina', rif: 'J-29876543-7',
    email_address: 'cobros@andina.ve' } })).supplier_id;

  // Products: four for sale (the order form takes numeric codes only), one
  // supply, one service.
  const productos = [
    { product_id: 'HAR-1', product_name: 'Harina de maíz 1kg', price: '12.00', product_vat: '16', unit: 'und', item_type: 'venta', barcode: '7591001' },
    { product_id: 'ARR-1', product_name: 'Arroz blanco 1kg', price: '9.50', product_vat: '0', unit: 'und', item_type: 'venta' },
    { product_id: 'CAF-1', product_name: 'Café molido 500g', price: '25.00', product_vat: '16', unit: 'und', item_type: 'venta' },
    { product_id: '7001', product_name: 'Filtro de agua', price: '18.00', product_vat: '16', unit: 'und', item_type: 'venta' },
    { product_id: 'PAP-1', product_name: 'Papel para caja', price: '0', unit: 'rollo', item_type: 'consumo' },
    { product_id: 'INS-1', product_name: 'Instalación', price: '40.00', product_vat: '16', item_type: 'servicio' },
  ];
  for (const p of productos) await d.post(`producto ${p.product_id}`, '/product/save', { form: p });

  // Purchases: one paid in cash, one on credit (a VAT invoice, later withheld).
  await d.post('compra contado', '/purchase/save', { form: compra(
    { supplier: prov1, chalan: 'F-1001', fecha: D(3), control: '00-1001', pagado: true, kind: 'nota_entrega' },
    [['HAR-1', 100, 6], ['ARR-1', 80, 4.5], ['7001', 20, 9]]) });
  const compraCredito = await d.post('compra crédito', '/purchase/save', { form: compra(
    { supplier: prov1, chalan: 'F-1002', fecha: D(4), control: '00-1002' },
    [['CAF-1', 40, 12.5], ['HAR-1', 50, 6.2]], 98) });
  await d.post('compra papel', '/purchase/save', { form: compra(
    { supplier: prov2, chalan: 'NE-77', fecha: D(4), pagado: true, kind: 'nota_entrega' }, [['PAP-1', 30, 1.75]]) });

  // Invoices.
  const fCash = await d.post('factura contado', '/invoice/save', { form: lineasDeFactura(
    [['HAR-1', 5, 12, 16], ['ARR-1', 3, 9.5, 0]], { customer_id: String(ana), sale_type: 'cash', invoice_date: D(5) }) });
  const fCred = await d.post('factura crédito', '/invoice/save', { form: lineasDeFactura(
    [['CAF-1', 4, 25, 16], ['HAR-1', 10, 12, 16]], { customer_id: String(luis), sale_type: 'credit_sale', invoice_date: D(5) }) });
  // 2 × 25 + 16 % = 58.00, plus 3 % IGTF on the 30 paid in dollars: 0.90.
  await d.post('factura multipago', '/invoice/save', { form: [...lineasDeFactura(
    [['CAF-1', 2, 25, 16]], { customer_id: String(ana), sale_type: 'multi-pay', invoice_date: D(6) }),
  ['pay_method', 'cash'], ['pamount_by_method', '28.90'], ['multipaytype', '1'],
  ['pay_method', 'zelle'], ['pamount_by_method', '30.00'], ['multipaytype', '5']] });
  await d.post('factura en dólares', '/invoice/save', { form: lineasDeFactura(
    [['ARR-1', 10, 0.25, 0]], { customer_id: String(luis), sale_type: 'cash', invoice_date: D(10), currency_code: 'USD' }) });

  // A collection of part of the credit invoice and a payment of the credit purchase.
  await d.post('cobro', '/cartera/cobrar', { form: { customer_id: String(luis), amount: '100.00', invoice_id: String(fCred.invoice_id),
    reference: 'TR-5501', collection_date: D(7) } });
  await d.post('pago a proveedor', '/pagar/compra/pay', { form: { purchase_id: String(compraCredito.purchase_id), amount: '300.00',
    reference: 'TRF-880', payment_date: D(7) } });

  // A two-line journal voucher, then its approval.
  const v = await d.post('comprobante', '/account/voucher/save', { form: [['Vtype', 'JV'], ['VDate', D(8)], ['referenceNo', 'AJ-CAJA'],
    ['Narration', 'Reclasificación de caja chica'], ['COAID', '1020101'], ['Debit', '150.00'], ['Credit', '0'],
    ['COAID', '3010301'], ['Debit', '0'], ['Credit', '150.00']] });
  await d.post('aprobar comprobante', `/account/voucher/approve/${v.vno}`, {});

  // Inventory: an adjustment and an internal consumption.
  await d.post('ajuste', '/adjustment/save', { form: [['adjustment_date', D(8)], ['warehouse_id', 'WH-MAIN'], ['reference', 'conteo marzo'],
    ['note', ''], ['product_id', 'HAR-1'], ['adjust_type', 'remove'], ['quantity', '2'], ['batch_id', ''], ['expiry_date', ''], ['reason', 'rotos'],
    ['product_id', 'ARR-1'], ['adjust_type', 'add'], ['quantity', '1'], ['batch_id', ''], ['expiry_date', ''], ['reason', 'hallado']] });
  await d.post('consumo', '/consumption/save', { form: [['date', D(8)], ['warehouse_id', 'WH-CONSUMO'], ['concept', 'Rollos de la caja'],
    ['action', 'save'], ['product_id', 'PAP-1'], ['quantity', '4']] });

  // A credit note on the cash invoice and a debit note on the credit one.
  // The note's form lists the invoices by their row id; the saves answered
  // their numbers.
  await d.get('lista de facturas', '/invoice/list/data?draw=1&start=0&length=50');
  const formNota = await d.get('formulario de nota', '/creditnote/new');
  const filaDe = (n) => new RegExp(`<option value="(\\d+)"[^>]*>#${n} `).exec(formNota)[1];
  await d.post('nota de crédito', '/creditnote/save', { form: { invoice_id: filaDe(fCash.invoice_id), reason: 'Devolución parcial',
    item_id: 'HAR-1', item_desc: 'Harina de maíz 1kg', item_qty: '1', item_rate: '12.00', item_vat: '16' } });
  await d.post('nota de débito', '/debitnote/save', { form: { customer_id: String(luis), invoice_id: filaDe(fCred.invoice_id),
    reason: 'Flete', item_desc: 'Flete a domicilio', item_qty: '1', item_rate: '15.00', item_vat: '16' } });

  // Quotation → order → delivery order.
  await d.post('cotización', '/quotation/save', { form: { customer_id: String(ana), quotdate: D(9), product_id: '7001', qty: '3', rate: '18' } });
  // The order's form finds its product in the look-up box, as a person types it.
  await d.get('formulario de pedido', '/order/add');
  const filtro = (await (await d.admin.fetch('/product/autocomplete?term=Filtro')).json())
    .find((p) => p.name === 'Filtro de agua').product_id;
  const ped = await d.post('pedido', '/order/save', { form: { customer_id: String(ana), date: D(9), product_id: filtro, quantity: '3', notes: 'de la cotización' } });
  await d.post('confirmar pedido', `/order/confirm/${ped.id}`, {});
  const ent = await d.post('pedido a entrega', `/order/to-delivery/${ped.id}`, {});
  const entregaId = ent.delivery_order_id;
  for (const st of ['confirmed', 'picking', 'packed', 'shipped', 'delivered'])
    await d.post(`entrega ${st}`, `/delivery_order/update-status/${entregaId}`, { form: { status: st } });

  // A service invoice.
  await d.post('servicio', '/service/save', { form: { service_name: 'Mantenimiento', charge: '80', description: 'Mantenimiento preventivo', service_vat: '16' } });
  const servicios = await d.get('lista de servicios', '/service/list/data?draw=1&start=0&length=10');
  const serv = servicios.data.find((x) => x.name === 'Mantenimiento');
  await d.post('factura de servicio', '/service/invoice/save', { form: { customer_id: String(ana), date: D(11), service_id: String(serv.id),
    qty: '1', charge: '80', total_amount: '80', paid_amount: '80' } });

  // A VAT withholding on the credit purchase.
  await d.post('retención iva', '/reports/vat-retention/save', { form: { date: D(12), purchase_id: String(compraCredito.purchase_id),
    base_amount: '810', vat_amount: '98', retention_percent: '75', retention_amount: '', action: 'save' } });
  await d.get('declaración de retenciones', '/reports/vat-retention/txt?periodo=202503');

  // The till: a branch and keys, a cashier, a login, a shift, a checkout.
  await d.post('sucursal', '/admin/pos/branch/create', { json: { code: 'CENTRO', name: 'Sucursal Centro' } });
  const sucursal = (await d.get('sucursales', '/admin/pos/branches')).find((b) => b.code === 'CENTRO');
  const claves = {};
  for (const t of ['T1', 'T2'])
    claves[t] = (await d.post(`clave ${t}`, '/admin/pos/apikey/create', { json: { branch_id: sucursal.id, name: `Caja ${t}` } })).api_key;
  // The cashier: a user in the point-of-sale department, through the user
  // and permission screens.
  await d.post('usuario cajero', '/user/save', { form: { first_name: 'Carla', last_name: 'Caja', username: 'cajero1', password: 'Caja.2026' } });
  const empleado = (await d.get('roles', '/permission/role/list')).find((x) => x.level === 'employee').id;
  const cajero = (await d.get('usuarios', '/user/list/data?draw=1&start=0&length=50')).data.find((u) => u.username === 'cajero1').id;
  await d.post('permisos del cajero', '/permission/user/save', { form: { user_id: cajero, roleID: String(empleado), departments: '4', tenants: 'default' } });
  const caja = new Caja(srv.url);
  const login = await d.caja('caja login', caja, '/api/pos/auth/login', { username: 'cajero1', password: 'Caja.2026', terminal_id: 'T1', api_key: claves.T1 });
  caja.token = login.token;
  await d.caja('abrir turno', caja, '/api/pos/shift/open', { opening_balance: 100, opening_balance_usd: 0 });
  const ticket = await d.caja('venta en caja', caja, '/api/pos/checkout', {
    items: [{ product_id: 'HAR-1', quantity: 2 }, { code: '7591001', quantity: 1 }],
    payments: [{ method: 'cash', amount: 50 }], offline_id: 'T1-0001', use_cash_session: true,
  });
  await d.caja('recibo', caja, `/api/pos/receipt/${ticket.invoice_id}`, undefined, 'GET');

  // The offline till: a block of numbers, a sale recorded offline, its upload.
  const t2 = new CajaOffline(srv.url, { terminal: 'T2', branch: sucursal.id, apiKey: claves.T2 });
  const bloque = await d.offline('bloque fiscal', t2, '/api/pos/fiscal-block/reserve', { terminal_id: 'T2', branch_id: sucursal.id, block_size: 10 });
  t2.bloque = bloque; t2.siguiente = bloque.block_start + bloque.used_count;
  const venta = t2.vender([{ product_code: 'ARR-1', quantity: 2, unit_price: 9.5, tax_rate: 0, description: 'arroz' }],
    [{ method: 'efectivo', amount: 20 }], { created_at: `${D(12)}T10:30:00-04:00` });
  await d.offline('venta sin conexión', t2, '/api/pos/sync/sale', venta);

  // Payroll: an employee and a fortnight's run.
  await d.post('empleado', '/hr/employee/save', { form: { code: 'E-100', first_name: 'Marta', last_name: 'Díaz', national_id: 'V-10000100',
    hire_date: '2024-01-15', base_salary: '1200', pay_frequency: 'quincenal', status: '1' } });
  const empleados = await d.get('empleados', '/hr/employee/list/data?draw=1&start=0&length=10');
  const emp = empleados.data.find((e) => e.code === 'E-100').id;
  await d.post('nómina', '/payroll/run/save', { form: { period_from: D(1), period_to: D(15), frequency: 'quincenal', employee_ids: String(emp) } });
}
