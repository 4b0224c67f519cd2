// The decisions of the Sessions screen's panes of this computer (the general
// settings, the model pull sheet and the Obsidian plug-in), apart from the
// drawing so that they can be tested under Node.

export const KEYS = ["ollama_model", "vlm_model", "transcribe_audio", "whisper_model", "whisper_language", "auto_delete"];

export const SPEECH_MODELS = [["tiny", "75 MB"], ["base", "147 MB"], ["small", "488 MB"], ["medium", "1.5 GB"],
  ["large-v3-turbo", "1.6 GB"], ["large-v3", "3.1 GB"]];
export const LANGUAGES = [["auto", "Auto-detect"], ["en", "English (en)"], ["sv", "Swedish (sv)"], ["da", "Danish (da)"],
  ["nb", "Norwegian Bokmål (nb)"], ["de", "German (de)"], ["fr", "French (fr)"], ["es", "Spanish (es)"],
  ["it", "Italian (it)"], ["pt", "Portuguese (pt)"], ["nl", "Dutch (nl)"], ["pl", "Polish (pl)"],
  ["ru", "Russian (ru)"], ["ja", "Japanese (ja)"], ["zh", "Chinese (zh)"], ["ko", "Korean (ko)"]];

// A cloud model: the part after its last colon, split at hyphens, has a
// part "cloud".
export function isCloudModel(name) {
  const s = String(name || "");
  const tag = s.includes(":") ? s.slice(s.lastIndexOf(":") + 1) : "";
  return tag.split("-").some((p) => p.toLowerCase() === "cloud");
}

// The agent models offered for a backend.
export function agentModels(models, backend) {
  const list = models || [];
  if (backend === "ollama_cloud") return list.filter(isCloudModel);
  if (backend === "ollama_local") return list.filter((m) => !isCloudModel(m));
  return list.slice();
}

// A model control: a choice (the saved name first when it is missing, with
// a warning) while the list is known and not empty; else a text field, with
// the note that the server is not reachable when the list is null.
export function modelControl(models, saved) {
  if (Array.isArray(models) && models.length) {
    const missing = !!saved && !models.includes(saved);
    return { kind: "choice", options: missing ? [saved, ...models] : models.slice(), missing };
  }
  return { kind: "field", unreachable: models == null };
}

export function pick(values) {
  const out = {};
  for (const k of KEYS) out[k] = values ? values[k] : undefined;
  return out;
}

// Dirty when any of the six saved keys differs.
export function isDirty(saved, edits) {
  return KEYS.some((k) => (saved || {})[k] !== (edits || {})[k]);
}

// Decimal sizes: bytes, then KB, MB, GB at 1,000 each, whole above bytes.
export function decimalSize(n) {
  const v = Number(n) || 0;
  if (v < 1e3) return `${v} bytes`;
  if (v < 1e6) return `${Math.round(v / 1e3)} KB`;
  if (v < 1e9) return `${Math.round(v / 1e6)} MB`;
  return `${Math.round(v / 1e9)} GB`;
}

// What the pull sheet shows of a status report.
export function pullView(report) {
  const r = report || {};
  const statuses = Array.isArray(r.statuses) ? r.statuses : [];
  const last = statuses.length ? statuses[statuses.length - 1] : null;
  let fraction = r.done ? 1 : 0;
  if (last && last.total > 0 && last.completed != null) fraction = Math.min(1, last.completed / last.total);
  const percent = Math.round(fraction * 100);
  const current = last && last.status ? last.status : r.running ? "starting…" : "idle";
  return {
    fraction,
    line: `${current}   ${percent}%`,
    log: statuses.map((s) => String((s && s.status) || "") +
      (s && s.total ? `  ${decimalSize(s.completed || 0)} / ${decimalSize(s.total)}` : "")),
    running: !!r.running,
    error: r.error || null,
    done: r.done ? `Done — ${r.name} is now installed.` : null,
  };
}

// How long the Obsidian pane waits before asking again after its ask
// failed with nothing known yet (the daemon may not be up yet).
const OBSIDIAN_RETRY_MS = 5000;
export const obsidianRetryMs = (status, error) => (!status && error ? OBSIDIAN_RETRY_MS : null);

// The Obsidian pane's words for a status answer (null: still asking, or,
// with an error, not known because the ask failed).
export function obsidianView(status, busy, error) {
  if (!status) {
    return { checking: !error, unknown: !!error, retry: error ? "Check again" : null,
      button: busy ? "Installing…" : "Install plugin" };
  }
  const version = (v) => (v ? "v" + v : null);
  const button = busy ? "Installing…" : status.update_available ? "Update plugin"
    : status.installed ? "Reinstall plugin" : "Install plugin";
  const result = status.result || null;
  return {
    checking: false,
    installed: !!status.installed,
    state: status.installed ? "✓ Installed" : "✗ Not installed",
    folder: status.plugin_dir || "",
    bundled: version(status.bundled_version),
    present: version(status.installed_version),
    update: !!status.update_available,
    button,
    result: result ? `${result.ok ? "✓" : "⚠"} ${result.ok ? result.message || "" : result.error || result.message || ""}` : null,
  };
}
