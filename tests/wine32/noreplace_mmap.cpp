// SPDX-License-Identifier: MIT
// Preloaded into the 32-bit Wine processes that qemu-user emulates (see start.sh). qemu 7.2 takes
// MAP_FIXED_NOREPLACE as a mere hint: when the range asked for is taken, it maps the memory
// elsewhere and reports success. Wine reserves its address space range by range and then keeps
// each such stray mapping as if it were its own, so the reservation becomes a walk through all of
// the 4 GiB in small steps (some 130,000 calls, close to a minute for every process). Here the
// call gets the kernel's answer instead: a mapping that did not land where it was asked is undone,
// and the call fails with EEXIST.
//
// Built for i386 against the C library alone (no 32-bit C++ runtime is installed), hence the C
// headers.
#include <dlfcn.h>
#include <errno.h>
#include <sys/mman.h>
#include <sys/types.h>

namespace {

using Mmap = void *(*)(void *, size_t, int, int, int, off64_t);

// The C library's own mmap64, looked up before any code of the process can map memory through us.
const Mmap systemMmap = reinterpret_cast<Mmap>(dlsym(RTLD_NEXT, "mmap64"));

}  // namespace

// Wine's 32-bit code maps memory through mmap64 alone.
extern "C" void *mmap64(void *address, size_t length, int protection, int flags, int fd, off64_t offset)
{
    void *mapped = systemMmap(address, length, protection, flags, fd, offset);
    if ((flags & MAP_FIXED_NOREPLACE) != 0 && mapped != MAP_FAILED && mapped != address) {
        munmap(mapped, length);
        errno = EEXIST;
        return MAP_FAILED;
    }
    return mapped;
}
