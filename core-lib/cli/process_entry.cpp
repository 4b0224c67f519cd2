/*
 * Turns a command line into an exit code. A parse that already settled the matter returns its own
 * code; otherwise the environment is prepared before dispatching, so that the command and the
 * processes it starts can see CLAUDE_CONFIG_DIR.
 */
#include "cli/process_entry.hpp"

#include <cstdlib>
#include <filesystem>

namespace qm::process_entry {

void prepare_agent_config_dir() {
  // A variable set to the empty string counts as set and is left alone.
  if (std::getenv("CLAUDE_CONFIG_DIR") != nullptr) return;
  const char* config_dir = std::getenv("QM_CONFIG_DIR");
  if (config_dir == nullptr) return;
  std::filesystem::path claude = std::filesystem::path(config_dir) / "claude";
  std::error_code ec;
  if (std::filesystem::is_directory(claude, ec) && !ec) {
    ::setenv("CLAUDE_CONFIG_DIR", claude.c_str(), 1);
  }
}

int run(int argc, const char* const* argv, const Dispatcher& dispatch, std::ostream& err) {
  auto parsed = cli::parse_args(argc, argv);
  if (auto* exit = std::get_if<cli::ParseExit>(&parsed)) return exit->code;
  prepare_agent_config_dir();
  auto outcome = dispatch(std::get<cli::CommandLine>(std::move(parsed)));
  if (!outcome) {
    err << "Error: " << outcome.error().display() << "\n" << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace qm::process_entry
