"""The bridge without a window against the real rigs: MariaDB, the account service, a pty board.

Usage: E2E_PROGRAM=path/to/tarvik-iot /usr/bin/python3 headless_test.py (runs tarvik-iot --headless)
   or: E2E_PROGRAM=path/to/tarvik-iot-headless /usr/bin/python3 headless_test.py (the service as it
       is, as a build without the window runs it)
Run as a systemd unit runs it: E2E_WORKDIR names the working directory and
E2E_ENV_FILE the environment file, where the database variables are written and from which
the program's environment is read. With E2E_SERVICE_USER (and the unit's supplementary
groups in E2E_SERVICE_GROUPS, comma-separated) the program runs as that user with the
unit's clean environment, and the working directory, its files and the board's device get the
owners and modes of the deployment recipe (root:GROUP, 0750 folders, 0640 files, the board in
dialout); the user and its groups must exist (the package test makes them in a mount namespace
of its own).
"""

import fcntl
import grp
import json
import os
import pwd
import re
import signal
import socket
import subprocess
import sys
import termios
import time
import unittest

import rigs
import scene

PROGRAM = os.environ.get("E2E_PROGRAM", "")
WORKDIR = os.environ.get("E2E_WORKDIR")
ENV_FILE = os.environ.get("E2E_ENV_FILE")
SERVICE_USER = os.environ.get("E2E_SERVICE_USER")
SERVICE_GROUPS = [g for g in os.environ.get("E2E_SERVICE_GROUPS", "").split(",") if g]
S = None


def binfmt_interpreters():
    """The real paths of the interpreters that binfmt_misc runs programs of other machines with
    (qemu-user for an arm64 build on an amd64 machine)."""
    folder = "/proc/sys/fs/binfmt_misc"
    found = set()
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        try:
            with open(os.path.join(folder, name)) as entry:
                for line in entry:
                    if line.startswith("interpreter "):
                        found.add(os.path.realpath(line.split(" ", 1)[1].strip()))
        except OSError:
            continue  # register, status
    return found


def program_of(pid):
    """The program that process `pid` runs: its executable, or the program that a binfmt_misc
    interpreter was given (the argument after the interpreter's own name)."""
    exe = os.readlink(f"/proc/{pid}/exe")
    if exe in binfmt_interpreters():
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[1].decode()
    return exe


def setUpModule():
    global S
    if not os.access(PROGRAM, os.X_OK):
        raise unittest.SkipTest(f"E2E_PROGRAM does not name the program: {PROGRAM!r}")
    S = scene.Scene("headless", smtp=False, workdir=WORKDIR)
    if ENV_FILE:
        fd = os.open(ENV_FILE, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("# The database of the test rig\n")
            f.write("".join(f"{k}={v}\n" for k, v in S.env().items()))
    if SERVICE_USER:
        # The rig's own folder holds the board's link and the CA bundle, which the user reads.
        os.chmod(S.root, 0o755)
        os.chmod(S.ca_bundle, 0o644)
        for_the_unit(S.board)


def tearDownModule():
    if S:
        S.close()


def for_the_unit(board):
    """The board's device as the deployment recipe has it: root:dialout 0660 (with a service
    user only)."""
    if SERVICE_USER:
        device = os.ttyname(board.slave)
        os.chown(device, 0, grp.getgrnam("dialout").gr_gid)
        os.chmod(device, 0o660)


def service_group():
    return grp.getgrgid(pwd.getpwnam(SERVICE_USER).pw_gid).gr_name


def apply_recipe():
    """The deployment recipe's owners and modes on the working directory and its files."""
    if not SERVICE_USER:
        return
    gid = grp.getgrnam(service_group()).gr_gid
    for folder in (os.path.dirname(S.workdir), S.workdir):
        os.chown(folder, 0, gid)
        os.chmod(folder, 0o750)
    for name in os.listdir(S.workdir):
        path = os.path.join(S.workdir, name)
        if os.path.isfile(path) and not os.path.islink(path):
            os.chown(path, 0, gid)
            os.chmod(path, 0o640)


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


def as_the_unit():
    """The wrapper and the base environment with which systemd starts the unit's ExecStart."""
    if not SERVICE_USER:
        return (), {}
    user = pwd.getpwnam(SERVICE_USER)
    groups = sorted({g.gr_name for g in grp.getgrall() if SERVICE_USER in g.gr_mem} |
                    set(SERVICE_GROUPS))
    wrapper = ["setpriv", f"--reuid={SERVICE_USER}", f"--regid={service_group()}",
               f"--groups={','.join(groups)}" if groups else "--clear-groups", "--no-new-privs",
               "--"]
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
           "LANG": "C.UTF-8", "USER": SERVICE_USER, "LOGNAME": SERVICE_USER,
           "HOME": user.pw_dir, "SHELL": user.pw_shell}
    return wrapper, env


