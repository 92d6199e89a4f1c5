// KovraReportChart: draws a report's chart data on a canvas with the
// layout's Chart.js (version 2 options), in the theme's series colours.
(function (global) {
  'use strict';
  var dibujados = {};

  // The theme's eight series colours, resolved for the canvas (custom.js).
  function paleta() { return global.Kovra.seriesDeTema(); }
  function tema(nombre, defecto) { return global.Kovra.colorDeTema(nombre, defecto); }

  function clear(id) {
    if (dibujados[id]) { dibujados[id].destroy(); delete dibujados[id]; }
  }

  function render(id, datos) {
    var lienzo = document.getElementById(id);
    if (!lienzo || !datos || !Array.isArray(datos.labels) || !datos.labels.length || !Array.isArray(datos.datasets) || !global.Chart) return false;
    clear(id);
    var tipo = datos.type || 'line', colores = paleta(), circular = tipo === 'pie' || tipo === 'doughnut';
    var conjuntos = datos.datasets.map(function (d, i) {
      if (circular) return { label: d.label, data: d.data, backgroundColor: datos.labels.map(function (_, j) { return colores[j % colores.length]; }) };
      var c = colores[i % colores.length];
      // A bar is filled with its colour; a line is drawn in straight
      // segments between its points, its area the same colour, faint.
      return { label: d.label, data: d.data, borderColor: c, backgroundColor: tipo === 'line' ? global.Kovra.colorTenue(c, 0.15) : c,
        fill: tipo === 'line', lineTension: 0, pointRadius: 3, pointHoverRadius: 6, pointBackgroundColor: c };
    });
    var texto = tema('--erp-text-muted', '#666'), rejilla = tema('--erp-border', '#ddd');
    var opciones = {
      responsive: true, maintainAspectRatio: true,
      legend: { display: datos.show_legend !== false, labels: { fontColor: texto } },
      title: { display: !!datos.title, text: datos.title || '', fontColor: texto },
      tooltips: { mode: circular ? 'nearest' : 'index', intersect: circular }
    };
    if (tipo === 'bar' || tipo === 'line') {
      opciones.scales = {
        yAxes: [{ ticks: { beginAtZero: true, fontColor: texto }, gridLines: { color: rejilla }, stacked: !!datos.stacked }],
        xAxes: [{ ticks: { fontColor: texto }, gridLines: { display: false }, stacked: !!datos.stacked }]
      };
    }
    dibujados[id] = new global.Chart(lienzo, { type: tipo, data: { labels: datos.labels, datasets: conjuntos }, options: opciones });
    return true;
  }

  global.KovraReportChart = { render: render, clear: clear };
})(window);
