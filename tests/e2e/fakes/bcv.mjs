// A fake central bank home page over HTTPS on 127.0.0.1, with a self-signed
// certificate made here with openssl. The page served follows `fake.modo`
// (or the query value "m"): the real shape with a given rate, and the broken
// ones a real bank page can turn into.
import https from 'node:https';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

// A key and a certificate for 127.0.0.1 in `dir`; gives the two paths.
export function certificado(dir, nombre = 'bcv') {
  const key = join(dir, `${nombre}-key.pem`), cert = join(dir, `${nombre}-cert.pem`);
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  return { key, cert };
}

export function paginaBCV(tasa) {
  return `<!DOCTYPE html><html><head><title>BCV</title></head><body>
<div class="view-tipo-de-cambio-oficial-del-bcv">
  <div id="euro" class="col-sm-12"><div class="field-content"><div class="row recuadrotsmc">
    <div class="col-sm-6 col-xs-6"><span> EUR </span></div>
    <div class="col-sm-6 col-xs-6 centrado"><strong> 41,27360000 </strong></div></div></div></div>
  <div id="dolar" class="col-sm-12"><div class="field-content"><div class="row recuadrotsmc">
    <div class="col-sm-6 col-xs-6"><span> USD </span></div>
    <div class="col-sm-6 col-xs-6 centrado"><strong> ${tasa} </strong></div></div></div></div>
</div></body></html>`;
}

export async function startFakeBCV({ key, cert }) {
  const fake = { modo: 'ok', tasa: '36,45', pedidos: [], url: '' };
  const srv = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    const u = new URL(req.url, 'https://127.0.0.1');
    const modo = u.searchParams.get('m') || fake.modo;
    fake.pedidos.push({ modo, headers: req.headers });
    const html = (body, status = 200) => { res.writeHead(status, { 'content-type': 'text/html; charset=utf-8' }); res.end(body); };
    switch (modo) {
      case 'ok': return html(paginaBCV(fake.tasa));
      case 'miles': return html(paginaBCV('1.234,56'));
      case 'cero': return html(paginaBCV('0,00'));
      case 'negativa': return html(paginaBCV('-36,45'));
      case 'sin': return html('<html><body><div id="euro"><strong>41,27</strong></div></body></html>');
      case 'otra': return html('<html><body><div id="dolar"><strong>36,45</strong></div></body></html>');
      case 'rota': return html('<html><body><div id="dolar"><div><div class="row"><div>USD</div><div><str');
      case 'vacia': return html('');
      case '503': return html('<h1>Servicio no disponible</h1>', 503);
      case 'redir': res.writeHead(302, { location: '/?m=ok' }); return res.end();
      case 'redir-http': res.writeHead(302, { location: `http://127.0.0.1:${fake.port}/?m=ok` }); return res.end();
      case 'bucle': res.writeHead(302, { location: '/?m=bucle' }); return res.end();
      case 'enorme': {
        // Six megabytes of padding before a valid rate: over any sane cap.
        res.writeHead(200, { 'content-type': 'text/html' });
        const trozo = '<p>' + 'x'.repeat(65530) + '</p>';
        for (let i = 0; i < 96; i++) res.write(trozo);
        return res.end(paginaBCV('36,45'));
      }
      case 'lenta': {
        // Headers at once, then a few bytes every 2 s, never the end: only a
        // limit on the whole exchange stops it.
        res.writeHead(200, { 'content-type': 'text/html' });
        res.write('<html><body>');
        const t = setInterval(() => res.write('<span>.</span>'), 2000);
        req.socket.on('close', () => clearInterval(t));
        return;
      }
      default: return html('modo desconocido', 500);
    }
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  fake.port = srv.address().port;
  fake.url = `https://127.0.0.1:${fake.port}/`;
  fake.close = () => new Promise((r) => { srv.closeAllConnections?.(); srv.close(() => r()); });
  return fake;
}
