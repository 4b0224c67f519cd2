#pragma once
// The task inbox: "todos/inbox.md" in the vault, a Markdown checklist shared
// with the person, where triage files the tasks it finds, one unchecked item
// each. Triage only ever appends to it, and never files a task already there
// (ticked or not).
//
// An append replaces the file atomically (a reader sees the old or the new
// file, never half of it), under one lock of this process; when the file
// changed between the read and the write, the append starts again from the
// new text, so an edit made meanwhile is kept.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "records/triage_records.hpp"

namespace qm::task_inbox {

/// The heading of an inbox that triage creates, with its empty line.
inline constexpr std::string_view kNewInboxText = "# Inbox\n\n";

/// "todos/inbox.md" below the vault root.
std::filesystem::path inbox_path(const std::filesystem::path& vault_root);

/// The calendar date a note's tasks are filed under: the first ten bytes of
/// its "captured_at", else "unknown date".
std::string note_date_text(const std::optional<std::string>& captured_at);

/// "- [ ] {task}{marker} (from voice memo {date})" and a line feed; the
/// marker is a red circle for "now", a yellow one for "soon".
std::string inbox_line(const triage_records::ExtractedTask& task, std::string_view date);

/// The tasks filed already, trimmed and lower-cased; empty when the inbox
/// cannot be read.
std::set<std::string, std::less<>> load_inbox_tasks(const std::filesystem::path& vault_root);

/// Whether the task is filed already: the same text (trimmed, lower case),
/// or, for texts over ten bytes, one containing the other.
bool is_duplicate_task(std::string_view task, const std::set<std::string, std::less<>>& known);

/// Files one task at the end of the inbox, creating it with its heading when
/// missing. Failures are logged, never returned.
void append_inbox_task(const std::filesystem::path& vault_root,
                       const triage_records::ExtractedTask& task, std::string_view date);

}  // namespace qm::task_inbox
