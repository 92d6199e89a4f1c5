#include "lib/core/localtime.h"

#include <fmt/format.h>

namespace kovra {

std::tm localTm(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  // The last second asked on this thread: a save asks the same second a
  // dozen times, and each conversion reads the zone's rules again.
  thread_local bool hay = false;
  thread_local std::time_t ultimo = 0;
  thread_local std::tm enUltimo{};
  if (hay && tt == ultimo) return enUltimo;
  std::tm tm{};
  localtime_r(&tt, &tm);
  hay = true;
  ultimo = tt;
  enUltimo = tm;
  return tm;
}

std::string localDateTime(std::chrono::system_clock::time_point t) {
  std::tm tm = localTm(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace kovra
