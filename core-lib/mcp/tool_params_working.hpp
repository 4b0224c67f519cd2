/*
 * Gives each tool's JSON arguments three matching pieces: a plain struct that holds the values, a
 * Describe specialization that ties each JSON key to a member pointer, and a FieldDocs
 * specialization that gives each key the text a caller reads. The pieces are joined by type and by
 * the spelling of the key, so a new argument has to be added in all three places. It is all
 * compile-time data with no functions of its own: limits, defaults and allowed words named in the
 * texts are not applied here, and an argument that was left out reaches the tool as an unset
 * optional or an empty list. Suggested actions are the exception, as their schema comes from a
 * different type than the one that holds the values.
 */
#pragma once
// The parameters records of the working tools for sources, identities and
// configuration, question cards and favours, the language, photos and the
// bug-report preview. Their tools are catalogued but not offered until their
// bodies land; the records are read and published like the archive tools'.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"
#include "records/suggested_action.hpp"

namespace qm {

// Element of `AddDeviceSourceParams::partitions`, not the arguments of a tool by itself. It still
// needs its own Describe and FieldDocs, because the outer record's entries only cover the list as
// a whole.
struct McpPartitionInput {
  std::string name;
  // The mount point and the volume UUID are independent optionals, so a partition may arrive with
  // both, one or neither. Code that uses them has to test each one before reading it.
  std::optional<std::string> mount_point;
  std::optional<std::string> volume_uuid;
};

// The three strings are plain members, so unlike the partition's optional details they cannot
// record that they were left out. The device name is documented as a slug and the label as display
// text, so `purple-hd` and `Purple External HD` are not interchangeable.
struct AddDeviceSourceParams {
  std::string identity_id;
  std::string device_name;
  std::string label;
  // Whole partition records are nested here, so one call describes a device and its partitions
  // together. An empty vector is a valid value of the type.
  std::vector<McpPartitionInput> partitions;
};

struct RemoveSourceParams {
  std::string source_id;
};

struct SetActiveIdentityParams {
  std::string id;
};

// The patch is held as raw JSON, so this record knows nothing about the configuration's own keys.
struct UpdateConfigParams {
  // A json value can be an object, an array, a scalar or null. The documentation asks for an
  // object, but the type does not enforce that, so the shape has to be checked before keys are
  // read from it.
  nlohmann::json updates;
};

// Twenty arguments, of which `question` is the one plain string; sixteen are optional strings and
// three are lists. A call with just `question` and `kind` set to "login" therefore leaves fifteen
// optionals unset and three lists empty. Unset carries meaning for several of them: no `books`
// means the card is not attributed to a set, and no `period` means it shows in every period's
// view. Do not replace unset with an empty string or a guessed value on the way through.
struct AskQuestionParams {
  std::string question;
  std::optional<std::string> asked_by;
  std::optional<std::string> urgency;
  // Easily confused with `note`: this one holds the agent's working reasoning, while `note` is the
  // text shown to the person. Swapping them puts the explanation where the person does not see it.
  std::optional<std::string> context;
  std::optional<std::string> note;
  std::vector<std::string> related_entities;
  std::vector<std::string> related_assets;
  std::optional<std::string> books;
  std::optional<std::string> about;
  // A string rather than a bool because there are three states to tell apart: `yes`, `no`, and
  // unset for a card that proposes no move.
  std::optional<std::string> talk;
  std::optional<std::string> sector;
  std::optional<std::string> bet;
  std::optional<std::string> studio;
  std::optional<std::string> chores;
  std::optional<std::string> workstream;
  std::optional<std::string> list;
  std::optional<std::string> review;
  std::optional<std::string> period;
  std::optional<std::string> kind;
  // Order matters, since the first action is the one drawn as the filled button. The limit of
  // three is stated in the field's text; the vector itself accepts any number.
  std::vector<SuggestedAction> suggested_actions;
};

// `slug` picks the card and `answer` is free text, so an answer need not equal one of the card's
// suggested actions.
struct AnswerQuestionParams {
  std::string slug;
  std::string answer;
  std::optional<std::string> answered_by;
  // Works as a pair with `said`: this names who acted on the person's word, and `said` holds the
  // sentence quoted for it. They are separate optionals, so one can arrive without the other and
  // the reader must handle that.
  std::optional<std::string> on_word_of;
  std::optional<std::string> said;
};

// Has the same `on_word_of` and `said` pair as answering, but no field for who dismissed the card.
// The only required text is the slug, as a dismissal may come without a reason.
struct DismissQuestionParams {
  std::string slug;
  std::optional<std::string> reason;
  std::optional<std::string> on_word_of;
  std::optional<std::string> said;
};

// One record serves both directions: `enabled` false stops the asking and true allows it again.
// The flag is a plain bool, so it cannot express "unchanged".
struct SetFavourAsksParams {
  bool enabled;
  // Despite its name, this holds who decided ("user" or "agent") and not an explanation. Unset is
  // documented as "user", so a choice the agent inferred has to be marked explicitly.
  std::optional<std::string> reason;
};

struct SetLanguageParams {
  std::string language;
  // Ranked, with the most important country first. With "FI" then "SE", the Finnish banks and
  // examples are the ones named, so sorting the list or putting it in a set would change the
  // result. Empty is a real choice: the language with no country's examples.
  std::vector<std::string> countries;
};

// `attribution` is optional because it concerns testimonials alone, where the documentation
// requires it. That condition depends on the value of `kind`, which the types cannot express.
struct SendFavourParams {
  std::string kind;
  std::string text;
  std::optional<std::string> attribution;
  std::optional<std::string> reply_to;
};

// Both filters are optional, so an empty arguments object is a meaningful call. The documented
// defaults, "open" and 50, are not stored here; the tool sees unset values and has to supply them.
struct ListQuestionsParams {
  std::optional<std::string> status;
  // Unsigned, so a negative limit has no representation. An explicit 0 stays distinct from a limit
  // that was not given.
  std::optional<std::uint32_t> limit;
};

struct AttachPhotoParams {
  std::string uuid;
};

// The batch form uses the key `uuids`, not `uuid`, so arguments written for the single-photo tool
// do not fit this one. The vector has no upper bound of its own; the ten per call is a documented
// limit.
struct AttachPhotosParams {
  std::vector<std::string> uuids;
};

struct RevealInPhotosParams {
  std::string uuid;
};

// Leaving `dest_path` out selects the cache exports directory. An empty string is a different
// value from unset, so test the optional itself and not just the text.
struct ExportAssetParams {
  std::string uuid;
  std::optional<std::string> dest_path;
};

// With both members optional, the preview can be asked for before anything has been written, which
// shows the shape of the payload alone.
struct PreviewBugReportParams {
  std::optional<std::string> description;
  std::optional<std::string> reporter_email;
};

}  // namespace qm

