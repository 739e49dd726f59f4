#!/usr/bin/env bash
# Peak memory of the manifest reader: qlrun check_updates on large manifest.json documents and
# qlrun start_download with a long `files` argument, this tree's qlrun against another build's
# (BASE_QLRUN, e.g. main), interleaved. Not a test; prints medians for bench/README.md and exits
# non-zero as soon as a run did not do its work.
#
#   BASE_QLRUN=/path/to/qlrun bench/manifest/run.sh [WORK_DIR]      RUNS=3 CASES="Z ZG R S SA K P M U D W"
#                                                                    BEFORE_ONCE="Z ZG"
#
# Cases (served by nginx over HTTPS on 127.0.0.1, own configuration, foreground child of the script):
# - Z:  check_updates, manifest.json {"x":[0,0,...]} of just under 64 MiB (the reader's cap).
#       The work is done when the answer is the JSON error "missing field `version`" at the last byte.
# - ZG: the same document, served gzip-compressed (nginx gzip_static; the access log must show the
#       compressed size went out).
# - R:  check_updates, a manifest of 440,000 entries (about 53 MiB) into an empty installation: the
#       answer must be ok with every entry to download.
# - S:  start_download of a release of 100,000 files of 16 bytes (the page's arguments: files,
#       manifestPaths, version): download-complete, and every file present with its SHA-256.
# - SA: the same arguments into an installation folder that cannot be written (/proc/1): the command
#       decodes its arguments, then refuses with INSTALL_NOT_WRITABLE before any download, so the
#       figure is the cost of the arguments alone.
# - K:  check_updates, 64 MiB of one key repeated ({"version":"1.0.0","version":"1.0.0",...}): the
#       JSON error "duplicate field `version`" at line 1 column 28.
# - P:  check_updates, one entry whose path is 60 MiB of 'a': an answer listing that one entry, or the
#       JSON refusal of its length.
# - M:  check_updates, 1,000,000 small entries (about 54 MiB) into an empty installation: the answer
#       must be ok with every entry to download.
# - U:  check_updates, one entry after a 64 MiB string under a key nobody reads: ok, one entry.
# - D:  check_updates, one entry whose path is "a/" 50,000 times: an answer listing it, or the JSON
#       refusal of its length.
# - W:  check_updates, 1,000 entries whose paths are about as deep as accepted, each in a folder of
#       its own ("b0001/" then "a/" 2,038 times and "f", 4,083 bytes) into an empty installation: the
#       answer must be ok with every entry to download.
# Peak RSS (and wall time) from GNU time; each round runs every case with both builds, the order of
# the builds alternating from round to round. The baseline reads Z and ZG into a whole tree (minutes
# and gigabytes): for the cases in BEFORE_ONCE it runs in the first round only.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/ql-manifest-bench}
build=${BUILD_DIR:-$root/build/bench}
base_qlrun=${BASE_QLRUN:?BASE_QLRUN: the qlrun to compare against}
port=${PORT:-18444}
runs=${RUNS:-3}
cases=${CASES:-Z ZG R S SA K P M U D W}
before_once=" ${BEFORE_ONCE-Z ZG} "

