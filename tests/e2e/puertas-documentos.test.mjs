// One document, every door that offers it: the page's form, the JSON API, an
// agent's task run (the tool loop against a scripted model gateway), an MCP
// client (the SDK's own) and the till, each on a server of its own started
// from the same seed, leave the same rows in every table: ids, times, the
// acting user and the rows of the door itself (its audit, its session, its
// run) aside. The products carry VAT (16 %, 8 % and an exempt one), so a door
// that forgot the product's VAT, the currency or the day's rate shows here.
//
// The table is documents × doors: a row names a document, how each door
// sends it, and the doors that offer it. Other acts (collections, vouchers,
// purchases) join it as rows of their own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { TABLAS_DEL_MARCO } from './bad-input.mjs';
import { certificadoLocal, startFakeGateway, startFakeDoH } from './fakes/pasarela_ia.mjs';
import { agenteConToken, conectarMCP, guion, llamarMCP } from './ai-tools-support.mjs';
import { Caja, md5, sembrarCajeros, sucursalConClaves } from './pos-support.mjs';

const TASA = 50;
const CLAVE_API = 'kovra2_api_' + '5d'.repeat(32);

// The products, their VAT rate and price: what the till sells at, and what
// the page's script takes when a product is picked.
const PRODUCTOS = { P16: { iva: 16, precio: 10 }, P8: { iva: 8, precio: 20 }, PEX: { iva: 0, precio: 5 } };

let gw, cf, gg, certs, dirCerts;

before(async () => {
  dirCerts = tempDir('kovra2-puertas-doc-');
  certs = certificadoLocal(dirCerts);
  gw = await startFakeGateway(certs);
  cf = await startFakeDoH(certs, 'cloudflare');
  gg = await startFakeDoH(certs, 'google');
});
after(async () => {
  await gw?.close(); await cf?.close(); await gg?.close();
  if (dirCerts) rmSync(dirCerts, { recursive: true, force: true });
});

// ---------------------------------------------------------------- a server of one door

// A server with the seed every door starts from: customer 7, the three
// products with 100 units each, the day's rate, an API key of user 70.
async function servidor() {
  const srv = await startServer({ env: { KOVRA2_CA_FILE: certs.cert, KOVRA2_AI_URL: gw.url, KOVRA2_DOH_CLOUDFLARE: cf.plantilla,
    KOVRA2_DOH_GOOGLE: gg.plantilla } });
  const q = (sql) => sqlite(srv.dir, sql);
  const hoy = q("SELECT date('now', 'localtime')");
  const hash = createHash('sha256').update(CLAVE_API).digest('hex');
  q(`INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo)
       VALUES (7, 'Ana Pérez', '', 1, 'V12345678', 'cedula');
     INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Ana Pérez', 7, 1);
     ${Object.entries(PRODUCTOS).map(([codigo, p], i) => `
     INSERT INTO product_information (id, product_id, product_name, unit, price, cost, status, item_type, product_vat, tax)
       VALUES (${i + 1}, '${codigo}', 'Producto ${codigo}', 'und', '${p.precio}', ${p.precio / 2}, 1, 'venta', ${p.iva}, ${p.iva});
     INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, unit_cost, reference_type, reference_id,
       reference_no, date, is_posted, posted_at, created_at)
       VALUES ('purchase', ${i + 1}, 'WH-MAIN', 100, ${p.precio / 2}, 'purchase', 1, 'PUR-1', '2026-01-02', 1, '2026-01-02 00:00:00', '2026-01-02 00:00:00');`).join('')}
     INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) VALUES ('${hoy}', 'USD', 'BCV', ${TASA}, ${TASA}, 0);
     INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('70', 'API', 'integrador', 1, 1);
     INSERT INTO user_login (user_id, username, user_type, status) VALUES ('70', 'integrador', 1, 1);
     INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('70', 'integrador', '${hash}');`);
  const c = await entrarComo(srv.url);
  return { srv, c, q };
}

// ---------------------------------------------------------------- how each door sends an invoice

const r2 = (x) => Math.sign(x) * Math.floor(Math.abs(x) * 100 + 0.5 + 1e-9) / 100;
const f2 = (x) => r2(x).toFixed(2);

// The page's form as its script fills it: each line with its product's VAT
// rate and the amounts worked out, the totals, the sale type and currency.
function formularioPagina(d) {
  const f = new URLSearchParams();
  f.set('customer_id', String(d.cliente));
  f.set('sale_type', d.tipo);
  f.set('currency_code', d.moneda ?? 'VES');
  let sub = 0, iva = 0;
  for (const [codigo, cant, precio] of d.lineas) {
    const total = r2(cant * precio), v = r2(total * PRODUCTOS[codigo].iva / 100);
    f.append('product_id', codigo); f.append('product_quantity', String(cant)); f.append('product_rate', f2(precio));
    f.append('discount', '0.00'); f.append('discountvalue', '0.00'); f.append('vatpercent', f2(PRODUCTOS[codigo].iva));
    f.append('vatvalue', f2(v)); f.append('total_price', f2(total)); f.append('desc', d.conNombre ? `Producto ${codigo}` : '');
    sub += total; iva += v;
  }
  f.set('invoice_discount', '0.00'); f.set('shipping_cost', '0.00'); f.set('total_discount', '0.00');
  f.set('total_vat_amnt', f2(iva)); f.set('total_tax', '0.00'); f.set('grand_total_price', f2(r2(sub) + r2(iva)));
  for (const [metodo, monto] of d.pagos ?? []) {
    f.append('multipaytype', '1'); f.append('pay_method', metodo); f.append('pamount_by_method', f2(monto));
  }
  return f;
}

async function porPagina({ c }, d) {
  const r = await enviar(c, { path: '/invoice/save', body: formularioPagina(d).toString(),
    headers: { 'content-type': 'application/x-www-form-urlencoded' } });
  const b = await r.json();
  assert.equal(r.status, 200, JSON.stringify(b));
  return b.invoice_id;
}

async function api(srv, ruta, cuerpo, cabeceras = {}) {
  const r = await fetch(srv.url + ruta, { method: 'POST', body: JSON.stringify(cuerpo),
    headers: { authorization: `Bearer ${CLAVE_API}`, 'content-type': 'application/json', ...cabeceras } });
  return { http: r.status, ...(await r.json()) };
}

// The API's body names the lines alone: the VAT, the totals and the rate
// are the invoice's defaults.
const cuerpoAPI = (d) => ({ cliente_id: String(d.cliente), tipo_venta: d.tipo, moneda: d.moneda ?? '',
  lineas: d.lineas.map(([producto, cantidad, precio]) => ({ producto, cantidad: String(cantidad), precio: f2(precio) })) });

async function porAPI({ srv }, d) {
  const r = await api(srv, '/api/v1/facturas', cuerpoAPI(d));
  assert.equal(r.http, 200, JSON.stringify(r));
  return r.invoice_id;
}

const articulos = (d) => d.lineas.map(([product_id, quantity, rate]) => ({ product_id, quantity, rate }));

// An agent's task run: the draft of the document's lines, then its posting
// (a sale on credit, the posting tool's own).
async function porTarea(ctx, d) {
  const agente = await agenteConToken(ctx.c, ctx.srv.dir, 'Puertas', { operador: '1', crear: ['new_invoice', 'manage_invoice'] });
  const post = async (path, form) => (await enviar(ctx.c, { path, form })).json();
  const nombre = `facturas-${ctx.srv.port}`;
  gw.guiones[nombre] = guion([
    () => ['invoice_create_draft', { customer_id: d.cliente, items: articulos(d), currency_code: d.moneda ?? '' }],
    ([b]) => ['invoice_post', { draft_id: b.draft_id }],
  ]);
  await post('/ai/settings/save', { api_key: `sk-prueba-${nombre}` });
  const t = (await post('/ai/tasks/save', { agent_id: String(agente.id), name: nombre, instructions: 'Hágalo.', schedule_type: 'manual' })).id;
  const r = await post(`/ai/tasks/run/${t}`);
  assert.equal(r.status, 1, JSON.stringify(r));
  const salidas = JSON.parse(ctx.q(`SELECT steps FROM ai_task_run WHERE id = ${r.run_id}`)).filter((p) => p.type === 'tool').map((p) => JSON.parse(p.output));
  assert.equal(salidas[1]?.status, 'ok', JSON.stringify(salidas));
  return salidas[1].invoice_id;
}

