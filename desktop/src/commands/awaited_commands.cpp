// The commands of the screens still to come, each declared with its
// argument record so that its keys are known; calling one answers
// "Command {} not found" until its screen's file gives it a body.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of qm_home.
struct HomeArgs {
  // Unset and 0 are different values here, so no year has to be set aside to mean "none given".
  std::optional<std::uint64_t> year;
};

/// The arguments of qm_knowledge.
struct KnowledgeArgs {
  std::string segment;
  // Optional while segment is not: the record can say "this segment, no particular year" but has
  // no way to leave the segment out.
  std::optional<std::uint64_t> year;
};

/// The arguments of qm_life_clue.
struct LifeClueArgs {
  std::string period;
  // Text without a further condition in the description below; an empty string is a value like any
  // other.
  std::string text;
};

/// The arguments of qm_month_photos.
struct MonthPhotosArgs {
  std::string period;
  // Unsigned, so a negative limit cannot be held. An unset limit is not the same as 0, and a body
  // for this command has to tell the two apart.
  std::optional<std::uint64_t> limit;
};

/// The arguments of map_home.
struct MapHomeArgs {
  // Optional in map_home, map_manage, map_party, map_view and studio_say, but plain in map_say. A
  // body for one of the five must handle the case where no map is named.
  std::optional<std::string> map;
  // The day comes from the caller as text, so the record carries the caller's idea of today
  // instead of leaving it to the clock of this process.
  std::string today;
  // Signed, so offsets on both sides of zero fit, such as -300 and 120. It has no initial value: a
  // record made with `MapHomeArgs args;` holds an indeterminate number until one is written.
  std::int64_t offset_min;
  std::optional<std::uint64_t> dismissed;
};

/// The arguments of map_manage.
struct MapManageArgs {
  // The one member of this record that is not optional. Which of the others matter for a given
  // action is not expressed in the type, so a body has to check them itself.
  std::string action;
  std::optional<std::string> name;
  std::optional<std::string> map;
  // Unset, false and true are three cases; test has_value() before reading it, since the optional
  // itself converts to true even when it holds false.
  std::optional<bool> scan;
};

/// The arguments of map_party.
struct MapPartyArgs {
  std::optional<std::string> map;
  // Plain, while the map beside it is optional: a party can be asked for without naming a map.
  std::string party;
  std::string today;
  std::optional<std::string> locale;
};

/// The arguments of map_say.
struct MapSayArgs {
  // Not optional, unlike the map of the neighbouring records, so words are always said to a named
  // map.
  std::string map;
  std::string words;
  // Unset when the words concern nothing in particular; an empty string would be a value and would
  // have to be handled apart.
  std::optional<std::string> about;
};

/// The arguments of map_view.
struct MapViewArgs {
  std::optional<std::string> map;
  std::string view;
  std::string today;
  std::optional<std::string> locale;
  // Two kinds of nothing are possible: no value at all, and a value that is JSON null. Code that
  // reads it should test has_value() first and the JSON type after that.
  std::optional<nlohmann::json> opts;
};

/// The arguments of studio_say.
struct StudioSayArgs {
  std::string studio;
  std::string words;
  // The map is extra context here, as the studio is the member that must be given.
  std::optional<std::string> map;
};

/// The arguments of locale_choose.
struct LocaleChooseArgs {
  // Language and region are separate and both plain, so a choice always carries the pair; a region
  // cannot be left unset as it can in LocaleStepArgs.
  std::string language;
  std::string region;
};

/// The arguments of locale_step.
struct LocaleStepArgs {
  // A list, because a system can report several languages; the vector keeps the order in which the
  // caller gave them. It may be empty.
  std::vector<std::string> os_languages;
  std::optional<std::string> os_region;
};

/// The arguments of money_ask.
struct MoneyAskArgs {
  std::string verb;
  // Not optional: asking about no row in particular is an empty list. The description adds no
  // null_as_default, unlike for the settling list of MoneyHomeArgs.
  std::vector<std::string> rows;
  std::optional<std::string> group;
  // Optional here, though plain in MapSayArgs and StudioSayArgs, so a verb can come without any
  // words.
  std::optional<std::string> words;
  std::optional<std::string> period;
  std::optional<std::string> stamp;
  // Text and not a bool, in spite of how the name reads, so test it for a value and not for true
  // or false.
  std::optional<std::string> catch_up;
};

/// The arguments of money_bill.
struct MoneyBillArgs {
  std::string name;
  std::optional<std::string> locale;
};

/// The arguments of money_demo_offer.
struct MoneyDemoOfferArgs {
  // Must be given, so the command can tell from where in the interface the offer is asked for.
  std::string placement;
  std::optional<std::string> locale;
};

