#!/usr/bin/env bash
# Builds GMP, OpenSSL and libsodium for 64-bit Windows (mingw-w64) from Debian's own source
# packages, as static libraries, into a cache outside the source tree, and prints the folder, which the
# windows preset's toolchain file takes as RSAENCRYPT_WINDOWS_DEPS.
#
#   windows/build-deps.sh [CACHE]    CACHE: default $XDG_CACHE_HOME/rsaencrypt or ~/.cache/...
#
# The sources are the versions that this machine's libgmp-dev, libssl-dev and libsodium-dev come
# from or, once the archive no longer has one, the newest it serves. The folder is named by the
# versions actually built and the recipe (mingw64-rN-gmp-V-openssl-V-sodium-V, which VERSIONS
# and SOURCES inside repeat), and
# wanted/ maps the installed versions to it, so that a later call answers at once and a library
# upgrade builds anew. The deb-src entries are derived from the machine's apt sources (one-line
# and deb822, sources.list and sources.list.d) into a private apt folder; the system's sources
# and lists stay as they were. One build at a time: a lock on the cache.
set -euo pipefail

cache=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/rsaencrypt}
version_of() { dpkg-query -W -f='${Version}' "$1"; }
source_of() { dpkg-query -W -f='${source:Package}' "$1"; }
safe() { echo "${1//:/_}"; }
# recipe names how they are built: a change of it builds them anew.
recipe=3
wanted=$cache/wanted/r$recipe-gmp-$(safe "$(version_of libgmp-dev)")-openssl-$(safe "$(version_of libssl-dev)")-sodium-$(safe "$(version_of libsodium-dev)")
# A folder built before for these installed versions.
found() { [ -f "$wanted" ] && [ -f "$(cat "$wanted")/.complete" ]; }

mkdir -p "$cache/wanted"
if found; then
    cat "$wanted"
    exit 0
fi
exec 9>"$cache/lock"
flock 9
if found; then # built by another run while this one waited
    cat "$wanted"
    exit 0
fi

host=x86_64-w64-mingw32
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/log
fail() { echo "build-deps.sh: $1; the last lines of its log:" >&2; tail -30 "$log" >&2; exit 1; }

# A private apt: deb-src twins of the machine's own entries, their lists kept apart.
apt_dir=$cache/apt
rm -rf "$apt_dir/sources.list.d"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    if [ -f "$file" ]; then sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file"; fi
done >"$apt_dir/sources.list"
for file in /etc/apt/sources.list.d/*.sources; do
    if [ -f "$file" ]; then
        sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/${file##*/}"
    fi
done
apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list"
             -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::archives=$apt_dir/archives"
             -o "Debug::NoLocking=1")
apt-get "${apt_options[@]}" update >"$log" 2>&1 || fail "apt-get update failed"

cd "$work"
# The version this machine has or, once the archive has moved on, the newest that it can still
# serve of those the release lists.
declare -A built=()
for package in libgmp-dev libssl-dev libsodium-dev; do
    source=$(source_of "$package")
    listed=$(apt-cache "${apt_options[@]}" showsrc "$source" 2>/dev/null |
             sed -n 's/^Version: //p' | sort -rV)
    for version in "$(version_of "$package")" $listed; do
        if apt-get "${apt_options[@]}" source --download-only "$source=$version" >>"$log" 2>&1
        then
            built[$source]=$version
            break
        fi
    done
    [ -n "${built[$source]:-}" ] || fail "apt-get source $source failed"
done
prefix=$cache/mingw64-r$recipe-gmp-$(safe "${built[gmp]}")-openssl-$(safe "${built[openssl]}")-sodium-$(safe "${built[libsodium]}")
rm -rf "$prefix"
for dsc in *.dsc; do
    dpkg-source --no-check -x "$dsc" >>"$log" 2>&1 || fail "cannot unpack $dsc"
done

# GMP with its C++ interface. Debian's source lacks doc/, which configure wants.
gmp_src=$(find . -maxdepth 1 -type d -name 'gmp-*' | head -1)
mkdir -p "$gmp_src/doc"
[ -f "$gmp_src/doc/Makefile.in" ] || printf 'all:\ninstall:\ncheck:\nclean:\ndistclean:\n' >"$gmp_src/doc/Makefile.in"
(cd "$gmp_src" && ./configure --host=$host --prefix="$prefix" --enable-cxx --enable-static \
    --disable-shared CC=$host-gcc-posix CXX=$host-g++-posix && make -j"$jobs" && make install) \
    >>"$log" 2>&1 || fail "GMP did not build"

# OpenSSL: only its libraries and headers. It reads no configuration file unless asked, and
# loads no module, engine or other DLL (its providers are built in): on Windows a folder that
# a build names may be one that any user can make. Its own folders are those of a Windows
# install under Program Files, which only administrators may write, never this machine's.
openssl_src=$(find . -maxdepth 1 -type d -name 'openssl-*' | head -1)
windows_prefix="C:/Program Files/OpenSSL"
(cd "$openssl_src" && ./Configure mingw64 no-shared no-tests no-autoload-config no-module \
    no-dso --cross-compile-prefix=$host- --prefix="$windows_prefix" --libdir=lib \
    CC=gcc-posix CXX=g++-posix &&
    make -j"$jobs" build_libs && make install_dev DESTDIR="$work/stage/") >>"$log" 2>&1 ||
    fail "OpenSSL did not build"
# Where DESTDIR put them: the folder that holds lib/libcrypto.a.
staged=$(dirname "$(dirname "$(find "$work/stage" -name libcrypto.a -path '*/lib/*' | head -1)")")
[ -d "$staged/include/openssl" ] || fail "OpenSSL's install is not where it was looked for"
cp -r "$staged/include" "$staged/lib" "$prefix/"
# Its .pc files name the Windows folders; the build finds it by OPENSSL_ROOT_DIR instead.
rm -f "$prefix"/lib/pkgconfig/{openssl,libcrypto,libssl}.pc

# libsodium: its static library and headers, with the pkg-config file the build finds it by.
# Debian's source has no configure script: autoreconf makes it, as Debian's build does (not
# autogen.sh, which would download config.guess).
sodium_src=$(find . -maxdepth 1 -type d -name 'libsodium-*' | head -1)
(cd "$sodium_src" && autoreconf -fi && ./configure --host=$host --prefix="$prefix" --enable-static \
    --disable-shared CC=$host-gcc-posix && make -j"$jobs" && make install) >>"$log" 2>&1 ||
    fail "libsodium did not build"

ls *.dsc >"$prefix/SOURCES"
printf 'gmp %s\nopenssl %s\nlibsodium %s\n' "${built[gmp]}" "${built[openssl]}" \
    "${built[libsodium]}" >"$prefix/VERSIONS"
touch "$prefix/.complete"
echo "$prefix" >"$wanted"
echo "$prefix"
