"""Moving from the single tarvik-iot 1.6 package to this tree's two packages, with the real apt,
dpkg and maintainer scripts, in a copy of this machine's root: an overlay over / mounted in a
mount namespace of the test's own and entered with chroot, so the machine's packages, users and
files are not touched. systemd is not PID 1 here: tests/package/fake-systemctl stands in for
systemctl (/run/systemd/system is made, so the scripts take their systemd paths) and records
which boards run, and on which ExecStart. A board is set up as docs/deploy.md's recipe says,
enabled and running under 1.6, then the move is checked by the files: the unit, its enablement
links, the folders and secrets with their owners and modes, and the unit's ExecStart run as the
unit runs it.

Usage: /usr/bin/python3 upgrade_test.py SOURCE_DIR BUILD_DIR
The 1.6 package is built once from its commit (git archive, the packaging tools, ccache when
installed) into BUILD_DIR/package-1.6/ and kept there. Exits 77 (skipped) without the packaging
tools, root, or that commit (a shallow clone).
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD = sys.argv[1:3] if len(sys.argv) >= 3 else ("", "")
OLD_COMMIT = "27f2c445777f7004984cb31d7884ff33ac9b1377"  # the last single package, 1.6
OLD_VERSION = "1.6"
BOARDS = ("board1", "board2")
SCRATCH = None
DEBS = {}  # package name -> .deb of this tree, and "old" -> the 1.6 .deb


def run(args, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    return subprocess.run(args, **kwargs)


def old_package():
    """The 1.6 package, built from its commit when BUILD_DIR/package-1.6 does not hold it yet."""
    folder = os.path.join(BUILD, f"package-{OLD_VERSION}")
    debs = glob.glob(os.path.join(folder, "build", "deb", f"tarvik-iot_{OLD_VERSION}_*.deb"))
    if debs:
        return debs[0]
    shutil.rmtree(folder, ignore_errors=True)
    tree = os.path.join(folder, "source")
    os.makedirs(tree)
    archive = subprocess.Popen(["git", "-C", SOURCE, "archive", OLD_COMMIT],
                               stdout=subprocess.PIPE)
    run(["tar", "-x", "-C", tree], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        raise AssertionError(f"git archive {OLD_COMMIT} failed")
    options = ["-DTARVIK_WERROR=ON", "-DTARVIK_BUILD_BENCH=OFF", "-DTARVIK_FIRMWARE_TESTS=OFF"]
    if shutil.which("ccache"):
        options += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    build = os.path.join(folder, "build")
    run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", *options], check=True)
    made = run([os.path.join(tree, "scripts", "package"), build])
    if made.returncode != 0:
        raise AssertionError(f"the {OLD_VERSION} package failed:\n{made.stdout}{made.stderr}")
    return glob.glob(os.path.join(build, "deb", f"tarvik-iot_{OLD_VERSION}_*.deb"))[0]


def setUpModule():
    global SCRATCH
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    for name in ("tarvik-iot-headless", "tarvik-iot"):
        debs = glob.glob(os.path.join(BUILD, "deb", f"{name}_*_{arch}.deb"))
        if len(debs) != 1:
            made = run([os.path.join(SOURCE, "scripts", "package"), BUILD])
            if made.returncode != 0:
                raise AssertionError(f"scripts/package failed:\n{made.stdout}{made.stderr}")
            debs = glob.glob(os.path.join(BUILD, "deb", f"{name}_*_{arch}.deb"))
        DEBS[name] = debs[0]
    DEBS["old"] = old_package()
    SCRATCH = tempfile.mkdtemp(prefix="tarvik-upgrade-")


def tearDownModule():
    if SCRATCH:
        shutil.rmtree(SCRATCH, ignore_errors=True)


class Root:
    """A writable copy of this machine's root: an overlay whose changes land in a folder of its own,
    mounted afresh in a private mount namespace for every command run in it."""

    def __init__(self):
        self.top = tempfile.mkdtemp(dir=SCRATCH)
        for name in ("upper", "work", "merged"):
            os.makedirs(os.path.join(self.top, name))
        # What the commands inside need from outside: the packages and the systemctl recorder.
        self.debs = {}
        for name, deb in DEBS.items():
            with open(deb, "rb") as f:
                self.write(f"/tmp/debs/{os.path.basename(deb)}", f.read(), 0o644)
            self.debs[name] = f"/tmp/debs/{os.path.basename(deb)}"
        with open(os.path.join(SOURCE, "tests", "package", "fake-systemctl"), "rb") as f:
            self.write("/usr/bin/systemctl", f.read(), 0o755)
        # A machine that runs services: systemd's folder, and no policy-rc.d (a container's image
        # may hold one that forbids every start and stop).
        self.run("mkdir -p /run/systemd/system && rm -f /usr/sbin/policy-rc.d")

    def path(self, inside):
        """The file `inside` the root as this test sees it (in the upper layer when it was
        changed; read it through `read` otherwise)."""
        return os.path.join(self.top, "upper", inside.lstrip("/"))

    def write(self, inside, data, mode):
        path = self.path(inside)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    def run(self, script, check=True):
        """Runs the shell `script` as root inside the root; its output."""
        merged = os.path.join(self.top, "merged")
        mount = (f"mount -t overlay overlay -o lowerdir=/,upperdir={self.top}/upper,"
                 f"workdir={self.top}/work {merged} && mount --rbind /dev {merged}/dev && "
                 f"mount -t proc proc {merged}/proc && mount -t tmpfs tmpfs {merged}/dev/shm && "
                 f"exec chroot {merged} /bin/sh -ec \"$0\"")
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "DEBIAN_FRONTEND": "noninteractive", "LANG": "C.UTF-8"}
        done = run(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", mount,
                    script], env=env, timeout=600)
        if check and done.returncode != 0:
            raise AssertionError(f"{script}\nexited {done.returncode}:\n{done.stdout}{done.stderr}")
        return done.stdout + done.stderr

    def apt_install(self, *debs):
        return self.run("apt-get install -y -q --no-install-recommends "
                        + " ".join(self.debs[d] for d in debs) + " </dev/null")

    def status(self, package):
        """dpkg's state of `package` and its version ("config-files 1.6"), or "" when unknown."""
        return self.run(f"dpkg-query -W -f '${{db:Status-Status}} ${{Version}}' {package} "
                        "2>/dev/null || true").strip()

    def stat(self, inside):
        """owner:group mode of a file, inside the root."""
        return self.run(f"stat -c '%U:%G %a' {inside}").strip()

    def systemd_log(self):
        return self.run("cat /run/fake-systemd/log 2>/dev/null || true").splitlines()

    def active(self):
        return sorted(self.run("cat /run/fake-systemd/active 2>/dev/null || true").split())


