// The server's resident memory while invoices are saved, to tell memory
// that grows with every save from caches that fill up to their bound (not
// part of CI):
//
//   KOVRA_BIN=build/release/kovra2 node bench/invoice/memoria.mjs [invoices] [per_step]
//
// One server on a fresh folder, one submitter through the compiled client
// (five-line invoices, each a new document), `invoices` (default 50,000) in
// steps of `per_step` (default 5,000); after each step the resident size of
// the process split as the kernel reports it (anonymous memory: the heap and
// SQLite's caches; file pages: the executable, the database's shared-memory
// index and any mapping), and the bytes per invoice since the first step.
import { readFileSync } from 'node:fs';
import { startServer } from '../../tests/e2e/harness.mjs';
import { cincoRenglones, sembrar } from '../../tests/e2e/invoice-support.mjs';
import { conTasa, entrar, enviarTodos } from './comun.mjs';

const total = Number(process.argv[2] || 50000);
const paso = Number(process.argv[3] || 5000);

function memoria(pid) {
  const s = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (k) => Number(new RegExp(`${k}:\\s+(\\d+)`).exec(s)?.[1] || 0);
  return { rss: kb('VmRSS'), anon: kb('RssAnon'), file: kb('RssFile'), shmem: kb('RssShmem') };
}

const srv = await startServer();
try {
  sembrar(srv.dir, 1e9);
  conTasa(srv.dir);
  const cliente = await entrar(srv.url);
  const mb = (k) => (k / 1024).toFixed(1);
  let base = null;
  console.log('facturas  RSS MB  anónima  archivos  compartida  bytes/factura desde el primer paso');
  for (let hechas = 0; hechas < total; hechas += paso) {
    const cuerpos = Array.from({ length: paso }, (_, i) => cincoRenglones({ nota: `memoria ${hechas + i}` }).toString());
    const s = enviarTodos({ url: srv.url, clientes: [cliente], ruta: '/invoice/save', cuerpos });
    await new Promise((r) => setTimeout(r, 500));
    const m = memoria(srv.proc.pid);
    if (!base) base = { ...m, n: hechas + paso };
    const por = hechas + paso > base.n ? ((m.rss - base.rss) * 1024) / (hechas + paso - base.n) : 0;
    console.log(`${String(hechas + paso).padStart(8)}  ${mb(m.rss).padStart(6)}  ${mb(m.anon).padStart(7)}  ` +
      `${mb(m.file).padStart(8)}  ${mb(m.shmem).padStart(10)}  ${por.toFixed(0).padStart(6)}   (${(paso / s).toFixed(0)} fact/s)`);
  }
} finally {
  await srv.stop();
}
