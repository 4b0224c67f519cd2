// The page's start and its first screens: the face (first run or the
// application), the rail of destinations, the banner, the footer, the close
// notice and the acceptance card. The pages' bundle starts here.
import { firstRun as mountFirstRun } from "../first_run/first_run.js";
import { accountScreen, sourcesScreen } from "../account/account_screen.js";
import { invoke, listen, painted, refusalOf } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { drawWith } from "../lib/navigation.js";
import { store } from "../lib/store.js";
import { lifeScreen } from "../life/life_screen.js";
import { startPane } from "../pane/session_pane.js";
import { peopleScreen } from "../people/people_screen.js";
import { openReport } from "../report/problem_report.js";
import { startReview } from "../review/review_view.js";
import { leaveSessions, sessionsScreen } from "../sessions/sessions_screen.js";
import {
  bannerView, boot, faultText, footerLine, railModel, resolveTarget, shortcutTarget, startDaemon, titleOf, writeFirstMonth,
} from "./shell_rules.js";
import { startYearStrip, yearStripOnScreen } from "./year_strip.js";

// Each destination's screen; one without is not here yet.
const SCREENS = {
  life: lifeScreen, lifeMap: peopleScreen, integrations: sessionsScreen, account: accountScreen, sources: sourcesScreen,
};

startPane();
startReview();
startYearStrip();

const face = document.getElementById("face");
const bannerBox = document.getElementById("banner");
const footer = document.getElementById("footer");
let firstPainted = false;

function show(kind, ...nodes) {
  face.replaceChildren(...nodes);
  face.dataset.face = kind;
  if (!firstPainted) {
    firstPainted = true;
    // Two frames: the first face is on screen once the second one begins.
    requestAnimationFrame(() => requestAnimationFrame(() => painted({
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

// First run, drawn by first_run/first_run.js; when it is done, the acceptance card,
// then the application.
function firstRun(state) {
  const root = el("div", { id: "firstrun-root" });
  show("firstrun", root);
  mountFirstRun(root, state || {}, (latest) => {
    acceptanceCard().then(async () => {
      invoke("first_run_reached", { phase: "working" }).catch(() => {});
      let storage = null;
      try {
        storage = window.localStorage;
      } catch (e) {
        storage = null;
      }
      await writeFirstMonth(invoke, new Date(), storage, (writing) => {
        store.set("writing", writing);
      }, () => {
        // The screen's Write button says why when it is drawn again.
        store.set("writing", null);
        if (current === "story" || current === "life") select(current);
      });
      app(latest || state);
    });
  }, fatal);
}

// A script fault anywhere is said at the top of the window, above either
// face, and stays: a button that silently does nothing is worse.
const faultBox = document.getElementById("fatal");
function scriptFault(what, error) {
  if (!faultBox) return;
  const text = faultText(what, error);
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

async function app(state) {
  // First run's engine step may have shown the session pane; the
  // application opens without it.
  const paneBox = document.getElementById("pane");
  if (paneBox) paneBox.hidden = true;
  startDaemon(invoke).then((r) => {
    if (r.state) Object.assign(state, r.state);
    state.startError = r.error;
    refreshFooter();
  });
  try {
    shell = await invoke("qm_shell", {});
  } catch (e) {
    return fatal(`could not draw the window: ${e}`);
  }
  document.title = shell.app_name;
  const model = railModel(shell);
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
          el("button", { class: "link", onclick: () => openReport() }, "Report a problem")),
        viewBox,
        el("div", { id: "yearstrip", class: "yearstrip", hidden: true }))));
  document.addEventListener("keydown", (e) => {
    const target = shortcutTarget(shell, e);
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
    r = await invoke("qm_reading", {});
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
  current = resolveTarget(shell, target);
  store.set("destination", current);
  if (previous === "integrations" && current !== "integrations") leaveSessions();
  for (const li of document.querySelectorAll(".rail li")) {
    const on = li.dataset.target === current;
    li.classList.toggle("on", on);
    li.firstChild.setAttribute("aria-current", on ? "page" : "false");
  }
  viewBox.replaceChildren();
  viewBox.dataset.target = current;
  const title = titleOf(shell, current);
  yearStripOnScreen(current, title);
  const draw = SCREENS[current] || notHereYet;
  await draw(viewBox, title);
}
drawWith(select);

function notHereYet(view, title) {
  view.replaceChildren(el("h2", {}, title), el("div", { class: "card" }, el("p", { class: "quiet" }, "Not here yet.")));
}


// What the banner's last button could not do, said under its buttons
// until a button works or the banner goes.
let bannerError = null;
async function refreshBanner() {
  let view = null;
  try {
    view = bannerView(await invoke("daemon_banner", {}));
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
    bannerError = await refusalOf(invoke(command, {}));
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
    const line = footerLine(await invoke("screen_daemon_state", {}));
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
listen("app:first-close", async () => {
  let words;
  try {
    words = await invoke("close_notice", {});
  } catch (e) {
    invoke("window_close_keep_running", { remember: false }).catch(() => {});
    return;
  }
  if (document.getElementById("closenotice")) return;
  const dialog = el("dialog", { id: "closenotice", class: "sheet" });
  const done = (command, args) => {
    dialog.close();
    dialog.remove();
    if (command) invoke(command, args).catch(() => {});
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
    gate = await invoke("acceptance_before_close", { locale: null });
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
            invoke("acceptance_accept_for_close", {}).catch(() => {});
            dialog.close();
            dialog.remove();
            resolve();
          },
        }, copy.accept_label),
        el("button", { onclick: () => invoke("quit_app", {}).catch(() => {}) }, copy.decline_label)));
    document.body.append(dialog);
    dialog.showModal();
  });
}

boot(invoke).then((r) => {
  if (r.face === "fatal") return fatal(r.error);
  if (r.face === "app") acceptanceCard().then(() => app(r.state)); else firstRun(r.state);
  refreshFooter();
  setInterval(refreshBanner, 10000);
  setInterval(refreshFooter, 5000);
});
