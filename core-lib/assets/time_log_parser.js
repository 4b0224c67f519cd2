// Quillmere time-log parser.
//
// One ES5.1 script shared by the daemon (run in its embedded engine) and the
// Obsidian plug-in (pasted into main.js), and run by Node for its own tests.
// Its only entry point is the global function __parseTimeLog(content,
// optionsJson), which answers the parse result as JSON text (or writes it in
// parts through __qmWriteAnswer(text) where the host provides that).
//
// Time zones: the daemon's engine provides __qmZoneOffset(name, epochSeconds)
// answering [offsetSecondsEast, validFromEpoch, validUntilEpoch] or null for
// an unknown zone, backed by the system's IANA database; elsewhere the script
// asks the JavaScript runtime's Intl support.

var __qmTimeLogParser = (function () {
  'use strict';

  // ---- small helpers ------------------------------------------------------

  function replaceAll(text, from, to) {
    return text.indexOf(from) === -1 ? text : text.split(from).join(to);
  }

  // Hot loops test a prefix in place, as text.lastIndexOf(prefix, 0) === 0.
  function startsWith(text, prefix) {
    return text.lastIndexOf(prefix, 0) === 0;
  }

  function contains(text, part) {
    return text.indexOf(part) !== -1;
  }

  function pad(n, width) {
    var s = String(Math.abs(n));
    while (s.length < width) s = '0' + s;
    return (n < 0 ? '-' : '') + s;
  }

  function trimChars(text, chars) {
    var from = 0;
    var to = text.length;
    while (from < to && chars.indexOf(text.charAt(from)) !== -1) from++;
    while (to > from && chars.indexOf(text.charAt(to - 1)) !== -1) to--;
    return text.substring(from, to);
  }

  function round2(value) {
    return Math.round(value * 100) / 100;
  }

  // Records here are plain object literals: every enumerable key is their own.
  function copyRecord(record) {
    var out = {};
    for (var key in record) out[key] = record[key];
    return out;
  }

  function makeException(name) {
    function Exception(message, data) {
      this.name = name;
      this.message = message;
      this.data = data;
    }
    Exception.prototype = Object.create(Error.prototype);
    Exception.prototype.constructor = Exception;
    return Exception;
  }

  var InvalidDateTimeZoneException = makeException('InvalidDateTimeZoneException');
  var DateTimeParseException = makeException('DateTimeParseException');
  var TimeLogParsingException = makeException('TimeLogParsingException');

  function TimeSpendingLogProcessingErrorsEncounteredException(message, processedLog) {
    this.name = 'TimeSpendingLogProcessingErrorsEncounteredException';
    this.message = message;
    this.processedTimeSpendingLog = processedLog;
  }
  TimeSpendingLogProcessingErrorsEncounteredException.prototype = Object.create(Error.prototype);

  // ---- time zones -----------------------------------------------------------

  // Lookup tables keyed by outside text have no prototype, so that no name
  // ("constructor", "__proto__") can reach an inherited member.
  function table(entries) {
    var t = Object.create(null);
    for (var key in entries) {
      if (Object.prototype.hasOwnProperty.call(entries, key)) t[key] = entries[key];
    }
    return t;
  }

  var zoneAliases = table({
    'GMT-6': '-06:00',
    'UTC-6': '-06:00',
    'UTC-06': '-06:00',
    'Orlando': 'America/New_York',
    'Las Vegas/GMT-8': '-08:00',
    'Austin/GMT-6': '-06:00',
    'US/San Francisco': 'America/Los_Angeles'
  });

  function interpretTimezoneString(name) {
    var alias = zoneAliases[name];
    var read = alias !== undefined ? alias : name;
    return read === '-06:00' ? 'Etc/GMT+6' : read;
  }

  var fixedOffsetPattern = /^(\+|-)?(\d\d):?(\d\d)?$/;

  // Offset lookups of an IANA zone: [secondsEast, from, until] or null.
  var hostZoneOffset = typeof __qmZoneOffset === 'function' ? __qmZoneOffset : null;
  var intlFormatters = table({});

  function intlFormatter(name) {
    if (intlFormatters[name] !== undefined) return intlFormatters[name];
    var formatter = null;
    try {
      formatter = new Intl.DateTimeFormat('en-US', {
        timeZone: name, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric',
        hour: 'numeric', minute: 'numeric', second: 'numeric'
      });
      // Zone names are case-sensitive, as in the IANA database.
      var resolved = formatter.resolvedOptions().timeZone;
      if (resolved !== name && resolved.toLowerCase() === name.toLowerCase()) formatter = null;
    } catch (e) {
      formatter = null;
    }
    intlFormatters[name] = formatter;
    return formatter;
  }

  var intlOffsets = table({});

  function intlZoneOffset(name, seconds) {
    var formatter = intlFormatter(name);
    if (formatter === null) return null;
    // Transitions fall on whole quarter hours: one answer per quarter.
    var from = Math.floor(seconds / 900) * 900;
    var key = name + '@' + from;
    if (intlOffsets[key] !== undefined) return intlOffsets[key];
    var parts = formatter.formatToParts(new Date(from * 1000));
    var f = {};
    for (var i = 0; i < parts.length; i++) f[parts[i].type] = Number(parts[i].value);
    var wall = Date.UTC(f.year, f.month - 1, f.day, f.hour, f.minute, f.second) / 1000;
    intlOffsets[key] = [wall - from, from, from + 900];
    return intlOffsets[key];
  }

  // Offsets change at most once a day: a day whose two ends agree has one.
  function intlZoneOffsetOfDay(name, seconds) {
    var day = Math.floor(seconds / 86400) * 86400;
    var dayKey = name + '@d' + day;
    if (intlOffsets[dayKey] !== undefined) return intlOffsets[dayKey];
    var start = intlZoneOffset(name, day);
    if (start === null) return null;
    var end = intlZoneOffset(name, day + 86400 - 900);
    if (start[0] !== end[0]) return intlZoneOffset(name, seconds);
    intlOffsets[dayKey] = [start[0], day, day + 86400];
    return intlOffsets[dayKey];
  }

  function lookupZoneOffset(name, seconds) {
    return hostZoneOffset !== null ? hostZoneOffset(name, seconds) : intlZoneOffsetOfDay(name, seconds);
  }

  function DateTimeZone(name) {
    this.name = name;
    this.info = null;
  }

  DateTimeZone.prototype.getName = function () {
    return this.name;
  };

  // Zone data, computed once: a fixed offset, or the IANA zone with the last
  // offset interval it answered.
  DateTimeZone.prototype.getTimeZoneInfo = function () {
    if (this.info !== null) return this.info;
    if (this.name === '') throw new InvalidDateTimeZoneException('Time zone not set');
    var m = fixedOffsetPattern.exec(this.name);
    if (m) {
      var minutes = Number(m[2]) * 60 + (m[3] === undefined ? 0 : Number(m[3]));
      this.info = { fixed: (m[1] === '-' ? -1 : 1) * minutes * 60 };
    } else {
      var first = lookupZoneOffset(this.name, 0);
      if (first === null) {
        throw new InvalidDateTimeZoneException('Unknown time zone "' + this.name + '".');
      }
      this.info = { fixed: null, interval: first };
    }
    return this.info;
  };

  // Seconds east of UTC at an instant.
  DateTimeZone.prototype.offsetAt = function (seconds) {
    var info = this.getTimeZoneInfo();
    if (info.fixed !== null) return info.fixed;
    var iv = info.interval;
    if (!(seconds >= iv[1] && seconds < iv[2])) {
      iv = lookupZoneOffset(this.name, seconds);
      info.interval = iv;
    }
    return iv[0];
  };

  var utcZone = new DateTimeZone('UTC');

  function offsetName(secondsEast) {
    var minutes = Math.abs(secondsEast) / 60;
    return (secondsEast < 0 ? '-' : '+') + pad(Math.floor(minutes / 60), 2) + ':' +
      pad(minutes % 60, 2);
  }

  // ---- date and time --------------------------------------------------------

  function DateTime(seconds, zone) {
    this.seconds = seconds;
    this.zone = zone || utcZone;
  }

  DateTime.createFromUnixTimestamp = function (seconds) {
    return new DateTime(seconds, utcZone);
  };

  DateTime.prototype.getTimestamp = function () {
    return this.seconds;
  };

  DateTime.prototype.getTimezone = function () {
    return this.zone;
  };

  DateTime.prototype.cloneWithAnotherTimezone = function (zone) {
    return new DateTime(this.seconds, zone);
  };

  DateTime.prototype.format = function (pattern) {
    var offset = this.zone === utcZone ? 0 : this.zone.offsetAt(this.seconds);
    var wall = new Date((this.seconds + offset) * 1000);
    var out = '';
    for (var i = 0; i < pattern.length; i++) {
      var c = pattern.charAt(i);
      if (c === '\\') {
        i++;
        out += pattern.charAt(i);
      } else if (c === 'Y') out += pad(wall.getUTCFullYear(), 4);
      else if (c === 'm') out += pad(wall.getUTCMonth() + 1, 2);
      else if (c === 'd') out += pad(wall.getUTCDate(), 2);
      else if (c === 'H') out += pad(wall.getUTCHours(), 2);
      else if (c === 'i') out += pad(wall.getUTCMinutes(), 2);
      else if (c === 's') out += pad(wall.getUTCSeconds(), 2);
      else if (c === 'P') out += offsetName(offset);
      else if (c === 'O') out += replaceAll(offsetName(offset), ':', '');
      else out += c;
    }
    return out;
  };

  function isDigit(c) {
    return c >= '0' && c <= '9';
  }

  var monthDays = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

  function daysInMonth(year, month) {
    var leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
    return month === 2 && leap ? 29 : monthDays[month - 1];
  }

  // Reads the fields of `text` by a pattern with an offset ("P" or "O"):
  // every field at full width; what follows the offset is ignored.
  function readZonedFields(pattern, text) {
    var fields = { Y: 0, m: 1, d: 1, H: 0, i: 0, s: 0, offset: null };
    var at = 0;
    for (var i = 0; i < pattern.length; i++) {
      var c = pattern.charAt(i);
      if (c === '\\') {
        i++;
        if (text.charAt(at) !== pattern.charAt(i)) return null;
        at++;
      } else if (c === 'Y' || c === 'm' || c === 'd' || c === 'H' || c === 'i' || c === 's') {
        var width = c === 'Y' ? 4 : 2;
        var start = at;
        while (at < text.length && at - start < width && isDigit(text.charAt(at))) at++;
        if (at - start !== width) return null;
        fields[c] = Number(text.substring(start, at));
      } else if (c === 'P' || c === 'O') {
        if (text.charAt(at) === 'Z') {
          fields.offset = 0;
          at++;
          continue;
        }
        var m = /^([+-])(\d\d):?(\d\d)/.exec(text.substr(at));
        if (!m) return null;
        fields.offset = (m[1] === '-' ? -1 : 1) * (+m[2] * 3600 + +m[3] * 60);
        at += m[0].length;
      } else {
        if (text.charAt(at) !== c) return null;
        at++;
      }
    }
    return fields;
  }

  // Patterns without an offset, read by one expression per pattern: a year of
  // one to four digits, the other fields of one or two, the pattern's other
  // characters as they stand, then only white space.
  var plainPatterns = table({});

  function plainPattern(pattern) {
    if (plainPatterns[pattern] !== undefined) return plainPatterns[pattern];
    var source = '^';
    var order = [];
    for (var i = 0; i < pattern.length; i++) {
      var c = pattern.charAt(i);
      if (c === '\\') {
        i++;
        source += '\\' + pattern.charAt(i);
      } else if (c === 'Y' || c === 'm' || c === 'd' || c === 'H' || c === 'i' || c === 's') {
        source += c === 'Y' ? '(\\d{1,4})' : '(\\d{1,2})';
        order.push(c);
      } else {
        source += c.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      }
    }
    plainPatterns[pattern] = { regex: new RegExp(source + '\\s*$'), order: order };
    return plainPatterns[pattern];
  }

  function readPlainFields(p, text) {
    var m = p.regex.exec(text);
    if (!m) return null;
    var fields = { Y: 0, m: 1, d: 1, H: 0, i: 0, s: 0, offset: null };
    for (var i = 0; i < p.order.length; i++) fields[p.order[i]] = +m[i + 1];
    return fields;
  }

  // What a pattern holds, worked out once per pattern: an offset field, a
  // literal "Z", and for the others the expression that reads them.
  var patternTraitsByPattern = table({});

  function patternTraits(pattern) {
    var traits = patternTraitsByPattern[pattern];
    if (traits === undefined) {
      var zoned = contains(pattern, 'P') || contains(pattern, 'O');
      var literalZ = contains(pattern, '\\Z');
      traits = { pattern: pattern, zoned: zoned, literalZ: literalZ, carriesZone: zoned || literalZ, plain: zoned ? null : plainPattern(pattern) };
      patternTraitsByPattern[pattern] = traits;
    }
    return traits;
  }

  function wallSeconds(f) {
    return Date.UTC(f.Y, f.m - 1, f.d, f.H, f.i, f.s) / 1000;
  }

  // The instant whose wall time in `zone` is `wall`: the offset is looked up
  // at the wall time read as UTC, then once more at the instant found.
  function instantOfWall(wall, zone) {
    var first = zone.offsetAt(wall);
    var instant = wall - first;
    var second = zone.offsetAt(instant);
    return second === first ? instant : wall - second;
  }

  var zonedParseError = 'DateTime parse error (DateTimeZone.createFromZonedFormat, required to detect the timezone, failed)';
  var plainParseError = 'DateTime parse error';

  // The reading itself: a DateTime, or the parse error's text (readers try
  // one form after another, so a mismatch is an answer, not an exception).
  // A zone that cannot be used still throws InvalidDateTimeZoneException.
  function readByFormat(pattern, text, zone) {
    return readByTraits(patternTraits(pattern), text, zone);
  }

  function readByTraits(traits, text, zone) {
    if (traits.zoned) {
      var zoned = readZonedFields(traits.pattern, text);
      if (zoned === null || zoned.offset === null) return zonedParseError;
      // Fields out of range roll over into the next unit here.
      return new DateTime(wallSeconds(zoned) - zoned.offset,
        new DateTimeZone(offsetName(zoned.offset)));
    }
    if (traits.literalZ) zone = utcZone;
    var f = readPlainFields(traits.plain, text);
    if (f === null || f.m < 1 || f.m > 12 || f.d < 1 || f.d > daysInMonth(f.Y, f.m) ||
      f.H > 23 || f.i > 59 || f.s > 59) {
      return plainParseError;
    }
    zone = zone || utcZone;
    return new DateTime(zone === utcZone ? wallSeconds(f) : instantOfWall(wallSeconds(f), zone), zone);
  }

  DateTime.createFromFormat = function (pattern, text, zone) {
    var read = readByFormat(pattern, text, zone);
    if (typeof read === 'string') throw new DateTimeParseException(read);
    return read;
  };

  // ---- stamp forms ------------------------------------------------------------

  var YMD = '(\\d{4})-\\d+-\\d+';
  var DMY = '[^\\s\\>>]*-.*-(\\d{4})';
  var HIS = '(\\d+:\\d+:\\d+)';
  var HI_APPROX = '(\\d+:([^\\s\\-,:]*|ca|appr))';
  var HDOT_APPROX = '(\\d+\\.([^\\s\\-,:]*|ca|appr))';
  var HI = '(\\d+:[^\\s\\-,:]+)';
  var HDOT = '(\\d+\\.[^\\s\\-,:]+)';
  var ZONE = '((\\+|\\-)?\\d\\d:?\\d\\d)';

  // `needs`: characters every match holds, tested before the pattern.
  function form(approx, pattern, format, dateGroup, timeGroup, zoneGroup, needs, rewrite) {
    return {
      approxMinutes: approx, regex: new RegExp(pattern), format: format, traits: patternTraits(format),
      dateGroup: dateGroup, timeGroup: timeGroup, zoneGroup: zoneGroup, needs: needs,
      rewrite: rewrite || null, foundLog: "Found a supported timestamp ('" + format + "')"
    };
  }

  var stampForms = [
    form(false, YMD + 'T' + HIS + '(Z)', 'Y-m-d\\TH:i:s\\Z', 0, 2, 3, ['-', 'T', 'Z']),
    form(false, YMD + 'T' + HIS + ZONE, 'Y-m-d\\TH:i:sP', 0, 2, 3, ['-', 'T', ':']),
    form(false, YMD + 'T' + HIS + '(\\+UTC)', 'Y-m-d\\TH:i:s\\Z', 0, 2, 3, ['-', 'T', '+UTC'], ['+UTC', 'Z']),
    form(true, YMD + ' \\(' + ZONE + '\\) ' + HI_APPROX, 'Y-m-d \\(O\\) H:i', 0, 4, 2, ['-', '(', ':']),
    form(true, YMD + '\\s' + HI_APPROX, 'Y-m-d H:i', 0, 2, null, ['-', ':']),
    form(true, YMD + ',\\s' + HI_APPROX, 'Y-m-d, H:i', 0, 2, null, ['-', ',', ':']),
    form(true, YMD + '\\s' + HDOT_APPROX, 'Y-m-d H.i', 0, 2, null, ['-', '.']),
    form(true, YMD + ',\\s' + HDOT_APPROX, 'Y-m-d, H.i', 0, 2, null, ['-', ',', '.']),
    form(true, DMY + '\\s' + HI_APPROX, 'd-m-Y H:i', 0, 2, null, ['-', ':']),
    form(false, HI, 'H:i', null, 0, null, [':']),
    form(false, HDOT, 'H.i', null, 0, null, ['.'])
  ];

  function mayMatch(f, text) {
    for (var i = 0; i < f.needs.length; i++) {
      if (text.indexOf(f.needs[i]) === -1) return false;
    }
    return true;
  }

  function supportedTimestampFormats() {
    return stampForms;
  }

  function tokens() {
    return {
      'start': ['start'],
      'start-stop': ['start', 'stop'],
      'pause': ['pause', 'paus'],
      'approx': ['ca', 'appr']
    };
  }

  var startStopWords = ['start', 'stop'];
  var pauseWords = ['pause', 'paus'];

  function withoutComment(line) {
    var hash = line.indexOf('#');
    return hash === -1 ? line : line.substr(0, hash);
  }

  function beginsWithWord(line, words) {
    for (var i = 0; i < words.length; i++) {
      var w = words[i];
      if (line.lastIndexOf(w, 0) === 0) {
        var after = line.substr(w.length, 2);
        if (after.charAt(0) === ' ' || after === '->') return w;
      }
    }
    return null;
  }

  function isProbableStartStopLine(line) {
    var l = line.trim();
    var hash = l.indexOf('#');
    if (hash !== -1) l = l.substr(0, hash);
    l = l.trim();
    // Every word of both lists begins with "p" or "s".
    var c = l.charAt(0);
    if (c !== 's' && c !== 'p') return false;
    if (l.indexOf('_start') !== -1 || l.indexOf('_pause') !== -1 || l.indexOf(' | ') !== -1) return false;
    return beginsWithWord(l, startStopWords) !== null || beginsWithWord(l, pauseWords) !== null;
  }

  // "pause" or "paus" at the beginning of the line, else null.
  function pauseWordAtStart(line) {
    if (line.lastIndexOf('paus', 0) !== 0) return null;
    return line.lastIndexOf('pause', 0) === 0 ? 'pause' : 'paus';
  }

  // ---- durations --------------------------------------------------------------

  function secondsToDuration(seconds) {
    var weeks = seconds / (3600 * 24) / 7;
    var days = (seconds / (3600 * 24)) % 7;
    var hours = (seconds / 3600) % 24;
    var out = '';
    if (weeks >= 1) out += Math.floor(weeks) + 'w';
    if (days >= 1 || out !== '') out += Math.floor(days) + 'd';
    if (hours >= 1 || out !== '') out += Math.floor(hours) + 'h';
    return out + Math.floor((seconds / 60) % 60) + 'min';
  }

  var durationPattern = /^(?:(-?\d+)w)?(?:(-?\d+)d)?(?:(-?\d+)h)?(?:(-?\d+)min)?$/;

  function durationToMinutes(text) {
    var m = durationPattern.exec(text);
    if (!m) return NaN;
    return (m[1] === undefined ? 0 : +m[1]) * 7 * 24 * 60 + (m[2] === undefined ? 0 : +m[2]) * 24 * 60 +
      (m[3] === undefined ? 0 : +m[3]) * 60 + (m[4] === undefined ? 0 : +m[4]);
  }

  // "Y-m-d" of a day since 1970, by civil calendar arithmetic; kept per day.
  var dayTexts = table({});

  function dayText(days) {
    var text = dayTexts[days];
    if (text !== undefined) return text;
    var z = days + 719468;
    var era = Math.floor(z / 146097);
    var doe = z - era * 146097;
    var yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
    var doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
    var mp = Math.floor((5 * doy + 2) / 153);
    var d = doy - Math.floor((153 * mp + 2) / 5) + 1;
    var m = mp < 10 ? mp + 3 : mp - 9;
    var y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    text = pad(y, 4) + '-' + pad(m, 2) + '-' + pad(d, 2);
    dayTexts[days] = text;
    return text;
  }

  var twoDigits = [];
  for (var n = 0; n < 60; n++) twoDigits.push(pad(n, 2));

  // "Y-m-d", "Y-m-d H:i" or "Y-m-d H:i:s" of an instant in UTC.
  function utcText(seconds, pattern) {
    var days = Math.floor(seconds / 86400);
    var date = dayTexts[days];
    if (date === undefined) date = dayText(days);
    if (pattern === 'Y-m-d') return date;
    var rest = Math.floor(seconds - days * 86400);
    var text = date + ' ' + twoDigits[Math.floor(rest / 3600)] + ':' + twoDigits[Math.floor(rest / 60) % 60];
    return pattern === 'Y-m-d H:i' ? text : text + ':' + twoDigits[rest % 60];
  }

  // ---- the stamp reader -------------------------------------------------------

  // Readings made during one parse, reused when the same text is read again
  // in the same reader state (a log with several sessions reads every
  // session's lines twice, and the report reads back what was written). A
  // reading depends only on its text and the reader's fields, so the key
  // holds every field the reading may leave unchanged, and a hit restores
  // all of them. Set for the duration of one parseTimeLog call, and only
  // when no text of the parse can hold a line break: key parts are joined
  // by one (log lines are split at them; the options' zone is checked).
  var readings = null;

  function readerStateKey(r) {
    return r.lastKnownDate + '\n' + r.lastKnownTimeZone + '\n' + r.lastUsedTimeZone + '\n' +
      r.lastSetTsAndDateErrorClass + '\n' + r.lastSetTsAndDateErrorMessage + '\n' +
      r.lastInterpretTsAndDateErrorMessage + '\n' + r.lastParseLogCommentErrorMessage + '\n';
  }

  function rememberReading(key, reader, value) {
    readings[key] = {
      value: value,
      lastKnownDate: reader.lastKnownDate,
      lastKnownTimeZone: reader.lastKnownTimeZone,
      lastUsedTimeZone: reader.lastUsedTimeZone,
      lastSetTsAndDateErrorClass: reader.lastSetTsAndDateErrorClass,
      lastSetTsAndDateErrorMessage: reader.lastSetTsAndDateErrorMessage,
      lastInterpretTsAndDateErrorMessage: reader.lastInterpretTsAndDateErrorMessage,
      lastParseLogCommentErrorMessage: reader.lastParseLogCommentErrorMessage
    };
    return value;
  }

  function recallReading(key, reader) {
    var hit = readings[key];
    if (hit === undefined) return undefined;
    reader.lastKnownDate = hit.lastKnownDate;
    reader.lastKnownTimeZone = hit.lastKnownTimeZone;
    reader.lastUsedTimeZone = hit.lastUsedTimeZone;
    reader.lastSetTsAndDateErrorClass = hit.lastSetTsAndDateErrorClass;
    reader.lastSetTsAndDateErrorMessage = hit.lastSetTsAndDateErrorMessage;
    reader.lastInterpretTsAndDateErrorMessage = hit.lastInterpretTsAndDateErrorMessage;
    reader.lastParseLogCommentErrorMessage = hit.lastParseLogCommentErrorMessage;
    return hit.value;
  }

  function TimeLogParser() {
    this.lastKnownDate = '';
    this.lastKnownTimeZone = '';
    this.lastUsedTimeZone = '';
    this.lastSetTsAndDateErrorClass = '';
    this.lastSetTsAndDateErrorMessage = '';
    this.lastInterpretTsAndDateErrorMessage = '';
    this.lastParseLogCommentErrorMessage = '';
  }

  // Zone data is looked up once per zone name and shared by every reader.
  var zonesByName = table({});

  TimeLogParser.prototype.zone = function (name) {
    var zone = zonesByName[name];
    if (zone === undefined) {
      zone = name === 'UTC' ? utcZone : new DateTimeZone(name);
      zonesByName[name] = zone;
    }
    return zone;
  };

  TimeLogParser.prototype.detectTimeStamp = function (text) {
    var record = {
      log: [],
      lastKnownsBeforeDetectTimeStamp: {
        lastKnownDate: this.lastKnownDate,
        lastKnownTimeZone: this.lastKnownTimeZone,
        lastUsedTimeZone: this.lastUsedTimeZone
      },
      dateRawFormat: false, dateRaw: false, timeRaw: false, timeZoneRaw: false
    };
    var found = readings !== null ? readings['d' + text] : undefined;
    if (found === undefined) {
      found = findStamp(text);
      if (readings !== null) readings['d' + text] = found;
    }
    if (found === null) {
      record.log.push('Did not find a supported timestamp');
      return record;
    }
    record.dateRawFormat = found.form.format;
    record.log.push(found.form.foundLog);
    record.dateRaw = found.dateRaw;
    record.timeRaw = found.timeRaw;
    record.timeZoneRaw = found.timeZoneRaw;
    return record;
  };

  // The first stamp form found in a text, with its parts; null when none.
  function findStamp(text) {
    // Nine of the forms hold a date, and every date holds a "-".
    var first = text.indexOf('-') === -1 ? 9 : 0;
    for (var i = first; i < stampForms.length; i++) {
      var f = stampForms[i];
      if (!mayMatch(f, text)) continue;
      var m = f.regex.exec(text);
      if (!m) continue;
      return {
        form: f,
        dateRaw: m[f.dateGroup !== null ? f.dateGroup : f.timeGroup],
        timeRaw: m[f.timeGroup],
        timeZoneRaw: f.zoneGroup !== null ? m[f.zoneGroup] : false
      };
    }
    return null;
  }

  var anyDigit = /\d/;

  // A stamp or duration without its words of approximation ("ca", "appr").
  function withoutApproximation(text) {
    return replaceAll(replaceAll(text, 'ca', ''), 'appr', '');
  }

  TimeLogParser.prototype.interpretTsAndDate = function (dateRaw, formatToUse) {
    if (readings === null || (formatToUse !== false && typeof formatToUse !== 'string') ||
      (dateRaw !== false && typeof dateRaw !== 'string')) {
      return this.interpretTsAndDateOnce(dateRaw, formatToUse);
    }
    var key = 'i' + readerStateKey(this) + (formatToUse === false ? '\n' : 's' + formatToUse + '\n') +
      (dateRaw === false ? '' : 's' + dateRaw);
    var known = recallReading(key, this);
    if (known !== undefined) return known;
    return rememberReading(key, this, this.interpretTsAndDateOnce(dateRaw, formatToUse));
  };

  TimeLogParser.prototype.interpretTsAndDateOnce = function (dateRaw, formatToUse) {
    this.lastInterpretTsAndDateErrorMessage = '';
    var none = { ts: 0 };
    if (dateRaw === false) {
      this.lastInterpretTsAndDateErrorMessage = 'Found no timestamp to parse';
      return none;
    }
    if (dateRaw.length > 50) {
      this.lastInterpretTsAndDateErrorMessage = 'Invalidate strings that are clearly too large to be a timestamp';
      return none;
    }
    if (!anyDigit.test(dateRaw)) {
      this.lastInterpretTsAndDateErrorMessage = 'Invalidate strings that do not contain numbers, since they can not be a timestamp';
      return none;
    }
    if (dateRaw.length < 8) {
      dateRaw = this.lastKnownDate + ' ' + dateRaw;
      if (formatToUse) formatToUse = 'Y-m-d ' + formatToUse;
    }
    return this.setTsAndDate(withoutApproximation(dateRaw).trim(), formatToUse);
  };

  // Tries the stamp forms in order in one zone; the first that reads wins.
  // Every form opens with a number: a text that does not is read by none.
  TimeLogParser.prototype.readByForms = function (text, formatToUse, zone) {
    if (!isDigit(text.charAt(0))) return null;
    for (var i = 0; i < stampForms.length; i++) {
      var f = stampForms[i];
      if (formatToUse && f.format !== formatToUse) continue;
      var candidate = f.rewrite ? replaceAll(text, f.rewrite[0], f.rewrite[1]) : text;
      var read = readByTraits(f.traits, candidate, zone);
      if (typeof read !== 'string') return { datetime: read, form: f };
    }
    return null;
  };

  TimeLogParser.prototype.setTsAndDate = function (dateRaw, formatToUse) {
    this.lastSetTsAndDateErrorClass = '';
    this.lastSetTsAndDateErrorMessage = '';
    var text = dateRaw;
    if (text.indexOf('maj') !== -1) text = text.split('maj').join('may');
    if (text.indexOf('okt') !== -1) text = text.split('okt').join('oct');
    text = text.trim();
    var zone = this.zone(interpretTimezoneString(this.lastKnownTimeZone));
    var read;
    var zoneFailed = false;
    try {
      read = this.readByForms(text, formatToUse, zone);
    } catch (e) {
      if (!(e instanceof InvalidDateTimeZoneException)) throw e;
      read = this.readByForms(text, formatToUse, utcZone);
      this.lastSetTsAndDateErrorClass = 'InvalidDateTimeZoneException';
      this.lastSetTsAndDateErrorMessage = e.message;
      this.lastUsedTimeZone = 'UTC';
      zoneFailed = true;
    }
    if (read !== null && !zoneFailed) this.lastUsedTimeZone = read.datetime.zone.name;
    if (read === null || read.datetime.seconds === 0) {
      this.lastInterpretTsAndDateErrorMessage = "No successful date parsing for '" + text +
        "'. Maybe the dateRaw string did not exactly match formatToUse ('" + (formatToUse || '') + "')?";
      return { ts: 0 };
    }
    var dt = read.datetime;
    var ts = dt.seconds;
    if (ts < Date.now() / 1000 - 3153600000) {
      this.lastInterpretTsAndDateErrorMessage = 'Timestamp found was more than 100 years old, not reasonably correct';
      return { ts: 0 };
    }
    var zoneOfRead = dt.zone;
    this.lastKnownDate = utcText(ts + (zoneOfRead === utcZone ? 0 : zoneOfRead.offsetAt(ts)), 'Y-m-d');
    if (read.form.traits.carriesZone && !zoneFailed) this.lastKnownTimeZone = zoneOfRead.name;
    return { ts: ts, date: utcText(ts - 360 * 60, 'Y-m-d'), datetime: dt };
  };

  function firstRunWithoutSeparators(text) {
    var m = /[\d.,]+/.exec(text);
    return m ? m[0].replace(/[.,]/g, '') : '';
  }

  var anyDigitPeriodOrComma = /[\d.,]/;

  TimeLogParser.prototype.judgeCandidate = function (candidate, rest) {
    this.lastInterpretTsAndDateErrorMessage = '';
    this.lastParseLogCommentErrorMessage = '';
    this.lastSetTsAndDateErrorClass = '';
    this.lastSetTsAndDateErrorMessage = '';
    var result = {
      date: undefined, dateRaw: candidate, datetime: null, lineWithoutDate: rest,
      notTheFirstRowOfALogComment: true, parseLogCommentDetectTimeStampMetadata: null, ts: 0
    };
    if (!anyDigitPeriodOrComma.test(candidate)) {
      this.lastParseLogCommentErrorMessage = 'Invalidate lines without any number or comma or period at all';
      return result;
    }
    if (rest.trim() === '' &&
      firstRunWithoutSeparators(candidate) === candidate.trim().replace(/[.,]/g, '')) {
      this.lastParseLogCommentErrorMessage = 'Invalidate pure numbers (including those with fractional parts) if there is no comment on the other side - probably not a real log comment';
      return result;
    }
    var detected = this.detectTimeStamp(candidate);
    // The whole log comment's reading is kept (parseLogComment): not this part of it.
    var read = this.interpretTsAndDateOnce(candidate, detected.dateRawFormat);
    result.parseLogCommentDetectTimeStampMetadata = detected;
    if (read.date !== undefined) {
      result.date = read.date;
      result.datetime = read.datetime;
      result.ts = read.ts;
      result.notTheFirstRowOfALogComment = false;
    }
    return result;
  };

  var logCommentSeparators = [',', ' -', ': '];

  TimeLogParser.prototype.parseLogComment = function (line) {
    if (readings === null) return this.parseLogCommentOnce(line);
    // Every try starts by clearing the error texts: only the last knowns count.
    var key = 'c' + this.lastKnownDate + '\n' + this.lastKnownTimeZone + '\n' + this.lastUsedTimeZone + '\n' + line;
    var known = recallReading(key, this);
    if (known !== undefined) return known;
    return rememberReading(key, this, this.parseLogCommentOnce(line));
  };

  TimeLogParser.prototype.parseLogCommentOnce = function (line) {
    var result = null;
    for (var i = 0; i < logCommentSeparators.length; i++) {
      var sep = logCommentSeparators[i];
      // Without the separator a try judges the whole line again, as the one
      // before it did, with the same outcome.
      if (result !== null && line.indexOf(sep) === -1 && result.dateRaw === line) continue;
      // The candidate ends at the separator's first occurrence, else at its second.
      var first = line.indexOf(sep);
      result = first === -1 ? this.judgeCandidate(line, '')
        : this.judgeCandidate(line.substr(0, first), line.substr(first + sep.length));
      var second = first === -1 ? -1 : line.indexOf(sep, first + sep.length);
      if (result.notTheFirstRowOfALogComment && second !== -1) {
        result = this.judgeCandidate(line.substr(0, second), line.substr(second + sep.length));
      }
      if (!result.notTheFirstRowOfALogComment) return result;
    }
    return result;
  };

  TimeLogParser.prototype.durationFromLast = function (ts, rowsHandled, rows) {
    if (rowsHandled === 0 || rows[rowsHandled - 1].ts === 0) return 0;
    return ts - rows[rowsHandled - 1].ts;
  };

  // ---- front matter and category tags ------------------------------------------

  // The front matter's lines, from the log's lines when they are at hand.
  function frontmatterBlock(content, contentLines) {
    var lines = contentLines || content.split('\n');
    if (lines[0].trim() !== '---') return null;
    for (var i = 1; i < lines.length; i++) {
      if (lines[i].trim() === '---') return { lines: lines, end: i };
    }
    return null;
  }

  function parseTimeLogFrontmatter(content) {
    return parseTimeLogFrontmatterBlock(frontmatterBlock(content));
  }

  function parseTimeLogFrontmatterBlock(block) {
    var out = {};
    if (block === null) return out;
    for (var i = 1; i < block.end; i++) {
      var line = block.lines[i];
      var colon = line.indexOf(':');
      if (colon === -1) continue;
      var key = line.substr(0, colon).trim();
      var value = line.substr(colon + 1).trim();
      if (value.length >= 2) {
        var q = value.charAt(0);
        if ((q === '"' || q === "'") && value.charAt(value.length - 1) === q) {
          value = value.substr(1, value.length - 2);
        }
      }
      if (value !== '' && (key === 'client' || key === 'project' || key === 'default_category')) {
        out[key] = value;
      }
    }
    return out;
  }

  function stripFrontmatter(content) {
    var block = frontmatterBlock(content);
    return block === null ? content : block.lines.slice(block.end + 1).join('\n');
  }

  function nonEmpty(text) {
    return text === '' ? undefined : text;
  }

  function parseCategoryTag(tag, defaults) {
    var slash = tag.indexOf('/');
    var colon = tag.indexOf(':');
    var out = {};
    if (slash !== -1 && colon !== -1 && slash < colon) {
      var afterSlash = tag.substring(slash + 1, colon);
      var second = afterSlash.indexOf('/');
      out.client = nonEmpty(tag.substr(0, slash).trim());
      out.project = nonEmpty((second === -1 ? afterSlash : afterSlash.substr(0, second)).trim());
      out.category = nonEmpty(tag.substr(colon + 1).trim()) || defaults.default_category;
    } else if (slash !== -1) {
      var rest = tag.substr(slash + 1);
      var next = rest.indexOf('/');
      out.client = nonEmpty(tag.substr(0, slash).trim());
      out.project = nonEmpty((next === -1 ? rest : rest.substr(0, next)).trim());
      out.category = defaults.default_category;
    } else {
      out.client = defaults.client;
      out.project = defaults.project;
      out.category = nonEmpty(tag);
    }
    return out;
  }

  // ---- the processor ---------------------------------------------------------------

  function splitLines(text) {
    return replaceAll(replaceAll(replaceAll(text, '\u00a0', ' '), '\r\n', '\n'), '\r', '\n').split('\n');
  }

  var maxTimeMarkers = 100000;
  var tooManyMarkersMessage = 'Time log exceeds maximum allowed size';
  var durationOpening = /^(ca|appr)? ?((\d+)h)?(\d+)min/;
  var hoursOpening = /^(ca|appr)? ?(\d+)h/;

  function TimeLogProcessor() {
    this.tzFirst = '';
    this.frontmatter = {};
    this.contents = '';
    this.preProcessedContents = '';
    this.contentsWithTimeMarkers = '';
    this.timeLogParser = new TimeLogParser();
    this.rowsWithTimeMarkers = [];
    this.rowsWithTimeMarkersHandled = 0;
    this.sessionStarts = [];
    this.entriesClampedToSessionStart = [];
    this.notParsedAddTimeMarkersParsePreProcessedContents = [];
    this.notParsedAddTimeMarkersGenerateStructuredTimeMarkedOutput = [];
    this.notParsedTimeReport = [];
    this.preProcessedSourceLines = [];
    this.timeReportSourceComments = [];
    this.timeReportData = {};
    this.sessions = [];
    // Lines that continue the last marker, not yet joined to its line (see
    // continueLastMarker); null when there are none.
    this.lastMarkerContinuations = null;
  }

  TimeLogProcessor.prototype.addTimeMarkers = function () {
    this.timeLogParser.lastKnownTimeZone = this.tzFirst;
    this.preProcessContents();
    this.parsePreProcessedContents(this.preProcessedContents);
    this.contentsWithTimeMarkers = this.generateStructuredTimeMarkedOutput(this.rowsWithTimeMarkers);
  };

  TimeLogProcessor.prototype.preProcessContents = function () {
    var result = this.getPreProcessedContents(this.tzFirst, this.contents);
    this.preProcessedContents = result.text;
    this.preProcessedSourceLines = result.sourceLines;
  };

  // The rewritten log: end marker applied, written pauses split, missing
  // session starts supplied. Answers the text and each line's source line.
  TimeLogProcessor.prototype.getPreProcessedContents = function (tzFirst, contents) {
    var reader = this.timeLogParser;
    reader.lastKnownTimeZone = tzFirst;
    var lines = splitLines(contents);
    // The lines after the pause split, with their source lines.
    var split = [];
    var splitSources = [];
    var i, line, word;
    for (i = 0; i < lines.length; i++) {
      line = lines[i].trim();
      if (line === '#endts') break;
      var source = i + 1;
      word = line.charAt(0) === 'p' ? pauseWordAtStart(line) : null;
      if (word !== null && startsWith(line, word + ' ->')) {
        line = replaceAll(line, word + ' ->', word + '->');
      }
      if (word !== null && contains(line, '->')) {
        var arrows = line.split('->');
        var x = arrows[0].trim();
        x = replaceAll(replaceAll(replaceAll(replaceAll(x, 'pause', ''), 'paus', ''), 'ca', ''), 'appr', '');
        if (x.length > 1 && !contains(x, 'min')) {
          var detected = reader.detectTimeStamp(x);
          if (detected.dateRaw !== false && String(detected.dateRaw).trim() !== '') {
            split.push(x + ', <just before ' + word + '>', word + '->' + arrows[1]);
            splitSources.push(source, source);
            continue;
          }
        }
      }
      split.push(line);
      splitSources.push(source);
    }

    var text = [];
    var sourceLines = [];
    var startNeeded = true;
    for (i = 0; i < split.length; i++) {
      line = split[i].trim();
      var src = splitSources[i];
      if (line === '') {
        text.push('');
        sourceLines.push(src);
        continue;
      }
      if (line.lastIndexOf('start', 0) === 0) {
        startNeeded = false;
      } else if (startNeeded) {
        var parsed = reader.parseLogComment(line);
        var m = null;
        if (!parsed.notTheFirstRowOfALogComment) {
          m = durationOpening.exec(parsed.lineWithoutDate);
          if (m) {
            m = { approx: m[1], hours: m[3], minutes: m[4] };
          } else {
            m = hoursOpening.exec(parsed.lineWithoutDate);
            if (m) m = { approx: m[1], hours: m[2], minutes: undefined };
          }
        }
        if (m) {
          var minutes = Number(m.hours || 0) * 60 + Number(m.minutes || 0);
          var dt = parsed.datetime;
          var opened = new DateTime(dt.getTimestamp() - minutes * 60, dt.getTimezone());
          text.push('start ' + opened.format('Y-m-d H:i') + (m.approx || ''), '', line);
          sourceLines.push(src, src, src);
          startNeeded = false;
          continue;
        }
        if (startsWith(line, '#')) continue;
        if (startsWith(line, '|tz:') || startsWith(line, '.::')) {
          text.push(line);
          sourceLines.push(src);
          continue;
        }
        text.push('start MISSING?');
        sourceLines.push(src);
        startNeeded = false;
      }
      if (line === 'pause->' || line === 'paus->') startNeeded = true;
      text.push(line);
      sourceLines.push(src);
    }
    return { text: text.join('\n'), sourceLines: sourceLines };
  };

  TimeLogProcessor.prototype.lastMarker = function () {
    var n = this.rowsWithTimeMarkers.length;
    return n === 0 ? null : this.rowsWithTimeMarkers[n - 1];
  };

  TimeLogProcessor.prototype.refreshReaderState = function (row) {
    var r = this.timeLogParser;
    row.lastInterpretTsAndDateErrorMessage = r.lastInterpretTsAndDateErrorMessage;
    row.lastKnownTimeZone = r.lastKnownTimeZone;
    row.lastParseLogCommentErrorMessage = r.lastParseLogCommentErrorMessage;
    row.lastSetTsAndDateErrorClass = r.lastSetTsAndDateErrorClass;
    row.lastSetTsAndDateErrorMessage = r.lastSetTsAndDateErrorMessage;
    row.lastUsedTimeZone = r.lastUsedTimeZone;
  };

  // A line that continues the last marker is kept aside and joined to the
  // marker's line at once, when that line is read or the next marker comes:
  // a line grown by one continuation at a time is copied whole at each.
  TimeLogProcessor.prototype.continueLastMarker = function (row) {
    if (this.rowsWithTimeMarkers.length === 0) {
      var problem = row.lineWithComment || row.line;
      throw new TimeLogParsingException([
        'This line cannot be parsed as a time log entry.',
        '',
        'The parser expected either:',
        "  \u2022 A line starting with a valid timestamp (e.g., '10:30' or '2024-01-15 10:30')",
        '  \u2022 OR a continuation of a previous log entry',
        '',
        'However, this appears to be the first line in your log, so it must start with a timestamp.',
        '',
        'Problem line: "' + problem + '"',
        '',
        '\ud83d\udca1 Tip: Time log entries should start with a time or date-time stamp.'
      ].join('\n'), { metadata: row, previousRowWithTimeMarkerIndex: -1, rowsWithTimeMarkers: this.rowsWithTimeMarkers });
    }
    if (this.lastMarkerContinuations === null) this.lastMarkerContinuations = [];
    this.lastMarkerContinuations.push(row.line);
  };

  TimeLogProcessor.prototype.joinContinuations = function () {
    var more = this.lastMarkerContinuations;
    if (more === null) return;
    var last = this.lastMarker();
    last.line = last.line + ' | ' + more.join(' | ');
    this.lastMarkerContinuations = null;
  };

  TimeLogProcessor.prototype.borrowTime = function (row) {
    var last = this.lastMarker();
    row.ts = last === null ? 0 : last.ts;
    row.tsIsFaked = true;
    row.formattedUtcDate = utcText(row.ts, 'Y-m-d H:i:s');
    row.highlightWithNewlines = true;
  };

  var notStartStopTarget = 'processNotTheFirstRowOfALogCommentAndProbableStartStopLine_notPauseWithWrittenDuration';

  // Start, stop and pause rows; answers whether the row is a time marker.
  TimeLogProcessor.prototype.startStopPauseRow = function (line, row) {
    var reader = this.timeLogParser;
    var last = this.lastMarker();
    var isPause = pauseWordAtStart(line) !== null;
    if (isPause && contains(line, 'min')) {
      row.log.push('found a pause with written duration');
      row.ts = last === null ? 0 : last.ts;
      row.formattedUtcDate = utcText(row.ts, 'Y-m-d H:i:s');
      row.highlightWithNewlines = true;
      var m = /(([0-9]*)h)?([0-9]*)min/.exec(line.split('->')[0]);
      var hours = m && m[2] ? Number(m[2]) : 0;
      var minutes = m && m[3] !== '' ? Number(m[3]) : NaN;
      row.log.push('found pause duration, adding to accumulated pause duration (if any)');
      var before = last !== null && last.pauseDuration !== undefined ? last.pauseDuration : 0;
      row.pauseDuration = before + 60 * (hours * 60 + minutes);
      row.tsIsFaked = false;
      return true;
    }
    var rest = line;
    if (isPause) {
      var removals = ['pause->', 'paus->', 'pause ', 'paus ', 'pause', 'paus'];
      for (var i = 0; i < removals.length; i++) rest = replaceAll(rest, removals[i], '');
    }
    var detected = reader.detectTimeStamp(rest);
    var read = reader.interpretTsAndDate(detected.dateRaw, detected.dateRawFormat);
    if (read.date === undefined) {
      row.log.push('Did NOT find a valid timestamp in a probable start/pause-row. Not treating this row as a time-marked row');
      row.log.push('Line: ' + line);
      if (!isPause) {
        row.log.push('Sent to processAdditionalLogCommentRowUntilNextLogComment in ' + notStartStopTarget);
        this.continueLastMarker(row);
        return false;
      }
      row.log.push('Sent to notParsed in ' + notStartStopTarget);
      this.notParsedAddTimeMarkersParsePreProcessedContents.push(row);
      this.borrowTime(row);
      return true;
    }
    if (last !== null && read.ts < last.ts) {
      var d = read.ts - last.ts;
      row.log.push('Timestamp found in probable start/pause-row, but was earlier than last found');
      row.log.push('Line: ' + line);
      row.log.push('Timestamp found: ' + read.datetime.format('Y-m-d H:i:s') +
        ' vs last found (based on duration since last which is ' + d + '): ' +
        new DateTime(read.ts + Math.abs(d), read.datetime.getTimezone()).format('Y-m-d H:i:s'));
      row.log.push('Sent to notParsed in ' + notStartStopTarget);
      this.notParsedAddTimeMarkersParsePreProcessedContents.push(row);
      this.borrowTime(row);
      return true;
    }
    row.log.push('Found a valid timestamp in probable start/pause-row... interpreted as start/pause-row...');
    row.ts = read.ts;
    row.date = read.date;
    row.formattedUtcDate = utcText(read.ts, 'Y-m-d H:i:s');
    row.tsIsFaked = false;
    row.highlightWithNewlines = true;
    if (startsWith(line, 'start ')) this.sessionStarts.push(row);
    return true;
  };

  // Entry rows; answers whether the row is a time marker.
  TimeLogProcessor.prototype.entryRow = function (row) {
    var last = this.lastMarker();
    var d = this.timeLogParser.durationFromLast(row.ts, this.rowsWithTimeMarkers.length, this.rowsWithTimeMarkers);
    if (d < 0) {
      this.joinContinuations();
      row.log.push('negative duration since last');
      row.log.push('Timestamp found: ' + utcText(row.ts, 'Y-m-d H:i:s') +
        ' vs last found (based on duration since last which is ' + d + '): ' +
        utcText(row.ts + Math.abs(d), 'Y-m-d H:i:s'));
      row.log.push('$previousRowWithTimeMarker line: ' + last.line);
      if (startsWith(last.line, 'start ')) {
        row.log.push('entry precedes the start line of its own session - clamping to the start timestamp instead of discarding the row');
        row.tsClampedToSessionStart = true;
        row.tsBeforeClamp = row.ts;
        row.clampedToLine = last.line;
        row.ts = last.ts;
        row.date = last.date;
        row.formattedUtcDate = utcText(last.ts, 'Y-m-d H:i');
        row.durationSinceLast = 0;
        this.entriesClampedToSessionStart.push(row);
        return true;
      }
      row.log.push('sent to notParsed in processTheFirstRowOfALogComment');
      this.notParsedAddTimeMarkersParsePreProcessedContents.push(row);
      return false;
    }
    if (d > 86400) {
      row.log.push('excessive duration since last: ' + secondsToDuration(d));
      this.notParsedAddTimeMarkersParsePreProcessedContents.push(row);
      return true;
    }
    row.durationSinceLast = d;
    return true;
  };

  TimeLogProcessor.prototype.parsePreProcessedContents = function (text) {
    var reader = this.timeLogParser;
    var lines = text.split('\n');
    for (var i = 0; i < lines.length; i++) {
      var trimmed = lines[i].trim();
      if (trimmed === '') continue;
      if (trimmed.lastIndexOf('|tz:', 0) === 0) {
        reader.lastKnownTimeZone = replaceAll(trimmed, '|tz:', '');
        continue;
      }
      if (trimmed.lastIndexOf('.::', 0) === 0) continue;
      var hash = trimmed.indexOf('#');
      var line = (hash === -1 ? trimmed : trimmed.substr(0, hash)).trim();
      var parsed = reader.parseLogComment(line);
      var row = {
        date: parsed.date,
        dateRaw: parsed.dateRaw,
        formattedUtcDate: utcText(parsed.ts, 'Y-m-d H:i'),
        lastInterpretTsAndDateErrorMessage: reader.lastInterpretTsAndDateErrorMessage,
        lastKnownTimeZone: reader.lastKnownTimeZone,
        lastParseLogCommentErrorMessage: reader.lastParseLogCommentErrorMessage,
        lastSetTsAndDateErrorClass: reader.lastSetTsAndDateErrorClass,
        lastSetTsAndDateErrorMessage: reader.lastSetTsAndDateErrorMessage,
        lastUsedTimeZone: reader.lastUsedTimeZone,
        line: line,
        lineWithComment: trimmed,
        log: [],
        parseLogCommentDetectTimeStampMetadata: parsed.parseLogCommentDetectTimeStampMetadata,
        preprocessedContentsSourceLineIndex: i,
        rowsWithTimeMarkersHandled: this.rowsWithTimeMarkers.length,
        sourceLine: this.preProcessedSourceLines[i],
        ts: parsed.ts
      };
      var marker;
      var markers = this.rowsWithTimeMarkers;
      var last = markers.length === 0 ? null : markers[markers.length - 1];
      var listed = this.notParsedAddTimeMarkersParsePreProcessedContents.length +
        this.sessionStarts.length + this.entriesClampedToSessionStart.length;
      if (parsed.notTheFirstRowOfALogComment) {
        if (isProbableStartStopLine(line)) {
          marker = this.startStopPauseRow(line, row);
        } else {
          this.continueLastMarker(row);
          marker = false;
        }
      } else if (last !== null && row.formattedUtcDate === last.formattedUtcDate) {
        this.continueLastMarker(row);
        marker = false;
      } else {
        marker = this.entryRow(row);
      }
      if (reader.lastSetTsAndDateErrorClass === 'InvalidDateTimeZoneException') {
        row.log.push("Invalid timezone ('" + reader.lastKnownTimeZone + "') encountered when parsing a row (source line: " +
          row.sourceLine + '). Not treating this row as valid time-marked row');
        row.log.push('lastSetTsAndDateErrorMessage: ' + reader.lastSetTsAndDateErrorMessage);
        row.log.push('Sent to notParsed in parsePreProcessedContents');
        this.notParsedAddTimeMarkersParsePreProcessedContents.push(row);
      }
      this.refreshReaderState(row);
      if (marker) {
        // The markers hold a copy of a row that a list holds too (a
        // continuation changes the marker's line, not the listed row's);
        // a row held nowhere else is its own marker.
        var shared = this.notParsedAddTimeMarkersParsePreProcessedContents.length +
          this.sessionStarts.length + this.entriesClampedToSessionStart.length !== listed;
        this.joinContinuations();
        this.rowsWithTimeMarkers.push(shared ? copyRecord(row) : row);
        this.rowsWithTimeMarkersHandled = this.rowsWithTimeMarkers.length;
        if (this.rowsWithTimeMarkers.length >= maxTimeMarkers) {
          throw new TimeLogParsingException(tooManyMarkersMessage, null);
        }
      }
    }
    this.joinContinuations();
    var kept = [];
    var notParsed = this.notParsedAddTimeMarkersParsePreProcessedContents;
    for (var k = 0; k < notParsed.length; k++) {
      if (notParsed[k].line !== 'pause->' && notParsed[k].line !== 'paus->') kept.push(notParsed[k]);
    }
    this.notParsedAddTimeMarkersParsePreProcessedContents = kept;
  };

  TimeLogProcessor.prototype.generateStructuredTimeMarkedOutput = function (rows) {
    if (rows.length === 0) return '';
    var lines = this.preProcessedContents.split('\n');
    // By line number (from 1): the category marker still to be written there, else null.
    var available = [null];
    var i, n;
    for (i = 0; i < lines.length; i++) {
      available.push(lines[i].trim().lastIndexOf('.::', 0) === 0 ? lines[i] : null);
    }
    var take = function (lineNumber) {
      if (lineNumber < 1 || lineNumber >= available.length) return null;
      var marker = available[lineNumber];
      available[lineNumber] = null;
      return marker;
    };
    var out = [];
    var firstLine = rows[0].preprocessedContentsSourceLineIndex + 1;
    var found = null;
    for (n = 1; n <= 10 && found === null; n++) found = take(firstLine - n);
    out.push((found === null ? '.:: Uncategorized' : found) + '\n');
    for (i = 0; i < rows.length; i++) {
      var row = rows[i];
      var lineNumber = row.preprocessedContentsSourceLineIndex + 1;
      for (n = lineNumber - 1; n >= lineNumber - 3 && n >= 1; n--) {
        var marker = available[n];
        if (marker !== null) {
          available[n] = null;
          out.push('\n' + marker + '\n\n');
          break;
        }
      }
      if (row.highlightWithNewlines) out.push('\n');
      out.push('\t');
      if (row.durationSinceLast !== undefined) {
        var previous = i > 0 ? rows[i - 1] : null;
        var duration = row.durationSinceLast;
        if (previous !== null && previous.pauseDuration !== undefined) duration -= previous.pauseDuration;
        if (duration < 0) {
          row.log.push('negative duration since last');
          row.log.push('sent to notParsed in generateStructuredTimeMarkedOutput');
          this.notParsedAddTimeMarkersGenerateStructuredTimeMarkedOutput.push(row);
        }
        out.push(row.formattedUtcDate + ', ' + secondsToDuration(duration));
        if (previous !== null && previous.tsIsFaked) {
          out.push(' {!} ');
          row.log.push('duration since last is based on fake/interpolated timestamp');
          row.log.push('previousRowWithTimeMarker.line: ' + previous.line);
          row.log.push('sent to notParsed in generateStructuredTimeMarkedOutput');
          this.notParsedAddTimeMarkersGenerateStructuredTimeMarkedOutput.push(row);
        }
        var comma = row.line.indexOf(',');
        if (comma !== -1) out.push(row.line.substr(comma + 1));
      } else {
        out.push(row.line + ' {' + row.formattedUtcDate + '}');
      }
      out.push('\n');
      if (row.highlightWithNewlines) out.push('\n');
    }
    return out.join('');
  };

  TimeLogProcessor.prototype.notParsedAddTimeMarkersErrorSummary = function () {
    return this.notParsedAddTimeMarkersParsePreProcessedContents.concat(
      this.notParsedAddTimeMarkersGenerateStructuredTimeMarkedOutput);
  };

  TimeLogProcessor.prototype.notParsedTimeReportErrorSummary = function () {
    return this.notParsedTimeReport;
  };

  var writtenEntryStamp = /^\t\d{4}-\d\d-\d\d \d\d:\d\d$/;

  // Reads the time-marked text back into time entries and hours per date.
  TimeLogProcessor.prototype.generateTimeReport = function (contentsWithTimeMarkers) {
    var reader = this.timeLogParser;
    reader.lastKnownTimeZone = this.tzFirst;
    var category = 'Unspecified';
    var client = this.frontmatter.client;
    var project = this.frontmatter.project;
    var lines = contentsWithTimeMarkers.split('\n');
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i];
      var trimmed = line.trim();
      if (trimmed === '') continue;
      if (trimmed.lastIndexOf('.::', 0) === 0) {
        var tag = parseCategoryTag(replaceAll(trimmed, '.::', '').trim(), this.frontmatter);
        if (tag.category !== undefined) category = tag.category;
        if (tag.client !== undefined) client = tag.client;
        if (tag.project !== undefined) project = tag.project;
        continue;
      }
      if (category === 'Ignored') continue;
      var comma = line.indexOf(',');
      var stamp = comma === -1 ? line : line.substr(0, comma);
      var lineWithoutDate = comma === -1 ? '' : line.substr(comma + 1);
      var saved = reader.lastKnownTimeZone;
      reader.lastKnownTimeZone = 'UTC';
      // An entry's stamp as this processor wrote it can only be "Y-m-d H:i":
      // no other form fits a tab, a date and a time.
      var format = writtenEntryStamp.test(stamp) ? 'Y-m-d H:i' : reader.detectTimeStamp(stamp).dateRawFormat;
      var read = reader.interpretTsAndDate(stamp, format);
      reader.lastKnownTimeZone = saved;
      var pipe = line.indexOf(' | ');
      if (isProbableStartStopLine(pipe === -1 ? line : line.substr(0, pipe))) continue;
      var min = lineWithoutDate.indexOf('min');
      if (read.date === undefined || min === -1) {
        this.notParsedTimeReport.push(line);
        continue;
      }
      var durationText = lineWithoutDate.substr(0, min);
      durationText = withoutApproximation(durationText).trim() + 'min';
      var minutes = durationToMinutes(durationText);
      if (isNaN(minutes)) {
        this.notParsedTimeReport.push(line);
        continue;
      }
      var hours = minutes / 60;
      var text = lineWithoutDate.substr(min + 3);
      if (text === '') text = '<empty log item>';
      var day = addReportedHours(this.timeReportData, read.date, category, hours);
      day.texts.push(trimChars(text, ' ,\t\r\n'));
      this.timeReportSourceComments.push({
        category: category,
        client: client,
        project: project,
        date: read.date,
        dateRaw: stamp,
        hours: hours,
        hoursRounded: round2(hours),
        lineWithoutDate: lineWithoutDate,
        text: text,
        ts: read.ts,
        tz: reader.lastKnownTimeZone
      });
    }
  };

  // Hours of a time report, summed date by date in the order the dates came.
  function reportedHours(timeReportData) {
    var total = 0;
    for (var date in timeReportData) {
      if (!Object.prototype.hasOwnProperty.call(timeReportData, date)) continue;
      var hours = timeReportData[date].hours;
      for (var category in hours) {
        if (Object.prototype.hasOwnProperty.call(hours, category)) total += hours[category];
      }
    }
    return total;
  }

  // Adds an entry's hours to its date and category, as the report does.
  function addReportedHours(timeReportData, date, category, hours) {
    var day = timeReportData[date];
    if (day === undefined) day = timeReportData[date] = { hours: table({}), texts: [] };
    day.hours[category] = (day.hours[category] || 0) + hours;
    return day;
  }

  TimeLogProcessor.prototype.totalHours = function () {
    return reportedHours(this.timeReportData);
  };

  function markerName(dateRaw) {
    var parts = String(dateRaw).split(': ');
    if (parts.length >= 3) return parts[0] + ': ' + parts[1];
    return parts[0];
  }

  TimeLogProcessor.prototype.getTimeLogMetadata = function () {
    if (this.contentsWithTimeMarkers === '') return {};
    var rows = this.rowsWithTimeMarkers;
    if (rows.length === 0) return { error: 'No time markers in log' };
    if (rows.length === 1) return { error: 'Not enough time markers in log' };
    var startTs = rows[0].ts;
    var lastTs = rows[rows.length - 1].ts;
    var hoursLeadTime = round2((lastTs - startTs) / 3600);
    var hoursTotal = this.totalHours();
    return {
      hoursLeadTime: hoursLeadTime,
      hoursTotal: hoursTotal,
      lastTs: lastTs,
      name: markerName(rows[0].dateRaw),
      nonHours: round2(hoursLeadTime - hoursTotal),
      startTs: startTs
    };
  };

  // ---- a whole log and its sessions -------------------------------------------------

  function ProcessedTimeSpendingLog(input) {
    this.timeSpendingLog = input;
    this.processingErrors = [];
    this.timeLogProcessor = new TimeLogProcessor();
    this.timeLogProcessor.tzFirst = input.tzFirst;
    if (!input.tzFirst) {
      this.addError('issues-during-initial-parsing', 'Empty timezone', input);
      throw new TimeSpendingLogProcessingErrorsEncounteredException('Empty timezone', this);
    }
    if (!input.rawLogContents) {
      this.addError('issues-during-initial-parsing', 'Empty raw log contents', null);
      throw new TimeSpendingLogProcessingErrorsEncounteredException('Empty raw log contents', this);
    }
    this.process();
  }

  ProcessedTimeSpendingLog.prototype.addError = function (ref, message, data) {
    this.processingErrors.push({ ref: ref, message: message, data: data === undefined ? null : data });
  };

  var clampedMessageHead = 'Entries timestamped before the `start` line of their own session.\n' +
    'They were clamped to that start so that no time is lost, but the log should be corrected:';
  var estimatedMessage = '{!} was found somewhere in the log file. Note: Estimated (marked with {!}) and needs to be manually adjusted before time report gives an accurate summary. If you already adjusted the durations, don\'t forget to also remove the "{!}"';

  ProcessedTimeSpendingLog.prototype.process = function () {
    var input = this.timeSpendingLog;
    var p = this.timeLogProcessor;
    p.frontmatter = input.inheritedFrontmatter !== undefined ? input.inheritedFrontmatter
      : parseTimeLogFrontmatter(input.rawLogContents);
    p.contents = stripFrontmatter(input.rawLogContents);
    var markersFailed = false;
    try {
      p.addTimeMarkers();
    } catch (e) {
      if (!(e instanceof TimeLogParsingException)) throw e;
      this.addError('addTimeMarkers TimeLogParsingException', e.message, e.data);
      markersFailed = true;
    }
    if (!markersFailed) {
      var notUnderstood = p.notParsedAddTimeMarkersErrorSummary();
      if (notUnderstood.length > 0) {
        this.addError('issues-during-initial-parsing', 'The following content was not understood by the parser', notUnderstood);
      }
      var clamped = p.entriesClampedToSessionStart;
      if (clamped.length > 0) {
        var message = clampedMessageHead;
        for (var i = 0; i < clamped.length; i++) {
          message += '\nline ' + clamped[i].sourceLine + ': entry timestamped "' +
            String(clamped[i].dateRaw).trim() + '" precedes "' + String(clamped[i].clampedToLine).trim() +
            '" - clamped to the latter';
        }
        this.addError('entry-before-session-start', message, clamped);
      }
      p.generateTimeReport(p.contentsWithTimeMarkers);
      if (notUnderstood.length > 0) {
        this.addError('timeReportData-notParsedAddTimeMarkers', 'Time Report was generated upon log contents which had non-understood parts', null);
      }
      if (p.notParsedTimeReport.length > 0) {
        this.addError('timeReportData-notParsedTimeReport', 'The following content was not understood by the parser and was thus not regarded while generating the report above', p.notParsedTimeReport);
      }
      if (contains(p.contentsWithTimeMarkers, '{!}')) {
        this.addError('timeReportData-contentsWithTimeMarkers', estimatedMessage, null);
      }
      // Pre-processing starts from the same reader state every time: a text
      // that came out of it unchanged (a session's lines) would again.
      var again = new TimeLogProcessor();
      if (p.preProcessedContents !== p.contents &&
        again.getPreProcessedContents(p.tzFirst, p.preProcessedContents).text !== p.preProcessedContents) {
        this.addError('preProcessedContents', 'Pre-processing is looping', null);
      }
    }
    this.parseDetectSessionsOneByOne();
    if (this.processingErrors.length > 0) {
      throw new TimeSpendingLogProcessingErrorsEncounteredException(
        'Issues encountered (see e->processedTimeSpendingLog->processingErrors for details)', this);
    }
  };

  ProcessedTimeSpendingLog.prototype.sessionRecord = function (k, processor, start) {
    return {
      k: k,
      metadata: processor.getTimeLogMetadata(),
      start: start,
      timeReportSourceComments: processor.timeReportSourceComments,
      tzFirst: processor.tzFirst
    };
  };

  ProcessedTimeSpendingLog.prototype.parseDetectSessionsOneByOne = function () {
    var p = this.timeLogProcessor;
    var starts = p.sessionStarts;
    p.sessions = [];
    if (starts.length === 1) {
      p.sessions.push(this.sessionRecord(0, p, starts[0]));
      return;
    }
    var lines = p.preProcessedContents.split('\n');
    for (var k = 0; k < starts.length; k++) {
      var from = starts[k].preprocessedContentsSourceLineIndex;
      var to = k + 1 < starts.length ? starts[k + 1].preprocessedContentsSourceLineIndex : lines.length;
      var chunk = lines.slice(from, to);
      for (var up = from - 1; up >= 0; up--) {
        if (startsWith(lines[up].trim(), '.::')) {
          chunk.unshift(lines[up]);
          break;
        }
      }
      var input = {
        rawLogContents: chunk.join('\n'),
        tzFirst: starts[k].lastKnownTimeZone,
        inheritedFrontmatter: p.frontmatter
      };
      var session;
      try {
        session = new ProcessedTimeSpendingLog(input);
      } catch (e) {
        if (!(e instanceof TimeSpendingLogProcessingErrorsEncounteredException)) throw e;
        session = e.processedTimeSpendingLog;
        var form = this.processingErrors.length === 0
          ? 'Encountered a processing error which was only evident when detecting/parsing sessions individually: '
          : 'Encountered a processing error when detecting/parsing sessions individually: ';
        this.addError('session-parsing', form + e.message,
          { processingErrors: session.processingErrors, sessionStartMetadata: starts[k] });
      }
      p.sessions.push(this.sessionRecord(k, session.timeLogProcessor, starts[k]));
    }
  };

  ProcessedTimeSpendingLog.prototype.getProcessingErrors = function () {
    return this.processingErrors;
  };

  ProcessedTimeSpendingLog.prototype.getTimeLogProcessor = function () {
    return this.timeLogProcessor;
  };

  ProcessedTimeSpendingLog.prototype.getTimeLogEntriesWithMetadata = function () {
    var out = [];
    var sessions = this.timeLogProcessor.sessions;
    for (var s = 0; s < sessions.length; s++) {
      var session = sessions[s];
      var entries = session.timeReportSourceComments;
      for (var i = 0; i < entries.length; i++) {
        var e = entries[i];
        out.push({
          gmtTimestamp: String(e.dateRaw).trim(),
          sessionMeta: { session_ref: session.start.dateRaw, tzFirst: session.tzFirst },
          category: e.category,
          client: e.client,
          project: e.project,
          date: e.date,
          dateRaw: e.dateRaw,
          hours: e.hours,
          hoursRounded: e.hoursRounded,
          lineWithoutDate: e.lineWithoutDate,
          text: e.text,
          ts: e.ts,
          tz: e.tz
        });
      }
    }
    return out;
  };

  ProcessedTimeSpendingLog.prototype.calculateTotalReportedTime = function () {
    return this.timeLogProcessor.totalHours();
  };

  ProcessedTimeSpendingLog.prototype.getTroubleshootingInfo = function () {
    return { logMetadata: this.timeLogProcessor.getTimeLogMetadata() };
  };

  function isoText(seconds) {
    return new Date(seconds * 1000).toISOString();
  }

  function failureText(e) {
    return e && e.message ? e.message : String(e);
  }

  // ---- plain logs, read in one pass ------------------------------------------------

  // Most logs hold a handful of line shapes only: category markers, zone
  // lines, "start Y-m-d H:i", "H:i, text" entries, written pauses, pauses
  // "H:i->H:i", "stop H:i", continuation text, comments and the end marker. When such a log reads without a single problem, the
  // processing above (row records, the time-marked text written and read
  // back, each session processed again on its own) comes to an answer that
  // can be worked out in one pass: a session's rows are the whole log's rows,
  // read from the same last marker, date and zone, and the time-marked text
  // reads back what was written. readPlainLog works that answer out. It
  // answers null at the first line or condition outside those shapes, and at
  // the first problem; the full processing then runs, so every answer is the
  // one the full processing gives.

  var plainStartLine = /^start (\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d)$/;
  var plainStopLine = /^stop (\d\d):(\d\d)$/;
  var plainPauseLine = /^paus(?:e)? (?:(\d+)h)?(\d+)min$/;
  // A pause from one time to another, which pre-processing writes as an
  // entry "H:i, <just before pause>" and a line "pause->H:i"; and such a line.
  var plainPauseSpan = /^(paus(?:e)?) (\d\d:\d\d)->(\d\d:\d\d)$/;
  var plainPauseEnd = /^paus(?:e)?->(\d\d):(\d\d)$/;
  // The date of an entry "Y-m-d H:i, ...", as a day since 1970; null for a
  // date that is no day, or one before 1970 (left to the full processing).
  var plainEntryDate = /^(\d{4})-(\d\d)-(\d\d)$/;

  function plainDayOfDate(text) {
    var m = plainEntryDate.exec(text);
    if (m === null) return null;
    var y = +m[1], month = +m[2], d = +m[3];
    if (y < 1970 || month < 1 || month > 12 || d < 1 || d > daysInMonth(y, month)) return null;
    return Date.UTC(y, month - 1, d) / 86400000;
  }
  var kStartRow = 1;
  var kStopRow = 2;
  var kPauseRow = 3;
  var kEntryRow = 4;
  // Days in the year 10000 and later are written with five digits, which no
  // stamp form reads back: readings from two days before it are left to the
  // full processing.
  var plainLatestSeconds = 253402300800 - 2 * 86400;

  // " H:i" of each minute of a day, and the minute of each "H:i," that opens
  // an entry (the hour with one digit or two); made at the first plain log.
  var minuteTexts = [];
  var entryMinutes = null;

  function plainEntryMinutes() {
    if (entryMinutes !== null) return entryMinutes;
    entryMinutes = table({});
    for (var minute = 0; minute < 1440; minute++) {
      var text = twoDigits[Math.floor(minute / 60)] + ':' + twoDigits[minute % 60];
      minuteTexts.push(' ' + text);
      entryMinutes[text + ','] = minute;
      if (minute < 600) entryMinutes[text.substr(1) + ','] = minute;
    }
    return entryMinutes;
  }

  // A duration as an entry's line writes it and the report reads it back,
  // by whole minutes up to a day: the text (after a space), hours, rounded hours.
  var writtenDurations = [];

  function writtenDuration(seconds) {
    while (writtenDurations.length <= 1440) writtenDurations.push(null);
    var text = secondsToDuration(seconds);
    var hours = durationToMinutes(text) / 60;
    var written = { text: ' ' + text, hours: hours, hoursRounded: round2(hours), json: null };
    writtenDurations[seconds / 60] = written;
    return written;
  }

  function PlainLog(timezone, frontmatter) {
    this.timezone = timezone;
    // The zone in force (zone lines change it): its name as written, its
    // zone data, and its fixed offset (UTC's is nil), else null.
    this.zoneName = '';
    this.zone = null;
    this.fixedOffset = null;
    this.frontmatter = frontmatter;
    this.comments = false;  // whether the text holds a "#"
    this.lineCount = 0;  // lines up to the end marker
    // A reading must be within a hundred years; a day's margin keeps the
    // answer off the edge, where the full processing reads the clock anew.
    this.oldestSeconds = Date.now() / 1000 - 3153600000 + 86400;
    // The wall time, in the log's zone, of the last instant read.
    this.wall = 0;
    // Rows of time markers, one list per field.
    this.kind = [];
    this.at = [];  // line number in the log's body, from 0
    this.ts = [];
    this.line = [];  // the row's own line
    // The lines that continue a row (its continuation text, entries of the
    // same minute), joined to its line only when the report reads it: a text
    // grown by one line at a time is copied whole at every step.
    this.more = [];
    this.pause = [];  // pause rows: the pause written so far, in seconds
    this.stamp = [];  // entry rows: "Y-m-d H:i" in UTC
    this.date = [];  // entry rows: the report's date
    this.written = [];  // entry rows: the duration written (writtenDuration)
    this.starts = [];  // row numbers of the session starts
    this.startLines = [];
    this.startZones = [];  // the zone in force at each start
    // Category markers: their line numbers (ascending) and texts.
    this.markAt = [];
    this.markText = [];
    this.tags = table({});
    this.sessionReadings = table({});
    this.timeReportData = {};
  }

  // Puts a zone in force; false for a zone that the full processing would
  // report as not usable.
  PlainLog.prototype.setZone = function (name) {
    var zone = TimeLogParser.prototype.zone(interpretTimezoneString(name));
    try {
      zone.getTimeZoneInfo();
    } catch (e) {
      if (e instanceof InvalidDateTimeZoneException) return false;
      throw e;
    }
    this.zoneName = name;
    this.zone = zone;
    this.fixedOffset = zone === utcZone ? 0 : zone.info.fixed;
    return true;
  };

  // The zone's offset at an instant, as DateTimeZone.offsetAt answers it.
  PlainLog.prototype.offsetAt = function (seconds) {
    var iv = this.zone.info.interval;
    return seconds >= iv[1] && seconds < iv[2] ? iv[0] : this.zone.offsetAt(seconds);
  };

  // The instant of a wall time read as "Y-m-d H:i" in the log's zone, or null
  // where that reading fails or nears an edge.
  PlainLog.prototype.instant = function (y, month, d, h, minute) {
    if (month < 1 || month > 12 || d < 1 || d > daysInMonth(y, month) || h > 23 || minute > 59) return null;
    return this.wallInstant(Date.UTC(y, month - 1, d, h, minute, 0) / 1000);
  };

  // The same for a time read on the last known date (a local day since 1970).
  PlainLog.prototype.instantOnDay = function (day, h, minute) {
    return h > 23 || minute > 59 ? null : this.wallInstant(day * 86400 + h * 3600 + minute * 60);
  };

  // As instantOfWall, keeping the wall time of the instant found.
  PlainLog.prototype.wallInstant = function (wall) {
    var ts;
    if (this.fixedOffset !== null) {
      ts = wall - this.fixedOffset;
      this.wall = wall;
    } else {
      var first = this.offsetAt(wall);
      var second = this.offsetAt(wall - first);
      ts = wall - second;
      this.wall = second === first ? wall : ts + this.offsetAt(ts);
    }
    if (ts % 60 !== 0 || ts < this.oldestSeconds || ts > plainLatestSeconds) return null;
    return ts;
  };

  // Whether a reader would take `line` as the first row of a log comment,
  // with `lastKnownDate` ('' before any reading) as its last known date and
  // the zone `zoneName` in force. A line without a digit never is: every
  // reading needs one.
  function readsAsLogComment(line, lastKnownDate, zoneName) {
    if (!anyDigit.test(line) || !mayOpenWithStamp(line)) return false;
    var reader = new TimeLogParser();
    reader.lastKnownDate = lastKnownDate;
    reader.lastKnownTimeZone = zoneName;
    return !reader.parseLogCommentOnce(line).notTheFirstRowOfALogComment;
  }

  // Whether a part of the trimmed `line` that parseLogCommentOnce reads as a
  // stamp (the line, or the line up to a separator's first or second
  // occurrence) may read as one. A part of eight characters or more is read as it stands,
  // without its words of approximation and trimmed, and every stamp form
  // opens with a number (readByForms); a shorter part is read after the last
  // known date, so it may.
  function mayOpenWithStamp(line) {
    if (mayReadAsStamp(line)) return true;
    for (var i = 0; i < logCommentSeparators.length; i++) {
      var sep = logCommentSeparators[i];
      var first = line.indexOf(sep);
      if (first === -1) continue;
      if (mayReadAsStamp(line.substr(0, first))) return true;
      var second = line.indexOf(sep, first + sep.length);
      if (second !== -1 && mayReadAsStamp(line.substr(0, second))) return true;
    }
    return false;
  }

  function mayReadAsStamp(part) {
    if (part.length < 8) return true;
    // Only the words of approximation ("ca", "appr") can take a part's first
    // character away, and the part is trimmed already.
    var first = part.charAt(0);
    if (first !== 'c' && first !== 'a') return isDigit(first);
    return isDigit(withoutApproximation(part).trim().charAt(0));
  }

  // readsAsLogComment for the line above a session's start, as the session's
  // own pre-processing reads it.
  PlainLog.prototype.readsAsSessionLogComment = function (line, zoneName) {
    var key = zoneName + '\n' + line;
    var known = this.sessionReadings[key];
    if (known === undefined) known = this.sessionReadings[key] = readsAsLogComment(line, '', zoneName);
    return known;
  };

  // Reads the body's lines into rows; false at the first line that needs
  // the full processing.
  PlainLog.prototype.readRows = function (lines) {
    // Duktape reads names from outside a function (and "undefined") through
    // the scope chain, and a call costs as much as a dozen operations: the
    // loop reads local copies and divides without Math.floor.
    var unset = void 0;
    var kind = this.kind, at = this.at, ts = this.ts, line = this.line, pause = this.pause;
    var stamp = this.stamp, date = this.date, written = this.written, more = this.more;
    var entryMinutes = plainEntryMinutes();
    var stampTexts = minuteTexts;
    var durations = writtenDurations;
    var entryRow = kEntryRow;
    var latest = plainLatestSeconds;
    var textOfDay = dayText;
    var comments = this.comments;
    var zone = this.zone;
    var fixed = this.fixedOffset;
    var info = zone.info;
    // The zone's last offset interval, as far as this loop knows it.
    var ivOffset = 0, ivFrom = NaN, ivUntil = NaN, iv;
    var oldest = this.oldestSeconds;
    var day = 0;  // the last known date, as a local day since 1970
    var rows = 0;
    var last = -1;
    // Days of the entries' stamps and report dates, and their texts.
    var stampDay = null, stampDayText = '', reportDay = null, reportDayText = '';
    // The date text of the last dated entry, and its day.
    var entryDateText = '', entryDay = null;
    var rest, days;
    for (var i = 0; i < lines.length; i++) {
      var text = lines[i].trim();
      if (text === '') continue;
      var c = text[0];
      var instant = null;
      var m = null;
      if (c === '.' && text.lastIndexOf('.::', 0) === 0) {
        // Pre-processing also reads a marker before the first start as a
        // log comment (and each session's, see answerEntries).
        if (rows === 0 && readsAsLogComment(text, '', this.timezone)) return false;
        this.markAt.push(i);
        this.markText.push(text);
        continue;
      }
      if (c === '|' && text.lastIndexOf('|tz:', 0) === 0) {
        // Before the first start a zone line is also read as a log comment,
        // by pre-processing, in the zone the log began with.
        if ((rows === 0 && readsAsLogComment(text, '', this.timezone)) || !this.setZone(replaceAll(text, '|tz:', ''))) {
          return false;
        }
        zone = this.zone;
        fixed = this.fixedOffset;
        info = zone.info;
        ivFrom = ivUntil = NaN;
        continue;
      }
      if (comments) {
        if (text === '#endts') break;
        // Before the first start pre-processing drops a comment line.
        if (rows === 0 && c === '#') return false;
        var hash = text.indexOf('#');
        if (hash !== -1) {
          text = text.substr(0, hash).trim();
          c = text[0];
        }
      }
      if (c === 's') {
        // Duktape tries an expression at every position of a text it does
        // not match, anchored or not: the length sorts the lines first.
        if (text.length === 22 && (m = plainStartLine.exec(text)) !== null) {
          instant = this.instant(+m[1], +m[2], +m[3], +m[4], +m[5]);
          if (instant === null || (rows > 0 && instant < ts[last])) return false;
          this.starts.push(rows);
          this.startLines.push(text);
          this.startZones.push(this.zoneName);
          kind[rows] = kStartRow;
        } else if (rows > 0 && text.length === 10 && (m = plainStopLine.exec(text)) !== null) {
          instant = this.instantOnDay(day, +m[1], +m[2]);
          if (instant === null || instant < ts[last]) return false;
          kind[rows] = kStopRow;
        }
        ivFrom = ivUntil = NaN;
      } else if (c === 'p') {
        if (rows > 0 && (m = plainPauseEnd.exec(text)) !== null) {
          instant = this.instantOnDay(day, +m[1], +m[2]);
          if (instant === null || instant < ts[last]) return false;
          kind[rows] = kStopRow;
          ivFrom = ivUntil = NaN;
        } else if (rows > 0 && (m = plainPauseLine.exec(text)) !== null) {
          var hours = m[1] ? +m[1] : 0;
          var before = pause[last] !== unset ? pause[last] : 0;
          kind[rows] = kPauseRow;
          at[rows] = i;
          ts[rows] = ts[last];
          line[rows] = text;
          pause[rows] = before + 60 * (hours * 60 + +m[2]);
          more[rows] = stamp[rows] = date[rows] = written[rows] = unset;
          last = rows++;
          continue;
        }
      } else if (rows > 0 && c >= '0' && c <= '9') {
        var minute = entryMinutes[text.substr(0, 6)];
        if (minute === unset && text[1] === ':') minute = entryMinutes[text.substr(0, 5)];
        if (minute === unset && text[10] === ' ' && text[4] === '-') {
          // An entry "Y-m-d H:i, ..." is read as "H:i, ..." on its own date.
          minute = entryMinutes[text.substr(11, 6)];
          if (minute !== unset) {
            var dateText = text.substr(0, 10);
            if (dateText !== entryDateText) {
              entryDateText = dateText;
              entryDay = plainDayOfDate(dateText);
            }
            if (entryDay === null) return false;
            day = entryDay;
          }
        }
        if (minute !== unset) {
          // An entry "H:i, ..." read on the last known date, as instantOfWall reads it.
          var wall = day * 86400 + minute * 60;
          var local = wall;
          if (fixed !== null) {
            instant = wall - fixed;
          } else {
            var first = ivOffset;
            if (!(wall >= ivFrom && wall < ivUntil)) {
              first = zone.offsetAt(wall);
              iv = info.interval;
              ivOffset = iv[0];
              ivFrom = iv[1];
              ivUntil = iv[2];
            }
            instant = wall - first;
            var second = ivOffset;
            if (!(instant >= ivFrom && instant < ivUntil)) {
              second = zone.offsetAt(instant);
              iv = info.interval;
              ivOffset = iv[0];
              ivFrom = iv[1];
              ivUntil = iv[2];
            }
            if (second !== first) {
              instant = wall - second;
              local = instant + zone.offsetAt(instant);
              ivFrom = ivUntil = NaN;
            }
          }
          if (instant % 60 !== 0 || instant < oldest || instant > latest) return false;
          rest = local % 86400;
          day = (local - rest) / 86400 - (rest < 0 ? 1 : 0);
          // An entry in the same minute as the entry before continues it.
          if (kind[last] === entryRow && instant === ts[last]) {
            if (more[last] === unset) more[last] = [];
            more[last].push(text);
            continue;
          }
          var since = instant - ts[last];
          if (since < 0 || since > 86400) return false;
          var seconds = pause[last] !== unset ? since - pause[last] : since;
          if (seconds < 0) return false;
          rest = instant % 86400;
          days = (instant - rest) / 86400 - (rest < 0 ? 1 : 0);
          if (days !== stampDay) {
            stampDay = days;
            stampDayText = textOfDay(days);
          }
          rest = (instant - 360 * 60) % 86400;
          days = (instant - 360 * 60 - rest) / 86400 - (rest < 0 ? 1 : 0);
          if (days !== reportDay) {
            reportDay = days;
            reportDayText = textOfDay(days);
          }
          kind[rows] = entryRow;
          at[rows] = i;
          ts[rows] = instant;
          line[rows] = text;
          more[rows] = pause[rows] = unset;
          stamp[rows] = stampDayText + stampTexts[(instant - stampDay * 86400) / 60];
          date[rows] = reportDayText;
          written[rows] = durations[seconds / 60] || writtenDuration(seconds);
          last = rows++;
          continue;
        }
      }
      if (instant === null) {
        // Continuation text, which no reading takes for a log comment.
        // (The first two tests are those of the calls that follow, made
        // cheaply: such a line begins with "s" or "p", and only a line that
        // may open with a stamp needs the last known date as a text.)
        if (rows === 0 || ((c === 's' || c === 'p') && isProbableStartStopLine(text)) ||
          (mayOpenWithStamp(text) && readsAsLogComment(text, textOfDay(day), this.zoneName))) {
          return false;
        }
        ivFrom = ivUntil = NaN;
        if (more[last] === unset) more[last] = [];
        more[last].push(text);
        continue;
      }
      // A start or stop row.
      day = Math.floor(this.wall / 86400);
      at[rows] = i;
      ts[rows] = instant;
      line[rows] = text;
      more[rows] = pause[rows] = stamp[rows] = date[rows] = written[rows] = unset;
      last = rows++;
    }
    this.lineCount = i;
    return rows >= 2;
  };

  // A written category marker changes what it names.
  PlainLog.prototype.applyTag = function (state, marker) {
    var tag = this.tags[marker];
    if (tag === undefined) {
      tag = this.tags[marker] = parseCategoryTag(replaceAll(marker.trim(), '.::', '').trim(), this.frontmatter);
    }
    if (tag.category !== undefined) state.category = tag.category;
    if (tag.client !== undefined) state.client = tag.client;
    if (tag.project !== undefined) state.project = tag.project;
  };

  // The report of the rows [from, to) of a text whose category markers are at
  // the lines `markAt` (ascending, none above line `top`), written as the
  // time-marked text places them: the marker nearest above the first row
  // within ten lines (else "Uncategorized"), then before each row the
  // nearest marker not yet written within three lines above it. Adds each
  // entry's hours to the whole log's report if `whole`, and its answer entry
  // to `entries` (an EntryList or EntryWriter) unless that is null.
  PlainLog.prototype.report = function (markAt, markText, top, from, to, whole, entries, sessionRef, timezone) {
    var kind = this.kind, at = this.at, line = this.line, more = this.more, stamp = this.stamp, date = this.date;
    var written = this.written, ts = this.ts;
    var entryRow = kEntryRow;
    var unset = void 0;
    var newTable = table;
    var markers = markAt.length;
    var taken = [];
    var state = { category: 'Unspecified', client: this.frontmatter.client, project: this.frontmatter.project };
    var p = 0;
    var firstAt = at[from];
    while (p < markers && markAt[p] < firstAt) p++;
    if (p > 0 && markAt[p - 1] >= firstAt - 10 && markAt[p - 1] >= top) {
      taken[p - 1] = true;
      this.applyTag(state, markText[p - 1]);
    } else {
      this.applyTag(state, '.:: Uncategorized');
    }
    var data = this.timeReportData;
    var reportDate = null, reportDay = null;
    // One record for the session's entries: the answer is its JSON text.
    var sessionMeta = { session_ref: sessionRef, tzFirst: timezone };
    for (var r = from; r < to; r++) {
      var lineAt = at[r];
      while (p < markers && markAt[p] < lineAt) p++;
      for (var q = p - 1; q >= 0 && markAt[q] >= lineAt - 3 && markAt[q] >= top; q--) {
        if (taken[q] !== true) {
          taken[q] = true;
          this.applyTag(state, markText[q]);
          break;
        }
      }
      var category = state.category;
      if (kind[r] !== entryRow || category === 'Ignored') continue;
      var duration = written[r];
      if (whole) {
        if (date[r] !== reportDate) {
          reportDate = date[r];
          reportDay = data[reportDate];
          if (reportDay === undefined) reportDay = data[reportDate] = { hours: newTable({}), texts: [] };
        }
        reportDay.hours[category] = (reportDay.hours[category] || 0) + duration.hours;
      }
      if (entries === null) continue;
      // A plain entry's line holds its first comma after its stamp ("H:i" or "Y-m-d H:i").
      var text = line[r].substr(line[r].indexOf(',') + 1);
      if (more[r] !== unset) text += ' | ' + more[r].join(' | ');
      entries.add(stamp[r], sessionMeta, state, date[r], duration, text, ts[r]);
    }
  };

  // The answer entries of every session, added to `entries`, and the whole
  // log's report; false, with no entry added, where a session's processing
  // would read its category marker as a log comment.
  //
  // A log of more time markers than the processing allows (maxTimeMarkers)
  // has no report of its own: the processing stops at the last marker
  // allowed, and its sessions are the ones started up to there, the last of
  // them running to the end of the log. False where that last session holds
  // too many markers as well.
  PlainLog.prototype.answerEntries = function (entries) {
    var lineCount = this.lineCount;
    var starts = this.starts;
    var rows = this.kind.length;
    var tooLong = rows >= maxTimeMarkers;
    var sessions = this.sessionCount();
    if (sessions === 1) {
      if (!tooLong) this.report(this.markAt, this.markText, 0, 0, rows, true, entries, this.startLines[0], this.timezone);
      return true;
    }
    if (tooLong && rows - starts[sessions - 1] >= maxTimeMarkers) return false;
    // Each session is its lines from its start to the next start, after the
    // nearest category marker above its start (p: the first marker below
    // it). Sessions past the last one are processed again within it, and
    // read their markers the same way.
    var above = [];
    var p = 0;
    for (var k = 0; k < starts.length; k++) {
      while (p < this.markAt.length && this.markAt[p] < this.at[starts[k]]) p++;
      if (p > 0 && this.readsAsSessionLogComment(this.markText[p - 1], this.startZones[k])) return false;
      above.push(p);
    }
    if (!tooLong) this.report(this.markAt, this.markText, 0, 0, rows, true, null, '', '');
    for (k = 0; k < sessions; k++) {
      var from = this.at[starts[k]];
      var last = k + 1 === sessions;
      var to = last ? lineCount : this.at[starts[k + 1]];
      var markAt = [];
      var markText = [];
      var top = from;
      p = above[k];
      if (p > 0) {
        top = from - 1;
        markAt.push(top);
        markText.push(this.markText[p - 1]);
      }
      for (var q = p; q < this.markAt.length && this.markAt[q] < to; q++) {
        markAt.push(this.markAt[q]);
        markText.push(this.markText[q]);
      }
      var rowTo = last ? rows : starts[k + 1];
      this.report(markAt, markText, top, starts[k], rowTo, false, entries, this.startLines[k], this.startZones[k]);
    }
    return true;
  };

  // The sessions the processing tells apart: those started within the markers it allows.
  PlainLog.prototype.sessionCount = function () {
    var starts = this.starts;
    if (this.kind.length < maxTimeMarkers) return starts.length;
    var n = 0;
    while (n < starts.length && starts[n] < maxTimeMarkers) n++;
    return n;
  };

  // The lines as pre-processing splits pauses from one time to another; null
  // where it would change a line otherwise.
  function splitPauseSpans(lines, comments) {
    var out = [];
    for (var i = 0; i < lines.length; i++) {
      var text = lines[i].trim();
      if (comments && text === '#endts') break;
      if (text.indexOf('->') === -1 || plainPauseEnd.test(text)) {
        out.push(lines[i]);
        continue;
      }
      var m = plainPauseSpan.exec(text);
      if (m === null) return null;
      out.push(m[2] + ', <just before ' + m[1] + '>', m[1] + '->' + m[3]);
    }
    return out;
  }

  // The answer to a plain log of more time markers than the processing
  // allows: its sessions' entries, with the processing's error and none of
  // the whole log's figures.
  function tooLongLogAnswer(log, entries, options) {
    var result = {
      success: entries.count > 0,
      entries: entries.items,
      metadata: { totalHours: 0, sessionCount: log.sessionCount(), processedLines: maxTimeMarkers },
      errors: [{ ref: 'addTimeMarkers TimeLogParsingException', message: tooManyMarkersMessage, data: null }],
      errorCount: 1,
      status: entries.count > 0 ? 'Warnings' : 'Failed'
    };
    if (options.includeTroubleshootingInfo) result.troubleshootingInfo = { logMetadata: {} };
    return result;
  }

  // Where the answer's entries go: an EntryList keeps them, an EntryWriter
  // writes each one out as JSON text as it comes. Both count them. An entry
  // comes as its "Y-m-d H:i" stamp in UTC, its session's record, the
  // category, client and project in force, its report date, its written
  // duration (writtenDuration), its text after the stamp, and its instant.
  function EntryList() {
    this.items = [];
    this.count = 0;
  }

  EntryList.prototype.add = function (stamp, sessionMeta, state, date, duration, text, ts) {
    this.items[this.count++] = {
      gmtTimestamp: stamp,
      sessionMeta: sessionMeta,
      category: state.category,
      client: state.client,
      project: state.project,
      date: date,
      dateRaw: '\t' + stamp,
      hours: duration.hours,
      hoursRounded: duration.hoursRounded,
      lineWithoutDate: duration.text + text,
      text: text === '' ? '<empty log item>' : text,
      ts: ts,
      tz: sessionMeta.tzFirst
    };
  };

  // The JSON text of an answer up to its first entry: success comes first,
  // and an answer with entries is a success.
  var answerHeadWithEntries = '{"success":true,"entries":[';

  // The JSON text of each entry is the one JSON.stringify gives the record
  // EntryList makes, put together from parts: the texts that can hold any
  // character (values of the session, the category marker and the entry's
  // text) are written by JSON.stringify, each once; stamps and dates hold
  // digits, "-", ":" and " " only, and a written duration's text digits and
  // letters, which JSON writes as they stand. The parts of many entries are
  // joined and written at once (a join costs the engine as much as the
  // parts of a dozen entries).
  var partsOfAnEntry = 13;
  var entriesWrittenAtOnce = 160;

  function EntryWriter(write) {
    this.write = write;
    this.items = [];  // the answer's own list stays empty
    this.count = 0;
    this.parts = [];
    this.partCount = 0;
    this.sessionMeta = null;
    this.category = this.client = this.project = null;
    // Between the stamp and the date: '","sessionMeta":{...},"category":...,"date":"'.
    this.middle = '';
    this.zoneJson = '';  // ',"tz":"..."}'
  }

  EntryWriter.prototype.add = function (stamp, sessionMeta, state, date, duration, text, ts) {
    if (sessionMeta !== this.sessionMeta || state.category !== this.category || state.client !== this.client ||
      state.project !== this.project) {
      this.sessionMeta = sessionMeta;
      this.category = state.category;
      this.client = state.client;
      this.project = state.project;
      var members = JSON.stringify({ category: state.category, client: state.client, project: state.project });
      this.middle = '","sessionMeta":' + JSON.stringify(sessionMeta) + ',' + members.substr(1, members.length - 2) +
        ',"date":"';
      this.zoneJson = ',"tz":' + JSON.stringify(sessionMeta.tzFirst) + '}';
    }
    if (duration.json === null) {
      duration.json = '","hours":' + JSON.stringify(duration.hours) + ',"hoursRounded":' +
        JSON.stringify(duration.hoursRounded) + ',"lineWithoutDate":"' + duration.text;
    }
    var quoted = JSON.stringify(text);
    var parts = this.parts;
    var n = this.partCount;
    parts[n] = this.count === 0 ? answerHeadWithEntries + '{"gmtTimestamp":"' : ',{"gmtTimestamp":"';
    parts[n + 1] = stamp;
    parts[n + 2] = this.middle;
    parts[n + 3] = date;
    parts[n + 4] = '","dateRaw":"\\t';
    parts[n + 5] = stamp;
    parts[n + 6] = duration.json;
    parts[n + 7] = quoted.substr(1);
    parts[n + 8] = ',"text":';
    parts[n + 9] = text === '' ? '"<empty log item>"' : quoted;
    parts[n + 10] = ',"ts":';
    parts[n + 11] = ts;
    parts[n + 12] = this.zoneJson;
    this.partCount = n + partsOfAnEntry;
    this.count++;
    if (this.partCount === partsOfAnEntry * entriesWrittenAtOnce) this.flush();
  };

  EntryWriter.prototype.flush = function () {
    if (this.partCount < this.parts.length) this.parts.length = this.partCount;
    if (this.partCount > 0) this.write(this.parts.join(''));
    this.partCount = 0;
  };

  // Writes the rest of the answer whose JSON text without its entries is `text`.
  EntryWriter.prototype.finish = function (text) {
    this.flush();
    if (this.count === 0) {
      this.write(text);
      return;
    }
    if (text.lastIndexOf(answerHeadWithEntries + ']', 0) !== 0) {
      throw new Error('An answer with entries does not begin as written: ' + text.substr(0, 40));
    }
    this.write(text.substr(answerHeadWithEntries.length));
  };

  // The answer to a plain log, or null where the full processing must run.
  // Its entries go to `entries` (a new EntryList when not given).
  function readPlainLog(content, options, timezone, entries) {
    if (typeof content !== 'string' || content === '' || typeof timezone !== 'string' || timezone === '' ||
      options.includeProcessor || contains(content, '{!}')) {
      return null;
    }
    // The body's lines, as stripFrontmatter and splitLines would give them.
    var lines = content.split('\n');
    var block = frontmatterBlock(content, lines);
    if (block !== null) lines = lines.slice(block.end + 1);
    if (contains(content, '\r') || contains(content, '\u00a0')) lines = splitLines(stripFrontmatter(content));
    var log = new PlainLog(timezone, parseTimeLogFrontmatterBlock(block));
    log.comments = contains(content, '#');
    if (contains(content, '->')) lines = splitPauseSpans(lines, log.comments);
    if (lines === null || !log.setZone(timezone) || !log.readRows(lines)) return null;
    entries = entries || new EntryList();
    if (!log.answerEntries(entries)) return null;
    if (log.ts.length >= maxTimeMarkers) return tooLongLogAnswer(log, entries, options);
    var startTs = log.ts[0];
    var lastTs = log.ts[log.ts.length - 1];
    var hoursLeadTime = round2((lastTs - startTs) / 3600);
    var hoursTotal = reportedHours(log.timeReportData);
    var name = markerName(log.startLines[0]);
    var result = {
      success: true,
      entries: entries.items,
      metadata: {
        totalHours: hoursTotal,
        sessionCount: log.starts.length,
        processedLines: log.ts.length,
        oldestTimestamp: isoText(startTs),
        mostRecentTimestamp: isoText(lastTs),
        leadTimeHours: hoursLeadTime,
        name: name
      },
      errors: [],
      errorCount: 0,
      status: 'OK'
    };
    if (options.includeTroubleshootingInfo) {
      result.troubleshootingInfo = {
        logMetadata: {
          hoursLeadTime: hoursLeadTime,
          hoursTotal: hoursTotal,
          lastTs: lastTs,
          name: name,
          nonHours: round2(hoursLeadTime - hoursTotal),
          startTs: startTs
        }
      };
    }
    return result;
  }

  function timezoneOption(options) {
    return options.timezone === undefined || options.timezone === null ? 'UTC' : options.timezone;
  }

  // Writes the JSON answer to a plain log through `write` in parts, one per
  // entry, so that the entries are never held all at once (the answer to a
  // log of short lines is some thirty times its size); false, with nothing
  // written, where the full processing must run.
  function writePlainLogAnswer(content, options, write) {
    options = options || {};
    var writer = new EntryWriter(write);
    var result = readPlainLog(content, options, timezoneOption(options), writer);
    if (result === null) return false;
    writer.finish(JSON.stringify(result));
    return true;
  }

  function parseTimeLog(content, options) {
    options = options || {};
    var result = {
      success: false,
      entries: [],
      metadata: { totalHours: 0, sessionCount: 0, processedLines: 0 },
      errors: [],
      errorCount: 0,
      status: 'Failed'
    };
    var timezone = timezoneOption(options);
    var plain = readPlainLog(content, options, timezone);
    if (plain !== null) return plain;
    readings = typeof timezone === 'string' && timezone.indexOf('\n') === -1 ? table({}) : null;
    try {
      return parseTimeLogWithReadings(content, options, result, timezone);
    } finally {
      readings = null;
    }
  }

  function parseTimeLogWithReadings(content, options, result, timezone) {
    var log;
    try {
      log = new ProcessedTimeSpendingLog({ rawLogContents: content, tzFirst: timezone });
    } catch (e) {
      if (!(e instanceof TimeSpendingLogProcessingErrorsEncounteredException)) {
        result.errors = [{ ref: 'unexpected-error', message: failureText(e) }];
        result.errorCount = 1;
        return result;
      }
      log = e.processedTimeSpendingLog;
      var errors = log.getProcessingErrors();
      for (var i = 0; i < errors.length; i++) {
        result.errors.push({
          ref: errors[i].ref || 'unknown',
          message: errors[i].message || 'Unknown error',
          data: errors[i].data
        });
      }
      result.errorCount = result.errors.length;
    }
    try {
      var p = log.getTimeLogProcessor();
      result.entries = log.getTimeLogEntriesWithMetadata();
      var summary = p.getTimeLogMetadata();
      result.metadata = {
        totalHours: log.calculateTotalReportedTime(),
        sessionCount: p.sessions.length,
        processedLines: p.rowsWithTimeMarkers.length
      };
      if (summary.startTs !== undefined) {
        if (summary.startTs !== 0) result.metadata.oldestTimestamp = isoText(summary.startTs);
        result.metadata.mostRecentTimestamp = isoText(summary.lastTs);
        result.metadata.leadTimeHours = summary.hoursLeadTime;
        result.metadata.name = summary.name;
      }
      if (options.includeTroubleshootingInfo) result.troubleshootingInfo = log.getTroubleshootingInfo();
      if (options.includeProcessor) result.processor = p;
      if (result.errors.length === 0) {
        result.success = true;
        result.status = 'OK';
      } else if (result.entries.length > 0) {
        result.success = true;
        result.status = 'Warnings';
      } else {
        result.success = false;
        result.status = 'Failed';
      }
    } catch (e2) {
      result.errors = [{ ref: 'unexpected-error', message: failureText(e2) }];
      result.errorCount = 1;
      result.status = 'Failed';
    }
    return result;
  }

  return {
    parseTimeLog: parseTimeLog,
    writePlainLogAnswer: writePlainLogAnswer,
    readPlainLog: readPlainLog,
    parseTimeLogFrontmatter: parseTimeLogFrontmatter,
    stripFrontmatter: stripFrontmatter,
    parseCategoryTag: parseCategoryTag,
    tokens: tokens,
    isProbableStartStopLine: isProbableStartStopLine,
    supportedTimestampFormats: supportedTimestampFormats,
    secondsToDuration: secondsToDuration,
    durationToMinutes: durationToMinutes,
    TimeLogParser: TimeLogParser,
    TimeLogProcessor: TimeLogProcessor,
    ProcessedTimeSpendingLog: ProcessedTimeSpendingLog,
    DateTime: DateTime,
    DateTimeZone: DateTimeZone
  };
})();

// A host that provides __qmWriteAnswer(text) takes the answer to a plain log
// in parts, written in order; the function then answers null.
function __parseTimeLog(content, optionsJson) {
  var options = JSON.parse(optionsJson);
  if (typeof __qmWriteAnswer === 'function' &&
    __qmTimeLogParser.writePlainLogAnswer(content, options, __qmWriteAnswer)) {
    return null;
  }
  var result = __qmTimeLogParser.parseTimeLog(content, options);
  delete result.processor;
  return JSON.stringify(result);
}
