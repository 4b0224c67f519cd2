/*
 * Looks up each photo's own cloud capture, fetches the captures taken around the same moment and
 * keeps those whose identifier has an equal tail but another first part. A photo whose lookup
 * fails is skipped and the others go on.
 */
#include "integrations/photo_copies.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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
    const registry::ReadOnlyIndex& index, const std::vector<std::string>& photo_uuids) {
  std::map<std::string, std::vector<std::string>> copies;
  for (const auto& uuid : photo_uuids) {
    if (copies.contains(uuid)) continue;
    auto own = registry::photo_cloud_capture(index, uuid);
    if (!own || !*own) continue;
    // This reference and the tail below point into `own`, which must stay alive through the loop
    // over the neighbours.
    const std::string& cloud_id = (*own)->cloud_identifier;
    const std::int64_t taken = (*own)->captured_at;
    const auto own_tail = tail(cloud_id);
    if (!own_tail) continue;
    // A photo captured at 100 is compared with captures between 98 and 102.
    auto nearby = registry::cloud_captures_between(index, taken - 2, taken + 2);
    if (!nearby) continue;
    std::vector<std::pair<std::int64_t, std::string>> found;
    for (auto& other : *nearby) {
      auto other_tail = tail(other.cloud_identifier);
      if (other_tail && *other_tail == *own_tail &&
          first_part(other.cloud_identifier) != first_part(cloud_id))
        found.emplace_back(std::llabs(other.captured_at - taken),
                           std::move(other.cloud_identifier));
    }
    // Pairs sort by distance, then identifier, so equal rows become neighbours and comparing with
    // the last kept one drops the repeat.
    std::sort(found.begin(), found.end());
    std::vector<std::string> ids;
    for (auto& [distance, id] : found)
      if (ids.empty() || ids.back() != id) ids.push_back(std::move(id));
    if (!ids.empty()) copies.emplace(uuid, std::move(ids));
  }
  return copies;
}

}  // namespace qm::photo_copies
