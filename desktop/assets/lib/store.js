// The state the screens share, in one place. Each key is named here with
// what it holds; a screen reads and sets it through get and set, and may
// follow a key to hear of every change.
const state = {
  // The destination on screen (the shell sets it as it draws one).
  destination: null,
  // The piece a round is writing: { period, since, label, writtenAt }, or null.
  writing: null,
  // The year chosen on the year strip; null for all time.
  year: null,
  // The answer of "shell_words" (the words of the cards, the microphone and
  // the pane), once read.
  shellWords: null,
  // The answer of "qm_shell_words" (the words of Your account and the talk
  // boxes), once read.
  screenWords: null,
};
const followers = new Map();

function known(key) {
  if (!Object.prototype.hasOwnProperty.call(state, key)) throw new Error(`the store has no key ${key}`);
  return key;
}

export const store = {
  get(key) {
    return state[known(key)];
  },
  set(key, value) {
    state[known(key)] = value;
    for (const fn of followers.get(key) || []) fn(value);
  },
  follow(key, fn) {
    known(key);
    if (!followers.has(key)) followers.set(key, []);
    followers.get(key).push(fn);
  },
};
