#pragma once
// One copy of the application per user session. A starting copy without a
// --vault argument looks for another copy of the same program of the same
// user (a copy started by a copy does not count); when there is one it either
// defers (shows the running copy's window and exits) or takes over from an
// older build (asks it to quit, ends it if it will not, stops the daemons it
// had started). running.json in the cache folder records the running copy's
// pid and build.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/i18n.hpp"
#include "app/proc_table.hpp"

namespace qm::single_instance {

enum class Launch { CarryOn, Defer, TakeOver };
std::string_view launch_name(Launch launch);

/// This program's build stamp (dotted whole numbers).
std::string_view build_stamp();
/// The name of the work tree (its folder) this program was built in.
std::string_view work_tree();
/// The log's build line: "[tallyhand-windows-build {commit} {work tree}]"
/// with the first eight digits of the commit.
std::string build_marker(std::string_view commit, std::string_view work_tree);

/// Whether a recorded build is older than `own`: both trimmed, split at "."
/// into whole numbers, compared from the left with a missing part as 0. A
/// recorded text that is empty or holds a part that is not a whole number is
/// never older.
bool is_build_older(std::string_view recorded, std::string_view own);

/// The first same-named process of the same user that is not this one, not a
/// child of this one and not a child of another same-named process.
std::optional<proc_table::ProcessEntry> find_other_copy(std::span<const proc_table::ProcessEntry> snapshot,
                                                         pid_t self, uid_t uid,
                                                         std::string_view own_name);

/// The build of running.json's text when its "pid" is `other` and its
/// "build" a text.
std::optional<std::string> recorded_build(std::string_view record_text, pid_t other);

struct OtherCopyFacts {
  std::optional<std::string> recorded_build;
  bool old_copy_name = false;
  std::optional<std::int64_t> other_started;       // whole seconds since 1970
  std::optional<std::int64_t> own_program_created;  // whole seconds since 1970
};
Launch decide(const OtherCopyFacts& facts, std::string_view own_build);

/// running.json in the cache folder.
std::filesystem::path record_path();
/// The record's text: {"build":..,"pid":..}, keys in alphabetical order.
std::string record_text(pid_t pid, std::string_view build);
/// Writes running.json for this process through a temporary file; failures
/// are silent.
void write_record();

/// What the start-up check found.
enum class Outcome {
  CarryOn,
  /// Another copy runs and was asked to show itself: exit with code 0.
  Deferred,
  /// An older copy would not quit: tell the person, then exit with code 0.
  OlderCopyStuck,
};
struct CheckResult {
  Outcome outcome = Outcome::CarryOn;
  std::optional<std::string> recorded_build;
};

/// The words of the dialog shown when an older copy would not quit: the
/// catalog's title and body in their PC wording and the interface locale,
/// each run of white space made one space.
struct OlderCopyTexts {
  std::string title;
  std::string body;
};
OlderCopyTexts older_copy_texts(const std::optional<std::string>& recorded_build, const i18n::Locale& locale);

/// The whole check, for a process started without a --vault argument.
CheckResult check_at_start();

}  // namespace qm::single_instance
