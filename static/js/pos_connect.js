/* The till pairing wizard: the form is sent to /pos/connect/save as a form
   post; the answer carries the new till's key and its configuration file,
   which is saved as ".env" (the key is shown only this once), and the page
   is then reloaded with the new till in its list. */
(function (window, document) {
  'use strict';
  var form = document.getElementById('formConectarCaja');
  if (!form) return;

  function guardarArchivo(texto) {
    var blob = new Blob([texto], { type: 'text/plain;charset=utf-8' });
    var url = window.URL.createObjectURL(blob);
    var a = document.createElement('a');
    a.href = url;
    a.download = '.env';
    document.body.appendChild(a);
    a.click();
    document.body.removeChild(a);
    window.setTimeout(function () { window.URL.revokeObjectURL(url); }, 1000);
  }

  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var boton = document.getElementById('btnConectarCaja');
    if (boton) boton.disabled = true;
    var cuerpo = new URLSearchParams(new FormData(form)).toString();
    var fetcher = (window.Kovra && window.Kovra.csrfFetch) ? window.Kovra.csrfFetch : window.fetch.bind(window);
    fetcher('/pos/connect/save', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Accept': 'application/json' },
      body: cuerpo
    }).then(function (r) {
      return r.json().catch(function () { return {}; }).then(function (d) { return { ok: r.ok, d: d || {} }; });
    }).then(function (res) {
      if (boton) boton.disabled = false;
      if (!res.ok) { Kovra.alerta(res.d.message || res.d.error || 'Error al crear la caja'); return; }
      if (res.d.status === 'success' && typeof res.d.env === 'string') {
        guardarArchivo(res.d.env);
        window.setTimeout(function () { window.location.href = res.d.redirect || '/pos/connect'; }, 300);
        return;
      }
      Kovra.alerta(res.d.message || 'No se pudo crear la caja');
    }).catch(function () {
      if (boton) boton.disabled = false;
      Kovra.alerta('Error al crear la caja');
    });
  });
})(window, document);