namespace qm::codec {

// The nested record needs its own mapping, since the entry for `partitions` in the outer record
// names the vector and says nothing about what is inside an element.
template <>
struct Describe<McpPartitionInput> {
  // A separate string from the C++ type name. Renaming the struct leaves it as it is, so the two
  // have to be changed together if they are to stay equal.
  static constexpr std::string_view name = "McpPartitionInput";
  // Each entry pairs the JSON key with a pointer to a member, so no instance is needed and the
  // tuple can be a constant. Key and member are spelled alike by convention only: the compiler
  // checks the pointer but not the string.
  static constexpr auto fields =
      std::make_tuple(field("name", &McpPartitionInput::name),
                      field("mount_point", &McpPartitionInput::mount_point),
                      field("volume_uuid", &McpPartitionInput::volume_uuid));
};

template <>
struct Describe<AddDeviceSourceParams> {
  static constexpr std::string_view name = "AddDeviceSourceParams";
  // `partitions` has no default_value(), unlike the lists in AskQuestionParams, so it is described
  // in the same way as the three strings before it.
  static constexpr auto fields =
      std::make_tuple(field("identity_id", &AddDeviceSourceParams::identity_id),
                      field("device_name", &AddDeviceSourceParams::device_name),
                      field("label", &AddDeviceSourceParams::label),
                      field("partitions", &AddDeviceSourceParams::partitions));
};

template <>
struct Describe<RemoveSourceParams> {
  static constexpr std::string_view name = "RemoveSourceParams";
  static constexpr auto fields =
      std::make_tuple(field("source_id", &RemoveSourceParams::source_id));
};

template <>
struct Describe<SetActiveIdentityParams> {
  static constexpr std::string_view name = "SetActiveIdentityParams";
  static constexpr auto fields = std::make_tuple(field("id", &SetActiveIdentityParams::id));
};

template <>
struct Describe<UpdateConfigParams> {
  static constexpr std::string_view name = "UpdateConfigParams";
  // Mapping stops at `updates`. Whatever lies below it is carried as JSON and not matched against
  // described fields, so a misspelled configuration key is not caught at this level.
  static constexpr auto fields = std::make_tuple(field("updates", &UpdateConfigParams::updates));
};

// Connects the twenty JSON keys to their members. The tuple's order follows the struct and the
// documentation table, which makes a missing entry easy to spot when the three are compared.
template <>
struct Describe<AskQuestionParams> {
  static constexpr std::string_view name = "AskQuestionParams";
  // The three lists are marked default_value() because a vector has no unset state: once read, a
  // list left out and an empty one look the same. Some optional strings carry the marker and
  // others do not, so copy the neighbouring style with care and do not add or drop it as mere
  // tidying.
  static constexpr auto fields = std::make_tuple(
      field("question", &AskQuestionParams::question),
      field("asked_by", &AskQuestionParams::asked_by),
      field("urgency", &AskQuestionParams::urgency), field("context", &AskQuestionParams::context),
      field("note", &AskQuestionParams::note),
      field("related_entities", &AskQuestionParams::related_entities).default_value(),
      field("related_assets", &AskQuestionParams::related_assets).default_value(),
      field("books", &AskQuestionParams::books), field("about", &AskQuestionParams::about),
      field("talk", &AskQuestionParams::talk),
      field("sector", &AskQuestionParams::sector).default_value(),
      field("bet", &AskQuestionParams::bet).default_value(),
      field("studio", &AskQuestionParams::studio).default_value(),
      field("chores", &AskQuestionParams::chores).default_value(),
      field("workstream", &AskQuestionParams::workstream).default_value(),
      field("list", &AskQuestionParams::list).default_value(),
      field("review", &AskQuestionParams::review), field("period", &AskQuestionParams::period),
      field("kind", &AskQuestionParams::kind),
      field("suggested_actions", &AskQuestionParams::suggested_actions).default_value());
};

template <>
struct Describe<AnswerQuestionParams> {
  static constexpr std::string_view name = "AnswerQuestionParams";
  // The pair that records acting on the person's word carries default_value(), while `answered_by`
  // is described as a bare optional.
  static constexpr auto fields = std::make_tuple(
      field("slug", &AnswerQuestionParams::slug), field("answer", &AnswerQuestionParams::answer),
      field("answered_by", &AnswerQuestionParams::answered_by),
      field("on_word_of", &AnswerQuestionParams::on_word_of).default_value(),
      field("said", &AnswerQuestionParams::said).default_value());
};

template <>
struct Describe<DismissQuestionParams> {
  static constexpr std::string_view name = "DismissQuestionParams";
  static constexpr auto fields = std::make_tuple(
      field("slug", &DismissQuestionParams::slug), field("reason", &DismissQuestionParams::reason),
      field("on_word_of", &DismissQuestionParams::on_word_of).default_value(),
      field("said", &DismissQuestionParams::said).default_value());
};

template <>
struct Describe<SetFavourAsksParams> {
  static constexpr std::string_view name = "SetFavourAsksParams";
  // `enabled` has neither an optional type nor a default_value(), so the description offers no
  // fallback for the direction of the switch.
  static constexpr auto fields = std::make_tuple(field("enabled", &SetFavourAsksParams::enabled),
                                                 field("reason", &SetFavourAsksParams::reason));
};

template <>
struct Describe<SetLanguageParams> {
  static constexpr std::string_view name = "SetLanguageParams";
  // Only `countries` has default_value(): a language without countries is a complete request, but
  // countries without a language are not.
  static constexpr auto fields =
      std::make_tuple(field("language", &SetLanguageParams::language),
                      field("countries", &SetLanguageParams::countries).default_value());
};

template <>
struct Describe<SendFavourParams> {
  static constexpr std::string_view name = "SendFavourParams";
  static constexpr auto fields = std::make_tuple(
      field("kind", &SendFavourParams::kind), field("text", &SendFavourParams::text),
      field("attribution", &SendFavourParams::attribution),
      field("reply_to", &SendFavourParams::reply_to));
};

template <>
struct Describe<ListQuestionsParams> {
  static constexpr std::string_view name = "ListQuestionsParams";
  static constexpr auto fields = std::make_tuple(field("status", &ListQuestionsParams::status),
                                                 field("limit", &ListQuestionsParams::limit));
};

template <>
struct Describe<AttachPhotoParams> {
  static constexpr std::string_view name = "AttachPhotoParams";
  static constexpr auto fields = std::make_tuple(field("uuid", &AttachPhotoParams::uuid));
};

template <>
struct Describe<AttachPhotosParams> {
  static constexpr std::string_view name = "AttachPhotosParams";
  // No default_value() here, in contrast to `countries` above: a fetch without a list of photos
  // has nothing to work on.
  static constexpr auto fields = std::make_tuple(field("uuids", &AttachPhotosParams::uuids));
};

template <>
struct Describe<RevealInPhotosParams> {
  static constexpr std::string_view name = "RevealInPhotosParams";
  static constexpr auto fields = std::make_tuple(field("uuid", &RevealInPhotosParams::uuid));
};

template <>
struct Describe<ExportAssetParams> {
  static constexpr std::string_view name = "ExportAssetParams";
  static constexpr auto fields = std::make_tuple(field("uuid", &ExportAssetParams::uuid),
                                                 field("dest_path", &ExportAssetParams::dest_path));
};

template <>
struct Describe<PreviewBugReportParams> {
  static constexpr std::string_view name = "PreviewBugReportParams";
  // Both fields carry default_value(), which fits a preview that can be requested with no
  // arguments at all.
  static constexpr auto fields = std::make_tuple(
      field("description", &PreviewBugReportParams::description).default_value(),
      field("reporter_email", &PreviewBugReportParams::reporter_email).default_value());
};

}  // namespace qm::codec

