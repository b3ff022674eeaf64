#!/usr/bin/python3
"""A fleet of headless bridges on a three-node Galera cluster, nodes killed; run by bench/cluster/run.

Usage: cluster.py PROGRAM RIG_SCRIPT RIG_DIR ACCOUNTS_DIR WORK_DIR N KILLS

Starts N `PROGRAM --headless` processes, each with its own account (row i+1 of the sheet fixture,
so user id i+1), comando row and board, db_host listing the three nodes, so the fleet spreads over
them by user id. Each board answers the command N with N+1, which the bridge writes back to
String_A and sends as its next command: every cycle proves that the previous write is readable.

Then KILLS times: a node is killed (SIGKILL), the nodes taking turns. A plain client writes on a
surviving node all the while; its longest wait between two completed writes around the kill is the
cluster's own write freeze. For the bridges whose node died, the longest gap between two completed
cycles around the kill is set beside it. The node is brought back (IST) before the next kill.

A cycle is completed when its write-back did not fail (no failure line before the next read). A
lost write is a completed cycle whose reply R is not what the next cycle reads. A bridge that
never resumes completes no cycle in the 60 s after a kill.
"""
import asyncio
import json
import os
import pty
import re
import signal
import statistics
import subprocess
import sys
import threading
import time
import tty

WARM_UP = 10.0   # seconds after the last bridge started, before the first kill
BEFORE = 3.0     # the window of a kill starts this long before it
AFTER = 60.0     # and ends this long after it
SETTLE = 10.0    # after a node is back, before the next kill
FAILURE = "Erro ao acessar tabela MySQL"


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            env[key] = value
    return env


def root_sql(node_env, sql):
    out = subprocess.run(["mariadb", "--no-defaults", "--protocol=socket",
                          "--socket=" + node_env["MARIADB_RIG_SOCKET"], "-uroot", "--batch",
                          "--skip-column-names", "tarvik"],
                         input=sql, capture_output=True, text=True, check=True)
    return [line.split("\t") for line in out.stdout.splitlines()]


class Bridge:
    def __init__(self, index):
        self.index = index
        self.user = index + 1
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.device = os.ttyname(slave)
        self.slave = slave  # kept open so the pty lives until the bridge opens it
        self.board_input = b""
        self.events = []  # (time, "read" | "reply" | "fail", value)
        self.process = None

    def on_board_input(self):
        try:
            self.board_input += os.read(self.master, 4096)
        except OSError:
            return
        # A command pair is "N", then "<B>" 0.1 s later: answer N + 1.
        while b"<B>" in self.board_input:
            command, _, self.board_input = self.board_input.partition(b"<B>")
            try:
                number = int(command)
            except ValueError:
                number = 0
            os.write(self.master, f"{number + 1}\r\n".encode())

    def completed(self):
        """(time of each completed cycle, lost writes, examples of them)."""
        done, lost, examples = [], 0, []
        pending = None  # [time, reply, failed] of the last reply line
        for t, kind, value in self.events:
            if kind == "reply":
                pending = [t, value, False]
            elif kind == "fail" and pending:
                pending[2] = True
            elif kind == "read":
                if pending and not pending[2]:
                    done.append(pending[0])
                    # An empty reply (none within the read's 1 s) writes nothing.
                    if pending[1] and value != pending[1]:
                        lost += 1
                        if len(examples) < 3:
                            examples.append(f"bridge {self.index}: wrote {pending[1]}, "
                                            f"then read {value}")
                pending = None
        return done, lost, examples


def write_workdir(path, bridge, env, accounts_settings):
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "String_B2Microcontrolador.txt"), "w") as f:
        f.write("{'b': '<B>'}\n")
    with open(os.path.join(path, "settings.toml"), "w") as f:
        f.write(accounts_settings)
        f.write('cycle_lines = "every"\n')  # the gaps come from every cycle's lines
        f.write(f'db_host = "{env["TARVIK_DB_HOST"]}"\n')
        f.write(f'db_name = "{env["TARVIK_DB_NAME"]}"\n')
        f.write(f'db_user = "{env["TARVIK_DB_USER"]}"\n')
        f.write(f'db_password = "{env["TARVIK_DB_PASSWORD"]}"\n')
        f.write(f'login_email = "bridge{bridge.index}@example.com"\n')
        f.write(f'login_password = "pw{bridge.index}"\n')
        f.write(f'port = "{bridge.device}"\n')


