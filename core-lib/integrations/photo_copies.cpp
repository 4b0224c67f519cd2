#include "integrations/photo_copies.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

namespace qm::photo_copies {

std::string_view first_part(std::string_view cloud_id) {
  return cloud_id.substr(0, cloud_id.find(':'));
}

std::optional<std::string_view> tail(std::string_view cloud_id) {
  const auto first = cloud_id.find(':');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const auto second = cloud_id.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto rest = cloud_id.substr(second + 1);
  if (rest.size() < 8) return std::nullopt;
  return rest;
}

std::map<std::string, std::vector<std::string>> cloud_ids_of_copies(
    SQLite::Database& db, const std::vector<std::string>& photo_uuids) {
  std::map<std::string, std::vector<std::string>> copies;
  std::unique_ptr<SQLite::Statement> photo, window;
  try {
    photo = std::make_unique<SQLite::Statement>(
        db,
        "SELECT cloud_identifier, captured_at FROM registry_items WHERE photo_uuid = ?1 AND cloud_identifier IS NOT NULL AND cloud_identifier != '' AND captured_at IS NOT NULL LIMIT 1");
    window = std::make_unique<SQLite::Statement>(
        db,
        "SELECT cloud_identifier, captured_at FROM registry_items WHERE captured_at BETWEEN ?1 AND ?2 AND cloud_identifier IS NOT NULL AND cloud_identifier != ''");
  } catch (const std::exception&) {
    return copies;
  }
  for (const auto& uuid : photo_uuids) {
    if (copies.contains(uuid)) continue;
    std::string cloud_id;
    std::int64_t taken = 0;
    try {
      photo->reset();
      photo->bind(1, uuid);
      if (!photo->executeStep()) continue;
      cloud_id = photo->getColumn(0).getString();
      taken = photo->getColumn(1).getInt64();
    } catch (const std::exception&) {
      continue;
    }
    const auto own_tail = tail(cloud_id);
    if (!own_tail) continue;
    std::vector<std::pair<std::int64_t, std::string>> found;
    try {
      window->reset();
      window->bind(1, taken - 2);
      window->bind(2, taken + 2);
      while (window->executeStep()) {
        std::string other;
        std::int64_t other_taken = 0;
        try {
          other = window->getColumn(0).getString();
          other_taken = window->getColumn(1).getInt64();
        } catch (const std::exception&) {
          continue;
        }
        auto other_tail = tail(other);
        if (other_tail && *other_tail == *own_tail && first_part(other) != first_part(cloud_id))
          found.emplace_back(std::llabs(other_taken - taken), std::move(other));
      }
    } catch (const std::exception&) {
      continue;
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> ids;
    for (auto& [distance, id] : found)
      if (ids.empty() || ids.back() != id) ids.push_back(std::move(id));
    if (!ids.empty()) copies.emplace(uuid, std::move(ids));
  }
  return copies;
}

}  // namespace qm::photo_copies
