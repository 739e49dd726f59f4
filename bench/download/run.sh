#!/usr/bin/env bash
# Download benchmark: the launcher's engine (qlrun start_download) against aria2c and curl, on the same
# releases served by nginx over HTTPS on 127.0.0.1. Not a test; prints a table for bench/README.md.
#
#   bench/download/run.sh [WORK_DIR]
#
# Release A: 1 GiB in 1,000 files of mixed sizes; release B: one 1 GiB file. Each tool downloads into
# an empty folder; qlrun also verifies SHA-256 and installs every file by rename, aria2c and curl only
# write (their checksum checks are off). Peak RSS comes from GNU time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-/tmp/ql-download-bench}
build=$root/build/bench
port=18443
runs=${RUNS:-3}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQL_BUILD_BENCH=ON -DQL_BUILD_TESTS=OFF \
  -DQL_BUILD_UI=OFF >/dev/null
cmake --build "$build" --target qlrun make-release >/dev/null
qlrun=$build/tools/qlrun/qlrun
make_release=$build/tools/make-release/make-release

mkdir -p "$work"
make_source() { # name, then "count size" pairs
  local name=$1; shift
  local src=$work/src-$name
  [[ -d $src ]] && return
  mkdir -p "$src"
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
}
# A: one 256 MiB file and 999 files averaging ~787 KiB (1 GiB in all). B: one 1 GiB file.
make_source A 1 268435456 999 805891
make_source B 1 1073741824
for r in A B; do
  [[ -f $work/release-$r/manifest.json ]] || "$make_release" --link --version 1.0.0 "$work/src-$r" "$work/release-$r/linux" >/dev/null \
    || "$make_release" --link --version 1.0.0 "$work/src-$r" "$work/release-$r/linux"
done

# nginx with its own configuration and a self-signed certificate, stopped on exit.
certs=$work/certs
if [[ ! -f $certs/server.pem ]]; then
  mkdir -p "$certs"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$certs/server.key" -out "$certs/server.pem" 2>/dev/null
fi
ngx=$work/nginx
mkdir -p "$ngx/logs"
cat > "$ngx/nginx.conf" <<CONF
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
nginx -c "$ngx/nginx.conf" -p "$ngx"
trap 'nginx -c "$ngx/nginx.conf" -p "$ngx" -s stop 2>/dev/null || true' EXIT

measure() { # label, command...; prints "label seconds peak_kib exit_status"
  local label=$1; shift
  /usr/bin/time -f "%e %M %x" -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
  echo "$label $(tail -n 1 "$work/time.txt")"
}

for r in A B; do
  base=https://127.0.0.1:$port/$r
  python3 - "$work/release-$r/linux/manifest.json" "$work/args-$r.json" "$work/urls-$r.txt" "$work/curl-$r.cfg" "$base" <<'PY'
import json, sys, urllib.parse
manifest, args, urls, curlcfg, base = sys.argv[1:]
m = json.load(open(manifest))
json.dump({"files": m["files"], "manifestPaths": [f["path"] for f in m["files"]], "version": m["version"]}, open(args, "w"))
with open(urls, "w") as u, open(curlcfg, "w") as c:
    for f in m["files"]:
        url = f"{base}/linux/data/" + "/".join(urllib.parse.quote(s) for s in f["path"].split("/"))
        u.write(f"{url}\n  out={f['path']}\n")
        c.write(f'url = "{url}"\noutput = "{f["path"]}"\n')
PY
  for i in $(seq "$runs"); do
    rm -rf "$work/out"; mkdir -p "$work/out"
    measure "$r qlrun" env QUARVELIN_INSTALL_DIR="$work/out" HOME="$work/out/home" "$qlrun" --base-url "$base" \
      --ca-file "$certs/server.pem" --wait-for download-complete,download-error --timeout 600 \
      start_download "@$work/args-$r.json"
    rm -rf "$work/out"; mkdir -p "$work/out"
    measure "$r aria2c" aria2c -q -j12 -x1 --ca-certificate="$certs/server.pem" --check-integrity=false \
      --allow-overwrite=true --auto-file-renaming=false --file-allocation=none -d "$work/out" -i "$work/urls-$r.txt"
    rm -rf "$work/out"; mkdir -p "$work/out"
    (cd "$work/out" && measure "$r curl" curl -s --parallel --parallel-max 12 --create-dirs --cacert "$certs/server.pem" \
      -K "$work/curl-$r.cfg")
  done
done
