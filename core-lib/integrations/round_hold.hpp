#pragma once
// Rounds held back to start again later: a round whose session the sweeper
// ended because it could not do its work (signed out, never started, not
// answering, stalled) waits here with a growing back-off. One process-wide
// list, loaded once from held-rounds.json in the vault cache folder and
// written back whole (temporary file, then rename) after every change.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "records/note_queue.hpp"

namespace qm::round_hold {

/// A copy of the list.
std::vector<HeldRound> held_rounds();

/// Places or renews the retry hold of the round a session belonged to;
/// false for a name that is not a dreamer round's.
bool hold_ended_session(std::string_view session, std::string_view reason, std::string_view line,
                        std::int64_t now);

/// The round of a running session works again: its holds go.
void clear_hold_for_session(std::string_view session);

/// The retries due now (attempts and next try advanced); holds that gave
/// up are dropped first (all but "captions" and "signed_out" after 4 tries).
std::vector<HeldRound> take_due_rounds(std::int64_t now);

/// Places a captions hold: the round waits while the vault's new photos are
/// described. Every other hold of the round (no map) goes first.
void hold_round(std::string_view cadence, std::string_view period, std::uint32_t left, std::uint32_t total,
                std::int64_t now);
/// Drops the round's captions holds.
void release_round(std::string_view cadence, std::string_view period);

/// What a captions check found.
enum class CaptionsCheck {
  Waiting = 0,       // no progress since the last check
  Progressing = 1,   // fewer photos left
  AllDescribed = 2,  // released: no photo left
  GaveUp = 3,        // released: 30 minutes old, or 10 minutes without progress
  NoHold = 4,
};
CaptionsCheck check_captions_hold(std::string_view cadence, std::string_view period, std::uint32_t left,
                                  std::uint32_t total, std::int64_t now);

/// Where the list lives and is read from; tests point it elsewhere. Reloads
/// the list from the new file.
void use_file_for_tests(const std::filesystem::path& file);

}  // namespace qm::round_hold