namespace qm::param_schema {

// Redirects the schema of a suggested action: values are held as SuggestedAction, but
// ActionWithAnswer is the record that gets published. The two types must agree on the JSON they
// stand for, or callers would be told to send a shape that the reading side does not expect. A
// change to either one should be checked against the other.
template <>
struct SchemaRecord<SuggestedAction> {
  using type = ActionWithAnswer;
  // The published name is neither of the two C++ type names, so searching for it in the code leads
  // here and not to a struct.
  static constexpr std::string_view name = "SuggestedActionParam";
};

template <>
struct FieldDocs<McpPartitionInput> {
  // std::to_array takes the length from the rows, so a row can be added without updating a count.
  // Each row's first string has to match a key in the Describe specialization exactly, as the
  // compiler does not compare them.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name", "Partition name slug (e.g., \"main\", \"photos-backup\")"},
      {"mount_point", "Mount point path (e.g., \"/Volumes/PurpleHD\")"},
      {"volume_uuid", "Volume UUID for auto-detection when plugged in"},
  });
};

template <>
struct FieldDocs<AddDeviceSourceParams> {
  // The `partitions` row covers the list as a whole; the text for the members of one partition
  // comes from the table above.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"identity_id", "Identity ID to add the source to"},
      {"device_name", "Device name slug (e.g., \"purple-hd\", \"macbook-pro-2024\")"},
      {"label", "Display label (e.g., \"Purple External HD\", \"MacBook Pro 2024\")"},
      {"partitions", "Partitions on the device"},
  });
};

