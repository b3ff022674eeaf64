#!/usr/bin/python3
"""Console lines per hour of the headless bridge, with cycle_lines = "every" and "changes" side
by side: two `tarvik-iot --headless` bridges at once against one throwaway MariaDB server, the
local account service and a pty board each that answers every command pair at once with "#ok"
(a steady board: the row and the reply stay the same from cycle to cycle).

Phase 1, steady: counts each bridge's console lines over STEADY seconds.
Phase 2, outage: halts the database server for OUTAGE seconds (same data and port) and counts
the lines written meanwhile, then resumes it and counts the lines of the next 30 s (the return).
Prints the counts, and the rates per hour (steady: the count scaled to an hour).

Usage: bench/app/journal_lines.py [BUILD_DIR] [STEADY] [OUTAGE]   (defaults: build, 300, 600)
"""

import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import rigs  # noqa: E402
import scene  # noqa: E402

SECOND_USER, SECOND_EMAIL, SECOND_PASSWORD = 2, "ana@tarvik.test", "ana-password"
RETURN_WATCH = 30


def answer_pairs(board, stop):
    answered = 0
    while not stop.is_set():
        pairs = board.received().count(b"PIN13_HIGH")
        while answered < pairs:
            board.reply("#ok")
            answered += 1
        time.sleep(0.005)


def rig(s, command):
    subprocess.run([s.db.script, command, s.db.dir], check=True, capture_output=True)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    steady = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    outage = int(sys.argv[3]) if len(sys.argv) > 3 else 600
    program = os.path.join(build, "app", "tarvik-iot")
    s = scene.Scene("journal", smtp=False)
    stop = threading.Event()
    bridges = {}
    second_board = None
    try:
        s.db.sql(f"INSERT INTO comando (id_usuario, String_A, String_B) "
                 f"VALUES ({SECOND_USER}, 'LED_ON', '1')")
        second_board = rigs.Board(os.path.join(s.root, "ttySECOND"))
        second_dir = os.path.join(s.root, "second")
        os.makedirs(second_dir)
        for name in ("String_B2Microcontrolador.txt", "message.txt", "email.txt"):
            with open(os.path.join(s.workdir, name)) as src, \
                    open(os.path.join(second_dir, name), "w") as dst:
                dst.write(src.read())
        # "every" on the demo account's row, "changes" on the second account's row.
        s.write_settings(login_email=scene.EMAIL, login_password=scene.PASSWORD,
                         port=s.board.path, extra={"cycle_lines": "every"})
        first_dir = s.workdir
        s.workdir = second_dir
        s.write_settings(login_email=SECOND_EMAIL, login_password=SECOND_PASSWORD,
                         port=second_board.path, extra={"cycle_lines": "changes"})
        s.workdir = first_dir
        for board in (s.board, second_board):
            threading.Thread(target=answer_pairs, args=(board, stop), daemon=True).start()
        bridges["every"] = rigs.Program(program, first_dir, s.env(), ["--headless"])
        bridges["changes"] = rigs.Program(program, second_dir, s.env(), ["--headless"])
        for name, prog in bridges.items():
            rigs.wait_for(lambda: any(line.startswith("Serial = ") for line in prog.lines()),
                          60, f"the first cycle of the {name} bridge", prog)
        time.sleep(5)

        def counts():
            return {name: len(prog.lines()) for name, prog in bridges.items()}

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

        print(f"tarvik-iot --headless, two bridges side by side, a board that answers at once",
              flush=True)
        quiet = phase(steady)
        for name, n in quiet.items():
            print(f"  steady, {name:7}: {n} lines in {steady} s = {n * 3600 / steady:,.0f} "
                  f"lines per hour", flush=True)
        down = phase(outage, begin=lambda: rig(s, "halt"), end=lambda: rig(s, "resume"))
        back = phase(RETURN_WATCH)
        for name in bridges:
            print(f"  database outage of {outage} s, {name:7}: {down[name]} lines "
                  f"({down[name] * 3600 / outage:,.0f} per hour); {back[name]} more in the "
                  f"{RETURN_WATCH} s after its return", flush=True)
        for name, prog in bridges.items():
            tail = [line for line in prog.lines() if "stopped at" in line or "repeated" in line]
            if tail:
                print(f"  {name}: folded lines: {tail[:3]}{' ...' if len(tail) > 3 else ''}")
    finally:
        stop.set()
        for prog in bridges.values():
            prog.close()
        if second_board:
            second_board.close()
        s.close()


if __name__ == "__main__":
    main()
