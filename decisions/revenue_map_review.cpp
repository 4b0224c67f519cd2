/*
 * Decides which words of a note would leave the vault, ties a review to exactly those words and
 * says whether the note may be sent. `read_pass_output` turns the agent's answer into an outcome,
 * and `write_review` stores it in the note with a time and a fingerprint. Later
 * `check_ready_to_send` takes the words out of the note again and compares fingerprints, so an
 * edit after the review stops the sending. The functions share no state: the note's text carries
 * the review from one to the next. The fingerprint given to `write_review` must be that of the
 * words `check_outgoing` returns, since the later check computes it that way.
 */
#include "decisions/revenue_map_review.hpp"

#include <openssl/sha.h>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/revenue_map.hpp"

// These specialisations stand ahead of the functions because `codec::from_value<PassOutput>` in
// `read_pass_output` needs them declared before it is instantiated.
template <>
struct qm::codec::Describe<qm::revenue_map_review::Checked> {
  using R = qm::revenue_map_review::Checked;
  static constexpr std::string_view name = "Checked";
  static constexpr auto fields = std::make_tuple(field("what", &R::what), field("source", &R::source));
};

template <>
struct qm::codec::Describe<qm::revenue_map_review::Doubt> {
  using R = qm::revenue_map_review::Doubt;
  static constexpr std::string_view name = "Doubt";
  static constexpr auto fields =
      std::make_tuple(field("about", &R::about), field("why", &R::why), field("source", &R::source));
};

template <>
struct qm::codec::Describe<qm::revenue_map_review::PassOutput> {
  using R = qm::revenue_map_review::PassOutput;
  static constexpr std::string_view name = "PassOutput";
  // The defaults let an answer with only one of the two lists be read. A missing `checked` then
  // arrives empty, and `read_pass_output` refuses it with its own message.
  static constexpr auto fields = std::make_tuple(field("checked", &R::checked).default_value(),
                                                 field("doubts", &R::doubts).default_value());
};

