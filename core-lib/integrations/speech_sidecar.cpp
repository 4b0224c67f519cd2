/*
 * Starts the sidecar program, loads a model into it and sends it audio over local HTTP, turning
 * the streamed answer into events. spawn waits for one JSON line on the child's standard output,
 * which carries the port; only then do two reader threads take over the pipes. load_model and
 * transcribe use that port, and load_model has to succeed before a transcription has a model to
 * work with. The stderr reader fills a capture shared with the process object, from which error
 * texts and the detected language are taken. One mutex guards the child handle, another the
 * capture.
 */
#include "integrations/speech_sidecar.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "utils/bundled_programs.hpp"

namespace qm::speech_sidecar {
namespace fs = std::filesystem;

namespace {

// The JSON body of the model-load request. The two optional members are left out of the JSON when
// unset, as the field list below says.
struct LoadModelBody {
  std::string path;
  std::optional<std::int32_t> gpu_device;
  std::optional<bool> no_gpu;
};

}  // namespace
}  // namespace qm::speech_sidecar

// The specialization has to stand outside qm::speech_sidecar and before load_model uses it, which
// is why that namespace is closed above and opened again below.
template <>
struct qm::codec::Describe<qm::speech_sidecar::LoadModelBody> {
  using S = qm::speech_sidecar::LoadModelBody;
  static constexpr std::string_view name = "LoadModelBody";
  static constexpr auto fields =
      std::make_tuple(field("path", &S::path), field("gpu_device", &S::gpu_device).skip_if_none(),
                      field("no_gpu", &S::no_gpu).skip_if_none());
};

namespace qm::speech_sidecar {
namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;
constexpr std::size_t kCaptureLimit = 8192;
constexpr std::size_t kFailedStartStderrLimit = 4096;
// The error text at the end of load_model spells out this number, so the two change together.
constexpr int kLoadAttempts = 3;
constexpr std::string_view kLanguageMarker = "auto-detected language:";

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("speech_sidecar");
  return l;
}

// Cuts a text at `limit` bytes without splitting a character.
std::string head_of(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to where that
  // character starts. With a limit of 4096 and a three-byte character starting at byte 4095, the
  // text is cut to 4095 bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
  return text;
}

std::string with_stderr(std::string message, const std::string& captured) {
  if (!captured.empty()) message += fmt::format("\n\nvocari stderr: {}", captured);
  return message;
}

// Reads everything left on a pipe; blocks until the writer closes it.
std::string drain(int fd) {
  std::string out;
  char buf[kReadBuffer];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // End of file and a read error other than an interrupt both end here, so what was read so
      // far is returned without an error.
      return out;
    }
  }
}

// Calls `on_line` for each line of the pipe until it closes or `stop`
// fires; owns the fd.
template <class OnLine>
void read_lines(int fd, std::string pending, const std::stop_token& stop, OnLine on_line) {
  char buf[kReadBuffer];
  for (;;) {
    std::size_t newline;
    // Lines already in `pending` are handed out before the first read, since the bytes passed in
    // may hold whole lines and the pipe may stay silent after them.
    while ((newline = pending.find('\n')) != std::string::npos) {
      // The line keeps its newline and points into `pending`, which the next statement changes, so
      // on_line must copy whatever it wants to keep.
      on_line(std::string_view(pending).substr(0, newline + 1));
      pending.erase(0, newline + 1);
    }
    auto n = process::read_until_stop(fd, buf, sizeof buf, stop);
    if (n == 0) break;
    pending.append(buf, n);
  }
  // A last line without a newline is still delivered.
  if (!pending.empty()) on_line(pending);
  ::close(fd);
}

// Goes on reading standard output after the ready line. If nobody read it, the pipe would fill up
// and the sidecar would block on its next write. `already_read` holds the bytes that arrived
// together with the ready line.
std::jthread start_stdout_reader(int fd, std::string already_read) {
  return std::jthread([fd, rest = std::move(already_read)](std::stop_token stop) mutable {
    read_lines(fd, std::move(rest), stop, [](std::string_view line) {
      logger()->trace("vocari stdout: {}", unicode::trim_white_space(unicode::to_utf8_lossy(line)));
    });
  });
}

