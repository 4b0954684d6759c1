#!/bin/sh
# Compiles the engine's libraries for the browser with emcc, from Debian's
# own source packages, into a prefix:
#   sh scripts/build-web-deps.sh DEPS_DIR
# Leaves DEPS_DIR/prefix/{include,lib}; a library already there is not
# built again. Offline apart from apt: emscripten's ports would download
# their sources. Needs the deb-src entries and dpkg-dev (install-deps.sh web).
#
# Most libraries are a handful of C files, compiled here directly; the two
# whose headers their build system generates (libjpeg-turbo, libzip) go
# through emcmake. lua-bitop's source package cannot be had from the
# archive, so the web build compiles the engine's own `bit` module instead
# (src/web/lua_bit.c, see build-web.sh).
set -e
deps=$1
[ -n "$deps" ] || { echo "usage: build-web-deps.sh DEPS_DIR" >&2; exit 2; }
mkdir -p "$deps/src" "$deps/prefix/include" "$deps/prefix/lib"
deps=$(cd "$deps" && pwd)
prefix=$deps/prefix
jobs=$(nproc)
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
CFLAGS_WEB="-O2"

# Unpacks Debian's source of a package (optionally pinned "name=version")
# once; prints its folder.
fetch() {
  spec=$1 name=${1%%=*}
  if ! ls -d "$deps/src/$name"-*/ >/dev/null 2>&1; then
    if ! (cd "$deps/src" && apt-get source -qq --only-source "$spec" >"$deps/src/$name.log" 2>&1); then
      cat "$deps/src/$name.log" >&2
      echo "build-web-deps: cannot fetch Debian's source of $spec;" \
        "sh scripts/install-deps.sh web adds the deb-src entries it needs" >&2
      exit 1
    fi
  fi
  ls -d "$deps/src/$name"-*/ | head -n 1
}

