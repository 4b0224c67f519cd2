/*
 * Keeps the state of period closes as Markdown notes under Notes/bookkeeping: a run.md for a run,
 * an item note for a material row, a correspondence file, and one round.md for the vault. Writers
 * check the target, then change front matter through update_note, which edits the mapping found on
 * disk so that fields not named in an update survive. Readers are lenient and turn damaged front
 * matter into empty fields. The status functions and close_run build a RunHeaderUpdate and pass it
 * to write_run_state. A run lies in a folder named by its period, or one level deeper under its
 * books.
 */
#include "services/books/period_close.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tbb/parallel_for.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "codec/yaml.hpp"
#include "records/record_checks.hpp"
#include "services/books/book_sets.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/path_guard.hpp"
#include "utils/slug.hpp"

namespace qm::period_close {
namespace fs = std::filesystem;
namespace yaml = codec::yaml;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("period_close");
  return l;
}

std::string path_text(const fs::path& path) {
  return unicode::path_to_utf8_lossy(path);
}

// The form of the name used for folders and comparisons. None stands for a run directly under the
// bookkeeping folder.
Books named(const Books& books) {
  return period_close_records::books_of(books);
}

// Missing, broken or non-mapping front matter all come back as an empty mapping, so callers look
// up keys without handling a parse error.
yaml::Node mapping_of(std::string_view text) {
  auto block = frontmatter::find_block(text);
  if (!block) return yaml::Node::mapping();
  auto node = yaml::parse(block->yaml);
  if (!node || !node->is_mapping()) return yaml::Node::mapping();
  return std::move(*node);
}

// The closing marker follows the YAML directly, so write_node's text must end with a newline. The
// body gets its final newline here.
std::string note_text(const yaml::Node& mapping, std::string_view body) {
  return fmt::format("---\n{}---\n\n{}\n", yaml::write_node(mapping), body);
}

// Reads the note's front matter under its lock, lets `change` edit it and
// writes the note with `body` (none: the note's body is kept as it is).
using MappingChange = std::function<Status(yaml::Node& mapping, std::string_view text)>;

Status update_note(const fs::path& note, const std::optional<std::string>& body, const MappingChange& change) {
  std::error_code ec;
  // The folders are made here, so the first item of a period can be written before the period has
  // any folder.
  fs::create_directories(note.parent_path(), ec);
  if (ec) return fail(Error(fmt::format("Failed to create {}", path_text(note.parent_path())), ec));
  auto written = note_edit::rewrite_note_text(
      note, [&](const std::optional<std::string>& text) -> Result<std::optional<std::string>> {
        yaml::Node mapping = text ? mapping_of(*text) : yaml::Node::mapping();
        // The change works on the mapping just read, so keys it does not touch are written back.
        // If it fails, the callback ends here without giving a new text.
        QM_TRY(change(mapping, text.value_or("")));
        return note_text(mapping, body.value_or(""));
      });
  if (!written) return fail(std::move(written.error()).context(fmt::format("write {}", path_text(note))));
  return {};
}

// Lists are kept in the front matter as JSON inside a single string. An absent or unreadable value
// gives an empty list.
template <class T>
std::vector<T> json_list(const std::optional<std::string>& text) {
  if (!text) return {};
  auto list = codec::from_json<std::vector<T>>(*text);
  return list ? std::move(*list) : std::vector<T>{};
}

bool is_period(std::string_view name) {
  return record_checks::is_period_slug(name);
}

// symlink_status looks at the entry itself, so a link to a folder is not a real folder. Listing
// and promoting therefore do not follow links out of the vault. On an error the type is not a
// directory and the entry is passed over.
bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

// The given fields of a header (absent ones stay), "started_at" on the first
// write and "updated_at" on every write.
void stamp_header(yaml::Node& fm,
                  std::initializer_list<std::pair<std::string_view, const std::optional<std::string>*>> fields) {
  // The pointers refer to the caller's update and are used during this call alone. An unset
  // optional is skipped, while an empty string is written, and yaml_text later reads it as absent:
  // that is how a field can be cleared.
  for (const auto& [key, value] : fields)
    if (*value) set_text(fm, key, **value);
  // One reading of the clock, so a new note has equal started_at and updated_at.
  const std::string now = utc_time::now_rfc3339();
  if (!fm.find("started_at")) set_text(fm, "started_at", now);
  set_text(fm, "updated_at", now);
}