/// The arguments of money_home.
struct MoneyHomeArgs {
  std::optional<std::string> period;
  std::optional<std::string> axis;
  // A plain vector between optionals: "nothing settling" has one form in C++, the empty list. The
  // description below makes JSON null end up there too.
  std::vector<std::string> settling;
  std::optional<std::string> locale;
  // Optional, whereas the map records demand their today; a body has to provide for the case where
  // the caller names no day.
  std::optional<std::string> today;
};

/// The arguments of money_item, money_view.
struct SlugArgs {
  // Shared by two commands, so a key added for one of them would be added for the other as well.
  // money_select_set has a record of its own because it also takes a locale.
  std::string slug;
};

/// The arguments of money_research.
struct MoneyResearchArgs {
  // Only the kind is certain to be there. The holding, the isin and the account can each be set or
  // unset independently, and the type forbids no combination.
  std::string kind;
  std::optional<std::string> holding;
  std::optional<std::string> isin;
  std::optional<std::string> account;
  std::optional<std::string> stamp;
  std::optional<std::string> locale;
};

/// The arguments of money_select_set.
struct MoneySelectSetArgs {
  std::string slug;
  std::optional<std::string> locale;
};

/// The arguments of money_start.
struct MoneyStartArgs {
  // Unset differs from false, so a plain start and an explicit "no handover" can be told apart.
  std::optional<bool> handover;
};

/// The arguments of areas_add_set.
struct AreasAddSetArgs {
  std::string name;
};

/// The arguments of areas_list.
struct AreasListArgs {
  std::string list;
};

/// The arguments of areas_new_workspace.
struct AreasNewWorkspaceArgs {
  std::string name;
  // A plain bool, so the caller has to decide: unlike the handover of MoneyStartArgs there is no
  // state for "not said".
  bool own_claude;
  // A workspace need not belong to a project; unset is the way to say so, and the name alone is
  // then enough.
  std::optional<std::string> project;
};

/// The arguments of areas_open_app.
struct AreasOpenAppArgs {
  std::string app;
};

/// The arguments of areas_run.
struct AreasRunArgs {
  std::string area;
};

/// The arguments of areas_screen.
struct AreasScreenArgs {
  // Optional, so the screen can be asked for before any set has been chosen.
  std::optional<std::string> set;
};

/// The arguments of books_scopes.
struct BooksScopesArgs {
  std::string current;
  // The current scope must be known, the period need not be; most of the other bookkeeping records
  // demand both their books and their period.
  std::optional<std::string> period;
};

/// The arguments of help_list_save.
struct HelpListSaveArgs {
  // Raw JSON with no AnObject condition in the description, so an array, an object or even null
  // can arrive. A body has to check the shape before walking it.
  nlohmann::json lines;
  std::optional<std::string> words;
};

/// The arguments of ledger_rows.
struct LedgerRowsArgs {
  std::string books;
  std::string period;
  // The separators come from the caller, so the rows can follow its number format. As strings they
  // can hold more than one byte: the narrow no-break space U+202F takes three in UTF-8. A body
  // must not assume a length of 1, nor that the two differ.
  std::string group_sep;
  std::string decimal_sep;
};

/// The arguments of letter_ask_if_arrived, letter_mark_received, letter_mark_sent, letter_open_in_mail,
/// letter_reveal_files, letter_send_for_me, letter_set_up_in_mail, period_rail, run_liveness, stepper,
/// letter.
struct BooksPeriodArgs {
  // Eleven commands share this pair, so a change to it changes the arguments of all of them. A
  // command that needs one more key gets its own record instead, as letter_go_ahead and
  // letter_mark_filed do.
  std::string books;
  std::string period;
};

/// The arguments of letter_go_ahead.
struct LetterGoAheadArgs {
  std::string books;
  std::string period;
  // Needed next to books and period because those two name only the letter's place, not which
  // request in it is meant.
  std::string request;
};

/// The arguments of letter_mark_filed.
struct LetterMarkFiledArgs {
  std::string books;
  std::string period;
  std::string activity;
};

/// The arguments of material_review.
struct MaterialReviewArgs {
  std::string books;
  std::string period;
  // Typed as any JSON, but narrowed to an object by the condition in its description.
  // nlohmann::json keeps object keys sorted, so the order in which decisions were made cannot be
  // read from it.
  nlohmann::json decided;
};

/// The arguments of opening_period.
struct OpeningPeriodArgs {
  std::string books;
  // Unset when no period has been picked; the plain fallback beside it makes sure the record still
  // carries one period text.
  std::optional<std::string> chosen;
  std::string fallback;
};

/// The arguments of set_material_verdict.
struct SetMaterialVerdictArgs {
  std::string books;
  std::string period;
  std::string line_key;
  // Must be given here, since a verdict without a status says nothing; in SteerPeriodArgs and
  // InboxArgs the status is optional.
  std::string status;
};

