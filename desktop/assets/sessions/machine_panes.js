// The Sessions screen's panes of this computer: the general settings (local
// models, photo captions, transcription), the sheet that pulls a model into
// the local model server, and the Obsidian plug-in. Each pane keeps its own
// state across the screen's redraws, so that an unsaved edit survives. Their
// decisions are in machine_rules.js.
import { invoke } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import {
  LANGUAGES, SPEECH_MODELS, agentModels, isDirty, modelControl, obsidianRetryMs, obsidianView, pick, pullView,
} from "./machine_rules.js";
import { sword } from "./sessions_rules.js";

// The general settings pane; `redraw` is called when a check box changes.
export function generalPane() {
  const pane = { saved: null, edits: null, models: null, backend: null, port: null, error: null, box: el("div", { class: "card general" }) };

  pane.load = async (keepEdits) => {
    try {
      const s = await invoke("qm_general_settings", {});
      const before = pane.edits;
      pane.saved = pick(s);
      pane.edits = keepEdits && before ? Object.assign(pick(s), before) : pick(s);
      pane.models = s.models;
      pane.backend = s.backend;
      pane.port = s.ollama_port;
      pane.error = null;
    } catch (e) {
      pane.error = String(e);
    }
    pane.draw();
  };

  const control = (key, label, prompt, models) => {
    const c = modelControl(models, pane.edits[key]);
    const set = (v) => { pane.edits[key] = v; save.disabled = !isDirty(pane.saved, pane.edits); };
    const parts = [el("label", {}, label)];
    if (c.kind === "choice") {
      const choice = el("select", { onchange: () => set(choice.value) },
        ...c.options.map((m) => el("option", { value: m, selected: m === pane.edits[key] }, m)));
      parts.push(choice, el("button", { onclick: () => pullSheet(pane, "") }, "Pull…"));
      if (c.missing) {
        parts.push(el("p", { class: "caution" }, "⚠ ", `Model ${pane.edits[key]} is not installed locally. `,
          el("button", { class: "link", onclick: () => pullSheet(pane, pane.edits[key]) }, "Pull it")));
      }
    } else {
      const field = el("input", { type: "text", placeholder: prompt, value: pane.edits[key] || "", oninput: () => set(field.value) });
      parts.push(field);
      if (c.unreachable) {
        parts.push(el("p", { class: "quiet" }, "Ollama sidecar not reachable — enter a model name to save; the picker will fill in once the daemon starts."));
      }
    }
    return el("div", { class: "field" }, ...parts);
  };

  const save = el("button", {
    class: "primary",
    onclick: async () => {
      save.disabled = true;
      try {
        await invoke("qm_general_save", { values: Object.assign({}, pane.edits) });
        await pane.load(false);
      } catch (e) {
        pane.error = String(e);
        pane.draw();
      }
    },
  }, "Save");

  pane.draw = () => {
    const parts = [];
    if (pane.edits) {
      const e = pane.edits;
      if (pane.backend && pane.backend !== "anthropic") {
        parts.push(el("h4", {}, "Claude Code backend"),
          control("ollama_model", "Ollama model", "e.g. gpt-oss:20b", pane.models == null ? null : agentModels(pane.models, pane.backend)));
      }
      parts.push(el("h4", {}, "Photo captions"), control("vlm_model", "VLM model", "e.g. moondream:1.8b", pane.models));
      const off = !e.transcribe_audio;
      const check = (key, text, disabled) => {
        const box = el("input", { type: "checkbox", checked: !!e[key], disabled,
          onchange: () => { e[key] = box.checked; pane.draw(); } });
        return el("label", { class: "check" }, box, " ", text);
      };
      const select = (key, label, options) => {
        const s = el("select", { disabled: off, onchange: () => { e[key] = s.value; save.disabled = !isDirty(pane.saved, e); } },
          ...options.map(([id, text]) => el("option", { value: id, selected: id === e[key] }, text)));
        return el("div", { class: "field" }, el("label", {}, label), s);
      };
      parts.push(el("h4", {}, "Audio transcription"),
        check("transcribe_audio", "Transcribe voice memos and video soundtracks", false),
        select("whisper_model", "Whisper model", SPEECH_MODELS.map(([id, size]) => [id, `${id} · ${size}`])),
        select("whisper_language", "Whisper language", LANGUAGES),
        check("auto_delete", "Delete source recording after transcription", off));
    }
    if (pane.error) parts.push(el("p", { class: "error" }, "⚠ " + pane.error));
    save.disabled = !pane.edits || !isDirty(pane.saved, pane.edits);
    parts.push(el("div", { class: "actions" }, el("button", { onclick: () => { pane.edits = null; pane.load(false); } }, "Reload from disk"), save));
    pane.box.replaceChildren(...parts);
  };
  pane.draw();
  pane.load(false);
  return pane;
}

