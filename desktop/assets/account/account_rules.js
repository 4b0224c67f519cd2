// Your account's and What it reads' decisions, apart from the drawing so
// that they can be tested under Node: the identity chooser, each source's
// line, a trail's action, its sources' lines and buttons, and the source
// record a connection adds.
import { fillWords, grouped } from "../lib/words.js";

// The identity chooser: nothing below two identities; a demo is marked.
export function identityChoices(answer) {
  const list = (answer && answer.identities) || [];
  if (list.length < 2) return null;
  const active = answer.active != null ? answer.active : list[0].id;
  return {
    active,
    options: list.map((i) => ({ id: i.id, label: i.demo ? `${i.name} — demo` : i.name })),
  };
}

// A source's years from its first and last captures (seconds since 1970).
export function sourceYears(first, last) {
  if (first == null || last == null) return "";
  const a = new Date(first * 1000).getUTCFullYear();
  const b = new Date(last * 1000).getUTCFullYear();
  return a === b ? String(a) : `${a}–${b}`;
}

// The counts a source has, joined by " · ".
export function sourceDetail(src) {
  const parts = [];
  if (src.photos) parts.push(`${grouped(src.photos_described)} of ${grouped(src.photos)} photos described`);
  if (src.voice_memos) parts.push(`${grouped(src.voice_memos_transcribed)} of ${grouped(src.voice_memos)} voice memos transcribed`);
  if (src.videos) parts.push(`${grouped(src.videos)} videos`);
  return parts.join(" · ");
}

const PHONE_SOURCE = "apple-health-iphone";

// A missing word shows its key.
export const word = (words, key) => ((words && typeof words[key] === "string") ? words[key] : key);

// The action button of a trail, as the key of its words, or null.
export function trailAction(trail) {
  if (trail.connect === "phone") return null;
  if (trail.connect === "session") return "trail_set_up";
  if (!(trail.sources || []).length || trail.connect === "file" || trail.connect === "folder") return "trail_connect";
  return null;
}

// A source's line and the buttons it offers (none for the phone's own).
export function sourceView(source, words, formatWhen) {
  const status = !source.enabled
    ? word(words, "trail_off")
    : source.last_imported_at
      ? fillWords(word(words, "trail_last_read"), { when: formatWhen(source.last_imported_at) })
      : word(words, "trail_not_read_yet");
  const view = {
    mark: source.enabled ? "✓" : "⏸",
    line: `${source.label || source.id} · ${status}`,
    actions: [],
  };
  if (source.id !== PHONE_SOURCE)
    view.actions = [
      { key: "trail_read_now", label: word(words, "trail_read_now"), disabled: !source.enabled, command: "qm_trail_sync", args: { id: source.id } },
      source.enabled
        ? { key: "trail_turn_off", label: word(words, "trail_turn_off"), command: "qm_trail_toggle", args: { id: source.id, enabled: false } }
        : { key: "trail_turn_on", label: word(words, "trail_turn_on"), command: "qm_trail_toggle", args: { id: source.id, enabled: true } },
      { key: "trail_remove", label: word(words, "trail_remove"), command: "qm_trail_remove", args: { id: source.id } },
    ];
  return view;
}

// The last component of a path, and a file's name without its extension.
export function lastComponent(path) {
  const parts = String(path || "").split(/[\\/]+/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(path || "");
}
export function stem(path) {
  const name = lastComponent(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

function record(label, sourceType) {
  return { id: "", identity_id: "", enabled: true, label, source_type: sourceType, last_imported_at: null };
}

// The source a connection adds: from the folder or file picked, or, for a
// trail that is only switched on, with the trail's name.
export function newSource(trail, picked, trailName) {
  if (trail.connect === "folder") return record(lastComponent(picked), { type: "GitRepo", path: picked, author_email: null });
  if (trail.connect === "file") {
    const label = stem(picked);
    if (trail.kind === "transactions") return record(label, { type: "Transactions", path: picked, account_name: label });
    return record(label, { type: "AppleHealthExport", path: picked });
  }
  if (trail.connect === "enable") return record(trailName, { type: "IMessage", filter_contacts: [] });
  return null;
}

// Connecting a trail: the consent first where its words would reach the
// AI engine, then by how it connects. Answers the key of the note to show,
// or null; nothing is added when the person cancels or picks nothing.
export async function connectTrail(invoke, trail, trailName, askConsent) {
  if (trail.asks_consent && !(await askConsent())) return null;
  if (trail.connect === "session") {
    await invoke("qm_trail_setup", { kind: trail.kind });
    return "trail_session_started";
  }
  let picked = null;
  if (trail.connect === "folder" || trail.connect === "file") {
    picked = await invoke(trail.connect === "folder" ? "qm_pick_media_folder" : "qm_pick_file", {});
    if (!picked) return null;
  }
  const source = newSource(trail, picked, trailName);
  if (source) await invoke("qm_trail_add", { source });
  return null;
}
