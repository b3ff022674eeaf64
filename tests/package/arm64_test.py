"""The service's arm64 package, cross-built from this arm64 build tree by `scripts/package --arch
arm64` (lintian included): its control fields, its programs (aarch64, and they run under qemu-user
from the unpacked package), and what it brings onto a minimal arm64 Debian 12, read from the
package lists of the arm64 apt of scripts/setup (its apt.conf beside the sysroot).

Usage: /usr/bin/python3 arm64_test.py SOURCE_DIR BUILD_DIR VERSION SYSROOT
Exits 77 (skipped) when the packaging tools are not installed (scripts/setup package arm64).
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD, VERSION, SYSROOT = sys.argv[1:5] if len(sys.argv) >= 5 else ("",) * 4
SERVICE = "tarvik-iot-headless"
ROOT = None  # the unpacked package
DEB = None
SCRATCH = None
WINDOW_LIBRARIES = ("libqt", "libx11", "libxcb", "libgl", "libegl", "libopengl")
EM_AARCH64 = 183


def run(args, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    return subprocess.run(args, **kwargs)


def setUpModule():
    global ROOT, DEB, SCRATCH
    made = run([os.path.join(SOURCE, "scripts", "package"), "--arch", "arm64", BUILD])
    print(made.stdout + made.stderr)
    if made.returncode != 0:
        raise AssertionError("scripts/package --arch arm64 failed (see above)")
    debs = glob.glob(os.path.join(BUILD, "deb", f"{SERVICE}_*_arm64.deb"))
    if len(debs) != 1:
        raise AssertionError(f"expected one {SERVICE} .deb for arm64, found {debs}")
    DEB = debs[0]
    SCRATCH = tempfile.mkdtemp(prefix="tarvik-package-arm64-")
    ROOT = os.path.join(SCRATCH, "root")
    run(["dpkg-deb", "-x", DEB, ROOT], check=True)


def tearDownModule():
    if SCRATCH:
        shutil.rmtree(SCRATCH, ignore_errors=True)


def field(name):
    return run(["dpkg-deb", "-f", DEB, name], check=True).stdout.strip()


def elf_machine(path):
    """(ELF class, e_machine) of the file at `path`: (2, 183) for a 64-bit ARM program."""
    with open(path, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF":
        return None
    return header[4], int.from_bytes(header[18:20], "little")


class Arm64Package(unittest.TestCase):
    def test_name_version_and_what_it_depends_on(self):
        self.assertEqual(os.path.basename(DEB), f"{SERVICE}_{VERSION}_arm64.deb")
        self.assertEqual(field("Architecture"), "arm64")
        self.assertEqual(field("Version"), VERSION)
        depends = [d.strip().split(" ")[0] for d in field("Depends").split(",")]
        for library in ("adduser", "libc6", "libmariadb3", "libserialport0", "libcurl4",
                        "libutf8proc2", "libprometheus-cpp-core1.0"):
            self.assertIn(library, depends)
        for library in ("libcivetweb1", "libprometheus-cpp-pull1.0", "libprometheus-cpp-push1.0"):
            self.assertNotIn(library, depends)
        self.assertFalse([d for d in depends if d.startswith(WINDOW_LIBRARIES)], depends)

    def test_the_programs_are_arm64_and_run_under_qemu(self):
        for program in (SERVICE, "tarvik-check"):
            path = os.path.join(ROOT, "usr", "bin", program)
            self.assertEqual(elf_machine(path), (2, EM_AARCH64), path)
            done = run(["qemu-aarch64-static", "-L", SYSROOT, path, "--version"], timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.strip(), f"{program} {VERSION}")
        for path in ("lib/systemd/system/tarvik-iot@.service", "lib/udev/rules.d/70-tarvik-iot.rules",
                     "usr/share/tarvik-iot/settings.example.toml"):
            self.assertTrue(os.path.isfile(os.path.join(ROOT, path)), path)

    def test_it_brings_no_window_toolkit_onto_a_minimal_arm64_system(self):
        apt_conf = os.path.join(os.path.dirname(SYSROOT), "apt.conf")
        if not os.path.isfile(apt_conf):
            self.skipTest(f"no arm64 apt at {apt_conf} (scripts/setup arm64)")
        os.environ["APT_CONFIG"] = apt_conf
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import closure

        added = closure.MinimalSystem(SCRATCH).brings(DEB)
        names = sorted(name for name, *_ in added)
        self.assertIn(SERVICE, names)
        self.assertIn("libmariadb3", names)
        self.assertFalse([n for n in names if n.startswith(WINDOW_LIBRARIES)], names)


if __name__ == "__main__":
    for tool in ("dpkg-buildpackage", "dh", "lintian", "qemu-aarch64-static"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed (scripts/setup package arm64)")
            sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
