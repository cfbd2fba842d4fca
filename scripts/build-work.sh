#!/usr/bin/env bash
# What the build costs: one fresh build of the source tree SRC in OUT,
# without ccache, the product's targets first and then everything else, each
# timed. Prints wall seconds, CPU seconds (user+sys) and build steps of both,
# and the ratio of all the build's CPU work to the product's. To compare two
# trees, start two of these side by side, so that both see the same load.
#   scripts/build-work.sh SRC OUT [JOBS]
set -euo pipefail
src=$1
out=$2
jobs=${3:-1}
product=(Morvask_SQLITE Morvask_PG Morvask_ORA MorvaskCheck_SQLITE MorvaskCheck_PG MorvaskCheck_ORA
         velunaris-ini bewgen morvask-take morvask_man_pages)

rm -rf "$out"
mkdir -p "$out"
export CCACHE_DISABLE=1
cmake -S "$src" -B "$out/build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVASK_WINDOWS_BIN_DIR= >"$out/configure.log"
/usr/bin/time -f '%e %U %S' -o "$out/product.time" \
  cmake --build "$out/build" -j"$jobs" --target "${product[@]}" >"$out/product.log" 2>&1
/usr/bin/time -f '%e %U %S' -o "$out/rest.time" \
  cmake --build "$out/build" -j"$jobs" >"$out/rest.log" 2>&1

steps() { grep -cE 'Building C(XX)? object|Linking' "$1"; }
read -r product_wall product_user product_sys <"$out/product.time"
read -r rest_wall rest_user rest_sys <"$out/rest.time"
awk -v pw="$product_wall" -v pc="$product_user" -v pk="$product_sys" \
    -v rw="$rest_wall" -v rc="$rest_user" -v rk="$rest_sys" \
    -v ps="$(steps "$out/product.log")" -v rs="$(steps "$out/rest.log")" 'BEGIN {
  p = pc + pk; r = rc + rk
  printf "product: %.1f s wall, %.1f CPU s, %d steps\n", pw, p, ps
  printf "rest:    %.1f s wall, %.1f CPU s, %d steps\n", rw, r, rs
  printf "all / product CPU work: %.2f; steps %d / %d\n", (p + r) / p, ps + rs, ps
}'