// The thread holds its own share of the capture, so the text outlives whichever of the thread and
// the process object goes first.
std::jthread start_stderr_reader(int fd, std::shared_ptr<StderrCapture> capture) {
  return std::jthread([fd, capture = std::move(capture)](std::stop_token stop) {
    read_lines(fd, std::string(), stop, [&](std::string_view line) {
      std::string text = unicode::to_utf8_lossy(line);
      logger()->debug("vocari stderr: {}", unicode::trim_white_space(text));
      std::lock_guard lock(capture->mutex);
      // The size is checked before the append and the line is added whole, so the text can end up
      // longer than the limit by part of a line. After that, lines are still logged but no longer
      // kept until note_detected_language empties the capture.
      if (capture->text.size() < kCaptureLimit) capture->text += text;
    });
  });
}

enum class FirstLine { Read, Closed, TimedOut, Failed };

// Reads up to the first newline; what follows it stays in `rest`.
FirstLine read_first_line(int fd, std::chrono::milliseconds limit, std::string& line,
                          std::string& rest, std::string& failure) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string buffer;
  char buf[kReadBuffer];
  for (;;) {
    if (auto newline = buffer.find('\n'); newline != std::string::npos) {
      line = buffer.substr(0, newline + 1);
      rest = buffer.substr(newline + 1);
      return FirstLine::Read;
    }
    // The time left is worked out anew on each pass, so output that trickles in without a newline
    // cannot stretch the limit: with 5000 ms allowed and a piece arriving after 3000 ms, the next
    // wait is at most 2000 ms. Less than one whole millisecond left counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return FirstLine::TimedOut;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = std::strerror(errno);
      return FirstLine::Failed;
    }
    // A poll that ran out goes round once more, and the check of the time left above returns
    // TimedOut.
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = std::strerror(errno);
      return FirstLine::Failed;
    }
    if (n == 0) {
      line = buffer;  // closed before a newline: whatever came is the line
      return FirstLine::Closed;
    }
    buffer.append(buf, static_cast<std::size_t>(n));
  }
}

// Ends a failed start and adds the child's stderr to the message. The kill comes first because
// drain blocks until the writing end of the pipe is closed; with a living child it could wait
// forever. Output that is not valid UTF-8 is dropped whole, as head_of relies on well-formed
// characters.
std::string ready_failure(process::Child& child, std::string message) {
  (void)child.kill();
  std::string collected;
  if (child.stderr_fd() >= 0) {
    std::string raw = drain(child.stderr_fd());
    collected = unicode::is_valid_utf8(raw) ? head_of(std::move(raw), kFailedStartStderrLimit)
                                            : std::string();
  }
  return with_stderr(std::move(message), std::string(unicode::trim_white_space(collected)));
}

}  // namespace

SidecarProcess::SidecarProcess(process::Child child, std::shared_ptr<StderrCapture> capture,
                               std::uint16_t port, bool no_gpu, std::vector<std::jthread> readers)
    : child_(std::move(child)),
      capture_(std::move(capture)),
      port_(port),
      no_gpu_(no_gpu),
      readers_(std::move(readers)) {}

// Killing before joining lets the readers see the end of the output. The capture and the child
// handle still exist during the join, since members are destroyed only after this body has run.
SidecarProcess::~SidecarProcess() {
  kill_process(*this);
  // The output ends with the process; the readers are stopped and joined.
  readers_.clear();
}

Result<fs::path> find_bundled_program() {
  const fs::path folder = QM_TRY(bundled_programs::executable_dir());
  if (auto found = bundled_programs::find_executable_in_dir(folder, "vocari")) {
    logger()->info("Using bundled vocari from: {}", *found);
    return fs::path(*found);
  }
  logger()->error("Bundled vocari not found beside the executable in {}", folder.string());
  return fail("Bundled vocari not found beside the executable in {}", folder.string());
}

