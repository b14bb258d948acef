#!/usr/bin/env bash
# Checks what `cmake --install` and `cpack -G DEB` make of a build tree that
# was configured with -DCMAKE_INSTALL_PREFIX=/usr and built, without changing
# the machine: everything goes to BUILD-DIR/package-check.
#
#  1. The installed tree, in a scratch prefix: its files, the library's
#     SONAME and exported symbols, and a small C program built against it
#     with pkg-config and with find_package(vuza_sdk).
#  2. The Debian packages: lintian, their file lists (packaging/contents/),
#     their Depends against what the binaries need, stripped binaries.
#  3. The packages unpacked into one folder as if installed: the desktop file
#     and AppStream data validated, the client started offscreen, vkrctl's
#     --help and bash completion, and vkrctl finding the packaged simulator
#     on a loopback address (127.0.90.1).
#
# Usage: packaging/check.sh BUILD-DIR
# Ends with the line "package checks: N passed, M failed".
set -uo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=$(cd "$1" && pwd)
scratch=$build/package-check
prefix=$scratch/prefix
unpacked=$scratch/unpacked
rm -rf "$scratch" "$build/packages"
mkdir -p "$scratch" "$unpacked"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^#define VKR_VERSION "\(.*\)"$/\1/p' "$build/generated/vkr_version.h")
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
build_type=${build_type,,}
sim_address=127.0.90.1

passed=0
failed=0

# check NAME COMMAND...: runs one check; its output is shown when it fails.
check() {
    local name=$1 out
    shift
    if out=$("$@" 2>&1); then
        passed=$((passed + 1))
        echo "ok   $name"
    else
        failed=$((failed + 1))
        echo "FAIL $name"
        printf '%s\n' "$out" | tail -n 40 | sed 's/^/     /'
    fi
}

# The expected files of every package, or of one, as paths under /usr.
expected_files() {
    local list
    for list in "$source_dir"/packaging/contents/${1:-*}.txt; do
        grep -v '^#' "$list" |
            sed -e "s|@MULTIARCH@|$multiarch|g" -e "s|@CONFIG@|$build_type|g"
    done | sort
}

# --- 1. The installed tree ----------------------------------------------------

install_tree() {
    cmake --install "$build" --prefix "$prefix"
}

installed_files() {
    diff -u <(expected_files | sed 's|^/usr||') \
        <(cd "$prefix" && find . ! -type d -printf '/%P\n' | sort | while read -r p; do
            if [ -L "$prefix$p" ]; then echo "$p -> $(readlink "$prefix$p")"; else echo "$p"; fi
        done)
}

library_soname() {
    local lib=$prefix/lib/$multiarch
    readelf -d "$lib/libvuza_sdk.so.1.0.0" | grep -F 'Library soname: [libvuza_sdk.so.1]' &&
        [ "$(readlink "$lib/libvuza_sdk.so.1")" = libvuza_sdk.so.1.0.0 ] &&
        [ "$(readlink "$lib/libvuza_sdk.so")" = libvuza_sdk.so.1 ]
}

# The library exports the dsc_ functions of the header, nothing else, and the
# package's symbols file lists exactly those.
exported_symbols() {
    local exported declared listed
    exported=$(nm -D --defined-only "$prefix/lib/$multiarch/libvuza_sdk.so.1.0.0" | awk '{ print $3 }' | sort)
    declared=$(sed -n 's/^DSC_API [^(]* \**\(dsc_[A-Za-z]*\)(.*/\1/p' "$source_dir/sdk/include/vuza_sdk.h" | sort)
    listed=$(sed -n 's/^ \(dsc_[A-Za-z]*\)@Base .*/\1/p' "$source_dir/packaging/libvuza-sdk1/symbols" | sort)
    diff -u <(echo "$declared") <(echo "$exported") && diff -u <(echo "$declared") <(echo "$listed") &&
        [ "$(echo "$exported" | wc -l)" -eq 18 ]
}

run_consumer() {  # program
    readelf -d "$1" | grep -F 'Shared library: [libvuza_sdk.so.1]' &&
        LD_LIBRARY_PATH=$prefix/lib/$multiarch "$1" | grep -Fx 'vuza_sdk consumer: ok'
}

consumer_pkg_config() {
    local pc_dir=$prefix/lib/$multiarch/pkgconfig
    grep -Fx "prefix=$prefix" "$pc_dir/vuza_sdk.pc" &&
        # shellcheck disable=SC2046
        cc -Wall -Werror -o "$scratch/consumer-pc" "$source_dir/packaging/consumer/main.c" \
            $(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs vuza_sdk) &&
        run_consumer "$scratch/consumer-pc"
}

