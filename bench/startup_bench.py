#!/usr/bin/env python3
"""Start-up benchmark: the program against a bare web-view program (bare_webview).

Each start runs under an X server, a session bus and (where allowed) a network namespace of its
own, with a fresh HOME; the two programs take turns, pair after pair. For each start it measures
the time from just before exec to ready (the program's "app:ready" record, the bare program's
answered message) and, 3 s after ready, the RSS and PSS summed over the started process and every
process below it (WebKit's web and network processes, the repair tool), from
/proc/<pid>/smaps_rollup. It prints every pair with its ratios, then the medians.

    usage: startup_bench.py [bin folder] [--pairs N] [--program PATH] [--bare PATH]
Options of the Google Benchmark programs (--benchmark_...) are accepted and ignored, so
scripts/bench.sh can pass its options to every benchmark.
"""
import argparse
import calendar
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SETTLE_S = 3.0
READY_LIMIT_S = 120.0


def descendants(root):
    """root and every process below it, by parent pid."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(name))
        except (OSError, IndexError, ValueError):
            continue
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def memory(root):
    """(RSS kB, PSS kB, {command: RSS kB}) over root and its descendants."""
    rss = pss = 0
    parts = {}
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                values = {}
                for line in f:
                    key, _, rest = line.partition(":")
                    if key in ("Rss", "Pss"):
                        values[key] = int(rest.split()[0])
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
        except (OSError, ValueError):
            continue
        rss += values.get("Rss", 0)
        pss += values.get("Pss", 0)
        parts[comm] = parts.get(comm, 0) + values.get("Rss", 0)
    return rss, pss, parts


def start_display():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


def wait_ready(kind, proc, home, out_path):
    """The Unix ms of ready, or None."""
    log = os.path.join(home, ".config", "net.tovrik.sightdeck", "logs", "app.log")
    limit = time.monotonic() + READY_LIMIT_S
    while time.monotonic() < limit and proc.poll() is None:
        try:
            if kind == "bare":
                with open(out_path) as f:
                    for line in f:
                        if line.startswith("ready "):
                            return int(line.split()[1])
            else:
                with open(log) as f:
                    for line in f:
                        record = json.loads(line)
                        if record.get("step") == "app:ready":
                            at = record["at"]  # 2024-01-01T00:00:00.000Z
                            t = time.strptime(at[:19], "%Y-%m-%dT%H:%M:%S")
                            return calendar.timegm(t) * 1000 + int(at[20:23])
        except (OSError, ValueError, KeyError):
            pass
        time.sleep(0.005)
    return None


def one_start(kind, exe):
    """Runs inside its own namespace and bus: one start, its figures as JSON on stdout."""
    home = tempfile.mkdtemp(prefix="tsd-startup-bench-")
    xvfb, display = start_display()
    proc = None
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                               "XDG_RUNTIME_DIR")}
        env.update({"HOME": home, "DISPLAY": display, "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory"})
        out_path = os.path.join(home, "stdout.txt")
        with open(out_path, "wb") as out:
            t0 = time.time()
            proc = subprocess.Popen([exe], env=env, stdout=out, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                    start_new_session=True)
        ready = wait_ready(kind, proc, home, out_path)
        if ready is None:
            return {"error": f"{kind} did not get ready"}
        time.sleep(SETTLE_S)
        rss, pss, parts = memory(proc.pid)
        return {"ready_ms": ready - t0 * 1000.0, "rss_kb": rss, "pss_kb": pss, "parts": parts}
    finally:
        if proc is not None:
            pids = descendants(proc.pid)
            try:
                os.killpg(proc.pid, signal.SIGTERM)
                proc.wait(20)
            except (OSError, subprocess.TimeoutExpired):
                pass
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        xvfb.terminate()
        xvfb.wait(20)
        shutil.rmtree(home, ignore_errors=True)


def isolated(kind, exe):
    """One start in a network namespace of its own (where allowed) and a session bus of its own."""
    inner = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--one", kind, exe]
    if shutil.which("unshare") and subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0:
        inner = ["unshare", "-n", "--", "sh", "-c", 'ip link set lo up 2>/dev/null; exec "$@"', "sh"] + inner
    done = subprocess.run(inner, capture_output=True, text=True, timeout=READY_LIMIT_S + 60)
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if not lines:
        return {"error": f"{kind}: no result ({done.stderr.strip()[-200:]})"}
    return json.loads(lines[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default="build/bench/bin")
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--program")
    parser.add_argument("--bare")
    parser.add_argument("--one", nargs=2, metavar=("KIND", "EXE"))
    args, _ = parser.parse_known_args()
    if args.one:
        print(json.dumps(one_start(*args.one)), flush=True)
        return 0

    program = args.program or os.path.join(args.bin, "tovrik-sightdeck")
    bare = args.bare or os.path.join(args.bin, "bare_webview")
    for exe in (program, bare):
        if not os.access(exe, os.X_OK):
            print(f"startup_bench: {exe} is missing", file=sys.stderr)
            return 1
    with open("/proc/loadavg") as f:
        print(f"load before: {' '.join(f.read().split()[:3])}; {os.cpu_count()} CPUs; {args.pairs} pairs")
    print(f"{'pair':>4} {'ready ms':>17} {'ratio':>6} {'RSS MB':>13} {'ratio':>6} {'PSS MB':>13} {'ratio':>6}")
    ratios = {"ready_ms": [], "rss_kb": [], "pss_kb": []}
    values = {"program": {k: [] for k in ratios}, "bare": {k: [] for k in ratios}}
    last_parts = None
    for i in range(args.pairs):
        # Alternating which goes first, so neither always starts on a machine the other warmed.
        order = [("program", program), ("bare", bare)] if i % 2 == 0 else [("bare", bare), ("program", program)]
        result = {kind: isolated(kind, exe) for kind, exe in order}
        errors = [r["error"] for r in result.values() if "error" in r]
        if errors:
            print(f"{i + 1:>4} skipped: {'; '.join(errors)}")
            continue
        for key in ratios:
            for kind in values:
                values[kind][key].append(result[kind][key])
            ratios[key].append(result["program"][key] / result["bare"][key])
        p, b = result["program"], result["bare"]
        last_parts = p["parts"]
        print(f"{i + 1:>4} {p['ready_ms']:>8.0f}/{b['ready_ms']:<8.0f} {ratios['ready_ms'][-1]:>6.2f}"
              f" {p['rss_kb'] / 1024:>6.0f}/{b['rss_kb'] / 1024:<6.0f} {ratios['rss_kb'][-1]:>6.2f}"
              f" {p['pss_kb'] / 1024:>6.0f}/{b['pss_kb'] / 1024:<6.0f} {ratios['pss_kb'][-1]:>6.2f}", flush=True)
    if not ratios["ready_ms"]:
        print("startup_bench: no pair completed", file=sys.stderr)
        return 1
    med = statistics.median
    print(f"median program: ready {med(values['program']['ready_ms']):.0f} ms, RSS"
          f" {med(values['program']['rss_kb']) / 1024:.0f} MB, PSS {med(values['program']['pss_kb']) / 1024:.0f} MB")
    print(f"median bare:    ready {med(values['bare']['ready_ms']):.0f} ms, RSS"
          f" {med(values['bare']['rss_kb']) / 1024:.0f} MB, PSS {med(values['bare']['pss_kb']) / 1024:.0f} MB")
    print(f"median ratio program/bare: ready {med(ratios['ready_ms']):.2f}, RSS {med(ratios['rss_kb']):.2f},"
          f" PSS {med(ratios['pss_kb']):.2f}")
    if last_parts:
        print("program's processes (RSS MB, last pair): " +
              ", ".join(f"{k} {v / 1024:.0f}" for k, v in sorted(last_parts.items(), key=lambda kv: -kv[1])))
    with open("/proc/loadavg") as f:
        print(f"load after: {' '.join(f.read().split()[:3])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
