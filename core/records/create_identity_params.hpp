/*
 * Holds the tool's arguments as a plain record and ties each member to the key the codec uses for
 * it.
 */
#pragma once
// The parameters of the MCP tool create_identity.

#include <optional>
#include <string>

#include "codec/describe.hpp"

namespace qm {

struct CreateIdentityParams {
  std::string id;
  std::string display_name;
  // Three states: leaving it unset can be told apart from passing false.
  std::optional<bool> set_active;
  std::optional<std::string> demo_dataset_root;
  friend bool operator==(const CreateIdentityParams&, const CreateIdentityParams&) = default;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<CreateIdentityParams> {
  static constexpr std::string_view name = "CreateIdentityParams";
  // Of the two optional members only demo_dataset_root is marked default_value, and neither is
  // skipped when unset.
  static constexpr auto fields =
      std::make_tuple(field("id", &CreateIdentityParams::id),
                      field("display_name", &CreateIdentityParams::display_name),
                      field("set_active", &CreateIdentityParams::set_active),
                      field("demo_dataset_root", &CreateIdentityParams::demo_dataset_root).default_value());
};

}  // namespace qm::codec
