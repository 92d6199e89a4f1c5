/* Dovu, the instructor of demo companies: asks the server for the active
   tour and draws the current step as one bubble over the element it is
   about. It never blocks the page: the shade lets clicks through and the
   bubble can always be closed. Every text is inserted as plain text. */
(function (window, document) {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};

  function token() {
    var m = document.cookie.match(/(?:^|;\s*)kovra_csrf=([^;]*)/);
    if (m) return decodeURIComponent(m[1]);
    var f = document.getElementById('CSRF_TOKEN');
    return f ? f.value : '';
  }
  function pedir(url, opciones) {
    opciones = opciones || {};
    opciones.credentials = 'same-origin';
    opciones.headers = Object.assign({ 'Content-Type': 'application/json', Accept: 'application/json' }, opciones.headers || {});
    if (typeof Kovra.csrfFetch === 'function') return Kovra.csrfFetch(url, opciones);
    if (opciones.method && opciones.method !== 'GET') opciones.headers['X-CSRF-Token'] = token();
    return window.fetch(url, opciones);
  }
  function el(tag, clase, texto) {
    var e = document.createElement(tag);
    if (clase) e.className = clase;
    if (texto !== undefined) e.textContent = texto;
    return e;
  }
  function cerrar() {
    var o = document.getElementById('dovu-overlay');
    if (o) o.parentNode.removeChild(o);
    var h = document.querySelectorAll('.dovu-highlight');
    for (var i = 0; i < h.length; i++) h[i].classList.remove('dovu-highlight');
  }
  function registrar(paso, accion) {
    return pedir('/guia/progress', { method: 'POST', body: JSON.stringify({ paso_id: paso.id, action: accion }) })
      .then(function (r) { return r.json(); });
  }
  function dibujar(paso, previo) {
    cerrar();
    var overlay = el('div'); overlay.id = 'dovu-overlay';
    var globo = el('div'); globo.id = 'dovu-globo';
    var cabeza = el('div', 'dovu-cabeza');
    cabeza.appendChild(el('span', 'dovu-mascota', '🦉'));
    cabeza.appendChild(el('strong', '', 'Dovu'));
    var x = el('button', 'dovu-cerrar', '×'); x.type = 'button'; x.title = 'No volver a mostrar';
    cabeza.appendChild(x);
    var cuerpo = el('div', 'dovu-cuerpo');
    cuerpo.appendChild(el('h4', '', paso.titulo));
    cuerpo.appendChild(el('p', '', paso.mensaje));
    if (previo) cuerpo.appendChild(el('div', 'dovu-previo', 'Primero: ' + previo.titulo));
    var error = el('div', 'dovu-error'); error.style.display = 'none';
    cuerpo.appendChild(error);
    var pie = el('div', 'dovu-pie');
    var etiqueta = previo ? 'Llévame' : (paso.check_msg ? 'Ya lo hice, verificar' : 'Hecho');
    var hecho = el('button', 'dovu-principal', etiqueta); hecho.type = 'button';
    var saltar = el('button', 'dovu-secundario', 'Saltar'); saltar.type = 'button';
    var ir = el('a', '', 'Ir a la ventana'); ir.href = paso.url;
    pie.appendChild(hecho); pie.appendChild(saltar); pie.appendChild(ir);
    globo.appendChild(cabeza); globo.appendChild(cuerpo); globo.appendChild(pie);
    overlay.appendChild(globo);
    document.body.appendChild(overlay);

    var objetivo = null;
    try { objetivo = paso.selector ? document.querySelector(paso.selector) : null; } catch (e) { objetivo = null; }
    if (objetivo) {
      objetivo.classList.add('dovu-highlight');
      var r = objetivo.getBoundingClientRect();
      globo.style.top = Math.max(r.bottom + 12, 60) + 'px';
      globo.style.left = (r.left + Math.min(r.width / 2, window.innerWidth - 220)) + 'px';
    } else {
      globo.style.top = (window.innerHeight * 0.12) + 'px';
      globo.style.left = '50%';
      globo.style.transform = 'translateX(-50%)';
    }

    function enviar(accion) {
      error.style.display = 'none';
      registrar(paso, accion).then(function (d) {
        if (d && d.status === 1) { cerrar(); cargar(true); return; }
        error.textContent = (d && d.status === 0 && d.error === 'verificacion')
          ? (d.msg || 'Aún no se cumplió la verificación de este paso.')
          : ((d && d.msg) || 'No se pudo registrar');
        error.style.display = 'block';
      }).catch(function () { error.textContent = 'Sin respuesta del servidor'; error.style.display = 'block'; });
    }
    x.addEventListener('click', function () { registrar(paso, 'hide').catch(function () {}); cerrar(); });
    if (!previo) hecho.addEventListener('click', function () { enviar('done'); });
    saltar.addEventListener('click', function () { enviar('skip'); });
    ir.addEventListener('click', cerrar);
  }
  // soloCargar: after a recorded step the next one shows on the next page.
  function cargar(soloCargar) {
    return pedir('/guia/active', { method: 'GET' }).then(function (r) { return r.json(); }).then(function (d) {
      if (!d || !d.active || soloCargar) return;
      var pasos = d.pasos || [], porID = {};
      pasos.forEach(function (p) { porID[p.id] = p; });
      var actual = porID[d.actual_id];
      if (!actual) return;
      var previo = actual.depends_on && porID[actual.depends_on];
      if (previo && (previo.done || previo.skipped)) previo = null;
      dibujar(actual, previo || null);
    }).catch(function () {});
  }
  Kovra.dovu = { cargar: cargar, cerrar: cerrar };
  if (document.readyState === 'complete') cargar(); else window.addEventListener('load', function () { cargar(); });
})(window, document);
