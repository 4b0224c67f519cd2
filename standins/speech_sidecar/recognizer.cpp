/*
 * Turns an audio file into timed words in two stages. decode_audio runs ffmpeg as a child process
 * and returns mono 16-bit samples, or a reason as text. Recognizer::recognise then splits the
 * samples into utterances by loudness, gives each to pocketsphinx and hands segments and progress
 * to the caller's callbacks as they arise. Recognizer::load must have succeeded first, since
 * recognise uses the decoder without checking it; both hold the same mutex, so recognitions run
 * one after another.
 */
#include "recognizer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <pocketsphinx.h>

extern char** environ;

namespace speech_sidecar_standin {
namespace {

constexpr int kFrame = kSampleRate / 100;      // 10 ms analysis frames
constexpr int kMaxGapFrames = 35;              // a pause this long ends an utterance
constexpr int kPadFrames = 15;                 // silence kept around an utterance
constexpr int kMaxUtteranceFrames = 15 * 100;  // longer speech is cut here
constexpr int kProgressStep = 5;               // percent between progress events

// Runs a program from an argument list and collects both outputs.
struct RunOutput {
  // Stays -1 when the program could not be started or was ended by a signal.
  int status = -1;
  std::string out;
  std::string err;
};

// Returns nullopt only when the pipes cannot be made; a failed start comes back as a RunOutput
// with status -1 and the reason in err. Close-on-exec keeps the pipe ends out of the child, except
// for the copies that dup2 places on 1 and 2.
std::optional<RunOutput> run_program(const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent must drop its write ends, or the reads below would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunOutput result;
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    result.err = std::string("cannot start ") + args[0] + ": " + std::strerror(rc);
    return result;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  // Both pipes are drained together, because a child blocked on a full error pipe would never
  // finish its output. A finished pipe gets fd -1, which poll skips.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string model_dir() {
  const char* dir = std::getenv("VOCARI_PS_MODEL_DIR");
  return dir && *dir ? dir : "/usr/share/pocketsphinx/model/en-us";
}

// Pocketsphinx marks fillers with <> or [] and alternative pronunciations
// with "(2)"; neither belongs in a transcript.
std::optional<std::string> spoken_word(std::string_view word) {
  if (word.empty() || word.front() == '<' || word.front() == '[') return std::nullopt;
  if (auto paren = word.find('('); paren != std::string_view::npos) word = word.substr(0, paren);
  return std::string(word);
}

// Frame energies and the utterances (first frame, end frame) they hold.
std::vector<std::pair<int, int>> find_utterances(const std::vector<std::int16_t>& samples) {
  // A trailing part shorter than one frame is left out.
  const int frames = static_cast<int>(samples.size() / kFrame);
  std::vector<double> energy(static_cast<std::size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    double sum = 0;
    for (int i = 0; i < kFrame; ++i) {
      double s = samples[static_cast<std::size_t>(f * kFrame + i)];
      sum += s * s;
    }
    energy[static_cast<std::size_t>(f)] = std::sqrt(sum / kFrame);
  }
  std::vector<double> sorted = energy;
  std::sort(sorted.begin(), sorted.end());
  // The threshold adapts to the recording: the 10th percentile stands for background noise, the
  // 95th for loud speech. With a floor of 100 and a loud level of 4000 it is max(150, 300, 200) =
  // 300; the 150 keeps near-silent input from counting as speech.
  double floor = sorted.empty() ? 0 : sorted[sorted.size() / 10];
  double loud = sorted.empty() ? 0 : sorted[sorted.size() * 95 / 100];
  double threshold = std::max({150.0, floor * 3, loud * 0.05});

  std::vector<std::pair<int, int>> out;
  int start = -1, last_speech = -1;
  for (int f = 0; f < frames; ++f) {
    bool speech = energy[static_cast<std::size_t>(f)] > threshold;
    if (speech) {
      if (start < 0) start = f;
      last_speech = f;
    }
    // Speech in frames 40 to 90 closes at frame 126, the first with a gap above 35, and yields the
    // range 25 to 105, end excluded.
    bool gap_over = start >= 0 && f - last_speech > kMaxGapFrames;
    bool too_long = start >= 0 && f - start >= kMaxUtteranceFrames;
    if (gap_over || too_long) {
      out.emplace_back(std::max(0, start - kPadFrames), std::min(frames, last_speech + kPadFrames));
      start = -1;
    }
  }
  // Speech that runs up to the end of the audio has no pause to close it.
  if (start >= 0)
    out.emplace_back(std::max(0, start - kPadFrames), std::min(frames, last_speech + kPadFrames));
  return out;
}

}  // namespace

std::variant<std::vector<std::int16_t>, std::string> decode_audio(const std::string& ffmpeg,
                                                                  const std::string& path) {
  auto run = run_program({ffmpeg, "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1",
                          "-ar", std::to_string(kSampleRate), "-"});
  if (!run) return std::string("cannot run ffmpeg");
  if (run->status != 0 || run->out.empty()) {
    std::string why = run->err.empty() ? "no audio stream" : run->err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
      why.pop_back();
    return why;
  }
  // Two bytes make one sample, so an odd last byte is dropped.
  std::vector<std::int16_t> samples(run->out.size() / 2);
  std::memcpy(samples.data(), run->out.data(), samples.size() * 2);
  return samples;
}

Recognizer::~Recognizer() {
  if (decoder_) ps_free(decoder_);
}

// Returns nullopt on success and a message on failure. A repeated call keeps the decoder already
// loaded; after a failure decoder_ is null, so the next call tries again.
std::optional<std::string> Recognizer::load() {
  std::lock_guard lock(mutex_);
  if (decoder_) return std::nullopt;
  const std::string dir = model_dir();
  const std::string hmm = dir + "/en-us", lm = dir + "/en-us.lm.bin",
                    dict = dir + "/cmudict-en-us.dict";
  // Silence removal is off so that the decoder's frame numbers keep matching positions in the
  // samples.
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                 "-dict", dict.c_str(), "-logfn", "/dev/null", "-remove_silence",
                                 "no", "-fwdflat", "no", nullptr);
  if (!config) return "cannot configure pocketsphinx with the model in " + dir;
  decoder_ = ps_init(config);
  cmd_ln_free_r(config);
  if (!decoder_) return "cannot load the pocketsphinx model in " + dir;
  return std::nullopt;
}

