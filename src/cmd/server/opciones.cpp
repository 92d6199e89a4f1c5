#include "cmd/server/opciones.h"

#include <array>
#include <optional>

namespace kovra::app {
namespace {

struct Def {
  std::string_view name;
  bool isSwitch;
  std::string_view help;
};

constexpr std::array<Def, 5> kOpciones{{
    {"migrate", true, "Apply migrations and exit"},
    {"puerto", false, "Puerto HTTP (por defecto 8080; solo si hay que cambiarlo)"},
    {"restaurar", false,
     "Restaura un respaldo (.zip) y arranca con él: la base, el diario de escrituras y uploads/ actuales quedan "
     "guardados aparte en data/antes-de-restaurar_<fecha>/"},
    {"servicio", false, "Administra el servicio del sistema: instalar|desinstalar|iniciar|detener|reiniciar"},
    {"tray", true, "Minimizar a la bandeja del sistema (Windows)"},
}};

std::optional<bool> parseBool(std::string_view v) {
  for (auto t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return true;
  for (auto f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return false;
  return std::nullopt;
}

}  // namespace

Result<Opciones> parsearOpciones(std::span<const std::string_view> args) {
  Opciones o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') break;  // first plain argument: options end
    std::string_view body = a.substr(a[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') return failf("opción mal escrita: {}", a);
    std::string_view name = body;
    std::optional<std::string_view> value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    const Def* def = nullptr;
    for (const auto& d : kOpciones)
      if (d.name == name) def = &d;
    if (!def) return failf("opción desconocida: -{}", name);
    if (def->isSwitch) {
      bool on = true;
      if (value) {
        auto b = parseBool(*value);
        if (!b) return failf("valor {} no válido para -{}: se espera true o false", quote(*value), name);
        on = *b;
      }
      (name == "migrate" ? o.migrate : o.tray) = on;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return failf("la opción -{} necesita un valor", name);
      value = args[++i];
    }
    (name == "puerto" ? o.puerto : name == "restaurar" ? o.restaurar : o.servicio) = std::string(*value);
  }
  return o;
}

std::string textoOpciones(std::string_view programa) {
  std::string out = fmt::format("Uso de {}:\n", programa);
  for (const auto& d : kOpciones) {
    out += fmt::format("  --{}{}\n    \t{}\n", d.name, d.isSwitch ? "" : " texto", d.help);
  }
  return out;
}

}  // namespace kovra::app
