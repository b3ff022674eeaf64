"""The headless bridge with the example firmware under the emulator (real time, 9600 baud):
the time from writing String_A to the board's reply in the row, and the cycle time.

Usage: /usr/bin/python3 bench/firmware/firmware_bench.py BUILD_DIR [COMMANDS]
(bench/firmware/run builds what it needs and calls it). Each command alternates between
LED_ON/'1' and LED_OFF/'2' (replies #!1 and #!2 into String_C), written at a random moment of the
cycle; the row is polled every millisecond on one kept client connection.
"""

import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import rigs  # noqa: E402
import scene  # noqa: E402


class Client:
    """One mariadb client process, kept: a query costs a round trip, not a process start."""

    def __init__(self, env):
        self.proc = subprocess.Popen(
            ["mariadb", "--batch", "--skip-column-names", "--unbuffered", "--skip-ssl",
             "-h", env["TARVIK_DB_HOST"], "-P", env["TARVIK_DB_PORT"], "-u", env["TARVIK_DB_USER"],
             f"-p{env['TARVIK_DB_PASSWORD']}", env["TARVIK_DB_NAME"]],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def query(self, sql):
        self.proc.stdin.write(sql + "; SELECT '--end--';\n")
        lines = []
        while True:
            line = self.proc.stdout.readline().rstrip("\n")
            if line == "--end--":
                return lines
            lines.append(line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    commands = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    os.environ.setdefault("E2E_AVR_BOARD",
                          os.path.join(build, "tests/support/firmware/avr-board"))
    os.environ.setdefault("E2E_BOARD_FIRMWARE", os.path.join(
        build, "tests/support/firmware/tarvik_board_firmware/tarvik_board.elf"))
    program = os.path.join(build, "app", "tarvik-iot")

    s = scene.Scene("firmware-bench", smtp=False, board=rigs.AvrBoard)
    prog = None
    client = None
    try:
        s.db.sql(f"UPDATE comando SET String_A = 'LED_ON', String_B = '1' "
                 f"WHERE id_usuario = {scene.USER_ID}")
        # The cycle time comes from every cycle's "Serial = " line.
        s.write_settings(login_email=scene.EMAIL, login_password=scene.PASSWORD,
                         extra={"cycle_lines": "every"})
        prog = rigs.Program(program, s.workdir, s.env(), ["--headless"])
        client = Client(s.db.env)
        where = f"WHERE id_usuario = {scene.USER_ID}"
        rigs.wait_for(lambda: client.query(f"SELECT String_C FROM comando {where}") == ["#!1"],
                      60, "the first reply", prog)
        latencies = []
        emulator = s.board.proc.pid
        cpu_before, wall_before = cpu_seconds(emulator), time.monotonic()
        for i in range(commands):
            a, b, reply = ("LED_OFF", "2", "#!2") if i % 2 == 0 else ("LED_ON", "1", "#!1")
            time.sleep(random.uniform(0, 0.15))  # any moment of the cycle
            written = time.monotonic()
            client.query(f"UPDATE comando SET String_A = '{a}', String_B = '{b}' {where}")
            while client.query(f"SELECT String_C FROM comando {where}") != [reply]:
                if time.monotonic() - written > 10:
                    raise rigs.Failure(f"no {reply} after 10 s:\n{prog.output()}")
                time.sleep(0.001)
            latencies.append((time.monotonic() - written) * 1000)
        emulator_share = (cpu_seconds(emulator) - cpu_before) / (time.monotonic() - wall_before)
        with prog.lock:
            serial_times = [t for t, line in prog.out if line.startswith("Serial = ")]
        cycles = [(b - a) * 1000 for a, b in zip(serial_times, serial_times[1:])]
        print(f"commands: {commands}; cycles: {len(cycles)}; load average "
              f"{os.getloadavg()[0]:.2f}")
        print(f"String_A written -> reply in the row: median {statistics.median(latencies):.1f} ms,"
              f" p95 {percentile(latencies, 95):.1f} ms, max {max(latencies):.1f} ms")
        print(f"cycle time: median {statistics.median(cycles):.1f} ms, "
              f"p95 {percentile(cycles, 95):.1f} ms")
        print(f"emulator CPU: {100 * emulator_share:.1f} % of a core")
    finally:
        if client:
            client.close()
        if prog:
            prog.close()
        s.close()


if __name__ == "__main__":
    main()
