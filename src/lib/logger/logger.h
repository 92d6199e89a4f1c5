// The process log. Every diagnostic line goes through the standard log
// (KLOG), prefixed with the local date, the time and the source position;
// once the log file is open each line goes to the file and to standard
// output. A small levelled logger (logf) adds a millisecond timestamp and a
// level tag; the start-up lines use it.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kovra::logger {

enum Level : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };

void Init(bool enabled, std::string_view levelName, std::string_view fileName,
          const char* srcFile = __builtin_FILE(), int srcLine = __builtin_LINE());
void Close();
int parseLevel(std::string_view name);
// Tag of a level ("[INF]" ...); empty for any other number.
std::string_view levelTag(int level);

// One line of the standard log, with the source position of the caller.
void stdlogLine(const char* srcFile, int srcLine, std::string_view text);
// One levelled line (dropped below the minimum level or when logging is off).
void logLine(int level, const char* srcFile, int srcLine, std::string_view text);

// One line per burst of like failures: a disk that refuses every write
// fails every save, and a line for each would fill the log (on the disk
// that is still free) with the same text. The first failure of a burst is
// logged; the ones that follow less than `hueco` apart are counted, and the
// first line of the next burst says how many were left out.
class UnaPorRafaga {
 public:
  // Ten seconds: a clerk who retries keeps the burst open; a fault that
  // comes back after a pause is logged again.
  explicit UnaPorRafaga(std::chrono::steady_clock::duration hueco = std::chrono::seconds(10)) : hueco_(hueco) {}
  // Whether this failure is to be logged; when it is, `omitidas` (if given)
  // receives how many were left out since the last one logged.
  bool registrar(std::chrono::steady_clock::time_point ahora = std::chrono::steady_clock::now(),
                 std::size_t* omitidas = nullptr);

 private:
  std::mutex mu_;
  std::chrono::steady_clock::duration hueco_;
  std::optional<std::chrono::steady_clock::time_point> ultima_;
  std::size_t omitidas_ = 0;
};

// A condition that many requests meet while it lasts (a full disk, a busy
// database, invoices saved on a day without a rate): logged once when it
// starts and once when it ends, with how many times it was met, instead of
// once each time. It ends when the caller says so (the next save that goes
// through) or, seen from the next time it is met, after `quietud` without it.
class Condicion {
 public:
  explicit Condicion(std::chrono::steady_clock::duration quietud = std::chrono::seconds(60)) : quietud_(quietud) {}
  struct Paso {
    bool empieza = false;                // log the start line
    std::optional<std::size_t> terminoAntes;  // a quiet one ended first: its count
  };
  // Met now.
  Paso ocurre(std::chrono::steady_clock::time_point ahora = std::chrono::steady_clock::now());
  // Over: how many times it was met, when it was on (log the end line).
  std::optional<std::size_t> termina();
  bool activa() const;

 private:
  mutable std::mutex mu_;
  std::chrono::steady_clock::duration quietud_;
  bool activa_ = false;
  std::size_t veces_ = 0;
  std::chrono::steady_clock::time_point ultima_{};
};

// The disk is one for the whole process: every part that meets its refusal
// (a request's save, an audit row, the API key's last use) counts on this
// one condition, so the log says it once when it starts and once when the
// first save after it goes through.
Condicion& condicionDeDisco();

// Tests only: back to the state before Init (no file, standard log on
// standard error with date and time only).
void resetForTest();

}  // namespace kovra::logger

// KLOG("formato {}", x): a line of the process's standard log.
#define KLOG(...) ::kovra::logger::stdlogLine(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
// KLOGF(kovra::logger::Info, "formato {}", x): a levelled line.
#define KLOGF(level, ...) ::kovra::logger::logLine((level), __FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
