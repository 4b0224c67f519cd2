// The resource monitor: which processes a round samples and how it names
// them, the CSV it appends (header, rotation), the swap figure of
// /proc/meminfo, the warning and purge thresholds, and the history read back
// from the log's tail.

#include "workers/resource_monitor.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using resource_monitor::ListedProcess;
using resource_monitor::ProcessSample;

// The tests over the log file use this fixture for its temporary root and file helpers. Those
// named ResourceMonitor are plain TESTs over pure functions or the live process list, and need
// another suite name because GoogleTest refuses TEST and TEST_F under one.
class ResourceMonitorTest : public test::TempEnvTest {};

// Each row shows a path and command line with the name they must give. An argument can outrank the
// file name: quillmere_daemon started with mcp-server is named mcp-server, while ollama's runner
// argument changes nothing. The path "/" has no file name and the command is empty, so there is no
// name at all.
TEST(ResourceMonitor, NamesProcessesByTheFirstRuleThatApplies) {
  struct Case {
    std::string exe;
    std::vector<std::string> cmd;
    std::optional<std::string> name;
  };
  // The rows are listed as pid 7, so the rule for the daemon's own pid stays out of the loop.
  const std::uint32_t own = 1;
  for (const auto& [exe, cmd, name] : {
           Case{"/opt/q/ollama/ollama",
                {"/opt/q/ollama/ollama", "runner", "--model", "x"},
                "ollama"},
           Case{"/opt/q/SwiftLM", {"/opt/q/SwiftLM", "--port", "5413"}, "SwiftLM"},
           Case{"/opt/q/vocari", {"/opt/q/vocari", "serve"}, "vocari"},
           Case{"/opt/q/quillmere_daemon", {"quillmere_daemon", "mcp-server"}, "mcp-server"},
           Case{"/opt/q/ffmpeg", {"ffmpeg", "-i", "a.m4a"}, "ffmpeg"},
           Case{"/opt/q/geocode-batch.bin", {"geocode-batch"}, "geocode-batch"},
           Case{"/opt/q/tools/daemon", {"/opt/q/tools/daemon", "-x"}, "daemon"},
           Case{"/", {}, std::nullopt},
       }) {
    SCOPED_TRACE(exe);
    EXPECT_EQ(resource_monitor::process_name(ListedProcess{7, exe, cmd}, own), name);
  }
  // The own pid outranks the executable: /x/ffmpeg would otherwise be named ffmpeg.
  EXPECT_EQ(resource_monitor::process_name(ListedProcess{own, "/x/ffmpeg", {}}, own), "daemon");
}

// A process is sampled if it is the daemon or if its executable lies below the daemon's folder, at
// any depth and in any letter case. The match must end at a path separator: /opt/quillmere/binary
// shares the leading text but is another entry, and the folder itself is not a program in it.
TEST(ResourceMonitor, SamplesTheDaemonAndProgramsInItsFolderOnly) {
  const std::string dir = "/opt/quillmere/bin";
  struct Case {
    std::uint32_t pid;
    std::string exe;
    bool sampled;
  };
  for (const auto& [pid, exe, sampled] : {
           Case{1, "", true},  // the daemon itself, whatever it reports
           Case{2, "/opt/quillmere/bin/ollama/ollama", true},
           Case{3, "/OPT/Quillmere/BIN/SwiftLM", true},
           Case{4, "/opt/quillmere/binary", false},
           Case{5, "/usr/bin/ollama", false},
           Case{6, "", false},
           Case{7, "/opt/quillmere/bin", false},
       }) {
    SCOPED_TRACE(exe);
    EXPECT_EQ(resource_monitor::is_sampled(ListedProcess{pid, exe, {}}, 1, dir), sampled);
  }
  // An empty folder is a prefix of every path, so it must match nothing rather than sample the
  // whole machine.
  EXPECT_FALSE(resource_monitor::is_sampled(ListedProcess{2, "/a/b", {}}, 1, ""));
}

