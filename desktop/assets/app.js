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

  function firstRun(state) {
    const notes = (state && state.notes) || [];
    const message = el("p", { class: "error", role: "alert" });
    const make = el("button", {
      class: "primary",
      onclick: async () => {
        make.disabled = true;
        message.textContent = "";
        try {
          await QM.invoke("create_vault", {});
          const next = await S.boot(QM.invoke);
          next.face === "app" ? app(next.state) : firstRun(next.state);
        } catch (e) {
          message.textContent = String(e);
          make.disabled = false;
        }
      },
    }, "Make this folder my vault");
    show("firstrun",
      el("h1", {}, "Welcome to Quillmere"),
      el("p", {}, "Quillmere keeps your archive in one folder of your own:"),
      el("p", {}, el("code", {}, state ? state.vault : "")),
      ...notes.map((n) => el("p", { class: "quiet" }, n)),
      el("div", { class: "actions" }, make),
      message);
  }

  function app(state) {
    const content = el("section", {});
    const nav = el("nav", { class: "screens", "aria-label": "Screens" });
    const open = (screen) => {
      for (const b of nav.children) b.toggleAttribute("aria-current", b.dataset.id === screen.id);
      content.replaceChildren(...screenBody(screen, state));
    };
    for (const screen of S.SCREENS) {
      const b = el("button", { "data-id": screen.id, onclick: () => open(screen) }, screen.label);
      nav.append(b);
    }
    show("app",
      el("h1", {}, state.app_name || "Quillmere"),
      el("p", { class: "quiet" }, state.vault),
      nav, content);
    open(S.SCREENS[0]);
    S.startDaemon(QM.invoke).then((r) => {
      if (r.state) Object.assign(state, r.state);
      state.startError = r.error;
      if (nav.querySelector('[aria-current][data-id="home"]')) open(S.SCREENS[0]);
      refreshFooter();
    });
  }

  function screenBody(screen, state) {
    if (screen.id === "home") {
      return [el("div", { class: "card" },
        el("h2", {}, "Your archive"),
        el("p", {}, state.daemon_ok
          ? "The background helper is running and looking after this vault."
          : "The background helper is starting."),
        state.startError ? el("p", { class: "error" }, state.startError) : null)];
    }
    if (screen.id === "processing") {
      const box = el("div", { class: "card" }, el("p", { class: "quiet" }, "Checking…"));
      QM.invoke("screen_daemon_state", {}).then((f) => {
        const line = S.footerLine(f);
        box.replaceChildren(el("p", {}, line.text));
      }, (e) => box.replaceChildren(el("p", { class: "error" }, String(e))));
      return [box];
    }
    return [el("div", { class: "card" },
      el("h2", {}, screen.label),
      el("p", { class: "quiet" }, "Not here yet."))];
  }

  async function refreshBanner() {
    let view = null;
    try {
      view = S.bannerView(await QM.invoke("daemon_banner", {}));
    } catch (e) {
      view = null;
    }
    if (!view) {
      bannerBox.hidden = true;
      return;
    }
    const actions = el("div", { class: "actions" });
    if (view.canRestart) {
      const b = el("button", {
        onclick: () => {
          b.disabled = true;
          QM.invoke("daemon_banner_restart", {}).finally(refreshBanner);
        },
      }, "Restart it");
      actions.append(b);
    }
    if (view.canRevealLog) actions.append(el("button", { onclick: () => QM.invoke("daemon_banner_reveal_log", {}) }, "Open the log folder"));
    bannerBox.dataset.level = view.level;
    bannerBox.replaceChildren(el("strong", {}, view.title), el("span", {}, view.detail), actions);
    bannerBox.hidden = false;
  }

  async function refreshFooter() {
    try {
      const line = S.footerLine(await QM.invoke("screen_daemon_state", {}));
      footer.dataset.state = line.state;
      footer.replaceChildren(el("span", { class: "dot" }), line.text);
    } catch (e) {
      footer.replaceChildren(String(e));
    }
  }

  QM.listen("app:first-close", () => {
    const keep = el("button", { class: "primary", onclick: () => QM.invoke("window_close_keep_running", { remember: true }) }, "Got it");
    bannerBox.dataset.level = "info";
    bannerBox.replaceChildren(
      el("strong", {}, "Quillmere keeps running"),
      el("span", {}, "Closing the window leaves it working in the tray. Quit it from the tray icon's menu."),
      el("div", { class: "actions" }, keep));
    bannerBox.hidden = false;
  });

  S.boot(QM.invoke).then((r) => {
    if (r.face === "fatal") return fatal(r.error);
    if (r.face === "app") app(r.state); else firstRun(r.state);
    refreshFooter();
    setInterval(() => { refreshBanner(); refreshFooter(); }, 10000);
  });
})();
