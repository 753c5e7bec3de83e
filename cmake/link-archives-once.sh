#!/bin/bash
# Link launcher of the Windows builds: runs the link command it is given with each static
# library named once, all of them in one group (the linker searches a group until nothing new
# is found, so the order CMake gave them in does not matter).
#
# Why: the objects carry both their code and their intermediate form for link-time optimisation,
# and the MinGW linker loads a member of such an archive a second time when the archive is named
# twice, which CMake does to satisfy the order of dependencies ("multiple definition" of every
# function of the member).
set -euo pipefail
args=()
declare -A seen=()
grouped=false
for arg in "$@"; do
  if [[ "$arg" == *.a && "$arg" != -* && -f "$arg" ]]; then
    [[ -n "${seen[$arg]:-}" ]] && continue
    seen[$arg]=1
    if ! $grouped; then
      args+=("-Wl,--start-group")
      grouped=true
    fi
  fi
  args+=("$arg")
done
if $grouped; then args+=("-Wl,--end-group"); fi
exec "${args[@]}"