async function porMCP(ctx, d) {
  const agente = await agenteConToken(ctx.c, ctx.srv.dir, 'PuertasMCP', { operador: '1', crear: ['new_invoice', 'manage_invoice'] });
  const mcp = await conectarMCP(ctx.srv, agente.token);
  try {
    const b = await llamarMCP(mcp, 'invoice_create_draft', { customer_id: d.cliente, items: articulos(d), currency_code: d.moneda ?? '' });
    assert.equal(b.status, 'ok', JSON.stringify(b));
    const p = await llamarMCP(mcp, 'invoice_post', { draft_id: b.draft_id });
    assert.equal(p.status, 'ok', JSON.stringify(p));
    return p.invoice_id;
  } finally {
    await mcp.close();
  }
}

// The till: the cashier's sale of the lines at the catalogue's prices,
// paid with the payments.
async function porCaja(ctx, d) {
  sembrarCajeros(ctx.srv.dir);
  const { claves } = await sucursalConClaves(ctx.c, 'PUE', ['T1']);
  const caja = new Caja(ctx.srv.url);
  assert.equal((await caja.entrar({ terminal_id: 'T1', api_key: claves.T1 })).status, 200);
  const r = await caja.json('/api/pos/checkout', { items: d.lineas.map(([product_id, quantity]) => ({ product_id, quantity })),
    payments: d.pagos.map(([method, amount]) => ({ method, amount })) });
  assert.equal(r.status, 200, JSON.stringify(r.data));
  return r.data.invoice_id;
}

const PUERTAS = { pagina: porPagina, api: porAPI, tarea: porTarea, mcp: porMCP, caja: porCaja };

// ---------------------------------------------------------------- what the rows show

// Tables of the doors themselves (the request chain, the write path's
// bookkeeping, sessions, the AI side's runs and tools, the till's and the
// API's own ledgers and keys, the users and roles a door needs).
const DE_LA_PUERTA = /^(orchestrator_|orquestador_|ai_|mcp_|pos_|api_|audit_|branches$|cash_session|users$|user_|sec_|role_permission|unavez|web_setting_history|ajustes_sello$|dashboard_conteo$)/;
// Columns of the moment or of who acted: the clock, the acting user, random
// codes and row ids.
const DEL_MOMENTO = /^(id|ID|invoice_details_id)$|(_at|At|CreateDate|UpdateDate|updatedDate|updated_date|created_date|create_date|createdate|approvedDate|emission_time|_time)$|(^|_)(by|By)$|^(CreateBy|UpdateBy|approvedBy|sales_by|created_by|approved_by|user_id|userID)$/;
// Random marks by table: a valuation point's mark only tells two readings of
// the stock cache apart.
const MARCAS = { kardex_punto: ['marca'] };
// Columns that hold an invoice's row id, read as its number.
const REFERENCIAS = {
  invoice_details: ['invoice_id'], invoice_payment_summary: ['invoice_id'], invoice_voucher: ['invoice_row_id'],
  credit_note: ['invoice_id'], debit_note: ['invoice_id'], exchange_rate_audit: ['invoice_id'],
};

function tablasYColumnas(db) {
  const out = new Map();
  const filas = execFileSync('sqlite3', ['-cmd', '.timeout 10000', '-separator', '\t', db,
    "SELECT m.name, p.name FROM sqlite_master m JOIN pragma_table_info(m.name) p WHERE m.type = 'table' ORDER BY m.name, p.cid"],
  { encoding: 'utf8', maxBuffer: 64 << 20 }).split('\n').filter(Boolean);
  for (const f of filas) {
    const [t, c] = f.split('\t');
    if (!out.has(t)) out.set(t, []);
    out.get(t).push(c);
  }
  return out;
}

// Every row of every table but the doors' own, as the act left it:
// { table: [row, ...] } with the columns of the moment left out, an
// invoice's row id replaced by its number, the rows sorted.
function filas(dir, { sinColumnas = {} } = {}) {
  const db = join(dir, 'data', 'empresa.sqlite3');
  const omitir = new Set(TABLAS_DEL_MARCO);
  const tablas = [...tablasYColumnas(db)].filter(([t]) => !omitir.has(t) && !DE_LA_PUERTA.test(t) && !t.startsWith('sqlite_'));
  const consulta = tablas.map(([t, cols]) => {
    const partes = [];
    for (let i = 0; i < cols.length; i += 50)
      partes.push(`json_object(${cols.slice(i, i + 50).map((c) => `'${c}', "${c}"`).join(', ')})`);
    const fila = partes.reduce((a, b) => `json_patch(${a}, ${b})`);
    return `SELECT '${t}' || char(9) || COALESCE((SELECT json_group_array(json(${fila})) FROM "${t}"), '[]');`;
  }).join('\n');
  const texto = execFileSync('sqlite3', ['-cmd', '.timeout 10000', db], { input: consulta, encoding: 'utf8', maxBuffer: 256 << 20 });
  const crudo = Object.fromEntries(texto.split('\n').filter(Boolean).map((l) => {
    const i = l.indexOf('\t');
    return [l.slice(0, i), JSON.parse(l.slice(i + 1))];
  }));
  const numero = new Map((crudo.invoice ?? []).map((f) => [String(f.id), `factura ${f.invoice}`]));
  const out = {};
  for (const [t, rows] of Object.entries(crudo)) {
    if (!rows.length) continue;
    out[t] = rows.map((f) => {
      const g = {};
      for (const [k, v] of Object.entries(f)) {
        if (DEL_MOMENTO.test(k) || (sinColumnas[t] ?? []).includes(k) || (MARCAS[t] ?? []).includes(k)) continue;
        g[k] = (REFERENCIAS[t] ?? []).includes(k) ? numero.get(String(v)) ?? v : v;
      }
      if (t === 'stock_movement' && f.reference_type === 'invoice') {
        g.reference_id = numero.get(String(f.reference_id)) ?? f.reference_id;
        g.reference_no = numero.get(String(f.reference_no).replace(/^INV-/, '')) ?? f.reference_no;
      }
      return JSON.stringify(g);
    }).sort();
  }
  return out;
}

// Where two doors' rows part: the tables whose rows differ, with them.
function diferencias(a, b) {
  const out = {};
  for (const t of new Set([...Object.keys(a), ...Object.keys(b)])) {
    const x = a[t] ?? [], y = b[t] ?? [];
    if (JSON.stringify(x) !== JSON.stringify(y)) out[t] = { solo_primera: x.filter((f) => !y.includes(f)), solo_segunda: y.filter((f) => !x.includes(f)) };
  }
  return out;
}

// ---------------------------------------------------------------- the table

// 16 % × 2 at 10 = 20 + 3.20, 8 % × 1 at 20 = 20 + 1.60, exempt 3 at 5 = 15:
// base 55, VAT 4.80, total 59.80.
const TRES_TASAS = [['P16', 2, 10], ['P8', 1, 20], ['PEX', 3, 5]];

const DOCUMENTOS = [
  { nombre: 'una factura a crédito con renglones al 16 %, al 8 % y exentos', cliente: 7, tipo: 'credit_sale', lineas: TRES_TASAS,
    puertas: ['pagina', 'api', 'tarea', 'mcp'],
    comprobar: ({ q }) => {
      assert.equal(q('SELECT total_amount || "|" || total_vat_amnt || "|" || due_amount FROM invoice'), '59.8|4.8|59.8');
      assert.equal(q("SELECT COUNT(*) FROM acc_vaucher WHERE Narration = 'Clasificación de IVA repercutido' AND Debit = 4.8"), '1');
    } },
  { nombre: 'una factura de contado', cliente: 7, tipo: 'cash', lineas: TRES_TASAS, puertas: ['pagina', 'api'],
    comprobar: ({ q }) => assert.equal(q('SELECT total_amount || "|" || paid_amount || "|" || due_amount FROM invoice'), '59.8|59.8|0') },
  // 16 % × 1 at 10 USD: 11.60 USD, 580 Bs. at the day's rate.
  { nombre: 'una factura en dólares a la tasa del día', cliente: 7, tipo: 'credit_sale', moneda: 'USD', lineas: [['P16', 1, 10]],
    puertas: ['pagina', 'api', 'tarea', 'mcp'],
    comprobar: ({ q }) => {
      assert.equal(q('SELECT currency_code || "|" || exchange_rate || "|" || total_amount || "|" || total_amount_usd FROM invoice'), `USD|${TASA}|11.6|11.6`);
      assert.equal(q("SELECT printf('%.2f', SUM(Debit)) FROM acc_vaucher WHERE Narration = 'Comprobante de venta'"), '580.00');
    } },
  // A walk-in customer's sale paid in cash, as the till sells it (its own
  // marks on the invoice, the cash it keeps, aside).
  { nombre: 'una venta de caja de contado', cliente: 1, tipo: 'multi-pay', lineas: [['P16', 1, 10], ['PEX', 2, 5]], pagos: [['cash', 21.6]],
    conNombre: true, puertas: ['pagina', 'caja'],
    sinColumnas: { invoice: ['invoice_details', 'cash_amount', 'card_amount', 'customer_rif', 'cash_session_id'] },
    comprobar: ({ q }) => assert.equal(q('SELECT total_amount || "|" || paid_amount || "|" || total_vat_amnt FROM invoice'), '21.6|21.6|1.6') },
];

