// Withholdings in the books, against the real binary: a VAT and an ISLR
// withholding of a dollar purchase post their vouchers in bolívares at the
// purchase's rate (supplier debited, the tax withheld and owed credited),
// lower what the purchase owes, and an annulment takes both back.
//
// The figures: purchase of 100 USD + 16 % VAT = 116 USD at 50 Bs./USD
// (5,800.00 Bs. on the supplier's account). 75 % of the VAT withheld is
// 12 USD = 600.00 Bs.; the purchase owes 104 USD; paying those 104 leaves
// it and the supplier's sub-account at 0, and "IVA retenido por enterar"
// holds 600.00 Bs. until it is paid over.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo } from './crash.mjs';
import { postarComoPagina } from './pages-support.mjs';
import { sembrar } from './invoice-support.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql).trim();
const num = (sql) => Number(q(sql) || 0);
const hoy = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10);

function post(path, campos) {
  return c.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
}
const ok = (path, campos) => postarComoPagina(c, path, campos);

before(async () => {
  srv = await startServer();
  sembrar(srv.dir, 100);
  q(`UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif, email_address)
       VALUES (5, 'Papelera Sur', '', 1, 'J300000010', 'pagos@papelera.ve');
     INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel)
       VALUES ('${hoy}', 'USD', 'BCV', 50, 50, 0);`);
  c = await entrarComo(srv.url);
});
after(async () => { await srv?.stop(); });

// A supplier invoice on credit: one line of 100 at 16 %.
async function compraUSD(factura) {
  const r = await post('/purchase/save', {
    supplier_id: '5', chalan_no: factura, control_no: '00-' + factura, document_kind: 'factura', purchase_date: hoy,
    currency_code: 'USD', grand_total_price: '116.00', total_vat_amnt: '16.00', paid_amount: '0.00', due_amount: '116.00',
    product_id: 'P1', product_quantity: '1', product_rate: '100.00', total_price: '100.00', vatpercent: '16', vatvalue: '16.00',
  });
  const cuerpo = await r.json();
  assert.equal(r.status, 200, JSON.stringify(cuerpo));
  return num(`SELECT purchase_id FROM product_purchase WHERE chalan_no = '${factura}'`);
}

// Balances in bolívares of what was posted (approved), signed as a liability.
const saldo = (where) => num(`SELECT ROUND(IFNULL(SUM(Credit), 0) - IFNULL(SUM(Debit), 0), 2) FROM acc_transaction WHERE ${where}`);
const debe = (id) => num(`SELECT due_amount FROM product_purchase WHERE purchase_id = ${id}`);
const cuentaProveedor = () => q("SELECT MIN(HeadCode) FROM acc_coa WHERE supplier_id = '5'");

