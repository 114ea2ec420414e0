#pragma once
// Scratch directories that must not outlive the program, and the child process group that
// writes into them. The signal path removes them with async-signal-safe calls only.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace toolkit {

// Removes the tree at path without following any symbolic link: a link is unlinked, never
// followed or given to chmod; only our own directories are made writable to empty them.
// true when path is gone (or was never there).
bool removeTree(const std::string& path);

// Remembers path for the signal path; the slot to forget it by, or -1 when the table is full.
int registerScratchDirectory(const std::string& path);
void forgetScratchDirectory(int slot);
// The process group of the archiver running now (0: none); the signal path kills it first.
void setRunningChildGroup(pid_t group);

// The process group of the external viewer running on the terminal now (0: none); the signal
// path ends it (SIGTERM, SIGKILL 2 s later) and takes the terminal back before anything else.
void setRunningViewerGroup(pid_t group);

// From a signal handler: ends the viewer's group and kills the running archiver's, then removes
// every registered directory.
void removeScratchOnSignal() noexcept;

// ---- proof of life
// A scratch file or directory is stale only when no living program holds its lock: each owner
// holds an fcntl lock (of the open file description where the system has them, so no other
// descriptor of ours drops it) while it lives; a kill -9 lets the kernel, or the NFS server, drop
// it. A process id proves nothing across an NFS mount or another PID namespace.

// A lock held on a file for as long as this object lives (RAII, movable).
class LifeLock {
 public:
  LifeLock() = default;
  ~LifeLock() { release(); }
  LifeLock(LifeLock&& other) noexcept : fd_(other.fd_), holder_(other.holder_), removed_(std::move(other.removed_)) {
    other.fd_ = -1;
  }
  LifeLock& operator=(LifeLock&& other) noexcept;
  LifeLock(const LifeLock&) = delete;
  LifeLock& operator=(const LifeLock&) = delete;
  // Creates path when needed (mode 0600, never through a link) and takes its lock, waiting while
  // a sweep holds it; false when the file cannot be made or locked. removeOnRelease: the file is
  // removed (under the lock) when it is let go.
  bool hold(const std::string& path, bool removeOnRelease = false);
  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
  pid_t holder_ = 0;     // a forked child that inherits the lock never removes the file
  std::string removed_;  // the file removed at the release; empty: it stays
};

// Takes the life lock on fd (a file of ours, open for writing), waiting while a sweep holds it;
// it is held until the last descriptor of that opening is closed. false when it cannot be had.
bool holdLifeLock(int fd);

// Whether the file name in the directory open as dirFd is held by a living owner.
enum class Life { Held, Free, Missing };
Life lifeOf(int dirFd, const char* name);
// Removes dirFd/name when no living owner holds its lock, unlinked under that lock (never a
// link's target, never a file that took the name meanwhile); true when it was removed.
bool removeUnheld(int dirFd, const char* name);

// A run's life lock in a directory it writes scratch files into, with no file added there: a
// shared lock on byte owner of the directory itself, held while dirFd stays open.
bool holdDirectoryByte(int dirFd, std::uint32_t owner);
// Whether a living program holds owner's byte of the directory open as dirFd; true also when it
// cannot be told (a file system without locks on directories): then nothing counts as stale.
bool directoryByteHeld(int dirFd, std::uint32_t owner);

// The lock file in a directory that says its owner lives.
inline constexpr char kDirectoryLockName[] = ".corvina-lock";
// Holds dir/kDirectoryLockName for the directory's owner (made right after the directory).
bool holdDirectory(LifeLock& lock, const std::string& dir);
// Removes every directory in parent whose name isCandidate accepts and whose owner is gone: its
// lock file can be taken, or it has none and orphaned says it is one (a kill between making the
// directory and its lock file). Only directories of this user are looked at; no link is followed.
void sweepDirectories(const std::string& parent, const std::function<bool(const std::string&)>& isCandidate,
                      const std::function<bool(const std::string&, const struct stat&)>& orphaned);

// A staging directory that holds its life lock (holdDirectory) while its owner lives, so a sweep
// tells a live one from one a killed program left; the directory itself is the owner's to remove.
class StagingLock {
 public:
  // Makes a fresh directory from templ (mkdtemp's XXXXXX at its end) and locks it; false when
  // either fails (nothing is left then). templ holds the directory's path afterwards.
  bool create(std::string& templ);

 private:
  LifeLock life_;
};

// Removes the directories in parent whose names start with prefix and whose owner is gone. One
// without a lock file counts as stale only when it is older than a minute (its owner may be
// between making it and locking it).
void sweepStaleStaging(const std::string& parent, const std::string& prefix);

}  // namespace toolkit
