#!/usr/bin/env python3
"""scripts/check-catalogs on small catalog folders: it passes documents that
keep the format and refuses, naming the document, every document the
programs could not rely on."""

import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-catalogs"
KEYS = "app greeting\napp items_one\napp items_other\n"


def run(documents, keys=KEYS):
    """Writes `documents` (relative path -> text) and runs the check."""
    with tempfile.TemporaryDirectory() as root:
        base = pathlib.Path(root)
        for path, text in documents.items():
            target = base / "messages" / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text, encoding="utf-8")
        (base / "keys.txt").write_text(keys)
        done = subprocess.run([sys.executable, str(SCRIPT), str(base / "messages"), str(base / "keys.txt")],
                              capture_output=True, text=True)
        return done.returncode, done.stdout


ENGLISH = json.dumps({"greeting": "Hello {name}", "items_one": "1 item", "items_other": "{count} items"})


class CheckCatalogs(unittest.TestCase):
    def test_good_catalogs_pass(self):
        code, out = run({
            "en/app.json": ENGLISH,
            "pl/app.json": json.dumps({"items_few": "{count} elementy", "greeting_pc": "Cześć {name}"}),
            "sv-FI/app.json": json.dumps({"greeting": "Hej {name}"}),
        })
        self.assertEqual((code, out), (0, ""))

    def test_faults_are_refused(self):
        cases = {
            "not json": ({"en/app.json": "{"}, "is not a flat string map"),
            "nested": ({"en/app.json": '{"greeting": {"a": "b"}, "items_one": "", "items_other": ""}'},
                       "greeting is not a string"),
            "duplicate": ({"en/app.json": '{"greeting": "a", "greeting": "b", "items_one": "", "items_other": ""}'},
                          "duplicate key greeting"),
            "stray brace": ({"en/app.json": json.dumps({"greeting": "Hi {", "items_one": "", "items_other": ""})},
                            "greeting has a malformed placeholder"),
            "capital placeholder": ({"en/app.json": json.dumps({"greeting": "Hi {Name}", "items_one": "",
                                                                 "items_other": ""})},
                                    "greeting has a malformed placeholder"),
            "missing key": ({"en/app.json": json.dumps({"greeting": "Hi"})}, "keys differ from the list"),
            "unknown key": ({"en/app.json": ENGLISH, "de/app.json": json.dumps({"farewell": "Tschüss"})},
                            "farewell is not a key of the English catalog"),
            "new placeholder": ({"en/app.json": ENGLISH, "de/app.json": json.dumps({"items_other": "{n} Dinge"})},
                                "items_other has placeholders the English text lacks"),
            "bad tag": ({"en/app.json": ENGLISH, "sv_SE/app.json": "{}"}, "sv_SE is not a locale tag"),
            "no english": ({"de/app.json": "{}"}, "en/app.json: missing"),
        }
        for name, (documents, fault) in cases.items():
            with self.subTest(name):
                code, out = run(documents)
                self.assertEqual(code, 1)
                self.assertIn(fault, out)


if __name__ == "__main__":
    unittest.main()
