/*
 * Turns company notes and database rows into the same Company record, and keeps the look-up's
 * files in the cache folder. Both conversions end in company_key, so a note and a row with the
 * same domain or register id get the same identity. The name functions decide whether two company
 * names are equal once case, punctuation and legal forms are set aside. Cache writers prepare the
 * private folder before writing and drop the result of the write, so a failed write does not fail
 * a look-up; a missing or unreadable cache file reads as empty.
 */
#include "services/books/company_records.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/company_match.hpp"
#include "decisions/unicode_letters.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"

namespace qm::company_records {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("company_records");
  return l;
}

std::optional<std::string> note_field(std::string_view note, std::string_view key) {
  auto value = card_frontmatter::field(note, key);
  if (!value) return std::nullopt;
  std::string_view v = unicode::trim_white_space(*value);
  // One pair of surrounding quotes is taken off first and the loops then strip any left at either
  // end. The size test keeps a lone quote from being taken for a pair; the loops remove it, and
  // the field counts as absent, as does an empty pair of quotes.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// A band may arrive as a text or as a number; the integer 5 becomes "5". Null, booleans and nested
// values give none.
std::optional<std::string> row_band(const json& row, std::string_view key) {
  if (auto text = row_text(row, key)) return text;
  auto found = row.find(key);
  if (found == row.end()) return std::nullopt;
  if (found->is_number_integer() || found->is_number_unsigned()) return found->dump();
  if (found->is_number_float()) return codec::write_json_value(*found);
  return std::nullopt;
}

// The cache's folders are the person's own: nobody else may read them.
bool make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  // create_directories leaves an existing folder's mode alone, so the mode is set on each call,
  // not just at creation. "replace" asks for exactly the owner's bits rather than adding them to
  // the present ones.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return true;
}

// Separators are replaced so that the id forms one file name inside "rows": "SE:556/1" becomes
// "SE_556_1.json".
std::string row_file_name(std::string_view id) {
  std::string name(id);
  std::ranges::replace(name, ':', '_');
  std::ranges::replace(name, '/', '_');
  std::ranges::replace(name, '\\', '_');
  return name + ".json";
}

// Compared with words that are already lower-cased and split at punctuation, so an entry must be
// one lower-case word without signs. "a/s" could not match here; name_words removes it beforehand.
constexpr std::string_view kLegalForms[] = {
    "ab",  "aktiebolag", "aktiebolaget", "publ", "oy",  "oyj", "abp",  "as",  "asa", "aps",
    "ltd", "limited",    "plc",          "llp",  "gmbh", "ag", "sa",   "sas", "sarl", "nv",
    "bv",  "inc",        "llc",          "corp", "corporation", "co", "kb", "hb"};

}  // namespace

// Tests the kind before reading, so a row that is not an object, a missing key, a null or a number
// gives none instead of throwing.
std::optional<std::string> row_text(const json& row, std::string_view key) {
  if (!row.is_object()) return std::nullopt;
  auto found = row.find(key);
  if (found == row.end() || !found->is_string()) return std::nullopt;
  auto text = found->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// The domain wins when it is usable; otherwise the register pair serves, and both parts of it must
// be non-blank. Market "SE" with id " 556 " gives "se:556".
std::optional<std::string> company_key(const std::optional<std::string>& domain,
                                       const std::optional<std::string>& market,
                                       const std::optional<std::string>& registry_id) {
  if (domain) {
    auto normal = company_match::normalise_domain(*domain);
    if (!normal.empty()) return normal;
  }
  if (market && registry_id) {
    const std::string_view m = unicode::trim_white_space(*market);
    const std::string_view id = unicode::trim_white_space(*registry_id);
    if (!m.empty() && !id.empty()) return fmt::format("{}:{}", ascii::to_lower(*market), id);
  }
  return std::nullopt;
}

std::optional<std::string> cite_for_id(std::string_view id) {
  // Splits at the first colon, so later ones stay in the id: "SE:12:3" gives "db:se/12:3". "123",
  // ":123" and "SE:" give none because one half is missing.
  const auto colon = id.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == id.size()) return std::nullopt;
  return fmt::format("db:{}/{}", ascii::to_lower(id.substr(0, colon)), id.substr(colon + 1));
}

