// First run's decisions, apart from the drawing so that they can be tested
// under Node: what its submit sends and how its held takes are shown and
// joined.

// What first run's submit does with what the person gave: nothing to send
// (the field is empty and nothing was recorded) is answered, not sent.
export function submitPlan(typed, heldClip) {
  const text = String(typed || "").trim();
  if (!text && !heldClip) return { send: false };
  return { send: true, text: text || null, clip: !!heldClip };
}

// First run's held takes: the bars of all their levels (at most 150, every
// k-th value), their length as m:ss, and several takes joined into one
// 16 kHz mono 16-bit WAV file.
export function clipBars(levels) {
  const k = Math.max(1, Math.floor(levels.length / 150));
  const out = [];
  for (let i = 0; i < levels.length && out.length < 150; i += k) out.push(4 + Math.round(16 * levels[i]));
  return out;
}
export function clipLength(secs) {
  const s = Math.max(0, Math.round(secs));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
export function wavFile(samples) {
  const n = samples.length;
  const out = new DataView(new ArrayBuffer(44 + 2 * n));
  const text = (at, t) => { for (let i = 0; i < t.length; i++) out.setUint8(at + i, t.charCodeAt(i)); };
  text(0, "RIFF"); out.setUint32(4, 36 + 2 * n, true); text(8, "WAVE");
  text(12, "fmt "); out.setUint32(16, 16, true); out.setUint16(20, 1, true); out.setUint16(22, 1, true);
  out.setUint32(24, 16000, true); out.setUint32(28, 32000, true); out.setUint16(32, 2, true); out.setUint16(34, 16, true);
  text(36, "data"); out.setUint32(40, 2 * n, true);
  for (let i = 0; i < n; i++) {
    const v = Math.max(-1, Math.min(1, samples[i]));
    out.setInt16(44 + 2 * i, v < 0 ? v * 32768 : v * 32767, true);
  }
  return new Uint8Array(out.buffer);
}
