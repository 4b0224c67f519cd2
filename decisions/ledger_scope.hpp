#pragma once
// Which material lines of a book period the ledger lists, which are
// deliverables, and which of the period's files belongs to each line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::ledger_scope {

/// The fields of one material line that these rules read.
struct LedgerLineView {
  std::optional<std::string_view> kind = std::nullopt;
  std::optional<std::string_view> status = std::nullopt;
  std::optional<std::string_view> staged_as = std::nullopt;
  std::optional<std::string_view> receipt_path = std::nullopt;
  std::optional<std::string_view> photo_uuid = std::nullopt;
  std::optional<std::string_view> vendor = std::nullopt;
};

bool in_scope(const std::vector<LedgerLineView>& lines, std::size_t position);
std::optional<std::string> receipt_key(const std::vector<LedgerLineView>& lines, std::size_t position);
std::optional<std::string> photo_key(const std::vector<LedgerLineView>& lines, std::size_t position);
/// The positions the ledger lists: every transaction in scope, and every
/// other line in scope that backs no listed transaction.
std::vector<std::size_t> lines_in_scope(const std::vector<LedgerLineView>& lines);
bool is_deliverable(const std::vector<LedgerLineView>& lines, std::size_t position);
/// One file name (or none) per line: by staged name, then receipt file name,
/// then the vendor's first word.
std::vector<std::optional<std::string>> match_files(const std::vector<LedgerLineView>& lines,
                                                    const std::vector<std::string>& files);

}  // namespace qm::ledger_scope