template <>
struct FieldDocs<RemoveSourceParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"source_id", "Source ID to remove"},
  });
};

template <>
struct FieldDocs<SetActiveIdentityParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"id", "Identity ID to set as active"},
  });
};

template <>
struct FieldDocs<UpdateConfigParams> {
  // "Merged" is the important word for callers: they send the settings that change, not a full
  // copy of the configuration.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"updates", "JSON object with config fields to update (merged into current config)"},
  });
};

// Attached to ActionWithAnswer and not to SuggestedAction, because the redirect above makes that
// the published record. Rows added under SuggestedAction would document a type that the schema
// does not use.
template <>
struct FieldDocs<ActionWithAnswer> {
  // An action with a label alone submits the label. With the label "Show me the 31" and a longer
  // `answer`, the button shows the short text and the press sends the long one.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"label", "What the button says. Short — it sits in a row of up to three."},
      {"answer",
       "What pressing it submits, when that differs from the label. \"Show me the\n31\" can send \"show me the 31 candidates for June\". Defaults to the label."},
  });
};

// These texts are working instructions to the calling model as well as documentation: they say
// when to set a field, when to leave it unset and which words it accepts. Changing the wording can
// change how tools are called even though no type changes.
template <>
struct FieldDocs<AskQuestionParams> {
  // Several rows are built from adjacent string literals, which the compiler joins with nothing in
  // between. Spaces, quotes and backticks at the edges of a piece are therefore part of the
  // sentence, and a comma placed between two pieces would split one text into two initializers.
  // The \n escapes become real line breaks, and characters such as € and the long dash need the
  // literals to be encoded as UTF-8, which is what JSON text uses.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"question", "The question text (one sentence)."},
      {"asked_by",
       "Who/what is asking: \"utility-cron\", \"dreamer:detective\",\n\"dreamer:narrative\", \"user\", etc. Defaults to \"claude\"."},
      {"urgency", "Urgency: \"low\" | \"medium\" | \"high\" (default \"medium\")."},
      {"context",
       "Human-readable paragraph explaining what triggered the question.\n\n**Working notes, addressed to nobody** — the agent's reasoning about a\ntransaction the question already names. Nothing renders it on an\nordinary card and nothing sends it to the phone, deliberately: see\n`note` for the field that is read BY the person."},
      {"note",
       "**Prose addressed to the PERSON, shown under the question.**\n\nThe test for writing one: *does the agent hold something the person\ncannot get to from where they are standing?* — *\"There were twenty\nphotos I could not place\"* passes; restating the transaction the\nquestion already names does not. Absence is the ordinary case.\n\n**The test: could somebody answer this card WITHOUT being at the Mac?**\n\nThe phone shows the question and the buttons. It does not show the\nscreen the question came from, what you were doing, or anything you\nsaid a moment earlier — so a question that only makes sense in context\narrives on the phone as a riddle. "
       "Maja"
       ", 2026-08-31, on the first-run\nsetup card: *\"on the iOS companion it just says 'tell me about your\nbooks', and then you can answer it. There's no context around what you\nusually send to your accountant or anything… you can literally think\nit's about what books you like to read. It's completely unintelligible\nfor new users.\"*\n\n**Setup questions need one most**, because they reach somebody who does\nnot yet know what the app is for. One line of note fixes it: what the\nanswer is used for, or an example of a good one — *\"whatever you'd tell\na new accountant: the business, how often you file, and who it goes\nto.\"*\n\nThis is not a licence to explain every card. A question that names its\nown subject (*\"Was the €29.99 Hallo Mobilfunk charge business?\"*) is\nalready answerable from a phone and needs nothing.\n\n**This is also where a favour ask goes.** Its `question:` has to stay a\none-line headline (it becomes the SQLite `name` column), so the ask\nitself is a note. It was written to `context` until 2026-08-31, which\nis why the phone showed a headline and three buttons with no favour\nbetween them — `context` never leaves the Mac, and `note` is carried as\na `.questionNote` block that the companion already renders. "
       "Maja"
       ":\n*\"there's no point in having two different ways to display questions.\nThese are just questions. A favour ask is a question.\"*"},
      {"related_entities", "Related entity slugs (e.g. person/place slugs)."},
      {"related_assets", "Related asset file paths."},
      {"books",
       "Which set of books this question is about — the books SLUG\n(\""
       "lindqvist-studio"
       "\"), as it appears in `bookkeeping/books/{slug}.md` and\nin the period's directory path.\n\nSet it on every question raised while closing a NAMED set of books.\nThe phone's inbox spans every vault and every set of books inside them,\nso an unattributed card is a question with no owner: \"Hallo Mobilfunk\ncharged €29.99\" says nothing about whose books are being asked about.\nLeave it unset for a sole trader's implicit set — absence means \"not\nattributed\", never \"the first set\"."},
      {"about",
       "Leadloom: the party or asset slug this card is about\n(`"
       "maja-berg"
       "`, `pricing-page`), so focusing on someone or something\nnarrows *Needs you* to their cards. Set it whenever a card is about one\nperson, organisation or asset; leave it unset for a card about the map."},
      {"talk",
       "Leadloom / The Salesmith: on a card that proposes a move,\n`yes` when the move means a live conversation (a call, a video call, a\nmeeting, a demo, a visit, an event, or a message asking for one) and `no`\nfor everything written (a page, a listing, an integration, a mail or a\nfollow-up in writing, a reply, a chat, a support answer, a community post).\nLeave it unset on a card that proposes no move. The app draws a mark from it."},
      {"sector",
       "Leadloom / The Salesmith: the map sector this card serves\n(`organic`, `audience`, `team`, `referrals`, `partner_sales`, `paid`), so\nthe map can show where it belongs. Set it on every card about a bet."},
      {"bet",
       "Leadloom / The Salesmith: the bet this card moves on, its\nfile name in the map's `bets/` without `.md` (`accountancy-firms`)."},
      {"studio",
       "Leadloom / The Salesmith: the studio asking (`content`), on\nevery card a studio's session raises, so the person's answer goes back to\nthat studio's session and not to a map's round. A round leaves it unset."},
      {"chores",
       "Leadloom / The Salesmith: `yes` on a card that only asks for\nwhat you need to carry on (a sign-in, a device code, a merge, a restart, a\nkey). It UPDATES the map's one open *Things I need from you* card (same\n`books`) instead of adding another: put every chore still open in its\n`note`, one line each. A growth decision is never a chore."},
      {"workstream",
       "Tendwell: the workstream asking (`"
       "acme-timesheet"
       "`), on every card\na workstream's session raises, so the person's answer goes back to that\nworkstream's session."},
      {"list",
       "Tendwell: the card is answered by ticking a list, drawn on the Mac, Windows and the phone\nlike the first screen's: `business` (a new set for the person's company, with `books:` its slug)\nor `team` (a team or project vault's first question). Use `kind: setup`. The answer comes back as\nthe ticked lines and the person's own words."},
      {"review",
       "A draft for the person to look at before answering (a page, a post, a\nletter, a plan, a campaign): the path of ONE Markdown file, absolute or\nrelative to the vault. The card stays short, the question and its\nbuttons; it gains an *Open review* button that opens the draft rendered\nin its own window, with a box to say what to change. Whatever the person\nsays there is this card's answer, delivered like any other. Revise the\ndraft and ask again with a new card for the next version. Use it instead\nof putting the draft's text in `note`.\n\nA review page can hold whatever helps the person decide: the draft\nitself, screenshots and images saved beside it (`![what it shows](shot.png)`),\na ```` ```mermaid ```` diagram of a plan or a flow, a table of what changed\nsince the last version, `> [!warning] Title` callouts, `[[other draft]]`\nlinks. Write it as Markdown and name the `.md`; never render it yourself:\nthe app draws it with review-md, on the Mac, Windows and the phone alike.\nNothing in the page runs: scripts and raw-HTML handlers are taken out.\n\nLeadloom / The Salesmith: a map's draft or a content\nstudio's gallery is copy, and its frontmatter must name\n`from_the_person:` and `craft:`. Copy for strangers (anything but a\nnote to one named person, `party:`, or a reply in a thread, `channel:\nreply`) also needs a `brief:` block with `reader:` and `awareness:`,\n`hooks_tried:` (at least 5) and `reader_test:` (one line), from\ncontent-studio's SKILL.md and references/brief.md. Refused without them."},
      {"period",
       "Period-close period this question belongs to (\"2026-05\", \"2026-Q2\").\nSet it on every question asked while closing a period: the app scopes\neach period's view to its own cards (period-less cards show\neverywhere), and marking a period closed dismisses its open cards."},
      {"kind",
       "What KIND of interruption this is: \"login\" | \"judgment\" | \"setup\" |\n\"missing-doc\" | \"allocation\" | \"payment\" | \"photos\". Optional, but set\nit whenever it is obvious.\n\n\"photos\" (the map brands) asks to read the photo library, e.g. business\ncards or badges the person photographed. Put the grant FIRST in\nsuggested_actions (\"Let me look at Photos => Photos is allowed, go\nahead\"): on the Mac that press raises macOS's Photos prompt and turns\nphoto reading on before your answer arrives. It needs the Mac.\n\n\"payment\" (Coinwise) is one bill to approve: the bill, the checks\nmade, and pay / not yet / don't pay. It is answerable on the phone; the\nbank's own confirmation afterwards is a separate \"login\" card.\n\n\"allocation\" means \"which set of books was this for\" — the answer\ngeneralises (\""
       "Acme Oy"
       ", and Bauhaus is always "
       "Acme Oy"
       "\"), so record what\nit teaches you rather than only the one item it settles.\n\n\"login\" is the load-bearing one: it means answering requires a browser\nsession on the Mac (strong authentication, a bank re-login), so the\niPhone companion CANNOT action it. That is the only signal that turns\nthe companion's \"Needs your Mac\" screen on — without it the phone\nshows an ordinary question card the user cannot actually answer from\nwhere they are standing.\n\nIt is also what turns \"seven of the nine interruptions were just\nlogins\" from a hand-measured anecdote into something the app knows\nabout itself."},
      {"suggested_actions",
       "Up to three one-press answers to offer beneath the question.\n\nEach must be an ANSWER, not a navigation — \"Show me\", \"Done, carry on\",\n\"I'll photograph it\", \"Send it without\". Pressing one submits it exactly\nas if the person had typed it, so a button that only scrolls a window is\nnot expressible and would be a lie about what the press does.\n\nSet them where you can name the likely answers, and put the LIKELIEST\nFIRST — the first is drawn as the filled button. Leave them off where\nyou cannot: a `setup` card with buttons on it is guessing at somebody's\nbusiness before they have described it, and zero actions is the normal\ncase there. The free-text field is always present regardless; these are\nshortcuts over it, never the only path."},
  });
};

