// Ledger faults an accountant meets over HTTP: a repeated voucher told from
// a new identical one by the page's one-time value, lines on group or
// inactive accounts refused, a balance sheet that balances while an earlier
// year is still open, and a pending voucher without a second description
// that approves at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';

let srv, admin;

before(async () => {
  srv = await startServer();
  sqlite(srv.dir, 'UPDATE web_setting SET is_autoapprove_v = 0');
  await srv.stop('SIGTERM', { keepDir: true });
  srv = await startServer({ dir: srv.dir });
  admin = await entrar(srv.url, 'admin', 'tovik482');
});
after(async () => { await srv?.stop(); });

function postar(path, campos) {
  return admin.fetch(path, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': admin.cookies.get('kovra_csrf') },
    body: new URLSearchParams(campos).toString(),
  });
}
async function json(res) { return { status: res.status, body: await res.json() }; }
function comprobante(lineas, extra = {}) {
  const p = new URLSearchParams(extra);
  for (const [cuenta, debe, haber] of lineas) {
    p.append('COAID', cuenta);
    p.append('Debit', debe);
    p.append('Credit', haber);
  }
  return p;
}
const q = (sql) => sqlite(srv.dir, sql);

test('un comprobante idéntico con otro valor de un solo uso es un comprobante nuevo; el mismo valor, el mismo', async () => {
  const lineas = [['1020101', '45.50', '0'], ['3010301', '0', '45.50']];
  const base = { Vtype: 'JV', VDate: '2025-08-04', referenceNo: 'UNAVEZ', Narration: 'Caja' };
  const filas = () => q(`SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = 'UNAVEZ'`);
  // The same submission twice (a double click): one voucher, the same answer.
  const a = await json(await postar('/account/voucher/save', comprobante(lineas, { ...base, form_unavez: 'u1' })));
  assert.equal(a.status, 200, JSON.stringify(a.body));
  const a2 = await json(await postar('/account/voucher/save', comprobante(lineas, { ...base, form_unavez: 'u1' })));
  assert.deepEqual(a2, { ...a, body: { ...a.body, duplicado: true } });
  assert.equal(filas(), '1');
  // The page took a fresh value after the save: the same lines are a new voucher.
  const b = await json(await postar('/account/voucher/save', comprobante(lineas, { ...base, form_unavez: 'u2' })));
  assert.equal(b.status, 200);
  assert.notEqual(b.body.vno, a.body.vno);
  assert.equal(filas(), '2');
  // Without the value (the JSON API, older clients) the key is the form
  // alone, as before: a repeat is answered with the first result.
  const c = await json(await postar('/account/voucher/save', comprobante(lineas, base)));
  const c2 = await json(await postar('/account/voucher/save', comprobante(lineas, base)));
  assert.deepEqual(c2, { ...c, body: { ...c.body, duplicado: true } });
  assert.equal(filas(), '3');
});

test('una cuenta nueva enviada dos veces con el mismo valor de un solo uso se crea una vez', async () => {
  const nuevas = () => q(`SELECT COUNT(*) FROM acc_coa WHERE HeadName = 'Caja UNAVEZ'`);
  const campos = { HeadName: 'Caja UNAVEZ', PHeadCode: '10201', IsTransaction: '1' };
  const a = await json(await postar('/account/coa/save', { ...campos, form_unavez: 'c1' }));
  assert.equal(a.status, 200, JSON.stringify(a.body));
  const a2 = await json(await postar('/account/coa/save', { ...campos, form_unavez: 'c1' }));
  assert.deepEqual(a2, { ...a, body: { ...a.body, duplicado: true } });
  assert.equal(nuevas(), '1');
  assert.equal((await postar('/account/coa/save', { ...campos, form_unavez: 'c2' })).status, 200);
  assert.equal(nuevas(), '2');
  // Without the value every save is a new account, as before.
  assert.equal((await postar('/account/coa/save', campos)).status, 200);
  assert.equal(nuevas(), '3');
});

test('una línea a una cuenta de grupo o inactiva se rechaza y los libros no cambian', async () => {
  q('UPDATE acc_coa SET IsActive = 0 WHERE HeadCode = 1020102');
  const antes = q('SELECT COUNT(*) FROM acc_vaucher');
  const casos = [
    [[['301', '10', '0'], ['3010301', '0', '10']],
      'Línea 1: la cuenta 301 (Ingresos operacionales) agrupa otras cuentas: registre el movimiento en una de sus subcuentas'],
    [[['1020101', '10', '0'], ['1020102', '0', '10']],
      'Línea 2: la cuenta 1020102 (Caja chica) está inactiva: actívela o use otra cuenta'],
  ];
  for (const [lineas, error] of casos) {
    const r = await json(await postar('/account/voucher/save', comprobante(lineas, { VDate: '2025-08-05' })));
    assert.deepEqual(r, { status: 400, body: { error } });
  }
  assert.equal(q('SELECT COUNT(*) FROM acc_vaucher'), antes);
  q('UPDATE acc_coa SET IsActive = 1 WHERE HeadCode = 1020102');
});

test('el balance general cuadra con el resultado de un año anterior aún sin cerrar', async () => {
  // 2024: sales 500 against cash, expense 120 from cash; no closing voucher.
  // 2025: sales 200. On 2025-12-31: cash 580 = earlier years 380 + the year's 200.
  for (const [lineas, fecha] of [
    [[['1020101', '500', '0'], ['3010301', '0', '500']], '2024-04-10'],
    [[['4021401', '120', '0'], ['1020101', '0', '120']], '2024-09-10'],
    [[['1020101', '200', '0'], ['3010301', '0', '200']], '2025-02-10'],
  ]) {
    const r = await json(await postar('/account/voucher/save', comprobante(lineas, { VDate: fecha, referenceNo: 'BG' })));
    assert.equal(r.status, 200, JSON.stringify(r.body));
    assert.equal((await postar(`/account/voucher/approve/${r.body.vno}`, {})).status, 200);
  }
  // Everything else this file posted is dated in 2025 and balanced: take it out of the picture.
  q(`DELETE FROM acc_transaction WHERE referenceNo IS NOT 'BG'`);
  const pagina = await (await admin.fetch('/account/balance-sheet?as_of=2025-12-31')).text();
  assert.match(pagina, /Resultados de ejercicios anteriores[\s\S]*?380,00/);
  assert.match(pagina, /Resultado del ejercicio[\s\S]*?200,00/);
  assert.ok(pagina.indexOf('Resultados de ejercicios anteriores') < pagina.indexOf('Resultado del ejercicio'));
  assert.match(pagina, /ACTIVOS\s*580,00\s*=\s*PASIVOS \+ PATRIMONIO\s*580,00/);
});

test('un comprobante pendiente sin segunda descripción se aprueba al primer intento', async () => {
  const r = await json(await postar('/account/voucher/save',
    comprobante([['1020101', '3', '0'], ['3010301', '0', '3']], { VDate: '2025-08-06' })));
  q(`UPDATE acc_vaucher SET ledgerComment = NULL WHERE VNo = '${r.body.vno}'`);
  const ap = await json(await postar(`/account/voucher/approve/${r.body.vno}`, {}));
  assert.equal(ap.status, 200, JSON.stringify(ap.body));
  assert.equal(q(`SELECT COUNT(*) FROM acc_transaction WHERE VNo = '${r.body.vno}' AND ledgerComment = '0'`), '2');
});
