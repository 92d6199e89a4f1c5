// The bad-input table of JSON and form routes. A route joins it with one
// entry (see src/interfaces/web/README.md):
//
//   await probarEntradasMalas(cliente, srv.dir, {
//     ruta: '/role/save',                   // POST unless `metodo` says otherwise
//     forma: 'form',                        // or 'json'
//     valido: { type: 'Caja', level: 'manager' },  // a valid body: every field required
//     opcionales: { id: '' },               // fields that may be left out (still fed bad values)
//     numericos: ['level_id'],              // form fields that must be numbers (JSON: by the valid value's type)
//     textos: ['type'],                     // fields that take free text (default: every non-numeric field)
//     largos: { type: 100 },                // fields with a length limit: one character more is refused
//     rangos: { level_id: [1, 999] },       // numbers with a range: below and above it are refused
//     unaLinea: ['prefix'],                 // more one-line fields (names and codes always are: see esDeUnaLinea)
//     mensajesFijos: ['invalid level'],     // refusal texts the route's contract fixes, taken as they are
//     ignorar: ['menu_backup'],             // tables the route writes even when it refuses (by its contract)
//   });
//
// From the valid body it builds the table of bad requests — each required
// field missing, wrong types, huge numbers, text that is not UTF-8, a 1 MB
// text, control characters (an escape, a mark that reverses the text) in
// every text field, tabs, line breaks and invisible format marks (U+FEFF,
// U+200B) in every one-line field, a text one character over its declared
// limit, a number outside its declared range, a body that is not an object —
// and checks for each: a 4xx, a clear
// Spanish message ({"error": "..."} or a plain text body, no raw English or
// database text), and no change in the database (every table but those the
// request chain itself writes: audit rows, sessions).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

// Tables any request may change whatever the route does.
export const TABLAS_DEL_MARCO = ['audit_log', 'audit_block', 'audit_blocks', 'web_sessions', 'sqlite_sequence',
  'login_attempts', 'queue_tasks'];

// A digest of every row of every table but `ignorar`, read in one run of the
// sqlite3 tool.
export function huellaBD(dir, ignorar = []) {
  return createHash('sha256').update(volcadoBD(dir, ignorar)).digest('hex');
}

// Every row of every table but `ignorar`, as the sqlite3 tool quotes them.
export function volcadoBD(dir, ignorar = []) {
  const omitir = new Set([...TABLAS_DEL_MARCO, ...ignorar]);
  const db = join(dir, 'data', 'empresa.sqlite3');
  const tablas = execFileSync('sqlite3', ['-cmd', '.timeout 10000', db,
    "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"], { encoding: 'utf8' })
    .split('\n').map((t) => t.trim()).filter((t) => t && !omitir.has(t));
  const sql = tablas.map((t) => `SELECT '#${t}'; SELECT * FROM "${t}" ORDER BY rowid;`).join('\n');
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', '-cmd', '.mode quote', db],
    { input: sql, maxBuffer: 256 << 20 });
}

// A stored negative zero, as a number or as a text of one ("-0", "-0.0",
// "'-0.00'") in a quoted dump.
const CERO_NEGATIVO = /(^|[,(])'?-0(\.0+)?'?(?=[,)]|$)/m;

// Words and texts that only a raw English or database error would show.
const CRUDO = /\b(invalid|failed|exception|constraint|sqlite|parse_error|unexpected|must be|is required|not found|too large|denied|access required|syntax|type_error|out_of_range|no such)\b/i;

const MB = 'a'.repeat(1 << 20);
const NO_UTF8 = Buffer.from([0x41, 0xff, 0xfe, 0x42]); // "A", two bytes no UTF-8 text has, "B"

// A field that holds one line by its name, as the request chain decides it
// (lib/core/campo.h campoDeUnaLinea): a name, a code, a label, a title, a
// SKU, a RIF.
export function esDeUnaLinea(k) { return /(name|code)$/i.test(k) || ['label', 'title', 'sku', 'rif'].includes(k.toLowerCase()); }

function esNumerico(v) { return typeof v === 'number' || (typeof v === 'string' && /^-?\d+(\.\d+)?$/.test(v)); }

