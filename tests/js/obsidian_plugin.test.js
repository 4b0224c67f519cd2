// The Obsidian plug-in's main.js under Node, as the daemon writes it (the
// parser script in place of its marker), against a small stand-in for the
// editor's plug-in API: an in-memory vault, commands, notices and settings.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { source: parserSource } = require('./time_log_parser_load.js');

const mainPath = path.join(__dirname, '../../core-lib/assets/obsidian/main.js');
const marker = '/* @@time-log-parser@@ */';

function pluginSource() {
  const text = fs.readFileSync(mainPath, 'utf8');
  assert.ok(text.includes(marker));
  return text.split(marker).join(parserSource);
}

// ---- the stand-in API ---------------------------------------------------------

function element() {
  const el = {
    children: [], classes: [], listeners: {}, value: '', text: '',
    addClass(c) { el.classes.push(c); },
    empty() { el.children = []; },
    createEl(tag, opts) {
      const child = element();
      child.tag = tag;
      Object.assign(child, opts || {});
      el.children.push(child);
      return child;
    },
    createDiv(opts) { return el.createEl('div', opts); },
    addEventListener(name, fn) { el.listeners[name] = fn; },
    find(pred) {
      for (const c of el.children) {
        if (pred(c)) return c;
        const inner = c.find(pred);
        if (inner) return inner;
      }
      return null;
    },
  };
  return el;
}

function makeObsidian(notices) {
  class Plugin {
    constructor(app, stored) {
      this.app = app;
      this.stored = stored;
      this.commands = [];
      this.events = [];
    }
    addCommand(c) { this.commands.push(c); }
    addSettingTab(tab) { this.settingTab = tab; }
    registerEvent(ref) { this.events.push(ref); }
    async loadData() { return this.stored; }
    async saveData(data) { this.stored = JSON.parse(JSON.stringify(data)); }
  }
  class Modal {
    constructor(app) { this.app = app; this.contentEl = element(); }
    open() { this.opened = true; this.onOpen(); }
    close() { this.opened = false; this.onClose(); }
  }
  class PluginSettingTab {
    constructor(app, plugin) { this.app = app; this.plugin = plugin; this.containerEl = element(); }
  }
  class Setting {
    constructor() {
      const chain = () => ({ setValue: () => chain(), onChange: () => chain(), addOption: () => chain() });
      this.setName = () => this;
      this.setDesc = () => this;
      for (const kind of ['addText', 'addToggle', 'addDropdown']) {
        this[kind] = (fn) => { fn(chain()); return this; };
      }
    }
  }
  class Notice { constructor(text) { notices.push(text); } }
  return { Plugin, Modal, PluginSettingTab, Setting, Notice, normalizePath: (p) => p.replace(/\/+/g, '/').replace(/\/$/, '') };
}

function makeApp(files) {
  const folders = new Set();
  const listeners = {};
  const fileObject = (p) => ({ path: p, extension: p.split('.').pop(), basename: path.basename(p, '.md') });
  const app = {
    files, folders, active: null, frontmatter: {},
    vault: {
      getFiles: () => Object.keys(files).map(fileObject),
      read: async (file) => files[file.path],
      on: (name, fn) => { listeners[name] = fn; return { name }; },
      adapter: {
        exists: async (p) => p in files || folders.has(p),
        read: async (p) => files[p],
        write: async (p, text) => { files[p] = text; },
        mkdir: async (p) => { folders.add(p); },
      },
    },
    workspace: { getActiveFile: () => (app.active ? fileObject(app.active) : null) },
    metadataCache: { getFileCache: () => ({ frontmatter: app.frontmatter }) },
    fileManager: { processFrontMatter: async (file, fn) => fn(app.frontmatter) },
    emit: (name, filePath) => listeners[name](fileObject(filePath)),
  };
  return app;
}

async function loadPlugin(files, stored) {
  const notices = [];
  const obsidian = makeObsidian(notices);
  const module = { exports: {} };
  new Function('module', 'exports', 'require', pluginSource())(module, module.exports,
    (name) => { assert.equal(name, 'obsidian'); return obsidian; });
  const app = makeApp(files);
  const plugin = new module.exports(app, stored);
  await plugin.onload();
  const run = (name, ...args) => {
    const command = plugin.commands.find((c) => c.name === name);
    assert.ok(command, name);
    return command.callback ? command.callback() : command.editorCallback(...args);
  };
  return { plugin, app, notices, run, module };
}

const log = 'start 2024-01-15 09:00\n10:00, planning\n11:30, writing';

// ---- tests --------------------------------------------------------------------------

test('registers the seven commands', async () => {
  const { plugin } = await loadPlugin({}, null);
  assert.deepStrictEqual(plugin.commands.map((c) => c.name), [
    'Parse Time Logs', 'Force Parse All Time Logs (Ignore Cache)', 'Parse Current Time Log',
    'Force Parse Current Time Log (Ignore Cache)', 'Insert Time Log Timestamp',
    'Insert Time Log Timestamp (New Line)', 'Edit Time Log Metadata']);
  assert.deepStrictEqual(plugin.settings.timeTracking, {
    logsFolder: 'time-logs', outputFolder: 'parsed-time-logs', generateCSV: false,
    autoParseOnSave: true, timeFormat: '24h', reportingFactor: 1, defaultClient: '',
    defaultProject: '', defaultWorkType: '' });
});

