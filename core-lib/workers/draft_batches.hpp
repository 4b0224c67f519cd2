#pragma once
// Settling the draft batches of the revenue maps: once every draft a batch
// lists was decided on its own card, the batch's open review cards are
// closed by the app and the batch note is marked done. The questions
// watcher runs it at most once a minute.

#include <filesystem>
#include <string_view>

namespace qm::draft_batches {

/// One pass over the maps of the vault; answers the number of cards closed.
std::size_t settle_draft_batches(const std::filesystem::path& vault, const std::filesystem::path& registry);

/// Whether two paths name the same file (both resolved as far as they exist).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qm::draft_batches
