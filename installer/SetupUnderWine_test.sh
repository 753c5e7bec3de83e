#!/usr/bin/env bash
# The real 64-bit VardenoSetup.exe under wine64, one case a run (scripts/setup-run.sh): what it
# installs, the exit code, the log lines the viewer receives, the core executable's command
# line, the prompts answered from a second process, and a target in use whose replacement waits
# for a restart of the prefix.
#   SetupUnderWine_test.sh BUILD_DIR CASE
# CASE: clean | in-use | same-build-abort | same-build-open | same-build-reinstall |
#       same-build-dismissed | planted-dlls
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
case_name=$2
out=$build/setup-run/$case_name
passed=0 failed=0
user=$(id -un)
setup='C:\users\'$user'\Downloads\VardenoSetup.exe'
core='"C:\Program Files (x86)\Vardeno\Lumarc.exe"'

check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}
equals() { [ "$1" = "$2" ] || { echo "  got:  $1"; echo "  want: $2"; return 1; }; }
has_line() { grep -qxF -- "$2" "$1" || { echo "  no line: $2"; return 1; }; }
no_line() { ! grep -qF -- "$2" "$1" || { echo "  unexpected: $2"; return 1; }; }
# Wine now and then fails to start a process under load: the new process ends before its start
# has finished and CreateProcessW answers ERROR_INTERNAL_ERROR (0x54F), which Windows does not
# give for a program that exists. Such a run says nothing about the installer: it is run once
# more, and says so.
run() {
  "$root/scripts/setup-run.sh" --build "$build" --out "$out" "$@"
  if grep -qF 'Started Lumarc: ERROR: UNKNOWN_0x54F' "$out/log.txt" 2>/dev/null; then
    echo "Wine could not start the core executable (ERROR_INTERNAL_ERROR); the case runs once more"
    "$root/scripts/setup-run.sh" --build "$build" --out "$out" "$@"
  fi
}
core_started() { grep '^commandline=' "$out/lumarc.txt" | sed 's/^commandline=//'; }
all_files() { equals "$(grep -c '^same ' "$1/files.txt")/$(wc -l <"$1/files.txt")" 37/37; }
# Only the installation from before: its Lumarc.exe.
nothing_added() { equals "$(grep -v '^missing ' "$1/files.txt")" "same Lumarc.exe"; }

# The lines of a whole installation, in order, that every entry of the script makes.
installation_lines_in_order() {
  local log=$1 expected=$out/expected.txt
  local install='C:\Program Files (x86)\Vardeno' temp='C:\Program Files (x86)\Vardeno-tmp'
  local script=$build/sample-payload/sample/install.txt
  {
    echo "[Installer] Checking for existing files, and if they can be removed (37)"
    local k=0
    while IFS= read -r entry || [ -n "$entry" ]; do
      entry=${entry%$'\r'}
      case $entry in ''|//*) continue ;; esac
      k=$((k + 1))
      echo "[Installer] File #$k: $install\\$entry NOT FOUND"
    done <"$script"
    echo "[Installer] Conclusion: RestartNeeded = False"
    echo "[Installer] Extracting files to: $temp"
    echo "[Installer] Copy from $temp\\Drivers\\Lumarc\\x64\\Lumarc.sys to $temp\\Drivers\\Lumarc\\x64\\Lumarc.sys-tmp. OK"
    while IFS= read -r entry || [ -n "$entry" ]; do
      entry=${entry%$'\r'}
      case $entry in ''|//*) continue ;; esac
      echo "[Installer] Move from $temp\\$entry to $install\\$entry. OK"
    done <"$script"
    echo "[Installer] Move from $temp\\Drivers\\Lumarc\\x64\\Lumarc.sys-tmp to C:\\windows\\system32\\Drivers\\Lumarc.sys. OK"
  } >"$expected"
  # The expected block stands in the log as one run of lines.
  local first
  first=$(grep -nxF -- "$(head -n 1 "$expected")" "$log" | head -n 1 | cut -d: -f1)
  [ -n "$first" ] || { echo "  no file checks in the log"; return 1; }
  diff <(tail -n +"$first" "$log" | head -n "$(wc -l <"$expected")") "$expected" >/dev/null ||
    { diff <(tail -n +"$first" "$log" | head -n "$(wc -l <"$expected")") "$expected" | head -n 6; return 1; }
}

case $case_name in
  clean)
    run --quiet
    check "exit code 10" equals "$(cat "$out/exit-code")" 10
    check "ends about 15 s after it started the core" \
      awk -v s="$(cat "$out/seconds")" 'BEGIN { exit !(s >= 15 && s < 40) }'
    check "every payload file in place, byte for byte" all_files "$out"
    check "the driver in system32\\drivers" equals "$(cat "$out/driver.txt")" same
    check "no pending renames" equals "$(wc -l <"$out/pending.txt")" 0
    check "the core executable's command line" equals "$(core_started)" \
      "$core -Installer $setup -FirstRunAfterInstall True"
    check "the core runs with the installer's elevated token" \
      has_line "$out/lumarc.txt" "integrity=0x3000"
    check "the first lines" equals "$(head -n 2 "$out/log.txt")" \
      "[Installer] Params: 
