#pragma once
// Directory entries read with the raw system call: no allocation and no lock, so the signal path
// may use it too.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace toolkit::detail {

// Calls remove(name) for every entry but "." and ".." of the directory open as fd; remove says
// whether it took the entry away. After a block in which entries went, the directory is read
// again from its start, so that removing while reading skips none.
template <class F>
void removeEntries(int fd, F&& remove) noexcept {
  struct Entry {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
  };
  alignas(8) char block[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, block, sizeof block);
    if (got <= 0) return;
    bool removedAny = false;
    for (long at = 0; at < got;) {
      const auto* e = reinterpret_cast<const Entry*>(block + at);
      at += e->length;
      if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
      if (remove(static_cast<const char*>(e->name))) removedAny = true;
    }
    if (removedAny) (void)::lseek(fd, 0, SEEK_SET);
  }
}

}  // namespace toolkit::detail
