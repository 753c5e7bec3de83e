#!/usr/bin/env bash
# Prepares the private Wine prefixes of the Windows test runs:
#   wine-prefix.sh template   makes the ready prefix once (build/wine/template)
#   wine-prefix.sh fresh      copies the ready prefix to the run prefix (build/wine/run)
#   wine-prefix.sh windows10 DIR
#                             copies the ready prefix to DIR, whose shell32.dll carries the
#                             version 10.0.19041.1 as Windows 10's does. The installer reads the
#                             Windows version from that file, and Wine's says 6.0.2900 (and is
#                             read from Wine's own copy whatever the prefix holds). So the copy
#                             in the prefix gets the new version, loses the mark that sends Wine
#                             to its own copy, and is loaded from the prefix (DllOverrides
#                             shell32=native,builtin): the same code, with Windows 10's version.
#                             Its user folders (Downloads, ...) are its own, not the home folder
# The run prefix is what scripts/wine-run.sh uses; a copy takes under a second, a new prefix
# several seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wine_dir=${VARDENO_WINE_DIR:-$root/build/wine}
template=$wine_dir/template
run=$wine_dir/run
wine=/usr/lib/wine/wine64

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

make_template() {
  [ -f "$template/.ready" ] && return 0
  rm -rf "$template"
  mkdir -p "$wine_dir"
  echo "wine: creating the ready prefix in $template"
  WINEPREFIX=$template "$wine" wineboot -i >/dev/null 2>&1
  WINEPREFIX=$template /usr/lib/wine/wineserver -w
  touch "$template/.ready"
}

make_fresh() {
  make_template
  WINEPREFIX=$run /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  rm -rf "$run"
  cp -a "$template" "$run"
}

# Sets the file and product versions in the fixed version information of a PE file.
set_file_version() {
  perl -0777 -i -pe '
    my $at = index($_, pack("V", 0xFEEF04BD));
    die "no version information in $ARGV\n" if $at < 0;
    substr($_, $at + 8, 16) = pack("V4", (10 << 16) | 0, (19041 << 16) | 1, (10 << 16) | 0, (19041 << 16) | 1);
  ' "$1"
}

make_windows10() {
  local dir=$1
  make_template
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -a "$template/." "$dir/"
  # The user's folders of a new prefix lead to the Linux home folder; these are the prefix's own.
  local folder
  for folder in "$dir"/drive_c/users/*/{Desktop,Documents,Downloads,Music,Pictures,Videos}; do
    if [ -L "$folder" ]; then rm "$folder" && mkdir "$folder"; fi
  done
  local shell=$dir/drive_c/windows/system32/shell32.dll
  set_file_version "$shell"
  perl -0777 -i -pe 's/Wine builtin DLL/Wine version DLL/' "$shell"
  printf '\n[Software\\\\Wine\\\\DllOverrides] 1700000000\n"shell32"="native,builtin"\n' >>"$dir/user.reg"
}

mkdir -p "$wine_dir"
exec 9>"$wine_dir/.lock"
flock 9
case ${1:-fresh} in
  template) make_template ;;
  fresh) make_fresh ;;
  windows10) [ $# -eq 2 ] || { echo "usage: $0 windows10 DIR" >&2; exit 2; }; make_windows10 "$2" ;;
  *) echo "usage: $0 template|fresh|windows10 DIR" >&2; exit 2 ;;
esac