// Starts the program and blocks until its ready line has been read and parsed, for at most the
// ready timeout. Failures after the start, up to the parsing of that line, go through
// ready_failure, so the child is killed and its stderr is quoted.
Result<std::unique_ptr<SidecarProcess>> spawn(const fs::path& program,
                                              const SpawnOptions& options) {
  logger()->info("Spawning vocari at {} (no_gpu={})", program.string(), options.no_gpu);
  process::SpawnOptions spawn_options;
  spawn_options.stdin_mode = process::Stdio::Inherit;
  spawn_options.stdout_mode = process::Stdio::Pipe;
  spawn_options.stderr_mode = process::Stdio::Pipe;
  if (options.ffmpeg) {
    logger()->info("Setting VOCARI_FFMPEG_PATH={}", options.ffmpeg->string());
    spawn_options.env.set["VOCARI_FFMPEG_PATH"] = options.ffmpeg->string();
  }
  // The child leads a process group of its own: stopping it stops whatever it
  // started, and the handle stops it when the engine lets go of it.
  auto started = process::spawn(program.string(), {"serve", "--port", "0"}, spawn_options);
  if (!started)
    return fail("Failed to spawn vocari binary at {}: {}", program.string(),
                started.error().display());
  process::Child child = std::move(*started);
  if (child.stdout_fd() < 0) return fail("Failed to get vocari stdout");

  std::string line, rest, failure;
  switch (read_first_line(child.stdout_fd(), options.ready_timeout, line, rest, failure)) {
    case FirstLine::Failed:
      return fail(
          ready_failure(child, fmt::format("Failed to read vocari ready signal: {}", failure)));
    case FirstLine::TimedOut:
      return fail(ready_failure(
          child,
          fmt::format(
              "Failed to read vocari ready signal: no line within {}s",
              std::chrono::duration_cast<std::chrono::seconds>(options.ready_timeout).count())));
    case FirstLine::Read:
    // A pipe closed before a newline is not an error yet, because the text may still be a complete
    // signal. If the program died without a word, the empty line fails to parse below and the
    // error then carries its stderr.
    case FirstLine::Closed:
      break;
  }
  if (!unicode::is_valid_utf8(line))
    return fail(ready_failure(
        child, "Failed to read vocari ready signal: stream did not contain valid UTF-8"));
  // Port 0 on the command line leaves the choice of port to the sidecar, so this line is where its
  // real port is learned.
  auto ready = codec::from_json<ReadySignal>(unicode::trim_white_space(line));
  if (!ready)
    return fail(ready_failure(
        child, fmt::format("Failed to parse vocari ready signal: {}", ready.error().display())));
  logger()->info("Vocari ready on port {}", ready->port);

  auto capture = std::make_shared<StderrCapture>();
  std::vector<std::jthread> readers;
  // read_lines closes the descriptor it is given, while the original stays with the child handle,
  // so each reader gets a duplicate. The close-on-exec flag keeps the duplicates out of programs
  // started later.
  int out_fd = ::fcntl(child.stdout_fd(), F_DUPFD_CLOEXEC, 0);
  if (out_fd >= 0) readers.push_back(start_stdout_reader(out_fd, std::move(rest)));
  if (child.stderr_fd() >= 0) {
    int err_fd = ::fcntl(child.stderr_fd(), F_DUPFD_CLOEXEC, 0);
    if (err_fd >= 0) readers.push_back(start_stderr_reader(err_fd, capture));
  }
  return std::make_unique<SidecarProcess>(std::move(child), std::move(capture), ready->port,
                                          options.no_gpu, std::move(readers));
}

