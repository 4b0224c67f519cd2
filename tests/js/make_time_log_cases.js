// Writes tests/fixtures/time_logs/cases.json from cases.src.js: each case's
// text, time zone and the parser's answer without the errors' debug data.
'use strict';
const fs = require('node:fs');
const { parseTimeLogJson, casesPath } = require('./time_log_parser_load.js');
const sources = require('../fixtures/time_logs/cases.src.js');

function withoutErrorData(answer) {
  answer.errors = answer.errors.map((e) => ({ ref: e.ref, message: e.message }));
  return answer;
}

const cases = sources.map(([name, content, timezone]) => ({
  name, content, timezone,
  expected: withoutErrorData(JSON.parse(parseTimeLogJson(content, JSON.stringify({ timezone })))),
}));
fs.writeFileSync(casesPath, JSON.stringify(cases, null, 2) + '\n');
