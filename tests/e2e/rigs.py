"""Peers for the end-to-end tests and the scripted demo: the MariaDB rig, an SMTP server with
STARTTLS and AUTH, a board on a pseudo-terminal, Xvfb with xdotool, and the program itself.

Every peer runs on loopback and is stopped by close(); the helpers poll with generous upper
bounds instead of sleeping fixed times, so they hold on a loaded machine.
"""

import os
import re
import select
import shutil
import subprocess
import threading
import time
import tty

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class Failure(AssertionError):
    pass


def wait_for(predicate, timeout, what, program=None):
    """Polls predicate until it gives a true value; fails with `what` after `timeout` s, or at
    once when `program` has ended meanwhile."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if program is not None and program.proc.poll() is not None:
            program.wait(5)
            raise Failure(f"the program ended (status {program.proc.returncode}) while waiting "
                          f"for {what}:\n{program.output()}")
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


# --- MariaDB --------------------------------------------------------------------------------


class MariaDB:
    """The project's throwaway MariaDB server (tests/support/mariadb/mariadb-rig)."""

    def __init__(self, directory):
        self.dir = directory
        self.script = os.path.join(REPO, "tests", "support", "mariadb", "mariadb-rig")
        run = subprocess.run([self.script, "start", directory], capture_output=True, text=True,
                             start_new_session=True)
        if run.returncode != 0:
            raise Failure(f"mariadb-rig start failed:\n{run.stdout}{run.stderr}")
        self.env = {}
        with open(os.path.join(directory, "env")) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if key:
                    self.env[key] = value

    def bridge_env(self):
        """TARVIK_DB_* variables for the program."""
        return {k: v for k, v in self.env.items() if k.startswith("TARVIK_DB_")}

    def sql(self, statement):
        """Runs SQL as root; returns the rows as lists of texts (None for NULL)."""
        run = subprocess.run([self.script, "sql", self.dir, statement], capture_output=True,
                             text=True)
        if run.returncode != 0:
            raise Failure(f"SQL failed: {statement}\n{run.stderr}")
        rows = []
        for line in run.stdout.splitlines():
            rows.append([None if c == "NULL" else unescape(c) for c in line.split("\t")])
        return rows

    def row(self, user_id):
        rows = self.sql("SELECT String_A, String_B, String_C, String_D FROM comando "
                        f"WHERE id_usuario = {int(user_id)}")
        return rows[-1] if rows else None

    def close(self):
        subprocess.run([self.script, "stop", self.dir], capture_output=True)


def stop_process(proc, grace=10):
    """Ends a child process: SIGTERM, then SIGKILL when it is still there after `grace` s."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def unescape(cell):
    """Undoes the escaping of the mariadb client's batch output."""
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t", "0": "\0"}.get(m[1], m[1]), cell)


def quote(text):
    """A SQL text literal for the tests' own fixed texts."""
    return "'" + text.replace("\\", "\\\\").replace("'", "''") + "'"


# --- Account service ------------------------------------------------------------------------


