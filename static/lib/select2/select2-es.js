// The selection widget speaks Spanish on every page: its messages and the
// title of its clear button, for every select made after this file loads.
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
})(window.jQuery);
