// A month of documents, checked figure by figure: the sales, purchase, stock
// and tax reports, the daily closings of every day and the currency position
// are recomputed here from the documents as they were written (the seeded
// rows kept in memory, never read back through the server's own queries)
// and must agree to the cent, in bolívares: each dollar document at its own
// rate, annulled invoices out and credit notes taken off the sales. The
// month holds bolívar and dollar sales with
// lines at 16 %, 8 % and 0 % VAT, drafts and annulled invoices, credit notes,
// purchases of every status, collections by several methods and currencies,
// stock movements of every kind and warehouse, and the cash account's
// vouchers with approved and unapproved flags. Documents just outside the
// month guard the range bounds. SEED=<n> replays or explores another month.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startServer, sqlite } from './harness.mjs';
import { entrarComo, enviar } from './crash.mjs';
import { generador, SEED } from './property-support.mjs';

let srv, admin;
const q = (sql) => sqlite(srv.dir, sql);
const g = generador(SEED);
// Every test here reads the one seeded month: a failure anywhere (a helper's
// own check too) is replayed with this seed.
console.log(`# SEED=${SEED} replays this month`);
const MES = '2026-03';
const dia = (d) => `${MES}-${String(d).padStart(2, '0')}`;
const DIAS = Array.from({ length: 31 }, (_, i) => dia(i + 1));
const CAJA = '1020101';
const BANCO = '1020501';
const APROBADO = ['1', 'yes', 'Yes', 'Approved', 'approved'];
const NO_APROBADO = ['0', 'no', '', null];

// Amounts travel as whole cents; a figure of the server must be an exact
// two-decimal number to be read back as cents.
const aTexto = (c) => (c / 100).toFixed(2);
// The server's rounding and its Venezuelan figures on pages.
const r2 = (x) => (x < 0 ? -1 : 1) * Math.floor(Math.abs(x) * 100 + 0.5) / 100;
// Cents of a document's amount in bolívares at its rate.
// Cents at a rate, as the server converts: the decimal product, half a
// cent away from zero.
const bsC = (c, moneda, tasa) => (moneda === 'USD' ? Math.sign(c) * Math.round(Math.abs(c) * Math.round(tasa * 100) / 100) : c);
const deVe = (t) => Number(String(t).replace(/\./g, '').replace(',', '.'));
// Dates as people read them (dd/mm/aaaa) and back to the machine's form.
const fechaVe = (iso) => String(iso).replace(/^(\d{4})-(\d{2})-(\d{2})$/, '$3/$2/$1');
const fechaIso = (ve) => String(ve).replace(/^(\d{2})\/(\d{2})\/(\d{4})$/, '$3-$2-$1');
const aVe = (c) => {
  const [e, d] = (Math.abs(c) / 100).toFixed(2).split('.');
  return (c < 0 ? '-' : '') + e.replace(/\B(?=(\d{3})+(?!\d))/g, '.') + ',' + d;
};
function centimos(v, donde) {
  assert.equal(typeof v, 'number', `${donde}: ${v} no es un número`);
  const c = Math.round(v * 100);
  assert.ok(Math.abs(v * 100 - c) < 1e-6, `${donde}: ${v} no está al céntimo`);
  return c;
}
const lit = (v) => (v === null ? 'NULL' : `'${String(v).replaceAll("'", "''")}'`);

const CLIENTES = { 901: 'Bodega "La <Lía>" \\ 1', 902: 'Inversiones Ñandú, C.A.', 903: 'Pedro Pérez' };
const PROVEEDORES = { 801: 'Distribuidora Centro', 802: 'Molinos del Sur' };
// id, code, name, type as stored, status
const PRODUCTOS = [
  [501, 'R-01', 'Arroz', 'venta', 1], [502, 'R-02', 'Harina', 'Venta', 1], [503, 'R-03', 'Guantes', 'consumo', 1],
  [504, 'R-04', 'Cloro', 'interno', 1], [505, 'R-05', 'Flete', 'servicio', 1], [506, 'R-06', 'Azucar', 'venta', 0],
  [507, 'R-07', 'Aceite', 'venta', 1],
];
const MAS = ['purchase', 'adjustment_add', 'return_customer', 'transfer_in'];
const MENOS = ['sale', 'delivery', 'adjustment_remove', 'return_supplier', 'consumo', 'transfer_out'];

