# Sourced by the job benchmarks: arithmetic, the median of a column of numbers,
# and a timed run.

calc() { awk "BEGIN {print $1}"; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Runs a command (in $RUN_DIR when set), its output discarded, and sets $secs
# to its wall time; stops the benchmark with the command's errors if it fails.
secs=0
run() {
    local start end
    start=$(date +%s.%N)
    (cd "${RUN_DIR:-.}" && "$@") > /dev/null 2> run.err ||
        { echo "failed: $*" >&2; cat run.err >&2; exit 1; }
    end=$(date +%s.%N)
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')
}