consumer_find_package() {
    cmake -S "$source_dir/packaging/consumer" -B "$scratch/consumer-cmake" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Werror" &&
        cmake --build "$scratch/consumer-cmake" &&
        run_consumer "$scratch/consumer-cmake/consumer"
}

check "cmake --install into a scratch prefix" install_tree
check "installed files are the packages' files" installed_files
check "libvuza_sdk.so.1.0.0 has the SONAME libvuza_sdk.so.1 and its links" library_soname
check "libvuza_sdk exports the header's 18 dsc_ functions, as its symbols file says" exported_symbols
check "a C program builds and runs against the install with pkg-config" consumer_pkg_config
check "a C program builds and runs against the install with find_package" consumer_find_package

# --- 2. The packages -------------------------------------------------------

make_packages() {
    (cd "$build" && cpack -G DEB)
}

debs() {
    printf '%s\n' "$build"/packages/*.deb
}

lintian_clean() {
    # Errors and warnings fail; the informational notes are listed in README.
    lintian --allow-root --display-info --fail-on error,warning $(debs) >"$scratch/lintian.txt" 2>&1
}

package_contents() {
    local deb package ok=0
    for deb in $(debs); do
        package=$(dpkg-deb -f "$deb" Package)
        diff -u --label "packaging/contents/$package.txt" --label "$(basename "$deb")" \
            <(expected_files "$package") \
            <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 ($7 == "->" ? " -> " $8 : "") }' |
                sed 's|^\./|/|' | sort) || ok=1
    done
    [ "$(debs | wc -l)" -eq "$(ls "$source_dir"/packaging/contents/*.txt | wc -l)" ] && return $ok
}

# Every library an ELF file of a package needs comes from a package that it
# depends on; the client and the development files take libvuza-sdk1 at
# their own version, and the client takes the SVG plugins its pictures need.
package_depends() {
    local deb package depends file lib owner ok=0 tree
    for deb in $(debs); do
        package=$(dpkg-deb -f "$deb" Package)
        depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
        echo "$package: Depends: $(dpkg-deb -f "$deb" Depends)"
        tree=$scratch/deps/$package
        mkdir -p "$tree" && dpkg-deb -x "$deb" "$tree"
        while IFS= read -r file; do
            for lib in $(readelf -d "$file" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
                if [ "$lib" = libvuza_sdk.so.1 ]; then
                    owner=libvuza-sdk1
                else
                    owner=$(dpkg -S "*/$lib" 2>/dev/null | head -n1 | sed 's/[:,].*//')
                fi
                if ! grep -qx "$owner" <<<"$depends"; then
                    echo "$package: ${file#"$tree"} needs $lib ($owner), not in Depends"
                    ok=1
                fi
            done
        done < <(find "$tree" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print)
    done
    for package in vkr7200-config libvuza-sdk-dev; do
        dpkg-deb -f "$(ls "$build"/packages/*"${package}_${version}_"*.deb)" Depends |
            grep -F "libvuza-sdk1 (= $version)" || { echo "$package lacks libvuza-sdk1 (= $version)"; ok=1; }
    done
    dpkg-deb -f "$build/packages/vkr7200-config_${version}_"*.deb Depends | grep -F libqt6svg6 ||
        { echo "vkr7200-config lacks libqt6svg6"; ok=1; }
    return $ok
}

