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

  // Server messages are sentences written to be joined after a prefix
  // ("el período 202601 ya fue cerrado"); standing alone in a notice, a
  // dialog or an alert they start with a capital. The replies themselves
  // keep their texts.
  function mayuscula(t) {
    return String(t == null ? '' : t).replace(/^(\s*)(\S)/, function (_, blancos, c) { return blancos + c.toUpperCase(); });
  }
  Kovra.mayuscula = mayuscula;
  if (typeof window.swal === 'function' && !window.swal.kovra) {
    var swalOriginal = window.swal;
    window.swal = function (a, b) {
      var args = Array.prototype.slice.call(arguments);
      if (typeof a === 'string') args[0] = mayuscula(a);
      if (typeof b === 'string') args[1] = mayuscula(b);
      if (a && typeof a === 'object' && typeof a.text === 'string') args[0] = $.extend({}, a, { text: mayuscula(a.text) });
      return swalOriginal.apply(window, args);
    };
    for (var k in swalOriginal) if (Object.prototype.hasOwnProperty.call(swalOriginal, k)) window.swal[k] = swalOriginal[k];
    window.swal.kovra = true;
  }

  // A choice made in a search-box list (select2) reaches the page as the
  // browser's own change: the widget announces it with jQuery's trigger,
  // which runs only the listeners bound through jQuery, while page scripts
  // listen with addEventListener. The trigger becomes one native event,
  // which jQuery's listeners also receive, so every listener runs once.
  if ($ && $.event && $.event.special) {
    ['change', 'input'].forEach(function (tipo) {
      var previo = $.event.special[tipo] || {};
      var propio = previo.trigger;
      $.event.special[tipo] = $.extend({}, previo, {
        trigger: function (evento) {
          // A namespaced trigger ("change.select2": the widget redrawing
          // itself) is meant for those listeners alone.
          if (this && this.tagName === 'SELECT' && this.classList.contains('select2-hidden-accessible') &&
              !(evento && evento.namespace) && typeof this.dispatchEvent === 'function') {
            this.dispatchEvent(new window.Event(tipo, { bubbles: true }));
            return false;
          }
          return propio ? propio.apply(this, arguments) : undefined;
        }
      });
    });
  }

  // A page putting a select back to a value (a refused move) shows it in
  // the search box too, without announcing a new choice to the page.
  Kovra.fijarSelect = function (sel, valor) {
    sel.value = valor;
    if ($ && $(sel).data('select2')) $(sel).trigger('change.select2');
  };

  // The page's own dialogs for what the browser's alert, confirm and prompt
  // asked: a modal <dialog> in the page's theme, named by its title and
  // described by its text, the focus on its first field or its main button,
  // Esc for "Cancelar", and the focus back where it was when it closes.
  // Each answers a promise: alerta with nothing, confirmar with true or
  // false, pedir with the typed text (trimmed) or null.
  var dialogoSerie = 0;
  function dialogo(o) {
    return new Promise(function (listo) {
      var id = 'k-dlg-' + (++dialogoSerie);
      var d = document.createElement('dialog');
      d.className = 'kovra-dialogo kovra-pregunta';
      d.setAttribute('role', o.tipo === 'alerta' || o.peligro ? 'alertdialog' : 'dialog');
      d.setAttribute('aria-labelledby', id + '-t');
      d.setAttribute('aria-describedby', id + '-m');
      var h = '<form method="dialog"><h4 id="' + id + '-t">' + Kovra.escHTML(o.titulo) + '</h4>' +
        '<p id="' + id + '-m" class="kovra-pregunta-texto">' + Kovra.escHTML(mayuscula(o.texto)) + '</p>';
      if (o.tipo === 'pedir') {
        h += '<div class="form-group"><label for="' + id + '-c">' + Kovra.escHTML(o.etiqueta || 'Respuesta') + '</label>' +
          '<input class="form-control" id="' + id + '-c" autocomplete="off" maxlength="' + (o.max || 500) + '"></div>' +
          '<p class="text-danger kovra-pregunta-error" role="alert"></p>';
      }
      h += '<div class="text-right">';
      if (o.tipo !== 'alerta') h += '<button type="button" class="btn btn-default" value="no">' + Kovra.escHTML(o.cancelar || 'Cancelar') + '</button> ';
      h += '<button type="submit" class="btn ' + (o.peligro ? 'btn-danger' : 'btn-primary') + '" value="si">' +
        Kovra.escHTML(o.aceptar || 'Aceptar') + '</button></div></form>';
      d.innerHTML = h;
      var origen = document.activeElement;
      var campo = d.querySelector('input');
      if (campo && o.valor != null) campo.value = o.valor;
      var respuesta = o.tipo === 'confirmar' ? false : null;
      d.querySelector('form').addEventListener('submit', function (e) {
        e.preventDefault();
        if (campo) {
          var v = campo.value.trim();
          if (o.obligatorio && !v) {
            d.querySelector('.kovra-pregunta-error').textContent = o.obligatorio;
            campo.focus();
            return;
          }
          respuesta = v;
        } else if (o.tipo === 'confirmar') {
          respuesta = true;
        }
        d.close();
      });
      var no = d.querySelector('button[value=no]');
      if (no) no.addEventListener('click', function () { d.close(); });
      d.addEventListener('close', function () {
        if (d.parentNode) d.parentNode.removeChild(d);
        if (origen && origen !== document.body && document.contains(origen) && typeof origen.focus === 'function') origen.focus();
        listo(respuesta);
      });
      document.body.appendChild(d);
      if (typeof d.showModal === 'function') d.showModal(); else d.setAttribute('open', '');
      (campo || d.querySelector('button[type=submit]')).focus();
    });
  }
  Kovra.alerta = function (texto, titulo) {
    return dialogo({ tipo: 'alerta', texto: texto, titulo: titulo || 'Aviso' }).then(function () {});
  };
  Kovra.confirmar = function (texto, opciones) {
    opciones = opciones || {};
    return dialogo({ tipo: 'confirmar', texto: texto, titulo: opciones.titulo || 'Confirmar', aceptar: opciones.aceptar,
      cancelar: opciones.cancelar, peligro: opciones.peligro });
  };
  Kovra.pedir = function (texto, opciones) {
    opciones = opciones || {};
    return dialogo({ tipo: 'pedir', texto: texto, titulo: opciones.titulo || 'Datos', etiqueta: opciones.etiqueta,
      valor: opciones.valor, obligatorio: opciones.obligatorio, aceptar: opciones.aceptar, max: opciones.max });
  };
  // A field the browser refuses to send (required and empty, a number out
  // of range) is explained in the page, in Spanish, under the field, instead
  // of in the browser's own bubble, which speaks the browser's language and
  // vanishes. The first refused field of a form takes the focus.
  function motivoInvalido(c) {
    var v = c.validity || {};
    if (v.valueMissing) return c.type === 'checkbox' ? 'Marque esta casilla para continuar.' : 'Complete este campo.';
    if (v.badInput) return 'Escriba un número.';
    if (v.typeMismatch) return c.type === 'email' ? 'Escriba un correo válido (nombre@dominio).' : 'El valor no tiene el formato esperado.';
    if (v.rangeUnderflow) return 'El valor debe ser al menos ' + c.min + '.';
    if (v.rangeOverflow) return 'El valor debe ser a lo sumo ' + c.max + '.';
    if (v.stepMismatch) return 'El valor no es válido para este campo.';
    if (v.tooLong) return 'Admite a lo sumo ' + c.maxLength + ' caracteres.';
    if (v.tooShort) return 'Escriba al menos ' + c.minLength + ' caracteres.';
    if (v.patternMismatch) return c.title || 'El valor no tiene el formato esperado.';
    return 'Revise este campo.';
  }
  var primeroInvalido = null;
  document.addEventListener('invalid', function (e) {
    var c = e.target;
    if (!c || !c.setAttribute) return;
    e.preventDefault();
    var id = idDe(c) + '-invalido';
    var nota = document.getElementById(id);
    if (!nota) {
      nota = document.createElement('span');
      nota.id = id;
      nota.className = 'help-block text-danger kovra-invalido';
      nota.setAttribute('role', 'alert');
      var ancla = c.closest('label') || c;
      var combo = c.classList.contains('select2-hidden-accessible') ? c.nextElementSibling : null;
      (combo || ancla).insertAdjacentElement('afterend', nota);
      var previo = c.getAttribute('aria-describedby');
      c.setAttribute('aria-describedby', (previo ? previo + ' ' : '') + id);
    }
    nota.textContent = motivoInvalido(c);
    c.setAttribute('aria-invalid', 'true');
    if (!primeroInvalido) {
      primeroInvalido = c;
      setTimeout(function () { if (primeroInvalido) Kovra.enfocar(primeroInvalido); primeroInvalido = null; }, 0);
    }
  }, true);
  function revisado(e) {
    var c = e.target;
    if (!c || !c.getAttribute || c.getAttribute('aria-invalid') !== 'true' || !c.validity || !c.validity.valid) return;
    c.removeAttribute('aria-invalid');
    var nota = document.getElementById(c.id + '-invalido');
    if (nota) nota.textContent = '';
  }
  document.addEventListener('input', revisado, true);
  document.addEventListener('change', revisado, true);

  // A form marked data-pregunta asks it in the page's dialog before it is
  // sent; a yes sends it again, with the same button, as it was.
  document.addEventListener('submit', function (e) {
    var f = e.target;
    if (!f || !f.matches || !f.matches('form[data-pregunta]')) return;
    if (f.kovraAceptado) { f.kovraAceptado = false; return; }
    e.preventDefault();
    e.stopImmediatePropagation();
    var boton = e.submitter;
    Kovra.confirmar(f.getAttribute('data-pregunta')).then(function (ok) {
      if (!ok) return;
      f.kovraAceptado = true;
      if (f.requestSubmit) f.requestSubmit(boton || undefined); else f.submit();
    });
  }, true);

  // What a page still hands the browser's own alert box goes to the page's
  // dialog: nothing waits on an alert's answer.
  if (typeof window.HTMLDialogElement === 'function') {
    window.alert = function (m) { Kovra.alerta(m); };
    window.alert.kovra = true;
  }

  // A colour of the theme as a chart's canvas takes it: resolved by the
  // appearance script (the themes write their colours as light-dark()).
  Kovra.colorDeTema = function (nombre, defecto) {
    return Kovra.appearance && Kovra.appearance.css ? Kovra.appearance.css(nombre, defecto) : defecto;
  };
  // The chart series in the theme's eight colours.
  Kovra.seriesDeTema = function () {
    return ['#1a4f68', '#3f8f7d', '#b3801f', '#7d6a99', '#b0413e', '#2d7dd2', '#c2683f', '#4f8a45'].map(function (c, i) {
      return Kovra.colorDeTema('--erp-series-' + (i + 1), c);
    });
  };
  // The same colour at a low opacity, for the filled area under a line.
  Kovra.colorTenue = function (color, alfa) {
    var m = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(color), h = /^#([0-9a-f]{6})$/i.exec(color);
    if (h) { var n = parseInt(h[1], 16); m = [null, n >> 16 & 255, n >> 8 & 255, n & 255]; }
    return m ? 'rgba(' + m[1] + ',' + m[2] + ',' + m[3] + ',' + alfa + ')' : color;
  };

  // A typed number as the server's one reader takes it: the decimal comma
  // with the thousands point ("1.234,56") or the point with thousands
  // commas ("1,234.56"); only commas read as the decimal comma; spaces, "$"
  // and "%" are ignored; the empty text is 0. NaN when it is no number.
  Kovra.leerNumero = function (t) {
    var s = String(t == null ? '' : t).trim().replace(/[ $%]/g, '');
    if (!s) return 0;
    var coma = s.lastIndexOf(','), punto = s.lastIndexOf('.');
    if (coma >= 0) s = punto >= 0 && punto > coma ? s.replace(/,/g, '') : s.replace(/\./g, '').replace(/,/g, '.');
    return /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(s) ? Number(s) : NaN;
  };

  // Money as people read it, the server's montoVe: rounded to cents (half
  // away from zero), the thousands point and the decimal comma
  // ("1.392,00", "-0,50"; no minus on a figure that rounds to zero). A text
  // that is no number comes back as it is, so a page never shows "NaN".
  Kovra.montoVe = function (x) {
    var n = typeof x === 'number' ? x : Kovra.leerNumero(x);
    if (!isFinite(n)) return x == null ? '' : String(x);
    var c = Math.round((Math.abs(n) + Number.EPSILON * Math.abs(n)) * 100);
    var entero = String(Math.floor(c / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
    var centimos = String(c % 100);
    if (centimos.length < 2) centimos = '0' + centimos;
    return (n < 0 && c > 0 ? '-' : '') + entero + ',' + centimos;
  };
  // The same with its currency's sign: "Bs. 1.392,00", "USD 12,50". A
  // blank currency is the bolívar, the books' own.
  Kovra.dinero = function (x, moneda) {
    var m = String(moneda == null ? '' : moneda).trim().toUpperCase();
    var signo = !m || m === 'VES' || m === 'VEF' || m === 'BS' || m === 'BS.' ? 'Bs.' : m;
    return signo + ' ' + Kovra.montoVe(x);
  };
  // A stored date as people read it, the server's fechaVe: "2026-12-29" is
  // "29/12/2026" (a time, when there is one, follows: "29/12/2026 10:05");
  // a text of another shape comes back as it is.
  Kovra.fechaVe = function (t) {
    var s = String(t == null ? '' : t);
    var m = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}:\d{2})(:\d{2})?Z?)?$/.exec(s);
    if (!m) return s;
    var dia = m[3] + '/' + m[2] + '/' + m[1];
    return m[4] && !(m[4] === '00:00' && (!m[5] || m[5] === ':00')) ? dia + ' ' + m[4] : dia;
  };
  // A number with `d` decimals (two when not said) in the same form:
  // "0,0000", "1.234,5678"; '' for a text that is no number.
  Kovra.numeroVe = function (x, d) {
    var n = typeof x === 'number' ? x : Kovra.leerNumero(x);
    if (!isFinite(n)) return '';
    var partes = Math.abs(n).toFixed(d == null ? 2 : d).split('.');
    var cero = Number(partes.join('.')) === 0;
    return (n < 0 && !cero ? '-' : '') + partes[0].replace(/\B(?=(\d{3})+(?!\d))/g, '.') + (partes[1] ? ',' + partes[1] : '');
  };
  // A RIF as people read it, the server's rifVe: "J123456784" is
  // "J-12345678-4", "V12345678" is "V-12345678"; another text as it is.
  Kovra.rifVe = function (t) {
    var s = String(t == null ? '' : t);
    var m = /^([VEJPGvejpg])(\d+)$/.exec(s);
    if (!m) return s;
    var letra = m[1].toUpperCase();
    return s.length === 10 ? letra + '-' + m[2].slice(0, 8) + '-' + m[2].slice(8) : letra + '-' + m[2];
  };
  // A date column of a table (DataTables' render): dd/mm/aaaa when shown,
  // the stored aaaa-mm-dd for sorting and export.
  Kovra.renderFecha = function (d, tipo) {
    if (tipo !== 'display' && tipo !== 'filter') return d;
    return Kovra.escHTML(Kovra.fechaVe(d == null ? '' : d));
  };
  // A money column of a table (DataTables' render): the figure with its
  // currency's sign when shown, the plain number for sorting and export;
  // `moneda` is a code or a function of the row; `rojo` marks what is owed.
  Kovra.renderMonto = function (moneda, opciones) {
    opciones = opciones || {};
    return function (d, tipo, fila) {
      if (tipo !== 'display' && tipo !== 'filter') return d;
      var n = Kovra.leerNumero(d);
      if (d == null || d === '' || !isFinite(n)) return '';
      var m = typeof moneda === 'function' ? moneda(fila) : moneda;
      var t = Kovra.escHTML(opciones.sinSigno ? Kovra.montoVe(n) : Kovra.dinero(n, m));
      return opciones.rojo && n > 0 ? '<span class="text-danger">' + t + '</span>' : t;
    };
  };
  // Money fields are text fields (a number field of the browser refuses or
  // mangles "12.500,00"): the page reads them with Kovra.leerNumero, the
  // server with its one reader, and a field marked data-monto shows what
  // was typed in the 1.392,00 form once the cursor leaves it.
  Kovra.valorMonto = function (campo) {
    var n = Kovra.leerNumero(campo && campo.value);
    return isFinite(n) ? n : 0;
  };
  document.addEventListener('focusout', function (e) {
    var c = e.target;
    if (!c || !c.matches || !c.matches('input[data-monto]') || c.readOnly) return;
    var n = Kovra.leerNumero(c.value);
    if (c.value.trim() === '' || !isFinite(n)) return;
    var nuevo = Kovra.montoVe(n);
    if (nuevo !== c.value) {
      c.value = nuevo;
      c.dispatchEvent(new window.Event('input', { bubbles: true }));
    }
  }, true);

  // A form whose figures are the contract's: it asks `url` (a look-up that
  // runs the save's own working) for them as it changes and shows exactly
  // what it answers, working out none itself. opciones.cuerpo() gives the
  // body to post (default: the form), or null when there is nothing to ask
  // yet; opciones.pintar(d, error) shows the answer (d null with the
  // refusal's words, or with '' when nothing was asked). The form carries
  // data-cifras="al-dia" once the figures shown are those of what it holds;
  // alDia() resolves then (a save waits on it).
  Kovra.cifrasDelContrato = function (form, url, opciones) {
    var temporizador = null, pedido = 0, esperando = [];
    function listas() {
      form.setAttribute('data-cifras', 'al-dia');
      esperando.splice(0).forEach(function (r) { r(); });
    }
    function consultar() {
      temporizador = null;
      var mio = ++pedido;
      var cuerpo = opciones.cuerpo ? opciones.cuerpo() : new URLSearchParams(new FormData(form));
      if (!cuerpo) { opciones.pintar(null, ''); listas(); return; }
      Kovra.csrfFetch(url, { method: 'POST', credentials: 'same-origin', body: cuerpo })
        .then(function (r) { return r.json().catch(function () { return {}; }); })
        .then(function (d) {
          if (mio !== pedido || temporizador) return;
          if (d && d.status === 1) opciones.pintar(d, ''); else opciones.pintar(null, (d && d.error) || 'No se pudieron calcular los totales.');
          listas();
        })
        .catch(function () {
          if (mio !== pedido || temporizador) return;
          opciones.pintar(null, 'No se pudo contactar con el servidor para calcular los totales.');
          listas();
        });
    }
    function pedir() {
      form.setAttribute('data-cifras', 'pendiente');
      clearTimeout(temporizador);
      temporizador = setTimeout(consultar, 120);
    }
    function alDia() {
      if (form.getAttribute('data-cifras') === 'al-dia') return Promise.resolve();
      return new Promise(function (r) { esperando.push(r); });
    }
    return { pedir: pedir, alDia: alDia };
  };

  function aviso(tipo, texto, titulo, opciones) {
    if (window.toastr && typeof window.toastr[tipo] === 'function') {
      window.toastr[tipo](texto, titulo || '', opciones || {});
    } else if (window.console) {
      window.console.log(tipo + ': ' + (titulo ? titulo + ': ' : '') + texto);
    }
  }
  Kovra.aviso = aviso;

  // Notices reach screen readers through the two live regions the layout
  // has from the page's start: a region created with its text already in
  // it is often not read. Successes and information go to the status
  // region, warnings and errors to the alert region; the visible toast
  // drops its own live role so nothing is read twice.
  function anunciar(tipo, texto) {
    var region = document.getElementById(tipo === 'error' || tipo === 'warning' ? 'avisosError' : 'avisosEstado');
    if (!region) return;
    region.textContent = '';
    setTimeout(function () { region.textContent = texto; }, 50);
  }
  Kovra.anunciar = anunciar;
  if (window.toastr && !window.toastr.kovraAnuncia) {
    ['success', 'info', 'warning', 'error'].forEach(function (tipo) {
      var original = window.toastr[tipo];
      if (typeof original !== 'function') return;
      window.toastr[tipo] = function (texto, titulo) {
        var args = Array.prototype.slice.call(arguments);
        if (typeof texto === 'string') args[0] = texto = mayuscula(texto);
        var t = original.apply(window.toastr, args);
        if (t && t.removeAttr) t.removeAttr('aria-live').removeAttr('role');
        anunciar(tipo, (titulo ? titulo + ': ' : '') + String(texto == null ? '' : texto));
        return t;
      };
    });
    window.toastr.kovraAnuncia = true;
  }

  // Names for the fields a page builds without a <label>: a field in a
  // line of a table with column heads is "Cantidad, renglón 2"; a field in a
  // row headed by its caption (totals) takes the caption; a field beside a
  // caption label that lacks "for" takes that label. Computed fields shown
  // read-only leave the Tab order. Run on load and whenever a table gains
  // or loses lines.
  var CAMPOS = 'input:not([type=hidden]):not([type=submit]):not([type=button]):not([type=image]), select, textarea';
  function texto(el) { return el ? String(el.textContent || '').replace(/\s+/g, ' ').trim() : ''; }
  var idSerie = 0;
  function idDe(el) {
    if (!el.id) el.id = 'k-rotulo-' + (++idSerie);
    return el.id;
  }
  function cabeceraDeColumna(td) {
    var tabla = td.closest('table');
    if (!tabla || !tabla.tHead) return '';
    var fila = tabla.tHead.rows[tabla.tHead.rows.length - 1];
    if (!fila) return '';
    var col = 0, celdas = td.parentNode.cells;
    for (var i = 0; i < celdas.length && celdas[i] !== td; i++) col += celdas[i].colSpan || 1;
    var pos = 0;
    for (var j = 0; j < fila.cells.length; j++) {
      if (col >= pos && col < pos + (fila.cells[j].colSpan || 1)) return texto(fila.cells[j]);
      pos += fila.cells[j].colSpan || 1;
    }
    return '';
  }
  function tieneNombre(el) {
    if (el.hasAttribute('data-k-nombre')) return false; // ours: renamed when lines move
    if (el.getAttribute('aria-label') || el.getAttribute('aria-labelledby')) return true;
    if (el.labels && Array.prototype.some.call(el.labels, function (l) { return texto(l) !== ''; })) return true;
    return !!el.getAttribute('title');
  }
  function nombrar(el, nombre) {
    if (!nombre) return;
    el.setAttribute('aria-label', nombre);
    el.setAttribute('data-k-nombre', '1');
  }
  function nombrarCampo(el) {
    if (el.readOnly && el.tagName === 'INPUT' && !el.hasAttribute('tabindex') &&
        !/datepicker|timepicker/.test(el.className) && el.type !== 'file') el.setAttribute('tabindex', '-1');
    if (el.closest('.select2-container')) return;
    if (tieneNombre(el)) return;
    var td = el.closest('td');
    var tr = td && td.parentNode;
    var cuerpo = tr && tr.parentNode;
    if (td && cuerpo && cuerpo.tagName === 'TBODY') {
      var col = cabeceraDeColumna(td);
      var filas = Array.prototype.filter.call(cuerpo.rows, function (f) { return f.querySelector(CAMPOS); });
      if (col) { nombrar(el, col + ', renglón ' + (filas.indexOf(tr) + 1)); return; }
    }
    if (tr) {
      var th = tr.querySelector('th');
      if (th && !th.contains(el)) { nombrar(el, texto(th)); return; }
    }
    var grupo = el.closest('.form-group, .col-sm-1, .col-sm-2, .col-sm-3, .col-sm-4, .col-md-2, .col-md-3, .col-md-4');
    var rotulo = grupo && grupo.querySelector('label:not([for])');
    if (rotulo && !rotulo.querySelector(CAMPOS) && texto(rotulo)) {
      el.setAttribute('aria-labelledby', idDe(rotulo));
      return;
    }
    if (el.getAttribute('placeholder')) nombrar(el, el.getAttribute('placeholder'));
  }
  function nombrarBotonDeFila(b) {
    var tr = b.closest('tbody > tr');
    if (!tr || !tr.querySelector(CAMPOS) || texto(b) && !/^[×x+\-]$/.test(texto(b))) return;
    var base = b.getAttribute('data-k-base') || b.getAttribute('title') || (/quitar/.test(b.className) ? 'Quitar' : '');
    if (!base) return;
    b.setAttribute('data-k-base', base);
    var filas = Array.prototype.filter.call(tr.parentNode.rows, function (f) { return f.querySelector(CAMPOS); });
    b.setAttribute('aria-label', base + ', renglón ' + (filas.indexOf(tr) + 1));
  }
  // Search fields with a suggestion list (products, customers) are
  // comboboxes that say whether their list is open.
  function comoCombo(input) {
    if (!$ || !$.fn.autocomplete || !$(input).data('ui-autocomplete')) return;
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-expanded', 'false');
    var lista = $(input).autocomplete('widget')[0];
    if (lista) {
      lista.setAttribute('role', 'listbox');
      input.setAttribute('aria-controls', idDe(lista));
    }
  }
  function nombrarTodo(raiz) {
    raiz = raiz || document;
    Array.prototype.forEach.call(raiz.querySelectorAll(CAMPOS), nombrarCampo);
    if (Kovra.nombrarSelect2) Array.prototype.forEach.call(raiz.querySelectorAll('select.select2-hidden-accessible'), Kovra.nombrarSelect2);
    Array.prototype.forEach.call(raiz.querySelectorAll('tbody > tr button'), nombrarBotonDeFila);
    Array.prototype.forEach.call(raiz.querySelectorAll('input.ui-autocomplete-input:not([role=combobox])'), comoCombo);
    nombrarDialogos(raiz);
    alcanzables(raiz);
  }
  // A box that scrolls (a wide read-only table, a long listing in a <pre>)
  // with nothing focusable inside takes the focus itself, so the keyboard
  // can scroll it; it is named by its box's or dialog's title.
  function desplaza(c) {
    var e = window.getComputedStyle(c);
    return (c.scrollWidth > c.clientWidth + 1 && (e.overflowX === 'auto' || e.overflowX === 'scroll')) ||
      (c.scrollHeight > c.clientHeight + 1 && (e.overflowY === 'auto' || e.overflowY === 'scroll'));
  }
  function alcanzables(raiz) {
    Array.prototype.forEach.call(raiz.querySelectorAll('.table-responsive, .box-body, pre, .modal-body div, .box-body div'), function (c) {
      if (c.hasAttribute('tabindex') || c.offsetParent === null || !desplaza(c)) return;
      // What can take the focus inside: drawn, enabled, in the Tab order.
      var conFoco = Array.prototype.some.call(c.querySelectorAll('a[href], button, input, select, textarea, [tabindex]'), function (x) {
        return x.offsetParent !== null && !x.disabled && x.getAttribute('tabindex') !== '-1';
      });
      if (conFoco) return;
      var caja = c.closest('.box, .modal');
      var titulo = caja && caja.querySelector('.box-title, .modal-title');
      c.setAttribute('tabindex', '0');
      c.setAttribute('role', 'region');
      c.setAttribute('aria-label', titulo ? texto(titulo) : (c.tagName === 'PRE' ? 'Texto desplazable' : 'Tabla desplazable'));
    });
  }
  Kovra.alcanzables = alcanzables;
  // Dialogs (the page's and the confirmation boxes) are named by their title.
  function nombrarDialogos(raiz) {
    Array.prototype.forEach.call(raiz.querySelectorAll('.modal, .swal-modal'), function (m) {
      var t = m.querySelector('.modal-title, .swal-title');
      if (m.getAttribute('aria-label') || !t) return;
      var previo = m.getAttribute('aria-labelledby');
      if (previo && document.getElementById(previo)) return;
      m.setAttribute('aria-labelledby', idDe(t));
      if (!m.getAttribute('role')) m.setAttribute('role', 'dialog');
    });
  }
  Kovra.nombrarCampos = nombrarTodo;
  // Called from the observer's microtask: the new names are in place before
  // the next key is handled.
  function programar() {
    nombrarTodo(document.querySelector('.content') || document);
    nombrarDialogos(document);
  }
  // What a script draws later (a panel filled from its data route) may
  // scroll too: measured again once the page has settled.
  var medirLuego = 0;
  function remedir() {
    if (medirLuego) return;
    medirLuego = setTimeout(function () { medirLuego = 0; alcanzables(document); }, 50);
  }
  if (typeof window.MutationObserver === 'function') {
    new window.MutationObserver(function (cambios) {
      for (var k = 0; k < cambios.length; k++) if (cambios[k].addedNodes.length) { remedir(); break; }
      for (var i = 0; i < cambios.length; i++) {
        var c = cambios[i];
        var nodos = Array.prototype.slice.call(c.addedNodes).concat(Array.prototype.slice.call(c.removedNodes));
        if (nodos.some(function (n) {
          return n.nodeType === 1 && (n.tagName === 'TR' || n.tagName === 'INPUT' || n.tagName === 'SELECT' ||
            (n.classList && (n.classList.contains('select2-container') || n.classList.contains('swal-title'))) ||
            (n.querySelector && n.querySelector(CAMPOS + ', .swal-title')));
        })) {
          programar();
          return;
        }
      }
    }).observe(document.documentElement, { childList: true, subtree: true });
  }
  if ($) {
    $(document).on('autocompleteopen', function (e) { if (e.target.setAttribute) e.target.setAttribute('aria-expanded', 'true'); });
    $(document).on('autocompleteclose', function (e) { if (e.target.setAttribute) e.target.setAttribute('aria-expanded', 'false'); });
    $(document).on('autocompletecreate', function (e) { setTimeout(function () { comoCombo(e.target); }, 0); });
    // A dialog gives the focus back to what opened it when it closes.
    $(document).on('show.bs.modal', '.modal', function () {
      var activo = document.activeElement;
      if (activo && activo !== document.body && !this.contains(activo)) $(this).data('kovraOrigen', activo);
    });
    // A dialog's scrolling parts are measured once it is drawn.
    $(document).on('shown.bs.modal', '.modal', function () { alcanzables(this); });
    $(document).on('hidden.bs.modal', '.modal', function () {
      var origen = $(this).data('kovraOrigen');
      $(this).removeData('kovraOrigen');
      var activo = document.activeElement;
      if (activo && activo !== document.body && !this.contains(activo)) return; // the user has moved on
      if (origen && document.contains(origen) && !origen.disabled) origen.focus();
    });
  }

  // After a line is removed the focus goes to the same place in the next
  // line (or the previous one when it was the last), never to the page.
  Kovra.enfocarTrasQuitar = function (fila) {
    if (!fila || !fila.parentNode) return function () {};
    var siguiente = fila.nextElementSibling || fila.previousElementSibling;
    var cuerpo = fila.parentNode;
    return function () {
      var destino = siguiente && cuerpo.contains(siguiente) ? siguiente : null;
      var tabla = cuerpo.closest('table') || cuerpo;
      nombrarTodo(tabla); // the lines' numbers first, then the focus
      var campo = destino ? primerCampo(destino) : tabla.querySelector('tfoot button, tfoot a');
      if (campo) campo.focus();
    };
  };
  // Any line script: when a click on a line's button took the line away
  // and the focus with it, the focus goes to the next line.
  document.addEventListener('click', function (e) {
    var b = e.target && e.target.closest ? e.target.closest('tbody > tr button') : null;
    if (!b) return;
    var fila = b.closest('tr');
    var luego = Kovra.enfocarTrasQuitar(fila);
    setTimeout(function () {
      var activo = document.activeElement;
      if (!fila.isConnected && (!activo || activo === document.body)) luego();
    }, 0);
  }, true);
  // "+ Agregar renglón": the focus goes to the new line's first field, where
  // the user types next, not back to the button. The table is the one the
  // button sits in (its foot) or the nearest one before it.
  document.addEventListener('click', function (e) {
    var b = e.target && e.target.closest ? e.target.closest('button') : null;
    if (!b || !/^\+?\s*(agregar|añadir) renglón$/i.test(texto(b))) return;
    var tabla = b.closest('table');
    if (!tabla) {
      for (var n = b.parentNode; n && !tabla; n = n.parentNode) {
        var tablas = n.querySelectorAll ? n.querySelectorAll('table') : [];
        for (var i = tablas.length - 1; i >= 0 && !tabla; i--)
          if (tablas[i].compareDocumentPosition(b) & window.Node.DOCUMENT_POSITION_FOLLOWING) tabla = tablas[i];
      }
    }
    var cuerpo = tabla && tabla.tBodies[0];
    if (!cuerpo) return;
    var antes = cuerpo.rows.length;
    setTimeout(function () {
      if (cuerpo.rows.length <= antes) return;
      var campo = primerCampo(cuerpo.rows[cuerpo.rows.length - 1]);
      if (campo) campo.focus();
    }, 0);
  });
  // The first field a user fills in a container.
  function primerCampo(raiz) {
    var lista = raiz.querySelectorAll('input:not([type=hidden]):not([readonly]):not([disabled]), select:not([disabled]), textarea:not([readonly]):not([disabled]), .select2-selection');
    for (var i = 0; i < lista.length; i++) {
      var el = lista[i];
      if (el.tagName === 'SELECT' && el.classList.contains('select2-hidden-accessible')) continue;
      if (el.getAttribute('tabindex') === '-1') continue;
      if (el.offsetParent === null && el.type !== 'date') continue;
      return el;
    }
    return null;
  }
  Kovra.primerCampo = primerCampo;
  // Focus on a field that may be behind a selection widget.
  Kovra.enfocar = function (el) {
    if (!el) return;
    if (el.tagName === 'SELECT' && el.classList.contains('select2-hidden-accessible') && $) {
      var sel = $(el).data('select2');
      if (sel && sel.$selection) { sel.$selection.trigger('focus'); return; }
    }
    el.focus();
  };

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
    nombrarTodo(document);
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
      // A list opened inside a Bootstrap dialog is drawn inside it: the
      // dialog keeps the focus, so a search box left on <body> could not be
      // typed in. The page's native dialogs sit in the browser's top layer,
      // above anything drawn on <body>: their selects stay the browser's own.
      $('select.form-control').not('.dont-select-me').not('dialog select').each(function () {
        var dialogo = $(this).closest('.modal');
        $(this).select2({ placeholder: 'Seleccione una opción', allowClear: true,
          dropdownParent: dialogo.length ? dialogo : $(document.body) });
      });
    }
  });
  // Long work started from a button (a payroll run, a backup, an export):
  // while `trabajo` (a function giving a promise) runs, the button waits
  // disabled and a bar under it says what is being done and for how long;
  // at the end the line says it ended, and how: `fin(resultado)` gives the
  // text of a success, a rejection or an answer with "error" is shown as
  // the failure it is. Resolves with what the work gave.
  Kovra.trabajoLargo = function (boton, texto, trabajo, fin) {
    var caja = boton.parentNode.querySelector('.trabajo-progreso[data-de="' + idDe(boton) + '"]');
    if (!caja) {
      caja = document.createElement('div');
      caja.className = 'trabajo-progreso';
      caja.setAttribute('data-de', boton.id);
      caja.innerHTML = '<div class="progress"><div class="progress-bar progress-bar-striped active" role="progressbar" aria-valuemin="0"' +
        ' aria-valuemax="100"></div></div><p class="help-block" role="status"></p>';
      boton.insertAdjacentElement('afterend', caja);
    }
    var barra = caja.querySelector('.progress-bar'), linea = caja.querySelector('[role=status]');
    barra.setAttribute('aria-label', texto);
    barra.className = 'progress-bar progress-bar-striped active';
    barra.style.width = '100%';
    barra.removeAttribute('aria-valuenow');
    barra.setAttribute('aria-valuetext', 'En curso');
    caja.hidden = false;
    var inicio = Date.now();
    var segundos = function () { return Math.max(1, Math.round((Date.now() - inicio) / 1000)); };
    linea.textContent = texto + '…';
    var reloj = setInterval(function () { linea.textContent = texto + '… ' + segundos() + ' s'; }, 1000);
    boton.disabled = true;
    boton.setAttribute('aria-busy', 'true');
    var terminar = function (ok, mensaje) {
      clearInterval(reloj);
      boton.disabled = false;
      boton.removeAttribute('aria-busy');
      barra.className = 'progress-bar ' + (ok ? 'progress-bar-success' : 'progress-bar-danger');
      barra.setAttribute('aria-valuenow', '100');
      barra.setAttribute('aria-valuetext', ok ? 'Terminado' : 'Falló');
      linea.textContent = (ok ? 'Terminado en ' + segundos() + ' s' : 'No terminó') + (mensaje ? ': ' + mayuscula(mensaje) : '.');
    };
    return Promise.resolve().then(trabajo).then(function (r) {
      var error = r && typeof r === 'object' && !Array.isArray(r) && (r.error || r.status === 'error') ? (r.error || r.message || 'Error') : '';
      if (error) terminar(false, error); else terminar(true, fin ? fin(r) : '');
      return r;
    }, function (e) {
      terminar(false, e && e.message ? e.message : 'No se pudo contactar con el servidor.');
      throw e;
    });
  };

  // An upload that takes a while (a catalogue import of thousands of rows)
  // shows how far it is: a form marked data-progreso is sent by the page
  // itself, with a bar of the bytes sent, then a line while the server reads
  // the file, and the answer replaces the page as a normal post would. The
  // listener sits on window, after the token fields of csrf.js are added.
  window.addEventListener('submit', function (e) {
    var f = e.target;
    if (e.defaultPrevented || !f || !f.matches || !f.matches('form[data-progreso]') || !window.FormData) return;
    e.preventDefault();
    var boton = f.querySelector('[type=submit]');
    var caja = f.querySelector('.subida-progreso');
    if (!caja) {
      caja = document.createElement('div');
      caja.className = 'subida-progreso';
      caja.innerHTML = '<div class="progress"><div class="progress-bar" role="progressbar" aria-valuemin="0" aria-valuemax="100"' +
        ' aria-valuenow="0" aria-label="Avance de la subida" style="width:0%"></div></div><p class="help-block" role="status"></p>';
      f.appendChild(caja);
    }
    var barra = caja.querySelector('.progress-bar'), linea = caja.querySelector('[role=status]');
    function avance(pct) {
      barra.style.width = pct + '%';
      barra.setAttribute('aria-valuenow', String(pct));
      barra.textContent = pct + ' %';
    }
    avance(0);
    linea.textContent = 'Subiendo el archivo…';
    if (boton) boton.disabled = true;
    var xhr = new XMLHttpRequest();
    xhr.open((f.getAttribute('method') || 'POST').toUpperCase(), f.action);
    xhr.upload.onprogress = function (ev) {
      if (!ev.lengthComputable) return;
      avance(Math.round(ev.loaded * 100 / ev.total));
    };
    xhr.upload.onload = function () {
      avance(100);
      linea.textContent = 'Archivo recibido: el servidor está revisando sus filas…';
    };
    xhr.onload = function () {
      document.open();
      document.write(xhr.responseText);
      document.close();
    };
    xhr.onerror = function () {
      if (boton) boton.disabled = false;
      caja.parentNode.removeChild(caja);
      aviso('error', 'No se pudo enviar el archivo. Verifique la conexión e intente de nuevo.');
    };
    xhr.send(new FormData(f));
  });

  $(window).on('load', function () {
    setTimeout(function () { $('.page-loader').fadeOut(); }, 50);
  });
})(window.jQuery, window, document);
