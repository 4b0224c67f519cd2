// Loads the time-log parser script the way the daemon and the plug-in do:
// the one source file, evaluated as a script, with __parseTimeLog global.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const scriptPath = path.join(__dirname, '../../core-lib/assets/time_log_parser.js');
const source = fs.readFileSync(scriptPath, 'utf8');
const exports_ = new Function(source + '\nreturn { parseTimeLog: __parseTimeLog, parser: __qmTimeLogParser };')();

module.exports = {
  source,
  parseTimeLogJson: exports_.parseTimeLog,
  parser: exports_.parser,
  casesPath: path.join(__dirname, '../fixtures/time_logs/cases.json'),
};
