"""The two Debian packages, built from this build tree by scripts/package (lintian included):
tarvik-iot-headless (the service) and tarvik-iot (the window), unpacked together into a scratch
root and checked there: their control fields, the service's dependencies on a minimal system, their
files, the systemd unit, the maintainer scripts' logic, tarvik-check and the launcher run from the
unpacked /usr/bin, a new user's first start through the setup dialog under Xvfb, and the headless
end-to-end test against the unpacked program in the unit's layout.

Usage: /usr/bin/python3 package_test.py SOURCE_DIR BUILD_DIR VERSION
Exits 77 (skipped) when the packaging tools are not installed (scripts/setup package).
"""

import configparser
import glob
import gzip
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD, VERSION = sys.argv[1:4] if len(sys.argv) >= 4 else ("",) * 3
ROOT = None  # the unpacked packages
DEBS = {}  # package name -> its .deb
SERVICE, DESKTOP = "tarvik-iot-headless", "tarvik-iot"
SCRATCH = None
INSTANCE = "board1"
SAMPLES = ("String_B2Microcontrolador.txt", "message.txt", "email.txt")


def run(args, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    return subprocess.run(args, **kwargs)


def setUpModule():
    global ROOT, SCRATCH
    made = run([os.path.join(SOURCE, "scripts", "package"), BUILD])
    print(made.stdout + made.stderr)
    if made.returncode != 0:
        raise AssertionError("scripts/package failed (see above)")
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    SCRATCH = tempfile.mkdtemp(prefix="tarvik-package-")
    ROOT = os.path.join(SCRATCH, "root")
    for name in (SERVICE, DESKTOP):
        debs = glob.glob(os.path.join(BUILD, "deb", f"{name}_*_{arch}.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one {name} .deb for {arch}, found {debs}")
        DEBS[name] = debs[0]
        run(["dpkg-deb", "-x", debs[0], ROOT], check=True)
        run(["dpkg-deb", "-e", debs[0], control(name)], check=True)


def tearDownModule():
    if SCRATCH:
        shutil.rmtree(SCRATCH, ignore_errors=True)


def control(package):
    """The folder of the package's unpacked control files (its maintainer scripts)."""
    return os.path.join(SCRATCH, f"control-{package}")


def contents(package):
    """The files (not folders) that the package's .deb holds, each as "/usr/bin/NAME"."""
    listed = run(["dpkg-deb", "-c", DEBS[package]], check=True).stdout.splitlines()
    return {line.split()[5].lstrip(".") for line in listed if not line.startswith("d")}


def installed(path):
    return os.path.join(ROOT, path.lstrip("/"))


def unit():
    """The installed template unit, its [Service] section as a dict of lists."""
    parser = configparser.ConfigParser(strict=False, interpolation=None, delimiters=("=",))
    parser.optionxform = str
    parser.read(installed("/lib/systemd/system/tarvik-iot@.service"))
    return parser


def in_instance(value):
    return value.replace("%i", INSTANCE)


class Contents(unittest.TestCase):
    def test_control_fields(self):
        def field(package, name):
            return run(["dpkg-deb", "-f", DEBS[package], name], check=True).stdout.strip()

        def names(package, name):
            return [d.strip().split(" ")[0] for d in field(package, name).split(",") if d.strip()]

        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        for package in (SERVICE, DESKTOP):
            self.assertEqual(field(package, "Package"), package)
            self.assertEqual(field(package, "Version"), VERSION)
            self.assertEqual(field(package, "Architecture"), arch)
        # Computed from the binaries' libraries, plus what the maintainer script runs.
        service = names(SERVICE, "Depends")
        for library in ("adduser", "libmariadb3", "libserialport0", "libcurl4", "libutf8proc2",
                        "libc6", "libprometheus-cpp-core1.0"):
            self.assertIn(library, service)
        # No window toolkit; the metrics library's core alone: not its HTTP server nor its push
        # client.
        for library in ("libcivetweb1", "libprometheus-cpp-pull1.0", "libprometheus-cpp-push1.0"):
            self.assertNotIn(library, service)
        self.assertFalse([d for d in service if d.startswith(("libqt", "libx11", "libxcb",
                                                              "libgl"))], service)
        # It takes the files of the single package of old, which apt then removes.
        for relation in ("Breaks", "Replaces"):
            self.assertEqual(field(SERVICE, relation), "tarvik-iot (<< 1.7)")
        # The window runs the service's program of the same build (tarvik-iot --headless).
        self.assertIn(f"{SERVICE} (= {VERSION})", field(DESKTOP, "Depends"))
        for library in ("libqt6widgets6", "libqt6svg6"):
            self.assertIn(library, names(DESKTOP, "Depends"))

    @unittest.skipUnless(glob.glob("/var/lib/apt/lists/*Packages*"), "no apt package lists")
    def test_the_service_brings_no_window_toolkit_onto_a_minimal_system(self):
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import closure

        added = closure.MinimalSystem(SCRATCH).brings(DEBS[SERVICE])
        names = sorted(name for name, *_ in added)
        self.assertIn(SERVICE, names)
        self.assertIn("libmariadb3", names)
        self.assertFalse([n for n in names if n.startswith(("libqt", "libx11", "libxcb",
                                                            "libgl"))], names)

    def test_files_are_where_they_belong(self):
        service, desktop = contents(SERVICE), contents(DESKTOP)
        self.assertEqual(service & desktop, set(), "files in both packages")
        for package, files in (
                (SERVICE, ["/usr/bin/tarvik-iot-headless", "/usr/bin/tarvik-check",
                           "/lib/systemd/system/tarvik-iot@.service",
                           "/lib/udev/rules.d/70-tarvik-iot.rules",
                           "/usr/share/man/man1/tarvik-iot-headless.1.gz",
                           "/usr/share/man/man1/tarvik-check.1.gz",
                           "/usr/share/tarvik-iot/settings.example.toml",
                           *[f"/usr/share/tarvik-iot/{name}" for name in SAMPLES],
                           "/usr/share/doc/tarvik-iot-headless/schema.sql",
                           "/usr/share/doc/tarvik-iot-headless/copyright"]),
                (DESKTOP, ["/usr/bin/tarvik-iot", "/usr/bin/tarvik-iot-launcher",
                           "/usr/share/applications/tarvik-iot.desktop",
                           "/usr/share/man/man1/tarvik-iot.1.gz",
                           "/usr/share/man/man1/tarvik-iot-launcher.1.gz",
                           "/usr/share/tarvik-iot/Templates/img0.png",
                           "/usr/share/doc/tarvik-iot/copyright"])):
            listed = service if package == SERVICE else desktop
            for path in files:
                self.assertIn(path, listed, package)
        self.assertEqual(sorted(p for p in service if p.startswith("/usr/bin/")),
                         ["/usr/bin/tarvik-check", "/usr/bin/tarvik-iot-headless"])
        self.assertEqual(sorted(p for p in desktop if p.startswith("/usr/bin/")),
                         ["/usr/bin/tarvik-iot", "/usr/bin/tarvik-iot-launcher"])
        for name in ("tarvik-check", "tarvik-iot", "tarvik-iot-launcher", "tarvik-iot-headless"):
            mode = os.stat(installed(f"/usr/bin/{name}")).st_mode
            self.assertEqual(stat.S_IMODE(mode), 0o755, name)

        share = installed("/usr/share/tarvik-iot")
        for name in SAMPLES + ("settings.example.toml",):
            with open(os.path.join(SOURCE, name), "rb") as a, \
                    open(os.path.join(share, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        images = sorted(os.path.basename(p) for p in glob.glob(f"{SOURCE}/Templates/*.png"))
        self.assertTrue(images)
        self.assertEqual(sorted(os.listdir(os.path.join(share, "Templates"))), images)

        for package in (SERVICE, DESKTOP):
            self.assertIn(f"/usr/share/doc/{package}/changelog.gz", contents(package))
        doc = installed("/usr/share/doc/tarvik-iot-headless")
        self.assertTrue(glob.glob(f"{doc}/README.md*"))
        # The installed guide names the installed schema, not the source tree's.
        deploy = glob.glob(f"{doc}/docs/deploy.md*")[0]
        opener = gzip.open if deploy.endswith(".gz") else open
        with opener(deploy, "rt", encoding="utf-8") as f:
            self.assertIn("/usr/share/doc/tarvik-iot-headless/schema.sql", f.read())
        with open(os.path.join(SOURCE, "packaging/udev/70-tarvik-iot.rules"), "rb") as a, \
                open(installed("/lib/udev/rules.d/70-tarvik-iot.rules"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertFalse(os.path.exists(installed("/usr/lib/udev")))
        self.assertFalse(os.path.exists(installed("/usr/libexec")))
        # The boards' folders are the postinst's to make: dpkg would warn about them, full, at
        # every removal.
        self.assertFalse(os.path.exists(installed("/var/lib/tarvik-iot")))
        self.assertFalse(os.path.exists(installed("/etc/tarvik-iot")))

    def test_the_windows_package_has_no_maintainer_scripts(self):
        # So neither its removal nor its purge stops a board or removes a board's files.
        scripts = [name for name in ("preinst", "postinst", "prerm", "postrm")
                   if os.path.exists(os.path.join(control(DESKTOP), name))]
        self.assertEqual(scripts, [])

    def test_menu_entry(self):
        entry = installed("/usr/share/applications/tarvik-iot.desktop")
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(entry)
        desktop = parser["Desktop Entry"]
        self.assertEqual(desktop["Exec"].split()[0], "tarvik-iot-launcher")
        self.assertTrue(os.path.isfile(installed(
            f"/usr/share/icons/hicolor/scalable/apps/{desktop['Icon']}.svg")))
        if shutil.which("desktop-file-validate"):
            checked = run(["desktop-file-validate", entry])
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_installed_programs_answer_help_and_version_without_a_display(self):
        env = {"PATH": "/usr/bin:/bin"}  # no DISPLAY, no settings
        for program in (installed("/usr/bin/tarvik-iot"), installed("/usr/bin/tarvik-check"),
                        installed("/usr/bin/tarvik-iot-headless")):
            for option in ("--help", "--version"):
                answered = run([program, option], env=env, cwd="/")
                self.assertEqual(answered.returncode, 0, answered.stderr)
                self.assertTrue(answered.stdout, (program, option))
        # The window's --headless runs the service's program beside it.
        answered = run([installed("/usr/bin/tarvik-iot"), "--headless"], env=env,
                       cwd=tempfile.mkdtemp(dir=SCRATCH))
        self.assertEqual(answered.returncode, 2, answered.stderr)
        self.assertIn("settings.toml not found", answered.stdout + answered.stderr)

    def test_installed_tarvik_check_passes_the_installed_samples(self):
        checked = run([installed("/usr/bin/tarvik-check")], cwd=installed("/usr/share/tarvik-iot"))
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        for name in SAMPLES:
            self.assertIn(name, checked.stdout)


class Unit(unittest.TestCase):
    def test_one_instance_per_board(self):
        service = unit()["Service"]
        self.assertEqual(service["Type"], "notify")
        self.assertEqual(service["WatchdogSec"], "5min")
        self.assertEqual(service["User"], "tarvik")
        self.assertEqual(service["SupplementaryGroups"], "dialout")
        self.assertEqual(service["WorkingDirectory"], "/var/lib/tarvik-iot/%i")
        self.assertEqual(service["EnvironmentFile"], "-/etc/tarvik-iot/%i.env")
        self.assertEqual(service["ExecStart"], "/usr/bin/tarvik-iot-headless")
        # Its manual page comes with it.
        page = unit()["Unit"]["Documentation"]
        self.assertEqual(page, "man:tarvik-iot-headless(1)")
        self.assertIn("/usr/share/man/man1/tarvik-iot-headless.1.gz", contents(SERVICE))
        self.assertEqual(service["RestartPreventExitStatus"].split(), ["2", "3", "4", "5", "6"])
        # The metrics go where ProtectSystem=strict lets the unit write: its runtime directory.
        self.assertEqual(service["RuntimeDirectory"], "tarvik-iot")
        self.assertEqual(service["Environment"].split(),
                         ["TARVIK_METRICS_FILE=/run/tarvik-iot/%i.prom", "TARVIK_INSTANCE=%i"])
        for option, value in (("NoNewPrivileges", "yes"), ("ProtectSystem", "strict"),
                              ("ProtectHome", "yes"), ("PrivateTmp", "yes")):
            self.assertEqual(service[option], value, option)
        self.assertEqual(unit()["Install"]["WantedBy"], "multi-user.target")

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd-analyze is not installed")
    def test_systemd_accepts_an_instance(self):
        # An instance of the template, checked in a copy of the unpacked root (so against its
        # ExecStart) that has this machine's targets beside it. Its manual page is checked above.
        root = os.path.join(tempfile.mkdtemp(dir=SCRATCH), "root")
        shutil.copytree(ROOT, root, symlinks=True)
        targets = os.path.join(root, "usr", "lib", "systemd", "system")
        os.makedirs(targets)
        for target in glob.glob("/lib/systemd/system/*.target"):
            shutil.copy(target, targets)
        verified = run(["systemd-analyze", "verify", "--man=no", f"--root={root}",
                        f"tarvik-iot@{INSTANCE}.service"])
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertNotIn("tarvik-iot@", verified.stderr)


class MaintainerScript(unittest.TestCase):
    """The package's maintainer scripts with the system's user and service tools replaced by
    recorders: a shared machine's accounts, folders and services are not touched."""

    def script(self, name, args, existing_user=True, env=None):
        """Runs the maintainer script `name`; its output and the recorded calls."""
        tools = tempfile.mkdtemp(dir=SCRATCH)
        log = os.path.join(tools, "calls")
        open(log, "w").close()
        recorder = f'#!/bin/sh\necho "$(basename "$0") $*" >>{log}\n'
        answers = {
            "getent": recorder + ("echo tarvik:x:999:999::/var/lib/tarvik-iot:/usr/sbin/nologin"
                                  if existing_user else "exit 2") + "\n",
            "id": recorder + ("echo tarvik dialout" if existing_user else "echo tarvik") + "\n",
            "dpkg-statoverride": recorder + "exit 1\n",
        }
        for tool in ("getent", "id", "adduser", "deluser", "dpkg-statoverride", "chown", "chmod",
                     "mkdir", "deb-systemd-helper", "deb-systemd-invoke", "systemctl"):
            path = os.path.join(tools, tool)
            with open(path, "w") as f:
                f.write(answers.get(tool, recorder))
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", **(env or {}))
        done = run(["sh", "-e", os.path.join(control(SERVICE), name), *args], env=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(log) as f:
            return done.stdout + done.stderr, [line.split() for line in f]

    def postinst(self, existing_user):
        return self.script("postinst", ["configure", ""], existing_user)[1]

    def test_purge_removes_the_boards_folders_says_so_and_keeps_the_user(self):
        root = tempfile.mkdtemp(dir=SCRATCH)
        files = ["var/lib/tarvik-iot/board1/settings.toml", "etc/tarvik-iot/board1.env",
                 "etc/systemd/system/multi-user.target.wants/tarvik-iot@board1.service"]
        for name in files:
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            open(os.path.join(root, name), "w").close()
        output, calls = self.script("postrm", ["purge"], env={"DPKG_ROOT": root})
        for name in files:
            self.assertFalse(os.path.exists(os.path.join(root, name)), name)
        self.assertFalse(os.path.exists(os.path.join(root, "var/lib/tarvik-iot")))
        self.assertFalse(os.path.exists(os.path.join(root, "etc/tarvik-iot")))
        self.assertIn("removed /var/lib/tarvik-iot", output)
        self.assertIn("removed /etc/tarvik-iot", output)
        self.assertIn("user tarvik is kept", output)
        self.assertFalse([c for c in calls if c[0] == "deluser"], calls)
        # Removing (not purging) keeps everything, without a word.
        os.makedirs(os.path.join(root, "etc/tarvik-iot"))
        output, _ = self.script("postrm", ["remove"], env={"DPKG_ROOT": root})
        self.assertTrue(os.path.isdir(os.path.join(root, "etc/tarvik-iot")))
        self.assertNotIn("removed", output)

    def test_creates_the_user_once_with_dialout(self):
        calls = self.postinst(existing_user=False)
        adds = [c for c in calls if c[0] == "adduser"]
        self.assertEqual(len(adds), 2, calls)
        self.assertIn("--system", adds[0])
        self.assertEqual(adds[0][-1], "tarvik")
        self.assertEqual(adds[0][adds[0].index("--home") + 1], "/var/lib/tarvik-iot")
        self.assertEqual(adds[1][-2:], ["tarvik", "dialout"])
        self.assertIn(["mkdir", "-p", "/var/lib/tarvik-iot", "/etc/tarvik-iot"], calls)
        self.assertIn(["chown", "root:tarvik", "/var/lib/tarvik-iot"], calls)
        self.assertIn(["chmod", "0750", "/var/lib/tarvik-iot"], calls)

        again = self.postinst(existing_user=True)
        self.assertFalse([c for c in again if c[0] == "adduser"], again)


class Launcher(unittest.TestCase):
    """tarvik-iot-launcher from the unpacked /usr/bin against a scratch home."""

    def setUp(self):
        self.home = tempfile.mkdtemp(dir=SCRATCH)
        self.folder = os.path.join(self.home, ".local", "share", "tarvik-iot")
        self.tools = os.path.join(self.home, "tools")
        os.makedirs(self.tools)
        # A stand-in for zenity that records the dialog's text.
        self.dialog_log = os.path.join(self.home, "dialog")
        path = os.path.join(self.tools, "zenity")
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >>{self.dialog_log}\n')
        os.chmod(path, 0o755)

    def launch(self, display=False, extra_env=None, args=()):
        env = {"HOME": self.home, "PATH": f"{self.tools}:/usr/bin:/bin",
               "QT_QPA_PLATFORM": "offscreen", "TARVIK_QUIT_WHEN_SHOWN": "1"}
        if display:
            env["DISPLAY"] = ":99"
        env.update(extra_env or {})
        return run([installed("/usr/bin/tarvik-iot-launcher"), *args], env=env, timeout=120,
                   stdin=subprocess.DEVNULL)

    def dialog(self):
        if not os.path.exists(self.dialog_log):
            return ""
        with open(self.dialog_log) as f:
            return f.read()

    def read(self, name):
        with open(os.path.join(self.folder, name), "rb") as f:
            return f.read()

    def test_first_start_seeds_the_folder_and_asks_for_settings(self):
        done = self.launch()
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        settings = os.path.join(self.folder, "settings.toml")
        self.assertIn(settings, done.stderr)
        for key in ("db_host", "db_name", "db_user", "db_password", "sheet_key",
                    "service_account_key"):
            self.assertIn(key, done.stderr)
        self.assertEqual(self.dialog(), "", "no display, no dialog")

        share = installed("/usr/share/tarvik-iot")
        for name in SAMPLES + ("settings.example.toml", "Templates/img0.png"):
            with open(os.path.join(share, name), "rb") as f:
                self.assertEqual(self.read(name), f.read(), name)
        self.assertEqual(stat.S_IMODE(os.stat(self.folder).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.folder, "email.txt")).st_mode),
                         0o600)
        self.assertFalse(os.path.exists(settings))

        # With a display the program opens its setup dialog instead; cancelled (as the dialog
        # is once shown here), the program ends with status 2 and the launcher adds no dialog.
        done = self.launch(display=True)
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertIn("Configuração mostrada", done.stdout)
        self.assertTrue(done.stdout.endswith("Setup cancelled\n"), done.stdout)
        self.assertEqual(self.dialog(), "")
        self.assertFalse(os.path.exists(settings))

    def test_user_edits_are_kept_and_untouched_copies_follow_the_installed_files(self):
        self.launch()
        edited = b"{'1': 'MY_OWN_PIN'}\n"
        with open(os.path.join(self.folder, "String_B2Microcontrolador.txt"), "wb") as f:
            f.write(edited)
        os.remove(os.path.join(self.folder, "Templates", "img0.png"))
        # A newer package with other samples.
        share = installed("/usr/share/tarvik-iot")
        backup = tempfile.mkdtemp(dir=SCRATCH)
        shutil.copytree(share, backup, dirs_exist_ok=True)
        try:
            for name in ("String_B2Microcontrolador.txt", "message.txt"):
                with open(os.path.join(share, name), "ab") as f:
                    f.write(b"# newer\n")
            self.launch()
            self.assertEqual(self.read("String_B2Microcontrolador.txt"), edited)
            self.assertTrue(self.read("message.txt").endswith(b"# newer\n"))
            self.assertTrue(os.path.isfile(os.path.join(self.folder, "Templates", "img0.png")))
        finally:
            shutil.copytree(backup, share, dirs_exist_ok=True)

    def test_opens_the_window_in_the_folder_once_settings_are_there(self):
        self.launch()
        with open(os.path.join(self.folder, "settings.toml"), "w") as f:
            f.write('db_host = "db.invalid"\ndb_name = "tarvik"\ndb_user = "bridge"\n'
                    'db_password = "secret"\nsheet_key = "k"\n'
                    'service_account_key = "service-account.json"\n')
        done = self.launch(display=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("Janela mostrada", done.stdout)
        self.assertEqual(self.dialog(), "")

    def test_a_failed_start_is_shown_in_a_dialog(self):
        self.launch()
        with open(os.path.join(self.folder, "settings.toml"), "w") as f:
            f.write('db_host = "db.invalid"\n')
        done = self.launch(display=True, args=["--no-setup"])
        self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
        self.assertIn("exit status 2", self.dialog())
        self.assertIn("db_name", self.dialog())


class FirstStartAsANewUser(unittest.TestCase):
    """The unpacked launcher started under Xvfb on a laptop's 1366x768 screen by a user the machine
    has never seen, with an empty home: the setup dialog takes the settings (typed, the key chosen
    from the download folder and kept as a private copy, the tables created, the e-mail login
    tested and saved: no file edited by hand), Return saves, the window opens and the relay runs
    against the rigs. The user exists only in a private mount namespace (copies of /etc/passwd and
    /etc/group mounted over them), so the machine's accounts are not touched. The dialog's
    pictures in docs/ are the ones taken here (BUILD/setup-*.png)."""

    DB = "tarvik_new"
    DB_USER = "tarvik_new"
    DB_PASSWORD = "new-password"

    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("setpriv"):
            self.skipTest("needs root, unshare and setpriv")
        if not shutil.which("Xvfb") or not shutil.which("xdotool"):
            self.skipTest("needs Xvfb and xdotool")
        e2e = os.path.join(SOURCE, "tests", "e2e")
        if e2e not in sys.path:
            sys.path.insert(0, e2e)
        global rigs, scene, window
        import rigs
        import scene
        import window

        self.scene = scene.Scene("first-start")
        self.addCleanup(self.scene.close)
        self.display = rigs.Display("1366x768")
        self.addCleanup(self.display.close)
        # The new user reaches the unpacked program, the board's link and the X display.
        for path in (SCRATCH, self.scene.root):
            os.chmod(path, 0o755)
        self.home = tempfile.mkdtemp(dir=SCRATCH)
        self.folder = os.path.join(self.home, ".local", "share", "tarvik-iot")
        *self.accounts_files, self.uid = account_files(
            "tarvik-new", "tarvik-new", home=self.home, shell="/bin/sh",
            numbers=range(61000, 65000))
        os.chown(os.path.realpath(self.scene.board.path), self.uid, self.uid)
        downloads = os.path.join(self.home, "Downloads")
        os.makedirs(downloads)
        # What the person brings: the service account's key, as a browser saves a download.
        self.key = os.path.join(downloads, "service-account.json")
        shutil.copy(self.scene.accounts.key_file, self.key)
        # The stand-ins for Google and the mail provider need their CAs; real ones do not.
        self.ca = os.path.join(downloads, "test-cas.pem")
        shutil.copy(self.scene.ca_bundle, self.ca)
        for root, dirs, files in os.walk(self.home):
            for name in dirs + files + ["."]:
                os.chown(os.path.join(root, name), self.uid, self.uid)
        os.chmod(self.home, 0o700)
        os.chmod(self.key, 0o644)
        # An empty database, and a user that may create tables in it.
        db = self.scene.db
        db.sql(f"CREATE DATABASE {self.DB} CHARACTER SET utf8mb4")
        db.sql(f"CREATE USER '{self.DB_USER}'@'127.0.0.1' IDENTIFIED BY '{self.DB_PASSWORD}'")
        db.sql(f"GRANT ALL ON {self.DB}.* TO '{self.DB_USER}'@'127.0.0.1'")

    def start_launcher(self):
        env = {"HOME": self.home, "USER": "tarvik-new", "LOGNAME": "tarvik-new",
               "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "DISPLAY": self.display.name,
               "TARVIK_SHEETS_API_URL": self.scene.accounts.api_url,
               "TARVIK_TLS_CA_FILE": self.ca,
               "TARVIK_EXTRA_PORTS": self.scene.board.path}
        inner = ("mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && shift 2 "
                 "&& exec setpriv --reuid=tarvik-new --regid=tarvik-new --init-groups \"$@\"")
        args = ["--mount", "sh", "-c", inner, "sh", *self.accounts_files, "env", "-i",
                *[f"{k}={v}" for k, v in env.items()], installed("/usr/bin/tarvik-iot-launcher")]
        program = rigs.Program(shutil.which("unshare"), SCRATCH, {}, args)
        self.addCleanup(program.close)
        self.addCleanup(self._kill_group, program.proc.pid)
        return program

    @staticmethod
    def _kill_group(pgid):
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def step(self, what, predicate, timeout, program):
        try:
            return rigs.wait_for(predicate, timeout, what, program)
        except rigs.Failure as e:
            shot = os.path.join(BUILD, "first-start-failure.png")
            self.display.screenshot(shot)
            raise rigs.Failure(f"{e}\nscreenshot: {shot}\nboard got: "
                               f"{self.scene.board.received()!r}\noutput:\n{program.output()}") \
                from None

    def fill(self, shortcut, text):
        """Focuses a field by its keyboard shortcut and types `text` over what it holds."""
        self.display.key(f"alt+{shortcut}")
        self.display.key("ctrl+a")
        self.display.key("BackSpace")
        if text:
            self.display.type(text)

    def state(self, dialog, name, picture=None):
        """The dialog's height once what a press showed is drawn, and its picture for docs/."""
        import time

        time.sleep(2)
        height = self.display.geometry(dialog)[3]
        self.heights[name] = height
        if picture:
            self.display.screenshot(os.path.join(BUILD, picture), dialog)
        return height

    def tables(self):
        return self.scene.db.sql("SELECT COUNT(*) FROM information_schema.TABLES "
                                 f"WHERE TABLE_SCHEMA = '{self.DB}'")[0][0]

    def test_setup_dialog_to_a_running_relay(self):
        import json
        import time

        program = self.start_launcher()
        dialogs = self.step("the setup dialog", lambda: self.display.windows("Tarvik.IoT setup"),
                            60, program)
        dialog = dialogs[0]
        self.display.xdotool("windowfocus", "--sync", dialog)
        self.heights = {}
        self.state(dialog, "empty")

        # The database: it answers without tables; they are created on the press only.
        db = self.scene.db.env
        for shortcut, text in (("h", db["TARVIK_DB_HOST"]), ("p", db["TARVIK_DB_PORT"]),
                               ("n", self.DB), ("u", self.DB_USER), ("w", self.DB_PASSWORD)):
            self.fill(shortcut, text)
        self.display.key("alt+d")  # Test database
        self.display.key("alt+a")  # Test account sheet: no key yet, so it fails
        self.state(dialog, "tables missing, both tests failed", "setup-tables.png")
        self.assertEqual(self.tables(), "0")

        def create():
            self.display.key("alt+t")  # Create the tables, once it shows
            time.sleep(1)
            return self.tables() == "2"

        self.step("the tables to be created", create, 60, program)
        # The web app makes the user's command row.
        self.scene.db.sql(f"INSERT INTO {self.DB}.comando (id_usuario, String_A, String_B) "
                          f"VALUES ({scene.USER_ID}, 'LED_ON', '1')")

        # The key, chosen where the browser saved it, and kept as a private copy.
        sheet = f"https://docs.google.com/spreadsheets/d/{self.scene.accounts.sheet_key}/edit"
        self.fill("s", sheet)
        self.display.key("alt+k", "Tab", "space")  # the key field's Choose…
        self.step("the file chooser", lambda: self.display.windows("Service-account key"), 30,
                  program)
        time.sleep(1)
        self.display.type("service-account.json")  # a name in the folder it opened in
        self.display.key("Return")
        self.step("the chooser to close", lambda: not self.display.windows("Service-account key"),
                  30, program)
        self.display.xdotool("windowfocus", "--sync", dialog)
        self.state(dialog, "key chosen", "setup-key.png")
        copy = os.path.join(self.folder, "service-account.json")
        self.assertFalse(os.path.exists(copy), "nothing copied before the press")
        self.display.key("alt+y")  # Keep a private copy
        self.step("the private copy", lambda: os.path.exists(copy), 30, program)
        info = os.stat(copy)
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (self.uid, 0o600))
        self.display.key("alt+a")  # Test account sheet
        self.display.key("alt+d")  # Test database again: the tables are there now
        self.fill("e", scene.EMAIL)

        # The e-mail login, tested at the SMTP server: a login, no message.
        for shortcut, text in (("m", self.scene.smtp.server), ("l", scene.SMTP_LOGIN),
                               ("o", scene.SMTP_PASSWORD)):
            self.fill(shortcut, text)
        self.display.key("alt+i")  # Test e-mail server
        logins = os.path.join(self.scene.smtp.dir, "logins.jsonl")

        def logged_in():
            if not os.path.exists(logins):
                return None
            with open(logins) as f:
                return [json.loads(line) for line in f if line.strip()]

        self.assertEqual(self.step("the e-mail login", logged_in, 30, program),
                         [{"login": scene.SMTP_LOGIN, "accepted": True}])
        self.state(dialog, "every test passed", "setup-email.png")
        self.assertEqual(self.scene.smtp.received(), [])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "settings.toml")))
        for name, height in self.heights.items():
            self.assertLessEqual(height, 700, name)
        print(f"setup dialog heights: {self.heights}")

        self.display.key("alt+e", "Return")  # Return in the sign-in e-mail field: Save
        self.step("the dialog to close", lambda: not self.display.windows("Tarvik.IoT setup"), 30,
                  program)

        settings = os.path.join(self.folder, "settings.toml")
        info = os.stat(settings)
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (self.uid, 0o600))
        with open(settings) as f:
            written = f.read()
        self.assertIn(f'db_name = "{self.DB}"', written)
        self.assertIn(f'sheet_key = "{self.scene.accounts.sheet_key}"', written)
        self.assertIn('service_account_key = "service-account.json"', written)
        for given_by_variable in ("sheets_api_url", "tls_ca_file", "extra_ports"):
            self.assertNotIn(given_by_variable, written)
        email = os.path.join(self.folder, "email.txt")
        info = os.stat(email)
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (self.uid, 0o600))
        with open(email) as f:
            account = f.read()
        self.assertIn(f"{{'Usuario': '{scene.SMTP_LOGIN}', 'Senha': '{scene.SMTP_PASSWORD}'}}",
                      account)
        with open(installed("/usr/share/tarvik-iot/email.txt")) as f:
            sample = f.read()
        self.assertEqual(account.split("[")[0], sample.split("[")[0])  # its comments stay

        # The window, on the sign-in screen; sign in and the relay reaches the board.
        win = window.sign_in(self.display, scene.EMAIL, scene.PASSWORD, self.scene.board.path,
                             program)
        self.step("the board to receive the row's command",
                  lambda: self.scene.board.first_arrival(b"LED_ON"), 60, program)
        # The board's reply lands in the row of the tables the dialog created.
        self.scene.board.reply("#!1")

        def reply_in_row():
            rows = self.scene.db.sql(f"SELECT String_C FROM {self.DB}.comando "
                                     f"WHERE id_usuario = {scene.USER_ID}")
            return rows and rows[0][0] == "#!1"

        self.step("the board's reply in the row", reply_in_row, 30, program)
        win.close_button()
        self.assertEqual(program.wait(60), 0, program.output())


