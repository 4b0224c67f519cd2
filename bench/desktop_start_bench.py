#!/usr/bin/env python3
"""The desktop application's start and idle figures, run on demand:

  xvfb-run -a dbus-run-session -- bench/desktop_start_bench.py build/release/daemon [idle seconds]

With the vault's daemon already running (started here, untied to any app),
tallyhand_windows is started seven times; each start is timed from the spawn
to the moment its first face is painted (the app writes QM_DESKTOP_PROBE
then). The last copy is then left idle: the CPU time of it and its WebKit
processes over the idle period, and their resident memory at its end."""
import json, os, pathlib, shutil, signal, subprocess, sys, tempfile, time, urllib.request, statistics
BIN = pathlib.Path(sys.argv[1]).resolve()
idle_secs = float(sys.argv[2]) if len(sys.argv) > 2 else 60
root = pathlib.Path(tempfile.mkdtemp())
home = root / "home"; run = root / "run"
home.mkdir(); run.mkdir(mode=0o700)
env = dict(os.environ, HOME=str(home), XDG_RUNTIME_DIR=str(run), XDG_CACHE_HOME=str(home/".cache"),
           XDG_STATE_HOME=str(home/".local/state"), XDG_DATA_HOME=str(home/".local/share"),
           XDG_CONFIG_HOME=str(home/".config"), ASAN_OPTIONS="detect_leaks=0")
vault = home / "Quillmere"; (vault / ".quillmere").mkdir(parents=True)
# An archive past its first run (its setup question answered) opens the app face.
questions = vault / "Registry" / "me" / "questions"; questions.mkdir(parents=True)
(questions / "setup-business.md").write_text(
    "---\nslug: setup-business\nkind: setup\nstatus: answered\n---\n\n## Answer\n\nI keep bees.\n")
denv = dict(env, QM_CONFIG_DIR=str(vault / ".quillmere"))
daemon = subprocess.Popen([str(BIN / "quillmere_daemon"), "daemon"], env=denv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def port():
    f = list((home/".cache").glob("quillmere/vaults/*/daemon.port"))
    if not f: return None
    try:
        p = int(f[0].read_text()); urllib.request.urlopen(f"http://127.0.0.1:{p}/status", timeout=2); return p
    except Exception: return None
t0 = time.time()
while not port():
    time.sleep(0.1)
    if time.time() - t0 > 120: sys.exit("daemon did not start")
def tree(pid):
    out = [pid]
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                st = open(f"/proc/{p}/stat").read().rsplit(")",1)[1].split()
                if int(st[1]) in out and int(p) not in out: out.append(int(p))
            except OSError: pass
    return out
def cpu_and_rss(pids):
    ticks = 0; rss = 0
    for p in pids:
        try:
            st = open(f"/proc/{p}/stat").read().rsplit(")",1)[1].split()
            ticks += int(st[11]) + int(st[12])
            for line in open(f"/proc/{p}/status"):
                if line.startswith("VmRSS:"): rss += int(line.split()[1])
        except OSError: pass
    return ticks, rss
walls = []; painted = []
for i in range(7):
    probe = root / f"probe{i}.json"
    e = dict(env, QM_DESKTOP_PROBE=str(probe))
    t = time.monotonic()
    app = subprocess.Popen([str(BIN / "tallyhand_windows")], env=e, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not probe.exists(): time.sleep(0.01)
    walls.append((time.monotonic() - t) * 1000)
    painted.append(json.loads(probe.read_text())["painted_ms"])
    if i < 6:
        app.kill(); app.wait(); time.sleep(1)
print("start to first face (wall ms):", [round(w) for w in walls], "median", round(statistics.median(walls)))
print("painted_ms (from main):", painted, "median", statistics.median(painted))
time.sleep(5)
pids = tree(app.pid)
hz = os.sysconf("SC_CLK_TCK")
c0, r0 = cpu_and_rss(pids)
time.sleep(idle_secs)
if app.poll() is not None:
    sys.exit(f"the app ended during the idle period (exit {app.returncode})")
pids = tree(app.pid)
c1, r1 = cpu_and_rss(pids)
print(f"idle {idle_secs:.0f}s: processes {len(pids)}, cpu {100.0*(c1-c0)/hz/idle_secs:.2f}% of one core, rss {r1/1024:.0f} MiB")
app.send_signal(signal.SIGTERM); app.wait(timeout=30)
daemon.send_signal(signal.SIGTERM)
try: daemon.wait(timeout=10)
except Exception: daemon.kill()
shutil.rmtree(root, ignore_errors=True)
