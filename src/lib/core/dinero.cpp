#include "lib/core/dinero.h"

#include <cstdint>
#include <cstdio>

namespace kovra {

double round2(double x) {
  if (x < 0) return -round2(-x);
  // Two rounded steps on purpose (the build has -ffp-contract=off): the
  // stored figures of the system were computed this way.
  double scaled = x * 100;
  scaled = scaled + 0.5;
  if (!(scaled < 9.2e18)) return x;  // beyond any amount: leave it as it is
  return static_cast<double>(static_cast<std::int64_t>(scaled)) / 100;
}

double igtfDe(double montoDivisas, double tasaPct) {
  if (!(montoDivisas > 0) || !(tasaPct > 0)) return 0;
  return round2(montoDivisas * tasaPct / 100);
}

std::string dosDecimales(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return buf;
}

}  // namespace kovra