// Asks the sidecar to load the model and blocks until it answers. Only a request that got no
// answer is repeated; an answer outside 200 to 299 is the sidecar's own verdict and is returned at
// once with its body.
Status load_model(SidecarProcess& process, const fs::path& model_path,
                  std::optional<std::int32_t> gpu_device) {
  LoadModelBody body{model_path.string(), gpu_device,
                     process.no_gpu() ? std::optional<bool>(true) : std::nullopt};
  http_client::Request request;
  request.method = "POST";
  request.url = base_url(process) + "/v1/models/load";
  request.body = codec::to_json(body);
  request.content_type = "application/json";
  std::string last_error;
  for (int attempt = 1; attempt <= kLoadAttempts; ++attempt) {
    if (attempt > 1) {
      // There is no point in waiting for a sidecar that has exited, and its stderr explains the
      // failure better than another connection error would.
      if (!is_running(process))
        return fail(
            with_stderr("Vocari process died during model loading", captured_stderr(process)));
      logger()->info("Retrying load_model (attempt {})", attempt);
      // The pause doubles with each attempt: a base of 100 ms gives 200 ms before the second
      // attempt and 400 ms before the third. It blocks the calling thread.
      std::this_thread::sleep_for(process.load_retry_base * (1 << (attempt - 1)));
    }
    auto answer = http_client::send(request);
    if (!answer) {
      last_error = answer.error().display();
      continue;
    }
    if (answer->status >= 200 && answer->status <= 299) {
      logger()->info("Vocari model loaded: {}", model_path.string());
      return {};
    }
    return fail("Vocari load_model failed: {}", answer->body);
  }
  return fail(with_stderr(
      fmt::format("Failed to send load_model request to vocari after 3 attempts: {}", last_error),
      captured_stderr(process)));
}

// Blank lines and lines that do not parse both give no event, so one bad line is logged and
// skipped without ending the stream.
std::optional<SpeechSidecarEvent> parse_event_line(std::string_view raw) {
  std::string text = unicode::to_utf8_lossy(raw);
  std::string_view line = text;
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = unicode::trim_white_space(line);
  if (line.empty()) return std::nullopt;
  auto event = codec::from_json<SpeechSidecarEvent>(line);
  if (!event) {
    logger()->warn("Failed to parse vocari event: {} (line: {})", event.error().display(), line);
    return std::nullopt;
  }
  return std::move(*event);
}

EventStream::EventStream(http_client::BodyStream body) : body_(std::move(body)) {}

void EventStream::take_line(std::string_view line) {
  if (auto event = parse_event_line(line)) parsed_.push_back(std::move(*event));
}

// Returns one item per call and waits for the body only when no parsed event is left over. The
// limit covers the whole call, so chunks that bring no complete event do not extend it.
StreamItem EventStream::next(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Parsed events go out before `ended_` is looked at; otherwise events from the last piece of
    // the body would be lost behind the End item.
    if (!parsed_.empty()) {
      StreamItem item{StreamItem::Kind::Event, std::move(parsed_.front()), {}};
      parsed_.pop_front();
      return item;
    }
    if (ended_) return {StreamItem::Kind::End, {}, {}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // With the time used up, the body is still asked once with a wait of zero.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    auto piece = body_.next(left);
    switch (piece.kind) {
      case http_client::BodyPiece::Kind::TimedOut:
        // A timeout leaves `ended_` and the unfinished line untouched, so the caller may call next
        // again and the stream continues where it was.
        return {StreamItem::Kind::TimedOut, {}, {}};
      case http_client::BodyPiece::Kind::Failed:
        // The error is reported once; later calls return End.
        ended_ = true;
        return {StreamItem::Kind::Error,
                {},
                fmt::format("Error reading vocari stream chunk: {}", piece.data)};
      case http_client::BodyPiece::Kind::End:
        ended_ = true;
        // The last line may lack its newline, so it is parsed here. The loop then goes round and
        // returns its event, or End if it gave none.
        if (!partial_line_.empty()) take_line(std::exchange(partial_line_, {}));
        break;
      case http_client::BodyPiece::Kind::Chunk: {
        partial_line_ += piece.data;
        std::size_t start = 0, newline;
        // A chunk can hold several lines or stop in the middle of one. After a chunk with one full
        // line and the first half of another, the first becomes an event and the half stays in
        // `partial_line_` until the next chunk completes it.
        while ((newline = partial_line_.find('\n', start)) != std::string::npos) {
          take_line(std::string_view(partial_line_).substr(start, newline - start + 1));
          start = newline + 1;
        }
        // The used lines are removed in one go after the loop, because `start` counts from the
        // beginning of the unchanged text.
        partial_line_.erase(0, start);
        break;
      }
    }
  }
}

