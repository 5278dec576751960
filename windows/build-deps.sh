#!/usr/bin/env bash
# Builds GMP, OpenSSL and libsodium for 64-bit Windows (mingw-w64) from Debian's own source
# packages, as static libraries, into a cache outside the source tree, and prints the folder, which the
# windows preset's toolchain file takes as RSAENCRYPT_WINDOWS_DEPS.
#
#   windows/build-deps.sh [CACHE]    CACHE: default $XDG_CACHE_HOME/rsaencrypt or ~/.cache/...
#
# The sources are the versions that this machine's libgmp-dev, libssl-dev and libsodium-dev come
# from or, once the archive no longer has one, the newest it serves (said on one line). The
# folder is named by the versions actually built and the recipe
# (mingw64-rN-gmp-V-openssl-V-sodium-V, which VERSIONS and SOURCES inside repeat); sources/
# inside keeps the Debian source packages that were built, for the sources archive, and
# wanted/ maps the installed versions to it, so that a later call answers at once and a library
# upgrade builds anew. A library that built stays built: after a failure, a rerun builds only
# those not done. Progress goes to standard error, a line as each library starts and ends. The
# deb-src entries are derived from the machine's apt sources (one-line
# and deb822, sources.list and sources.list.d) into a private apt folder; the system's sources
# and lists stay as they were. One build at a time: a lock on the cache.
set -euo pipefail

cache=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/rsaencrypt}
version_of() { dpkg-query -W -f='${Version}' "$1"; }
source_of() { dpkg-query -W -f='${source:Package}' "$1"; }
safe() { echo "${1//:/_}"; }
# recipe names how they are built: a change of it builds them anew.
recipe=4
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
say() { echo "build-deps.sh: $*" >&2; }

# Every tool the builds below run, and the Debian package that has it: all are looked for
# before anything is fetched or built.
missing=() packages=()
for pair in apt-get:apt dpkg-source:dpkg-dev make:make m4:m4 perl:perl autoreconf:autoconf \
            automake:automake libtoolize:libtool $host-gcc-posix:gcc-mingw-w64-x86-64-posix \
            $host-g++-posix:g++-mingw-w64-x86-64-posix $host-ar:binutils-mingw-w64-x86-64; do
    if ! command -v "${pair%%:*}" >/dev/null; then
        missing+=("${pair%%:*}")
        packages+=("${pair#*:}")
    fi
