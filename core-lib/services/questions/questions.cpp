/*
 * Builds, creates, compares and edits question cards, with the Markdown files themselves as the
 * only store. A new card gets its stem from the question and is linked into place under the first
 * free name, while a change to an existing one runs as a function from old text to new text inside
 * edit_card. Reading goes through text_field, which undoes the quoting that escape_quoted applies,
 * so the two must stay in step. NewCardLock is not taken by create_card or find_similar: a caller
 * that compares and then creates has to hold it across both.
 */
#include "services/questions/questions.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/unicode_letters.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/note_edit.hpp"
#include "utils/user_dirs.hpp"

namespace qm::questions {

namespace fs = std::filesystem;

namespace {

auto logger() {
  static auto log = qm::log::get("questions");
  return log;
}

// The characters of a UTF-8 text; bytes that are not UTF-8 stand for themselves.
template <class Fn>
void for_each_char(std::string_view text, Fn&& fn) {
  for (std::size_t i = 0; i < text.size();) {
    // A length of 0 is raised to 1, so the loop moves on at every step, whatever the bytes are.
    const std::size_t n = std::max<std::size_t>(1, unicode::utf8_sequence_length(text, i));
    fn(unicode::decode_utf8(text, i, n), text.substr(i, n));
    i += n;
  }
}

std::optional<std::string> field(std::string_view text, std::string_view key) {
  return card_frontmatter::field(text, key);
}

// A front-matter value as its writer quoted it, read back.
std::string unquoted(std::string value) {
  // A value without quotes at both ends is returned as it stands, backslashes included.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    // The bound keeps the closing quote from being taken as an escaped character: a lone backslash
    // just before it stays a backslash.
    if (c == '\\' && i + 2 < value.size()) {
      // Taking both characters at once keeps an escaped backslash followed by "n" from being read
      // as a line feed.
      const char next = value[++i];
      c = next == 'n' ? '\n' : next == 't' ? '\t' : next;
    }
    out += c;
  }
  return out;
}

// For values compared or shown as text. Where only the presence of a key matters, field is enough.
std::optional<std::string> text_field(std::string_view text, std::string_view key) {
  auto value = field(text, key);
  if (!value) return std::nullopt;
  return unquoted(std::move(*value));
}

}  // namespace

Result<fs::path> questions_dir(const fs::path& registry_dir, const AppConfig& config) {
  // Checked before the path is built: an empty id would otherwise give a "questions" folder
  // directly below the Registry folder.
  if (!config.active_identity_id || config.active_identity_id->empty())
    return fail("No active identity configured — cannot locate questions folder");
  const fs::path dir = registry_dir / *config.active_identity_id / "questions";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Failed to create questions dir {}: {}", dir.string(), ec.message());
  return dir;
}

// Knows lower-case letters only, so card_stem lower-cases the question first; a capital would fall
// through to the default.
std::string transliterate_char(char32_t c) {
  switch (c) {
    case U'à': case U'á': case U'â': case U'ã': case U'å': case U'ā': case U'ą': return "a";
    case U'ä': case U'æ': return "ae";
    case U'ç': case U'ć': case U'č': return "c";
    case U'ď': return "d";
    case U'è': case U'é': case U'ê': case U'ë': case U'ē': case U'ę': case U'ě': return "e";
    case U'ğ': return "g";
    case U'ì': case U'í': case U'î': case U'ï': case U'ı': return "i";
    case U'ł': return "l";
    case U'ñ': case U'ń': case U'ň': return "n";
    case U'ò': case U'ó': case U'ô': case U'õ': case U'ø': case U'ő': return "o";
    case U'ö': case U'œ': return "oe";
    case U'ř': return "r";
    case U'ś': case U'ş': case U'š': return "s";
    case U'ß': return "ss";
    case U'ť': return "t";
    case U'ù': case U'ú': case U'û': case U'ů': case U'ű': return "u";
    case U'ü': return "ue";
    case U'ý': case U'ÿ': return "y";
    case U'ź': case U'ż': case U'ž': return "z";
    default: {
      std::string out;
      unicode::append_utf8(out, c);
      return out;
    }
  }
}

