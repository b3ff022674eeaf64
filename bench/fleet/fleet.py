#!/usr/bin/python3
"""A fleet of headless bridges on one database; run by bench/fleet/run.

Usage: fleet.py PROGRAM RIG_DIR ACCOUNTS_DIR WORK_DIR N SECONDS MODE

Starts N `PROGRAM --headless` processes, each in a working directory of its own with its own
account (row i+1 of the sheet fixture), `comando` row (id_usuario i+1) and board: a pty whose
master side this script plays, answering every command text with "#ok" at once (the answer waits
in the port until the bridge reads it, 0.1 s later). After a warm-up, it watches SECONDS and
prints, from the bridges' time-stamped "Serial = " lines, the overhead per cycle beyond the
fixed 0.1 s (median and p95 over all bridges, and the worst bridge's median), the failed cycles
(database failure lines and the like), the CPU of mariadbd, the new connections per second and
the bridges' memory. MODE is the db_connection setting. Stops every bridge it started.
"""
import asyncio
import json
import os
import pty
import signal
import statistics
import subprocess
import sys
import time
import tty

WARM_UP = 5.0  # seconds after the last bridge started, before watching
FAILURE_MARKS = ("Erro ao acessar tabela MySQL", "Nenhuma linha", "Placa desconectada",
                 "Erro no ciclo", "Erro: String enviada errada")


def rig_env(rig_dir):
    env = {}
    with open(os.path.join(rig_dir, "env")) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            env[key] = value
    return env


def root_sql(rig_dir, sql):
    env = rig_env(rig_dir)
    out = subprocess.run(["mariadb", "--no-defaults", "--protocol=socket",
                          "--socket=" + env["MARIADB_RIG_SOCKET"], "-uroot", "--batch",
                          "--skip-column-names", "tarvik"],
                         input=sql, capture_output=True, text=True, check=True)
    return [line.split("\t") for line in out.stdout.splitlines()]