template <>
struct FieldDocs<AnswerQuestionParams> {
  // The text for `on_word_of` is narrower than its type: it names one accepted value, `strategy`,
  // while the member can hold any string.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"slug", "Slug of the question to answer."},
      {"answer", "The answer text (freeform). Written into the frontmatter and body."},
      {"answered_by", "Who/what is answering: \"user\" | \"claude\" | etc. Defaults to \"user\"."},
      {"on_word_of",
       "Strategy only: `strategy` when it answers this card on the person's word in a talk with it. The card then\nsays *by Strategy, on your word* and quotes `said`."},
      {"said", "With `on_word_of`: the person's own sentence that told it to."},
  });
};

template <>
struct FieldDocs<DismissQuestionParams> {
  // Refers the reader to `answer_question` for how `on_word_of` works, so that tool's name and
  // text need to stay in step with this row.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"slug", "Slug of the question to dismiss."},
      {"reason", "Optional reason (appended to the body)."},
      {"on_word_of",
       "Strategy only: `strategy` when it dismisses this card on the person's word (see `answer_question`)."},
      {"said", "With `on_word_of`: the person's own sentence that told it to."},
  });
};

template <>
struct FieldDocs<SetFavourAsksParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"enabled", "`false` to stop asking, `true` to allow it again."},
      {"reason",
       "Who decided. Defaults to \"user\" — use \"agent\" only when you inferred it\nrather than being told."},
  });
};

