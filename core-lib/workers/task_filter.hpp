#pragma once
// The quality check on tasks the local language model extracted: fragments
// of one or two words, echoes of instructions meant for an AI and snatches of
// a child's speech picked up by the microphone are no tasks. Only tasks that
// pass go on to the task inbox and to reminders.

#include <array>
#include <string_view>

#include "records/triage_records.hpp"

namespace qm::task_filter {

/// Phrases of instructions meant for an AI, lower case, searched as substrings.
inline constexpr std::array<std::string_view, 12> kAiLikePhrases = {"focus solely on",
                                                                    "enter your email",
                                                                    "respond with json",
                                                                    "factual description",
                                                                    "describe this",
                                                                    "analyze the",
                                                                    "you are a",
                                                                    "as an ai",
                                                                    "i'm an ai",
                                                                    "please provide",
                                                                    "note:",
                                                                    "important:"};

/// Words of children's speech, lower case, searched as substrings in tasks of
/// exactly three words.
inline constexpr std::array<std::string_view, 9> kChildrenSpeechWords = {
    "kaste", "hop", "autos", "nähdään", "papa", "mama", "hej hej", "titta", "kom kom"};

/// Whether the task passes (only its text is looked at). A rejection is
/// logged at debug level with its reason.
bool is_quality_task(const triage_records::ExtractedTask& task);

}  // namespace qm::task_filter