for (const d of DOCUMENTOS) {
  test(`${d.nombre}: las mismas filas por ${d.puertas.join(', ')}`, async () => {
    const vistas = {};
    for (const puerta of d.puertas) {
      const ctx = await servidor();
      try {
        const numero = await PUERTAS[puerta](ctx, d);
        assert.equal(Number(numero), 1000, `${puerta}: la primera factura de la empresa`);
        d.comprobar(ctx);
        vistas[puerta] = filas(ctx.srv.dir, { sinColumnas: d.sinColumnas });
      } finally {
        await ctx.srv.stop();
      }
    }
    const [primera, ...otras] = d.puertas;
    for (const p of otras) assert.deepEqual(diferencias(vistas[primera], vistas[p]), {}, `${primera} y ${p}`);
  });
}

// What an agent is proposed before it drafts an invoice is what that
// invoice is posted with: its subtotal, its VAT by rate, its total and
// currency, through the same task run that then drafts and posts it.
test('la propuesta de factura de un agente trae las cifras con que se publica la factura', async () => {
  const casos = [
    { nombre: '16 %', lineas: [['P16', 2, 10]], total: '23.20', iva: [[16, 20, 3.2]] },
    { nombre: '8 %', lineas: [['P8', 1, 20]], total: '21.60', iva: [[8, 20, 1.6]] },
    { nombre: 'exento', lineas: [['PEX', 3, 5]], total: '15.00', iva: [[0, 15, 0]] },
    { nombre: 'las tres tasas', lineas: TRES_TASAS, total: '59.80', iva: [[16, 20, 3.2], [8, 20, 1.6], [0, 15, 0]] },
    { nombre: 'en dólares a la tasa del día', lineas: [['P16', 1, 10]], moneda: 'USD', total: '11.60', iva: [[16, 10, 1.6]] },
  ];
  const ctx = await servidor();
  try {
    const agente = await agenteConToken(ctx.c, ctx.srv.dir, 'Propone', { operador: '1', crear: ['new_invoice', 'manage_invoice'] });
    const post = async (path, form) => (await enviar(ctx.c, { path, form })).json();
    for (const caso of casos) {
      const nombre = `propuesta-${caso.nombre.replace(/\W+/g, '-')}`;
      const args = { customer_id: 7, items: articulos(caso), currency_code: caso.moneda ?? '' };
      gw.guiones[nombre] = guion([
        () => ['invoice_propose', args],
        () => ['invoice_create_draft', args],
        ([, b]) => ['invoice_post', { draft_id: b.draft_id }],
      ]);
      await post('/ai/settings/save', { api_key: `sk-prueba-${nombre}` });
      const t = (await post('/ai/tasks/save', { agent_id: String(agente.id), name: nombre, instructions: 'Hágalo.', schedule_type: 'manual' })).id;
      const r = await post(`/ai/tasks/run/${t}`);
      assert.equal(r.status, 1, JSON.stringify(r));
      const [propuesta, , publicada] = JSON.parse(ctx.q(`SELECT steps FROM ai_task_run WHERE id = ${r.run_id}`))
        .filter((p) => p.type === 'tool').map((p) => JSON.parse(p.output));
      assert.equal(publicada?.status, 'ok', `${caso.nombre}: ${JSON.stringify(publicada)}`);
      const id = ctx.q(`SELECT id FROM invoice WHERE invoice = ${publicada.invoice_id}`);
      const factura = JSON.parse(ctx.q(`SELECT json_object('total', total_amount, 'iva', total_vat_amnt, 'moneda', currency_code,
        'tasa', exchange_rate) FROM invoice WHERE id = ${id}`));
      const porTasa = JSON.parse(ctx.q(`SELECT json_group_array(json_array(t, b, v)) FROM (SELECT CAST(vat_amnt_per AS REAL) AS t,
        ROUND(SUM(total_price), 2) AS b, ROUND(SUM(vat_amnt), 2) AS v FROM invoice_details WHERE invoice_id = '${id}'
        GROUP BY CAST(vat_amnt_per AS REAL) ORDER BY t DESC)`));
      const p = propuesta.payload;
      const moneda = caso.moneda ?? 'VES';
      assert.deepEqual(
        [p.total.toFixed(2), p.total_vat, p.currency_code, p.vat.map((x) => [x.rate, x.base, x.amount])],
        [caso.total, factura.iva, moneda, caso.iva], caso.nombre);
      assert.equal(p.total, factura.total, caso.nombre);
      assert.equal(p.subtotal, caso.iva.reduce((a, [, b]) => a + b, 0), caso.nombre);
      assert.deepEqual(porTasa, caso.iva, `${caso.nombre}: el IVA por tasa de sus renglones`);  // (the cases list rates from the highest)
      assert.equal(factura.moneda, moneda);
      if (caso.moneda) assert.deepEqual([p.exchange_rate, factura.tasa], [TASA, TASA], caso.nombre);
      assert.equal(propuesta.summary, `Factura propuesta para el cliente 7 por ${caso.total}${caso.moneda ? ` ${caso.moneda}` : ''}, `
        + `fechada el ${ctx.q("SELECT date('now', 'localtime')")}.`);
    }
  } finally {
    await ctx.srv.stop();
  }
});

// A credit note for part of an invoice: the page's form and the API's
// generic resource, on an invoice the page issued.
test('una nota de crédito parcial deja las mismas filas por la página y por la API', async () => {
  const vistas = {};
  for (const puerta of ['pagina', 'api']) {
    const ctx = await servidor();
    try {
      await porPagina(ctx, { cliente: 7, tipo: 'credit_sale', lineas: TRES_TASAS });
      const id = ctx.q('SELECT id FROM invoice WHERE invoice = 1000');
      // P16 × 1 and the exempt line whole; the 8 % line not credited (0).
      const lineas = [['P16', 1, 10, 16], ['P8', 0, 20, 8], ['PEX', 3, 5, 0]];
      let r;
      if (puerta === 'pagina') {
        const f = new URLSearchParams({ invoice_id: id, reason: 'Devolución de mercancía' });
        for (const [p, q, precio, iva] of lineas) {
          f.append('item_id', p); f.append('item_desc', `Producto ${p}`); f.append('item_qty', String(q));
          f.append('item_rate', f2(precio)); f.append('item_vat', f2(iva));
        }
        r = await (await enviar(ctx.c, { path: '/creditnote/save', body: f.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } })).json();
      } else {
        r = await api(ctx.srv, '/api/v1/notas_credito', { invoice_id: id, reason: 'Devolución de mercancía',
          lineas: lineas.map(([p, q, precio, iva]) => ({ producto: p, descripcion: `Producto ${p}`, cantidad: String(q), precio: f2(precio), iva: f2(iva) })) });
      }
      assert.equal(r.status, 1, JSON.stringify(r));
      // 10 + 1.60 + 15 = 26.60.
      assert.equal(ctx.q("SELECT total_amount || '|' || vat_amount FROM credit_note"), '26.6|1.6');
      assert.equal(ctx.q('SELECT COUNT(*) FROM credit_note_details'), '2');
      vistas[puerta] = filas(ctx.srv.dir);
    } finally {
      await ctx.srv.stop();
    }
  }
  assert.deepEqual(diferencias(vistas.pagina, vistas.api), {});
});