template <>
struct FieldDocs<SetLanguageParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"language",
       "The language to speak to the person in, as a two-letter code: \"fi\",\n\"sv\", \"en\", \"de\", ..."},
      {"countries",
       "Where the person lives, most important first, as two-letter country\ncodes (\"FI\", \"SE\"). The first decides which banks and examples the app\nnames. Empty is allowed: the language's words with no country's\nexamples."},
  });
};

template <>
struct FieldDocs<SendFavourParams> {
  // The "Required for a testimonial" rule exists as text only; the schema's types still show
  // `attribution` as optional whatever `kind` says.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"kind", "What this is: \"testimonial\" | \"feedback\" | \"interview\" | \"intro\" | other."},
      {"text", "The words themselves, exactly as the user approved them."},
      {"attribution",
       "For a testimonial, how they want to be credited: \"full\" (name and\nbusiness) | \"first-name\" | \"anonymous\". Required for a testimonial;\nomitting it means we cannot publish it."},
      {"reply_to", "Optional reply-to address, if they offered one."},
  });
};

template <>
struct FieldDocs<ListQuestionsParams> {
  // The defaults are written out in words, so they must be kept equal to the values the tool uses
  // when the optionals are unset.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"status", "Status filter: \"open\" (default) | \"answered\" | \"dismissed\" | \"all\"."},
      {"limit", "Max results (default 50)."},
  });
};

