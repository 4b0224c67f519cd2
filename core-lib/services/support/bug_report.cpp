/*
 * Gathers what a report holds into one JSON document. build_bug_report loads the configuration
 * first, then reads both log tails, the index counts and the rounds, and lays them out as
 * top-level fields with a nested "metadata" object. Only a configuration that cannot be loaded or
 * serialized makes it fail. Other parts that cannot be had are written as null or as a text that
 * says why, so a report still comes out on a half-working computer.
 */
#include "services/support/bug_report.hpp"

#include <fstream>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "registry/read_only.hpp"
#include "services/agents/round_status.hpp"
#include "utils/build_info.hpp"
#include "utils/config_service.hpp"
#include "utils/log_tail.hpp"

namespace qm::bug_report {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kBrand = "quillmere";
constexpr std::string_view kNoValue = "(none)";

// The processor the program was built for.
constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

// The computer's own processor, which differs from the build's when the
// program runs emulated.
json machine_arch() {
  // The kernel's spellings are folded into the words build_arch uses, so the two fields can be
  // compared: "amd64" becomes "x86_64" and "i686" becomes "x86". A processor outside the list
  // gives null, as a failed uname does.
  utsname names{};
  if (uname(&names) != 0) return nullptr;
  const std::string_view machine = names.machine;
  if (machine == "x86_64" || machine == "amd64") return "x86_64";
  if (machine == "aarch64" || machine == "arm64") return "aarch64";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "x86";
  return nullptr;
}

json system_ram_mb() {
  // The word "struct" is needed here because sysinfo is also the name of the function called
  // below.
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return nullptr;
  // totalram counts units of mem_unit bytes, not bytes. It is widened before the multiplication so
  // that the product does not overflow where unsigned long has 32 bits. With 4,194,304 units of
  // 4096 bytes the answer is 16384.
  const auto bytes = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
  if (bytes == 0) return nullptr;
  return bytes / 1'048'576;
}

// An unknown count becomes null and not 0, which would read as an empty log.
json optional_count(const std::optional<std::size_t>& count) {
  if (!count) return nullptr;
  return *count;
}

// A word counts anywhere in the key and in any ASCII case, so "API_KEY" and "max_tokens" both
// match.
bool is_secret_key(std::string_view key) {
  const std::string lower = ascii::to_lower(key);
  for (const char* word : {"password", "secret", "token", "_key"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

// Rebuilds the value from the inside out and leaves the argument untouched. The key alone decides:
// a matching one has its whole member replaced, even an object or a list, without going down into
// it. So {"mail": {"password": "x", "port": 25}} keeps "port" and loses only the password.
json sanitize_config_value(const json& value) {
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, member] : value.items())
      out[key] = is_secret_key(key) ? json("[redacted]") : sanitize_config_value(member);
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& element : value) out.push_back(sanitize_config_value(element));
    return out;
  }
  return value;
}

Result<std::string> registry_stats_markdown(const fs::path& index_file) {
  std::error_code ec;
  // A path whose status cannot be read is answered like a missing file. Asking before the open
  // makes an index that does not exist yet an ordinary answer and not an error.
  if (const auto status = fs::status(index_file, ec); ec || !fs::exists(status))
    return std::string("(registry index not built yet)");
  // Failures from here on go back to the caller, and build_bug_report turns them into the text of
  // the field.
  auto index = QM_TRY(registry::open_read_only(index_file));
  const auto counts = QM_TRY(registry::item_counts(index));
  std::string text = "### By type\n";
  for (const auto& [value, count] : counts.by_type) text += fmt::format("- {}: {}\n", value.value_or(std::string(kNoValue)), count);
  text += "\n### By status\n";
  for (const auto& [value, count] : counts.by_status)
    text += fmt::format("- {}: {}\n", value.value_or(std::string(kNoValue)), count);
  return text;
}

std::string rounds_progress_digest() {
  auto status = round_status::current_round_status();
  if (!status) return fmt::format("Progress\n(could not list the rounds: {})\n", status.error().display());
  // Trimming the status first makes the digest end in exactly one line break.
  return fmt::format("Progress\n{}\n", unicode::trim_white_space(*status));
}

