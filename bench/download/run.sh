#!/usr/bin/env bash
# Download benchmark: the launcher's engine (qlrun start_download) against curl and aria2c, on the same
# releases served by nginx over HTTPS on 127.0.0.1. Not a test; prints medians and ratios for
# bench/README.md and exits non-zero as soon as any timed run did not deliver every file intact.
#
#   bench/download/run.sh [WORK_DIR]        RUNS=5 RELEASES="A B" PORT=18443
#   TOOLS="qlrun-bundle qlrun-one-ca base-bundle base-one-ca" BASE_QLRUN=... RELEASES=A bench/download/run.sh
#
# Release A: 1 GiB in 1,000 files of mixed sizes; release B: one 1 GiB file.
# - A run counts only when the tool exited 0, (qlrun) its outcome event is download-complete, and
#   every downloaded file's SHA-256 matches the manifest. Anything else stops the benchmark.
# - The served files are read before every run, so every tool starts from a warm page cache.
# - Runs are interleaved (one of each tool per round) so load from other work spreads evenly.
# - aria2c runs twice: write only, and with the manifest's SHA-256 checked (--check-integrity).
# - qlrun-bundle trusts the system's CA bundle (found where Debian keeps it) beside --ca-file;
#   qlrun-one-ca trusts only the server's certificate (SSL_CERT_FILE); base-* run BASE_QLRUN the same way.
# Wall time, CPU time (user + system) and peak RSS come from GNU time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/ql-download-bench}
build=${BUILD_DIR:-$root/build/bench}
port=${PORT:-18443}
runs=${RUNS:-5}
# aria2c is several times slower than the others; it runs in the first ARIA_RUNS rounds only.
aria_runs=${ARIA_RUNS:-1}
releases=${RELEASES:-A B}
# Another build of qlrun to compare with (the base-* tools).
base_qlrun=${BASE_QLRUN:-}

die() { echo "FAILED: $*" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_BENCH=ON -DQL_BUILD_TESTS=OFF \
  -DQL_BUILD_UI=OFF >/dev/null
cmake --build "$build" --target qlrun make-release >/dev/null
qlrun=$build/tools/qlrun/qlrun
make_release=$build/tools/make-release/make-release

mkdir -p "$work"
make_source() { # name, then "count size" pairs
  local name=$1; shift
  local src=$work/src-$name
  [[ -f $src.complete ]] && return
  rm -rf "$src"; mkdir -p "$src"
  python3 - "$src" "$@" <<'PY'
import os, sys
src = sys.argv[1]
pairs = sys.argv[2:]
n = 0
for count, size in zip(pairs[::2], pairs[1::2]):
    for _ in range(int(count)):
        d = os.path.join(src, f"dir{n % 10}", f"sub{n % 7}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"file{n}.pak"), "wb") as f:
            left = int(size)
            while left:
                chunk = min(left, 1 << 20)
                f.write(os.urandom(chunk))
                left -= chunk
        n += 1
PY
  touch "$src.complete"
}
# A: one 256 MiB file and 999 files averaging ~787 KiB (1 GiB in all). B: one 1 GiB file.
make_source A 1 268435456 999 805891
make_source B 1 1073741824
for r in $releases; do
  if [[ ! -f $work/release-$r/linux/manifest.json || $work/src-$r.complete -nt $work/release-$r/linux/manifest.json ]]; then
    rm -rf "$work/release-$r"
    "$make_release" --link --version 1.0.0 "$work/src-$r" "$work/release-$r/linux" >/dev/null
  fi
done

# nginx with its own configuration and a self-signed certificate, in the foreground of a child
# process so it cannot outlive the script.
certs=$work/certs
if [[ ! -f $certs/server.pem ]]; then
  mkdir -p "$certs"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$certs/server.key" -out "$certs/server.pem" 2>/dev/null
fi
ngx=$work/nginx
mkdir -p "$ngx/logs"
cat > "$ngx/nginx.conf" <<CONF
daemon off;
worker_processes 4;
pid $ngx/nginx.pid;
error_log $ngx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $certs/server.pem;
    ssl_certificate_key $certs/server.key;
    location /A/ { alias $work/release-A/; }
    location /B/ { alias $work/release-B/; }
  }
}
CONF
nginx -c "$ngx/nginx.conf" -p "$ngx" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null || true; wait $nginx_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  curl -s -o /dev/null --cacert "$certs/server.pem" "https://127.0.0.1:$port/" && break
  sleep 0.1
