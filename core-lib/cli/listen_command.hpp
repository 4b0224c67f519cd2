#pragma once
// The `listen` command: an agent asks the person a question by voice. The
// command asks the vault's daemon to listen, waits while the desktop
// application records the answer and the daemon transcribes it, and prints
// the answer. It prints nothing while it waits (a background run's output
// is the answer alone) and ends the process with its own exit code: 0 with
// the transcript, 1 when the request was cancelled (by the person, or by an
// interrupt of the waiting command), 2 when it could not ask or nothing was
// transcribed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "records/listen_records.hpp"

namespace qm::listen_command {

using listen_records::ListenRequest;

inline constexpr std::string_view kAppName = "Quillmere";
/// An answer longer than this many characters is cut; the whole of it goes
/// to a file.
inline constexpr std::size_t kLongAnswer = 20000;
/// Each call to the daemon may take this long.
inline constexpr std::chrono::seconds kCallLimit{75};

struct ListenArgs {
  std::optional<std::string> prompt;
  std::optional<std::string> language;
  std::optional<std::uint64_t> max_minutes;
  bool no_keep = false;
  bool json = false;
};

/// How the wait reaches the daemon and the clock; the command uses the
/// loopback HTTP client and the steady clock, tests their own.
struct WaitHooks {
  /// POST or GET of a target ("/listen/{id}?wait=10"): the reply's body, or
  /// the transport's error.
  std::function<Result<std::string>(std::string_view method, const std::string& target)> call;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
};

/// Polls the request until it ends. A request still waiting after 30
/// seconds (counted from the start, or from the last reply that reported
/// requests ahead) is cancelled: the application did not open its panel.
/// Failures are the reason texts of the "Lost" line.
Result<ListenRequest> wait_for_answer(const WaitHooks& hooks, const std::string& id);

/// The answer text of a finished request ("Voice answer, 1 min 5 s:\n\n...",
/// "Cancelled: ...", "Not transcribed: ...").
std::string answer_text(const ListenRequest& request);

/// Prints the finished request (the JSON record, or the text answer cut at
/// kLongAnswer characters with the whole of it in
/// `temp_dir`/listen-{id}.txt) and answers the exit code.
Result<int> print_outcome(const ListenRequest& request, bool json,
                          const std::filesystem::path& temp_dir, std::ostream& out);

/// The command; answers its exit code. Errors (the daemon unreachable for
/// the first call, an unreadable reply, an unwritable answer file) go to
/// the dispatcher.
Result<int> run(const ListenArgs& args, std::ostream& out);

}  // namespace qm::listen_command