binaries_stripped() {
    local found
    found=$(file -L "$unpacked"/usr/bin/* "$unpacked"/usr/lib/"$multiarch"/*.so.* | grep -v ', stripped$')
    [ -z "$found" ] || { echo "$found"; return 1; }
}

unpack_all() {
    local deb
    for deb in $(debs); do
        dpkg-deb -x "$deb" "$unpacked" || return 1
    done
}

check "cpack -G DEB makes the four packages" make_packages
if [ "$(debs | grep -c '\.deb$')" -eq 4 ]; then
    check "lintian reports no error and no warning" lintian_clean
    sed 's/^/     lintian: /' "$scratch/lintian.txt"
    check "package contents are packaging/contents/*.txt" package_contents
    check "Depends cover every library the binaries need" package_depends
    check "dpkg-deb -x unpacks every package into one folder" unpack_all
    check "programs and library are stripped" binaries_stripped
fi

# --- 3. The unpacked packages at work --------------------------------------

run_unpacked() {  # program args...: a program of the unpacked packages
    local program=$1
    shift
    LD_LIBRARY_PATH=$unpacked/usr/lib/$multiarch "$unpacked/usr/bin/$program" "$@"
}

desktop_files_valid() {
    desktop-file-validate "$unpacked"/usr/share/applications/*.desktop &&
        appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml &&
        # The metadata names the desktop file that is there, and the licence.
        grep -o '<launchable type="desktop-id">[^<]*' "$unpacked"/usr/share/metainfo/*.xml |
        sed 's/.*>//' | while read -r id; do test -f "$unpacked/usr/share/applications/$id"; done &&
        grep -F '<project_license>MIT</project_license>' "$unpacked"/usr/share/metainfo/*.xml &&
        grep -Fx 'License: MIT' "$unpacked"/usr/share/doc/vkr7200-config/copyright
}

client_starts() {
    # From the unpacked tree, against the unpacked library.
    LD_LIBRARY_PATH=$unpacked/usr/lib/$multiarch ldd "$unpacked/usr/bin/vkr7200-config" |
        grep -F "libvuza_sdk.so.1 => $unpacked/usr/lib/$multiarch/libvuza_sdk.so.1" &&
        [ "$(run_unpacked vkr7200-config --version)" = "vkr7200-config $version" ] &&
        run_unpacked vkr7200-config --help | grep -q '^Usage: vkr7200-config' || return 1
    # The window opens and the client keeps running until it is stopped.
    local rc=0
    QT_QPA_PLATFORM=offscreen timeout 3 env LD_LIBRARY_PATH="$unpacked/usr/lib/$multiarch" \
        "$unpacked/usr/bin/vkr7200-config" || rc=$?
    [ "$rc" -eq 124 ] || { echo "vkr7200-config ended with $rc before it was stopped"; return 1; }
}

vkrctl_runs() {
    [ "$(run_unpacked vkrctl --version)" = "vkrctl $version" ] &&
        run_unpacked vkrctl --help | grep -q '^Subcommands:' &&
        run_unpacked vkrctl --help | grep -q '^Exit status:'
}

# The packaged vkrctl and library find the packaged simulator.
vkrctl_finds_simulator() {
    local fifo=$scratch/sim.out fd pid ready="" rc=0
    mkfifo "$fifo"
    # Opened for reading and writing, so that neither side waits for the other.
    exec {fd}<>"$fifo"
    LD_LIBRARY_PATH=$unpacked/usr/lib/$multiarch "$unpacked/usr/bin/vkr7200-sim" \
        --address "$sim_address" --hostname package-check >&"$fd" 2>&1 &
    pid=$!
    read -r -t 10 -u "$fd" ready || true
    if [ "$ready" = ready ]; then
        run_unpacked vkrctl search --json --address "$sim_address" | grep -F '"hostname": "package-check"' || rc=1
    else
        echo "vkr7200-sim did not get ready: $ready"
        rc=1
    fi
    kill "$pid"
    wait "$pid"
    exec {fd}<&-
    return $rc
}

# Completion as bash-completion loads it: subcommands, each one's options
# from its --help, and file names where vkrctl takes a FILE.
completion_works() {
    local files=$scratch/completion
    mkdir -p "$files" && touch "$files/image.frm"
    PATH=$unpacked/usr/bin:$PATH LD_LIBRARY_PATH=$unpacked/usr/lib/$multiarch bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        complete_line() {
            COMP_LINE=$1
            COMP_POINT=${#COMP_LINE}
            read -ra COMP_WORDS <<<"$COMP_LINE"
            [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            COMPREPLY=()
            _vkrctl vkrctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
            ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
        }
        cd "$2"
        # want LINE WORD...: completing LINE offers each WORD (and maybe more).
        want() {
            local line=$1 got word
            shift
            got=" $(complete_line "$line")"
            for word in "$@"; do
                [[ $got == *" $word "* ]] || { echo "\"$line\" completed to \"$got\", without $word"; exit 1; }
            done
        }
        want "vkrctl " search show upgrade
        want "vkrctl show --" --help --json --watch
        want "vkrctl upgrade 10.0.0.1 im" image.frm
        [ -z "$(complete_line "vkrctl upgrade ")" ] || { echo "an ADDRESS completed to file names"; exit 1; }
    ' _ "$unpacked/usr/share/bash-completion/completions/vkrctl" "$files"
}

if [ -x "$unpacked/usr/bin/vkrctl" ]; then
    check "desktop file and AppStream data are valid" desktop_files_valid
    check "the unpacked client starts offscreen, with --help and --version" client_starts
    check "the unpacked vkrctl answers --help and --version" vkrctl_runs
    check "the unpacked vkrctl finds the unpacked simulator at $sim_address" vkrctl_finds_simulator
    check "bash completion of vkrctl" completion_works
fi

echo "package checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