// Sends the audio file as a multipart form and returns as soon as the sidecar has accepted it; the
// events are then pulled with EventStream::next. Optional settings that are absent or empty are
// not sent, which leaves the choice to the sidecar.
Result<EventStream> transcribe(SidecarProcess& process, const TranscribeRequest& request) {
  {
    // Opening the file here gives an unreadable recording its own error text before a request is
    // made. The probe closes at the end of the block.
    std::ifstream probe(request.audio_path, std::ios::binary);
    if (!probe) return fail("Failed to open audio file: {}", std::strerror(errno));
  }
  std::error_code ec;
  (void)fs::file_size(request.audio_path, ec);
  if (ec) return fail("Failed to read file metadata: {}", ec.message());

  http_client::Request http;
  http.method = "POST";
  http.url = base_url(process) + "/v1/audio/transcriptions";
  auto text_part = [&](std::string name, std::string value) {
    http.form.push_back({std::move(name), std::move(value), std::nullopt, {}, {}});
  };
  http.form.push_back({"file",
                       {},
                       request.audio_path,
                       unicode::path_to_utf8_lossy(request.audio_path.filename()),
                       "application/octet-stream"});
  text_part("stream", "true");
  if (request.language && !request.language->empty()) text_part("language", *request.language);
  if (request.translate) text_part("translate", "true");
  if (request.n_threads && *request.n_threads >= 1)
    text_part("n_threads", std::to_string(*request.n_threads));
  // A beam size of at least 1 also has to name the beam search strategy; with none or 0, neither
  // part is sent.
  if (request.beam_size && *request.beam_size >= 1) {
    text_part("beam_size", std::to_string(*request.beam_size));
    text_part("sampling_strategy", "beam_search");
  }
  if (request.prompt && !request.prompt->empty()) text_part("prompt", *request.prompt);
  if (request.enhance_audio.value_or(false)) text_part("enhance_audio", "true");

  auto body = http_client::BodyStream::open(std::move(http));
  if (!body) return fail("Failed to send transcribe request to vocari: {}", body.error().display());
  // On a refusal the body holds the reason and not events, so it is read to its end and becomes
  // the error text.
  if (body->status() < 200 || body->status() > 299)
    return fail("Vocari transcribe failed: {}", body->read_rest());
  return EventStream(std::move(*body));
}

bool is_running(SidecarProcess& process) {
  std::lock_guard lock(process.child_mutex_);
  auto status = process.child_.try_wait();
  // Running means that the check worked and found no exit status; a check that itself fails counts
  // as not running.
  return status && !status->has_value();
}

// Takes the same lock as is_running, so the handle is not polled and killed at the same moment. A
// negative pid means there is no process to stop.
void kill_process(SidecarProcess& process) {
  std::lock_guard lock(process.child_mutex_);
  if (process.child_.pid() < 0) return;
  logger()->debug("Killing vocari process");
  (void)process.child_.kill();
}

std::string base_url(const SidecarProcess& process) {
  return fmt::format("http://127.0.0.1:{}", process.port());
}

// Returns a copy and leaves the capture as it is, unlike note_detected_language, which empties it.
std::string captured_stderr(SidecarProcess& process) {
  std::lock_guard lock(process.capture_->mutex);
  return std::string(unicode::trim_white_space(process.capture_->text));
}

// Returns the first word after the marker, from the first line that has one: "auto-detected
// language: de (p = 0.98)" gives "de". A line with nothing behind the marker is passed over and
// the search goes on.
std::optional<std::string> detected_language_in(std::string_view captured) {
  std::size_t start = 0;
  while (start < captured.size()) {
    std::size_t end = captured.find('\n', start);
    std::string_view line = captured.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto at = line.find(kLanguageMarker); at != std::string_view::npos) {
      std::string_view after = unicode::trim_white_space(line.substr(at + kLanguageMarker.size()));
      std::size_t word_end = after.find_first_of(" \t\r\n");
      std::string_view word = after.substr(0, word_end);
      if (!word.empty()) return std::string(word);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Emptying the capture keeps the next call from finding this language again and makes room for new
// lines under the capture limit. Stderr collected up to now is therefore missing from later error
// texts.
std::optional<std::string> note_detected_language(SidecarProcess& process) {
  std::lock_guard lock(process.capture_->mutex);
  auto language = detected_language_in(process.capture_->text);
  process.capture_->text.clear();
  return language;
}

}  // namespace qm::speech_sidecar
