// Speaking wherever the page takes words: mountHold turns a button into a
// microphone (a click latches, a hold is push-to-talk) whose clip is filed
// with the application and whose words come back into the field.
import { invoke } from "../lib/bridge.js";
import { el } from "../lib/dom.js";
import { fillWords, shellWord as word } from "../lib/words.js";
import { byteSize, meterLevel, recordingType, releaseLatches, takeVerdict } from "./voice_rules.js";

const fill = (text, pairs) => fillWords(text, pairs);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function micGate(name) {
  let inputs = null;
  try {
    inputs = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "audioinput").length;
  } catch (e) {
    inputs = null;
  }
  try {
    const r = await invoke("microphone_report", { webviewInputs: inputs, getusermediaError: name || null });
    if (r && r.message) return r;
  } catch (e) {
    // Counted as undetermined below.
  }
  return { gate: "Undetermined", message: "I could not work out whether the microphone is available.", worth_retrying: true };
}

export function mountHold(opts) {
  const o = opts || {};
  const btn = o.btn;
  const st = { stream: null, recorder: null, chunks: [], held: false, down: false, latched: false, pressAt: 0,
    stopPress: false, asking: false, blockedFor: null, levels: [], startAt: 0, peak: 0, prefetched: false,
    report: { ua: navigator.userAgent, steps: [] } };
  const step = (k, v) => st.report.steps.push({ t: Math.round(performance.now()), k, v });
  const sendReport = () => invoke("mic_probe_report", { report: JSON.stringify(st.report, null, 2) }).catch(() => {});
  const field = o.field || null;
  const placeholder = field ? field.placeholder : "";
  let clock = null;
  let meterFrame = null;
  let lastClip = null;

  const setState = (state, label) => {
    btn.dataset.state = state;
    if (o.label) o.label.textContent = label;
  };
  const note = (text, bad, retry) => {
    if (o.note) {
      o.note.textContent = text || "";
      o.note.classList.toggle("bad", !!bad);
    }
    if (field && !o.note) {
      field.placeholder = text || placeholder;
      field.classList.toggle("ph-bad", !!bad && !!text);
    }
    if (retry && o.note) {
      o.note.append(" ", el("button", { class: "link", title: word("ptt_retry_help", ""), onclick: () => lastClip && handle.send(lastClip, o) },
        word("ptt_retry", "Retry")));
    }
  };
  setState("resting", "hold to speak");

  const stopMeter = () => {
    cancelAnimationFrame(meterFrame);
    clearInterval(clock);
    btn.style.setProperty("--lvl", "0");
    if (o.onListening) o.onListening(false, 0);
  };

  function startMeter(stream) {
    const ctx = new AudioContext();
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 512;
    ctx.createMediaStreamSource(stream).connect(analyser);
    const samples = new Uint8Array(analyser.fftSize);
    let loudest = 0;
    const frame = () => {
      analyser.getByteTimeDomainData(samples);
      let m = 0;
      for (const v of samples) m = Math.max(m, Math.abs(v - 128));
      loudest = Math.max(loudest, m);
      st.peak = Math.max(st.peak, m);
      btn.style.setProperty("--lvl", String(m / 128));
      meterFrame = requestAnimationFrame(frame);
    };
    frame();
    clock = setInterval(() => {
      const level = meterLevel(loudest);
      loudest = 0;
      st.levels = st.levels.concat([level]).slice(-12);
      if (o.onLevel) o.onLevel(level);
      const secs = Math.round((Date.now() - st.startAt) / 1000);
      const text = fill(word("ptt_recording", "Recording {seconds}s — release to stop"), { seconds: secs });
      if (o.label) o.label.textContent = text.split(" — ")[0];
      if (field) note(text);
    }, 60);
  }

  async function acquire() {
    if (st.stream) return st.stream;
    st.stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    for (const t of st.stream.getTracks()) t.addEventListener("ended", () => { st.stream = null; });
    return st.stream;
  }

  async function press(e) {
    if (e) e.preventDefault();
    if (st.latched && st.held) {
      st.stopPress = true;
      return finish();
    }
    if (st.held || st.blockedFor === "no-device") return;
    Object.assign(st, { held: true, down: true, latched: false, pressAt: Date.now(), stopPress: false, peak: 0 });
    note("");
    setState("listening", fill(word("ptt_recording", "Recording {seconds}s — release to stop"), { seconds: 0 }).split(" — ")[0]);
    if (!st.prefetched) {
      st.prefetched = true;
      invoke("voice_model_prefetch", {}).catch(() => {});
    }
    st.asking = true;
    let stream;
    try {
      stream = await acquire();
    } catch (err) {
      st.asking = false;
      Object.assign(st, { held: false, down: false, latched: false });
      stopMeter();
      const gate = await micGate(err && err.name);
      st.blockedFor = err && err.name === "NotFoundError" ? "no-device" : "refused";
      setState("blocked", gate.worth_retrying ? "try again" : "microphone unavailable");
      note(gate.message, true);
      step("refused", err && err.name);
      return sendReport();
    }
    st.asking = false;
    if (!st.held) {
      step("released-during-prompt", true);
      return;
    }
    if (!st.down) st.latched = true;
    try {
      st.chunks = [];
      st.startAt = Date.now();
      startMeter(stream);
      const type = recordingType((t) => MediaRecorder.isTypeSupported(t));
      st.recorder = type ? new MediaRecorder(stream, { mimeType: type }) : new MediaRecorder(stream);
      step("recorder-type", st.recorder.mimeType || type || "");
      st.recorder.ondataavailable = (ev) => { if (ev.data && ev.data.size) st.chunks.push(ev.data); };
      st.recorder.onstop = taken;
      st.recorder.start();
      if (o.onListening) o.onListening(true, st.startAt);
    } catch (err) {
      step("recorder-failed", String(err));
      for (const t of stream.getTracks()) t.stop();
      st.stream = null;
      Object.assign(st, { held: false, down: false, recorder: null });
      stopMeter();
      setState("resting", "hold to speak");
      note(word("notice_nothing_heard", "nothing was recorded"), true);
      sendReport();
    }
  }

  function release() {
    if (st.stopPress) {
      st.stopPress = false;
      return;
    }
    if (!st.held || !st.down) return;
    st.down = false;
    if (st.asking) return;
    if (releaseLatches(st.pressAt, Date.now())) st.latched = true;
    else finish();
  }

  function finish() {
    st.held = false;
    st.down = false;
    st.latched = false;
    stopMeter();
    if (field) note("");
    setState("resting", "hold to speak");
    if (st.recorder && st.recorder.state !== "inactive") st.recorder.stop();
    else sendReport();
  }

  async function taken() {
    const type = (st.recorder && st.recorder.mimeType) || "audio/webm";
    const clip = new Blob(st.chunks, { type });
    const seconds = (Date.now() - st.startAt) / 1000;
    st.recorder = null;
    step("clip", { size: clip.size, type, peak: st.peak });
    lastClip = clip;
    const strict = !!field || !!o.onClipHeld;
    const verdict = takeVerdict({ bytes: clip.size, seconds, peak: st.peak }, strict);
    if (verdict === "empty") note(field ? word("notice_nothing_heard", "") : "nothing was recorded", true, true);
    else if (verdict === "too_quick") note(word("notice_too_quick", "That was too quick to hear anything. Hold it while you talk."), true);
    else if (verdict === "silent") note(word("notice_nothing_heard", "I didn't hear anything. Is the right microphone on?"), true, true);
    else {
      const secs = Math.max(1, Math.round(seconds));
      if (o.onClipHeld) o.onClipHeld(clip, secs);
      else {
        const handed = o.onClipSaved ? o.onClipSaved(clip, secs) === true : false;
        handle.send(clip, handed ? { onTranscript: o.onTranscript, onClipFailed: o.onClipFailed } : {});
      }
    }
    sendReport();
  }

  // Files a clip and waits for its words, as long as that takes.
  async function send(clip, handlers) {
    const h = handlers || {};
    note(word("ptt_transcribing", "Transcribing…"));
    let filed;
    try {
      const bytes = Array.from(new Uint8Array(await clip.arrayBuffer()));
      filed = await invoke("submit_clip", { bytes, mime: clip.type, answersSetup: !!o.answersSetup });
    } catch (e) {
      filed = null;
    }
    if (!filed || !filed.file_path) {
      note(word("notice_transcription_failed", ""), true, true);
      if (h.onClipFailed) h.onClipFailed(false);
      return;
    }
    let waitLine = word("ptt_transcribing", "Transcribing…");
    try {
      const m = await invoke("voice_model_status", {});
      if (!m.ready && m.working) {
        waitLine = m.bytes_present && m.bytes_expected
          ? fill(word("answer_learning_bytes", "learning to read it… {bytes}"), {
            bytes: fill(word("answer_bytes_of", "{present} of {expected}"), { present: byteSize(m.bytes_present), expected: byteSize(m.bytes_expected) }) })
          : word("answer_learning", "learning to read it…");
      }
    } catch (e) {
      // The plain transcribing line stays.
    }
    note(waitLine);
    const started = Date.now();
    for (;;) {
      await sleep(2000);
      let t;
      let v;
      try {
        t = await invoke("clip_transcript", { filePath: filed.file_path });
        v = await invoke("clip_wait_verdict", {
          status: t.audio_status || "", elapsedSecs: Math.floor((Date.now() - started) / 1000), transcriptPresent: t.transcript != null });
      } catch (e) {
        continue;
      }
      if (v.action === "show") {
        note("");
        if (h.onTranscript) h.onTranscript(t.transcript);
        else if (field) {
          field.value = field.value.trim() ? `${field.value} ${t.transcript}` : t.transcript;
          field.dispatchEvent(new Event("input", { bubbles: true }));
        } else note(t.transcript);
        return;
      }
      if (v.action === "stop") {
        const empty = t.audio_status === "done";
        note(o.note ? v.line : word(empty ? "notice_nothing_heard" : "notice_transcription_failed", v.line), true, true);
        if (h.onClipFailed) h.onClipFailed(empty);
        return;
      }
      if (o.note) note(v.line);
      else if (t.stage === "loading_model") note(word("ptt_transcribing_warming_up", "Transcribing (warming up)…"));
      else if (t.progress_percent != null) note(fill(word("ptt_transcribing_percent", "Transcribing {percent}%"), { percent: Math.round(t.progress_percent) }));
      else note(waitLine);
    }
  }

  const handle = {
    toggle: () => (st.held ? finish() : (press(), (st.down = false), (st.latched = true))),
    send,
  };
  btn.addEventListener("pointerdown", (e) => {
    try { btn.setPointerCapture(e.pointerId); } catch (err) { /* nothing to capture */ }
    press(e);
  });
  btn.addEventListener("pointerup", release);
  btn.addEventListener("pointercancel", release);
  window.addEventListener("pointerup", release);
  btn.addEventListener("keydown", (e) => { if ((e.key === " " || e.key === "Enter") && !e.repeat) press(e); });
  btn.addEventListener("keyup", (e) => { if (e.key === " " || e.key === "Enter") release(); });
  btn.addEventListener("contextmenu", (e) => e.preventDefault());
  window.addEventListener("blur", () => { if (st.held && !st.asking) finish(); });
  if (field) field.addEventListener("input", () => { if (!st.held) note(""); });

  const recount = async () => {
    if (st.held || !navigator.mediaDevices) return;
    const inputs = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === "audioinput").length;
    if (inputs && st.blockedFor === "no-device") {
      st.blockedFor = null;
      setState("resting", "hold to speak");
      note("");
    } else if (!inputs && !st.blockedFor) {
      const gate = await micGate(null);
      st.blockedFor = "no-device";
      setState("blocked", gate.worth_retrying ? "try again" : "unavailable");
      note(gate.message, true);
    }
  };
  step("secure", window.isSecureContext);
  step("media-api", !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia));
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    note(word("ptt_no_microphone_api", "This window has no microphone API at all."), true);
    st.blockedFor = "no-device";
    setState("blocked", word("ptt_blocked_no_api", "no microphone API"));
    sendReport();
  } else {
    navigator.mediaDevices.addEventListener("devicechange", recount);
    window.addEventListener("focus", recount);
    recount().catch(() => {}).finally(sendReport);
  }
  if (field && o.focusField !== false) field.focus();
  return handle;
}
