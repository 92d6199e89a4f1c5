/* The customer tables: the columns of the list, credit and paid pages and
   the delete action with its confirmation. */
window.KovraClientes = (function () {
  'use strict';
  function aviso(tipo, texto) { if (window.Kovra && Kovra.aviso) Kovra.aviso(tipo, texto); }
  var esc = Kovra.escHTML;
  function texto(d) { return esc(d == null ? '' : String(d)); }
  var columnas = [
    { data: 'id' },
    { data: 'name', render: texto },
    { data: 'mobile', render: texto },
    { data: 'email', render: texto },
    { data: 'address', render: texto },
    { data: 'city', render: texto },
    // What a customer owes is kept in bolívares.
    { data: 'balance', className: 'text-right', render: Kovra.renderMonto((document.getElementById('currency') || {}).value || '', { rojo: true }) },
    { data: 'id', orderable: false, render: function (id) {
        return '<a class="btn btn-xs btn-primary" href="/customer/edit/' + id + '">Editar</a> ' +
          '<button type="button" class="btn btn-xs btn-danger btn-borrar" data-id="' + id + '">Eliminar</button> ' +
          '<a class="btn btn-xs btn-info" href="/customer/ledger/' + id + '">Mayor</a>';
      } }
  ];
  function confirmar(fn) {
    if (window.swal) {
      window.swal({ title: '¿Eliminar cliente?', text: 'Esta acción no se puede deshacer.', icon: 'warning',
        buttons: ['Cancelar', 'Eliminar'], dangerMode: true }).then(function (ok) { if (ok) fn(); });
    } else {
      Kovra.confirmar('¿Eliminar cliente? Esta acción no se puede deshacer.').then(function (ok) { if (ok) fn(); });
    }
  }
  function acciones(selector, recargar) {
    document.querySelector(selector).addEventListener('click', function (e) {
      var b = e.target.closest('.btn-borrar');
      if (!b) return;
      confirmar(function () {
        Kovra.csrfFetch('/customer/delete/' + encodeURIComponent(b.getAttribute('data-id')), {
          method: 'POST', credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest' }
        }).then(function (r) { return r.json(); }).then(function (d) {
          if (d && d.status === 1) { aviso('success', d.msg); recargar(); } else { aviso('error', (d && d.error) || 'Error'); }
        }).catch(function () { aviso('error', 'Error'); });
      });
    });
  }
  return { columnas: columnas, acciones: acciones };
})();
