// Withholding vouchers saved once per page submission, ISLR voucher numbers
// unique per supplier, and the calendar-date check of the fiscal inputs
// (years before 1900 and impossible days refused, nothing stored).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { huellaBD } from './bad-input.mjs';

let srv, admin;
const q = (sql) => sqlite(srv.dir, sql);

before(async () => {
  srv = await startServer();
  admin = await entrar(srv.url, 'admin', 'tovik482');
  q(`INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif, email_address, emailnumber)
       VALUES (501, 'Papelera Sur', '', 1, 'J300000010', 'pagos@papelera.ve', NULL),
              (502, 'Tintas Lara', '', 1, 'J300000029', 'cobros@tintas.ve', NULL);
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
     INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, total_vat_amnt, purchase_date,
       status, payment_type, control_no, document_kind, due_amount)
       SELECT 9000 + i, 'F-' || i, CASE WHEN i > 15 THEN 502 ELSE 501 END, 1160, 160, '2026-05-01', 1, 1, '00-' || i,
         'factura', 1160 FROM n;`);
});
after(async () => { await srv?.stop(); });

function postar(ruta, campos) {
  return admin.fetch(ruta, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': admin.cookies.get('kovra_csrf'),
      accept: 'application/json' },
    body: new URLSearchParams(campos).toString(),
  });
}
async function respuesta(ruta, campos) {
  const r = await postar(ruta, campos);
  return { status: r.status, body: await r.text() };
}

// Each withholding is made on a purchase of the supplier (9001 … 9015 are
// Papelera Sur's, 9016 … 9020 Tintas Lara's), and a purchase takes one VAT
// withholding.
const IVA = { date: '2026-05-04', purchase_id: '9001', base_amount: '1000', vat_amount: '160',
  retention_percent: '75', action: 'save' };
const ISLR = { retention_no: 'ISLR-77', date: '2026-05-04', purchase_id: '9010', concept: 'Comisiones',
  base_amount: '1000', retention_percent: '5', action: 'save' };

// For each save: the same submission twice is one voucher, the second answer
// the first one's marked "duplicado"; a new one-time value with the same data is a second voucher (VAT)
// and, without the value, every post is saved as before.
test('a withholding submission sent twice is saved once; a new submission is a new voucher', async () => {
  // The first answer's very text (members and their order), which pages
  // and scripts read; a repeat is that text with the mark first.
  const casos = [
    { ruta: '/reports/vat-retention/save', tabla: 'vat_retention', cuerpo: IVA, otro: { ...IVA, purchase_id: '9002' },
      texto: /^\{"msg":"Retención IVA 20260500000001 registrada","redirect":"\/reports\/vat-retention","retention_no":"20260500000001","status":1,"voucher":"JV-\d+"\}$/ },
    // The ISLR number is the user's: a second voucher needs its own number.
    { ruta: '/reports/islr-retention/save', tabla: 'islr_retention', cuerpo: ISLR, otro: { ...ISLR, retention_no: 'ISLR-78' },
      texto: /^\{"msg":"Retención ISLR guardada","redirect":"\/reports\/islr-retention","status":1,"voucher":"JV-\d+"\}$/ },
  ];
  for (const c of casos) {
    const contar = () => Number(q(`SELECT COUNT(*) FROM ${c.tabla}`));
    const antes = contar();
    const primera = await respuesta(c.ruta, { ...c.cuerpo, form_unavez: 'u-1' });
    assert.equal(primera.status, 200, primera.body);
    const segunda = await respuesta(c.ruta, { ...c.cuerpo, form_unavez: 'u-1' });
    assert.equal(segunda.status, 200, segunda.body);
    assert.match(primera.body, c.texto);
    assert.equal(segunda.body, '{"duplicado":true,' + primera.body.slice(1),
      `${c.ruta}: the resent submission gets the first answer, marked as a repeat`);
    assert.equal(contar(), antes + 1, `${c.ruta}: one voucher for one submission`);

    const nueva = await respuesta(c.ruta, { ...c.otro, form_unavez: 'u-2' });
    assert.equal(nueva.status, 200, nueva.body);
    assert.equal(contar(), antes + 2, `${c.ruta}: a new submission is a new voucher`);
  }
  // A double click: both posts at once are still one voucher.
  const doble = await Promise.all([1, 2].map(() => respuesta('/reports/vat-retention/save',
    { ...IVA, purchase_id: '9003', form_unavez: 'u-3' })));
  assert.equal(doble[0].status, 200, doble[0].body);
  assert.equal(doble[1].status, 200, doble[1].body);
  const sinMarca = ({ duplicado, ...resto }) => resto;
  const [a, b] = doble.map((d) => JSON.parse(d.body));
  assert.deepEqual(sinMarca(b), sinMarca(a));
  assert.equal([a, b].filter((x) => x.duplicado === true).length, 1, 'the later of the two is answered as a repeat');
  // VAT numbers: consecutive, the resends consumed none.
  assert.equal(q(`SELECT group_concat(retention_no, ',') FROM vat_retention ORDER BY id`),
    '20260500000001,20260500000002,20260500000003');
  // Without the value (scripts, the API) a post is a voucher; the same post
  // again within the retry window is its first answer, and after it is
  // refused: its purchase is withheld already.
  const sinValor = { ...IVA, purchase_id: '9004' };
  const primera = await postar('/reports/vat-retention/save', sinValor);
  assert.equal(primera.status, 200);
  const cuerpo = await primera.json();
  const repetida = await postar('/reports/vat-retention/save', sinValor);
  assert.deepEqual([repetida.status, await repetida.json()], [200, { ...cuerpo, duplicado: true }]);
  q("UPDATE orchestrator_claves SET creada_en = datetime(creada_en, '-121 seconds')");
  const otra = await postar('/reports/vat-retention/save', sinValor);
  assert.equal(otra.status, 409);
  assert.deepEqual(await otra.json(), { error: 'La compra #9004 ya tiene la retención de IVA 20260500000004.' });
  assert.equal(q(`SELECT COUNT(*) FROM vat_retention WHERE purchase_id = 9004`), '1');
});