def account_files(user, group, supplementary=(), home="/var/lib/tarvik-iot",
                  shell="/usr/sbin/nologin", numbers=range(999, 99, -1)):
    """Copies of /etc/passwd and /etc/group that add `user` with a group `group` of its own, also
    in the `supplementary` groups, when this machine has none (by default as the postinst makes
    the unit's user: a system user with a group of its own); a new user and group take the first
    number of `numbers` that neither uses. The paths of the copies, and the user's uid."""
    with open("/etc/passwd") as f:
        users = f.read().splitlines()
    with open("/etc/group") as f:
        groups = f.read().splitlines()
    taken_uids = {int(line.split(":")[2]) for line in users if line.count(":") >= 6}
    taken_gids = {int(line.split(":")[2]) for line in groups if line.count(":") >= 3}
    free = next(n for n in numbers if n not in taken_uids and n not in taken_gids)
    if not any(line.split(":")[0] == group for line in groups):
        groups.append(f"{group}:x:{free}:")
    gid = next(line.split(":")[2] for line in groups if line.split(":")[0] == group)
    if not any(line.split(":")[0] == user for line in users):
        users.append(f"{user}:x:{free}:{gid}::{home}:{shell}")
    uid = next(int(line.split(":")[2]) for line in users if line.split(":")[0] == user)
    for i, line in enumerate(groups):
        name, _, number, members = line.split(":", 3)
        listed = [m for m in members.split(",") if m]
        if name in supplementary and user not in listed:
            groups[i] = f"{name}:x:{number}:{','.join(listed + [user])}"
    paths = []
    for name, lines in (("passwd", users), ("group", groups)):
        path = os.path.join(SCRATCH, f"{name}-{user}")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(path, 0o644)
        paths.append(path)
    return paths[0], paths[1], uid


