#!/usr/bin/env bash
# Renders one line of text with each of several voices, to compare them.
# Usage: voice-sweep.sh <text-file> <out-folder> <voice>...
# The speech command is taken from $TTS_COMMAND and called as
#   $TTS_COMMAND <voice> <text-file> <out-file>
set -euo pipefail
if [ $# -lt 3 ] || [ -z "${TTS_COMMAND:-}" ]; then
  echo "usage: TTS_COMMAND=<program> $0 <text-file> <out-folder> <voice>..." >&2
  exit 2
fi
text=$1
out=$2
shift 2
mkdir -p "$out"
for voice in "$@"; do
  "$TTS_COMMAND" "$voice" "$text" "$out/$voice.wav"
  echo "$voice -> $out/$voice.wav"
done
