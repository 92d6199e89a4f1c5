// The record of a scripted day: every row of every table of the company
// database, every reply, every file the server left in its folder; the
// normalisation of the run's clock; the volatile cells found by comparing
// several runs; and the readable differences between a record and the
// golden one.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

// ---------------------------------------------------------------- reading

function sqlite3(db, sql) {
  return execFileSync('sqlite3', ['-readonly', '-batch', '-noheader', '-list', '-separator', '\t', db], {
    input: sql, encoding: 'utf8', maxBuffer: 512 << 20,
  });
}

const id = (n) => `"${n.replace(/"/g, '""')}"`;
// Every cell as text that keeps its storage class: i:, r: (17 significant
// digits, which give the double back exactly), t:, b: (hex); NULL as null.
const celda = (c) => `CASE typeof(${c}) WHEN 'null' THEN NULL WHEN 'integer' THEN 'i:' || ${c} ` +
  `WHEN 'real' THEN 'r:' || printf('%!.17g', ${c}) WHEN 'blob' THEN 'b:' || hex(${c}) ELSE 't:' || ${c} END`;

// The tables of the database with their columns and key: the declared
// primary key, else the rowid. sqlite_master itself is read as a table, so
// a changed schema, index or trigger shows too.
export function leerBase(db) {
  const lista = sqlite3(db, `SELECT m.name, m.sql LIKE '%WITHOUT ROWID%',
      (SELECT json_group_array(name) FROM (SELECT name FROM pragma_table_info(m.name) ORDER BY cid)),
      (SELECT json_group_array(name) FROM (SELECT name FROM pragma_table_info(m.name) WHERE pk > 0 ORDER BY pk))
    FROM sqlite_master m WHERE m.type = 'table' ORDER BY m.name;`).trim().split('\n');
  const tablas = [{ nombre: 'sqlite_master', sinRowid: false, columnas: ['type', 'name', 'tbl_name', 'sql'], pk: ['type', 'name'] }];
  for (const linea of lista) {
    const [nombre, sinRowid, cols, pk] = linea.split('\t');
    // SQLite's own counters of AUTOINCREMENT tables are keyed by the table's
    // name: their rowids follow the order the tables were made in, which a
    // new migration shifts without any counter changing.
    const clave = nombre === 'sqlite_sequence' ? ['name'] : JSON.parse(pk);
    tablas.push({ nombre, sinRowid: sinRowid === '1', columnas: JSON.parse(cols), pk: clave });
  }
  // One statement per table, each answering one line: the name and the
  // rows as a JSON array (the JSON keeps tabs and newlines inside cells).
  const sql = tablas.map((t) => {
    const cols = [...(t.sinRowid ? [] : ['rowid']), ...t.columnas.map(id)];
    const orden = t.pk.length ? t.pk.map(id).join(', ') : 'rowid';
    return `SELECT '${t.nombre.replace(/'/g, "''")}', (SELECT json_group_array(json_array(${cols.map(celda).join(', ')})) ` +
      `FROM (SELECT ${cols.join(', ')} FROM ${id(t.nombre)} ORDER BY ${orden}));`;
  }).join('\n');
  const salida = sqlite3(db, sql).split('\n').filter(Boolean);
  const out = {};
  salida.forEach((linea, i) => {
    const t = tablas[i];
    const tab = linea.indexOf('\t');
    if (linea.slice(0, tab) !== t.nombre) throw new Error(`lectura de ${t.nombre} desalineada: ${linea.slice(0, 80)}`);
    const filas = JSON.parse(linea.slice(tab + 1));
    out[t.nombre] = {
      pk: t.pk, columnas: t.columnas,
      filas: filas.map((f) => (t.sinRowid ? { rowid: null, celdas: f } : { rowid: f[0].slice(2), celdas: f.slice(1) })),
    };
  });
  return out;
}

