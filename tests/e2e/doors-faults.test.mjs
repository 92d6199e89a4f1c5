// Every door answers the disk the same way. Under a full disk (ENOSPC) and
// under write errors (EIO) on the company database, each door that writes
// (the pages, every orchestrated command, the JSON API, an agent's task run
// against a scripted model, MCP and the till)
// answers with the disk's status and its Spanish message, never an internal
// prefix ("orchestrator: ", "Commit: "), nothing refused is stored, and the
// log file gains at most two lines for the whole fault: one when it starts,
// one when the first save after it goes through.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { BIN, startServer, sqlite, tempDir } from './harness.mjs';
import { entrarComo, enviar, FIXTURE_BIN } from './crash.mjs';
import { cincoRenglones, sembrar } from './invoice-support.mjs';
import { agenteConToken, guion } from './ai-tools-support.mjs';
import { certificadoLocal, startFakeGateway, startFakeDoH } from './fakes/pasarela_ia.mjs';
import { Caja, sembrarCajeros, sucursalConClaves } from './pos-support.mjs';

const LIB = process.env.KOVRA_FALLAS_LIB || resolve(dirname(FIXTURE_BIN), 'libkovra-fallas.so');
const CLAVE_API = 'kovra2_api_' + '5d'.repeat(32);
const hoy = new Date(Date.now() - 4 * 3600e3).toISOString().slice(0, 10);
const MENSAJES = {
  ENOSPC: { estado: 507, texto: /^El disco está lleno: / },
  EIO: { estado: 500, texto: /^Error de escritura en el disco: / },
};

let srv, c, control, caja, token, factura, cuentas, tarea, gw, doh;
const q = (sql) => sqlite(srv.dir, sql).trim();
const log = () => readFileSync(join(srv.dir, 'logs', 'kovra2.log'), 'utf8');

before(async () => {
  if (!existsSync(LIB)) return;
  const dir = tempDir('kovra2-puertas-fallas-');
  control = join(dir, 'control');
  writeFileSync(control, '');
  const certs = certificadoLocal(dir);
  gw = await startFakeGateway(certs);
  doh = [await startFakeDoH(certs, 'cloudflare'), await startFakeDoH(certs, 'google')];
  srv = await startServer({ bin: BIN, env: { LD_PRELOAD: LIB, KOVRA_FALLAS: control, KOVRA2_CA_FILE: certs.cert, KOVRA2_AI_URL: gw.url,
    KOVRA2_DOH_CLOUDFLARE: doh[0].plantilla, KOVRA2_DOH_GOOGLE: doh[1].plantilla } });
  sembrar(srv.dir, 1000);
  sembrarCajeros(srv.dir);
  const hash = createHash('sha256').update(CLAVE_API).digest('hex');
  q(`INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif, email_address)
       VALUES (5, 'Papelera Sur', '', 1, 'J300000010', 'pagos@papelera.ve');
     INSERT INTO users (user_id, last_name, first_name, status, api_enabled) VALUES ('70', 'API', 'integrador', 1, 1);
     INSERT INTO user_login (user_id, username, user_type, status) VALUES ('70', 'integrador', 1, 1);
     INSERT INTO api_tokens (user_id, nombre, token_hash) VALUES ('70', 'integrador', '${hash}');
     INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, total_vat_amnt, purchase_date,
       status, payment_type, control_no, document_kind, due_amount)
       VALUES (8001, 'F-8001', 5, 1160, 160, '${hoy}', 1, 1, '00-8001', 'factura', 1160);
     INSERT INTO product_purchase_details (purchase_id, product_id, total_amount, vat_amnt_per, vat_amnt)
       VALUES (8001, 'P1', 1000, 16, 160);`);
  cuentas = q(`SELECT HeadCode FROM acc_coa a WHERE HeadLevel = 4 AND IsActive = 1 AND NOT EXISTS
    (SELECT 1 FROM acc_coa h WHERE h.PHeadCode = CAST(a.HeadCode AS CHAR)) ORDER BY HeadCode LIMIT 2 OFFSET 1`).split('\n');
  c = await entrarComo(srv.url);
  const agente = await agenteConToken(c, srv.dir, 'Fallas', { operador: '1', crear: ['new_invoice', 'manage_invoice'] });
  token = agente.token;
  // The agent's task: its model drafts one invoice and reports.
  gw.guiones.fallas = guion([() => ['invoice_create_draft', { customer_id: 7, items: [{ product_id: 'P1', quantity: 1, rate: 10 }] }]]);
  assert.equal((await enviar(c, { path: '/ai/settings/save', form: { api_key: 'sk-prueba-fallas' } })).status, 200);
  tarea = (await (await enviar(c, { path: '/ai/tasks/save', form: { agent_id: String(agente.id), name: 'Fallas', instructions: 'Hágalo.',
    schedule_type: 'manual' } })).json()).id;
  assert.ok(tarea > 0);
  const { claves } = await sucursalConClaves(c, 'FALLAS', ['F1']);
  caja = new Caja(srv.url);
  assert.equal((await caja.entrar({ terminal_id: 'F1', api_key: claves.F1 })).status, 200);
  // An invoice on credit to collect from while the disk refuses.
  const f = cincoRenglones({ saleType: 'credit_sale', nota: 'a cobrar' });
  const r = await enviar(c, { path: '/invoice/save', body: f.toString(), headers: { 'content-type': 'application/x-www-form-urlencoded' } });
  factura = (await r.json()).invoice_id;
  assert.ok(factura > 0);
});
after(async () => {
  await srv?.stop();
  await gw?.close();
  for (const d of doh ?? []) await d.close();
});