TEST(ResourceMonitor, ARealRoundSamplesThisProcessAsTheDaemon) {
  auto first = resource_monitor::sample_processes();
  // The search compares the pid member through a projection; the cast brings the signed result of
  // getpid to that member's unsigned type.
  auto own = std::ranges::find(first, static_cast<std::uint32_t>(::getpid()), &ProcessSample::pid);
  ASSERT_NE(own, first.end());
  EXPECT_EQ(own->name, "daemon");
  // The figure is in whole megabytes, so this also requires the test process to hold at least one.
  EXPECT_GT(own->rss_mb, 0u);
  EXPECT_EQ(own->cpu_pct, 0.0);  // the first round has nothing to compare with
  EXPECT_TRUE(resource_monitor::process_stats(::getpid()));
  // This pid is far above 4194304, the highest limit Linux allows for pids, so no process can have
  // it.
  EXPECT_FALSE(resource_monitor::process_stats(0x7ffffff0));
}

TEST(ResourceMonitor, SwapInUseFromMeminfo) {
  // 2097152 - 1048576 = 1048576 kB in use, which is 1024 MB.
  EXPECT_EQ(resource_monitor::swap_used_from("MemTotal: 100 kB\nSwapTotal:  2097152 kB\n"
                                             "SwapFree:   1048576 kB\n"),
            1024u);
  // A machine without swap reports a real 0. The two inputs below, with the lines missing or a
  // total that is not a number, give no value, so a caller can tell "none in use" from "not
  // known".
  EXPECT_EQ(resource_monitor::swap_used_from("SwapTotal: 0 kB\nSwapFree: 0 kB\n"), 0u);
  EXPECT_EQ(resource_monitor::swap_used_from("MemTotal: 100 kB\n"), std::nullopt);
  EXPECT_EQ(resource_monitor::swap_used_from("SwapTotal: x kB\nSwapFree: 0 kB\n"), std::nullopt);
}

TEST(ResourceMonitor, WarningAndPurgeThresholds) {
  auto sample = [](std::string name, std::uint64_t footprint) {
    // The fields go by position: name, RSS, footprint, CPU percent, CPU seconds, pid. The log's
    // columns have another order, with the pid second. RSS stays at 10 MB here, so the footprint
    // alone decides the warnings.
    return ProcessSample{std::move(name), 10, footprint, 0, 0, 42};
  };
  // The limit itself is still allowed: 8000 MB is silent and 8001 MB warns.
  EXPECT_EQ(resource_monitor::footprint_warning(sample("daemon", 8001)),
            "resource_monitor: daemon (pid 42) footprint 8001 MB (RSS 10 MB) exceeds threshold — "
            "possible leak/runaway");
  EXPECT_FALSE(resource_monitor::footprint_warning(sample("daemon", 8000)));
  // ollama has a higher limit of its own, 15000 MB, so a footprint that warns for the daemon
  // passes here.
  EXPECT_FALSE(resource_monitor::footprint_warning(sample("ollama", 8001)));
  EXPECT_FALSE(resource_monitor::footprint_warning(sample("ollama", 15000)));
  EXPECT_TRUE(resource_monitor::footprint_warning(sample("ollama", 15001)));

  using namespace std::chrono_literals;
  // A purge needs a figure above 2500 and, once one has been recorded in last, a wait of 300
  // seconds. A new clock has no earlier purge to wait for, so 2501 is due at once.
  resource_monitor::PurgeClock clock;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(clock.due(2500, t0));
  EXPECT_TRUE(clock.due(2501, t0));
  // Times are passed in and last is set by hand, so the wait is tested without sleeping.
  clock.last = t0;
  // However large the figure, the wait holds: 299 s is too soon, and 300 s is enough.
  EXPECT_FALSE(clock.due(99999, t0 + 299s));
  EXPECT_TRUE(clock.due(2501, t0 + 300s));
}

