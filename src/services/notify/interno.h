// What the files of the notification service share among themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "services/orchestrator/journal.h"

namespace kovra::notify {

using orchestrator::base64;
using orchestrator::desdeBase64;

// The SMTP conversation after the message is built (smtp.cpp, the only file
// that sees libcurl's mail side).
struct EnvioSMTP {
  std::string host;          // trimmed server name
  int port = 587;
  std::string direccion;     // "host:port" or "[::1]:port", for messages
  std::string seguridad;     // "tls", "none", anything else: STARTTLS when offered
  std::string usuario, clave;
  std::string remitente, destinatario;
  std::string mensaje;       // CR LF text, not dot-stuffed
  std::string caFile;
};
[[nodiscard]] Status entregarSMTP(const EnvioSMTP& e);

}  // namespace kovra::notify