const formulario = (o) => {
  const u = new URLSearchParams();
  for (const [k, v] of Object.entries(o)) for (const x of [].concat(v)) u.append(k, x);
  return u.toString();
};
const pagina = (path, campos) => (i) => {
  const v = typeof campos === 'function' ? campos(i) : campos;
  return enviar(c, { path, body: typeof v === 'string' ? v : formulario(v), headers: { 'content-type': 'application/x-www-form-urlencoded' } });
};
const api = (path, cuerpo) => (i) => fetch(srv.url + path, { method: 'POST', body: JSON.stringify(cuerpo(i)),
  headers: { authorization: `Bearer ${CLAVE_API}`, 'content-type': 'application/json' } });
const comprobante = (i) => ({ Vtype: 'JV', VDate: hoy, referenceNo: `R-${i}`, Narration: 'Traspaso',
  COAID: cuentas, Debit: ['70.00', '0.00'], Credit: ['0.00', '70.00'], RevCodde: ['', ''], remark: ['', ''] });

// The doors, each with what one write through it sends (`i` makes each send
// a new document) and the status it answers when the disk refuses; MCP and
// the till read the message from their own shape.
const puertas = [
  { puerta: 'página: factura (facturacion.factura)', enviar: pagina('/invoice/save', (i) => cincoRenglones({ nota: `falla ${i}` }).toString()) },
  { puerta: 'página: comprobante (contabilidad.comprobante)', enviar: pagina('/account/voucher/save', comprobante) },
  { puerta: 'página: cobro (cartera.cobro)', enviar: pagina('/cartera/cobrar', (i) => formulario({ customer_id: '7', amount: '1', invoice_id: String(factura), reference: `C-${i}` })) },
  { puerta: 'página: compra (compras.compra)', enviar: pagina('/purchase/save', (i) => formulario({ supplier_id: '5', chalan_no: `NE-${i}`,
    document_kind: 'nota_entrega', purchase_date: hoy, grand_total_price: '10.00', total_vat_amnt: '0.00', paid_amount: '0.00',
    due_amount: '10.00', product_id: 'P2', product_quantity: '1', product_rate: '10.00', total_price: '10.00' })) },
  { puerta: 'página: ajuste de inventario (inventario.ajuste)', enviar: pagina('/adjustment/save', (i) => formulario({ adjustment_date: hoy,
    warehouse_id: 'WH-MAIN', reference: `A-${i}`, note: '', product_id: 'P3', adjust_type: 'add', quantity: '1', batch_id: '', expiry_date: '', reason: '' })) },
  { puerta: 'página: cliente', enviar: pagina('/customer/save', (i) => formulario({ customer_name: `Cliente ${i}`, documento_tipo: 'ninguno' })) },
  { puerta: 'página: nota de crédito', enviar: pagina('/creditnote/save', (i) => formulario({ invoice_id: q(`SELECT id FROM invoice WHERE invoice = ${factura}`),
    reason: `Rebaja ${i}`, item_id: '', item_qty: '1', item_rate: '1', item_vat: '16' })) },
  { puerta: 'página: contacto CRM', enviar: pagina('/crm/contact/save', (i) => formulario({ full_name: `Contacto ${i}`, email: `c${i}@ejemplo.test` })) },
  { puerta: 'página: retención de IVA', enviar: pagina('/reports/vat-retention/save', (i) => formulario({ date: hoy, purchase_id: '8001', retention_percent: String(70 + (i % 30)) })) },
  { puerta: 'API: factura', enviar: api('/api/v1/facturas', (i) => ({ cliente_id: '7', tipo_venta: 'credit_sale', iva_total: '0.00', total: '10.00',
    nota: `api ${i}`, lineas: [{ producto: 'P1', cantidad: '1', precio: '10.00', total: '10.00', descuento: '0', descuento_porc: '0', iva: '0', iva_porc: '0' }] })) },
  { puerta: 'API: producto', enviar: api('/api/v1/productos', (i) => ({ codigo: `API${i}`, nombre: `Producto API ${i}`, precio: '5' })) },
  { puerta: 'API: comprobante', enviar: api('/api/v1/comprobantes', comprobante) },
  { puerta: 'tarea: corrida de un agente', enviar: () => enviar(c, { path: `/ai/tasks/run/${tarea}` }) },
  { puerta: 'MCP: borrador de factura (ia.herramienta)', mcp: true, enviar: (i) => fetch(srv.url + '/mcp', { method: 'POST',
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json', accept: 'application/json, text/event-stream' },
    body: JSON.stringify({ jsonrpc: '2.0', id: i, method: 'tools/call',
      params: { name: 'invoice_create_draft', arguments: { customer_id: 7, items: [{ product_id: 'P1', quantity: 1 + (i % 5), rate: 10 }] } } }) }) },
  { puerta: 'caja: venta en línea', enviar: (i) => caja.fetch('/api/pos/checkout', { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ items: [{ product_id: 'P4', quantity: 1 }], payments: [{ method: 'cash', amount: 1000 }], offline_id: `F-${i}` }) }) },
];

