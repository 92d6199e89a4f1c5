/* The monthly fiscal screens (VAT books, VAT and ISLR withholdings): the
   month filter, the table filled from the screen's data route with its
   TOTALES footer, the print and file buttons, and the withholding form
   posted in the background. Every text from the server is placed as text. */
(function (window, document) {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};
  var MESES = ['Enero', 'Febrero', 'Marzo', 'Abril', 'Mayo', 'Junio', 'Julio', 'Agosto', 'Septiembre', 'Octubre',
    'Noviembre', 'Diciembre'];

  // Money as people read it here: the thousands point and the decimal comma.
  function dos(v) {
    var x = Number(v || 0), neg = x < 0 && Math.round(Math.abs(x) * 100) > 0;
    var partes = Math.abs(x).toFixed(2).split('.');
    return (neg ? '-' : '') + partes[0].replace(/\B(?=(\d{3})+(?!\d))/g, '.') + ',' + partes[1];
  }
  function aviso(tipo, texto) { if (Kovra.aviso) Kovra.aviso(tipo, texto); }

  // A column's text as people read it: dates dd/mm/aaaa, RIFs with their
  // dashes; the file exports keep the stored form.
  function texto(c, v) {
    if (v == null) return '';
    if (/^(date|fecha)/.test(c.clave)) return Kovra.fechaVe(v);
    if (/(^|_)rif$/.test(c.clave)) return Kovra.rifVe(v);
    return String(v);
  }
  // cfg: { raiz, datos, imprimir, archivo, mes, columnas: [{clave, monto, pct}], totales: [[columna, clave]] }
  Kovra.libroFiscal = function (cfg) {
    var raiz = document.getElementById(cfg.raiz);
    var mes = raiz.querySelector('select[name="month"]');
    var anio = raiz.querySelector('input[name="year"]');
    var tabla = raiz.querySelector('table.libro');
    var dt = null;
    MESES.forEach(function (nombre, i) {
      var o = document.createElement('option');
      o.value = String(i + 1);
      o.textContent = nombre;
      if (String(i + 1) === String(Number(cfg.mes))) o.selected = true;
      mes.appendChild(o);
    });
    function consulta() { return 'month=' + encodeURIComponent(mes.value) + '&year=' + encodeURIComponent(anio.value); }

    function celda(tr, texto, derecha) {
      var td = document.createElement('td');
      td.textContent = texto;
      if (derecha) td.className = 'text-right';
      tr.appendChild(td);
    }

    function cargar() {
      return fetch(cfg.datos + '?' + consulta(), { credentials: 'same-origin', cache: 'no-store' })
        .then(function (r) { return r.json(); })
        .then(function (d) {
          if (d && d.error) { aviso('error', d.error); return; }
          if (dt) { dt.destroy(); dt = null; }
          var cuerpo = tabla.querySelector('tbody');
          cuerpo.textContent = '';
          (d.data || []).forEach(function (x) {
            var tr = document.createElement('tr');
            cfg.columnas.forEach(function (c) {
              var v = x[c.clave];
              celda(tr, c.pct ? dos(v) + ' %' : (c.monto ? dos(v) : texto(c, v)), c.monto || c.pct);
            });
            // A withholding is annulled, never deleted: its row stays with
            // its number, marked.
            if (cfg.anular) {
              var td = document.createElement('td');
              if (Number(x.anulada) === 1) {
                td.textContent = 'ANULADA';
                tr.className = 'text-muted';
              } else {
                var b = document.createElement('button');
                b.type = 'button';
                b.className = 'btn btn-xs btn-danger';
                b.textContent = 'Anular';
                b.setAttribute('aria-label', 'Anular la retención ' + (x.retention_no || ''));
                b.addEventListener('click', function () { anular(x); });
                td.appendChild(b);
              }
              tr.appendChild(td);
            }
            cuerpo.appendChild(tr);
          });
          // A book with notes (the sales book's credit and debit notes, the
          // purchase book's returns) lists them after its documents, each
          // under the document it affects and each of its lines in its own
          // rate's columns; a credit note or a return takes its figures off.
          var notas = [];
          if (cfg.notas) cfg.notas.listas.forEach(function (k) { notas = notas.concat(d[k] || []); });
          notas.forEach(function (n) {
            var signo = n.doc_type === 'ND' ? 1 : -1, tr = document.createElement('tr');
            tr.className = 'nota';
            var fila = {
              date: n.date, rif: n.rif, name: n.name, control_no: n.control_no,
              invoice_no: n.doc_no + (n.invoice_no ? ' (factura ' + n.invoice_no + ')' : ''),
              total_with_vat: signo * Number(n.total || 0)
            };
            ['exempt', 'base_16', 'vat_16', 'base_8', 'vat_8', 'base_additional', 'vat_additional', 'rounding'].forEach(function (k) {
              fila[k] = signo * Number(n[k] || 0);
            });
            cfg.columnas.forEach(function (c) {
              var v = fila[c.clave];
              celda(tr, c.monto ? dos(v) : texto(c, v), c.monto);
            });
            cuerpo.appendChild(tr);
          });
          var pie = tabla.querySelector('tfoot tr');
          pie.textContent = '';
          Array.prototype.forEach.call(tabla.querySelectorAll('tfoot tr.total-neto'), function (x) { x.remove(); });
          var th = document.createElement('th');
          th.textContent = 'TOTALES';
          pie.appendChild(th);
          for (var i = 1; i < cfg.columnas.length + (cfg.anular ? 1 : 0); i++) {
            var t = document.createElement('th');
            cfg.totales.forEach(function (par) { if (par[0] === i) { t.textContent = dos(d[par[1]]); t.className = 'text-right'; } });
            pie.appendChild(t);
          }
          if (cfg.netos && notas.length) {
            var neto = document.createElement('tr');
            neto.className = 'total-neto';
            var tn = document.createElement('th');
            tn.textContent = 'TOTALES NETOS DE NOTAS';
            neto.appendChild(tn);
            for (var k = 1; k < cfg.columnas.length; k++) {
              var c2 = document.createElement('th');
              cfg.netos.forEach(function (par) { if (par[0] === k) { c2.textContent = dos(d[par[1]]); c2.className = 'text-right'; } });
              neto.appendChild(c2);
            }
            pie.parentNode.appendChild(neto);
          }
          if (window.jQuery && window.jQuery.fn.DataTable) {
            dt = window.jQuery(tabla).DataTable({ order: [[0, 'asc']], pageLength: 25 });
          }
        })
        .catch(function () { aviso('error', 'No se pudieron leer los datos'); });
    }

    raiz.querySelector('form.filtro').addEventListener('submit', function (e) { e.preventDefault(); cargar(); });
    var imprimir = raiz.querySelector('.imprimir');
    if (imprimir) imprimir.addEventListener('click', function () { window.open(cfg.imprimir + '?' + consulta(), '_blank'); });
    var archivo = raiz.querySelector('.archivo');
    if (archivo) {
      archivo.addEventListener('click', function () {
        var periodo = String(anio.value) + ('0' + mes.value).slice(-2);
        window.location.href = cfg.archivo + '?periodo=' + encodeURIComponent(periodo);
      });
    }

    function anular(x) {
      if (!window.confirm('¿Anular la retención ' + (x.retention_no || '') + '? Su asiento se reversa y la compra vuelve a deber el monto retenido.')) return;
      var datos = new window.URLSearchParams();
      datos.set('id', String(x.id));
      Kovra.csrfFetch(cfg.anular, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8', 'X-Requested-With': 'XMLHttpRequest' },
        body: datos.toString()
      }).then(function (r) { return r.json(); }).then(function (d) {
        if (d && d.status === 1) { aviso('success', d.msg || 'Retención anulada'); cargar(); }
        else aviso('error', (d && d.error) || 'No se pudo anular');
      }).catch(function () { aviso('error', 'No se pudo anular'); });
    }

    var form = raiz.querySelector('form.retencion');
    // The purchase withheld on: the supplier's invoices that still owe,
    // each proposing its figures (base, VAT by rate) and the amount the
    // percentage withholds, before anything is saved.
    var compras = {};
    function propuesta() {
      var caja = form && form.querySelector('.propuesta');
      var sel = form && form.querySelector('select[name="purchase_id"]');
      if (!caja || !sel) return;
      var c = compras[sel.value];
      if (!c) { caja.textContent = ''; return; }
      var pct = Number(String(form.querySelector('[name="retention_percent"]').value || '0').replace(',', '.')) || 0;
      var monto;
      if (cfg.conIVA) {
        monto = (c.alicuotas || []).reduce(function (t, a) { return t + Math.round(a.vat * pct) / 100; }, 0);
        caja.textContent = 'Compra #' + c.purchase_id + ' (' + c.currency + '): total ' + dos(c.total) + ', base ' + dos(c.base) +
          ', IVA ' + dos(c.vat) + ' (' + (c.alicuotas || []).map(function (a) { return dos(a.alicuota) + '%'; }).join(', ') +
          '), debe ' + dos(c.due) + '. Se retendrá ' + dos(monto) + ' ' + c.currency + '.';
      } else {
        var baseCampo = form.querySelector('[name="base_amount"]');
        var base = Number(String(baseCampo.value || c.base).replace(',', '.')) || 0;
        monto = Math.round(base * pct) / 100;
        caja.textContent = 'Compra #' + c.purchase_id + ' (' + c.currency + '): base ' + dos(c.base) + ', debe ' + dos(c.due) +
          '. Se retendrá ' + dos(monto) + ' ' + c.currency + '.';
      }
    }
    function elegirCompra() {
      var sel = form.querySelector('select[name="purchase_id"]');
      var c = compras[sel.value];
      var poner = function (nombre, valor) { var e = form.querySelector('[name="' + nombre + '"]'); if (e) e.value = valor; };
      if (c) {
        poner('invoice_no', c.invoice_no);
        poner('control_no', c.control_no);
        poner('base_amount', String(c.base));
        poner('vat_amount', String(c.vat));
      }
      propuesta();
    }
    function cargarCompras() {
      var prov = form.querySelector('select[name="supplier_id"]');
      var sel = form.querySelector('select[name="purchase_id"]');
      compras = {};
      sel.textContent = '';
      var vacia = document.createElement('option');
      vacia.value = '';
      vacia.textContent = prov.value ? '-- Seleccionar --' : '-- Seleccione el proveedor --';
      sel.appendChild(vacia);
      propuesta();
      if (!prov.value) return;
      fetch(cfg.compras + '?supplier_id=' + encodeURIComponent(prov.value), { credentials: 'same-origin', cache: 'no-store' })
        .then(function (r) { return r.json(); })
        .then(function (d) {
          if (d && d.error) { aviso('error', d.error); return; }
          (d.data || []).forEach(function (c) {
            compras[String(c.purchase_id)] = c;
            var o = document.createElement('option');
            o.value = String(c.purchase_id);
            o.textContent = '#' + c.purchase_id + ' · ' + (c.invoice_no || 'sin número') + ' · ' + Kovra.fechaVe(c.date) + ' · ' + dos(c.total) +
              ' ' + c.currency + ' (debe ' + dos(c.due) + ')';
            sel.appendChild(o);
          });
          if (!(d.data || []).length) vacia.textContent = 'El proveedor no tiene compras por pagar';
        })
        .catch(function () { aviso('error', 'No se pudieron leer las compras del proveedor'); });
    }
    if (form && cfg.compras && form.querySelector('select[name="purchase_id"]')) {
      form.querySelector('select[name="supplier_id"]').addEventListener('change', cargarCompras);
      form.querySelector('select[name="purchase_id"]').addEventListener('change', elegirCompra);
      ['retention_percent', 'base_amount'].forEach(function (n) {
        var e = form.querySelector('[name="' + n + '"]');
        if (e) { e.addEventListener('input', propuesta); e.addEventListener('change', propuesta); }
      });
    }
    if (form) {
      var ultimo = null;
      form.addEventListener('click', function (e) {
        if (e.target && e.target.name === 'action') ultimo = e.target.value;
      });
      form.addEventListener('submit', function (e) {
        e.preventDefault();
        var datos = new window.URLSearchParams();
        // A one-time value left in the form by an earlier submit is stale:
        // the fetch below adds the page's current one.
        new window.FormData(form).forEach(function (v, k) { if (typeof v === 'string' && k !== 'form_unavez') datos.append(k, v); });
        var accion = ultimo || 'save';
        datos.set('action', accion);
        Kovra.csrfFetch(form.getAttribute('action'), {
          method: 'POST',
          credentials: 'same-origin',
          headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8', 'X-Requested-With': 'XMLHttpRequest' },
          body: datos.toString()
        }).then(function (r) { return r.json(); }).then(function (d) {
          if (d && d.status === 1) {
            aviso('success', d.msg || 'Retención guardada');
            if (accion === 'save_exit' && d.redirect) {
              window.setTimeout(function () { window.location.href = d.redirect; }, 700);
            } else {
              form.reset();
              if (cfg.compras && form.querySelector('select[name="purchase_id"]')) cargarCompras();
              cargar();
            }
          } else {
            aviso('error', (d && d.error) || cfg.falloGuardar || 'No se pudo guardar');
          }
        }).catch(function () { aviso('error', cfg.falloGuardar || 'No se pudo guardar'); });
      });
    }
    cargar();
  };
})(window, document);
