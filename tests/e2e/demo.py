"""The demo behind scripts/demo: a throwaway MariaDB with a command row, the local account
service with a demo account, a simulated board on a pseudo-terminal, a demo working directory,
and the real window. With DEMO_SCRIPTED=1 it drives a short session itself under Xvfb.

Usage: /usr/bin/python3 tests/e2e/demo.py BUILD_DIR
The demo's files go to BUILD_DIR/demo; the programs come from BUILD_DIR unless E2E_PROGRAM and
E2E_BOARD_SIM name them.
"""

import os
import shutil
import signal
import subprocess
import sys
import threading

import rigs
import window

EMAIL = "demo@tarvik.test"
PASSWORD = "demo-password"
USER_ID = 3  # the demo account's row in the sheet fixture
SHEET_ROWS = [
    ["Nome", "E-mail", "Plano", "Senha"],
    ["Ana", "ana@tarvik.test", "basic", "ana-password"],
    ["Demo", EMAIL, "demo", PASSWORD],
]
# What the simulated board answers: COMMAND => REPLY (sent with CR LF). The degree sign is a
# single byte 0xB0, as a board's Latin-1 text would send it.
BOARD_RULES = b"LED_ON => #OK\nTEMP? => T=25\xb0\nMSG1 => #!1\n"


class Stop(Exception):
    pass


def on_signal(number, frame):
    raise Stop()


