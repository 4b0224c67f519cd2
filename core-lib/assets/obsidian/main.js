// Quillmere plug-in for Obsidian: parses the time logs of the vault's
// time-logs folder into parsed-time-logs/<log>/data.json, the files the
// Quillmere daemon indexes, and edits a time log's metadata.
//
// The daemon writes this file when it installs the plug-in, with its
// time-log parser script put in place of the marker line below.
'use strict';

/* @@time-log-parser@@ */

const obsidian = require('obsidian');

const DEFAULT_SETTINGS = {
  timeTracking: {
    logsFolder: 'time-logs',
    outputFolder: 'parsed-time-logs',
    generateCSV: false,
    autoParseOnSave: true,
    timeFormat: '24h',
    reportingFactor: 1,
    defaultClient: '',
    defaultProject: '',
    defaultWorkType: '',
  },
};

// The hash the daemon keeps of a log's text: djb2 over UTF-16 units, base 36.
function sourceHash(text) {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  return h === 0 ? '0' : Math.abs(h).toString(36);
}

function sortedKeys(value) {
  if (Array.isArray(value)) return value.map(sortedKeys);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const key of Object.keys(value).sort()) out[key] = sortedKeys(value[key]);
  return out;
}

// One parsed log as the daemon reads it; entries carry all thirteen keys.
function dataJson(answer, relativePath, reportingFactor, text) {
  const entries = answer.entries.map((entry) => sortedKeys(Object.assign(
    { client: null, project: null, ts: 0 }, entry)));
  return JSON.stringify({
    metadata: {
      sourceHash: sourceHash(text),
      parseStatus: answer.status,
      timestamp: new Date().toISOString().replace('Z', '+00:00'),
      sourcePath: 'time-logs/' + relativePath,
      reportingFactor,
    },
    entries,
  }, null, 2);
}

