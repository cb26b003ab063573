#!/usr/bin/env bash
# End-to-end and in-memory speed of the conversion, and its memory; LAS 1.4
# output against its own I/O floor; LAZ 1.2 and LAZ 1.4 output against LAS
# output (into tmpfs where there is one), its size, one core's LAZ
# compression, and a batch of LAZ runs' memory and threads; what
# the --preview picture adds to a conversion; many small frames against the
# same points in fewer, larger frames; how well and how fast the motion model
# tells walkers from the static room, and what --moving drop adds to a
# conversion of that room.
#   bench/run.sh [BUILD_DIR [POINTS]]
# Environment: KDR_BENCH_POINTS (default 20000000), KDR_BENCH_ROUNDS (default 7),
# KDR_BENCH_BIG_PACKETS (packets of the one-frame memory case, default 2000000),
# KDR_BENCH_SMALL_FRAMES (one-packet frames of the small-frame case, default 300000),
# KDR_BENCH_BATCH_POINTS (points of each of the four recordings of the LAZ
# batch, default 5000000),
# KDR_BENCH_COPC_BIG=1 to convert a recording of KDR_BENCH_COPC_BIG_POINTS
# (default 200000000) points on disk into COPC once, with its time, memory and
# the temporary disk its octree used (minutes, and 2.6 GB of disk and more),
# KDR_BENCH_STRICT=1 to exit with status 1 when a target is missed.
# Prints a table and writes BUILD_DIR/bench.json (the previous one is kept as
# BUILD_DIR/bench.prev.json and compared with).
set -euo pipefail
# A failure inside $(...) ends the benchmark too.
shopt -s inherit_errexit

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "${1:-build}"
build=$(cd "${1:-build}" && pwd)
points=${2:-${KDR_BENCH_POINTS:-20000000}}
rounds=${KDR_BENCH_ROUNDS:-7}
big_packets=${KDR_BENCH_BIG_PACKETS:-2000000}
small_frames=${KDR_BENCH_SMALL_FRAMES:-300000}
batch_points=${KDR_BENCH_BATCH_POINTS:-5000000}
strict=${KDR_BENCH_STRICT:-0}

readonly target_ratio=1.10
readonly target_las14_ratio=1.00
readonly target_encode=300000000
readonly target_rss_kib=32768
# The LAZ ratio is a target on 8 cores or more, and the compression on a
# processor with x86-64-v3.
readonly target_laz_ratio=0.90
readonly target_laz14_ratio=1.0
# COPC: points per second end to end on 8 cores or more, and the peak memory.
readonly target_copc_pps=20000000
readonly target_copc_rss_kib=1048576
readonly target_laz_compress=10000000
readonly target_laz_rss_kib=65536
readonly target_batch_rss_kib=98304
readonly target_batch_extra_threads=8
readonly target_preview_ratio=1.10
readonly target_small_frames_ratio=2.00
readonly target_motion_moving=99
readonly target_motion_static=0.5
readonly target_moving_ratio=2.0
readonly target_moving_rss_kib=524288

# The tools the benchmark runs; the micro benchmark exists only where Google
# Benchmark was found when the build was configured.
cmake -S "$root" -B "$build" >/dev/null
if ! cmake --build "$build" --target kdrtolas-cli kdr-synth kdr-io-floor kdr-laz-compress kdr-motion-quality >/dev/null; then
  echo "bench: cannot build the benchmark's tools in $build (configured with -DKDRTOLAS_BUILD_BENCH=OFF?)" >&2
  exit 2
fi
cmake --build "$build" --target bench-encode >/dev/null 2>&1 || true
bin=$build/bin
for tool in kdrtolas-cli kdr-synth kdr-io-floor kdr-laz-compress kdr-motion-quality; do
  [ -x "$bin/$tool" ] || { echo "bench: $bin/$tool is missing" >&2; exit 2; }
done
gnu_time=/usr/bin/time
[ -x "$gnu_time" ] || gnu_time=""

work=$build/bench-work
mkdir -p "$work"
source_file=$work/synth-$points.kdr
big_file=$work/one-big-frame.kdr
target_file=$work/target.out
rss_file=$work/rss
las_file=$work/target.las
picture_file=$work/target.png
small_file=$work/small-frames.kdr
hundred_file=$work/hundred-packet-frames.kdr
walkers_file=$work/walkers-$points.kdr
walkers_truth=$work/walkers-$points.truth
# LAZ against LAS writes into tmpfs where there is one, as the disk's own
# speed would otherwise decide the LAS side.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  format_dir=$(mktemp -d /dev/shm/kdr-bench.XXXXXX)
else
  format_dir=$(mktemp -d "$work/formats.XXXXXX")
fi
laz_file=$format_dir/target.laz
batch_dir=$format_dir/batch
trap 'rm -f "$target_file" "$big_file" "$rss_file" "$las_file" "$picture_file" "$small_file" "$hundred_file"; rm -rf "$format_dir"' EXIT

if [ ! -s "$source_file" ]; then
  echo "bench: generating $points points ..." >&2
  rm -f "$work"/synth-*.kdr
  "$bin/kdr-synth" --points "$points" --seed 1 "$source_file.part"
  mv "$source_file.part" "$source_file"
fi
source_bytes=$(stat -c %s "$source_file")

