#!/usr/bin/env bash
# Runs the real 64-bit VardenoSetup.exe under wine64 as a user would: in a fresh prefix that
# reads as Windows 10, on a virtual display, with the log viewer listening, from the user's
# Downloads folder. Prints what happened and leaves it in OUT:
#   exit-code        the installer's exit code         seconds   how long it ran
#   log.txt          the installer's log lines as the viewer received them, one a line
#   viewer.json      every entry the viewer received (one JSON object a line)
#   lumarc.txt       the starts of the installed core executable (empty: none)
#   files.txt        each payload file: "same", "differs" or "missing" in the installation folder
#   pending.txt      the renames waiting for the next start (PendingFileRenameOperations)
#   driver.txt       the driver in the system driver folder: "same", "differs" or "missing"
#   restarted/       files.txt and driver.txt again after a restart of the prefix (--restart)
#
#   setup-run.sh [options] [-- INSTALLER ARGUMENTS...]
#     --build DIR         the win64 build folder (default build/win64)
#     --setup FILE        another installer to run (default the build's VardenoSetup.exe),
#                         with --payload DIR and --script FILE: the payload folder and install
#                         script it was made from, which the installed files are checked against
#     --out DIR           where the results go (default build/setup-run)
#     --installed same|other
#                         an installation before the run: the marker key and Lumarc.exe of the
#                         installer's build (same) or of the next one (other)
#     --answer CAPTION=ID|close
#                         answers the dialog with that caption from a second process
#     --hold ENTRY        an earlier copy of that payload file, held open by another process
#                         while the installer runs
#     --plant "DLL ..."   copies of a planted DLL (planted.dll of the build) under these names
#                         beside the installer, preferred by Wine over its own where they are
#                         searched (as Windows takes a DLL that is not a known DLL from the
#                         program's folder); planted.txt lists those that got loaded. Such a
#                         run uses Wine's own shell32 (see below): the Windows version reads
#                         as 6.0
#     --restart           after the run, restarts the prefix (wineboot -r), which carries out
#                         the pending renames, and checks again
#     --quiet             prints the summary only, not the log lines
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/win64
out=$root/build/setup-run
installed=""
setup=""
payload_dir=""
script_file=""
answer=""""
hold=""
plant=""
restart=0
quiet=0
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --setup) setup=$(realpath "$2"); shift 2 ;;
    --payload) payload_dir=$(realpath "$2"); shift 2 ;;
    --script) script_file=$(realpath "$2"); shift 2 ;;
    --out) out=$2; shift 2 ;;
    --installed) installed=$2; shift 2 ;;
    --answer) answer=$2; shift 2 ;;
    --hold) hold=$2; shift 2 ;;
    --plant) plant=$2; shift 2 ;;
    --restart) restart=1; shift ;;
    --quiet) quiet=1; shift ;;
    --) shift; break ;;
    *) echo "setup-run: unknown option $1" >&2; exit 2 ;;
  esac
done
# Dialogs and the splash need a display: a virtual one unless there is one.
[ -n "$setup" ] || setup=$build/installer/VardenoSetup.exe
[ -f "$setup" ] || { echo "setup-run: $setup is not built" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out"/*

# The prefix, removed afterwards, and its wineserver, kept up for the whole run so that the
# pending renames stay pending until the restart asked for.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vardeno-setup.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
xvfb_pid=""
cleanup() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# Dialogs and the splash need a display: a virtual one of its own unless there is one. Xvfb
# picks a free display number itself, so that runs side by side do not meet.
if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$prefix.display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$prefix.display" ] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$prefix.display")
  rm -f "$prefix.display"
fi
"$root/scripts/wine-prefix.sh" windows10 "$prefix"
/usr/lib/wine/wineserver -p

drive=$prefix/drive_c
user=$(id -un)
downloads=$drive/users/$user/Downloads
install_dir="$drive/Program Files (x86)/Vardeno"
mkdir -p "$downloads"
cp "$setup" "$downloads/VardenoSetup.exe"
setup_win="C:\\users\\$user\\Downloads\\VardenoSetup.exe"
for dll in $plant; do
  cp "$build/installer/planted.dll" "$downloads/$dll"
  WINEDLLOVERRIDES="$WINEDLLOVERRIDES;${dll%.dll}=n,b"
done
# Wine's own shell32 for such a run: the prefix's copy, loaded as a DLL of the prefix, would look
# for its own imports beside the program, where Windows' shell32, a known DLL, does not. With
# Wine's, the Windows version reads as 6.0 and the installer stops at its version check.
[ -z "$plant" ] || WINEDLLOVERRIDES="$WINEDLLOVERRIDES;shell32=b"
sample=${payload_dir:-$build/installer/setup-payload/payload}
script=${script_file:-$build/sample-payload/sample/install.txt}

if [ -n "$installed" ]; then
  mkdir -p "$install_dir"
  case $installed in
    same) cp "$build/tools/Lumarc.exe" "$install_dir/Lumarc.exe" ;;
    other) cp "$build/tools/Lumarc-otherbuild.exe" "$install_dir/Lumarc.exe" ;;
    *) echo "setup-run: --installed same|other" >&2; exit 2 ;;
  esac
  "$wine" reg add 'HKCR\CLSID\{7B3E2A40-9C15-4D61-A2F8-0E5B9C4D7A13}' /f >/dev/null 2>&1
fi

holder_pid=""
if [ -n "$hold" ]; then
  held="$install_dir/${hold//\\//}"
  mkdir -p "$(dirname "$held")"
  echo "an earlier version" >"$held"
  "$wine" "$build/lib/paths/hold_file.exe" "C:\\Program Files (x86)\\Vardeno\\$hold" &
  holder_pid=$!
  for _ in $(seq 100); do [ -f "$held.held" ] && break; sleep 0.1; done
fi

"$wine" "$build/tools/vardeno-logview.exe" --json --timeout 120 >"$out/viewer.json" 2>"$out/viewer.err" &
viewer_pid=$!
sleep 1

presser_pid=""
if [ -n "$answer" ]; then
  "$wine" "$build/tools/vardeno-press.exe" "${answer%%=*}" "${answer#*=}" 60 >"$out/press.txt" 2>&1 &
  presser_pid=$!
fi

export LUMARC_REPORT=$out/lumarc.txt
: >"$out/lumarc.txt"
started=$(date +%s.%N)
status=0
(cd "$downloads" && timeout 180 "$wine" "$setup_win" "$@") || status=$?
ended=$(date +%s.%N)
echo "$status" >"$out/exit-code"
printf '%.1f\n' "$(echo "$ended - $started" | bc)" >"$out/seconds"
[ -z "$presser_pid" ] || wait "$presser_pid" || true

# The viewer gets the lines while the installer runs; give it a moment for the last ones.
sleep 1
kill "$viewer_pid" 2>/dev/null || true
wait "$viewer_pid" 2>/dev/null || true
[ -z "$holder_pid" ] || { touch "$held.release"; wait "$holder_pid" || true; }
# One line a message entry; line breaks inside an entry shown as \r\n.
tr -d '\r' <"$out/viewer.json" | sed -n 's/.*"kind":"message","colour":[^,]*,"text":"\(.*\)"}$/\1/p' |
  sed 's/\\\\/\\/g; s/\\"/"/g' >"$out/log.txt"

check_files() {
  local dest=$1
  : >"$dest/files.txt"
  while IFS= read -r entry || [ -n "$entry" ]; do
    entry=${entry%$'\r'}
    case $entry in ''|//*) continue ;; esac
    local rel=${entry//\\//} state=missing
    if [ -f "$install_dir/$rel" ]; then
      if cmp -s "$sample/$rel" "$install_dir/$rel"; then state=same; else state=differs; fi
    fi
    printf '%s %s\n' "$state" "$entry" >>"$dest/files.txt"
  done <"$script"
  local driver=$drive/windows/system32/drivers/Lumarc.sys state=missing
  if [ -f "$driver" ]; then
    if cmp -s "$sample/Drivers/Lumarc/x64/Lumarc.sys" "$driver"; then state=same; else state=differs; fi
  fi
  echo "$state" >"$dest/driver.txt"
}
check_files "$out"
if [ -n "$plant" ]; then
  (cd "$downloads" && ls -- *.loaded 2>/dev/null | sed 's/\.loaded$//') >"$out/planted.txt" || true
fi
"$wine" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
  /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_MULTI_SZ *//p' |
  sed 's/\\0/\n/g' | sed '/^$/d' >"$out/pending.txt" || true

if [ $restart = 1 ]; then
  mkdir -p "$out/restarted"
  timeout 120 "$wine" wineboot -r >/dev/null 2>&1 || true
  check_files "$out/restarted"
fi

summary() {
  local dir=$1
  echo "  payload files: $(grep -c '^same ' "$dir/files.txt") of $(wc -l <"$dir/files.txt") in place and byte-identical$(
    grep -q -v '^same ' "$dir/files.txt" && printf '; others: %s' "$(grep -v '^same ' "$dir/files.txt" | cut -d' ' -f1 | sort | uniq -c | xargs)")"
  echo "  driver in C:\\windows\\system32\\drivers\\Lumarc.sys: $(cat "$dir/driver.txt")"
}
echo "VardenoSetup.exe $* -> exit code $(cat "$out/exit-code") after $(cat "$out/seconds") s"
if [ $quiet = 0 ]; then
  echo "  log lines received by the viewer ($(wc -l <"$out/log.txt")):"
  sed 's/^/    /' "$out/log.txt"
fi
summary "$out"
echo "  pending renames: $(($(wc -l <"$out/pending.txt") / 2))"
if [ -s "$out/lumarc.txt" ]; then
  echo "  core executable started: $(grep '^commandline=' "$out/lumarc.txt" | sed 's/^commandline=//')"
  echo "  its integrity level: $(grep '^integrity=' "$out/lumarc.txt" | sed 's/^integrity=//')"
else
  echo "  core executable: not started"
fi
if [ -n "$plant" ]; then
  echo "  planted DLLs beside the installer that got loaded: $(cat "$out/planted.txt" | xargs echo) (of: $plant)"
fi
if [ $restart = 1 ]; then
  echo "  after a restart of the prefix:"
  summary "$out/restarted" | sed 's/^/  /'
fi
