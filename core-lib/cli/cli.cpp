/*
 * Turns the process's arguments into a CommandLine and runs the subcommand it names. define()
 * binds each option to a field of a CommandLine, parse_args() lets CLI11 fill those fields or
 * prints help, version or an error and answers an exit code, and run_command() picks the handler
 * by the subcommand's name. The names in define() and the strings compared in run_command() must
 * therefore stay the same. Words after `tool` take another way: they are copied out before CLI11
 * sees them.
 */
#include "cli/cli.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <iostream>

#include <CLI/CLI.hpp>

#include "base/log.hpp"
#include "cli/agent_commands.hpp"
#include "cli/mcp_commands.hpp"
#include "integrations/geocode.hpp"

namespace qm::cli {
namespace {

constexpr std::string_view kDescription = "Quillmere life-archive daemon";
// The name usage lines give when the process was started without one.
constexpr std::string_view kFallbackProgramName = "quillmere_daemon";

// Subcommands register here as they are built.
void define(CLI::App& app, CommandLine& out) {
  // None or one subcommand is accepted. With none, parsing succeeds and run_command() prints the
  // help.
  app.require_subcommand(0, 1);
  // The flag makes CLI11 throw CallForVersion, which parse_args() catches to print the text.
  app.set_version_flag("-V,--version", std::string(QM_VERSION));

  auto* transcribe = app.add_subcommand(
      "transcribe", "Transcribe audio or video file (M4A, WAV, MP3, MOV, MP4, etc.)");
  transcribe->add_option("input", out.transcribe.input, "Path to audio or video file")
      ->required()
      ->type_name("FILE");
  transcribe->add_option("-o,--output", out.transcribe.output, "Output file (default: stdout)")
      ->type_name("FILE");
  // default_val does two things: it shows the value in the help and stores it in the bound field
  // as soon as this line runs. The field is therefore filled even when the option is not given.
  transcribe
      ->add_option("-l,--language", out.transcribe.language, "Language code (e.g., en, sv, auto)")
      ->type_name("LANGUAGE")
      ->default_val(std::string(transcribe_command::kAutoLanguage));
  transcribe->add_flag("-t,--translate", out.transcribe.translate, "Translate to English");
  transcribe
      ->add_option("-m,--model", out.transcribe.model,
                   "Whisper model variant (tiny, base, small, medium, large-v3, large-v3-turbo)")
      ->type_name("MODEL")
      ->default_val(std::string(transcribe_command::kDefaultModel));
  transcribe->add_flag(
      "--text-only", out.transcribe.text_only,
      "Print the transcript only — run whisper in-process and do NOT import the media + transcript into your library. The default (without this flag) routes through the daemon so the recording lands in your registry and shows progress in the app");

  auto* export_progress =
      app.add_subcommand("export-progress", "Export Progress Through Time data to JSON for debugging");
  export_progress
      ->add_option("path", out.export_progress.path, "Path to Quillmere folder (uses config if not provided)")
      ->type_name("PATH");
  export_progress->add_option("-o,--output", out.export_progress.output, "Output JSON file path")
      ->required()
      ->type_name("FILE");
  // The delimiter splits "photos,journal" into two entries. default_str, unlike default_val,
  // changes only the help text; without the option the field keeps what CommandLine started with.
  export_progress
      ->add_option("-a,--assets", out.export_progress.assets, "Asset types to include (photos, voicememos, journal)")
      ->delimiter(',')
      ->type_name("ASSETS")
      ->default_str("photos,voicememos,journal");

  auto* parse_logs = app.add_subcommand(
      "parse-time-logs", "Parse all time log source files and generate data.json files");
  parse_logs->add_option("path", out.parse_time_logs.path,
                         "Path to Quillmere folder (uses config if not provided)")
      ->type_name("PATH");
  parse_logs->add_flag("-f,--force", out.parse_time_logs.force,
                       "Force re-parse all files (ignore hash cache)");

  app.add_subcommand("mcp-server",
                     "Start MCP (Model Context Protocol) server for Claude Code integration");
  auto* tool = app.add_subcommand(
      "tool",
      "Call one of the app's tools — the same ones the MCP server offers.\n\n"
      "  tool                       list every tool\n"
      "  tool help <name>           what it does and the arguments it takes\n"
      "  tool <name> key=value …    call it\n"
      "  tool <name> @args.json     call it with a JSON object from a file (for prose)\n"
      "  tool <name> '{\"k\": \"v\"}'   or one JSON object; `-` reads one from stdin\n\n"
      "This is how agent sessions in a vault use the app: vaults carry no MCP config, so no session pays for a server and its schemas up front.");
  (void)tool;  // its words are taken before parsing (parse_args)

  auto* geocode = app.add_subcommand(
      "geocode-batch",
      "Reverse-geocode a JSON array of {\"latitude\", \"longitude\"} read from stdin; prints one answer per point");
  geocode->add_option("--pacing-millis", out.geocode_pacing_millis,
                      "Milliseconds between two look-ups (the offline table needs none)");

  app.add_subcommand("never-read-hook",
                     "Claude Code's PreToolUse hook of the home guard: refuses tool calls that open the person's "
                     "protected home folders or change the round-permissions record (input on stdin)");
  // The empty group name hides this subcommand from the help listing, yet it can still be called.
  app.add_subcommand("round-refused-hook",
                     "The unattended round's `PermissionRequest` hook runs this before it prints its deny: it records what the "
                     "round tried, so the app can ask the person on a card whether rounds may do it from now on "
                     "(`services::round_permissions`). Reads the hook's JSON on stdin, writes nothing to stdout, and "
                     "always exits 0: the hook's own `echo` prints the deny whatever happens here")
      ->group("");
  // CLI11 only makes sure that an engine is named. Which names are accepted is decided in
  // run_install_engine(), which answers 2 for another one.
  auto* install_engine = app.add_subcommand("install-engine", "Install an AI engine for this user (only `codex`, with npm)");
  install_engine->add_option("engine", out.install_engine, "The engine to install")->required()->type_name("ENGINE");

  auto* listen = app.add_subcommand(
      "listen",
      "Ask the person to answer by voice, and print what they said. The app opens a small "
      "recording panel showing the prompt; they talk, then press Done. Prints nothing while "
      "waiting, so a background run's output is only the answer. Exit 0 with the transcript, 1 "
      "when they cancelled, 2 when it could not ask or transcribe");
  // The prompt can be given as a plain word or with --prompt. The two go to separate fields, and
  // run_command() joins them, so the plain word wins when both are given.
  listen->add_option("prompt", out.listen.prompt, "What you are asking them, shown on the panel")
      ->option_text("PROMPT");
  listen->add_option("--prompt", out.listen_prompt_option,
                     "What you are asking them, shown on the panel")
      ->option_text("PROMPT");
  listen->add_option("--language", out.listen.language,
                     "Whisper language code (default: detected per recording)")
      ->option_text("LANGUAGE");
  listen->add_option("--max", out.listen.max_minutes,
                     "Stop recording by itself after this many minutes (default: no limit)")
      ->option_text("MINUTES");
  listen->add_flag("--no-keep", out.listen.no_keep,
                   "Throw the recording away once transcribed (default: keep it in the library)");
  listen->add_flag("--json", out.listen.json,
                   "Print the whole request as JSON (state, text, duration, the recording's path)");
  auto* caption = app.add_subcommand(
      "caption", "Generate a caption for an image using the vision language model (via Ollama)");
  caption->add_option("input", out.caption.input, "Path to image file (PNG, JPG, etc.)")
      ->required()
      ->option_text("FILE");
  // The default comes from the field itself, so CaptionArgs stays the one place that holds it and
  // the help shows the same text. The prompt below works the same way.
  caption->add_option("-m,--model", out.caption.model, "VLM model to use")
      ->option_text("MODEL")
      ->default_val(out.caption.model);
  caption->add_option("-p,--prompt", out.caption.prompt, "Custom prompt for the model")
      ->option_text("PROMPT")
      ->default_val(out.caption.prompt);
  auto* stats = app.add_subcommand("stats", "Show registry index statistics (SQLite diagnostic)");
  stats->add_flag("--json", out.stats.json, "Output as JSON instead of human-readable");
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
  // There is no default here, so a missing option leaves the field as CommandLine made it. The
  // check accepts 0 and turns a value such as -5 into a parse error, which ends with exit code 2.
  daemon
      ->add_option(
          "--idle-shutdown", out.daemon.idle_shutdown,
          "Self-reap after N seconds of being idle: no jobs in-flight/queued AND no `/progress` SSE "
          "subscribers. For ephemeral CLI-spawned daemons — an app that adopts the daemon opens a "
          "persistent SSE subscription, which keeps it alive. Omit to never self-reap (the default for "
          "app-spawned daemons)")
      ->check(CLI::NonNegativeNumber);
  // The footer belongs to this subcommand, so it shows in the help of `daemon` and not in the
  // general help.
  daemon->footer(
      "Configuration: config.json in the folder QM_CONFIG_DIR names, else in "
      "$XDG_CONFIG_HOME/Quillmere (~/.config/Quillmere when XDG_CONFIG_HOME is unset).\n"
      "Vault: the folder named by \"quillmere_path\" in config.json; a fresh install creates "
      "~/Quillmere and uses it.\n"
      "Logging: to standard error; QM_LOG sets the levels (\"debug\", \"warn\", "
      "\"info,registry=trace\"; default info).");
}

// The program's name in usage lines: the file name it was called by.
std::string program_name(std::string_view argv0) {
  // "/usr/bin/quillmere_daemon" gives "quillmere_daemon". An empty argv0 or one that ends in a
  // slash has no file name and takes the fallback.
  auto name = std::filesystem::path(argv0).filename().string();
  return name.empty() ? std::string(kFallbackProgramName) : name;
}

// The help text of the command line.
std::string help_text(std::string_view program) {
  CLI::App app{std::string(kDescription), program_name(program)};
  // Nothing is parsed into this object, but define() keeps references to its fields and writes
  // defaults through them, so it has to live as long as app is used.
  CommandLine unused;
  define(app, unused);
  return app.help();
}

// `geocode-batch`: points on stdin, answers on stdout.
Status run_geocode_batch() {
  // The parentheses around the first argument matter: without them the line would declare a
  // function instead of a string.
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto answers = QM_TRY(geocode::answer_batch(input));
  std::cout << answers << "\n" << std::flush;
  return {};
}

}  // namespace

std::variant<CommandLine, ParseExit> parse_args(int argc, const char* const* argv) {
  CLI::App app{std::string(kDescription), program_name(argc > 0 ? argv[0] : "")};
  // define() binds options to this object's fields, so it must exist before the parse and is
  // returned only once parsing has filled it.
  CommandLine out;
  define(app, out);
  // Every word after `tool` is the command's own, hyphens included; only -h
  // or --help right after it asks for the subcommand's help, and a leading
  // "--" passes such a word on.
  if (argc > 1 && std::string_view(argv[1]) == "tool") {
    bool help =
        argc > 2 && (std::string_view(argv[2]) == "-h" || std::string_view(argv[2]) == "--help");
    if (!help) {
      int first = argc > 2 && std::string_view(argv[2]) == "--" ? 3 : 2;
      // The copy must come before argc is cut to 2, because argc marks where the words end.
      out.tool_args.assign(argv + first, argv + argc);
      argc = 2;
    }
  }
  // CLI11's help and version exceptions derive from ParseError, so they have to be caught first;
  // otherwise a request for help would be reported as an error with code 2. Help and version go to
  // standard output with code 0, errors to standard error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // Once a subcommand has been recognised, help() passes the request on to it, so `daemon
    // --help` prints the options of `daemon`.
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
  // get_subcommands() gives those that were parsed. At most one is allowed, so the loop runs once
  // or not at all, and without one the field stays empty.
  for (const auto* sub : app.get_subcommands()) {
    out.subcommand = sub->get_name();
  }
  // Kept as it was given, path included; help_text() cuts it down to the file name.
  if (argc > 0) out.program = argv[0];
  return out;
}

// Each branch returns its handler's status, except for `install-engine` and `listen`. Those two
// have exit codes of their own, which a Status does not carry, and end the process here.
Status run_command(CommandLine command_line) {
  // The tool command logs only warnings unless QM_LOG says otherwise.
  if (command_line.subcommand == "tool" || command_line.subcommand == "listen")
    ::setenv("QM_LOG", "warn", 0);
  // Must follow the setenv above so that the level is in place when logging starts. The last
  // argument there, 0, leaves a QM_LOG that is already set untouched.
  log::init();
  if (!command_line.subcommand) {
    std::cout << help_text(command_line.program) << std::flush;
    return {};
  }
  if (*command_line.subcommand == "daemon") return lifecycle::run_daemon(command_line.daemon);
  if (*command_line.subcommand == "transcribe")
    return transcribe_command::run(command_line.transcribe, std::cout, std::cerr);
  if (*command_line.subcommand == "export-progress")
    return export_progress_command::run(command_line.export_progress, std::cerr);
  if (*command_line.subcommand == "parse-time-logs")
    return parse_time_logs_command::run(command_line.parse_time_logs, std::cerr);
  if (*command_line.subcommand == "mcp-server") return run_mcp_server();
  if (*command_line.subcommand == "geocode-batch") return run_geocode_batch();
  if (*command_line.subcommand == "never-read-hook") return agent_commands::run_never_read_hook(std::cin, std::cout);
  // The result is dropped because it is 0 in every case; a failure has already been told on
  // standard error.
  if (*command_line.subcommand == "round-refused-hook") {
    (void)agent_commands::run_round_refused_hook(std::cin, std::cerr);
    return {};
  }
  // The process ends with the installer's own code, which may be npm's. std::exit does not run the
  // destructors of local objects, so nothing here may depend on them.
  if (*command_line.subcommand == "install-engine")
    std::exit(agent_commands::run_install_engine(command_line.install_engine, std::cout, std::cerr));
  if (*command_line.subcommand == "tool")
    return run_tool_command(command_line.tool_args, command_line.program);
  if (*command_line.subcommand == "caption")
    return caption_command::run(command_line.caption, std::cout, std::cerr);
  if (*command_line.subcommand == "stats") return stats_command::run(command_line.stats, std::cout);
  if (*command_line.subcommand == "listen") {
    auto args = command_line.listen;
    // --prompt counts only when no plain prompt was given. The change is made on a copy of the
    // arguments.
    if (!args.prompt) args.prompt = command_line.listen_prompt_option;
    // A result from listen_command::run becomes the exit code, while an error goes back to the
    // caller as a Status.
    std::exit(QM_TRY(listen_command::run(args, std::cout)));
  }
  // CLI11 turns away names it does not know, so this is reached only when a subcommand is
  // registered in define() but has no branch above.
  return fail("unknown subcommand `{}`", *command_line.subcommand);
}

}  // namespace qm::cli
