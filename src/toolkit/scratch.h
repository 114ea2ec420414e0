#pragma once
// Scratch directories that must not outlive the program, and the child process group that
// writes into them. The signal path removes them with async-signal-safe calls only.
#include <sys/types.h>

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

// A staging directory that carries an fcntl lock on its lock file (kStagingLockName) while its
// owner lives, so a sweep tells a live one from one that a killed program left. The lock goes
// with the process however it ends; the directory itself is the owner's to remove.
class StagingLock {
 public:
  StagingLock() = default;
  ~StagingLock();
  StagingLock(const StagingLock&) = delete;
  StagingLock& operator=(const StagingLock&) = delete;
  // Makes a fresh directory from templ (mkdtemp's XXXXXX at its end) and locks it; false when
  // either fails (nothing is left then). templ holds the directory's path afterwards.
  bool create(std::string& templ);

 private:
  int fd_ = -1;
  std::string path_;
};
inline constexpr const char* kStagingLockName = ".lock";

// Removes the directories in parent whose names start with prefix and whose lock can be taken:
// their program has ended. One without a lock file counts as stale only when it is older than
// a minute (its owner may be between making it and locking it). Never follows a link, and
// leaves the directories this process holds alone.
void sweepStaleStaging(const std::string& parent, const std::string& prefix);

}  // namespace toolkit
