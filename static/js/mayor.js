/* The ledger pages of customers and suppliers: loads the movements of the
   account for the chosen dates, fills the table and its footer, and prints. */
window.KovraMayor = (function () {
  'use strict';
  function aviso(tipo, texto) { if (window.Kovra && Kovra.aviso) Kovra.aviso(tipo, texto); }
  function celda(texto, clase) {
    var td = document.createElement('td');
    if (clase) td.className = clase;
    td.textContent = texto;
    return td;
  }
  function dinero(x) { return (parseFloat(x) || 0).toFixed(2); }
  function iniciar(op) {
    var cuerpo = document.querySelector(op.tabla + ' tbody');
    var desde = document.getElementById('desde'), hasta = document.getElementById('hasta');
    if (window.jQuery && jQuery.fn.datepicker) {
      jQuery('#desde, #hasta').datepicker({ dateFormat: 'yy-mm-dd' });
    } else {
      desde.readOnly = false; hasta.readOnly = false; desde.type = 'date'; hasta.type = 'date';
    }
    function cargar() {
      var q = new URLSearchParams({ from: desde.value || '', to: hasta.value || '' });
      return fetch(op.url + '?' + q.toString(), { credentials: 'same-origin', cache: 'no-store' })
        .then(function (r) { return r.json(); })
        .then(function (d) {
          if (!d || d.error) { aviso('error', (d && d.error) || 'Error al cargar el mayor'); return; }
          cuerpo.innerHTML = '';
          var filas = d.data || [];
          if (!filas.length) {
            var tr = document.createElement('tr');
            var td = celda(op.vacio(d));
            td.colSpan = 7;
            td.className = 'text-center text-muted';
            tr.appendChild(td);
            cuerpo.appendChild(tr);
          }
          filas.forEach(function (f) {
            var tr = document.createElement('tr');
            tr.appendChild(celda(String(f.date || '').split('T')[0]));
            tr.appendChild(celda(f.vno));
            tr.appendChild(celda(f.vtype));
            tr.appendChild(celda(f.narration));
            tr.appendChild(celda(dinero(f.debit), 'text-right'));
            tr.appendChild(celda(dinero(f.credit), 'text-right'));
            tr.appendChild(celda(dinero(f.balance), 'text-right'));
            cuerpo.appendChild(tr);
          });
          document.getElementById('totDebito').textContent = dinero(d.total_debit);
          document.getElementById('totCredito').textContent = dinero(d.total_credit);
          document.getElementById('totBalance').textContent = dinero(d.balance);
          if (op.despues) op.despues(d);
        })
        .catch(function () { aviso('error', 'Error al cargar el mayor'); });
    }
    document.getElementById('filtroMayor').addEventListener('submit', function (e) { e.preventDefault(); cargar(); });
    document.getElementById('imprimirMayor').addEventListener('click', function () { window.print(); });
    cargar();
  }
  return { iniciar: iniciar };
})();
