#!/usr/bin/env bash
# Writes still frames of a video, one every N seconds (default 1), as PNG files.
# Usage: render-frames.sh <video> <out-folder> [seconds-between-frames]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 <video> <out-folder> [seconds-between-frames]" >&2
  exit 2
fi
video=$1
out=$2
every=${3:-1}
mkdir -p "$out"
ffmpeg -hide_banner -loglevel error -i "$video" -vf "fps=1/${every}" "$out/frame-%04d.png"
echo "frames written to $out"