done

warm() { # reads every served file of release $1 into the page cache
  find "$work/release-$1/linux/data" -type f -print0 | xargs -0 cat > /dev/null
}

# Every file of the manifest present under $2 with its size and SHA-256.
check_files() { # release, folder
  python3 - "$work/release-$1/linux/manifest.json" "$2" <<'PY' || die "$1: downloaded files do not match the manifest ($2)"
import hashlib, json, os, sys
manifest, folder = sys.argv[1:]
bad = 0
for f in json.load(open(manifest))["files"]:
    p = os.path.join(folder, f["path"])
    try:
        h = hashlib.sha256()
        with open(p, "rb") as fh:
            while chunk := fh.read(1 << 20):
                h.update(chunk)
        if h.hexdigest() != f["sha256"].lower():
            bad += 1
    except OSError:
        bad += 1
if bad:
    print(f"{bad} file(s) missing or wrong", file=sys.stderr)
    sys.exit(1)
PY
}

results=$work/results.txt
: > "$results"
timed() { # release, tool, command...: runs it under GNU time; records "release tool seconds peak_kib cpu_s"
  local r=$1 tool=$2; shift 2
  local status=0
  /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" > "$work/out.log" 2> "$work/err.log" || status=$?
  [[ $status == 0 ]] || { tail -n 5 "$work/err.log" >&2; die "$r $tool exited with status $status"; }
  echo "$r $tool $(tail -n 1 "$work/time.txt" | awk '{printf "%s %s %.2f", $1, $2, $3 + $4}')" | tee -a "$results"
}

run_tool() { # release, tool
  local r=$1 tool=$2 base=https://127.0.0.1:$port/$1
  local out=$work/out
  rm -rf "$out"; mkdir -p "$out"
  warm "$r"
  case $tool in
    qlrun | qlrun-bundle | qlrun-one-ca | base-bundle | base-one-ca)
      local binary=$qlrun trust=()
      [[ $tool == base-* ]] && binary=$base_qlrun
      case $tool in
        *-bundle) trust=(-u SSL_CERT_FILE -u SSL_CERT_DIR) ;;
        *-one-ca) trust=(-u SSL_CERT_DIR SSL_CERT_FILE="$certs/server.pem") ;;
      esac
      timed "$r" "$tool" env "${trust[@]}" QUARVELIN_INSTALL_DIR="$out" HOME="$out/home" "$binary" \
        --base-url "$base" --ca-file "$certs/server.pem" --wait-for download-complete,download-error \
        --timeout 600 start_download "@$work/args-$r.json"
      grep -q '^event download-complete' "$work/out.log" \
        || { grep -m1 '^event download-error' "$work/out.log" >&2 || true; die "$r $tool: no download-complete"; }
      check_files "$r" "$out/Game/data" ;;
    aria2c | aria2c-sha)
      local input=$work/urls-$r.txt check=false
      [[ $tool == aria2c-sha ]] && input=$work/urls-sha-$r.txt check=true
      timed "$r" "$tool" aria2c -q -j12 -x1 --ca-certificate="$certs/server.pem" --check-integrity=$check \
        --allow-overwrite=true --auto-file-renaming=false --file-allocation=none -d "$out" -i "$input"
      check_files "$r" "$out" ;;
    curl-parallel)
      (cd "$out" && timed "$r" "$tool" curl -sS --fail --parallel --parallel-max 12 --create-dirs \
        --cacert "$certs/server.pem" -K "$work/curl-$r.cfg")
      check_files "$r" "$out" ;;
    curl-file)
      (cd "$out" && timed "$r" "$tool" curl -sS --fail --create-dirs --cacert "$certs/server.pem" -K "$work/curl-$r.cfg")
      check_files "$r" "$out" ;;
    curl-null)
      timed "$r" "$tool" curl -sS --fail --cacert "$certs/server.pem" -o /dev/null -w '%{size_download}\n' \
        "$(head -n 1 "$work/urls-$r.txt")"
      local want
      want=$(python3 -c 'import json,sys; print(sum(f["size"] for f in json.load(open(sys.argv[1]))["files"]))' \
        "$work/release-$r/linux/manifest.json")
      [[ $(cat "$work/out.log") == "$want" ]] || die "$r curl-null: received $(cat "$work/out.log") of $want bytes" ;;
  esac
  rm -rf "$out"
}

