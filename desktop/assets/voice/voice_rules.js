// Voice input's decisions, apart from the recording so that they can be
// tested under Node: the clip's type, when a release latches, whether a take
// is kept, the meter and the wait line's sizes.

// The clip's type: the first the platform can record, Opus before AAC (a
// WebKitGTK without an AAC encoder records nothing in its default type);
// null leaves the recorder's default.
const RECORDING_TYPES = ["audio/webm;codecs=opus", "audio/ogg;codecs=opus", "audio/webm", "audio/mp4"];
export function recordingType(supported) {
  for (const t of RECORDING_TYPES) {
    try {
      if (supported(t)) return t;
    } catch (e) {
      // A recorder that cannot say is asked about the next type.
    }
  }
  return null;
}

// Hold-to-speak. A release within 0.4 s of the press latches the
// recording; a finished take is filed only when it holds something.
const MIN_HOLD_SECS = 0.4;
export function releaseLatches(pressedAt, releasedAt) {
  return (releasedAt - pressedAt) / 1000 < MIN_HOLD_SECS;
}
export function takeVerdict(take, strict) {
  if (!take.bytes) return "empty";
  if (strict && take.seconds < MIN_HOLD_SECS) return "too_quick";
  if (strict && take.peak <= 1) return "silent";
  return "ok";
}
// A meter level from the loudest sample distance (0 to 128) of a frame.
export function meterLevel(m) {
  const db = m > 0 ? 20 * Math.log10(m / 128) : -100;
  return Math.min(1, Math.max(0, (db + 50) / 50));
}
// A byte count as the wait line shows it.
export function byteSize(n) {
  return n >= 1e9 ? `${(n / 1e9).toFixed(1)} GB` : `${Math.floor(n / 1e6)} MB`;
}