done
if ((${#missing[@]} > 0)); then
    say "missing ${missing[*]} (apt-get install ${packages[*]}); nothing was built"
    exit 1
fi

jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/log
fail() { say "$1; the last lines of its log:"; tail -30 "$log" >&2; exit 1; }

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

# The version this machine has or, once the archive has moved on, the newest that it can still
# serve of those the release lists; each source package in a folder of its own.
declare -A built=()
for package in libgmp-dev libssl-dev libsodium-dev; do
    source=$(source_of "$package")
    installed=$(version_of "$package")
    listed=$(apt-cache "${apt_options[@]}" showsrc "$source" 2>/dev/null |
             sed -n 's/^Version: //p' | sort -rV)
    for version in "$installed" $listed; do
        rm -rf "${work:?}/$source" # what a failed try fetched, such as an orig tarball
        mkdir "$work/$source"
        if (cd "$work/$source" &&
            apt-get "${apt_options[@]}" source --download-only "$source=$version") >>"$log" 2>&1
        then
            built[$source]=$version
            break
        fi
    done
    [ -n "${built[$source]:-}" ] || fail "apt-get source $source failed"
    if [ "${built[$source]}" != "$installed" ]; then
        say "$source: the archive no longer serves $installed, this machine's $package; building ${built[$source]} instead"
    fi
done
prefix=$cache/mingw64-r$recipe-gmp-$(safe "${built[gmp]}")-openssl-$(safe "${built[openssl]}")-sodium-$(safe "${built[libsodium]}")
mkdir -p "$prefix/sources"

# build_library NAME SOURCE STEPS: unpacks SOURCE's package and runs the function STEPS in its
# tree, unless NAME was built into this folder before. Its source package is kept in sources/,
# and SOURCE_DATE_EPOCH is its changelog's date, so that nothing built records today's.
build_library() {
    local name=$1 source=$2 steps=$3 start=$SECONDS
    if [ -f "$prefix/.built-$name" ]; then
        return
    fi
    say "$name ${built[$source]}: building"
    (cd "$work/$source" && dpkg-source --no-check -x ./*.dsc tree) >>"$log" 2>&1 ||
        fail "cannot unpack $source's source package"
    local epoch
    epoch=$(dpkg-parsechangelog -l "$work/$source/tree/debian/changelog" -STimestamp)
    (cd "$work/$source/tree" && SOURCE_DATE_EPOCH=$epoch "$steps") >>"$log" 2>&1 ||
        fail "$name did not build"
    find "$work/$source" -maxdepth 1 -type f -exec cp {} "$prefix/sources/" \;
    touch "$prefix/.built-$name"
    say "$name ${built[$source]}: built in $((SECONDS - start)) s"
}

# GMP with its C++ interface. Debian's source lacks doc/, which configure wants.
gmp_steps() {
    mkdir -p doc
    [ -f doc/Makefile.in ] || printf 'all:\ninstall:\ncheck:\nclean:\ndistclean:\n' >doc/Makefile.in
    ./configure --host=$host --prefix="$prefix" --enable-cxx --enable-static --disable-shared \
        CC=$host-gcc-posix CXX=$host-g++-posix && make -j"$jobs" && make install
}

# OpenSSL: only its libraries and headers. It reads no configuration file unless asked, and
# loads no module, engine or other DLL (its providers are built in): on Windows a folder that
# a build names may be one that any user can make. Its own folders are those of a Windows
# install under Program Files, which only administrators may write, never this machine's.
# Without sockets, the CAPI engine and the console UI, which the programs never use and which
# import WS2_32, CRYPT32 and USER32; OPENSSL_SYS_WIN_CORE makes a fatal error go to standard
# error alone, never to a message box (USER32 again).
openssl_steps() {
    local windows_prefix="C:/Program Files/OpenSSL"
    ./Configure mingw64 no-shared no-tests no-autoload-config no-module no-dso no-sock \
        no-capieng no-ui-console -DOPENSSL_SYS_WIN_CORE --cross-compile-prefix=$host- \
        --prefix="$windows_prefix" --libdir=lib CC=gcc-posix CXX=g++-posix &&
        make -j"$jobs" build_libs && make install_dev DESTDIR="$work/stage/" || return 1
    # Where DESTDIR put them: the folder that holds lib/libcrypto.a.
    local staged
    staged=$(dirname "$(dirname "$(find "$work/stage" -name libcrypto.a -path '*/lib/*' | head -1)")")
    [ -d "$staged/include/openssl" ] || return 1
    # Its .pc files name the Windows folders; the build finds it by OPENSSL_ROOT_DIR instead.
    cp -r "$staged/include" "$staged/lib" "$prefix/" &&
        rm -f "$prefix"/lib/pkgconfig/{openssl,libcrypto,libssl}.pc
}

# libsodium: its static library and headers, with the pkg-config file the build finds it by.
# Debian's source has no configure script: autoreconf makes it, as Debian's build does (not
# autogen.sh, which would download config.guess).
sodium_steps() {
    autoreconf -fi && ./configure --host=$host --prefix="$prefix" --enable-static \
        --disable-shared CC=$host-gcc-posix && make -j"$jobs" && make install
}

build_library GMP gmp gmp_steps
build_library OpenSSL openssl openssl_steps
build_library libsodium libsodium sodium_steps

(cd "$prefix/sources" && ls ./*.dsc | sed 's|^\./||') >"$prefix/SOURCES"
printf 'gmp %s\nopenssl %s\nlibsodium %s\n' "${built[gmp]}" "${built[openssl]}" \
    "${built[libsodium]}" >"$prefix/VERSIONS"
cp "$0" "$prefix/build-deps.sh"
touch "$prefix/.complete"
echo "$prefix" >"$wanted"
echo "$prefix"
