/*
 * Builds the view of one edition's life areas from the vault's notes, for the chosen set of books.
 * build is the entry point: it lists the set tabs, loads areas, workstreams and open question
 * cards, narrows them to the chosen tab, and sorts the areas by where their work runs. It reads
 * the disk afresh on each call and keeps no state. Its steps depend on their order, since the tab
 * counts need the full card list and the area counts need the narrowed one. Most helpers treat a
 * missing file as nothing to show.
 */
#include "services/life_areas/areas_view.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.hpp"
#include "decisions/help_list.hpp"
#include "services/life_areas/areas_page.hpp"
#include "services/books/book_sets.hpp"
#include "services/life_areas/life_areas_setup.hpp"
#include "services/agents/studios.hpp"
#include "services/life_areas/help_list_setup.hpp"
#include "services/life_areas/workstreams.hpp"
#include "base/ascii.hpp"
#include "utils/file_text.hpp"

namespace qm::areas_view {
namespace fs = std::filesystem;
using studios::frontmatter_field;

namespace {

constexpr std::string_view kGettingReady = "Reading what you picked. Your things appear here in a minute or two.";
constexpr std::string_view kFirstAnswerSub =
    "Each one says the one thing I need to know first. Answer them one at a time.";

// Must name the same folder as areas_page::page_path, because areas.md is tested for here and read
// there.
fs::path notes_folder(const fs::path& vault, Edition edition) {
  return vault / "Notes" / product_editions::row(edition).folder_word;
}

// The kind of set list_sets is asked for; an edition without a case of its own gets Books.
book_sets::SetKind set_kind(Edition edition) {
  if (edition == Edition::Tendwell) return book_sets::SetKind::LifeAreas;
  if (edition == Edition::Coinwise) return book_sets::SetKind::Money;
  return book_sets::SetKind::Books;
}

// "app.quillmere.Quillmere": the reversed-domain name of each app.
std::string bundle_id(Edition edition) {
  // Only spaces are dropped and case is kept: folder word "abcd" with display name "Ab Cd" gives
  // "app.abcd.AbCd".
  const auto& row = product_editions::row(edition);
  std::string name;
  for (const char c : row.display_name)
    if (c != ' ') name += c;
  return fmt::format("app.{}.{}", row.folder_word, name);
}

// The error_code form makes a missing or unreadable path false instead of an exception; is_dir
// does the same.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The empty slug is reserved for the Personal tab put in front, so sets without a slug are
// skipped, and of two sets sharing a slug the first is kept. The result has at least one tab, and
// two or more mean that a named set exists. The waiting counts start at 0 and are filled in by
// build.
std::vector<SetTab> set_tabs(const std::vector<book_sets::SetSummary>& sets) {
  std::vector<SetTab> named;
  for (const auto& set : sets) {
    if (set.slug.empty()) continue;
    if (std::ranges::any_of(named, [&](const SetTab& t) { return t.slug == set.slug; })) continue;
    named.push_back({set.slug, set.name, 0});
  }
  // Names compare in lower case, with the slug deciding between equal names, so the tab order does
  // not hang on the order of the input.
  std::ranges::stable_sort(named, [](const SetTab& a, const SetTab& b) {
    const auto la = ascii::to_lower(a.name), lb = ascii::to_lower(b.name);
    return la != lb ? la < lb : a.slug < b.slug;
  });
  std::vector<SetTab> tabs{{"", "Personal", 0}};
  tabs.insert(tabs.end(), named.begin(), named.end());
  return tabs;
}

// The pointer leads into `all` and holds only while that vector is unchanged. Null stands for both
// no name and an unknown one.
const WorkstreamSummary* find_workstream(const std::vector<WorkstreamSummary>& all,
                                         const std::optional<std::string>& name) {
  if (!name) return nullptr;
  auto it = std::ranges::find(all, *name, &WorkstreamSummary::name);
  return it == all.end() ? nullptr : &*it;
}

// Loose cards first, newest first; then the workstreams' cards, oldest first.
void sort_cards(std::vector<WorkstreamCard>& cards) {
  // Loose cards asked at 3 and 5 and workstream cards asked at 2 and 4 come out as 5, 3, 2, 4. Two
  // cards of one group that both lack a time compare as equal, and the stable sort keeps them in
  // their given order.
  std::ranges::stable_sort(cards, [](const WorkstreamCard& a, const WorkstreamCard& b) {
    const bool aw = a.workstream.has_value(), bw = b.workstream.has_value();
    if (aw != bw) return !aw;
    if (!aw) {
      // Among loose cards, those without a time go last.
      if (a.asked_at.has_value() != b.asked_at.has_value()) return a.asked_at.has_value();
      return a.asked_at && *a.asked_at > *b.asked_at;
    }
    // Among workstream cards, those without a time go first, as if they were the oldest.
    if (a.asked_at.has_value() != b.asked_at.has_value()) return !a.asked_at.has_value();
    return a.asked_at && *a.asked_at < *b.asked_at;
  });
}

// True in the gap between an answered set-up question and the first page made from it. Either file
// ends the wait, so this is never true while first-answer.md exists for first_answer_view to read.
bool first_answer_pending(const fs::path& vault, Edition edition) {
  const fs::path notes = notes_folder(vault, edition);
  if (is_file(notes / "first-answer.md") || is_file(notes / "areas.md")) return false;
  return question_answered(vault, "setup-business") || question_answered(vault, "setup-team");
}

std::optional<std::string> left_out_line(const std::vector<std::string>& left_out) {
  if (left_out.empty()) return std::nullopt;
  return fmt::format("Left out, as you said: {}.", fmt::join(left_out, ", "));
}

// Gives nothing unless the note lists things and at least one given card belongs to a workstream
// named there, so the heading goes away once those questions are gone. build passes the cards
// already narrowed to the chosen tab.
std::optional<FirstAnswer> first_answer_view(const fs::path& vault, Edition edition,
                                             const std::vector<WorkstreamCard>& cards) {
  auto text = file_text::read_all(notes_folder(vault, edition) / "first-answer.md");
  if (!text) return std::nullopt;
  FirstAnswer view;
  view.things = parse_inline_list(frontmatter_field(*text, "things"));
  if (view.things.empty()) return std::nullopt;
  const bool asked = std::ranges::any_of(cards, [&](const WorkstreamCard& card) {
    return card.workstream && std::ranges::find(view.things, *card.workstream) != view.things.end();
  });
  if (!asked) return std::nullopt;
  view.left_out = parse_inline_list(frontmatter_field(*text, "left_out"));
  view.title = first_answer_title(frontmatter_field(*text, "had_words") == "true", view.things.size());
  view.sub = std::string(kFirstAnswerSub);
  view.left_out_line = left_out_line(view.left_out);
  return view;
}

// The card's own books come before its workstream's set. A card with neither gives no value, which
// equals no tab's slug, so no tab counts it.
std::optional<std::string> card_tab(const WorkstreamCard& card, const std::vector<WorkstreamSummary>& all) {
  if (card.books) return card.books;
  if (const auto* ws = find_workstream(all, card.workstream)) return ws->set;
  return std::nullopt;
}

// Follows card_tab's order of precedence but differs at the end: a card with no known set is shown
// whichever tab is chosen, so that the question is not lost. With a single tab there is nothing to
// narrow by.
bool question_in_set(const WorkstreamCard& card, const std::vector<WorkstreamSummary>& all, std::size_t tabs,
                     std::string_view chosen) {
  if (tabs < 2) return true;
  if (card.books) return *card.books == chosen;
  if (const auto* ws = find_workstream(all, card.workstream)) return ws->set == chosen;
  return true;
}

// `waiting` counts the cards passed in, which build has already narrowed, so the number matches
// the questions on show.
AreaItem area_item(const areas_page::AreaEntry& area, const std::vector<WorkstreamSummary>& workstreams,
                   const std::vector<WorkstreamCard>& needs_you) {
  AreaItem item{area.slug, area.title, area.tabs, {}, 0};
  for (const auto& ws : workstreams)
    if (ws.area == area.slug) item.workstreams.push_back(ws);
  item.waiting = static_cast<std::uint32_t>(
      std::ranges::count_if(needs_you, [&](const WorkstreamCard& c) { return c.area == area.slug; }));
  return item;
}

}  // namespace

// ["Taxes", 'Garden', ] gives Taxes and Garden: the brackets go first, then the text is split at
// commas, then each piece loses its quotes, and empty pieces are dropped. As splitting comes
// before unquoting, a comma inside quotes still divides.
std::vector<std::string> parse_inline_list(std::optional<std::string_view> value) {
  std::vector<std::string> out;
  if (!value) return out;
  std::string_view rest = unicode::trim_white_space(*value);
  while (rest.starts_with('[')) rest.remove_prefix(1);
  while (rest.ends_with(']')) rest.remove_suffix(1);
  while (true) {
    const auto comma = rest.find(',');
    // On the last piece `comma` is npos, and substr then takes all that is left.
    std::string_view piece = unicode::trim_white_space(rest.substr(0, comma));
    for (const char quote : {'"', '\''})
      if (piece.size() >= 2 && piece.front() == quote && piece.back() == quote) piece = piece.substr(1, piece.size() - 2);
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return out;
}

std::string first_answer_title(bool had_words, std::size_t things) {
  const std::string count = things == 1 ? std::string("1 thing") : fmt::format("{} things", things);
  return had_words ? fmt::format("Here's what I heard: {}", count) : fmt::format("Here's what you picked: {}", count);
}

// An area's set overrides the one its workstream came with, so moving an area to another set takes
// its workstreams along. A workstream without an area, or whose area is not on the page or names
// no set, keeps its own.
std::vector<WorkstreamSummary> list_workstreams(const fs::path& vault, Edition edition) {
  const auto areas = areas_page::list_areas(vault, edition);
  auto all = workstreams::read_edition_setup(vault, edition);
  for (auto& ws : all) {
    if (!ws.area) continue;
    auto area = std::ranges::find(areas, *ws.area, &areas_page::AreaEntry::slug);
    if (area != areas.end() && area->set) ws.set = *area->set;
  }
  return all;
}

// The status is read before slug and text are moved out of the card; the order matters, as a
// moved-from text could no longer be searched.
std::vector<std::pair<std::string, std::string>> open_question_notes(const fs::path& vault) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& card : help_list_setup::question_cards(vault))
    if (frontmatter_field(card.text, "status") == "open") out.emplace_back(std::move(card.slug), std::move(card.text));
  return out;
}

