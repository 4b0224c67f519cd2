/*
 * Holds one wake-up as a plain struct, with the tables that map it to JSON and its repeat rule to
 * a lower-case word. SetUp in workspace_records.hpp nests this record, so a key changed here also
 * changes the answer of POST /week/setup.
 */
#pragma once
// A scheduled wake-up of the agent (one "<id>.json" in the wakeups folder).

#include <optional>
#include <string>

#include "codec/describe.hpp"
#include "records/minute_time.hpp"

namespace qm {

enum class Repeat { Once, Daily, Weekly, Monthly };

struct Wakeup {
  std::string id;
  MinuteTime at;
  Repeat repeat = Repeat::Once;
  std::string cadence;
  std::optional<std::string> map;
  std::string instruction;
  std::string created_at;
  std::optional<std::string> created_by;
  std::optional<MinuteTime> last_fired;
  std::optional<std::string> reason;
  // The trailing underscore keeps clear of the C++ keyword; the JSON key is plain "auto".
  bool auto_ = false;
  friend bool operator==(const Wakeup&, const Wakeup&) = default;
};

}  // namespace qm

namespace qm::codec {

template <>
struct DescribeEnum<Repeat> {
  // These words are what the files hold, so a renamed one no longer matches wake-ups saved before.
  static constexpr auto values = std::to_array<EnumValue<Repeat>>({{Repeat::Once, "once"},
                                                                   {Repeat::Daily, "daily"},
                                                                   {Repeat::Weekly, "weekly"},
                                                                   {Repeat::Monthly, "monthly"}});
};

template <>
struct Describe<Wakeup> {
  static constexpr std::string_view name = "Wakeup";
  // A wake-up with no optional member set and auto_ false is written with six keys: id, at,
  // repeat, cadence, instruction and created_at.
  static constexpr auto fields = std::make_tuple(
      field("id", &Wakeup::id), field("at", &Wakeup::at), field("repeat", &Wakeup::repeat),
      field("cadence", &Wakeup::cadence), field("map", &Wakeup::map).skip_if_none(),
      field("instruction", &Wakeup::instruction), field("created_at", &Wakeup::created_at),
      field("created_by", &Wakeup::created_by).skip_if_none(),
      field("last_fired", &Wakeup::last_fired).skip_if_none(),
      field("reason", &Wakeup::reason).skip_if_none(),
      field("auto", &Wakeup::auto_).default_value().skip_if_false());
};

}  // namespace qm::codec