RECIPE = f"""
for board in {' '.join(BOARDS)}; do
    dir=/var/lib/tarvik-iot/$board
    install -d -o root -g tarvik -m 0750 $dir
    install -o root -g tarvik -m 0640 /usr/share/tarvik-iot/*.txt $dir/
    printf '{{"type": "service_account"}}\\n' | install -o root -g tarvik -m 0640 /dev/stdin \\
        $dir/service-account.json
    printf '%s\\n' 'db_host = "127.0.0.1"' 'db_name = "tarvik"' 'db_user = "bridge"' \\
        'service_account_key = "service-account.json"' 'port = "/dev/null"' |
        install -o root -g tarvik -m 0640 /dev/stdin $dir/settings.toml
    printf 'TARVIK_DB_PASSWORD=secret\\nTARVIK_LOGIN_PASSWORD=secret\\n' |
        install -m 0600 /dev/stdin /etc/tarvik-iot/$board.env
    mkdir -p /etc/systemd/system/multi-user.target.wants
    ln -s /lib/systemd/system/tarvik-iot@.service \\
        /etc/systemd/system/multi-user.target.wants/tarvik-iot@$board.service
    systemctl start tarvik-iot@$board.service
done
"""


class FromTheSinglePackage(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root (mount namespaces, chroot)")
        self.root = Root()
        self.root.apt_install("old")
        self.assertEqual(self.root.status("tarvik-iot"), f"installed {OLD_VERSION}")
        self.root.run(RECIPE)
        self.assertEqual(self.root.active(), [f"tarvik-iot@{b}.service" for b in BOARDS])
        self.before = {path: self.root.stat(path) for path in self.board_files()}
        self.uid = self.root.run("id tarvik").strip()

    def board_files(self):
        files = ["/var/lib/tarvik-iot", "/etc/tarvik-iot"]
        for board in BOARDS:
            files += [f"/var/lib/tarvik-iot/{board}", f"/etc/tarvik-iot/{board}.env"]
            files += [f"/var/lib/tarvik-iot/{board}/{name}" for name in
                      ("settings.toml", "service-account.json", "String_B2Microcontrolador.txt",
                       "message.txt", "email.txt")]
        return files

    def assert_boards_kept_and_running(self, log_since):
        """Everything of the boards is where it was, with its owners and modes; the unit's links
        are there and reach the unit; both boards run the new program."""
        self.assertEqual({path: self.root.stat(path) for path in self.board_files()}, self.before)
        self.assertEqual(self.root.run("id tarvik").strip(), self.uid)
        unit = "/lib/systemd/system/tarvik-iot@.service"
        self.assertIn("ExecStart=/usr/bin/tarvik-iot-headless\n", self.root.run(f"cat {unit}"))
        for board in BOARDS:
            link = f"/etc/systemd/system/multi-user.target.wants/tarvik-iot@{board}.service"
            self.assertEqual(self.root.run(f"readlink -e {link}"),
                             self.root.run(f"readlink -e {unit}"))
        self.assertEqual(self.root.active(), [f"tarvik-iot@{b}.service" for b in BOARDS])
        starts = [line for line in self.root.systemd_log()[log_since:]
                  if line.startswith("start ")]
        for board in BOARDS:
            self.assertIn(f"start tarvik-iot@{board}.service /usr/bin/tarvik-iot-headless",
                          starts[-len(BOARDS):])
        self.assertFalse([line for line in self.root.systemd_log() if "failed" in line])

    def assert_execstart_runs_as_the_unit(self, board):
        """The unit's ExecStart in the board's folder, as its user with its groups, no new
        privileges and the unit's clean environment with the board's secrets file: the program is
        there, reads the board's settings.toml (root:tarvik 0640) without a complaint about who
        may read it, and stops at the one setting the recipe left out, sheet_key (status 2)."""
        script = (f"cd /var/lib/tarvik-iot/{board}\n"
                  "exec setpriv --reuid=tarvik --regid=tarvik --init-groups --no-new-privs \\\n"
                  f"    env -i PATH=/usr/bin:/bin TARVIK_INSTANCE={board} \\\n"
                  f"    $(cat /etc/tarvik-iot/{board}.env) \\\n"
                  "    $(sed -n 's/^ExecStart=//p' /lib/systemd/system/tarvik-iot@.service)\n")
        self.root.write("/tmp/execstart", script.encode(), 0o755)
        output = self.root.run("status=0; /tmp/execstart || status=$?; echo status=$status")
        self.assertIn("status=2", output.splitlines(), output)
        self.assertIn("sheet_key", output)
        for unwanted in ("cannot be read", "Warning", "not found", "No such file"):
            self.assertNotIn(unwanted, output)

    def test_the_service_package_alone_replaces_it_and_restarts_the_boards(self):
        log_since = len(self.root.systemd_log())
        output = self.root.apt_install("tarvik-iot-headless")
        # apt removes 1.6 (Breaks, Replaces), whose prerm stops every board before the new
        # package is unpacked; the new package's postinst starts the enabled ones again.
        self.assertLess(output.index(f"Removing tarvik-iot ({OLD_VERSION})"),
                        output.index("Unpacking tarvik-iot-headless"), output)
        log = self.root.systemd_log()[log_since:]
        for board in BOARDS:
            self.assertIn(f"stop tarvik-iot@{board}.service", log)
        self.assertEqual(self.root.status("tarvik-iot"), f"config-files {OLD_VERSION}")
        self.assertEqual(self.root.status("tarvik-iot-headless"), "installed 1.7")
        self.assertEqual(self.root.run("ls /usr/bin | grep tarvik").split(),
                         ["tarvik-check", "tarvik-iot-headless"])
        self.assert_boards_kept_and_running(log_since)
        self.assert_execstart_runs_as_the_unit("board1")
        # 1.6's leftover purge would remove the boards: the admin is told not to run it.
        self.assertIn(f"do not purge the removed tarvik-iot {OLD_VERSION}", output)

    def test_both_packages_upgrade_it_without_a_stop_and_the_window_goes_alone(self):
        log_since = len(self.root.systemd_log())
        output = self.root.apt_install("tarvik-iot-headless", "tarvik-iot")
        log = self.root.systemd_log()[log_since:]
        self.assertFalse([line for line in log if line.startswith("stop")], log)
        self.assertEqual(self.root.status("tarvik-iot"), "installed 1.7")
        self.assertNotIn("do not purge", output)
        self.assert_boards_kept_and_running(log_since)
        self.assert_execstart_runs_as_the_unit("board2")

        # The window's package goes, purged: no board is stopped or touched.
        log_since = len(self.root.systemd_log())
        self.root.run("apt-get purge -y -q tarvik-iot </dev/null")
        self.assertEqual(self.root.status("tarvik-iot"), "not-installed")
        self.assertEqual(self.root.systemd_log()[log_since:], [])
        self.assertEqual(self.root.status("tarvik-iot-headless"), "installed 1.7")
        self.assert_boards_kept_and_running(0)


if __name__ == "__main__":
    missing = [t for t in ("dpkg-buildpackage", "dh", "lintian", "apt-get", "unshare", "chroot",
                           "setpriv") if not shutil.which(t)]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed (scripts/setup package)")
        sys.exit(77)
    probe = tempfile.mkdtemp(prefix="tarvik-overlay-")
    mounted = run(["unshare", "--mount", "--", "sh", "-c",
                   f"cd {probe} && mkdir u w m && mount -t overlay overlay "
                   f"-o lowerdir=/,upperdir={probe}/u,workdir={probe}/w {probe}/m"])
    shutil.rmtree(probe, ignore_errors=True)
    if mounted.returncode != 0:
        print(f"skipped: an overlay over / cannot be mounted here: {mounted.stderr.strip()}")
        sys.exit(77)
    if run(["git", "-C", SOURCE, "cat-file", "-e", f"{OLD_COMMIT}^{{commit}}"]).returncode != 0:
        print(f"skipped: commit {OLD_COMMIT} ({OLD_VERSION}) is not in this clone")
        sys.exit(77)
    unittest.main(verbosity=2, argv=sys.argv[:1])