test('parses the logs folder into data.json files and skips unchanged logs', async () => {
  const files = { 'time-logs/2024/acme.md': log, 'time-logs/notes.txt': 'x', 'elsewhere.md': log };
  const { run, notices } = await loadPlugin(files, { timeTracking: { reportingFactor: 0.8 }, other: 1 });
  assert.deepStrictEqual(await run('Parse Time Logs'), { parsed: 1, unchanged: 0, failed: 0 });
  const data = JSON.parse(files['parsed-time-logs/2024/acme/data.json']);
  assert.equal(data.metadata.parseStatus, 'OK');
  assert.equal(data.metadata.sourcePath, 'time-logs/2024/acme.md');
  assert.equal(data.metadata.reportingFactor, 0.8);
  assert.match(data.metadata.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00$/);
  assert.deepStrictEqual(Object.keys(data), ['metadata', 'entries']);
  assert.deepStrictEqual(Object.keys(data.entries[0]), ['category', 'client', 'date', 'dateRaw',
    'gmtTimestamp', 'hours', 'hoursRounded', 'lineWithoutDate', 'project', 'sessionMeta', 'text', 'ts', 'tz']);
  assert.equal(data.entries[1].hours, 1.5);
  assert.equal(data.entries[1].client, null);
  assert.equal(files['parsed-time-logs/elsewhere/data.json'], undefined);

  assert.deepStrictEqual(await run('Parse Time Logs'), { parsed: 0, unchanged: 1, failed: 0 });
  assert.deepStrictEqual(await run('Force Parse All Time Logs (Ignore Cache)'), { parsed: 1, unchanged: 0, failed: 0 });
  assert.equal(notices.at(-1), 'Quillmere: 1 time log(s) parsed, 0 unchanged, 0 failed');
});

test('the source hash is the daemon\'s', async () => {
  const { module } = await loadPlugin({}, null);
  assert.equal(module.exports.sourceHash(''), '45h');
  assert.equal(module.exports.sourceHash('abc'), '3772q3');
});

test('current log, custom folder, parse on save and CSV', async () => {
  const files = { 'Work/Logs/today.md': log, 'time-logs/other.md': log };
  const { app, run, notices } = await loadPlugin(files,
    { timeTracking: { logsFolder: 'Work/Logs', outputFolder: 'out', generateCSV: true } });
  app.active = 'time-logs/other.md';
  assert.equal(await run('Parse Current Time Log'), null);
  assert.equal(notices.at(-1), 'Quillmere: the open note is not a time log in Work/Logs');
  app.active = 'Work/Logs/today.md';
  assert.equal(await run('Parse Current Time Log'), 'OK');
  assert.equal(await run('Parse Current Time Log'), 'unchanged');
  assert.equal(await run('Force Parse Current Time Log (Ignore Cache)'), 'OK');
  assert.equal(files['out/today/data.csv'].split('\n')[1], '2024-01-15,2024-01-15 10:00,1,Uncategorized,,,planning');

  files['Work/Logs/today.md'] = log + '\n12:00, review';
  await app.emit('modify', 'Work/Logs/today.md');
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(JSON.parse(files['out/today/data.json']).entries.length, 3);
});

test('inserts timestamps and edits the front matter', async () => {
  const { app, run, plugin } = await loadPlugin({ 'time-logs/a.md': log }, null);
  const lines = ['start 09:00', 'x'];
  const editor = {
    cursor: { line: 0, ch: 11 },
    getCursor() { return this.cursor; },
    setCursor(c) { this.cursor = c; },
    getLine(n) { return lines[n]; },
    replaceRange(text, at) { this.inserted = { text, at }; },
  };
  run('Insert Time Log Timestamp (New Line)', editor);
  assert.match(editor.inserted.text, /^\n\d\d:\d\d, $/);
  assert.deepStrictEqual(editor.inserted.at, { line: 0, ch: 11 });
  plugin.settings.timeTracking.timeFormat = '12h';
  run('Insert Time Log Timestamp', editor);
  assert.match(editor.inserted.text, /^\d{1,2}:\d\d(am|pm), $/);

  app.active = 'time-logs/a.md';
  app.frontmatter = { client: 'Acme', tags: ['x'] };
  const modal = run('Edit Time Log Metadata');
  const project = modal.contentEl.find((c) => c.tag === 'input' && c.value === '');
  project.value = 'Website';
  project.listeners.input();
  await modal.contentEl.find((c) => c.text === 'Save').listeners.click();
  assert.deepStrictEqual(app.frontmatter, { client: 'Acme', tags: ['x'], project: 'Website' });
});
