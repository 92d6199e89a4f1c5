// The orchestrator's disk fault (invariant 5 of orquestador.cpp). A command the disk refused (full: DiscoLleno; a failed
// write or sync: EscrituraDisco) is refused for good, like any permanent
// failure; it becomes a fault when setting it aside fails too, that is when
// the writer cannot write at all. Retrying that write in a loop would hold
// the writer, and every save behind it would wait out its client's time
// limit and be applied minutes later, after the clerk had typed it again.
// So instead:
//   - entering it (entrarEnAveria) refuses the command and everything
//     queued, and logs one line;
//   - while it lasts, Submit refuses at once (rechazoPorAveria), after one
//     probe when it can take the applier;
//   - the probe (sondearAveria) is the quarantine write of the refused
//     commands, head first: the writer runs it at each tick, never pausing
//     with the applier held; when every refused command is set aside the
//     disk takes writes again, the fault ends and one line says so.

#include "services/orchestrator/diagnostico.h"
#include "services/orchestrator/orquestador.h"

namespace kovra::orchestrator {

std::vector<std::uint64_t> Orquestador::rechazarEnColaBajoCandado(const Error& disco) {
  std::vector<std::uint64_t> rechazadas;
  for (const auto& p : pendientes_) {
    const std::uint64_t m = p.entrada.Correlativo;
    Fallo& f = fallos_[m];
    if (f.apartar || f.agotado) continue;
    f.err = disco;
    f.apartar = true;
    rechazadas.push_back(m);
  }
  return rechazadas;
}

void Orquestador::entrarEnAveria(std::uint64_t n, const Error& disco) {
  bool nueva = false;
  std::size_t enCola = 0;
  std::optional<Error> sinMarca;
  {
    std::lock_guard lk(mu_);
    // Its submitter is told it was refused, and so is every one waiting
    // behind it; the journal keeps the refusals, so a restart before they
    // are set aside applies none of them.
    fallos_[n].apartar = true;
    if (!averia_) {
      nueva = true;
      rechazadasEnAveria_ = 0;
    }
    averia_ = disco;
    std::vector<std::uint64_t> marcar = rechazarEnColaBajoCandado(disco);
    enCola = marcar.size();
    marcar.push_back(n);
    if (auto s = rev_ ? rev_->descartarVarios(marcar) : Status{}; !s) {
      sinMarca = s.error();
      // Not refused for sure: a restart before they are set aside may read
      // them back and apply them.
      for (std::uint64_t m : marcar) fallos_[m].incierto = true;
    }
  }
  cvEspera_.notify_all();
  if (nueva)
    diagnostico("orchestrator: el disco no acepta escrituras ({}); se rechazan la escritura {} y las {} en cola, y "
                "cada orden nueva al instante, hasta que vuelva a aceptarlas\n",
                disco.message(), n, enCola);
  if (sinMarca)
    diagnostico("orchestrator: tampoco se pudo marcar el rechazo en el journal: {}\n", sinMarca->message());
}

Status Orquestador::sondearAveria() {
  for (;;) {
    Registro r;
    Fallo f;
    std::uint64_t rechazadas = 0;
    {
      std::lock_guard lk(mu_);
      if (!averia_) return {};
      auto it = pendientes_.empty() ? fallos_.end() : fallos_.find(pendientes_.front().entrada.Correlativo);
      if (it == fallos_.end() || !it->second.apartar) {
        // Every refused command is set aside: the disk takes writes again.
        averia_.reset();
        rechazadas = rechazadasEnAveria_;
      } else {
        r = pendientes_.front();
        f = it->second;
      }
    }
    if (r.entrada.Correlativo == 0) {
      diagnostico("orchestrator: el disco vuelve a aceptar escrituras ({} órdenes nuevas rechazadas mientras no "
                  "las aceptaba)\n",
                  rechazadas);
      cvEspera_.notify_all();
      return {};
    }
    if (auto q = ponerEnCuarentena(f.err, f.intentos, r); !q) {
      // Still refused. What came into the queue meanwhile (a flush that
      // ended after the fault began) is refused too.
      std::vector<std::uint64_t> nuevas;
      {
        std::lock_guard lk(mu_);
        if (esFalloDeDisco(q.error())) averia_ = q.error();
        nuevas = rechazarEnColaBajoCandado(*averia_);
        if (!nuevas.empty())
          if (auto m = rev_ ? rev_->descartarVarios(nuevas) : Status{}; !m)
            for (std::uint64_t x : nuevas) fallos_[x].incierto = true;
      }
      if (!nuevas.empty()) cvEspera_.notify_all();
      return q;
    }
    marcarAgotadoYQuitar(r.entrada.Correlativo);
  }
}

std::optional<Error> Orquestador::rechazoPorAveria(bool puedeSondear) {
  if (puedeSondear) (void)sondearAveria();
  std::lock_guard lk(mu_);
  if (!averia_) return std::nullopt;
  ++rechazadasEnAveria_;
  return averia_->wrapped("orchestrator: la orden no se guardó: ");
}

}  // namespace kovra::orchestrator
