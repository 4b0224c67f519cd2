#pragma once
// The daemon program's command line: its definition and the dispatcher.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "cli/caption_command.hpp"
#include "cli/export_progress_command.hpp"
#include "cli/listen_command.hpp"
#include "cli/parse_time_logs_command.hpp"
#include "cli/stats_command.hpp"
#include "cli/transcribe_command.hpp"
#include "daemon/lifecycle.hpp"

namespace qm::cli {

/// The parsed process arguments. No subcommand is a valid command line.
struct CommandLine {
  std::optional<std::string> subcommand;
  lifecycle::DaemonOptions daemon;                // the options of `daemon`
  std::vector<std::string> tool_args;             // the words after `tool`
  transcribe_command::TranscribeArgs transcribe;  // the options of `transcribe`
  std::uint64_t geocode_pacing_millis = 0;        // the option of `geocode-batch`
  std::string install_engine;                     // the ENGINE of `install-engine`
  parse_time_logs_command::ParseTimeLogsArgs parse_time_logs;
  listen_command::ListenArgs listen;                // the options of `listen`
  std::optional<std::string> listen_prompt_option;  // `listen --prompt`
  stats_command::StatsArgs stats;                   // the option of `stats`
  caption_command::CaptionArgs caption;             // the options of `caption`
  export_progress_command::ExportProgressArgs export_progress;  // the options of `export-progress`
  std::string program;                            // the first process argument
};

/// A command line that ends the process before anything runs: help or
/// version (exit 0, text already on stdout) or a usage error (exit 2, error
/// and usage already on stderr).
struct ParseExit {
  int code = 0;
};

/// Parses the process arguments; usage lines name the program by the file
/// name of the first argument.
std::variant<CommandLine, ParseExit> parse_args(int argc, const char* const* argv);

/// Runs the selected subcommand; with none, prints the help text on stdout.
Status run_command(CommandLine command_line);

}  // namespace qm::cli