// Every file under the server's folder but those left out, by its size and
// its content's digest.
export function leerArchivos(dir, omitir = []) {
  const out = {};
  const recorrer = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) recorrer(p);
      else if (e.isFile()) {
        const r = relative(dir, p);
        if (omitir.includes(r)) continue;
        out[r] = { tamaño: `i:${statSync(p).size}`, sha256: `t:${createHash('sha256').update(readFileSync(p)).digest('hex')}` };
      }
    }
  };
  recorrer(dir);
  return out;
}

// ---------------------------------------------------------------- the run's clock

// The server's calendar is pinned to one day and its clock starts at a given
// time of that day (day.mjs). A date and time written from that clock is
// stored relative to the start: {RELOJ} within five minutes of it,
// {RELOJ+4h} four hours after (a UTC stamp written without its zone, an
// expiry). Two runs started at different times of day then agree on every
// such cell, which is compared like any other: a stamp that changes zone,
// format or lifetime shows. Only the time of day itself is left out.
const TOLERANCIA = 300; // seconds
const desfase = (zona, instante) => {
  // Wall-clock minus UTC, in ms, of `zona` at `instante`.
  const p = Object.fromEntries(new Intl.DateTimeFormat('en-US', { timeZone: zona, hourCycle: 'h23', year: 'numeric', month: '2-digit',
    day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' }).formatToParts(new Date(instante)).map((x) => [x.type, x.value]));
  return Date.UTC(+p.year, +p.month - 1, +p.day, +p.hour, +p.minute, +p.second) - instante;
};

export function normalizadorDeReloj(dia, hora, zona = process.env.TZ || 'America/Caracas') {
  const [y, mo, d] = dia.split('-').map(Number), [h, mi, se] = hora.split(':').map(Number);
  // The start as wall-clock time of the zone, counted as if it were UTC.
  const inicio = Date.UTC(y, mo - 1, d, h, mi, se);
  const zonaMs = desfase(zona, inicio);
  const marca = (segundos, margen) => {
    const n = Math.round(segundos / 3600);
    if (Math.abs(n) > margen || Math.abs(segundos - n * 3600) > TOLERANCIA) return null;
    return `{RELOJ${n === 0 ? '' : n > 0 ? '+' + n + 'h' : n + 'h'}}`;
  };
  const fechaHora = /(?<!\d)(\d{4})([-/])(\d{2})\2(\d{2})([ T])(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:?\d{2})?(?!\d)/g;
  // A time of day on its own (not the time of a date left as it was).
  const soloHora = /(?<![\d:]|\d[ T])(\d{2}):(\d{2}):(\d{2})(\.\d+)?(?![\d:])/g;
  return (celda) => {
    if (typeof celda !== 'string' || celda.startsWith('b:')) return celda;
    const tipo = celda.slice(0, 2);
    let s = celda.slice(2).replace(fechaHora, (m, Y, _s, M, D, _t, hh, mm, ss, _f, z) => {
      let t = Date.UTC(+Y, +M - 1, +D, +hh, +mm, +ss);
      if (z === 'Z') t += zonaMs;
      else if (z) {
        const [, signo, zh, zm] = /([+-])(\d{2}):?(\d{2})/.exec(z);
        t += (signo === '-' ? 1 : -1) * (+zh * 3600000 + +zm * 60000) + zonaMs;
      }
      const r = marca((t - inicio) / 1000, 48);
      return r === null ? m : r + (z || '');
    });
    s = s.replace(soloHora, (m, hh, mm, ss) => {
      let dif = (+hh * 3600 + +mm * 60 + +ss) - (h * 3600 + mi * 60 + se);
      if (dif > 43200) dif -= 86400;
      if (dif < -43200) dif += 86400;
      return marca(dif, 12) ?? m;
    });
    return tipo + s;
  };
}

// The real day (not the pinned one) in the usual spellings: no cell may hold
// it, or the record would change with the calendar.
export function fechaReal(ahora = new Date(), zona = process.env.TZ || 'America/Caracas') {
  const [y, m, d] = new Intl.DateTimeFormat('en-CA', { timeZone: zona, year: 'numeric', month: '2-digit', day: '2-digit' })
    .format(ahora).split('-');
  return [`${y}-${m}-${d}`, `${y}/${m}/${d}`, `${d}/${m}/${y}`, `${y}${m}${d}`];
}

// ---------------------------------------------------------------- one record

const clavePk = (tabla, celdas, reloj) =>
  tabla.pk.map((c) => `${c}=${valorLegible(reloj(celdas[tabla.columnas.indexOf(c)]))}`).join(',');

// A record: tables { name: { clave, columnas, filas: { key: { col: cell } } } },
// replies as rows of their own, files as one table. `claves` says, per table,
// which key the golden record uses ('pk' or 'rowid').
export function registro({ base, respuestas, archivos, reloj, claves = {} }) {
  const tablas = {};
  for (const [nombre, t] of Object.entries(base)) {
    const usaRowid = !t.pk.length || claves[nombre] === 'rowid';
    const filas = {};
    for (const f of t.filas) {
      const k = usaRowid ? `rowid=${f.rowid}` : clavePk(t, f.celdas, reloj);
      const fila = {};
      t.columnas.forEach((c, i) => { fila[c] = reloj(f.celdas[i]); });
      filas[k] = fila;
    }
    tablas[nombre] = { clave: usaRowid ? 'rowid' : 'pk', filas };
  }
  // Replies: one row per reply, one cell per status, route and header,
  // and the body to the byte: a JSON body as its skeleton (keys, order,
  // punctuation; every value as _) and one cell per value as written (a
  // number stays 100 or 100.0, an escape stays \u003c); any other body one
  // cell per line.
  const filas = {};
  respuestas.forEach((r, i) => {
    const fila = { ruta: reloj(`t:${r.metodo} ${r.ruta}`), status: `i:${r.status}` };
    for (const [h, v] of r.cabeceras) fila[`cabecera ${h}`] = reloj(`t:${v}`);
    const json = /json/.test(r.cabeceras.find(([h]) => h === 'content-type')?.[1] || '') ? hojasJSON(r.texto) : null;
    if (json) {
      fila.esqueleto = `t:${json.esqueleto}`;
      for (const [camino, literal] of json.hojas) fila[camino] = reloj(`j:${literal}`);
    } else r.texto.split('\n').forEach((l, j) => { fila[`línea ${j + 1}`] = reloj(`t:${l}`); });
    filas[`${String(i + 1).padStart(3, '0')} ${r.paso}`] = fila;
  });
  tablas['(respuestas)'] = { clave: 'paso', filas };
  const fa = {};
  for (const [p, v] of Object.entries(archivos)) fa[`archivo=${p}`] = v;
  tablas['(archivos)'] = { clave: 'ruta', filas: fa };
  return tablas;
}

// A JSON text as it was written: its leaves with their path and literal
// text, and its skeleton (the text with every leaf as _). null when the
// text is not JSON.
export function hojasJSON(texto) {
  let i = 0;
  const hojas = [];
  let esqueleto = '';
  const blanco = () => { const m = /^[ \t\r\n]*/.exec(texto.slice(i))[0]; esqueleto += m; i += m.length; };
  const cadena = () => {
    const m = /^"(?:[^"\\]|\\.)*"/.exec(texto.slice(i));
    if (!m) throw new Error('cadena');
    i += m[0].length;
    return m[0];
  };
  const valor = (camino) => {
    blanco();
    const c = texto[i];
    if (c === '{' || c === '[') {
      const cierre = c === '{' ? '}' : ']';
      esqueleto += c; i++; blanco();
      if (texto[i] === cierre) { esqueleto += cierre; i++; hojas.push([camino, c + cierre]); return; }
      for (let n = 0; ; n++) {
        let sub = `${camino}[${n}]`;
        if (c === '{') {
          const k = cadena();
          esqueleto += k; sub = `${camino}.${JSON.parse(k)}`;
          blanco();
          if (texto[i] !== ':') throw new Error('dos puntos');
          esqueleto += ':'; i++;
        }
        valor(sub);
        blanco();
        if (texto[i] === ',') { esqueleto += ','; i++; blanco(); continue; }
        if (texto[i] !== cierre) throw new Error('cierre');
        esqueleto += cierre; i++;
        return;
      }
    }
    const m = c === '"' ? [cadena()] : /^(?:-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null)/.exec(texto.slice(i));
    if (!m) throw new Error('valor');
    if (c !== '"') i += m[0].length;
    hojas.push([camino, m[0]]);
    esqueleto += '_';
  };
  try {
    valor('cuerpo');
    blanco();
    if (i !== texto.length) return null;
    return { hojas, esqueleto };
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------- golden

const tipoDe = (v) => (v === null ? null : v.slice(0, 2));
// What of a volatile cell still holds from run to run, from the most to the
// least precise: its text with digits as 9 (a stamp keeps its format), with
// letters and digits as x (a token keeps its length and prefix), its storage
// class only.
const FORMAS = [
  (v) => (v === null ? 'NULL' : `9:${tipoDe(v)}${v.slice(2).replace(/[0-9]/g, '9')}`),
  (v) => (v === null ? 'NULL' : `x:${tipoDe(v)}${v.slice(2).replace(/[0-9A-Za-z]/g, 'x')}`),
  (v) => (v === null ? 'NULL' : `c:${tipoDe(v)}`),
];
// A random integer (a cache's mark) has no length of its own: one run in ten
// draws a shorter one, so an integer that moves keeps only its class.
const esEntero = (v) => v !== null && tipoDe(v) === 'i:';
const cumpleForma = (forma, v) => forma === '*' || (esEntero(v) && forma.slice(2, 4) === 'i:') ||
  FORMAS.some((f) => f(v) === forma);

// The golden record from several runs of the same binary (`lecturas`, each
// a function claves → record): a cell whose value differs between any two
// of them is volatile (kept as what all runs share of it), a row that some
// run lacks is volatile as a whole. A table whose declared key itself moves
// between runs (a random token as key) is keyed by rowid. More than two
// runs, so a random value of little entropy (a digit, a short hint) is not
// taken for a stable one by chance.
const formaComun = (valores) => {
  if (valores.every(esEntero)) return FORMAS[2](valores[0]);
  for (const f of FORMAS) if (valores.every((v) => f(v) === f(valores[0]))) return f(valores[0]);
  return '*';
};

export function dorado(lecturas) {
  let rs = lecturas.map((leer) => leer());
  const claves = {};
  for (const nombre of Object.keys(rs[0])) {
    if (rs[0][nombre].clave !== 'pk') continue;
    const base = Object.keys(rs[0][nombre].filas).sort().join('\n');
    if (rs.some((r) => Object.keys(r[nombre]?.filas || {}).sort().join('\n') !== base)) claves[nombre] = 'rowid';
  }
  if (Object.keys(claves).length) rs = lecturas.map((leer) => leer(claves));
  const tablas = {};
  for (const nombre of new Set(rs.flatMap((r) => Object.keys(r)))) {
    const ts = rs.map((r) => r[nombre]);
    if (ts.some((t) => !t)) throw new Error(`la tabla ${nombre} no está en todas las corridas`);
    const filas = {}, volatiles = {}, filasVolatiles = [];
    for (const k of new Set(ts.flatMap((t) => Object.keys(t.filas)))) {
      const fs = ts.map((t) => t.filas[k]);
      if (fs.some((f) => !f)) { filasVolatiles.push(k); continue; }
      const fila = {};
      for (const c of new Set(fs.flatMap((f) => Object.keys(f)))) {
        const vs = fs.map((f) => (c in f ? f[c] : undefined));
        if (vs.every((v) => v === vs[0])) fila[c] = vs[0];
        else {
          (volatiles[k] ||= []).push(c);
          fila[c] = vs.some((v) => v === undefined) ? '*' : formaComun(vs);
        }
      }
      filas[k] = fila;
    }
    tablas[nombre] = { clave: ts[0].clave, filas, ...(Object.keys(volatiles).length ? { volatiles } : {}),
      ...(filasVolatiles.length ? { filasVolatiles } : {}) };
  }
  return { claves, tablas };
}

// ---------------------------------------------------------------- comparison

export function valorLegible(v) {
  if (v === null || v === undefined) return v === null ? 'NULL' : '(no existe)';
  const t = v.slice(0, 2), x = v.slice(2);
  if (t === 'r:') return String(Number(x));
  if (t === 't:') return JSON.stringify(x);
  if (t === 'j:') return x;
  if (t === 'b:') return `X'${x.length > 40 ? x.slice(0, 40) + '…' : x}'`;
  return x;
}

// The differences between a record and the golden one, as
// { tabla, fila, columna, antes, despues } in table, key and column order.
export function comparar(gold, actual) {
  const dif = [];
  const nombres = [...new Set([...Object.keys(gold.tablas), ...Object.keys(actual)])].sort();
  for (const nombre of nombres) {
    const g = gold.tablas[nombre], t = actual[nombre];
    if (!g) { dif.push({ tabla: nombre, fila: '', columna: '', antes: '(tabla inexistente)', despues: `${Object.keys(t.filas).length} filas` }); continue; }
    if (!t) { dif.push({ tabla: nombre, fila: '', columna: '', antes: `${Object.keys(g.filas).length} filas`, despues: '(tabla inexistente)' }); continue; }
    const libres = new Set(g.filasVolatiles || []);
    for (const k of new Set([...Object.keys(g.filas), ...Object.keys(t.filas)])) {
      if (libres.has(k)) continue;
      const fg = g.filas[k], ft = t.filas[k];
      if (!fg) { dif.push({ tabla: nombre, fila: k, columna: '', antes: '(fila inexistente)', despues: resumen(ft) }); continue; }
      if (!ft) { dif.push({ tabla: nombre, fila: k, columna: '', antes: resumen(fg), despues: '(fila inexistente)' }); continue; }
      const vol = new Set(g.volatiles?.[k] || []);
      for (const c of new Set([...Object.keys(fg), ...Object.keys(ft)])) {
        if (!(c in fg) || !(c in ft)) { dif.push({ tabla: nombre, fila: k, columna: c, antes: valorLegible(fg[c]), despues: valorLegible(ft[c]) }); continue; }
        if (vol.has(c)) {
          if (!cumpleForma(fg[c], ft[c]))
            dif.push({ tabla: nombre, fila: k, columna: c, antes: `(volátil, de forma ${fg[c]})`, despues: valorLegible(ft[c]) });
          continue;
        }
        if (fg[c] !== ft[c]) dif.push({ tabla: nombre, fila: k, columna: c, antes: valorLegible(fg[c]), despues: valorLegible(ft[c]) });
      }
    }
  }
  return dif;
}

function resumen(fila) {
  const s = Object.entries(fila).map(([c, v]) => `${c}=${valorLegible(v)}`).join(' ');
  return s.length > 200 ? s.slice(0, 200) + '…' : s;
}

export function informe(dif, max = 40) {
  // Long values are shown around their first difference.
  const ventanas = (a, b) => {
    a = String(a); b = String(b);
    if (a.length <= 160 && b.length <= 160) return [a, b];
    let i = 0;
    while (i < a.length && a[i] === b[i]) i++;
    const desde = Math.max(0, i - 60);
    const corta = (s) => (desde > 0 ? '…' : '') + s.slice(desde, desde + 160) + (s.length > desde + 160 ? '…' : '');
    return [corta(a), corta(b)];
  };
  const lineas = dif.slice(0, max).map((d) => {
    const [a, b] = ventanas(d.antes, d.despues);
    return `  ${d.tabla} [${d.fila}]${d.columna ? ` .${d.columna}` : ''}\n      antes:   ${a}\n      después: ${b}`;
  });
  const resto = dif.length > max ? `\n  … y ${dif.length - max} diferencias más` : '';
  return `${dif.length} diferencia(s) con el registro dorado:\n${lineas.join('\n')}${resto}`;
}