class Accounts:
    """The project's local account service (tests/support/accounts): a token endpoint that
    verifies the JWT's signature and the Sheets API over a sheet fixture, on HTTPS."""

    def __init__(self, directory, rows, title="Contas"):
        import json

        self.dir = directory
        self.script = os.path.join(REPO, "tests", "support", "accounts", "launch")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, "sheet.json"), "w") as f:
            json.dump({"title": title, "rows": rows}, f)
        run = subprocess.run([self.script, "start", directory], capture_output=True, text=True,
                             start_new_session=True)
        if run.returncode != 0:
            raise Failure(f"the account service did not start:\n{run.stdout}{run.stderr}")
        env = {}
        with open(os.path.join(directory, "env")) as f:
            for line in f:
                line = line.strip()
                if line.startswith("export "):
                    line = line[len("export "):]
                key, _, value = line.partition("=")
                if key:
                    env[key] = value.strip("'\"")
        self.key_file = env["TARVIK_SERVICE_ACCOUNT_KEY"]
        self.sheet_key = env["TARVIK_SHEET_KEY"]
        self.api_url = env["TARVIK_SHEETS_API_URL"]
        self.ca_file = env["TARVIK_TLS_CA_FILE"]

    def counts(self):
        import json

        try:
            with open(os.path.join(self.dir, "counts.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def close(self):
        subprocess.run([self.script, "stop", self.dir], capture_output=True)


# --- SMTP -----------------------------------------------------------------------------------


class Smtp:
    """The project's SMTP rig (tests/support/smtp/smtp_server.py) on a free port of ip: STARTTLS
    and AUTH required, every message recorded in DIR/messages.jsonl, its CA in DIR/ca.pem;
    `self.server` is the "ip:port" for the setting smtp_server."""

    def __init__(self, directory, ip, login, password):
        self.dir = os.path.join(directory, "smtp")
        os.makedirs(self.dir, exist_ok=True)
        script = os.path.join(REPO, "tests", "support", "smtp", "smtp_server.py")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", script, "--dir", self.dir, "--host", ip,
             "--user", f"{login}:{password}"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, "log"), "w"),
            start_new_session=True)
        ready = os.path.join(self.dir, "ready")
        try:
            wait_for(lambda: os.path.exists(ready) or self.proc.poll() is not None, 30,
                     "the SMTP server to listen")
            if self.proc.poll() is not None:
                with open(os.path.join(self.dir, "log")) as f:
                    raise Failure(f"the SMTP server did not start:\n{f.read()}")
        except BaseException:
            self.close()
            raise
        with open(ready, encoding="utf-8") as f:
            self.server = f"{ip}:{int(f.read())}"
        self.ca = os.path.join(self.dir, "ca.pem")

    def received(self):
        """The messages so far: mail_from, rcpt_tos, data, tls and the parsed headers."""
        import json

        try:
            with open(os.path.join(self.dir, "messages.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def close(self):
        stop_process(self.proc)


# --- Board on a pseudo-terminal -------------------------------------------------------------


class Board:
    """Plays the board on the master side of a pty: records every chunk that arrives with its
    arrival time, and writes replies on request. The program opens `self.path`."""

    def __init__(self, link=None):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        if link:
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(self.path, link)
            self.path = link
        self.chunks = []  # (monotonic time, bytes)
        self.responder = None  # given the bytes of one read, the reply line to write, or None
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while not self.stop:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if data:
                with self.lock:
                    self.chunks.append((time.monotonic(), data))
                    responder = self.responder
                answer = responder(data) if responder else None
                if answer is not None:
                    self.reply(answer)

    def received(self):
        with self.lock:
            return b"".join(c for _, c in self.chunks)

    def first_arrival(self, needle, after=0):
        """Arrival time of the chunk that completes the first occurrence of `needle` at or
        after byte offset `after`, and the offset just past it; None when not there yet."""
        with self.lock:
            chunks = list(self.chunks)
        # One pass: the reader thread waits for the lock, so the lock is not held meanwhile.
        at = b"".join(c for _, c in chunks).find(needle, after)
        if at < 0:
            return None
        end = at + len(needle)
        total = 0
        for t, chunk in chunks:
            total += len(chunk)
            if total >= end:
                return t, end
        return None

    def set_responder(self, responder):
        """Answers each read from the program with responder(bytes) when that is not None."""
        with self.lock:
            self.responder = responder

    def reply(self, line):
        os.write(self.master, line.encode("utf-8") + b"\r\n")

    def close(self):
        self.stop = True
        self.thread.join(2)
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


# --- A real firmware under the emulator ----------------------------------------------------


class AvrBoard:
    """The example firmware run by tests/support/firmware/avr-board in real time on a pty that
    `link` points at (a stable name across restarts). E2E_AVR_BOARD and E2E_BOARD_FIRMWARE
    name the runner and the ELF file. With reset_on_open the AVR restarts when the program opens
    the port, after boot_ms in reset, as a board with auto-reset and a bootloader does.
    stop() is an unplug; start() plugs it in again, on a pty that may have another number."""

    def __init__(self, link, reset_on_open=True, boot_ms=300):
        self.path = link
        self.runner = os.environ.get("E2E_AVR_BOARD", "")
        self.firmware = os.environ.get("E2E_BOARD_FIRMWARE", "")
        for what, path in (("E2E_AVR_BOARD", self.runner),
                           ("E2E_BOARD_FIRMWARE", self.firmware)):
            if not os.path.exists(path):
                raise Failure(f"{what} does not name a file: {path!r}")
        self.proc = None
        self.log_path = link + ".log"
        self.start(reset_on_open, boot_ms)

    def start(self, reset_on_open=True, boot_ms=300):
        args = [self.runner, self.firmware, self.path, "--boot-ms", str(boot_ms)]
        if reset_on_open:
            args.append("--reset-on-open")
        log = open(self.log_path, "a")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=log,
                                     start_new_session=True)
        log.close()
        ready, _, _ = select.select([self.proc.stdout], [], [], 30)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("ready "):
            self.stop()
            raise Failure(f"avr-board did not start:\n{line}{self.log()}")
        self.slave = line.split()[1]

    def log(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.proc:
            stop_process(self.proc)
            self.proc.stdout.close()
            self.proc = None

    def close(self):
        self.stop()
# --- The node exporter's textfile collector -------------------------------------------------


class TextfileCollector:
    """Debian's prometheus-node-exporter with only its textfile collector, reading `directory`,
    on a free port of 127.0.0.1. `available()` says whether it is installed."""

    PROGRAM = "/usr/bin/prometheus-node-exporter"

    @classmethod
    def available(cls):
        return os.access(cls.PROGRAM, os.X_OK)

    def __init__(self, directory):
        import socket

        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.url = f"http://127.0.0.1:{port}/metrics"
        self.proc = subprocess.Popen(
            [self.PROGRAM, f"--web.listen-address=127.0.0.1:{port}",
             "--collector.disable-defaults", "--collector.textfile",
             f"--collector.textfile.directory={directory}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            wait_for(self._answers, 30, "the node exporter to listen")
        except BaseException:
            self.close()
            raise

    def _answers(self):
        try:
            self.scrape()
            return True
        except OSError:
            if self.proc.poll() is not None:
                raise Failure("the node exporter ended")
            return False

    def scrape(self):
        """The exporter's whole page, as Prometheus would scrape it."""
        import urllib.request

        with urllib.request.urlopen(self.url, timeout=5) as page:
            return page.read().decode("utf-8")

    def close(self):
        stop_process(self.proc)


# --- The program ----------------------------------------------------------------------------


def headless(program):
    """The command that runs the bridge without a window: `tarvik-iot --headless`, or the
    service tarvik-iot-headless as it is (a build without the window)."""
    if os.path.basename(program) == "tarvik-iot-headless":
        return [program]
    return [program, "--headless"]


class Program:
    """tarvik-iot in a working directory; collects its output lines with arrival times."""

    def __init__(self, binary, cwd, env, args=(), wrapper=(), inherit_env=True):
        """`wrapper`: words run before the program (e.g. to take another user's identity);
        `inherit_env`: whether the program sees this process's environment besides `env`."""
        full_env = dict(os.environ) if inherit_env else {}
        full_env.update(env)
        self.proc = subprocess.Popen([*wrapper, binary, *args], cwd=cwd, env=full_env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)
        self.out = []  # (time, line)
        self.err = []
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self._pump, args=(s, d), daemon=True)
                        for s, d in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for t in self.threads:
            t.start()

    def _pump(self, stream, into):
        for raw in iter(stream.readline, b""):
            with self.lock:
                into.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))

    def lines(self):
        with self.lock:
            return [line for _, line in self.out]

    def errors(self):
        with self.lock:
            return [line for _, line in self.err]

    def when(self, text):
        """The arrival time of the first line (either stream) that holds `text`, or None."""
        with self.lock:
            times = [t for t, line in self.out + self.err if text in line]
        return min(times) if times else None

    def output(self):
        return "\n".join(self.lines() + ["-- stderr --"] + self.errors())

    def wait(self, timeout):
        """Exit status, or a failure when the program is still running after `timeout` s."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program still runs after {timeout} s:\n{self.output()}")
        for t in self.threads:
            t.join(5)
        return status

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for t in self.threads:
            t.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()


# --- Xvfb and xdotool -----------------------------------------------------------------------


class Display:
    """Xvfb on a free display number (it picks one itself through -displayfd)."""

    def __init__(self, size="1024x768"):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], 1)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
            if time.monotonic() > deadline or self.proc.poll() is not None:
                break
        os.close(read_end)
        if not number.strip():
            self.close()
            raise Failure("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def env(self):
        return {"DISPLAY": self.name, "QT_QPA_PLATFORM": "xcb"}

    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.name)
        run = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                             env=env, timeout=60)
        if run.returncode != 0:
            raise Failure(f"xdotool {' '.join(map(str, args))} failed: {run.stderr.strip()}")
        return run.stdout

    def windows(self, name=None):
        """Visible top-level windows (ids), optionally by exact title."""
        args = ["search", "--onlyvisible", "--maxdepth", "1"]
        args += ["--name", f"^{name}$"] if name else ["--name", ""]
        env = dict(os.environ, DISPLAY=self.name)
        run = subprocess.run(["xdotool", *args], capture_output=True, text=True, env=env)
        return [int(w) for w in run.stdout.split()]

    def geometry(self, window):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.lstrip("-").isdigit() else value
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def click(self, window, x, y):
        """Moves the pointer to (x, y) inside `window` and clicks the first button."""
        self.xdotool("mousemove", "--window", window, x, y)
        self.xdotool("click", "1")

    def type(self, text):
        self.xdotool("type", "--delay", "30", text)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def screenshot(self, path, window="root"):
        """The whole screen, or one window (by id) as it shows on it."""
        env = dict(os.environ, DISPLAY=self.name)
        subprocess.run(["import", "-window", str(window), path], env=env, capture_output=True)

    def close(self):
        stop_process(self.proc)


def copy_templates(workdir):
    shutil.copytree(os.path.join(REPO, "Templates"), os.path.join(workdir, "Templates"),
                    dirs_exist_ok=True)
