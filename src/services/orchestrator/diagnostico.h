// The orchestrator's own diagnostics, shared by its files.
#pragma once

#include <cstdio>
#include <utility>

#include <fmt/format.h>

namespace kovra::orchestrator {

// They go to standard output only.
template <typename... Args>
void diagnostico(fmt::format_string<Args...> f, Args&&... args) {
  fmt::print(stdout, f, std::forward<Args>(args)...);
  std::fflush(stdout);
}

}  // namespace kovra::orchestrator
