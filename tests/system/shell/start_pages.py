#!/usr/bin/env python3
"""Starts the real program again and again, each time in a fresh desktop session (x_session.sh:
its own Xvfb, D-Bus and HOME) against the fakes, and checks that all four of its pages load: the
two bridge pages report ready and the settings and HUD pages finish loading. A start that misses
one within --within seconds is watched up to a minute more, and the state of every thread of the
program's processes (and the program's log, which says how far each page got) is printed. A bridge
page that the program had to load again after 8 s counts as a miss too: that reload hides a load
that never finished. Exits 1 when any start missed a page.

A tool to reproduce a page load that starts and never finishes, which shows on a loaded machine
(a build beside it, or --parallel 3: three sessions starting at once): run with --starts 100 or
more. Not a CTest test: it is slow, and it fails only as often as the fault shows.

    tests/system/shell/start_pages.py --kivo build/kivo [--starts N] [--parallel P] [--within S]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, os.path.join(HERE, "..", "audio"))

PAGES = ("kivo: bridge Claude ready", "kivo: bridge Xai ready", "kivo: page main loaded",
         "kivo: page hud loaded")
# A bridge page not ready 8 s into a wait is loaded again: the first load never finished.
RELOADED = "not ready after 8 s, loading the page again"


def threads(root):
    """Each thread of the program and of its children: name, state and kernel wait channel."""
    import kivo_desktop as kd
    lines = []
    for pid, fields in sorted(kd.processes().items()):
        if pid != root and int(fields[1]) != root:
            continue
        try:
            lines.append(f"  {pid} {open(f'/proc/{pid}/comm').read().strip()}")
            for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
                task = f"/proc/{pid}/task/{tid}"
                name = open(f"{task}/comm").read().strip()
                state = open(f"{task}/stat").read().rsplit(")", 1)[1].split()[0]
                lines.append(f"    {tid} {name:16} {state} {open(f'{task}/wchan').read()}")
        except OSError:
            continue  # gone meanwhile
    return "\n".join(lines)


def one_start(kivo, within):
    """Inside a desktop session: one start; prints what happened; exit code 1 when a page missed."""
    import kivo_desktop as kd
    with tempfile.TemporaryDirectory(prefix="kivo-start-pages-") as tmp:
        fakes = kd.Fakes(tmp)
        program = kd.Kivo(kivo, tmp, fakes)
        try:
            t0 = time.monotonic()
            while time.monotonic() - t0 < within and not all(p in program.text() for p in PAGES):
                time.sleep(0.05)
            missing = [p for p in PAGES if p not in program.text()]
            if not missing and RELOADED not in program.text():
                print(f"all pages loaded in {time.monotonic() - t0:.1f} s", flush=True)
                return 0
            if not missing:
                print("a bridge page was loaded again: its first load never finished", flush=True)
                print("--- kivo log\n" + program.text(), flush=True)
                return 1
            print(f"NOT LOADED after {within:.0f} s: {missing}", flush=True)
            while missing and time.monotonic() - t0 < within + 60:
                time.sleep(0.1)
                missing = [p for p in PAGES if p not in program.text()]
            print(f"  a minute later still missing: {missing}" if missing else
                  f"  all loaded after {time.monotonic() - t0:.1f} s", flush=True)
            print(threads(program.proc.pid))
            print("--- kivo log\n" + program.text(), flush=True)
            return 1
        finally:
            program.stop()
            fakes.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kivo", required=True)
    parser.add_argument("--starts", type=int, default=40)
    parser.add_argument("--parallel", type=int, default=1,
                        help="sessions started at once (each its own display and fakes)")
    parser.add_argument("--within", type=float, default=25.0)
    parser.add_argument("--one", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.one:
        return one_start(os.path.abspath(args.kivo), args.within)
    failed = 0
    running = {}  # start number: its process and the file that takes its output, printed at its end
    started = 0
    while started < args.starts or running:
        while started < args.starts and len(running) < max(1, args.parallel):
            started += 1
            out = tempfile.TemporaryFile(mode="w+")
            running[started] = (subprocess.Popen(
                [os.path.join(HERE, "x_session.sh"), sys.executable, os.path.abspath(__file__),
                 "--one", "--kivo", args.kivo, "--within", str(args.within)],
                stdout=out, stderr=subprocess.DEVNULL, text=True), out)
        time.sleep(0.1)
        for n, (proc, out) in list(running.items()):
            if proc.poll() is None:
                continue
            del running[n]
            out.seek(0)
            print(f"start {n}: {out.read()}", end="", flush=True)
            out.close()
            failed += proc.returncode != 0
    print(f"{failed} of {args.starts} starts missed a page")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
