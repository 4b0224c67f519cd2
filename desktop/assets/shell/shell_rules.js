// The shell's decisions, kept apart from the drawing so that they can be
// tested under Node with a fake bridge: which face the start shows, what the
// banner and the footer say, the rail and its shortcuts, and the first
// month written once first run is done.

// Each destination's glyph in the rail.
export const ICONS = { life: "✎", lifeMap: "◎", integrations: "⧉", sources: "⛁", account: "◌" };

// The rail and its foot as the shell record describes them: each item with
// its target, title, glyph and, on the rail, its Ctrl+digit shortcut.
export function railModel(shell) {
  const items = (shell.items || []).map((it, i) => ({
    target: it.target, title: it.title, icon: ICONS[it.target] || "•", shortcut: `Ctrl+${i + 1}`,
  }));
  const foot = (shell.foot || []).map((it) => ({ target: it.target, title: it.title, icon: ICONS[it.target] || "•" }));
  return { items, foot };
}

// A target that is neither on the rail nor off it is the default one.
export function resolveTarget(shell, target) {
  const onRail = (shell.items || []).some((it) => it.target === target);
  const offRail = (shell.off_rail || []).includes(target);
  if (onRail || offRail) return target;
  return shell.default || ((shell.items || [])[0] || {}).target || "life";
}

export function titleOf(shell, target) {
  const item = [...(shell.items || []), ...(shell.foot || [])].find((it) => it.target === target);
  if (item) return item.title;
  return target === "sources" ? shell.what_it_reads : target;
}

// Ctrl with a digit from 1 to the number of rail items, without Alt or the
// platform key, selects that item; anything else is not ours.
export function shortcutTarget(shell, key) {
  if (!key.ctrlKey || key.altKey || key.metaKey || !/^[1-9]$/.test(key.key)) return null;
  const item = (shell.items || [])[Number(key.key) - 1];
  return item ? item.target : null;
}

// The start: the vault's state decides the face, which is drawn at once.
// Only a vault of ours gets its daemon started (or adopted), by the app
// face: the daemon would make any other folder a vault, which is the
// person's choice on the first-run face.
export async function boot(invoke) {
  try {
    const state = await invoke("stage", {});
    return { face: faceFor(state), state };
  } catch (e) {
    return { face: "fatal", error: `could not read the vault: ${e}` };
  }
}

// Starts or adopts the daemon: the new state, or the failure's text.
export async function startDaemon(invoke) {
  try {
    return { state: await invoke("start_daemon", {}), error: null };
  } catch (e) {
    return { state: null, error: String(e) };
  }
}

// Once first run is done its first month is written at once: the month
// comes from qm_story (nothing happens when it cannot say), is remembered
// for the Your life screen, and its round is started without waiting for
// it. `started` gets the writing record before the round is asked for;
// `refused` gets the refusal's text.
export async function writeFirstMonth(invoke, now, storage, started, refused) {
  const month = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
  let story;
  try {
    story = await invoke("qm_story", { now: month });
  } catch (e) {
    return null;
  }
  const first = story && story.first_month;
  if (typeof first !== "string" || !first) return null;
  const writing = { period: first, since: now.getTime(), label: first, writtenAt: null };
  try {
    if (storage) storage.setItem("story.firstRunMonth", first);
  } catch (e) { /* the mark only tells the screen which month first run wrote */ }
  started(writing);
  invoke("qm_dreamer_trigger", { cadence: "monthly", era: null, period: first, afterCaptions: true })
    .catch((e) => refused(String(e)));
  return writing;
}

// First run until the vault is ours and its setup question is answered.
export function faceFor(state) {
  if (!state || !state.vault_is_ours || !state.setup_answered) return "firstrun";
  return "app";
}

export function footerLine(footer) {
  if (!footer) return { state: "checking", text: "Checking…" };
  const port = footer.port == null ? "" : ` · port ${footer.port}`;
  return { state: footer.state, text: footer.label + port };
}

export function bannerView(banner) {
  if (!banner) return null;
  return {
    level: banner.level,
    title: banner.title,
    detail: banner.detail,
    canRestart: banner.action === "restart",
    canRevealLog: !!banner.reveal_log,
  };
}

// What failed, a colon, then the error's stack, or the error itself
// when it has none (a command's refusal is a plain text).
export function faultText(what, error) {
  const detail = error && typeof error === "object" && error.stack ? error.stack : String(error);
  return `${what}: ${detail}`;
}
