// Money in a bank's book: the seeded "Banco principal" (1020501), where the
// seeded methods post, is a bank with its book; a bank's opening balance
// reaches the ledger once, against the opening-balance equity, and its
// balance does not add it twice (a bank stored without that voucher gets it
// at the next start, dated at its first movement); the payment-method
// screen names the account each method moves, the collection dialog says
// which bank, and each bank's book then equals its ledger account.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';
import { sembrar } from './invoice-support.mjs';

let srv, c;
const q = (sql) => sqlite(srv.dir, sql);
const num = (sql) => Number(q(sql) || 0) + 0;
const postar = (path, campos) => postarComoPagina(c, path, campos);
const mayor = (cuenta) => num(`SELECT printf('%.2f', COALESCE(SUM(Debit - Credit), 0)) FROM acc_transaction WHERE COAID = '${cuenta}'`);
const libro = (banco) => num(`SELECT printf('%.2f', (SELECT opening_balance FROM bank_information WHERE bank_id = '${banco}') +
  COALESCE(SUM(CASE WHEN transaction_type = 'deposit' THEN amount ELSE -amount END), 0)) FROM bank_transaction WHERE bank_id = '${banco}'`);
const cabeza = (banco) => q(`SELECT HeadCode FROM acc_coa WHERE bank_id = '${banco}'`);
const saldoEnLista = async (banco) =>
  Number((await (await c.fetch('/bank/list/data?length=100', { headers: { accept: 'application/json' } })).json()).data.find((b) => b.bank_id === banco).balance);

before(async () => {
  srv = await startServer();
  c = await entrar(srv.url, 'admin', 'tovik482');
  sembrar(srv.dir);
  q('UPDATE web_setting SET is_autoapprove_v = 1');
});
after(async () => { await srv?.stop(); });

// A credit invoice of 116,00 to collect (each with its own note: the same
// form twice is one sale).
let facturas = 0;
async function facturaACredito() {
  const r = await postar('/invoice/save', [['customer_id', '7'], ['sale_type', 'credit_sale'], ['product_id', 'P1'], ['product_quantity', '1'], ['desc', `venta ${++facturas}`],
    ['product_rate', '100.00'], ['discount', '0'], ['discountvalue', '0.00'], ['vatpercent', '16'], ['vatvalue', '16.00'], ['total_price', '100.00'],
    ['total_vat_amnt', '16.00'], ['grand_total_price', '116.00']]);
  assert.equal(r.status, 1, JSON.stringify(r));
  return q('SELECT invoice FROM invoice ORDER BY id DESC LIMIT 1');
}

test('Banco principal es un banco con su libro: un cobro por pago móvil escribe su movimiento', async () => {
  assert.equal(q("SELECT bank_name || '|' || opening_voucher FROM bank_information WHERE bank_id = 'BANCO-PRINCIPAL'"), 'Banco principal|MAYOR');
  assert.equal(cabeza('BANCO-PRINCIPAL'), '1020501', 'no account is renumbered');
  const factura = await facturaACredito();
  const metodo = q("SELECT id FROM payment_method WHERE code = 'pago_movil'");
  const r = await postar('/cartera/cobrar', { customer_id: '7', amount: '100', apply_invoice: factura, apply_amount: '100', payment_method_id: metodo, reference: 'PM-1' });
  assert.equal(r.status, 1, JSON.stringify(r));
  assert.equal(num("SELECT COUNT(*) FROM bank_transaction WHERE bank_id = 'BANCO-PRINCIPAL'"), 1);
  assert.equal(mayor('1020501'), 100);
  assert.equal(libro('BANCO-PRINCIPAL'), mayor('1020501'));
  assert.equal(await saldoEnLista('BANCO-PRINCIPAL'), 100);
  // A new bank takes the next free code, never 1020501.
  assert.notEqual(q("SELECT MAX(HeadCode) FROM acc_coa WHERE PHeadCode = '10205'"), '1020501');
});

test('el saldo inicial de un banco entra al mayor una vez, contra Saldos de apertura, y su saldo no lo cuenta dos veces', async () => {
  const apertura = q('SELECT opening_balance_code FROM acc_predefine_account ORDER BY id LIMIT 1');
  assert.equal(q(`SELECT HeadName FROM acc_coa WHERE HeadCode = ${apertura}`), 'Saldos de apertura');
  assert.equal((await postar('/bank/save', { bank_name: 'Banco Dos', ac_number: '0102-99', opening_balance: '1.250,50' })).status, 1);
  const banco = q("SELECT bank_id FROM bank_information WHERE bank_name = 'Banco Dos'");
  assert.equal(mayor(cabeza(banco)), 1250.5);
  assert.equal(mayor(apertura), -1250.5);
  assert.equal(await saldoEnLista(banco), 1250.5, 'the opening is counted once');
  // Raised by 100 on the form: the ledger moves by the difference only.
  const id = q(`SELECT id FROM bank_information WHERE bank_id = '${banco}'`);
  assert.equal((await postar('/bank/save', { id, bank_name: 'Banco Dos', ac_number: '0102-99', opening_balance: '1350.50' })).status, 1);
  assert.equal(mayor(cabeza(banco)), 1350.5);
  assert.equal(libro(banco), mayor(cabeza(banco)));
  assert.equal(await saldoEnLista(banco), 1350.5);
});

