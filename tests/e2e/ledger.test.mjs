// The general ledger over HTTP: the chart screens, journal vouchers saved,
// approved, reversed and deleted through the write orchestrator, a repeated
// submission answered once, the closed-period guard on every voucher route,
// and a table of bad input that must leave the books untouched.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar } from './pages-support.mjs';

let srv, admin;

before(async () => {
  srv = await startServer();
  admin = await entrar(srv.url, 'admin', 'tovik482');
  // Manual approval, so the approve and reverse routes have work to do.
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
    body: (campos instanceof URLSearchParams ? campos : new URLSearchParams(campos)).toString(),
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
const cuenta = (sql) => sqlite(srv.dir, sql);

test('las pantallas del plan y de comprobantes abren y el árbol tiene las raíces del plan', async () => {
  for (const p of ['/account/coa', '/account/vouchers', '/account/voucher/new', '/account/voucher/new-multi?type=CV']) {
    const r = await admin.fetch(p);
    assert.equal(r.status, 200, p);
    await r.text();
  }
  const page = await (await admin.fetch('/account/voucher/new')).text();
  assert.match(page, /Comprobante de Débito/);
  const arbol = await (await admin.fetch('/account/coa/data')).json();
  // Equity hangs from its head, Patrimonio; the walk-in customer's own
  // account (first-start seed) from Clientes.
  assert.deepEqual(arbol.map((n) => n.id), ['1', '3', '4', '5', '201']);
  const hojas = await (await admin.fetch('/account/heads')).json();
  assert.ok(hojas.some((h) => h.id === 1020101));
  assert.ok(!hojas.some((h) => h.id === 10201));
});

test('un comprobante se guarda, se aprueba, se revierte y una repetición no escribe dos veces', async () => {
  const campos = comprobante([['1020101', '100.10', '0'], ['3010301', '0', '100.10']],
    { Vtype: 'JV', VDate: '2025-06-10', referenceNo: 'E2E-1', Narration: 'Prueba' });
  const a = await json(await postar('/account/voucher/save', campos));
  assert.equal(a.status, 200, JSON.stringify(a.body));
  assert.equal(a.body.msg, 'Comprobante guardado');
  const vno = a.body.vno;
  assert.match(vno, /^JV-\d+$/);
  // The same form again by the same user: the first answer, said to be a
  // repeat, nothing new.
  const b = await json(await postar('/account/voucher/save', campos));
  assert.deepEqual(b.body, { ...a.body, duplicado: true });
  assert.equal(cuenta(`SELECT COUNT(*) FROM acc_vaucher WHERE referenceNo = 'E2E-1'`), '2');

  const ap = await json(await postar(`/account/voucher/approve/${vno}`, {}));
  assert.deepEqual(ap, { status: 200, body: { status: 1, msg: 'Comprobante aprobado', redirect: '/account/vouchers' } });
  assert.equal(cuenta(`SELECT COUNT(*) FROM acc_transaction WHERE VNo = '${vno}'`), '2');
  const rev = await json(await postar(`/account/voucher/reverse/${vno}`, {}));
  assert.equal(rev.body.msg, 'Comprobante revertido');
  assert.equal(cuenta(`SELECT COUNT(*) FROM acc_transaction WHERE VNo = '${vno}'`), '0');
  // A second approval after the reversal is a new command, not an echo.
  assert.equal((await postar(`/account/voucher/approve/${vno}`, {})).status, 200);
  assert.equal(cuenta(`SELECT COUNT(*) FROM acc_transaction WHERE VNo = '${vno}'`), '2');
  // Deleting an approved voucher is refused and deletes nothing.
  const del = await json(await postar(`/account/voucher/delete/${vno}`, {}));
  assert.deepEqual(del, { status: 409, body: { error: `El comprobante ${vno} ya está en el mayor: revérselo antes de eliminarlo` } });
  assert.equal(cuenta(`SELECT COUNT(*) FROM acc_vaucher WHERE VNo = '${vno}'`), '2');
  // The list shows it approved.
  const lista = await (await postar('/account/vouchers/data', { draw: '1', start: '0', length: '10', 'search[value]': vno })).json();
  const fila = lista.data.find((x) => x.vno === vno);
  assert.equal(fila.approved, 1);
  assert.equal(fila.debit, '100.10');
});

test('un mes cerrado rechaza guardar, aprobar y revertir con el mensaje del período', async () => {
  const guardado = await json(await postar('/account/voucher/save',
    comprobante([['1020101', '7', '0'], ['3010301', '0', '7']], { VDate: '2025-03-15' })));
  assert.equal(guardado.status, 200);
  const aprobado = await json(await postar('/account/voucher/save',
    comprobante([['1020101', '8', '0'], ['3010301', '0', '8']], { VDate: '2025-03-16' })));
  assert.equal((await postar(`/account/voucher/approve/${aprobado.body.vno}`, {})).status, 200);
  cuenta("INSERT INTO acc_period_close (period, status, closed_at, closed_by) VALUES ('202503', 'closed', 'x', '1')");
  const MSG = 'el período 202503 está cerrado: reábralo (con motivo) o registre el documento en un período abierto';
  for (const fecha of ['2025-03-31', '2025-03-01 08:00:00', '2025-03-31T23:59:59']) {
    const r = await json(await postar('/account/voucher/save',
      comprobante([['1020101', '9', '0'], ['3010301', '0', '9']], { VDate: fecha })));
    assert.equal(r.status, 409, fecha);
    assert.ok(r.body.error.endsWith(MSG), r.body.error);
  }
  const ap = await json(await postar(`/account/voucher/approve/${guardado.body.vno}`, {}));
  assert.ok(ap.status >= 400 && ap.body.error.endsWith(MSG), JSON.stringify(ap));
  const rv = await json(await postar(`/account/voucher/reverse/${aprobado.body.vno}`, {}));
  assert.ok(rv.status >= 400 && rv.body.error.endsWith(MSG), JSON.stringify(rv));
  assert.equal(cuenta(`SELECT COUNT(*) FROM acc_transaction WHERE VNo = '${aprobado.body.vno}'`), '2');
  cuenta("UPDATE acc_period_close SET status = 'reopened' WHERE period = '202503'");
  assert.equal((await postar(`/account/voucher/approve/${guardado.body.vno}`, {})).status, 200);
});

test('la entrada mala se rechaza con un 4xx en castellano y no toca los libros', async () => {
  const antes = cuenta('SELECT COUNT(*) FROM acc_vaucher') + '/' + cuenta('SELECT COUNT(*) FROM acc_coa');
  const ok = [['1020101', '5', '0'], ['3010301', '0', '5']];
  const casos = [
    ['una sola línea', '/account/voucher/save', comprobante([['1020101', '5', '0']]), /al menos 2 líneas/],
    ['descuadre', '/account/voucher/save', comprobante([['1020101', '100', '0'], ['3010301', '0', '99.99']]),
      /^Débito \(Bs\. 100,00\) y Crédito \(Bs\. 99,99\) no cuadran$/],
    ['importe con letras', '/account/voucher/save', comprobante([['1020101', 'abc', '0'], ['3010301', '0', '5']]),
      /^Línea 1: el importe «abc» no es un número$/],
    ['importe enorme', '/account/voucher/save', comprobante([['1020101', '9'.repeat(400), '0'], ['3010301', '0', '9'.repeat(400)]]),
      /importes deben estar entre 0 y/],
    ['cuenta inexistente', '/account/voucher/save', comprobante([['424242', '5', '0'], ['3010301', '0', '5']]),
      /no existe en el plan de cuentas/],
    ['fecha imposible', '/account/voucher/save', comprobante(ok, { VDate: '2025-02-30' }), /no es una fecha válida/],
    ['narración larga', '/account/voucher/save', comprobante(ok, { Narration: 'x'.repeat(300) }), /a lo sumo 255/],
    ['narración de 1 MB', '/account/voucher/save', comprobante(ok, { Narration: 'x'.repeat(1 << 20) }),
      /supera el tamaño máximo|a lo sumo 255/],
    ['cuenta sin nombre', '/account/coa/save', new URLSearchParams({ HeadName: ' ', PHeadCode: '10201' }), /obligatorio/],
    ['cuenta sin padre', '/account/coa/save', new URLSearchParams({ HeadName: 'X', PHeadCode: 'abc' }), /Cuenta padre no encontrada/],
    ['nombre largo', '/account/coa/save', new URLSearchParams({ HeadName: 'n'.repeat(101), PHeadCode: '10201' }), /a lo sumo 100/],
    ['nombre de 1 MB', '/account/coa/save', new URLSearchParams({ HeadName: 'n'.repeat(1 << 20), PHeadCode: '10201' }),
      /supera el tamaño máximo|a lo sumo 100/],
  ];
  for (const [nombre, ruta, campos, patron] of casos) {
    const r = await json(await postar(ruta, campos));
    assert.ok(r.status >= 400 && r.status < 500, `${nombre}: ${r.status}`);
    assert.match(r.body.error, patron, nombre);
  }
  // Bytes that are not UTF-8, sent raw.
  const crudo = await admin.fetch('/account/voucher/save', {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': admin.cookies.get('kovra_csrf') },
    body: Buffer.concat([Buffer.from('COAID=1020101&COAID=3010301&Debit=5&Debit=0&Credit=0&Credit=5&Narration='),
      Buffer.from([0xff, 0xfe, 0x41])]),
  });
  assert.equal(crudo.status, 400);
  assert.ok((await crudo.json()).error, 'un mensaje de error');
  assert.equal(cuenta('SELECT COUNT(*) FROM acc_vaucher') + '/' + cuenta('SELECT COUNT(*) FROM acc_coa'), antes);
});

test('sin sesión las rutas del libro no se sirven y sin token no se escribe', async () => {
  for (const p of ['/account/coa/data', '/account/heads', '/account/vouchers']) {
    const r = await fetch(srv.url + p, { redirect: 'manual' });
    assert.ok([302, 401, 403].includes(r.status), `${p}: ${r.status}`);
  }
  const r = await admin.fetch('/account/voucher/save', {
    method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: comprobante([['1020101', '5', '0'], ['3010301', '0', '5']]).toString(),
  });
  assert.equal(r.status, 403);
});

test('los estados cuadran y el estado de resultados es la misma página que pérdidas y ganancias', async () => {
  const tb = await admin.fetch('/account/trial-balance?from=2025-01-01&to=2025-12-31');
  assert.equal(tb.status, 200);
  // The page's figures against the approved rows of the year, summed here.
  const html = await tb.text();
  const numero = (ve) => (ve === '-' ? 0 : Number(ve.replaceAll('.', '').replace(',', '.')));
  const cuerpoTabla = html.match(/<tbody>([\s\S]*?)<\/tbody>/)[1];
  const pagina = [...cuerpoTabla.matchAll(/<tr><td>(\d+)<\/td><td>[^<]*<\/td><td class="text-right">([^<]*)<\/td><td class="text-right">([^<]*)<\/td><\/tr>/g)]
    .map(([, cod, d, h]) => `${cod}|${numero(d).toFixed(2)}|${numero(h).toFixed(2)}`).sort();
  const filas = cuenta(`SELECT t.COAID || '|' || printf('%.2f', SUM(COALESCE(t.Debit, 0))) || '|' || printf('%.2f', SUM(COALESCE(t.Credit, 0)))
    FROM acc_transaction t JOIN acc_coa a ON a.HeadCode = t.COAID
    WHERE t.IsAppove IN ('1','yes','Yes','Approved','approved') AND substr(t.VDate, 1, 10) BETWEEN '2025-01-01' AND '2025-12-31'
    GROUP BY t.COAID HAVING SUM(COALESCE(t.Debit, 0)) > 0 OR SUM(COALESCE(t.Credit, 0)) > 0`).split('\n').filter(Boolean).sort();
  assert.ok(filas.length >= 2, 'the earlier tests left approved vouchers in 2025');
  assert.deepEqual(pagina, filas);
  const [debe, haber] = filas.reduce(([d, h], f) => { const [, x, y] = f.split('|'); return [d + Number(x), h + Number(y)]; }, [0, 0]);
  const totales = html.match(/TOTALES<\/th><th class="text-right">([^<]*)<\/th><th class="text-right">([^<]*)<\/th>/);
  assert.deepEqual([numero(totales[1]), numero(totales[2])], [Number(debe.toFixed(2)), Number(haber.toFixed(2))]);
  assert.equal(debe.toFixed(2), haber.toFixed(2), 'the approved rows balance');
  assert.match(html.match(/id="estadoBalance">([\s\S]*?)<\/th>/)[1], /^<span class="label label-success">CUADRADO<\/span>$/);
  const a = await (await admin.fetch('/account/profit-loss?from=2025-01-01&to=2025-12-31')).text();
  const b = await (await admin.fetch('/account/income-statement?from=2025-01-01&to=2025-12-31')).text();
  const cuerpo = (html) => html.match(/<div class="box box-primary" id="estadoResultados">[\s\S]*?UTILIDAD NETA[^<]*/)?.[0];
  assert.ok(cuerpo(a), 'utilidad neta en la página');
  assert.equal(cuerpo(a), cuerpo(b));
  const bs = await (await admin.fetch('/account/balance-sheet?as_of=2025-12-31')).text();
  const m = bs.match(/ACTIVOS ([\d.,-]+) = PASIVOS \+ PATRIMONIO ([\d.,-]+)/);
  assert.ok(m, 'la ecuación del balance');
  assert.equal(m[1], m[2]);
  const mayor = await (await admin.fetch('/account/ledger/data?headcode=1020101&from=2025-01-01&to=2025-12-31')).json();
  assert.ok(mayor.data.length > 0);
  assert.equal((await admin.fetch('/account/trial-balance?from=2025-02-30')).status, 400);
});

test('cerrar un mes bloquea los comprobantes; reabrirlo con motivo los deja pasar y queda auditado', async () => {
  const g = await json(await postar('/account/voucher/save',
    comprobante([['1020101', '11', '0'], ['3010301', '0', '11']], { VDate: '2025-08-05' })));
  assert.equal((await postar(`/account/voucher/approve/${g.body.vno}`, {})).status, 200);
  const revision = await (await admin.fetch('/accounting/periods/check?period=202508')).json();
  assert.equal(revision.can_close, true, JSON.stringify(revision));
  const c = await json(await postar('/accounting/periods/close', { period: '202508' }));
  assert.deepEqual(c, { status: 200, body: { status: 1, msg: 'Período 202508 cerrado' } });
  const r = await json(await postar('/account/voucher/save',
    comprobante([['1020101', '3', '0'], ['3010301', '0', '3']], { VDate: '2025-08-20' })));
  assert.equal(r.status, 409);
  assert.match(r.body.error, /el período 202508 está cerrado/);
  const sin = await json(await postar('/accounting/periods/reopen', { period: '202508', reason: '' }));
  assert.deepEqual(sin.body, { error: 'reabrir un período cerrado exige un motivo' });
  assert.equal((await postar('/accounting/periods/reopen', { period: '202508', reason: 'falta una factura' })).status, 200);
  assert.equal((await postar('/account/voucher/save',
    comprobante([['1020101', '3', '0'], ['3010301', '0', '3']], { VDate: '2025-08-20' }))).status, 200);
  const auditoria = cuenta("SELECT group_concat(action, ',') FROM (SELECT action FROM audit_log WHERE record_id = '202508' " +
    "AND action IN ('close_period','reopen_period') ORDER BY id)");
  assert.equal(auditoria, 'close_period,reopen_period');
  assert.match(cuenta("SELECT new_value FROM audit_log WHERE action = 'reopen_period'"), /falta una factura/);
  const pagina = await admin.fetch('/accounting/periods');
  assert.equal(pagina.status, 200);
  assert.match(await pagina.text(), /Reabierto/);
});

test('catálogo: el plan propio rechaza CONASEV, la siembra respeta los nombres de la empresa y el estado sale en CSV', async () => {
  const ap = await json(await postar('/account/coa/catalog/apply-conasev', { confirm: 'si' }));
  assert.equal(ap.status, 409);
  assert.match(ap.body.error, /^no se puede aplicar CONASEV: la empresa ya tiene \d+ cuentas propias/);
  assert.equal((await json(await postar('/account/coa/catalog/apply-conasev', {}))).body.error, 'Debe confirmar la carga del catálogo');
  const lista = await (await admin.fetch('/conasev/list')).json();
  assert.equal(lista.count, 8);
  assert.equal(lista.accounts[0].orden, '01');
  const siembra = await json(await postar('/conasev/seed', {}));
  assert.equal(siembra.status, 200);
  // 101 and 102 are the company's own accounts (non-current and current assets).
  assert.deepEqual(siembra.body.collisions, ['101: "Activo no corriente" (del sistema) vs "Caja" (CONASEV)',
    '102: "Activo corriente" (del sistema) vs "Fondos fijos" (CONASEV)']);
  assert.equal(cuenta("SELECT HeadName FROM acc_coa WHERE HeadCode = 101"), 'Activo no corriente');
  const datos = await (await admin.fetch('/conasev/data')).json();
  assert.equal(datos.count, siembra.body.inserted);
  const csv = await admin.fetch('/conasev/status?format=csv');
  assert.match(csv.headers.get('content-type'), /^text\/csv/);
  assert.match(csv.headers.get('content-disposition'), /conasev_status\.csv/);
  const texto = await csv.text();
  assert.match(texto, /^Método,Valor\nCatálogo,propio\n/);
  assert.match(texto, /Colisiones,2\n/);
  const inspeccion = await (await admin.fetch('/account/coa/catalog/inspect')).json();
  assert.equal(inspeccion.collision_count, 2);
  const propio = await json(await postar('/account/coa/catalog/use-own', {}));
  assert.equal(propio.body.msg, 'La empresa usará su propia codificación');
  const pagina = await (await admin.fetch('/account/coa/catalog')).text();
  assert.match(pagina, /Codificación propia de la empresa/);
});
