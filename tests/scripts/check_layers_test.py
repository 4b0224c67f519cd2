#!/usr/bin/env python3
"""scripts/check-layers on small trees: every rule refuses what goes up a
floor, names the file, the line and the rule, and passes what stays level
or goes down."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"


def run(files):
    """Writes `files` (path -> text) into a fresh tree and runs the check."""
    with tempfile.TemporaryDirectory() as root:
        base = pathlib.Path(root)
        (base / "core-lib").mkdir()
        for path, text in files.items():
            target = base / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayers(unittest.TestCase):
    def test_allowed_includes_pass(self):
        cases = {
            "core/base/a.hpp": '#include "codec/x.hpp"\n#include <vector>\n',
            "decisions/rule.hpp": '#include "models/app_config.hpp"\n',
            "map_drawing/radar.cpp": '#include "decisions/r.hpp"\n#include "codec/x.hpp"\n'
                                     '#include "map_drawing/graph.hpp"\n',
            "core-lib/services/b.cpp": '#include "map_drawing/radar.hpp"\n',
            "core-lib/utils/a.cpp": '#include "base/error.hpp"\n#include "utils/b.hpp"\n',
            "core-lib/registry/a.cpp": '#include "http/router.hpp"\n#include "utils/paths.hpp"\n',
            "core-lib/http/a.cpp": '#include "registry/index.hpp"\n',
            "core-lib/services/a.cpp": '#include "integrations/x.hpp"\n#include "decisions/r.hpp"\n',
            "core-lib/workers/a.cpp": '#include "mcp/x.hpp"\n#include "services/y.hpp"\n',
            "core-lib/mcp/a.cpp": '#include "workers/x.hpp"\n',
            "core-lib/daemon/a.cpp": '#include "workers/x.hpp"\n#include "daemon/y.hpp"\n',
            "core-lib/cli/a.cpp": '#include "daemon/x.hpp"\n#include "vendored.h"\n',
            "desktop/src/a.cpp": '#include "utils/port_file.hpp"\n#include "decisions/r.hpp"\n'
                                 '#include "codec/codec.hpp"\n#include "commands/own.hpp"\n'
                                 '#include "map_drawing/radar.hpp"\n',
        }
        self.assertEqual(run(cases), (0, ""))

    def test_each_way_up_is_refused_with_its_file_line_and_rule(self):
        cases = [
            ("core/base/a.hpp", '#include "utils/paths.hpp"',
             'core/ includes nothing of the daemon\'s library, not "utils/paths.hpp"'),
            ("decisions/rule.hpp", '#include "utils/paths.hpp"',
             'decisions/ may include only core/, not "utils/paths.hpp"'),
            ("decisions/map.cpp", '#include "map_drawing/radar.hpp"',
             'decisions/ may include only core/, not "map_drawing/radar.hpp"'),
            ("map_drawing/radar.cpp", '#include "utils/paths.hpp"',
             'map_drawing/ may include only core/ and decisions/, not "utils/paths.hpp"'),
            ("core-lib/utils/c.cpp", '#include "map_drawing/radar.hpp"',
             'utils may not include map_drawing/ ("map_drawing/radar.hpp"); '
             "only services/integrations and above may"),
            ("core-lib/utils/a.cpp", '#include "registry/index.hpp"',
             'utils may not include "registry/index.hpp" of the floor above it '
             "(registry/http): lower floors never include higher ones"),
            ("core-lib/utils/b.cpp", '#include "decisions/r.hpp"',
             'utils may not include decisions/ ("decisions/r.hpp"); '
             "only services/integrations and above may"),
            ("core-lib/registry/a.cpp", '#  include "services/x.hpp"',
             'registry/http may not include "services/x.hpp" of the floor above it '
             "(services/integrations): lower floors never include higher ones"),
            ("core-lib/integrations/a.hpp", '#include "workers/x.hpp"',
             'services/integrations may not include "workers/x.hpp" of the floor above it '
             "(workers/mcp): lower floors never include higher ones"),
            ("core-lib/workers/a.cpp", '#include "daemon/daemon_state.hpp"',
             'workers/mcp may not include "daemon/daemon_state.hpp" of the floor above it '
             "(daemon): lower floors never include higher ones"),
            ("desktop/src/a.cpp", '#include "services/vault.hpp"',
             'desktop/ may include core/, decisions/ and the utils modules it shares '
             'with the daemon, not "services/vault.hpp"'),
            ("desktop/src/b.cpp", '#include "utils/config_service.hpp"',
             'desktop/ may include core/, decisions/ and the utils modules it shares '
             'with the daemon, not "utils/config_service.hpp"'),
            ("core-lib/daemon/a.cpp", '#include "cli/cli.hpp"',
             'daemon may not include "cli/cli.hpp" of the floor above it '
             "(cli): lower floors never include higher ones"),
        ]
        for path, include, rule in cases:
            with self.subTest(path=path):
                code, out = run({path: "// first line\n" + include + "\n"})
                self.assertEqual(code, 1)
                self.assertEqual(out, f"{path}:2: {rule}\n")


    def test_circles_between_subsystem_folders_and_headers_are_refused(self):
        one_way = {
            "core-lib/services/vault/a.cpp": '#include "services/agents/b.hpp"\n',
            "core-lib/services/agents/b.hpp": '#include "services/agents/c.hpp"\n',
            "core-lib/services/agents/c.hpp": "// leaf\n",
        }
        self.assertEqual(run(one_way), (0, ""))
        code, out = run({**one_way,
                         "core-lib/services/agents/d.cpp": '#include "services/vault/a.hpp"\n',
                         "core-lib/services/vault/a.hpp": "// leaf\n"})
        self.assertEqual(code, 1)
        self.assertEqual(out, "include circle between folders: services/agents -> services/vault "
                              "(core-lib/services/agents/d.cpp:1), services/vault -> services/agents "
                              "(core-lib/services/vault/a.cpp:1)\n")
        code, out = run({"core-lib/utils/x.hpp": '#include "utils/y.hpp"\n',
                         "core-lib/utils/y.hpp": '#include "utils/x.hpp"\n'})
        self.assertEqual(code, 1)
        self.assertEqual(out, "include circle between headers: utils/x.hpp -> utils/y.hpp "
                              "(core-lib/utils/x.hpp:1), utils/y.hpp -> utils/x.hpp "
                              "(core-lib/utils/y.hpp:1)\n")

if __name__ == "__main__":
    unittest.main()
