/*
 * Picks the lines a ledger lists and pairs files with lines, working on positions in the caller's
 * vector and keeping no state. lines_in_scope combines in_scope with the receipt and photo keys to
 * leave out papers that a listed transaction already covers. match_files gives a file to at most
 * one line, in three passes from the surest clue to the weakest. Positions are not checked, so
 * callers must pass valid ones.
 */
#include "decisions/ledger_scope.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::ledger_scope {
namespace {

bool blank(const std::optional<std::string_view>& value) {
  return !value || unicode::trim_white_space(*value).empty();
}

bool is_transaction(const LedgerLineView& line) { return line.kind == "transaction"; }

}  // namespace

// A missing kind or status equals none of these words, so such a line is in scope.
bool in_scope(const std::vector<LedgerLineView>& lines, std::size_t position) {
  const auto& line = lines[position];
  return line.kind != "deliverable" && line.status != "excluded" && line.status != "candidate";
}

std::optional<std::string> receipt_key(const std::vector<LedgerLineView>& lines, std::size_t position) {
  return unicode::trimmed_or_none(lines[position].receipt_path);
}

std::optional<std::string> photo_key(const std::vector<LedgerLineView>& lines, std::size_t position) {
  return unicode::trimmed_or_none(lines[position].photo_uuid);
}

// Keys are gathered from all lines first, so a receipt is dropped even when it stands before its
// transaction. With a receipt at 0 and a transaction at 1 sharing "a.pdf", the result is {1}. A
// transaction out of scope adds no keys, so its receipt stays listed.
std::vector<std::size_t> lines_in_scope(const std::vector<LedgerLineView>& lines) {
  std::vector<std::string> receipts;
  std::vector<std::string> photos;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!in_scope(lines, i) || !is_transaction(lines[i])) continue;
    if (auto key = receipt_key(lines, i)) receipts.push_back(std::move(*key));
    if (auto key = photo_key(lines, i)) photos.push_back(std::move(*key));
  }
  const auto among = [](const std::vector<std::string>& keys, const std::optional<std::string>& key) {
    return key && std::find(keys.begin(), keys.end(), *key) != keys.end();
  };
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!in_scope(lines, i)) continue;
    if (!is_transaction(lines[i]) && (among(receipts, receipt_key(lines, i)) || among(photos, photo_key(lines, i))))
      continue;
    out.push_back(i);
  }
  return out;
}

bool is_deliverable(const std::vector<LedgerLineView>& lines, std::size_t position) {
  return lines[position].kind == "deliverable";
}

std::vector<std::optional<std::string>> match_files(const std::vector<LedgerLineView>& lines,
                                                    const std::vector<std::string>& files) {
  std::vector<std::optional<std::string>> out(lines.size());
  std::vector<bool> given(files.size(), false);
  const auto give_by_name = [&](std::size_t line, std::string_view wanted) {
    for (std::size_t f = 0; f < files.size(); ++f) {
      if (!ascii::equals_ignoring_case(files[f], wanted)) continue;
      if (!given[f]) {
        given[f] = true;
        out[line] = files[f];
      }
      return;  // the first equal name decides, given or not
    }
  };
  // Staged names are settled for all lines before any receipt path, so a path cannot take a file
  // that another line names outright.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (const auto staged = unicode::trimmed_or_none(lines[i].staged_as)) give_by_name(i, *staged);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (out[i] || !lines[i].receipt_path) continue;
    const std::string_view path = *lines[i].receipt_path;
    // Either slash ends a folder; a path that closes with one leaves no name and is skipped.
    const auto slash = path.find_last_of("/\\");
    const std::string_view last =
        unicode::trim_white_space(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (!last.empty()) give_by_name(i, last);
  }
  std::vector<std::string> keys(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].vendor) continue;
    const auto words = unicode::split_white_space(*lines[i].vendor);
    if (!words.empty()) keys[i] = unicode::to_lower(words.front());
  }
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (given[f]) continue;
    const std::string lowered = unicode::to_lower(files[f]);
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // A line that names a file, even one not found, is not given another by vendor.
      if (keys[i].empty() || out[i] || !blank(lines[i].staged_as) || !blank(lines[i].receipt_path)) continue;
      if (lowered.find(keys[i]) == std::string::npos) continue;
      // The longest word wins: for "acme-01.pdf", "acme" beats "ac". On equal length the earlier
      // line keeps the file.
      if (!best || keys[i].size() > keys[*best].size()) best = i;
    }
    if (best) {
      given[f] = true;
      out[*best] = files[f];
    }
  }
  return out;
}

}  // namespace qm::ledger_scope
