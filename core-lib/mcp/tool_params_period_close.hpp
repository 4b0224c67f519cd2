/*
 * Gives eight argument records their codec descriptions and help texts. The records are linked by
 * values and not by C++ types: a period slug names the close that a phase change, a sent mark, a
 * log entry or a deliverable belongs to, while `line_key` and `key` identify a row so that a
 * repeated call updates it. Phases, statuses and kinds travel as plain strings whose accepted
 * words stand in the help texts, so nothing in these types rejects a misspelled one. Changing such
 * a word list therefore means changing the text here together with the code that reads the value.
 */
#pragma once
// The parameters records of the tools for the period close, its books and its sets: one record per
// tool that takes arguments, read from the call's "arguments" object by the codec and published as
// the tool's input schema.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"

namespace qm {

// Only the period is required, so one call can move the phase and another can refresh just the
// activity line. The optionals keep a field that was left out apart from one sent as an empty
// string.
struct PeriodCloseSetPhaseParams {
  std::string period;
  std::optional<std::string> phase;
  // Carries a JSON array as text inside a string, so the caller encodes it twice:
  // [{"key":"collect"}] is sent as "[{\"key\":\"collect\"}]". What lands here is the array's text,
  // still to be parsed, and malformed JSON inside it is not noticed at this level.
  std::optional<std::string> steps;
  std::optional<std::string> current_activity;
  // State of the whole run, separate from the `state` inside each entry of `steps`. The two word
  // lists overlap without being equal: running, done and error are in both, paused belongs to the
  // run, and pending and waiting belong to a step.
  std::optional<std::string> status;
  std::optional<std::string> accountant;
};

// The evidence is required next to the period, so the record has no form that marks a period as
// sent without a statement of how that is known. The type still accepts an empty string, so it
// enforces presence and not content.
struct PeriodCloseMarkSentParams {
  std::string period;
  // Selects between two layouts. Absent stands for the single unnamed set of books, while a slug
  // names one of several, so a vault with named books needs it to say which set was sent.
  std::optional<std::string> books;
  std::string evidence;
  std::optional<std::string> current_activity;
};

// The one record in this file whose members are all optional. It has no period because a round is
// bounded by the dates of its material and may cross periods: the help text's example, 2026-04-01
// to 2026-05-31, covers two months.
struct PeriodCloseRoundParams {
  std::optional<std::string> status;
  std::optional<std::string> current_activity;
  // Kept as text, and nothing here checks that it precedes `swept_to`. Dates written YYYY-MM-DD
  // sort correctly as plain strings, so "2026-04-01" compares below "2026-05-31" without parsing;
  // any other notation loses that property.
  std::optional<std::string> swept_from;
  std::optional<std::string> swept_to;
  std::optional<std::string> scanned;
  std::optional<std::string> produced;
};

// Has the same four members as PeriodCloseCreateBooksParams but is a type of its own, because
// Describe and FieldDocs are looked up by type and the two tools publish different help texts. A
// member added to one is not picked up by the other.
struct CreateSetParams {
  std::string name;
  std::optional<std::string> prose;
  std::optional<std::string> recipient;
  std::optional<std::string> promote_existing_as;
};

struct PeriodCloseCreateBooksParams {
  std::string name;
  std::optional<std::string> prose;
  std::optional<std::string> recipient;
  // Matters at the step from one set of books to two. With one unnamed set in the vault, creating
  // "B" and passing "A" here leaves the sets named A and B; without it the earlier set has no name
  // to be told apart by.
  std::optional<std::string> promote_existing_as;
};

// One entry in a period's log. Period, kind and text are all required, and unlike the upsert
// records there is no key member, so a caller has no way to point at an earlier entry and replace
// it.
struct PeriodCloseRecordParams {
  std::string period;
  std::string kind;
  std::string text;
  // A fixed word list for entries about a question card, whereas `kind` above is a free label
  // meant for a person to read. Code that needs to branch should look at this one.
  std::optional<std::string> question_kind;
};

// One row of the ledger, addressed by `line_key`. Everything else is optional so that a row can
// start as a bare candidate and gain its date, amount and receipt through later calls with the
// same key.
struct PeriodCloseUpsertMaterialParams {
  // Has to be unique across periods because `period` is a separate, optional label and not part of
  // the key. If May and June both used "txn-1", the June call would update the May row;
  // "2026-05:txn-1" and "2026-06:txn-1" stay apart.
  std::string line_key;
  std::optional<std::string> period;
  std::optional<std::string> kind;
  // Signed, so a row can be placed ahead of one numbered 0 by giving it -1, without renumbering
  // the others.
  std::optional<std::int64_t> sort_order;
  std::optional<std::string> date;
  std::optional<std::string> vendor;
  // A binary floating-point number, so most decimal fractions are approximated: 0.1 + 0.2 does not
  // equal 0.3 exactly. Compare or total amounts with rounding. The currency is a separate
  // optional, so an amount can be present without one and should not be added to others unseen.
  std::optional<double> amount;
  std::optional<std::string> currency;
  std::optional<std::string> category;
  std::optional<std::string> receipt_path;
  // The name of the copy in the flat staging folder, while `receipt_path` says where the document
  // was found. The link to the file on disk is by this bare name, so renaming the staged copy
  // later without updating the row loses its provenance, and by the help text that shows up as a
  // missing note and not as an error.
  std::optional<std::string> staged_as;
  std::optional<std::string> confidence;
  std::optional<std::string> status;
  std::optional<std::string> question_slug;
  std::optional<std::string> why;
  // PhotoKit local identifiers belong to the photo library on one device, so the same picture can
  // carry a different one elsewhere. It works as a lookup key on the device that supplied it, not
  // as a lasting identity for the receipt.
  std::optional<std::string> photo_uuid;
  std::optional<std::string> source;
  // Answers a different question than its neighbours: `source` is how the line became known, this
  // is what paid for it, and `allocation` is whose books it belongs to. A business purchase on a
  // private card may have "Revolut CSV" as source, the private card here and a books slug as
  // allocation.
  std::optional<std::string> instrument;
  // Absence carries meaning: an unset allocation is what marks the row as needing the user, while
  // the literal "personal" is a settled answer. Filling in a default here would hide open
  // questions, so keep the optional empty until the answer is known.
  std::optional<std::string> allocation;
};

// A row of the period's checklist, not of the ledger. Period, key and label are all required, so
// unlike a ledger update, a call that just changes the status has to send the label again.
struct PeriodCloseUpsertDeliverableParams {
  std::string period;
  // The published example, "2026-05:deliverable:bank-statement", repeats the period inside the key
  // even though `period` is its own member. That keeps the bank statement rows of two months apart
  // wherever rows are matched by key alone.
  std::string key;
  std::string label;
  std::optional<std::string> source;
  // Takes words from two lists: pending, collecting and done, plus the ledger's skeleton,
  // downloaded, matched and ask. The ledger words candidate, included and excluded are not among
  // them, and pending is not a ledger status, so the two fields cannot share one list unchanged.
  std::optional<std::string> status;
  std::optional<std::string> detail;
  std::optional<std::int64_t> sort_order;
};

}  // namespace qm

