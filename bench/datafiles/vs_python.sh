#!/usr/bin/env bash
# Times `tarvik-check --print` against python3's ast.literal_eval + str() on the same generated
# 4 MB data file, as whole processes, side by side (alternating runs), and prints the medians and
# the median of the per-pair ratios. The two outputs are compared byte for byte first.
#   bench/datafiles/vs_python.sh [BUILD_DIR] [RUNS]     (defaults: build, 11)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-11}
check=$build/tools/tarvik-check/tarvik-check
bench=$build/bench/datafiles/bench_datafiles
python=/usr/bin/python3
for tool in "$check" "$bench"; do
    [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/sample.txt
"$bench" --write-sample "$file"
py_code='import ast,sys; print(str(ast.literal_eval(open(sys.argv[1]).read())))'

"$check" --print "$file" >"$work/ours.out"
"$python" -c "$py_code" "$file" >"$work/python.out"
if cmp -s "$work/ours.out" "$work/python.out"; then
    agreement="identical"
else
    agreement="DIFFERENT"
fi

"$python" - "$file" "$agreement" "$runs" "$check" "$python" "$py_code" <<'PY'
import resource, statistics, subprocess, sys, time
file, agreement, runs, check, python, py_code = sys.argv[1:7]
size = __import__("os").path.getsize(file)
commands = {"tarvik-check --print": [check, "--print", file],
            "python3 literal_eval": [python, "-c", py_code, file]}
wall = {name: [] for name in commands}
cpu = {name: [] for name in commands}
for _ in range(int(runs)):
    for name, command in commands.items():  # alternating, side by side
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        wall[name].append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu[name].append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
ours, theirs = commands
print(f"file: {size} bytes, {runs} runs each, outputs {agreement}")
for name in commands:
    w, c = statistics.median(wall[name]), statistics.median(cpu[name])
    print(f"{name:22s} median wall {w * 1000:8.1f} ms ({size / w / 1e6:6.1f} MB/s)"
          f"   median cpu {c * 1000:8.1f} ms")
ratio_wall = statistics.median(t / o for o, t in zip(wall[ours], wall[theirs]))
ratio_cpu = statistics.median(t / max(o, 1e-3) for o, t in zip(cpu[ours], cpu[theirs]))
print(f"median ratio python3 / tarvik-check: wall {ratio_wall:.1f}x, cpu {ratio_cpu:.1f}x")
PY
[ "$agreement" = identical ]
