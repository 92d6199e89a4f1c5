// The release of a fiscal series held back, through a crash: two series held
// back by a document dated after today, a burst of releases of both (each
// series under its own Idempotency-Key, as a page resends its one
// submission), the server killed with SIGKILL in the middle, started again
// on the same folder, and every call that got no answer sent again: each
// series is released exactly once, with one audit entry, and both issue
// again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { probarCaida, enviar, entrarComo } from './crash.mjs';
import { BIN, sqlite, startServer } from './harness.mjs';

const SERIES = ['NC', 'ND'];

test('liberaciones de series reenviadas tras la caída: cada serie se libera una vez', async () => {
  const ids = {};
  let comprobado = false;
  await probarCaida({
    bin: BIN, total: 40, matarTras: 10, reenviar: true, esperarPorReenvio: true,
    preparar: async ({ srv, cliente }) => {
      sqlite(srv.dir, `
        INSERT INTO credit_note (note_no, control_no, series, invoice_id, customer_id, date, reason, created_by, created_at)
          VALUES (900001, '00-90000001', 'NC', 1, 1, '2099-01-01', 'futura', '1', '2026-01-01 00:00:00');
        INSERT INTO debit_note (note_no, control_no, series, invoice_id, customer_id, date, reason, created_by, created_at)
          VALUES (900001, '00-90000002', 'ND', 1, 1, '2099-01-01', 'futura', '1', '2026-01-01 00:00:00');`);
      for (const s of SERIES) ids[s] = sqlite(srv.dir, `SELECT id FROM fiscal_series WHERE code = '${s}'`);
      // Held back: a release without a key that the page would send is
      // checked first, and a series not held back is refused.
      const r = await enviar(cliente, { path: '/settings/fiscal/series/release',
        form: { id: sqlite(srv.dir, "SELECT id FROM fiscal_series WHERE code = 'FACT'"), motivo: 'no hace falta' } });
      assert.equal(r.status, 409, await r.text());
    },
    peticion: (i) => {
      const s = SERIES[i % 2];
      return { path: '/settings/fiscal/series/release', headers: { 'idempotency-key': `liberar-${s}` },
        form: { id: ids[s], motivo: `El reloj estuvo adelantado (${s})` } };
    },
    veces: (dir, i) => {
      if (!comprobado) {
        comprobado = true;
        assert.equal(sqlite(dir, "SELECT group_concat(series || ' ' || hasta_no || ' ' || documentos, ',') FROM (SELECT * FROM fiscal_series_release ORDER BY series)"),
          'NC 900001 1,ND 900001 1');
        assert.equal(sqlite(dir, "SELECT COUNT(*) FROM audit_log WHERE action = 'liberar_serie'"), '2');
        assert.equal(sqlite(dir, 'SELECT COUNT(*) FROM orquestador_fallos'), '0');
      }
      return Number(sqlite(dir, `SELECT COUNT(*) FROM fiscal_series_release WHERE series = '${SERIES[i % 2]}'`));
    },
  });
});

// The page's answers: the first release, a resend under the same key (the
// first answer, once), and a second release without a key, refused before
// it reaches the writer.
test('una liberación reenviada con su clave es la primera respuesta; otra sin clave se rechaza', async () => {
  const srv = await startServer({ bin: BIN });
  try {
    const c = await entrarComo(srv.url);
    sqlite(srv.dir, `INSERT INTO credit_note (note_no, control_no, series, invoice_id, customer_id, date, reason, created_by, created_at)
      VALUES (900001, '00-90000001', 'NC', 1, 1, '2099-01-01', 'futura', '1', '2026-01-01 00:00:00')`);
    const id = sqlite(srv.dir, "SELECT id FROM fiscal_series WHERE code = 'NC'");
    const liberar = async (campos, headers = {}) => {
      const r = await enviar(c, { path: '/settings/fiscal/series/release', form: campos, headers });
      return [r.status, await r.json()];
    };
    const campos = { id, motivo: 'Nota fechada por error' };
    const primera = { status: 1, msg: 'Serie NC liberada: sus documentos quedan como están', redirect: '/settings/fiscal' };
    assert.deepEqual(await liberar(campos, { 'idempotency-key': 'lib-1' }), [200, primera]);
    assert.deepEqual(await liberar(campos, { 'idempotency-key': 'lib-1' }), [200, { ...primera, duplicado: true }]);
    const [status, cuerpo] = await liberar(campos);
    assert.equal(status, 409);
    assert.match(cuerpo.error, /^La serie NC no está detenida/);
    assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM fiscal_series_release'), '1');
    assert.equal(sqlite(srv.dir, 'SELECT COUNT(*) FROM orquestador_fallos'), '0');
  } finally {
    await srv.stop();
  }
});
