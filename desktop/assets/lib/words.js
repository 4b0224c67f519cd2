// Words and numbers as the screens show them, and the two word lists the
// application hands out, each read once per page.
import { invoke } from "./bridge.js";
import { store } from "./store.js";

// Placeholders "{name}" filled when the name is given, left otherwise.
export function fillWords(text, pairs) {
  return String(text || "").replace(/\{(\w+)\}/g, (m, k) => (k in pairs ? pairs[k] : m));
}

// A count with en-US grouping: 12,345 (a missing number counts as 0).
export function grouped(n) {
  return Number(n || 0).toLocaleString("en-US");
}

// The "shell_words" list in the page's language; {} when it cannot be read
// (and then not asked again).
export async function loadShellWords() {
  if (store.get("shellWords")) return store.get("shellWords");
  let words;
  try {
    words = await invoke("shell_words", { locale: navigator.language || "en" });
  } catch (e) {
    words = {};
  }
  store.set("shellWords", words);
  return words;
}

// The "qm_shell_words" list: the words of Your account and the talk boxes;
// {} while it cannot be read (asked again next time).
export async function loadScreenWords() {
  if (!store.get("screenWords")) {
    try {
      store.set("screenWords", await invoke("qm_shell_words", {}));
    } catch (e) {
      return {};
    }
  }
  return store.get("screenWords");
}

// A word of the "shell_words" list, or `fallback` while the list or the
// word is missing.
export function shellWord(key, fallback) {
  const words = store.get("shellWords");
  return words && typeof words[key] === "string" ? words[key] : fallback;
}
