// Sessions and Claude Code (the destination "integrations"): whether the
// engine can run, the Claude account, what is running, the vault folder, how
// to use the archive from one's own agent, and starting a session. The
// decisions are plain functions, tested under Node; the drawing below them
// runs in the page only.
(function (root) {
  "use strict";

  // A sessions word: the shell word "s." + key, the key itself when absent.
  // Placeholders that are given are filled; the others stay as they are.
  function sword(words, key, pairs) {
    const text = (words || {})["s." + key];
    const base = text == null ? key : String(text);
    const given = pairs || {};
    return base.replace(/\{(\w+)\}/g, (m, k) => (k in given && given[k] != null ? String(given[k]) : m));
  }

  // The edition's own sentence for one of the page's places, with {product}.
  function editionWord(words, place) {
    const keys = (words || {})._sessions_keys || {};
    const product = (words || {})._app || (typeof document !== "undefined" ? document.title : "");
    const key = keys[place];
    if (!key) return "";
    const text = words[key] != null ? words[key] : sword(words, String(key).replace(/^s\./, ""));
    return String(text).replace(/\{product\}/g, product);
  }

  // How long a row has run, from the overview's `now` (else the clock).
  function elapsedText(words, row, now, clock) {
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
  function runningView(words, overview, edition) {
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
  function engineView(words, overview) {
    const e = (overview && overview.engine) || null;
    if (!e) return null;
    if (e.can_run) return { canRun: true };
    return { canRun: false, title: e.title, line: e.line, runLine: e.run_line, step: e.step };
  }

  // The lines one copies to use the archive from one's own agent.
  function connectView(words, page) {
    const p = page || {};
    return {
      plugin: Array.isArray(p.plugin) && p.plugin.length ? p.plugin : null,
      mcp: p.mcp ? String(p.mcp).trim() : null,
      mcpPath: p.mcp_path || null,
      vault: p.vault || "",
    };
  }

  // The engine row: which engine is in use and, after a change, how it went.
  function engineRowView(words, facts, outcome, rowAction) {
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
  function fword(words, key) {
    const text = (words || {})["f." + key];
    return text == null ? key : String(text);
  }

  // The sentence a wish puts into the problem report.
  function wishText(wish, product) {
    const p = product || "";
    if (wish === "wish_ollama") return "I have " + "an Ollama subscription" + ", and " + p + " can't use it to run the AI yet. Please let me know if that changes.";
    if (wish === "wish_local") return "I want to run the AI on my own PC rather than pay for a subscription. Please let me know when that works.";
    if (wish === "wish_buy") return "I would rather buy the AI from you than bring my own subscription. Please let me know when that is possible.";
    return "I pay for a different AI service" + ", and " + p + " can't use it to run the AI yet. Please let me know if that changes.";
  }

  // The account card while no switch, a started one or a failed one runs.
  function accountView(account, switching) {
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
  function machineView(words, voice) {
    const ready = !!(voice && voice.ready === true);
    return { title: sword(words, "machine_speech_title"),
      body: sword(words, ready ? "machine_speech_body" : "machine_speech_absent"),
      remove: ready ? sword(words, "machine_speech_remove") : null };
  }

  const api = { sword, fword, editionWord, elapsedText, runningView, engineView, connectView, engineRowView,
    wishText, accountView, machineView };
  if (typeof module !== "undefined" && module.exports) {
    module.exports = api;
    return;
  }
  root.QMSessions = api;

  // ---- Drawing (page only) ----
  const QM = root.QM;
  const el = (...a) => QM.el(...a);
  const lang = () => navigator.language || "en";
  const page = { generation: 0, words: null, timer: null, view: null, body: null, openRow: null,
    account: null, accountTimer: null, removed: null, general: null, obsidian: null };
  root.QMSessions.currentWords = () => page.words || {};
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
    QM.invoke("session_detach", {}).catch(() => {});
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
    if (QM.paneReset) QM.paneReset();
    const header = document.getElementById("panecmd");
    try {
      const tmux = await QM.invoke("helper_path", { name: "psmux.exe" });
      await QM.invoke("session_detach", {}).catch(() => {});
      const size = QM.paneSize ? QM.paneSize() : { cols: 80, rows: 24 };
      // "=" asks for this session exactly, not one whose name begins so.
      await QM.invoke("session_open", { program: tmux, args: ["attach-session", "-t", "=" + name],
        cols: size.cols, rows: size.rows, workspace: "scratch" });
      if (header) header.textContent = name;
    } catch (e) {
      if (header) header.textContent = `failed: ${e}`;
    }
    setTimeout(() => {
      if (QM.paneFit) QM.paneFit();
      if (QM.paneSize) QM.invoke("session_resize", QM.paneSize()).catch(() => {});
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
      try { page.words = await QM.invoke("shell_words", { locale: lang() }); } catch (e) { page.words = {}; }
    }
    const words = page.words;
    const M = root.QMSessionsMachine;
    if (!page.general && M) page.general = M.generalPane();
    if (!page.obsidian && M) page.obsidian = M.obsidianPane();
    if (!page.body) {
      page.body = el("div", { class: "sessions" });
      const perms = el("div", { class: "perms" });
      view.replaceChildren(el("h2", {}, words.sessions_title || view.dataset.title || ""),
        el("p", { class: "quiet" }, editionWord(words, "subtitle")), page.body, perms);
      if (root.showRoundPermissions) root.showRoundPermissions(perms);
      draw(words, null, {});
    }
    if (!page.skills) {
      page.skills = { seeds: [], error: null };
      QM.invoke("skill_seeds", {}).then((seeds) => { if (page.skills) page.skills.seeds = seeds || []; },
        (e) => { if (page.skills) page.skills.error = String(e); });
    }
    let overview;
    try {
      overview = await QM.invoke("sessions_overview", { locale: lang() });
    } catch (e) {
      overview = String(e);
    }
    if (generation !== page.generation || page.view !== view) return;
    if (typeof overview === "string") paneHome();
    const [facts, sheet, voice, account] = await Promise.all([
      QM.invoke("sessions_page", {}).catch(() => null),
      QM.invoke("engine_change_sheet", { picked: null, locale: lang() }).catch(() => null),
      QM.invoke("voice_model_status", {}).catch(() => null),
      QM.invoke("claude_account", { locale: lang() }).catch(() => null),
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
    QM.invoke("step_end", { name: account.step }).catch(() => {});
    if (account.signed_in !== false) {
      let out;
      try { out = await QM.invoke("claude_sign_out", {}); } catch (e) { out = { ok: false, error: String(e) }; }
      if (!out || out.ok !== true) {
        page.account = { failed: (out && out.error) || "claude auth logout failed" };
        return render();
      }
    }
    // The sign-out page lands before the sign-in opens its own tab.
    await sleep(2000);
    try {
      await QM.invoke("step_start", { name: account.step, line: account.run_line, workspace: "scratch" });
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
      try { now = await QM.invoke("claude_account", { locale: lang() }); } catch (e) { now = null; }
      if (now && now.signed_in === true) {
        page.account = null;
        QM.invoke("step_end", { name: account.step }).catch(() => {});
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
          try { page.removed = await QM.invoke("voice_model_remove", {}); } catch (e) { page.removed = String(e); }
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
            onclick: () => QM.invoke("start_close", { period: s.period, books: s.books })
              .then(() => setTimeout(render, 1000)).catch((e) => alert(String(e))),
          }, sword(words, "stopped_restart")),
          s.open ? el("button", { onclick: () => { if (QM.select) QM.select(null); } }, s.open) : null)));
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
              onclick: () => QM.invoke("session_terminal", { name: r.name }).catch((e) => alert(String(e))),
            }, sword(words, "open_in_terminal")),
            el("button", {
              onclick: () => QM.invoke(r.step ? "step_end" : "session_end", { name: r.name })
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
          onclick: () => QM.invoke("screen_reveal", { path: connect.vault }).catch((e) => alert(String(e))) },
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
            onclick: () => QM.invoke("skill_seed_shape", { id: seed.id })
              .then(render).catch((e) => { page.skills.error = String(e); render(); }),
          }, sword(words, "skills_action")))),
        page.skills.error ? el("p", { class: "error" }, page.skills.error) : null);
    }
    const start = el("button", {
      class: "primary", disabled: !canRun,
      onclick: async () => {
        start.disabled = true;
        start.textContent = sword(words, "starting_action");
        try { await QM.invoke("session_start", {}); } catch (e) { alert(String(e)); }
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
      page.outcome = await QM.invoke(command, Object.assign({ locale: lang() }, args));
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
      sheet = await QM.invoke("engine_change_sheet", { picked, locale: lang() });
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
          if (!QM.openReport) return;
          QM.openReport();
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

  QM.views = QM.views || {};
  QM.views.integrations = (view, title) => {
    page.view = view;
    page.body = null;
    view.dataset.title = title;
    return render();
  };
  // The shell calls this when the destination is left.
  QM.sessionsPaneHome = paneHome;
  QM.leaveSessions = () => {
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
  };
})(typeof window !== "undefined" ? window : globalThis);