const tasas = {};         // day → bolívares per dollar (some days have none)
const facturas = [];      // { id, numero, cliente, fecha, moneda, lineas, ivaC, otrosC, totalC, pagadoC, debeC, usdC, borrador, anulada }
const compras = [];       // { id, numero, proveedor, fecha, totalC, pagadoC, debeC, status }
const cobros = [];        // { fecha, montoC, usdC, bolivaresC }
const notas = [];         // { id, fecha, numero (the invoice's), cliente, notaC }
const movimientos = [];   // { producto, almacen, tipo, cantidadC, publicado }
const asientos = [];      // { fecha, cuenta, debeC, haberC, aprobado }
const sentencias = [];

function sembrarMes() {
  // The official rate of most days; the first two have none, so they take 1
  // (the 1st) or... none earlier either: both take 1.
  let tasa = 3650;
  for (const f of DIAS.slice(2)) {
    if (g.si(0.8)) { tasas[f] = tasa / 100; sentencias.push(`INSERT INTO exchange_rate (date, currency, rate_bcv, source, created_at) VALUES ('${f}', 'USD', ${tasa / 100}, 'BCV', '${f} 08:00:00');`); }
    tasa += g.entero(0, 40);
  }
  const tasaDe = (f) => {
    const previas = Object.keys(tasas).filter((d) => d <= f).sort();
    return previas.length ? tasas[previas.at(-1)] : 1;
  };

  let numero = 5000, idFactura = 70000;
  const fechasFactura = [...DIAS, ...DIAS, ...DIAS, ...DIAS, '2026-02-28', '2026-04-01'];
  for (const fecha of fechasFactura) {
    const id = idFactura++, n = numero++;
    const moneda = g.si(0.3) ? 'USD' : 'VES';
    const lineas = [];
    let subC = 0, ivaC = 0;
    for (let i = 0, k = g.entero(1, 4); i < k; i++) {
      const [pid] = g.uno(PRODUCTOS.filter((p) => p[3] !== 'consumo' && p[3] !== 'interno'));
      const cantidadC = g.entero(1, 20) * 100 + (g.si(0.3) ? g.entero(1, 99) : 0);
      const precioC = g.entero(50, 90000);
      const totalC = Math.round((cantidadC * precioC) / 100);
      const pct = g.uno([16, 8, 0]);
      const ivaLinea = Math.round((totalC * pct) / 100);
      lineas.push({ codigo: PRODUCTOS.find((p) => p[0] === pid)[1], cantidadC, precioC, totalC, pct, ivaLinea });
      subC += totalC; ivaC += ivaLinea;
    }
    const otrosC = g.si(0.2) ? g.entero(1, 500) : 0;
    const totalC = subC + ivaC + otrosC;
    const forma = g.uno(['contado', 'contado', 'credito', 'parcial']);
    const pagadoC = forma === 'contado' ? totalC : forma === 'credito' ? 0 : g.entero(1, totalC - 1);
    const debeC = totalC - pagadoC;
    const borrador = g.si(0.1), anulada = !borrador && g.si(0.08);
    const tasaDia = tasaDe(fecha);
    const usdC = moneda === 'USD' ? totalC : tasaDia > 1 ? Math.round(totalC / tasaDia) : 0;
    const cliente = g.si(0.05) ? 999 : g.uno(Object.keys(CLIENTES)).valueOf();
    const fac = { id, numero: n, cliente: Number(cliente), fecha, moneda, tasaDia, lineas, ivaC, otrosC, totalC, pagadoC, debeC, usdC, borrador, anulada };
    facturas.push(fac);
    sentencias.push(`INSERT INTO invoice (id, invoice_id, invoice, customer_id, date, total_amount, paid_amount, due_amount, total_vat_amnt, total_tax,
        sales_by, invoice_details, status, payment_type, is_draft, is_anulled, currency_code, exchange_rate, total_amount_usd) VALUES
        (${id}, ${n}, ${n}, ${fac.cliente}, '${fecha}', ${aTexto(totalC)}, ${aTexto(pagadoC)}, ${aTexto(debeC)}, ${aTexto(ivaC)},
         ${otrosC ? aTexto(otrosC) : g.uno(['0', 'NULL'])}, '1', '', ${borrador ? 0 : 1}, 1, '${borrador ? 'yes' : 'no'}',
         ${anulada ? 1 : g.uno(['0', 'NULL'])}, '${moneda}', ${tasaDia}, ${aTexto(usdC)});`);
    for (const [i, l] of lineas.entries())
      sentencias.push(`INSERT INTO invoice_details (invoice_details_id, invoice_id, product_id, quantity, rate, total_price, vat_amnt, vat_amnt_per, status)
        VALUES ('D-${n}-${i}', '${n}', '${l.codigo}', ${aTexto(l.cantidadC)}, ${aTexto(l.precioC)}, ${aTexto(l.totalC)}, ${aTexto(l.ivaLinea)}, '${l.pct}', 1);`);
    if (borrador) continue;
    // What the sale put in the cash box: bolívares (a dollar sale at the
    // day's rate), by cash or by card to the bank; some vouchers still wait
    // for approval.
    if (pagadoC > 0) {
      const ves = moneda === 'USD' ? Math.round(pagadoC * tasaDia) : pagadoC;
      const cuenta = g.si(0.7) ? CAJA : BANCO;
      asientos.push({ fecha, cuenta, debeC: ves, haberC: 0, aprobado: g.si(0.85) ? g.uno(APROBADO) : g.uno(NO_APROBADO) });
    }
    // A credit note now and then: it never changes the invoice's own figures.
    if (g.si(0.1) && !anulada) {
      const notaC = g.entero(1, totalC);
      notas.push({ id: notas.length + 1, fecha, numero: n, cliente: fac.cliente, notaC });
      sentencias.push(`INSERT INTO credit_note (note_no, control_no, invoice_id, customer_id, date, total_amount, vat_amount, reason, created_by, created_at)
        VALUES (${n}, 'NC-${n}', ${id}, ${fac.cliente}, '${fecha}', ${aTexto(notaC)}, 0, 'Devolución', '1', '${fecha} 12:00:00');`);
      asientos.push({ fecha, cuenta: CAJA, debeC: 0, haberC: notaC, aprobado: '1' });
    }
  }

  let idCompra = 60000;
  for (const fecha of [...DIAS, ...DIAS, '2026-02-28', '2026-04-01']) {
    if (g.si(0.3)) continue;
    const id = idCompra++;
    const totalC = g.entero(100, 5000000);
    const pagadoC = g.uno([0, totalC, g.entero(0, totalC)]);
    const status = g.uno([1, 1, 1, 1, 0, 2]);
    const proveedor = g.si(0.1) ? 777 : Number(g.uno(Object.keys(PROVEEDORES)));
    compras.push({ id, numero: id - 50000, proveedor, fecha, totalC, pagadoC, debeC: totalC - pagadoC, status });
    sentencias.push(`INSERT INTO product_purchase (id, purchase_id, chalan_no, supplier_id, grand_total_amount, paid_amount, due_amount, purchase_date, status, payment_type)
      VALUES (${id}, ${id - 50000}, 'C-${id}', ${proveedor}, ${aTexto(totalC)}, ${aTexto(pagadoC)}, ${aTexto(totalC - pagadoC)}, '${fecha}', ${status}, 1);`);
    if (pagadoC > 0 && status === 1) asientos.push({ fecha, cuenta: g.si(0.6) ? CAJA : BANCO, debeC: 0, haberC: pagadoC, aprobado: g.uno(APROBADO) });
  }

  // Collections by cash, transfer or Zelle, in bolívares or dollars.
  for (const fecha of [...DIAS, ...DIAS]) {
    if (g.si(0.4)) continue;
    const fac = g.uno(facturas.filter((f) => !f.borrador));
    const moneda = g.si(0.4) ? 'USD' : 'VES';
    const tasaDia = tasaDe(fecha);
    const usdC = g.entero(100, 50000);
    // A collection keeps its amount in its own currency, as the server
    // stores it; its bolívares are that amount at its rate.
    const montoC = moneda === 'USD' ? usdC : g.entero(100, 2000000);
    const enDolares = moneda === 'USD' ? usdC : tasaDia > 1 ? Math.round(montoC / tasaDia) : 0;
    const bolivaresC = bsC(montoC, moneda, tasaDia);
    const metodo = moneda === 'USD' ? 5 : g.uno([1, 4]);
    cobros.push({ fecha, montoC, usdC: enDolares, bolivaresC });
    sentencias.push(`INSERT INTO debt_collection (customer_id, invoice_id, amount, payment_method_id, collection_date, amount_usd, exchange_rate, currency_code)
      VALUES (${fac.cliente}, ${fac.numero}, ${aTexto(montoC)}, ${metodo}, '${fecha}', ${aTexto(enDolares)}, ${tasaDia}, '${moneda}');`);
    asientos.push({ fecha, cuenta: metodo === 1 ? CAJA : BANCO, debeC: bolivaresC, haberC: 0, aprobado: g.uno(APROBADO) });
  }
  for (const a of asientos)
    sentencias.push(`INSERT INTO acc_transaction (VNo, Vtype, VDate, COAID, Debit, Credit, IsAppove) VALUES
      ('M-${sentencias.length}', 'JV', '${a.fecha}${g.si(0.1) ? ' 09:30:00' : ''}', '${a.cuenta}', ${aTexto(a.debeC)}, ${aTexto(a.haberC)}, ${lit(a.aprobado)});`);

  for (let i = 0; i < 400; i++) {
    const [pid] = g.uno(PRODUCTOS.filter((p) => p[0] !== 507));
    const tipo = g.uno([...MAS, ...MENOS, 'sale_return']);
    const m = { producto: pid, almacen: g.uno(['WH-MAIN', 'WH-MAIN', 'WH-CONSUMO']), tipo, cantidadC: g.entero(1, 5000), publicado: g.si(0.9) };
    movimientos.push(m);
    sentencias.push(`INSERT INTO stock_movement (movement_type, product_id, warehouse_id, quantity, reference_type, reference_id, date, is_posted, posted_at, created_at)
      VALUES ('${tipo}', ${pid}, '${m.almacen}', ${aTexto(m.cantidadC)}, 'x', ${i}, '${g.uno(DIAS)}', ${m.publicado ? 1 : 0}, '${MES}-01', '${MES}-01');`);
  }

  // The month is too long for one command line: it goes through stdin.
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', join(srv.dir, 'data', 'empresa.sqlite3')], { input: `BEGIN;
    ${Object.entries(CLIENTES).map(([id, n]) => `INSERT INTO customer_information (customer_id, customer_name, address2, status) VALUES (${id}, ${lit(n)}, '', 1);`).join('\n')}
    ${Object.entries(PROVEEDORES).map(([id, n]) => `INSERT INTO supplier_information (supplier_id, supplier_name, address2, status) VALUES (${id}, ${lit(n)}, '', 1);`).join('\n')}
    ${PRODUCTOS.map(([id, cod, nombre, tipo, st]) => `INSERT INTO product_information (id, product_id, product_name, price, status, item_type, unit) VALUES (${id}, '${cod}', '${nombre}', '${id / 100}', ${st}, ${lit(tipo)}, 'und');`).join('\n')}
    ${sentencias.join('\n')}
    COMMIT;` });
}

before(async () => {
  srv = await startServer();
  admin = await entrarComo(srv.url);
  sembrarMes();
});
after(async () => { await srv?.stop(); });

const leer = async (ruta) => {
  const r = await admin.fetch(ruta);
  assert.equal(r.status, 200, ruta);
  return r.json();
};
const suma = (lista, campo) => lista.reduce((a, x) => a + x[campo], 0);
// The bounds of the ranges asked: the whole month, its first and last day,
// a random stretch, and one reaching outside the month.
function rangos() {
  const a = g.entero(1, 31), b = g.entero(a, 31);
  return [[dia(1), dia(31)], [dia(1), dia(1)], [dia(31), dia(31)], [dia(a), dia(b)], ['2026-02-28', dia(15)], [dia(20), '2026-04-30']];
}
const porFechaEId = (x, y) => (x.fecha < y.fecha ? 1 : x.fecha > y.fecha ? -1 : y.id - x.id);

test('reporte de ventas: las facturas emitidas y vigentes del rango y sus notas de crédito, en bolívares, al céntimo', async () => {
  for (const [desde, hasta] of rangos()) {
    const donde = `ventas ${desde}..${hasta} SEED=${SEED}`;
    const r = await leer(`/reports/sales/data?from=${desde}&to=${hasta}`);
    // Newest day first; within a day the credit notes (newest first), then
    // the invoices (newest first).
    const esperadas = [
      ...facturas.filter((f) => !f.borrador && !f.anulada && f.fecha >= desde && f.fecha <= hasta)
        .map((f) => ({ fecha: f.fecha, tipo: 0, id: f.id, fila: [f.fecha, f.numero, CLIENTES[f.cliente] ?? '',
          bsC(f.totalC, f.moneda, f.tasaDia), bsC(f.pagadoC, f.moneda, f.tasaDia), bsC(f.debeC, f.moneda, f.tasaDia)] })),
      ...notas.filter((n) => n.fecha >= desde && n.fecha <= hasta)
        .map((n) => ({ fecha: n.fecha, tipo: 1, id: n.id, fila: [n.fecha, n.numero, CLIENTES[n.cliente] ?? '', -n.notaC, 0, 0] })),
    ].sort((x, y) => (x.fecha !== y.fecha ? (x.fecha < y.fecha ? 1 : -1) : x.tipo !== y.tipo ? y.tipo - x.tipo : y.id - x.id))
      .map((x) => x.fila);
    assert.deepEqual(r.data.map((f) => [f.date, f.invoice, f.customer, centimos(f.total, donde), centimos(f.paid, donde), centimos(f.due, donde)]),
      esperadas, donde);
    const col = (i) => esperadas.reduce((a, x) => a + x[i], 0);
    assert.deepEqual([centimos(r.total, donde), centimos(r.paid, donde), centimos(r.due, donde)], [col(3), col(4), col(5)], donde);
  }
});

test('reporte de compras: las compras registradas del rango, sus filas y sus sumas al céntimo', async () => {
  for (const [desde, hasta] of rangos()) {
    const donde = `compras ${desde}..${hasta} SEED=${SEED}`;
    const r = await leer(`/reports/purchases/data?from=${desde}&to=${hasta}`);
    const esperadas = compras.filter((c) => c.status === 1 && c.fecha >= desde && c.fecha <= hasta).sort(porFechaEId);
    assert.deepEqual(r.data.map((c) => [c.date, c.purchase, c.supplier, centimos(c.total, donde), centimos(c.paid, donde), centimos(c.due, donde)]),
      esperadas.map((c) => [c.fecha, c.numero, PROVEEDORES[c.proveedor] ?? '', c.totalC, c.pagadoC, c.debeC]), donde);
    assert.deepEqual([centimos(r.total, donde), centimos(r.paid, donde), centimos(r.due, donde)],
      [suma(esperadas, 'totalC'), suma(esperadas, 'pagadoC'), suma(esperadas, 'debeC')], donde);
  }
});

test('reporte de inventario: la existencia de cada producto por tipo y almacén sale de sus movimientos', async () => {
  const tipoNormal = (t) => (t === 'interno' ? 'consumo' : t.toLowerCase());
  for (const tipo of ['', 'venta', 'consumo', 'interno', 'servicio']) {
    for (const almacen of ['', 'WH-MAIN', 'WH-CONSUMO', 'WH-VACIO']) {
      const donde = `inventario tipo=${tipo} almacén=${almacen} SEED=${SEED}`;
      const filtro = tipo === 'interno' ? 'consumo' : tipo === 'servicio' ? '' : tipo;
      const r = (await leer(`/reports/stock/data?tipo=${tipo}&warehouse=${almacen}`)).filter((i) => i.id.startsWith('R-'));
      const esperados = PRODUCTOS
        .filter(([, , , t, st]) => st === 1 && t !== 'servicio' && (!filtro || t === filtro))
        .sort((a, b) => (a[3] + '\u0000' + a[2] < b[3] + '\u0000' + b[2] ? -1 : 1))
        .map(([id, cod, , t]) => {
          const c = movimientos.filter((m) => m.producto === id && m.publicado && (!almacen || m.almacen === almacen))
            .reduce((a, m) => a + (MAS.includes(m.tipo) ? m.cantidadC : MENOS.includes(m.tipo) ? -m.cantidadC : 0), 0);
          return [cod, c, tipoNormal(t)];
        });
      assert.deepEqual(r.map((i) => [i.id, centimos(i.stock, donde), i.item_type]), esperados, donde);
    }
  }
});

test('reporte de impuestos: IVA y otros impuestos de las facturas emitidas y vigentes, en bolívares', async () => {
  for (const [desde, hasta] of rangos()) {
    const donde = `impuestos ${desde}..${hasta} SEED=${SEED}`;
    const html = await (await admin.fetch(`/reports/tax?from=${desde}&to=${hasta}`)).text();
    const filas = [...html.matchAll(/<tr><td>([^<]*)<\/td><td><a href="\/invoice\/details\/\d+">#(\d+)<\/a><\/td><td>[^<]*<\/td><td class="text-right">([-\d.,]+)<\/td><td class="text-right">([-\d.,]+)<\/td><\/tr>/g)]
      .map((m) => [fechaIso(m[1]), Number(m[2]), centimos(deVe(m[3]), donde), centimos(deVe(m[4]), donde)]);
    const esperadas = facturas.filter((f) => !f.borrador && !f.anulada && f.fecha >= desde && f.fecha <= hasta);
    // The VAT of each invoice is the sum of its lines' VAT at their rates,
    // in bolívares at the invoice's rate; its other taxes too.
    const iva = (f) => bsC(f.lineas.reduce((a, l) => a + l.ivaLinea, 0), f.moneda, f.tasaDia);
    const otros = (f) => bsC(f.otrosC, f.moneda, f.tasaDia);
    const clave = (x) => `${x[0]}|${x[1]}`;
    assert.deepEqual(filas.map(clave).sort(), esperadas.map((f) => clave([f.fecha, f.numero])).sort(), donde);
    for (const [, numero, ivaC, otrosC] of filas) {
      const f = esperadas.find((x) => x.numero === numero);
      assert.deepEqual([ivaC, otrosC], [iva(f), otros(f)], `${donde} factura ${numero}`);
    }
    assert.ok(filas.every((x, i) => i === 0 || filas[i - 1][0] >= x[0]), `${donde}: más reciente primero`);
    const total = (id) => centimos(deVe(html.match(new RegExp(`id="${id}">([-\\d.,]+)<`))[1]), donde);
    assert.deepEqual([total('totalIVA'), total('totalOtros')], [esperadas.reduce((a, f) => a + iva(f), 0), esperadas.reduce((a, f) => a + otros(f), 0)], donde);
  }
});

test('cierre diario de cada día del mes: anterior + entradas − salidas + ajuste, al céntimo', async () => {
  const caja = (fecha) => {
    const del = asientos.filter((a) => a.fecha === fecha && a.cuenta === CAJA && APROBADO.includes(a.aprobado));
    return [suma(del, 'debeC'), suma(del, 'haberC')];
  };
  const cierres = [];  // in the order they were saved
  const anterior = (fecha) => [...cierres].reverse().find((c) => c.fecha < fecha)?.montoC ?? 0;
  const guardar = async (fecha, ajusteC, texto) => {
    const [entraC, saleC] = caja(fecha);
    const anteriorC = anterior(fecha);
    const esperado = anteriorC + entraC - saleC + ajusteC;
    const r = await enviar(admin, { path: '/reports/daily-closing', form: { date: fecha, adjustment: texto, form_unavez: `mes-${cierres.length}` } });
    const cuerpo = await r.json();
    assert.equal(r.status, 200, JSON.stringify(cuerpo));
    assert.equal(centimos(cuerpo.amount, `cierre ${fecha} SEED=${SEED}`), esperado, `cierre ${fecha} SEED=${SEED}`);
    cierres.push({ fecha, montoC: esperado, anteriorC, entraC, saleC });
  };
  const ajuste = () => {
    const c = g.uno([0, g.entero(-5000, 5000), g.entero(100000, 900000)]);
    const t = aTexto(c);
    return [c, c === 0 ? g.uno(['', '0']) : Math.abs(c) >= 100000 ? t.replace(/^(-?\d+)(\d{3})\./, '$1,$2.') : t];
  };
  // Every day in order, each page showing what its closing will start from.
  for (const fecha of DIAS) {
    const [entraC, saleC] = caja(fecha);
    const html = await (await admin.fetch('/reports/daily-closing?date=' + fecha)).text();
    const cifra = (id) => centimos(deVe(html.match(new RegExp(`id="${id}">[^<\\d-]*([-\\d.,]+)<`))[1]), `${id} ${fecha}`);
    assert.deepEqual([cifra('cierreAnterior'), cifra('cierreEntradas'), cifra('cierreSalidas'), cifra('cierreEsperado')],
      [anterior(fecha), entraC, saleC, anterior(fecha) + entraC - saleC], `página del ${fecha} SEED=${SEED}`);
    await guardar(fecha, ...ajuste());
  }
  // A day is closed once: a second closing of a day already closed is
  // refused and leaves every closing as it was.
  for (const fecha of [dia(10), dia(20)]) {
    const r = await enviar(admin, { path: '/reports/daily-closing', form: { date: fecha, adjustment: '1', form_unavez: `otra-${fecha}` } });
    const cuerpo = await r.json();
    assert.equal(r.status, 409, JSON.stringify(cuerpo));
    assert.match(cuerpo.error, new RegExp(`^El día ${fecha} ya tiene su cierre de caja \\(monto [-\\d.,]+\\): un día se cierra una sola vez$`));
  }
  const filas = q("SELECT date || '|' || printf('%.2f', amount) FROM daily_closing ORDER BY closing_id").split('\n');
  assert.deepEqual(filas, cierres.map((c) => `${c.fecha}|${aTexto(c.montoC)}`));
  // The page lists the newest 30, newest first, with their five figures.
  const html = await (await admin.fetch('/reports/daily-closing?date=' + dia(31))).text();
  const tabla = html.slice(html.indexOf('id="tablaCierres"'));
  const recientes = [...tabla.matchAll(/<tr><td>([^<]*)<\/td><td class="text-right">([-\d.,]+)<\/td><td class="text-right">([-\d.,]+)<\/td><td class="text-right">([-\d.,]+)<\/td><td class="text-right"><strong>([-\d.,]+)<\/strong>/g)]
    .map((m) => m.slice(1).join('|'));
  assert.deepEqual(recientes, cierres.slice(-30).reverse()
    .map((c) => [fechaVe(c.fecha), aVe(c.anteriorC), aVe(c.entraC), aVe(c.saleC), aVe(c.montoC)].join('|')));
});

test('posición en divisas de cada día y exposición de los saldos abiertos', async () => {
  const tasaDe = (f) => {
    const previas = Object.keys(tasas).filter((d) => d <= f).sort();
    return previas.length ? tasas[previas.at(-1)] : 1;
  };
  const cerca = (a, b, donde) => assert.ok(Math.abs(a - b) < 1e-9 * Math.max(1, Math.abs(b)), `${donde}: ${a} ≠ ${b}`);
  for (const fecha of [...DIAS, '2026-02-28', '2026-04-01']) {
    const donde = `posición ${fecha} SEED=${SEED}`;
    const p = await leer('/api/reports/currency-position?fecha=' + fecha);
    // "Ventas (sin IVA)": issued invoices that stand, in bolívares at their
    // rates less their VAT, less the day's credit notes (without VAT).
    const fac = facturas.filter((f) => f.fecha === fecha && !f.borrador && !f.anulada);
    const cob = cobros.filter((c) => c.fecha === fecha);
    const pag = compras.filter((c) => c.fecha === fecha && c.status === 1);
    const ingC = fac.reduce((a, f) => a + bsC(f.totalC, f.moneda, f.tasaDia) - bsC(f.ivaC, f.moneda, f.tasaDia), 0) -
      suma(notas.filter((n) => n.fecha === fecha), 'notaC');
    const [cobC, cobUsdC, pagC] = [suma(cob, 'bolivaresC'), suma(cob, 'usdC'), suma(pag, 'pagadoC')];
    const tasa = tasaDe(fecha);
    // In dollars, the same sales at the day's rate.
    const usdC = Math.round(ingC / tasa);
    assert.equal(p.tasas_bcv, tasa, donde);
    assert.deepEqual([p.total_ves, p.ingresos_ves, p.ingresos_usd, p.cobros_ves, p.cobros_usd, p.pagos_ves, p.posicion_neta_ves, p.exposicion_devaluacion]
      .map((v) => centimos(v, donde)), [ingC, ingC, usdC, cobC, cobUsdC, pagC, ingC - pagC, pagC - ingC], donde);
    cerca(p.posicion_neta_usd, usdC / 100 - pagC / 100 / tasa, donde);
  }
  // Exposure: today's rate is the latest seeded one.
  const e = await leer('/api/reports/currency-exposure');
  const abiertas = facturas.filter((f) => !f.borrador && !f.anulada && f.debeC > 0);
  const porPagar = compras.filter((c) => c.status === 1 && c.debeC > 0);
  const tasa = tasaDe('9999-12-31');
  const cobrarC = abiertas.reduce((a, f) => a + bsC(f.debeC, f.moneda, f.tasaDia), 0);
  const [cobrarUsdC, pagarC] = [suma(abiertas, 'usdC'), suma(porPagar, 'debeC')];
  assert.equal(e.tasa_bcv, tasa);
  assert.deepEqual([e.cuentas_por_cobrar_ves, e.cuentas_por_cobrar_usd, e.cuentas_por_pagar_ves, e.posicion_neta_ves].map((v) => centimos(v, 'exposición')),
    [cobrarC, cobrarUsdC, pagarC, cobrarC - pagarC]);
  cerca(e.cuentas_por_pagar_usd, pagarC / 100 / tasa, 'por pagar en dólares');
  cerca(e.posicion_neta_usd, cobrarUsdC / 100 - pagarC / 100 / tasa, 'posición neta en dólares');
});
