// What the archive reads, source by source: its photos, voice memos and
// videos and how many of them are read, with the first and last capture.
#include "registry/internal.hpp"
#include "registry/read_only.hpp"

namespace qm::registry {

Result<std::vector<SourceReads>> source_reads(const ReadOnlyIndex& index) {
  return guarded([&] {
    SQLite::Statement q(
        index.connection().db,
        "SELECT COALESCE(NULLIF(source_name, ''), NULLIF(source_type, ''), 'other') AS name, "
        "SUM(item_type = 'photo'), SUM(item_type = 'photo' AND visual_status = 'done'), "
        "SUM(item_type = 'voice_memo'), SUM(item_type = 'voice_memo' AND audio_status = 'done'), "
        "SUM(item_type = 'video'), MIN(captured_at), MAX(captured_at) FROM registry_items "
        "WHERE item_type IN ('photo', 'voice_memo', 'video') GROUP BY name ORDER BY COUNT(*) DESC, name");
    std::vector<SourceReads> out;
    while (q.executeStep()) {
      SourceReads row;
      row.name = q.getColumn(0).getString();
      row.photos = q.getColumn(1).getInt64();
      row.photos_described = q.getColumn(2).getInt64();
      row.voice_memos = q.getColumn(3).getInt64();
      row.voice_memos_transcribed = q.getColumn(4).getInt64();
      row.videos = q.getColumn(5).getInt64();
      if (!q.getColumn(6).isNull()) row.first = q.getColumn(6).getInt64();
      if (!q.getColumn(7).isNull()) row.last = q.getColumn(7).getInt64();
      out.push_back(std::move(row));
    }
    return out;
  });
}

}  // namespace qm::registry
