#!/usr/bin/env bash
# The cluster script on a real one-node Slurm cluster: slurmctld, slurmd and
# munged from Debian's packages, started here with a configuration, key,
# state and spool in a temporary folder, inside a network namespace of their
# own (loopback only), and stopped at the end by the process ids started.
#   tests/slurm/cluster-test.sh BUILD_DIR
# Exit 77 (skipped) when Slurm, munge or namespaces are not to be had.
set -euo pipefail

build="$(cd "${1:?usage: cluster-test.sh BUILD_DIR}" && pwd)"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
skip() { echo "SKIPPED: $*"; exit 77; }

for tool in slurmctld slurmd munged sbatch scontrol sinfo unshare ip ffmpeg; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs slurm-wlm and munge)"
done
[ "$(id -u)" = 0 ] || skip "the daemons and the network namespace need root"

# Into a network namespace of our own: the daemons' ports listen on every
# interface, and here there is only loopback.
if [ -z "${HALVORY_IN_NAMESPACE:-}" ]; then
  HALVORY_IN_NAMESPACE=1 exec unshare -n bash "$0" "$@" || skip "cannot make a network namespace"
fi
ip link set lo up

tmp="$(mktemp -d /tmp/halvory-slurm-test.XXXXXX)"
pids=()
stop() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if ((status != 0)) && [ -d "$tmp" ]; then
    for log in "$tmp"/*.log; do echo "== $log"; tail -n 20 "$log"; done
  fi
  rm -rf "$tmp"
  exit "$status"
}
trap stop EXIT

mkdir -p "$tmp/state" "$tmp/spool" "$tmp/munge"
chmod 711 "$tmp/munge"  # the socket is reached through it; the key is not readable
dd if=/dev/urandom of="$tmp/munge/key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge/key"
host="$(hostname -s)"
cat >"$tmp/slurm.conf" <<CONF
ClusterName=halvorytest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=6817
SlurmdPort=6818
AuthType=auth/munge
AuthInfo=socket=$tmp/munge/socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerParameters=batch_sched_delay=0
CommunicationParameters=EnableIPv6
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
# Small, so that four chunks go in two arrays.
MaxArraySize=3
MinJobAge=600
NodeName=halvorynode NodeAddr=127.0.0.1 CPUs=2 RealMemory=1000 State=UNKNOWN
PartitionName=test Nodes=halvorynode Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$tmp/slurm.conf"

munged -F -f --key-file="$tmp/munge/key" --socket="$tmp/munge/socket" --pid-file="$tmp/munge/pid" \
  --seed-file="$tmp/munge/seed" --log-file="$tmp/munged.log" 2>"$tmp/munged.out.log" &
pids+=($!)
for _ in $(seq 50); do [ -S "$tmp/munge/socket" ] && break; sleep 0.1; done
slurmctld -D -f "$SLURM_CONF" >"$tmp/slurmctld.out.log" 2>&1 &
pids+=($!)
slurmd -D -N halvorynode -f "$SLURM_CONF" >"$tmp/slurmd.out.log" 2>&1 &
pids+=($!)
cluster_up() {
  for _ in $(seq 100); do
    sinfo -h -o %t 2>/dev/null | grep -qx idle && break
    sleep 0.2
  done
  sinfo -h -o %t | grep -qx idle || { echo "the test cluster did not come up"; exit 1; }
}
cluster_up
echo "cluster up: $(sinfo -h -o '%P %D %t')"

# A clip with objects crossing the chunks' seams (as in the split render test),
# in a folder of its own whose files the cases below must leave as they are.
mkdir "$tmp/media"
cd "$tmp/media"
ffmpeg -nostdin -v error -f lavfi -i "color=c=0x141824:s=160x120:r=25:d=4" -f lavfi -i "color=c=0xFF6464:s=14x14:r=25:d=4" \
  -f lavfi -i "sine=f=440:d=4" -filter_complex \
  "[1]split=3[a][b][c];[0][a]overlay=x='-20+t*45':y=30[v1];[v1][b]overlay=x=100:y='130-t*35'[v2];[v2][c]overlay=x=40:y=85:enable='between(t,1.2,3)'[v]" \
  -map "[v]" -map 2 -c:v libx264 -g 12 -bf 2 -c:a aac clip.mkv
controls=(--set "Tracking Speed %=3")
"$build/halvory" render clip.mkv -o "$tmp/one.mkv" --codec ffv1 -q "${controls[@]}"
frames() { ffmpeg -nostdin -v error -i "$1" -map 0 -f framemd5 -; }
frames "$tmp/one.mkv" >"$tmp/one.md5"
slurm() { bash "$repo/scripts/halvory-slurm" --halvory "$build/halvory" "$@"; }
ran_nothing() {
  [ -z "$(find "$tmp" -name 'ran-*' -print -quit)" ] || { echo "a file name's shell text was run"; exit 1; }
}

# Names as someone handing over footage may make them: shell text after a
# newline, Slurm's %-patterns, a byte that is not UTF-8, a closing newline
# (beside a decoy named without it). Eight chunks go in three arrays of
# detections and three of renders. The first run's detection of chunk 3 is
# killed with its job, as a failing node would; the association runs with
# the input moved away, so it reads no video.
odd=$'odd\n$(touch ran-1);`touch ran-2`;touch ran-3 %j %a \xff.mkv\n'
cp clip.mkv "$odd"
cp "$tmp/one.mkv" "${odd%$'\n'}"
out=$'farm %j%a%%\n;touch ran-4.mkv'
work="$out.halvory-work"
echo "== eight chunks and a join, from and to odd names; a detection killed, then the run again"
cat >"$tmp/killing-halvory" <<KILLING
#!/usr/bin/env bash
if [ "\$1" = detect ] && [[ " \$* " == *" 3/8 "* ]] && [ ! -e $(printf %q "$tmp/killed") ]; then
  touch $(printf %q "$tmp/killed")
  echo "detecting chunk 3 when the node went down"
  kill -KILL \$PPID \$\$
fi
if [ "\$1" = track ]; then
  mv -- $(printf %q "$tmp/media/$odd") $(printf %q "$tmp/media/away.mkv")
  $(printf %q "$build/halvory") "\$@"; status=\$?
  mv -- $(printf %q "$tmp/media/away.mkv") $(printf %q "$tmp/media/$odd")
  exit \$status
fi
exec $(printf %q "$build/halvory") "\$@"
KILLING
chmod +x "$tmp/killing-halvory"
set +e
bash "$repo/scripts/halvory-slurm" "$odd" -o "$out" --chunks 8 --every 10 --halvory "$tmp/killing-halvory" \
  "${controls[@]}" 2>"$tmp/killed.txt"
status=$?
set -e
cat "$tmp/killed.txt"
[ "$status" = 1 ] || { echo "a killed detection gave exit status $status"; exit 1; }
grep -q "the detection of chunk 3 of 8 failed: detecting chunk 3 when the node went down" "$tmp/killed.txt" ||
  { echo "the failure does not name the detection of chunk 3"; exit 1; }
grep -q "1 of 8 detections failed" "$tmp/killed.txt" || { echo "chunks still running were counted as failed"; exit 1; }
detect_1=$(stat -c '%i %Y' "$work/detect-1.det")
bash "$repo/scripts/halvory-slurm" "$odd" -o "$out" --chunks 8 --every 10 --halvory "$tmp/killing-halvory" "${controls[@]}"
frames "$out" | cmp - "$tmp/one.md5" || { echo "the cluster's render differs from one render"; exit 1; }
[ "$(stat -c '%i %Y' "$work/detect-1.det")" = "$detect_1" ] || { echo "the re-run detected chunk 1 again"; exit 1; }
ls "$work"/part-{1,2,3,4,5,6,7,8}.mkv "$work"/chunk-{1,2,3,4,5,6,7,8}.log "$work"/detect-{1,2,3,4,5,6,7,8}.det >/dev/null
[ "$(stat -c %a "$work")" = 700 ] || { echo "the work folder's mode is $(stat -c %a "$work"), not 700"; exit 1; }
ran_nothing

echo "== a chunk that fails, then the run again (the controls from a preset named from here)"
echo '{"Tracking Speed %": 3}' >look.json
cat >"$tmp/flaky-halvory" <<FLAKY
#!/usr/bin/env bash
[ "\$1" != render ] || for arg; do [ "\$arg" != 3/4 ] || { echo "chunk 3 cannot be rendered here" >&2; exit 1; }; done
exec $(printf %q "$build/halvory") "\$@"
FLAKY
chmod +x "$tmp/flaky-halvory"
set +e
bash "$repo/scripts/halvory-slurm" clip.mkv -o again.mkv --chunks 4 --halvory "$tmp/flaky-halvory" --preset look.json 2>"$tmp/failed.txt"
status=$?
set -e
cat "$tmp/failed.txt"
[ "$status" = 1 ] || { echo "a failed chunk gave exit status $status"; exit 1; }
grep -q "chunk 3 of 4 failed: chunk 3 cannot be rendered here" "$tmp/failed.txt" || { echo "the failure does not name chunk 3"; exit 1; }
[ ! -e again.mkv ] || { echo "a failed run left an output"; exit 1; }
part_1=$(stat -c '%i %Y' again.mkv.halvory-work/part-1.mkv)
# A part put in place of chunk 2's by anything but its job is not taken.
cp again.mkv.halvory-work/part-4.mkv again.mkv.halvory-work/part-2.mkv.new
mv again.mkv.halvory-work/part-2.mkv.new again.mkv.halvory-work/part-2.mkv
slurm clip.mkv -o again.mkv --chunks 4 --preset look.json
frames again.mkv | cmp - "$tmp/one.md5" || { echo "the re-run's render differs from one render"; exit 1; }
[ "$(stat -c '%i %Y' again.mkv.halvory-work/part-1.mkv)" = "$part_1" ] ||
  { echo "the re-run rendered chunk 1 again"; exit 1; }

echo "== hostile command lines, each refused in one line before anything is submitted"
ln clip.mkv hard.mkv
mkfifo fifo.mkv
echo "not to be written" >victim.txt
ln -s victim.txt link.mkv
mkdir not-ours.work
# name | exit status | the message (a regex) | arguments | what is planted first
cases=(
  "output is the input|1|the output .*clip.mkv is the input: give another name|clip.mkv -o clip.mkv"
  "output is the input by another name|1|the output .*hard.mkv is the input: give another name|clip.mkv -o hard.mkv"
  "output is a FIFO|1|fifo.mkv exists and is not a regular file|clip.mkv -o fifo.mkv"
  "output is a device|1|/dev/null exists and is not a regular file|clip.mkv -o /dev/null"
  "output is a link|1|link.mkv is a link: give the file it points to|clip.mkv -o link.mkv"
  "work folder not made here|1|not-ours.work was not made by halvory-slurm|clip.mkv -o new.mkv --work not-ours.work"
  "work folder a link|1|exists and is not a folder \(or is a link\)|clip.mkv -o new.mkv --work link.mkv"
  "link planted in the work folder|1|holds a link, chunk-9.log, which nothing here follows|clip.mkv -o again.mkv|ln -s ../victim.txt again.mkv.halvory-work/chunk-9.log"
  "re-run with other controls|1|holds parts made with another input, chunk count, controls or render options|clip.mkv -o again.mkv --set Tracking\ Speed\ %=4"
  "re-run with another chunk count|1|holds parts made with another input, chunk count|clip.mkv -o again.mkv --chunks 5"
  "input named like an option|2|unknown option -clip.mkv \(a file name starting with - is given as ./NAME\)|-clip.mkv -o new.mkv"
  "more chunks than the cluster holds jobs|1|--chunks 5000 needs 10002 jobs and this cluster holds at most 10000 \(MaxJobCount\)|clip.mkv -o new.mkv --chunks 5000"
  "count out of range|2|--chunks takes a count from 1 to 999999999, not \"1e9\"|clip.mkv -o new.mkv --chunks 1e9"
)
snapshot() { find . -mindepth 1 -printf '%y %m %p -> %l\0' | sort -z; find . -type f -exec sha256sum -z -- {} + | sort -z; }
for row in "${cases[@]}"; do
  IFS='|' read -r name expected message arguments plant <<<"$row"
  [ -z "$plant" ] || eval "$plant"
  snapshot >"$tmp/before"
  read -a args <<<"$arguments"  # a backslash keeps a space in a word
  [[ " $arguments " == *" --chunks "* ]] || args+=(--chunks 4)
  [[ " $arguments " == *" --set "* ]] || args+=("${controls[@]}")
  jobs_before=$(squeue -h | wc -l)
  set +e
  slurm "${args[@]}" 2>"$tmp/message" >/dev/null
  status=$?
  set -e
  snapshot | cmp -s - "$tmp/before" || { echo "$name: the files changed"; exit 1; }
  [ "$status" = "$expected" ] || { echo "$name: exit status $status, not $expected"; exit 1; }
  [ "$(wc -l <"$tmp/message")" = 1 ] && grep -Eq "^halvory-slurm: .*$message" "$tmp/message" ||
    { echo "$name: the message is not the one line expected:"; cat "$tmp/message"; exit 1; }
  [ "$(squeue -h | wc -l)" = "$jobs_before" ] || { echo "$name: jobs were submitted"; exit 1; }
  [ -c /dev/null ] || { echo "$name: /dev/null is no longer a device"; exit 1; }
  [ -z "$plant" ] || rm -f again.mkv.halvory-work/chunk-9.log
  echo "$name: $(cat "$tmp/message")"
done
[ "$(cat victim.txt)" = "not to be written" ] || { echo "a planted link was followed"; exit 1; }
ran_nothing

echo "== 100,000 chunks submitted held, then cancelled: the time is printed, not judged"
sed -i 's/^MaxArraySize=.*/MaxArraySize=1001\nMaxJobCount=250000/' "$SLURM_CONF"
# Slurm takes a new MaxArraySize only when slurmctld starts again.
kill "${pids[1]}"; wait "${pids[1]}" 2>/dev/null || true
slurmctld -D -f "$SLURM_CONF" >>"$tmp/slurmctld.out.log" 2>&1 &
pids[1]=$!
cluster_up
started=$SECONDS
submitted=$(slurm clip.mkv -o many.mkv --chunks 100000 --no-wait --sbatch --hold "${controls[@]}")
took=$((SECONDS - started))
read -ra ids <<<"$(echo "${submitted%%;*}" | tr -c '0-9' ' ')"  # "submitted: detections N..., track N, chunks N N..., join N; logs in ..."
scancel "${ids[@]}"
echo "submitted in ${took} s: ${#ids[@]} jobs"
# 100 arrays of up to 1001 detections, the association, 100 arrays of chunk renders, the join.
[ "${#ids[@]}" = 202 ] || { echo "100,000 chunks went in ${#ids[@]} jobs, not 202: $submitted"; exit 1; }

# Every job has ended: nothing of the test runs on.
[ -z "$(squeue -h)" ] || { echo "jobs left: $(squeue -h)"; exit 1; }
echo "slurm cluster test: passed"
