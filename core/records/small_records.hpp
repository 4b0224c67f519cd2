#pragma once
// Small records other parts exchange through files and logs: what a written
// life-piece entry rests on (its ".based-on.json" beside the note) and the
// stage at which an attempt to install the Chrome browser failed.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"

namespace qm::small_records {

/// What a written life-piece entry rests on. Other keys of the file (the
/// per-paragraph "parts") are skipped.
struct BasedOn {
  std::optional<std::string> written_at;
  /// Items of each kind the span held when the entry was written.
  std::map<std::string, std::uint64_t> available;
  /// What the writer used, by kind, as written.
  std::map<std::string, nlohmann::json> used;
  bool operator==(const BasedOn&) const = default;
};

/// The stage at which one attempt to install Chrome failed, with its message.
struct ChromeInstallFailure {
  enum class Stage { Download, Unverified, Setup };
  Stage stage = Stage::Download;
  std::string message;
  bool operator==(const ChromeInstallFailure&) const = default;
};

/// `Download("no network")`: the form the installer logs.
std::string debug_text(const ChromeInstallFailure& failure);

}  // namespace qm::small_records

namespace qm::codec {

template <>
struct Describe<small_records::BasedOn> {
  using R = small_records::BasedOn;
  static constexpr std::string_view name = "BasedOn";
  static constexpr auto fields =
      std::make_tuple(field("written_at", &R::written_at).default_value(),
                      field("available", &R::available).default_value(),
                      field("used", &R::used).default_value());
};

}  // namespace qm::codec
