/* The session's anti-forgery token travels back with every state-changing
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
    return window.fetch(input, opciones);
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
    });
    $(document).on('submit', 'form', function () {
      if (this.querySelector('input[name="csrf_token"]')) return;
      var campo = document.createElement('input');
      campo.type = 'hidden';
      campo.name = 'csrf_token';
      campo.value = leerToken();
      this.appendChild(campo);
    });
  });
})(window, document);
