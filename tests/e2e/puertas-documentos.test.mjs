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
import { agenteConToken, conectarMCP, llamarMCP } from './ai-tools-support.mjs';
import { Caja, sembrarCajeros, sucursalConClaves } from './pos-support.mjs';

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

// A model that calls the tools of `pasos` one after the other, each built
// from the answers of the calls before it, and then reports.
function guion(pasos) {
  const uso = { prompt_tokens: 5, completion_tokens: 2 };
  return (pet) => {
    const hechos = pet.messages.map((m) => String(m.content ?? '')).filter((t) => t.startsWith('Resultado de '))
      .map((t) => JSON.parse(t.split('\n')[1]));
    if (hechos.length >= pasos.length)
      return [200, { choices: [{ message: { role: 'assistant', content: 'Listo.' }, finish_reason: 'stop' }], usage: uso }];
    const [name, args] = pasos[hechos.length](hechos);
    return [200, { choices: [{ message: { role: 'assistant', content: '', tool_calls: [
      { id: `c${hechos.length}`, type: 'function', function: { name, arguments: JSON.stringify(args) } }] }, finish_reason: 'tool_calls' }], usage: uso }];
  };
}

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
        if (DEL_MOMENTO.test(k) || (sinColumnas[t] ?? []).includes(k)) continue;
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
