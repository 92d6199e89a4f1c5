// Remarketing dispatch: 10,000 e-mails (20 campaigns to a segment of 500
// contacts) sent by kovra2 through an SMTP channel to a local sink, against
// a plain SMTP client (plano.py: smtplib over one connection) sending the
// same messages to the same kind of sink. Prints each side's messages per
// second and the ratio ours / plain, for RUNS runs (default 3), then the
// median with min and max.
//
//   node bench/remarketing/run.mjs [path/to/kovra2]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import net from 'node:net';
import { fileURLToPath } from 'node:url';

const aqui = dirname(fileURLToPath(import.meta.url));
const BIN = resolve(process.argv[2] || join(aqui, '../../build/release/kovra2'));
const SINK = join(aqui, '../../tests/e2e/fakes/smtp_sink.py');
const CAMPANAS = 20, POR_CAMPANA = 500, RUNS = Number(process.env.RUNS || 3);

const puertoLibre = () => new Promise((res) => {
  const s = net.createServer();
  s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => res(port)); });
});
const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

async function sumidero() {
  const port = await puertoLibre();
  const carpeta = mkdtempSync(join(tmpdir(), 'bench-smtp-'));
  const p = spawn('/usr/bin/python3', [SINK, '--puerto', String(port), '--carpeta', carpeta], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((res) => p.stdout.on('data', (d) => { if (String(d).includes('LISTO')) res(); }));
  return { port, carpeta, recibidos: () => readdirSync(carpeta).filter((f) => f.endsWith('.json')).length,
    cerrar: () => { p.kill('SIGTERM'); rmSync(carpeta, { recursive: true, force: true }); } };
}

async function kovra(dir) {
  const port = await puertoLibre();
  const p = spawn(BIN, ['--puerto', String(port)], { cwd: dir, env: { ...process.env, TZ: 'America/Caracas' }, stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 400; i++) {
    try { if ((await fetch(url + '/health')).ok) break; } catch { /* not yet */ }
    await dormir(50);
  }
  const galletas = new Map();
  const absorber = (r) => {
    const crudo = r.headers.get('set-cookie') || '';
    for (const c of crudo.split(/,(?=\s*[^;,=\s]+=)/)) {
      const [par] = c.split(';');
      const i = par.indexOf('=');
      if (i > 0) galletas.set(par.slice(0, i).trim(), par.slice(i + 1).trim());
    }
  };
  const cab = () => [...galletas].map(([k, v]) => `${k}=${v}`).join('; ');
  absorber(await fetch(url + '/login', { method: 'POST', redirect: 'manual', headers: { 'content-type': 'application/x-www-form-urlencoded' }, body: 'username=admin&password=tovik482' }));
  absorber(await fetch(url + '/home', { headers: { cookie: cab() } }));
  const post = async (ruta, form) => {
    const r = await fetch(url + ruta, { method: 'POST', headers: { cookie: cab(), 'x-csrf-token': galletas.get('kovra_csrf'), 'content-type': 'application/x-www-form-urlencoded', accept: 'application/json' }, body: new URLSearchParams(form).toString() });
    const j = await r.json();
    if (r.status !== 200) throw new Error(`${ruta}: ${r.status} ${JSON.stringify(j)}`);
    return j;
  };
  return { post, detener: () => new Promise((res) => { p.on('exit', res); p.kill('SIGTERM'); }) };
}

function contactos() {
  return Array.from({ length: POR_CAMPANA }, (_, i) => {
    const n = String(i).padStart(4, '0');
    return [`Contacto ${n}`, `c${n}@clientes.test`, `Empresa ${n}`];
  });
}

async function nuestro() {
  const dir = mkdtempSync(join(tmpdir(), 'bench-remkt-'));
  const sink = await sumidero();
  const k = await kovra(dir);
  try {
    const db = join(dir, 'data', 'empresa.sqlite3');
    const valores = contactos().map(([n, e, c]) => `('${n}', '${e}', '${c}', 1)`).join(',');
    execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, `INSERT INTO crm_contact (full_name, email, company_name, status) VALUES ${valores}`]);
    await k.post('/settings/notify/save', { kind: 'email', name: 'Bench', host: '127.0.0.1', port: String(sink.port), security: 'none', from_address: 'ventas@empresa.test', is_active: '1', cooldown_days: '0' });
    const canal = execFileSync('sqlite3', [db, "SELECT id FROM notify_channel WHERE name = 'Bench'"], { encoding: 'utf8' }).trim();
    const t = await k.post('/crm/remarketing/template/save', { name: 'Bench', subject: 'Bench: hola %nombre%', body: 'Estimado %nombre% de %empresa%, tenemos novedades.' });
    const s = await k.post('/crm/remarketing/segment/save', { name: 'Bench', rule_type: 'contact_all', rule_days: '0' });
    const ids = [];
    for (let i = 0; i < CAMPANAS; i++)
      ids.push((await k.post('/crm/remarketing/campaign/save', { name: `Bench ${i}`, segment_id: String(s.id), template_id: String(t.id), channel_id: canal })).id);
    const inicio = process.hrtime.bigint();
    for (const id of ids) await k.post(`/crm/remarketing/campaign/launch/${id}`, {});
    const seg = Number(process.hrtime.bigint() - inicio) / 1e9;
    if (sink.recibidos() !== CAMPANAS * POR_CAMPANA) throw new Error(`el sumidero recibió ${sink.recibidos()}`);
    return seg;
  } finally {
    await k.detener();
    sink.cerrar();
    rmSync(dir, { recursive: true, force: true });
  }
}

async function plano() {
  const sink = await sumidero();
  const dir = mkdtempSync(join(tmpdir(), 'bench-plano-'));
  try {
    const archivo = join(dir, 'contactos.tsv');
    writeFileSync(archivo, contactos().map((c) => c.join('\t')).join('\n') + '\n');
    const seg = Number(execFileSync('/usr/bin/python3', [join(aqui, 'plano.py'), String(sink.port), String(CAMPANAS * POR_CAMPANA), archivo], { encoding: 'utf8' }).trim());
    if (sink.recibidos() !== CAMPANAS * POR_CAMPANA) throw new Error(`el sumidero recibió ${sink.recibidos()}`);
    return seg;
  } finally {
    sink.cerrar();
    rmSync(dir, { recursive: true, force: true });
  }
}

const total = CAMPANAS * POR_CAMPANA;
const razones = [];
for (let i = 0; i < RUNS; i++) {
  const a = await nuestro();
  const b = await plano();
  const r = (total / a) / (total / b);
  razones.push(r);
  console.log(`corrida ${i + 1}: kovra2 ${(total / a).toFixed(0)} msg/s, smtplib ${(total / b).toFixed(0)} msg/s, razón ${r.toFixed(2)}`);
}
razones.sort((x, y) => x - y);
console.log(`mediana ${razones[Math.floor(razones.length / 2)].toFixed(2)} (mín ${razones[0].toFixed(2)}, máx ${razones[razones.length - 1].toFixed(2)})`);