std::string books_label(const Books& books) {
  return books ? *books : std::string("(unnamed)");
}

}  // namespace

fs::path bookkeeping_dir(const fs::path& vault) {
  return vault / "Notes" / "bookkeeping";
}

// Joins the path and checks nothing. Code that writes goes through checked_period_folder; code
// that calls this directly has to test the period and books itself.
fs::path period_folder(const fs::path& vault, const Books& books, std::string_view period) {
  const fs::path root = bookkeeping_dir(vault);
  if (const auto b = named(books)) return root / *b / std::string(period);
  return root / std::string(period);
}

fs::path run_md_path(const fs::path& vault, const Books& books, std::string_view period) {
  return period_folder(vault, books, period) / "run.md";
}

// Checks the names before anything is created, then makes sure the folder stays within the
// bookkeeping folder. The period folder itself is not created here: the writers do that.
Result<fs::path> checked_period_folder(const fs::path& vault, const Books& books, std::string_view period) {
  QM_TRY(period_close_records::check_run_target(period, books));
  const fs::path root = bookkeeping_dir(vault);
  std::error_code ec;
  // canonical fails on a path that does not exist, so the bookkeeping folder has to be made first.
  fs::create_directories(root, ec);
  if (ec) return fail(Error(fmt::format("Failed to create {}", path_text(root)), ec));
  const fs::path folder = period_folder(vault, books, period);
  // The comparison is made against the resolved root, so a vault that is itself reached through a
  // link still passes.
  auto real_root = fs::canonical(root, ec);
  if (ec) return fail(Error(fmt::format("Failed to resolve {}", path_text(root)), ec));
  if (!path_guard::resolve_within(folder, real_root))
    return fail("{} leads out of Notes/bookkeeping", path_text(folder));
  return folder;
}

// An unreadable note looks the same as one without fields. Callers that must tell a missing note
// apart test for it first.
yaml::Node read_frontmatter(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text) return yaml::Node::mapping();
  return mapping_of(*text);
}

// An empty value counts as absent, so callers need to test one condition instead of two.
std::optional<std::string> yaml_text(const yaml::Node& mapping, std::string_view key) {
  if (!mapping.is_mapping()) return std::nullopt;
  auto value = frontmatter::string_value(mapping.find(key));
  if (!value || value->empty()) return std::nullopt;
  return value;
}

void set_text(yaml::Node& mapping, std::string_view key, std::string value) {
  // Double quotes keep the value a string for the next reader: without them "2026" would read as a
  // number and "true" as a boolean.
  yaml::Node scalar = yaml::Node::scalar(std::move(value), yaml::ScalarStyle::DoubleQuoted);
  // An existing key is replaced where it stands, which keeps the order of the front matter; a new
  // key goes to the end.
  if (auto* found = mapping.find(key)) {
    *found = std::move(scalar);
    return;
  }
  mapping.entries.push_back({yaml::Node::scalar(std::string(key)), std::move(scalar)});
}

namespace {

// Like set_text but unquoted, for values that must read as numbers. find_lookalike_rows skips an
// amount that is not plain.
void set_plain(yaml::Node& mapping, std::string_view key, std::string plain) {
  yaml::Node scalar = yaml::Node::scalar(std::move(plain));
  if (auto* found = mapping.find(key)) {
    *found = std::move(scalar);
    return;
  }
  mapping.entries.push_back({yaml::Node::scalar(std::string(key)), std::move(scalar)});
}

// A vault without named books may have runs without an owner. Once it has a set, a write without
// books is refused, since the run would lie outside all of them. The error lists the slugs to
// choose from.
Status refuse_ownerless(const fs::path& vault, const Books& books, std::string_view period) {
  if (named(books)) return {};
  const auto sets = book_sets::list_sets(vault, book_sets::SetKind::Books);
  if (sets.empty()) return {};
  std::vector<std::string> slugs;
  for (const auto& s : sets) slugs.push_back(s.slug);
  return fail(
      "refusing to write an ownerless run for period {}: this vault has named books ({}), so every close "
      "belongs to one of them. Pass `books`.",
      period, fmt::join(slugs, ", "));
}

}  // namespace

