# Sourced by the benchmarks: runs tools interleaved (one round runs every
# tool once) so that load on the machine falls on all alike, then prints
# medians and ratios. A tool is "name|command", OUT in the command standing
# for the output file's name without its extension. Needs $work, a scratch
# folder, and $build with bench/timer's run_timed built.

# bench_rounds RUNS TOOL...
bench_rounds() {
  local runs=$1 round entry name cmd out start end run
  shift
  for round in $(seq "$runs"); do
    for entry in "$@"; do
      name=${entry%%|*}
      cmd=${entry#*|}
      out="$work/$name-$round"
      # Microseconds from spawn to exit and peak resident kilobytes, from
      # bench/timer (no timeout or GNU time of its own inside the time).
      # A command that writes standard output to the file runs in bash,
      # which execs it once the redirection is set up.
      if [[ $cmd == *'>'* ]]; then run=(bash -c "${cmd//OUT/$out}"); else run=(${cmd//OUT/$out}); fi
      "$build/bin/run_timed" 600 "$work/$name.timed" "${run[@]}" >/dev/null 2>&1 ||
        { echo "$name failed: ${cmd//OUT/$out}" >&2; exit 1; }
      cat "$work/$name.timed" >>"$work/$name.times"
      rm -f "$out".*
    done
  done
}

bench_median() {  # times file, column
  cut -d' ' -f"$2" "$1" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'
}

# bench_table TOOL...: median wall time and peak memory of each.
bench_table() {
  local entry name t m
  printf '%-12s %10s %12s\n' tool "wall ms" "peak MB"
  for entry in "$@"; do
    name=${entry%%|*}
    t=$(bench_median "$work/$name.times" 1)
    m=$(bench_median "$work/$name.times" 2)
    printf '%-12s %10.1f %12.1f\n' "$name" "$(echo "$t / 1000" | bc -l)" "$(echo "$m / 1024" | bc -l)"
    echo "$name $t $m" >>"$work/medians"
  done
}

# bench_ratio KAVRI PEER: Kavri's median time and peak memory over the peer's.
bench_ratio() {
  local a b am bm
  read -r _ a am < <(awk -v n="$1" '$1 == n' "$work/medians")
  read -r _ b bm < <(awk -v n="$2" '$1 == n' "$work/medians")
  printf '%-10s / %-10s time %.2f  peak memory %.2f\n' "$1" "$2" "$(echo "$a / $b" | bc -l)" \
    "$(echo "$am / $bm" | bc -l)"
}