// The table of bad bodies for a route: [{ caso, body, tipo }].
export function tablaDeEntradasMalas({ forma = 'json', valido, opcionales = {}, numericos, textos, largos = {}, rangos = {}, unaLinea = [] }) {
  const todos = { ...valido, ...opcionales };
  const nums = new Set(numericos ?? Object.keys(todos).filter((k) => forma === 'json' ? typeof todos[k] === 'number' : false));
  const txts = new Set(textos ?? Object.keys(todos).filter((k) => !nums.has(k) && (forma === 'form' || typeof todos[k] === 'string')));
  const casos = [];
  const con = (k, v) => ({ ...valido, [k]: v });
  for (const k of Object.keys(valido)) {
    const { [k]: _, ...sin } = valido;
    casos.push({ caso: `falta ${k}`, campos: sin });
  }
  for (const k of Object.keys(todos)) {
    const v = todos[k];
    if (nums.has(k)) {
      casos.push({ caso: `${k} no numérico`, campos: con(k, 'abc') });
      casos.push({ caso: `${k} enorme`, campos: con(k, forma === 'json' ? 1e300 : '1e400') });
      casos.push({ caso: `${k} con veinticinco cifras`, campos: con(k, '9999999999999999999999999') });
    }
    if (forma === 'json' && !nums.has(k)) {
      const otro = typeof v === 'string' ? { a: 1 } : typeof v === 'boolean' ? 'quizás' : Array.isArray(v) ? 7 : 'x';
      casos.push({ caso: `${k} de otro tipo`, campos: con(k, otro) });
    }
    if (txts.has(k)) {
      casos.push({ caso: `${k} de 1 MB`, campos: con(k, MB) });
      casos.push({ caso: `${k} no UTF-8`, campos: con(k, NO_UTF8) });
      casos.push({ caso: `${k} con un escape`, campos: con(k, `${v}\u001b[2J`) });
      casos.push({ caso: `${k} con NUL`, campos: con(k, `${v}\u0000`) });
      casos.push({ caso: `${k} que se lee al revés`, campos: con(k, `\u202e${v}`) });
      if (esDeUnaLinea(k) || unaLinea.includes(k)) {
        for (const [que, x] of [['un tabulador', '\t'], ['un salto de línea', '\n'], ['un retorno de carro', '\r\n'],
          ['una marca de orden de bytes', '\ufeff'], ['un espacio de ancho cero', '\u200b']])
          casos.push({ caso: `${k} de una línea con ${que}`, campos: con(k, `${String(v).slice(0, 1)}${x}${String(v).slice(1) || 'x'}`) });
      }
    }
    if (largos[k] !== undefined) casos.push({ caso: `${k} de ${largos[k] + 1} caracteres`, campos: con(k, 'ñ'.repeat(largos[k] + 1)) });
    if (rangos[k] !== undefined) {
      const [min, max] = rangos[k];
      const n = (x) => (forma === 'json' ? x : String(x));
      casos.push({ caso: `${k} bajo ${min}`, campos: con(k, n(min - 1)) });
      casos.push({ caso: `${k} sobre ${max}`, campos: con(k, n(max * 10 + 1)) });
    }
  }
  // Last, as they may be taken: "-0" in every number, which a route refuses
  // or takes as 0, never storing a negative zero.
  for (const k of Object.keys(todos))
    if (nums.has(k)) casos.push({ caso: `${k} igual a -0`, campos: con(k, forma === 'json' ? MENOS_CERO : '-0'), ceroNegativo: true });
  return casos.map(({ caso, campos, ceroNegativo }) => ({ caso, body: codificar(forma, campos), tipo: tipoDe(forma), ceroNegativo }))
    .concat(forma === 'json'
      ? [{ caso: 'cuerpo que no es JSON', body: '{"a":', tipo: tipoDe(forma) },
        { caso: 'una lista en vez de un objeto', body: '[1,2]', tipo: tipoDe(forma) }]
      : []);
}

// JSON has no way to write -0 from a value (it prints 0): the number is put
// in the body's text by this mark.
const MENOS_CERO = '\u0000MENOSCERO\u0000';

function tipoDe(forma) { return forma === 'json' ? 'application/json' : 'application/x-www-form-urlencoded'; }

