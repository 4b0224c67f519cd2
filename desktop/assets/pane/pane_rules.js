// The session pane's decisions, apart from the drawing so that they can be
// tested under Node with a fake bridge: whether its shell shows a prompt,
// its output tail and its link box.

// Whether the pane's shell shows its prompt: its output without terminal
// control sequences ends in a prompt sign ("$", "#" or ">") and blanks.
export function promptShown(tail) {
  const text = String(tail || "")
    .replace(/\x1b\][^\x07\x1b]*(\x07|\x1b\\)/g, "")
    .replace(/\x1b\[[0-?]*[ -\/]*[@-~]/g, "")
    .replace(/[\x00-\x08\x0b-\x1f\x7f]/g, "");
  return /[$#>][ \t]*$/.test(text);
}

// The session pane's output tail: the last 40 chunks.
const TAIL_CHUNKS = 40;
export function tailPush(tail, chunk) {
  const next = tail.concat([String(chunk)]);
  return next.length > TAIL_CHUNKS ? next.slice(next.length - TAIL_CHUNKS) : next;
}

// The link box of the pane: the sign-in link first, else the latest one,
// with the label that says how far it can be trusted; null hides the box.
export function paneLinkView(answer, words) {
  const w = words || {};
  if (!answer) return null;
  if (answer.sign_in) return { url: answer.sign_in, label: w.pane_link_sign_in || "Sign-in link — select it and open it in your browser", signIn: true };
  if (answer.latest) return { url: answer.latest, label: w.pane_link_unvouched || "A link from the session — we cannot vouch for this one", signIn: false };
  return null;
}

// A link activated in the terminal: what pane_link finds in its text, else
// the text itself when it is a secure web link.
export async function activatedLink(invoke, text) {
  let found = null;
  try {
    found = await invoke("pane_link", { tail: text });
  } catch (e) {
    found = null;
  }
  if (found && (found.sign_in || found.latest)) return found;
  return String(text).startsWith("https://") ? { latest: String(text), sign_in: null } : null;
}
