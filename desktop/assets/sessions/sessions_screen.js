// Sessions and Claude Code (the destination "integrations"): whether the
// engine can run, the Claude account, what is running, the vault folder, how
// to use the archive from one's own agent, and starting a session. Its
// decisions are in sessions_rules.js.
import { invoke } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { select } from "../lib/navigation.js";
import { paneFit, paneReset, paneSize } from "../pane/session_pane.js";
import { openReport } from "../report/problem_report.js";
import { generalPane, obsidianPane } from "./machine_panes.js";
import { showRoundPermissions } from "./round_permissions.js";
import {
  accountView, connectView, editionWord, engineRowView, engineView, fword, machineView, runningView, sword, wishText,
} from "./sessions_rules.js";

const lang = () => navigator.language || "en";
const page = { generation: 0, words: null, timer: null, view: null, body: null, openRow: null,
  account: null, accountTimer: null, removed: null, general: null, obsidian: null };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The session pane's own place at the document's foot, where it goes home.
const paneNode = () => document.getElementById("pane");
let paneHomePlace = null;
function paneHome() {
  const pane = paneNode();
  if (!pane || !page.openRow) return;
  page.openRow = null;
  if (paneHomePlace) paneHomePlace.parent.insertBefore(pane, paneHomePlace.next);
  pane.hidden = true;
  invoke("session_detach", {}).catch(() => {});
}

// Opens a row's session in the pane, moved into that row.
async function openHere(name) {
  const pane = paneNode();
  const slot = page.body && page.body.querySelector(`[data-slot="${CSS.escape(name)}"]`);
  if (!pane || !slot) return;
  if (page.openRow && page.openRow !== name) paneHome();
  if (!paneHomePlace) paneHomePlace = { parent: pane.parentNode, next: pane.nextSibling };
  page.openRow = name;
  slot.append(pane);
  pane.hidden = false;
  paneReset();
  const header = document.getElementById("panecmd");
  try {
    const tmux = await invoke("helper_path", { name: "psmux.exe" });
    await invoke("session_detach", {}).catch(() => {});
    const size = paneSize();
    // "=" asks for this session exactly, not one whose name begins so.
    await invoke("session_open", { program: tmux, args: ["attach-session", "-t", "=" + name],
      cols: size.cols, rows: size.rows, workspace: "scratch" });
    if (header) header.textContent = name;
  } catch (e) {
    if (header) header.textContent = `failed: ${e}`;
  }
  setTimeout(() => {
    paneFit();
    invoke("session_resize", paneSize()).catch(() => {});
  }, 50);
}

const copyButton = (words, text) => {
  const b = el("button", {
    class: "link",
    onclick: async () => {
      try {
        await navigator.clipboard.writeText(text);
        b.textContent = sword(words, "mcp_copied");
        setTimeout(() => { b.textContent = sword(words, "mcp_copy"); }, 1500);
      } catch (e) { /* the clipboard may be refused; nothing to undo */ }
    },
  }, sword(words, "mcp_copy"));
  return b;
};

async function render() {
  const generation = ++page.generation;
  const view = page.view;
  if (!view) return;
  if (!page.words) {
    try { page.words = await invoke("shell_words", { locale: lang() }); } catch (e) { page.words = {}; }
  }
  const words = page.words;
  if (!page.general) page.general = generalPane();
  if (!page.obsidian) page.obsidian = obsidianPane(() => page.words || {});
  if (!page.body) {
    page.body = el("div", { class: "sessions" });
    const perms = el("div", { class: "perms" });
    view.replaceChildren(el("h2", {}, words.sessions_title || view.dataset.title || ""),
      el("p", { class: "quiet" }, editionWord(words, "subtitle")), page.body, perms);
    showRoundPermissions(perms);
    draw(words, null, {});
  }
  if (!page.skills) {
    page.skills = { seeds: [], error: null };
    invoke("skill_seeds", {}).then((seeds) => { if (page.skills) page.skills.seeds = seeds || []; },
      (e) => { if (page.skills) page.skills.error = String(e); });
  }
  let overview;
  try {
    overview = await invoke("sessions_overview", { locale: lang() });
  } catch (e) {
    overview = String(e);
  }
  if (generation !== page.generation || page.view !== view) return;
  if (typeof overview === "string") paneHome();
  const [facts, sheet, voice, account] = await Promise.all([
    invoke("sessions_page", {}).catch(() => null),
    invoke("engine_change_sheet", { picked: null, locale: lang() }).catch(() => null),
    invoke("voice_model_status", {}).catch(() => null),
    invoke("claude_account", { locale: lang() }).catch(() => null),
  ]);
  if (generation !== page.generation || page.view !== view) return;
  if (sheet && sheet.row_action) page.rowAction = sheet.row_action;
  draw(words, overview, { facts, voice, account });
  clearTimeout(page.timer);
  const e = engineView(words, typeof overview === "object" ? overview : null);
  if ((!e || !e.canRun) && !page.openRow) page.timer = setTimeout(() => { if (page.view === view) render(); }, 5000);
}

