#!/usr/bin/env bash
# The packaging job: builds the packages (.deb and .tar.gz) with Debian's hardening
# flags, checks the .deb with lintian, installs the project into an empty prefix and,
# with the build tree deleted, builds and runs the example owners against that prefix
# (C with find_package and with pkg-config, Python, C#), installs the Python binding
# with pip offline and runs its tests against the installed library; then installs the .deb, runs
# the installed host's self-test and the installed tv-owner, the examples against it,
# and removes the package again, leaving the machine's packages as they were.
#
# Packages and a summary land in build-packages/ (override with TV_PACKAGES_DIR). The
# packages show pages from localhost:8443, the local player host that the job starts;
# TV_PLAYER_PORT names another port, for a machine where that one is taken.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh main tests packaging
export DEBIAN_FRONTEND=noninteractive

out="${TV_PACKAGES_DIR:-$PWD/build-packages}"
build="$out/build"
work="$(mktemp -d "${TMPDIR:-/tmp}/tv-packages.XXXXXX")"
server_pid=""
deb_installed=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$deb_installed" ]; then apt-get purge -y -qq tv-host > /dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# A build tree left by a run that failed is built on again; a run that passes removes it.
mkdir -p "$out"
rm -f "$out"/*.deb "$out"/*.tar.gz "$out"/*.txt "$out"/*.log
# Debian's own Python (with pytest and numpy), whatever python3 comes first on the PATH.
python=/usr/bin/python3
port="${TV_PLAYER_PORT:-8443}"

echo "== building the packages"
start=$SECONDS
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_BUILD_TESTS=OFF \
        "-DTV_PLAYER_HOST=localhost:$port" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
# What the packages hold, and the scripted engine for the runs below; not the benchmark.
cmake --build "$build" -j"$(nproc)" --target tv-host tv_engine_chromium tv-owner tvowner \
  tv_engine_scripted
(cd "$build" && cpack > "$out/cpack.log")
deb="$(ls "$build"/tv-host_*_amd64.deb)"
tgz="$(ls "$build"/tv-host-*-Linux.tar.gz)"
cp "$deb" "$tgz" "$out/"
deb="$out/$(basename "$deb")"
tgz="$out/$(basename "$tgz")"
echo "Built in $((SECONDS - start)) s:"
ls -l "$deb" "$tgz" | awk '{print "  " $5 " bytes  " $9}'
dpkg-deb --field "$deb" | sed 's/^/  /'
dpkg-deb --contents "$deb" | awk '{print "  " $6 ($7 ? " " $7 " " $8 : "")}'

echo "== lintian"
# Errors fail the job; the warnings left are listed (and explained in the README).
lintian --tag-display-limit 0 "$deb" | tee "$out/lintian.txt" || true
if grep -q '^E:' "$out/lintian.txt"; then
  echo "lintian reports errors (above)" >&2
  exit 1
fi

echo "== cmake --install into an empty prefix, then the build tree goes"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
# The scripted engine stands in for Chromium where a run needs no real page.
cp "$build/engines/scripted/libcef.so" "$work/scripted-libcef.so"
rm -rf "$build"
(cd "$prefix" && find . -type f -o -type l | sort | sed 's/^\./  /')
nm -D --defined-only "$prefix/lib/libtvowner.so.1" | awk '{print "  exports " $3}'

# A host folder with the installed host and the scripted engine, painting one colour.
scripted="$work/scripted"
mkdir -p "$scripted"
cp "$prefix/lib/tv-host/tv-host" "$scripted/"
cp "$work/scripted-libcef.so" "$scripted/libcef.so"
printf '%s\n' 'on load_url after 2 load_end main 200' 'on load_url after 4 console "ZARVTV_PLAYING"' \
  'at 2+/4 paint view 960 540 fill 0xFF204060' 'close after 2' > "$work/scenario.txt"
export TV_SCRIPTED_SCENARIO="$work/scenario.txt"

# The PNG's first pixel, as "R G B".
first_pixel() {
  "$python" - "$1" <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
chunks, pos = b"", 8
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    if kind == b"IDAT":
        chunks += data[pos + 8:pos + 8 + length]
    pos += 12 + length
row = zlib.decompress(chunks)
print(row[1], row[2], row[3])
EOF
}
expect_png() {
  local png="$1" what="$2"
  local pixel
  pixel="$(first_pixel "$png")"
  if [ "$pixel" != "32 64 96" ]; then
    echo "$what: the PNG's first pixel is $pixel, not 32 64 96" >&2
    exit 1
  fi
  echo "  $what: $png has the scripted engine's colour"
}

echo "== examples/c against the prefix: find_package(TvOwner)"
cmake -S examples/c -B "$work/example-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/example-cmake"
"$work/example-cmake/tv-snapshot" "$work/c-cmake.png" dQw4w9WgXcQ "$scripted/tv-host"
expect_png "$work/c-cmake.png" "C, find_package"

echo "== examples/c against the prefix: pkg-config"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/tv-snapshot-pc" examples/c/snapshot.c \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs tvowner)
LD_LIBRARY_PATH="$prefix/lib" "$work/tv-snapshot-pc" "$work/c-pc.png" dQw4w9WgXcQ "$scripted/tv-host"
expect_png "$work/c-pc.png" "C, pkg-config"
# With no host path and no host in the prefix, one sentence names the paths tried.
mv "$prefix/lib/tv-host" "$prefix/lib/tv-host.away"
if LD_LIBRARY_PATH="$prefix/lib" "$work/tv-snapshot-pc" "$work/none.png" 2> "$work/none.txt"; then
  echo "tv-snapshot ran without a host" >&2
  exit 1
fi
grep -q "No host was found: neither $prefix/lib/tv-host/tv-host nor $prefix/lib/tv-host exists." \
  "$work/none.txt" || { cat "$work/none.txt" >&2; exit 1; }
echo "  no host: $(cat "$work/none.txt")"
mv "$prefix/lib/tv-host.away" "$prefix/lib/tv-host"

echo "== the Python binding installed with pip (offline) into a virtual environment"
# pip builds in the folder it is given: a copy keeps the sources as they are.
# Offline, pip builds with Debian's setuptools and wheel, which the environment sees
# together with pytest and numpy for the tests.
cp -r bindings/python "$work/python-binding"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-build-isolation --no-index \
  "$work/python-binding"
export TVOWNER_LIBRARY="$prefix/lib/libtvowner.so.1"
(cd "$work" && TV_TEST_HOST="$prefix/lib/tv-host/tv-host" \
  TV_TEST_SCRIPTED_ENGINE="$work/scripted-libcef.so" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$OLDPWD/bindings/python/tests")
"$work/venv/bin/python" examples/python/snapshot.py "$work/python.png" dQw4w9WgXcQ "$scripted/tv-host"
expect_png "$work/python.png" "Python"
unset TVOWNER_LIBRARY

echo "== the C# binding from the prefix, with mcs and mono"
bindings="$prefix/share/tv-host/bindings/csharp"
mcs -langversion:7.2 -warnaserror -nologo -out:"$work/snapshot.exe" examples/csharp/Snapshot.cs \
  "$bindings/TvOwner.cs" "$bindings/TvOwnerNative.cs"
LD_LIBRARY_PATH="$prefix/lib" mono "$work/snapshot.exe" "$work/csharp.png" dQw4w9WgXcQ "$scripted/tv-host"
expect_png "$work/csharp.png" "C#"
unset TV_SCRIPTED_SCENARIO

echo "== the .deb: install, the installed host's self-test, the installed tv-owner, remove"
dpkg-query -W -f='${Package} ${Version}\n' | sort > "$work/packages-before.txt"
if dpkg-query -W tv-host > /dev/null 2>&1; then
  echo "tv-host is installed already; the job installs and removes it itself" >&2
  exit 1
fi
deb_installed=yes
apt-get install -y -qq "$deb" > /dev/null
dpkg-query -W -f='  installed ${Package} ${Version}\n' tv-host
name="tv-package-selftest-$$"
code=0
/usr/lib/tv-host/tv-host --test "--mapping=$name" "--mutex=$name-mutex" || code=$?
echo "  tv-host --test: exit code $code, tv-test.json: $(cat /usr/lib/tv-host/tv-test.json)"
grep -q '"state":2,' /usr/lib/tv-host/tv-test.json || {
  echo "the installed host's self-test did not end in state 2 (Loaded)" >&2
  exit 1
}
tv-owner png /usr/lib/tv-host/tv-test.bgra "$work/selftest.png"

# A video through the local player host, played by the installed tv-owner and by the
# example owners against the installed library.
web="$work/web"
bash web/make-certs.sh "$web/certs" "$web/home" > /dev/null 2>&1
bash web/make-test-videos.sh "$web/videos" dQw4w9WgXcQ > /dev/null 2>&1
node web/server.js --cert "$web/certs/server.pem" --key "$web/certs/server.key" \
  --videos "$web/videos" --port "$port" --ready-file "$web/ready" > "$web/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -f "$web/ready" ] && break; sleep 0.1; done
[ -f "$web/ready" ] || { cat "$web/server.log" >&2; exit 1; }
tv-owner play --video dQw4w9WgXcQ --seconds 15 --snapshot "$work/play.png" --host-env "HOME=$web/home"
cc -std=c99 -o "$work/tv-snapshot-usr" examples/c/snapshot.c $(pkg-config --cflags --libs tvowner)
HOME="$web/home" "$work/tv-snapshot-usr" "$work/usr-c.png" dQw4w9WgXcQ
HOME="$web/home" "$work/venv/bin/python" examples/python/snapshot.py "$work/usr-python.png" dQw4w9WgXcQ
HOME="$web/home" mono "$work/snapshot.exe" "$work/usr-csharp.png" dQw4w9WgXcQ
kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
server_pid=""

apt-get purge -y -qq tv-host > /dev/null
deb_installed=""
dpkg-query -W -f='${Package} ${Version}\n' | sort > "$work/packages-after.txt"
if ! diff -u "$work/packages-before.txt" "$work/packages-after.txt"; then
  echo "the machine's packages changed (above)" >&2
  exit 1
fi
for left in /usr/lib/tv-host /usr/bin/tv-owner /usr/lib/libtvowner.so.1 /usr/include/tv_owner.h \
            /usr/share/doc/tv-host /usr/share/tv-host; do
  if [ -e "$left" ]; then
    echo "$left is left behind after the package was removed" >&2
    exit 1
  fi
done
echo "  removed; nothing left behind, the packages as before"
echo "== packages passed"
