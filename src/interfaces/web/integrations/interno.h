// What the three integrations share inside this module: the outbound
// client's options and the naming of a service in error texts.
#pragma once

#include <string>
#include <string_view>

#include "lib/core/error.h"
#include "lib/httpclient/httpclient.h"

namespace kovra::web {

class Server;

// The options of one outbound exchange: the whole exchange within 30 s,
// the reply read up to `tope` bytes (the rest ignored), the outbound CA
// file, no redirect (a key sent in a header is bound to the address it was
// set for; a redirect would carry it elsewhere), plain http only to this
// machine.
httpclient::Opciones opcionesSalida(const Server& s, std::size_t tope);
// `texto` with every appearance of `url` and then of `base` replaced by the
// origin of `base`, so a path or query carrying a token never shows.
std::string sinRutas(std::string texto, std::string_view url, std::string_view base);
// At most `max` bytes of a reply quoted in a message (cut at a character
// boundary, "…" marks the cut).
std::string recorteRespuesta(std::string_view cuerpo, std::size_t max = 500);
// Trailing "/" characters removed.
std::string sinBarraFinal(std::string_view url);

}  // namespace kovra::web