/// The arguments of steer_period.
struct SteerPeriodArgs {
  std::string books;
  std::string period;
  std::string text;
  // A text can be sent without touching the status: unset is that case, and an empty string is
  // not.
  std::optional<std::string> status;
};

/// The arguments of tdw_answer_text.
struct HelpListAnswerTextArgs {
  // An empty list and an empty typed text are both possible, also together, so a body has to have
  // an answer for "nothing ticked, nothing typed".
  std::vector<std::string> ticked_ids;
  std::string typed;
};

/// The arguments of tdw_submit_label.
struct HelpListSubmitLabelArgs {
  // A number, where HelpListAnswerTextArgs carries the ticked ids themselves; the label needs no
  // list. For three ticked ids the caller sends 3.
  std::uint64_t ticked;
  std::optional<std::string> words;
};

/// The arguments of inbox.
struct InboxArgs {
  std::string books;
  std::string period;
  // Unset leaves the status open, so a body must not compare against it without testing for a
  // value first.
  std::optional<std::string> status;
};

/// The arguments of screen_timeline_rows.
struct ScreenTimelineRowsArgs {
  // The filters show their absence in different ways: the year by having no value, the types by an
  // empty list, the query by an empty string. Only the year can be tested with has_value().
  std::optional<std::uint64_t> year;
  std::vector<std::string> types;
  // Has no initial value in the struct, so a record built by hand in C++ must set it, or be
  // written with braces, before it is read.
  bool only_failed;
  std::string query;
};

/// The arguments of setup_screen.
struct SetupScreenArgs {
  // Any JSON by its type, held to an object by the description below; a body can look up keys
  // without first ruling out arrays and texts.
  nlohmann::json facts;
  std::optional<std::string> locale;
};

/// The arguments of verify_check.
struct VerifyCheckArgs {
  std::string kind;
  std::optional<std::string> locale;
};

/// The arguments of listen_audio.
struct ListenAudioArgs {
  std::string id;
  // One element for each byte, 0 to 255, so the sound travels inside the arguments and the whole
  // recording is in memory at once. The mime text beside it is what says how to read the bytes.
  std::vector<std::uint8_t> bytes;
  std::string mime;
  // A double, so parts of a unit are kept, as in 2.5. It is the caller's figure and is not worked
  // out from the bytes.
  double duration;
};

/// The arguments of listen_words.
struct ListenWordsArgs {
  // Unset and 0 say different things: no count was given, or nothing is waiting.
  std::optional<std::uint64_t> waiting;
  std::optional<std::string> folder;
  std::optional<std::string> locale;
};

