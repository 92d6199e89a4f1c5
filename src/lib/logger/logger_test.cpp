#include "lib/logger/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace kovra::logger {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetForTest();
    dir = fs::temp_directory_path() / fmt::format("kovra-logger-{}-{}", ::getpid(), counter++);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    resetForTest();
    fs::remove_all(dir);
  }
  fs::path dir;
  static inline int counter = 0;
};

const std::regex kStdLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} logger_test\.cpp:\d+: (.*))");
const std::regex kBareLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");
const std::regex kLevelText(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (\[[A-Z]{3}\]) (.*))");

TEST(ParseLevel, NamesAndFallback) {
  struct Row { const char* name; int level; };
  for (const Row& r : {Row{"debug", Debug}, Row{"info", Info}, Row{"warn", Warn}, Row{"warning", Warn},
                       Row{"  WARNING \n", Warn}, Row{"Error", Error}, Row{"verbose", Info}, Row{"", Info},
                       Row{"err", Info}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(parseLevel(r.name), r.level);
  }
  EXPECT_EQ(levelTag(Debug), "[DBG]");
  EXPECT_EQ(levelTag(Error), "[ERR]");
  EXPECT_EQ(levelTag(7), "");
}

TEST_F(LoggerTest, InitCreatesFolderAndFansOutInLineFormat) {
  fs::path file = dir / "logs" / "kovra2.log";  // the folder does not exist yet
  ::testing::internal::CaptureStdout();
  Init(true, " WARNING ", file.string());
  KLOG("hola {}", 42);
  KLOGF(Info, "descartada");
  KLOGF(Error, "puerto {} ocupado", "8080");
  std::string out = ::testing::internal::GetCapturedStdout();

  std::string inFile = slurp(file);
  EXPECT_EQ(inFile, out) << "each line goes to the file and to the console";
  auto ls = lines(inFile);
  ASSERT_EQ(ls.size(), 3u) << inFile;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(ls[0], m, kStdLine)) << ls[0];
  EXPECT_EQ(m[1], fmt::format("[LOGGER] inicializado → {} (nivel:  WARNING )", file.string()));
  ASSERT_TRUE(std::regex_match(ls[1], m, kStdLine)) << ls[1];
  EXPECT_EQ(m[1], "hola 42");
  ASSERT_TRUE(std::regex_match(ls[2], m, kStdLine)) << ls[2];
  std::string text = m[1];
  ASSERT_TRUE(std::regex_match(text, m, kLevelText)) << text;
  EXPECT_EQ(m[1], "[ERR]");
  EXPECT_EQ(m[2], "puerto 8080 ocupado");
}

TEST_F(LoggerTest, AppendsNeverTruncatesAndCloseLeavesConsoleOnly) {
  fs::path file = dir / "k.log";
  { std::ofstream(file) << "linea anterior\n"; }
  ::testing::internal::CaptureStdout();
  Init(true, "info", file.string());
  KLOG("antes de cerrar\n");  // an ending line break is not doubled
  Close();
  KLOG("no se pudo escuchar");
  KLOGF(Info, "sigue en consola");
  std::string out = ::testing::internal::GetCapturedStdout();

  auto ls = lines(slurp(file));
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(ls[0], "linea anterior");
  EXPECT_NE(ls[2].find("antes de cerrar"), std::string::npos);
  auto outLines = lines(out);
  ASSERT_EQ(outLines.size(), 4u) << out;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(outLines[2], m, kStdLine)) << outLines[2];
  EXPECT_EQ(m[1], "no se pudo escuchar");
  EXPECT_NE(outLines[3].find("[INF] sigue en consola"), std::string::npos);
}

TEST_F(LoggerTest, DisabledWritesNoFileAndStdLogKeepsDateOnlyOnStderr) {
  fs::path file = dir / "logs" / "x.log";
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  Init(false, "debug", file.string());
  KLOGF(Error, "no se escribe");
  KLOG("al error estándar");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir / "logs"));
  EXPECT_EQ(out, "");
  auto ls = lines(err);
  ASSERT_EQ(ls.size(), 1u) << err;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(ls[0], m, kBareLine));
  EXPECT_EQ(m[1], "al error estándar") << "no source position before the file is open";
}