std::vector<Company> read_company_notes(const fs::path& vault) {
  std::vector<Company> out;
  std::error_code ec;
  // With the error code, a missing folder gives an empty list instead of an exception.
  fs::directory_iterator it(vault / "Notes" / "leadloom" / "companies", ec);
  if (ec) return out;
  std::vector<fs::path> notes;
  for (const auto& entry : it)
    if (entry.path().extension() == ".md") notes.push_back(entry.path());
  // Directory order is unspecified. Comparing the native strings gives a plain character order,
  // where comparing paths would go component by component.
  std::ranges::sort(notes, {}, [](const fs::path& p) -> const std::string& { return p.native(); });
  // Read side by side, kept in path order.
  std::vector<std::optional<Company>> slots(notes.size());
  // Each task writes only the slot of its own index, so no lock is needed and the path order
  // survives whichever task ends first. An unreadable note leaves its slot empty and is dropped
  // below.
  tbb::parallel_for(std::size_t{0}, notes.size(), [&](std::size_t i) {
    const fs::path& note = notes[i];
    auto text = file_text::read_all(note);
    if (!text) return;
    Company c;
    if (auto domain = note_field(*text, "domain")) {
      auto normal = company_match::normalise_domain(*domain);
      if (!normal.empty()) c.domain = std::move(normal);
    }
    if (auto market = note_field(*text, "market")) c.market = ascii::to_lower(*market);
    c.registry_id = note_field(*text, "registry_id");
    c.sector = note_field(*text, "sector");
    c.size_band = note_field(*text, "size_band");
    c.revenue_band = note_field(*text, "revenue_band");
    c.financials_period_end = note_field(*text, "financials_period_end");
    c.status = note_field(*text, "status");
    // A note without a name takes its file name without ".md".
    c.name = note_field(*text, "name").value_or(unicode::path_to_utf8_lossy(note.stem()));
    if (auto opt_out = note_field(*text, "marketing_opt_out")) c.marketing_opt_out = *opt_out == "true";
    c.cite = fmt::format("file:{}/{}", kNotesFolder, unicode::path_to_utf8_lossy(note.filename()));
    c.source = "records";
    // Must follow the domain, market and register id above, since the identity is made from them.
    c.identity = company_key(c.domain, c.market, c.registry_id);
    slots[i] = std::move(c);
  });
  for (auto& slot : slots)
    if (slot) out.push_back(std::move(*slot));
  return out;
}

std::optional<Company> company_from_row(const json& row) {
  const auto id = row_text(row, "id");
  if (!id) return std::nullopt;
  Company c;
  const auto colon = id->find(':');
  c.market = row_text(row, "country");
  // The id fills in what the row lacks: "SE:556" without "country" and "registry_id" gives market
  // "SE" and register id "556". The market keeps its case here, unlike in a note; company_key
  // lower-cases it, so the identities still agree.
  if (!c.market && colon != std::string::npos) c.market = id->substr(0, colon);
  c.registry_id = row_text(row, "registry_id");
  if (!c.registry_id && colon != std::string::npos) c.registry_id = id->substr(colon + 1);
  c.domain = row_text(row, "domain");
  c.name = row_text(row, "name").value_or("");
  c.sector = row_text(row, "industry_code");
  c.size_band = row_band(row, "employees_band");
  c.revenue_band = row_band(row, "revenue_band");
  c.financials_period_end = row_text(row, "financials_period_end");
  c.status = row_text(row, "status");
  c.source_date = row_text(row, "source_date");
  c.lei = row_text(row, "lei");
  c.parent_id = row_text(row, "parent_id");
  c.ultimate_parent_id = row_text(row, "ultimate_parent_id");
  // The flag may be a boolean or an integer, where anything but 0 means true. Other kinds, null
  // among them, leave the record's default.
  if (auto opt = row.find("marketing_opt_out"); opt != row.end()) {
    if (opt->is_boolean()) c.marketing_opt_out = opt->get<bool>();
    else if (opt->is_number_integer() || opt->is_number_unsigned()) c.marketing_opt_out = opt->get<std::int64_t>() != 0;
  }
  c.identity = company_key(c.domain, c.market, c.registry_id);
  auto cite = cite_for_id(*id);
  // An id that cannot be cited drops the whole row, so every company returned from here has a
  // cite.
  if (!cite) return std::nullopt;
  c.cite = std::move(*cite);
  c.source = row_text(row, "source").value_or("b2b-db");
  return c;
}