test('una cuenta abierta en cero y editada con saldo inicial lo lleva entero al mayor; la siguiente edición, la diferencia', async () => {
  assert.equal((await postar('/bank/save', { bank_name: 'Banco Cero', ac_number: '0102-7', opening_balance: '0' })).status, 1);
  const banco = q("SELECT bank_id FROM bank_information WHERE bank_name = 'Banco Cero'");
  const id = q(`SELECT id FROM bank_information WHERE bank_id = '${banco}'`);
  assert.equal(mayor(cabeza(banco)), 0);
  for (const [apertura, esperado] of [['300', 300], ['250.25', 250.25]]) {
    assert.equal((await postar('/bank/save', { id, bank_name: 'Banco Cero', ac_number: '0102-7', opening_balance: apertura })).status, 1);
    assert.equal(mayor(cabeza(banco)), esperado, `opening ${apertura}`);
    assert.equal(libro(banco), esperado);
    assert.equal(await saldoEnLista(banco), esperado);
  }
  assert.ok(q(`SELECT opening_voucher FROM bank_information WHERE bank_id = '${banco}'`), 'the account keeps its opening voucher');
});

test('la pantalla de formas de pago nombra el banco de cada una; el diálogo de cobro lo dice; el libro sigue al mayor', async () => {
  const banco = q("SELECT bank_id FROM bank_information WHERE bank_name = 'Banco Dos'");
  const cuenta = cabeza(banco);
  const metodo = q("SELECT id FROM payment_method WHERE code = 'transferencia'");
  const pantalla = await (await c.fetch('/settings/fiscal')).text();
  assert.match(pantalla, /Formas de pago y su cuenta/);
  assert.ok(pantalla.includes(`<option value="${cuenta}">${cuenta} - Banco: Banco Dos</option>`), 'the bank among the accounts');
  // An account that holds no money is refused; a bank's is taken.
  const ventas = q('SELECT salesCode FROM acc_predefine_account ORDER BY id LIMIT 1');
  const malo = await c.fetch('/settings/payment-methods/save', {
    method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': c.cookies.get('kovra_csrf'), accept: 'application/json' },
    body: new URLSearchParams({ id: metodo, coa_id: ventas }).toString() });
  assert.equal(malo.status, 400);
  assert.match((await malo.json()).error, /no es de un banco, de caja/);
  assert.equal((await postar('/settings/payment-methods/save', { id: metodo, coa_id: cuenta })).status, 1);
  assert.equal(q(`SELECT coa_id FROM payment_method WHERE id = ${metodo}`), cuenta);
  const cartera = await (await c.fetch('/cartera/list')).text();
  assert.ok(cartera.includes(`<option value="${metodo}">Transferencia → Banco Dos</option>`), 'the dialog names the bank');
  const factura = await facturaACredito();
  const r = await postar('/cartera/cobrar', { customer_id: '7', amount: '116', apply_invoice: factura, apply_amount: '116', payment_method_id: metodo, reference: 'TR-9' });
  assert.equal(r.status, 1, JSON.stringify(r));
  assert.equal(mayor(cuenta), 1466.5);
  assert.equal(libro(banco), mayor(cuenta));
});

test('un banco guardado con saldo inicial y sin asiento lo recibe al iniciar, fechado en su primer movimiento', async () => {
  q(`INSERT INTO bank_information (bank_id, bank_name, opening_balance, status) VALUES ('BANK-VIEJO', 'Banco Viejo', 800, 1);
     INSERT INTO acc_coa (HeadCode, HeadName, PHeadName, PHeadCode, HeadLevel, IsActive, IsTransaction, IsGL, isCashNature, isBankNature, HeadType,
       IsBudget, IsDepreciation, DepreciationRate, CreateBy, CreateDate, UpdateBy, UpdateDate, bank_id) VALUES (1020599, 'Banco Viejo', 'Bancos', '10205', 4, 1, 1, 1, 0, 1, 'A', 0, 0, 0, '1', '2020-01-01', '1', '2020-01-01', 'BANK-VIEJO');
     INSERT INTO bank_transaction (bank_id, date, transaction_type, amount, reference, description, created_by, created_at)
       VALUES ('BANK-VIEJO', '2026-02-03', 'deposit', 0.01, 'X', 'viejo', '1', '2026-02-03 00:00:00');`);
  const dir = srv.dir;
  await srv.stop('SIGTERM', { keepDir: true });
  srv = await startServer({ dir });
  c = await entrar(srv.url, 'admin', 'tovik482');
  const vno = q("SELECT opening_voucher FROM bank_information WHERE bank_id = 'BANK-VIEJO'");
  assert.ok(vno, 'the opening voucher');
  assert.equal(q(`SELECT CAST(VDate AS CHAR) FROM acc_vaucher WHERE VNo = '${vno}'`).slice(0, 10), '2026-02-03');
  assert.equal(mayor('1020599'), 800);
  // Once: a second start posts nothing more.
  await srv.stop('SIGTERM', { keepDir: true });
  srv = await startServer({ dir });
  c = await entrar(srv.url, 'admin', 'tovik482');
  assert.equal(mayor('1020599'), 800);
  assert.equal(await saldoEnLista('BANK-VIEJO'), 800);
});
