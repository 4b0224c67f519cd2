// Your account and What it reads. Your account points to What it reads
// and, when the vault has more than one identity, chooses the active one.
// What it reads lists each source and how much of it is read, the folders
// that are read, the month films switch and the trails, which are
// connected, read, paused and removed in place.
import { invoke, notHereYet } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { select } from "../lib/navigation.js";
import { loadScreenWords } from "../lib/words.js";
import {
  connectTrail, identityChoices, sourceDetail, sourceView, sourceYears, trailAction, word as accountWord,
} from "./account_rules.js";


// Your account: the way to What it reads and, with more than one
// identity, the choice of the active one.
export async function accountScreen(view, title) {
  const w = await loadScreenWords();
  const sourcesTitle = w.what_it_reads || "What it reads";
  const chooser = el("div", { class: "chooser" });
  view.replaceChildren(
    el("h2", {}, w.account_title || title),
    el("div", { class: "card" },
      el("h3", {}, sourcesTitle),
      el("p", { class: "quiet" }, w.what_it_reads_body || ""),
      el("button", { onclick: () => select("sources") }, w.what_it_reads_open || sourcesTitle)),
    chooser);
  await drawIdentityChooser(chooser);
}

async function drawIdentityChooser(box, status) {
  let answer;
  try {
    answer = await invoke("qm_identities", {});
  } catch (e) {
    return box.replaceChildren();
  }
  const choice = identityChoices(answer);
  if (!choice) return box.replaceChildren();
  const pick = el("select", {}, ...choice.options.map((o) => el("option", { value: o.id, selected: o.id === choice.active }, o.label)));
  const go = el("button", { class: "primary", disabled: true }, "Switch");
  const line = el("p", { class: "quiet" }, status || "");
  pick.addEventListener("change", () => { go.disabled = pick.value === choice.active; });
  go.addEventListener("click", async () => {
    go.disabled = true;
    line.textContent = "Switching…";
    let said;
    try {
      said = `Done. ${await invoke("qm_identity_switch", { id: pick.value })} is now active.`;
    } catch (e) {
      said = String(e);
    }
    drawIdentityChooser(box, said);
  });
  box.replaceChildren(el("div", { class: "card" }, el("h3", {}, "Active identity"), pick, el("div", { class: "actions" }, go), line));
}

// What it reads: each source and how much of it is read, the folders that
// are read, and the month films switch. Each part says when it failed.
export async function sourcesScreen(view, title) {
  const list = el("div", {});
  const folders = el("div", {});
  const films = el("div", {});
  const trails = el("div", { class: "trails-list" });
  view.replaceChildren(el("h2", {}, title), list, folders, films, trails);
  await Promise.all([drawSources(list), drawMediaFolders(folders), drawFilms(films), drawTrails(trails)]);
}

const failure = (box, e) => box.replaceChildren(el("p", { class: "error" }, notHereYet(e) ? "Not here yet." : String(e)));

async function drawSources(box) {
  let r;
  try {
    r = await invoke("qm_what_it_reads", {});
  } catch (e) {
    return failure(box, e);
  }
  box.replaceChildren(
    el("h3", {}, r.title), el("p", { class: "quiet" }, r.body),
    el("ul", { class: "rules" }, ...(r.sources || []).map((src) => el("li", {},
      el("strong", {}, src.name), el("span", { class: "quiet" }, sourceYears(src.first, src.last)),
      el("span", {}, sourceDetail(src))))));
}

async function drawMediaFolders(box, error) {
  let r;
  try {
    r = await invoke("qm_media_folders", {});
  } catch (e) {
    return failure(box, e);
  }
  const ticked = () => [...box.querySelectorAll("input[type=checkbox]")].filter((c) => c.checked).map((c) => c.value);
  const save = async (paths) => {
    try {
      await invoke("qm_set_media_folders", { folders: paths });
      drawMediaFolders(box);
    } catch (e) {
      drawMediaFolders(box, String(e));
    }
  };
  const add = el("button", {
    onclick: async () => {
      try {
        const picked = await invoke("qm_pick_media_folder", {});
        if (picked) save([...ticked(), picked]);
      } catch (e) {
        drawMediaFolders(box, String(e));
      }
    },
  }, r.add);
  box.replaceChildren(
    el("h3", {}, r.title), el("p", { class: "quiet" }, r.body),
    ...(r.folders || []).map((f) => el("label", { class: "check" },
      el("input", { type: "checkbox", value: f.path, checked: !!f.chosen, onchange: () => save(ticked()) }), f.path)),
    el("div", { class: "actions" }, add),
    error ? el("p", { class: "error" }, error) : "");
}