namespace qm::codec {

// The specializations sit in qm::codec because they must be declared in a namespace that encloses
// the primary template. Each must also be visible before the first use that would instantiate
// Describe for its type, so code that decodes one of these records needs this header included
// first.
template <>
struct Describe<PeriodCloseSetPhaseParams> {
  static constexpr std::string_view name = "PeriodCloseSetPhaseParams";
  // A tuple and not an array, because the entries can differ in type: `period` points to a
  // std::string member and the others to std::optional<std::string>. The compiler checks that each
  // member exists, but it cannot check the key strings.
  static constexpr auto fields = std::make_tuple(
      field("period", &PeriodCloseSetPhaseParams::period),
      field("phase", &PeriodCloseSetPhaseParams::phase).default_value(),
      field("steps", &PeriodCloseSetPhaseParams::steps).default_value(),
      field("current_activity", &PeriodCloseSetPhaseParams::current_activity).default_value(),
      field("status", &PeriodCloseSetPhaseParams::status).default_value(),
      field("accountant", &PeriodCloseSetPhaseParams::accountant).default_value());
};

template <>
struct Describe<PeriodCloseMarkSentParams> {
  static constexpr std::string_view name = "PeriodCloseMarkSentParams";
  // The entries follow the order of the struct, so the required `evidence` stands between two
  // optional fields. That works because default_value() is set on each entry by itself and does
  // not depend on position.
  static constexpr auto fields = std::make_tuple(
      field("period", &PeriodCloseMarkSentParams::period),
      field("books", &PeriodCloseMarkSentParams::books).default_value(),
      field("evidence", &PeriodCloseMarkSentParams::evidence),
      field("current_activity", &PeriodCloseMarkSentParams::current_activity).default_value());
};

template <>
struct Describe<PeriodCloseRoundParams> {
  static constexpr std::string_view name = "PeriodCloseRoundParams";
  static constexpr auto fields = std::make_tuple(
      field("status", &PeriodCloseRoundParams::status).default_value(),
      field("current_activity", &PeriodCloseRoundParams::current_activity).default_value(),
      field("swept_from", &PeriodCloseRoundParams::swept_from).default_value(),
      field("swept_to", &PeriodCloseRoundParams::swept_to).default_value(),
      field("scanned", &PeriodCloseRoundParams::scanned).default_value(),
      field("produced", &PeriodCloseRoundParams::produced).default_value());
};

template <>
struct Describe<CreateSetParams> {
  static constexpr std::string_view name = "CreateSetParams";
  static constexpr auto fields = std::make_tuple(
      field("name", &CreateSetParams::name),
      field("prose", &CreateSetParams::prose).default_value(),
      field("recipient", &CreateSetParams::recipient).default_value(),
      field("promote_existing_as", &CreateSetParams::promote_existing_as).default_value());
};

template <>
struct Describe<PeriodCloseCreateBooksParams> {
  static constexpr std::string_view name = "PeriodCloseCreateBooksParams";
  // Repeats the keys of CreateSetParams with pointers into this type. A member pointer is bound to
  // its own class, so an entry copied from the other table keeps naming the other record until its
  // pointer is changed too.
  static constexpr auto fields = std::make_tuple(
      field("name", &PeriodCloseCreateBooksParams::name),
      field("prose", &PeriodCloseCreateBooksParams::prose).default_value(),
      field("recipient", &PeriodCloseCreateBooksParams::recipient).default_value(),
      field("promote_existing_as", &PeriodCloseCreateBooksParams::promote_existing_as)
          .default_value());
};

template <>
struct Describe<PeriodCloseRecordParams> {
  static constexpr std::string_view name = "PeriodCloseRecordParams";
  static constexpr auto fields = std::make_tuple(
      field("period", &PeriodCloseRecordParams::period),
      field("kind", &PeriodCloseRecordParams::kind), field("text", &PeriodCloseRecordParams::text),
      field("question_kind", &PeriodCloseRecordParams::question_kind).default_value());
};

template <>
struct Describe<PeriodCloseUpsertMaterialParams> {
  static constexpr std::string_view name = "PeriodCloseUpsertMaterialParams";
  // Sixteen of the nineteen members have the type std::optional<std::string>, so the compiler
  // cannot tell them apart. An entry such as field("source",
  // &PeriodCloseUpsertMaterialParams::instrument) would compile and put the paying account where
  // the origin of the line belongs. Check key and pointer together when adding a row.
  static constexpr auto fields = std::make_tuple(
      field("line_key", &PeriodCloseUpsertMaterialParams::line_key),
      field("period", &PeriodCloseUpsertMaterialParams::period).default_value(),
      field("kind", &PeriodCloseUpsertMaterialParams::kind).default_value(),
      field("sort_order", &PeriodCloseUpsertMaterialParams::sort_order).default_value(),
      field("date", &PeriodCloseUpsertMaterialParams::date).default_value(),
      field("vendor", &PeriodCloseUpsertMaterialParams::vendor).default_value(),
      field("amount", &PeriodCloseUpsertMaterialParams::amount).default_value(),
      field("currency", &PeriodCloseUpsertMaterialParams::currency).default_value(),
      field("category", &PeriodCloseUpsertMaterialParams::category).default_value(),
      field("receipt_path", &PeriodCloseUpsertMaterialParams::receipt_path).default_value(),
      field("staged_as", &PeriodCloseUpsertMaterialParams::staged_as).default_value(),
      field("confidence", &PeriodCloseUpsertMaterialParams::confidence).default_value(),
      field("status", &PeriodCloseUpsertMaterialParams::status).default_value(),
      field("question_slug", &PeriodCloseUpsertMaterialParams::question_slug).default_value(),
      field("why", &PeriodCloseUpsertMaterialParams::why).default_value(),
      field("photo_uuid", &PeriodCloseUpsertMaterialParams::photo_uuid).default_value(),
      field("source", &PeriodCloseUpsertMaterialParams::source).default_value(),
      field("instrument", &PeriodCloseUpsertMaterialParams::instrument).default_value(),
      field("allocation", &PeriodCloseUpsertMaterialParams::allocation).default_value());
};

template <>
struct Describe<PeriodCloseUpsertDeliverableParams> {
  static constexpr std::string_view name = "PeriodCloseUpsertDeliverableParams";
  static constexpr auto fields = std::make_tuple(
      field("period", &PeriodCloseUpsertDeliverableParams::period),
      field("key", &PeriodCloseUpsertDeliverableParams::key),
      field("label", &PeriodCloseUpsertDeliverableParams::label),
      field("source", &PeriodCloseUpsertDeliverableParams::source).default_value(),
      field("status", &PeriodCloseUpsertDeliverableParams::status).default_value(),
      field("detail", &PeriodCloseUpsertDeliverableParams::detail).default_value(),
      field("sort_order", &PeriodCloseUpsertDeliverableParams::sort_order).default_value());
};

}  // namespace qm::codec

