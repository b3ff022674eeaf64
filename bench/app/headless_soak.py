#!/usr/bin/python3
"""Resident memory of the headless bridge over a soak: `tarvik-iot --headless` (which runs
tarvik-iot-headless) relays against a throwaway MariaDB server, the local account service and a
pty board that answers every command pair at once with "#!1", so every cycle reads the row,
sends a pair, fills String_D from message.txt and writes String_C.

With --email the board answers "#Ek" instead, so the row's String_C holds the control value of
an e-mail and the notifier sends one a minute (its 60 s gate) to the SMTP rig: the memory of a
bridge that loads the mail client again and again.

Prints VmRSS after a 10 s warm-up, once a minute, and at the end, with the cycles counted from
the console. Usage: bench/app/headless_soak.py [BUILD_DIR] [SECONDS] [--email]
(defaults: build, 300)
"""

import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import rigs  # noqa: E402
import scene  # noqa: E402


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def answer_pairs(board, stop, reply):
    """Replies `reply` to every command pair, as soon as its second text has arrived."""
    answered = 0
    while not stop.is_set():
        pairs = board.received().count(b"PIN13_HIGH")
        while answered < pairs:
            board.reply(reply)
            answered += 1
        time.sleep(0.005)


def main():
    args = [a for a in sys.argv[1:] if a != "--email"]
    email = "--email" in sys.argv[1:]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    seconds = int(args[1]) if len(args) > 1 else 300
    program = os.path.join(build, "app", "tarvik-iot")
    s = scene.Scene("soak", smtp=email)
    stop = threading.Event()
    prog = None
    try:
        s.write_settings(login_email=scene.EMAIL, login_password=scene.PASSWORD,
                         port=s.board.path)
        threading.Thread(target=answer_pairs,
                         args=(s.board, stop, "#Ek" if email else "#!1"), daemon=True).start()
        prog = rigs.Program(program, s.workdir, s.env(), ["--headless"])
        pid = prog.proc.pid

        def cycles():
            return sum(1 for line in prog.lines() if line.startswith("Serial = "))

        rigs.wait_for(lambda: cycles() > 0, 60, "the first cycle", prog)
        time.sleep(10)
        start_rss, start_cycles, began = status_kib(pid, "VmRSS"), cycles(), time.monotonic()
        print(f"tarvik-iot --headless ({os.readlink(f'/proc/{pid}/exe')}), soak of {seconds} s"
              + (", an e-mail a minute" if email else ""))
        print(f"  after warm-up: VmRSS {start_rss} KiB, {start_cycles} cycles")
        samples = [start_rss]
        while time.monotonic() - began < seconds:
            time.sleep(min(60, seconds - (time.monotonic() - began)))
            rss = status_kib(pid, "VmRSS")
            samples.append(rss)
            print(f"  {time.monotonic() - began:6.0f} s: VmRSS {rss} KiB, "
                  f"{cycles() - start_cycles} cycles", flush=True)
        end_rss = samples[-1]
        done = cycles() - start_cycles
        print(f"  end: VmRSS {end_rss} KiB (growth {end_rss - start_rss:+d} KiB, "
              f"peak VmHWM {status_kib(pid, 'VmHWM')} KiB) over {done} cycles "
              f"({done / seconds:.1f} per second); goal <= 10240 KiB, no growth")
        if email:
            print(f"  e-mails received by the SMTP rig: {len(s.smtp.received())}")
    finally:
        stop.set()
        if prog:
            prog.close()
        s.close()


if __name__ == "__main__":
    main()
