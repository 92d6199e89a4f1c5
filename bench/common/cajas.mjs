// The till benchmarks' runner: online checkouts of a branch's tills, each
// till logged in with its own key and selling its own share of the sales
// from one keep-alive connection written in one piece (fetch() would
// measure the client). A till that took more than its share would meet its
// rate limit (a burst of 60, then 5 a second), which a real till never
// reaches. Answers the sales per second; any answer but 200 fails the run.
import { Caja, sucursalConClaves } from '../../tests/e2e/pos-support.mjs';
import { Conexion } from '../invoice/comun.mjs';

// `admin`: a signed-in administrator of the server at `url` (it creates the
// branch and its keys); the company is seeded with the tills' cashiers and
// the products P1 and P2.
export async function ventasDeCajas(url, admin, total, cajas = 16) {
  const terminales = Array.from({ length: cajas }, (_, i) => `T${i + 1}`);
  const { claves } = await sucursalConClaves(admin, 'BENCH', terminales);
  const conexiones = [];
  for (const t of terminales) {
    const c = new Caja(url);
    const r = await c.entrar({ terminal_id: t, api_key: claves[t] });
    if (r.status !== 200) throw new Error(JSON.stringify(r.data));
    conexiones.push(await Conexion.json(url, { 'X-POS-Token': c.token }));
  }
  let fallos = 0;
  const t0 = process.hrtime.bigint();
  await Promise.all(conexiones.map(async (c, k) => {
    for (let i = k; i < total; i += cajas) {
      const r = await c.post('/api/pos/checkout', JSON.stringify({
        items: [{ product_id: 'P1', quantity: 2 }, { product_id: 'P2', quantity: 1 }],
        payments: [{ method: 'card', amount: 20 }, { method: 'cash', amount: 30 }],
        offline_id: `V-${k}-${i}`,
      }));
      if (r.status !== 200) { fallos++; if (fallos < 3) console.error(r.status, r.cuerpo); }
    }
  }));
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  for (const c of conexiones) c.cerrar();
  if (fallos) throw new Error(`${fallos} ventas fallaron`);
  return total / s;
}
