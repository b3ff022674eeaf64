#!/usr/bin/python3
"""Resident memory of the headless bridge over a soak, with and without its metrics file, side
by side: two `tarvik-iot --headless` (which runs tarvik-iot-headless) against one throwaway
MariaDB server and the local account service, each with its own account, row and pty board that
answers every command pair at once with "#!1", so every cycle reads the row, sends a pair, fills
String_D from message.txt and writes String_C. The first bridge writes its metrics every 10 s
(metrics_file), the second writes none. Both keep the headless default cycle_lines = "changes".
With --against OTHER_BUILD the second bridge is OTHER_BUILD's app/tarvik-iot-headless (a build
from before the metrics, say), so the two programs are compared under the same load.

With --email the boards answer "#Ek" instead, so the rows' String_C holds the control value of
an e-mail and the notifier sends one a minute (its 60 s gate) to the SMTP rig: the memory of a
bridge that loads the mail client again and again.

Prints VmRSS after a 10 s warm-up, once a minute, and at the end, with the cycles counted at the
boards (one command pair per cycle).
Usage: bench/app/headless_soak.py [BUILD_DIR] [SECONDS] [--email] [--against OTHER_BUILD]
(defaults: build, 300)
"""

import os
import sys
import time

import bridges as side  # bench/app/bridges.py
import scene


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def library_kib(pid):
    """The resident memory of the metrics library's mappings, from /proc/PID/smaps."""
    total, inside = 0, False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5:  # a mapping's header line
                inside = len(fields) >= 6 and "libprometheus-cpp" in fields[5]
            elif inside and fields[0] == "Rss:":
                total += int(fields[1])
    return f"libprometheus-cpp mappings: {total} KiB resident" if total else \
        "no libprometheus-cpp mapped"


def main():
    args = sys.argv[1:]
    email = "--email" in args
    against = None
    if "--against" in args:
        at = args.index("--against")
        against = os.path.join(os.path.abspath(args[at + 1]), "app", "tarvik-iot-headless")
        del args[at:at + 2]
    args = [a for a in args if a != "--email"]
    build = os.path.abspath(args[0] if args else os.path.join(side.ROOT, "build"))
    seconds = int(args[1]) if len(args) > 1 else 300
    program = os.path.join(build, "app", "tarvik-iot")
    s = scene.Scene("soak", smtp=email)
    try:
        metrics = os.path.join(s.root, "board1.prom")
        running = side.side_by_side(s, program, "#Ek" if email else "#!1",
                                    {"metrics_file": metrics, "instance": "board1"}, {},
                                    second_program=against)
        named = dict(zip(("with metrics", "other build" if against else "without"), running))
        time.sleep(10)
        pid = {name: b.prog.proc.pid for name, b in named.items()}
        start = {name: (status_kib(pid[name], "VmRSS"), b.pairs) for name, b in named.items()}
        began = time.monotonic()
        exe = os.readlink(f"/proc/{running[0].prog.proc.pid}/exe")
        print(f"tarvik-iot --headless ({exe}), two bridges side by side, soak of {seconds} s"
              + (", an e-mail a minute each" if email else ""))
        for name, (rss, pairs) in start.items():
            print(f"  {name:12} after warm-up: VmRSS {rss} KiB, {pairs} cycles")
        samples = {name: [rss] for name, (rss, _) in start.items()}
        while time.monotonic() - began < seconds:
            time.sleep(min(60, seconds - (time.monotonic() - began)))
            for name, b in named.items():
                rss = status_kib(pid[name], "VmRSS")
                samples[name].append(rss)
                print(f"  {name:12} {time.monotonic() - began:6.0f} s: VmRSS {rss} KiB, "
                      f"{b.pairs - start[name][1]} cycles", flush=True)
        for name, b in named.items():
            first, end = samples[name][0], samples[name][-1]
            done = b.pairs - start[name][1]
            print(f"  {name:12} end: VmRSS {end} KiB (growth {end - first:+d} KiB, peak VmHWM "
                  f"{status_kib(pid[name], 'VmHWM')} KiB) over {done} cycles "
                  f"({done / seconds:.1f} per second)")
        (first, second), ends = named, [samples[name][-1] for name in named]
        print(f"  {first} minus {second}, at the end: {ends[0] - ends[1]:+d} KiB; "
              f"goal <= 10240 KiB each, no growth")
        for name in named:
            print(f"  {name:12} {library_kib(pid[name])}")
        if email:
            print(f"  e-mails received by the SMTP rig: {len(s.smtp.received())}")
    finally:
        s.close()


if __name__ == "__main__":
    main()
