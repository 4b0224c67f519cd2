// First run: one question on one screen, answered in the person's words and
// written into the vault's setup card; then the agent engine installed and
// signed in inside the session pane; then the window goes to the app. Every
// word comes from the application's first-run brief.
import { invoke } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { attachSession, paneTail, showPane } from "../pane/session_pane.js";
import { promptShown } from "../pane/pane_rules.js";
import { openReport } from "../report/problem_report.js";
import { mountHold } from "../voice/voice_input.js";
import { clipBars, clipLength, submitPlan, wavFile } from "./first_run_rules.js";

const locale = () => navigator.language || "en";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const tell = (phase) => invoke("first_run_reached", { phase }).catch(() => {});

function stepLog() {
  const box = el("ul", { class: "steplog", role: "log" });
  box.add = (text, kind) => box.append(el("li", { class: kind || "" }, text));
  return box;
}

function reportLine(answer) {
  if (!answer) return null;
  return el("p", { class: "quiet" }, answer.lead, " ",
    el("button", { class: "link", onclick: () => openReport() }, answer.link),
    answer.trailer ? ` ${answer.trailer}` : null);
}

// The engine step: ready already, skippable, or installed and signed in
// in the pane, watched until the engine answers. Ends once.
async function engineStep(host, log) {
  let ended = false;
  let watch = null;
  let finish;
  const over = new Promise((resolve) => { finish = resolve; });
  const end = () => {
    if (ended) return;
    ended = true;
    clearInterval(watch);
    tell("readBack");
    finish();
  };
  const answers = async () => {
    try {
      const check = await invoke("verify_check", { kind: "engine", locale: null });
      return { ok: !!(check.ok || check.skipped), message: check.message };
    } catch (e) {
      return { ok: true };
    }
  };
  let step;
  try {
    step = await invoke("engine_step", { locale: locale() });
  } catch (e) {
    end();
    return over;
  }
  if (step.done) {
    log.add("Checking the engine answers…");
    const check = await answers();
    if (check.ok) {
      log.add("Engine: ready", "ok");
      end();
      return over;
    }
    step = { ...step, kind: "signin", may_skip: false, line: check.message || step.line };
  }
  if (step.may_skip) {
    if (step.line) log.add(step.line, "bad");
    end();
    return over;
  }
  const line = el("p", {}, step.line || "");
  const boxLog = stepLog();
  const go = el("button", { class: "primary" }, step.kind === "install" ? "Install it" : "Sign in");
  const skip = el("button", {}, "Skip for now");
  host.replaceChildren(el("div", { class: "card engine" }, line, el("div", { class: "actions" }, go, skip), boxLog));
  watch = setInterval(async () => {
    let now;
    try {
      now = await invoke("engine_step", { locale: locale() });
    } catch (e) {
      return;
    }
    if (now.done && (await answers()).ok) {
      boxLog.add("Signed in — carrying on.", "ok");
      end();
    } else if (now.line && now.line !== line.textContent && now.kind !== "signin") {
      line.textContent = now.line;
    }
  }, 3000);
  skip.addEventListener("click", () => {
    boxLog.add("Skipped — nothing that needs Claude Code will run until this is done.", "bad");
    setTimeout(end, 1200);
  });
  go.addEventListener("click", async () => {
    go.disabled = true;
    await attachSession("bash", "scratch");
    showPane(boxLog);
    let prompt = false;
    for (let i = 0; i < 40 && !prompt; i++) {
      prompt = promptShown(paneTail());
      if (!prompt) await sleep(500);
    }
    if (!prompt) boxLog.add("The panel did not show a prompt — sending anyway. If nothing happens, type it there yourself.", "bad");
    showPane(boxLog);
    const send = (text) => invoke("session_send_line", { line: text }).catch((e) => boxLog.add(String(e), "bad"));
    if (step.kind === "install" && step.command) {
      boxLog.add(`Running: ${step.command}`, "ok");
      await send(step.command);
    }
    boxLog.add("Signing in to Claude Code — finish it in the browser that opens.", "ok");
    await send(step.login_command || "claude auth login");
    boxLog.add("Watching for the sign-in…");
  });
  return over;
}

