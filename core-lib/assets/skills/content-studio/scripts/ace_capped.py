#!/usr/bin/env python3
"""Runs a generation command with a cap on its running time.

Usage: ace_capped.py <seconds> -- <command> [arguments...]
The command is stopped when it runs longer than the cap; the exit status is
the command's own, or 124 when the cap stopped it.
"""
import subprocess
import sys


def main() -> int:
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        print(__doc__.strip(), file=sys.stderr)
        return 2
    cap = float(sys.argv[1])
    try:
        return subprocess.run(sys.argv[3:], timeout=cap).returncode
    except subprocess.TimeoutExpired:
        print(f"ace_capped: stopped after {cap:g} s", file=sys.stderr)
        return 124


if __name__ == "__main__":
    sys.exit(main())
