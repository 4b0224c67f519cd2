// The page's start and its first screens.
(function () {
  "use strict";
  const { el } = QM;
  const S = window.QMScreens;
  const face = document.getElementById("face");
  const bannerBox = document.getElementById("banner");
  const footer = document.getElementById("footer");
  let painted = false;

  function show(kind, ...nodes) {
    face.replaceChildren(...nodes);
    face.dataset.face = kind;
    if (!painted) {
      painted = true;
      // Two frames: the first face is on screen once the second one begins.
      requestAnimationFrame(() => requestAnimationFrame(() => QM.painted({
        face: kind,
        title: document.title,
        text: document.body.innerText,
      })));
    }
  }

  function fatal(error) {
    show("fatal",
      el("h1", {}, "Quillmere could not start"),
      el("p", { class: "error" }, error),
      el("p", { class: "quiet" }, "The log folder holds the details."));
  }

  // First run, drawn by firstrun.js; when it is done, the acceptance card,
  // then the application.
  function firstRun(state) {
    const root = el("div", { id: "firstrun-root" });
    show("firstrun", root);
    QM.mountFirstRun(root, state || {}, (latest) => {
      acceptanceCard().then(async () => {
        QM.invoke("first_run_reached", { phase: "working" }).catch(() => {});
        let storage = null;
        try {
          storage = window.localStorage;
        } catch (e) {
          storage = null;
        }
        await S.writeFirstMonth(QM.invoke, new Date(), storage, (writing) => {
          QM.writing = writing;
          QM.storyMonth = writing.period;
          QM.lifeSlug = writing.period;
        }, () => {
          // The screen's Write button says why when it is drawn again.
          QM.writing = null;
          if (current === "story" || current === "life") select(current);
        });
        app(latest || state);
      });
    });
  }
  QM.fatal = fatal;

  // A script fault anywhere is said at the top of the window, above either
  // face, and stays: a button that silently does nothing is worse.
  const faultBox = document.getElementById("fatal");
  function scriptFault(what, error) {
    if (!faultBox) return;
    const text = S.faultText(what, error);
    faultBox.textContent = faultBox.textContent ? `${faultBox.textContent}\n${text}` : text;
    faultBox.hidden = false;
  }
  window.addEventListener("error", (e) => scriptFault("script error", e.error || e.message));
  window.addEventListener("unhandledrejection", (e) => scriptFault("unhandled rejection", e.reason));

  // The application face: the rail of destinations and its foot, the title
  // bar, the view, and the daemon footer.
  let shell = null;
  let current = null;
  let viewBox = null;
  QM.current = () => current;

  async function app(state) {
    // First run's engine step may have shown the session pane; the
    // application opens without it.
    const paneBox = document.getElementById("pane");
    if (paneBox) paneBox.hidden = true;
    S.startDaemon(QM.invoke).then((r) => {
      if (r.state) Object.assign(state, r.state);
      state.startError = r.error;
      refreshFooter();
    });
    try {
      shell = await QM.invoke("qm_shell", {});
    } catch (e) {
      return fatal(`could not draw the window: ${e}`);
    }
    document.title = shell.app_name;
    const model = S.railModel(shell);
    const button = (it) => el("li", { "data-target": it.target },
      el("button", { title: it.shortcut || it.title, onclick: () => select(it.target) },
        el("span", { class: "glyph", "aria-hidden": "true" }, it.icon), it.title));
    viewBox = el("section", { id: "view" });
    show("app",
      el("div", { class: "shell" },
        el("nav", { class: "rail", "aria-label": "Destinations" },
          el("ul", { id: "nav" }, ...model.items.map(button)),
          el("button", { id: "reading", class: "reading", hidden: true, onclick: () => select("sources") }),
          el("ul", { id: "nav-foot" }, ...model.foot.map(button))),
        el("div", { class: "content" },
          el("header", { class: "titlebar" },
            el("div", {}, el("h1", { id: "apptitle" }, shell.app_name), el("p", { class: "quiet" }, state.vault)),
            el("button", { class: "link", onclick: () => QM.openReport() }, "Report a problem")),
          viewBox,
          el("div", { id: "yearstrip", class: "yearstrip", hidden: true }))));
    document.addEventListener("keydown", (e) => {
      const target = S.shortcutTarget(shell, e);
      if (!target) return;
      e.preventDefault();
      select(target);
    });
    select(shell.default);
    refreshReading();
    setInterval(refreshReading, 15000);
  }

  // The reading line: what the archive still works through; hidden when
  // nothing waits, left as it was when the question fails.
  async function refreshReading() {
    const box = document.getElementById("reading");
    if (!box) return;
    let r;
    try {
      r = await QM.invoke("qm_reading", {});
    } catch (e) {
      return;
    }
    const parts = r.parts || [];
    if (!redrawn(box, r)) return;
    box.hidden = parts.length === 0;
    box.replaceChildren(el("strong", {}, r.title || ""), ...parts.map((p) => el("span", {}, p)));
  }

  async function select(target) {
    if (!shell) return;
    const previous = current;
    current = S.resolveTarget(shell, target);
    if (previous === "integrations" && current !== "integrations" && QM.leaveSessions) QM.leaveSessions();
    for (const li of document.querySelectorAll(".rail li")) {
      const on = li.dataset.target === current;
      li.classList.toggle("on", on);
      li.firstChild.setAttribute("aria-current", on ? "page" : "false");
    }
    viewBox.replaceChildren();
    viewBox.dataset.target = current;
    const title = S.titleOf(shell, current);
    if (QM.onScreen) QM.onScreen(current, title);
    const draw = (QM.views && QM.views[current]) || DRAW[current] || notHereYet;
    await draw(viewBox, title);
  }
  QM.select = select;

  function notHereYet(view, title) {
    view.replaceChildren(el("h2", {}, title), el("div", { class: "card" }, el("p", { class: "quiet" }, "Not here yet.")));
  }

  const mediumDate = (at) => {
    const d = new Date(at);
    return isNaN(d) ? String(at || "") : d.toLocaleDateString(navigator.language || "en", { dateStyle: "medium" });
  };

  // The cards that wait for the person's answer, then the rules allowed.
  async function showRoundPermissions(box, failedRemoval) {
    let answer;
    try {
      answer = await QM.invoke("round_permissions", { locale: navigator.language || "en" });
    } catch (e) {
      answer = { ok: false, error: String(e) };
    }
    const v = S.roundPermissionsView(answer, mediumDate);
    const cards = v.asking.map((c) => {
      const log = el("p", { class: "quiet log" });
      const buttons = c.answers.map((a) => el("button", {
        class: a.word === "allow" ? "primary" : null,
        onclick: async () => {
          for (const b of buttons) b.disabled = true;
          log.textContent = "Sending…";
          try {
            await QM.invoke("round_permission_answer", { card: c.card, answer: a.word });
            showRoundPermissions(box);
          } catch (e) {
            log.textContent = String(e);
            for (const b of buttons) b.disabled = false;
          }
        },
      }, a.label));
      return el("div", { class: "card asking", "data-card": c.card },
        el("p", {}, c.question), el("div", { class: "actions" }, ...buttons), log);
    });
    const rows = v.rows.map((r) => {
      const remove = el("button", {
        class: "link",
        onclick: async () => {
          for (const b of box.querySelectorAll("button.link")) b.disabled = true;
          let done;
          try {
            done = await QM.invoke("round_permission_remove", { card: r.card });
          } catch (e) {
            done = { ok: false, error: String(e) };
          }
          showRoundPermissions(box, done.ok ? null : S.fillWords(v.removeFailed, { error: done.error || "" }));
        },
      }, v.removeLabel);
      return el("li", {}, ...r.rules.map((rule) => el("code", {}, rule)), el("span", { class: "quiet" }, r.line), remove);
    });
    box.replaceChildren(
      ...cards,
      el("h3", {}, v.title),
      el("p", { class: "quiet" }, v.intro),
      v.state === "list"
        ? el("ul", { class: "rules" }, ...rows)
        : el("p", { class: v.state === "could_not_ask" ? "error" : "quiet" }, v.line),
      ...(failedRemoval ? [el("p", { class: "error" }, failedRemoval)] : []));
  }
  window.showRoundPermissions = showRoundPermissions;

  // People: the daemon's people drawn in three views, and a panel in which
  // the person says who someone is.
  const people = { view: "map", slug: null, synced: false, words: {} };
  async function lifeMap(view) {
    document.documentElement.dataset.brand = "quillmere";
    const bar = el("div", { class: "mapbar" });
    const picture = el("div", { class: "picture" });
    const panel = el("aside", { class: "card person", hidden: true });
    view.replaceChildren(bar, el("div", { class: "people" }, picture, panel));
    const draw = async () => {
      let r;
      try {
        r = await QM.invoke("qm_life_map", { view: people.view, focus: people.slug, sync: !people.synced });
        people.synced = true;
      } catch (e) {
        return picture.replaceChildren(el("p", { class: "error" }, S.notHereYet(e) ? "Not here yet." : String(e)));
      }
      people.words = r.words || {};
      const views = S.mapBar(r, people.view);
      bar.replaceChildren(el("h2", {}, views[0].label), ...views.map((v) => el("button", {
        class: v.current ? "primary" : null, onclick: () => { people.view = v.key; draw(); },
      }, v.label)));
      if (!S.hasPeople(r)) return picture.replaceChildren(el("p", { class: "quiet" }, people.words.empty || ""));
      picture.innerHTML = r.svg;
      picture.onclick = (e) => {
        const party = e.target.closest && e.target.closest("[data-party]");
        if (!party) return;
        people.slug = party.getAttribute("data-party");
        drawPanel();
        draw();
      };
    };
    const drawPanel = async () => {
      if (!people.slug) return (panel.hidden = true);
      panel.hidden = false;
      let person;
      try {
        person = await QM.invoke("qm_life_person", { slug: people.slug });
      } catch (e) {
        return panel.replaceChildren(el("p", { class: "error" }, String(e)));
      }
      const v = S.personView(person, people.words);
      const field = el("textarea", { rows: "2", placeholder: people.words.who_words || "" });
      const error = el("p", { class: "error", hidden: true });
      const buttons = v.answers.map((a) => el("button", {
        onclick: async () => {
          for (const b of buttons) b.disabled = true;
          try {
            await QM.invoke("qm_life_say", { slug: people.slug, who: a.key, words: field.value });
            drawPanel();
            draw();
          } catch (e) {
            error.textContent = String(e);
            error.hidden = false;
            for (const b of buttons) b.disabled = false;
          }
        },
      }, a.label));
      panel.replaceChildren(
        el("div", { class: "person-head" }, el("strong", {}, v.name),
          el("button", { class: "link", "aria-label": "Close", onclick: () => { people.slug = null; panel.hidden = true; draw(); } }, "×")),
        el("p", { class: "quiet" }, v.place), el("h3", {}, v.who), field,
        el("div", { class: "actions wrap" }, ...buttons), error,
        ...v.log.map((line) => el("p", { class: "quiet" }, line)),
        v.months ? el("p", {}, v.months) : "");
    };
    await draw();
    await drawPanel();
  }

  const DRAW = { lifeMap };

  // What the banner's last button could not do, said under its buttons
  // until a button works or the banner goes.
  let bannerError = null;
  async function refreshBanner() {
    let view = null;
    try {
      view = S.bannerView(await QM.invoke("daemon_banner", {}));
    } catch (e) {
      view = null;
    }
    if (!view) bannerError = null;
    if (!redrawn(bannerBox, view && { view, error: bannerError })) return;
    if (!view) {
      bannerBox.hidden = true;
      return;
    }
    const act = async (command) => {
      bannerError = await S.refusalOf(QM.invoke(command, {}));
      delete bannerBox.dataset.drawn;
      refreshBanner();
    };
    const actions = el("div", { class: "actions" });
    if (view.canRestart) {
      const b = el("button", {
        onclick: () => {
          b.disabled = true;
          act("daemon_banner_restart");
        },
      }, "Restart it");
      actions.append(b);
    }
    if (view.canRevealLog) actions.append(el("button", { onclick: () => act("daemon_banner_reveal_log") }, "Open the log folder"));
    bannerBox.dataset.level = view.level;
    bannerBox.replaceChildren(el("strong", {}, view.title), el("span", {}, view.detail), actions,
      ...(bannerError ? [el("p", { class: "error" }, bannerError)] : []));
    bannerBox.hidden = false;
  }

  // One question at a time: a daemon slow to answer is not asked again
  // while the last question waits.
  let footerAsking = false;
  async function refreshFooter() {
    if (footerAsking) return;
    footerAsking = true;
    try {
      const line = S.footerLine(await QM.invoke("screen_daemon_state", {}));
      if (!redrawn(footer, line)) return;
      footer.dataset.state = line.state;
      footer.replaceChildren(el("span", { class: "dot" }), line.text);
    } catch (e) {
      if (redrawn(footer, String(e))) footer.replaceChildren(String(e));
    } finally {
      footerAsking = false;
    }
  }

  // Whether a box is to be drawn again: only when what it shows changed, so
  // that the polls of an idle window lay nothing out and paint nothing.
  function redrawn(box, view) {
    const key = JSON.stringify(view === undefined ? null : view);
    if (box.dataset.drawn === key) return false;
    box.dataset.drawn = key;
    return true;
  }

  // The close notice, each time closing the window would not quit.
  QM.listen("app:first-close", async () => {
    let words;
    try {
      words = await QM.invoke("close_notice", {});
    } catch (e) {
      QM.invoke("window_close_keep_running", { remember: false }).catch(() => {});
      return;
    }
    if (document.getElementById("closenotice")) return;
    const dialog = el("dialog", { id: "closenotice", class: "sheet" });
    const done = (command, args) => {
      dialog.close();
      dialog.remove();
      if (command) QM.invoke(command, args).catch(() => {});
    };
    dialog.addEventListener("cancel", (e) => { e.preventDefault(); done(null); });
    dialog.append(el("h2", {}, words.title), el("p", {}, words.body),
      el("div", { class: "actions" },
        el("button", { class: "primary", onclick: () => done("window_close_keep_running", { remember: true }) }, words.keep),
        el("button", { onclick: () => done("quit_app", {}) }, words.quit)));
    document.body.append(dialog);
    dialog.showModal();
  });

  // The acceptance card before the app works on the person's behalf: shown
  // only when the record says so; declining quits; Escape does nothing.
  async function acceptanceCard() {
    let gate;
    try {
      gate = await QM.invoke("acceptance_before_close", { locale: null });
    } catch (e) {
      return;
    }
    if (!gate || gate.decision !== "present" || !gate.copy) return;
    const copy = gate.copy;
    await new Promise((resolve) => {
      const dialog = el("dialog", { class: "sheet acceptance" });
      dialog.addEventListener("cancel", (e) => e.preventDefault());
      const terms = (copy.terms || []).map((t) => t.url
        ? el("a", { href: t.url, target: "_blank", rel: "noreferrer" }, t.text) : el("span", {}, t.text));
      dialog.append(
        el("h2", {}, copy.opening),
        el("ul", {}, ...(copy.points || []).map((p) => el("li", {}, p))),
        el("p", { class: "quiet" }, ...terms.flatMap((t, i) => (i ? [" ", t] : [t]))),
        el("div", { class: "actions" },
          el("button", {
            class: "primary",
            onclick: () => {
              QM.invoke("acceptance_accept_for_close", {}).catch(() => {});
              dialog.close();
              dialog.remove();
              resolve();
            },
          }, copy.accept_label),
          el("button", { onclick: () => QM.invoke("quit_app", {}).catch(() => {}) }, copy.decline_label)));
      document.body.append(dialog);
      dialog.showModal();
    });
  }

  S.boot(QM.invoke).then((r) => {
    if (r.face === "fatal") return fatal(r.error);
    if (r.face === "app") acceptanceCard().then(() => app(r.state)); else firstRun(r.state);
    refreshFooter();
    setInterval(refreshBanner, 10000);
    setInterval(refreshFooter, 5000);
  });
})();