// Screen A's microphone: a held-clip control whose takes are kept, shown
// as one clip, played back, and sent as one recording.
function micControl(chrome, field, setState) {
  const takes = [];
  let levels = [];
  let listening = false;
  let settle = null;
  let handle = null;
  let player = null;
  const button = el("button", { class: "mic talk", type: "button", "aria-label": chrome.talk }, "◉");
  const words = el("span", {}, el("strong", {}, chrome.talk), " ", el("span", { class: "quiet" }, chrome.talk_hint));
  const wave = el("span", { class: "wave" });
  const clock = el("span", { class: "clock", hidden: true }, "0:00");
  const status = el("p", { class: "quiet mic-status", role: "status" });
  const bars = el("span", { class: "bars" });
  const length = el("span", { class: "quiet" });
  const play = el("button", { class: "play", type: "button", "aria-label": chrome.play }, "▶");
  const more = el("button", { type: "button" }, `+ ${chrome.add_more || ""}`);
  const again = el("button", { type: "button" }, chrome.record_again);
  const clipArea = el("div", { class: "cliparea", hidden: true },
    el("div", { class: "actions" }, play, bars, length), el("div", { class: "actions" }, more, again),
    el("p", { class: "quiet" }, chrome.clip_note));
  const drawWave = () => wave.replaceChildren(...levels.slice(-14).map((v) => el("i", { style: `height:${4 + Math.round(20 * v)}px` })));
  const drawClip = () => {
    clipArea.hidden = takes.length === 0;
    bars.replaceChildren(...clipBars(takes.flatMap((t) => t.levels)).map((h) => el("i", { style: `height:${h}px` })));
    length.textContent = clipLength(takes.reduce((n, t) => n + t.seconds, 0));
    field.placeholder = takes.length ? chrome.type_more || field.placeholder : chrome.type_placeholder || "";
    setState(takes.length ? "clip" : "ask");
  };
  const stopPlaying = () => {
    if (player) player.pause();
    play.textContent = "▶";
    play.setAttribute("aria-label", chrome.play);
  };

  // Several takes, decoded and laid end to end at 16 kHz mono; one take as
  // it was recorded; null when the web view cannot join them.
  async function joined() {
    if (takes.length === 1) return takes[0].clip;
    try {
      const parts = [];
      for (const t of takes) {
        const decoded = await new AudioContext().decodeAudioData(await t.clip.arrayBuffer());
        const offline = new OfflineAudioContext(1, Math.ceil(decoded.duration * 16000), 16000);
        const source = offline.createBufferSource();
        source.buffer = decoded;
        source.connect(offline.destination);
        source.start();
        parts.push((await offline.startRendering()).getChannelData(0));
      }
      const all = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of parts) { all.set(p, at); at += p.length; }
      return new Blob([wavFile(all)], { type: "audio/wav" });
    } catch (e) {
      return null;
    }
  }

  let pressedOnPlay = false;
  play.addEventListener("pointerdown", () => { pressedOnPlay = true; });
  play.addEventListener("click", async (e) => {
    const fromPointer = e.detail > 0;
    if (fromPointer && !pressedOnPlay) return;
    pressedOnPlay = false;
    if (player && !player.paused) return stopPlaying();
    const clip = (await joined()) || takes[takes.length - 1].clip;
    player = new Audio(URL.createObjectURL(clip));
    player.addEventListener("ended", stopPlaying);
    player.play().catch(() => {});
    play.textContent = "■";
    play.setAttribute("aria-label", chrome.stop);
  });
  again.addEventListener("click", () => {
    stopPlaying();
    takes.length = 0;
    drawClip();
  });
  more.addEventListener("click", () => handle && handle.toggle());

  let ticking = null;
  const options = {
    btn: button, note: status, answersSetup: true, focusField: false,
    onListening: (on, at) => {
      listening = on;
      if (on) {
        words.replaceChildren(el("strong", {}, chrome.listening), " ", el("span", { class: "quiet" }, chrome.listening_hint));
        stopPlaying();
        levels = [];
        drawWave();
        clock.hidden = false;
        clock.textContent = "0:00";
        ticking = setInterval(() => { clock.textContent = clipLength((Date.now() - at) / 1000); }, 250);
        setState("listening");
        settle = null;
      } else {
        words.replaceChildren(el("strong", {}, chrome.talk), " ", el("span", { class: "quiet" }, chrome.talk_hint));
        clearInterval(ticking);
        clock.hidden = true;
        let done;
        const settled = new Promise((r) => { done = r; });
        settle = { settled, done };
        setTimeout(() => done(), 1500);
        if (!takes.length) setState("ask");
      }
    },
    onLevel: (v) => { levels.push(v); drawWave(); },
    onClipHeld: (clip, seconds) => {
      takes.push({ clip, seconds, levels });
      levels = [];
      drawClip();
      if (settle) settle.done();
    },
  };
  const mount = () => {
    handle = mountHold(options);
  };
  return {
    row: el("div", { class: "talkrow" }, button, words, wave, clock),
    status, clipArea, mount,
    listening: () => listening,
    held: () => (takes.length ? { seconds: takes.reduce((n, t) => n + t.seconds, 0) } : null),
    async stopAndSettle() {
      if (handle) handle.toggle();
      await sleep(0);
      if (settle) await settle.settled;
    },
    // The joined takes, or each take in turn when they cannot be joined,
    // their words handed on once.
    async send(handlers) {
      const clip = await joined();
      if (clip) return handle.send(clip, handlers);
      const heard = [];
      for (const t of takes) {
        await new Promise((resolve) => handle.send(t.clip, {
          onTranscript: (text) => { heard.push(text); resolve(); },
          onClipFailed: () => resolve(),
        }));
      }
      if (heard.length && handlers.onTranscript) handlers.onTranscript(heard.join(" "));
      else if (handlers.onClipFailed) handlers.onClipFailed(true);
    },
  };
}