echo "load before: $(uptime)" | tee -a "$results"
for r in $releases; do
  base=https://127.0.0.1:$port/$r
  python3 - "$work/release-$r/linux/manifest.json" "$work" "$r" "$base" <<'PY'
import json, sys, urllib.parse
manifest, work, r, base = sys.argv[1:]
m = json.load(open(manifest))
json.dump({"files": m["files"], "manifestPaths": [f["path"] for f in m["files"]], "version": m["version"]},
          open(f"{work}/args-{r}.json", "w"))
with open(f"{work}/urls-{r}.txt", "w") as u, open(f"{work}/urls-sha-{r}.txt", "w") as us, \
     open(f"{work}/curl-{r}.cfg", "w") as c:
    for f in m["files"]:
        url = f"{base}/linux/data/" + "/".join(urllib.parse.quote(s) for s in f["path"].split("/"))
        u.write(f"{url}\n  out={f['path']}\n")
        us.write(f"{url}\n  out={f['path']}\n  checksum=sha-256={f['sha256']}\n")
        c.write(f'url = "{url}"\noutput = "{f["path"]}"\n')
PY
  if [[ -n ${TOOLS:-} ]]; then tools=$TOOLS
  elif [[ $r == B ]]; then tools="qlrun curl-file curl-null aria2c aria2c-sha"; else tools="qlrun curl-parallel aria2c aria2c-sha"; fi
  # Each round runs every tool once, starting with a different one each time.
  set -- $tools
  for i in $(seq "$runs"); do
    for _ in $(seq $(((i - 1) % $#))); do set -- "${@:2}" "$1"; done
    for tool in "$@"; do
      [[ $tool == aria2c* && $i -gt $aria_runs ]] && continue
      run_tool "$r" "$tool"
    done
    set -- $tools
  done
done
echo "load after: $(uptime)" | tee -a "$results"

# Medians per tool and the ratios the targets are stated in.
python3 - "$results" <<'PY'
import statistics, sys
times, rss, cpu = {}, {}, {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) != 5 or parts[0] not in ("A", "B"):
        continue
    key = (parts[0], parts[1])
    times.setdefault(key, []).append(float(parts[2]))
    rss.setdefault(key, []).append(int(parts[3]))
    cpu.setdefault(key, []).append(float(parts[4]))
med = statistics.median
print(f"{'release':8}{'tool':16}{'median s':>10}{'min s':>8}{'max s':>8}{'CPU s':>8}{'RSS MiB':>9}{'max RSS':>9}   runs (s)")
for key in sorted(times):
    t = times[key]
    print(f"{key[0]:8}{key[1]:16}{med(t):10.2f}{min(t):8.2f}{max(t):8.2f}{med(cpu[key]):8.2f}"
          f"{med(rss[key]) / 1024:9.1f}{max(rss[key]) / 1024:9.1f}   {' '.join(f'{x:.2f}' for x in t)}")
# The system's CA bundle against one trusted certificate, per build: medians of wall, CPU and peak RSS.
for build in ("qlrun", "base"):
    for r in ("A", "B"):
        a, b = (r, f"{build}-bundle"), (r, f"{build}-one-ca")
        if a in times and b in times:
            print(f"{r}: {build} bundle / one CA: wall {med(times[a]) / med(times[b]):.2f}x, "
                  f"CPU {med(cpu[a]) / med(cpu[b]):.2f}x, peak RSS {med(rss[a]) / med(rss[b]):.2f}x")
def ratio(r, a, b):
    if (r, a) in times and (r, b) in times:
        x = statistics.median(times[(r, a)]) / statistics.median(times[(r, b)])
        print(f"{r}: {a} / {b} time = {x:.2f}")
        return x
ratio("B", "qlrun", "curl-file")
x = ratio("B", "qlrun", "curl-null")
if x:
    print(f"B: qlrun throughput = {100 / x:.0f} % of curl -o /dev/null")
ratio("A", "qlrun", "curl-parallel")
ratio("A", "qlrun", "aria2c")
ratio("A", "qlrun", "aria2c-sha")
ratio("B", "qlrun", "aria2c-sha")
PY
