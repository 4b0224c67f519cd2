// The time-log parser script under Node: the case table of
// tests/fixtures/time_logs/cases.json (every line kind, keyword, stamp form
// and zone rule, with the exact answers) and the parts of the script that
// the table does not reach.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { parseTimeLogJson, parser, casesPath } = require('./time_log_parser_load.js');

const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8'));

function parse(content, options) {
  return JSON.parse(parseTimeLogJson(content, JSON.stringify(options)));
}

test('case table answers', async (t) => {
  for (const c of cases) {
    await t.test(c.name, () => {
      const answer = parse(c.content, { timezone: c.timezone });
      answer.errors = answer.errors.map((e) => ({ ref: e.ref, message: e.message }));
      assert.deepStrictEqual(answer, c.expected);
    });
  }
});

test('the example log matches its documented answer', () => {
  const example = cases.find((c) => c.name === 'example in UTC');
  const answer = parse(example.content, { timezone: 'UTC', includeTroubleshootingInfo: true });
  assert.equal(answer.status, 'OK');
  assert.equal(answer.entries.length, 6);
  assert.deepStrictEqual(answer.metadata, {
    totalHours: 4.666666666666667, sessionCount: 1, processedLines: 10,
    oldestTimestamp: '2024-01-15T08:00:00.000Z', mostRecentTimestamp: '2024-01-15T16:00:00.000Z',
    leadTimeHours: 8, name: 'start 2024-01-15 09:00',
  });
  assert.deepStrictEqual(answer.entries[0], {
    gmtTimestamp: '2024-01-15 08:45',
    sessionMeta: { session_ref: 'start 2024-01-15 09:00', tzFirst: 'UTC' },
    category: 'Development', client: 'Acme', project: 'Website', date: '2024-01-15',
    dateRaw: '\t2024-01-15 08:45', hours: 0.75, hoursRounded: 0.75,
    lineWithoutDate: ' 45min reviewed the open tickets', text: ' reviewed the open tickets',
    ts: 1705308300, tz: 'UTC',
  });
  assert.equal(answer.entries[4].hours, 1.1666666666666667);
  assert.equal(answer.entries[4].hoursRounded, 1.17);
  assert.deepStrictEqual(answer.troubleshootingInfo, {
    logMetadata: {
      hoursLeadTime: 8, hoursTotal: 4.666666666666667, lastTs: 1705334400,
      name: 'start 2024-01-15 09:00', nonHours: 3.33, startTs: 1705305600,
    },
  });
});

test('failures are answers, not exceptions', () => {
  const empty = parse('', { timezone: 'UTC' });
  assert.deepStrictEqual(empty.errors,
    [{ ref: 'issues-during-initial-parsing', message: 'Empty raw log contents', data: null }]);
  const lone = parse('10:30, x', { timezone: 'UTC' });
  const lines = lone.errors[0].message.split('\n');
  assert.equal(lines[0], 'This line cannot be parsed as a time log entry.');
  assert.equal(lines[lines.length - 3], 'Problem line: "start MISSING?"');
  assert.equal(lines[lines.length - 1],
    '\u{1F4A1} Tip: Time log entries should start with a time or date-time stamp.');
  assert.throws(() => parseTimeLogJson('x', 'not json'), SyntaxError);
  // The processor never reaches the JSON answer.
  assert.equal(parse('start 2024-01-15 09:00\n10:00, a', { includeProcessor: true }).processor,
    undefined);
});