// Another Claude account: sign out (when signed in), then the sign-in step
// in a session of its own, watched until the engine says who is signed in.
async function switchAccount(account) {
  invoke("step_end", { name: account.step }).catch(() => {});
  if (account.signed_in !== false) {
    let out;
    try { out = await invoke("claude_sign_out", {}); } catch (e) { out = { ok: false, error: String(e) }; }
    if (!out || out.ok !== true) {
      page.account = { failed: (out && out.error) || "claude auth logout failed" };
      return render();
    }
  }
  // The sign-out page lands before the sign-in opens its own tab.
  await sleep(2000);
  try {
    await invoke("step_start", { name: account.step, line: account.run_line, workspace: "scratch" });
  } catch (e) {
    page.account = { failed: String(e) };
    return render();
  }
  page.account = "started";
  render();
  const view = page.view;
  const watch = async () => {
    if (page.view !== view || page.account !== "started") return;
    let now = null;
    try { now = await invoke("claude_account", { locale: lang() }); } catch (e) { now = null; }
    if (now && now.signed_in === true) {
      page.account = null;
      invoke("step_end", { name: account.step }).catch(() => {});
      if (page.openRow === account.step) paneHome();
      return render();
    }
    page.accountTimer = setTimeout(watch, 3000);
  };
  page.accountTimer = setTimeout(watch, 3000);
}

