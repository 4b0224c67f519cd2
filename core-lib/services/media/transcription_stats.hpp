#pragma once
// Every completed speech-engine transcription, recorded twice: one INFO log
// event and one line of "transcription-stats.jsonl" in the log folder (the
// machine, the engine settings, the audio length and the time taken). Nothing
// reads the file back.

#include <filesystem>
#include <string>

#include "integrations/speech_engine_transcribe.hpp"

namespace qm::transcription_stats {

/// The file the lines go to.
std::filesystem::path stats_path();

/// The line for one completion (compact JSON, keys in their fixed order).
std::string stats_line(const speech_engine_transcribe::CompletionRecord& record,
                       const std::string& install_id, const std::string& timestamp);

/// Logs and appends one completion; never fails towards the caller.
void record_completion(const speech_engine_transcribe::CompletionRecord& record);

}  // namespace qm::transcription_stats