// A debit note on an invoice the page issued, through the page's form and
// the API's generic resource: the same rows. Either note sent twice with
// the same body and no key, by the page without its one-time value or by
// the API without a header, is one note (one fiscal number, the invoice's
// due moved once) and the second answer is the first one's, said a repeat.
test('una nota de débito deja las mismas filas por la página y por la API; una nota repetida sin clave es una sola', async () => {
  // [product, description, quantity, price, VAT %]: 5 + 16 %, 5.80.
  const porPuerta = {
    pagina: (ctx, id, nota) => {
      const f = new URLSearchParams(nota.campos(id));
      for (const [p, d, q, precio, iva] of nota.renglones) {
        f.append('item_id', p); f.append('item_desc', d); f.append('item_qty', String(q)); f.append('item_rate', f2(precio)); f.append('item_vat', f2(iva));
      }
      return enviar(ctx.c, { path: nota.ruta, body: f.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } }).then((r) => r.json());
    },
    api: (ctx, id, nota) => api(ctx.srv, `/api/v1/${nota.recurso}`, { ...nota.campos(id),
      lineas: nota.renglones.map(([p, d, q, precio, iva]) => ({ ...(p ? { producto: p } : {}), descripcion: d, cantidad: String(q), precio: f2(precio), iva: f2(iva) })) }),
  };
  const NOTAS = [
    { tabla: 'debit_note', ruta: '/debitnote/save', recurso: 'notas_debito', campos: (id) => ({ customer_id: '7', invoice_id: id, reason: 'Cargo por mora' }),
      renglones: [['', 'Mora', 1, 5, 16]],
      // 5 + 16 %: 5.80 more owed on the invoice's 59.80.
      debe: '65.6' },
    { tabla: 'credit_note', ruta: '/creditnote/save', recurso: 'notas_credito', campos: (id) => ({ invoice_id: id, reason: 'Rebaja' }),
      renglones: [['P16', 'Producto P16', 1, 5, 16]], debe: '54' },
  ];
  for (const nota of NOTAS) {
    const vistas = {};
    for (const [puerta, enviarNota] of Object.entries(porPuerta)) {
      const ctx = await servidor();
      try {
        await porPagina(ctx, { cliente: 7, tipo: 'credit_sale', lineas: TRES_TASAS });
        const id = ctx.q('SELECT id FROM invoice WHERE invoice = 1000');
        const a = await enviarNota(ctx, id, nota);
        assert.equal(a.status, 1, `${nota.tabla} por ${puerta}: ${JSON.stringify(a)}`);
        assert.equal(a.duplicado, undefined, JSON.stringify(a));
        const b = await enviarNota(ctx, id, nota);
        assert.deepEqual(b, { ...a, duplicado: true }, `${nota.tabla} por ${puerta}`);
        assert.equal(ctx.q(`SELECT COUNT(*) || '|' || (SELECT due_amount FROM invoice WHERE id = ${id}) FROM ${nota.tabla}`), `1|${nota.debe}`,
          `${nota.tabla} por ${puerta}`);
        vistas[puerta] = filas(ctx.srv.dir);
      } finally {
        await ctx.srv.stop();
      }
    }
    assert.deepEqual(diferencias(vistas.pagina, vistas.api), {}, nota.tabla);
  }
});

// The one reader of typed amounts, at every door that takes typed text: a
// line's price "12,50", "1.234,56", "12.50" and "1e3" are read alike, and
// "12abc" is refused by all alike.
test('los montos escritos se leen igual, o se rechazan igual, en cada puerta', async () => {
  const ctx = await servidor();
  const agente = await agenteConToken(ctx.c, ctx.srv.dir, 'Montos', { operador: '1', crear: ['new_invoice', 'manage_invoice'] });
  const mcp = await conectarMCP(ctx.srv, agente.token);
  try {
    const casos = [['12,50', 12.5], ['1.234,56', 1234.56], ['12.50', 12.5], ['1e3', 1000], ['12abc', null]];
    for (const [texto, leido] of casos) {
      const pagina = new URLSearchParams({ customer_id: '7', sale_type: 'credit_sale', product_id: 'PEX', product_quantity: '1', product_rate: texto });
      const rp = await enviar(ctx.c, { path: '/invoice/save', body: pagina.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } });
      const ra = await api(ctx.srv, '/api/v1/facturas', { cliente_id: '7', tipo_venta: 'credit_sale', lineas: [{ producto: 'PEX', cantidad: '1', precio: texto }] });
      const rm = await llamarMCP(mcp, 'invoice_create_draft', { customer_id: 7, items: [{ product_id: 'PEX', quantity: 1, rate: texto }] });
      const precios = () => ctx.q('SELECT group_concat(rate, \'|\') FROM (SELECT rate FROM invoice_details ORDER BY id DESC LIMIT 3)');
      if (leido === null) {
        assert.equal(rp.status, 400, texto);
        assert.equal(ra.http, 400, texto);
        assert.ok(rm.error, JSON.stringify(rm));
        for (const m of [(await rp.json()).error, ra.error, rm.error]) assert.match(m, /no es un número/, texto);
      } else {
        assert.equal(rp.status, 200, texto);
        assert.equal(ra.http, 200, JSON.stringify(ra));
        assert.equal(rm.status, 'ok', JSON.stringify(rm));
        assert.equal(precios(), [leido, leido, leido].join('|'), texto);
      }
    }
  } finally {
    await mcp.close();
    await ctx.srv.stop();
  }
});

// ---------------------------------------------------------------- collections, vouchers, purchases

// A tool's answer that waits as a proposal (a collection, a voucher) is
// approved from the proposals screen, as a person approves it (a run's
// proposals, on the run's review); the tool's own answer is given back.
async function aprobada(ctx, r) {
  assert.ok(!r.error, JSON.stringify(r));
  if (r.status !== 'pendiente_aprobacion_humana') return r;
  const a = await enviar(ctx.c, { path: `/ai/proposals/${r.proposal_id}/approve` });
  const b = await a.json();
  assert.equal(a.status, 200, JSON.stringify(b));
  assert.equal(b.status, 1, JSON.stringify(b));
  return b.resultado;
}

// The tool calls of an act through an agent of the `crear` rights: in a
// task run (the scripted model makes them one after the other) or from an
// MCP client.
async function tareaConLlamadas(ctx, crear, llamadas) {
  const agente = await agenteConToken(ctx.c, ctx.srv.dir, 'Puertas', { operador: '1', crear });
  const post = async (path, form) => (await enviar(ctx.c, { path, form })).json();
  const nombre = `acto-${ctx.srv.port}`;
  gw.guiones[nombre] = guion(llamadas.map((l) => () => l));
  await post('/ai/settings/save', { api_key: `sk-prueba-${nombre}` });
  const t = (await post('/ai/tasks/save', { agent_id: String(agente.id), name: nombre, instructions: 'Hágalo.', schedule_type: 'manual' })).id;
  const r = await post(`/ai/tasks/run/${t}`);
  assert.equal(r.status, 1, JSON.stringify(r));
  const salidas = JSON.parse(ctx.q(`SELECT steps FROM ai_task_run WHERE id = ${r.run_id}`)).filter((p) => p.type === 'tool').map((p) => JSON.parse(p.output));
  assert.equal(salidas.length, llamadas.length, JSON.stringify(salidas));
  for (const s of salidas) assert.ok(!s.error, JSON.stringify(s));
  const pendientes = salidas.filter((s) => s.status === 'pendiente_aprobacion_humana').length;
  if (pendientes) assert.equal((await post(`/ai/tasks/runs/${r.run_id}/review`)).aplicadas, pendientes);
}

async function mcpConLlamadas(ctx, crear, llamadas) {
  const agente = await agenteConToken(ctx.c, ctx.srv.dir, 'PuertasMCP', { operador: '1', crear });
  const mcp = await conectarMCP(ctx.srv, agente.token);
  try {
    for (const [nombre, args] of llamadas) await aprobada(ctx, await llamarMCP(mcp, nombre, args));
  } finally {
    await mcp.close();
  }
}

async function porFormulario(ctx, path, pares) {
  const r = await enviar(ctx.c, { path, body: new URLSearchParams(pares).toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } });
  const b = await r.json();
  assert.equal(r.status, 200, JSON.stringify(b));
  assert.equal(b.status, 1, JSON.stringify(b));
  return b;
}

// The API's generic resources take the page's fields as JSON (a list for
// a field sent once per line).
function cuerpoDeCampos(pares) {
  const o = {};
  for (const [k, v] of pares) (o[k] ??= []).push(v);
  return Object.fromEntries(Object.entries(o).map(([k, v]) => [k, v.length === 1 && !CAMPOS_DE_RENGLON.has(k) ? v[0] : v]));
}
const CAMPOS_DE_RENGLON = new Set(['COAID', 'Debit', 'Credit', 'product_id', 'product_quantity', 'product_rate', 'total_price',
  'discount_per', 'discountvalue', 'vatpercent', 'vatvalue', 'batch_no', 'expiry_date', 'multipaytype', 'pamount_by_method']);