test('a VAT withholding of a dollar purchase, its payment and its annulment', async () => {
  const id = await compraUSD('F-1');
  const prov = cuentaProveedor();
  assert.equal(saldo(`COAID = '${prov}'`), 5800, 'the purchase owes 116 USD × 50');

  // The screen proposes the purchase's figures before anything is saved.
  const propuesta = await (await c.fetch('/reports/vat-retention/compras?supplier_id=5')).json();
  assert.deepEqual(propuesta.data.map((p) => [p.purchase_id, p.currency, p.base, p.vat, p.due, p.alicuotas]),
    [[id, 'USD', 100, 16, 116, [{ alicuota: 16, base: 100, vat: 16 }]]]);

  const ret = await ok('/reports/vat-retention/save', { date: hoy, purchase_id: String(id), retention_percent: '75' });
  assert.match(ret.voucher, /^JV-\d+$/);
  assert.equal(q(`SELECT total_amount || '|' || base_amount || '|' || vat_amount || '|' || retention_amount || '|' ||
    alicuota || '|' || monto_moneda || '|' || moneda FROM vat_retention`), '5800|5000|800|600|16|12|USD');
  assert.equal(debe(id), 104);
  assert.equal(saldo(`COAID = '${prov}'`), 5200);
  assert.equal(saldo("COAID = '5020710'"), 600, 'IVA retenido por enterar');
  // The declaration file declares bolívares.
  const periodo = hoy.slice(0, 4) + hoy.slice(5, 7);
  const txt = await (await c.fetch('/reports/vat-retention/txt?periodo=' + periodo)).text();
  assert.match(txt, /\tF-1\t00-F-1\t5800\.00\t5000\.00\t600\.00\t/);

  // Paying the net leaves nothing owed anywhere but the tax office.
  await ok('/pagar/compra/pay', { purchase_id: String(id), amount: '104' });
  assert.equal(debe(id), 0);
  assert.equal(saldo(`COAID = '${prov}'`), 0);
  assert.equal(saldo("COAID = '5020710'"), 600);
  // Nothing is left to withhold again, nor to pay (the same post past the
  // two minutes in which it would be the first one's retry).
  q("UPDATE orchestrator_claves SET creada_en = datetime(creada_en, '-121 seconds')");
  let r = await post('/reports/vat-retention/save', { date: hoy, purchase_id: String(id), retention_percent: '75' });
  assert.equal(r.status, 409);

  // Annulled: the voucher's counter-entry, the purchase owes the 12 USD
  // again (the supplier is owed them), the tax office nothing; the row keeps
  // its number, marked.
  const fila = q('SELECT id FROM vat_retention');
  const anulada = await ok('/reports/vat-retention/annul', { id: fila });
  assert.equal(anulada.msg, `Retención IVA ${ret.retention_no} anulada`);
  assert.equal(debe(id), 12);
  assert.equal(saldo(`COAID = '${prov}'`), 600);
  assert.equal(saldo("COAID = '5020710'"), 0);
  assert.equal(q('SELECT retention_no || anulada FROM vat_retention'), ret.retention_no + '1');
  assert.ok(!(await (await c.fetch('/reports/vat-retention/txt?periodo=' + periodo)).text()).includes(ret.retention_no));
  r = await post('/reports/vat-retention/annul', { id: fila });
  assert.equal(r.status, 409);
  assert.equal(saldo("COAID = '5020710'"), 0, 'annulled once');
});

test('an ISLR withholding posts to its own account and cannot withhold more than the purchase owes', async () => {
  const id = await compraUSD('F-2');
  const prov = cuentaProveedor();
  const antes = saldo(`COAID = '${prov}'`);
  // 5 % of the 100 USD base: 5 USD = 250.00 Bs.
  await ok('/reports/islr-retention/save', { retention_no: 'ISLR-1', date: hoy, purchase_id: String(id),
    concept: 'Honorarios Profesionales', retention_percent: '5' });
  assert.equal(q(`SELECT base_amount || '|' || retention_amount || '|' || monto_moneda FROM islr_retention`), '5000|250|5');
  assert.equal(debe(id), 111);
  assert.equal(saldo(`COAID = '${prov}'`), antes - 250);
  assert.equal(saldo("COAID = '5020711'"), 250, 'ISLR retenido por enterar');

  // Paid in full, nothing more can be withheld: the refusal changes nothing.
  await ok('/pagar/compra/pay', { purchase_id: String(id), amount: '111' });
  const r = await post('/reports/islr-retention/save', { retention_no: 'ISLR-2', date: hoy, purchase_id: String(id),
    concept: 'Comisiones', retention_percent: '5' });
  assert.equal(r.status, 400);
  assert.deepEqual(await r.json(), { error: `A la compra #${id} solo le quedan USD 0,00 por pagar; no se puede retener USD 5,00.` });
  assert.equal(num('SELECT COUNT(*) FROM islr_retention'), 1);
  assert.equal(saldo("COAID = '5020711'"), 250);

  await ok('/reports/islr-retention/annul', { id: q('SELECT id FROM islr_retention') });
  assert.equal(debe(id), 5);
  assert.equal(saldo("COAID = '5020711'"), 0);
});
