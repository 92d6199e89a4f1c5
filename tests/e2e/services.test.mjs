// Services and service invoices over HTTP against the real binary: the
// catalogue, a service invoice with its number and vouchers, no stock, and
// the bad-input table of the saves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo } from './crash.mjs';
import { sembrar } from './invoice-support.mjs';
import { probarEntradasMalas } from './bad-input.mjs';

let srv, c;
function post(path, form) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf') },
    body: new URLSearchParams(form).toString(),
  });
}
const contar = (sql) => Number(sqlite(srv.dir, sql));

before(async () => {
  srv = await startServer();
  sembrar(srv.dir);
  c = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

test('the catalogue and a service invoice', async () => {
  const s = await post('/service/save', { service_name: 'Instalación', charge: '1,250.50', service_vat: '16', is_fixed: '1' });
  assert.equal(s.status, 200);
  assert.equal((await s.json()).msg, 'Servicio guardado');
  const id = contar('SELECT MAX(service_id) FROM product_service');
  const l = await (await c.fetch('/service/list/data?draw=1&start=0&length=10')).json();
  assert.equal(l.recordsTotal, 1);
  assert.equal(l.data[0].name, 'Instalación');
  assert.equal((await c.fetch(`/service/edit/${id}`)).status, 200);
  assert.equal((await c.fetch('/service/edit/9999')).status, 404);
  for (const p of ['/service/list', '/service/add', '/service/invoice', '/service/invoice/new'])
    assert.equal((await c.fetch(p)).status, 200, p);

  const f = new URLSearchParams({ customer_id: '7', total_amount: '2501.00', paid_amount: '500' });
  f.append('service_id', String(id)); f.append('qty', '2'); f.append('charge', '1250.50');
  const r = await post('/service/invoice/save', f);
  assert.equal(r.status, 200);
  assert.equal((await r.json()).voucher, 'SINV-1');
  const lista = await (await c.fetch('/service/invoice/data')).json();
  assert.equal(lista[0].voucher, 'SINV-1');
  assert.equal(lista[0].due, 2001);
  assert.equal(lista[0].is_credit, 1);
  assert.equal(contar("SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = 'SINV-1'"), 2);
  assert.equal(contar("SELECT COUNT(*) FROM stock_movement WHERE reference_no LIKE 'SINV%'"), 0);

  const d = await post(`/service/delete/${id}`, {});
  assert.equal(d.status, 200);
  const d2 = await post(`/service/delete/${id}`, {});
  assert.equal(d2.status, 404);
  assert.equal((await d2.json()).error, 'Servicio no encontrado');
});

test('the service saves refuse bad input with a clear 4xx and no change', async (t) => {
  sqlite(srv.dir, "INSERT INTO product_service (service_id, service_name, description, charge) VALUES (50, 'Soporte', '', 25)");
  await t.test('/service/save', () => probarEntradasMalas(c, srv.dir, {
    ruta: '/service/save', forma: 'form', numericos: ['charge', 'service_vat', 'service_id'],
    valido: { service_name: 'Otro' },
    opcionales: { charge: '5', description: 'x', service_vat: '16', service_id: '50' },
  }));
  await t.test('/service/invoice/save', () => probarEntradasMalas(c, srv.dir, {
    ruta: '/service/invoice/save', forma: 'form',
    numericos: ['customer_id', 'service_id', 'qty', 'charge', 'paid_amount', 'total_amount'],
    valido: { customer_id: '7', service_id: '50', qty: '1', charge: '25', total_amount: '26' },
    opcionales: { paid_amount: '0', details: 'x', date: '2026-03-10' },
  }));
});
