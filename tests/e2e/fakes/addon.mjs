// A small add-on program speaking the host's contract, written into an
// add-ons folder as an executable script: it answers /healthz, serves a
// screen that echoes what the core forwarded, writes through the verb
// channel, and records the hooks it receives. Its folder's file "modo"
// makes it misbehave (its /abrir tries to open a file, as an add-on built
// to read the database file itself would): "cuelga" (never answers), "cae" (exits at once),
// "inunda" (floods its output), "enorme" (answers a 40 MiB screen),
// "muere" (exits after its first screen), "rechaza" (answers 500 to hooks).
import { mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import { join } from 'node:path';

const PROGRAMA = `#!/usr/bin/env node
'use strict';
const http = require('http');
const fs = require('fs');
const token = process.env.ERP_ADDON_TOKEN, puerto = Number(process.env.ERP_ADDON_PORT), nucleo = process.env.ERP_CORE_URL;
let modo = '';
try { modo = fs.readFileSync('modo', 'utf8').trim(); } catch (e) { /* normal */ }
fs.appendFileSync('arranques', JSON.stringify({ pid: process.pid, puerto, token, env: Object.keys(process.env).sort(), dsn: process.env.ERP_DB_READ_DSN, lectura: process.env.ERP_DB_READ_URL }) + '\\n');
if (modo === 'cae') process.exit(3);
if (modo === 'inunda') setInterval(() => process.stdout.write('x'.repeat(20000) + '\\n'), 1);
function cuerpo(req) { return new Promise((ok) => { let b = ''; req.on('data', (d) => (b += d)); req.on('end', () => ok(b)); }); }
http.createServer(async (req, res) => {
  if (modo === 'cuelga') return;
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/healthz') return res.end('ok');
  if (url.pathname.startsWith('/hooks/')) {
    const b = await cuerpo(req);
    if (req.headers['x-erp-addon-token'] !== token || modo === 'rechaza') { res.statusCode = 500; return res.end(); }
    fs.appendFileSync('hooks.log', JSON.stringify({ evento: url.pathname.slice(7), empresa: req.headers['x-erp-tenant'], cuerpo: JSON.parse(b) }) + '\\n');
    return res.end('{}');
  }
  if (url.pathname.endsWith('/leer')) {
    const r = await fetch(process.env.ERP_DB_READ_URL + '?tabla=' + encodeURIComponent(url.searchParams.get('t') || ''), { headers: { 'x-erp-addon-token': token } });
    res.setHeader('content-type', 'application/json');
    return res.end(JSON.stringify({ status: r.status, respuesta: await r.json() }));
  }
  if (url.pathname.endsWith('/abrir')) {
    // What an add-on written for direct database access does: open the file
    // (through the server's own view of the disk with padre=1).
    const ruta = (url.searchParams.get('padre') ? '/proc/' + process.ppid + '/root' : '') + url.searchParams.get('ruta');
    res.setHeader('content-type', 'application/json');
    try {
      fs.closeSync(fs.openSync(ruta, 'r'));
      return res.end(JSON.stringify({ abierto: true }));
    } catch (e) {
      console.error('no se pudo abrir la base de datos ' + ruta + ': ' + e.code);
      return res.end(JSON.stringify({ error: e.code }));
    }
  }
  if (url.pathname.endsWith('/escribir')) {
    const r = await fetch(nucleo + '/__addon/hola/mensaje.registrar', {
      method: 'POST',
      headers: { 'x-erp-addon-token': token, 'x-erp-user': req.headers['x-erp-user'] || '', 'x-erp-tenant': req.headers['x-erp-tenant'] || '', 'content-type': 'application/json' },
      body: JSON.stringify({ mensaje: url.searchParams.get('m') || 'hola' }),
    });
    res.setHeader('content-type', 'application/json');
    return res.end(JSON.stringify({ status: r.status, respuesta: await r.json() }));
  }
  if (modo === 'enorme') return res.end(Buffer.alloc(40 << 20, 97));
  res.setHeader('content-type', 'application/json');
  res.setHeader('x-del-addon', 'si');
  res.end(JSON.stringify({ metodo: req.method, ruta: req.url, cabeceras: req.headers, cuerpo: await cuerpo(req) }));
  if (modo === 'muere') setTimeout(() => process.exit(1), 50);
}).listen(puerto, '127.0.0.1');
`;

// Writes the add-on folder `<carpeta>/<nombre>` with its manifest (given as
// the exact text to write), optional schema.sql, signature and mode, and the
// program as "erp-addon-<id>" unless `sinBinario`.
export function escribirAddon(carpeta, nombre, { manifiesto, id, schema, firma, modo, sinBinario = false }) {
  const dir = join(carpeta, nombre);
  mkdirSync(dir, { recursive: true });
  const texto = typeof manifiesto === 'string' ? manifiesto : JSON.stringify(manifiesto, null, 2);
  writeFileSync(join(dir, 'manifest.json'), texto);
  if (schema !== undefined) writeFileSync(join(dir, 'schema.sql'), schema);
  if (firma !== undefined) writeFileSync(join(dir, 'manifest.sig'), firma);
  if (modo) writeFileSync(join(dir, 'modo'), modo);
  if (!sinBinario) {
    const exe = join(dir, `erp-addon-${id || (typeof manifiesto === 'object' ? manifiesto.id : nombre)}`);
    writeFileSync(exe, PROGRAMA);
    chmodSync(exe, 0o755);
  }
  return dir;
}

// The manifest of an add-on with one screen route "/<id>".
export function manifiestoDe(id, extra = {}) {
  return {
    id, name: `Addon ${id}`, version: '1.0.0', min_core_version: '0.3',
    routes: [`/${id}`],
    perms: [{ code: `${id}_ver`, label: 'Ver' }],
    menu: [{ label: `Menú ${id}`, url: `/${id}`, perms: [`${id}_ver`] }],
    ...extra,
  };
}