async function porRecursoAPI(ctx, ruta, pares) {
  const r = await api(ctx.srv, ruta, cuerpoDeCampos(pares));
  assert.equal(r.http, 200, JSON.stringify(r));
  assert.equal(r.status, 1, JSON.stringify(r));
  return r;
}

// Two leaf accounts of the seeded chart: an asset's and an income's.
const CUENTA_DEBE = '1020101', CUENTA_HABER = '3010301';
const PROVEEDOR = 5;
function sembrarProveedor({ q }) {
  q(`INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif) VALUES (${PROVEEDOR}, 'Distribuidora Andina C.A.', '', 1, 'J301234567')`);
}

// A collection of `monto` on invoice 1000, cash, with its note: the
// receivables' page, the API's collections, the collection tool.
function actoCobro(monto) {
  const pares = [['customer_id', '7'], ['invoice_id', '1000'], ['amount', f2(monto)], ['notes', 'Abono de prueba']];
  const llamadas = [['payment_record', { invoice_id: 1000, amount: monto, note: 'Abono de prueba' }]];
  return {
    pagina: (ctx) => porFormulario(ctx, '/cartera/cobrar', pares),
    api: (ctx) => porRecursoAPI(ctx, '/api/v1/cobros', pares),
    tarea: (ctx) => tareaConLlamadas(ctx, ['manage_invoice', 'customer_ledger'], llamadas),
    mcp: (ctx) => mcpConLlamadas(ctx, ['manage_invoice', 'customer_ledger'], llamadas),
  };
}

// A three-line voucher: 100.10 to the asset against 60.05 and 40.05 of income.
const LINEAS_ASIENTO = [[CUENTA_DEBE, 100.1, 0], [CUENTA_HABER, 0, 60.05], [CUENTA_HABER, 0, 40.05]];
function actoComprobante() {
  const pares = [['Vtype', 'JV'], ['referenceNo', 'PUE-1'], ['Narration', 'Asiento de prueba']];
  for (const [cuenta, debe, haber] of LINEAS_ASIENTO) pares.push(['COAID', cuenta], ['Debit', f2(debe)], ['Credit', f2(haber)]);
  const llamadas = [['voucher_create', { vtype: 'JV', ref: 'PUE-1', note: 'Asiento de prueba',
    lines: LINEAS_ASIENTO.map(([coa_id, debit, credit]) => ({ coa_id: Number(coa_id), ...(debit ? { debit } : { credit }) })) }]];
  return {
    pagina: (ctx) => porFormulario(ctx, '/account/voucher/save', pares),
    api: (ctx) => porRecursoAPI(ctx, '/api/v1/comprobantes', pares),
    tarea: (ctx) => tareaConLlamadas(ctx, ['vouchers'], llamadas),
    mcp: (ctx) => mcpConLlamadas(ctx, ['vouchers'], llamadas),
  };
}

// A purchase on credit with a 16 %, an 8 % and an exempt line, at cost:
// 2 × 5 + 16 % = 11.60, 1 × 10 + 8 % = 10.80, 3 × 2 = 6: base 26, VAT 2.40,
// total 28.40.
const LINEAS_COMPRA = [['P16', 2, 5], ['P8', 1, 10], ['PEX', 3, 2]];
function actoCompra(hoy) {
  const pares = [];
  let base = 0, iva = 0;
  for (const [p, cant, costo] of LINEAS_COMPRA) {
    const total = cant * costo, v = r2(total * PRODUCTOS[p].iva / 100);
    base += total; iva += v;
    pares.push(['product_id', p], ['product_quantity', f2(cant)], ['product_rate', f2(costo)], ['total_price', f2(total)],
      ['discount_per', '0.00'], ['discountvalue', '0.00'], ['vatpercent', f2(PRODUCTOS[p].iva)], ['vatvalue', f2(v)],
      ['batch_no', ''], ['expiry_date', '']);
  }
  const total = r2(base + iva);
  pares.push(['multipaytype', '0'], ['supplier_id', String(PROVEEDOR)], ['supplier_rif', 'J301234567'], ['purchase_date', hoy],
    ['chalan_no', 'F-100'], ['control_no', '00-100'], ['document_kind', 'factura'], ['purchase_details', ''], ['discount', '0.00'],
    ['total_discount', '0.00'], ['total_vat_amnt', f2(iva)], ['grand_total_price', f2(total)], ['paid_amount', '0.00'], ['due_amount', f2(total)]);
  const llamadas = [['purchase_create', { supplier_id: PROVEEDOR, chalan_no: 'F-100', control_no: '00-100', document_kind: 'factura', date: hoy,
    items: LINEAS_COMPRA.map(([product_id, quantity, rate]) => ({ product_id, quantity, rate, vat_per: PRODUCTOS[product_id].iva })) }]];
  const derechos = ['add_purchase', 'manage_purchase'];
  return {
    pares,
    pagina: (ctx) => porFormulario(ctx, '/purchase/save', pares),
    api: (ctx) => porRecursoAPI(ctx, '/api/v1/compras', pares),
    tarea: (ctx) => tareaConLlamadas(ctx, derechos, llamadas),
    mcp: (ctx) => mcpConLlamadas(ctx, derechos, llamadas),
  };
}

const TODAS = ['pagina', 'api', 'tarea', 'mcp'];
const ACTOS = [
  { nombre: 'un cobro parcial de una factura en bolívares', puertas: TODAS, acto: () => actoCobro(30),
    preparar: (ctx) => porPagina(ctx, { cliente: 7, tipo: 'credit_sale', lineas: TRES_TASAS }),
    comprobar: ({ q }) => {
      assert.equal(q('SELECT paid_amount || "|" || due_amount FROM invoice'), '30|29.8');
      assert.equal(q("SELECT amount || '|' || currency_code || '|' || bank_bs || '|' || receivable_bs || '|' || igtf_amount FROM debt_collection"), '30|VES|30|30|0');
    } },
  // 11.60 USD at 50 collected whole in dollars: 3 % IGTF on top, 0.35 USD.
  { nombre: 'el cobro en dólares de una factura en dólares, con su IGTF', puertas: TODAS, acto: () => actoCobro(11.6),
    preparar: (ctx) => porPagina(ctx, { cliente: 7, tipo: 'credit_sale', moneda: 'USD', lineas: [['P16', 1, 10]] }),
    comprobar: ({ q }) => {
      assert.equal(q('SELECT due_amount FROM invoice'), '0');
      assert.equal(q("SELECT amount || '|' || currency_code || '|' || receivable_bs || '|' || igtf_amount || '|' || igtf_bs FROM debt_collection"), `11.6|USD|580|0.35|${r2(0.35 * TASA)}`);
    } },
  { nombre: 'un comprobante de tres líneas', puertas: TODAS, acto: actoComprobante,
    comprobar: ({ q }) => assert.equal(q("SELECT COUNT(*) || '|' || printf('%.2f', SUM(Debit)) || '|' || printf('%.2f', SUM(Credit)) FROM acc_vaucher WHERE referenceNo = 'PUE-1'"), '3|100.10|100.10') },
  { nombre: 'una compra a crédito con renglones al 16 %, al 8 % y exentos', puertas: TODAS, acto: ({ q }) => actoCompra(q("SELECT date('now', 'localtime')")),
    preparar: sembrarProveedor, sinColumnas: { product_purchase_details: ['purchase_detail_id'] },
    comprobar: ({ q }) => {
      assert.equal(q('SELECT grand_total_amount || "|" || total_vat_amnt || "|" || due_amount FROM product_purchase'), '28.4|2.4|28.4');
      assert.equal(q("SELECT group_concat(vat_amnt_per || ':' || vat_amnt, ' ') FROM (SELECT vat_amnt_per, vat_amnt FROM product_purchase_details ORDER BY rowid)"), '16:1.6 8:0.8 0:0');
    } },
];