def toml_text(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


class BoardSim:
    """tools/board-sim on a pty, with a symbolic link as its stable name."""

    def __init__(self, program, rules_file, link):
        self.proc = subprocess.Popen([program, rules_file, link], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()
        rigs.wait_for(lambda: self.log() or self.proc.poll() is not None, 30, "board-sim")
        if self.proc.poll() is not None:
            raise rigs.Failure("board-sim did not start:\n" + "\n".join(self.log()))
        self.link = link

    def _pump(self):
        for raw in iter(self.proc.stdout.readline, b""):
            with self.lock:
                self.lines.append(raw.decode("utf-8", "backslashreplace").rstrip("\n"))

    def log(self):
        with self.lock:
            return list(self.lines)

    def close(self):
        rigs.stop_process(self.proc)
        self.thread.join(5)
        self.proc.stdout.close()


class Demo:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.root = os.path.join(self.build, "demo")
        # CTest runs the scripted session with the programs of its own build tree.
        self.program = os.environ.get("E2E_PROGRAM") or os.path.join(self.build, "app",
                                                                      "tarvik-iot")
        self.board_sim = os.environ.get("E2E_BOARD_SIM") or os.path.join(
            self.build, "tools", "board-sim", "board-sim")
        self.stack = []

    def keep(self, thing):
        self.stack.append(thing)
        return thing

    def close(self):
        while self.stack:
            try:
                self.stack.pop().close()
            except Exception as e:
                print(f"demo: stopping a helper failed: {e}")

    def start(self):
        if os.path.exists(self.root):
            # A demo that was killed may have left its servers behind.
            for rig, sub in (("mariadb", "db"), ("accounts", "accounts")):
                script = os.path.join(rigs.REPO, "tests", "support", rig,
                                      "mariadb-rig" if rig == "mariadb" else "launch")
                if os.path.exists(os.path.join(self.root, sub)):
                    subprocess.run([script, "stop", os.path.join(self.root, sub)],
                                   capture_output=True)
            shutil.rmtree(self.root)
        os.makedirs(self.root)
        self.work = os.path.join(self.root, "work")
        os.makedirs(self.work)

        print("demo: starting a throwaway MariaDB server ...", flush=True)
        self.db = self.keep(rigs.MariaDB(os.path.join(self.root, "db")))
        self.db.sql(f"INSERT INTO comando (id_usuario, String_A, String_B) "
                    f"VALUES ({USER_ID}, 'LED_ON', 'LED')")
        print("demo: starting the local account service ...", flush=True)
        self.accounts = self.keep(rigs.Accounts(os.path.join(self.root, "accounts"),
                                                SHEET_ROWS))
        print("demo: starting the simulated board ...", flush=True)
        rules = os.path.join(self.root, "board-rules.txt")
        with open(rules, "wb") as f:
            f.write(BOARD_RULES)
        self.board = self.keep(BoardSim(self.board_sim, rules,
                                        os.path.join(self.root, "ttyBOARD")))
        self.write_workdir()

    def write_workdir(self):
        for name in ("String_B2Microcontrolador.txt", "message.txt", "email.txt"):
            shutil.copy(os.path.join(rigs.REPO, name), self.work)
        rigs.copy_templates(self.work)
        env = self.db.bridge_env()
        values = {
            "db_host": env["TARVIK_DB_HOST"],
            "db_name": env["TARVIK_DB_NAME"],
            "db_user": env["TARVIK_DB_USER"],
            "db_password": env["TARVIK_DB_PASSWORD"],
            "sheet_key": self.accounts.sheet_key,
            "service_account_key": self.accounts.key_file,
            "sheets_api_url": self.accounts.api_url,
            "tls_ca_file": self.accounts.ca_file,
            "login_email": EMAIL,
            "login_password": PASSWORD,
            "port": self.board.link,
        }
        lines = ["# Demo settings, written by scripts/demo."]
        lines += [f"{k} = {toml_text(v)}" for k, v in values.items()]
        lines.append(f"db_port = {int(env['TARVIK_DB_PORT'])}")
        lines.append(f"extra_ports = [{toml_text(self.board.link)}]")
        with open(os.path.join(self.work, "settings.toml"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def mariadb_command(self, sql):
        socket = self.db.env["MARIADB_RIG_SOCKET"]
        return f'mariadb --no-defaults --socket={socket} -uroot tarvik -e "{sql}"'

    def explain(self):
        set_a = f"UPDATE comando SET String_A='TEMP?' WHERE id_usuario={USER_ID}"
        show = "SELECT String_A, String_B, String_C, String_D FROM comando"
        print(f"""
=== Tarvik.IoT demo ===
Working directory: {self.work}
Board (simulated): {self.board.link}   answers LED_ON -> #OK, TEMP? -> T=25 and a degree byte,
                   MSG1 -> #!1 (then String_D gets message 1 of message.txt)
Account: {EMAIL} (pre-filled), user id {USER_ID}

In the window: press the refresh button, choose {self.board.link} in the port menu, press Start.
Then play the other software's part from another terminal:
  set the command:   {self.mariadb_command(set_a)}
  show the row:      {self.mariadb_command(show)}
Try String_A = 'MSG1' (String_C becomes #!1, then String_D the message) or String_B = 'Status'.
Close the window (or press Ctrl-C here) to stop the demo and everything it started.
""", flush=True)

    def run_interactive(self):
        if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
            print("demo: no display. Run it in a desktop session, or run "
                  "DEMO_SCRIPTED=1 scripts/demo for a scripted session under Xvfb.")
            return 1
        self.explain()
        prog = subprocess.Popen([self.program], cwd=self.work, start_new_session=True)
        try:
            return prog.wait()
        finally:
            if prog.poll() is None:
                prog.terminate()
                try:
                    prog.wait(10)
                except subprocess.TimeoutExpired:
                    prog.kill()

    def run_scripted(self):
        self.explain()
        display = self.keep(rigs.Display())
        prog = self.keep(rigs.Program(self.program, self.work, display.env()))
        print(f"demo: the window runs on the virtual display {display.name}", flush=True)
        win = window.Window(display)
        window.choose(win, self.board.link, prog)
        win.start()
        print("demo: pressed Start with the pre-filled account", flush=True)
        rigs.wait_for(lambda: "<- LED_ON" in self.board.log(), 60, "the board to get LED_ON",
                      prog)
        rigs.wait_for(lambda: self.db.row(USER_ID)[2] == "#OK", 20,
                      "the board's #OK in String_C", prog)
        self.show_row("LED_ON answered")

        self.set_a("TEMP?")
        rigs.wait_for(lambda: self.db.row(USER_ID)[0] == "T=25\\xb0", 20,
                      "the temperature reply in String_A", prog)
        self.show_row("TEMP? answered (the reply replaces String_A)")

        self.set_a("MSG1")
        rigs.wait_for(lambda: self.db.row(USER_ID)[3] == "Temperatura acima do limite", 20,
                      "message 1 in String_D", prog)
        self.show_row("MSG1 answered #!1 (String_D filled from message.txt)")

        win.close_button()
        status = prog.wait(30)
        print("\ndemo: what the board received (<-) and answered (->), first lines:")
        for line in self.board.log()[:14]:
            print("   ", line)
        print(f"demo: the window closed; tarvik-iot exited with status {status}")
        return 0 if status == 0 else 1

    def set_a(self, text):
        print(f"\ndemo: the other software sets String_A = '{text}'", flush=True)
        self.db.sql(f"UPDATE comando SET String_A = {rigs.quote(text)} "
                    f"WHERE id_usuario = {USER_ID}")

    def show_row(self, what):
        shown = ["NULL" if v is None else f"'{v}'" for v in self.db.row(USER_ID)]
        print(f"demo: {what}\n    row: String_A={shown[0]} String_B={shown[1]} "
              f"String_C={shown[2]} String_D={shown[3]}", flush=True)


def main():
    if len(sys.argv) != 2:
        print("usage: demo.py BUILD_DIR", file=sys.stderr)
        return 2
    scripted = os.environ.get("DEMO_SCRIPTED") == "1"
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    demo = Demo(sys.argv[1])
    try:
        demo.start()
        return demo.run_scripted() if scripted else demo.run_interactive()
    except (KeyboardInterrupt, Stop):
        print("\ndemo: stopping")
        return 130
    except rigs.Failure as e:
        print(f"demo: {e}", file=sys.stderr)
        return 1
    finally:
        demo.close()
        print("demo: every process it started has been stopped", flush=True)


if __name__ == "__main__":
    sys.exit(main())
