// Makes the golden record of the scripted day (dorado.json.gz beside this
// file) from a binary:
//
//   TZ=America/Caracas node tests/e2e/golden/make.mjs KOVRA_BIN=/path/to/kovra2
//
// Regenerating it is legitimate only for a deliberate, reviewed change of
// what the server stores or answers for the same documents (a new column, a
// corrected amount, a changed message), or a change of the script itself;
// the commit then says which rows or replies changed and why. A refactor
// promises the same rows, replies and files to the byte, and must pass
// against the record as it is.
//
// The day runs four times, its clock starting at different times of the
// same pinned day. A cell whose value differs between runs (random ids,
// tokens, password hashes, the audit chain's hashes) is volatile: the record
// keeps only what all runs share of it (its format, its length, its
// storage class) and lists it by table, row key and column. Four runs and
// not two, so a random value of little entropy is not taken for a stable
// one by chance. A row only one
// run has is volatile as a whole; a table whose own key moves between runs
// is keyed by rowid. Stamps from the server's clock are already written
// relative to the start of the run (record.mjs), so they are compared.
import { writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

for (const a of process.argv.slice(2)) {
  const m = /^KOVRA_BIN=(.+)$/.exec(a);
  if (m) process.env.KOVRA_BIN = resolve(m[1]);
  else { console.error(`argumento desconocido: ${a}\nuso: node tests/e2e/golden/make.mjs KOVRA_BIN=/ruta/al/kovra2`); process.exit(2); }
}
process.env.TZ ||= 'America/Caracas';
const { BIN } = await import('../harness.mjs');
const { diaRegistrado } = await import('./run.mjs');
const { DIA, HORAS_DEL_DORADO } = await import('./day.mjs');
const { dorado, fechaReal } = await import('./record.mjs');

const here = dirname(fileURLToPath(import.meta.url));
const inicio = Date.now();
const corridas = [];
for (const hora of HORAS_DEL_DORADO) corridas.push(await diaRegistrado(BIN, { hora }));
const gold = dorado(corridas.map((c) => c.leer));

// The real day may not be in the record: it would not match tomorrow. A
// cell holding it means a clock the pinned calendar does not reach.
const real = fechaReal();
const fugas = [];
for (const [t, tabla] of Object.entries(gold.tablas))
  for (const [k, fila] of Object.entries(tabla.filas))
    for (const [c, v] of Object.entries(fila))
      if (typeof v === 'string' && real.some((f) => v.includes(f))) fugas.push(`${t} [${k}] .${c} = ${v.slice(0, 120)}`);
if (fugas.length) {
  console.error(`el registro tiene la fecha real (${real[0]}) en ${fugas.length} celda(s); no se escribe:\n  ${fugas.slice(0, 20).join('\n  ')}`);
  process.exit(1);
}

const registro = {
  nota: 'Registro dorado del día grabado (tests/e2e/golden). Se regenera con make.mjs; ver allí cuándo es legítimo.',
  dia: DIA, horas: HORAS_DEL_DORADO,
  ...gold,
};
const destino = join(here, 'dorado.json.gz');
writeFileSync(destino, gzipSync(JSON.stringify(registro, null, 0), { level: 9 }));

let filas = 0, volatiles = 0, filasVolatiles = 0;
for (const t of Object.values(gold.tablas)) {
  filas += Object.keys(t.filas).length;
  for (const cs of Object.values(t.volatiles || {})) volatiles += cs.length;
  filasVolatiles += (t.filasVolatiles || []).length;
}
console.log(`${destino}: ${Object.keys(gold.tablas).length} tablas, ${filas} filas, ${volatiles} celdas volátiles, ` +
  `${filasVolatiles} filas volátiles, por rowid: ${Object.keys(gold.claves).join(', ') || 'ninguna'} (${Date.now() - inicio} ms)`);
process.exit(0);