TEST_F(LoggerTest, UnopenableFileSendsLevelledLinesToStderr) {
  fs::path blocker = dir / "blocker";
  { std::ofstream(blocker) << "x"; }  // a file where the folder should be
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  Init(true, "info", (blocker / "k.log").string());
  KLOGF(Warn, "aviso");
  KLOG("sin archivo");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  auto ls = lines(err);
  ASSERT_EQ(ls.size(), 3u) << err;
  std::smatch m;
  EXPECT_TRUE(std::regex_match(ls[0], m, kStdLine)) << ls[0];
  ASSERT_TRUE(std::regex_match(ls[1], m, kStdLine)) << ls[1];
  EXPECT_NE(ls[1].find("[WRN] aviso"), std::string::npos);
  ASSERT_TRUE(std::regex_match(ls[2], m, kBareLine));
  EXPECT_EQ(m[1], "sin archivo");
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
  fs::path file = dir / "c.log";
  ::testing::internal::CaptureStdout();
  Init(true, "debug", file.string());
  const std::string payload(3000, 'x');  // longer than a pipe's atomic write
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < 8; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          if (i % 2) KLOG("t{} {}", t, payload);
          else KLOGF(Debug, "t{} {}", t, payload);
        }
      });
  }
  (void)::testing::internal::GetCapturedStdout();
  auto ls = lines(slurp(file));
  ASSERT_EQ(ls.size(), 1u + 8 * 50);
  for (size_t i = 1; i < ls.size(); ++i) {
    ASSERT_TRUE(ls[i].ends_with(" " + payload)) << "line " << i;
    ASSERT_EQ(ls[i].find(payload), ls[i].size() - payload.size()) << "line " << i;
  }
}

}  // namespace
}  // namespace kovra::logger

// A burst is kept open by each failure that comes less than the gap after
// the one before, however long it lasts in all.
TEST(UnaPorRafaga, LogsTheFirstOfEachBurstAndCountsTheRest) {
  using namespace std::chrono_literals;
  kovra::logger::UnaPorRafaga g(10s);
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  std::size_t omitidas = 99;
  EXPECT_TRUE(g.registrar(t0, &omitidas));
  EXPECT_EQ(omitidas, 0u);
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(g.registrar(t0 + i * 3s)) << i;  // 15 s in all, never a 10 s gap
  EXPECT_FALSE(g.registrar(t0 + 25s));                                        // exactly the gap: same burst
  EXPECT_TRUE(g.registrar(t0 + 36s, &omitidas));                              // 11 s of quiet
  EXPECT_EQ(omitidas, 6u);
  EXPECT_FALSE(g.registrar(t0 + 37s));
}

// A condition is one line when it starts and one when it ends, however many
// times it is met: ended by the caller (the next save that goes through) or,
// seen when it is met again, by a quiet spell.
TEST(Condicion, OneLineWhenItStartsAndOneWhenItEndsWithTheCount) {
  using namespace std::chrono_literals;
  kovra::logger::Condicion c(60s);
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_FALSE(c.termina().has_value()) << "nothing to end before it starts";
  auto p = c.ocurre(t0);
  EXPECT_TRUE(p.empieza);
  EXPECT_FALSE(p.terminoAntes.has_value());
  for (int i = 1; i < 500; ++i) EXPECT_FALSE(c.ocurre(t0 + i * 50ms).empieza) << i;
  EXPECT_TRUE(c.activa());
  EXPECT_EQ(c.termina(), std::optional<std::size_t>(500));
  EXPECT_FALSE(c.termina().has_value()) << "ended once";
  // Met again after a quiet spell with nobody to end it: the old one ends
  // with its count and a new one starts.
  EXPECT_TRUE(c.ocurre(t0 + 100s).empieza);
  c.ocurre(t0 + 101s);
  p = c.ocurre(t0 + 200s);
  EXPECT_EQ(p.terminoAntes, std::optional<std::size_t>(2));
  EXPECT_TRUE(p.empieza);
  EXPECT_EQ(c.termina(), std::optional<std::size_t>(1));
}
