/* The general page script: table defaults, the notice for an expired
   session, the widgets every page gets on load, and the calculator. */
(function ($, window, document) {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};

  // Notices carry server messages that can echo what a user typed or a
  // file's name: toastr must show them as text, never as markup.
  if (window.toastr && window.toastr.options) window.toastr.options.escapeHtml = true;

  // Text placed inside markup built by a page's script.
  Kovra.escHTML = function (t) {
    return String(t == null ? '' : t).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  };

  function aviso(tipo, texto, titulo, opciones) {
    if (window.toastr && typeof window.toastr[tipo] === 'function') {
      window.toastr[tipo](texto, titulo || '', opciones || {});
    } else if (window.console) {
      window.console.log(tipo + ': ' + (titulo ? titulo + ': ' : '') + texto);
    }
  }
  Kovra.aviso = aviso;

  // Table defaults, set before any page code builds a table.
  if ($ && $.fn && $.fn.dataTable) {
    $.extend(true, $.fn.dataTable.defaults, {
      language: {
        emptyTable: 'Sin datos',
        info: 'Mostrando _START_ a _END_ de _TOTAL_ registros',
        infoEmpty: 'Mostrando 0 a 0 de 0 registros',
        infoFiltered: '(filtrado de _MAX_ registros)',
        lengthMenu: 'Mostrar _MENU_ registros',
        loadingRecords: 'Cargando...',
        processing: 'Procesando...',
        search: 'Buscar:',
        zeroRecords: 'No se encontraron resultados',
        paginate: { first: 'Primero', last: 'Último', next: 'Siguiente', previous: 'Anterior' },
        decimal: ',',
        thousands: '.'
      }
    });
    $.fn.dataTable.ext.errMode = function (settings, techNote, message) {
      if (window.console) window.console.error('DataTables: ' + message);
      aviso('error', 'La tabla no pudo cargarse. Verifique la conexión y recargue.');
    };
  }

  // A script request answered 401 means the session ended. Say so once in
  // a while, and never leave the page: the user's unsaved work stays here.
  var ultimoAviso401 = 0;
  Kovra.sesionVencida = function () {
    var ahora = Date.now();
    if (ahora - ultimoAviso401 < 15000) return false;
    ultimoAviso401 = ahora;
    aviso('warning', 'Su sesión venció. Vuelva a iniciar sesión en otra pestaña y regrese: su trabajo sigue aquí.',
      'Sesión vencida', { timeOut: 0, extendedTimeOut: 0, closeButton: true, tapToDismiss: false });
    return true;
  };
  if ($) {
    $(document).ajaxError(function (event, xhr) {
      if (xhr && xhr.status === 401) Kovra.sesionVencida();
    });
  }
  if (typeof window.fetch === 'function' && !window.fetch.kovra401) {
    var fetchOriginal = window.fetch;
    var fetchVigilado = function () {
      return fetchOriginal.apply(this, arguments).then(function (r) {
        if (r && r.status === 401) Kovra.sesionVencida();
        return r;
      });
    };
    fetchVigilado.kovra401 = true;
    window.fetch = fetchVigilado;
  }

  // Calculator of the layout's dialog: a small recursive-descent parser over
  // numbers with a decimal point, + - * / and parentheses. Nothing is ever
  // evaluated as code.
  function evaluar(texto) {
    var pos = 0;
    var s = String(texto).replace(/\s+/g, '');
    function mirar() { return s.charAt(pos); }
    function numero() {
      var inicio = pos;
      while (/[0-9.]/.test(mirar())) pos++;
      var t = s.slice(inicio, pos);
      if (!t || !/^(\d+\.?\d*|\.\d+)$/.test(t)) throw new Error('número');
      return parseFloat(t);
    }
    function factor() {
      var c = mirar();
      if (c === '-') { pos++; return -factor(); }
      if (c === '+') { pos++; return factor(); }
      if (c === '(') {
        pos++;
        var v = suma();
        if (mirar() !== ')') throw new Error('paréntesis');
        pos++;
        return v;
      }
      return numero();
    }
    function producto() {
      var v = factor();
      for (;;) {
        var c = mirar();
        if (c === '*') { pos++; v *= factor(); } else if (c === '/') {
          pos++;
          var d = factor();
          if (d === 0) throw new Error('división por cero');
          v /= d;
        } else return v;
      }
    }
    function suma() {
      var v = producto();
      for (;;) {
        var c = mirar();
        if (c === '+') { pos++; v += producto(); } else if (c === '-') { pos++; v -= producto(); } else return v;
      }
    }
    if (!s) throw new Error('vacío');
    var r = suma();
    if (pos !== s.length || !isFinite(r)) throw new Error('expresión');
    return r;
  }

  var calc = {
    evaluar: evaluar,
    pantalla: function () { return document.getElementById('calc_screen'); },
    esOperador: function (c) { return '+-*/'.indexOf(c) >= 0; },
    tecla: function (c) {
      var p = calc.pantalla();
      if (!p) return;
      var v = p.value === '0' && !calc.esOperador(c) && c !== '.' ? '' : p.value;
      if (calc.esOperador(c) && calc.esOperador(v.slice(-1))) return; // two operators in a row
      p.value = v + c;
    },
    igual: function () {
      var p = calc.pantalla();
      if (!p) return;
      try {
        var r = evaluar(p.value);
        p.value = String(Math.round((r + (r >= 0 ? 1 : -1) * Number.EPSILON) * 100) / 100);
      } catch (e) {
        p.value = 'Error';
        setTimeout(function () { if (p.value === 'Error') p.value = ''; }, 800);
      }
    },
    borrarUno: function () {
      var p = calc.pantalla();
      if (!p) return;
      p.value = p.value.slice(0, -1);
      if (p.value === '') p.value = '0';
    },
    limpiar: function () {
      var p = calc.pantalla();
      if (p) p.value = '';
    }
  };
  Kovra.calc = calc;

  if (!$) return;
  $(function () {
    if ($.fn.tooltip) $('[data-toggle="tooltip"]').tooltip();

    if ($.fn.DataTable) {
      var botones = ['copy', 'csv', 'excel', 'pdf', 'print'];
      $('table.datatable').each(function () {
        if ($.fn.DataTable.isDataTable(this)) return;
        $(this).DataTable({
          responsive: true,
          lengthMenu: [[10, 25, 50, -1], [10, 25, 50, 'Todos']],
          dom: "<'row'<'col-sm-4'l><'col-sm-4 text-center'B><'col-sm-4'f>>tp",
          buttons: botones
        });
      });
      $('table.datatable2').each(function () {
        if ($.fn.DataTable.isDataTable(this)) return;
        $(this).DataTable({
          responsive: true, paging: false,
          dom: "<'row'<'col-sm-6'B><'col-sm-6'f>>t",
          buttons: botones
        });
      });
    }
    if ($.fn.timepicker) $('.timepicker').timepicker({ showInputs: false });
    if ($.fn.datepicker) $('.datepicker').datepicker({ dateFormat: 'yy-mm-dd' });
    if ($.fn.select2) {
      $('select.form-control').not('.dont-select-me').select2({ placeholder: 'Seleccione una opción', allowClear: true });
    }
  });
  $(window).on('load', function () {
    setTimeout(function () { $('.page-loader').fadeOut(); }, 50);
  });
})(window.jQuery, window, document);