// An answer left waiting on its recording by a quit: it is an answer
// given; the card shows it once the daemon has read it.
async function resume(root, state, brief, done, fatal) {
  tell("setup");
  invoke("start_daemon", {}).catch(() => {});
  const w = brief.words || {};
  const status = el("p", { class: "quiet" }, "Transcribing your recording…");
  const button = el("button", { class: "primary", disabled: true }, w.oneMore || w.starting);
  const log = stepLog();
  const engineBox = el("div", {});
  root.replaceChildren(el("div", { class: "firstscreen" }, el("div", { class: "column" },
    el("h1", { class: "headline" }, brief.headline),
    el("div", { class: "card question" }, el("h2", {}, "Your answer"), status, el("div", { class: "actions" }, button)),
    log, engineBox)));
  let movedOn = false;
  const poll = setInterval(async () => {
    if (!root.isConnected || movedOn) return clearInterval(poll);
    let now;
    try {
      now = await invoke("stage", {});
    } catch (e) {
      return;
    }
    if (now.setup_waits_on_recording) return;
    clearInterval(poll);
    if (now.setup_answer) {
      status.textContent = now.setup_answer;
    } else {
      movedOn = true;
      firstRun(root, now, done, fatal);
    }
  }, 3000);
  await engineStep(engineBox, log);
  if (movedOn) return;
  movedOn = true;
  button.textContent = w.done;
  done(state);
}

