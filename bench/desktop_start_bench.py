#!/usr/bin/env python3
"""The desktop application's start and idle figures, run on demand:

  xvfb-run -a dbus-run-session -- bench/desktop_start_bench.py build/release/daemon [idle seconds] [starts]

With the vault's daemon already running (started here, untied to any app),
tallyhand_windows is started `starts` times (seven by default); each start is
timed from the spawn to the moment its first face is painted (the app writes
QM_DESKTOP_PROBE then). The last copy is then left idle: the CPU time of it
and of every process below it (WebKit's web and network processes) over the
idle period, and their resident and proportional memory at its end, process
by process. Everything it starts is stopped and its folder removed, also when
a start fails."""
import json, os, pathlib, shutil, signal, statistics, subprocess, sys, tempfile, time, urllib.request

BIN = pathlib.Path(sys.argv[1]).resolve()
idle_secs = float(sys.argv[2]) if len(sys.argv) > 2 else 60
starts = int(sys.argv[3]) if len(sys.argv) > 3 else 7
START_LIMIT = 60  # seconds a start may take before the run is given up

root = pathlib.Path(tempfile.mkdtemp(prefix="qm-desktop-bench-"))
home = root / "home"; run = root / "run"
home.mkdir(); run.mkdir(mode=0o700)
env = dict(os.environ, HOME=str(home), XDG_RUNTIME_DIR=str(run), XDG_CACHE_HOME=str(home / ".cache"),
           XDG_STATE_HOME=str(home / ".local/state"), XDG_DATA_HOME=str(home / ".local/share"),
           XDG_CONFIG_HOME=str(home / ".config"), ASAN_OPTIONS="detect_leaks=0")
vault = home / "Quillmere"; (vault / ".quillmere").mkdir(parents=True)
# An archive past its first run (its setup question answered) opens the app face.
questions = vault / "Registry" / "me" / "questions"; questions.mkdir(parents=True)
(questions / "setup-business.md").write_text(
    "---\nslug: setup-business\nkind: setup\nstatus: answered\n---\n\n## Answer\n\nI keep bees.\n")
# ...and its person accepted the agent's terms then, so no terms card comes first.
(vault / ".quillmere" / "browser-handover.json").write_text(
    '{"acceptedAt": "2026-03-01T10:00:00Z", "wording": 4, "product": "Quillmere", "declined": []}')
started = []  # every process started here, stopped at the end


def children_of():
    """Parent pid -> child pids, from one pass over /proc."""
    kids = {}
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            st = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        kids.setdefault(int(st[1]), []).append(int(p))
    return kids


def tree(pid):
    """The pid and every process below it, however deep."""
    kids = children_of(); out = [pid]; i = 0
    while i < len(out):
        out.extend(kids.get(out[i], [])); i += 1
    return out


def usage(pid):
    """(cpu ticks, rss KiB, pss KiB, name) of one process; None when it is gone."""
    try:
        st = open(f"/proc/{pid}/stat").read()
        name = st[st.index("(") + 1:st.rindex(")")]
        f = st.rsplit(")", 1)[1].split()
        ticks = int(f[11]) + int(f[12])
        rss = next(int(l.split()[1]) for l in open(f"/proc/{pid}/status") if l.startswith("VmRSS:"))
        pss = 0
        try:
            pss = next(int(l.split()[1]) for l in open(f"/proc/{pid}/smaps_rollup") if l.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
        return ticks, rss, pss, name
    except (OSError, StopIteration, ValueError):
        return None


def stop(proc, limit=30):
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill(); proc.wait()


def port():
    f = list((home / ".cache").glob("quillmere/vaults/*/daemon.port"))
    if not f:
        return None
    try:
        p = int(f[0].read_text()); urllib.request.urlopen(f"http://127.0.0.1:{p}/status", timeout=2); return p
    except Exception:
        return None


def main():
    daemon = subprocess.Popen([str(BIN / "quillmere_daemon"), "daemon"], env=dict(env, QM_CONFIG_DIR=str(vault / ".quillmere")),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(daemon)
    t0 = time.time()
    while not port():
        time.sleep(0.1)
        if time.time() - t0 > 120:
            sys.exit("daemon did not start")
    walls = []; painted = []; app = None
    for i in range(starts):
        probe = root / f"probe{i}.json"
        t = time.monotonic()
        app = subprocess.Popen([str(BIN / "tallyhand_windows")], env=dict(env, QM_DESKTOP_PROBE=str(probe)),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(app)
        while not probe.exists():
            if app.poll() is not None:
                sys.exit(f"start {i + 1}: the app ended (exit {app.returncode}) before its first face")
            if time.monotonic() - t > START_LIMIT:
                sys.exit(f"start {i + 1}: no face painted within {START_LIMIT} s")
            time.sleep(0.01)
        walls.append((time.monotonic() - t) * 1000)
        painted.append(json.loads(probe.read_text())["painted_ms"])
        if i < starts - 1:
            # Not SIGTERM: quitting stops the daemon the app adopted, and the
            # next start is to find it running.
            app.kill(); app.wait(); time.sleep(1)
    print("start to first face (wall ms):", [round(w) for w in walls], "median", round(statistics.median(walls)))
    print("painted_ms (from main):", painted, "median", statistics.median(painted))
    time.sleep(5)
    hz = os.sysconf("SC_CLK_TCK")
    before = {p: usage(p) for p in tree(app.pid)}
    time.sleep(idle_secs)
    if app.poll() is not None:
        sys.exit(f"the app ended during the idle period (exit {app.returncode})")
    after = {p: usage(p) for p in tree(app.pid)}
    total_cpu = 0.0; total_rss = 0; total_pss = 0
    print(f"idle {idle_secs:.0f} s, process by process:")
    for p, u in after.items():
        if u is None:
            continue
        ticks0 = before.get(p)[0] if before.get(p) else 0
        cpu = 100.0 * (u[0] - ticks0) / hz / idle_secs
        total_cpu += cpu; total_rss += u[1]; total_pss += u[2]
        print(f"  {u[3]:<18} pid {p:<8} cpu {cpu:5.2f}%  rss {u[1] / 1024:7.1f} MiB  pss {u[2] / 1024:7.1f} MiB")
    print(f"idle {idle_secs:.0f}s: processes {len(after)}, cpu {total_cpu:.2f}% of one core, "
          f"rss {total_rss / 1024:.0f} MiB, pss {total_pss / 1024:.0f} MiB")


try:
    main()
finally:
    for proc in reversed(started):
        stop(proc, 10)
    shutil.rmtree(root, ignore_errors=True)
