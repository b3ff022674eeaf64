"""tarvik-iot --headless against the real rigs: MariaDB, the account service, a pty board.

Usage: TARVIK_IOT=path/to/tarvik-iot /usr/bin/python3 headless_test.py
Run as a systemd unit runs it: TARVIK_E2E_WORKDIR names the working directory and
TARVIK_E2E_ENV_FILE the environment file, where the database variables are written and from which
the program's environment is read.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

import rigs
import scene

PROGRAM = os.environ.get("TARVIK_IOT", "")
WORKDIR = os.environ.get("TARVIK_E2E_WORKDIR")
ENV_FILE = os.environ.get("TARVIK_E2E_ENV_FILE")
S = None


def setUpModule():
    global S
    if not os.access(PROGRAM, os.X_OK):
        raise unittest.SkipTest(f"TARVIK_IOT does not name the program: {PROGRAM!r}")
    S = scene.Scene("headless", smtp=False, workdir=WORKDIR)
    if ENV_FILE:
        fd = os.open(ENV_FILE, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("# The database of the test rig\n")
            f.write("".join(f"{k}={v}\n" for k, v in S.env().items()))


def program_env():
    """The rigs' variables, or those of the environment file (KEY=VALUE lines)."""
    if not ENV_FILE:
        return S.env()
    env = {}
    with open(ENV_FILE) as f:
        for line in f:
            key, sep, value = line.strip().partition("=")
            if sep and not key.startswith("#"):
                env[key] = value
    return env


def tearDownModule():
    if S:
        S.close()


def run(login_password=scene.PASSWORD, port=None, env=None, extra=None):
    S.write_settings(login_email=scene.EMAIL, login_password=login_password, port=port,
                     extra=extra)
    return rigs.Program(PROGRAM, S.workdir, {**program_env(), **(env or {})}, ["--headless"])


def read_metrics(path):
    """The samples of a metrics file in the text format: {(name, ((label, value), ...)): value},
    labels sorted; {} while there is no file."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return {}
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        series, value = line.rsplit(" ", 1)
        name, _, labels = series.partition("{")
        pairs = re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', labels)
        samples[(name, tuple(sorted(pairs)))] = float(value)
    return samples


def figure(samples, name, **labels):
    """The value of one series whose labels include `labels`; None when there is none."""
    for (n, pairs), value in samples.items():
        if n == name and set(labels.items()) <= set(pairs):
            return value
    return None


class NotifySocket:
    """A datagram socket standing in for systemd's notify socket."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "notify.sock")
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        self.sock.settimeout(0.2)
        self.messages = []  # one list of lines per datagram

    def receive(self):
        try:
            while True:
                self.messages.append(self.sock.recv(4096).decode().split("\n"))
        except socket.timeout:
            pass
        return self.messages

    def lines(self):
        return [line for message in self.receive() for line in message]

    def close(self):
        self.sock.close()
        os.unlink(self.path)