// No value means that there is no Registry folder to count in, which differs from a count of 0
// open questions.
std::optional<std::uint32_t> open_question_count(const fs::path& vault) {
  if (!is_dir(vault / "Registry")) return std::nullopt;
  return static_cast<std::uint32_t>(open_question_notes(vault).size());
}

// Looks for questions/{slug}.md in the folders directly below Registry, and one answered copy is
// enough. Entries without such a file are passed over, and a listing error ends the search with
// false.
bool question_answered(const fs::path& vault, std::string_view slug) {
  std::error_code ec;
  for (fs::directory_iterator id(vault / "Registry", ec), end; !ec && id != end; id.increment(ec)) {
    auto text = file_text::read_all(id->path() / "questions" / fmt::format("{}.md", slug));
    if (text && frontmatter_field(*text, "status") == "answered") return true;
  }
  return false;
}

// Goes from the workstream's charter to its area and from there to the area's set. A break at any
// step gives no value, and an empty set counts as none.
std::optional<std::string> workstream_area_set(const fs::path& vault, Edition edition, std::string_view workstream) {
  auto charter = file_text::read_all(workstreams::edition_notes_path(vault, edition, workstream) / "CHARTER.md");
  if (!charter) return std::nullopt;
  const auto area = frontmatter_field(*charter, "area");
  if (!area) return std::nullopt;
  const auto areas = areas_page::list_areas(vault, edition);
  auto found = std::ranges::find(areas, *area, &areas_page::AreaEntry::slug);
  if (found == areas.end() || !found->set || found->set->empty()) return std::nullopt;
  return found->set;
}

