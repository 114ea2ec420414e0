// Scratch directory removal that never follows a link, usable from a signal handler.
#include "toolkit/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "toolkit/direntries.h"

namespace toolkit {

namespace {

constexpr int kSlots = 32;
constexpr std::size_t kPathMax = 4096;
char slotPath[kSlots][kPathMax];
volatile sig_atomic_t slotUsed[kSlots];
volatile sig_atomic_t childGroup = 0;

// Empties the directory open as fd (which it closes), depth bounding the recursion.
void emptyDirectory(int fd, int depth) {
  // Our own directory: make it writable so its entries can go (a read-only one cannot be emptied).
  (void)::fchmod(fd, 0700);
  detail::removeEntries(fd, [fd, depth](const char* name) {
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0) {
        const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) emptyDirectory(sub, depth - 1);
      }
      return ::unlinkat(fd, name, AT_REMOVEDIR) == 0;
    }
    return ::unlinkat(fd, name, 0) == 0;  // a file, a link (the link itself), a fifo, ...
  });
  ::close(fd);
}

bool removeTreeAt(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path) == 0;
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) emptyDirectory(fd, 64);
  return ::rmdir(path) == 0;
}

}  // namespace

bool removeTree(const std::string& path) {
  return !path.empty() && removeTreeAt(path.c_str());
}

int registerScratchDirectory(const std::string& path) {
  if (path.empty() || path.size() >= kPathMax) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i]) continue;
    std::memcpy(slotPath[i], path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the text is whole before the slot counts
    slotUsed[i] = 1;
    return i;
  }
  return -1;
}

void forgetScratchDirectory(int slot) {
  if (slot >= 0 && slot < kSlots) slotUsed[slot] = 0;
}

void setRunningChildGroup(pid_t group) {
  childGroup = static_cast<sig_atomic_t>(group);
}

void removeScratchOnSignal() noexcept {
  const int saved = errno;
  if (childGroup > 0) {
    (void)::kill(-static_cast<pid_t>(childGroup), SIGKILL);
    // The group writes no more once it is reaped; a short bounded wait for it.
    for (int i = 0; i < 100 && ::waitpid(-static_cast<pid_t>(childGroup), nullptr, WNOHANG) == 0; ++i) {
      const struct timespec pause {0, 10 * 1000 * 1000};
      (void)::nanosleep(&pause, nullptr);
    }
  }
  for (int i = 0; i < kSlots; ++i)
    if (slotUsed[i]) (void)removeTreeAt(slotPath[i]);
  errno = saved;
}

}  // namespace toolkit