namespace qm::param_schema {

using std::to_array;

template <>
struct FieldDocs<PeriodCloseSetPhaseParams> {
  // The `accountant` text is written as three adjacent string literals, which the language joins
  // into one before the initializer is read. A comma between them would turn the pieces into
  // separate initializers of the FieldDoc.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"period",
       "Period slug being closed, e.g. \"2026-05\", \"2026-Q2\", \"2026\". Same slug\nyou use for the `Notes/bookkeeping/{period}/` folder."},
      {"phase", "Current phase: confirm | collect | receipts | match | assemble | draft | done."},
      {"steps",
       "JSON array of step states for the tracker, e.g.\n`[{\"key\":\"collect\",\"label\":\"Collect transactions\",\"state\":\"running\",\"detail\":\"2/4\"}]`.\nstate ∈ pending|running|done|waiting|error."},
      {"current_activity",
       "One short line describing what you're doing RIGHT NOW (shown as the live\nactivity line), e.g. \"Opening the bank login — waiting for approval\"."},
      {"status", "Run status: running | paused | done | error."},
      {"accountant",
       "Display label for the accountant in the table header (e.g. \""
       "Maja · Berg & Co"
       "\").\nItem count + totals are computed by the UI from the materials ledger."},
  });
};

template <>
struct FieldDocs<PeriodCloseMarkSentParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"period", "Period slug, e.g. \"2026-09\"."},
      {"books",
       "The books slug (\"corvanta-ab\") when this vault has named books, as\nin the period's directory path. Leave it out for a vault with one\nunnamed set of books."},
      {"evidence",
       "How you KNOW it went, in the user's interface language: where you saw\nit after sending, and when. Open with a one-line `>` gloss, e.g.\n\"> Sent from your Gmail at 19:06, as a reply in "
       "Maja"
       "'s thread; it is in\nSent.\" The app shows it as how the period was sent."},
      {"current_activity",
       "The header's activity line after sending, e.g. \"Sent — waiting for\n"
       "Maja"
       "\". Optional."},
  });
};