// "Grüße an Müller?" gives the words "gruesse", "an" and "mueller", and so a stem ending in
// "-gruesse-an-mueller". The stem is not unique by itself; create_card numbers it when it is
// taken.
std::string card_stem(std::string_view question, std::string_view asked_at) {
  std::string date;
  // A time that is too short, or whose tenth byte cuts a character in two, leaves the date empty
  // instead of putting broken UTF-8 into a file name.
  if (asked_at.size() >= 10 && unicode::is_valid_utf8(asked_at.substr(0, 10)))
    for (char c : asked_at.substr(0, 10))
      if (c != '-') date += c;
  std::string spelled;
  for_each_char(unicode::to_lower(question), [&](char32_t c, std::string_view bytes) {
    spelled += c < 0x80 ? std::string(bytes) : transliterate_char(c);
  });
  std::vector<std::string> words;
  std::string word;
  for (char c : spelled) {
    // Letters that transliterate_char could not spell in ASCII arrive here as UTF-8 bytes outside
    // these ranges, so they separate words.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is emptied before the next word
      // starts.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.size() > 6) words.resize(6);
  std::string slug;
  for (const auto& w : words) slug += (slug.empty() ? "" : "-") + w;
  // Reached by a question with no Latin letter or digit, for instance one written wholly in
  // Cyrillic or made of punctuation.
  if (slug.empty())
    slug = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
  return fmt::format("q-{}-{}", date, slug);
}

// Tabs are replaced after the quoting: done before, the backslash of the new \t would itself be
// escaped and read back as a backslash and a "t".
std::string escape_quoted(std::string_view text) {
  // The front-matter quoting, with tabs written out as well.
  return file_text::replace_all(card_frontmatter::quote_value(text), "\t", "\\t");
}

std::string plain_value(std::string_view text) {
  if (text.find_first_of("\r\n") == std::string_view::npos) return std::string(text);
  return escape_quoted(text);
}

std::string card_time(utc_time::Instant now) {
  return utc_time::rfc3339(now, utc_time::Suffix::PlusZero);
}

// The question and the context appear twice: quoted on one line in the front matter, where the
// readers here look, and unchanged in the body for the person. The slug and asked_at are written
// without quoting, so they must be single-line values.
std::string card_text(const CardFields& card) {
  std::string out = "---\nentity_type: question\n";
  auto line = [&](std::string_view key, std::string_view value) {
    out += fmt::format("{}: {}\n", key, value);
  };
  line("slug", card.slug);
  line("question", escape_quoted(card.question));
  line("status", plain_value(card.status));
  line("asked_by", plain_value(card.asked_by));
  line("asked_at", card.asked_at);
  if (card.period) line("period", plain_value(*card.period));
  if (card.books) line("books", plain_value(*card.books));
  if (card.kind) line("kind", plain_value(*card.kind));
  if (card.suggested_actions) line("suggested_actions", escape_quoted(*card.suggested_actions));
  line("urgency", plain_value(card.urgency));
  if (card.context) line("context", escape_quoted(*card.context));
  if (card.note) line("note", escape_quoted(*card.note));
  auto list = [&](std::string_view key, const std::vector<std::string>& items) {
    // An empty list leaves its key out altogether.
    if (items.empty()) return;
    out += fmt::format("{}:\n", key);
    for (const auto& item : items) out += fmt::format("  - {}\n", plain_value(item));
  };
  list("related_entities", card.related_entities);
  list("related_assets", card.related_assets);
  out += "---\n\n# Question\n\n" + card.question + "\n";
  if (card.context) out += "\n## Context\n\n" + *card.context + "\n";
  return out;
}

std::string insert_field_after_asked_at(std::string_view card, std::string_view key,
                                        std::string_view value) {
  // The leading line feed ties the match to the start of a line, so the same words in the middle
  // of a quoted question are not taken for the key.
  const auto at = card.find("\nasked_at: ");
  if (at == std::string_view::npos) return std::string(card);
  const auto end = card.find('\n', at + 1);
  if (end == std::string_view::npos) return std::string(card);
  std::string out(card.substr(0, end + 1));
  out += fmt::format("{}: {}\n", key, value);
  out += card.substr(end + 1);
  return out;
}

// Uses link() because it refuses an existing name, where a rename would replace the other writer's
// card.
Result<std::string> create_card(const fs::path& folder, std::string_view stem,
                                const std::function<std::string(std::string_view stem)>& text_for) {
  for (std::uint64_t n = 1;; ++n) {
    const std::string candidate = n == 1 ? std::string(stem) : fmt::format("{}-{}", stem, n);
    const fs::path target = folder / (candidate + ".md");
    // Only saves writing a temporary file for a name already known to be taken; the link below is
    // what decides.
    if (::access(target.c_str(), F_OK) == 0) continue;
    // The whole card is written beside its place first and then linked in,
    // which fails when the name was taken meanwhile.
    const fs::path temp = atomic_write::temporary_path_for(target);
    // The value is an error code, so true means failure here. The text is made anew for each
    // candidate, so that a slug inside the card can match the stem it finally gets.
    if (auto written = atomic_write::write_new_file(temp, text_for(candidate))) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return fail("Failed to write question: {}", written.message());
    }
    const int linked = ::link(temp.c_str(), target.c_str());
    // Kept before unlink, which may change errno. Removing the temporary name leaves a linked card
    // in place, since both names point at the same file.
    const int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked == 0) return candidate;
    // A name taken since the check above leads to the next number; any other error ends the
    // search.
    if (link_errno != EEXIST)
      return fail("Failed to write question: {}", std::error_code(link_errno, std::generic_category()).message());
  }
}

