// The page's decisions, kept apart from the drawing so that they can be tested
// under Node with a fake bridge: which face the start shows, what the banner
// and the footer say, and which screens are here yet.
(function (root) {
  "use strict";

  // The screens of the app face. Those without "ready" say "not here yet".
  const SCREENS = [
    { id: "home", label: "Home", ready: true },
    { id: "life", label: "Your life" },
    { id: "people", label: "People" },
    { id: "review", label: "Review" },
    { id: "questions", label: "Questions" },
    { id: "sessions", label: "Sessions" },
    { id: "account", label: "Your account" },
    { id: "reads", label: "What it reads" },
    { id: "processing", label: "Processing", ready: true },
  ];

  // The start: the vault's state decides the face, which is drawn at once.
  // Only a vault of ours gets its daemon started (or adopted), by the app
  // face: the daemon would make any other folder a vault, which is the
  // person's choice on the first-run face.
  async function boot(invoke) {
    try {
      const state = await invoke("stage", {});
      return { face: faceFor(state), state };
    } catch (e) {
      return { face: "fatal", error: String(e) };
    }
  }

  // Starts or adopts the daemon: the new state, or the failure's text.
  async function startDaemon(invoke) {
    try {
      return { state: await invoke("start_daemon", {}), error: null };
    } catch (e) {
      return { state: null, error: String(e) };
    }
  }

  function faceFor(state) {
    if (!state || !state.vault_is_ours) return "firstrun";
    return "app";
  }

  function footerLine(footer) {
    if (!footer) return { state: "checking", text: "Checking…" };
    const port = footer.port == null ? "" : ` · port ${footer.port}`;
    return { state: footer.state, text: footer.label + port };
  }

  function bannerView(banner) {
    if (!banner) return null;
    return {
      level: banner.level,
      title: banner.title,
      detail: banner.detail,
      canRestart: banner.action === "restart",
      canRevealLog: !!banner.reveal_log,
    };
  }

  // A command that no screen has a body for yet is refused with this text.
  function notHereYet(error) {
    return /^Command \S+ not found$/.test(String(error));
  }

  const api = { SCREENS, boot, startDaemon, faceFor, footerLine, bannerView, notHereYet };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else root.QMScreens = api;
})(typeof window !== "undefined" ? window : globalThis);