async function drawFilms(box) {
  let r;
  try {
    r = await invoke("qm_films_setting", { on: null });
  } catch (e) {
    return box.replaceChildren();
  }
  const line = el("p", { class: "error" });
  const toggle = el("input", {
    type: "checkbox", checked: !!r.on,
    onchange: async () => {
      try {
        await invoke("qm_films_setting", { on: toggle.checked });
        line.textContent = "";
      } catch (e) {
        toggle.checked = !toggle.checked;
        line.textContent = String(e);
      }
    },
  });
  box.replaceChildren(el("h3", {}, el("label", { class: "check" }, toggle, r.title)), el("p", { class: "quiet" }, r.body), line);
}

// The trails: every kind of history this computer can read.
const whenText = (at) => {
  const d = new Date(at);
  return isNaN(d) ? String(at) : d.toLocaleString(navigator.language || "en", { dateStyle: "medium", timeStyle: "short" });
};

async function drawTrails(box, note, error) {
  let r;
  try {
    r = await invoke("qm_trails", {});
  } catch (e) {
    return failure(box, e);
  }
  const w = r.words || {};
  const word = (key) => accountWord(w, key);
  const again = (said) => drawTrails(box, said || null, null);
  const failed = (e) => drawTrails(box, null, String(e));
  const rows = (r.trails || []).map((trail) => {
    const name = word(`trail_${trail.kind}_name`);
    const action = trailAction(trail);
    const connect = () => connectTrail(invoke, trail, name, () => consent(w));
    const button = action ? el("button", { onclick: () => connect().then((key) => again(key && word(key)), failed) }, word(action)) : "";
    const sources = (trail.sources || []).map((source) => {
      const v = sourceView(source, w, whenText);
      const buttons = v.actions.map((a) => el("button", {
        class: "link", disabled: !!a.disabled,
        onclick: () => invoke(a.command, a.args).then(() => again(), failed),
      }, a.label));
      return el("li", {}, el("span", { "aria-hidden": "true" }, v.mark), " ", v.line, " ", ...buttons);
    });
    return el("div", { class: "card trail", "data-kind": trail.kind },
      el("div", { class: "trail-head" }, el("strong", {}, name), button),
      trail.connect === "phone" && !(trail.sources || []).length ? el("p", { class: "quiet" }, word("trail_apple_health_iphone_how")) : "",
      el("p", { class: "quiet" }, word(`trail_${trail.kind}_tells`)),
      sources.length ? el("ul", { class: "rules" }, ...sources) : "");
  });
  box.replaceChildren(el("h3", {}, word("trails_title")), el("p", { class: "quiet" }, word("trails_body")), ...rows,
    el("p", { class: "quiet note" }, note || ""), el("p", { class: "error" }, error || ""));
}

function consent(w) {
  const word = (key) => accountWord(w, key);
  return new Promise((resolve) => {
    const dialog = el("dialog", { class: "sheet consent" });
    const done = (yes) => {
      dialog.close();
      dialog.remove();
      resolve(yes);
    };
    dialog.addEventListener("cancel", (e) => { e.preventDefault(); done(false); });
    dialog.append(el("h2", {}, word("trails_title")), el("p", {}, word("trail_consent")),
      el("div", { class: "actions" },
        el("button", { onclick: () => done(false) }, word("trail_cancel")),
        el("button", { class: "primary", onclick: () => done(true) }, word("trail_connect"))));
    document.body.append(dialog);
    dialog.showModal();
  });
}
