// The Sessions screen's decisions (the destination "integrations"), apart
// from the drawing so that they can be tested under Node: its words, the
// running list, the engine and account rows, the lines one copies to use the
// archive from one's own agent, and the speech model's card.

// A sessions word: the shell word "s." + key, the key itself when absent.
// Placeholders that are given are filled; the others stay as they are.
export function sword(words, key, pairs) {
  const text = (words || {})["s." + key];
  const base = text == null ? key : String(text);
  const given = pairs || {};
  return base.replace(/\{(\w+)\}/g, (m, k) => (k in given && given[k] != null ? String(given[k]) : m));
}

// The edition's own sentence for one of the page's places, with {product}.
export function editionWord(words, place) {
  const keys = (words || {})._sessions_keys || {};
  const product = (words || {})._app || (typeof document !== "undefined" ? document.title : "");
  const key = keys[place];
  if (!key) return "";
  const text = words[key] != null ? words[key] : sword(words, String(key).replace(/^s\./, ""));
  return String(text).replace(/\{product\}/g, product);
}

// How long a row has run, from the overview's `now` (else the clock).
export function elapsedText(words, row, now, clock) {
  if (!row || row.spawned_at == null) return sword(words, "elapsed_running");
  const at = now != null ? now : Math.floor((clock || Date.now()) / 1000);
  const minutes = Math.floor((at - row.spawned_at) / 60);
  const lang = (words && words._language) || "en";
  const num = (n) => Number(n).toLocaleString(lang);
  if (minutes < 1) return sword(words, "elapsed_just_started");
  if (minutes < 60) return sword(words, "elapsed_minutes", { minutes: num(minutes) });
  return sword(words, "elapsed_hours", { hours: num(Math.floor(minutes / 60)), minutes: num(minutes % 60) });
}

const LIT = new Set(["running", "working", "setup"]);

// What the running list shows, from the overview (null: still asking; a
// string: the overview's failure).
export function runningView(words, overview, edition) {
  if (overview == null) return { kind: "checking", badge: sword(words, "engine_checking_badge") };
  if (typeof overview === "string" || overview.what === "cannot" || overview.ok === false && overview.what == null) {
    // Why: the overview's failure, else the engine's own title.
    const reason = typeof overview === "string" ? overview : (overview.engine && overview.engine.title) || overview.error || "";
    return { kind: "cannot", title: sword(words, "cannot_title"), body: sword(words, "cannot_body", { reason }) };
  }
  if (overview.what === "nothing") return { kind: "nothing", title: sword(words, "nothing_title"), body: edition.nothing };
  if (overview.what === "stopped") {
    return {
      kind: "stopped",
      runs: (overview.stopped || []).map((s) => ({
        title: s.title, period: s.period, books: s.books == null ? null : s.books, open: s.open_label,
        attempts: (s.attempts || []).map(([a, b]) => sword(words, "attempt_line", { started: a, stopped: b })),
      })),
    };
  }
  return {
    kind: "running",
    rows: (overview.rows || []).map((r) => ({
      name: r.name, step: r.kind === "step", lit: LIT.has(r.state), title: r.title,
      badge: r.badge_key ? sword(words, r.badge_key) : null,
      activity: r.activity || r.detail || "", why: r.why || null,
      elapsed: elapsedText(words, r, overview.now),
    })),
    footnote: sword(words, "ending_explains_many"),
  };
}

// The engine row: blocked (with the line to run) or its title.
export function engineView(words, overview) {
  const e = (overview && overview.engine) || null;
  if (!e) return null;
  if (e.can_run) return { canRun: true };
  return { canRun: false, title: e.title, line: e.line, runLine: e.run_line, step: e.step };
}

// The lines one copies to use the archive from one's own agent.
export function connectView(words, page) {
  const p = page || {};
  return {
    plugin: Array.isArray(p.plugin) && p.plugin.length ? p.plugin : null,
    mcp: p.mcp ? String(p.mcp).trim() : null,
    mcpPath: p.mcp_path || null,
    vault: p.vault || "",
  };
}

// The engine row: which engine is in use and, after a change, how it went.
export function engineRowView(words, facts, outcome, rowAction) {
  const f = facts || {};
  const key = f.agent_harness === "codex" ? "engine_option_codex_title" : "engine_row_title_" + (f.backend || "anthropic");
  const title = sword(words, key);
  const o = outcome || {};
  const options = { action: "options", label: rowAction || sword(words, "engine_row_action_see_options") };
  const again = { action: "check", label: sword(words, "engine_check_again") };
  if (o.outcome === "failed") {
    return { kind: "failed", title: o.failure_title, body: o.failure_body,
      actions: [{ action: "put_back", label: o.put_back, primary: true }, again] };
  }
  if (o.outcome === "checking") return { kind: "checking", title: o.title, body: o.detail, badge: sword(words, "engine_checking_badge"), actions: [] };
  if (o.outcome === "error") return { kind: "error", title: o.title, body: o.detail, actions: o.previous ? [again] : [] };
  if (o.outcome === "changed") return { kind: "changed", title: "✓ " + o.title, body: o.detail, actions: [options] };
  return { kind: "plain", title, body: sword(words, "engine_row_body_detected", { engine: title }), actions: [options] };
}

// A wish-list word of the engine sheet: "f." + key.
export function fword(words, key) {
  const text = (words || {})["f." + key];
  return text == null ? key : String(text);
}

// The sentence a wish puts into the problem report.
export function wishText(wish, product) {
  const p = product || "";
  if (wish === "wish_ollama") return "I have " + "an Ollama subscription" + ", and " + p + " can't use it to run the AI yet. Please let me know if that changes.";
  if (wish === "wish_local") return "I want to run the AI on my own PC rather than pay for a subscription. Please let me know when that works.";
  if (wish === "wish_buy") return "I would rather buy the AI from you than bring my own subscription. Please let me know when that is possible.";
  return "I pay for a different AI service" + ", and " + p + " can't use it to run the AI yet. Please let me know if that changes.";
}

// The account card while no switch, a started one or a failed one runs.
export function accountView(account, switching) {
  const a = account || {};
  const started = switching === "started";
  const failed = switching && typeof switching === "object" ? switching.failed : null;
  let foot = null;
  if (started) foot = a.started || null;
  else if (failed != null) foot = String(a.failed || "{why}").replace(/\{why\}/g, failed);
  return { heading: a.heading || "", line: started ? a.link_note || a.line : a.line, hint: a.hint || "", foot,
    action: a.action || "", busy: started };
}

// The speech model's card: ready or not, and whether it can be removed.
export function machineView(words, voice) {
  const ready = !!(voice && voice.ready === true);
  return { title: sword(words, "machine_speech_title"),
    body: sword(words, ready ? "machine_speech_body" : "machine_speech_absent"),
    remove: ready ? sword(words, "machine_speech_remove") : null };
}
