"""The scene of an end-to-end run: the rigs, a working directory with the data files and
settings, and the demo account. Shared by the end-to-end tests and the scripted demo."""

import os
import shutil
import tempfile

import rigs

EMAIL = "demo@tarvik.test"
PASSWORD = "demo-password"
# The account's row in the sheet fixture, so its user id.
USER_ID = 3
SHEET_ROWS = [
    ["Nome", "E-mail", "Plano", "Senha"],
    ["Ana", "ana@tarvik.test", "basic", "ana-password"],
    ["Demo", EMAIL, "demo", PASSWORD],
]
SMTP_IP = "127.0.0.3"  # the SMTP rig takes a free port there
SMTP_LOGIN = "bridge@tarvik.test"
SMTP_PASSWORD = "smtp-password"

STRING_B_MAP = "{'1': 'PIN13_HIGH', '2': 'PIN13_LOW', 'T': 'READ_TEMP', 'M': 'SHOW_TEXT'}\n"
MESSAGES = ("[{'Comando': '1', 'Texto': 'Mensagem um: LED aceso'},\n"
            " {'Comando': '2', 'Texto': 'Mensagem dois'}]\n")
EMAILS = (f"[{{'Usuario': '{SMTP_LOGIN}', 'Senha': '{SMTP_PASSWORD}'}},\n"
          " {'Comando': 'k', 'Destino': 'owner@tarvik.test', 'Assunto': 'Alarme',\n"
          "  'Corpo': 'O sensor k disparou.'}]\n")


KEY_FILE = "service-account.json"


def write_private(path, text):
    """Writes a file that its owner alone may read (the data files hold secrets too)."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)


def toml_text(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Scene:
    """Starts MariaDB, the account service, the SMTP server and a board (`board`, given the
    path of its stable link; a pty board by default), and writes a working directory for the
    program (`workdir`, or one of its own). close() stops everything that was started."""

    def __init__(self, name, smtp=True, workdir=None, board=rigs.Board):
        self.root = tempfile.mkdtemp(prefix=f"tarvik-{name}-")
        self.workdir = workdir or os.path.join(self.root, "work")
        os.makedirs(self.workdir, exist_ok=True)
        self.stack = []
        try:
            self.db = self._keep(rigs.MariaDB(os.path.join(self.root, "db")))
            self.db.sql(f"INSERT INTO comando (id_usuario, String_A, String_B) "
                        f"VALUES ({USER_ID}, 'LED_ON', '1')")
            self.accounts = self._keep(rigs.Accounts(os.path.join(self.root, "accounts"),
                                                     SHEET_ROWS))
            self.smtp = self._keep(rigs.Smtp(self.root, SMTP_IP, SMTP_LOGIN, SMTP_PASSWORD)) \
                if smtp else None
            self.board = self._keep(board(os.path.join(self.root, "ttyBOARD")))
            self._write_workdir()
        except BaseException:
            self.close()
            raise

    def _keep(self, thing):
        self.stack.append(thing)
        return thing

    def _write_workdir(self):
        for name, text in (("String_B2Microcontrolador.txt", STRING_B_MAP),
                           ("message.txt", MESSAGES), ("email.txt", EMAILS)):
            write_private(os.path.join(self.workdir, name), text)
        # The service account's key beside the settings, as a deployment keeps it.
        with open(self.accounts.key_file) as f:
            write_private(os.path.join(self.workdir, KEY_FILE), f.read())
        rigs.copy_templates(self.workdir)
        bundle = os.path.join(self.root, "ca-bundle.pem")
        with open(bundle, "w") as out:
            for ca in [self.accounts.ca_file] + ([self.smtp.ca] if self.smtp else []):
                if ca:
                    with open(ca) as f:
                        out.write(f.read())
        self.ca_bundle = bundle
        self.write_settings()

    def write_settings(self, login_email="", login_password="", port=None, extra=None):
        """settings.toml without the database keys, which come from the environment."""
        values = {
            "sheet_key": self.accounts.sheet_key,
            "service_account_key": KEY_FILE,
            "sheets_api_url": self.accounts.api_url,
            "tls_ca_file": self.ca_bundle,
            "smtp_server": self.smtp.server if self.smtp else SMTP_IP,
            "login_email": login_email,
            "login_password": login_password,
            "port": self.board.path if port is None else port,
        }
        values.update(extra or {})
        lines = [f"{k} = {toml_text(v)}" for k, v in values.items()]
        lines.append(f"extra_ports = [{toml_text(self.board.path)}]")
        write_private(os.path.join(self.workdir, "settings.toml"), "\n".join(lines) + "\n")

    def env(self):
        return self.db.bridge_env()

    def logins(self):
        return self.db.sql("SELECT sobrenome, data_ultimo_login, nome FROM usuarios ORDER BY id")

    def close(self):
        while self.stack:
            try:
                self.stack.pop().close()
            except Exception as e:  # keep stopping the others
                print(f"stopping a rig failed: {e}")
        shutil.rmtree(self.root, ignore_errors=True)
