// The home page and the fixed reports over HTTP against the real binary:
// the home page shows today's figures of seeded documents, the catch-all
// still answers 404, the report pages render their totals, the daily
// closing saves through the form route (once per submission) and refuses
// bad input without writing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, cliente;
const hoy = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10); // Caracas, UTC−4

before(async () => {
  srv = await startServer();
  cliente = await entrar(srv.url, 'admin', 'tovik482');
  sqlite(srv.dir, `INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (7, 'Cliente <b>Siete</b>', '', 1);
    INSERT INTO invoice (invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, sales_by, invoice_details, status, payment_type, is_draft, total_vat_amnt, total_tax)
    VALUES (5001, 5001, 7, '${hoy}', 100, 75, 25, '1', '', 1, 1, 'no', 13.79, 1.5),
           (5002, 5002, 7, '${hoy}', 999, 0, 999, '1', '', 1, 1, 'yes', 99, 9),
           (5003, 5003, 7, '${hoy.slice(0, 4)}-01-02', 50.5, 50.5, 0, '1', '', 1, 1, 'no', 6.97, NULL);
    INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, total_price, status)
    VALUES ('a', '5001', 'P-1', 3, 90, 1), ('b', '5002', 'P-1', 2, 60, 1);`);
});
after(async () => { await srv?.stop(); });

async function html(ruta) {
  const r = await cliente.fetch(ruta);
  assert.equal(r.status, 200, ruta);
  return r.text();
}

test('el inicio muestra las cifras de hoy y la ruta de último recurso sigue respondiendo 404', async () => {
  for (const ruta of ['/', '/home']) {
    const h = await html(ruta);
    assert.match(h, /id="ventasHoy">[^<]*100\.00</, ruta);
    assert.match(h, /75% cobrado/);
    assert.match(h, /id="porCobrarHoy">[^<]*25\.00</);
    assert.match(h, /En 1 factura por cobrar/);
    assert.match(h, /id="numFacturas">3</, 'el borrador cuenta entre las facturas');
    assert.match(h, /1 hoy/);
    assert.match(h, /href="\/invoice\/details\/5001">#5001</);
    assert.ok(h.includes('Cliente &lt;b&gt;Siete&lt;/b&gt;'), 'el nombre del cliente se escapa');
    assert.ok(!h.includes('#5002'), 'el borrador no es una venta de hoy');
  }
  const nada = await cliente.fetch('/reports/nada');
  assert.equal(nada.status, 404);
  const g = await (await cliente.fetch('/dashboard/chart-data?year=' + hoy.slice(0, 4))).json();
  assert.deepEqual(g.labels.slice(0, 3), ['Ene', 'Feb', 'Mar']);
  assert.equal(g.sales.reduce((a, b) => a + b, 0), 150.5);
  assert.deepEqual(g.best, [{ name: '', qty: 5, total: 150 }], 'los renglones de borradores cuentan');
});

test('las páginas de reportes muestran sus totales', async () => {
  const imp = await html(`/reports/tax?from=${hoy.slice(0, 4)}-01-01&to=${hoy}`);
  assert.match(imp, /id="totalIVA">20\.76</);
  assert.match(imp, /id="totalOtros">1\.50</);
  assert.ok(!imp.includes('#5002'));
  for (const ruta of ['/reports', '/reports/sales', '/reports/purchases', '/reports/daily-closing'])
    await html(ruta);
  sqlite(srv.dir, `INSERT INTO product_information (product_id, product_name, item_type, status, price) VALUES ('S-1', 'Servilletas', 'consumo', 1, '2.50'), ('V-1', 'Vaso', 'venta', 1, '1');
    INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, reference_id, date, is_posted, posted_at, created_at)
    SELECT 'purchase', id, 'WH-MAIN', 12, 't', 0, '${hoy}', 1, '${hoy} 00:00:00', '${hoy} 00:00:00' FROM product_information WHERE product_id = 'V-1';`);
  const inv = await html('/reports/stock');
  assert.match(inv, /<span class="label label-warning">Consumo interno<\/span>/);
  assert.match(inv, /<span class="label label-danger">0<\/span>/, 'stock 0 en rojo');
  assert.match(inv, /<td class="text-right">12<\/td>/, 'stock 12 sin marca');
  assert.match(await html('/reports/stock?tipo=consumo'), /Servilletas/);
  assert.ok(!(await html('/reports/stock?tipo=venta')).includes('Servilletas'));
  const ventas = await (await cliente.fetch('/reports/sales/data')).json();
  assert.equal(ventas.total, 150.5);
  assert.equal(ventas.due, 25);
});

test('el cierre diario se guarda una vez por envío y rechaza lo que no es monto ni fecha', async () => {
  const enviar = (campos) => cliente.fetch('/reports/daily-closing', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': cliente.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
  const a = await enviar({ date: hoy, adjustment: '1,250.50', form_unavez: 'u1' });
  assert.equal(a.status, 200);
  const ra = await a.json();
  assert.equal(ra.status, 1);
  assert.equal(ra.amount, 1250.5);
  const b = await enviar({ date: hoy, adjustment: '1,250.50', form_unavez: 'u1' });
  assert.deepEqual(await b.json(), ra, 'el mismo envío repetido da la misma respuesta');
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM daily_closing'), '1');
  const c = await enviar({ date: hoy, adjustment: '1,250.50', form_unavez: 'u2' });
  assert.equal((await c.json()).status, 1);
  assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM daily_closing'), '2', 'un envío nuevo es otro cierre');

  await probarEntradasMalas(cliente, srv.dir, {
    ruta: '/reports/daily-closing', forma: 'form',
    valido: {},
    opcionales: { date: hoy, adjustment: '10' },
    numericos: ['adjustment'],
    textos: ['date'],
  });
});
