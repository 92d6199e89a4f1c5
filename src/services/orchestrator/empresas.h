// The orchestrators of the companies: one per company, built on its first
// write with its journal in the folder "escrituras" beside the database
// file, and the field key that enciphers the journals. The web side wraps
// these calls; nothing here needs a request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/persistence/db.h"
#include "lib/core/error.h"
#include "services/orchestrator/entrada.h"
#include "services/orchestrator/orquestador.h"

namespace kovra::orchestrator {

// The process's journal field key; empty means journals in clear. Set once
// at start-up, before the first orchestrator is built.
void SetFieldKey(std::vector<std::uint8_t> key);
std::vector<std::uint8_t> leerFieldKey();

// The journal folder: the database file's folder joined with "escrituras".
std::string journalDir(const std::string& rutaBaseDeDatos);

class Orquestadores {
 public:
  // `empresaActiva` answers the company of a record that names none.
  Orquestadores(db::DB db, std::string dirJournal, std::function<std::string()> empresaActiva, Config cfg = {});
  ~Orquestadores();
  Orquestadores(const Orquestadores&) = delete;
  Orquestadores& operator=(const Orquestadores&) = delete;

  // The company's orchestrator, built and started on first use. Simultaneous
  // first writes build one. A failed build leaves nothing behind, so the
  // next write tries again.
  [[nodiscard]] Result<std::shared_ptr<Orquestador>> startOrchestrator(const std::string& empresa);
  // Submits a prepared record (its company defaults to the active one).
  // `enJournal`: as for Orquestador::Submit.
  [[nodiscard]] Result<Resultado> Escribir(const Contexto& ctx, Entrada e, bool* enJournal = nullptr);
  // Submits the named command with its parameters (JSON text), checked
  // first unless `e.ParametrosComprobados` says the door's own writer made
  // them.
  [[nodiscard]] Result<Resultado> escribirComando(const Contexto& ctx, std::string_view nombre,
                                                  std::string_view parametrosJSON, Entrada e,
                                                  bool* enJournal = nullptr);
  // Stops and forgets every orchestrator, waiting for each writer.
  void stopOrchestrators();

  const std::string& dir() const { return dir_; }
  const db::DB& db() const { return db_; }

 private:
  db::DB db_;
  std::string dir_;
  std::function<std::string()> empresaActiva_;
  Config cfg_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Orquestador>> mapa_;
};

}  // namespace kovra::orchestrator
