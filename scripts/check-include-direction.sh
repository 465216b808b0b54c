#!/bin/sh
# Fails on an include against the direction of the folders under src/.
#   check-include-direction.sh SRC_DIR FOLDER=ALLOWED,... ...
# Each rule names a folder and the folders its files may include (itself
# among them); CMake writes them from the libraries' links. An include of
# any other folder ("../" included) is reported with its file and line, and
# the script exits 1.
set -u
src=$1
shift
report=""
for rule in "$@"; do
  folder=${rule%%=*}
  allowed=${rule#*=}
  if [ ! -d "$src/$folder" ]; then
    report="$report
no folder $src/$folder"
    continue
  fi
  found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' --include='*.cpp' --include='*.hpp' \
      "$src/$folder" | awk -v folder="$folder" -v allowed="$allowed" '
    BEGIN { n = split(allowed, names, ","); for (i = 1; i <= n; i++) ok[names[i]] = 1 }
    {
      target = $0
      sub(/^[^"]*"/, "", target)
      sub(/".*$/, "", target)
      included = target
      sub(/\/.*$/, "", included)
      if (!(included in ok)) {
        split($0, where, ":")
        printf "%s:%s: includes \"%s\"; %s may include only %s\n", where[1], where[2], target, folder, allowed
      }
    }')
  [ -n "$found" ] && report="$report
$found"
done
if [ -n "$report" ]; then
  printf 'Includes against the direction of the folders:%s\n' "$report"
  exit 1
fi
echo "Every include follows the direction of the $# folders."
