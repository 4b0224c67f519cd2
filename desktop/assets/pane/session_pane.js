// The shell's session pane, shared by every screen: the terminal in which
// the agent engine is installed, signed in to and watched, and the link box
// under it. startPane finds it in the page; the others work on it.
import { invoke, listen } from "../lib/bridge.js";
import { store } from "../lib/store.js";
import { activatedLink, paneLinkView, tailPush } from "./pane_rules.js";

const words = () => store.get("shellWords") || {};
let pane = null;
let cmdLine = null;
let linkBox = null;
let linkLabel = null;
let linkUrl = null;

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

// Finds the pane in the page and opens its terminal (the page's xterm
// script), then follows the session's output.
export function startPane() {
  pane = document.getElementById("pane");
  cmdLine = document.getElementById("panecmd");
  linkBox = document.getElementById("panelink");
  linkLabel = linkBox.querySelector(".label");
  linkUrl = document.getElementById("panelinkurl");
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
    term.onData((data) => invoke("session_write", { data }).catch(() => {}));
    // Over the alternate screen the wheel would become arrow keys sent to the
    // live agent: it scrolls the page instead.
    box.addEventListener("wheel", (e) => {
      if (term.buffer.active.type === "alternate") e.stopPropagation();
    }, { capture: true });
    window.addEventListener("resize", () => {
      paneFit();
      const size = paneSize();
      invoke("session_resize", size).catch(() => {});
    });
  }
  listen("session:data", (chunk) => {
    if (term) term.write(chunk);
    state.tail = tailPush(state.tail, chunk);
    clearTimeout(state.timer);
    state.timer = setTimeout(checkLinks, 250);
  });
  listen("session:exit", () => {
    if (term) term.write("\r\n[session ended]\r\n");
  });
}

export function paneFit() {
  if (fit && !pane.hidden) {
    try {
      fit.fit();
    } catch (e) {
      // A pane without a size yet has nothing to fit to.
    }
  }
}
export function paneSize() {
  return term ? { cols: term.cols, rows: term.rows } : { cols: 80, rows: 24 };
}
export function paneReset() {
  if (term) term.reset();
  state.tail = [];
  state.asked = null;
}
export const paneTail = () => state.tail.join("");


async function checkLinks() {
  const tail = paneTail();
  if (tail === state.asked) return;
  state.asked = tail;
  let answer = null;
  try {
    answer = await invoke("pane_link", { tail });
  } catch (e) {
    answer = null;
  }
  showLink(answer);
}

async function drawLink(text) {
  showLink(await activatedLink(invoke, text));
}

function showLink(answer) {
  const view = paneLinkView(answer, words());
  linkBox.hidden = !view;
  linkLabel.textContent = view ? view.label : "";
  linkUrl.textContent = view ? view.url : "";
}

export function showPane(log) {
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
export async function attachSession(program, workspace) {
  showPane();
  if (state.opened) return paneFit();
  state.opened = true;
  try {
    const multiplexer = await invoke("helper_path", { name: "psmux.exe" });
    const size = paneSize();
    const line = await invoke("session_open", {
      program: multiplexer,
      args: ["new-session", "-A", "-s", "qm", "-x", "80", "-y", "30", program || "claude"],
      cols: size.cols, rows: size.rows, workspace: workspace || "vault",
    });
    header(line, false);
  } catch (e) {
    header(e, true);
  }
}

export async function attachRound(name) {
  showPane();
  paneReset();
  state.opened = true;
  try {
    header(await invoke("qm_pane_attach", { name, ...paneSize() }), false);
  } catch (e) {
    header(e, true);
  }
  paneFit();
  pane.scrollIntoView({ behavior: "smooth", block: "start" });
}
