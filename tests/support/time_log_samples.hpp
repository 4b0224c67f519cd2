#pragma once
// Time logs of a size a person's log reaches only after years, for the
// parser's tests and its benchmark.

#include <cstddef>
#include <string>

namespace qm::test {

/// One session a day, 08:00 to 19:30, with an entry "HH:MM, x" every ten
/// minutes from 09:00: 62 lines a day, of nine bytes mostly (574 bytes).
std::string log_of_short_entries(std::size_t days);

/// An entry, `lines` lines of text that continue it ("and then part N"),
/// and one more entry.
std::string entry_continued_over(std::size_t lines);

}  // namespace qm::test