// Creates the header on the first call and updates it afterwards; fields left unset keep their
// stored value. Both checks come before update_note, so a refused call leaves no run note behind.
Result<fs::path> write_run_state(const fs::path& vault, const Books& books, std::string_view period,
                                 const RunHeaderUpdate& update) {
  const fs::path folder = QM_TRY(checked_period_folder(vault, books, period));
  QM_TRY(refuse_ownerless(vault, books, period));
  const fs::path note = folder / "run.md";
  QM_TRY(update_note(note, std::string(kRunBody), [&](yaml::Node& fm, std::string_view) -> Status {
    set_text(fm, "kind", "period_close_run");
    set_text(fm, "period", std::string(period));
    stamp_header(fm, {{"phase", &update.phase},
                       {"steps", &update.steps},
                       {"current_activity", &update.current_activity},
                       {"status", &update.status},
                       {"accountant", &update.accountant},
                       {"closed_via", &update.closed_via}});
    return {};
  }));
  return note;
}

std::optional<RunSummary> read_run(const fs::path& vault, const Books& books, std::string_view period) {
  auto text = file_text::read_all(run_md_path(vault, books, period));
  // Just a missing file means that there is no run. If the file exists but cannot be read, the run
  // is still returned, with its period and books taken from the arguments and no status.
  if (!text && text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  const yaml::Node fm = text ? mapping_of(*text) : yaml::Node::mapping();
  RunSummary run;
  run.period = yaml_text(fm, "period").value_or(std::string(period));
  // The folder's books win over the header's field, which is used when the run was found without a
  // books folder.
  run.books = named(books) ? named(books) : yaml_text(fm, "books");
  run.status = yaml_text(fm, "status");
  run.phase = yaml_text(fm, "phase");
  run.current_activity = yaml_text(fm, "current_activity");
  run.started_at = yaml_text(fm, "started_at");
  run.updated_at = yaml_text(fm, "updated_at");
  run.closed_via = yaml_text(fm, "closed_via");
  run.interruptions = json_list<Interruption>(yaml_text(fm, "interruptions"));
  return run;
}

// Collects folders in both layouts, then reads their headers. With "2026-03" and "acme/2026-03"
// under the bookkeeping folder, the result has two runs of the same period, one without books.
std::vector<RunSummary> list_runs(const fs::path& vault) {
  std::vector<std::pair<Books, std::string>> folders;
  std::error_code ec;
  fs::directory_iterator it(bookkeeping_dir(vault), ec);
  if (ec) return {};
  for (const auto& entry : it) {
    if (!is_real_folder(entry)) continue;
    const std::string name = path_text(entry.path().filename());
    // Passed over before the slug test below, which could otherwise take it for a set of books and
    // its subfolders for periods.
    if (name == "books") continue;
    // Tested before the slug, because a period's name may also be a valid slug and would then be
    // searched as a set of books.
    if (is_period(name)) {
      folders.emplace_back(std::nullopt, name);
      continue;
    }
    if (!record_checks::is_slug(name)) continue;
    std::error_code sub_ec;
    fs::directory_iterator periods(entry.path(), sub_ec);
    // A books folder that cannot be opened costs its own runs and not the whole listing.
    if (sub_ec) continue;
    for (const auto& sub : periods) {
      const std::string period = path_text(sub.path().filename());
      if (is_real_folder(sub) && is_period(period)) folders.emplace_back(name, period);
    }
  }
  // Read side by side, kept in listing order.
  std::vector<std::optional<RunSummary>> slots(folders.size());
  // Tasks write to separate slots of a vector that is already full size, so they need no lock.
  tbb::parallel_for(std::size_t{0}, folders.size(),
                    [&](std::size_t i) { slots[i] = read_run(vault, folders[i].first, folders[i].second); });
  std::vector<RunSummary> runs;
  // A slot stays empty for a folder without a run.md, for example one that holds items alone.
  for (auto& slot : slots)
    if (slot) runs.push_back(std::move(*slot));
  // Newest first, comparing periods as text: "2026-10" comes before "2026-09". The stable sort
  // keeps runs of one period in listing order, which matters to callers that take the first match.
  std::ranges::stable_sort(runs, std::greater<>{}, &RunSummary::period);
  return runs;
}

// The runs a round still has to deal with, oldest period first. A run without a status is
// included, since none differs from "done". Given a done 2026-03 and two open runs of 2026-02, one
// for "acme" and one without books, it returns the unnamed run and then "acme".
std::vector<RoundDestination> round_scope(const std::vector<RunSummary>& runs) {
  std::vector<RoundDestination> scope;
  for (const auto& run : runs)
    if (run.status != "done") scope.push_back({run.books, run.period, run.status});
  std::ranges::stable_sort(scope, [](const RoundDestination& a, const RoundDestination& b) {
    if (a.period != b.period) return a.period < b.period;
    return a.books < b.books;  // none first
  });
  return scope;
}

// There is one such note for the vault, so a new round overwrites the fields it sets and inherits
// the rest. Destinations are not among the fields written here; a value already in the note is
// kept.
Result<fs::path> write_round_note(const fs::path& vault, const RoundHeaderUpdate& update) {
  const fs::path note = bookkeeping_dir(vault) / "round.md";
  QM_TRY(update_note(note, std::string(kRoundBody), [&](yaml::Node& fm, std::string_view) -> Status {
    set_text(fm, "kind", "period_close_round");
    stamp_header(fm, {{"status", &update.status},
                       {"current_activity", &update.current_activity},
                       {"swept_from", &update.swept_from},
                       {"swept_to", &update.swept_to},
                       {"scanned", &update.scanned},
                       {"produced", &update.produced}});
    return {};
  }));
  return note;
}

std::optional<RoundSummary> read_round_summary(const fs::path& vault) {
  const fs::path note = bookkeeping_dir(vault) / "round.md";
  // Missing is told apart from unreadable: without the file there is no round, while a damaged one
  // gives a summary with empty fields.
  if (file_text::is_missing(note)) return std::nullopt;
  const yaml::Node fm = read_frontmatter(note);
  RoundSummary round;
  round.status = yaml_text(fm, "status");
  round.current_activity = yaml_text(fm, "current_activity");
  round.swept_from = yaml_text(fm, "swept_from");
  round.swept_to = yaml_text(fm, "swept_to");
  round.scanned = yaml_text(fm, "scanned");
  round.produced = yaml_text(fm, "produced");
  round.destinations = json_list<RoundDestination>(yaml_text(fm, "destinations"));
  round.started_at = yaml_text(fm, "started_at");
  round.updated_at = yaml_text(fm, "updated_at");
  return round;
}

// Finds the run from the period alone, so it acts when exactly one set of books has that period
// running. With none or several it returns success without a path, and nothing is written.
Result<std::optional<fs::path>> record_interruption(const fs::path& vault, std::string_view period,
                                                    std::string started, std::string stopped) {
  std::vector<RunSummary> running;
  for (auto& run : list_runs(vault))
    if (run.period == period && run.status == "running") running.push_back(std::move(run));
  if (running.empty()) return std::optional<fs::path>();
  if (running.size() > 1) {
    std::vector<std::string> labels;
    for (const auto& run : running) labels.push_back(books_label(run.books));
    logger()->warn(
        "interruption for {} matches {} sets of books still running ({}) \u2014 the session name carries no "
        "books, so recording it on any of them would be a guess; dropped",
        period, running.size(), fmt::join(labels, ", "));
    return std::optional<fs::path>();
  }
  const Books books = running.front().books;
  const fs::path folder = QM_TRY(checked_period_folder(vault, books, period));
  const fs::path note = folder / "run.md";
  // update_note would create a missing note. An interruption must not bring a run into being, so
  // the header has to exist already.
  if (file_text::is_missing(note)) return fail("no run header at {} to record an interruption on", path_text(note));
  QM_TRY(update_note(note, std::string(kRunBody), [&](yaml::Node& fm, std::string_view) -> Status {
    auto list = json_list<Interruption>(yaml_text(fm, "interruptions"));
    // Newest first, so cutting the list to its limit drops the oldest entries.
    list.insert(list.begin(), Interruption{started, stopped});
    if (list.size() > kMaxInterruptions) list.resize(kMaxInterruptions);
    // The whole list goes back as one JSON string, the form json_list reads. The status is left at
    // "running": an interruption does not end the run.
    set_text(fm, "interruptions", codec::to_json(list));
    set_text(fm, "updated_at", utc_time::now_rfc3339());
    return {};
  }));
  return std::optional<fs::path>(note);
}

namespace {

// Reduces a path to its last part, for either kind of separator: "/tmp/in/receipt.pdf" and
// "C:\in\receipt.pdf" both give "receipt.pdf", and "in/scans/" gives "scans". A value made of
// separators or blanks has no last part and is returned unchanged.
std::string staged_name(std::string_view value) {
  std::string_view v = unicode::trim_white_space(value);
  while (!v.empty() && (v.back() == '/' || v.back() == '\\')) v.remove_suffix(1);
  const auto cut = v.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? v : v.substr(cut + 1);
  if (last.empty()) return std::string(value);
  return std::string(last);
}

}  // namespace

// Creates or updates the note of one row. The file name comes from line_key, so calling again with
// the same key edits the same note, and fields left unset keep their values.
Result<fs::path> upsert_material(const fs::path& vault, const Books& books, std::string_view period,
                                 std::string_view line_key, const MaterialFields& fields) {
  const fs::path folder = QM_TRY(checked_period_folder(vault, books, period));
  QM_TRY(period_close_records::check_line_key(line_key));
  const std::string slug = slug::slugify(line_key);
  // A key that passes the check can still consist of characters that slugify drops, which would
  // leave a note without a name.
  if (slug.empty()) return fail("line_key gives no note name: {}", line_key);
  const fs::path note = folder / "items" / fmt::format("{}.md", slug);
  QM_TRY(update_note(note, std::string(kItemBody), [&](yaml::Node& fm, std::string_view) -> Status {
    set_text(fm, "line_key", std::string(line_key));
    // Written on each call: the period in the fields wins, and the argument stands in when there
    // is none.
    set_text(fm, "period", fields.period.value_or(std::string(period)));
    auto put = [&](std::string_view key, const std::optional<std::string>& value) {
      if (value) set_text(fm, key, *value);
    };
    put("kind", fields.kind);
    if (fields.sort_order) set_plain(fm, "sort_order", std::to_string(*fields.sort_order));
    put("date", fields.date);
    put("vendor", fields.vendor);
    // Unquoted, so that find_lookalike_rows can compare it as a number.
    if (fields.amount) set_plain(fm, "amount", yaml::format_float(*fields.amount));
    put("currency", fields.currency);
    put("category", fields.category);
    put("receipt_path", fields.receipt_path);
    if (fields.staged_as) set_text(fm, "staged_as", staged_name(*fields.staged_as));
    for (const auto& [key, value] :
         {std::pair{"confidence", &fields.confidence}, std::pair{"status", &fields.status},
          std::pair{"question_slug", &fields.question_slug}, std::pair{"why", &fields.why},
          std::pair{"photo_uuid", &fields.photo_uuid}, std::pair{"label", &fields.label},
          std::pair{"source", &fields.source}, std::pair{"detail", &fields.detail},
          std::pair{"instrument", &fields.instrument}, std::pair{"allocation", &fields.allocation}})
      put(key, *value);
    // The starting status is given when neither this call nor an earlier one set one. A later
    // partial update therefore does not throw a row back to "skeleton".
    if (!fm.find("status")) set_text(fm, "status", "skeleton");
    set_text(fm, "updated_at", utc_time::now_rfc3339());
    return {};
  }));
  return note;
}

// Looks for rows that may be the same transaction under another key: same date, same amount,
// different line_key. It returns their keys and changes nothing.
std::vector<std::string> find_lookalike_rows(const fs::path& vault, std::string_view period,
                                             std::string_view line_key, const std::optional<std::string>& date,
                                             std::optional<double> amount) {
  std::vector<std::string> out;
  // Without a date or an amount there is nothing to compare. The period is tested here because
  // period_folder puts it into the path unchecked.
  if (!date || !amount || !is_period(period)) return out;
  std::error_code ec;
  fs::directory_iterator it(period_folder(vault, std::nullopt, period) / "items", ec);
  if (ec) return out;
  for (const auto& entry : it) {
    if (entry.path().extension() != ".md") continue;
    const yaml::Node fm = read_frontmatter(entry.path());
    const auto key = yaml_text(fm, "line_key");
    if (!key || *key == line_key) continue;
    // Deliverables are not transactions, and excluded rows no longer count, so neither can be a
    // double.
    if (yaml_text(fm, "kind") == "deliverable" || yaml_text(fm, "status") == "excluded") continue;
    if (yaml_text(fm, "date") != *date) continue;
    const yaml::Node* value = fm.find("amount");
    // Just an unquoted number is compared. An amount stored as quoted text or as a word is skipped
    // rather than guessed at.
    if (!value || !value->is_plain_untagged()) continue;
    const auto type = yaml::resolve(*value);
    if (type != yaml::ScalarType::Int && type != yaml::ScalarType::Float) continue;
    const auto number = yaml::parse_float(value->text);
    // Amounts match within half a cent: 12.50 and 12.504 do, 12.50 and 12.51 do not. The negated
    // form also rejects NaN, for which no comparison is true.
    if (!number || !(std::fabs(*number - *amount) < 0.005)) continue;
    out.push_back(*key);
  }
  return out;
}

namespace {

// Every step the predicate picks made "done" without its detail; none when
// no step changed.
template <class Pick>
std::optional<std::string> steps_done(const std::optional<std::string>& steps, Pick pick, bool any_json) {
  if (!steps) return std::nullopt;
  auto parsed = codec::parse_json_document(*steps);
  // Text that is not JSON gives none, and stamp_header then leaves the stored steps as they are.
  if (!parsed) return std::nullopt;
  bool changed = false;
  if (parsed->is_array()) {
    for (auto& step : *parsed) {
      if (!step.is_object() || !pick(step)) continue;
      step["state"] = "done";
      // The detail described the step while it was under way, so it goes when the state becomes
      // "done".
      step.erase("detail");
      changed = true;
    }
  }
  // With any_json set, valid JSON is written back in compact form even if no step changed; without
  // it an unchanged list is left alone.
  if (!changed && !any_json) return std::nullopt;
  return codec::write_json_document(*parsed, codec::JsonStyle::Compact);
}

}  // namespace

// Sets the status and what goes with it: "sent" also finishes the draft step, moves the phase and
// logs the sending, "review" supplies an activity text, and "done" notes who closed the run.
// Another status is stored with no side effects.
Result<fs::path> set_run_status(const fs::path& vault, const Books& books, std::string_view period,
                                std::string_view status, const std::optional<std::string>& activity,
                                std::string_view evidence) {
  // write_run_state checks the target too, but the "sent" branch reads the header before that,
  // through a path that is not checked.
  QM_TRY(period_close_records::check_run_target(period, books));
  RunHeaderUpdate update;
  update.status = std::string(status);
  update.current_activity = activity;
  bool newly_sent = false;
  if (status == "sent") {
    const yaml::Node fm = read_frontmatter(run_md_path(vault, books, period));
    update.steps = steps_done(
        yaml_text(fm, "steps"),
        [](const nlohmann::ordered_json& step) { return step.value("key", nlohmann::ordered_json()) == "draft"; },
        false);
    // Read before the header is written, since afterwards the status is "sent" in any case.
    // Marking a run as sent twice therefore adds one entry to the correspondence.
    newly_sent = yaml_text(fm, "status") != "sent";
    update.phase = "sent";
    if (!activity) update.current_activity = "Sent \u2014 waiting for your accountant";
  } else if (status == "review") {
    if (!activity) update.current_activity = "Ready for you to read and send";
  } else if (status == "done") {
    // Tells a close made by the person from one made through close_run, which writes "outside".
    // The favour asks decline the latter.
    update.closed_via = "user";
  }
  const fs::path note = QM_TRY(write_run_state(vault, books, period, update));
  // Comes after the header, so the correspondence does not report a sending that the run failed to
  // record.
  if (newly_sent) QM_TRY(append_correspondence(vault, books, period, "Sent to accountant", evidence));
  return note;
}

// For a change of status made in the app, where a fixed text serves as the evidence. The evidence
// is used when the status becomes "sent".
Result<fs::path> set_status_from_app(const fs::path& vault, const Books& books, std::string_view period,
                                     std::string_view status, const std::optional<std::string>& activity) {
  return set_run_status(vault, books, period, status, activity, kMarkedSentEvidence);
}

// The stricter way to "sent": the caller has to say how it is known, and the run must already
// exist.
Result<fs::path> mark_sent_with_evidence(const fs::path& vault, const Books& books, std::string_view period,
                                         std::string_view evidence, const std::optional<std::string>& activity) {
  const std::string_view trimmed = unicode::trim_white_space(evidence);
  if (trimmed.empty()) return fail("say how you know it went (where you saw it after sending)");
  QM_TRY(period_close_records::check_run_target(period, books));
  // write_run_state would create the header, so a mistyped period would otherwise start a new run
  // that is already marked as sent.
  if (file_text::is_missing(run_md_path(vault, books, period))) {
    const auto b = named(books);
    return fail("no run for period {}{} \u2014 check the period and books", period,
                b ? fmt::format(" in books {}", *b) : std::string());
  }
  return set_run_status(vault, books, period, "sent", activity, trimmed);
}

namespace {

// Goes through the questions of each identity under Registry. It returns nothing because closing
// must not fail over a card: folders that cannot be opened are skipped, and a failed rewrite is
// logged.
void dismiss_open_cards(const fs::path& vault, const Books& books, std::string_view period,
                        std::string_view note) {
  std::error_code ec;
  fs::directory_iterator identities(vault / "Registry", ec);
  if (ec) return;
  const auto closing_books = named(books);
  for (const auto& identity : identities) {
    std::error_code list_ec;
    fs::directory_iterator cards(identity.path() / "questions", list_ec);
    if (list_ec) continue;
    for (const auto& card : cards) {
      if (card.path().extension() != ".md") continue;
      auto dismissed = note_edit::rewrite_note_text(card.path(), [&](const std::optional<std::string>& text) {
        using Rewritten = Result<std::optional<std::string>>;
        // None is the answer for a card that is to stay as it is, here and in the tests that
        // follow.
        if (!text) return Rewritten(std::nullopt);
        auto parts = frontmatter::split(*text);
        if (!parts) return Rewritten(std::nullopt);
        auto fm = yaml::parse(parts->yaml);
        if (!fm || !fm->is_mapping()) return Rewritten(std::nullopt);
        auto text_of = [&](std::string_view key) { return frontmatter::string_value(fm->find(key)); };
        // The fields are read again inside the rewrite, so a card answered a moment before is no
        // longer "open" and keeps its answer.
        if (text_of("entity_type") != "question" || text_of("status") != "open" || text_of("period") != period)
          return Rewritten(std::nullopt);
        // A card that names books belongs to those books alone. When "acme" is closed, cards for
        // "acme" and cards with no or blank books are dismissed and those for another set stay. A
        // close without books leaves the cards that name some.
        if (auto card_books = text_of("books")) {
          const std::string trimmed(unicode::trim_white_space(*card_books));
          if (!trimmed.empty() &&
              (!closing_books || std::string(unicode::trim_white_space(*closing_books)) != trimmed))
            return Rewritten(std::nullopt);
        }
        // A favour card is about the finished period, so closing that period does not settle it.
        if (text_of("kind") == "favour") return Rewritten(std::nullopt);
        set_text(*fm, "status", "dismissed");
        const std::string_view body = unicode::trim_white_space_end(parts->body);
        return Rewritten(
            note_text(*fm, fmt::format("{}\n\n## Dismissed ({})\n\n{}", body, utc_time::now_rfc3339(), note)));
      });
      if (!dismissed)
        logger()->warn("period-close: could not dismiss {}: {}", path_text(card.path()),
                       dismissed.error().display());
    }
  }
}

}  // namespace

// Closes a period that was finished outside the app: the steps become done, open questions are
// dismissed and the header is marked. The run need not exist, because write_run_state creates the
// header if it is missing.
Result<fs::path> close_run(const fs::path& vault, const Books& books, std::string_view period,
                           std::string_view note) {
  // Called for its checks; the path is not needed. write_run_state repeats both checks, but by
  // then the cards would have been dismissed for a close that is refused.
  QM_TRY(checked_period_folder(vault, books, period));
  QM_TRY(refuse_ownerless(vault, books, period));
  const yaml::Node fm = read_frontmatter(run_md_path(vault, books, period));
  RunHeaderUpdate update;
  // The predicate picks each step, so no step is left looking unfinished in a closed run.
  update.steps = steps_done(yaml_text(fm, "steps"), [](const nlohmann::ordered_json&) { return true; }, true);
  dismiss_open_cards(vault, books, period, note);
  update.phase = "done";
  // The same note goes into the dismissed cards and is shown as the run's last activity.
  update.current_activity = std::string(note);
  update.status = "done";
  update.closed_via = "outside";
  return write_run_state(vault, books, period, update);
}

// Adds a dated entry to the end of the period's correspondence. The existing text is read inside
// the rewrite, so earlier entries are carried along.
Result<fs::path> append_correspondence(const fs::path& vault, const Books& books, std::string_view period,
                                       std::string_view heading, std::string_view text) {
  const fs::path folder = QM_TRY(checked_period_folder(vault, books, period));
  const fs::path file = folder / kCorrespondenceFile;
  std::error_code ec;
  // checked_period_folder creates the bookkeeping folder alone, so the period's own folder may
  // still be missing here.
  fs::create_directories(folder, ec);
  if (ec) return fail(Error(fmt::format("Failed to create {}", path_text(folder)), ec));
  QM_TRY(note_edit::rewrite_note_text(file, [&](const std::optional<std::string>& current)
                                                 -> Result<std::optional<std::string>> {
    // Trailing blanks are cut so that the space between entries does not grow from one write to
    // the next.
    std::string log(unicode::trim_white_space_end(current.value_or("")));
    // A new or empty file gets its title first.
    if (!current || current->empty())
      log = fmt::format("# Accountant correspondence \u2014 {}", period);
    log += fmt::format("\n## {} \u00b7 {}\n\n{}\n", heading, utc_time::now_rfc3339(), unicode::trim_white_space(text));
    return log;
  }));
  return file;
}

// Turns a vault without named books into one with a first set, and moves the existing period
// folders under it. If a set exists already, it returns none and does nothing.
Result<std::optional<PromotedBooks>> promote_period_folder(const fs::path& vault, std::string_view name,
                                                           const AddBooksSet& add_set) {
  if (!book_sets::list_sets(vault, book_sets::SetKind::Books).empty()) return std::optional<PromotedBooks>();
  const fs::path root = bookkeeping_dir(vault);
  std::string prose;
  // The accountant note's body is handed on as prose for the new set, without its front matter. If
  // the note cannot be read, the prose is empty.
  if (auto text = file_text::read_all(root / "accountant.md")) {
    auto parts = frontmatter::split(*text);
    prose = parts ? parts->body : *text;
  }
  PromotedBooks promoted;
  // The set is added before any folder moves, so a failure here leaves the vault's layout as it
  // was.
  promoted.books_file = QM_TRY(add_set(name, prose));
  // The folder takes its name from the file that add_set returned, not from the given name, so
  // both agree on the slug.
  const std::string slug = path_text(promoted.books_file.stem());
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::optional<PromotedBooks>(std::move(promoted));
  // The paths are collected before anything is moved, since renaming entries while a directory
  // iterator walks over them can make it skip or repeat some.
  std::vector<fs::path> periods;
  for (const auto& entry : it)
    if (is_real_folder(entry) && is_period(path_text(entry.path().filename()))) periods.push_back(entry.path());
  for (const auto& folder : periods) {
    const std::string period = path_text(folder.filename());
    const fs::path destination = root / slug / period;
    // An existing destination, even a dangling link, is not overwritten or merged. The folder
    // stays where it is, and list_runs still finds it as a run without books.
    if (fs::exists(fs::symlink_status(destination, ec))) {
      logger()->warn("promote: destination already exists, leaving in place (period {})", period);
      continue;
    }
    // A folder that cannot be moved is logged and the others go on. The result names just the
    // periods that did move, so a caller can see what was left.
    fs::create_directories(root / slug, ec);
    if (!ec) fs::rename(folder, destination, ec);
    if (ec) {
      logger()->warn("promote: could not move period folder (period {}, error {})", period, ec.message());
      continue;
    }
    promoted.moved.push_back(period);
  }
  // Directory order is unspecified, so sorting gives the caller a stable list.
  std::ranges::sort(promoted.moved);
  return std::optional<PromotedBooks>(std::move(promoted));
}

}  // namespace qm::period_close