function draw(words, overview, asked) {
  const { facts, voice, account } = asked || {};
  const edition = { nothing: editionWord(words, "nothing_body") };
  const parts = [];
  const engine = engineView(words, typeof overview === "object" ? overview : null);
  if (engine && !engine.canRun) {
    parts.push(el("div", { class: "card caution" }, el("strong", {}, engine.title || ""),
      engine.line ? el("p", {}, el("code", {}, engine.line), " ", copyButton(words, engine.runLine || engine.line)) : null));
  }
  if (facts) {
    const row = engineRowView(words, facts, page.outcome, page.rowAction);
    parts.push(el("h3", {}, sword(words, "engine_row_heading")), el("div", { class: "card" },
      el("strong", {}, row.title || ""), row.badge ? el("span", { class: "badge" }, row.badge) : null,
      el("p", { class: "quiet" }, row.body || ""),
      el("div", { class: "actions" }, ...row.actions.map((a) => el("button", {
        class: a.primary ? "primary" : null,
        onclick: () => engineAction(words, a.action),
      }, a.label)))));
  }
  if (account) {
    const a = accountView(account, page.account);
    parts.push(el("h3", {}, a.heading), el("div", { class: "card" },
      a.line ? el("p", {}, a.line) : null, el("p", { class: "quiet" }, a.hint),
      a.foot ? el("p", { class: page.account === "started" ? "quiet" : "error" }, a.foot) : null,
      el("div", { class: "actions" }, el("button", { disabled: a.busy, onclick: () => switchAccount(account) }, a.action))));
  }
  const machine = machineView(words, voice);
  const removeLine = el("p", { class: "quiet" }, page.removed || "");
  parts.push(el("h3", {}, sword(words, "machine_heading")), el("div", { class: "card" },
    el("strong", {}, machine.title), el("p", { class: "quiet" }, machine.body),
    machine.remove && !page.removed ? el("div", { class: "actions" }, el("button", {
      class: "risk",
      onclick: async (ev) => {
        ev.target.remove();
        try { page.removed = await invoke("voice_model_remove", {}); } catch (e) { page.removed = String(e); }
        removeLine.textContent = page.removed;
      },
    }, machine.remove)) : null, removeLine));
  if (page.general) parts.push(page.general.box);
  parts.push(el("h3", {}, sword(words, "running_heading")));
  const run = runningView(words, overview, edition);
  if (run.kind === "checking") parts.push(el("p", { class: "quiet" }, run.badge));
  else if (run.kind === "cannot") parts.push(el("div", { class: "card" }, el("strong", {}, run.title), el("p", {}, run.body)));
  else if (run.kind === "nothing") parts.push(el("div", { class: "card" }, el("strong", {}, run.title), el("p", { class: "quiet" }, run.body)));
  else if (run.kind === "stopped") {
    for (const s of run.runs) {
      parts.push(el("div", { class: "card caution" },
        el("span", { class: "dot stopped", role: "img", "aria-label": sword(words, "view_a11y_stopped") }),
        el("strong", {}, s.title), el("span", { class: "quiet" }, " " + ((words || {}).liveness_stopped || "")),
        ...s.attempts.map((a) => el("p", { class: "quiet" }, a)),
        el("div", { class: "actions" }, el("button", {
          class: "primary",
          onclick: () => invoke("start_close", { period: s.period, books: s.books })
            .then(() => setTimeout(render, 1000)).catch((e) => alert(String(e))),
        }, sword(words, "stopped_restart")),
        s.open ? el("button", { onclick: () => { select(null); } }, s.open) : null)));
    }
  } else {
    for (const r of run.rows) {
      parts.push(el("div", { class: "card row", "data-session": r.name },
        el("span", { class: r.lit ? "dot lit" : "dot", role: "img", "aria-label": sword(words, "view_a11y_running") }),
        el("strong", {}, r.title), r.badge ? el("span", { class: "badge" }, r.badge) : null,
        el("p", {}, r.activity), r.why ? el("p", { class: "quiet" }, r.why) : null,
        el("p", { class: "quiet" }, r.elapsed),
        el("div", { class: "actions" },
          page.openRow === r.name
            ? el("button", { onclick: () => { paneHome(); render(); } }, sword(words, "hide_it"))
            : el("button", { onclick: () => openHere(r.name) }, sword(words, "open_here")),
          el("button", {
            onclick: () => invoke("session_terminal", { name: r.name }).catch((e) => alert(String(e))),
          }, sword(words, "open_in_terminal")),
          el("button", {
            onclick: () => invoke(r.step ? "step_end" : "session_end", { name: r.name })
              .then(() => { if (page.openRow === r.name) paneHome(); render(); }).catch((e) => alert(String(e))),
          }, sword(words, "end_session"))),
        el("div", { class: "slot", "data-slot": r.name })));
    }
    parts.push(el("p", { class: "quiet" }, run.footnote));
  }
  const connect = connectView(words, facts);
  if (facts) {
    parts.push(el("h3", {}, editionWord(words, "heading")),
      el("button", { class: "card folder", title: connect.vault,
        onclick: () => invoke("screen_reveal", { path: connect.vault }).catch((e) => alert(String(e))) },
      el("strong", {}, sword(words, "open_folder")), el("span", { class: "quiet" }, editionWord(words, "open_folder_body"))));
    if (page.obsidian) parts.push(el("h3", {}, "Obsidian"), page.obsidian.box);
    const mcpBlock = connect.mcp ? [el("p", { class: "label" }, sword(words, "mcp_snippet_label").toUpperCase()),
      copyButton(words, connect.mcp), el("pre", {}, connect.mcp)] : [];
    if (connect.plugin) {
      parts.push(el("h3", {}, sword(words, "plugin_heading")), el("p", {}, sword(words, "plugin_body")),
        ...connect.plugin.map((line) => el("p", {}, el("code", {}, line), " ", copyButton(words, line))),
        el("p", {}, sword(words, "plugin_after")),
        el("p", {}, "✓ ", editionWord(words, "mcp_ready")),
        el("details", {}, el("summary", {}, sword(words, "mcp_other")), ...mcpBlock));
    } else {
      parts.push(el("h3", {}, sword(words, "mcp_heading")), el("p", {}, "✓ ", editionWord(words, "mcp_ready")), ...mcpBlock);
    }
  }
  const canRun = !!(engine && engine.canRun);
  if (page.skills && (page.skills.seeds.length || page.skills.error)) {
    parts.push(el("h3", {}, sword(words, "skills_heading")),
      ...page.skills.seeds.map((seed) => el("div", { class: "card" }, el("strong", {}, seed.title),
        el("p", { class: "quiet" }, seed.description),
        el("button", {
          class: "link", disabled: !canRun,
          onclick: () => invoke("skill_seed_shape", { id: seed.id })
            .then(render).catch((e) => { page.skills.error = String(e); render(); }),
        }, sword(words, "skills_action")))),
      page.skills.error ? el("p", { class: "error" }, page.skills.error) : null);
  }
  const start = el("button", {
    class: "primary", disabled: !canRun,
    onclick: async () => {
      start.disabled = true;
      start.textContent = sword(words, "starting_action");
      try { await invoke("session_start", {}); } catch (e) { alert(String(e)); }
      render();
    },
  }, sword(words, "start_action"));
  parts.push(el("h3", {}, sword(words, "start_heading")), el("p", {}, editionWord(words, "start_body")),
    el("div", { class: "actions" }, start));
  // The open pane survives the redraw in its row; it goes home when its
  // session is no longer listed.
  const pane = paneNode();
  if (pane && page.openRow && page.body.contains(pane)) document.body.append(pane);
  page.body.replaceChildren(...parts);
  if (pane && page.openRow) {
    const slot = page.body.querySelector(`[data-slot="${CSS.escape(page.openRow)}"]`);
    if (slot) slot.append(pane);
    else if (overview != null) paneHome();
  }
}