for (const a of ACTOS) {
  test(`${a.nombre}: las mismas filas por ${a.puertas.join(', ')}`, async () => {
    const vistas = {};
    for (const puerta of a.puertas) {
      const ctx = await servidor();
      try {
        await a.preparar?.(ctx);
        await a.acto(ctx)[puerta](ctx);
        a.comprobar(ctx);
        vistas[puerta] = filas(ctx.srv.dir, { sinColumnas: a.sinColumnas });
      } finally {
        await ctx.srv.stop();
      }
    }
    const [primera, ...otras] = a.puertas;
    for (const p of otras) assert.deepEqual(diferencias(vistas[primera], vistas[p]), {}, `${primera} y ${p}`);
  });
}

// The API's doors of a collection, a voucher and a purchase answer a
// repeat as a repeat: the same body twice without a key is one document and
// the second answer says "duplicado" beside the first one's members; the
// caller's Idempotency-Key, when sent, names the write instead of the body:
// two keys are two documents, one key sent again (whatever the body) is the
// first document. A purchase is also one per supplier document (its
// fingerprint), so its two keys carry two documents.
const REPETICIONES = [
  { recurso: 'cobros', preparar: (ctx) => porPagina(ctx, { cliente: 7, tipo: 'credit_sale', lineas: TRES_TASAS }),
    cuerpo: (i) => ({ customer_id: '7', invoice_id: '1000', amount: '5.00', notes: i < 3 ? 'Abono' : `Abono ${i}` }),
    cuenta: 'SELECT COUNT(*) FROM debt_collection' },
  { recurso: 'comprobantes', cuerpo: (i) => ({ Vtype: 'JV', referenceNo: 'REP', Narration: i < 3 ? 'Asiento' : `Asiento ${i}`,
    COAID: [CUENTA_DEBE, CUENTA_HABER], Debit: ['10.00', '0.00'], Credit: ['0.00', '10.00'] }),
  cuenta: "SELECT COUNT(DISTINCT VNo) FROM acc_vaucher WHERE referenceNo = 'REP'" },
  { recurso: 'compras', preparar: sembrarProveedor,
    cuerpo: (i) => cuerpoDeCampos(actoCompra('').pares.map(([k, v]) => [k, ({ chalan_no: `F-${i}`, control_no: `00-${i}` })[k] ?? v])),
    cuenta: 'SELECT COUNT(*) FROM product_purchase' },
];

test('una repetición por la API de cobros, comprobantes y compras se contesta como repetición', async () => {
  for (const x of REPETICIONES) {
    const ctx = await servidor();
    try {
      await x.preparar?.(ctx);
      const n = () => Number(ctx.q(x.cuenta));
      const enviarA = (i, clave) => api(ctx.srv, `/api/v1/${x.recurso}`, x.cuerpo(i), clave ? { 'Idempotency-Key': clave } : {});
      // Without a key: the body names the write.
      const a = await enviarA(1);
      assert.equal(a.http, 200, JSON.stringify(a));
      assert.equal(a.duplicado, undefined, x.recurso);
      assert.deepEqual(await enviarA(1), { ...a, duplicado: true }, x.recurso);
      assert.equal(n(), 1, x.recurso);
      // Two keys: two documents (the collection and the voucher of the same
      // body; the purchase of another supplier document).
      const k1 = await enviarA(2, `k1-${x.recurso}`);
      const k2 = await enviarA(x.recurso === 'compras' ? 3 : 2, `k2-${x.recurso}`);
      for (const r of [k1, k2]) assert.equal(r.http, 200, JSON.stringify(r));
      assert.equal(k2.duplicado, undefined, x.recurso);
      assert.equal(n(), 3, x.recurso);
      // One key again: with its body, the first answer; with another body,
      // refused, nothing new.
      assert.deepEqual(await enviarA(2, `k1-${x.recurso}`), { ...k1, duplicado: true }, x.recurso);
      assert.deepEqual(await enviarA(4, `k1-${x.recurso}`),
        { http: 422, error: 'La clave de idempotencia ya se usó para otra petición con otros datos; use una clave nueva.' }, x.recurso);
      assert.equal(n(), 3, x.recurso);
    } finally {
      await ctx.srv.stop();
    }
  }
});

// The one reader of typed amounts at every door of a collection, a voucher,
// a purchase and the withholding screens: "12,50", "1.234,56", "12.50" and
// "1e3" are read alike, and "12abc" is refused by all alike, writing
// nothing.
test('los montos escritos de cobros, comprobantes, compras y retenciones se leen igual en cada puerta', async () => {
  const ctx = await servidor();
  sembrarProveedor(ctx);
  // A withholding voucher is sent to the supplier's address.
  ctx.q(`UPDATE supplier_information SET email_address = 'pagos@andina.ve' WHERE supplier_id = ${PROVEEDOR}`);
  const hoy = ctx.q("SELECT date('now', 'localtime')");
  // 10,000.00 Bs. owed on invoice 1000, and the purchases the withholdings
  // are made on: 12,500.00 plus 2,000.00 of VAT each.
  await porPagina(ctx, { cliente: 7, tipo: 'credit_sale', lineas: [['PEX', 100, 100]] });
  const compras = [];
  for (let i = 0; i < 20; i++) {
    const pares = [['product_id', 'P16'], ['product_quantity', '1.00'], ['product_rate', '12500.00'], ['total_price', '12500.00'],
      ['vatpercent', '16.00'], ['vatvalue', '2000.00'], ['multipaytype', '0'], ['supplier_id', String(PROVEEDOR)], ['purchase_date', hoy],
      ['chalan_no', `R-${i}`], ['control_no', `00-R${i}`], ['document_kind', 'factura'], ['total_vat_amnt', '2000.00'],
      ['grand_total_price', '14500.00'], ['paid_amount', '0.00'], ['due_amount', '14500.00']];
    compras.push((await porFormulario(ctx, '/purchase/save', pares)).purchase_id);
  }
  const agente = await agenteConToken(ctx.c, ctx.srv.dir, 'Montos', { operador: '1',
    crear: ['manage_invoice', 'customer_ledger', 'vouchers', 'add_purchase', 'manage_purchase'] });
  const mcp = await conectarMCP(ctx.srv, agente.token);
  // Each door's answer as accepted or refused (with its text).
  const porPaginaR = async (path, pares) => {
    const r = await enviar(ctx.c, { path, body: new URLSearchParams(pares).toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } });
    const b = await r.json();
    return { ok: r.status === 200 && b.status === 1, http: r.status, ...b };
  };
  const porAPIR = async (ruta, pares) => {
    const r = await api(ctx.srv, ruta, cuerpoDeCampos(pares));
    return { ok: r.http === 200 && r.status === 1, ...r };
  };
  const porMCPR = async (nombre, args) => {
    const r = await llamarMCP(mcp, nombre, args);
    if (r.error) return { ok: false, ...r };
    await aprobada(ctx, r);
    return { ok: true, ...r };
  };
  const ultimos = (sql, k) => ctx.q(`SELECT group_concat(x, '|') FROM (${sql} LIMIT ${k})`);
  let compra = 0;
  const ACTOS_MONTO = [
    { acto: 'cobro', leidos: (k) => ultimos('SELECT amount AS x FROM debt_collection ORDER BY id DESC', k), puertas: (t, n) => {
      const pares = [['customer_id', '7'], ['invoice_id', '1000'], ['amount', t], ['notes', `M${n}`]];
      return { pagina: () => porPaginaR('/cartera/cobrar', pares), api: () => porAPIR('/api/v1/cobros', pares),
        mcp: () => porMCPR('payment_record', { invoice_id: 1000, amount: t, note: `M${n}` }) };
    } },
    { acto: 'comprobante', leidos: (k) => ultimos('SELECT Debit AS x FROM acc_vaucher WHERE Debit > 0 ORDER BY id DESC', k), puertas: (t, n) => {
      const pares = [['Vtype', 'JV'], ['referenceNo', `M${n}`], ['Narration', 'Montos'], ['COAID', CUENTA_DEBE], ['Debit', t], ['Credit', '0'],
        ['COAID', CUENTA_HABER], ['Debit', '0'], ['Credit', t]];
      return { pagina: () => porPaginaR('/account/voucher/save', pares), api: () => porAPIR('/api/v1/comprobantes', pares),
        mcp: () => porMCPR('voucher_create', { vtype: 'JV', ref: `M${n}`, note: 'Montos', lines: [{ coa_id: Number(CUENTA_DEBE), debit: t }, { coa_id: Number(CUENTA_HABER), credit: t }] }) };
    } },
    { acto: 'compra', leidos: (k) => ultimos('SELECT rate AS x FROM product_purchase_details ORDER BY rowid DESC', k), puertas: (t, n) => {
      const pares = (p) => [['product_id', 'PEX'], ['product_quantity', '1'], ['product_rate', t], ['total_price', t], ['vatpercent', '0'],
        ['vatvalue', '0'], ['multipaytype', '0'], ['supplier_id', String(PROVEEDOR)], ['chalan_no', `M-${p}-${n}`], ['control_no', `00-M${p}${n}`],
        ['document_kind', 'factura'], ['total_vat_amnt', '0'], ['grand_total_price', t], ['paid_amount', '0'], ['due_amount', t]];
      return { pagina: () => porPaginaR('/purchase/save', pares('p')), api: () => porAPIR('/api/v1/compras', pares('a')),
        mcp: () => porMCPR('purchase_create', { supplier_id: PROVEEDOR, chalan_no: `M-m-${n}`, control_no: `00-Mm${n}`, document_kind: 'factura',
          items: [{ product_id: 'PEX', quantity: 1, rate: t, vat_per: 0 }] }) };
    } },
    { acto: 'retención de ISLR', leidos: (k) => ultimos('SELECT base_amount AS x FROM islr_retention ORDER BY id DESC', k), puertas: (t, n) => {
      const pares = (p) => [['retention_no', `I-${p}-${n}`], ['date', hoy], ['purchase_id', String(compras[compra++])], ['concept', 'Honorarios'],
        ['base_amount', t], ['retention_percent', '5']];
      return { pagina: () => porPaginaR('/reports/islr-retention/save', pares('p')), api: () => porAPIR('/api/v1/retenciones_islr', pares('a')) };
    } },
    { acto: 'retención de IVA', leidos: (k) => ultimos('SELECT retention_amount AS x FROM vat_retention ORDER BY id DESC', k), puertas: (t) => {
      const pares = () => [['date', hoy], ['purchase_id', String(compras[compra++])], ['retention_percent', '75'], ['retention_amount', t],
        ['action', 'save']];
      return { pagina: () => porPaginaR('/reports/vat-retention/save', pares()), api: () => porAPIR('/api/v1/retenciones_iva', pares()) };
    } },
  ];
  try {
    const casos = [['12,50', 12.5], ['1.234,56', 1234.56], ['12.50', 12.5], ['1e3', 1000], ['12abc', null]];
    let n = 0;
    for (const [texto, leido] of casos) {
      for (const a of ACTOS_MONTO) {
        const puertas = Object.entries(a.puertas(texto, ++n));
        const antes = a.leidos(1000);
        const respuestas = [];
        for (const [puerta, enviarPor] of puertas) respuestas.push([puerta, await enviarPor()]);
        const caso = `${a.acto} «${texto}»`;
        if (leido === null) {
          for (const [puerta, r] of respuestas) assert.ok(!r.ok && r.error, `${caso} por ${puerta}: ${JSON.stringify(r)}`);
          assert.equal(a.leidos(1000), antes, caso);
        } else {
          for (const [puerta, r] of respuestas) assert.ok(r.ok, `${caso} por ${puerta}: ${JSON.stringify(r)}`);
          assert.equal(a.leidos(puertas.length), Array(puertas.length).fill(leido).join('|'), caso);
        }
      }
    }
  } finally {
    await mcp.close();
    await ctx.srv.stop();
  }
});

