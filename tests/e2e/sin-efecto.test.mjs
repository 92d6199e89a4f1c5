// Writes that would do nothing say so: every route that deletes, approves,
// reverses, cancels or saves a setting, through the pages and through the
// JSON API, answers a record that does not exist with 404 and a Spanish
// message, and an empty form with 400, and in neither case writes a row
// (audit and session rows aside).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { huellaBD } from './bad-input.mjs';

let srv, admin;
const CLAVE = 'kovra2_api_' + '3c'.repeat(32);
const NO = '999999';

before(async () => {
  srv = await startServer();
  admin = await entrarComo(srv.url);
  // An API key of a super administrator, so that every generic resource is
  // reachable and only the record decides.
  const hash = createHash('sha256').update(CLAVE).digest('hex');
  sqlite(srv.dir, `INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('80', 'API', 'Maestro', 1, 1);
    INSERT INTO user_login (user_id, username, user_type, status) VALUES ('80', 'api.maestro', 1, 1);
    INSERT INTO sec_userrole (user_id, roleid, createby, createdate) SELECT '80', id, '1', '2026-01-01' FROM sec_role WHERE level = 'master' ORDER BY id LIMIT 1;
    INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('80', 'maestro', '${hash}');`);
});
after(async () => { await srv?.stop(); });

// The page routes that act on one record, with an id no record has.
const RUTAS_DE_UN_REGISTRO = [
  '/account/coa/delete/{id}', '/account/voucher/approve/{id}', '/account/voucher/reverse/{id}',
  '/account/voucher/delete/{id}', '/adjustment/revert/{id}', '/ai/agents/delete/{id}', '/ai/proposals/{id}/approve',
  '/ai/proposals/{id}/reject', '/ai/tasks/delete/{id}', '/bank/delete/{id}', '/cartera/delete/{id}',
  '/consumption/delete/{id}', '/crm/activity/done/{id}', '/crm/remarketing/campaign/cancel/{id}',
  '/crm/remarketing/segment/delete/{id}', '/crm/remarketing/template/delete/{id}', '/customer/class/delete/{id}',
  '/customer/delete/{id}', '/delivery_order/delete/{id}', '/hr/leave/cancel/{id}', '/invoice/delete/{id}',
  '/module/{id}/toggle', '/order/cancel/{id}', '/order/confirm/{id}', '/pagar/delete/{id}',
  '/price_list/activate/{id}', '/price_list/delete/{id}', '/product/category/delete/{id}', '/product/delete/{id}',
  '/product/unit/delete/{id}', '/product_price/discount/delete/{id}', '/purchase/delete/{id}',
  '/purchase/inbox/{id}/discard', '/quotation/delete/{id}', '/reports/custom/delete/{id}', '/role/delete/{id}',
  '/service/delete/{id}', '/settings/currency/delete/{id}', '/settings/notify/delete/{id}', '/supplier/delete/{id}',
  '/user/delete/{id}', '/warehouse/delete/{id}',
];

// The settings saves and the documents that an empty form must not make.
const FORMULARIOS = [
  '/settings/save', '/settings/fiscal/save', '/settings/company/save', '/settings/currency/save',
  '/settings/notify/save', '/settings/digital-invoice/save', '/settings/fiscal/series/save',
  '/settings/exchange-rate/save', '/settings/tasas/bcv', '/settings/tasas/paralelo', '/settings/tasas/fuente',
  '/quotation/save', '/reports/daily-closing',
];

// The generic and catalogue resources of the API that delete.
const API_QUE_BORRA = ['agentes_ia', 'almacenes', 'canales_aviso', 'categorias', 'clases_cliente', 'clientes', 'cobros',
  'compras', 'comprobantes', 'consumos', 'cotizaciones', 'cuentas_bancarias', 'descuentos', 'informes_personalizados',
  'listas_precio', 'ordenes_entrega', 'pagos', 'plan_cuentas', 'plantillas', 'productos', 'proveedores', 'roles',
  'segmentos', 'servicios', 'tareas_ia', 'unidades', 'usuarios'];

async function respuesta(r) {
  const texto = await r.text();
  let error = '';
  try { error = JSON.parse(texto).error ?? ''; } catch { /* a page */ }
  return { status: r.status, error, texto };
}

test('un registro que no existe: 404 con su motivo en español y nada escrito', async () => {
  const faltas = [];
  // A key's first use stamps it.
  const huella = () => huellaBD(srv.dir, ['api_tokens']);
  let antes = huella();
  const revisar = (donde, { status, error, texto }) => {
    if (status !== 404) faltas.push(`${donde}: respondió ${status} ${texto.slice(0, 120)}`);
    else if (!/[a-záéíóúñ]{3}/i.test(error) || /\b(not found|no rows|sin filas)\b/i.test(error))
      faltas.push(`${donde}: mensaje poco claro ${JSON.stringify(error)}`);
    const despues = huella();
    if (despues !== antes) faltas.push(`${donde}: la base de datos cambió`);
    antes = despues;
  };
  for (const ruta of RUTAS_DE_UN_REGISTRO) {
    const path = ruta.replace('{id}', NO);
    revisar(`POST ${path}`, await respuesta(await enviar(admin, { path, form: { estado: 'resuelta', order_id: NO } })));
  }
  for (const nombre of API_QUE_BORRA) {
    const r = await fetch(`${srv.url}/api/v1/${nombre}/${NO}`, { method: 'DELETE', headers: { authorization: `Bearer ${CLAVE}` } });
    revisar(`DELETE /api/v1/${nombre}/${NO}`, await respuesta(r));
  }
  assert.deepEqual(faltas, []);
});

test('un formulario vacío: 400 con su motivo y nada escrito', async () => {
  const faltas = [];
  let antes = huellaBD(srv.dir);
  for (const path of FORMULARIOS) {
    const { status, error, texto } = await respuesta(await enviar(admin, { path, form: {} }));
    if (status !== 400) faltas.push(`POST ${path}: respondió ${status} ${texto.slice(0, 120)}`);
    else if (!/[a-záéíóúñ]{3}/i.test(error)) faltas.push(`POST ${path}: mensaje poco claro ${JSON.stringify(error)}`);
    const despues = huellaBD(srv.dir);
    if (despues !== antes) faltas.push(`POST ${path}: la base de datos cambió`);
    antes = despues;
  }
  assert.deepEqual(faltas, []);
});
