/* The launch of a remarketing campaign from its list and its page: it asks
   first, then waits for the whole launch (the server answers after the last
   message), shows the reply's message and opens the campaign's page. */
(function (window) {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};
  Kovra.lanzarCampana = function (id, pregunta, boton) {
    Kovra.confirmar(pregunta).then(function (ok) {
      if (!ok) return;
      if (boton) boton.disabled = true;
      Kovra.csrfFetch('/crm/remarketing/campaign/launch/' + encodeURIComponent(id), {
        method: 'POST', credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest' }
      }).then(function (r) { return r.json().catch(function () { return {}; }); }).then(function (d) {
        if (d && d.status === 1) {
          Kovra.alerta(d.msg).then(function () { window.location.href = d.redirect; });
        } else {
          Kovra.alerta((d && d.error) || 'Error');
          if (boton) boton.disabled = false;
        }
      }).catch(function () { Kovra.alerta('Error'); if (boton) boton.disabled = false; });
    });
  };
})(window);
