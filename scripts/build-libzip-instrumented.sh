#!/bin/sh
# Builds libzip, the archive reader of packed games, from Debian's source
# package of the installed version, with clang and the given sanitizer
# flags, so that the sanitizer build and the fuzz targets see inside it:
#   sh scripts/build-libzip-instrumented.sh OUT_DIR "COMPILER FLAGS"
# Leaves OUT_DIR/prefix/{include,lib/libzip.a}; does nothing when they are
# there, built with the same flags. Needs the Debian archive's deb-src
# entries (sh scripts/install-deps.sh test adds them) and dpkg-dev.
# Compression methods other than deflate and encryption are left out: the
# engine refuses such members before it reads them.
set -e
out=$1
flags=$2
[ -n "$out" ] || { echo "usage: build-libzip-instrumented.sh OUT_DIR FLAGS" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
stamp="$out/prefix/flags"
if [ -f "$out/prefix/lib/libzip.a" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$flags" ]; then
  exit 0
fi

version=$(dpkg-query -W -f='${source:Version}' libzip-dev)
mkdir -p "$out/src"
if ! ls -d "$out"/src/libzip-*/ >/dev/null 2>&1; then
  if ! (cd "$out/src" && apt-get source -qq --only-source "libzip=$version" >"$out/src/apt.log" 2>&1); then
    cat "$out/src/apt.log" >&2
    echo "build-libzip-instrumented: cannot fetch Debian's source of libzip $version;" \
      "sh scripts/install-deps.sh test adds the deb-src entries it needs" >&2
    exit 1
  fi
fi
src=$(ls -d "$out"/src/libzip-*/ | head -n 1)

rm -rf "$out/build" "$out/prefix"
cmake -S "$src" -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_INSTALL_PREFIX="$out/prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log" >&2; exit 1; }
cmake --build "$out/build" -j"$(nproc)" >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log" >&2; exit 1; }
cmake --install "$out/build" >/dev/null
echo "$flags" >"$stamp"
