// Archive directory readers: the bytes as a file, read as each of the four kinds.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/archives/archives.h"

namespace {

// One scratch file for the run, unlinked at once (nothing is left behind however the run ends)
// and reached through its descriptor.
int scratchFd() {
  static const int fd = [] {
    std::string p = "/tmp/corvina-fuzz-archive-XXXXXX";
    const int made = mkstemp(p.data());
    if (made < 0) std::abort();
    unlink(p.c_str());
    return made;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = scratchFd();
  if (ftruncate(fd, 0) != 0) return 0;
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (put <= 0) return 0;
    done += static_cast<std::size_t>(put);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  using Reader = int (*)(toolkit::List&, const std::string&, const char*, const std::function<void(unsigned)>&);
  for (Reader read : {Reader{toolkit::FREADZIP}, Reader{toolkit::FREADARJ}, Reader{toolkit::FREADLHA},
                      Reader{toolkit::FREADRAR}}) {
    toolkit::List list;
    (void)read(list, path, "%s %s  %3d%%  %02d-%02d-%02d  %02d:%02d:%02d  %-29.29s", [](unsigned) {});
  }
  return 0;
}
