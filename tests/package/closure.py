"""What `apt-get install` of a .deb brings onto a minimal Debian: the packages of a
`debootstrap --variant=minbase` system (every package of priority required, and apt, with what
they depend on) stand in a dpkg status file of their own, and apt, told to use that file and this
machine's package lists, simulates the installation. Nothing is installed or downloaded.

Usage: /usr/bin/python3 closure.py DEB[+DEB...]...
prints, for each .deb (or .debs installed together, joined by "+"), the packages it brings (itself
included) and their summed Installed-Size.
"""

import os
import re
import subprocess
import sys
import tempfile

FIELD = re.compile(r"^([A-Za-z0-9-]+): ?(.*)$", re.M)


def available():
    """The package lists' records by (name, version)."""
    dump = subprocess.run(["apt-cache", "dumpavail"], capture_output=True, text=True,
                          check=True).stdout
    records = {}
    for text in dump.split("\n\n"):
        fields = dict(FIELD.findall(text))
        if "Package" in fields:
            records[(fields["Package"], fields.get("Version", ""))] = text.strip("\n")
    return records


def simulate(status, packages):
    """[(name, version)] that `apt-get install` of `packages` would install over the dpkg status
    file `status`."""
    with tempfile.NamedTemporaryFile() as extended:
        done = subprocess.run(
            ["apt-get", "-s", "-q", "-o", f"Dir::State::status={status}",
             "-o", f"Dir::State::extended_states={extended.name}",
             "-o", "APT::Install-Recommends=false", "install", *packages],
            capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"apt-get install -s {' '.join(packages)}: {done.stdout}{done.stderr}")
    return re.findall(r"^Inst (\S+) (?:\[\S+\] )?\((\S+)", done.stdout, re.M)


class MinimalSystem:
    """A dpkg status file that lists the packages of a minbase system, in `folder`."""

    def __init__(self, folder):
        self.records = available()
        base = sorted({name for (name, _), text in self.records.items()
                       if re.search(r"^(Priority: required|Essential: yes)$", text, re.M)})
        empty = os.path.join(folder, "status-empty")
        open(empty, "w").close()
        self.installed = simulate(empty, base + ["apt"])
        self.status = os.path.join(folder, "status-minbase")
        with open(self.status, "w") as f:
            for name, version in self.installed:
                record = self.records[(name, version)]
                f.write(record.replace(f"Package: {name}\n",
                                       f"Package: {name}\nStatus: install ok installed\n", 1))
                f.write("\n\n")

    def brings(self, *debs):
        """What installing `debs` together adds: [(name, version, installed size in KiB)]."""
        given = {}
        for deb in debs:
            fields = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True,
                                    check=True).stdout
            given[dict(FIELD.findall(fields))["Package"]] = fields
        added = []
        for name, version in simulate(self.status, [os.path.abspath(deb) for deb in debs]):
            record = given.get(name) or self.records[(name, version)]
            size = dict(FIELD.findall(record)).get("Installed-Size", "0")
            added.append((name, version, int(size)))
        return added


def main(debs):
    with tempfile.TemporaryDirectory() as folder:
        system = MinimalSystem(folder)
        print(f"minimal system: {len(system.installed)} packages")
        for group in debs:
            added = system.brings(*group.split("+"))
            total = sum(size for *_, size in added)
            names = " + ".join(os.path.basename(deb) for deb in group.split("+"))
            print(f"{names}: {len(added)} packages, "
                  f"{total} KiB ({total / 1024:.1f} MiB) installed")
            for name, version, size in sorted(added):
                print(f"  {name} {version} {size}")


if __name__ == "__main__":
    main(sys.argv[1:])