test('stamps are read in the zone in force', () => {
  const reader = new parser.TimeLogParser();
  const table = [
    // zone, text, expected UTC instant, zone in force afterwards
    ['Europe/Stockholm', '2024-01-15 09:00', '2024-01-15T08:00:00.000Z', 'Europe/Stockholm'],
    ['UTC', '2024-01-15T09:30:00+05:30', '2024-01-15T04:00:00.000Z', '+05:30'],
    ['+05', '2024-01-15 10:00', '2024-01-15T05:00:00.000Z', '+05'],
    ['-0530', '2024-01-15 10:00', '2024-01-15T15:30:00.000Z', '-0530'],
    ['Orlando', '2024-07-01 10:00', '2024-07-01T14:00:00.000Z', 'Orlando'],
    ['GMT-6', '2024-07-01 10:00', '2024-07-01T16:00:00.000Z', 'GMT-6'],
    ['US/San Francisco', '2024-01-15 10:00', '2024-01-15T18:00:00.000Z', 'US/San Francisco'],
    ['Europe/Stockholm', '2024-07-01 10:00', '2024-07-01T08:00:00.000Z', 'Europe/Stockholm'],
  ];
  for (const [zone, text, instant, after] of table) {
    reader.lastKnownTimeZone = zone;
    const read = reader.setTsAndDate(text, false);
    assert.equal(new Date(read.ts * 1000).toISOString(), instant, `${zone} ${text}`);
    assert.equal(reader.lastKnownTimeZone, after, `${zone} ${text}`);
  }
  reader.lastKnownTimeZone = 'Mars/Olympus';
  const mars = reader.setTsAndDate('2024-01-15 10:00', false);
  assert.equal(new Date(mars.ts * 1000).toISOString(), '2024-01-15T10:00:00.000Z');
  assert.equal(reader.lastSetTsAndDateErrorClass, 'InvalidDateTimeZoneException');
  assert.equal(reader.lastSetTsAndDateErrorMessage, 'Unknown time zone "Mars/Olympus".');

  const fresh = new parser.TimeLogParser();
  fresh.lastKnownTimeZone = 'UTC';
  assert.equal(fresh.interpretTsAndDate('9:30', 'H:i').ts, 0);
  assert.equal(fresh.lastInterpretTsAndDateErrorMessage,
    "No successful date parsing for '9:30'. Maybe the dateRaw string did not exactly match formatToUse ('Y-m-d H:i')?");
  assert.equal(fresh.interpretTsAndDate('2024-01-15 10:00' + 'x'.repeat(35), 'Y-m-d H:i').ts, 0);
  assert.equal(fresh.lastInterpretTsAndDateErrorMessage,
    'Invalidate strings that are clearly too large to be a timestamp');
  assert.equal(fresh.interpretTsAndDate('1899-05-01 10:00', 'Y-m-d H:i').ts, 0);
  assert.equal(fresh.lastInterpretTsAndDateErrorMessage,
    'Timestamp found was more than 100 years old, not reasonably correct');
  assert.equal(fresh.setTsAndDate('2024-01-15 03:00', false).date, '2024-01-14');
});

test('durations and small readers', () => {
  const durations = [[0, '0min'], [90, '1min'], [2700, '45min'], [5400, '1h30min'],
    [7200, '2h0min'], [86400, '1d0h0min'], [-1800, '-30min'], [-5400, '-30min']];
  for (const [seconds, text] of durations) assert.equal(parser.secondsToDuration(seconds), text);
  assert.equal(parser.durationToMinutes('1d0h0min'), 1440);
  assert.ok(Number.isNaN(parser.durationToMinutes('NaNmin')));
  for (const [line, expected] of [['start 09:00', true], ['paus->13:00', true],
    ['started 09:00', false], ['pauses 10:00', false], ['start09:00', false],
    ['start 09:00 | x', false], ['stop 10:00 # note', true]]) {
    assert.equal(parser.isProbableStartStopLine(line), expected, line);
  }
  assert.deepStrictEqual(parser.parseCategoryTag('Acme/Website: Development', {}),
    { client: 'Acme', project: 'Website', category: 'Development' });
  assert.deepStrictEqual(parser.parseTimeLogFrontmatter('---\nclient: "A"\nproject:\n---\n'),
    { client: 'A' });
  assert.equal(parser.stripFrontmatter('---\nx: 1\n'), '---\nx: 1\n');
});