// A body as bytes: form fields percent-encoded byte by byte, JSON with the
// bytes of a non-UTF-8 field written raw into its string.
function codificar(forma, campos) {
  if (forma === 'form') {
    const partes = [];
    for (const [k, v] of Object.entries(campos)) {
      const bytes = Buffer.isBuffer(v) ? v : Buffer.from(String(v));
      let enc = '';
      for (const b of bytes) enc += /[A-Za-z0-9_.~-]/.test(String.fromCharCode(b)) && b < 0x80 ? String.fromCharCode(b) : '%' + b.toString(16).toUpperCase().padStart(2, '0');
      partes.push(`${encodeURIComponent(k)}=${enc}`);
    }
    return Buffer.from(partes.join('&'));
  }
  const crudos = [];
  const texto = JSON.stringify(campos, (k, v) => {
    if (v && v.type === 'Buffer' && Array.isArray(v.data)) { crudos.push(Buffer.from(v.data)); return `\u0000CRUDO${crudos.length - 1}\u0000`; }
    return v;
  });
  const trozos = texto.replaceAll('"\\u0000MENOSCERO\\u0000"', '-0').split(/\\u0000CRUDO(\d+)\\u0000/);
  return Buffer.concat(trozos.map((t, i) => (i % 2 ? crudos[Number(t)] : Buffer.from(t))));
}

// The message of a refusal: the "error" of a JSON body (the AI pages: the
// "message" of a "status" "error" body), else the plain text.
function mensajeDe(tipo, cuerpo) {
  if (tipo.startsWith('application/json')) {
    try {
      const j = JSON.parse(cuerpo);
      if (j?.status === 'error' && typeof j?.message === 'string') return j.message;
      return typeof j?.error === 'string' ? j.error : (typeof j?.msg === 'string' ? j.msg : '');
    } catch { return ''; }
  }
  if (tipo.startsWith('text/plain')) return cuerpo.trim();
  return '';
}

// Runs the table against the route with the logged-in client `c` (see
// crash.mjs entrarComo) and fails with every case that misbehaved.
export async function probarEntradasMalas(c, dir, { ruta, metodo = 'POST', ignorar = [], mensajesFijos = [], ...forma }) {
  const faltas = [];
  let antes = huellaBD(dir, ignorar);
  for (const { caso, body, tipo, ceroNegativo } of tablaDeEntradasMalas(forma)) {
    const r = await c.fetch(ruta, {
      method: metodo,
      headers: { 'content-type': tipo, 'x-csrf-token': c.cookies.get('kovra_csrf') || '', accept: 'application/json' },
      body,
    });
    const cuerpo = await r.text();
    const msg = mensajeDe(r.headers.get('content-type') || '', cuerpo);
    const mal = [];
    if (ceroNegativo) {
      // "-0" is zero: the route may take it (or refuse it as it refuses a
      // zero, even after its write turn kept the refusal), but nothing
      // anywhere reads as a negative zero.
      if (r.status >= 300 && (r.status > 499 || !msg)) mal.push(`estado ${r.status}`);
      const v = volcadoBD(dir, ignorar).toString();
      const m = v.match(CERO_NEGATIVO);
      if (m) mal.push(`guardó un cero negativo: ${v.slice(Math.max(0, m.index - 80), m.index + 20)}`);
      antes = huellaBD(dir, ignorar);
      if (mal.length) faltas.push(`${metodo} ${ruta} — ${caso}: ${mal.join('; ')} (${cuerpo.slice(0, 160)})`);
      continue;
    }
    if (r.status < 400 || r.status > 499) mal.push(`estado ${r.status}`);
    if (!msg) mal.push('sin mensaje');
    else if (!mensajesFijos.includes(msg) && (CRUDO.test(msg) || !/[a-záéíóúñ]{3}/i.test(msg))) mal.push(`mensaje poco claro ${JSON.stringify(msg.slice(0, 160))}`);
    const despues = huellaBD(dir, ignorar);
    if (despues !== antes) mal.push('la base de datos cambió');
    antes = despues;
    if (mal.length) faltas.push(`${metodo} ${ruta} — ${caso}: ${mal.join('; ')} (${cuerpo.slice(0, 160)})`);
  }
  assert.deepEqual(faltas, [], `entradas malas de ${ruta}`);
}