class Headless(unittest.TestCase):
    def test_signs_in_relays_and_stops_on_each_signal(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                logins_before = len(S.logins())
                sent_before = len(S.board.received())
                prog = run()
                try:
                    # String_A, then the mapped String_B text at least 0.1 s later.
                    a = rigs.wait_for(lambda: S.board.first_arrival(b"LED_ON", sent_before),
                                      60, "the board to receive String_A", prog)
                    b = rigs.wait_for(lambda: S.board.first_arrival(b"PIN13_HIGH", a[1]), 10,
                                      "the board to receive the mapped String_B text", prog)
                    self.assertGreaterEqual(b[0] - a[0], 0.09)
                    rigs.wait_for(lambda: "String_A =  LED_ON" in prog.lines(), 10,
                                  "the row's console lines", prog)
                    logins = S.logins()
                    self.assertEqual(len(logins), logins_before + 1)
                    self.assertEqual(logins[-1][0], scene.EMAIL)

                    # The relay's write reaches the row.
                    S.board.reply("T=25")
                    rigs.wait_for(lambda: S.db.row(scene.USER_ID)[0] == "T=25", 20,
                                  "the plain reply to replace String_A", prog)

                    stopped_at = time.monotonic()
                    prog.proc.send_signal(sig)
                    status = prog.wait(10)
                    self.assertEqual(status, 0, prog.output())
                    self.assertLess(time.monotonic() - stopped_at, 5)
                    # A requested stop is no failed send.
                    self.assertNotIn("Erro: String enviada errada", prog.lines())
                    # Nothing reaches the board after the exit.
                    sent = len(S.board.received())
                    time.sleep(0.3)
                    self.assertEqual(len(S.board.received()), sent)
                finally:
                    prog.close()
                    S.db.sql(f"UPDATE comando SET String_A = 'LED_ON' "
                             f"WHERE id_usuario = {scene.USER_ID}")

    def test_runs_without_the_window_toolkit_and_tells_the_service_manager(self):
        notify = NotifySocket(S.workdir)
        prog = run(env={"NOTIFY_SOCKET": notify.path})
        try:
            rigs.wait_for(lambda: "READY=1" in notify.lines(), 60, "READY=1", prog)
            # The same process, now the headless program, with no window toolkit mapped.
            exe = os.readlink(f"/proc/{prog.proc.pid}/exe")
            self.assertTrue(exe.endswith("tarvik-iot-headless"), exe)
            with open(f"/proc/{prog.proc.pid}/maps") as maps:
                self.assertNotIn("libQt", maps.read())
            # A status line like the running screen's, then keep-alives from the worker.
            rigs.wait_for(lambda: any(line.startswith("STATUS=running; board ")
                                      for line in notify.lines()), 30, "a running status", prog)
            rigs.wait_for(lambda: notify.lines().count("WATCHDOG=1") >= 2, 30, "WATCHDOG=1", prog)
            status = [line for line in notify.lines() if line.startswith("STATUS=running")][-1]
            self.assertIn("database ok", status)
            self.assertIn('sent "LED_ON"', status)
            prog.proc.send_signal(signal.SIGTERM)
            self.assertEqual(prog.wait(10), 0, prog.output())
            self.assertIn("STOPPING=1", notify.lines())
        finally:
            prog.close()
            notify.close()

    def test_metrics_move_with_the_cycles_the_failures_and_an_unplug_in_a_quiet_journal(self):
        path = os.path.join(S.root, "metrics", "board1.prom")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        prog = run(extra={"metrics_file": path, "instance": "board1"})

        def now(name, **labels):
            return figure(read_metrics(path), name, board="board1", **labels)

        def moves(name, past, what, timeout=40):
            return rigs.wait_for(lambda: (now(name) or 0) > past, timeout, what, prog)

        try:
            # The file comes as the relay starts and is rewritten every 10 s.
            rigs.wait_for(lambda: read_metrics(path), 60, "the metrics file", prog)
            first = now("tarvik_cycles_completed_total")
            self.assertIsNotNone(first, read_metrics(path))
            moves("tarvik_cycles_completed_total", first + 5, "more completed cycles")
            samples = read_metrics(path)
            self.assertEqual(figure(samples, "tarvik_light", state="green"), 1, samples)
            self.assertEqual(figure(samples, "tarvik_board_connected"), 1)
            self.assertGreater(figure(samples, "tarvik_cycle_overhead_seconds_count"), 0)
            self.assertAlmostEqual(figure(samples, "tarvik_last_cycle_timestamp_seconds"),
                                   time.time(), delta=15)
            self.assertEqual(figure(samples, "tarvik_build_info"), 1)
            if rigs.TextfileCollector.available():  # what a scrape of the collector gets
                collector = rigs.TextfileCollector(os.path.dirname(path))
                try:
                    page = collector.scrape()
                finally:
                    collector.close()
                self.assertIn("node_textfile_scrape_error 0", page)
                self.assertRegex(page, r'\ntarvik_cycles_completed_total\{board="board1"\} \d')
                self.assertIn('tarvik_light{board="board1",state="green"} 1', page)
            # A silent board and a row nobody changes: the quiet journal wrote them once.
            self.assertEqual(prog.lines().count("String_A =  LED_ON"), 1, prog.output())
            self.assertEqual(prog.lines().count("Serial =  "), 1, prog.output())

            # A database outage: failures counted, the light no longer green, and each failure
            # line written once, then a line when it stopped.
            subprocess.run([S.db.script, "halt", S.db.dir], check=True, capture_output=True)
            try:
                moves("tarvik_database_failures_total", 0, "database failures")
                rigs.wait_for(lambda: now("tarvik_database_ok") == 0, 20, "database not ok", prog)
                self.assertEqual(now("tarvik_light", state="green"), 0)
                time.sleep(3)
            finally:
                subprocess.run([S.db.script, "resume", S.db.dir], check=True,
                               capture_output=True)
            failures = [line for line in prog.lines() if line.startswith("Erro")]
            self.assertTrue(failures, prog.output())
            self.assertEqual(len(failures), len(set(failures)), prog.output())
            rigs.wait_for(lambda: any("(stopped at " in line for line in prog.lines()), 60,
                          "the line that says the failure stopped", prog)
            moves("tarvik_database_returns_total", 0, "the database's return")

            # The board unplugged, then plugged in again (a new pty behind the same name).
            cycles = now("tarvik_cycles_completed_total")
            index = S.stack.index(S.board)
            S.board.close()
            moves("tarvik_board_losses_total", 0, "the board's loss")
            rigs.wait_for(lambda: now("tarvik_board_connected") == 0, 20, "board lost", prog)
            S.board = S.stack[index] = rigs.Board(S.board.path)
            moves("tarvik_board_returns_total", 0, "the board's return")
            moves("tarvik_cycles_completed_total", cycles, "cycles after the board's return")
            self.assertEqual(now("tarvik_board_connected"), 1)

            # Stopped on purpose: no figures left behind.
            prog.proc.send_signal(signal.SIGTERM)
            self.assertEqual(prog.wait(10), 0, prog.output())
            self.assertFalse(os.path.exists(path))
        finally:
            prog.close()

    def test_refusals_exit_non_zero_with_a_message(self):
        cases = [
            # (what, password, port, status, text on stderr)
            ("wrong password", "not-the-password", None, 3, "Wrong login or password"),
            ("port cannot be opened", scene.PASSWORD, "/dev/tarvik-no-such-port", 1,
             "Port could not be opened"),
            ("no port set", scene.PASSWORD, "", 2, "port"),
            ("malformed host list", scene.PASSWORD, None, 2,
             "db_host: entry 2 'db2.example.com:0': the port",
             {"TARVIK_DB_HOST": "127.0.0.1, db2.example.com:0"}),
        ]
        for what, password, port, status, text, *env in cases:
            with self.subTest(what):
                logins_before = len(S.logins())
                prog = run(login_password=password, port=port, env=env[0] if env else None)
                try:
                    self.assertEqual(prog.wait(60), status, prog.output())
                    self.assertTrue(any(text in line for line in prog.errors()), prog.output())
                    # A sign-in that got as far as the store left its record.
                    expected = logins_before + (0 if status == 2 else 1)
                    self.assertEqual(len(S.logins()), expected)
                finally:
                    prog.close()

    def test_malformed_map_file_exits_4_which_the_unit_does_not_restart(self):
        path = os.path.join(S.workdir, "String_B2Microcontrolador.txt")
        with open(path, encoding="utf-8") as f:
            good = f.read()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("{'LED_ON': \n")
            prog = run()
            try:
                self.assertEqual(prog.wait(60), 4, prog.output())
                self.assertTrue(any("String_B2Microcontrolador.txt: line" in line
                                    for line in prog.errors()), prog.output())
            finally:
                prog.close()
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(good)
        unit = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                            "tarvik-iot@.service.in")
        with open(unit, encoding="utf-8") as f:
            prevent = [line.split("=", 1)[1].split() for line in f
                       if line.startswith("RestartPreventExitStatus=")]
        self.assertEqual(prevent, [["2", "3", "4"]])


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