template <>
struct FieldDocs<PeriodCloseRoundParams> {
  // The status list here has no error, unlike the one for PeriodCloseSetPhaseParams, so the two
  // `status` texts are not interchangeable.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"status", "running | paused | done."},
      {"current_activity", "One short line — what you are doing right now across the whole sweep."},
      {"swept_from", "First date of the MATERIAL this round covers (e.g. \"2026-04-01\")."},
      {"swept_to", "Last date of the material (e.g. \"2026-05-31\")."},
      {"scanned", "What you looked through, in your own words."},
      {"produced", "What it produced, in your own words."},
  });
};

template <>
struct FieldDocs<CreateSetParams> {
  // The texts speak to whoever fills in the arguments, and they hold rules that the types cannot
  // express, such as which brand ignores `recipient` and `promote_existing_as`. Rewording them can
  // change how the tool gets called.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name",
       "What the person calls this set — \""
       "example"
       "\", \"the summer house\". The\nfolder name is derived from it; you never pick a slug."},
      {"prose",
       "Everything else you understood, as prose: which accounts, cards and\nportals belong to it, what it is. Free text, read back by you."},
      {"recipient",
       "Tallyhand only: the ROLE that receives the finished material\n(\"bookkeeper\", \"Kassenprüfer\"), when the person's own words gave it.\nIgnored for Coinwise."},
      {"promote_existing_as",
       "Tallyhand only: when this is the vault's SECOND set of books, the name to\ngive the existing unnamed one. Ignored for Coinwise, whose\nhousehold (`Notes/money/`) stays as it is beside any named set."},
  });
};

