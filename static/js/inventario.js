/* Shared helpers of the product, price and warehouse screens: posting a
   form in the background with the session's token, confirming a delete,
   and tables fed by a JSON route. Server texts are always shown as text. */
(function () {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};
  function aviso(tipo, texto) {
    if (Kovra.aviso) Kovra.aviso(tipo, texto); else Kovra.alerta(texto);
  }
  function esc(t) { return Kovra.escHTML ? Kovra.escHTML(t) : String(t == null ? '' : t); }
  function postar(url, datos) {
    var cuerpo = datos instanceof window.FormData ? datos : new window.URLSearchParams(datos || {});
    var init = { method: 'POST', credentials: 'same-origin', body: cuerpo };
    var f = Kovra.csrfFetch || window.fetch;
    return f(url, init).then(function (r) {
      return r.json().catch(function () { return { error: 'El servidor devolvió una respuesta ilegible.' }; });
    });
  }
  // Posts and shows the reply's message or error; resolves with the reply
  // when it succeeded.
  function accion(url, datos) {
    return postar(url, datos).then(function (r) {
      if (r && r.status === 1) { if (r.msg) aviso('success', r.msg); return r; }
      aviso('error', (r && r.error) || 'No se pudo completar la operación.');
      return null;
    }, function () { aviso('error', 'No se pudo contactar con el servidor. Intente de nuevo.'); return null; });
  }
  // A question and its explanation, as one text for the page's dialog.
  function pregunta(titulo, texto) { return titulo + (texto ? '\n' + texto : ''); }
  // The page's dialog: a promise of true or false.
  function confirmar(titulo, texto) { return Kovra.confirmar(pregunta(titulo, texto)); }
  // Money as people read it (1.392,00); '' for what is no number.
  function dinero(v) {
    var n = Kovra.leerNumero(v);
    return v == null || v === '' || !isFinite(n) ? '' : Kovra.montoVe(n);
  }
  // A table filled with server-side paging (the list protocol).
  function tablaServidor(sel, url, columnas, opciones) {
    if (!(window.jQuery && jQuery.fn.DataTable)) return null;
    var o = { serverSide: true, processing: true, pageLength: 25, ordering: false,
      ajax: { url: url, type: 'POST', headers: { 'X-CSRF-Token': Kovra.csrfToken ? Kovra.csrfToken() : '' } },
      columns: columnas };
    if (opciones) for (var k in opciones) o[k] = opciones[k];
    return jQuery(sel).DataTable(o);
  }
  Kovra.inv = { postar: postar, accion: accion, confirmar: confirmar, pregunta: pregunta, esc: esc, dinero: dinero,
    tablaServidor: tablaServidor, aviso: aviso };
})();