// Applies an engine (or checks it again) and shows the outcome; a failure
// keeps the previous engine to put back.
async function settleEngine(command, args, previous) {
  page.outcome = { outcome: "checking", title: "", detail: sword(page.words, "engine_row_checking") };
  render();
  try {
    page.outcome = await invoke(command, Object.assign({ locale: lang() }, args));
  } catch (e) {
    page.outcome = { outcome: "error", title: String(e), detail: "", previous };
  }
  page.words = null;
  page.account = null;
  if (page.general) page.general.load(true);
  render();
}

function engineAction(words, action) {
  const o = page.outcome || {};
  if (action === "put_back") return settleEngine("engine_change_apply", { backend: o.previous }, o.previous);
  if (action === "check") return settleEngine("engine_check", { previous: o.previous }, o.previous);
  return openSheet(words, null);
}

// The sheet that offers another engine, drawn again when one is picked.
async function openSheet(words, picked, dialog) {
  let sheet;
  try {
    sheet = await invoke("engine_change_sheet", { picked, locale: lang() });
  } catch (e) {
    sheet = { current_title: sword(words, "engine_option_anthropic_title"), alternatives: [], can_change: false };
  }
  page.rowAction = sheet.row_action;
  const box = dialog || el("dialog", { class: "sheet" });
  const close = () => { box.close(); box.remove(); };
  const options = (sheet.alternatives || []).map((a) => el("button", {
    class: a.picked ? "option on" : "option",
    onclick: () => openSheet(words, a.backend, box),
  }, el("strong", {}, (a.picked ? "✓ " : "") + a.title), el("span", {}, a.blurb), a.cost ? el("span", { class: "quiet" }, a.cost) : null));
  const confirm = el("button", {
    class: "primary", disabled: !sheet.confirm_enabled,
    onclick: () => { close(); settleEngine("engine_change_apply", { backend: picked }, sheet.current); },
  }, sheet.confirm || sword(words, "engine_confirm"));
  box.replaceChildren(el("h2", {}, sword(words, "engine_sheet_title")), el("p", { class: "quiet" }, sword(words, "engine_sheet_subtitle")),
    el("p", {}, el("strong", {}, sheet.current_title || ""), " ", el("span", { class: "badge" }, sword(words, "engine_current_badge").toUpperCase())),
    ...(options.length ? [el("p", { class: "label" }, sword(words, "engine_change_to").toUpperCase()), ...options, el("p", { class: "quiet" }, sheet.reassurance || "")] : []),
    el("p", {}, el("strong", {}, fword(words, "wishlist_lead")), " ", fword(words, "wishlist_why")),
    el("div", { class: "actions wrap" }, ...["wish_ollama", "wish_local", "wish_buy", "wish_other"].map((w) => el("button", {
      class: "pill",
      onclick: () => {
        close();
        openReport();
        const field = document.querySelector("#report textarea");
        if (field) field.value = wishText(w, (words || {})._app || document.title);
      },
    }, fword(words, w)))),
    el("p", { class: "quiet" }, fword(words, "local_cost_note")),
    el("p", { class: "quiet" }, sheet.floor || fword(words, "wishlist_floor")),
    el("div", { class: "actions" }, ...(options.length
      ? [el("button", { onclick: close }, sword(words, "engine_cancel")), confirm]
      : [el("button", { class: "primary", onclick: close }, sword(words, "engine_close"))])));
  if (!dialog) {
    document.body.append(box);
    box.showModal();
  }
}

// The screen, drawn into `view`.
export function sessionsScreen(view, title) {
  page.view = view;
  page.body = null;
  view.dataset.title = title;
  return render();
}

// The shell calls this when the destination is left.
export function leaveSessions() {
  clearTimeout(page.timer);
  clearTimeout(page.accountTimer);
  paneHome();
  page.outcome = null;
  page.account = null;
  page.removed = null;
  page.general = null;
  page.obsidian = null;
  page.skills = null;
  page.view = null;
  page.body = null;
  page.generation++;
}