template <>
struct FieldDocs<PeriodCloseCreateBooksParams> {
  // The literals contain characters outside ASCII, such as the ü in one role name and the long
  // dashes. JSON exchanged between systems is UTF-8, so this header has to be saved and compiled
  // as UTF-8 for the text to survive.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"name",
       "What the user calls this entity — "
       "\"Acme Oy\""
       ". The folder\nname is derived from it; you never pick a slug."},
      {"prose",
       "Everything else you understood from what they said, as prose: the\naccountant, the cadence, the jurisdiction, which accounts and cards\nbelong to it. Free text — this file is read by you, not parsed."},
      {"recipient",
       "What this entity calls whoever RECEIVES the finished material, if the\nuser said — \"accountant\", \"bookkeeper\", \"Kassenprüfer\", \"treasurer\".\nThe ROLE, not the person's name (that goes in `prose`).\n\nThe app prints this word: \"Sent — awaiting your Kassenprüfer's reply\".\n**Leave it out unless the user's own words gave it to you** — omitted\nfalls back to the brand's word, which is right for almost everyone, and\na guess here is a guess the user reads back as fact."},
      {"promote_existing_as",
       "When this is the vault's SECOND set of books, the name to give the\nexisting one (e.g. "
       "\"Acme Oy\""
       ") so it stops being the unnamed default.\nAsk the user what to call it; do not invent it."},
  });
};

template <>
struct FieldDocs<PeriodCloseRecordParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"period", "Period slug this belongs to, e.g. \"2026-05\", \"2026-Q2\"."},
      {"kind",
       "Short label for the row: \"Sent to accountant\", \"Accountant reply\",\n\"Question answered\", \"Matched receipts\", \"Decision\". Free text — pick\nsomething a person re-reading the period would recognise."},
      {"text", "What happened, in the user's terms. A few sentences at most."},
      {"question_kind",
       "When this entry is about a question card, its kind: login | judgment |\nsetup | missing-doc | allocation | payment. Renders as a tag on the row."},
  });
};

