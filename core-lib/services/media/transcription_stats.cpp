/*
 * Keeps a record of finished transcriptions for later comparison of speed across machines and
 * settings. Machine facts are gathered once per process and joined with the completion record into
 * a flat struct, whose codec description fixes the JSON keys and their order. A completion goes to
 * the log first and then to the end of a file with one JSON object per line. Trouble with the
 * configuration, the folder or the file costs a value or the line, and the caller is not told.
 */
#include "services/media/transcription_stats.hpp"

#include <unistd.h>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "utils/config_service.hpp"
#include "utils/frontmatter.hpp"
#include "utils/user_dirs.hpp"

namespace qm::transcription_stats {
namespace {

struct SystemFacts {
  std::string arch, os, cpu_brand = "unknown";
  std::uint32_t cpu_logical = 0, cpu_physical = 0;
  std::uint64_t ram_gb = 0;
};

const SystemFacts& system_facts() {
  // A function-local static is initialised once, even with several threads arriving together, so
  // later calls just read the finished facts.
  static const SystemFacts facts = [] {
    SystemFacts f;
#if defined(__x86_64__)
    f.arch = "x86_64";
#elif defined(__aarch64__)
    f.arch = "aarch64";
#else
    f.arch = "unknown";
#endif
    f.os = "linux";
    // May be 0, which the standard library returns when the count can't be determined.
    f.cpu_logical = std::thread::hardware_concurrency();
    long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
    // `sysconf` gives -1 when it can't answer, and the check keeps that from becoming a huge
    // unsigned number. The product is taken before the shift and rounded down to whole GiB:
    // 4194304 pages of 4096 bytes are 17179869184 bytes, which gives 16.
    if (pages > 0 && page > 0)
      f.ram_gb = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) >> 30;
    return f;
  }();
  return facts;
}

/// One line of the file, in its key order.
struct StatsLine {
  int schema = 1;
  std::string ts, install_id, app_brand = "quillmere", arch, os, cpu_brand;
  std::uint32_t cpu_logical = 0, cpu_physical = 0;
  std::uint64_t ram_gb = 0;
  std::string model, backend;
  std::uint32_t n_threads = 0, beam_size = 0;
  std::string language;
  std::optional<std::string> detected_language;
  double audio_duration_secs = 0, transcribe_secs = 0, rtf = 0;
  std::uint64_t text_chars = 0, segment_count = 0;
};

}  // namespace
}  // namespace qm::transcription_stats

namespace qm::codec {
// Has to stand in the codec's namespace and ahead of `stats_line`, which serialises the struct;
// that is why the surrounding namespace is closed and opened again. The order of this tuple is the
// key order of the line, and a new member of the struct needs an entry here to be written.
template <>
struct Describe<transcription_stats::StatsLine> {
  using R = transcription_stats::StatsLine;
  static constexpr std::string_view name = "StatsLine";
  static constexpr auto fields = std::make_tuple(
      field("schema", &R::schema), field("ts", &R::ts), field("install_id", &R::install_id),
      field("app_brand", &R::app_brand), field("arch", &R::arch), field("os", &R::os),
      field("cpu_brand", &R::cpu_brand), field("cpu_logical", &R::cpu_logical),
      field("cpu_physical", &R::cpu_physical), field("ram_gb", &R::ram_gb),
      field("model", &R::model), field("backend", &R::backend), field("n_threads", &R::n_threads),
      field("beam_size", &R::beam_size), field("language", &R::language),
      field("detected_language", &R::detected_language),
      field("audio_duration_secs", &R::audio_duration_secs),
      field("transcribe_secs", &R::transcribe_secs), field("rtf", &R::rtf),
      field("text_chars", &R::text_chars), field("segment_count", &R::segment_count));
};
}  // namespace qm::codec

namespace qm::transcription_stats {
namespace {

// Whatever is not Cpu is reported as "vulkan", so a further backend would need its own case here.
std::string_view backend_text(speech_engine_transcribe::SpeechBackend b) {
  return b == speech_engine_transcribe::SpeechBackend::Cpu ? "cpu" : "vulkan";
}

// Audio seconds handled per second of work, so higher is faster: 90 seconds of audio done in 30
// gives 3. An elapsed time of zero gives 0 in place of a division by zero.
double real_time_factor(const speech_engine_transcribe::CompletionRecord& r) {
  return r.elapsed_secs > 0 ? r.audio_duration_secs / r.elapsed_secs : 0;
}

}  // namespace

std::filesystem::path stats_path() {
  return user_dirs::app_logs_dir() / "transcription-stats.jsonl";
}

// The install id and time come in as arguments, so the line depends on these, the record and the
// machine facts, not on the clock or the configuration. No newline is included; the writer adds
// it.
std::string stats_line(const speech_engine_transcribe::CompletionRecord& r,
                       const std::string& install_id, const std::string& timestamp) {
  const auto& facts = system_facts();
  StatsLine line;
  line.ts = timestamp;
  line.install_id = install_id;
  line.arch = facts.arch;
  line.os = facts.os;
  line.cpu_brand = facts.cpu_brand;
  line.cpu_logical = facts.cpu_logical;
  line.cpu_physical = facts.cpu_physical;
  line.ram_gb = facts.ram_gb;
  line.model = r.model;
  line.backend = backend_text(r.backend);
  line.n_threads = r.threads;
  line.beam_size = r.beam_size;
  line.language = r.language;
  line.detected_language = r.detected_language;
  line.audio_duration_secs = r.audio_duration_secs;
  line.transcribe_secs = r.elapsed_secs;
  line.rtf = real_time_factor(r);
  line.text_chars = r.text_bytes;
  line.segment_count = r.segment_count;
  return codec::to_json(line);
}

void record_completion(const speech_engine_transcribe::CompletionRecord& r) {
  auto logger = log::get("transcription_stats");
  const auto& facts = system_facts();
  // Logged ahead of the file work, so the completion leaves a trace even when the append fails.
  logger->info(
      "transcription_complete backend={} n_threads={} beam_size={} model={} audio_secs={} transcribe_secs={} rtf={} chars={} segments={} arch={} cpu={}",
      backend_text(r.backend), r.threads, r.beam_size, r.model, r.audio_duration_secs,
      r.elapsed_secs, real_time_factor(r), r.text_bytes, r.segment_count, facts.arch,
      facts.cpu_brand);
  auto config = config_service::load_config();
  // Without a readable configuration the line is still written, with an empty install id.
  std::string install_id = config ? config->install_id : std::string();
  auto now = utc_time::now();
  auto path = stats_path();
  std::error_code ec;
  // The error code is not looked at here: if the folder could not be made, opening the file below
  // fails and is handled there.
  std::filesystem::create_directories(path.parent_path(), ec);
  // Append mode creates the file when it is absent and puts writes at its end, keeping earlier
  // lines.
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) {
    logger->debug("transcription stats append failed ({}): {}", path.string(),
                  std::strerror(errno));
    return;
  }
  out << stats_line(r, install_id, utc_time::rfc3339(now, utc_time::Suffix::PlusZero)) << '\n';
}

}  // namespace qm::transcription_stats
