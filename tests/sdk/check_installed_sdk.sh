#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds, outside the source
# tree, a C and a C++ program against it twice: through find_package(Tonivex)
# and through pkg-config. Then runs all four.
# Usage: check_installed_sdk.sh <build dir> <scratch dir> <consumer sources>
#        <C compiler> <C++ compiler> [sanitizer flags] [guide program]
# The guide program (a usage guide's source) is built as README says, with
# the pkg-config line and the rpath of its run-time step, and run with no
# loader path.
set -euo pipefail
build="$1" scratch="$2" sources="$3" cc="$4" cxx="$5" flags="${6:-}" guide="${7:-}"
rm -rf "$scratch"
mkdir -p "$scratch"
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

# The installed tree: SONAME links, headers of the three libraries, the
# package files and the program.
for f in lib/libTonivex.so lib/libTonivex.so.0 lib/libPellan.so.0 lib/libvantor.so.0 \
         include/Tonivex/ExtAudioFile.h include/Pellan/Pellan.h include/vantor/vantor.h \
         lib/cmake/Tonivex/TonivexConfig.cmake lib/cmake/Tonivex/TonivexConfigVersion.cmake \
         lib/pkgconfig/tonivex.pc lib/pkgconfig/pellan.pc lib/pkgconfig/vantor.pc; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
if [ -e "$prefix/include/vantor/VantorObject.h" ]; then
  echo "the internal libvantor header was installed"; exit 1
fi

# Every installed header stands on its own, in C and in C++, with nothing
# but the prefix on the include path.
for h in "$prefix"/include/Tonivex/*.h "$prefix"/include/Pellan/*.h "$prefix"/include/vantor/*.h; do
  echo "#include <${h#"$prefix"/include/}>" >"$scratch/header.c"
  "$cc" -std=c11 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" "$scratch/header.c" ||
    { echo "$h does not compile on its own in C"; exit 1; }
  "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ -I"$prefix/include" "$scratch/header.c" ||
    { echo "$h does not compile on its own in C++"; exit 1; }
done

# 1. find_package(Tonivex)
cmake -S "$sources" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$scratch/cmake-configure.log"
cmake --build "$scratch/cmake-build" >"$scratch/cmake-build.log"
"$scratch/cmake-build/sdk_consumer_c" "$scratch/cmake-c.wav"
"$scratch/cmake-build/sdk_consumer_cxx" "$scratch/cmake-cxx.wav"

# 2. pkg-config --cflags --libs tonivex; the programs find the libraries of
# a private prefix through LD_LIBRARY_PATH, as a user's would.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
pc="$(pkg-config --cflags --libs tonivex)"
case "$pc" in
  *-lTonivex*-lPellan*-lvantor*) ;;
  *) echo "pkg-config gives '$pc'"; exit 1 ;;
esac
# shellcheck disable=SC2086
"$cc" $flags -std=c11 -Wall -Wextra -Werror "$sources/sdk_consumer.c" -o "$scratch/pc_c" $pc
# shellcheck disable=SC2086
"$cxx" $flags -std=c++17 -Wall -Wextra -Werror "$sources/sdk_consumer.cpp" -o "$scratch/pc_cxx" $pc
LD_LIBRARY_PATH="$prefix/lib" "$scratch/pc_c" "$scratch/pc-c.wav"
LD_LIBRARY_PATH="$prefix/lib" "$scratch/pc_cxx" "$scratch/pc-cxx.wav"

# 3. README's pkg-config line for a usage guide's program: without a run-time
# step it does not start (the loader does not look in the prefix); with the
# rpath of pkg-config's libdir it runs with no loader path.
if [ -n "$guide" ]; then
  # shellcheck disable=SC2086
  "$cc" $flags "$guide" -o "$scratch/guide_no_rpath" $(pkg-config --cflags --libs tonivex)
  set +e
  env -u LD_LIBRARY_PATH "$scratch/guide_no_rpath" "$scratch/pc-c.wav" >"$scratch/guide_no_rpath.out" 2>&1
  status=$?
  set -e
  if [ $status -ne 127 ] || ! grep -q "libTonivex.so.0" "$scratch/guide_no_rpath.out"; then
    echo "without an rpath the guide program exited $status: $(cat "$scratch/guide_no_rpath.out")"; exit 1
  fi
  # shellcheck disable=SC2086
  "$cc" $flags "$guide" -o "$scratch/guide" $(pkg-config --cflags --libs tonivex) \
    -Wl,-rpath,"$(pkg-config --variable=libdir tonivex)"
  env -u LD_LIBRARY_PATH "$scratch/guide" "$scratch/pc-c.wav" >"$scratch/guide.out" ||
    { echo "the guide program built with the rpath does not run: $(cat "$scratch/guide.out")"; exit 1; }
fi

# The installed tvconvert runs from its prefix alone.
if [ -x "$prefix/bin/tvconvert" ]; then
  env -u LD_LIBRARY_PATH "$prefix/bin/tvconvert" -q "$scratch/pc-c.wav" "$scratch/converted.au"
  [ -s "$scratch/converted.au" ]
fi
echo "installed SDK: find_package and pkg-config builds of C and C++ programs run"
