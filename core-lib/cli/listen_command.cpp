/*
 * Asks the daemon over loopback HTTP to record a spoken answer, waits for the result and prints
 * it. The command posts the request, then a poller thread repeats long GET calls while the main
 * thread watches for interrupts; the two meet through a promise and an atomic flag. Interrupt
 * signals have to be blocked before that thread starts. The wait reaches the network and the clock
 * only through its hooks. A finished request ends as text or JSON plus an exit code.
 */
#include "cli/listen_command.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "codec/query.hpp"
#include "daemon/daemon_discovery.hpp"
#include "utils/atomic_write.hpp"
#include "utils/http_client.hpp"

namespace qm::listen_command {
namespace fs = std::filesystem;
using listen_records::ListenReply;
using listen_records::ListenState;
using namespace std::chrono_literals;

namespace {

// Ten-second holds last slightly beyond the panel grace, so its end is noticed soon. With holds
// that run their full time, calls start at 0, 10, 20 and 30 s and the last returns near 40 s; a 50
// s hold begun at 30 s would return only near 80 s.
constexpr auto kShortHoldUntil = 35s;
constexpr auto kPanelGrace = 30s;
constexpr auto kSilenceLimit = 120s;
constexpr auto kRetryPause = 2s;
constexpr std::string_view kNoPanel = "the app did not open its recording panel (it may need updating)";
constexpr std::string_view kSessionStopped = "the session stopped waiting";

bool finished(ListenState s) {
  return s == ListenState::Done || s == ListenState::Cancelled || s == ListenState::Failed;
}

std::string cancel_target(const std::string& id, std::string_view reason) {
  return fmt::format("/listen/{}/cancel?{}", id,
                     codec::form_urlencode({{"reason", std::string(reason)}}));
}

/// The length label of a spoken answer: "59 s", "1 min", "2 min 5 s".
std::string length_label(double secs) {
  // Rounds before splitting: 59.4 gives "59 s", 59.6 becomes 60 and gives "1 min", and 125 gives
  // "2 min 5 s". Negative values and NaN fail the comparison and count as 0.
  const auto whole = static_cast<std::uint64_t>(secs > 0 ? std::round(secs) : 0);
  if (whole <= 59) return fmt::format("{} s", whole);
  if (whole % 60 == 0) return fmt::format("{} min", whole / 60);
  return fmt::format("{} min {} s", whole / 60, whole % 60);
}

/// The session that asks: the agent's project folder, else this folder.
std::optional<std::string> session_folder() {
  if (const char* dir = std::getenv("CLAUDE_PROJECT_DIR"); dir && unicode::is_valid_utf8(dir))
    return std::string(dir);
  std::error_code ec;
  auto here = fs::current_path(ec);
  if (ec) return std::nullopt;
  return unicode::path_to_utf8_lossy(here);
}

WaitHooks loopback_hooks(std::uint16_t port) {
  WaitHooks hooks;
  hooks.call = [port](std::string_view method, const std::string& target) -> Result<std::string> {
    // The HTTP status is not looked at here; callers judge the reply by its parsed body. The limit
    // of 75 s leaves room for the longest hold of 50 s.
    auto request = http_client::loopback_request(std::string(method), port, target, kCallLimit);
    auto answer = QM_TRY(http_client::send(std::move(request)));
    return std::move(answer.body);
  };
  hooks.now = [] { return std::chrono::steady_clock::now(); };
  hooks.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return hooks;
}

/// SIGINT and SIGTERM, blocked on every thread of the command so that the
/// main thread takes them with sigtimedwait.
sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

/// This user's own folder in the temporary folder (mode 0700), refused
/// when someone else made it or it is a link.
Result<fs::path> private_folder(const fs::path& temp_dir) {
  const fs::path folder = temp_dir / fmt::format("quillmere-{}", ::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(Error::from_errno(fmt::format("Failed to create {}", folder.string()), errno));
  // lstat does not follow a link, so a link fails the directory test. Permission bits for group or
  // others also refuse the folder: 0755 & 077 is 055, not zero.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return fail("{} is not a private folder of this user", folder.string());
  return folder;
}

}  // namespace

Result<ListenRequest> wait_for_answer(const WaitHooks& hooks, const std::string& id) {
  auto since = hooks.now();
  std::optional<std::chrono::steady_clock::time_point> first_failure;
  std::optional<ListenRequest> last_seen;
  while (true) {
    const bool short_hold = hooks.now() - since < kShortHoldUntil;
    auto body = hooks.call("GET", fmt::format("/listen/{}?wait={}", id, short_hold ? 10 : 50));
    if (!body) {
      // Marks the start of an unbroken run of failures. A readable reply clears it, so the two
      // minutes measure continuous silence and not failures spread over a long wait.
      if (!first_failure) first_failure = hooks.now();
      if (hooks.now() - *first_failure > kSilenceLimit)
        return fail(
            fmt::format("it has not answered for two minutes ({})", body.error().display()));
      hooks.pause(kRetryPause);
      continue;
    }
    auto reply = codec::from_json<ListenReply>(*body);
    if (!reply)
      return fail(fmt::format("an unreadable reply ({})", reply.error().display()));
    first_failure.reset();
    // Time spent queued behind other requests does not count towards the panel grace. Moving this
    // start time also brings back the short holds.
    if (reply->ahead > 0) since = hooks.now();
    if (!reply->request)
      return fail(
          fmt::format("it no longer knows this request ({}); it may have restarted",
                      reply->error.value_or("")));
    last_seen = *reply->request;
    if (finished(last_seen->state)) return *last_seen;
    // Only the Waiting state is subject to the grace; once the request has moved to another
    // unfinished state, this loop sets no limit on its length.
    if (last_seen->state == ListenState::Waiting && hooks.now() - since > kPanelGrace) {
      auto cancelled = hooks.call("POST", cancel_target(id, kNoPanel));
      if (!cancelled) return fail(cancelled.error().display());
      auto cancel_reply = codec::from_json<ListenReply>(*cancelled);
      if (!cancel_reply) return fail(cancel_reply.error().display());
      // The request may have ended before the cancel arrived, so a finished state in the reply is
      // kept. A record still unfinished, or the last seen one when the reply has none, becomes
      // Failed, so the caller gets an ended request.
      ListenRequest ended = cancel_reply->request.value_or(*last_seen);
      if (!finished(ended.state)) ended.state = ListenState::Failed;
      return ended;
    }
  }
}

std::string answer_text(const ListenRequest& request) {
  switch (request.state) {
    case ListenState::Done: {
      std::string heading =
          request.duration_secs
              ? fmt::format("Voice answer, {}:", length_label(*request.duration_secs))
              : std::string("Voice answer:");
      // Whitespace alone counts as no answer, yet the state stays Done and the exit code 0.
      std::string words(unicode::trim_white_space(request.text.value_or("")));
      if (words.empty()) return heading + " (nothing was heard)";
      return heading + "\n\n" + words;
    }
    case ListenState::Cancelled:
      return fmt::format("Cancelled: {}, so nothing was said.",
                         request.reason.value_or("the person cancelled"));
    default:
      return fmt::format("Not transcribed: {}.", request.reason.value_or("it failed"));
  }
}

Result<int> print_outcome(const ListenRequest& request, bool json, const fs::path& temp_dir,
                          std::ostream& out) {
  const int code = request.state == ListenState::Done        ? 0
                   : request.state == ListenState::Cancelled ? 1
                                                             : 2;
  if (json) {
    out << codec::to_json(request, codec::JsonStyle::Pretty) << "\n" << std::flush;
    return code;
  }
  std::string text = answer_text(request);
  // Counts Unicode scalars, not bytes, and includes the heading. Exactly 20000 is printed whole.
  // The file is written before the cut text is printed, so a failed write prints nothing.
  if (unicode::scalar_count(text) > kLongAnswer) {
    const fs::path folder = QM_TRY(private_folder(temp_dir));
    const fs::path file = folder / fmt::format("listen-{}.txt", request.id);
    atomic_write::WriteOptions options;
    options.mode = 0600;
    QM_TRY_CTX(atomic_write::write_file_atomic(file, text, options),
               "Failed to write the whole answer to {}", file.string());
    text = fmt::format("{}\n\n[The answer is longer than this. Read all of it from {}]",
                       unicode::first_scalars(text, kLongAnswer), unicode::path_to_utf8_lossy(file));
  }
  out << text << "\n" << std::flush;
  return code;
}

Result<int> run(const ListenArgs& args, std::ostream& out) {
  // Taken by the main thread alone: every thread started from here on
  // inherits the mask.
  const sigset_t signals = interrupt_signals();
  // Blocked signals stay pending: an interrupt during the port lookup or the first call takes
  // effect when the loop below collects it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto port = daemon_discovery::find_daemon_port_blocking();
  if (!port) {
    out << fmt::format(
               "{} is not ready, so nothing was recorded. Open it, finish its first run if it "
               "asks, and try again.\n",
               kAppName)
        << std::flush;
    return 2;
  }
  const WaitHooks hooks = loopback_hooks(*port);
  nlohmann::ordered_json body;
  // Absent options are sent as null, so their keys are still present in the body.
  body["prompt"] = args.prompt ? nlohmann::ordered_json(*args.prompt) : nullptr;
  auto session = session_folder();
  body["session"] = session ? nlohmann::ordered_json(*session) : nullptr;
  body["language"] = args.language ? nlohmann::ordered_json(*args.language) : nullptr;
  body["keep"] = !args.no_keep;
  body["max_minutes"] = args.max_minutes ? nlohmann::ordered_json(*args.max_minutes) : nullptr;
  auto request = http_client::loopback_request("POST", *port, "/listen", kCallLimit);
  request.body = codec::write_json_document(body);
  request.content_type = "application/json";
  auto created = QM_TRY_CTX(http_client::send(std::move(request)), "Failed to ask the daemon to listen");
  auto reply = QM_TRY_CTX(codec::from_json<ListenReply>(created.body),
                          "Failed to read the daemon's answer");
  if (!reply.ok || !reply.request) {
    out << fmt::format("Could not ask {} to listen: {}\n", kAppName, reply.error.value_or(""))
        << std::flush;
    return 2;
  }
  const std::string id = reply.request->id;

  // The poller borrows these locals by reference, so it must be joined before they go away. The
  // flag is set after the promise, so once the loop sees it the result is ready.
  std::atomic<bool> answered{false};
  std::promise<Result<ListenRequest>> promise;
  auto outcome = promise.get_future();
  std::thread poller([&] {
    promise.set_value(wait_for_answer(hooks, id));
    answered = true;
  });
  while (!answered) {
    timespec tick{0, 200'000'000};
    // A negative result is normally the 200 ms timeout, after which the loop looks at the flag
    // again.
    if (sigtimedwait(&signals, nullptr, &tick) < 0) continue;
    (void)hooks.call("POST", cancel_target(id, kSessionStopped));
    // _Exit runs no destructors and need not flush streams, hence the explicit flush here.
    out << "Cancelled: the session stopped waiting, so nothing was recorded.\n" << std::flush;
    // The poll may sit in a long hold for up to a minute: the process ends
    // without waiting for it.
    std::_Exit(1);
  }
  poller.join();
  auto ended = outcome.get();
  if (!ended) {
    out << fmt::format("Lost {} while waiting for the answer: {}\n", kAppName, ended.error().message())
        << std::flush;
    return 2;
  }
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return print_outcome(*ended, args.json, temp, out);
}

}  // namespace qm::listen_command
