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

now() { date +%s%N; }
ours=() theirs=()
for ((i = 0; i < runs; ++i)); do
    t0=$(now); "$check" --print "$file" >/dev/null; t1=$(now)
    "$python" -c "$py_code" "$file" >/dev/null; t2=$(now)
    ours+=($(((t1 - t0) / 1000))) theirs+=($(((t2 - t1) / 1000)))
done

"$python" - "$(stat -c %s "$file")" "$agreement" "${ours[*]}" "${theirs[*]}" <<'PY'
import statistics, sys
size, agreement = int(sys.argv[1]), sys.argv[2]
ours = [int(x) for x in sys.argv[3].split()]
theirs = [int(x) for x in sys.argv[4].split()]
mo, mt = statistics.median(ours), statistics.median(theirs)
ratio = statistics.median(t / o for o, t in zip(ours, theirs))
print(f"file: {size} bytes, {len(ours)} runs each, outputs {agreement}")
print(f"tarvik-check --print   median {mo / 1000:8.1f} ms  ({size / mo:6.1f} MB/s whole process)")
print(f"python3 literal_eval   median {mt / 1000:8.1f} ms  ({size / mt:6.1f} MB/s whole process)")
print(f"median ratio (python3 / tarvik-check): {ratio:.1f}x")
PY
[ "$agreement" = identical ]
