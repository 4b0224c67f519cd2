#pragma once
// The process entry of quillmere_daemon: parse, prepare the agents'
// configuration folder, dispatch, and turn the outcome into an exit code.

#include <functional>
#include <ostream>

#include "base/error.hpp"
#include "cli/cli.hpp"

namespace qm::process_entry {

using Dispatcher = std::function<Status(cli::CommandLine)>;

/// Sets CLAUDE_CONFIG_DIR to "$QM_CONFIG_DIR/claude" when that folder exists
/// and CLAUDE_CONFIG_DIR is not set at all.
void prepare_agent_config_dir();

/// Runs the whole entry and answers the exit code: 0 on success, 1 when the
/// dispatcher fails ("Error: " and the chain on `err`), 2 on a usage error.
int run(int argc, const char* const* argv, const Dispatcher& dispatch, std::ostream& err);

}  // namespace qm::process_entry
