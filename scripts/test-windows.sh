#!/usr/bin/env bash
# The Windows job: cross-builds the host, the scripted engine (libcef.dll), the owner
# side and the tests as Windows x86-64 programs with mingw-w64, checks that tv-host.exe
# is a GUI-subsystem PE32+ that imports only system DLLs, and runs the unit, platform,
# integration and owner tests under Wine, then makes the Windows .zip and checks that it
# holds what it should. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh windows

build="${TV_WINDOWS_BUILD_DIR:-$PWD/build-win}"
export WINEPREFIX="${WINEPREFIX:-$build/wine}"
export WINEDEBUG=-all
# Neither .NET nor a browser component is needed; without these Wine offers to
# download them when it makes the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build "$build" -j"$(nproc)"

echo "== tv-host.exe: a GUI program for x86-64 Windows that imports only system DLLs"
dump="$(x86_64-w64-mingw32-objdump -p "$build/bin/tv-host.exe")"
grep -q '^Magic.*020b' <<<"$dump" || { echo "tv-host.exe is not PE32+" >&2; exit 1; }
grep -q '^Subsystem.*(Windows GUI)' <<<"$dump" || { echo "tv-host.exe is not a GUI program" >&2; exit 1; }
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | sort -u)"
echo "$imports" | sed 's/^/  imports /'
system_dlls='^(KERNEL32|USER32|ADVAPI32|SHELL32|bcrypt|msvcrt|ntdll)\.dll$'
if grep -viE "$system_dlls" <<<"$imports"; then
  echo "tv-host.exe imports a DLL that is not the system's (above)" >&2
  exit 1
fi

echo "== tv-host.exe and tv-owner.exe: stack, manifest and version resource"
# CEF's sub-processes run tv-host.exe with Chromium's 8 MiB main-thread stack.
grep -q '^SizeOfStackReserve\s*0*800000$' <<<"$dump" ||
  { echo "tv-host.exe does not reserve an 8 MiB stack" >&2; exit 1; }
for program in tv-host tv-owner; do
  exe="$build/bin/$program.exe"
  # The manifest is UTF-8 text in the resources; the version strings are UTF-16.
  narrow="$(strings -n 8 "$exe")"
  wide="$(strings -n 4 -e l "$exe")"
  for text in 'level="asInvoker"' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' '>true</longPathAware>'; do
    grep -qF "$text" <<<"$narrow" || { echo "$program.exe: its manifest lacks $text" >&2; exit 1; }
  done
  for text in ProductName FileDescription "$program.exe"; do
    grep -qxF "$text" <<<"$wide" || { echo "$program.exe: its version resource lacks $text" >&2; exit 1; }
  done
  echo "  $program.exe: manifest and version $(grep -A1 -x ProductVersion <<<"$wide" | tail -n 1)"
done
grep -qF '>UTF-8</activeCodePage>' <<<"$(strings -n 8 "$build/bin/tv-owner.exe")" ||
  { echo "tv-owner.exe: its manifest does not ask for the UTF-8 code page" >&2; exit 1; }

# A Wine process that starts the Wine server makes it and Wine's own services inherit
# its output, so a test run would wait for them: the prefix and a server that stays up
# are made first, with nothing of the test run attached.
# tv-owner view's window needs an X server under Wine, and Wine's desktop process
# takes the display of the first program that asks for the desktop: a server of the
# run's own (the first free display number) comes first, for the whole run.
xvfb_ready="$(mktemp)"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3> "$xvfb_ready" > /dev/null 2>&1 < /dev/null &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2> /dev/null || true; rm -f "$xvfb_ready"' EXIT
for _ in $(seq 100); do
  grep -q '^[0-9][0-9]*$' "$xvfb_ready" && break
  sleep 0.1
done
grep -q '^[0-9][0-9]*$' "$xvfb_ready" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$xvfb_ready")"

echo "== Wine prefix $WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p > /dev/null 2>&1 < /dev/null
trap 'wineserver -k > /dev/null 2>&1 || true; kill "$xvfb_pid" 2> /dev/null || true; rm -f "$xvfb_ready"' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i > /dev/null 2>&1 < /dev/null
fi
wine cmd /c exit > /dev/null 2>&1 < /dev/null
# The first program to ask for the desktop window starts Wine's desktop process, which
# inherits that program's output the same way, and that process ends whenever no
# program uses the desktop for a while: one program holds it for the whole run.
wine "$build/tests/platform/platform_helper.exe" keep-desktop > /dev/null 2>&1 < /dev/null &

echo "== Windows tests under Wine"
ctest --test-dir "$build" --output-on-failure -j2 --timeout 600

echo "== the Windows .zip"
rm -f "$build"/tv-host-*-win64.zip
(cd "$build" && cpack -G ZIP > /dev/null)
zip="$(ls "$build"/tv-host-*-win64.zip)"
listing="$(cmake -E tar tf "$zip")"
top="$(basename "$zip" .zip)"
for file in bin/tv-owner.exe bin/tvowner.dll bin/tv-host/tv-host.exe bin/tv-host/CEF-FILES.txt \
            lib/tvowner.lib include/tv_owner.h share/doc/tv-host/README.md \
            share/doc/tv-host/owner-protocol.md share/tv-host/bindings/csharp/TvOwnerNative.cs \
            lib/cmake/TvOwner/TvOwnerConfig.cmake; do
  grep -qx "$top/$file" <<<"$listing" || { echo "$zip lacks $file" >&2; exit 1; }
done
echo "$zip: $(stat -c %s "$zip") bytes"
sed 's/^/  /' <<<"$listing"
