/*
 * Collects the notes shown on the home screen, with load passing each fixed file name in the life
 * folder through read_note.
 */
#include "services/life/home_narrative.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "models/app_config.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"

namespace qm::home_narrative {
namespace fs = std::filesystem;

namespace {

std::string modified_text(const fs::path& note) {
  struct stat st {};
  // A failed stat gives an empty time and leaves the note itself usable. Times before 1970 are
  // raised to 0, the start of that year.
  if (::stat(note.c_str(), &st) != 0) return "";
  return utc_time::rfc3339_from_unix(std::max<std::int64_t>(st.st_mtim.tv_sec, 0), utc_time::Suffix::PlusZero);
}

}  // namespace

std::optional<life_records::NarrativeDoc> read_note(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  const std::string_view body = unicode::trim_white_space(*text);
  if (body.empty()) return std::nullopt;
  // body is a view into text, so it is copied before text goes away.
  return life_records::NarrativeDoc{std::string(body), modified_text(note), unicode::path_to_utf8_lossy(note)};
}

life_records::HomeNarrative load() {
  auto config = config_service::load_config();
  // The folder must be known even without a readable configuration, hence the default one. A note
  // that is absent leaves just its own field empty.
  const fs::path life = app_config::notes_dir(config ? *config : app_config::default_app_config()) / "life";
  life_records::HomeNarrative answer;
  answer.current_context = read_note(life / "current-context.md");
  answer.long_horizon = read_note(life / "long-horizon-context.md");
  answer.may_need_attention = read_note(life / "may-need-attention.md");
  answer.eras = read_note(life / "eras.md");
  answer.biography = read_note(life / "biography.md");
  answer.life_dir = unicode::path_to_utf8_lossy(life);
  return answer;
}

}  // namespace qm::home_narrative
