#pragma once
// The demo provisioning request (POST /demo/provision), which is never
// refused. Read only.

#include <string_view>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::demo_records {

/// POST /demo/provision.
struct DemoProvisionRequest {
  bool photos = false;
  /// Kept with the request; not acted on.
  bool into_active_vault = false;
  friend bool operator==(const DemoProvisionRequest&, const DemoProvisionRequest&) = default;
};

/// The demo request is never refused: no body, another content type or a
/// body that does not read (null included) all mean both switches off.
DemoProvisionRequest read_demo_provision(bool json_content_type, std::string_view body);

}  // namespace qm::demo_records

namespace qm::codec {

template <>
struct Describe<demo_records::DemoProvisionRequest> {
  using R = demo_records::DemoProvisionRequest;
  static constexpr std::string_view name = "DemoProvisionRequest";
  static constexpr auto fields =
      std::make_tuple(field("photos", &R::photos).default_value(),
                      field("into_active_vault", &R::into_active_vault).default_value());
};

}  // namespace qm::codec