template <>
struct FieldDocs<PeriodCloseUpsertMaterialParams> {
  // Lists the nineteen keys in the order of Describe, which makes a gap easy to spot when the two
  // are read side by side. Line breaks are explicit \n escapes inside the literals, and \n\n
  // starts a new paragraph, so reflowing the source does not reflow the published text.
  static constexpr auto
      fields =
          std::
              to_array<FieldDoc>(
                  {
                      {"line_key",
                       "Globally-unique stable key for this line item so repeated calls UPDATE\nthe same row rather than duplicate. Must be unique across ALL periods\n(the ledger is continuous) — use the bank txn id, or encode the period,\ne.g. \"2026-05:seb:txn-8841\" or a receipt file hash."},
                      {"period",
                       "Grouping label for the close-in-progress (e.g. \"2026-05\"). Lets a\nskeleton row show under the active period before its real `date` is\nknown. The UI mainly filters on `date`."},
                      {"kind", "transaction | statement | receipt | invoice."},
                      {"sort_order", "Display order (ascending). Optional."},
                      {"date", ""},
                      {"vendor", ""},
                      {"amount", ""},
                      {"currency", ""},
                      {"category", ""},
                      {"receipt_path",
                       "Path to the matched receipt/invoice/statement file, if any."},
                      {"staged_as",
                       "**The filename you copied this row's document to in the period's flat\n`attachments-to-send/` folder** — e.g. \"2026-06-02-porkbun-invoice.pdf\".\nA bare filename, not a path (the folder is flat).\n\nSet it in the SAME call in which you make the copy, and only then: this\nis the one moment both names exist, since `receipt_path` is where the\ndocument was FOUND and this is what the accountant will see. The letter's\nattachment list uses it to show each staged file's provenance (\"your\nphotos\", \"from your bank\") beside it; a file it cannot trace back to a\nrow simply says nothing, so a name that does not match what is on disk is\ninvisible rather than an error. Leave it unset for a row that has not\nbeen staged."},
                      {"confidence", "high | medium | low."},
                      {"status",
                       "Row status: candidate | skeleton | collecting | downloaded | matched |\nask | included | excluded | done. Use `candidate` for a discovered-but-\nunconfirmed item awaiting the user's include/exclude in the Material panel."},
                      {"question_slug",
                       "Slug of the decision question this row is waiting on (from ask_question),\nif it needs a judgment call."},
                      {"why",
                       "Short reason discovery flagged this as material — shown on candidate rows\n(\"matched 'kvitto' + €\", \"trip: Berlin 3 days\", \"bank line: ACME 14 May\")."},
                      {"photo_uuid",
                       "PhotoKit local identifier (the `photo_uuid` from query_assets/search_ocr)\nwhen this row is a photo receipt — lets the app show a thumbnail and is\nthe key on-demand VLM enrichment targets. Set it on candidate receipts."},
                      {"source",
                       "How you learned about THIS transaction — shown in the ledger's Source\ncolumn so the user can tell a bank-verified line from a guess. Use a\nshort, consistent label: \"OP statement\", \"Revolut CSV\", \"Stripe payout\",\n\"Gmail receipt\", \"Photo receipt\" (VLM/OCR), or \"Manual\" if the user told\nyou directly. Set it whenever you have it — don't leave rows unlabeled."},
                      {"instrument",
                       "**How the money moved** — the account, card or portal login it was paid\nfrom, in the words the user uses: "
                       "Acme Oy"
                       ". Set it on every transaction and receipt.\n\nThis is the single highest-leverage field in the whole close. The app\ngroups the haul by it, and for anything paid on a company's own\ninstrument the instrument settles which books it belongs to — so the\nhuman is only asked about what was paid personally. Thirty-one receipts\nbecome three questions, not thirty-one."},
                      {"allocation",
                       "**Where it landed**: a books slug (from `period_close_list_books`), or\nthe literal `\"personal\"`.\n\nLeave it unset when you genuinely do not know — that is what makes the\nrow show as needing the user, and it is better than a guess. `\"personal\"`\nis a real answer, not a failure: with several companies it is the most\ncommon one. When an allocation card comes back, apply what it teaches\nyou to every row it covers, not only the one you asked about."},
                  });
};

template <>
struct FieldDocs<PeriodCloseUpsertDeliverableParams> {
  // The texts for `key` and `label` divide the work: the key has to stay the same between calls,
  // while the label is wording for people. Building the key from the label would create a second
  // row as soon as the wording changed.
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"period", "Period slug, e.g. \"2026-05\" — the `Notes/bookkeeping/{period}/` folder."},
      {"key",
       "Stable key for this deliverable row so repeated calls UPDATE it rather\nthan duplicate, e.g. \"2026-05:deliverable:bank-statement\"."},
      {"label",
       "Human label for the checklist row, e.g. \"Bank statement\", \"Stripe payouts\",\n\"Vendor invoices\", \"Receipts\". Derive from the user's actual sources."},
      {"source",
       "Where it comes from, shown in the Source column, e.g. \"Nordea\", \"Stripe\",\n\"Gmail\", \"Photos\". Optional."},
      {"status",
       "Checklist status: pending | collecting | done (also accepts the material\nstatuses skeleton | downloaded | matched | ask). Defaults to skeleton."},
      {"detail",
       "Short progress detail shown on the row, e.g. \"12 payouts, file attached\",\n\"3 invoices found\", \"waiting for BankID\". Optional."},
      {"sort_order", "Display order (ascending) within the checklist. Optional."},
  });
};

}  // namespace qm::param_schema