[Installer] Installation path: C:\\Program Files (x86)\\Vardeno"
    check "the installation's lines in order" installation_lines_in_order "$out/log.txt"
    check "the last lines" equals "$(tail -n 4 "$out/log.txt")" \
      "[Installer] Running C:\\Program Files (x86)\\Vardeno\\Lumarc.exe with params Installer: \"$setup\", \\r\\nFirstRunAfterInstall: \"True\"\\r\\n
[Installer] Started Lumarc: OK
[Installer] Scheduled close in 15 seconds
[Installer] Installer terminated"
    ;;
  in-use)
    # An earlier UI\ShellEx.xml held open: every move waits for the next start, the restart is
    # offered and put off, the core is not started; a restart of the prefix finishes the job.
    run --quiet --hold 'UI\ShellEx.xml' --answer 'Restart Needed=101' --restart
    check "exit code 42" equals "$(cat "$out/exit-code")" 42
    check "the held file is found in use" has_line "$out/log.txt" \
      "[Installer] File #15: C:\\Program Files (x86)\\Vardeno\\UI\\ShellEx.xml FOUND - IN USE"
    check "restart needed" has_line "$out/log.txt" "[Installer] Conclusion: RestartNeeded = True"
    check "the restart prompt was shown and answered" grep -q 'answered "Restart Needed"' "$out/press.txt"
    check "every file and the driver wait for the restart" equals "$(wc -l <"$out/pending.txt")" 76
    check "nothing moved yet" equals "$(grep -c '^same ' "$out/files.txt")" 0
    check "the core is not started" equals "$(wc -c <"$out/lumarc.txt")" 0
    check "after the restart every file is in place" all_files "$out/restarted"
    check "after the restart the driver is in place" equals "$(cat "$out/restarted/driver.txt")" same
    ;;
  same-build-abort)
    run --quiet --installed same --answer 'Already installed=100'
    check "exit code 4" equals "$(cat "$out/exit-code")" 4
    check "the build numbers are logged" has_line "$out/log.txt" "[Installer] Installer build: 907"
    check "nothing is installed" nothing_added "$out"
    check "the core is not started" equals "$(wc -c <"$out/lumarc.txt")" 0
    ;;
  same-build-open)
    run --quiet --installed same --answer 'Already installed=102' -- -DebugRun
    check "exit code 4" equals "$(cat "$out/exit-code")" 4
    check "the installed core is started" equals "$(core_started)" \
      "$core -Installer $setup -DebugInIDE True"
    check "nothing is extracted" no_line "$out/log.txt" "Extracting files"
    ;;
  same-build-reinstall | same-build-dismissed)
    answer=101
    [ "$case_name" = same-build-dismissed ] && answer=close
    run --quiet --installed same --answer "Already installed=$answer" -- -DebugRun
    check "exit code 10" equals "$(cat "$out/exit-code")" 10
    check "every payload file in place" all_files "$out"
    check "the core gets -DebugInIDE after -FirstRunAfterInstall" equals "$(core_started)" \
      "$core -Installer $setup -FirstRunAfterInstall True -DebugInIDE True"
    ;;
  planted-dlls)
    # DLLs that are not known DLLs, planted in the download folder beside the installer, with
    # Wine told to prefer such a copy as Windows would: none of them may be loaded. Not among
    # them: version.dll and uxtheme.dll, which Wine's own user32 and comctl32 import and which
    # Wine then looks for beside the program whoever runs it (Windows' known DLLs do not).
    planted="bcrypt.dll dwmapi.dll comctl32.dll windowscodecs.dll propsys.dll"
    # First, that a program which does not restrict its search does take them here.
    control=$(mktemp -d "${TMPDIR:-/tmp}/vardeno-planted.XXXXXX")
    "$root/scripts/wine-prefix.sh" windows10 "$control/prefix"
    mkdir -p "$control/folder"
    cp "$build/installer/load_by_name.exe" "$control/folder/"
    overrides="mscoree,mshtml="
    for dll in version.dll dwmapi.dll bcrypt.dll; do
      cp "$build/installer/planted.dll" "$control/folder/$dll"
      overrides="$overrides;${dll%.dll}=n,b"
    done
    (cd "$control/folder" && WINEPREFIX=$control/prefix WINEDEBUG=-all WINEDLLOVERRIDES=$overrides \
      timeout 60 /usr/lib/wine/wine64 load_by_name.exe version.dll dwmapi.dll bcrypt.dll) || true
    WINEPREFIX=$control/prefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    check "a program without the restriction loads the planted copies" equals \
      "$(cd "$control/folder" && ls -- *.loaded 2>/dev/null | xargs echo)" \
      "bcrypt.dll.loaded dwmapi.dll.loaded version.dll.loaded"
    rm -rf "$control"
    # The installer decodes its splash (WIC), reads the Windows version (version.dll, loaded
    # when first used), shows the version message (Wine's shell32 says 6.0 here) and ends.
    run --quiet --plant "$planted" --answer "Vardeno - Installer=close"
    check "exit code 5, after the version message" equals "$(cat "$out/exit-code")" 5
    check "the version message was shown" grep -q 'answered "Vardeno - Installer"' "$out/press.txt"
    check "no planted DLL was loaded" equals "$(cat "$out/planted.txt" | xargs echo)" ""
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
