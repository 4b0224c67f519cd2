#include "cli/cli.hpp"

#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "base/log.hpp"

namespace qm::cli {
namespace {

// Subcommands register here as they are built.
void define(CLI::App& app, CommandLine& out) {
  app.require_subcommand(0, 1);
  app.set_version_flag("-V,--version", std::string(QM_VERSION));

  auto* daemon = app.add_subcommand(
      "daemon",
      "Run as a background daemon: index registry, watch for file changes, run dreamer sessions. Does not start the "
      "GUI — for headless servers or background processing. Exposes an HTTP API for status, progress (SSE), and "
      "control");
  daemon->add_flag(
      "--once", out.daemon.once,
      "Run once (index + generate entities) then exit, instead of watching continuously");
  daemon
      ->add_option(
          "--port", out.daemon.port,
          "Port of the HTTP API on 127.0.0.1; 0 picks the default (21436, or one the system assigns when "
          "QM_CONFIG_DIR is set)")
      ->default_val(0);
  daemon->add_flag(
      "--force-migrate", out.daemon.force_migrate,
      "Run a pending vault-layout migration at once with defaults instead of holding the workers");
  daemon->add_option(
      "--idle-shutdown", out.daemon.idle_shutdown,
      "Self-reap after N seconds of being idle: no jobs in-flight/queued AND no `/progress` SSE "
      "subscribers. For ephemeral CLI-spawned daemons — an app that adopts the daemon opens a "
      "persistent SSE subscription, which keeps it alive. Omit to never self-reap (the default for "
      "app-spawned daemons)");
}

// The help text of the command line.
std::string help_text() {
  CLI::App app{"Quillmere life-archive daemon", "quillmere"};
  CommandLine unused;
  define(app, unused);
  return app.help();
}

}  // namespace

std::variant<CommandLine, ParseExit> parse_args(int argc, const char* const* argv) {
  CLI::App app{"Quillmere life-archive daemon", "quillmere"};
  CommandLine out;
  define(app, out);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    return ParseExit{0};
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All) << std::flush;
    return ParseExit{0};
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n" << std::flush;
    return ParseExit{0};
  } catch (const CLI::ParseError& e) {
    std::cerr << "error: " << e.what() << "\n\n" << app.help() << std::flush;
    return ParseExit{2};
  }
  for (const auto* sub : app.get_subcommands())
    out.subcommand = sub->get_name();
  return out;
}

Status run_command(CommandLine command_line) {
  log::init();
  if (!command_line.subcommand) {
    std::cout << help_text() << std::flush;
    return {};
  }
  if (*command_line.subcommand == "daemon") return lifecycle::run_daemon(command_line.daemon);
  return fail("unknown subcommand `{}`", *command_line.subcommand);
}

}  // namespace qm::cli