namespace qm::revenue_map_review {
namespace {

// A missing key and an empty one both come back as an empty string; `present_field` below is for
// callers that must tell them apart.
std::string value_of(std::string_view note, std::string_view key) {
  return card_frontmatter::field(note, key).value_or("");
}

// Lines of a text, LF or CR LF removed.
std::vector<std::string_view> text_lines(std::string_view text) { return card_frontmatter::lines(text); }

// Puts platform, audience, budget and landing from the frontmatter ahead of the ads. They are part
// of the reviewed words, so raising the budget after a review changes the fingerprint just as
// editing an ad does.
Result<std::string> campaign_words(std::string_view note, std::string_view body) {
  std::string budget = fmt::format("{} {} per {}", value_of(note, "budget_amount"), value_of(note, "budget_currency"),
                                   value_of(note, "budget_per"));
  // With amount 50, currency EUR, per day and 7 days the line reads "50 EUR per day, 7 days";
  // without `budget_days` it stops after "day".
  if (const std::string days = value_of(note, "budget_days"); !days.empty()) budget += fmt::format(", {} days", days);
  std::string header = fmt::format("Platform: {}\nAudience: {}\nBudget: {}\nLanding: {}", value_of(note, "platform"),
                                   ascii::trim(value_of(note, "audience"), "\""), budget, value_of(note, "landing"));
  struct Ad {
    std::string title;
    std::string lines;
  };
  std::vector<Ad> ads;
  bool open = false;
  for (const auto line : text_lines(body)) {
    if (line.starts_with("## ")) {
      const std::string_view title = unicode::trim_white_space(line.substr(3));
      // Any other second-level heading closes the ad before it. A `## Review` section therefore
      // stays out of the words, and adding one does not change their fingerprint.
      open = title.starts_with("Ad ");
      if (open) ads.push_back({std::string(title), ""});
      continue;
    }
    if (!open) continue;
    // The break goes between lines, not before the first one, so blank lines right under the
    // heading add nothing.
    if (!ads.back().lines.empty() || ads.back().title.empty()) ads.back().lines += '\n';
    ads.back().lines.append(line);
  }
  if (ads.empty()) return fail("a campaign has no `## Ad 1` section");
  for (const auto& ad : ads) header += fmt::format("\n\n{}\n{}", ad.title, unicode::trim_white_space(ad.lines));
  return header;
}

}  // namespace

std::string one_line(std::string_view text) {
  std::string out;
  for (const auto word : unicode::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

std::optional<RecordKind> record_kind(std::string_view note) {
  const auto record = card_frontmatter::field(note, "record");
  if (record == "draft") return RecordKind::Draft;
  if (record == "booking") return RecordKind::Booking;
  if (record == "crm_write") return RecordKind::CrmWrite;
  return std::nullopt;
}

// Walks the body line by line, first for the heading and then for the next `## ` line. A `### `
// heading does not end the section, which keeps earlier reviews inside `## Review`. The result is
// a view into `body`, which must outlive it.
std::optional<std::string_view> section_text(std::string_view body, std::string_view name) {
  const std::string heading = "## " + std::string(name);
  std::size_t pos = 0;
  std::optional<std::size_t> start;
  while (pos <= body.size()) {
    const auto end = body.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? body.size() : end + 1;
    const std::string_view line = body.substr(pos, (end == std::string_view::npos ? body.size() : end) - pos);
    if (!start) {
      // The section starts after the heading's line break. When the heading is the last line this
      // is the end of the body, so the section is found but empty, which differs from not found.
      if (ascii::trim_end(line) == heading) start = next;
    } else if (const auto trimmed = ascii::trim_end(line); trimmed.size() >= 3 && trimmed.starts_with("## ")) {
      return body.substr(*start, pos - *start);
    }
    if (end == std::string_view::npos) break;
    pos = next;
  }
  if (!start) return std::nullopt;
  return body.substr(std::min(*start, body.size()));
}

// Picks the words by kind of record: bookings and crm_write records use their `## Outgoing`
// section, campaign drafts go through `campaign_words`, and other drafts use the body up to its
// first `## ` heading. A `## Review` section added further down is outside each of these.
Result<std::string> check_outgoing(std::string_view note) {
  const auto kind = record_kind(note);
  if (!kind) return fail("not a draft, booking or crm_write record (`record:`)");
  const auto parts = card_frontmatter::split(note);
  if (!parts) return fail("no frontmatter");
  std::string words;
  if (*kind != RecordKind::Draft) {
    const auto section = section_text(parts->body, "Outgoing");
    if (!section) return fail("no `## Outgoing` section: it holds exactly what leaves the vault");
    words = std::string(*section);
  } else if (value_of(note, "channel") == "campaign") {
    auto campaign = campaign_words(note, parts->body);
    if (!campaign) return campaign;
    words = std::move(*campaign);
  } else {
    const std::string_view body = parts->body;
    std::size_t cut = body.size();
    for (std::size_t pos = 0; pos < body.size();) {
      // Tested at line starts only, so a `## ` in the middle of a line does not cut the draft. A
      // heading on the first line leaves nothing, and the empty words are refused below.
      if (body.substr(pos).starts_with("## ")) {
        cut = pos;
        break;
      }
      const auto end = body.find('\n', pos);
      if (end == std::string_view::npos) break;
      pos = end + 1;
    }
    words = std::string(body.substr(0, cut));
  }
  const std::string trimmed(unicode::trim_white_space(words));
  if (trimmed.empty()) return fail("the outgoing words are empty");
  return trimmed;
}

// Normalises before hashing, so "Hi  \r\nBob\n" and "Hi\nBob" give the same fingerprint. Blanks at
// the start of an inner line and blank lines between paragraphs still count.
std::string words_fingerprint(std::string_view words) {
  std::string joined;
  bool first = true;
  for (const auto line : text_lines(unicode::trim_white_space(words))) {
    if (!first) joined += '\n';
    first = false;
    joined.append(ascii::trim_end(line));
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  std::string hex;
  // Six bytes at two digits each make the 12 digits. Stored `reviewed_words` values are compared
  // whole, so another length would make them all mismatch.
  for (int i = 0; i < 6; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<ReviewOutcome> read_pass_output(std::string_view text) {
  std::optional<nlohmann::json> answer;
  // Tries each opening brace from the end backwards. Inner objects such as a single doubt hold
  // neither key and are passed over until the brace of the whole answer is reached; prose before
  // or after it does no harm.
  for (std::size_t pos = text.rfind('{'); pos != std::string_view::npos; pos = pos == 0 ? std::string_view::npos : text.rfind('{', pos - 1)) {
    auto value = codec::read_json_text<nlohmann::json>(text.substr(pos), codec::AfterValue::Ignore);
    if (value && value->is_object() && (value->contains("checked") || value->contains("doubts"))) {
      answer = std::move(*value);
      break;
    }
    // Position 0 has to end the search: `pos - 1` would wrap round to the largest value and start
    // again from the end of the text.
    if (pos == 0) break;
  }
  if (!answer) return fail("the review pass gave no answer (a JSON object with `checked` and `doubts`)");
  auto output = codec::from_value<PassOutput>(*answer);
  if (!output) return fail("the review pass's answer could not be read: {}", output.error().display());
  // Doubts alone are not enough. An answer that lists nothing as checked fails even when it has
  // doubts.
  if (output->checked.empty()) return fail("the review pass checked nothing, so it is not a review");
  for (const auto& item : output->checked) {
    // The citation is parsed only to see whether it is well formed; the string alternative of the
    // result is the reason it is not.
    const auto citation = revenue_map::parse_citation(item.source);
    if (const auto* message = std::get_if<std::string>(&citation)) return fail("checked `{}`: {}", item.what, *message);
  }
  for (const auto& doubt : output->doubts) {
    const auto citation = revenue_map::parse_citation(doubt.source);
    if (const auto* message = std::get_if<std::string>(&citation)) return fail("doubt about {}: {}", doubt.about, *message);
    if (unicode::trim_white_space(doubt.about).empty() || unicode::trim_white_space(doubt.why).empty())
      return fail("a doubt must quote the line it is about and say why");
  }
  // The members of a braced list are evaluated from left to right, so `doubts` is tested for
  // emptiness before it is moved out.
  return ReviewOutcome{output->doubts.empty() ? "ok" : "doubts", std::move(output->checked), std::move(output->doubts)};
}

// Sets the keys first, then splits the updated note and rebuilds it from frontmatter and body. The
// new section takes the place of the old one, whose text follows under a `### Earlier review`
// heading.
Result<std::string> write_review(std::string_view note, const ReviewOutcome& outcome, std::string_view reviewed_at,
                                   std::string_view fingerprint) {
  // Read from the note as it came in, because `set_fields` replaces the value and the earlier
  // review's heading needs the old time.
  const auto earlier_at = card_frontmatter::field(note, "reviewed_at");
  const auto updated = card_frontmatter::set_fields(
      note, {{"review", outcome.review}, {"reviewed_at", std::string(reviewed_at)}, {"reviewed_words", std::string(fingerprint)}});
  if (!updated) return fail("no frontmatter");
  const auto parts = card_frontmatter::split(*updated);
  if (!parts) return fail("no frontmatter");
  std::vector<std::string> lines;
  // `one_line` keeps each item on a single list line. A line break in the agent's text could
  // otherwise start a `## ` heading and cut the section short for `section_text`.
  for (const auto& item : outcome.checked)
    lines.push_back(fmt::format("- checked \xC2\xB7 {} \xE2\x80\x94 source: {}", one_line(item.what), one_line(item.source)));
  for (const auto& doubt : outcome.doubts)
    lines.push_back(fmt::format("- doubt \xC2\xB7 {} \xC2\xB7 {} \xE2\x80\x94 source: {}", one_line(doubt.about),
                                one_line(doubt.why), one_line(doubt.source)));
  const std::string section = fmt::format("## Review\n\n{}\n", fmt::join(lines, "\n"));
  const std::string body(unicode::trim_white_space(parts->body).empty() ? "" : std::string(ascii::trim_end(parts->body)));
  std::string new_body;
  const auto earlier = section_text(body, "Review");
  if (!earlier) {
    new_body = fmt::format("{}\n\n{}", body, section);
  } else {
    const std::size_t at = body.find("## Review");
    // `earlier` is a view into `body`, so the pointer difference is its offset. This holds only
    // while `section_text` is given this very string and `body` is not changed in between.
    const std::size_t after = static_cast<std::size_t>(earlier->data() - body.data()) + earlier->size();
    const std::string block = fmt::format("### Earlier review {}\n\n{}\n", earlier_at.value_or("(undated)"),
                                          unicode::trim_white_space(*earlier));
    const std::string rest(unicode::trim_white_space_start(std::string_view(body).substr(after)));
    new_body = fmt::format("{}{}\n{}\n{}", body.substr(0, at), section, block, rest);
  }
  return fmt::format("---\n{}\n---\n{}\n", ascii::trim(parts->front_matter, "\n"), ascii::trim_end(new_body));
}

// Relies on the doubts alone, not on `outcome.review`, and leaves out their sources.
std::string card_note(const ReviewOutcome& outcome) {
  if (outcome.doubts.empty()) return "Reviewed: nothing doubtful.";
  std::string note = outcome.doubts.size() == 1 ? std::string("Reviewed: 1 thing to look at.")
                                                : fmt::format("Reviewed: {} things to look at.", outcome.doubts.size());
  for (const auto& doubt : outcome.doubts) note += fmt::format("\n- {}: {}", one_line(doubt.about), one_line(doubt.why));
  return note;
}

namespace {

// A whole decimal number with one optional leading sign.
std::optional<std::int64_t> signed_number(std::string_view text) {
  std::size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  // Stops an empty text or a lone sign before `text[0]` is read below, and the limit of nine
  // digits keeps the value far from overflow.
  if (at == text.size() || text.size() - at > 9) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -value : value;
}

// A key's value; a key written with no value counts as present and empty.
std::optional<std::string> present_field(std::string_view note, std::string_view key) {
  // The plain lookup comes first. Only when it finds nothing are the frontmatter lines searched
  // for the bare key, so `review:` without a value is not reported as "not reviewed".
  if (auto value = card_frontmatter::field(note, key)) return value;
  auto parts = card_frontmatter::split(note);
  if (!parts) return std::nullopt;
  for (std::string_view line : card_frontmatter::lines(parts->front_matter))
    if (card_frontmatter::line_key(line) == key) return std::string();
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> parse_minute(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const auto day = revenue_map::parse_date(text.substr(0, t));
  if (!day) return std::nullopt;
  const std::string_view clock = text.substr(t + 1);
  const std::size_t colon = clock.find(':');
  // Two characters must follow the colon. Only those two are read as the minute, so "09:30:15"
  // counts as "09:30".
  if (colon == std::string_view::npos || clock.size() < colon + 3) return std::nullopt;
  const auto hour = signed_number(clock.substr(0, colon));
  const auto minute = signed_number(clock.substr(colon + 1, 2));
  if (!hour || !minute || *hour > 23 || *minute >= 60) return std::nullopt;
  // One scale across midnight lets two times be subtracted directly: 09:30 adds 570 to the day's
  // 1440s, and 00:10 is 20 minutes after 23:50 of the day before.
  return *day * 1440 + *hour * 60 + *minute;
}

// The checks run from missing keys to changed words, age and verdict, and the first that fails
// gives the reason. `std::nullopt` means the record may go.
std::optional<std::string> check_ready_to_send(std::string_view note, std::string_view now) {
  const auto review = present_field(note, "review");
  if (!review) return "not reviewed";
  const auto reviewed_at = present_field(note, "reviewed_at");
  if (!reviewed_at) return "no `reviewed_at`";
  const auto reviewed_words = present_field(note, "reviewed_words");
  if (!reviewed_words) return "no `reviewed_words`";
  // The words are taken from the note as it stands now, not from anything stored, which is what
  // makes a later edit show.
  auto words = check_outgoing(note);
  if (!words) return words.error().display();
  if (words_fingerprint(*words) != *reviewed_words) return "the words changed since the review";
  const auto then = parse_minute(*reviewed_at);
  const auto at = parse_minute(now);
  if (!then || !at) return fmt::format("`reviewed_at` {} is not YYYY-MM-DDTHH:MM", *reviewed_at);
  // Exactly 1440 minutes still passes and 1441 does not. A review dated after `now` is refused as
  // well.
  if (*at - *then < 0 || *at - *then > 1440)
    return fmt::format("the review is from {}, more than a day ago", *reviewed_at);
  // Doubts do not block for good: `status: approved` in the note lets it through. An "ok" review
  // needs no such status here.
  if (*review == "doubts")
    return present_field(note, "status") == "approved"
               ? std::nullopt
               : std::optional<std::string>("the review has doubts the person has not approved");
  if (*review == "ok") return std::nullopt;
  return fmt::format("`review: {}` is not ok or doubts", *review);
}

}  // namespace qm::revenue_map_review
