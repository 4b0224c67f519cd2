/*
 * Turns a delivery plan written in Markdown into steps, and a step into the texts and flags of its
 * card. parse skips the front matter, cuts the note at its "## " headings and hands each heading
 * with its lines to finish_step, which sorts them into question, notes, attachments flag and body.
 * step_card then works from the finished steps alone; whether the go-ahead was sent is not in the
 * plan, so the caller passes it in.
 */
#include "decisions/delivery_plan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::delivery_plan {
namespace {

constexpr std::string_view kDot = " \u00b7 ";

// Returns at least one part, so callers may use front() unchecked; empty parts are kept, which
// keeps the positions meaningful.
std::vector<std::string_view> split_at_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (true) {
    const auto dot = text.find(kDot, from);
    parts.push_back(unicode::trim_white_space(text.substr(from, dot == std::string_view::npos ? dot : dot - from)));
    if (dot == std::string_view::npos) return parts;
    from = dot + kDot.size();
  }
}

StepKind kind_of(std::string_view word) {
  const std::string lower = unicode::to_lower(word);
  if (lower == "email") return StepKind::Email;
  if (lower == "upload") return StepKind::Upload;
  if (lower == "book") return StepKind::Book;
  return StepKind::Other;
}

// None for an unknown word, which leaves the card without a state line and with its status flags
// off.
std::optional<StepStatus> status_of(std::string_view word) {
  const std::string lower = unicode::to_lower(word);
  if (lower == "draft") return StepStatus::Draft;
  if (lower == "ready") return StepStatus::Ready;
  if (lower == "doing") return StepStatus::Doing;
  if (lower == "done") return StepStatus::Done;
  if (lower == "failed") return StepStatus::Failed;
  return std::nullopt;
}

// The lower-case form is for use inside a sentence, as in "Then: step 2, email ...". A step of
// another kind shows its target alone.
std::string title_of(const PlanStep& step, bool lower) {
  switch (step.kind) {
    case StepKind::Email: return fmt::format("{} {}", lower ? "email" : "Email", step.target);
    case StepKind::Upload: return fmt::format("{} {}", lower ? "upload to" : "Upload to", step.target);
    case StepKind::Book: return fmt::format("{} {}", lower ? "book in" : "Book in", step.target);
    case StepKind::Other: break;
  }
  return step.target;
}

}  // namespace

std::vector<PlanStep> parse(std::string_view note) {
  std::string_view plan = note;
  if (note.starts_with("---")) {
    const auto lines = ascii::split(note, '\n');
    // The offset is where line i starts in the note; the 1 stands for the newline that the split
    // took away. For "---\na\n---\n## x" it goes 4, 6, and the closing line gives 10, where "## x"
    // begins.
    std::size_t offset = lines.front().size() + 1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::size_t next = offset + lines[i].size() + 1;
      if (unicode::trim_white_space(lines[i]) == "---") {
        // When the closing line ends the note without a newline, next is one past the size and
        // substr would throw, so the plan is empty instead. Front matter that is never closed
        // leaves the whole note as the plan.
        plan = next <= note.size() ? note.substr(next) : std::string_view{};
        break;
      }
      offset = next;
    }
  }
  std::vector<PlanStep> steps;
  std::optional<std::string_view> heading;
  std::vector<std::string_view> lines;
  for (const std::string_view line : ascii::split(plan, '\n')) {
    if (line.starts_with("## ")) {
      // A step is complete only when the next heading or the end of the note is reached, hence the
      // second call after the loop. Lines before the first heading are dropped.
      if (heading) steps.push_back(finish_step(*heading, lines));
      heading = line.substr(3);
      lines.clear();
    } else if (heading) {
      lines.push_back(line);
    }
  }
  if (heading) steps.push_back(finish_step(*heading, lines));
  return steps;
}