async def watch_output(bridge):
    async for raw in bridge.process.stdout:
        line = raw.decode(errors="replace").rstrip("\n")
        now = time.monotonic()
        if line.startswith("String_A = "):
            bridge.events.append((now, "read", line[len("String_A =  "):]))
        elif line.startswith("Serial = "):
            bridge.events.append((now, "reply", line[len("Serial =  "):]))
        elif line.startswith(FAILURE):
            bridge.events.append((now, "fail", line))


class Probe:
    """A plain client writing on one node as fast as it can; the time of every completed write."""

    def __init__(self, node_env):
        self.times = []
        self.process = subprocess.Popen(
            ["mariadb", "--no-defaults", "--protocol=socket",
             "--socket=" + node_env["MARIADB_RIG_SOCKET"], "-uroot", "--batch", "--unbuffered",
             "--force", "--skip-column-names", "tarvik"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            bufsize=1)
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        i = 0
        while self.running:
            i += 1
            self.process.stdin.write(
                f"UPDATE comando SET String_A = '{i}' WHERE id_usuario = 0; SELECT 1;\n")
            self.process.stdin.flush()
            if not self.process.stdout.readline():
                break
            self.times.append(time.monotonic())

    def stop(self):
        self.running = False
        self.thread.join(10)
        self.process.kill()


def longest_gap(times, start, end):
    inside = [t for t in times if start <= t <= end]
    if len(inside) < 2:
        return float("inf")
    return max(b - a for a, b in zip(inside, inside[1:]))


def node_of_each_bridge(bridges, ports):
    """The node each bridge's database connection is on, from the kernel's socket table."""
    out = subprocess.run(["ss", "-tnpH", "state", "established"], capture_output=True,
                         text=True).stdout
    node_by_port = {port: n for n, port in ports.items()}
    by_pid = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 5:
            continue
        peer_port = int(fields[3].rsplit(":", 1)[1])
        m = re.search(r"pid=(\d+)", line)
        if m and peer_port in node_by_port:
            by_pid[int(m.group(1))] = node_by_port[peer_port]
    return {b.index: by_pid.get(b.process.pid) for b in bridges}


async def run_script(*args):
    process = await asyncio.create_subprocess_exec(*args, stdout=asyncio.subprocess.DEVNULL)
    if await process.wait() != 0:
        raise RuntimeError(f"{' '.join(args)} failed")


async def main(program, rig, rig_dir, accounts_dir, work_dir, n, kills):
    env = read_env(os.path.join(rig_dir, "env"))
    node_envs = {k: read_env(os.path.join(env[f"GALERA_RIG_NODE{k}"], "env")) for k in (1, 2, 3)}
    ports = {k: int(node_envs[k]["TARVIK_DB_PORT"]) for k in (1, 2, 3)}
    with open(os.path.join(accounts_dir, "settings.toml")) as f:
        accounts_settings = f.read()
    with open(os.path.join(accounts_dir, "sheet.json"), "w") as f:
        json.dump({"title": "Contas",
                   "rows": [[f"bridge{i}@example.com", "", "", f"pw{i}"] for i in range(n)]}, f)
    root_sql(node_envs[1], "DELETE FROM comando; DELETE FROM usuarios;\n"
             "INSERT INTO comando (id_usuario, String_A) VALUES (0, '0');\n" +
             "".join(f"INSERT INTO comando (id_usuario, String_A, String_B) "
                     f"VALUES ({i + 1}, '1', 'b');\n" for i in range(n)))

    loop = asyncio.get_running_loop()
    bridges = [Bridge(i) for i in range(n)]
    tasks = []
    results = []
    try:
        for b in bridges:
            loop.add_reader(b.master, b.on_board_input)
            path = os.path.join(work_dir, f"bridge{b.index}")
            write_workdir(path, b, env, accounts_settings)
            child_env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
            b.process = await asyncio.create_subprocess_exec(
                program, "--headless", cwd=path, env=child_env,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.DEVNULL)
            tasks.append(asyncio.create_task(watch_output(b)))
            if b.index % 10 == 9:
                await asyncio.sleep(0.5)  # the sign-ins in small waves
        await asyncio.sleep(WARM_UP)
        spread = node_of_each_bridge(bridges, ports)
        print(f"{n} bridges over the nodes: " +
              ", ".join(f"node {k}: {sum(1 for v in spread.values() if v == k)}"
                        for k in (1, 2, 3)))

        for k in range(kills):
            victim = k % 3 + 1
            probe_node = (victim + 1) % 3 + 1  # neither the victim nor the node after it
            on_victim = [b for b in bridges if node_of_each_bridge(bridges, ports)[b.index]
                         == victim]
            probe = Probe(node_envs[probe_node])
            await asyncio.sleep(BEFORE)
            killed_at = time.monotonic()
            await run_script(rig, "kill", rig_dir, str(victim))
            await asyncio.sleep(AFTER)
            probe.stop()
            freeze = longest_gap(probe.times, killed_at - BEFORE, killed_at + AFTER)
            gaps, never = [], 0
            for b in on_victim:
                done = b.completed()[0]
                if not any(t > killed_at for t in done):
                    never += 1
                gaps.append(longest_gap(done, killed_at - BEFORE, killed_at + AFTER))
            results.append((victim, len(on_victim), probe_node, freeze, gaps, never))
            worst = max(gaps) if gaps else float("nan")
            print(f"kill {k + 1}: node {victim} with {len(on_victim)} bridges; cluster write "
                  f"freeze {freeze:.2f} s (client on node {probe_node}); those bridges' longest "
                  f"gap between completed cycles: median {statistics.median(gaps):.2f} s, "
                  f"longest {worst:.2f} s (+{worst - freeze:.2f} s); never resumed: {never}",
                  flush=True)
            await run_script(rig, "resume", rig_dir, str(victim))
            await asyncio.sleep(SETTLE)
    finally:
        for b in bridges:
            if b.process and b.process.returncode is None:
                b.process.send_signal(signal.SIGTERM)
        for b in bridges:
            if b.process:
                try:
                    await asyncio.wait_for(b.process.wait(), 10)
                except asyncio.TimeoutError:
                    b.process.kill()
            loop.remove_reader(b.master)
            os.close(b.master)
            os.close(b.slave)
        for t in tasks:
            t.cancel()

    lost = sum(b.completed()[1] for b in bridges)
    for b in bridges:
        for example in b.completed()[2]:
            print("  lost: " + example, file=sys.stderr)
    silent = sum(1 for b in bridges for e in b.events if e[1] == "reply" and not e[2])
    cycles = sum(len(b.completed()[0]) for b in bridges)
    failures = sum(1 for b in bridges for e in b.events if e[1] == "fail")
    added = [max(gaps) - freeze for _, _, _, freeze, gaps, _ in results if gaps]
    added_median = [statistics.median(gaps) - freeze for _, _, _, freeze, gaps, _ in results
                    if gaps]
    print(f"over {len(results)} kills: the bridges' longest gap less the cluster's freeze, median "
          f"{statistics.median(added):.2f} s for the slowest bridge of each kill "
          f"({statistics.median(added_median):.2f} s for the median bridge)  (goal: <= 1 s)")
    print(f"bridges that never resumed: {sum(r[5] for r in results)}  (goal: 0); lost writes: "
          f"{lost}  (goal: 0); completed cycles: {cycles} ({silent} without a reply within "
          f"1 s); failure lines: {failures}")


if __name__ == "__main__":
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    program, rig, rig_dir, accounts_dir, work_dir, n, kills = sys.argv[1:]
    asyncio.run(main(program, rig, rig_dir, accounts_dir, work_dir, int(n), int(kills)))
