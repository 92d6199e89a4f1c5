/* One submission, one document: every page carries a one-time value (meta
   "kovra-unavez", rendered with the page) that travels as the field
   "form_unavez" with every state-changing request of the page. The same
   submission sent again (a double click, a retry after a lost answer)
   carries the same value and the server answers it once; after each
   successful answer the page takes a fresh value, so a new document that
   happens to be identical to the last one is saved as a new document.

   The session's anti-forgery token travels back with every state-changing
   request of the page: fetch calls made through Kovra.csrfFetch, jQuery AJAX
   calls and plain form posts. The token is read from the "kovra_csrf"
   cookie, which every authenticated answer rewrites, so a reloaded page
   always holds the current one. */
(function (window, document) {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};
  var SEGUROS = { GET: 1, HEAD: 1, OPTIONS: 1, TRACE: 1 };

  function leerToken() {
    var partes = document.cookie ? document.cookie.split(';') : [];
    for (var i = 0; i < partes.length; i++) {
      var p = partes[i].replace(/^\s+/, '');
      if (p.indexOf('kovra_csrf=') === 0) {
        var v = p.slice('kovra_csrf='.length);
        try { return decodeURIComponent(v); } catch (e) { return v; }
      }
    }
    return '';
  }

  // The current token, for scripts that build their own requests.
  Kovra.csrfToken = leerToken;

  function mismoOrigen(url) {
    try {
      return new URL(url, window.location.href).origin === window.location.origin;
    } catch (e) {
      return false;
    }
  }

  var CAMPO_UNA_VEZ = 'form_unavez';
  function metaUnaVez() { return document.querySelector('meta[name="kovra-unavez"]'); }
  function leerUnaVez() {
    var m = metaUnaVez();
    return m ? m.getAttribute('content') || '' : '';
  }
  // A fresh value once a submission has been answered with success.
  function renovarUnaVez() {
    var m = metaUnaVez();
    if (!m) return;
    var b = new Uint8Array(16);
    window.crypto.getRandomValues(b);
    var hex = '';
    for (var i = 0; i < b.length; i++) hex += (b[i] < 16 ? '0' : '') + b[i].toString(16);
    m.setAttribute('content', hex);
  }
  Kovra.unaVez = leerUnaVez;
  Kovra.renovarUnaVez = renovarUnaVez;
  // The page's value set back to one it sent before: a form that keeps its
  // contents after a save sends the same submission again as what it is, a
  // repeat, while it has not changed.
  Kovra.fijarUnaVez = function (valor) { var m = metaUnaVez(); if (m && valor) m.setAttribute('content', valor); };

  function esJSON(texto, tipo) {
    if (tipo && /json/i.test(tipo)) return true;
    var t = String(texto).replace(/^\s+/, '');
    return t.charAt(0) === '{' || t.charAt(0) === '[';
  }
  function esJSONCuerpo(cuerpo, tipo) {
    return typeof cuerpo === 'string' && esJSON(cuerpo, tipo);
  }
  // The body with the one-time value added, when it is a form body that
  // does not carry one yet; JSON bodies go as they are.
  function conUnaVez(cuerpo, tipo) {
    var valor = leerUnaVez();
    if (!valor) return cuerpo;
    // The page's current value always wins: a form that an earlier submit
    // left a hidden copy in (see the submit handler below) must not send
    // that older value, or a new document would be answered as the last one.
    if (typeof URLSearchParams !== 'undefined' && cuerpo instanceof URLSearchParams) {
      cuerpo.set(CAMPO_UNA_VEZ, valor);
      return cuerpo;
    }
    if (typeof FormData !== 'undefined' && cuerpo instanceof FormData) {
      cuerpo.set(CAMPO_UNA_VEZ, valor);
      return cuerpo;
    }
    if (typeof cuerpo === 'string') {
      if (esJSON(cuerpo, tipo) || (tipo && !/x-www-form-urlencoded/i.test(tipo))) return cuerpo;
      var campos = new URLSearchParams(cuerpo);
      campos.set(CAMPO_UNA_VEZ, valor);
      return campos.toString();
    }
    return cuerpo;
  }

  // fetch with the token header on state-changing requests to this site.
  Kovra.csrfFetch = function (input, init) {
    var opciones = {};
    var k;
    if (init) for (k in init) if (Object.prototype.hasOwnProperty.call(init, k)) opciones[k] = init[k];
    var url = typeof input === 'string' ? input : (input && input.url) || String(input);
    var metodo = String(opciones.method || (input && typeof input !== 'string' && input.method) || 'GET').toUpperCase();
    var token = leerToken();
    if (token && !SEGUROS[metodo] && mismoOrigen(url)) {
      var cabeceras = new Headers(opciones.headers || (input && typeof input !== 'string' ? input.headers : undefined) || {});
      cabeceras.set('X-CSRF-Token', token);
      opciones.headers = cabeceras;
    }
    var conValor = false;
    if (!SEGUROS[metodo] && mismoOrigen(url) && typeof input === 'string') {
      var tipo = new Headers(opciones.headers || {}).get('Content-Type') || '';
      if (opciones.body !== undefined && opciones.body !== null) {
        opciones.body = conUnaVez(opciones.body, tipo);
        conValor = !!leerUnaVez() && !esJSONCuerpo(opciones.body, tipo);
      }
    }
    return window.fetch(input, opciones).then(function (resp) {
      if (conValor && resp.ok) renovarUnaVez();
      return resp;
    });
  };

  var $ = window.jQuery;
  if (!$) return;
  $(function () {
    if (!leerToken()) return;
    $.ajaxPrefilter(function (opts, original, xhr) {
      var metodo = String(opts.type || opts.method || 'GET').toUpperCase();
      if (metodo === 'GET' || metodo === 'HEAD' || opts.crossDomain) return;
      var token = leerToken();
      if (token) xhr.setRequestHeader('X-CSRF-Token', token);
      if (opts.processData !== false || typeof opts.data === 'string') {
        var datos = opts.data;
        if (typeof datos === 'string' && datos !== '') {
          var nuevos = conUnaVez(datos, opts.contentType || '');
          if (nuevos !== datos) {
            opts.data = nuevos;
            xhr.done(function () { renovarUnaVez(); });
          }
        } else if (typeof FormData !== 'undefined' && datos instanceof FormData) {
          conUnaVez(datos, '');
          xhr.done(function () { renovarUnaVez(); });
        }
      }
    });
    $(document).on('submit', 'form', function () {
      // A GET form puts its fields in the address: the token never goes there.
      var metodo = String(this.getAttribute('method') || 'GET').toUpperCase();
      if (SEGUROS[metodo] || this.querySelector('input[name="csrf_token"]')) return;
      var campo = document.createElement('input');
      campo.type = 'hidden';
      campo.name = 'csrf_token';
      campo.value = leerToken();
      this.appendChild(campo);
    });
    $(document).on('submit', 'form', function () {
      var metodo = String(this.getAttribute('method') || 'GET').toUpperCase();
      if (SEGUROS[metodo] || !leerUnaVez()) return;
      var campo = this.querySelector('input[name="' + CAMPO_UNA_VEZ + '"]');
      if (!campo) {
        campo = document.createElement('input');
        campo.type = 'hidden';
        campo.name = CAMPO_UNA_VEZ;
        this.appendChild(campo);
      }
      campo.value = leerUnaVez();
    });
  });
})(window, document);
