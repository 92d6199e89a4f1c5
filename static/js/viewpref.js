/* Saved views: each user's active view of a screen and named templates of
   it, stored by the server as opaque JSON. Kovra.viewPref talks to
   /user/view-pref/<screen>; Kovra.ViewEditor is the customiser that shows
   and hides the pieces ("data-widget") of a screen. The anti-forgery header
   is added by the page's CSRF script. */
(function ($, window, document) {
  'use strict';
  if (!$) return;
  var Kovra = window.Kovra = window.Kovra || {};

  function url(pantalla) { return '/user/view-pref/' + encodeURIComponent(pantalla); }

  var viewPref = {
    load: function (pantalla, nombre) {
      return $.ajax({ url: url(pantalla), method: 'GET', dataType: 'json', cache: false,
        data: nombre ? { name: nombre } : undefined });
    },
    save: function (pantalla, prefs, nombre) {
      return $.ajax({ url: url(pantalla), method: 'POST', dataType: 'json',
        data: { payload: JSON.stringify(prefs || {}), name: nombre || '' } });
    },
    remove: function (pantalla, nombre) {
      return $.ajax({ url: url(pantalla), method: 'POST', dataType: 'json',
        data: { action: 'delete', name: nombre } });
    }
  };
  Kovra.viewPref = viewPref;

  function avisar(tipo, texto) {
    if (window.toastr && window.toastr[tipo]) window.toastr[tipo](texto);
  }

  function ViewEditor(pantalla, opciones) {
    if (!(this instanceof ViewEditor)) return new ViewEditor(pantalla, opciones);
    var o = $.extend({
      dialog: '#viewEditor', root: null, list: '#viewEditorList', chooser: '#viewEditorChooser',
      nameInput: '#viewEditorName', saveAs: '#viewEditorSaveAs', remove: '#viewEditorDelete', reset: '#viewEditorReset'
    }, opciones || {});
    this.pantalla = pantalla;
    this.o = o;
    this.$root = $(o.root || o.dialog);
    this.guardando = false;
    this.pendiente = null;
    this.iniciar();
  }

  ViewEditor.prototype.piezas = function () {
    return this.$root.find('[data-widget]').filter(function () {
      var k = $(this).attr('data-widget');
      return k && k !== 'collapse' && k !== 'remove';
    });
  };

  ViewEditor.prototype.estado = function () {
    var ocultas = [];
    this.piezas().each(function () {
      if ($(this).hasClass('hidden')) ocultas.push($(this).attr('data-widget'));
    });
    return { hidden: ocultas };
  };

  ViewEditor.prototype.aplicar = function (prefs) {
    var ocultas = $.isArray(prefs) ? prefs : (prefs && $.isArray(prefs.hidden) ? prefs.hidden : []);
    var o = this.o;
    this.piezas().each(function () {
      var k = $(this).attr('data-widget');
      var oculta = ocultas.indexOf(k) >= 0;
      $(this).toggleClass('hidden', oculta);
      $(o.list).find('input[data-key="' + k.replace(/"/g, '') + '"]').prop('checked', !oculta);
    });
  };

  // One save in flight per editor; a change made meanwhile is sent, as the
  // latest state, once the running save ends.
  ViewEditor.prototype.guardarActiva = function () {
    var self = this;
    if (self.guardando) { self.pendiente = self.estado(); return; }
    self.guardando = true;
    viewPref.save(self.pantalla, self.estado(), '')
      .fail(function () { avisar('error', 'No se pudo guardar su vista'); })
      .always(function () {
        self.guardando = false;
        if (self.pendiente) { self.pendiente = null; self.guardarActiva(); }
      });
  };

  ViewEditor.prototype.llenarSelector = function (nombres) {
    var $sel = $(this.o.chooser).empty();
    $sel.append($('<option>').val('').text('Vistas guardadas'));
    (nombres || []).forEach(function (n) { $sel.append($('<option>').val(n).text(n)); });
  };

  ViewEditor.prototype.iniciar = function () {
    var self = this, o = self.o;
    var $lista = $(o.list).empty();
    self.piezas().each(function () {
      var k = $(this).attr('data-widget');
      var etiqueta = $(this).attr('data-widget-label') || $.trim($(this).find('.info-box-text').first().text()) || k;
      var $check = $('<input type="checkbox">').attr('data-key', k).prop('checked', !$(this).hasClass('hidden'));
      $lista.append($('<div class="checkbox">').append($('<label>').append($check, ' ', document.createTextNode(etiqueta))));
    });
    $lista.on('change', 'input[data-key]', function () {
      var k = $(this).attr('data-key');
      self.piezas().filter(function () { return $(this).attr('data-widget') === k; })
        .toggleClass('hidden', !this.checked);
      self.guardarActiva();
    });
    viewPref.load(self.pantalla).done(function (r) {
      if (r && r.prefs) self.aplicar(r.prefs);
      self.llenarSelector(r && r.saved);
    });
    $(o.chooser).on('change', function () {
      var nombre = $(this).val();
      if (!nombre) return;
      viewPref.load(self.pantalla, nombre).done(function (r) {
        if (r && r.prefs) {
          self.aplicar(r.prefs);
          self.guardarActiva();
          avisar('info', 'Vista "' + nombre + '" aplicada');
        }
      });
    });
    $(o.saveAs).on('click', function (e) {
      e.preventDefault();
      var nombre = $.trim($(o.nameInput).val() || '');
      if (!nombre) { avisar('warning', 'Póngale un nombre a la plantilla'); return; }
      viewPref.save(self.pantalla, self.estado(), nombre).done(function (r) {
        avisar('success', (r && r.msg) || 'Plantilla guardada');
        viewPref.load(self.pantalla).done(function (r2) { self.llenarSelector(r2 && r2.saved); });
      }).fail(function () { avisar('error', 'No se pudo guardar su vista'); });
    });
    $(o.remove).on('click', function (e) {
      e.preventDefault();
      var nombre = $(o.chooser).val();
      if (!nombre) { avisar('warning', 'Elija la plantilla que quiere eliminar'); return; }
      viewPref.remove(self.pantalla, nombre).done(function (r) {
        avisar('success', (r && r.msg) || 'Plantilla eliminada');
        viewPref.load(self.pantalla).done(function (r2) { self.llenarSelector(r2 && r2.saved); });
      }).fail(function (x) {
        avisar('error', (x.responseJSON && x.responseJSON.error) || 'La plantilla no existe');
      });
    });
    $(o.reset).on('click', function (e) {
      e.preventDefault();
      self.aplicar({ hidden: [] });
      self.guardarActiva();
      avisar('success', 'Vista restablecida');
    });
  };

  Kovra.ViewEditor = ViewEditor;

  $(document).on('click', '[data-view-open]', function (e) {
    e.preventDefault();
    var $d = $('#viewEditor');
    if ($d.length && $.fn.modal) $d.modal('show');
  });
})(window.jQuery, window, document);
