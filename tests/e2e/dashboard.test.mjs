// The home page over HTTP against the real binary: it shows today's figures
// of seeded documents, drafts counted among the invoices but in none of
// today's sums, the customer's name escaped, and the catch-all still
// answers 404.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';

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
    // "Ventas (sin IVA)": 100 billed less its VAT of 13.79.
    assert.match(h, /id="ventasHoy">[^<]*86,21</, ruta);
    assert.match(h, /75% cobrado/);
    assert.match(h, /id="porCobrarHoy">[^<]*25,00</);
    assert.match(h, /En 1 factura por cobrar/);
    assert.match(h, /id="numFacturas">3</, 'el borrador cuenta entre las facturas');
    assert.match(h, /1 hoy/);
    assert.match(h, /href="\/invoice\/details\/5001">#5001</);
    assert.ok(h.includes('Cliente &lt;b&gt;Siete&lt;/b&gt;'), 'el nombre del cliente se escapa');
    assert.ok(!h.includes('#5002'), 'el borrador no es una venta de hoy');
  }
  const nada = await cliente.fetch('/reports/nada');
  assert.equal(nada.status, 404);
});
