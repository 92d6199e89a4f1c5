// Shared by the browser tests: one headless Chromium launch and a page that
// carries a logged-in client's cookies and collects the page's script errors.
import { chromium } from 'playwright-core';

export function launchBrowser() {
  // launch() gives every run a fresh temporary profile of its own.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A new context with the cookies of `client` (a harness Client) for `url`,
// and a page in it; `errores` gathers uncaught script errors.
export async function paginaConCookies(browser, url, client) {
  const ctx = await browser.newContext();
  await ctx.addCookies([...client.cookies].map(([name, value]) => ({ name, value, url })));
  const page = await ctx.newPage();
  const errores = [];
  page.on('pageerror', (e) => errores.push(String(e)));
  // Shown, not asserted: when a page never fills in, these lines say why.
  page.on('response', (r) => { if (r.status() >= 500) console.error(`respuesta ${r.status()} de ${r.url()}`); });
  page.on('requestfailed', (q) => console.error(`petición fallida ${q.url()}: ${q.failure()?.errorText}`));
  return { page, ctx, errores };
}

// A document form (the invoice's by default; the notes' and the
// quotation's too) asks the server for its figures as it changes: this
// waits until the figures it shows are those of what it holds now.
export async function cifrasAlDia(page, formulario = '#formFactura') {
  await page.waitForSelector(`${formulario}[data-cifras="al-dia"]`, { state: 'attached' });
}