// Draws first run into `root`; `done` gets the vault's latest state once it
// is over, `fatal` the text of a failure that leaves nothing to draw.
export async function firstRun(root, state, done, fatal) {
  let brief;
  try {
    brief = await invoke("first_run_brief", { locale: locale() });
  } catch (e) {
    return fatal(`could not read the first-run words: ${e}`);
  }
  document.documentElement.lang = "en";
  if (state.vault_is_ours && state.setup_waits_on_recording) return resume(root, state, brief, done, fatal);

  // Made now, not at the submit: the question is answerable elsewhere and
  // its asked and answered stamps differ. Failures wait for the submit.
  const ready = (async () => {
    if (!state.vault_is_ours) await invoke("create_vault", {});
    await invoke("ask_setup_question", { locale: locale() });
    await invoke("start_daemon", {});
  })();
  ready.catch(() => {});

  let report = null;
  try {
    report = await invoke("first_run_report_line", { phase: "question", locale: "en" });
  } catch (e) {
    report = null;
  }
  const a = brief.screenA || {};
  const chrome = a.chrome || {};
  const w = brief.words || {};
  const win = w.win || {};
  const field = el("textarea", { rows: "3", placeholder: chrome.type_placeholder || "", "aria-label": a.question_title });
  field.hidden = a.takes_typed_answer === false;
  const status = el("p", { class: "quiet", role: "status" });
  const log = stepLog();
  const engineBox = el("div", {});
  const submit = el("button", { class: "primary" }, w.submit);
  let busy = false;
  let finished = false;
  const mic = micControl(chrome, field, (state) => { if (stage) stage.dataset.fsState = state; });
  let stage = null;

  async function press() {
    if (busy || finished) return;
    if (mic.listening()) await mic.stopAndSettle();
    const plan = submitPlan(field.value, mic.held());
    if (!plan.send) {
      status.textContent = chrome.say_something_first || "";
      field.focus();
      return;
    }
    busy = true;
    status.textContent = "";
    log.replaceChildren();
    submit.textContent = w.starting;
    try {
      tell("setup");
      await ready;
      await invoke("start_daemon", {});
      let latest = state;
      if (plan.text) {
        latest = await invoke("answer_setup_question", { text: plan.text, locale: locale() });
        if (!latest.setup_answered) throw "the card is still open after writing the answer";
      }
      if (plan.clip) {
        // The daemon joins the words to the card when it has read them;
        // the card is also answered here as soon as they arrive.
        mic.send({
          onTranscript: async (words) => {
            let text = words;
            try {
              text = await invoke("merged_answer", { existing: plan.text, transcript: words });
            } catch (e) {
              text = words;
            }
            invoke("answer_setup_question", { text, locale: locale() }).catch(() => {});
          },
        });
      }
      submit.textContent = w.oneMore || w.starting;
      await engineStep(engineBox, log);
      finished = true;
      submit.textContent = w.done;
      done(latest);
    } catch (e) {
      log.add(String(e), "bad");
      submit.textContent = win.win_try_again || w.submit;
    } finally {
      busy = false;
    }
  }
  submit.addEventListener("click", press);
  field.addEventListener("input", () => { status.textContent = ""; });
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && e.ctrlKey) {
      e.preventDefault();
      press();
    }
  });

  const steps = ((a.journey || {}).steps || []).map((s, i) => el("li", { class: i === 0 ? "current" : "" },
    el("strong", {}, s.title), el("span", { class: "quiet" }, s.time ? `${s.detail} ${s.time}` : s.detail)));
  stage = el("div", { class: "firstscreen", "data-fs-state": "ask" },
    el("div", { class: "column" },
      brief.compact ? el("p", { class: "compact quiet" }, brief.compact) : null,
      el("h1", { class: "headline" }, brief.headline),
      el("div", { class: "card question" },
        el("h2", {}, a.question_title),
        a.question_sub ? el("p", { class: "quiet" }, a.question_sub) : null,
        mic.row, mic.status, mic.clipArea,
        field,
        el("div", { class: "actions" }, submit, el("span", { class: "quiet" }, "Ctrl+Enter")),
        status),
      el("p", { class: "quiet" }, chrome.example_lead, " ", el("em", {}, w.exampleQuoted)),
      log, engineBox,
      el("footer", { class: "quiet" }, a.responsibility ? el("p", {}, a.responsibility) : null, reportLine(report))),
    el("aside", { class: "journey" }, el("ol", {}, ...steps), a.journey && a.journey.after ? el("p", {}, a.journey.after) : null));
  root.replaceChildren(stage);
  mic.mount();
  tell("question");
  if (!field.hidden) field.focus();
}
