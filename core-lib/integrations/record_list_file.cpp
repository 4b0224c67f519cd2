/*
 * Splits a JSON list file into one text per record and saves what cannot be read under a new name
 * beside it. The `load` template drives both functions: it parses each text from `read_elements`
 * on its own and passes the failures to `set_aside`.
 */
#include "integrations/record_list_file.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/log.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"

namespace qm::record_list_file {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("record_list_file");
  return l;
}

fs::path side_file(const fs::path& file) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Tries names until one is free, so two files set aside in the same second do not overwrite each
  // other: ".set-aside-1700000000.json", then ".set-aside-1700000000-1.json".
  for (int n = 0;; ++n) {
    fs::path candidate = file;
    candidate += n == 0 ? fmt::format(".set-aside-{}.json", now) : fmt::format(".set-aside-{}-{}.json", now, n);
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

}  // namespace

std::optional<std::vector<std::string>> read_elements(const fs::path& file) {
  auto text = file_text::read_all(file);
  // Text that cannot be read gives no value and leaves nothing set aside, unlike the empty list
  // returned below for a file with the wrong content.
  if (!text) return std::nullopt;
  auto document = codec::parse_json_document(*text);
  if (!document || !document->is_array()) {
    const fs::path aside = side_file(file);
    (void)atomic_write::write_file_atomic(aside, *text);
    logger()->warn("{} is not a list of records ({}); set aside as {}", file.string(),
                   document ? "not a list" : document.error().display(), aside.string());
    return std::vector<std::string>{};
  }
  std::vector<std::string> out;
  for (const auto& element : *document) out.push_back(codec::write_json_document(element, codec::JsonStyle::Compact));
  return out;
}

void set_aside(const fs::path& file, const std::vector<std::string>& rejected,
               const std::vector<std::string>& reasons) {
  std::string list = "[\n";
  // The rejected texts are already JSON, so joining them with commas gives a list again, without
  // quoting.
  for (std::size_t i = 0; i < rejected.size(); ++i) list += (i ? ",\n" : "") + rejected[i];
  list += "\n]\n";
  const fs::path aside = side_file(file);
  (void)atomic_write::write_file_atomic(aside, list);
  for (const auto& reason : reasons)
    logger()->warn("a record of {} does not read ({}); set aside in {}", file.string(), reason, aside.string());
}

}  // namespace qm::record_list_file
