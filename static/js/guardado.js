/* Soft saving and soft refresh. Every POST form the page does not handle
   itself is sent in the background with the anti-forgery header; the JSON
   reply {"status":1,"msg":...,"redirect":...} or {"error":...} decides the
   notice and where the browser goes. After a save that stays on the page,
   the page's content is fetched again and swapped in place
   (Kovra.refrescar), so the user keeps the scroll position and the menu. */
(function (window, document) {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};

  var EXCLUIDAS = ['/login', '/setup/', '/logout'];

  function aviso(tipo, texto) {
    if (window.toastr && typeof window.toastr[tipo] === 'function') {
      window.toastr[tipo](texto);
    } else if (window.console) {
      window.console.log(tipo + ': ' + texto);
    }
  }

  function urlAbsoluta(u) {
    try { return new URL(u, window.location.href).href; } catch (e) { return String(u); }
  }
  function mismaURL(a, b) {
    return urlAbsoluta(a).replace(/#.*$/, '') === urlAbsoluta(b).replace(/#.*$/, '');
  }
  function ir(u) {
    if (mismaURL(u, window.location.href)) window.location.reload();
    else window.location.href = urlAbsoluta(u);
  }

  // Scripts copied from parsed HTML do not run; a fresh element in their
  // place does. async is turned off so that they run in document order.
  function reejecutarScripts(contenedor) {
    var viejos = Array.prototype.slice.call(contenedor.querySelectorAll('script'));
    var fallo = null;
    function alError(ev) { fallo = fallo || ev.error || new Error(ev.message || 'script'); }
    window.addEventListener('error', alError);
    try {
      viejos.forEach(function (viejo) {
        var nuevo = document.createElement('script');
        for (var i = 0; i < viejo.attributes.length; i++) {
          var a = viejo.attributes[i];
          if (a.name !== 'async') nuevo.setAttribute(a.name, a.value);
        }
        nuevo.async = false;
        nuevo.text = viejo.text;
        viejo.parentNode.replaceChild(nuevo, viejo);
      });
    } finally {
      window.removeEventListener('error', alError);
    }
    if (fallo) throw fallo;
  }

  var refrescando = false;
  function refrescar() {
    if (refrescando) return Promise.resolve();
    refrescando = true;
    var scrollX = window.scrollX, scrollY = window.scrollY;
    var actual = window.location.href;
    return window.fetch(actual, { method: 'GET', credentials: 'same-origin', cache: 'no-store' })
      .then(function (res) {
        if (res.redirected && res.url) {
          ir(res.url);
          return null;
        }
        if (!res.ok) {
          window.location.reload();
          return null;
        }
        return res.text();
      })
      .then(function (html) {
        if (html === null) return;
        var doc = new window.DOMParser().parseFromString(html, 'text/html');
        var nuevo = doc.querySelector('.content');
        var destino = document.querySelector('.content');
        if (!nuevo || !destino) throw new Error('sin contenido');
        destino.innerHTML = nuevo.innerHTML;
        if (doc.title) document.title = doc.title;
        var pieNuevo = doc.querySelector('.main-footer');
        var pie = document.querySelector('.main-footer');
        if (pieNuevo && pie) pie.innerHTML = pieNuevo.innerHTML;
        Array.prototype.forEach.call(document.querySelectorAll('.modal-backdrop'), function (b) {
          b.parentNode.removeChild(b);
        });
        document.body.classList.remove('modal-open');
        document.body.style.paddingRight = '';
        reejecutarScripts(destino);
        var hostNuevo = doc.getElementById('pagejs-host');
        var host = document.getElementById('pagejs-host');
        if (host) {
          host.innerHTML = hostNuevo ? hostNuevo.innerHTML : '';
          reejecutarScripts(host);
        }
        window.scrollTo(scrollX, scrollY);
        // The new form's first field takes the focus the swap took away
        // (without moving the kept scroll position).
        var activo = document.activeElement;
        if (!activo || activo === document.body || !document.contains(activo)) {
          var campo = Kovra.primerCampo ? Kovra.primerCampo(destino.querySelector('form') || destino) : null;
          if (campo) campo.focus({ preventScroll: true });
        }
      })
      .catch(function () {
        window.location.reload();
      })
      .then(function () {
        refrescando = false;
      });
  }
  Kovra.refrescar = refrescar;

  // The submit button the browser does not name in the event is the one
  // clicked last.
  var ultimoBoton = null;
  document.addEventListener('click', function (e) {
    var b = e.target && e.target.closest ? e.target.closest('button, input[type="submit"], input[type="image"]') : null;
    if (b && (b.type === 'submit' || b.type === 'image')) ultimoBoton = b;
  }, true);

  function atiende(form) {
    var metodo = (form.getAttribute('method') || 'GET').toUpperCase();
    if (metodo !== 'POST') return false;
    var target = form.getAttribute('target');
    if (target && target !== '_self') return false;
    if (form.hasAttribute('data-no-ajax')) return false;
    var accion = form.getAttribute('action');
    var ruta;
    if (accion) {
      try {
        var u = new URL(accion, window.location.href);
        if (u.origin !== window.location.origin) return false;
        ruta = u.pathname + u.search;
      } catch (e) { return false; }
    } else {
      ruta = window.location.pathname + window.location.search;
    }
    for (var i = 0; i < EXCLUIDAS.length; i++) {
      if (ruta.indexOf(EXCLUIDAS[i]) === 0) return false;
    }
    return true;
  }

  function tieneArchivo(form) {
    var campos = form.querySelectorAll('input[type="file"]');
    for (var i = 0; i < campos.length; i++) {
      if (campos[i].files && campos[i].files.length > 0) return true;
    }
    return false;
  }

  var enVuelo = typeof WeakSet === 'function' ? new WeakSet() : null;

  function exito(datos) {
    return datos && (datos.status === 1 || datos.status === 'success' || datos.ok === true);
  }

  function enviar(form, boton) {
    var datos = new window.FormData(form);
    if (boton && boton.name && boton.form === form && !datos.has(boton.name)) {
      datos.append(boton.name, boton.value || '');
    }
    var cabeceras = { 'X-Requested-With': 'XMLHttpRequest' };
    // csrf.js, loaded before this script on every page, reads the cookie.
    var token = Kovra.csrfToken ? Kovra.csrfToken() : '';
    if (token) cabeceras['X-CSRF-Token'] = token;
    var cuerpo;
    if (tieneArchivo(form)) {
      cuerpo = datos; // the browser writes the multipart boundary
    } else {
      cuerpo = new window.URLSearchParams();
      datos.forEach(function (v, k) { if (typeof v === 'string') cuerpo.append(k, v); });
      cuerpo = cuerpo.toString();
      cabeceras['Content-Type'] = 'application/x-www-form-urlencoded; charset=UTF-8';
    }
    var destino = form.getAttribute('action') ? urlAbsoluta(form.getAttribute('action')) : window.location.href;
    var botones = Array.prototype.slice.call(form.querySelectorAll('button[type="submit"], button:not([type]), input[type="submit"]'));
    botones.forEach(function (b) { b.disabled = true; });
    enVuelo && enVuelo.add(form);
    function liberar() {
      botones.forEach(function (b) { b.disabled = false; });
      enVuelo && enVuelo.delete(form);
      // A disabled button drops the focus: it comes back to the button.
      if (boton && boton.form === form && (document.activeElement === document.body || !document.activeElement)) boton.focus();
    }
    return window.fetch(destino, {
      method: 'POST', body: cuerpo, headers: cabeceras, credentials: 'same-origin'
    }).then(function (res) {
      return res.text().then(function (texto) {
        liberar();
        var tipo = res.headers.get('Content-Type') || '';
        if (tipo.indexOf('application/json') >= 0) {
          var r;
          try { r = JSON.parse(texto); } catch (e) {
            aviso('error', 'El servidor devolvió una respuesta ilegible.');
            return;
          }
          if (!exito(r)) {
            aviso('error', (r && (r.error || r.exception || r.msg)) || 'No se pudo guardar.');
            return;
          }
          var msg = r.msg || r.message;
          if (msg) aviso('success', msg);
          var ir2 = r.redirect || r.location;
          if (ir2 && !mismaURL(ir2, window.location.href)) {
            window.location.href = urlAbsoluta(ir2);
          } else {
            refrescar();
          }
          return;
        }
        if (res.redirected && res.url && !mismaURL(res.url, window.location.href)) {
          window.location.href = res.url;
        } else {
          refrescar();
        }
      });
    }, function () {
      liberar();
      aviso('error', 'No se pudo contactar con el servidor. Intente de nuevo.');
    });
  }

  // Registered on the window, so the page's own handlers (on the form or
  // the document) run first and can claim the submission.
  window.addEventListener('submit', function (e) {
    var form = e.target;
    if (e.defaultPrevented || !form || form.tagName !== 'FORM' || !atiende(form)) return;
    e.preventDefault();
    if (enVuelo && enVuelo.has(form)) return;
    var boton = e.submitter || (ultimoBoton && ultimoBoton.form === form ? ultimoBoton : null);
    enviar(form, boton);
  });
})(window, document);
