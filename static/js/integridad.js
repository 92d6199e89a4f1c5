/* Refusals of the database's integrity rules ("No se puede eliminar ...",
   "No se puede comprobar ...", "No se puede guardar ...") are read as a
   centred dialog the user must acknowledge, not as a corner notice that
   fades before it is read. Every other error keeps the corner notice. */
(function (window) {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};
  var PATRON = /^no se puede (eliminar|comprobar|guardar)/i;

  Kovra.esRechazoIntegridad = function (texto) {
    return typeof texto === 'string' && PATRON.test(texto.replace(/^\s+/, ''));
  };

  Kovra.dialogoIntegridad = function (texto) {
    var titulo = 'La operación no se puede completar';
    if (typeof window.swal === 'function') {
      window.swal({ title: titulo, text: texto, icon: 'warning', button: 'Entendido' });
    } else {
      Kovra.alerta(titulo + '\n\n' + texto);
    }
  };

  function envolver() {
    var t = window.toastr;
    if (!t || typeof t.error !== 'function' || t.error.kovraIntegridad) return;
    var original = t.error;
    var envuelta = function (mensaje) {
      if (Kovra.esRechazoIntegridad(mensaje)) {
        Kovra.dialogoIntegridad(String(mensaje).replace(/^\s+/, ''));
        return undefined;
      }
      return original.apply(t, arguments);
    };
    envuelta.kovraIntegridad = true;
    t.error = envuelta;
  }
  envolver();
  // toastr may load after this script on some pages.
  if (window.document.readyState === 'loading') {
    window.document.addEventListener('DOMContentLoaded', envolver);
  }
})(window);
