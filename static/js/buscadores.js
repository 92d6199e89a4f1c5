// The look-up boxes of the document forms: a product or a customer is found
// by typing part of its name or code and picked from the list the server
// answers (twenty at most), so a form never carries the whole catalogue or
// the whole customer book. The pick fills the hidden field the form posts;
// typing again empties it, so a text never stands for a code it does not name.
(function () {
  'use strict';
  window.Kovra = window.Kovra || {};
  function buscar(url, term) {
    return fetch(url + (url.indexOf('?') < 0 ? '?' : '&') + 'term=' + encodeURIComponent(term), { credentials: 'same-origin' })
      .then(function (r) { return r.ok ? r.json() : []; }).catch(function () { return []; });
  }
  // `op`: url (the look-up route), etiqueta(item) (a row of the list),
  // texto(item) (what the box shows once picked), valor(item) (what the
  // hidden field takes), alElegir(item) (optional).
  Kovra.buscador = function (caja, oculto, op) {
    if (!window.jQuery || !jQuery.fn.autocomplete) return;
    jQuery(caja).autocomplete({
      minLength: 1,
      source: function (req, resp) {
        buscar(op.url, req.term).then(function (lista) {
          resp((Array.isArray(lista) ? lista : []).map(function (x) { return { label: op.etiqueta(x), value: op.texto(x), item: x }; }));
        });
      },
      select: function (e, ui) {
        oculto.value = op.valor(ui.item.item);
        caja.value = op.texto(ui.item.item);
        if (op.alElegir) op.alElegir(ui.item.item);
        oculto.dispatchEvent(new Event('change', { bubbles: true }));
        return false;
      }
    });
    caja.addEventListener('input', function () { oculto.value = ''; });
  };
  // The two look-ups every form uses.
  Kovra.buscadorDeProducto = function (caja, oculto, alElegir, valor) {
    Kovra.buscador(caja, oculto, {
      url: '/product/autocomplete',
      etiqueta: function (p) { return p.product_id + ' — ' + (p.label || p.name); },
      texto: function (p) { return p.name + (p.model ? ' (' + p.model + ')' : ''); },
      valor: valor || function (p) { return p.product_id; },
      alElegir: alElegir
    });
  };
  Kovra.buscadorDeCliente = function (caja, oculto) {
    Kovra.buscador(caja, oculto, {
      url: '/customer/search',
      etiqueta: function (c) { var n = c.label || c.customer_name || c.name || ''; return n + (c.rif ? ' (' + c.rif + ')' : ''); },
      texto: function (c) { return c.label || c.customer_name || c.name || ''; },
      valor: function (c) { return String(c.id || c.customer_id); }
    });
  };
})();
