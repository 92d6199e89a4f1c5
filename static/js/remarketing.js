/* The launch of a remarketing campaign from its list and its page: it asks
   first, then waits for the whole launch (the server answers after the last
   message), shows the reply's message and opens the campaign's page. */
(function (window) {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};
  Kovra.lanzarCampana = function (id, pregunta, boton) {
    if (!window.confirm(pregunta)) return;
    if (boton) boton.disabled = true;
    Kovra.csrfFetch('/crm/remarketing/campaign/launch/' + encodeURIComponent(id), {
      method: 'POST', credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest' }
    }).then(function (r) { return r.json().catch(function () { return {}; }); }).then(function (d) {
      if (d && d.status === 1) {
        window.alert(d.msg);
        window.location.href = d.redirect;
      } else {
        window.alert((d && d.error) || 'Error');
        if (boton) boton.disabled = false;
      }
    }).catch(function () { window.alert('Error'); if (boton) boton.disabled = false; });
  };
})(window);