std::vector<std::string> name_words(std::string_view name) {
  // Removed before the split: the slash would otherwise leave the words "a" and "s", which are not
  // legal forms in the list.
  std::string lowered = file_text::replace_all(unicode::to_lower(name), "a/s", " ");
  std::string spaced;
  // Steps by whole UTF-8 sequences, so a letter of several bytes is tested and copied as one.
  for (std::size_t i = 0; i < lowered.size();) {
    const std::size_t len = unicode::utf8_sequence_length(lowered, i);
    if (len == 0) {  // a stray byte is no letter
      spaced += ' ';
      ++i;
      continue;
    }
    const char32_t c = unicode::decode_utf8(lowered, i, len);
    // "&" is kept as part of a name, so "H&M" stays the single word "h&m", and "Smith & Co" gives
    // "smith" and "&".
    if (c == U'&' || unicode_letters::is_alphanumeric(c))
      spaced.append(lowered, i, len);
    else
      spaced += ' ';
    i += len;
  }
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < spaced.size()) {
    const auto start = spaced.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    // After the last word find returns npos, which min turns into the end of the text.
    const auto end = std::min(spaced.find(' ', start), spaced.size());
    std::string word = spaced.substr(start, end - start);
    // A legal form is dropped wherever it stands, not just at the end: "Oy Acme Ab" gives "acme"
    // alone.
    if (std::ranges::find(kLegalForms, word) == std::end(kLegalForms)) words.push_back(std::move(word));
    at = end;
  }
  return words;
}

// An asked name with no words left, such as "AB", differs from everything; otherwise it would
// equal any other name made only of legal forms.
bool names_differ(std::string_view asked, std::string_view name) {
  const auto a = name_words(asked);
  return a.empty() || a != name_words(name);
}

fs::path cache_dir() {
  return user_dirs::app_cache_dir() / "zel-companies";
}

void cache_row(const fs::path& cache, const json& row) {
  const auto id = row_text(row, "id");
  if (!id) return;
  const fs::path rows = cache / "rows";
  // The parent is made first and by its own call, so that it gets the private mode too; creating
  // "rows" alone would set the mode on "rows" only.
  if (!make_private_dir(cache) || !make_private_dir(rows)) {
    logger()->warn("zel_companies: could not create the cache folder {}", unicode::path_to_utf8_lossy(rows));
    return;
  }
  const json kept = {{"fetched_at", utc_time::now_rfc3339()}, {"row", row}};
  (void)atomic_write::write_file_atomic(rows / row_file_name(*id), codec::write_json_value(kept));
}

// Files that cannot be read or parsed, or that hold no "row", are skipped. The order is the
// directory's, and the fetch time is left out.
std::vector<json> cached_rows(const fs::path& cache) {
  std::vector<json> out;
  std::error_code ec;
  fs::directory_iterator it(cache / "rows", ec);
  if (ec) return out;
  for (const auto& entry : it) {
    auto text = file_text::read_all(entry.path());
    if (!text) continue;
    auto value = codec::parse_json_value(*text);
    if (value && value->is_object() && value->contains("row")) out.push_back((*value)["row"]);
  }
  return out;
}

std::vector<std::string> read_followed(const fs::path& cache) {
  auto text = file_text::read_all(cache / "followed.json");
  if (!text) return {};
  auto list = codec::from_json<std::vector<std::string>>(*text);
  return list ? std::move(*list) : std::vector<std::string>{};
}

void follow_companies(const fs::path& cache, const std::vector<std::string>& ids) {
  auto followed = read_followed(cache);
  // Each id is checked against the growing list, so repeats within ids are dropped too: following
  // "a" and adding "b", "a", "b" gives "a", "b".
  for (const auto& id : ids)
    if (std::ranges::find(followed, id) == followed.end()) followed.push_back(id);
  make_private_dir(cache);
  (void)atomic_write::write_file_atomic(cache / "followed.json", codec::to_json(followed));
}

std::optional<std::string> read_cursor(const fs::path& cache) {
  auto text = file_text::read_all(cache / "changes-cursor");
  if (!text) return std::nullopt;
  return unicode::trimmed_or_none(*text);
}

// Stored as plain text, not JSON, which is how read_cursor takes it back.
void write_cursor(const fs::path& cache, std::string_view cursor) {
  make_private_dir(cache);
  (void)atomic_write::write_file_atomic(cache / "changes-cursor", cursor);
}

}  // namespace qm::company_records