die() { echo "FAILED: $*" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_BENCH=ON -DQL_BUILD_TESTS=OFF \
  -DQL_BUILD_UI=OFF >/dev/null
cmake --build "$build" --target qlrun make-release >/dev/null
qlrun=$build/tools/qlrun/qlrun
make_release=$build/tools/make-release/make-release
[[ -x $base_qlrun ]] || die "no qlrun at $base_qlrun"

mkdir -p "$work"
if [[ ! -f $work/Z.complete ]]; then
  mkdir -p "$work/Z/linux" "$work/ZG/linux"
  python3 - "$work/Z/linux/manifest.json" <<'PY'
import sys
size = 64 * 1024 * 1024 - 16
head, tail = b'{"x":[', b"0]}"
with open(sys.argv[1], "wb") as f:
    f.write(head + b"0," * ((size - len(head) - len(tail)) // 2) + tail)
PY
  cp "$work/Z/linux/manifest.json" "$work/ZG/linux/manifest.json"
  gzip -9 -k -f "$work/ZG/linux/manifest.json"
  echo 1.0.0 > "$work/Z/linux/version.txt"
  echo 1.0.0 > "$work/ZG/linux/version.txt"
  touch "$work/Z.complete"
fi
if [[ ! -f $work/R.complete ]]; then
  mkdir -p "$work/R/linux"
  python3 - "$work/R/linux/manifest.json" <<'PY'
import json, random, sys
rng = random.Random(24)
files = [{"path": f"Paks/d{n % 97:02d}/s{n % 31:02d}/a{n:06d}.pak",
          "size": rng.randrange(1, 1 << 24), "sha256": "%064x" % rng.getrandbits(256)} for n in range(440000)]
json.dump({"version": "1.0.0", "generated_at": "2026-12-14T00:00:00+00:00", "hash": "%064x" % rng.getrandbits(256),
           "files": files}, open(sys.argv[1], "w"), separators=(",", ":"))
PY
  echo 1.0.0 > "$work/R/linux/version.txt"
  touch "$work/R.complete"
fi
if [[ ! -f $work/S.complete ]]; then
  rm -rf "$work/src-S" "$work/S"
  python3 - "$work/src-S" <<'PY'
import os, sys
src = sys.argv[1]
for n in range(100000):
    d = os.path.join(src, f"dir{n % 100:02d}", f"sub{n % 7}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file{n:06d}.dat"), "wb") as f:
        f.write(os.urandom(16))
PY
  "$make_release" --link --version 1.0.0 "$work/src-S" "$work/S/linux" >/dev/null
  python3 - "$work/S/linux/manifest.json" "$work/args-S.json" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
assert len(m["files"]) == 100000, len(m["files"])
json.dump({"files": m["files"], "manifestPaths": [f["path"] for f in m["files"]], "version": m["version"]},
          open(sys.argv[2], "w"))
PY
  touch "$work/S.complete"
fi
if [[ ! -f $work/KPMUDW2.complete ]]; then
  for c in K P M U D W; do mkdir -p "$work/$c/linux"; echo 1.0.0 > "$work/$c/linux/version.txt"; done
  python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
cap = 64 * 1024 * 1024 - 16
head = b'{"version":"1.0.0","generated_at":"2026-12-14T00:00:00+00:00","hash":"h","files":['
def entry(path, size=1, sha=b"ab"):
    return b'{"path":"' + path + b'","size":' + str(size).encode() + b',"sha256":"' + sha + b'"}'
with open(f"{work}/K/linux/manifest.json", "wb") as f:
    key = b'"version":"1.0.0",'
    f.write(b"{" + key * ((cap - 20) // len(key)) + b'"version":"1.0.0"}')
with open(f"{work}/P/linux/manifest.json", "wb") as f:
    f.write(head + entry(b"a" * (60 * 1024 * 1024)) + b"]}")
rng = random.Random(31)
with open(f"{work}/M/linux/manifest.json", "wb") as f:
    f.write(head + b",".join(entry(b"d%03d/f%07d" % (n % 1000, n), rng.randrange(1, 1 << 20), b"%08x" % rng.getrandbits(32))
                             for n in range(1000000)) + b"]}")
with open(f"{work}/U/linux/manifest.json", "wb") as f:
    f.write(b'{"x":"' + b"u" * (cap - 200) + b'",' + head[1:] + entry(b"a.pak") + b"]}")
with open(f"{work}/D/linux/manifest.json", "wb") as f:
    f.write(head + entry(b"a/" * 50000) + b"]}")
with open(f"{work}/W/linux/manifest.json", "wb") as f:
    f.write(head + b",".join(entry(b"b%04d/" % n + b"a/" * 2038 + b"f") for n in range(1000)) + b"]}")
PY
  touch "$work/KPMUDW2.complete"
fi
ls -l "$work/Z/linux/manifest.json" "$work/ZG/linux/manifest.json.gz" "$work/R/linux/manifest.json" "$work/args-S.json"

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
  log_format sent '\$uri \$body_bytes_sent';
  access_log $ngx/logs/access.log sent;
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $certs/server.pem;
    ssl_certificate_key $certs/server.key;
    location /Z/ { alias $work/Z/; }
    location /ZG/ { alias $work/ZG/; gzip_static on; }
    location /R/ { alias $work/R/; }
    location /S/ { alias $work/S/; }
    location /K/ { alias $work/K/; }
    location /P/ { alias $work/P/; }
    location /M/ { alias $work/M/; }
    location /U/ { alias $work/U/; }
    location /D/ { alias $work/D/; }
    location /W/ { alias $work/W/; }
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

results=$work/results.txt
: > "$results"
run_case() { # build label, qlrun, case
  local label=$1 bin=$2 c=$3 out=$work/out base=https://127.0.0.1:$port/$3
  rm -rf "$out"; mkdir -p "$out/home"
  local -a cmd=(env QUARVELIN_INSTALL_DIR="$out" HOME="$out/home" "$bin" --base-url "$base" --ca-file "$certs/server.pem"
    --timeout 900)
  if [[ $c == S ]]; then
    cmd+=(--wait-for download-complete,download-error start_download "@$work/args-S.json")
  elif [[ $c == SA ]]; then
    cmd=(env QUARVELIN_INSTALL_DIR=/proc/1 HOME="$out/home" "$bin" --base-url "$base" --ca-file "$certs/server.pem"
      --timeout 900 start_download "@$work/args-S.json")
  else
    cmd+=(check_updates)
  fi
  : > "$ngx/logs/access.log"
  local status=0
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "${cmd[@]}" > "$work/out.log" 2> "$work/err.log" || status=$?
  case $c in
    Z | ZG)
      grep -q "^err .*missing field \`version\` at line 1 column $(stat -c %s "$work/$c/linux/manifest.json")\"" "$work/out.log" \
        || { tail -c 600 "$work/out.log" "$work/err.log" >&2; die "$label $c: no JSON error at the document's end (status $status)"; }
      if [[ $c == ZG ]]; then
        local sent
        sent=$(awk '$1 ~ /manifest.json$/ {print $2}' "$ngx/logs/access.log" | tail -n 1)
        [[ -n $sent && $sent -lt 1048576 ]] || die "$label ZG: manifest.json went out with ${sent:-no} bytes, not compressed"
      fi ;;
    R | M | U | W)
      [[ $status == 0 ]] || { tail -n 5 "$work/err.log" >&2; die "$label $c exited with status $status"; }
      python3 - "$work/out.log" "$work/$c/linux/manifest.json" <<'PY' || die "$label $c: the answer does not list every entry"
import json, sys
line = next(l for l in open(sys.argv[1]) if l.startswith("ok "))
answer = json.loads(line[3:])
listed = json.load(open(sys.argv[2]))["files"]
assert not answer["up_to_date"] and len(answer["files_to_download"]) == len(listed)
assert sorted(f["path"] for f in answer["files_to_download"]) == sorted(f["path"] for f in listed)
assert answer["manifest_paths"] == [f["path"] for f in listed]
PY
      ;;
    K)
      grep -q '^err .*duplicate field `version` at line 1 column 28"' "$work/out.log" \
        || { tail -c 600 "$work/out.log" "$work/err.log" >&2; die "$label K: no duplicate-field error (status $status)"; } ;;
    P | D)
      python3 - "$work/out.log" "$work/$c/linux/manifest.json" <<'PY' || die "$label $c: neither listed nor refused"
import json, sys
path = json.load(open(sys.argv[2]))["files"][0]["path"]
line = next(l for l in open(sys.argv[1]) if l.startswith(("ok ", "err ")))
if line.startswith("ok "):
    assert [f["path"] for f in json.loads(line[3:])["files_to_download"]] == [path]
else:
    assert f"invalid length {len(path)}, expected a path of at most 4095 bytes" in json.loads(line[4:])["message"]
PY
      ;;
    SA)
      grep -q '^err {"code":"INSTALL_NOT_WRITABLE"' "$work/out.log" \
        || { tail -c 600 "$work/out.log" "$work/err.log" >&2; die "$label SA: the arguments were not accepted"; } ;;
    S)
      [[ $status == 0 ]] || { tail -n 5 "$work/err.log" >&2; die "$label S exited with status $status"; }
      grep -q '^event download-complete' "$work/out.log" \
        || { grep -m1 '^event download-error' "$work/out.log" >&2 || true; die "$label S: no download-complete"; }
      python3 - "$work/S/linux/manifest.json" "$out/Game/data" <<'PY' || die "$label S: files missing or wrong"
