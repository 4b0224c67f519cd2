#include "cli/cli.hpp"

#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "base/log.hpp"

namespace qm::cli {
namespace {

// Subcommands register here as they are built.
void define(CLI::App& app) {
  app.require_subcommand(0, 1);
  app.set_version_flag("-V,--version", std::string(QM_VERSION));
}

}  // namespace

std::string help_text() {
  CLI::App app{"Quillmere life-archive daemon", "quillmere"};
  define(app);
  return app.help();
}

std::variant<CommandLine, ParseExit> parse_args(int argc, const char* const* argv) {
  CLI::App app{"Quillmere life-archive daemon", "quillmere"};
  define(app);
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
  CommandLine out;
  for (const auto* sub : app.get_subcommands()) out.subcommand = sub->get_name();
  return out;
}

Status run_command(CommandLine command_line) {
  log::init();
  if (!command_line.subcommand) {
    std::cout << help_text() << std::flush;
    return {};
  }
  return fail("unknown subcommand `{}`", *command_line.subcommand);
}

}  // namespace qm::cli
