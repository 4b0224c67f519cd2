// The time-log parser's one-pass reading of plain logs against the full
// processing: logs made of the line shapes it reads (markers at every
// distance, zone lines, comments, the end marker, written pauses and pauses
// from one time to another, merged minutes, several sessions, days when the
// clocks change, entries that carry their date) must get the answer the full processing gives, byte for
// byte, whether it is returned whole or written out in parts. Asking for the
// processor makes the script take the full processing.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { parseTimeLogJson, parser, source } = require('./time_log_parser_load.js');

function random(seed) {
  let state = seed;
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const two = (n) => String(n).padStart(2, '0');
const clock = (ms, short) => {
  const d = new Date(ms);
  return (short ? String(d.getUTCHours()) : two(d.getUTCHours())) + ':' + two(d.getUTCMinutes());
};

// A plain log of a few sessions; `rnd` picks its shapes.
function plainLog(rnd) {
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const out = [];
  if (rnd() < 0.5) out.push('---', 'client: Acme', 'project: Website', 'default_category: Development', '---');
  if (rnd() < 0.3) out.push(pick(['|tz:Europe/Stockholm', '|tz:America/New_York', '|tz:+05:30', '# a note']));
  const days = [Date.UTC(2024, 2, 31), Date.UTC(2024, 9, 27), Date.UTC(2024, 2, 10), Date.UTC(2024, 5, 3)];
  let day = pick(days) + Math.floor(rnd() * 20) * 1800000;
  for (let s = 1 + Math.floor(rnd() * 4); s > 0; s--) {
    for (let i = Math.floor(rnd() * 4); i > 0; i--) {
      out.push(pick(['', '.:: Acme/Website: Development', '.:: Ignored', '.:: Meetings', '.:: Other/Site',
        '|tz:Europe/Stockholm', '|tz:UTC']));
    }
    let t = day;
    const d = new Date(t);
    out.push(`start ${d.toISOString().slice(0, 10)} ${clock(t)}`);
    for (let i = Math.floor(rnd() * 14); i > 0; i--) {
      const r = rnd();
      if (r < 0.5) {
        t += pick([0, 1, 15, 45, 90]) * 60000;
        // Now and then the entry carries its date, at times another day's.
        const shift = rnd() < 0.05 ? pick([1, -1]) : 0;
        const dated = rnd() < 0.3 ? new Date(t + shift * 86400000).toISOString().slice(0, 10) + ' ' : '';
        out.push(`${dated}${clock(t, !dated && rnd() < 0.3)},${pick([' ', ''])}${pick(['worked on it', 'met, talked', 'call - team', ''])}` +
          (rnd() < 0.1 ? ' # aside' : ''));
      } else if (r < 0.6) {
        out.push(pick(['pause 30min', 'paus 1h5min', 'pause 0min']));
        t += 70 * 60000;
      } else if (r < 0.7) {
        const from = t + 5 * 60000;
        t = from + 40 * 60000;
        out.push(`${pick(['pause', 'paus'])} ${clock(from)}->${clock(t)}`);
      } else if (r < 0.85) {
        out.push(pick(['and reviewed the changes', 'fixed 3 bugs.', 'more: 10:00', '# comment', '',
          'ca 11:00 called back', 'see notes: 2024-03-31 10:00', 'call - 9.30 tomorrow']));
      } else {
        out.push(pick(['.:: Ignored', '.:: Meetings', '|tz:America/New_York', '|tz:Europe/Stockholm']));
      }
    }
    out.push(`stop ${clock(t + 30 * 60000)}`);
    day += 86400000;
  }
  if (rnd() < 0.2) out.push('#endts', 'notes 10:00');
  return out.join(rnd() < 0.1 ? '\r\n' : '\n');
}

test('plain logs read in one pass answer as the full processing does', () => {
  const rnd = random(16);
  let onePass = 0;
  let datedOnePass = 0;
  for (let n = 0; n < 300; n++) {
    const log = plainLog(rnd);
    const timezone = ['UTC', 'Europe/Stockholm', 'America/New_York', 'Orlando'][n % 4];
    const options = { timezone, includeTroubleshootingInfo: n % 2 === 0 };
    const answer = parseTimeLogJson(log, JSON.stringify(options));
    if (parser.readPlainLog(log, options, timezone) !== null) {
      onePass++;
      if (/\n\d{4}-\d\d-\d\d \d\d:\d\d,/.test(log)) datedOnePass++;
      // Written out in parts (as the daemon takes it), the answer is the same text.
      const parts = [];
      assert.ok(parser.writePlainLogAnswer(log, options, (part) => parts.push(part)));
      assert.equal(parts.join(''), answer, log);
    }
    assert.equal(answer, parseTimeLogJson(log, JSON.stringify({ ...options, includeProcessor: true })), log);
  }
  // Most of them are plain enough (the others carry a problem, such as a
  // zone line before an entry that then goes back in time).
  assert.ok(onePass > 150, `${onePass} of 300 read in one pass`);
  assert.ok(datedOnePass > 50, `${datedOnePass} logs with dated entries read in one pass`);
});

// The script with a lower cap on a log's time markers, so that logs of more
// markers than the processing allows stay small.
function withMarkerCap(cap) {
  const capped = source.replace('var maxTimeMarkers = 100000;', `var maxTimeMarkers = ${cap};`);
  assert.notEqual(capped, source);
  return new Function(`${capped}\nreturn { parseTimeLogJson: __parseTimeLog, parser: __qmTimeLogParser };`)();
}

test('logs of more time markers than allowed answer as the full processing does', () => {
  const capped = withMarkerCap(10);
  const rnd = random(41);
  const seen = { oneSession: 0, sessions: 0, leftToFullProcessing: 0 };
  for (let n = 0; n < 300; n++) {
    const log = plainLog(rnd);
    const timezone = ['UTC', 'Europe/Stockholm', 'America/New_York'][n % 3];
    const options = { timezone, includeTroubleshootingInfo: n % 2 === 0 };
    const answer = capped.parseTimeLogJson(log, JSON.stringify(options));
    assert.equal(answer, capped.parseTimeLogJson(log, JSON.stringify({ ...options, includeProcessor: true })), log);
    // Among the logs plain enough for one pass, those over the cap.
    if (parser.readPlainLog(log, options, timezone) === null || JSON.parse(answer).metadata.processedLines !== 10) continue;
    const parts = [];
    if (!capped.parser.writePlainLogAnswer(log, options, (part) => parts.push(part))) {
      seen.leftToFullProcessing++;
      continue;
    }
    assert.equal(parts.join(''), answer, log);
    if (JSON.parse(answer).metadata.sessionCount === 1) seen.oneSession++;
    else seen.sessions++;
  }
  // Logs of one session and of several are answered in one pass; a log whose
  // last session holds too many markers as well is left to the full processing.
  assert.ok(seen.oneSession > 10 && seen.sessions > 10 && seen.leftToFullProcessing > 0, JSON.stringify(seen));
});

test('the one-pass reading leaves other logs to the full processing', () => {
  const read = (log) => parser.readPlainLog(log, {}, 'UTC');
  assert.notEqual(read('start 2024-01-15 09:00\n09:30, a\nstop 10:00'), null);
  assert.notEqual(read('start 2024-01-15 09:00\n2024-01-15 09:30, dated\nstop 10:00'), null);
  for (const log of [
    'start 2024-01-15 09:00\n2024-01-15 9:30, dated\nstop 10:00',  // another stamp form
    'start 2024-01-15 09:00\n2024-02-30 09:30, no such day\nstop 10:00',
    'start 2024-01-15 09:00\n09:30, a\n09:10, back in time\nstop 10:00',  // a problem
    '09:30, no start\nstop 10:00',
    'start 2024-01-15 09:00\n09:30, a {!}\nstop 10:00',
    'start 2024-01-15 09:00\npause 09:40 -> 10:00\nstop 11:00',
    '# heading\nstart 2024-01-15 09:00\n09:30, a\nstop 10:00',  // pre-processing drops the line
  ]) {
    assert.equal(read(log), null, log);
  }
});