function csvLine(values) {
  return values.map((v) => {
    const text = v === null || v === undefined ? '' : String(v);
    return /[",\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }).join(',');
}

function dataCsv(answer) {
  const lines = [csvLine(['date', 'gmtTimestamp', 'hours', 'category', 'client', 'project', 'text'])];
  for (const e of answer.entries) {
    lines.push(csvLine([e.date, e.gmtTimestamp, e.hours, e.category, e.client, e.project, e.text.trim()]));
  }
  return lines.join('\n') + '\n';
}

function timestampText(date, format) {
  const minutes = String(date.getMinutes()).padStart(2, '0');
  if (format === '12h') {
    const hours = date.getHours() % 12 === 0 ? 12 : date.getHours() % 12;
    return `${hours}:${minutes}${date.getHours() < 12 ? 'am' : 'pm'}`;
  }
  return `${String(date.getHours()).padStart(2, '0')}:${minutes}`;
}

class TimeLogMetadataModal extends obsidian.Modal {
  constructor(app, file, current, onSave) {
    super(app);
    this.file = file;
    this.values = Object.assign({ client: '', project: '', default_category: '' }, current);
    this.onSave = onSave;
  }

  onOpen() {
    const { contentEl } = this;
    contentEl.addClass('frontmatter-editor-modal');
    contentEl.createEl('h2', { text: 'Edit time log metadata' });
    contentEl.createEl('div', { cls: 'frontmatter-editor-filename', text: this.file.path });
    for (const [key, label] of [['client', 'Client'], ['project', 'Project'],
      ['default_category', 'Default category']]) {
      const row = contentEl.createDiv({ cls: 'frontmatter-suggest-container' });
      row.createEl('label', { text: label });
      const input = row.createEl('input', { cls: 'frontmatter-suggest-input', type: 'text' });
      input.value = this.values[key] || '';
      input.addEventListener('input', () => { this.values[key] = input.value; });
    }
    const buttons = contentEl.createDiv({ cls: 'frontmatter-editor-buttons' });
    buttons.createEl('button', { text: 'Cancel' }).addEventListener('click', () => this.close());
    const save = buttons.createEl('button', { text: 'Save', cls: 'mod-cta' });
    save.addEventListener('click', async () => {
      await this.onSave(this.values);
      this.close();
    });
  }

  onClose() {
    this.contentEl.empty();
  }
}

class QuillmereSettingTab extends obsidian.PluginSettingTab {
  constructor(app, plugin) {
    super(app, plugin);
    this.plugin = plugin;
  }

  display() {
    const { containerEl } = this;
    const tt = this.plugin.settings.timeTracking;
    containerEl.empty();
    containerEl.createEl('h2', { text: 'Quillmere time tracking' });
    const text = (name, desc, key) => new obsidian.Setting(containerEl).setName(name).setDesc(desc)
      .addText((t) => t.setValue(String(tt[key])).onChange(async (value) => {
        tt[key] = value.trim();
        await this.plugin.saveSettings();
      }));
    text('Time logs folder', 'Folder of the time logs, inside this vault.', 'logsFolder');
    text('Parsed logs folder', 'Where parsed logs are written.', 'outputFolder');
    new obsidian.Setting(containerEl).setName('Reporting factor')
      .setDesc('Tracked time is multiplied by this to give reported time.')
      .addText((t) => t.setValue(String(tt.reportingFactor)).onChange(async (value) => {
        const factor = Number(value);
        if (!Number.isNaN(factor)) {
          tt.reportingFactor = factor;
          await this.plugin.saveSettings();
        }
      }));
    new obsidian.Setting(containerEl).setName('Parse on save')
      .addToggle((t) => t.setValue(tt.autoParseOnSave).onChange(async (value) => {
        tt.autoParseOnSave = value;
        await this.plugin.saveSettings();
      }));
    new obsidian.Setting(containerEl).setName('Also write CSV')
      .addToggle((t) => t.setValue(tt.generateCSV).onChange(async (value) => {
        tt.generateCSV = value;
        await this.plugin.saveSettings();
      }));
    new obsidian.Setting(containerEl).setName('Time format')
      .addDropdown((d) => d.addOption('24h', '24 hours').addOption('12h', '12 hours')
        .setValue(tt.timeFormat).onChange(async (value) => {
          tt.timeFormat = value;
          await this.plugin.saveSettings();
        }));
  }
}

class QuillmerePlugin extends obsidian.Plugin {
  async onload() {
    await this.loadSettings();
    this.addCommand({ id: 'parse-time-logs', name: 'Parse Time Logs',
      callback: () => this.parseAll(false) });
    this.addCommand({ id: 'force-parse-all-time-logs', name: 'Force Parse All Time Logs (Ignore Cache)',
      callback: () => this.parseAll(true) });
    this.addCommand({ id: 'parse-current-time-log', name: 'Parse Current Time Log',
      callback: () => this.parseCurrent(false) });
    this.addCommand({ id: 'force-parse-current-time-log', name: 'Force Parse Current Time Log (Ignore Cache)',
      callback: () => this.parseCurrent(true) });
    this.addCommand({ id: 'insert-time-log-timestamp', name: 'Insert Time Log Timestamp',
      editorCallback: (editor) => this.insertTimestamp(editor, false) });
    this.addCommand({ id: 'insert-time-log-timestamp-new-line', name: 'Insert Time Log Timestamp (New Line)',
      editorCallback: (editor) => this.insertTimestamp(editor, true) });
    this.addCommand({ id: 'edit-time-log-metadata', name: 'Edit Time Log Metadata',
      callback: () => this.editMetadata() });
    this.addSettingTab(new QuillmereSettingTab(this.app, this));
    this.registerEvent(this.app.vault.on('modify', (file) => {
      if (this.settings.timeTracking.autoParseOnSave && this.isTimeLog(file)) {
        this.parseFile(file, false).catch((e) => console.error('Quillmere: parse failed', e));
      }
    }));
  }

  async loadSettings() {
    const stored = (await this.loadData()) || {};
    this.settings = Object.assign({}, stored, {
      timeTracking: Object.assign({}, DEFAULT_SETTINGS.timeTracking, stored.timeTracking || {}),
    });
  }

  async saveSettings() {
    await this.saveData(this.settings);
  }

  logsFolder() {
    return obsidian.normalizePath(this.settings.timeTracking.logsFolder);
  }

  isTimeLog(file) {
    return file && file.extension === 'md' && file.path.startsWith(this.logsFolder() + '/');
  }

  timeLogs() {
    return this.app.vault.getFiles().filter((f) => this.isTimeLog(f))
      .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  }

  // Parses one log into its data.json; answers the parse status, or
  // "unchanged" when the log is as it was at its last parse.
  async parseFile(file, force) {
    const tt = this.settings.timeTracking;
    const adapter = this.app.vault.adapter;
    const text = await this.app.vault.read(file);
    const relative = file.path.slice(this.logsFolder().length + 1);
    const folder = obsidian.normalizePath(`${tt.outputFolder}/${relative.replace(/\.md$/, '')}`);
    const target = `${folder}/data.json`;
    if (!force && await adapter.exists(target)) {
      try {
        const previous = JSON.parse(await adapter.read(target));
        if (previous.metadata && previous.metadata.sourceHash === sourceHash(text)) return 'unchanged';
      } catch (e) {
        // An unreadable earlier file is written again.
      }
    }
    const answer = JSON.parse(__parseTimeLog(text, JSON.stringify({ timezone: 'UTC' })));
    await this.ensureFolder(folder);
    await adapter.write(target, dataJson(answer, relative, tt.reportingFactor, text));
    if (tt.generateCSV) await adapter.write(`${folder}/data.csv`, dataCsv(answer));
    return answer.status;
  }

  async ensureFolder(folder) {
    const adapter = this.app.vault.adapter;
    let path = '';
    for (const part of folder.split('/')) {
      path = path ? `${path}/${part}` : part;
      if (!(await adapter.exists(path))) await adapter.mkdir(path);
    }
  }

  async parseAll(force) {
    const counts = { parsed: 0, unchanged: 0, failed: 0 };
    for (const file of this.timeLogs()) {
      const status = await this.parseFile(file, force);
      if (status === 'unchanged') counts.unchanged++;
      else if (status === 'Failed') counts.failed++;
      else counts.parsed++;
    }
    new obsidian.Notice(`Quillmere: ${counts.parsed} time log(s) parsed, ${counts.unchanged} unchanged, ${counts.failed} failed`);
    return counts;
  }

  async parseCurrent(force) {
    const file = this.app.workspace.getActiveFile();
    if (!this.isTimeLog(file)) {
      new obsidian.Notice(`Quillmere: the open note is not a time log in ${this.logsFolder()}`);
      return null;
    }
    const status = await this.parseFile(file, force);
    new obsidian.Notice(status === 'unchanged' ? `Quillmere: ${file.path} is unchanged`
      : `Quillmere: ${file.path} parsed (${status})`);
    return status;
  }

  insertTimestamp(editor, newLine) {
    const stamp = timestampText(new Date(), this.settings.timeTracking.timeFormat) + ', ';
    const cursor = editor.getCursor();
    if (newLine) {
      const end = { line: cursor.line, ch: editor.getLine(cursor.line).length };
      editor.replaceRange('\n' + stamp, end);
      editor.setCursor({ line: cursor.line + 1, ch: stamp.length });
    } else {
      editor.replaceRange(stamp, cursor);
      editor.setCursor({ line: cursor.line, ch: cursor.ch + stamp.length });
    }
  }

  editMetadata() {
    const file = this.app.workspace.getActiveFile();
    if (!this.isTimeLog(file)) {
      new obsidian.Notice(`Quillmere: the open note is not a time log in ${this.logsFolder()}`);
      return null;
    }
    const cache = this.app.metadataCache.getFileCache(file);
    const current = (cache && cache.frontmatter) || {};
    const modal = new TimeLogMetadataModal(this.app, file, {
      client: current.client || this.settings.timeTracking.defaultClient,
      project: current.project || this.settings.timeTracking.defaultProject,
      default_category: current.default_category || this.settings.timeTracking.defaultWorkType,
    }, async (values) => {
      await this.app.fileManager.processFrontMatter(file, (fm) => {
        for (const key of ['client', 'project', 'default_category']) {
          if (values[key]) fm[key] = values[key];
          else delete fm[key];
        }
      });
    });
    modal.open();
    return modal;
  }
}

module.exports = QuillmerePlugin;
module.exports.sourceHash = sourceHash;