// Either callback stops the work by returning false, and the final 100 is then not sent. Audio
// without speech yields just that 100.
void Recognizer::recognise(const std::vector<std::int16_t>& samples,
                           const std::function<bool(const Segment&)>& on_segment,
                           const std::function<bool(int)>& on_progress) {
  std::lock_guard lock(mutex_);
  const auto utterances = find_utterances(samples);
  const double total_frames = std::max<double>(1, static_cast<double>(samples.size()) / kFrame);
  int last_percent = 0;
  for (const auto& [first, end] : utterances) {
    const std::int16_t* data = samples.data() + static_cast<std::size_t>(first) * kFrame;
    const std::size_t count = static_cast<std::size_t>(end - first) * kFrame;
    ps_start_utt(decoder_);
    ps_process_raw(decoder_, data, count, FALSE, TRUE);
    ps_end_utt(decoder_);
    Segment segment;
    const double offset = first / 100.0;
    for (ps_seg_t* it = ps_seg_iter(decoder_); it; it = ps_seg_next(it)) {
      auto word = spoken_word(ps_seg_word(it));
      if (!word) continue;
      int sf = 0, ef = 0;
      ps_seg_frames(it, &sf, &ef);
      // Frames count from the utterance's start and ef is inclusive, hence the + 1: with first =
      // 200, frames 10 to 39 become 2.10 to 2.40 seconds.
      segment.words.push_back({*word, offset + sf / 100.0, offset + (ef + 1) / 100.0});
      // The leading space lets a caller join segment texts directly.
      segment.text += " " + *word;
    }
    if (!segment.words.empty()) {
      segment.start = segment.words.front().start;
      segment.end = segment.words.back().end;
      if (!on_segment(segment)) return;
    }
    int percent = static_cast<int>(end * 100.0 / total_frames);
    // Utterances ending at 3, 7, 9 and 13 percent report only 7 and 13; 100 is left to the last
    // call.
    if (percent - last_percent >= kProgressStep && percent < 100) {
      last_percent = percent;
      if (!on_progress(percent)) return;
    }
  }
  (void)on_progress(100);
}

}  // namespace speech_sidecar_standin
