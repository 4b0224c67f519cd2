// The shell's session pane and problem report, shared by every screen: the
// terminal in which the agent engine is installed, signed in to and watched,
// the link box under it, and the sheet in which the person says what went
// wrong. Offered on QM: openReport, attachSession, showPane, attachDreamer,
// paneFit, paneSize, paneReset, paneTail.
(function () {
  "use strict";
  const { el } = QM;
  const S = window.QMScreens;
  const pane = document.getElementById("pane");
  const cmdLine = document.getElementById("panecmd");
  const linkBox = document.getElementById("panelink");
  const linkLabel = linkBox.querySelector(".label");
  const linkUrl = document.getElementById("panelinkurl");
  const words = () => window.SW || {};

  // The terminal writes its measurements and colours into style elements,
  // which the page's policy (styles from the app's files only) does not
  // apply; their text is carried over into style sheets built in script,
  // which the policy allows.
  const carried = new Map();
  function carryStyles(root) {
    const carry = (node) => {
      let sheet = carried.get(node);
      if (!sheet) {
        sheet = new CSSStyleSheet();
        carried.set(node, sheet);
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      }
      sheet.replaceSync(node.textContent || "");
    };
    const sweep = () => {
      for (const [node, sheet] of carried) {
        if (!node.isConnected) {
          document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== sheet);
          carried.delete(node);
        }
      }
      for (const node of root.querySelectorAll("style")) carry(node);
    };
    new MutationObserver(sweep).observe(root, { childList: true, subtree: true, characterData: true });
    sweep();
  }

  const state = { tail: [], opened: false, asked: null, timer: null };
  let term = null;
  let fit = null;
  if (window.Terminal && window.FitAddon) {
    term = new window.Terminal({
      fontFamily: "'Cascadia Mono', Consolas, ui-monospace, monospace",
      fontSize: 12,
      cursorBlink: true,
      theme: { background: "#1e1e1e", foreground: "#d4d4d4", cursor: "#4aa3ff" },
      linkHandler: { activate: (event, text) => drawLink(text) },
    });
    fit = new window.FitAddon.FitAddon();
    term.loadAddon(fit);
    const box = document.getElementById("term");
    carryStyles(box);
    term.open(box);
    term.onData((data) => QM.invoke("session_write", { data }).catch(() => {}));
    // Over the alternate screen the wheel would become arrow keys sent to the
    // live agent: it scrolls the page instead.
    box.addEventListener("wheel", (e) => {
      if (term.buffer.active.type === "alternate") e.stopPropagation();
    }, { capture: true });
    window.addEventListener("resize", () => {
      paneFit();
      const size = paneSize();
      QM.invoke("session_resize", size).catch(() => {});
    });
  }

  function paneFit() {
    if (fit && !pane.hidden) {
      try {
        fit.fit();
      } catch (e) {
        // A pane without a size yet has nothing to fit to.
      }
    }
  }
  function paneSize() {
    return term ? { cols: term.cols, rows: term.rows } : { cols: 80, rows: 24 };
  }
  function paneReset() {
    if (term) term.reset();
    state.tail = [];
    state.asked = null;
  }
  const paneTail = () => state.tail.join("");

  QM.listen("session:data", (chunk) => {
    if (term) term.write(chunk);
    state.tail = S.tailPush(state.tail, chunk);
    clearTimeout(state.timer);
    state.timer = setTimeout(checkLinks, 250);
  });
  QM.listen("session:exit", () => {
    if (term) term.write("\r\n[session ended]\r\n");
  });

  async function checkLinks() {
    const tail = paneTail();
    if (tail === state.asked) return;
    state.asked = tail;
    let answer = null;
    try {
      answer = await QM.invoke("pane_link", { tail });
    } catch (e) {
      answer = null;
    }
    showLink(answer);
  }

  async function drawLink(text) {
    showLink(await S.activatedLink(QM.invoke, text));
  }

  function showLink(answer) {
    const view = S.paneLinkView(answer, words());
    linkBox.hidden = !view;
    linkLabel.textContent = view ? view.label : "";
    linkUrl.textContent = view ? view.url : "";
  }

  function showPane(log) {
    pane.hidden = false;
    paneFit();
    pane.scrollIntoView({ behavior: "smooth", block: "start" });
    setTimeout(() => {
      const r = pane.getBoundingClientRect();
      const outOfView = r.top >= window.innerHeight * 0.9 || r.bottom <= 0;
      if (outOfView && log && log.add) {
        log.add("The panel is below — scroll down to it. (Scroll with the pointer over the page, not over the panel.)", "bad");
      }
    }, 700);
  }

  function header(answer, failed) {
    cmdLine.textContent = failed ? `failed: ${answer}` : String(answer);
  }

  // The application's own session, "qm" on the multiplexer: made or joined
  // (-A), so that first run's set-up session and a later one are the same.
  async function attachSession(program, workspace) {
    showPane();
    if (state.opened) return paneFit();
    state.opened = true;
    try {
      const multiplexer = await QM.invoke("helper_path", { name: "psmux.exe" });
      const size = paneSize();
      const line = await QM.invoke("session_open", {
        program: multiplexer,
        args: ["new-session", "-A", "-s", "qm", "-x", "80", "-y", "30", program || "claude"],
        cols: size.cols, rows: size.rows, workspace: workspace || "vault",
      });
      header(line, false);
    } catch (e) {
      header(e, true);
    }
  }

  async function attachDreamer(name) {
    showPane();
    paneReset();
    state.opened = true;
    try {
      header(await QM.invoke("qm_pane_attach", { name, ...paneSize() }), false);
    } catch (e) {
      header(e, true);
    }
    paneFit();
    pane.scrollIntoView({ behavior: "smooth", block: "start" });
  }

  // The problem report: every line of what will be sent comes from the
  // preview; a preview that fails offers nothing to send.
  function openReport() {
    const old = document.getElementById("report");
    if (old) old.remove();
    const text = el("textarea", { rows: "4", placeholder: "What happened? As few words as you like." });
    const email = el("input", { type: "email", placeholder: "Your email, if you want a reply (optional)" });
    const heading = el("h3", {}, "What will be sent");
    const items = el("ul", { class: "report-items" });
    const note = el("p", { class: "quiet" });
    const log = el("p", { class: "quiet log", role: "status" });
    const dialog = el("dialog", { id: "report", class: "sheet" });
    const close = () => { dialog.close(); dialog.remove(); };
    const send = el("button", {
      class: "primary",
      onclick: async () => {
        send.disabled = true;
        log.textContent = "Sending…";
        try {
          await QM.invoke("problem_report_submit", { description: text.value, email: email.value });
          log.textContent = "Sent. Thank you — that is genuinely useful.";
          setTimeout(close, 1600);
        } catch (e) {
          log.textContent = String(e);
          send.disabled = false;
        }
      },
    }, "Send");
    dialog.append(el("h2", {}, "Tell us what happened"), text, email, heading, items, note, log,
      el("div", { class: "actions" }, el("button", { onclick: close }, "Not now"), send));
    document.body.append(dialog);
    dialog.showModal();
    QM.invoke("problem_report_preview", {}).then((preview) => {
      heading.textContent = preview.heading;
      note.textContent = preview.no_screenshot;
      items.replaceChildren(...S.reportItems(preview).map((it) =>
        el("li", {}, it.what, it.detail ? el("small", { class: "quiet" }, ` ${it.detail}`) : null)));
    }, (e) => {
      heading.textContent = "I could not work out what would be sent";
      note.textContent = String(e);
      send.disabled = true;
    });
  }

  Object.assign(QM, { openReport, attachSession, showPane, attachDreamer, paneFit, paneSize, paneReset, paneTail });
})();