def server_status(rig_dir, name):
    return int(root_sql(rig_dir, f"SHOW GLOBAL STATUS LIKE '{name}'")[0][1])


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    """RSS and PSS (resident memory with shared pages divided among their users)."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if parts[0] in ("Rss:", "Pss:"):
                values[parts[0]] = int(parts[1])
    return values.get("Rss:", 0), values.get("Pss:", 0)


class Bridge:
    def __init__(self, index):
        self.index = index
        self.master, slave = pty.openpty()
        tty.setraw(slave)
        self.device = os.ttyname(slave)
        self.slave = slave  # kept open so the pty lives until the bridge opens it
        self.replies = []   # time of every "Serial = " line
        self.failures = 0
        self.process = None

    def on_board_input(self):
        try:
            data = os.read(self.master, 4096)
        except OSError:
            return
        for _ in range(data.count(b"cmd")):
            os.write(self.master, b"#ok\r\n")


def write_workdir(path, bridge, env, accounts_settings, mode):
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "String_B2Microcontrolador.txt"), "w") as f:
        f.write("{'b': '<B>'}\n")
    with open(os.path.join(path, "settings.toml"), "w") as f:
        f.write(accounts_settings)
        f.write('cycle_lines = "every"\n')  # the timing comes from every cycle's "Serial = " line
        f.write(f'db_host = "{env["TARVIK_DB_HOST"]}"\n')
        f.write(f'db_port = {env["TARVIK_DB_PORT"]}\n')
        f.write(f'db_name = "{env["TARVIK_DB_NAME"]}"\n')
        f.write(f'db_user = "{env["TARVIK_DB_USER"]}"\n')
        f.write(f'db_password = "{env["TARVIK_DB_PASSWORD"]}"\n')
        f.write(f'db_connection = "{mode}"\n')
        f.write(f'login_email = "bridge{bridge.index}@example.com"\n')
        f.write(f'login_password = "pw{bridge.index}"\n')
        f.write(f'port = "{bridge.device}"\n')


async def watch_output(bridge, watching):
    async for raw in bridge.process.stdout:
        line = raw.decode(errors="replace")
        if not watching["on"]:
            continue
        if line.startswith("Serial = "):
            bridge.replies.append(time.monotonic())
        elif line.startswith(FAILURE_MARKS):
            bridge.failures += 1


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * (len(values) - 1)))] if values else float("nan")


async def main(program, rig_dir, accounts_dir, work_dir, n, seconds, mode):
    env = rig_env(rig_dir)
    with open(os.path.join(accounts_dir, "settings.toml")) as f:
        accounts_settings = f.read()
    with open(os.path.join(accounts_dir, "sheet.json"), "w") as f:
        json.dump({"title": "Contas",
                   "rows": [[f"bridge{i}@example.com", "", "", f"pw{i}"] for i in range(n)]}, f)
    root_sql(rig_dir, f"SET GLOBAL max_connections = {2 * n + 50};\n"
                      "TRUNCATE comando; TRUNCATE usuarios;\n" +
             "".join(f"INSERT INTO comando (id_usuario, String_A, String_B) "
                     f"VALUES ({i + 1}, 'cmd', 'b');\n" for i in range(n)))

    server_pid = int(env["MARIADB_RIG_PID"])
    server_rss_before = memory_kib(server_pid)[0]
    loop = asyncio.get_running_loop()
    bridges = [Bridge(i) for i in range(n)]
    watching = {"on": False}
    tasks = []
    try:
        for b in bridges:
            loop.add_reader(b.master, b.on_board_input)
            path = os.path.join(work_dir, f"bridge{b.index}")
            write_workdir(path, b, env, accounts_settings, mode)
            child_env = {k: v for k, v in os.environ.items() if not k.startswith("TARVIK_")}
            b.process = await asyncio.create_subprocess_exec(
                program, "--headless", cwd=path, env=child_env,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.DEVNULL)
            tasks.append(asyncio.create_task(watch_output(b, watching)))
            if b.index % 10 == 9:
                await asyncio.sleep(0.5)  # the sign-ins in small waves
        await asyncio.sleep(WARM_UP)
        ended = [b.index for b in bridges if b.process.returncode is not None]
        if ended:
            print(f"bridges that ended during start-up: {ended}", file=sys.stderr)

        connections = server_status(rig_dir, "Connections")
        server_cpu = cpu_seconds(server_pid)
        bridge_cpu = sum(cpu_seconds(b.process.pid) for b in bridges)
        begin = time.monotonic()
        watching["on"] = True
        await asyncio.sleep(seconds)
        watching["on"] = False
        wall = time.monotonic() - begin
        server_cpu = cpu_seconds(server_pid) - server_cpu
        bridge_cpu = sum(cpu_seconds(b.process.pid) for b in bridges) - bridge_cpu
        # Less the one connection that this reading made of its own.
        connections = server_status(rig_dir, "Connections") - connections - 1
        memory = [memory_kib(b.process.pid) for b in bridges]
        server_rss = memory_kib(server_pid)[0]
        # Less the one connection of this reading.
        connected = server_status(rig_dir, "Threads_connected") - 1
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

    overhead = []
    medians = []
    cycles = 0
    for b in bridges:
        gaps = [(t2 - t1) * 1000.0 - 100.0 for t1, t2 in zip(b.replies, b.replies[1:])]
        cycles += len(gaps)
        overhead += gaps
        if gaps:
            medians.append(statistics.median(gaps))
    failed = sum(b.failures for b in bridges)
    rss = sum(m[0] for m in memory) / 1024.0
    pss = sum(m[1] for m in memory) / 1024.0
    print(f"{n} bridges, db_connection = {mode}, {wall:.0f} s watched, {cycles} cycles "
          f"({cycles / wall / n:.2f} per bridge per second)")
    print(f"  overhead per cycle beyond 0.1 s: median {statistics.median(overhead):.2f} ms, "
          f"p95 {percentile(overhead, 0.95):.2f} ms; worst bridge's median "
          f"{max(medians):.2f} ms  (goal: median <= 10 ms)")
    print(f"  failed cycles: {failed}  (goal: 0)")
    print(f"  mariadbd CPU: {100.0 * server_cpu / wall:.1f} % of a core; bridges' CPU together: "
          f"{100.0 * bridge_cpu / wall:.1f} % of a core")
    print(f"  new connections: {connections / wall:.1f} per second; open at the end: "
          f"{connected}")
    print(f"  mariadbd RSS: {server_rss_before / 1024:.0f} MiB before the bridges, "
          f"{server_rss / 1024:.0f} MiB at the end")
    print(f"  memory of the bridges: RSS {rss:.0f} MiB in all, {rss / n:.1f} MiB each; "
          f"PSS {pss:.0f} MiB in all, {pss / n:.1f} MiB each  (goal: <= 10 MB each)")


if __name__ == "__main__":
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    program, rig_dir, accounts_dir, work_dir, n, seconds, mode = sys.argv[1:]
    asyncio.run(main(program, rig_dir, accounts_dir, work_dir, int(n), float(seconds), mode))
