#pragma once
// What the benchmarks that drive agent stand-ins in tmux share: a private
// folder and tmux server that go with the process, and a counting wrapper in
// front of tmux, first on PATH with the stand-ins, that counts the tmux
// processes a run starts.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "integrations/tmux.hpp"
#include "utils/agent_lookup.hpp"

namespace qm::bench {

struct TmuxWorld {
  std::filesystem::path root;
  std::filesystem::path count_file;
  std::string program;
  std::vector<std::string> names;
  TmuxWorld() = default;
  TmuxWorld(TmuxWorld&&) = default;
  ~TmuxWorld() {
    if (root.empty()) return;
    if (!program.empty()) (void)tmux::run(program, {"kill-server"});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

/// Writes the counting wrapper into `w.root`/bin and puts that folder and
/// the stand-ins' folder first on PATH.
inline void put_counting_tmux_first(TmuxWorld& w, const std::string& standin_dir) {
  const auto real = agent_lookup::which("tmux");
  w.count_file = w.root / "tmux-runs";
  const auto wrapper = w.root / "bin" / "tmux";
  std::filesystem::create_directories(wrapper.parent_path());
  std::ofstream(wrapper) << "#!/bin/sh\necho x >> '" << w.count_file.string() << "'\nexec '" << real.value_or("tmux")
                         << "' \"$@\"\n";
  ::chmod(wrapper.c_str(), 0755);
  const std::string path = (w.root / "bin").string() + ":" + standin_dir + ":" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
}

/// The tmux processes started since the wrapper was written.
inline std::size_t tmux_runs(const TmuxWorld& w) {
  std::ifstream in(w.count_file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace qm::bench