// The sheet that pulls a model, followed every 700 ms while it runs.
function pullSheet(general, name) {
  const box = el("dialog", { class: "sheet" });
  const field = el("input", { type: "text", placeholder: "Model name (e.g. moondream:1.8b)", value: name || "" });
  const bar = el("progress", { max: "1", value: "0" });
  const line = el("p", { class: "quiet" });
  const log = el("pre", { class: "log" });
  const error = el("p", { class: "error" });
  const done = el("p", {});
  let timer = null;
  const show = (report) => {
    const v = pullView(report);
    bar.value = v.fraction;
    line.textContent = v.line;
    log.textContent = v.log.join("\n");
    error.textContent = v.error || "";
    done.textContent = v.done || "";
    start.textContent = v.running ? "Pulling…" : "Start";
    start.disabled = field.disabled = v.running;
    return v.running;
  };
  const follow = async () => {
    let report = null;
    try { report = await invoke("qm_ollama_pull_status", {}); } catch (e) { report = null; }
    if (show(report)) timer = setTimeout(follow, 700);
  };
  const start = el("button", {
    class: "primary",
    onclick: async () => {
      error.textContent = "";
      try {
        await invoke("qm_ollama_pull", { name: field.value });
      } catch (e) {
        error.textContent = String(e);
        return;
      }
      clearTimeout(timer);
      follow();
    },
  }, "Start");
  const close = () => {
    clearTimeout(timer);
    box.close();
    box.remove();
    general.load(true);
  };
  box.append(el("h2", {}, "Pull Ollama model"), field, el("div", { class: "actions" }, start),
    el("p", { class: "quiet" }, `The model comes from the local model server on port ${general.port || 21434}. Large models can take minutes over slow connections.`),
    bar, line, log, error, done, el("div", { class: "actions" }, el("button", { onclick: close }, "Close")));
  document.body.append(box);
  box.showModal();
}

// The Obsidian plug-in's pane; `wordsNow` answers the Sessions screen's words.
export function obsidianPane(wordsNow) {
  const pane = { status: null, busy: false, error: null, box: el("div", { class: "card obsidian" }) };
  const ask = async (install) => {
    pane.busy = install;
    pane.error = null;
    pane.draw();
    try {
      pane.status = await invoke("qm_obsidian", { install });
    } catch (e) {
      pane.error = String(e);
    }
    pane.busy = false;
    pane.draw();
    // Nothing known yet: ask again while the pane is on screen.
    clearTimeout(pane.retry);
    const wait = obsidianRetryMs(pane.status, pane.error);
    if (wait) pane.retry = setTimeout(() => { if (pane.box.isConnected) ask(false); }, wait);
  };
  pane.draw = () => {
    const v = obsidianView(pane.status, pane.busy, pane.error);
    const parts = [el("h4", {}, "Plugin status")];
    if (v.checking) parts.push(el("p", { class: "quiet" }, "Checking…"));
    else if (v.unknown) parts.push(el("button", { class: "link", onclick: () => ask(false) }, v.retry));
    else {
      parts.push(el("p", {}, v.state), v.folder ? el("p", { class: "quiet" }, el("code", {}, v.folder)) : null,
        v.bundled ? el("p", { class: "quiet" }, "Bundled version ", v.bundled) : null,
        v.present ? el("p", { class: "quiet" }, "Installed version ", v.present) : null,
        v.update ? el("p", {}, "↑ Update available") : null);
    }
    const words = wordsNow();
    parts.push(el("h4", {}, "Actions"), el("div", { class: "actions" },
      el("button", { class: "primary", disabled: pane.busy, onclick: () => ask(true) }, v.button),
      v.installed ? el("button", {
        onclick: () => invoke("screen_reveal", { path: v.folder }).catch((e) => alert(String(e))),
      }, sword(words, "mcp_reveal")) : null));
    if (v.result) parts.push(el("p", {}, v.result));
    if (pane.error) parts.push(el("p", { class: "error" }, pane.error));
    parts.push(el("h4", {}, "What this enables"), el("ul", {},
      el("li", {}, "A time-tracking parser that turns your time-log files into structured data the app can index."),
      el("li", {}, "A hotkey that inserts a timestamp from any note.")),
    el("p", { class: "quiet" }, "Installing again upgrades the plugin to the version that comes with this build and keeps its settings file (data.json)."));
    pane.box.replaceChildren(...parts.filter(Boolean));
  };
  pane.draw();
  ask(false);
  return pane;
}
