#!/usr/bin/env python3
"""The naive indexer the registry is measured against: one thread walks the
photos, media and voice folders of a Registry folder, reads every note,
parses its front matter with PyYAML (the libyaml loader) and writes one row
per note and a full-text row into SQLite (FTS5), in one transaction.

Usage: naive_indexer.py REGISTRY_DIR INDEX_FILE
"""
import os
import sqlite3
import sys

import yaml

COLUMNS = ["captured_at", "status", "visual_status", "audio_status", "caption",
           "transcription", "ocr_text", "people", "locality", "latitude",
           "longitude", "location_name", "media_type", "voice_source", "source_file"]


def note_folders(root):
    for dirpath, dirnames, _ in os.walk(root):
        for name in list(dirnames):
            if name in ("photos", "media", "voice"):
                yield os.path.join(dirpath, name)
                dirnames.remove(name)


def front_matter(text):
    if not text.startswith("---\n"):
        return {}
    end = text.find("\n---", 4)
    if end < 0:
        return {}
    data = yaml.load(text[4:end], Loader=yaml.CSafeLoader)
    return data if isinstance(data, dict) else {}


def main():
    registry, index = sys.argv[1], sys.argv[2]
    if os.path.exists(index):
        os.remove(index)
    db = sqlite3.connect(index)
    db.execute("CREATE TABLE items (file_path TEXT PRIMARY KEY, item_type TEXT, "
               + ", ".join(f"{c} TEXT" for c in COLUMNS) + ")")
    db.execute("CREATE VIRTUAL TABLE fts USING fts5(file_path, caption, transcription, ocr_text)")
    insert = ("INSERT OR REPLACE INTO items VALUES (" + ", ".join("?" * (len(COLUMNS) + 2)) + ")")
    count = 0
    with db:
        for folder in note_folders(registry):
            kind = os.path.basename(folder)
            for dirpath, _, files in os.walk(folder):
                for name in files:
                    if not name.endswith(".md"):
                        continue
                    path = os.path.join(dirpath, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        try:
                            fm = front_matter(f.read())
                        except yaml.YAMLError:
                            continue
                    values = [path, kind] + [None if fm.get(c) is None else str(fm.get(c))
                                             for c in COLUMNS]
                    db.execute(insert, values)
                    db.execute("INSERT INTO fts VALUES (?, ?, ?, ?)",
                               (path, values[6], values[7], values[8]))
                    count += 1
    db.execute("CREATE INDEX idx_captured ON items (captured_at)")
    db.execute("CREATE INDEX idx_type ON items (item_type)")
    db.close()
    print(count)


if __name__ == "__main__":
    main()
