# Builds one recipe in a shell of its own, so that `set -e` holds inside it
# (a subshell tested by `if` would ignore it).
# Usage: bash -euo pipefail run-recipe.sh NAME ARCH PREFIX SRC
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
name=$1 arch=$2 prefix=$3 src=$4
source "$deps_dir/$name.sh"
for need in "${dep_needs[@]}"; do
    export "dep_prefix_$need=$(dep_prefix "$need" "$arch")"
done
dep_build "$arch" "$prefix" "$src"
