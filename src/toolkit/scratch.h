#pragma once
// Scratch directories that must not outlive the program, and the child process group that
// writes into them. The signal path removes them with async-signal-safe calls only.
#include <sys/types.h>

#include <string>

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

// From a signal handler: kills the running child group, removes every registered directory.
void removeScratchOnSignal() noexcept;

}  // namespace toolkit
