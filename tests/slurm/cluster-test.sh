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
for _ in $(seq 100); do
  sinfo -h -o %t 2>/dev/null | grep -qx idle && break
  sleep 0.2
done
sinfo -h -o %t | grep -qx idle || { echo "the test cluster did not come up"; exit 1; }
echo "cluster up: $(sinfo -h -o '%P %D %t')"

# A clip with objects crossing the chunks' seams (as in the split render test).
cd "$tmp"
ffmpeg -nostdin -v error -f lavfi -i "color=c=0x141824:s=160x120:r=25:d=4" -f lavfi -i "color=c=0xFF6464:s=14x14:r=25:d=4" \
  -f lavfi -i "sine=f=440:d=4" -filter_complex \
  "[1]split=3[a][b][c];[0][a]overlay=x='-20+t*45':y=30[v1];[v1][b]overlay=x=100:y='130-t*35'[v2];[v2][c]overlay=x=40:y=85:enable='between(t,1.2,3)'[v]" \
  -map "[v]" -map 2 -c:v libx264 -g 12 -bf 2 -c:a aac clip.mkv
controls=(--set "Tracking Speed %=3")
"$build/halvory" render clip.mkv -o one.mkv --codec ffv1 -q "${controls[@]}"
frames() { ffmpeg -nostdin -v error -i "$1" -map 0 -f framemd5 -; }
frames one.mkv >one.md5

echo "== four chunks and a join"
bash "$repo/scripts/halvory-slurm" clip.mkv -o farm.mkv --chunks 4 --every 10 --halvory "$build/halvory" "${controls[@]}"
frames farm.mkv | cmp - one.md5 || { echo "the cluster's render differs from one render"; exit 1; }
ls farm.mkv.halvory-work/part-{1,2,3,4}.mkv >/dev/null

echo "== a chunk that fails, then the run again"
mkdir -p again.mkv.halvory-work/part-3.mkv  # a folder where chunk 3 writes: it cannot
set +e
bash "$repo/scripts/halvory-slurm" clip.mkv -o again.mkv --chunks 4 --halvory "$build/halvory" "${controls[@]}" 2>failed.txt
status=$?
set -e
cat failed.txt
[ "$status" = 1 ] || { echo "a failed chunk gave exit status $status"; exit 1; }
grep -q "chunk 3 of 4 failed" failed.txt || { echo "the failure does not name chunk 3"; exit 1; }
[ ! -e again.mkv ] || { echo "a failed run left an output"; exit 1; }
rmdir again.mkv.halvory-work/part-3.mkv
touch -d '2000-01-01' again.mkv.halvory-work/part-1.mkv
bash "$repo/scripts/halvory-slurm" clip.mkv -o again.mkv --chunks 4 --halvory "$build/halvory" "${controls[@]}"
frames again.mkv | cmp - one.md5 || { echo "the re-run's render differs from one render"; exit 1; }
[ "$(stat -c %Y again.mkv.halvory-work/part-1.mkv)" = "$(date -d '2000-01-01' +%s)" ] ||
  { echo "the re-run rendered chunk 1 again"; exit 1; }

# Every job has ended: nothing of the test runs on.
[ -z "$(squeue -h)" ] || { echo "jobs left: $(squeue -h)"; exit 1; }
echo "slurm cluster test: passed"