template <>
struct FieldDocs<AttachPhotoParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"uuid",
       "Apple PhotoKit local identifier of the photo (the same UUID found\nin `query_assets` results under the `photo_uuid` column). Format is\n`XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX`."},
  });
};

template <>
struct FieldDocs<AttachPhotosParams> {
  // The limit of ten is explained by its cost: at 50 to 100 KB a photo, a full call already
  // returns roughly 0.5 to 1 MB of images.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"uuids",
       "List of Apple PhotoKit UUIDs to fetch. Max 10 per call (each photo\nis a ~50–100 KB JPEG and large MCP results slow Claude down)."},
  });
};

template <>
struct FieldDocs<RevealInPhotosParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"uuid", "Apple PhotoKit local identifier of the photo to reveal."},
  });
};

template <>
struct FieldDocs<ExportAssetParams> {
  // The two rows describe one decision: with a destination the caller chooses the place, without
  // one the returned path is the only way to find the file.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"uuid",
       "Apple PhotoKit local identifier of the photo (the `photo_uuid` column\nin query_assets / search_ocr results). Format\n`XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX`."},
      {"dest_path",
       "Absolute destination path to write the image file to (e.g.\n`/Users/me/receipts/le-mistral.heic`). Parent directories are created.\nWhen omitted, the file is written to a cache exports directory and the\npath is returned. The file extension is auto-detected from the image\nbytes when the destination has none."},
  });
};

template <>
struct FieldDocs<PreviewBugReportParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"description",
       "Optional draft description so the preview reflects the text that\nwould actually be submitted. Leave empty to see the payload shape\nbefore composing the body."},
      {"reporter_email",
       "Optional reporter email (the user's, not the agent's). Same\nnullability as the "
       "GTK"
       "'s preview pane."},
  });
};

}  // namespace qm::param_schema
