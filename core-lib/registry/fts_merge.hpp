#pragma once
// Full-text tables written apart, joined into one. A full rebuild writes its
// full-text rows into several side files at once, one table per file, each
// over its own rows; this copies their stored segments into one table of
// the index under new segment numbers, with one structure and one set of
// totals, so that the table reads as if it had been written in one piece.
// SQLite's full-text tables have no such operation of their own: this
// knows their stored form (version 4, the form SQLite writes today) and
// refuses anything else, so that the caller can fill the table the slow
// way instead.
#include <SQLiteCpp/SQLiteCpp.h>

#include <span>
#include <string>

#include "base/error.hpp"

namespace qm::registry {

/// Copies the full-text table named `table` of each of `parts` (same
/// declaration, no row in two parts, nothing left to merge in any) into the
/// table of that name in `into`, replacing what it holds. Runs inside the
/// caller's transaction on `into`.
Status merge_tables(std::span<SQLite::Database* const> parts, SQLite::Database& into,
                    const std::string& table);

/// SQLite's variable-length numbers (1 to 9 bytes, most significant first),
/// in which the full-text tables store their structure and totals.
void put_varint(std::string& out, uint64_t value);
/// Reads one at `p` (before `end`); answers the bytes read, 0 when the
/// number runs past `end`.
size_t get_varint(const unsigned char* p, const unsigned char* end, uint64_t& value);

}  // namespace qm::registry