# The end of a timed run that began at START and ended with STATUS: prints
# "seconds peak_rss_kib"; a failing command (WHAT) ends the benchmark.
measured() {
  local end=$EPOCHREALTIME
  if [ "$2" -ne 0 ]; then
    echo "bench: '$3' failed with status $2" >&2
    exit 1
  fi
  local rss=0
  [ -n "$gnu_time" ] && rss=$(tail -n 1 "$rss_file")
  awk -v s="$1" -v e="$end" -v r="$rss" 'BEGIN { printf "%.6f %d\n", e - s, r }'
}

# Runs a command, prints "seconds peak_rss_kib".
measure() {
  local start status=0
  start=$EPOCHREALTIME
  if [ -n "$gnu_time" ]; then
    "$gnu_time" -f %M -o "$rss_file" "$@" || status=$?
  else
    "$@" || status=$?
  fi
  measured "$start" "$status" "$*"
}

conversion=("$bin/kdrtolas-cli" -q "$source_file" "$target_file")
io_floor=("$bin/kdr-io-floor" "$source_file" "$target_file")
las14=("$bin/kdrtolas-cli" -q --las-version 1.4 "$source_file" "$target_file")
las14_floor=("$bin/kdr-io-floor" --format 7 "$source_file" "$target_file")

# One timed run of a side, the command in the array named $1, printing
# "seconds peak_rss_kib target_bytes". The target is removed before the dirty
# pages it left reach the disk, so that every run writes into the page cache
# alike.
run_side() {
  local -n side=$1
  rm -f "$target_file"
  local result
  result=$(measure "${side[@]}") || exit 1
  local written
  written=$(stat -c %s "$target_file")
  rm -f "$target_file"
  echo "$result $written"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs two sides in turn for the rounds, each going first in every other round
# so that neither always inherits the other's leftovers:
#   alternate SIDE_A SIDE_B NAME_A NAME_B [same]
# A side is a command printing "seconds peak_rss_kib bytes"; with "same" the
# two must give the same bytes. Sets a_median, b_median, pair_ratio (the
# median of A / B), a_rss, b_rss (the largest) and a_bytes, b_bytes.
alternate() {
  local round a b a_s b_s a_r b_r a_times=() b_times=() ratios=()
  a_rss=0 b_rss=0
  for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then
      a=$("$1")
      b=$("$2")
    else
      b=$("$2")
      a=$("$1")
    fi
    read -r a_s a_r a_bytes <<<"$a"
    read -r b_s b_r b_bytes <<<"$b"
    if [ "${5:-}" = same ] && [ "$a_bytes" != "$b_bytes" ]; then
      echo "bench: $3 wrote $a_bytes bytes, $4 $b_bytes" >&2
      exit 1
    fi
    a_times+=("$a_s")
    b_times+=("$b_s")
    ratios+=("$(awk -v a="$a_s" -v b="$b_s" 'BEGIN { printf "%.6f", a / b }')")
    ((a_r > a_rss)) && a_rss=$a_r
    ((b_r > b_rss)) && b_rss=$b_r
    echo "bench: round $round: $3 $a_s s, $4 $b_s s" >&2
  done
  a_median=$(printf '%s\n' "${a_times[@]}" | median)
  b_median=$(printf '%s\n' "${b_times[@]}" | median)
  pair_ratio=$(printf '%s\n' "${ratios[@]}" | median)
}

echo "bench: warming the page cache ..." >&2
cat "$source_file" >/dev/null
run_side conversion >/dev/null
run_side io_floor >/dev/null

side_conversion() { run_side conversion; }
side_floor() { run_side io_floor; }
alternate side_conversion side_floor conversion floor same
conversion_median=$a_median floor_median=$b_median ratio_median=$pair_ratio
conversion_rss=$a_rss floor_rss=$b_rss record_bytes=$a_bytes
converted_points=$(((record_bytes - 227) / 26))
conversion_pps=$(awk -v p="$converted_points" -v s="$conversion_median" 'BEGIN { printf "%.0f", p / s }')

# LAS 1.4: its 36-byte records against the floor of as many bytes.
echo "bench: LAS 1.4 against its floor ..." >&2
run_side las14 >/dev/null
side_las14() { run_side las14; }
side_las14_floor() { run_side las14_floor; }
alternate side_las14 side_las14_floor "LAS 1.4 conversion" floor same
las14_median=$a_median las14_floor_median=$b_median las14_ratio=$pair_ratio
las14_rss=$a_rss las14_floor_rss=$b_rss las14_bytes=$a_bytes

# LAZ against LAS: the same conversion into target.laz and target.las,
# alternated like the rounds above, each into a new file. A run prints
# "seconds peak_rss_kib bytes".
las_file=$format_dir/target.las
run_format() {
  local file=$1 result
  rm -f "$file"
  result=$(measure "$bin/kdrtolas-cli" -q "${@:2}" "$source_file" "$file") || exit 1
  echo "$result $(stat -c %s "$file")"
}
echo "bench: LAZ against LAS ..." >&2
run_format "$laz_file" >/dev/null
side_laz() {
  run_format "$laz_file"
  rm -f "$laz_file"
}
side_las() { run_format "$las_file"; }
alternate side_laz side_las LAZ LAS
laz_median=$a_median las_median=$b_median laz_ratio=$pair_ratio
laz_rss=$a_rss las_rss=$b_rss laz_bytes=$a_bytes las_bytes=$b_bytes
laz_size_ratio=$(awk -v z="$laz_bytes" -v s="$las_bytes" 'BEGIN { printf "%.4f", z / s }')
# LAZ 1.4 against the same LAS 1.2 conversion.
echo "bench: LAZ 1.4 against LAS 1.2 ..." >&2
laz14_file=$format_dir/target14.laz
run_format "$laz14_file" --las-version 1.4 >/dev/null
side_laz14() {
  run_format "$laz14_file" --las-version 1.4
  rm -f "$laz14_file"
}
alternate side_laz14 side_las "LAZ 1.4" LAS
laz14_median=$a_median laz14_ratio=$pair_ratio laz14_rss=$a_rss laz14_bytes=$a_bytes
# One core: the records of the LAS file compressed chunk after chunk in
# memory, by the processor's fastest path and by plain x86-64.
read -r _ _ laz_compress_pps laz_chunk_bytes laz_compress_path <<<"$("$bin/kdr-laz-compress" "$las_file" "$rounds")"
read -r _ _ laz_plain_pps _ _ <<<"$("$bin/kdr-laz-compress" "$las_file" "$rounds" plain)"
# The same points as LAS 1.4 records (format 7) through the layered compressor.
read -r _ _ laz14_compress_pps laz14_chunk_bytes _ <<<"$("$bin/kdr-laz-compress" "$las_file" "$rounds" 7)"
laz14_size_ratio=$(awk -v a="$laz14_chunk_bytes" -v b="$laz_chunk_bytes" 'BEGIN { printf "%.4f", a / b }')
rm -f "$las_file"
las_file=$work/target.las

# COPC against LAZ 1.4, the same recording: two readings, the octree's build
# (its temporary files beside the target, in tmpfs too) and the nodes'
# compression.
echo "bench: COPC against LAZ 1.4 ..." >&2
copc_file=$format_dir/target.copc.laz
run_format "$copc_file" >/dev/null
side_copc() {
  run_format "$copc_file"
  rm -f "$copc_file"
}
alternate side_copc side_laz14 COPC "LAZ 1.4"
copc_median=$a_median copc_ratio=$pair_ratio copc_rss=$a_rss copc_bytes=$a_bytes copc_laz14_median=$b_median
copc_pps=$(awk -v p="$converted_points" -v s="$copc_median" 'BEGIN { printf "%.0f", p / s }')

# The bytes of the unnamed temporary files of a process and of its first
# child, sampled until it ends: prints the largest sum seen.
peak_temporary_bytes() {
  local pid=$1 peak=0 sum fd child
  while kill -0 "$pid" 2>/dev/null; do
    sum=0
    # The converter runs under GNU time, as its child.
    child=$(cat /proc/"$pid"/task/"$pid"/children 2>/dev/null || true)
    for fd in /proc/"$pid"/fd/* ${child:+/proc/${child%% *}/fd/*}; do
      case $(readlink "$fd" 2>/dev/null) in
      *"(deleted)") sum=$((sum + $(stat -L -c %s "$fd" 2>/dev/null || echo 0))) ;;
      esac
    done
    [ "$sum" -gt "$peak" ] && peak=$sum
    sleep 0.2
  done
  echo "$peak"
}
copc_big=null copc_big_seconds=null copc_big_rss=null copc_big_temporary=null
if [ "${KDR_BENCH_COPC_BIG:-0}" = 1 ]; then
  copc_big=${KDR_BENCH_COPC_BIG_POINTS:-200000000}
  big_source=$work/synth-copc-$copc_big.kdr
  if [ ! -s "$big_source" ]; then
    echo "bench: generating $copc_big points on disk ..." >&2
    "$bin/kdr-synth" --points "$copc_big" --seed 5 "$big_source.part"
    mv "$big_source.part" "$big_source"
  fi
  echo "bench: COPC of $copc_big points on disk ..." >&2
  big_target=$work/big.copc.laz
  rm -f "$big_target"
  start=$EPOCHREALTIME
  "$gnu_time" -f %M -o "$rss_file" "$bin/kdrtolas-cli" -q "$big_source" "$big_target" &
  copc_big_temporary=$(peak_temporary_bytes $!)
  wait $! || { echo "bench: the COPC conversion of $copc_big points failed" >&2; exit 1; }
  read -r copc_big_seconds copc_big_rss <<<"$(measured "$start" 0 "COPC of $copc_big points")"
  rm -f "$big_target"
fi

# A batch: four recordings to LAZ, four at a time. Prints "seconds
# peak_rss_kib peak_threads"; the threads are counted every few milliseconds.
batch_sources=()
for seed in 1 2 3 4; do
  batch_source=$work/batch-$batch_points-$seed.kdr
  if [ ! -s "$batch_source" ]; then
    "$bin/kdr-synth" --points "$batch_points" --seed "$((10 + seed))" "$batch_source.part"
    mv "$batch_source.part" "$batch_source"
  fi
  batch_sources+=("$batch_source")
done
run_batch() {
  rm -rf "$batch_dir"
  mkdir -p "$batch_dir"
  local start status=0 peak=0 threads key value child="" timed
  start=$EPOCHREALTIME
  if [ -n "$gnu_time" ]; then
    "$gnu_time" -f %M -o "$rss_file" "$bin/kdrtolas-cli" -q --laz -j 4 -o "$batch_dir" "${batch_sources[@]}" &
  else
    "$bin/kdrtolas-cli" -q --laz -j 4 -o "$batch_dir" "${batch_sources[@]}" &
  fi
  local runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    if [ -n "$gnu_time" ] && [ -z "$child" ]; then
      child=$(pgrep -P "$runner" | head -n 1) || child=""
    fi
    threads=0
    # The process may have ended since the test above.
    while read -r key value; do
      [ "$key" = Threads: ] && threads=$value
    done 2>/dev/null <"/proc/${child:-$runner}/status" || true
    ((threads > peak)) && peak=$threads
    sleep 0.003
  done
  wait "$runner" || status=$?
  timed=$(measured "$start" "$status" "the LAZ batch") || exit 1
  rm -rf "$batch_dir"
  echo "$timed $peak"
}
echo "bench: a LAZ batch of four recordings, -j 4 ..." >&2
batch_times=() batch_rss=0 batch_threads=0
for ((round = 1; round <= rounds; round++)); do
  batch=$(run_batch) || exit 1
  read -r t_s t_rss t_threads <<<"$batch"
  batch_times+=("$t_s")
  ((t_rss > batch_rss)) && batch_rss=$t_rss
  ((t_threads > batch_threads)) && batch_threads=$t_threads
done
batch_median=$(printf '%s\n' "${batch_times[@]}" | median)

# The picture: the same LAS conversion with and without --preview,
# alternated. A run prints "seconds peak_rss_kib bytes".
run_picture() {
  local result
  rm -f "$las_file" "$picture_file"
  result=$(measure "$bin/kdrtolas-cli" -q "$@" "$source_file" "$las_file") || exit 1
  echo "$result $(stat -c %s "$las_file")"
  rm -f "$las_file"
}
echo "bench: with and without --preview ..." >&2
run_picture --preview >/dev/null
picture_bytes=$(stat -c %s "$picture_file")
side_preview() { run_picture --preview; }
side_plain() { run_picture; }
alternate side_preview side_plain "with --preview" without same
preview_median=$a_median plain_median=$b_median preview_ratio=$pair_ratio
preview_rss=$a_rss plain_rss=$b_rss
rm -f "$picture_file"

# The motion model on the same room with three people walking through it,
# against kdr-synth's ground truth, in memory on one core.
if [ ! -s "$walkers_file" ] || [ ! -s "$walkers_truth" ]; then
  echo "bench: generating $points points with walkers ..." >&2
  rm -f "$work"/walkers-*.kdr "$work"/walkers-*.truth
  "$bin/kdr-synth" --points "$points" --seed 1 --walkers 3 --truth "$walkers_truth" "$walkers_file.part"
  mv "$walkers_file.part" "$walkers_file"
fi
echo "bench: motion model ..." >&2
motion_line=$("$bin/kdr-motion-quality" "$walkers_file" "$walkers_truth")
motion_value() { tr ' ' '\n' <<<"$motion_line" | awk -F= -v k="$1" '$1 == k { print $2 }'; }
motion_moving=$(motion_value moving_flagged_pct)
motion_static=$(motion_value static_flagged_pct)
motion_ns=$(motion_value both_ns_per_point)
motion_study_ns=$(motion_value study_ns_per_point)
motion_mark_ns=$(motion_value mark_ns_per_point)
motion_parameters=$(tr ' ' '\n' <<<"$motion_line" | grep -E '^(cells_per_side|window_share|slices|min_slices_seen|passer_share|passer_gap|tolerance|edge_slope|neighbour_reach)=' | tr '\n' ' ')

# --moving drop against a plain conversion of the same room with walkers,
# alternated: both readings of the recording, the study and the judging.
moving_drop=("$bin/kdrtolas-cli" -q --moving drop "$walkers_file" "$target_file")
moving_plain=("$bin/kdrtolas-cli" -q "$walkers_file" "$target_file")
echo "bench: --moving drop against a plain conversion ..." >&2
run_side moving_drop >/dev/null
side_moving_drop() { run_side moving_drop; }
side_moving_plain() { run_side moving_plain; }
alternate side_moving_drop side_moving_plain "--moving drop" plain
moving_median=$a_median moving_plain_median=$b_median moving_ratio=$pair_ratio
moving_rss=$a_rss moving_plain_rss=$b_rss moving_bytes=$a_bytes moving_plain_bytes=$b_bytes
moving_dropped=$(((moving_plain_bytes - moving_bytes) / 26))

# In-memory work on one core: the median of several repetitions.
encode_pps=""
if [ -x "$bin/bench-encode" ]; then
  echo "bench: in-memory encode ..." >&2
  "$bin/bench-encode" --benchmark_filter='/1590$' --benchmark_repetitions=9 \
    --benchmark_out="$work/encode.json" --benchmark_out_format=json >/dev/null 2>&1
  encode_pps=$(awk '/"name":/ { median = /_median"/ } median && /"items_per_second":/ { gsub(/[^0-9.e+]/, "", $2); printf "%.0f", $2; exit }' "$work/encode.json")
fi

# Memory case: one frame of a few GiB of holes, which read as points (0, 0, 0)
# with reflectivity 0, converted to a sink.
le64() {
  local value=$1 i
  for ((i = 0; i < 8; i++)); do printf "\\x$(printf %02x $(((value >> (8 * i)) & 255)))"; done
}
big_end=$((25 + 32 + 1319 * big_packets))
{
  printf 'ardun_tech\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  le64 25; le64 "$big_end"; le64 0; le64 "$big_packets"
} >"$big_file"
truncate -s "$big_end" "$big_file"
echo "bench: one frame of $big_packets packets to /dev/null ..." >&2
big=$(measure "$bin/kdrtolas-cli" -q "$big_file" /dev/null)
read -r big_s big_rss <<<"$big"
rm -f "$big_file"

# Small frames: the same number of points as one-packet frames and as frames
# of 100 packets, each converted into a file, alternated. A run prints
# "seconds peak_rss_kib bytes".
echo "bench: $small_frames one-packet frames against $((small_frames / 100)) frames of 100 packets ..." >&2
"$bin/kdr-synth" --frames "$small_frames" --packets 1 --seed 1 "$small_file"
"$bin/kdr-synth" --frames $((small_frames / 100)) --packets 100 --seed 1 "$hundred_file"
run_frames() {
  local result
  rm -f "$target_file"
  result=$(measure "$bin/kdrtolas-cli" -q "$1" "$target_file") || exit 1
  echo "$result $(stat -c %s "$target_file")"
  rm -f "$target_file"
}
run_frames "$small_file" >/dev/null
side_small() { run_frames "$small_file"; }
side_hundred() { run_frames "$hundred_file"; }
alternate side_small side_hundred "one-packet frames" "frames of 100 packets" same
small_median=$a_median hundred_median=$b_median small_ratio=$pair_ratio small_rss=$a_rss
rm -f "$small_file" "$hundred_file"

# Results.
verdict() { if [ "$1" = 1 ]; then echo "met"; else echo "MISSED"; fi; }
ratio_ok=$(awk -v r="$ratio_median" -v t="$target_ratio" 'BEGIN { print (r <= t) ? 1 : 0 }')
las14_ok=$(awk -v r="$las14_ratio" -v t="$target_las14_ratio" 'BEGIN { print (r <= t) ? 1 : 0 }')
encode_ok=$(awk -v p="${encode_pps:-0}" -v t="$target_encode" 'BEGIN { print (p >= t) ? 1 : 0 }')
rss_ok=$(awk -v a="$conversion_rss" -v b="$big_rss" -v t="$target_rss_kib" -v g="$gnu_time" \
  'BEGIN { print (g != "" && a <= t && b <= t) ? 1 : 0 }')

laz_ratio_ok=$(awk -v r="$laz_ratio" -v t="$target_laz_ratio" -v c="$(nproc)" 'BEGIN { print (r <= t || c < 8) ? 1 : 0 }')
laz_compress_ok=$(awk -v p="$laz_compress_pps" -v t="$target_laz_compress" -v path="$laz_compress_path" \
  'BEGIN { print (p >= t || path != "x86-64-v3") ? 1 : 0 }')
laz_rss_ok=$(awk -v a="$laz_rss" -v t="$target_laz_rss_kib" -v g="$gnu_time" 'BEGIN { print (g != "" && a <= t) ? 1 : 0 }')
batch_ok=$(awk -v a="$batch_rss" -v t="$target_batch_rss_kib" -v n="$batch_threads" -v c="$(nproc)" \
  -v x="$target_batch_extra_threads" -v g="$gnu_time" 'BEGIN { print (g != "" && a <= t && n <= c + x) ? 1 : 0 }')
laz14_ratio_ok=$(awk -v r="$laz14_ratio" -v t="$target_laz14_ratio" -v c="$(nproc)" \
  'BEGIN { print (r <= t || c < 8) ? 1 : 0 }')
laz_ok=$([ "$laz_ratio_ok$laz_compress_ok$laz_rss_ok$batch_ok$laz14_ratio_ok" = 11111 ] && echo 1 || echo 0)
copc_ok=$(awk -v p="$copc_pps" -v t="$target_copc_pps" -v r="$copc_rss" -v m="$target_copc_rss_kib" -v c="$(nproc)" \
  -v g="$gnu_time" 'BEGIN { print ((p >= t || c < 8) && g != "" && r <= m) ? 1 : 0 }')
preview_ok=$(awk -v r="$preview_ratio" -v t="$target_preview_ratio" 'BEGIN { print (r <= t) ? 1 : 0 }')
small_ok=$(awk -v r="$small_ratio" -v t="$target_small_frames_ratio" 'BEGIN { print (r <= t) ? 1 : 0 }')
moving_ok=$(awk -v r="$moving_ratio" -v t="$target_moving_ratio" -v a="$moving_rss" -v m="$target_moving_rss_kib" \
  -v g="$gnu_time" 'BEGIN { print (r <= t && (g == "" || a <= m)) ? 1 : 0 }')
motion_ok=$(awk -v m="$motion_moving" -v s="$motion_static" -v tm="$target_motion_moving" -v ts="$target_motion_static" \
  'BEGIN { print (m >= tm && s <= ts) ? 1 : 0 }')

json=$build/bench.json
prev=$build/bench.prev.json
[ -f "$json" ] && mv "$json" "$prev"
cat >"$json" <<EOF
{
  "points": $converted_points,
  "source_bytes": $source_bytes,
  "rounds": $rounds,
  "conversion_seconds": $conversion_median,
  "floor_seconds": $floor_median,
  "ratio": $ratio_median,
  "conversion_points_per_second": $conversion_pps,
  "las14_seconds": $las14_median,
  "las14_floor_seconds": $las14_floor_median,
  "las14_ratio": $las14_ratio,
  "las14_peak_rss_kib": $las14_rss,
  "las14_floor_peak_rss_kib": $las14_floor_rss,
  "las14_bytes": $las14_bytes,
  "conversion_peak_rss_kib": $conversion_rss,
  "floor_peak_rss_kib": $floor_rss,
  "encode_points_per_second": ${encode_pps:-null},
  "big_frame_packets": $big_packets,
  "big_frame_seconds": $big_s,
  "big_frame_peak_rss_kib": $big_rss,
  "laz_seconds": $laz_median,
  "las_seconds": $las_median,
  "laz_las_ratio": $laz_ratio,
  "laz_peak_rss_kib": $laz_rss,
  "las_peak_rss_kib": $las_rss,
  "laz_bytes": $laz_bytes,
  "las_bytes": $las_bytes,
  "laz_size_ratio": $laz_size_ratio,
  "laz_compress_points_per_second": $laz_compress_pps,
  "laz_compress_path": "$laz_compress_path",
  "laz_compress_plain_points_per_second": $laz_plain_pps,
  "laz_batch_points_per_recording": $batch_points,
  "laz_batch_seconds": $batch_median,
  "laz_batch_peak_rss_kib": $batch_rss,
  "laz_batch_peak_threads": $batch_threads,
  "cores": $(nproc),
  "laz14_seconds": $laz14_median,
  "laz14_peak_rss_kib": $laz14_rss,
  "laz14_bytes": $laz14_bytes,
  "laz14_las_ratio": $laz14_ratio,
  "laz14_compress_points_per_second": $laz14_compress_pps,
  "laz14_laz12_chunk_size_ratio": $laz14_size_ratio,
  "copc_seconds": $copc_median,
  "copc_points_per_second": $copc_pps,
  "copc_laz14_seconds": $copc_laz14_median,
  "copc_laz14_ratio": $copc_ratio,
  "copc_peak_rss_kib": $copc_rss,
  "copc_bytes": $copc_bytes,
  "copc_big_points": $copc_big,
  "copc_big_seconds": $copc_big_seconds,
  "copc_big_peak_rss_kib": $copc_big_rss,
  "copc_big_peak_temporary_bytes": $copc_big_temporary,
  "preview_seconds": $preview_median,
  "without_preview_seconds": $plain_median,
  "preview_ratio": $preview_ratio,
  "preview_peak_rss_kib": $preview_rss,
  "preview_picture_bytes": $picture_bytes,
  "small_frames": $small_frames,
  "small_frames_seconds": $small_median,
  "hundred_packet_frames_seconds": $hundred_median,
  "small_frames_ratio": $small_ratio,
  "small_frames_peak_rss_kib": $small_rss,
  "motion_moving_flagged_pct": $motion_moving,
  "motion_static_flagged_pct": $motion_static,
  "motion_ns_per_point": $motion_ns,
  "motion_parameters": "${motion_parameters% }",
  "moving_drop_seconds": $moving_median,
  "moving_plain_seconds": $moving_plain_median,
  "moving_drop_ratio": $moving_ratio,
  "moving_drop_peak_rss_kib": $moving_rss,
  "moving_plain_peak_rss_kib": $moving_plain_rss,
  "moving_dropped_points": $moving_dropped,
  "targets": { "ratio": $target_ratio, "las14_ratio": $target_las14_ratio, "encode_points_per_second": $target_encode, "peak_rss_kib": $target_rss_kib,
               "laz_las_ratio": $target_laz_ratio, "laz_compress_points_per_second": $target_laz_compress,
               "laz14_las_ratio": $target_laz14_ratio,
               "copc_points_per_second": $target_copc_pps, "copc_peak_rss_kib": $target_copc_rss_kib,
               "laz_peak_rss_kib": $target_laz_rss_kib, "laz_batch_peak_rss_kib": $target_batch_rss_kib,
               "laz_batch_extra_threads": $target_batch_extra_threads, "preview_ratio": $target_preview_ratio,
               "small_frames_ratio": $target_small_frames_ratio,
               "motion_moving_flagged_pct": $target_motion_moving, "motion_static_flagged_pct": $target_motion_static,
               "moving_drop_ratio": $target_moving_ratio, "moving_drop_peak_rss_kib": $target_moving_rss_kib },
  "targets_met": $( [ "$ratio_ok$las14_ok$encode_ok$rss_ok$laz_ok$copc_ok$preview_ok$small_ok$motion_ok$moving_ok" = 1111111111 ] && echo true || echo false )
}
EOF

# "was X" beside a figure when the previous run has it: KEY FORMAT [DIVISOR].
previous() {
  [ -f "$prev" ] || return 0
  local value
  value=$(awk -v k="\"$1\":" '$1 == k { gsub(/,/, "", $2); print $2; exit }' "$prev")
  [ -n "$value" ] && [ "$value" != null ] &&
    awk -v v="$value" -v f="$2" -v d="${3:-1}" 'BEGIN { printf "  (was " f ")", v / d }'
  return 0
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
rss_text() { if [ -n "$gnu_time" ]; then mib "$1"; else echo "n/a (install the package 'time')"; fi; }

echo
printf 'KdrToLas benchmark: %d points, %d MB recording, %d rounds, warm page cache\n' \
  "$converted_points" $((source_bytes / 1000000)) "$rounds"
printf '  %-34s %9.3f s  %7.1f M points/s  peak RSS %s%s\n' "conversion (kdrtolas-cli), median" \
  "$conversion_median" "$(awk -v p="$conversion_pps" 'BEGIN { print p / 1e6 }')" "$(rss_text "$conversion_rss")" \
  "$(previous conversion_seconds '%.3f s')"
printf '  %-34s %9.3f s  %7.1f M points/s  peak RSS %s%s\n' "I/O floor (kdr-io-floor), median" \
  "$floor_median" "$(awk -v p="$converted_points" -v s="$floor_median" 'BEGIN { print p / s / 1e6 }')" \
  "$(rss_text "$floor_rss")" "$(previous floor_seconds '%.3f s')"
printf '  %-34s %9.3f    target <= %s: %s%s\n' "ratio conversion/floor, median" "$ratio_median" \
  "$target_ratio" "$(verdict "$ratio_ok")" "$(previous ratio '%.3f')"
printf '  %-34s %9.3f s  %7.1f M points/s  peak RSS %s%s\n' "LAS 1.4 conversion, median" \
  "$las14_median" "$(awk -v p="$converted_points" -v s="$las14_median" 'BEGIN { print p / s / 1e6 }')" \
  "$(rss_text "$las14_rss")" "$(previous las14_seconds '%.3f s')"
printf '  %-34s %9.3f s  %7.1f M points/s  peak RSS %s%s\n' "I/O floor of 36-byte records" \
  "$las14_floor_median" "$(awk -v p="$converted_points" -v s="$las14_floor_median" 'BEGIN { print p / s / 1e6 }')" \
  "$(rss_text "$las14_floor_rss")" "$(previous las14_floor_seconds '%.3f s')"
printf '  %-34s %9.3f    target <= %s: %s%s\n' "ratio LAS 1.4/its floor, median" "$las14_ratio" \
  "$target_las14_ratio" "$(verdict "$las14_ok")" "$(previous las14_ratio '%.3f')"
if [ -n "$encode_pps" ]; then
  printf '  %-34s %7.1f M points/s, one core  target >= %d M: %s%s\n' "in-memory encode (bench-encode)" \
    "$(awk -v p="$encode_pps" 'BEGIN { print p / 1e6 }')" $((target_encode / 1000000)) "$(verdict "$encode_ok")" \
    "$(previous encode_points_per_second '%.1f M' 1000000)"
else
  printf '  %-34s not built (Google Benchmark missing: tools/install-deps.sh bench)\n' "in-memory encode"
fi
printf '  %-34s %9.3f s  peak RSS %s  target <= %d MiB: %s%s\n' \
  "one frame, $((big_packets / 10000)) M points, to /dev/null" "$big_s" "$(rss_text "$big_rss")" \
  $((target_rss_kib / 1024)) "$(verdict "$rss_ok")" "$(previous big_frame_peak_rss_kib '%.1f MiB' 1024)"
printf '  %-34s %9.3f s  %7.1f M points/s  peak RSS %s  target <= %d MiB: %s%s\n' "LAZ conversion (kdrtolas-cli), median" \
  "$laz_median" "$(awk -v p="$converted_points" -v s="$laz_median" 'BEGIN { print p / s / 1e6 }')" \
  "$(rss_text "$laz_rss")" $((target_laz_rss_kib / 1024)) "$(verdict "$laz_rss_ok")" "$(previous laz_seconds '%.3f s')"
printf '  %-34s %9.3f s  %7.1f M points/s  peak RSS %s%s\n' "LAS conversion, same rounds, median" \
  "$las_median" "$(awk -v p="$converted_points" -v s="$las_median" 'BEGIN { print p / s / 1e6 }')" \
  "$(rss_text "$las_rss")" "$(previous las_seconds '%.3f s')"
printf '  %-34s %9.3f    target <= %s on %d cores: %s%s\n' "ratio LAZ/LAS time, median" "$laz_ratio" \
  "$target_laz_ratio" "$(nproc)" "$(verdict "$laz_ratio_ok")" "$(previous laz_las_ratio '%.3f')"
printf '  %-34s %9.4f    (%d of %d bytes)\n' "size LAZ/LAS" "$laz_size_ratio" "$laz_bytes" "$las_bytes"
printf '  %-34s %9.3f s  peak RSS %s%s\n' "LAZ 1.4 conversion, median" "$laz14_median" "$(rss_text "$laz14_rss")" \
  "$(previous laz14_seconds '%.3f s')"
printf '  %-34s %9.3f    target <= %s on %d cores: %s%s\n' "ratio LAZ 1.4/LAS 1.2 time, median" "$laz14_ratio" \
  "$target_laz14_ratio" "$(nproc)" "$(verdict "$laz14_ratio_ok")" "$(previous laz14_las_ratio '%.3f')"
printf '  %-34s %9.3f s  %7.1f M points/s  target >= %d M on %d cores; peak RSS %s  target <= %d MiB: %s%s\n' \
  "COPC conversion, median" "$copc_median" "$(awk -v p="$copc_pps" 'BEGIN { print p / 1e6 }')" \
  $((target_copc_pps / 1000000)) "$(nproc)" "$(rss_text "$copc_rss")" $((target_copc_rss_kib / 1024)) \
  "$(verdict "$copc_ok")" "$(previous copc_seconds '%.3f s')"
printf '  %-34s %9.3f    (LAZ 1.4 %.3f s, same rounds)%s\n' "ratio COPC/LAZ 1.4 time, median" "$copc_ratio" \
  "$copc_laz14_median" "$(previous copc_laz14_ratio '%.3f')"
if [ "$copc_big" != null ]; then
  printf '  %-34s %9.3f s  %7.1f M points/s  peak RSS %s  temporary files %.2f GB at most\n' \
    "COPC of $((copc_big / 1000000)) M points, on disk" "$copc_big_seconds" \
    "$(awk -v p="$copc_big" -v s="$copc_big_seconds" 'BEGIN { print p / s / 1e6 }')" "$(rss_text "$copc_big_rss")" \
    "$(awk -v b="$copc_big_temporary" 'BEGIN { print b / 1e9 }')"
fi
printf '  %-34s %7.1f M points/s, one core, %s  target >= %.1f M on x86-64-v3: %s%s\n' \
  "LAZ compression (kdr-laz-compress)" "$(awk -v p="$laz_compress_pps" 'BEGIN { print p / 1e6 }')" "$laz_compress_path" \
  "$(awk -v t="$target_laz_compress" 'BEGIN { print t / 1e6 }')" \
  "$(verdict "$laz_compress_ok")" "$(previous laz_compress_points_per_second '%.1f M' 1000000)"
printf '  %-34s %7.1f M points/s, one core%s\n' "the same on plain x86-64" \
  "$(awk -v p="$laz_plain_pps" 'BEGIN { print p / 1e6 }')" "$(previous laz_compress_plain_points_per_second '%.1f M' 1000000)"
printf '  %-34s %7.1f M points/s, one core  chunks %.4f of LAZ 1.2%s\n' "LAZ 1.4 compression (format 7)" \
  "$(awk -v p="$laz14_compress_pps" 'BEGIN { print p / 1e6 }')" "$laz14_size_ratio" \
  "$(previous laz14_compress_points_per_second '%.1f M' 1000000)"
printf '  %-34s %9.3f s  peak RSS %s  target <= %d MiB; %d threads  target <= %d + %d: %s%s\n' \
  "LAZ batch, 4 x $((batch_points / 1000000)) M points, -j 4" "$batch_median" "$(rss_text "$batch_rss")" \
  $((target_batch_rss_kib / 1024)) "$batch_threads" "$(nproc)" "$target_batch_extra_threads" "$(verdict "$batch_ok")" \
  "$(previous laz_batch_peak_rss_kib '%.1f MiB' 1024)"
printf '  %-34s %9.3f s  peak RSS %s%s\n' "LAS with --preview, median" "$preview_median" \
  "$(rss_text "$preview_rss")" "$(previous preview_seconds '%.3f s')"
printf '  %-34s %9.3f s  peak RSS %s%s\n' "LAS without, same rounds, median" "$plain_median" \
  "$(rss_text "$plain_rss")" "$(previous without_preview_seconds '%.3f s')"
printf '  %-34s %9.3f    target <= %s: %s%s\n' "ratio with/without --preview" "$preview_ratio" \
  "$target_preview_ratio" "$(verdict "$preview_ok")" "$(previous preview_ratio '%.3f')"
printf '  %-34s %9.3f s  peak RSS %s%s\n' "$small_frames one-packet frames, median" "$small_median" \
  "$(rss_text "$small_rss")" "$(previous small_frames_seconds '%.3f s')"
printf '  %-34s %9.3f s%s\n' "same points, frames of 100 packets" "$hundred_median" \
  "$(previous hundred_packet_frames_seconds '%.3f s')"
printf '  %-34s %9.3f    target <= %s: %s%s\n' "ratio small/100-packet frames" "$small_ratio" \
  "$target_small_frames_ratio" "$(verdict "$small_ok")" "$(previous small_frames_ratio '%.3f')"
printf '  %-34s %7.3f %% of walkers, %.4f %% of the room  targets >= %s %%, <= %s %%: %s%s\n' \
  "motion model, 3 walkers flagged" "$motion_moving" "$motion_static" "$target_motion_moving" "$target_motion_static" \
  "$(verdict "$motion_ok")" "$(previous motion_moving_flagged_pct '%.3f %%')"
printf '  %-34s %7.2f ns per point (study %s, mark %s), one core%s\n' "motion model, in memory" "$motion_ns" \
  "$motion_study_ns" "$motion_mark_ns" "$(previous motion_ns_per_point '%.2f ns')"
printf '  %-34s %s\n' "motion model, parameters" "$motion_parameters"
printf '  %-34s %9.3f s  peak RSS %s  (%d points left out)%s\n' "--moving drop, median" "$moving_median" \
  "$(rss_text "$moving_rss")" "$moving_dropped" "$(previous moving_drop_seconds '%.3f s')"
printf '  %-34s %9.3f s  peak RSS %s%s\n' "plain conversion, same rounds" "$moving_plain_median" \
  "$(rss_text "$moving_plain_rss")" "$(previous moving_plain_seconds '%.3f s')"
printf '  %-34s %9.3f    target <= %s, peak RSS <= %d MiB: %s%s\n' "ratio --moving drop/plain" "$moving_ratio" \
  "$target_moving_ratio" $((target_moving_rss_kib / 1024)) "$(verdict "$moving_ok")" "$(previous moving_drop_ratio '%.3f')"
echo "  written to $json"

if [ "$strict" = 1 ] && [ "$ratio_ok$las14_ok$encode_ok$rss_ok$laz_ok$copc_ok$preview_ok$small_ok$motion_ok$moving_ok" != 1111111111 ]; then
  exit 1
fi
exit 0
