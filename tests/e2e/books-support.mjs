// The VAT books' tests of dollar documents start from one company: vouchers
// approved as they are posted, the day's dollar rate, customer 7 (a RIF of
// its own), products P1 Harina, P2 Arroz and P3 Libros (ids 1-3) and one
// supplier saved through its page.
import { startServer, sqlite } from './harness.mjs';
import { entrar, postarComoPagina } from './pages-support.mjs';

export async function empresaDeLibros({ dia, tasa }) {
  const srv = await startServer();
  const c = await entrar(srv.url, 'admin', 'tovik482');
  const q = (sql) => sqlite(srv.dir, sql);
  q(`UPDATE web_setting SET is_autoapprove_v = 1;
     INSERT INTO exchange_rate_daily (rate_date, currency, source, buy_rate, official_rate, is_parallel) VALUES ('${dia}', 'USD', 'BCV', ${tasa}, ${tasa}, 0);
     INSERT INTO customer_information (customer_id, customer_name, address2, status, rif, documento_tipo) VALUES (7, 'Ana Pérez', '', 1, 'J500000014', 'rif');
     INSERT INTO acc_subcode (subTypeId, name, referenceNo, status) VALUES (3, 'Ana Pérez', 7, 1);`);
  for (const [i, [codigo, nombre]] of [['P1', 'Harina'], ['P2', 'Arroz'], ['P3', 'Libros']].entries())
    q(`INSERT INTO product_information (id, product_id, product_name, unit, price, cost, status, item_type) VALUES (${i + 1}, '${codigo}', '${nombre}', 'und', '10', 0, 1, 'venta')`);
  await postarComoPagina(c, '/supplier/save', { supplier_name: 'Proveedor Uno', email_address: 'compras@proveedor.example' });
  const proveedor = q("SELECT supplier_id FROM supplier_information WHERE supplier_name = 'Proveedor Uno'");
  return { srv, c, proveedor };
}
