/* The monitoring block of the receivables and payables screens: the lights,
   the aging buckets, the largest parties, the unsent VAT retentions
   (payables), the open alerts with their actions (notice, resolved,
   discarded) and the latest notices. Every server text is shown as text. */
(function () {
  'use strict';
  var Kovra = window.Kovra = window.Kovra || {};
  function esc(t) { return Kovra.escHTML ? Kovra.escHTML(t) : String(t == null ? '' : t); }
  function aviso(tipo, texto) { if (Kovra.aviso) Kovra.aviso(tipo, texto); else Kovra.alerta(texto); }
  function postar(url, datos) {
    var f = Kovra.csrfFetch || window.fetch;
    return f(url, { method: 'POST', credentials: 'same-origin', body: new window.URLSearchParams(datos) })
      .then(function (r) { return r.json().catch(function () { return { error: 'El servidor devolvió una respuesta ilegible.' }; }); });
  }
  var COLOR = { critico: 'danger', aviso: 'warning' };
  // A figure the server gives as the lists' text ("11600.00") as people
  // read it, 11.600,00; a rate in percent as "33,3 %"; a date as dd/mm/aaaa;
  // any other text as it is.
  function cifra(x) { return /^-?\d+\.\d+$/.test(String(x)) ? Kovra.montoVe(x) : x; }
  function pct(x) { return String(x == null ? '' : x).replace('.', ',') + ' %'; }
  function dia(x) { return Kovra.fechaVe ? Kovra.fechaVe(x) : x; }

  function luces(ind) {
    return '<div class="row fin-luces">' + (ind.semaforos || []).map(function (l) {
      return '<div class="col-sm-3"><div class="alert alert-' + (COLOR[l.estado] || 'success') + ' fin-luz" title="' + esc(l.detalle) + '">' +
        '<strong>' + esc(l.label) + '</strong><br><span class="fin-valor">' + esc(cifra(l.value)) + '</span> <small>' + esc(l.unidad) + '</small></div></div>';
    }).join('') + '</div>';
  }
  function tabla(cabeza, filas) {
    return '<table class="table table-condensed table-bordered"><thead><tr>' + cabeza.map(function (c) { return '<th>' + esc(c) + '</th>'; }).join('') +
      '</tr></thead><tbody>' + (filas.length ? filas.join('') : '<tr><td colspan="' + cabeza.length + '">Nada pendiente.</td></tr>') + '</tbody></table>';
  }
  function celdas(xs) { return '<tr>' + xs.map(function (x) { return '<td>' + esc(x) + '</td>'; }).join('') + '</tr>'; }

  // cfg: { scope: 'cxc'|'cxp', avisar: url of the notice route, puedeAvisar, canales: [{id, name}], recargar: fn }
  function pintar(p, d, cfg) {
    var ind = d.indicadores || {}, cxp = cfg.scope === 'cxp', html = luces(ind);
    html += '<p>Alertas abiertas: <strong class="fin-abiertas">' + esc(ind.alertas_abiertas) + '</strong> (críticas: ' + esc(ind.alertas_criticas) + ')</p>';
    html += '<div class="row"><div class="col-md-5"><h4>Antigüedad</h4>' + tabla(['Tramo', cxp ? 'Documentos' : 'Facturas', 'Monto', '%'],
      (ind.tramos || []).map(function (t) { return celdas([t.label, cxp ? t.documentos : t.facturas, cifra(t.amount), pct(t.pct)]); })) + '</div>';
    html += '<div class="col-md-7"><h4>' + (cxp ? 'Mayores acreedores' : 'Mayores deudores') + '</h4>' + tabla([cxp ? 'Proveedor' : 'Cliente', 'Saldo', 'Días'],
      (ind.top || []).map(function (t) { return celdas([cxp ? t.supplier : t.customer, cifra(t.due), t.dias]); })) + '</div></div>';
    if (cxp) html += '<h4>Retenciones de IVA sin enviar</h4>' + tabla(['Proveedor', 'Período', 'Comprobantes', 'Base', 'IVA', 'Retenido'],
      (ind.retenciones || []).map(function (r) { return celdas([r.supplier, r.period, r.comprobantes, cifra(r.base), cifra(r.iva), cifra(r.retenido)]); }));
    html += '<h4>Alertas</h4><table class="table table-condensed table-bordered fin-alertas"><thead><tr><th>Gravedad</th><th>Alerta</th><th>Contraparte</th><th>Monto</th><th>Días</th><th>Motivo</th><th></th></tr></thead><tbody>' +
      ((d.alertas || []).length ? d.alertas.map(function (a) {
        return '<tr data-id="' + esc(a.id) + '"><td><span class="label label-' + (COLOR[a.severity] || 'default') + '">' + esc(a.severity) + '</span></td><td>' + esc(a.kind_label) +
          '</td><td>' + esc(a.party) + '</td><td>' + esc(cifra(a.amount)) + '</td><td>' + esc(a.days) + '</td><td>' + esc(a.motivo) + '</td><td class="text-nowrap">' +
          (cfg.puedeAvisar ? '<button type="button" class="btn btn-xs btn-primary" data-a="avisar">Avisar</button> ' : '') +
          '<button type="button" class="btn btn-xs btn-success" data-a="resuelta">Resuelta</button> ' +
          '<button type="button" class="btn btn-xs btn-default" data-a="descartada">Descartar</button></td></tr>';
      }).join('') : '<tr><td colspan="7">Sin alertas abiertas.</td></tr>') + '</tbody></table>';
    html += '<div class="well fin-aviso" style="display:none"><h4>Aviso</h4><input type="hidden" name="alert_id">' +
      '<div class="form-group"><label>Canal</label><select class="form-control" name="channel_id"><option value="">Elegir canal...</option>' +
      (cfg.canales || []).map(function (c) { return '<option value="' + esc(c.id) + '">' + esc(c.name) + '</option>'; }).join('') + '</select></div>' +
      '<div class="form-group"><label>Asunto</label><input class="form-control" name="subject"></div>' +
      '<div class="form-group"><label>Mensaje</label><textarea class="form-control" name="body" rows="5"></textarea></div>' +
      '<div class="checkbox"><label><input type="checkbox" name="forzar" value="1"> Forzar (ignorar el enfriamiento del canal)</label></div>' +
      '<button type="button" class="btn btn-primary" data-a="enviar">Enviar aviso</button> <button type="button" class="btn btn-default" data-a="cerrar">Cancelar</button></div>';
    html += '<h4>Últimos avisos</h4>' + tabla(['Fecha', 'Destino', 'Canal', 'Estado'], (d.mensajes || []).map(function (m) {
      return celdas([dia(m.created_at || m.sent_at || ''), m.recipient, m.channel, m.status]);
    }));
    html += '<p class="small text-muted fin-nota">' + esc(d.nota || '') + '</p>';
    p.innerHTML = html;

    var form = p.querySelector('.fin-aviso');
    function campo(n) { return form.querySelector('[name="' + n + '"]'); }
    campo('channel_id').addEventListener('change', function () {
      if (!this.value) return;
      postar(cfg.avisar, { alert_id: campo('alert_id').value, channel_id: this.value, preview: '1' }).then(function (r) {
        if (r && r.status === 1) {
          if (!campo('subject').value) campo('subject').value = r.subject || '';
          if (!campo('body').value) campo('body').value = r.body || '';
        } else aviso('error', (r && r.error) || 'No se pudo preparar el aviso');
      });
    });
    p.addEventListener('click', function (e) {
      var b = e.target.closest('button[data-a]');
      if (!b || !p.contains(b)) return;
      var a = b.getAttribute('data-a'), fila = b.closest('tr[data-id]');
      if (a === 'avisar') {
        campo('alert_id').value = fila.getAttribute('data-id');
        campo('subject').value = ''; campo('body').value = ''; campo('channel_id').value = ''; campo('forzar').checked = false;
        form.style.display = '';
      } else if (a === 'cerrar') {
        form.style.display = 'none';
      } else if (a === 'enviar') {
        var datos = { alert_id: campo('alert_id').value, channel_id: campo('channel_id').value, subject: campo('subject').value, body: campo('body').value };
        if (campo('forzar').checked) datos.forzar = '1';
        postar(cfg.avisar, datos).then(function (r) {
          if (r && r.status === 1 && r.enviado) { aviso('success', r.msg || 'Aviso enviado'); form.style.display = 'none'; cfg.recargar(); }
          else if (r && r.status === 1) aviso('warning', r.msg || 'El aviso no salió');
          else aviso('error', (r && r.error) || 'No se pudo enviar el aviso');
        });
      } else if (a === 'resuelta' || a === 'descartada') {
        postar('/finance/alerta/resolver/' + encodeURIComponent(fila.getAttribute('data-id')), { estado: a }).then(function (r) {
          if (r && r.status === 1) { aviso('success', r.msg); cfg.recargar(); } else aviso('error', (r && r.error) || 'No se pudo cambiar la alerta');
        });
      }
    });
  }
  Kovra.finanzas = { pintar: pintar };
})();