// A collection in the other currency through every door: 0.50 USD on the
// bolívar invoice is 25 Bs. at the day's rate of 50, with its IGTF, and the
// tool takes its currency_code as the page takes its field.
test('un cobro en dólares de una factura en bolívares: las mismas filas por pagina, api, tarea, mcp', async () => {
  const pares = [['customer_id', '7'], ['invoice_id', '1000'], ['amount', '0.50'], ['currency_code', 'USD'], ['notes', 'En dólares']];
  const llamadas = [['payment_record', { invoice_id: 1000, amount: 0.5, currency_code: 'USD', note: 'En dólares' }]];
  const puertas = {
    pagina: (ctx) => porFormulario(ctx, '/cartera/cobrar', pares),
    api: (ctx) => porRecursoAPI(ctx, '/api/v1/cobros', pares),
    tarea: (ctx) => tareaConLlamadas(ctx, ['manage_invoice', 'customer_ledger'], llamadas),
    mcp: (ctx) => mcpConLlamadas(ctx, ['manage_invoice', 'customer_ledger'], llamadas),
  };
  const vistas = {};
  for (const [puerta, enviarPor] of Object.entries(puertas)) {
    const ctx = await servidor();
    try {
      await porPagina(ctx, { cliente: 7, tipo: 'credit_sale', lineas: TRES_TASAS });
      await enviarPor(ctx);
      assert.equal(ctx.q("SELECT amount || '|' || currency_code || '|' || receivable_bs FROM debt_collection"), '0.5|USD|25', puerta);
      vistas[puerta] = filas(ctx.srv.dir);
    } finally {
      await ctx.srv.stop();
    }
  }
  for (const p of ['api', 'tarea', 'mcp']) assert.deepEqual(diferencias(vistas.pagina, vistas[p]), {}, `pagina y ${p}`);
});