# Compiles the C files named (relative to the folder) into lib<name>.a.
# Objects build in parallel; warnings of other people's code are not ours.
archive() {
  lib=$1 dir=$2 flags=$3
  shift 3
  obj="$deps/obj/$lib"
  rm -rf "$obj"
  mkdir -p "$obj"
  for f in "$@"; do echo "$f"; done |
    (cd "$dir" && xargs -P "$jobs" -I{} sh -c \
      'emcc '"$CFLAGS_WEB $flags"' -w -c "{}" -o "'"$obj"'/$(echo "{}" | tr / _).o"')
  rm -f "$prefix/lib/lib$lib.a"
  emar rcs "$prefix/lib/lib$lib.a" "$obj"/*.o
}

have() { [ -f "$prefix/lib/lib$1.a" ]; }

if ! have z; then
  # The archive's newest zlib source cannot be had: the release one can.
  src=$(fetch zlib=1:1.2.13.dfsg-1)
  archive z "$src" "-DHAVE_UNISTD_H -DHAVE_STDARG_H" adler32.c compress.c crc32.c deflate.c gzclose.c \
    gzlib.c gzread.c gzwrite.c infback.c inffast.c inflate.c inftrees.c trees.c uncompr.c zutil.c
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
fi

if ! have lua5.1; then
  src=$(fetch lua5.1)
  # Debian's packaging writes this header: C modules are never loaded here.
  echo '#define DEB_HOST_MULTIARCH "wasm32-emscripten"' >"$src/src/lua5.1-deb-multiarch.h"
  archive lua5.1 "$src/src" "-DLUA_USE_POSIX" lapi.c lcode.c ldebug.c ldo.c ldump.c lfunc.c lgc.c llex.c \
    lmem.c lobject.c lopcodes.c lparser.c lstate.c lstring.c ltable.c ltm.c lundump.c lvm.c lzio.c \
    lauxlib.c lbaselib.c ldblib.c liolib.c lmathlib.c loslib.c ltablib.c lstrlib.c loadlib.c linit.c
  cp "$src/src/lua.h" "$src/src/luaconf.h" "$src/src/lualib.h" "$src/src/lauxlib.h" \
    "$src/src/lua5.1-deb-multiarch.h" "$prefix/include/"
fi

if ! have ogg; then
  src=$(fetch libogg)
  mkdir -p "$prefix/include/ogg"
  sed -e 's/@INCLUDE_INTTYPES_H@/0/; s/@INCLUDE_STDINT_H@/1/; s/@INCLUDE_SYS_TYPES_H@/0/' \
    -e 's/@SIZE16@/int16_t/; s/@USIZE16@/uint16_t/; s/@SIZE32@/int32_t/; s/@USIZE32@/uint32_t/' \
    -e 's/@SIZE64@/int64_t/; s/@USIZE64@/uint64_t/' \
    "$src/include/ogg/config_types.h.in" >"$prefix/include/ogg/config_types.h"
  cp "$src/include/ogg/ogg.h" "$src/include/ogg/os_types.h" "$prefix/include/ogg/"
  archive ogg "$src/src" "-I$prefix/include" framing.c bitwise.c
fi

if ! have vorbis; then
  src=$(fetch libvorbis)
  archive vorbis "$src/lib" "-I$prefix/include -I$src/include -I." analysis.c bitrate.c block.c codebook.c \
    envelope.c floor0.c floor1.c info.c lookup.c lpc.c lsp.c mapping0.c mdct.c psy.c registry.c res0.c \
    sharedbook.c smallft.c synthesis.c window.c vorbisfile.c
  mkdir -p "$prefix/include/vorbis"
  cp "$src/include/vorbis/codec.h" "$src/include/vorbis/vorbisfile.h" "$prefix/include/vorbis/"
fi

if ! have lz4; then
  src=$(fetch lz4)
  archive lz4 "$src/lib" "" lz4.c lz4hc.c
  cp "$src/lib/lz4.h" "$src/lib/lz4hc.h" "$prefix/include/"
fi

if ! have gif; then
  src=$(fetch giflib)
  archive gif "$src" "" dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c \
    openbsd-reallocarray.c quantize.c
  cp "$src/gif_lib.h" "$prefix/include/"
fi

# stb is header-only in Debian's libstb-dev: its implementations compiled
# once, as the desktop's libstb holds them.
if ! have stb; then
  mkdir -p "$deps/stb"
  printf '#define STB_IMAGE_IMPLEMENTATION\n#include <stb_image.h>\n#define STB_IMAGE_WRITE_IMPLEMENTATION\n#include <stb_image_write.h>\n' \
    >"$deps/stb/stb.c"
  archive stb "$deps/stb" "-I/usr/include/stb" stb.c
fi

# Type sizes of wasm32, which CMake's checks cannot read out of a wasm
# object: given to libzip's configure (it finds the rest itself).
WASM_SIZES="-DSIZEOF_OFF_T=8 -DHAVE_SIZEOF_OFF_T=TRUE -DSIZEOF_SIZE_T=4 -DHAVE_SIZEOF_SIZE_T=TRUE
  -DINT8_T_LIBZIP=1 -DHAVE_INT8_T_LIBZIP=TRUE -DUINT8_T_LIBZIP=1 -DHAVE_UINT8_T_LIBZIP=TRUE
  -DINT16_T_LIBZIP=2 -DHAVE_INT16_T_LIBZIP=TRUE -DUINT16_T_LIBZIP=2 -DHAVE_UINT16_T_LIBZIP=TRUE
  -DINT32_T_LIBZIP=4 -DHAVE_INT32_T_LIBZIP=TRUE -DUINT32_T_LIBZIP=4 -DHAVE_UINT32_T_LIBZIP=TRUE
  -DINT64_T_LIBZIP=8 -DHAVE_INT64_T_LIBZIP=TRUE -DUINT64_T_LIBZIP=8 -DHAVE_UINT64_T_LIBZIP=TRUE
  -DSHORT_LIBZIP=2 -DHAVE_SHORT_LIBZIP=TRUE -DINT_LIBZIP=4 -DHAVE_INT_LIBZIP=TRUE
  -DLONG_LIBZIP=4 -DHAVE_LONG_LIBZIP=TRUE -DLONG_LONG_LIBZIP=8 -DHAVE_LONG_LONG_LIBZIP=TRUE"

if ! have jpeg; then
  src=$(fetch libjpeg-turbo)
  # The library alone, without SIMD (none in wasm); its two configuration
  # headers filled in as its CMake build does for a 32-bit target.
  version=$(basename "$src" | sed 's/^libjpeg-turbo-//')
  number=$(echo "$version" | awk -F. '{ printf "%d%03d%03d", $1, $2, $3 }')
  gen=$deps/jpeg-config
  mkdir -p "$gen"
  sed -e "s/@JPEG_LIB_VERSION@/62/; s/@VERSION@/$version/; s/@LIBJPEG_TURBO_VERSION_NUMBER@/$number/" \
    -e 's/@BITS_IN_JSAMPLE@/8/' \
    -e 's/#cmakedefine \(C_ARITH_CODING_SUPPORTED\|D_ARITH_CODING_SUPPORTED\|MEM_SRCDST_SUPPORTED\) 1/#define \1 1/' \
    -e 's/#cmakedefine \([A-Z_]*\).*/\/* #undef \1 *\//' "$src/jconfig.h.in" >"$gen/jconfig.h"
  sed -e 's/@BUILD@/debian/; s/@INLINE@/__inline__ __attribute__((always_inline))/; s/@THREAD_LOCAL@//' \
    -e "s/@CMAKE_PROJECT_NAME@/libjpeg-turbo/; s/@VERSION@/$version/; s/@SIZE_T@/4/" \
    -e 's/#cmakedefine HAVE_BUILTIN_CTZL/#define HAVE_BUILTIN_CTZL/' \
    -e 's/#cmakedefine \([A-Z_]*\).*/\/* #undef \1 *\//' "$src/jconfigint.h.in" >"$gen/jconfigint.h"
  sed 's/@COPYRIGHT_YEAR@/1991-2023/' "$src/jversion.h.in" >"$gen/jversion.h"
  archive jpeg "$src" "-I$gen -I." jcapimin.c jcapistd.c jccoefct.c jccolor.c jcdctmgr.c jchuff.c \
    jcicc.c jcinit.c jcmainct.c jcmarker.c jcmaster.c jcomapi.c jcparam.c jcphuff.c jcprepct.c jcsample.c \
    jctrans.c jdapimin.c jdapistd.c jdatadst.c jdatasrc.c jdcoefct.c jdcolor.c jddctmgr.c jdhuff.c jdicc.c \
    jdinput.c jdmainct.c jdmarker.c jdmaster.c jdmerge.c jdphuff.c jdpostct.c jdsample.c jdtrans.c \
    jerror.c jfdctflt.c jfdctfst.c jfdctint.c jidctflt.c jidctfst.c jidctint.c jidctred.c jquant1.c \
    jquant2.c jutils.c jmemmgr.c jmemnobs.c jaricom.c jcarith.c jdarith.c jsimd_none.c
  cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$gen/jconfig.h" "$prefix/include/"
fi

if ! have zip; then
  version=$(dpkg-query -W -f='${source:Version}' libzip-dev 2>/dev/null || true)
  src=$(fetch "libzip${version:+=$version}")
  rm -rf "$deps/build/zip"
  # shellcheck disable=SC2086
  emcmake cmake -S "$src" -B "$deps/build/zip" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_C_FLAGS="$CFLAGS_WEB -w" $WASM_SIZES \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    >"$deps/zip-configure.log" 2>&1 || { tail -n 40 "$deps/zip-configure.log" >&2; exit 1; }
  cmake --build "$deps/build/zip" --target zip -j"$jobs" >"$deps/zip-build.log" 2>&1 ||
    { tail -n 40 "$deps/zip-build.log" >&2; exit 1; }
  cp "$deps/build/zip/lib/libzip.a" "$prefix/lib/"
  cp "$src/lib/zip.h" "$deps/build/zip/zipconf.h" "$prefix/include/"
fi
