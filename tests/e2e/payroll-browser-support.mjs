// The payroll walks in Chromium start alike: a fresh company, the
// administrator's session carried into a browser page whose confirmation
// dialogs are accepted, as a clerk clicks them.
import { startServer } from './harness.mjs';
import { entrar } from './pages-support.mjs';
import { launchBrowser, paginaConCookies } from './browser.mjs';
import { aceptarDialogos } from './recorrido.mjs';

export async function nominaEnNavegador() {
  const srv = await startServer();
  const browser = await launchBrowser();
  const cliente = await entrar(srv.url, 'admin', 'tovik482');
  const { page, errores } = await paginaConCookies(browser, srv.url, cliente);
  aceptarDialogos(page);
  return { srv, browser, cliente, page, errores };
}
