// The VAT and ISLR withholdings and their annulments in the crash harness:
// a burst of saves with their one-time values, SIGKILL in the middle, a
// restart on the same folder and the unanswered ones sent again. Each
// withholding is there exactly once, the month's VAT voucher numbers run
// from the first without a gap, and each purchase owes its total less what
// its live withholding took off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BIN, sqlite } from './harness.mjs';
import { probarCaida, enviar } from './crash.mjs';

const TOTAL = 50;

// Purchase 7000 + i: an invoice of 1,160 with 160 of VAT, of a supplier
// with an e-mail; a 75 % VAT withholding takes 120 off what it owes.
function sembrar(dir) {
  const compras = [], lineas = [];
  for (let i = 0; i < TOTAL; i++) {
    compras.push(`(${7000 + i}, 'F-${i}', 501, 1160, 160, '2026-03-02', 1, 1, '00-${i}', 'factura', 0, 1160)`);
    lineas.push(`(${7000 + i}, 'P1', 1000, 160)`);
  }
  sqlite(dir, `UPDATE company_information SET vat_no = 'J-12345678-9' WHERE status = 1;
    INSERT INTO supplier_information (supplier_id, supplier_name, address2, status, rif, email_address)
      VALUES (501, 'Papelera Caída', '', 1, 'J-30000001-0', 'pagos@papelera.ve');
    INSERT INTO product_purchase (purchase_id, chalan_no, supplier_id, grand_total_amount, total_vat_amnt, purchase_date,
      status, payment_type, control_no, document_kind, paid_amount, due_amount) VALUES ${compras.join(',')};
    INSERT INTO product_purchase_details (purchase_id, product_id, total_amount, vat_amnt) VALUES ${lineas.join(',')};`);
}
const iva = (i) => ({ path: '/reports/vat-retention/save', form: { date: '2026-03-10', purchase_id: String(7000 + i),
  retention_percent: '75', form_unavez: `iva-${i}` } });

// Numbers 20260300000001 … of the live and annulled vouchers, one per
// purchase, without a gap.
function numerosSeguidos(dir) {
  const [filas, distintos, mayor] = sqlite(dir, `SELECT COUNT(*) || '|' || COUNT(DISTINCT retention_no) || '|' ||
    COALESCE(MAX(CAST(SUBSTR(retention_no, 7) AS INTEGER)), 0) FROM vat_retention`).split('|').map(Number);
  assert.deepEqual([distintos, mayor], [filas, filas], 'los comprobantes de IVA del mes van seguidos, sin huecos ni repetidos');
}
// Each purchase owes 1,160 less 120 per live withholding.
function deudasCuadran(dir) {
  assert.equal(sqlite(dir, `SELECT COUNT(*) FROM product_purchase p WHERE ROUND(p.due_amount + 120 * (SELECT COUNT(*) FROM vat_retention v
    WHERE v.purchase_id = p.purchase_id AND v.anulada = 0), 2) <> 1160`), '0', 'cada compra debe su total menos su retención en pie');
}

test('retenciones de IVA: una caída en medio de la ráfaga no pierde ni duplica ninguna', async () => {
  await probarCaida({
    bin: BIN, total: TOTAL, matarTras: 15, reenviar: true,
    preparar: async ({ srv }) => sembrar(srv.dir),
    peticion: iva,
    veces: (dir, i) => {
      if (i === 0) { numerosSeguidos(dir); deudasCuadran(dir); }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM vat_retention WHERE purchase_id = ${7000 + i}`));
    },
  });
});

test('retenciones de ISLR: una caída no pierde ni duplica ninguna', async () => {
  await probarCaida({
    bin: BIN, total: TOTAL, matarTras: 15, reenviar: true,
    preparar: async ({ srv }) => sembrar(srv.dir),
    peticion: (i) => ({ path: '/reports/islr-retention/save', form: { retention_no: `ISLR-${i}`, date: '2026-03-10',
      purchase_id: String(7000 + i), concept: 'Servicios', base_amount: '1000', retention_percent: '2', form_unavez: `islr-${i}` } }),
    veces: (dir, i) => Number(sqlite(dir, `SELECT COUNT(*) FROM islr_retention WHERE retention_no = 'ISLR-${i}'`)),
  });
});

test('anulaciones de retenciones de IVA: una caída no pierde ni duplica ninguna', async () => {
  await probarCaida({
    bin: BIN, total: TOTAL, matarTras: 15, reenviar: true,
    preparar: async ({ srv, cliente }) => {
      sembrar(srv.dir);
      for (let i = 0; i < TOTAL; i++) {
        const r = await enviar(cliente, iva(i));
        assert.equal(r.status, 200, await r.text());
      }
    },
    peticion: (i) => ({ path: '/reports/vat-retention/annul', form: { id: String(i + 1), form_unavez: `anula-${i}` } }),
    veces: (dir, i) => {
      if (i === 0) { numerosSeguidos(dir); deudasCuadran(dir); }
      // Annulled twice, its purchase would owe the 120 twice over.
      const [anulada, debe] = sqlite(dir, `SELECT anulada || '|' || (SELECT due_amount FROM product_purchase WHERE purchase_id = v.purchase_id)
        FROM vat_retention v WHERE id = ${i + 1}`).split('|').map(Number);
      return anulada === 1 ? Math.round((debe - 1040) / 120) : 0;
    },
  });
});
