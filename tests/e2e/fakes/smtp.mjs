// A real SMTP server for the tests: Debian's aiosmtpd (smtp_sink.py) on a
// free port of 127.0.0.1, started with Debian's own Python (the `python3` on
// PATH may be another one without the package). What it accepted is read
// back from its folder; a small parser splits a message into its headers,
// its text and its attachments.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after } from 'node:test';
import { freePort, tempDir } from '../harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const vivos = new Set();
after(() => { for (const p of vivos) p.kill('SIGKILL'); });

// opciones: { rechazar: ['x@y'], starttls: {cert, key}, smtps: {cert, key}, usuario, clave }
export async function startSMTPSink(opciones = {}) {
  // The port is free when asked for, but a test running beside this one may
  // be handed it before the sink binds it: the sink then exits at once, and
  // another port is tried.
  for (let intento = 1; ; intento++) {
    try {
      return await arrancar(await freePort(), opciones);
    } catch (e) {
      if (intento >= 5 || !e.alArrancar) throw e;
    }
  }
}

async function arrancar(port, opciones) {
  const carpeta = tempDir('kovra2-smtp-');
  const args = [join(here, 'smtp_sink.py'), '--puerto', String(port), '--carpeta', carpeta];
  if (opciones.rechazar?.length) args.push('--rechazar', opciones.rechazar.join(','));
  if (opciones.starttls) args.push('--starttls', opciones.starttls.cert, opciones.starttls.key);
  if (opciones.smtps) args.push('--smtps', opciones.smtps.cert, opciones.smtps.key);
  if (opciones.usuario) args.push('--usuario', opciones.usuario, '--clave', opciones.clave);
  const p = spawn('/usr/bin/python3', args, { stdio: ['ignore', 'pipe', 'pipe'] });
  vivos.add(p);
  let salida = '', errores = '';
  p.stderr.on('data', (d) => (errores += d));
  await new Promise((res, rej) => {
    const t = setTimeout(() => rej(new Error(`el servidor SMTP no arrancó: ${errores}`)), 20000);
    p.stdout.on('data', (d) => {
      salida += d;
      if (salida.includes('LISTO')) { clearTimeout(t); res(); }
    });
    p.on('exit', (code) => {
      clearTimeout(t);
      vivos.delete(p);
      rej(Object.assign(new Error(`el servidor SMTP terminó (${code}): ${errores}`), { alArrancar: /address already in use|Errno 98/i.test(errores) }));
    });
  });
  return {
    port,
    carpeta,
    // Every accepted message, in order of arrival.
    mensajes() {
      return readdirSync(carpeta).filter((f) => f.endsWith('.json')).sort()
        .map((f) => JSON.parse(readFileSync(join(carpeta, f), 'utf8')));
    },
    close() { p.kill('SIGTERM'); vivos.delete(p); },
  };
}

// Waits until `cond()` gives a value (polling), or fails naming `que`.
export async function esperar(cond, que, ms = 45000) {
  const fin = Date.now() + ms;
  for (;;) {
    const v = cond();
    if (v) return v;
    if (Date.now() > fin) throw new Error(`no se cumplió a tiempo: ${que}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function cabeceras(texto) {
  const out = {};
  for (const linea of texto.split('\r\n')) {
    const i = linea.indexOf(':');
    if (i > 0) out[linea.slice(0, i).toLowerCase()] = linea.slice(i + 1).trim();
  }
  return out;
}

// A header's text with its "=?UTF-8?B?…?=" words decoded.
export function decodificar(h = '') {
  return h.replace(/=\?UTF-8\?B\?([^?]*)\?=/g, (_, b) => Buffer.from(b, 'base64').toString('utf8'));
}

// { cabeceras, asunto (decoded), texto, adjuntos: [{ nombre, tipo, contenido (Buffer) }] }
export function partes(data) {
  const corte = data.indexOf('\r\n\r\n');
  const cab = cabeceras(data.slice(0, corte));
  const cuerpo = data.slice(corte + 4);
  const tipo = cab['content-type'] || '';
  const m = /boundary="([^"]+)"/.exec(tipo);
  const asunto = decodificar(cab.subject);
  if (!m) return { cabeceras: cab, asunto, texto: cuerpo, adjuntos: [] };
  const trozos = cuerpo.split(`--${m[1]}`).slice(1, -1).map((t) => t.replace(/^\r\n/, '').replace(/\r\n$/, ''));
  let texto = '';
  const adjuntos = [];
  for (const t of trozos) {
    const c = t.indexOf('\r\n\r\n');
    const h = cabeceras(t.slice(0, c));
    const b = t.slice(c + 4);
    const nombre = /filename="([^"]+)"/.exec(h['content-disposition'] || '');
    if (nombre) adjuntos.push({ nombre: nombre[1], tipo: h['content-type'].split(';')[0], contenido: Buffer.from(b.replace(/\r\n/g, ''), 'base64') });
    else texto = b;
  }
  return { cabeceras: cab, asunto, texto, adjuntos };
}
