// Scratch directory removal that never follows a link, usable from a signal handler.
#include "toolkit/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "toolkit/direntries.h"

namespace toolkit {

namespace {

constexpr int kSlots = 32;
constexpr std::size_t kPathMax = 4096;
char slotPath[kSlots][kPathMax];
volatile sig_atomic_t slotUsed[kSlots];
volatile sig_atomic_t childGroup = 0;
volatile sig_atomic_t viewerGroup = 0;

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

void setRunningViewerGroup(pid_t group) {
  viewerGroup = static_cast<sig_atomic_t>(group);
}

namespace {

void pauseBriefly() {
  const struct timespec pause {0, 10 * 1000 * 1000};
  (void)::nanosleep(&pause, nullptr);
}

// The viewer's group asked to end, then killed 2 s later; the terminal back in our hands (its
// foreground group ours again), so the screen can be restored.
void endViewerGroup(pid_t group) {
  (void)::kill(-group, SIGTERM);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    gone = ::kill(-group, 0) != 0 && errno == ESRCH;
    if (!gone) pauseBriefly();
  }
  if (!gone) {
    (void)::kill(-group, SIGKILL);
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
  }
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  (void)::sigaction(SIGTTOU, &ignore, &old);  // a background group may not set it otherwise
  (void)::tcsetpgrp(tty, ::getpgrp());
  (void)::sigaction(SIGTTOU, &old, nullptr);
  ::close(tty);
}

}  // namespace

void removeScratchOnSignal() noexcept {
  const int saved = errno;
  if (viewerGroup > 0) endViewerGroup(static_cast<pid_t>(viewerGroup));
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

namespace {

// ---- proof of life

// The whole file, also what is appended later; wait: until a holder lets go.
bool lockWhole(int fd, bool wait) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &lock) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

LifeLock& LifeLock::operator=(LifeLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    holder_ = other.holder_;
    removed_ = std::move(other.removed_);
    other.fd_ = -1;
  }
  return *this;
}

bool LifeLock::hold(const std::string& path, bool removeOnRelease) {
  release();
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat opened {}, named {};
    // A sweep may have removed the file between our open and our lock: then a new one.
    if (holdLifeLock(fd) && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        sameFile(opened, named)) {
      fd_ = fd;
      holder_ = ::getpid();
      if (removeOnRelease) removed_ = path;
      return true;
    }
    ::close(fd);
  }
  return false;
}

void LifeLock::release() {
  if (fd_ >= 0 && !removed_.empty() && holder_ == ::getpid()) ::unlink(removed_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  removed_.clear();
}

bool holdLifeLock(int fd) {
  for (;;) {
    if (lockWhole(fd, true)) return true;
    if (errno != EINTR) return false;
  }
}

Life lifeOf(int dirFd, const char* name) {
  const int fd = ::openat(dirFd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Life::Missing : Life::Held;  // one we may not open is not ours to judge
  const bool free = lockWhole(fd, false);
  ::close(fd);
  return free ? Life::Free : Life::Held;
}

bool removeUnheld(int dirFd, const char* name) {
  const int fd = ::openat(dirFd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened {}, named {};
  const bool removed = lockWhole(fd, false) && ::fstat(fd, &opened) == 0 &&
                       ::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named) &&
                       ::unlinkat(dirFd, name, 0) == 0;
  ::close(fd);
  return removed;
}

namespace {
// Byte owner of a directory, locked as type.
struct flock directoryByte(std::uint32_t owner, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(owner);
  lock.l_len = 1;
  return lock;
}
}  // namespace

bool holdDirectoryByte(int dirFd, std::uint32_t owner) {
  struct flock lock = directoryByte(owner, F_RDLCK);
#ifdef F_OFD_SETLK
  if (::fcntl(dirFd, F_OFD_SETLK, &lock) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  return ::fcntl(dirFd, F_SETLK, &lock) == 0;
}

bool directoryByteHeld(int dirFd, std::uint32_t owner) {
  struct flock lock = directoryByte(owner, F_WRLCK);
#ifdef F_OFD_GETLK
  if (::fcntl(dirFd, F_OFD_GETLK, &lock) == 0) return lock.l_type != F_UNLCK;
  if (errno != EINVAL) return true;
  lock = directoryByte(owner, F_WRLCK);
#endif
  return ::fcntl(dirFd, F_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

bool holdDirectory(LifeLock& lock, const std::string& dir) {
  return lock.hold(dir + "/" + kDirectoryLockName);
}

void sweepDirectories(const std::string& parent, const std::function<bool(const std::string&)>& isCandidate,
                      const std::function<bool(const std::string&, const struct stat&)>& orphaned) {
  DIR* d = ::opendir(parent.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || !isCandidate(name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    const int sub = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    // Held while the directory goes, so that no new owner of the same name takes it meanwhile.
    const int lock = ::openat(sub, kDirectoryLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool missing = lock < 0 && errno == ENOENT;
    const bool free = lock >= 0 && lockWhole(lock, false);
    ::close(sub);
    // A directory whose owner is gone has no one to write into it: removed as a whole.
    if (free || (missing && orphaned(name, st))) (void)removeTree(parent + "/" + name);
    if (lock >= 0) ::close(lock);
  }
  ::closedir(d);
}

bool StagingLock::create(std::string& templ) {
  if (::mkdtemp(templ.data()) == nullptr) return false;
  if (holdDirectory(life_, templ)) return true;
  (void)removeTree(templ);
  return false;
}

void sweepStaleStaging(const std::string& parent, const std::string& prefix) {
  sweepDirectories(
      parent.empty() ? std::string(".") : parent,
      [&](const std::string& name) { return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0; },
      [](const std::string&, const struct stat& st) { return std::time(nullptr) - st.st_mtime > 60; });
}

}  // namespace toolkit
