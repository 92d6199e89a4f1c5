// KovraReportChart: draws a report's chart data on a canvas with the
// layout's Chart.js (version 2 options), in the theme's series colours.
(function (global) {
  'use strict';
  var FIJOS = ['#1a4f68', '#3f8f7d', '#b3801f', '#7d6a99', '#b0413e', '#2d7dd2', '#c2683f', '#4f8a45'];
  var dibujados = {};

  function paleta() {
    var estilo = global.getComputedStyle(document.documentElement), out = [];
    for (var i = 1; i <= 8; i++) {
      var c = (estilo.getPropertyValue('--erp-series-' + i) || '').trim();
      if (c) out.push(c);
    }
    return out.length ? out : FIJOS.slice();
  }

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
      return { label: d.label, data: d.data, borderColor: c, backgroundColor: c + '22', fill: tipo === 'line' };
    });
    var opciones = {
      responsive: true, maintainAspectRatio: true,
      legend: { display: datos.show_legend !== false },
      title: { display: !!datos.title, text: datos.title || '' }
    };
    if (tipo === 'bar' || tipo === 'line') {
      opciones.scales = { yAxes: [{ ticks: { beginAtZero: true } }], xAxes: [{ gridLines: { display: false } }] };
    }
    dibujados[id] = new global.Chart(lienzo, { type: tipo, data: { labels: datos.labels, datasets: conjuntos }, options: opciones });
    return true;
  }

  global.KovraReportChart = { render: render, clear: clear };
})(window);