TEST_F(ResourceMonitorTest, AppendsRowsUnderOneHeaderAndRotatesAbove8MiB) {
  auto log = root() / "logs" / "resources.log";
  // The first sample has 120 MB RSS, 80 MB footprint, 3 CPU seconds and pid 100. The second has
  // 12.34 percent, to show that the log keeps one decimal: 12.3.
  std::vector<ProcessSample> samples{{"daemon", 120, 80, 0, 3, 100},
                                     {"ollama", 900, 850, 12.34, 60, 200}};
  ASSERT_TRUE(resource_monitor::append_rows(log, "2026-01-02T03:04:05Z", samples, 512));
  // Without a swap figure the round writes no swap row; an empty or zero one would read as a
  // measurement.
  ASSERT_TRUE(
      resource_monitor::append_rows(log, "2026-01-02T03:05:05Z", {samples[0]}, std::nullopt));
  // The header appears once although two rounds were appended, and the rows of a round share its
  // time. The swap row puts its figure in the rss_mb column and leaves the others empty, which
  // keeps seven fields in every row.
  EXPECT_EQ(test::read_file(log),
            "ts,proc,pid,rss_mb,footprint_mb,cpu_pct,cpu_secs\n"
            "2026-01-02T03:04:05Z,daemon,100,120,80,0.0,3\n"
            "2026-01-02T03:04:05Z,ollama,200,900,850,12.3,60\n"
            "2026-01-02T03:04:05Z,swap,,512,,,\n"
            "2026-01-02T03:05:05Z,daemon,100,120,80,0.0,3\n");

  // Exactly 8 MiB stays; one byte more moves to resources.log.old first.
  fs::resize_file(log, resource_monitor::kRotateBytes);
  // No samples and no swap add no rows, so the file keeps its exact size for the next step.
  ASSERT_TRUE(resource_monitor::append_rows(log, "2026-01-02T03:06:05Z", {}, std::nullopt));
  EXPECT_FALSE(fs::exists(root() / "logs" / "resources.log.old"));
  // Growing the file this way fills it with zero bytes; the size is what rotation looks at, not
  // the content.
  fs::resize_file(log, resource_monitor::kRotateBytes + 1);
  ASSERT_TRUE(resource_monitor::append_rows(log, "2026-01-02T03:07:05Z", {samples[0]}, 7));
  // The old log has exactly the size it had before the call, so the new round went into the fresh
  // file, which starts with its own header.
  EXPECT_EQ(fs::file_size(root() / "logs" / "resources.log.old"),
            resource_monitor::kRotateBytes + 1);
  EXPECT_EQ(test::read_file(log),
            "ts,proc,pid,rss_mb,footprint_mb,cpu_pct,cpu_secs\n"
            "2026-01-02T03:07:05Z,daemon,100,120,80,0.0,3\n"
            "2026-01-02T03:07:05Z,swap,,7,,,\n");

  // The path is the logs folder, which cannot be opened as a file for appending: the failure comes
  // back as false.
  EXPECT_FALSE(resource_monitor::append_rows(root() / "logs", "x", {}, std::nullopt));
}

