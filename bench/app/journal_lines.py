#!/usr/bin/python3
"""Console lines per hour of the headless bridge, with cycle_lines = "every" and "changes" side
by side: two `tarvik-iot --headless` bridges at once against one throwaway MariaDB server, the
local account service and a pty board each that answers every command pair at once with "#ok"
(a steady board: the row and the reply stay the same from cycle to cycle).

Phase 1, steady: counts each bridge's console lines over STEADY seconds.
Phase 2, outage: halts the database server for OUTAGE seconds (same data and port) and counts
the lines written from the halt on, then resumes it and counts the lines of the next 30 s (the
return). Prints the counts, and the rates per hour (the counts scaled to an hour).

Usage: bench/app/journal_lines.py [BUILD_DIR] [STEADY] [OUTAGE]   (defaults: build, 300, 600)
"""

import os
import subprocess
import sys
import time

import bridges as side  # bench/app/bridges.py
import scene

RETURN_WATCH = 30


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(side.ROOT, "build"))
    steady = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    outage = int(sys.argv[3]) if len(sys.argv) > 3 else 600
    program = os.path.join(build, "app", "tarvik-iot")
    s = scene.Scene("journal", smtp=False)
    try:
        running = side.side_by_side(s, program, "#ok", {"cycle_lines": "every"},
                                    {"cycle_lines": "changes"})
        named = dict(zip(("every", "changes"), running))
        time.sleep(5)

        def counts():
            return {name: len(b.prog.lines()) for name, b in named.items()}

        def rig(command):
            subprocess.run([s.db.script, command, s.db.dir], check=True, capture_output=True)

        def phase(seconds, begin=None, end=None):
            """The lines of each bridge from `begin` (halting the server counts too) to
            `seconds` after it, then `end`."""
            before = counts()
            started = time.monotonic()
            if begin:
                begin()
            time.sleep(max(0, seconds - (time.monotonic() - started)))
            after = counts()
            if end:
                end()
            return {name: after[name] - before[name] for name in after}

        print("tarvik-iot --headless, two bridges side by side, boards that answer at once",
              flush=True)
        quiet = phase(steady)
        for name, n in quiet.items():
            print(f"  steady, {name:7}: {n} lines in {steady} s = {n * 3600 / steady:,.0f} "
                  f"lines per hour", flush=True)
        down = phase(outage, begin=lambda: rig("halt"), end=lambda: rig("resume"))
        back = phase(RETURN_WATCH)
        for name in named:
            print(f"  database outage of {outage} s, {name:7}: {down[name]} lines "
                  f"({down[name] * 3600 / outage:,.0f} per hour); {back[name]} more in the "
                  f"{RETURN_WATCH} s after its return", flush=True)
        folded = [line for line in named["changes"].prog.lines()
                  if "(repeated " in line or "(stopped at " in line]
        for line in folded[:2] + (["..."] if len(folded) > 3 else []) + folded[-1:]:
            print(f"    changes: {line}")
    finally:
        s.close()


if __name__ == "__main__":
    main()