// An annulment resent with its one-time value is answered as the first one
// (marked "duplicado"), one counter-entry; a new annulment of the same
// voucher is refused, it is annulled already.
test('a withholding annulment sent twice is annulled once', async () => {
  for (const [ruta, anular, tabla, cuerpo] of [
    ['/reports/vat-retention/save', '/reports/vat-retention/annul', 'vat_retention', { ...IVA, purchase_id: '9007' }],
    ['/reports/islr-retention/save', '/reports/islr-retention/annul', 'islr_retention', { ...ISLR, purchase_id: '9008', retention_no: 'ISLR-A1' }],
  ]) {
    assert.equal((await postar(ruta, cuerpo)).status, 200, ruta);
    const id = q(`SELECT MAX(id) FROM ${tabla}`);
    const primera = await respuesta(anular, { id, form_unavez: `anular-${tabla}` });
    assert.equal(primera.status, 200, primera.body);
    const otra = await respuesta(anular, { id, form_unavez: `anular-${tabla}` });
    assert.equal(otra.status, 200, otra.body);
    assert.deepEqual(JSON.parse(otra.body), { ...JSON.parse(primera.body), duplicado: true }, anular);
    const nueva = await respuesta(anular, { id, form_unavez: `anular-${tabla}-2` });
    assert.equal(nueva.status, 409, nueva.body);
    assert.match(JSON.parse(nueva.body).error, /ya está anulada/);
    assert.equal(q(`SELECT anulada FROM ${tabla} WHERE id = ${id}`), '1');
  }
});

test('an ISLR voucher number already typed for the supplier is refused; another supplier may use it', async () => {
  const base = { ...ISLR, retention_no: 'RET-500', date: '2026-06-01' };
  assert.equal((await postar('/reports/islr-retention/save', base)).status, 200);
  // The single writer keeps its own record of each refused command.
  const antes = huellaBD(srv.dir, ['orquestador_fallos']);
  for (const numero of ['RET-500', ' RET-500 ']) {
    const r = await postar('/reports/islr-retention/save', { ...base, retention_no: numero, base_amount: '20' });
    assert.equal(r.status, 409, numero);
    assert.deepEqual(await r.json(), { error: 'El comprobante RET-500 ya está registrado para este proveedor.' });
  }
  assert.equal(huellaBD(srv.dir, ['orquestador_fallos']), antes, 'nothing stored');
  assert.equal((await postar('/reports/islr-retention/save', { ...base, purchase_id: '9016' })).status, 200);
  assert.equal(q(`SELECT COUNT(*) FROM islr_retention WHERE retention_no = 'RET-500'`), '2');
  const xml = await (await admin.fetch('/reports/islr-retention/txt?periodo=202606')).text();
  assert.equal(xml.match(/<NumeroFactura>RET-500</g).length, 2, 'one line per supplier in the declared file');
});

test('dates before 1900 or not in the calendar are refused by the fiscal saves and nothing is stored', async () => {
  const malas = ['0000-01-01', '0000-00-00', '1899-12-31', '2026-02-29', '2026-04-31', '2026-13-01'];
  const rutas = [
    { ruta: '/reports/vat-retention/save', cuerpo: (d) => ({ ...IVA, purchase_id: '9005', date: d }) },
    { ruta: '/reports/islr-retention/save', cuerpo: (d) => ({ ...ISLR, retention_no: 'D-' + d, date: d }) },
    { ruta: '/settings/tasas/bcv', cuerpo: (d) => ({ date: d, rate: '36.5', currency: 'USD' }) },
    { ruta: '/settings/tasas/paralelo', cuerpo: (d) => ({ date: d, rate: '40', currency: 'USD' }) },
    { ruta: '/settings/exchange-rate/save', cuerpo: (d) => ({ date: d, rate: '36.5', currency: 'USD' }) },
  ];
  const antes = huellaBD(srv.dir);
  for (const { ruta, cuerpo } of rutas)
    for (const d of malas) {
      const r = await postar(ruta, cuerpo(d));
      assert.equal(r.status, 400, `${ruta} ${d}`);
      assert.match((await r.json()).error, /fecha/i, `${ruta} ${d}`);
    }
  assert.equal(huellaBD(srv.dir), antes);
  // Leap day and the first valid year pass.
  assert.equal((await postar('/settings/tasas/bcv', { date: '2024-02-29', rate: '36.5', currency: 'USD' })).status, 200);
  assert.equal((await postar('/reports/vat-retention/save', { ...IVA, purchase_id: '9005', date: '1900-01-01' })).status, 200);
});