// Blocks until the lock is free. The lock belongs to the open descriptor and not to the file's
// existence, so the file stays in the cache folder and a process that dies releases its lock.
Result<NewCardLock> NewCardLock::acquire() {
  std::error_code ec;
  const fs::path dir = user_dirs::app_cache_dir();
  fs::create_directories(dir, ec);
  const fs::path path = dir / "new-question-card.lock";
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
  // lock beyond this object's life.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::from_errno(fmt::format("Failed to lock {}", path.string()), errno));
  while (::flock(fd, LOCK_EX) != 0) {
    // A signal can interrupt the wait; that is no failure, so the lock is asked for again.
    if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return fail(Error::from_errno(fmt::format("Failed to lock {}", path.string()), err));
    }
  }
  return NewCardLock(fd);
}

// The source is left with -1, so only one of the two objects closes the descriptor and the lock is
// not released early.
NewCardLock::NewCardLock(NewCardLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NewCardLock::~NewCardLock() {
  if (fd_ >= 0) ::close(fd_);
}

// The edit may run several times, each time on freshly read text, so it must decide from the text
// it is given and must not count or send anything itself.
Result<bool> edit_card(const fs::path& card, const CardEdit& edit) {
  auto held = note_edit::lock_note(card);
  for (int attempt = 0; attempt < note_edit::kMaxAttempts; ++attempt) {
    auto before = file_text::read_all(card);
    if (!before) return fail("Failed to read question {}: {}", card.string(), before.error().message());
    auto wanted = QM_TRY(edit(*before));
    // An edit that changes nothing writes nothing, which also leaves the modification time alone;
    // recent_cards sorts by that time.
    if (!wanted || *wanted == *before) return false;
    auto again = file_text::read_all(card);
    // A failed second read counts as a change too: the attempt is dropped and the next one starts
    // by reading again.
    if (!again || *again != *before) continue;
    atomic_write::WriteOptions options;
    if (auto written = atomic_write::write_file_atomic(card, *wanted, options); !written)
      return fail("Failed to write question {}: {}", card.string(), written.error().display());
    return true;
  }
  return fail("Failed to write question {}: it kept changing while it was being edited", card.string());
}

// Works on text alone and writes nothing, so it fits inside an edit given to edit_card, as
// mark_run_ended uses it.
std::optional<std::string> with_fields(std::string_view card, const std::vector<KeyValue>& fields,
                                       const std::optional<std::string>& section) {
  std::vector<card_frontmatter::KeyValue> pairs;
  for (const auto& f : fields) pairs.push_back({f.key, f.value});
  auto text = card_frontmatter::set_fields(card, pairs);
  if (!text) return std::nullopt;
  // Trailing line feeds are removed first, so the gap before the section does not depend on how
  // the card ended. The section is added as given, with no line feed after it.
  if (section) {
    while (!text->empty() && text->back() == '\n') text->pop_back();
    *text += text->ends_with("---") ? "\n" : "\n\n";
    *text += *section;
  }
  return text;
}

std::optional<CardSummary> read_card_summary(const fs::path& card) {
  auto text = file_text::read_all(card);
  if (!text || !card_frontmatter::split(*text)) return std::nullopt;
  auto question = text_field(*text, "question");
  if (!question) return std::nullopt;
  CardSummary summary;
  // A card without a slug is known by its file stem, and one without a status counts as open, so
  // find_similar can still report it as a duplicate.
  summary.slug = text_field(*text, "slug").value_or(card.stem().string());
  summary.question = std::move(*question);
  summary.status = text_field(*text, "status").value_or("open");
  summary.period = text_field(*text, "period");
  summary.answer = text_field(*text, "answer");
  return summary;
}

std::vector<CardSummary> recent_cards(const fs::path& folder) {
  struct Entry {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  // A folder that cannot be opened gives no entries, and so an empty list rather than an error.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".md") continue;
    std::error_code mec;
    const auto modified = fs::last_write_time(it->path(), mec);
    // A card whose time cannot be read, for instance because it was just removed, is left out.
    if (mec) continue;
    entries.push_back({it->path(), modified});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
  // Cut before any card is read, so a large folder costs one time lookup per card but at most 200
  // reads. Unreadable cards among those are not made up for by older ones.
  if (entries.size() > kComparedCards) entries.resize(kComparedCards);
  std::vector<CardSummary> cards;
  for (const auto& entry : entries)
    if (auto summary = read_card_summary(entry.path)) cards.push_back(std::move(*summary));
  return cards;
}

// The set leaves the words sorted and without repeats, which the intersection in find_similar
// needs. Unlike card_stem, it keeps letters of all scripts and does not transliterate.
std::vector<std::string> question_words(std::string_view text) {
  std::set<std::string> words;
  std::string word;
  for_each_char(unicode::to_lower(text), [&](char32_t c, std::string_view bytes) {
    if (unicode_letters::is_alphanumeric(c)) {
      word += bytes;
    } else if (!word.empty()) {
      words.insert(std::move(word));
      word.clear();
    }
  });
  if (!word.empty()) words.insert(std::move(word));
  return {words.begin(), words.end()};
}

// "Pay the March rent" and "Pay the rent" share 3 words out of 4 + 3 - 3 = 4, which scores 0.75: a
// duplicate when the other card is open, otherwise similar.
Similarity find_similar(std::string_view question, const std::optional<std::string>& period,
                        const std::vector<CardSummary>& cards) {
  const auto words = question_words(question);
  Similarity best;
  double best_score = 0;
  for (const auto& card : cards) {
    // Two cards without a period match each other; one with a period never matches one without.
    if (card.period != period) continue;
    const auto theirs = question_words(card.question);
    // Without words there is nothing to compare, and two empty sets would divide zero by zero.
    if (words.empty() || theirs.empty()) continue;
    std::vector<std::string> both;
    std::set_intersection(words.begin(), words.end(), theirs.begin(), theirs.end(),
                          std::back_inserter(both));
    const double either = static_cast<double>(words.size() + theirs.size() - both.size());
    const double score = static_cast<double>(both.size()) / either;
    // The first open card that reaches the limit ends the search, even if a later one scores
    // higher or a similar one was already found.
    if (score >= 0.75 && card.status == "open") return {Similarity::Kind::Duplicate, card};
    // The strict comparison keeps the earlier card on a tie, which is the more recently changed
    // one when the list comes from recent_cards.
    if (score >= 0.6 && score > best_score) {
      best = {Similarity::Kind::Similar, card};
      best_score = score;
    }
  }
  return best;
}

bool person_only(std::string_view card) {
  // The key's presence is enough; its value is not looked at.
  if (field(card, "round_permission")) return true;
  auto kind = text_field(card, "kind");
  return kind && unicode::trim_white_space(*kind) == "consent";
}

std::size_t mark_run_ended(const fs::path& registry_dir, std::string_view run_name,
                           utc_time::Instant now) {
  if (run_name.empty()) return 0;
  // Made once, so all cards closed by this call carry the same time.
  const std::string stamp = escape_quoted(card_time(now));
  std::size_t closed = 0;
  std::error_code ec;
  for (fs::directory_iterator identity(registry_dir, ec), end; !ec && identity != end;
       identity.increment(ec)) {
    std::error_code qec;
    // An identity without a questions folder sets only this inner error, so the walk over the
    // other identities goes on.
    for (fs::directory_iterator it(identity->path() / "questions", qec), qend; !qec && it != qend;
         it.increment(qec)) {
      if (it->path().extension() != ".md") continue;
      auto edited = edit_card(it->path(), [&](std::string_view text) -> Result<std::optional<std::string>> {
        // Tested inside the edit, so the decision rests on the text that is about to be replaced.
        // A card already stamped is left alone, which makes a second call for the same run
        // harmless and keeps the first time.
        if (text_field(text, "taken_by_run") != std::string(run_name) || field(text, "run_ended_at"))
          return std::nullopt;
        return with_fields(text, {{"run_ended_at", stamp}});
      });
      // A card that cannot be edited is logged and not counted, and the remaining cards are still
      // closed.
      if (!edited)
        logger()->warn("Could not close {} with its run: {}", it->path().string(), edited.error().display());
      else if (*edited)
        ++closed;
    }
  }
  return closed;
}

// Only reads: it does not set `seen_at_completion`, so a repeated call within the window gives the
// same answers until that key is written.
std::vector<FreshAnswer> fresh_answers_for_run(const fs::path& folder, std::string_view run_name,
                                               utc_time::Instant now, std::chrono::seconds window) {
  std::vector<FreshAnswer> fresh;
  const auto now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".md" || !it->is_regular_file()) continue;
    auto text = file_text::read_all(it->path());
    if (!text || !card_frontmatter::split(*text)) continue;
    if (text_field(*text, "status") != "answered") continue;
    if (text_field(*text, "picked_up_by") != std::string(run_name)) continue;
    // An empty value counts as not yet seen.
    if (auto seen = text_field(*text, "seen_at_completion"); seen && !seen->empty()) continue;
    auto picked = text_field(*text, "picked_up_at");
    auto picked_seconds = picked ? utc_time::parse_rfc3339_seconds(*picked) : std::nullopt;
    // Without a readable pick-up time the age is unknown, so the answer is not treated as fresh.
    if (!picked_seconds) continue;
    const auto age = now_seconds - *picked_seconds;
    // Both ends are included: with the default window an age of 0 or 120 seconds passes, 121 does
    // not, and a time ahead of `now` is refused.
    if (age < 0 || age > window.count()) continue;
    auto question = text_field(*text, "question");
    auto answer = text_field(*text, "answer");
    if (!question || !answer) continue;
    fresh.push_back({it->path(), text_field(*text, "slug").value_or(it->path().stem().string()),
                     std::move(*question), std::move(*answer)});
  }
  // Directory order is unspecified; sorting by slug gives the caller a steady order.
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const FreshAnswer& a, const FreshAnswer& b) { return a.slug < b.slug; });
  return fresh;
}

}  // namespace qm::questions