// What the database holds of every door's documents: a refused write adds
// nothing to it.
const huella = () => q(`SELECT (SELECT COUNT(*) FROM invoice) || '|' || (SELECT COUNT(*) FROM acc_vaucher) || '|' ||
  (SELECT COUNT(*) FROM debt_collection) || '|' || (SELECT COUNT(*) FROM product_purchase) || '|' ||
  (SELECT COUNT(*) FROM stock_movement) || '|' || (SELECT COUNT(*) FROM customer_information) || '|' ||
  (SELECT COUNT(*) FROM credit_note) || '|' || (SELECT COUNT(*) FROM crm_contact) || '|' || (SELECT COUNT(*) FROM vat_retention) || '|' ||
  (SELECT COUNT(*) FROM product_information)`);

let n = 0;
for (const [errno, esperado] of Object.entries(MENSAJES)) {
  test(`puertas: la base × write × ${errno}: el mismo estado y el mensaje del disco en cada puerta, dos líneas de log`,
    { skip: !existsSync(LIB) && `falta ${LIB}` }, async () => {
      const antes = huella();
      const lineasAntes = log().split('\n').length;
      writeFileSync(control, `empresa.sqlite3-wal write 1 ${errno}\n`);
      const vistas = [];
      for (const p of puertas) {
        const r = await p.enviar(++n);
        const cuerpo = await r.json();
        if (p.mcp) {
          // 21.113's tool result: HTTP 200, isError, the disk's text after "Error: ".
          assert.equal(r.status, 200, `${p.puerta}: ${JSON.stringify(cuerpo)}`);
          assert.equal(cuerpo.result?.isError, true, `${p.puerta}: ${JSON.stringify(cuerpo)}`);
          const texto = cuerpo.result.content[0].text;
          assert.match(texto, /^Error: /, p.puerta);
          vistas.push([p.puerta, 200, texto.slice('Error: '.length)]);
        } else {
          vistas.push([p.puerta, r.status, cuerpo.error]);
        }
      }
      for (const [puerta, estado, mensaje] of vistas) {
        assert.equal(estado, p_estado(puerta, esperado.estado), `${puerta}: ${mensaje}`);
        assert.match(String(mensaje), esperado.texto, `${puerta}: ${mensaje}`);
        assert.doesNotMatch(String(mensaje), /orchestrator|orquestador|Commit|commit:|API: /, `${puerta}: ${mensaje}`);
      }
      assert.equal(huella(), antes, 'nada rechazado quedó guardado');

      // The disk frees: the next save goes through, and the log holds one
      // line for the start of the fault and one for its end.
      writeFileSync(control, '');
      let despues;
      for (let k = 0; k < 20; k++) {
        despues = await pagina('/customer/save', formulario({ customer_name: `Después ${errno} ${k}`, documento_tipo: 'ninguno' }))(0);
        if (despues.status === 200) break;
        await new Promise((res) => setTimeout(res, 250));
      }
      assert.equal(despues.status, 200, await despues.text());
      // The fault ends when the single writer writes again: a save outside it
      // (the customer's) says nothing of the writer's disk.
      const porElEscritor = await puertas[0].enviar(++n);
      assert.equal(porElEscritor.status, 200, await porElEscritor.text());
      const nuevas = log().split('\n').slice(lineasAntes - 1).filter((l) => /disco|ERROR 5\d\d|rechazad/i.test(l));
      assert.ok(nuevas.length <= 2, `${nuevas.length} líneas por la falla:\n${nuevas.join('\n')}`);
      assert.match(nuevas[0] ?? '', new RegExp(esperado.texto.source.slice(1)), 'the start line names the fault');
      assert.match(nuevas.at(-1) ?? '', /la falla de disco terminó: \d+ rechazo\(s\)/);
    });
}

// MCP answers 200 whatever the disk says; every other door its status.
function p_estado(puerta, estado) { return puerta.startsWith('MCP') ? 200 : estado; }