/// The arguments of open_document.
struct OpenDocumentArgs {
  std::string books;
  std::string period;
  // Books and period narrow the place and the key picks the document in it, so all three must be
  // given.
  std::string key;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::HomeArgs> {
  // The type's own name as text. Nothing ties the two together at compile time, so renaming the
  // record means changing this line by hand.
  static constexpr std::string_view name = "HomeArgs";
  // The tuple is written by hand: a member added to the struct without an entry here still
  // compiles but has no JSON key. Renaming a member breaks the pointer and so the build, while the
  // key in quotes stays as callers know it.
  static constexpr auto fields = std::make_tuple(
      field("year", &command_handler::HomeArgs::year));
};

template <>
struct qm::codec::Describe<qm::command_handler::KnowledgeArgs> {
  static constexpr std::string_view name = "KnowledgeArgs";
  static constexpr auto fields = std::make_tuple(
      field("segment", &command_handler::KnowledgeArgs::segment),
      field("year", &command_handler::KnowledgeArgs::year));
};

template <>
struct qm::codec::Describe<qm::command_handler::LifeClueArgs> {
  static constexpr std::string_view name = "LifeClueArgs";
  static constexpr auto fields = std::make_tuple(
      field("period", &command_handler::LifeClueArgs::period),
      field("text", &command_handler::LifeClueArgs::text));
};

template <>
struct qm::codec::Describe<qm::command_handler::MonthPhotosArgs> {
  static constexpr std::string_view name = "MonthPhotosArgs";
  static constexpr auto fields = std::make_tuple(
      field("period", &command_handler::MonthPhotosArgs::period),
      field("limit", &command_handler::MonthPhotosArgs::limit));
};

template <>
struct qm::codec::Describe<qm::command_handler::MapHomeArgs> {
  static constexpr std::string_view name = "MapHomeArgs";
  // Keys are in camelCase where the C++ member has an underscore: offset_min is read from
  // "offsetMin". A key of one word is the same as its member.
  static constexpr auto fields = std::make_tuple(
      field("map", &command_handler::MapHomeArgs::map),
      field("today", &command_handler::MapHomeArgs::today),
      field("offsetMin", &command_handler::MapHomeArgs::offset_min),
      field("dismissed", &command_handler::MapHomeArgs::dismissed));
};

template <>
struct qm::codec::Describe<qm::command_handler::MapManageArgs> {
  static constexpr std::string_view name = "MapManageArgs";
  static constexpr auto fields = std::make_tuple(
      field("action", &command_handler::MapManageArgs::action),
      field("name", &command_handler::MapManageArgs::name),
      field("map", &command_handler::MapManageArgs::map),
      field("scan", &command_handler::MapManageArgs::scan));
};

template <>
struct qm::codec::Describe<qm::command_handler::MapPartyArgs> {
  static constexpr std::string_view name = "MapPartyArgs";
  static constexpr auto fields = std::make_tuple(
      field("map", &command_handler::MapPartyArgs::map),
      field("party", &command_handler::MapPartyArgs::party),
      field("today", &command_handler::MapPartyArgs::today),
      field("locale", &command_handler::MapPartyArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::MapSayArgs> {
  static constexpr std::string_view name = "MapSayArgs";
  static constexpr auto fields = std::make_tuple(
      field("map", &command_handler::MapSayArgs::map),
      field("words", &command_handler::MapSayArgs::words),
      field("about", &command_handler::MapSayArgs::about));
};

template <>
struct qm::codec::Describe<qm::command_handler::MapViewArgs> {
  static constexpr std::string_view name = "MapViewArgs";
  // Only "view" and "today" belong to plain members; the other three fill optionals. "opts" has no
  // AnObject condition, so a caller's number or list would fit it as well.
  static constexpr auto fields = std::make_tuple(
      field("map", &command_handler::MapViewArgs::map),
      field("view", &command_handler::MapViewArgs::view),
      field("today", &command_handler::MapViewArgs::today),
      field("locale", &command_handler::MapViewArgs::locale),
      field("opts", &command_handler::MapViewArgs::opts));
};

template <>
struct qm::codec::Describe<qm::command_handler::StudioSayArgs> {
  static constexpr std::string_view name = "StudioSayArgs";
  static constexpr auto fields = std::make_tuple(
      field("studio", &command_handler::StudioSayArgs::studio),
      field("words", &command_handler::StudioSayArgs::words),
      field("map", &command_handler::StudioSayArgs::map));
};

template <>
struct qm::codec::Describe<qm::command_handler::LocaleChooseArgs> {
  static constexpr std::string_view name = "LocaleChooseArgs";
  static constexpr auto fields = std::make_tuple(
      field("language", &command_handler::LocaleChooseArgs::language),
      field("region", &command_handler::LocaleChooseArgs::region));
};

template <>
struct qm::codec::Describe<qm::command_handler::LocaleStepArgs> {
  static constexpr std::string_view name = "LocaleStepArgs";
  // Both keys differ from their members, osLanguages for os_languages and osRegion for os_region.
  // Sending the C++ spelling would not match a key.
  static constexpr auto fields = std::make_tuple(
      field("osLanguages", &command_handler::LocaleStepArgs::os_languages),
      field("osRegion", &command_handler::LocaleStepArgs::os_region));
};

template <>
struct qm::codec::Describe<qm::command_handler::MoneyAskArgs> {
  static constexpr std::string_view name = "MoneyAskArgs";
  // "catchUp" is the only key here that is spelt otherwise than its member. "rows" fills a plain
  // list and, without null_as_default, is not marked as accepting null in its place.
  static constexpr auto fields = std::make_tuple(
      field("verb", &command_handler::MoneyAskArgs::verb),
      field("rows", &command_handler::MoneyAskArgs::rows),
      field("group", &command_handler::MoneyAskArgs::group),
      field("words", &command_handler::MoneyAskArgs::words),
      field("period", &command_handler::MoneyAskArgs::period),
      field("stamp", &command_handler::MoneyAskArgs::stamp),
      field("catchUp", &command_handler::MoneyAskArgs::catch_up));
};

template <>
struct qm::codec::Describe<qm::command_handler::MoneyBillArgs> {
  static constexpr std::string_view name = "MoneyBillArgs";
  static constexpr auto fields = std::make_tuple(
      field("name", &command_handler::MoneyBillArgs::name),
      field("locale", &command_handler::MoneyBillArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::MoneyDemoOfferArgs> {
  static constexpr std::string_view name = "MoneyDemoOfferArgs";
  static constexpr auto fields = std::make_tuple(
      field("placement", &command_handler::MoneyDemoOfferArgs::placement),
      field("locale", &command_handler::MoneyDemoOfferArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::MoneyHomeArgs> {
  static constexpr std::string_view name = "MoneyHomeArgs";
  // null_as_default on "settling" lets a caller send null for the list and get the vector's
  // default, which is empty. It is the only list in these records with that mark; the optionals
  // around it have their own empty state and do not need it.
  static constexpr auto fields = std::make_tuple(
      field("period", &command_handler::MoneyHomeArgs::period),
      field("axis", &command_handler::MoneyHomeArgs::axis),
      field("settling", &command_handler::MoneyHomeArgs::settling).null_as_default(),
      field("locale", &command_handler::MoneyHomeArgs::locale),
      field("today", &command_handler::MoneyHomeArgs::today));
};

template <>
struct qm::codec::Describe<qm::command_handler::SlugArgs> {
  static constexpr std::string_view name = "SlugArgs";
  static constexpr auto fields = std::make_tuple(
      field("slug", &command_handler::SlugArgs::slug));
};

template <>
struct qm::codec::Describe<qm::command_handler::MoneyResearchArgs> {
  static constexpr std::string_view name = "MoneyResearchArgs";
  // "kind" is the single plain member; the five others are optionals, so a caller may send the
  // kind alone.
  static constexpr auto fields = std::make_tuple(
      field("kind", &command_handler::MoneyResearchArgs::kind),
      field("holding", &command_handler::MoneyResearchArgs::holding),
      field("isin", &command_handler::MoneyResearchArgs::isin),
      field("account", &command_handler::MoneyResearchArgs::account),
      field("stamp", &command_handler::MoneyResearchArgs::stamp),
      field("locale", &command_handler::MoneyResearchArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::MoneySelectSetArgs> {
  static constexpr std::string_view name = "MoneySelectSetArgs";
  static constexpr auto fields = std::make_tuple(
      field("slug", &command_handler::MoneySelectSetArgs::slug),
      field("locale", &command_handler::MoneySelectSetArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::MoneyStartArgs> {
  static constexpr std::string_view name = "MoneyStartArgs";
  static constexpr auto fields = std::make_tuple(
      field("handover", &command_handler::MoneyStartArgs::handover));
};

template <>
struct qm::codec::Describe<qm::command_handler::AreasAddSetArgs> {
  static constexpr std::string_view name = "AreasAddSetArgs";
  static constexpr auto fields = std::make_tuple(
      field("name", &command_handler::AreasAddSetArgs::name));
};

template <>
struct qm::codec::Describe<qm::command_handler::AreasListArgs> {
  static constexpr std::string_view name = "AreasListArgs";
  static constexpr auto fields = std::make_tuple(
      field("list", &command_handler::AreasListArgs::list));
};

template <>
struct qm::codec::Describe<qm::command_handler::AreasNewWorkspaceArgs> {
  static constexpr std::string_view name = "AreasNewWorkspaceArgs";
  // "ownClaude" stands for own_claude and fills a plain bool, while "project" fills an optional.
  static constexpr auto fields = std::make_tuple(
      field("name", &command_handler::AreasNewWorkspaceArgs::name),
      field("ownClaude", &command_handler::AreasNewWorkspaceArgs::own_claude),
      field("project", &command_handler::AreasNewWorkspaceArgs::project));
};

template <>
struct qm::codec::Describe<qm::command_handler::AreasOpenAppArgs> {
  static constexpr std::string_view name = "AreasOpenAppArgs";
  static constexpr auto fields = std::make_tuple(
      field("app", &command_handler::AreasOpenAppArgs::app));
};

template <>
struct qm::codec::Describe<qm::command_handler::AreasRunArgs> {
  static constexpr std::string_view name = "AreasRunArgs";
  static constexpr auto fields = std::make_tuple(
      field("area", &command_handler::AreasRunArgs::area));
};

template <>
struct qm::codec::Describe<qm::command_handler::AreasScreenArgs> {
  static constexpr std::string_view name = "AreasScreenArgs";
  static constexpr auto fields = std::make_tuple(
      field("set", &command_handler::AreasScreenArgs::set));
};

template <>
struct qm::codec::Describe<qm::command_handler::BooksScopesArgs> {
  static constexpr std::string_view name = "BooksScopesArgs";
  static constexpr auto fields = std::make_tuple(
      field("current", &command_handler::BooksScopesArgs::current),
      field("period", &command_handler::BooksScopesArgs::period));
};

template <>
struct qm::codec::Describe<qm::command_handler::HelpListSaveArgs> {
  static constexpr std::string_view name = "HelpListSaveArgs";
  static constexpr auto fields = std::make_tuple(
      field("lines", &command_handler::HelpListSaveArgs::lines),
      field("words", &command_handler::HelpListSaveArgs::words));
};

template <>
struct qm::codec::Describe<qm::command_handler::LedgerRowsArgs> {
  static constexpr std::string_view name = "LedgerRowsArgs";
  // "groupSep" and "decimalSep" are two separate keys of the same type. Swapping their member
  // pointers would still compile and would turn 1,234.50 into 1.234,50, so keep each key beside
  // its own member.
  static constexpr auto fields = std::make_tuple(
      field("books", &command_handler::LedgerRowsArgs::books),
      field("period", &command_handler::LedgerRowsArgs::period),
      field("groupSep", &command_handler::LedgerRowsArgs::group_sep),
      field("decimalSep", &command_handler::LedgerRowsArgs::decimal_sep));
};

// Not the same as the PeriodArgs in the table below, which comes from command_table; this one
// carries the books as well.
template <>
struct qm::codec::Describe<qm::command_handler::BooksPeriodArgs> {
  static constexpr std::string_view name = "BooksPeriodArgs";
  static constexpr auto fields = std::make_tuple(
      field("books", &command_handler::BooksPeriodArgs::books),
      field("period", &command_handler::BooksPeriodArgs::period));
};

template <>
struct qm::codec::Describe<qm::command_handler::LetterGoAheadArgs> {
  static constexpr std::string_view name = "LetterGoAheadArgs";
  static constexpr auto fields = std::make_tuple(
      field("books", &command_handler::LetterGoAheadArgs::books),
      field("period", &command_handler::LetterGoAheadArgs::period),
      field("request", &command_handler::LetterGoAheadArgs::request));
};

template <>
struct qm::codec::Describe<qm::command_handler::LetterMarkFiledArgs> {
  static constexpr std::string_view name = "LetterMarkFiledArgs";
  static constexpr auto fields = std::make_tuple(
      field("books", &command_handler::LetterMarkFiledArgs::books),
      field("period", &command_handler::LetterMarkFiledArgs::period),
      field("activity", &command_handler::LetterMarkFiledArgs::activity));
};

template <>
struct qm::codec::Describe<qm::command_handler::MaterialReviewArgs> {
  static constexpr std::string_view name = "MaterialReviewArgs";
  // The AnObject condition belongs to this field alone; it narrows what the json type of the
  // member would otherwise let in.
  static constexpr auto fields = std::make_tuple(
      field("books", &command_handler::MaterialReviewArgs::books),
      field("period", &command_handler::MaterialReviewArgs::period),
      field("decided", &command_handler::MaterialReviewArgs::decided).with<command_table::AnObject>());
};

template <>
struct qm::codec::Describe<qm::command_handler::OpeningPeriodArgs> {
  static constexpr std::string_view name = "OpeningPeriodArgs";
  static constexpr auto fields = std::make_tuple(
      field("books", &command_handler::OpeningPeriodArgs::books),
      field("chosen", &command_handler::OpeningPeriodArgs::chosen),
      field("fallback", &command_handler::OpeningPeriodArgs::fallback));
};

template <>
struct qm::codec::Describe<qm::command_handler::SetMaterialVerdictArgs> {
  static constexpr std::string_view name = "SetMaterialVerdictArgs";
  // "lineKey" fills line_key. All four members are plain strings, so the compiler cannot notice
  // two pointers exchanged between keys.
  static constexpr auto fields = std::make_tuple(
      field("books", &command_handler::SetMaterialVerdictArgs::books),
      field("period", &command_handler::SetMaterialVerdictArgs::period),
      field("lineKey", &command_handler::SetMaterialVerdictArgs::line_key),
      field("status", &command_handler::SetMaterialVerdictArgs::status));
};

template <>
struct qm::codec::Describe<qm::command_handler::SteerPeriodArgs> {
  static constexpr std::string_view name = "SteerPeriodArgs";
  static constexpr auto fields = std::make_tuple(
      field("books", &command_handler::SteerPeriodArgs::books),
      field("period", &command_handler::SteerPeriodArgs::period),
      field("text", &command_handler::SteerPeriodArgs::text),
      field("status", &command_handler::SteerPeriodArgs::status));
};

template <>
struct qm::codec::Describe<qm::command_handler::HelpListAnswerTextArgs> {
  static constexpr std::string_view name = "HelpListAnswerTextArgs";
  // "tickedIds" fills ticked_ids. The record is named after the help list while its command is
  // tdw_answer_text, so search by the type to find the entry.
  static constexpr auto fields = std::make_tuple(
      field("tickedIds", &command_handler::HelpListAnswerTextArgs::ticked_ids),
      field("typed", &command_handler::HelpListAnswerTextArgs::typed));
};

template <>
struct qm::codec::Describe<qm::command_handler::HelpListSubmitLabelArgs> {
  static constexpr std::string_view name = "HelpListSubmitLabelArgs";
  static constexpr auto fields = std::make_tuple(
      field("ticked", &command_handler::HelpListSubmitLabelArgs::ticked),
      field("words", &command_handler::HelpListSubmitLabelArgs::words));
};

template <>
struct qm::codec::Describe<qm::command_handler::InboxArgs> {
  static constexpr std::string_view name = "InboxArgs";
  static constexpr auto fields = std::make_tuple(
      field("books", &command_handler::InboxArgs::books),
      field("period", &command_handler::InboxArgs::period),
      field("status", &command_handler::InboxArgs::status));
};

template <>
struct qm::codec::Describe<qm::command_handler::ScreenTimelineRowsArgs> {
  static constexpr std::string_view name = "ScreenTimelineRowsArgs";
  // "onlyFailed" fills only_failed. These filters go with screen_timeline_rows; screen_timeline
  // itself is declared with NoArgs and takes none of them.
  static constexpr auto fields = std::make_tuple(
      field("year", &command_handler::ScreenTimelineRowsArgs::year),
      field("types", &command_handler::ScreenTimelineRowsArgs::types),
      field("onlyFailed", &command_handler::ScreenTimelineRowsArgs::only_failed),
      field("query", &command_handler::ScreenTimelineRowsArgs::query));
};

template <>
struct qm::codec::Describe<qm::command_handler::SetupScreenArgs> {
  static constexpr std::string_view name = "SetupScreenArgs";
  // "facts" must be an object, the same condition as on "decided" in MaterialReviewArgs. These two
  // are the only fields in this group of records that have it.
  static constexpr auto fields = std::make_tuple(
      field("facts", &command_handler::SetupScreenArgs::facts).with<command_table::AnObject>(),
      field("locale", &command_handler::SetupScreenArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::VerifyCheckArgs> {
  static constexpr std::string_view name = "VerifyCheckArgs";
  static constexpr auto fields = std::make_tuple(
      field("kind", &command_handler::VerifyCheckArgs::kind),
      field("locale", &command_handler::VerifyCheckArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::ListenAudioArgs> {
  static constexpr std::string_view name = "ListenAudioArgs";
  // "bytes" is described like any other list, with no special mark for binary data.
  static constexpr auto fields = std::make_tuple(
      field("id", &command_handler::ListenAudioArgs::id),
      field("bytes", &command_handler::ListenAudioArgs::bytes),
      field("mime", &command_handler::ListenAudioArgs::mime),
      field("duration", &command_handler::ListenAudioArgs::duration));
};

template <>
struct qm::codec::Describe<qm::command_handler::ListenWordsArgs> {
  static constexpr std::string_view name = "ListenWordsArgs";
  static constexpr auto fields = std::make_tuple(
      field("waiting", &command_handler::ListenWordsArgs::waiting),
      field("folder", &command_handler::ListenWordsArgs::folder),
      field("locale", &command_handler::ListenWordsArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::OpenDocumentArgs> {
  static constexpr std::string_view name = "OpenDocumentArgs";
  static constexpr auto fields = std::make_tuple(
      field("books", &command_handler::OpenDocumentArgs::books),
      field("period", &command_handler::OpenDocumentArgs::period),
      field("key", &command_handler::OpenDocumentArgs::key));
};

namespace qm::command_handler {

// Hands out entries made with declared, which takes a record, a name and a mode but no function.
// The account commands show the other form, command<function>(name, mode), which takes the handler
// as its template argument.
std::span<const command_table::Command> awaited_commands() {
  using namespace command_table;
  // Static for the sake of the returned span, as in account_commands. NoArgs, IdArgs, PeriodArgs
  // and LocaleArgs come from command_table; the other records are the ones described above. The
  // headings are only a rough order: money_demo_open stands among the bookkeeping entries and
  // letter among the last ones, so look an entry up by its name. kWaits is used for screen_gpu and
  // screen_processing alone.
  static constexpr Command kCommands[] = {
      // Life-archive screens
      declared<NoArgs>("qm_eras", kNow),
      declared<PeriodArgs>("qm_events", kBack),
      declared<HomeArgs>("qm_home", kNow),
      declared<NoArgs>("qm_home_copy", kNow),
      declared<NoArgs>("qm_in_play", kNow),
      declared<KnowledgeArgs>("qm_knowledge", kNow),
      declared<NoArgs>("qm_life_book", kNow),
      declared<LifeClueArgs>("qm_life_clue", kBack),
      declared<MonthPhotosArgs>("qm_month_photos", kBack),
      // Revenue-map screens
      declared<MapHomeArgs>("map_home", kBack),
      declared<MapManageArgs>("map_manage", kBack),
      declared<MapPartyArgs>("map_party", kBack),
      declared<MapSayArgs>("map_say", kBack),
      declared<MapViewArgs>("map_view", kBack),
      declared<StudioSayArgs>("studio_say", kBack),
      // Household-money screens
      declared<NoArgs>("engine_download_bytes", kBack),
      declared<LocaleChooseArgs>("locale_choose", kBack),
      declared<LocaleStepArgs>("locale_step", kNow),
      declared<MoneyAskArgs>("money_ask", kBack),
      declared<MoneyBillArgs>("money_bill", kBack),
      declared<NoArgs>("money_demo_leave", kBack),
      declared<MoneyDemoOfferArgs>("money_demo_offer", kBack),
      declared<MoneyHomeArgs>("money_home", kBack),
      declared<SlugArgs>("money_item", kBack),
      declared<MoneyResearchArgs>("money_research", kBack),
      declared<MoneySelectSetArgs>("money_select_set", kBack),
      declared<LocaleArgs>("money_sets", kBack),
      declared<MoneyStartArgs>("money_start", kBack),
      declared<SlugArgs>("money_view", kBack),
      declared<LocaleArgs>("money_words", kBack),
      // Bookkeeping and life-areas screens
      declared<AreasAddSetArgs>("areas_add_set", kBack),
      declared<AreasListArgs>("areas_list", kNow),
      declared<AreasNewWorkspaceArgs>("areas_new_workspace", kBack),
      declared<AreasOpenAppArgs>("areas_open_app", kBack),
      declared<AreasRunArgs>("areas_run", kBack),
      declared<AreasScreenArgs>("areas_screen", kBack),
      declared<BooksScopesArgs>("books_scopes", kBack),
      declared<PeriodArgs>("favour_try", kBack),
      declared<NoArgs>("help_list", kBack),
      declared<NoArgs>("help_list_open_file", kBack),
      declared<HelpListSaveArgs>("help_list_save", kBack),
      declared<LedgerRowsArgs>("ledger_rows", kBack),
      declared<BooksPeriodArgs>("letter_ask_if_arrived", kBack),
      declared<LetterGoAheadArgs>("letter_go_ahead", kBack),
      declared<LetterMarkFiledArgs>("letter_mark_filed", kBack),
      declared<BooksPeriodArgs>("letter_mark_received", kBack),
      declared<BooksPeriodArgs>("letter_mark_sent", kBack),
      declared<BooksPeriodArgs>("letter_open_in_mail", kBack),
      declared<BooksPeriodArgs>("letter_reveal_files", kBack),
      declared<BooksPeriodArgs>("letter_send_for_me", kBack),
      declared<BooksPeriodArgs>("letter_set_up_in_mail", kBack),
      declared<MaterialReviewArgs>("material_review", kBack),
      declared<LocaleArgs>("money_demo_open", kBack),
      declared<OpeningPeriodArgs>("opening_period", kNow),
      declared<BooksPeriodArgs>("period_rail", kBack),
      declared<BooksPeriodArgs>("run_liveness", kBack),
      declared<SetMaterialVerdictArgs>("set_material_verdict", kBack),
      declared<SteerPeriodArgs>("steer_period", kBack),
      declared<BooksPeriodArgs>("stepper", kBack),
      declared<HelpListAnswerTextArgs>("tdw_answer_text", kNow),
      declared<HelpListSubmitLabelArgs>("tdw_submit_label", kNow),
      declared<NoArgs>("week_screen", kBack),
      declared<NoArgs>("week_set_up", kBack),
      // Setup and first-run screens
      declared<LocaleArgs>("consent_banner", kBack),
      declared<NoArgs>("engine_gate", kBack),
      declared<InboxArgs>("inbox", kBack),
      declared<NoArgs>("open_questions", kBack),
      declared<NoArgs>("provision_demo", kBack),
      declared<NoArgs>("screen_gpu", kWaits),
      declared<NoArgs>("screen_processing", kWaits),
      declared<NoArgs>("screen_timeline", kNow),
      declared<ScreenTimelineRowsArgs>("screen_timeline_rows", kNow),
      declared<SetupScreenArgs>("setup_screen", kNow),
      declared<LocaleArgs>("verify_browser_progress", kBack),
      declared<VerifyCheckArgs>("verify_check", kBack),
      // Terminal sessions, listening and vault screens
      declared<BooksPeriodArgs>("letter", kBack),
      declared<ListenAudioArgs>("listen_audio", kBack),
      declared<IdArgs>("listen_cancel", kBack),
      declared<NoArgs>("listen_current", kNow),
      declared<IdArgs>("listen_started", kBack),
      declared<ListenWordsArgs>("listen_words", kNow),
      declared<OpenDocumentArgs>("open_document", kBack),
  };
  // The array converts to a span that takes its length from the array type, so adding or removing
  // an entry needs no count to be kept in step.
  return kCommands;
}

}  // namespace qm::command_handler