std::optional<std::string> os_version_text() {
  // The distribution's own name for itself, with the kernel it runs.
  std::string pretty;
  // If the file cannot be opened, the loop below does not run and the name stays empty.
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);)
    if (line.starts_with("PRETTY_NAME=")) pretty = std::string(ascii::trim(line.substr(12), "\"'"));
  utsname names{};
  std::string kernel;
  if (uname(&names) == 0) kernel = fmt::format("{} {}", names.sysname, names.release);
  // With both parts the text is like "Some Linux 12 (Linux 6.1.0)". With one of them it is that
  // part alone, and with neither it is empty, which ends as none below.
  std::string text = pretty.empty() ? kernel : kernel.empty() ? pretty : fmt::format("{} ({})", pretty, kernel);
  text = std::string(unicode::trim_white_space(text));
  if (text.empty()) return std::nullopt;
  return text;
}

Result<json> build_bug_report(const ReportRequest& request) {
  auto config = config_service::load_config();
  if (!config) return fail("load config: {}", config.error().display());
  const fs::path app_log = log_tail::app_log_path();
  const fs::path daemon_log = log_tail::daemon_log_path();
  const auto app_tail = log_tail::read_log_tail(app_log, kLogTailLines);
  const auto daemon_tail = log_tail::read_log_tail(daemon_log, kLogTailLines);
  auto stats = registry_stats_markdown(request.registry_index);
  const std::string stats_text =
      stats ? *stats : fmt::format("(couldn't read registry index: {})", stats.error().display());
  json config_value;
  // The conversion reports trouble by throwing, so it is caught here and callers see only a
  // Result.
  try {
    config_value = codec::to_value(*config);
  } catch (const std::exception& e) {
    return fail("serialize config: {}", e.what());
  }
  const json ram = system_ram_mb();
  json screenshot = nullptr;
  json dropped = nullptr;
  // Without a screenshot both fields stay null. One of up to 900,000 Base64 characters is carried,
  // and a longer one is left out with its length given in "screenshot_dropped_bytes". The limit is
  // on the encoded text, so it allows about 675,000 bytes of image.
  if (request.screenshot_jpeg_base64) {
    if (request.screenshot_jpeg_base64->size() <= kMaxScreenshotBytes)
      screenshot = *request.screenshot_jpeg_base64;
    else
      dropped = request.screenshot_jpeg_base64->size();
  }
  // Each inner pair begins with a string, which is what makes nlohmann::json build an object from
  // the list and not an array.
  json metadata = {
      {"arch", build_arch()},
      {"machine_arch", machine_arch()},
      {"git_commit", build_info::git_commit()},
      {"git_branch", build_info::git_branch()},
      {"daemon_crate_version", build_info::package_version()},
      {"system_ram_mb", ram},
      {"daemon_log_tail", log_tail::render_log_tail(daemon_tail, daemon_log)},
      {"daemon_log_total_lines", optional_count(log_tail::total_lines(daemon_tail))},
      {"app_log_total_lines", optional_count(log_tail::total_lines(app_tail))},
      {"registry_stats_markdown", stats_text},
      {"rounds_progress", rounds_progress_digest()},
      {"sanitized_config", sanitize_config_value(config_value)},
      {"screenshot_jpeg_base64", screenshot},
      {"screenshot_dropped_bytes", dropped},
  };
  // The commit, the build's processor and the memory stand both here and in the metadata, so a
  // change to one place has to be made in the other.
  return json{
      {"app_version", build_info::app_version()},
      {"app_brand", kBrand},
      {"git_commit", build_info::git_commit()},
      {"arch", build_arch()},
      {"os_version", os_version_text().value_or("unknown")},
      {"device_model", "unknown"},
      {"system_ram_mb", ram},
      {"vram_mb", nullptr},
      {"description", request.description},
      {"log_excerpt", log_tail::render_log_tail(app_tail, app_log)},
      {"install_id", config->install_id},
      {"reporter_email", request.reporter_email ? json(*request.reporter_email) : json(nullptr)},
      {"metadata", std::move(metadata)},
  };
}

}  // namespace qm::bug_report
