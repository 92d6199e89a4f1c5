import { generador, SEED } from './property-support.mjs';

// A simulated offline till: it holds an API key bound to its terminal,
// reserves a block of fiscal numbers while it has a connection, records
// sales locally (each with the next number of its block and its own sale
// id) while it has none, and uploads its queue later, in any order and as
// many times as it likes. The upload order comes from a seeded generator
// (SEED=<n> replays it; the till's `semilla` says which one it used).
export class CajaOffline {
  constructor(url, { terminal, branch, apiKey, semilla = SEED }) {
    this.url = url;
    this.semilla = semilla;
    this.azar = generador(semilla);
    this.terminal = terminal;
    this.branch = branch;
    this.apiKey = apiKey;
    this.bloque = null;
    this.siguiente = 0;
    this.ventas = [];
  }

  async llamar(path, body, method = 'POST') {
    const r = await fetch(this.url + path, {
      method,
      headers: { 'x-api-key': this.apiKey, ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    let data = text;
    try { data = JSON.parse(text); } catch { /* plain text */ }
    return { status: r.status, data };
  }

  // Reserves (or gets back) the till's block of numbers of series FACT.
  async reservarBloque(size = 20) {
    const r = await this.llamar('/api/pos/fiscal-block/reserve', { terminal_id: this.terminal, branch_id: this.branch, block_size: size });
    if (r.status === 200 && r.data.success) {
      this.bloque = r.data;
      this.siguiente = Math.max(this.siguiente, r.data.block_start + r.data.used_count);
    }
    return r;
  }

  // A sale recorded offline: its own id, the next number of the block.
  vender(items, payments, extra = {}) {
    if (!this.bloque || this.siguiente > this.bloque.block_end) throw new Error('sin números fiscales');
    const n = this.siguiente++;
    const venta = {
      terminal_id: this.terminal, branch_id: this.branch, sale_local_id: `${this.terminal}-${this.ventas.length + 1}`,
      items, payments, total: items.reduce((t, i) => t + i.quantity * i.unit_price * (1 + (i.tax_rate || 0) / 100), 0),
      fiscal_number: String(n), currency: 'VES', exchange_rate: 40, ...extra,
    };
    venta.total = Math.round(venta.total * 100) / 100;
    this.ventas.push(venta);
    return venta;
  }

  subir(venta) { return this.llamar('/api/pos/sync/sale', venta); }

  // Uploads the whole queue in a shuffled order, `veces` times over.
  async subirTodo({ veces = 1, mezclar = true } = {}) {
    const respuestas = [];
    for (let k = 0; k < veces; k++) {
      const cola = [...this.ventas];
      if (mezclar) {
        for (let i = cola.length - 1; i > 0; i--) {
          const j = this.azar.entero(0, i);
          [cola[i], cola[j]] = [cola[j], cola[i]];
        }
      }
      for (const v of cola) respuestas.push({ venta: v, ...(await this.subir(v)) });
    }
    return respuestas;
  }
}
