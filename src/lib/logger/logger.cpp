#include "lib/logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "lib/core/text.h"

namespace kovra::logger {
namespace {

constexpr const char* kDefaultFile = "logs/kovra.log";

// Where lines go.
//   Levelled writer: none (before Init, or logging off), stderr (the file
//   could not be opened) or the fan-out (file, when open, then stdout).
//   Standard log: stderr with date and time only until Init opens the file;
//   from then on the fan-out in the full line format, also after Close.
enum class Sink { None, Stderr, FanOut };

struct State {
  std::shared_mutex mu;  // guards the fields below
  int minLevel = Info;
  Sink levelled = Sink::None;
  bool stdlogFanOut = false;
  int fileFd = -1;
  std::string fileName;
  // Serialises the writes themselves so a line goes out whole to the file
  // and to the console in the same order everywhere.
  std::mutex writeMu;
};

State& state() {
  static State s;
  return s;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // write errors of the log are not reported
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::tm localNow(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string_view shortName(const char* path) {
  std::string_view s = path ? path : "???";
  auto slash = s.find_last_of('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// "2026/12/17 18:20:01 " plus, when srcFile is given, "file.cpp:42: ".
std::string prefix(const char* srcFile, int srcLine) {
  std::tm tm = localNow(std::chrono::system_clock::now());
  std::string out = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (srcFile) out += fmt::format("{}:{}: ", shortName(srcFile), srcLine);
  return out;
}

std::string finishLine(std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

// Writes one finished line to the sink's destinations. The caller holds the
// state's lock (shared is enough: fileFd only changes under the write lock).
void emit(State& st, Sink sink, std::string_view line) {
  std::lock_guard<std::mutex> w(st.writeMu);
  switch (sink) {
    case Sink::None:
      break;
    case Sink::Stderr:
      writeAll(STDERR_FILENO, line);
      break;
    case Sink::FanOut:
      if (st.fileFd >= 0) writeAll(st.fileFd, line);
      writeAll(STDOUT_FILENO, line);
      break;
  }
}

// The levelled timestamp: "2026-12-17 18:20:01.123".
std::string levelStamp() {
  auto now = std::chrono::system_clock::now();
  std::tm tm = localNow(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

}  // namespace

int parseLevel(std::string_view name) {
  std::string n = lowerAscii(trimView(name));
  if (n == "debug") return Debug;
  if (n == "info") return Info;
  if (n == "warn" || n == "warning") return Warn;
  if (n == "error") return Error;
  return Info;
}

std::string_view levelTag(int level) {
  switch (level) {
    case Debug: return "[DBG]";
    case Info: return "[INF]";
    case Warn: return "[WRN]";
    case Error: return "[ERR]";
    default: return "";
  }
}

void Init(bool enabled, std::string_view levelName, std::string_view fileName, const char* srcFile,
          int srcLine) {
  State& st = state();
  std::unique_lock lock(st.mu);
  if (!enabled) {
    // The levelled writer is off; the standard log keeps whatever it had.
    st.minLevel = Info;
    st.levelled = Sink::None;
    return;
  }
  st.minLevel = parseLevel(levelName);
  std::string name = fileName.empty() ? std::string(kDefaultFile) : std::string(fileName);
  st.fileName = name;
  std::error_code ec;
  auto parent = std::filesystem::path(name).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);  // the open decides
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (st.fileFd >= 0) ::close(st.fileFd);
  st.fileFd = fd;
  st.levelled = fd >= 0 ? Sink::FanOut : Sink::Stderr;
  if (fd >= 0) st.stdlogFanOut = true;
  emit(st, st.levelled,
       finishLine(prefix(srcFile, srcLine) +
                  fmt::format("[LOGGER] inicializado → {} (nivel: {})\n", name, levelName)));
}

void Close() {
  State& st = state();
  std::unique_lock lock(st.mu);
  if (st.fileFd >= 0) {
    std::lock_guard<std::mutex> w(st.writeMu);
    ::close(st.fileFd);
    st.fileFd = -1;
  }
}

void stdlogLine(const char* srcFile, int srcLine, std::string_view text) {
  State& st = state();
  std::shared_lock lock(st.mu);
  if (st.stdlogFanOut) {
    emit(st, Sink::FanOut, finishLine(prefix(srcFile, srcLine) + std::string(text)));
  } else {
    emit(st, Sink::Stderr, finishLine(prefix(nullptr, 0) + std::string(text)));
  }
}

void logLine(int level, const char* srcFile, int srcLine, std::string_view text) {
  State& st = state();
  std::shared_lock lock(st.mu);
  if (st.levelled == Sink::None || level < st.minLevel) return;
  emit(st, st.levelled,
       finishLine(prefix(srcFile, srcLine) +
                  fmt::format("{} {} {}", levelStamp(), levelTag(level), text)));
}

bool UnaPorRafaga::registrar(std::chrono::steady_clock::time_point ahora, std::size_t* omitidas) {
  std::lock_guard lk(mu_);
  const bool nueva = !ultima_ || ahora - *ultima_ > hueco_;
  ultima_ = ahora;
  if (!nueva) {
    ++omitidas_;
    return false;
  }
  if (omitidas) *omitidas = omitidas_;
  omitidas_ = 0;
  return true;
}

Condicion::Paso Condicion::ocurre(std::chrono::steady_clock::time_point ahora) {
  std::lock_guard lk(mu_);
  Paso p;
  if (activa_ && ahora - ultima_ > quietud_) {
    p.terminoAntes = veces_;
    activa_ = false;
  }
  if (!activa_) {
    activa_ = true;
    veces_ = 0;
    p.empieza = true;
  }
  ++veces_;
  ultima_ = ahora;
  return p;
}

std::optional<std::size_t> Condicion::termina() {
  std::lock_guard lk(mu_);
  if (!activa_) return std::nullopt;
  activa_ = false;
  return veces_;
}

bool Condicion::activa() const {
  std::lock_guard lk(mu_);
  return activa_;
}

Condicion& condicionDeDisco() {
  // Never over by quiet alone: a disk that still refuses writes, met again
  // after a quiet minute, is the same condition (the end is said by the
  // first save that goes through).
  static Condicion c{std::chrono::steady_clock::duration::max()};
  return c;
}

void resetForTest() {
  State& st = state();
  std::unique_lock lock(st.mu);
  if (st.fileFd >= 0) ::close(st.fileFd);
  st.fileFd = -1;
  st.levelled = Sink::None;
  st.stdlogFanOut = false;
  st.minLevel = Info;
  st.fileName.clear();
}

}  // namespace kovra::logger
