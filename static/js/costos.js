/* Shared by the cost screens: a form posted in the background (the session's
   token and one-time value travel through Kovra.csrfFetch), an unticked
   "active" box sent as 0 after the other fields (an unticked box sends
   nothing and the server reads a field's first value), the reply's message
   or error shown as text, and the page reloaded after a save. */
(function () {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};
  function aviso(tipo, texto) {
    if (Kovra.aviso) Kovra.aviso(tipo, texto); else Kovra.alerta(texto);
  }
  function postar(url, cuerpo) {
    var f = Kovra.csrfFetch || window.fetch;
    return f(url, { method: 'POST', credentials: 'same-origin', body: cuerpo }).then(function (r) {
      return r.json().catch(function () { return { error: 'El servidor devolvió una respuesta ilegible.' }; });
    });
  }
  // Posts `form` to `url`; `casillas` names the boxes sent as 0 when unticked.
  // `exito` (optional) turns a successful reply into the message shown.
  function enviar(form, url, casillas, exito, falla) {
    var datos = new window.URLSearchParams(new window.FormData(form));
    (casillas || []).forEach(function (n) {
      var c = form.querySelector('input[type=checkbox][name="' + n + '"]');
      if (c && !c.checked) datos.append(n, '0');
    });
    return postar(url, datos).then(function (r) {
      if (r && r.status === 1) {
        aviso('success', exito ? exito(r) : (r.msg || 'Guardado'));
        window.setTimeout(function () { window.location.reload(); }, 400);
        return r;
      }
      aviso('error', (r && (r.error || r.Error)) || 'Error');
      return null;
    }, function () { aviso('error', falla || 'No se pudo guardar'); return null; });
  }
  Kovra.costos = { postar: postar, enviar: enviar, aviso: aviso, esc: function (t) {
    return Kovra.escHTML ? Kovra.escHTML(t) : String(t == null ? '' : t);
  } };
})();
