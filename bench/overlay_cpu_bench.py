#!/usr/bin/env python3
"""Overlay CPU benchmark: what the whole program costs the processor idle and during a match.

One run of the live test program of a test build (every game-services host routed to the fakes)
under Xvfb with openbox, software rendering, in a D-Bus session, network namespace and HOME of its
own (tests/e2e/run.sh). The CPU time of the program and every process below it (WebKit's web and
network processes, the repair tool), from /proc/<pid>/stat, is summed over two windows of the
same run:

- idle: the application screen up, the live view on, the Riot Client running but no game, the
  overlay hidden;
- match: the Riot Client fake in a match; the live pill has opened the overlay, whose feed sends
  the state and roster every pass and whose counter-strafe coach gets a snapshot every second.

It prints each window's share of one core, per process, the ratio match/idle, and how many strafe
snapshots the overlay page was handed during the match window (they must keep coming once a second).

    usage: overlay_cpu_bench.py [test build folder, default build/test] [--seconds N, default 30] [--rounds N, default 3]
The programs, ports and CA folder are those of the build's e2e_live test (ctest --show-only).
Options of the Google Benchmark programs (--benchmark_...) are accepted and ignored.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "tests", "e2e")
SETTLE_S = 5.0
IN_MATCH = {"sessionLoopState": "INGAME", "matchMap": "/Game/Maps/Ascent/Ascent", "queueId": "competitive",
            "partyOwnerMatchScoreAllyTeam": 5, "partyOwnerMatchScoreEnemyTeam": 3}
TICKS = os.sysconf("SC_CLK_TCK")

sys.path.insert(0, HERE)
from startup_bench import descendants  # noqa: E402


def cpu_times(root):
    """{pid: (command, user + system seconds)} of root and its descendants."""
    out = {}
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
            fields = tail.split()
            out[pid] = (head.split("(", 1)[1], (int(fields[11]) + int(fields[12])) / TICKS)
        except (OSError, IndexError, ValueError):
            continue
    return out


def measure(root, seconds):
    """(% of one core in all, {command: % of one core}) over `seconds`. A process that started
    meanwhile counts from 0; one that ended is left out (none of the program's should)."""
    before = cpu_times(root)
    t0 = time.monotonic()
    time.sleep(seconds)
    after = cpu_times(root)
    elapsed = time.monotonic() - t0
    parts = {}
    for pid, (comm, t) in after.items():
        used = t - before.get(pid, (comm, 0.0))[1]
        parts[comm] = parts.get(comm, 0.0) + 100.0 * used / elapsed
    return sum(parts.values()), parts


def move_game(live, state):
    """The Riot Client fake's state file, read again at its SIGHUP."""
    with open(live.state_file + ".tmp", "w", encoding="utf-8") as f:
        json.dump(state, f)
    os.replace(live.state_file + ".tmp", live.state_file)
    live.proc.send_signal(signal.SIGHUP)


def inside(tools, seconds, rounds):
    sys.path.insert(0, E2E)
    from harness import App, Display, wait_until  # noqa: E402
    import services  # noqa: E402

    scratch = tempfile.mkdtemp(prefix="tsd-overlay-cpu-")
    display = Display().__enter__()
    keyring = services.Keyring().__enter__()
    live = riot = app = None
    try:
        data = os.path.join(scratch, "matches")
        puuid = str(uuid.uuid4())
        subprocess.run([tools.gen, "--out", data, "--count", "5", "--name", "Live Player", "--tag", "EUW",
                        "--puuid", puuid, "--dialect", "services"], check=True, capture_output=True, timeout=120)
        home = os.path.join(scratch, "home")
        live = services.FakeLive(tools.client_fake, os.path.join(home, ".local", "share"), tools.services_port,
                                 tools.pki, data, puuid, region="eu",
                                 client_version="release-09.00-shipping-1-0000001").start()
        riot = services.FakeRiot(tools.fake, data, tools.port, tools.pki, extra_args=["--reuse-pki", "1"]).start()
        tap = os.path.join(scratch, "page-tap.jsonl")
        app = App(display, tools.app, home=home, extra_env={"TSD_E2E_PAGE_TAP": tap})
        services.write_settings(app.app_dir, {"liveEnabled": True, "riotRegion": "eu"})
        services.set_secret(tools.seed, "token", "e2e-session")

        def snapshots():
            try:
                with open(tap, encoding="utf-8") as f:
                    return sum(1 for line in f if '"overlay:strafe"' in line and '"window":"overlay"' in line)
            except FileNotFoundError:
                return 0

        def analyze_records():
            return [r for r in app.records() if r["step"] == "riot:analyze"]

        def toggles():
            return [r["visible"] for r in app.records() if r["step"] == "overlay:toggle"]

        app.start()
        app.wait_step("riot:analyze", timeout=180)
        match = {"MatchID": str(uuid.uuid4()), "MapID": "/Game/Maps/Ascent/Ascent", "Players": [
            {"Subject": puuid, "TeamID": "Blue", "PlayerIdentity": {"AccountLevel": 120}},
            {"Subject": str(uuid.uuid4()), "TeamID": "Red", "PlayerIdentity": {"AccountLevel": 7}}]}
        results = []
        for _ in range(rounds):
            analyses = len(analyze_records())
            move_game(live, {"presences": {"presences": []}, "liveMatch": None})  # the Riot Client runs, no game
            if toggles() and toggles()[-1]:
                # The end of a match closes the overlay, and the analysis 8 s later is no part of idle.
                if not wait_until(lambda: toggles()[-1] is False, timeout=60):
                    raise RuntimeError("the overlay did not close after the match")
                wait_until(lambda: len(analyze_records()) > analyses, timeout=90)
            time.sleep(SETTLE_S)
            idle, idle_parts = measure(app.proc.pid, seconds)
            shown = len([v for v in toggles() if v])
            # The fake's own presences reply again (null), the player's presence in the match.
            move_game(live, {"presences": None, "private": IN_MATCH, "liveMatch": match})
            if not wait_until(lambda: len([v for v in toggles() if v]) > shown, timeout=60):
                raise RuntimeError(f"the match did not open the overlay: {app.records()[-8:]}; {live.requests()[-8:]}")
            time.sleep(SETTLE_S)
            before = snapshots()
            busy, busy_parts = measure(app.proc.pid, seconds)
            results.append((idle, idle_parts, busy, busy_parts, snapshots() - before))
        app.close_main()
        app.wait_exit(60)
        return results
    finally:
        for part in (app, riot, live):
            if part is not None:
                part.cleanup()
        keyring.__exit__(None, None, None)
        display.__exit__(None, None, None)
        shutil.rmtree(scratch, ignore_errors=True)


def tools_of(build):
    """The e2e_live test's options of a test build folder."""
    shown = subprocess.run(["ctest", "--test-dir", build, "-R", "^e2e_live$", "--show-only=json-v1"],
                           capture_output=True, text=True, check=True)
    tests = json.loads(shown.stdout)["tests"]
    if not tests:
        raise RuntimeError(f"{build} has no e2e_live test (configure it with the test preset)")
    command = tests[0]["command"]
    return command[command.index("--app"):]


def parse_tools(argv):
    parser = argparse.ArgumentParser()
    for name in ("app", "fake", "gen", "seed", "pki", "client-fake"):
        parser.add_argument("--" + name, required=True)
    for name in ("port", "services-port"):
        parser.add_argument("--" + name, type=int, required=True)
    tools, _ = parser.parse_known_args(argv)
    return tools


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/test")
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--inside", action="store_true")
    args, _ = parser.parse_known_args()
    if args.inside:
        results = inside(parse_tools(sys.argv[1:]), args.seconds, args.rounds)
        print(json.dumps(results), flush=True)
        return 0

    build = os.path.abspath(args.build)
    tools = tools_of(build)
    for path in (tools[1], tools[tools.index("--client-fake") + 1]):
        if not os.access(path, os.X_OK):
            print(f"overlay_cpu_bench: {path} is missing (build the test preset's e2e_live programs)", file=sys.stderr)
            return 1
    with open("/proc/loadavg") as f:
        print(f"load before: {' '.join(f.read().split()[:3])}; {os.cpu_count()} CPUs;"
              f" {args.rounds} round(s) of {args.seconds:.0f} s idle and {args.seconds:.0f} s in a match")
    done = subprocess.run(["bash", os.path.join(E2E, "run.sh"), os.path.abspath(__file__), "--inside",
                           "--seconds", str(args.seconds), "--rounds", str(args.rounds)] + tools,
                          capture_output=True, text=True, timeout=120 + args.rounds * (2 * args.seconds + 180))
    lines = [line for line in done.stdout.splitlines() if line.startswith("[")]
    if done.returncode != 0 or not lines:
        print(f"overlay_cpu_bench: no result:\n{done.stdout[-2000:]}\n{done.stderr[-3000:]}", file=sys.stderr)
        return 1

    def shares(parts):
        return ", ".join(f"{k} {v:.1f}" for k, v in sorted(parts.items(), key=lambda kv: -kv[1]) if v >= 0.05)
    ratios = []
    for i, (idle, idle_parts, busy, busy_parts, sent) in enumerate(json.loads(lines[-1])):
        ratio = busy / idle if idle > 0 else float("inf")
        ratios.append(ratio)
        print(f"round {i + 1}: idle {idle:.1f} % of one core ({shares(idle_parts)})")
        print(f"round {i + 1}: match with the overlay shown {busy:.1f} % ({shares(busy_parts)});"
              f" {sent} strafe snapshots to the overlay in {args.seconds:.0f} s")
        print(f"round {i + 1}: ratio match/idle {ratio:.2f}")
    results = json.loads(lines[-1])
    med = statistics.median
    print(f"median: idle {med(r[0] for r in results):.1f} %, match {med(r[2] for r in results):.1f} %,"
          f" ratio match/idle {med(ratios):.2f}")
    with open("/proc/loadavg") as f:
        print(f"load after: {' '.join(f.read().split()[:3])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
