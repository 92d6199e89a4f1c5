/* The user's look: colour theme and spacing density. Both live as
   attributes of the root element (filled in by the server, so a page never
   flashes in the wrong theme); a click on a choice changes the attribute at
   once, keeps it in the "kovra_appearance" cookie for the pages painted
   without a session, and stores it with the user's views when logged in.
   Uses no script library: the login page loads it alone. */
(function (window, document) {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};
  var raiz = document.documentElement;
  var PERMITIDOS = { theme: ['light', 'dark', 'auto'], density: ['comfortable', 'compact'] };
  var DEFECTO = { theme: 'light', density: 'comfortable' };

  function leerCookie(nombre) {
    var partes = document.cookie ? document.cookie.split(';') : [];
    for (var i = 0; i < partes.length; i++) {
      var p = partes[i].replace(/^\s+/, '');
      if (p.indexOf(nombre + '=') === 0) {
        var v = p.slice(nombre.length + 1);
        try { return decodeURIComponent(v); } catch (e) { return v; }
      }
    }
    return '';
  }

  function actual(grupo) {
    var v = raiz.getAttribute('data-' + grupo);
    return PERMITIDOS[grupo] && PERMITIDOS[grupo].indexOf(v) >= 0 ? v : DEFECTO[grupo];
  }

  function marcarBotones() {
    var grupos = document.querySelectorAll('[data-appearance-choice]');
    for (var i = 0; i < grupos.length; i++) {
      var grupo = grupos[i].getAttribute('data-appearance-choice');
      var valor = actual(grupo);
      var botones = grupos[i].querySelectorAll('[data-appearance-value]');
      for (var j = 0; j < botones.length; j++) {
        var on = botones[j].getAttribute('data-appearance-value') === valor;
        botones[j].classList.toggle('is-on', on);
        botones[j].setAttribute('aria-pressed', on ? 'true' : 'false');
      }
    }
  }

  function guardar() {
    var theme = actual('theme'), density = actual('density');
    document.cookie = 'kovra_appearance=' + theme + '.' + density + '; path=/; max-age=31536000; SameSite=Lax';
    var token = leerCookie('kovra_csrf');
    if (!token || typeof window.fetch !== 'function') return;
    var cuerpo = new window.URLSearchParams();
    cuerpo.append('payload', JSON.stringify({ theme: theme, density: density }));
    window.fetch('/user/view-pref/appearance', {
      method: 'POST',
      credentials: 'same-origin',
      headers: {
        'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8',
        'X-Requested-With': 'XMLHttpRequest',
        'X-CSRF-Token': token
      },
      body: cuerpo.toString()
    }).catch(function () { /* the cookie already keeps the choice */ });
  }

  function aplicar(grupo, valor) {
    if (!PERMITIDOS[grupo] || PERMITIDOS[grupo].indexOf(valor) < 0) return false;
    if (actual(grupo) === valor) return false;
    raiz.setAttribute('data-' + grupo, valor);
    marcarBotones();
    guardar();
    return true;
  }

  // The value of a custom property of the theme. The colours are written as
  // light-dark(light, dark): such a value is resolved for the scheme in force
  // and given as "rgb(r, g, b)", which chart and canvas code can use.
  function css(propiedad, defecto) {
    var v = window.getComputedStyle ? window.getComputedStyle(raiz).getPropertyValue(propiedad) : '';
    v = (v || '').trim();
    if (v.indexOf('light-dark(') === 0 && document.body) {
      var sonda = document.createElement('span');
      sonda.style.display = 'none';
      sonda.style.color = v;
      document.body.appendChild(sonda);
      v = window.getComputedStyle(sonda).color || v;
      document.body.removeChild(sonda);
    }
    return v || defecto;
  }

  document.addEventListener('click', function (e) {
    var boton = e.target && e.target.closest ? e.target.closest('[data-appearance-value]') : null;
    if (!boton) return;
    var cont = boton.closest('[data-appearance-choice]');
    if (!cont) return;
    e.preventDefault();
    e.stopPropagation(); // keeps the settings menu open while choosing
    aplicar(cont.getAttribute('data-appearance-choice'), boton.getAttribute('data-appearance-value'));
  });

  Kovra.appearance = { current: actual, apply: aplicar, css: css };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', marcarBotones);
  else marcarBotones();
})(window, document);