def run(login_password=scene.PASSWORD, port=None, env=None, extra=None):
    S.write_settings(login_email=scene.EMAIL, login_password=login_password, port=port,
                     extra=extra)
    apply_recipe()
    # A program killed in an earlier test leaves the board's exclusive mode set: this pty lives on
    # in the rig, where a USB device's last close would have ended it. Only root ignores it.
    fcntl.ioctl(S.board.slave, termios.TIOCNXCL)
    wrapper, base = as_the_unit()
    binary, *args = rigs.headless(PROGRAM)
    return rigs.Program(binary, S.workdir, {**base, **program_env(), **(env or {})}, args,
                        wrapper=wrapper, inherit_env=not SERVICE_USER)


def control_accounts(control):
    """Failures or a delay of the account service (control.json), {} for none."""
    with open(os.path.join(S.accounts.dir, "control.json"), "w") as f:
        json.dump(control, f)


def token_requests():
    return S.accounts.counts().get("token", 0)


def aborted_clients():
    """How many connections the server saw end without a proper quit."""
    return int(S.db.sql("SHOW GLOBAL STATUS LIKE 'Aborted_clients'")[0][1])


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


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
    """A datagram socket standing in for systemd's notify socket (which any user may write)."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "notify.sock")
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(self.path)
        os.chmod(self.path, 0o777)
        self.sock.setblocking(False)
        self.messages = []  # one list of lines per datagram
        self.sizes = []     # the size of each datagram in bytes

    def receive(self):
        """Every datagram so far; what is queued is taken without waiting, so a program that
        sends without pause (a watchdog per fast cycle) does not hold the caller."""
        try:
            while True:
                data = self.sock.recv(1 << 16)
                self.sizes.append(len(data))
                self.messages.append(data.decode().split("\n"))
        except BlockingIOError:
            pass
        return self.messages

    def lines(self):
        return [line for message in self.receive() for line in message]

    def statuses(self, prefix):
        return [line for line in self.lines() if line.startswith("STATUS=" + prefix)]

    def close(self):
        self.sock.close()
        os.unlink(self.path)


class Headless(unittest.TestCase):
    def setUp(self):
        control_accounts({})

    def test_signs_in_relays_and_stops_on_each_signal(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                logins_before = len(S.logins())
                sent_before = len(S.board.received())
                aborted_before = aborted_clients()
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
                    # The sign-in process ended its connection with a proper quit.
                    self.assertEqual(aborted_clients(), aborted_before)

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
                    # The files as the recipe leaves them draw no warning.
                    self.assertFalse([line for line in prog.lines() + prog.errors()
                                      if "Warning" in line], prog.output())
                    # Nothing reaches the board after the exit.
                    sent = len(S.board.received())
                    time.sleep(0.3)
                    self.assertEqual(len(S.board.received()), sent)
                finally:
                    prog.close()
                    S.db.sql(f"UPDATE comando SET String_A = 'LED_ON' "
                             f"WHERE id_usuario = {scene.USER_ID}")

    def test_runs_without_the_window_toolkit_and_tells_the_service_manager(self):
        notify = NotifySocket(S.root)
        prog = run(env={"NOTIFY_SOCKET": notify.path})
        try:
            rigs.wait_for(lambda: "READY=1" in notify.lines(), 60, "READY=1", prog)
            # READY=1 in a datagram of its own, before the sign-in.
            self.assertIn(["READY=1"], notify.messages)
            # The same process, now the headless program, with no window toolkit mapped.
            exe = program_of(prog.proc.pid)
            self.assertTrue(exe.endswith("tarvik-iot-headless"), exe)
            with open(f"/proc/{prog.proc.pid}/maps") as maps:
                self.assertNotIn("libQt", maps.read())
            # A status line like the running screen's, then keep-alives from the worker.
            rigs.wait_for(lambda: notify.statuses("running; board "), 30, "a running status",
                          prog)
            rigs.wait_for(lambda: notify.lines().count("WATCHDOG=1") >= 2, 30, "WATCHDOG=1", prog)
            lines = notify.lines()
            self.assertLess(lines.index("READY=1"),
                            lines.index(f"STATUS=signing in as {scene.EMAIL}"))
            status = notify.statuses("running")[-1]
            self.assertIn("database ok", status)
            self.assertIn('sent "LED_ON"', status)
            prog.proc.send_signal(signal.SIGTERM)
            self.assertEqual(prog.wait(10), 0, prog.output())
            self.assertIn("STOPPING=1", notify.lines())
        finally:
            prog.close()
            notify.close()

    def test_long_command_and_reply_keep_every_datagram_under_4_kib(self):
        command = "x" * 5000
        S.db.sql(f"UPDATE comando SET String_A = '{command}' WHERE id_usuario = {scene.USER_ID}")
        notify = NotifySocket(S.root)
        sent_before = len(S.board.received())
        prog = run(env={"NOTIFY_SOCKET": notify.path})
        try:
            rigs.wait_for(lambda: S.board.first_arrival(command.encode(), sent_before), 60,
                          "the board to receive the long String_A", prog)
            # The board answers every cycle, so the status renewed every 2 s shows a reply.
            S.board.set_responder(lambda message: "#" + "y" * 3000 if b"PIN13" in message
                                  else None)
            replied = lambda: [s for s in notify.statuses("running") if 'reply "#' in s]
            rigs.wait_for(replied, 30, "a running status with the reply", prog)
            self.assertIn(["READY=1"], notify.messages)
            status = replied()[-1]
            self.assertIn('sent "xxxxxxxxxx', status)
            self.assertIn('x\u2026"; reply "#yyyyyyyy', status)
            self.assertIn('y\u2026" -> String_C', status)
            self.assertLess(max(notify.sizes), 4096, notify.sizes)
        finally:
            S.board.set_responder(None)
            prog.close()
            notify.close()
            # Replies that the program did not read stay in the device for the next test.
            termios.tcflush(S.board.slave, termios.TCIFLUSH)
            S.db.sql(f"UPDATE comando SET String_A = 'LED_ON', String_C = NULL "
                     f"WHERE id_usuario = {scene.USER_ID}")

    def test_a_stop_during_a_slow_sign_in_ends_it_within_a_second(self):
        control_accounts({"delay": 30})
        notify = NotifySocket(S.root)
        prog = run(env={"NOTIFY_SOCKET": notify.path})
        try:
            rigs.wait_for(lambda: notify.statuses("signing in as"), 60, "the sign-in", prog)
            rigs.wait_for(lambda: children(prog.proc.pid), 10, "the sign-in process", prog)
            signing_in = children(prog.proc.pid)
            time.sleep(1)
            stopped_at = time.monotonic()
            prog.proc.send_signal(signal.SIGTERM)
            self.assertEqual(prog.wait(10), 0, prog.output())
            self.assertLess(time.monotonic() - stopped_at, 2)
            for pid in signing_in:
                self.assertFalse(os.path.exists(f"/proc/{pid}"), "the sign-in process is left")
        finally:
            prog.close()
            notify.close()
            control_accounts({})

    def test_an_account_service_that_cannot_be_reached_is_asked_again_after_10_s(self):
        control_accounts({"fail": {"token": "drop"}})
        logins_before = len(S.logins())
        tokens_before = token_requests()
        notify = NotifySocket(S.root)
        prog = run(env={"NOTIFY_SOCKET": notify.path})
        try:
            rigs.wait_for(lambda: notify.statuses("account service unreachable, trying again in "),
                          60, "the status of the wait", prog)
            rigs.wait_for(lambda: prog.when("cannot be reached"), 10, "the failure's line", prog)
            self.assertEqual(len(S.logins()), logins_before + 1)
            control_accounts({})
            rigs.wait_for(lambda: "String_A =  LED_ON" in prog.lines(), 60, "the relay", prog)
            # Ten seconds after the first attempt, one more: one row and one token request each.
            waited = prog.when("String_A =  LED_ON") - prog.when("cannot be reached")
            self.assertGreater(waited, 9, prog.output())
            self.assertEqual(len(S.logins()), logins_before + 2)
            self.assertEqual(token_requests() - tokens_before, 2)
            status = notify.statuses("account service unreachable")[0]
            self.assertIn("Could not reach https://127.0.0.1:", status)
            self.assertGreaterEqual(notify.lines().count("WATCHDOG=1"), 4)  # fed while waiting
            prog.proc.send_signal(signal.SIGTERM)
            self.assertEqual(prog.wait(10), 0, prog.output())
        finally:
            prog.close()
            notify.close()

    def test_a_board_absent_at_start_is_waited_for(self):
        late = os.path.join(S.root, "ttyLATE")
        notify = NotifySocket(S.root)
        logins_before = len(S.logins())
        prog = run(port=late, env={"NOTIFY_SOCKET": notify.path})
        try:
            rigs.wait_for(lambda: prog.when("Placa ausente, aguardando:"), 60, "the wait", prog)
            rigs.wait_for(lambda: notify.statuses("waiting for the board; board " + late), 10,
                          "the status of the wait", prog)
            self.assertIn("No such file or directory", notify.statuses("waiting")[-1])
            time.sleep(2.5)  # a reopen that finds nothing
            sent_before = len(S.board.received())
            os.symlink(os.ttyname(S.board.slave), late)  # plugged in
            rigs.wait_for(lambda: S.board.first_arrival(b"LED_ON", sent_before), 20,
                          "the board to receive String_A", prog)
            self.assertTrue(prog.when("Placa conectada"), prog.output())
            self.assertEqual(len(S.logins()), logins_before + 1)
            prog.proc.send_signal(signal.SIGTERM)
            self.assertEqual(prog.wait(10), 0, prog.output())
        finally:
            prog.close()
            notify.close()
            if os.path.lexists(late):
                os.unlink(late)

    def test_metrics_move_with_the_cycles_the_failures_and_an_unplug_in_a_quiet_journal(self):
        path = os.path.join(S.root, "metrics", "board1.prom")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if SERVICE_USER:  # the unit's runtime directory belongs to its user
            user = pwd.getpwnam(SERVICE_USER)
            os.chown(os.path.dirname(path), user.pw_uid, user.pw_gid)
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
            for_the_unit(S.board)
            moves("tarvik_board_returns_total", 0, "the board's return")
            moves("tarvik_cycles_completed_total", cycles, "cycles after the board's return")
            # Once, under load, the file written right after the return still said lost.
            rigs.wait_for(lambda: now("tarvik_board_connected") == 1, 30, "board connected", prog)

            # Stopped on purpose: no figures left behind.
            prog.proc.send_signal(signal.SIGTERM)
            self.assertEqual(prog.wait(10), 0, prog.output())
            self.assertFalse(os.path.exists(path))
        finally:
            prog.close()

    def test_refusals_exit_non_zero_with_a_message(self):
        cases = [
            # (what, password, port, settings, status, text on stderr[, environment])
            ("wrong password", "not-the-password", None, None, 3, "Wrong login or password"),
            ("spreadsheet refused", scene.PASSWORD, None, {"sheet_key": "no-such-sheet"}, 5,
             "Account sheet not found / Planilha de contas não encontrada: Check sheet_key, the "
             "sheet's id: no-such-sheet (Could not open the spreadsheet: HTTP 404"),
            ("no port set", scene.PASSWORD, "", None, 2, "port"),
            ("malformed host list", scene.PASSWORD, None, None, 2,
             "db_host: entry 2 'db2.example.com:0': the port",
             {"TARVIK_DB_HOST": "127.0.0.1, db2.example.com:0"}),
        ]
        denied = None
        if SERVICE_USER:
            # A device of the group tty, which the unit's user is not in.
            master, denied = os.openpty()
            cases.append(("port the user may not open", scene.PASSWORD, os.ttyname(denied), None,
                          6, "Permission denied; Not permitted: join the group "))
        try:
            for what, password, port, extra, status, text, *env in cases:
                with self.subTest(what):
                    logins_before = len(S.logins())
                    prog = run(login_password=password, port=port, extra=extra,
                               env=env[0] if env else None)
                    try:
                        self.assertEqual(prog.wait(60), status, prog.output())
                        self.assertTrue(any(text in line for line in prog.errors()),
                                        prog.output())
                        # A sign-in that got as far as the store left its record.
                        expected = logins_before + (0 if status == 2 else 1)
                        self.assertEqual(len(S.logins()), expected)
                    finally:
                        prog.close()
        finally:
            if denied is not None:
                os.close(master)
                os.close(denied)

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
        self.assertEqual(prevent, [["2", "3", "4", "5", "6"]])


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=sys.argv[:1])
