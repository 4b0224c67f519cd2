// Prints, as one JSON array, the parser's raw answer text for every case of
// the case table: the daemon's tests compare them with its own engine's.
'use strict';
const fs = require('node:fs');
const { parseTimeLogJson, casesPath } = require('./time_log_parser_load.js');

const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8'));
process.stdout.write(JSON.stringify(cases.map((c) =>
  parseTimeLogJson(c.content, JSON.stringify({ timezone: c.timezone })))));