PlanStep finish_step(std::string_view heading, const std::vector<std::string_view>& lines) {
  PlanStep step;
  const auto parts = split_at_dots(heading);
  step.verb = std::string(parts.front());
  // A heading without a separator is both verb and target, and its kind stays Other even if the
  // word is "email".
  if (parts.size() == 1) {
    step.target = step.verb;
  } else {
    step.kind = kind_of(parts.front());
    if (parts.size() == 2) {
      step.target = std::string(parts[1]);
    } else {
      for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        if (i > 1) step.target += kDot;
        step.target.append(parts[i]);
      }
      step.status = status_of(parts.back());
    }
  }
  std::size_t i = 0;
  while (i < lines.size() && unicode::trim_white_space(lines[i]).empty()) ++i;
  std::string question;
  // Only quoted lines at the top, after blank ones, form the question; a later quote stays in the
  // body.
  while (i < lines.size() && lines[i].starts_with('>')) {
    if (!question.empty()) question += ' ';
    question.append(unicode::trim_white_space(lines[i].substr(1)));
    ++i;
  }
  if (const std::string_view q = unicode::trim_white_space(question); !q.empty()) step.asked = std::string(q);
  std::vector<std::string_view> body;
  for (; i < lines.size(); ++i) {
    const std::string lower = unicode::to_lower(unicode::trim_white_space(lines[i]));
    // Such a line may stand anywhere below the question and leaves the body whatever its value;
    // only "0", "no" and "none" turn the flag off. The 12 is the length of "attachments:".
    if (lower.starts_with("attachments:")) {
      const std::string_view value = unicode::trim_white_space(std::string_view(lower).substr(12));
      if (value == "0" || value == "no" || value == "none") step.attachments = false;
      continue;
    }
    body.push_back(lines[i]);
  }
  // The "### worth a look" section gives the notes and leaves the body.
  std::vector<std::string_view> kept = body;
  const auto section = std::find_if(body.begin(), body.end(), [](std::string_view line) {
    return unicode::to_lower(unicode::trim_white_space(line)) == "### worth a look";
  });
  if (section != body.end()) {
    auto n = section + 1;
    for (; n != body.end(); ++n) {
      const std::string_view t = unicode::trim_white_space(*n);
      if (t.empty()) continue;
      if (t.starts_with('#')) break;
      if (t.starts_with("- ") || t.starts_with("* ")) {
        step.notes.emplace_back(unicode::trim_white_space(t.substr(2)));
        continue;
      }
      // Indentation is tested on the raw line, as t is already trimmed. An indented line continues
      // the note above it; without a note to continue, it ends the section and goes to the body.
      if ((n->starts_with('\t') || n->starts_with(' ')) && !step.notes.empty()) {
        step.notes.back().append(" ").append(t);
        continue;
      }
      break;
    }
    // Here n is the first line after the section, or the end, so the body closes up around the
    // gap.
    kept.assign(body.begin(), section);
    kept.insert(kept.end(), n, body.end());
  }
  std::string joined;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) joined += '\n';
    joined.append(kept[k]);
  }
  step.body = std::string(unicode::trim_white_space(joined));
  return step;
}

StepCard step_card(const std::vector<PlanStep>& steps, std::size_t index, GoAhead go_ahead, NextStep next) {
  // An index outside the list throws std::out_of_range.
  const PlanStep& step = steps.at(index);
  const bool sent = go_ahead == GoAhead::Sent;
  const std::string title = title_of(step, false);
  const auto status = step.status;
  const bool done = status == StepStatus::Done;
  StepCard card;
  card.eyebrow = steps.size() < 2 ? fmt::format("Tallyhand's plan \u00b7 {}", title)
                                  : fmt::format("Tallyhand's plan \u00b7 step {} of {} \u00b7 {}", index + 1,
                                                steps.size(), title);
  card.title = step.asked.value_or(title);
  if (status) {
    switch (*status) {
      case StepStatus::Draft: card.state_line = "being prepared"; break;
      case StepStatus::Ready: card.state_line = sent ? "on its way" : "needs your OK"; break;
      case StepStatus::Doing: card.state_line = "doing it now"; break;
      case StepStatus::Done: card.state_line = "done"; break;
      case StepStatus::Failed: card.state_line = "didn't go through"; break;
    }
  }
  card.ready = status == StepStatus::Ready;
  // A ready step is either asking or busy, depending on whether the go-ahead was sent; the other
  // statuses ignore it for these flags.
  card.asking = card.ready && !sent;
  card.busy = status == StepStatus::Doing || (card.ready && sent);
  card.done = done;
  card.failed = status == StepStatus::Failed;
  if (!done && !step.notes.empty()) {
    card.notes_heading = "Worth a look before I go ahead";
    card.notes = step.notes;
  }
  if (!step.body.empty()) {
    switch (step.kind) {
      case StepKind::Upload: card.detail_label = done ? "What I uploaded" : "Show what I'll upload"; break;
      case StepKind::Book: card.detail_label = done ? "What I booked" : "Show what I'll book"; break;
      case StepKind::Email:
      case StepKind::Other: card.detail_label = done ? "What I did" : "Show the details"; break;
    }
  }
  card.detail_open = card.failed;
  card.body = step.body;
  card.go_ahead_label = sent ? "Asked" : "Go ahead";
  card.go_ahead_sent = sent;
  card.sent_line = "I'm on it. This turns to done when it's in.";
  card.change_label = "Change something\u2026";
  // The index counts from 0 and the text from 1, so the following step is index + 2: on the first
  // card it reads "Then: step 2, ...". The last step and a done one have no such line.
  if (!done && next == NextStep::Show && index + 1 < steps.size()) {
    const PlanStep& after = steps[index + 1];
    card.then_line = fmt::format("Then: step {}, {}{}", index + 2, title_of(after, true),
                                 after.asked ? fmt::format(" \u00b7 {}", *after.asked) : "");
  }
  card.go_ahead_request = fmt::format("Go ahead: {} \u00b7 {}", step.verb, step.target);
  return card;
}

}  // namespace qm::delivery_plan
