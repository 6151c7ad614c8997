#!/usr/bin/env bash
# many-machines.sh TOOL DEMOCLIP GUIDE: the guide's recipes for archives
# larger than one machine, run as the guide writes them (the code blocks are
# read from GUIDE), on a small archive with one file that is not audio.
#   GNU parallel over stand-in remote machines: ssh is replaced by a script
#   that runs the command in a directory of the host's own (PARALLEL_SSH),
#   so --transferfile, --return and --cleanup really move the files; one
#   job at a time on one machine, every job at once on one machine (where
#   one job's clean-up must not take another's folders), and two machines. Every output must equal `veltrane --output-dir` on the same
#   input, the bad file must fail alone (exit status 1 in the job log, its
#   name on standard error, parallel's status 1), the remote left empty; with
#   a broken preset every job must end with status 2 and the options check
#   must say so first.
#   The Slurm array script, run once per task with the variables Slurm sets
#   and a scancel that records its call: the tasks' outputs together equal
#   one `veltrane --output-dir` call, only the bad file's task exits 1 (and
#   succeeds when rerun alone after the fix), a task with no files exits 0,
#   and a broken preset exits 2 and cancels the array.
set -euo pipefail
tool=$(realpath "$1")
democlip=$(realpath "$2")
guide=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The guide's fenced code block that holds PATTERN.
guide_block() {
  awk -v want="$1" '
    /^```/ { if (inside) { if (index(block, want)) { printf "%s", block; found = 1; exit } inside = 0; block = "" }
             else inside = 1
             next }
    inside { block = block $0 "\n" }
    END { exit found ? 0 : 1 }' "$guide"
}
check_block=$(guide_block 'veltrane --settings warm.txt --list') || { echo "no options check in $guide" >&2; exit 1; }
parallel_block=$(guide_block 'parallel --sshloginfile hosts') || { echo "no parallel recipe in $guide" >&2; exit 1; }
slurm_block=$(guide_block '#SBATCH --array') || { echo "no Slurm script in $guide" >&2; exit 1; }

# The tool as the remote machines have it: on the PATH. parallel without its
# citation notice, in a home of its own.
mkdir -p "$work/bin" "$work/parallel-home"
ln -s "$tool" "$work/bin/veltrane"
touch "$work/parallel-home/will-cite"
export PARALLEL_HOME=$work/parallel-home
export PATH=$work/bin:$PATH

# The archive: FLAC files in directories (one name with a space), and one
# that is not audio.
archive=$work/archive
mkdir -p "$archive/live" "$archive/studio one" "$archive/bad"
"$democlip" "$work/clip.wav" >/dev/null 2>&1
sox -q "$work/clip.wav" "$archive/a.flac" trim 0 3
sox -q "$work/clip.wav" "$archive/live/b.flac" trim 2 3
sox -q "$work/clip.wav" -c 1 "$archive/studio one/c.flac" trim 4 3 remix 1
echo "not audio" >"$archive/bad/broken.flac"
(cd "$archive" && veltrane --set bass=40% --set eqLow=+3dB --set eqHigh=-1dB --set limit=2dB \
  --set reverbMix=10% --save-preset warm.txt)

# The reference: veltrane --output-dir on the same inputs, directory by directory.
(cd "$archive" && for d in . live "studio one"; do
  veltrane --settings warm.txt --output-dir "$work/ref/$d" "$d"/*.flac >/dev/null 2>&1
done)
reference=$(cd "$work/ref" && find . -type f | sort)
[ "$(echo "$reference" | wc -l)" = 3 ] || { echo "reference outputs: $reference" >&2; exit 1; }

# compare_outputs DIR WHAT: DIR holds exactly the reference files, bit for bit.
compare_outputs() {
  local got
  got=$(cd "$1" 2>/dev/null && find . -type f | sort)
  if [ "$got" != "$reference" ]; then
    fail "$2: outputs [$(echo $got)], expected [$(echo $reference)]"
    return
  fi
  while IFS= read -r f; do
    cmp -s "$work/ref/$f" "$1/$f" || fail "$2: $f differs from veltrane --output-dir's"
  done <<<"$reference"
}

# The stand-in for ssh: the options dropped, the host taken, the command run
# by a shell in the host's home directory, as ssh runs it. sshd gives the
# remote command the user's login shell in SHELL, and parallel's job wrapper
# on the remote runs each job with $SHELL, so the stand-in sets it the same
# way rather than pass on whatever the caller had (a CI runner may have none,
# and the jobs then "succeed" without running).
cat >"$work/bin/fake-ssh" <<'EOF'
#!/bin/bash
SHELL=$(getent passwd "$(id -un)" | cut -d: -f7)
export SHELL=${SHELL:-/bin/sh}
while [ $# -gt 0 ]; do
  case $1 in
    -[bcDEeFIiJLlmOoPpQRSWw]) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
host=$1
shift
[ "${1:-}" = -- ] && shift
mkdir -p "$FAKE_REMOTE_ROOT/$host"
cd "$FAKE_REMOTE_ROOT/$host" && HOME=$FAKE_REMOTE_ROOT/$host exec /bin/bash -c "$*"
EOF
chmod +x "$work/bin/fake-ssh"
export FAKE_REMOTE_ROOT=$work/remote

export PARALLEL_SSH=$work/bin/fake-ssh

# run_parallel NAME HOSTS: the recipe in a fresh copy of the archive.
run_parallel() {
  local name=$1 hosts=$2 dir=$work/run-$1 status=0
  cp -r "$archive" "$dir"
  printf '%s\n' "$hosts" >"$dir/hosts"
  (cd "$dir" && bash -c "$parallel_block") >"$dir.out" 2>"$dir.err" || status=$?
  echo "$status"
}

for hosts in 1/far 4/far 2/far,2/near; do
  name=$(echo "$hosts" | tr -c 'a-z0-9\n' _)
  status=$(run_parallel "$name" "${hosts//,/$'\n'}")
  dir=$work/run-$name
  what="parallel -S $hosts"
  before=$failures
  [ "$status" = 1 ] || fail "$what: parallel's exit status $status, expected 1 (one failed job)"
  compare_outputs "$dir/out" "$what"
  # The job log: four jobs, the bad file's alone failed, with the tool's 1.
  jobs=$(awk -F'\t' 'NR > 1' "$dir/veltrane.log" | wc -l)
  failed=$(awk -F'\t' 'NR > 1 && $7 != 0 {print $7 " " $9}' "$dir/veltrane.log")
  [ "$jobs" = 4 ] || fail "$what: $jobs jobs in the log, expected 4"
  [ "$failed" = "1 veltrane --settings warm.txt --threads 1 --output-dir out/bad bad/broken.flac" ] ||
    fail "$what: failed jobs in the log: '$failed'"
  grep -q 'bad/broken.flac' "$dir.err" || fail "$what: the tool's message about bad/broken.flac is not on standard error"
  # The files went through the remotes and nothing stayed there.
  for host in $(echo "$hosts" | tr ',' '\n' | sed 's|.*/||'); do
    [ -d "$work/remote/$host" ] || fail "$what: the stand-in remote $host was never used"
  done
  left=$(cd "$work/remote" 2>/dev/null && find . -mindepth 2 | sort)
  [ -z "$left" ] || fail "$what: --cleanup left on the remote: $(echo $left)"
  [ "$failures" != "$before" ] ||
    echo "$what: $jobs jobs, the bad file failed alone (status 1), outputs equal to veltrane --output-dir"
done

# The guide's rerun: the same command with --resume-failed, once the bad file
# is good, runs that job alone (on the "1/far" run's job log).
dir=$work/run-1_far
cp "$archive/a.flac" "$dir/bad/broken.flac"
status=0
(cd "$dir" && bash -c "${parallel_block/parallel /parallel --resume-failed }") >/dev/null 2>&1 || status=$?
rerun=$(awk -F'\t' 'NR > 5 {print $7 " " $9}' "$dir/veltrane.log")
[ "$status" = 0 ] && [ "$rerun" = "0 veltrane --settings warm.txt --threads 1 --output-dir out/bad bad/broken.flac" ] &&
  cmp -s "$work/ref/a.flac" "$dir/out/bad/broken.flac" ||
  fail "--resume-failed: status $status, jobs run again: '$rerun'"

# Bad options: the check says so, and every job ends with status 2.
broken=$work/run-broken
cp -r "$archive" "$broken"
echo "bass = 40 parsecs" >"$broken/warm.txt"
printf '1/far\n' >"$broken/hosts"
said=$(cd "$broken" && bash -c "$check_block" 2>/dev/null)
[ "$said" = "fix the options first" ] || fail "options check on a broken preset printed '$said'"
status=0
(cd "$broken" && bash -c "$parallel_block") >/dev/null 2>&1 || status=$?
statuses=$(awk -F'\t' 'NR > 1 {print $7}' "$broken/veltrane.log" | sort | uniq -c | awk '{print $1 "x" $2}')
[ "$status" = 4 ] && [ "$statuses" = "4x2" ] ||
  fail "broken preset: parallel's status $status, job statuses $statuses (expected 4 jobs, each 2)"
said=$(cd "$archive" && bash -c "$check_block" 2>&1)
[ -z "$said" ] || fail "options check on a good preset printed '$said'"

# Slurm: the array script, task by task.
cat >"$work/bin/scancel" <<'EOF'
#!/bin/bash
echo "$*" >>"$SCANCEL_LOG"
EOF
chmod +x "$work/bin/scancel"
export SCANCEL_LOG=$work/scancel.log
slurm=$work/slurm
cp -r "$archive" "$slurm"
printf '%s\n' "$slurm_block" >"$slurm/veltrane.sbatch"
(cd "$slurm" && find . -name '*.flac' -printf '%P\n' >files.txt)
mapfile -t good < <(grep -v broken "$slurm/files.txt")
(cd "$slurm" && veltrane --settings warm.txt --output-dir "$work/ref-flat" "${good[@]}" >/dev/null 2>&1)
# The array's size, as the script has it; four files, so most tasks have none.
tasks=$(sed -n 's/^n=\([0-9][0-9]*\)$/\1/p' "$slurm/veltrane.sbatch")
[ -n "$tasks" ] && [ "$tasks" -gt 4 ] || { echo "no array size n=... (above 4) in the guide's Slurm script" >&2; exit 1; }
run_task() {
  (cd "$slurm" && SLURM_ARRAY_TASK_ID=$1 SLURM_CPUS_PER_TASK=2 SLURM_ARRAY_JOB_ID=4242 bash veltrane.sbatch)
}
statuses=""
for ((i = 0; i < tasks; i++)); do
  s=0
  run_task "$i" >/dev/null 2>"$work/slurm-$i.err" || s=$?
  statuses+="$s"
done
broken_task=$(grep -n broken "$slurm/files.txt" | cut -d: -f1)
broken_task=$(((broken_task - 1) % tasks))
expected=""
for ((i = 0; i < tasks; i++)); do [ "$i" = "$broken_task" ] && expected+=1 || expected+=0; done
[ "$statuses" = "$expected" ] || fail "Slurm tasks' statuses $statuses, expected $expected"
grep -q broken.flac "$work/slurm-$broken_task.err" || fail "Slurm: the failing task's log does not name broken.flac"
[ ! -e "$SCANCEL_LOG" ] || fail "Slurm: scancel called on a run without bad options: $(cat "$SCANCEL_LOG")"
got=$(cd "$slurm/out" && find . -type f | sort)
want=$(cd "$work/ref-flat" && find . -type f | sort)
[ "$got" = "$want" ] && [ "$(echo "$want" | wc -l)" = 3 ] || fail "Slurm outputs [$(echo $got)], expected [$(echo $want)]"
while IFS= read -r f; do
  cmp -s "$work/ref-flat/$f" "$slurm/out/$f" || fail "Slurm: $f differs from veltrane --output-dir's"
done <<<"$want"
# The failed task rerun alone once its file is good: the same slice, done.
cp "$archive/a.flac" "$slurm/bad/broken.flac"
s=0
run_task "$broken_task" >/dev/null 2>&1 || s=$?
[ "$s" = 0 ] && cmp -s "$work/ref/a.flac" "$slurm/out/broken.flac" ||
  fail "Slurm: task $broken_task rerun after the fix: status $s, out/broken.flac $( [ -e "$slurm/out/broken.flac" ] && echo differs || echo missing)"
echo "bass = 40 parsecs" >"$slurm/warm.txt"
s=0
run_task 0 >/dev/null 2>&1 || s=$?
[ "$s" = 2 ] && [ "$(cat "$SCANCEL_LOG" 2>/dev/null)" = 4242 ] ||
  fail "Slurm with a broken preset: status $s, scancel '$(cat "$SCANCEL_LOG" 2>/dev/null)' (expected 2 and 4242)"
[ "$failures" != 0 ] || echo "Slurm: $tasks tasks, statuses $statuses, outputs equal to veltrane --output-dir; the failed task rerun alone after the fix; a broken preset exits 2 and cancels the array"

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