// Work is an open question naming the workstream or a .md file in its queue folder. The cards are
// already in memory, so they are tried before the disk; a missing queue folder sets `ec` and the
// loop does not run.
bool workstream_has_work(const fs::path& vault, Edition edition, std::string_view workstream,
                         const std::vector<std::pair<std::string, std::string>>& open_cards) {
  for (const auto& [slug, text] : open_cards)
    if (frontmatter_field(text, "workstream") == workstream) return true;
  std::error_code ec;
  const fs::path queue = workstreams::edition_notes_path(vault, edition, workstream) / "queue";
  for (fs::directory_iterator it(queue, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".md") return true;
  return false;
}

// An item is ready when it has a workstream, its wake is set and there is work for it. With 3 of 5
// ready the line is made from 3 and 5; with 5 of 5, or no items at all, there is no line. The open
// cards are read once and shared by the items.
std::optional<std::string> setting_up_line(const fs::path& vault, Edition edition) {
  const auto list = help_list_setup::read_help_list(vault);
  if (!list) return std::nullopt;
  const auto open_cards = open_question_notes(vault);
  const auto statuses = life_areas_setup::help_items_status(vault, edition, *list);
  const auto ready = static_cast<std::size_t>(std::ranges::count_if(statuses, [&](const auto& s) {
    return s.workstream && s.wake != life_areas_setup::Wake::NotSet &&
           workstream_has_work(vault, edition, *s.workstream, open_cards);
  }));
  if (statuses.empty() || ready >= statuses.size()) return std::nullopt;
  return help_list::setup_progress_text(ready, statuses.size());
}

AreasView build(const fs::path& vault, Edition edition, const std::optional<fs::path>& home, std::string_view set) {
  AreasView view;
  view.sets = set_tabs(book_sets::list_sets(vault, set_kind(edition)));
  const bool several = view.sets.size() >= 2;
  // An unknown set leaves view.set empty, which selects the Personal tab.
  if (std::ranges::any_of(view.sets, [&](const SetTab& t) { return t.slug == set; })) view.set = std::string(set);
  const auto areas = areas_page::list_areas(vault, edition);
  const auto all = list_workstreams(vault, edition);

  auto cards = workstreams::workstream_cards(open_question_notes(vault), all);
  // Sorted before the split below, so needs_you keeps this order without a sort of its own.
  sort_cards(cards);
  // Counts over the full card list, so the other tabs get their numbers too. This must come before
  // the next loop, which moves cards out of the list.
  for (auto& tab : view.sets)
    tab.waiting = static_cast<std::uint32_t>(
        std::ranges::count_if(cards, [&](const WorkstreamCard& c) { return card_tab(c, all) == tab.slug; }));
  for (auto& card : cards)
    if (question_in_set(card, all, view.sets.size(), view.set)) view.needs_you.push_back(std::move(card));

  // With a single tab every area belongs to it, whatever set it names. Otherwise an area without a
  // set counts as "" and falls under Personal.
  std::vector<areas_page::AreaEntry> tab_areas;
  for (const auto& area : areas)
    if (!several || area.set.value_or("") == view.set) tab_areas.push_back(area);
  std::vector<WorkstreamSummary> tab_streams;
  for (const auto& ws : all)
    if (!several || ws.set == view.set) tab_streams.push_back(ws);

  // Health areas match none of the tests and get no entry; the same goes for areas handed to this
  // very edition.
  for (const auto& area : tab_areas) {
    if (area.runs == areas_page::Runs::Here) view.run_here.push_back(area_item(area, tab_streams, view.needs_you));
    if (area.runs == areas_page::Runs::InTabs) view.still_tabs.push_back(area_item(area, tab_streams, view.needs_you));
    if (area.runs != areas_page::Runs::HandedOff || !area.handed_to || *area.handed_to == edition) continue;
    const auto& row = product_editions::row(*area.handed_to);
    // Groups by app: two areas handed to Coinwise share one entry that holds both titles, and its
    // open questions are counted only when the entry is made.
    auto entry = std::ranges::find(view.handed_to, row.folder_word, &HandedTo::app);
    if (entry == view.handed_to.end()) {
      HandedTo handed{std::string(row.folder_word), std::string(row.display_name), bundle_id(*area.handed_to), {}, {}};
      if (home && is_dir(*home / row.default_vault)) handed.waiting = open_question_count(*home / row.default_vault);
      view.handed_to.push_back(std::move(handed));
      // push_back may move the vector's storage, so the iterator has to be taken anew.
      entry = std::prev(view.handed_to.end());
    }
    entry->areas.push_back(area.title);
  }
  // Needs run_here complete, so it follows the loop above. Only run_here counts as placed, so a
  // workstream whose area is still in tabs is listed here as well.
  for (const auto& ws : tab_streams) {
    const bool placed = ws.area && std::ranges::any_of(view.run_here, [&](const AreaItem& a) { return a.slug == *ws.area; });
    if (!placed) view.unplaced.push_back(ws);
  }

  const bool some_list = std::ranges::any_of(view.needs_you, [](const WorkstreamCard& c) { return c.list.has_value(); });
  bool getting_ready = false;
  // The first answer, the set-up line and the help count concern the whole edition, so they appear
  // under Personal alone.
  if (view.set.empty()) {
    view.first_answer = first_answer_view(vault, edition, view.needs_you);
    view.has_areas = is_file(notes_folder(vault, edition) / "areas.md") || some_list;
    getting_ready = first_answer_pending(vault, edition);
    view.setting_up = setting_up_line(vault, edition);
    if (const auto list = help_list_setup::read_help_list(vault)) view.help_ticked = help_list::count_marked(*list);
  } else {
    view.has_areas = some_list || !tab_areas.empty();
    // A named set is getting ready while it has no areas and its own set-up question is answered;
    // for the set "garden" that question is "setup-set-garden".
    getting_ready = tab_areas.empty() && question_answered(vault, fmt::format("setup-set-{}", view.set));
  }
  if (getting_ready) view.getting_ready = std::string(kGettingReady);
  return view;
}

}  // namespace qm::areas_view
