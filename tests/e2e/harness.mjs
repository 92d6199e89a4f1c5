// Starts the real kovra2 binary on a free loopback port in a fresh temporary
// folder, waits until it answers /health, and stops it. Every test file gets
// its own server(s), so files run in parallel.
import { after } from 'node:test';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, copyFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import net from 'node:net';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// Every server a test file starts is killed when the file ends, even when a
// failed assertion skipped its stop: a live child would keep the file's
// process (and the whole run) waiting.
const running = new Set();
after(async () => {
  for (const srv of [...running]) await srv.stop('SIGKILL');
});

export const BIN = process.env.KOVRA_BIN || resolve(here, '../../build/release/kovra2');

export async function freePort() {
  return await new Promise((res, rej) => {
    const s = net.createServer();
    s.unref();
    s.on('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

export function tempDir(prefix = 'kovra2-e2e-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Copies the binary into `dir` (so the executable's folder is the working
// folder, as in a real install) and gives the copy's path.
export function copyBinary(dir, name = 'kovra2') {
  const dest = join(dir, name);
  mkdirSync(dirname(dest), { recursive: true });
  copyFileSync(BIN, dest);
  chmodSync(dest, 0o755);
  return dest;
}

// Runs the binary to completion (for --migrate, bad options ...).
// Automatic backups keep a free-space margin on their disk; a test's data
// folder shares its disk with everything else that runs, so its free space
// must not decide a test (the margin's own test sets it).
const SIN_MARGEN = { KOVRA2_RESPALDO_MARGEN_MB: '0' };

export function runOnce(args, { cwd, env = {}, timeoutMs = 30000, bin = BIN } = {}) {
  cwd = cwd || tempDir();
  return new Promise((res) => {
    const p = spawn(bin, args, { cwd, env: { ...process.env, TZ: 'America/Caracas', ...SIN_MARGEN, ...env } });
    let out = '', err = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (err += d));
    const t = setTimeout(() => p.kill('SIGKILL'), timeoutMs);
    p.on('exit', (code, signal) => { clearTimeout(t); res({ code, signal, stdout: out, stderr: err, cwd }); });
  });
}

// files: { 'templates/x.html': '...' } written into the folder before start.
// bin: another copy of the binary; portArg: false to leave out --puerto (the
// port then comes from config.json, and `port` must say which it is).
export async function startServer({ dir, args = [], env = {}, files = {}, port, waitHealth = true, bin = BIN, portArg = true, intento = 1 } = {}) {
  dir = dir || tempDir();
  const puertoElegido = !port;
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), content);
  }
  port = port || (await freePort());
  const proc = spawn(bin, portArg ? ['--puerto', String(port), ...args] : args, {
    cwd: dir,
    env: { ...process.env, TZ: 'America/Caracas', ...SIN_MARGEN, ...env },
  });
  const srv = {
    dir, port, proc,
    url: `http://127.0.0.1:${port}`,
    stdout: '', stderr: '',
    exited: null,
  };
  proc.stdout.on('data', (d) => (srv.stdout += d));
  proc.stderr.on('data', (d) => (srv.stderr += d));
  // A server that ends without being asked to (a crash) or whose sanitizer
  // reported something is shown in the test output: otherwise a test that
  // fails against a dead server only says that a page never filled in.
  const informar = (motivo) => {
    console.error(`kovra2 en el puerto ${port}: ${motivo}\n--- últimas líneas de su stderr ---\n${srv.stderr.slice(-4000)}`);
  };
  srv.exitPromise = new Promise((res) => proc.on('exit', (code, signal) => {
    srv.exited = { code, signal };
    if (!srv.stopping && !srv.killedOnPurpose) informar(`terminó solo (código ${code}, señal ${signal})`);
    res(srv.exited);
  }));
  srv.stop = async (signal = 'SIGTERM', { keepDir = false } = {}) => {
    srv.stopping = true;
    if (/AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:/.test(srv.stderr)) informar('el sanitizador avisó');
    if (!srv.exited) {
      proc.kill(signal);
      const t = setTimeout(() => proc.kill('SIGKILL'), 25000);
      await srv.exitPromise;
      clearTimeout(t);
    }
    if (!keepDir) rmSync(dir, { recursive: true, force: true });
    return srv.exited;
  };
  srv.fetch = (path, opts = {}) => fetch(srv.url + path, { redirect: 'manual', ...opts });
  // The start-up announcement is printed after the socket listens, so a line
  // of it may come a moment after /health first answers.
  srv.waitFor = async (text, ms = 10000) => {
    const deadline = Date.now() + ms;
    while (!srv.stdout.includes(text)) {
      if (srv.exited || Date.now() > deadline) throw new Error(`no apareció ${JSON.stringify(text)} en:\n${srv.stdout}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  running.add(srv);
  srv.exitPromise.then(() => running.delete(srv));
  if (waitHealth) {
    const deadline = Date.now() + 20000;
    for (;;) {
      if (srv.exited) {
        // A free port picked here can be taken by another test's process
        // before this server binds it: start again on another one.
        if (puertoElegido && portArg && intento < 3 && /Address already in use/.test(srv.stdout + srv.stderr))
          return startServer({ dir, args, env, port: undefined, waitHealth, bin, portArg, intento: intento + 1 });
        throw new Error(`kovra2 terminó (${JSON.stringify(srv.exited)}): ${srv.stdout}\n${srv.stderr}`);
      }
      try {
        // Another test's server may hold the port and answer for this one,
        // which then fails to bind: this server is up only once it says it
        // listens on the port.
        const r = await fetch(srv.url + '/health');
        if (r.status === 200 && srv.stdout.includes(`Puerto en uso: ${port} `)) break;
      } catch { /* not listening yet */ }
      if (Date.now() > deadline) { await srv.stop('SIGKILL'); throw new Error('kovra2 no respondió /health a tiempo:\n' + srv.stdout + srv.stderr); }
      await new Promise((r) => setTimeout(r, 25));
    }
  }
  return srv;
}

// The Set-Cookie lines of a reply, one string each. Node 18's fetch has no
// Headers.getSetCookie() (it came in 19.7) and joins the lines with ", ";
// a comma followed by "name=" starts a new cookie, while the commas inside
// an Expires date are followed by a day number.
export function setCookies(res) {
  if (typeof res.headers.getSetCookie === 'function') return res.headers.getSetCookie();
  const joined = res.headers.get('set-cookie');
  if (!joined) return [];
  return joined.split(/,(?=\s*[^;,=\s]+=)/).map((c) => c.trim());
}

// A tiny cookie jar over fetch, for logged-in flows.
export class Client {
  constructor(baseUrl) { this.base = baseUrl; this.cookies = new Map(); }
  cookieHeader() { return [...this.cookies].map(([k, v]) => `${k}=${v}`).join('; '); }
  absorb(res) {
    for (const c of setCookies(res)) {
      const [pair, ...attrs] = c.split(';');
      const i = pair.indexOf('=');
      const k = pair.slice(0, i).trim(), v = pair.slice(i + 1).trim();
      const expired = attrs.some((a) => /max-age=(0|-)/i.test(a.trim())) || v === '';
      if (expired) this.cookies.delete(k); else this.cookies.set(k, v);
    }
  }
  async fetch(path, opts = {}) {
    const headers = { ...(opts.headers || {}) };
    const ck = this.cookieHeader();
    if (ck) headers.cookie = ck;
    const res = await fetch(this.base + path, { redirect: 'manual', ...opts, headers });
    this.absorb(res);
    return res;
  }
  // A form posted as the page posts it, with the session's CSRF token and
  // any further `headers` (a page's script asks for JSON with accept).
  postForm(path, form, headers = {}) {
    const body = form instanceof URLSearchParams ? form : new URLSearchParams(form);
    return this.fetch(path, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded', 'x-csrf-token': this.cookies.get('kovra_csrf'), ...headers },
      body: body.toString(),
    });
  }
}

// Runs SQL on a server folder's company database with the sqlite3 tool and
// gives its output, trimmed.
export function sqlite(dir, sql) {
  // The server writes at the same time (audit rows, sessions): wait for its
  // lock instead of failing with "database is locked".
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', join(dir, 'data', 'empresa.sqlite3'), sql],
    { encoding: 'utf8' }).trim();
}
