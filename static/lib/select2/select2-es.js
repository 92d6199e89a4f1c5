// The selection widget speaks Spanish on every page: its messages and the
// title of its clear button, for every select made after this file loads.
// Each widget is also named by its select's label, like the select itself.
(function ($) {
  if (!$ || !$.fn || !$.fn.select2 || !$.fn.select2.defaults) return;
  $.fn.select2.defaults.set('language', {
    errorLoading: function () { return 'No se pudieron cargar los resultados.'; },
    inputTooLong: function (a) {
      var n = a.input.length - a.maximum;
      return 'Borre ' + n + ' carácter' + (n === 1 ? '' : 'es');
    },
    inputTooShort: function (a) {
      var n = a.minimum - a.input.length;
      return 'Escriba ' + n + ' carácter' + (n === 1 ? '' : 'es') + ' o más';
    },
    loadingMore: function () { return 'Cargando más resultados…'; },
    maximumSelected: function (a) {
      return 'Solo puede seleccionar ' + a.maximum + ' elemento' + (a.maximum === 1 ? '' : 's');
    },
    noResults: function () { return 'No se encontraron resultados'; },
    searching: function () { return 'Buscando…'; },
    removeAllItems: function () { return 'Quitar todo'; },
    removeItem: function () { return 'Quitar'; },
    search: function () { return 'Buscar'; }
  });

  function nombre(sel) {
    var rotulo = sel.labels && sel.labels[0];
    if (rotulo && rotulo.textContent.trim()) {
      if (!rotulo.id) rotulo.id = (sel.id || sel.name || 'campo') + '-rotulo';
      return { ids: rotulo.id };
    }
    var por = sel.getAttribute('aria-labelledby');
    if (por) return { ids: por };
    var texto = sel.getAttribute('aria-label') || sel.getAttribute('title') || sel.getAttribute('data-placeholder');
    if (!texto && sel.options.length && sel.options[0].value === '') texto = sel.options[0].text.trim();
    return texto ? { texto: texto } : null;
  }
  function nombrar(sel) {
    var w = $(sel).data('select2');
    if (!w || !w.$selection) return;
    var n = nombre(sel);
    if (!n) return;
    var $s = w.$selection;
    // The shown choice is read as part of the widget's name; on its own it
    // is no field (with no choice made it would be a nameless text box).
    var $mostrado = $s.find('.select2-selection__rendered').removeAttr('role').removeAttr('aria-readonly');
    var caja = $mostrado.attr('id');
    if (n.ids) $s.attr('aria-labelledby', n.ids + (caja ? ' ' + caja : ''));
    else { $s.removeAttr('aria-labelledby').attr('aria-label', n.texto); }
    var buscar = w.$container.find('.select2-search__field');
    if (buscar.length) buscar.attr('aria-label', n.ids ? $('#' + n.ids.split(' ')[0]).text().trim() : n.texto);
  }
  window.Kovra = window.Kovra || {};
  window.Kovra.nombrarSelect2 = nombrar;
  var original = $.fn.select2;
  $.fn.select2 = function (opciones) {
    var r = original.apply(this, arguments);
    if (typeof opciones !== 'string') this.each(function () { if (this.tagName === 'SELECT') nombrar(this); });
    return r;
  };
  for (var k in original) if (Object.prototype.hasOwnProperty.call(original, k)) $.fn.select2[k] = original[k];
})(window.jQuery);