class Headless(unittest.TestCase):
    @unittest.skipUnless(shutil.which("unshare") and shutil.which("setpriv"),
                         "unshare and setpriv (util-linux) are needed")
    def test_end_to_end_in_the_units_layout_as_the_units_user(self):
        """tests/e2e/headless_test.py against the unpacked program, started as the unit starts
        an instance: its ExecStart, as its user with its groups and a clean environment, in its
        working directory with the recipe's owners and modes (root:tarvik 0640), with its
        environment file. The user exists only in this test's own mount namespace, where copies
        of /etc/passwd and /etc/group that hold it are mounted."""
        service = unit()["Service"]
        program, *args = service["ExecStart"].split()
        self.assertEqual(args, [])
        workdir = installed(in_instance(service["WorkingDirectory"]))
        env_file = installed(in_instance(service["EnvironmentFile"].lstrip("-")))
        os.makedirs(workdir)
        os.makedirs(os.path.dirname(env_file), exist_ok=True)
        os.chmod(SCRATCH, 0o755)  # the unit's user reaches the unpacked root
        user, group = service["User"], service["Group"]
        supplementary = service.get("SupplementaryGroups", "").split()
        passwd, groups, _ = account_files(user, group, supplementary)
        env = dict(os.environ, E2E_PROGRAM=installed(program), E2E_WORKDIR=workdir,
                   E2E_ENV_FILE=env_file, E2E_SERVICE_USER=user,
                   E2E_SERVICE_GROUPS=",".join(supplementary),
                   PYTHONDONTWRITEBYTECODE="1")
        e2e = os.path.join(SOURCE, "tests", "e2e")
        inside = (f"mount --bind {passwd} /etc/passwd && mount --bind {groups} /etc/group && "
                  f"exec /usr/bin/python3 {os.path.join(e2e, 'headless_test.py')}")
        done = run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", inside],
                   cwd=e2e, env=env, timeout=900)
        print(done.stdout + done.stderr)
        self.assertEqual(done.returncode, 0)
        self.assertNotIn("skipped", done.stderr)


if __name__ == "__main__":
    missing = [t for t in ("dpkg-buildpackage", "dh", "lintian") if not shutil.which(t)]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed (scripts/setup package)")
        sys.exit(77)
    unittest.main(verbosity=2, argv=sys.argv[:1])