// CPU percent is worked out anew from the cpu_secs of neighbouring rows of a process name, and the
// logged 99.9 is ignored. The difference counts only if the previous row of that name has the same
// pid; ollama's pid 20 gained 30 seconds, but pid 21 came between, so it gets 0. A six-field row
// has no footprint, and its RSS of 50 stands in for it.
TEST_F(ResourceMonitorTest, HistoryFromTheLogsTail) {
  auto log =
      write_file("resources.log",
                 "ts,proc,pid,rss_mb,footprint_mb,cpu_pct,cpu_secs\n"
                 "2026-01-02T03:00:00Z,daemon,10,100,90,0.0,60\n"
                 "2026-01-02T03:00:00Z,ollama,20,500,400,0.0,100\n"
                 "2026-01-02T03:00:00Z,ollama,21,300,200,0.0,5\n"
                 "2026-01-02T03:00:00Z,swap,,64,,,\n"
                 "2026-01-02T03:01:00Z,daemon,10,110,95,99.9,66\n"   // +6 s in 60 s: 10 %
                 "2026-01-02T03:01:00Z,ollama,20,510,410,0.0,130\n"  // another pid came last: 0
                 "2026-01-02T03:01:00Z,vocari,30,50,0.0,7\n"         // the older six-field form
                 "2026-01-02T03:01:00Z,swap,,-5,,,\n"                // not a plain number: left out
                 "2026-01-02T03:01,daemon,10,1,1,0,1\n"              // short time: left out
                 "2026-01-02T03:02:00Z,daemon,11,120,100,0.0,1\n"    // a restart: new pid, 0
                 "2026-01-02T03:02:00Z,mcp-server,x,5,5,0.0,1\n");   // unreadable pid: kept as 0
  auto history = resource_monitor::read_history_from(log, 240);
  // Series come in the order their names first appear in the log, and the two ollama processes
  // share one series, with two points at the same time. Times are Unix seconds, 60 apart for
  // neighbouring minutes.
  EXPECT_EQ(
      codec::to_json(history),
      R"({"interval_secs":60,"series":[)"
      R"({"proc":"daemon","points":[{"t":1767322800,"rss_mb":100,"footprint_mb":90,"cpu_pct":0.0},)"
      R"({"t":1767322860,"rss_mb":110,"footprint_mb":95,"cpu_pct":10.0},)"
      R"({"t":1767322920,"rss_mb":120,"footprint_mb":100,"cpu_pct":0.0}]},)"
      R"({"proc":"ollama","points":[{"t":1767322800,"rss_mb":500,"footprint_mb":400,"cpu_pct":0.0},)"
      R"({"t":1767322800,"rss_mb":300,"footprint_mb":200,"cpu_pct":0.0},)"
      R"({"t":1767322860,"rss_mb":510,"footprint_mb":410,"cpu_pct":0.0}]},)"
      R"({"proc":"vocari","points":[{"t":1767322860,"rss_mb":50,"footprint_mb":50,"cpu_pct":0.0}]},)"
      R"({"proc":"mcp-server","points":[{"t":1767322920,"rss_mb":5,"footprint_mb":5,"cpu_pct":0.0}]}],)"
      R"("swap":[{"t":1767322800,"mb":64}]})");

  // A log that does not exist yet is an empty history, not an error, and the interval is still
  // filled in.
  auto empty = resource_monitor::read_history_from(root() / "missing.log", 240);
  EXPECT_TRUE(empty.series.empty() && empty.swap.empty());
  EXPECT_EQ(empty.interval_secs, 60u);
}

TEST_F(ResourceMonitorTest, HistoryReadsOnlyTheWindowOfTheTail) {
  std::string text = "ts,proc,pid,rss_mb,footprint_mb,cpu_pct,cpu_secs\n";
  // The row number is stored as RSS and footprint, so a point tells which line it came from. The
  // minutes start again at 00 after 60 rows, so the times cannot serve for that.
  for (int i = 0; i < 100; ++i)
    text += fmt::format("2026-01-02T03:{:02}:00Z,daemon,1,{},{},0.0,1\n", i % 60, i, i);
  auto log = write_file("resources.log", text);
  // samples 0 or 1 still read 64 lines: the final line feed's empty piece and 63 rows.
  for (std::uint64_t samples : {0u, 1u, 8u}) {
    SCOPED_TRACE(samples);
    auto history = resource_monitor::read_history_from(log, samples);
    // All three sizes fall under the smallest window. Its 63 rows are the last of rows 0 to 99, so
    // the first one kept is 100 - 63 = 37.
    ASSERT_EQ(history.series.size(), 1u);
    EXPECT_EQ(history.series[0].points.size(), 63u);
    EXPECT_EQ(history.series[0].points.front().rss_mb, 37u);
  }
  // A window for 240 samples is longer than the whole file, so the rows are all there and the
  // header adds no point.
  EXPECT_EQ(resource_monitor::read_history_from(log, 240).series[0].points.size(), 100u);
}

}  // namespace
}  // namespace qm