import hashlib, json, os, sys
bad = sum(1 for f in json.load(open(sys.argv[1]))["files"]
          if not os.path.isfile(p := os.path.join(sys.argv[2], f["path"]))
          or hashlib.sha256(open(p, "rb").read()).hexdigest() != f["sha256"].lower())
sys.exit(1 if bad else 0)
PY
      ;;
  esac
  echo "$c $label $(tail -n 1 "$work/time.txt")" | tee -a "$results"
  rm -rf "$out"
}

echo "load before: $(uptime)" | tee -a "$results"
for i in $(seq "$runs"); do
  for c in $cases; do
    if (( i > 1 )) && [[ $before_once == *" $c "* ]]; then
      run_case after "$qlrun" "$c"
    elif (( i % 2 )); then
      run_case before "$base_qlrun" "$c"; run_case after "$qlrun" "$c"
    else
      run_case after "$qlrun" "$c"; run_case before "$base_qlrun" "$c"
    fi
  done
done
echo "load after: $(uptime)" | tee -a "$results"

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    p = line.split()
    if len(p) == 4 and p[0] != "load":
        rows.setdefault((p[0], p[1]), []).append((float(p[2]), int(p[3])))
print("| case | build | median peak RSS | runs (MiB) | median s |")
print("|---|---|---|---|---|")
for (c, label), runs in sorted(rows.items(), key=lambda kv: ("Z ZG R S SA K P M U D W".split().index(kv[0][0]), kv[0][1] != "before")):
    mib = [kib / 1024 for _, kib in runs]
    print(f"| {c} | {label} | {statistics.median(mib):.1f} MiB | {' '.join(f'{m:.1f}' for m in mib)} | "
          f"{statistics.median(s for s, _ in runs):.2f} |")
PY