// One fault, one answer: the same mistake sent through the page, the JSON
// API, an agent's task run, an MCP client and the till (where the till can
// make it) is refused with the same status and the same Spanish text, and
// writes nothing; a closed month is refused at the tool's call, before any
// proposal is filed. A tool answers a refusal as its result's "error" (an
// error result at MCP, the step's output in a run: the run itself ends
// well, the model having read the refusal), so those two doors carry the
// text and no status. A missing right names what is missing alike at the
// page and the API; a tool's refusal starts with that same sentence and
// then tells the agent's operator what to do.
test('una misma falta tiene el mismo estado y el mismo texto en la página, la API, la tarea, MCP y la caja', async () => {
  const ctx = await servidor();
  const CREAR = ['new_invoice', 'manage_invoice', 'customer_ledger', 'vouchers'];
  const agente = await agenteConToken(ctx.c, ctx.srv.dir, 'Faltas', { operador: '1', crear: CREAR });
  const sinDerechos = await agenteConToken(ctx.c, ctx.srv.dir, 'SinDerechos', { operador: '1', leer: ['manage_invoice'] });
  const mcp = await conectarMCP(ctx.srv, agente.token);
  const mcpSin = await conectarMCP(ctx.srv, sinDerechos.token);
  // A clerk whose role reads the invoices and creates nothing, with an API
  // key of its own.
  const CLAVE_LECTOR = 'kovra2_api_' + '6e'.repeat(32);
  const rolLector = Number(ctx.q('SELECT COALESCE(MAX(id), 89) + 1 FROM sec_role'));
  ctx.q(`INSERT INTO sec_role (id, type, level, is_system) VALUES (${rolLector}, 'Lector', 'manager', 0);
     INSERT INTO role_permission (fk_module_id, role_id, \`create\`, \`read\`, \`update\`, \`delete\`)
       SELECT id, ${rolLector}, 0, 1, 0, 0 FROM sub_module WHERE directory IN ('new_invoice', 'manage_invoice');
     INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('71', 'Lector', 'Ana', 1, 1);
     INSERT INTO user_login (user_id, username, password, user_type, status) VALUES ('71', 'lector', '${md5('Lector.2026')}', 2, 1);
     INSERT INTO sec_userrole (user_id, roleid, createby, createdate) VALUES ('71', ${rolLector}, '1', '2026-01-01');
     INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('71', 'lector', '${createHash('sha256').update(CLAVE_LECTOR).digest('hex')}');`);
  const lector = await entrarComo(ctx.srv.url, 'lector', 'Lector.2026');
  sembrarCajeros(ctx.srv.dir);
  const { claves } = await sucursalConClaves(ctx.c, 'FAL', ['T1']);
  const caja = new Caja(ctx.srv.url);
  assert.equal((await caja.entrar({ terminal_id: 'T1', api_key: claves.T1 })).status, 200);
  let corridas = 0;
  try {
    const pagina = async (path, pares, c = ctx.c) => {
      const r = await enviar(c, { path, body: new URLSearchParams(pares).toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } });
      return [r.status, (await r.json()).error];
    };
    const deLaAPI = async (ruta, cuerpo, clave = CLAVE_API) => {
      const r = await fetch(ctx.srv.url + ruta, { method: 'POST', body: JSON.stringify(cuerpo),
        headers: { authorization: `Bearer ${clave}`, 'content-type': 'application/json' } });
      return [r.status, (await r.json()).error];
    };
    // A tool's refusal: no status, its text; a result that is no refusal
    // shows as what it is.
    const deMCP = async (cliente, [nombre, args]) => {
      const r = await cliente.callTool({ name: nombre, arguments: args });
      const b = JSON.parse(r.content[0].text);
      return [r.isError === true ? 'refusal' : 'ok', b.error ?? JSON.stringify(b)];
    };
    const deTarea = async (quien, [nombre, args]) => {
      const guionDe = `falta-${++corridas}`;
      gw.guiones[guionDe] = guion([() => [nombre, args]]);
      const post = async (path, form) => (await enviar(ctx.c, { path, form })).json();
      await post('/ai/settings/save', { api_key: `sk-prueba-${guionDe}` });
      const t = (await post('/ai/tasks/save', { agent_id: String(quien.id), name: guionDe, instructions: 'Hágalo.', schedule_type: 'manual' })).id;
      const r = await post(`/ai/tasks/run/${t}`);
      assert.equal(r.status, 1, JSON.stringify(r));
      const [salida] = JSON.parse(ctx.q(`SELECT steps FROM ai_task_run WHERE id = ${r.run_id}`)).filter((p) => p.type === 'tool').map((p) => JSON.parse(p.output));
      return [salida?.error ? 'refusal' : 'ok', salida?.error ?? JSON.stringify(salida)];
    };
    const deCaja = async (items) => {
      const r = await caja.json('/api/pos/checkout', { items, payments: [{ method: 'cash', amount: 1000 }] });
      return [r.status, r.data?.error ?? JSON.stringify(r.data)];
    };
    const linea = (producto, precio, cantidad) => [['product_id', producto], ['product_quantity', String(cantidad)], ['product_rate', precio],
      ['discount', '0'], ['discountvalue', '0'], ['vatpercent', '16'], ['vatvalue', f2(cantidad * precio * 0.16)], ['total_price', f2(cantidad * precio)], ['desc', '']];
    const factura = (cliente, producto, precio, cantidad = 1) => [['customer_id', String(cliente)], ['sale_type', 'credit_sale'],
      ...linea(producto, precio, cantidad), ['total_vat_amnt', f2(cantidad * precio * 0.16)], ['grand_total_price', f2(cantidad * precio * 1.16)]];
    const facturaAPI = (cliente, producto, precio, cantidad = 1) => ({ cliente_id: String(cliente), tipo_venta: 'credit_sale',
      lineas: [{ producto, cantidad: String(cantidad), precio: String(precio), iva_porc: '16' }] });
    const borrador = (cliente, producto, precio, cantidad = 1) => ['invoice_create_draft', { customer_id: cliente, items: [{ product_id: producto, quantity: cantidad, rate: precio }] }];
    // The page, the API and the tools of one invoice; the till sells the
    // product at the catalogue's price to the walk-in customer.
    const deFactura = (...d) => ({ pagina: () => pagina('/invoice/save', factura(...d)), api: () => deLaAPI('/api/v1/facturas', facturaAPI(...d)),
      herramienta: borrador(...d) });
    const asiento = [['Vtype', 'JV'], ['referenceNo', 'CER'], ['Narration', 'Mes cerrado'], ['COAID', CUENTA_DEBE], ['Debit', '5.00'], ['Credit', '0.00'],
      ['COAID', CUENTA_HABER], ['Debit', '0.00'], ['Credit', '5.00']];
    const cobro = [['customer_id', '7'], ['invoice_id', '999999'], ['amount', '5.00'], ['notes', 'A una factura que no existe']];
    const mes = ctx.q("SELECT strftime('%Y%m', 'now', 'localtime')");
    const sinPermiso = 'Su rol no tiene el permiso «new_invoice» (crear) en Roles y Permisos.';
    const FALTAS = [
      { falta: 'cliente desconocido', http: 400, texto: 'Cliente inválido: el cliente 999999 no existe.', ...deFactura(999999, 'P16', 10) },
      { falta: 'producto desconocido', http: 400, texto: 'Producto inválido: el producto «NOEXISTE» no existe en el catálogo.',
        ...deFactura(7, 'NOEXISTE', 10), caja: () => deCaja([{ product_id: 'NOEXISTE', quantity: 1 }]) },
      { falta: 'precio negativo', http: 400, texto: 'El precio del renglón 1 (P16) no puede ser negativo.', ...deFactura(7, 'P16', -10) },
      { falta: 'cantidad negativa', http: 400, texto: 'La cantidad del renglón 1 (P16) debe ser mayor que cero', ...deFactura(7, 'P16', 10, -1),
        caja: () => deCaja([{ product_id: 'P16', quantity: -1 }]) },
      { falta: 'factura desconocida', http: 400, texto: 'La factura #999999 no existe o no es de ese cliente.',
        pagina: () => pagina('/cartera/cobrar', cobro), api: () => deLaAPI('/api/v1/cobros', cuerpoDeCampos(cobro)),
        herramienta: ['payment_record', { invoice_id: 999999, amount: 5, note: 'A una factura que no existe' }] },
      // The page and the API grant the invoice by either screen's right; a
      // tool by its own one.
      { falta: 'sin derecho', http: 403, texto: 'Su rol no tiene el permiso «new_invoice» o «manage_invoice» (crear) en Roles y Permisos.',
        textoHerramienta: sinPermiso,
        pagina: () => pagina('/invoice/save', factura(7, 'P16', 10), lector), api: () => deLaAPI('/api/v1/facturas', facturaAPI(7, 'P16', 10), CLAVE_LECTOR),
        herramienta: borrador(7, 'P16', 10), sinDerechos: true },
      { falta: 'mes cerrado', http: 409, texto: `el período ${mes} está cerrado: reábralo (con motivo) o registre el documento en un período abierto`,
        antes: () => ctx.q(`INSERT INTO acc_period_close (period, status, closed_at, closed_by) VALUES ('${mes}', 'closed', '2026-01-01 00:00:00', '1')`),
        despues: () => ctx.q(`DELETE FROM acc_period_close WHERE period = '${mes}'`),
        pagina: () => pagina('/account/voucher/save', asiento), api: () => deLaAPI('/api/v1/comprobantes', cuerpoDeCampos(asiento)),
        herramienta: ['voucher_create', { vtype: 'JV', ref: 'CER', note: 'Mes cerrado', lines: [{ coa_id: Number(CUENTA_DEBE), debit: 5 }, { coa_id: Number(CUENTA_HABER), credit: 5 }] }],
        caja: () => deCaja([{ product_id: 'P16', quantity: 1 }]) },
      { falta: 'argumento desconocido', texto: /^argumento desconocido «cliente» para la herramienta 'invoice\.create_draft'/,
        herramienta: ['invoice_create_draft', { cliente: 7, items: [{ product_id: 'P16', quantity: 1, rate: 10 }] }] },
    ];
    const escrito = () => ctx.q("SELECT (SELECT COUNT(*) FROM invoice) || '|' || (SELECT COUNT(*) FROM acc_vaucher) || '|' || "
      + "(SELECT COUNT(*) FROM debt_collection) || '|' || (SELECT COUNT(*) FROM ai_tool_proposal)");
    const desvios = [];
    for (const f of FALTAS) {
      const antes = escrito();
      f.antes?.();
      try {
        const puertas = {
          pagina: f.pagina, api: f.api, caja: f.caja,
          tarea: f.herramienta && (() => deTarea(f.sinDerechos ? sinDerechos : agente, f.herramienta)),
          mcp: f.herramienta && (() => deMCP(f.sinDerechos ? mcpSin : mcp, f.herramienta)),
        };
        for (const [puerta, enviarPor] of Object.entries(puertas)) {
          if (!enviarPor) continue;
          const [estado, texto] = await enviarPor();
          const herramienta = puerta === 'tarea' || puerta === 'mcp';
          const estadoOK = herramienta ? estado === 'refusal' : estado === f.http;
          const textoOK = f.texto instanceof RegExp ? f.texto.test(String(texto))
            : herramienta && f.textoHerramienta ? String(texto).startsWith(f.textoHerramienta + ' ') : texto === f.texto;
          if (!estadoOK || !textoOK) desvios.push(`${f.falta} por ${puerta}: ${estado} ${texto}`);
        }
      } finally {
        f.despues?.();
      }
      assert.equal(escrito(), antes, `${f.falta}: nada escrito`);
    }
    assert.deepEqual(desvios, []);
  } finally {
    await mcp.close();
    await mcpSin.close();
    await ctx.srv.stop();
  }
});
