#pragma once
// The payload of the entity generation's completion event
// ("entity-generation-complete"), the same whichever run emits it: the
// start-up run, the periodic refresh and POST /generate-entities. Keys in
// byte order.

#include <cstdint>
#include <string_view>

#include "codec/describe.hpp"

namespace qm::entity_generation_records {

/// What the entity generation made.
struct EntityGenerationComplete {
  std::uint64_t events_created = 0;
  std::uint64_t groups_created = 0;
  std::uint64_t people_created = 0;
  std::uint64_t people_updated = 0;
  std::uint64_t places_created = 0;
  friend bool operator==(const EntityGenerationComplete&,
                         const EntityGenerationComplete&) = default;
};

}  // namespace qm::entity_generation_records

namespace qm::codec {

template <>
struct Describe<entity_generation_records::EntityGenerationComplete> {
  using R = entity_generation_records::EntityGenerationComplete;
  static constexpr std::string_view name = "EntityGenerationComplete";
  static constexpr auto fields = std::make_tuple(
      field("events_created", &R::events_created), field("groups_created", &R::groups_created),
      field("people_created", &R::people_created), field("people_updated", &R::people_updated),
      field("places_created", &R::places_created));
};

}  // namespace qm::codec
