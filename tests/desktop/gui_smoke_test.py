#!/usr/bin/env python3
"""tallyhand_windows under a virtual display and a session bus of its own:
the real daemon starts, the first face paints, a second start hands over to
the first copy, a killed daemon comes back, and SIGTERM quits and stops it;
a question card is sent back with a file attached, as the person would, by
mouse and keyboard on what the screen shows; the tray's menu, read over D-Bus
as a panel reads it, lists an open vault window and brings it forward.

Usage: gui_smoke_test.py <folder of tallyhand_windows and quillmere_daemon>.
CTest runs it under xvfb-run and dbus-run-session. QM_GUI_SHOTS=<file> keeps
the last screen the OCR read there, to see where a case stopped."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

BIN = pathlib.Path(sys.argv.pop(1)).resolve() if len(sys.argv) > 1 else None


def wait_for(what, check, limit=60.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


class DesktopUnderXvfb(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        root = pathlib.Path(self.dir.name)
        self.home = root / "home"
        runtime = root / "run"
        for d in (self.home, runtime):
            d.mkdir(mode=0o700)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "QM_DESKTOP_WATCH_MS": "1000",
            # The multiplexer's server of this test alone.
            "TMUX_TMPDIR": str(root),
        })
        for name in ("TALLYHAND_DAEMON", "QM_CONFIG_DIR"):
            self.env.pop(name, None)
        self.vault = self.home / "Quillmere"
        (self.vault / ".quillmere").mkdir(parents=True)
        questions = self.vault / "Registry" / "me" / "questions"
        questions.mkdir(parents=True)
        (questions / "q1.md").write_text("---\nstatus: open\n---\n# A question\n")
        # An archive past its first run: its setup question is answered.
        (questions / "setup-business.md").write_text(
            "---\nslug: setup-business\nkind: setup\nstatus: answered\n---\n\n## Answer\n\nI keep bees.\n")
        # The person accepted the agent's terms on an earlier run, so the
        # app face opens without the terms card.
        (self.vault / ".quillmere" / "browser-handover.json").write_text(
            '{"acceptedAt": "2026-03-01T10:00:00Z", "wording": 4, "product": "Quillmere", "declined": []}')
        self.probe = root / "probe.json"
        self.env["QM_DESKTOP_PROBE"] = str(self.probe)
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            if app.poll() is None:
                app.kill()
                app.wait()
        self.dir.cleanup()

    def start_app(self):
        app = subprocess.Popen([str(BIN / "tallyhand_windows")], env=self.env, cwd=self.dir.name,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.apps.append(app)
        return app

    def show_log(self):
        log = next((self.home / ".local/state").rglob("Quillmere.log"), None)
        if log:
            sys.stderr.write("--- the app's log ---\n" + log.read_text(errors="replace")[-6000:])

    def first_face(self):
        """The probe the app writes once its first face is painted; a face that never comes shows the log."""
        try:
            return wait_for("the first face", lambda: self.probe.exists() and json.loads(self.probe.read_text()))
        except AssertionError:
            self.show_log()
            raise

    def quit_app(self, app):
        """SIGTERM, then the app's exit status; a quit that hangs shows the app's log."""
        app.send_signal(signal.SIGTERM)
        try:
            return app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.show_log()
            raise

    def port_file(self):
        found = list((self.home / ".cache").glob("quillmere/vaults/*/daemon.port"))
        return found[0] if found else None

    def daemon_pid(self):
        port_file = self.port_file()
        if not port_file:
            return None
        try:
            port = int(port_file.read_text().strip())
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=2) as r:
                return json.load(r).get("pid")
        except (OSError, ValueError):
            return None

    def test_start_hand_over_restart_and_quit(self):
        app = self.start_app()
        probe = self.first_face()
        self.assertEqual(probe["face"], "app")
        self.assertEqual(probe["title"], "Quillmere")
        self.assertIn(str(self.vault), probe["text"])
        self.assertIsInstance(probe["painted_ms"], int)

        first = wait_for("the daemon", self.daemon_pid)
        # The tray's icon carries the vault's one open question.
        wait_for("the badged tray icon", lambda: (self.home / ".cache/quillmere/tray/tallyhand-tray-1.png").exists())

        second = self.start_app()
        self.assertEqual(second.wait(timeout=30), 0)
        self.assertIsNone(app.poll())
        log = wait_for("the app log", lambda: next((self.home / ".local/state").rglob("Quillmere.log"), None))
        self.assertIn("): Defer", log.read_text(encoding="utf-8-sig"))
        self.assertIn("[updates] updates are OFF: this build has no updater on Linux",
                      log.read_text(encoding="utf-8-sig"))

        os.kill(first, signal.SIGKILL)
        again = wait_for("the restarted daemon", lambda: (p := self.daemon_pid()) and p != first and p)
        self.assertNotEqual(again, first)

        self.assertEqual(self.quit_app(app), 0)
        wait_for("the daemon to stop", lambda: not alive(again), limit=10)
        self.assertIn("[tray] quit", log.read_text(encoding="utf-8-sig"))

    def test_a_new_folder_gets_first_run_and_its_question_card(self):
        shutil.rmtree(self.vault)
        app = self.start_app()
        probe = self.first_face()
        self.assertEqual(probe["face"], "firstrun")
        self.assertIn("Tell me a bit about yourself.", probe["text"])
        card = self.vault / "Registry" / "me" / "questions" / "setup-business.md"
        wait_for("the open setup card", lambda: card.exists() and "status: open" in card.read_text())
        # First run starts the daemon at once, so that a spoken answer can be filed.
        daemon = wait_for("the daemon", self.daemon_pid)
        self.assertEqual(self.quit_app(app), 0)
        wait_for("the daemon to stop", lambda: not alive(daemon), limit=10)

    def tray_menu(self):
        """The tray menu as the panel reads it over D-Bus: (id, label) of each entry, or None."""
        names = subprocess.run(["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                                "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.ListNames"],
                               capture_output=True, text=True).stdout
        for name in re.findall(r"'(:[0-9.]+)'", names):
            layout = subprocess.run(["gdbus", "call", "--session", "-d", name, "-o", self.TRAY_MENU, "-m",
                                     "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", '["label"]'],
                                    capture_output=True, text=True)
            if layout.returncode == 0:
                self.tray_owner = name
                entries = re.findall(r"\((\d+), (?:\{'label': <'([^']*)'>\}|@a\{sv\} \{\})", layout.stdout)
                return [entry for entry in entries if entry[0] != "0"]  # 0 is the menu itself
        return None

    TRAY_MENU = "/org/ayatana/NotificationItem/tallyhand_tray/Menu"

    def click_tray_item(self, item):
        subprocess.run(["gdbus", "call", "--session", "-d", self.tray_owner, "-o", self.TRAY_MENU, "-m",
                        "com.canonical.dbusmenu.Event", "--", item, "clicked", "<0>", "0"],
                       check=True, capture_output=True)

    def test_the_tray_lists_a_vault_window_and_brings_it_forward(self):
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        books = self.home / "Books"
        questions = books / "Registry" / "me" / "questions"
        questions.mkdir(parents=True)
        (books / ".quillmere").mkdir()
        (questions / "a.md").write_text("---\nstatus: open\n---\n# Which year?\n")
        (questions / "setup-business.md").write_text(
            "---\nslug: setup-business\nkind: setup\nstatus: answered\n---\n\n## Answer\n\nBooks.\n")
        shutil.copy(self.vault / ".quillmere" / "browser-handover.json", books / ".quillmere")
        app = self.start_app()
        self.first_face()
        env = dict(self.env, QM_DESKTOP_PROBE=str(pathlib.Path(self.dir.name) / "books-probe.json"))
        window = subprocess.Popen([str(BIN / "tallyhand_windows"), "--vault", str(books)], env=env,
                                  cwd=self.dir.name, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.apps.append(window)
        labels = lambda: [label for _, label in self.tray_menu() or []]
        try:
            wait_for("both vaults in the tray", lambda: labels()[:3] == [
                "Quillmere — 1 open question", "Books — 1 open question", ""])
        except AssertionError:
            sys.stderr.write(f"the tray shows {labels()}\n")
            raise
        self.assertEqual(labels()[3:], ["Open Quillmere", "This build cannot update itself. Download the latest from https://quillmere.app/download/quillmere.", "Quit Quillmere"])
        record = json.loads(next((self.home / ".cache/quillmere/windows").glob("*_books.json")).read_text())
        self.assertEqual((record["vault"], record["pid"], record["primary"]), (str(books), window.pid, False))

        def focused_pid():
            out = subprocess.run(["xdotool", "getwindowfocus", "getwindowpid"], capture_output=True, text=True)
            return out.stdout.strip()

        def visible_window(pid):
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                                 capture_output=True, text=True).stdout.split()
            return out[0] if out else None

        wait_for("the vault window", lambda: visible_window(window.pid))
        main = wait_for("the main window", lambda: visible_window(app.pid))
        subprocess.run(["xdotool", "windowfocus", "--sync", main], check=True)
        self.assertEqual(focused_pid(), str(app.pid))
        rows = dict((label, item) for item, label in self.tray_menu())
        self.click_tray_item(rows["Books — 1 open question"])
        wait_for("the vault window in front", lambda: focused_pid() == str(window.pid), limit=20)
        self.click_tray_item(rows["Quillmere — 1 open question"])
        wait_for("the main window in front again", lambda: focused_pid() == str(app.pid), limit=20)

        self.assertEqual(self.quit_app(app), 0)
        self.assertEqual(window.wait(timeout=30), 0)

    def test_a_review_request_opens_the_draft_in_the_review_view(self):
        draft = self.vault / "drafts" / "2025-03-01-spring.md"
        draft.parent.mkdir(parents=True)
        draft.write_text(
            "---\nstatus: draft\n---\n# Spring in the hills\n\nA first line.\n\n## The walk\n\n"
            "Up the hill[^1], see [[the-plan]].\n\n<script>document.title = 'ran'</script>"
            "<p onclick=\"x()\">Kept words.</p>\n\n## 2. Home\n\nBack.\n\n[^1]: A footnote.\n")
        app = self.start_app()
        probe = wait_for("the first face", lambda: self.probe.exists() and json.loads(self.probe.read_text()))
        self.assertEqual(probe["face"], "app")
        wait_for("the daemon", self.daemon_pid)
        port = int(self.port_file().read_text().strip())
        drawn = pathlib.Path(str(self.probe) + ".review")

        def ask_and_look(shown, title):
            # Requests there before the page's first answered poll are never
            # opened, so the ask is repeated until one is drawn.
            if drawn.exists() and json.loads(drawn.read_text())["title"] == title:
                return json.loads(drawn.read_text())
            body = json.dumps({"paths": [str(shown)]}).encode()
            request = urllib.request.Request(f"http://127.0.0.1:{port}/review/open", data=body,
                                             headers={"Content-Type": "application/json"})
            with urllib.request.urlopen(request, timeout=10) as r:
                self.assertTrue(json.load(r)["ok"])
            time.sleep(2)
            return None

        # The page polls every 3 s and draws the draft with the built-in renderer.
        review = wait_for("the drawn draft", lambda: ask_and_look(draft, "Spring in the hills"), limit=40)
        self.assertEqual(review["title"], "Spring in the hills")
        # Drawn by the renderer: sections numbered unless they are, a table of
        # contents, the footnote, the front matter, no script.
        text = review["text"]
        for seen in ("§1 The walk", "2. Home", "A footnote.", "Kept words.", "the-plan", "status", "draft"):
            self.assertIn(seen, text)
        self.assertNotIn("§2", text)
        self.assertNotIn("document.title", text)
        self.assertEqual(text.count("§1 The walk"), 2)

        # A diagram block is drawn as an SVG figure by the drawer, which only
        # such a draft loads; one that does not read keeps its code, with a note.
        route = self.vault / "drafts" / "2025-03-02-the-route.md"
        route.write_text("# The route\n\nFrom the gate.\n\n```mermaid\nflowchart LR\n  A[Gate] --> B[Summit]\n```\n\n"
                         "```mermaid\nthis is no diagram\n```\n")
        review = wait_for("the drawn diagram", lambda: ask_and_look(route, "The route"), limit=60)
        self.assertEqual(review.get("figures"), 1)
        self.assertNotIn("flowchart LR", review["text"])
        self.assertIn("this is no diagram", review["text"])
        self.assertIn("This diagram could not be drawn", review["text"])

        # An HTML page is drawn as it is, and its scripts do not run.
        page = self.vault / "drafts" / "outline.html"
        page.write_text("<h1>Outline</h1><p>Still here.</p>"
                        "<script>document.body.textContent = 'ran'</script>"
                        "<img src=x onerror=\"document.body.textContent = 'ran'\">")
        review = wait_for("the drawn page", lambda: ask_and_look(page, "Outline"), limit=40)
        self.assertIn("Still here.", review["text"])
        self.assertNotIn("ran", review["text"])
        self.assertEqual(self.quit_app(app), 0)

    def test_hold_to_speak_records_from_the_mock_microphone(self):
        """The first-run microphone on WebKit's stand-in capture device (a tone):
        two taps of the space bar on it latch a take and end it, and the page's
        microphone report tells what came of it."""
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        shutil.rmtree(self.vault)
        self.env["QM_DESKTOP_MOCK_CAPTURE"] = "1"
        app = self.start_app()
        self.assertEqual(self.first_face()["face"], "firstrun")
        logs = self.home / ".local/state/quillmere/Logs"
        window = wait_for("the window", lambda: subprocess.run(
            ["xdotool", "search", "--name", "Quillmere"], capture_output=True, text=True).stdout.split())[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        # The answer field has the focus; the microphone stands just before it.
        subprocess.run(["xdotool", "key", "shift+Tab", "space"], check=True)
        wait_for("the microphone granted",
                 lambda: (logs / "mic.log").exists() and "granted" in (logs / "mic.log").read_text(encoding="utf-8-sig"))

        def outcome():
            try:
                steps = json.loads((logs / "mic-probe.json").read_text())["steps"]
            except (OSError, ValueError, KeyError):
                return None
            return next((s for s in steps if s["k"] in ("clip", "recorder-failed")), None)
        time.sleep(2)
        subprocess.run(["xdotool", "key", "space"], check=True)
        step = wait_for("the take's outcome", outcome, limit=30)
        self.assertEqual(self.quit_app(app), 0)
        self.assertEqual(step["k"], "clip", step)
        self.assertGreater(step["v"]["size"], 0)
        self.assertGreater(step["v"]["peak"], 0)

    def screen_words(self):
        """The words on the virtual screen with their centres, read by OCR."""
        shot = pathlib.Path(self.dir.name) / "screen.png"
        # Grey and twice the size: the OCR misses the smaller words otherwise.
        subprocess.run(["import", "-window", "root", "-colorspace", "Gray", "-resize", "200%", str(shot)], check=True)
        tsv = subprocess.run(["tesseract", str(shot), "-", "tsv"], capture_output=True, text=True).stdout
        if os.environ.get("QM_GUI_SHOTS"):
            shutil.copy(shot, os.environ["QM_GUI_SHOTS"])
        found = []
        for line in tsv.splitlines()[1:]:
            f = line.split("\t")
            if len(f) == 12 and f[11].strip():
                found.append((f[11], int(f[6]) // 2 + int(f[8]) // 4, int(f[7]) // 2 + int(f[9]) // 4))
        return found

    def word_at(self, word):
        return wait_for(f"{word!r} on screen",
                        lambda: next(((x, y) for w, x, y in self.screen_words() if w.startswith(word)), None), limit=30)

    def steady_word_at(self, word):
        """Where a word stays between two looks: cards that arrive meanwhile move the others."""
        seen = [None]

        def settled():
            now = next(((x, y) for w, x, y in self.screen_words() if w.startswith(word)), None)
            steady = now if now and now == seen[0] else None
            seen[0] = now
            time.sleep(1)
            return steady
        return wait_for(f"{word!r} to stay put", settled, limit=40)

    @staticmethod
    def press(*keys):
        subprocess.run(["xdotool", "key", "--delay", "80", *keys], check=True)

    @staticmethod
    def click(x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)

    def test_a_card_sent_back_with_a_file_reaches_the_card_on_disk(self):
        """"Something's off?" on a card: a reason, a comment and a file picked
        in the file chooser; the daemon keeps the file beside the card and the
        card is rewritten with the reason, the words and the file's path."""
        tools = ("xdotool", "tesseract", "import")
        if not all(shutil.which(t) for t in tools):
            self.skipTest("needs " + ", ".join(tools))
        # The daemon keeps attachments in the active identity's questions folder.
        config = json.loads((pathlib.Path(__file__).parent.parent / "fixtures/config/minimal_written.json").read_text())
        config.update({"quillmere_path": str(self.vault), "active_identity_id": "me", "identities": [
            {"id": "me", "display_name": "Me", "created_at": "2026-01-01T00:00:00Z", "is_default": True,
             "demo_dataset_root": None}]})
        (self.vault / ".quillmere/config.json").write_text(json.dumps(config))
        card = self.vault / "Registry/me/questions/q-off.md"
        card.write_text('---\nslug: q-off\nstatus: open\nquestion: "Where was this taken?"\n---\n\n# Where\n')
        # In the home folder, so that the chooser's location is short to type.
        (self.home / "scan.txt").write_text("a scanned receipt\n")
        app = self.start_app()
        self.assertEqual(self.first_face()["face"], "app")
        # The card's field lies under its question; from there the keyboard
        # passes the microphone and the paperclip to "Something's off?".
        x, y = self.steady_word_at("taken?")
        self.click(x, y + 70)
        self.press("Tab", "Tab", "Tab", "Return")
        self.click(*self.word_at("relevant"))
        time.sleep(0.3)
        # From the reason past the last one to the comment, then to the paperclip.
        self.press("Tab", "Tab")
        subprocess.run(["xdotool", "type", "--delay", "30", "old news"], check=True)
        self.press("Tab", "Tab", "Return")
        self.word_at("Locations")  # the file chooser's "Other Locations"
        self.press("ctrl+l")
        time.sleep(0.3)
        self.press("ctrl+a")
        subprocess.run(["xdotool", "type", "--delay", "60", "~/scan.txt"], check=True)
        time.sleep(1)
        self.press("Return")
        saved = wait_for("the attached file", lambda: next(
            (self.vault / "Registry/me/questions/attachments/q-off").glob("*scan.txt"), None), limit=30)
        # The chooser gave the window back; from the paperclip past the
        # file's chip, the team box and Cancel to "Send back".
        window = subprocess.run(["xdotool", "search", "--name", "Quillmere"], capture_output=True,
                                text=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        self.press("Tab", "Tab", "Tab", "Tab", "Return")
        written = wait_for("the card sent back", lambda: "status: dismissed" in card.read_text() and card.read_text())
        self.assertEqual(self.quit_app(app), 0)
        path = saved.relative_to(self.vault).as_posix()
        self.assertIn("off_reasons: not_relevant\n", written)
        self.assertIn(f'off_comment: "old news\\n\\nAttached:\\n- {path}"\n', written)
        self.assertTrue(written.endswith(f"Something's off: not_relevant\n\nold news\n\nAttached:\n- {path}\n"), written)
        self.assertEqual(saved.read_text(), "a scanned receipt\n")


if __name__ == "__main__":
    unittest.main()
