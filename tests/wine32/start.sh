#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes ready, in the build folder, what runs the 32-bit Windows program on a 64-bit Linux machine
# whose kernel may run no 32-bit code at all: Debian's 32-bit Wine with every 32-bit process
# emulated by qemu-user (qemu-i386), while everything 64-bit (wineserver, wineboot, Wine's services)
# runs natively. CTest runs it once per run as the fixture wine32_start; the Wine prefix is
# $WINEPREFIX. Nothing is written outside ROOT and the prefix.
#
# usage: start.sh ROOT WINE64 WINE32 WINESERVER QEMU_I386 CXX
#   WINE64, WINE32   Wine's 64-bit and 32-bit loaders (/usr/lib/wine/wine64 and /usr/lib/wine/wine)
#   CXX              a C++ compiler that builds for i386 with -m32 (gcc-multilib on Debian)
set -eu
root=$1 wine64=$2 wine32=$3 wineserver=$4 qemu=$5 cxx=$6
source_dir=$(cd "$(dirname "$0")" && pwd)
wine_bin=$(dirname "$wine64")

# 1. A private loader folder. Wine starts each new 32-bit process, the console's cmd.exe behind
#    every pause included, as "wine-preloader wine ARGS" from the folder of the loader that the
#    parent process was started from (found through /proc/self/exe), and runs the loader alone
#    where there is no wine-preloader. Our wine-preloader below hands every 32-bit process to qemu;
#    64-bit processes have no preloader here and run natively. The loaders must be copies: through
#    a link, /proc/self/exe names the system's folder, and the children would miss our preloader.
#    The loaders find Wine's libraries and data relative to their own folder, so those are links
#    to the system's, in the same places relative to ours.
bin=$root/lib/wine
rm -rf "$root/lib" "$root/share" "$root/preload"
mkdir -p "$bin" "$root/lib/x86_64-linux-gnu" "$root/lib/i386-linux-gnu" "$root/share"
cp "$wine64" "$bin/wine64"
cp "$wine32" "$bin/wine"
ln -s "$wineserver" "$bin/wineserver"
ln -s "$(realpath "$wine_bin/../x86_64-linux-gnu/wine")" "$root/lib/x86_64-linux-gnu/wine"
ln -s "$(realpath "$wine_bin/../i386-linux-gnu/wine")" "$root/lib/i386-linux-gnu/wine"
ln -s "$(realpath "$wine_bin/../../share/wine")" "$root/share/wine"

# 2. The library that gives qemu's 32-bit processes the kernel's MAP_FIXED_NOREPLACE (its source
#    says why: without it every process start takes close to a minute). LD_PRELOAD reaches qemu
#    itself and every process started from the emulated one, of either width: "$LIB" makes each
#    load a library of its own width, the fix for 32-bit and an empty one for 64-bit.
mkdir -p "$root/preload/lib/i386-linux-gnu" "$root/preload/lib/x86_64-linux-gnu"
if ! "$cxx" -m32 -std=c++17 -O2 -fPIC -shared -Wall -Wextra -Wpedantic -Wshadow -Wconversion ${CI:+-Werror} \
    -nodefaultlibs -o "$root/preload/lib/i386-linux-gnu/libnoreplace.so" "$source_dir/noreplace_mmap.cpp" -lc; then
    echo "start.sh: cannot build for i386 with $cxx -m32 (on Debian: apt-get install gcc-multilib)" >&2
    exit 1
fi
"$cxx" -shared -o "$root/preload/lib/x86_64-linux-gnu/libnoreplace.so" -x c++ /dev/null

# "-L /": the 32-bit libraries are the system's own (Debian multiarch), not a separate root.
cat >"$bin/wine-preloader" <<EOF
#!/bin/sh
# Runs a 32-bit Wine process under qemu-user; made by $source_dir/start.sh.
export LD_PRELOAD='$root/preload/\$LIB/libnoreplace.so'
exec "$qemu" -L / "\$@"
EOF
chmod +x "$bin/wine-preloader"

# 3. The prefix. Made the first time, it fills its 32-bit system folder through the emulator (about
#    25 s); later runs find it made and only start Wine in it.
"$bin/wine64" wineboot --init
# A 32-bit program that crashes (as one calling the driver with the wrong convention does) would
# start Wine's debugger, which under the emulator may spin for minutes: a debugger that does not
# exist, in the registry view that 32-bit programs read, ends such a process at once instead.
"$bin/wine64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d none /f /reg:32 >/dev/null
# The server that wineboot started must be gone before the persistent one can start.
"$bin/wineserver" -w

# 4. One server for all the cases, so each pays only for its own processes. It goes on after this
#    script and must not hold the test's output open.
"$bin/wineserver" -p60 </dev/null >/dev/null 2>&1
