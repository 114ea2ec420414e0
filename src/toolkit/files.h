#pragma once
// The file layer: every file operation of the program goes through it, so tests can inject
// faults (a failing write, a full disk, a failing close, sync or rename).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

enum class OpenMode {
  Read,       // existing file, read only
  ReadWrite,  // existing file, read and write, not truncated
  Create,     // create or truncate, read and write
  CreateNew,  // create, fail if it exists (O_EXCL)
};

// An open file (RAII). Reads and writes are buffered in large blocks; seek, sync and close
// write out what is buffered. All offsets are bytes from the start of the file.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens path; on failure the File is not open and errno tells why. Directories (EISDIR), FIFOs
  // and sockets (EINVAL) are refused, so no open waits.
  static File open(const std::string& path, OpenMode mode);

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }  // for mapping a file read only
  const std::string& path() const { return path_; }
  // Reads up to n bytes; returns how many arrived (0 at end of file or on error).
  size_t read(void* buffer, size_t n);
  // Reads up to n bytes at offset straight from the file, past the read cache, leaving the
  // position alone (buffered writes go out first); returns how many arrived. For readers with a
  // buffer of their own, which would only pay for a second copy through the cache.
  size_t readAt(std::int64_t offset, void* buffer, size_t n);
  // Writes all n bytes or fails (false); a failed write may have written part.
  bool write(const void* buffer, size_t n);
  bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
  // origin 0 from the start, 1 from the current position, 2 from the end.
  bool seek(std::int64_t offset, int origin = 0);
  std::int64_t tell() const;
  std::int64_t size() const;
  bool truncate(std::int64_t length);
  bool sync();   // flush and fsync
  bool close();  // flush and close; false when either failed
  // Advisory locks (fcntl) on the whole file, not waiting: false when another process holds one.
  bool lockWrite();
  bool lockRead();
  // Copies n bytes of source from offset to the end of this file (in the kernel where it can:
  // copy_file_range); false on failure, errno tells why.
  bool appendFrom(File& source, std::int64_t offset, std::int64_t n);
  // The identity of the open file (device, inode, size, modification time), to tell later
  // whether the file at a path is still the one that was opened.
  struct Identity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = -1, mtimeNs = 0;
    bool operator==(const Identity&) const = default;
  };
  Identity identity() const;
  // The identity as the open found it (no system call): what a reader that takes the file at once
  // and closes it needs.
  const Identity& openedIdentity() const { return opened_; }

  // A number unique to this opening of a file (0 when not open); the line reader uses it to notice
  // that it is handed another file than the one it read ahead from.
  std::uint64_t serial() const { return serial_; }
  // Counts the writes and truncations through this File, so a reader may keep bytes it read
  // ahead while the count stays the same.
  std::uint64_t changes() const { return changes_; }

 private:
  friend bool createScratchFile(const std::string& dir, File& out, std::string& path);
  static File openFlags(const std::string& path, int flags, unsigned mode);
  bool flushWrite();
  void reset();
  int fd_ = -1;
  std::string path_;
  std::uint64_t serial_ = 0;
  Identity opened_;
  std::uint64_t changes_ = 0;
  std::int64_t position_ = 0;  // logical position of the next byte read or written
  // Read cache: bytes of the file from readBase_, readLength_ of them valid.
  std::vector<char> readBuffer_;
  std::int64_t readBase_ = 0;
  size_t readLength_ = 0;
  // Write buffer: bytes not yet written, to go to the file at writeBase_.
  std::vector<char> writeBuffer_;
  std::int64_t writeBase_ = 0;
  size_t writeLength_ = 0;
};

// Injected faults for tests. A count of n > 0 makes the n-th matching call from now fail
// (1 = the next one); 0 never. diskSpace >= 0 lets only that many more bytes be written.
struct FileFaults {
  int failWriteAt = 0;
  std::int64_t diskSpace = -1;
  int failCloseAt = 0;
  int failSyncAt = 0;
  int failRenameAt = 0;
  int failRemoveAt = 0;
  int failOpenAt = 0;        // opens for writing (ReadWrite, Create, CreateNew, scratch files)
  bool crossDevice = false;  // while set, rename(2) fails with EXDEV as between two file systems
  bool noCopyRange = false;  // while set, copy_file_range is taken as unsupported (the read-write copy)
  // While set, rewriteInPlace stops at its failure as a killed program would: no rollback.
  bool abandonRewrite = false;
};
FileFaults& fileFaults();
void resetFileFaults();

// Whole-file helpers.
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);       // follows symbolic links
std::int64_t fileSize(const std::string& path);  // -1 when it cannot be had
bool removeFile(const std::string& path);
bool makeWritable(const std::string& path);
// The current working directory; empty when it cannot be had (it was removed).
std::string currentDirectory();
// A path as it is shown or printed: made absolute from the current directory and normalised by
// its letters alone ("." and ".." taken out, no link followed). Empty stays empty.
std::string shownPath(std::string_view path);
// shownPath shortened to width columns by shortenPath (whole names taken out at '/').
std::string shortShownPath(std::string_view path, std::size_t width);
bool readWholeFile(const std::string& path, std::string& bytes);
// Writes bytes to path through a scratch file in the same directory and FRENFILE (atomic).
bool writeWholeFile(const std::string& path, std::string_view bytes);

// fsync of a directory: makes the renames and new names in it durable; false on failure.
bool syncDirectory(const std::string& dir);
// Makes every file written into dir durable at once (one sync of its file system, where the
// system has one; else of all); false on failure. Cheaper than an fsync a file for many files.
bool syncFileSystemOf(const std::string& dir);
// The directory part of a path ("." when it has none).
std::string directoryOf(const std::string& path);

// File types of FGETFILETYPE.
inline constexpr int kTypeUnknown = 0, kTypeStoredMessage = 1, kTypePacket = 2, kTypeZip = 3, kTypeArj = 4,
                     kTypeLha = 5, kTypeRar = 6, kTypeJam = 7;
// The header file of the JAM base that path names: path itself when it ends in .jhr, NAME.jhr for
// NAME.jdt, .jdx, .jlr (the extension in the case given) or for NAME itself (NAME.jhr, else
// NAME.JHR); empty when that file does not begin with the base signature "JAM\0".
std::string jamHeaderFile(const std::string& path);
// A JAM base (jamHeaderFile; also a name without a file of its own); ZIP, ARJ, LHA, RAR by
// signature; then *.pkt / *.msg by name (any case); then a packet by its
// header (type 2 at offset 18, next word 0 or 2); else kTypeUnknown. Returns 0 when the file could
// be examined, else an errno value (missing, unreadable, a directory). Devices and FIFOs are not
// read (they may never deliver a byte): 0 with kTypeUnknown.
int FGETFILETYPE(const std::string& path, int& type);

// Renames from over to, replacing to atomically: at every moment to is the old file or the new.
// Across file systems: copy into a scratch file in to's directory, fsync, rename, remove from.
// Returns 0 on success, else an errno value; on failure to is unchanged.
int FRENFILE(const std::string& from, const std::string& to);

// Renames from to the name to only when no file of that name exists: the name is claimed, and a
// file that appeared there meanwhile is never replaced. 0, EEXIST, or another errno value.
int renameNoReplace(const std::string& from, const std::string& to);

// A new file of our own, private to this process (O_EXCL, mode 0600), in dir; its path is returned
// and the file is open in out. Used as the scratch file of the writers. The first time in a run
// that one is made in a directory, the scratch files left there by programs that no longer run
// are removed.
bool createScratchFile(const std::string& dir, File& out, std::string& path);
// Removes every scratch file this process has made (async-signal-safe: for the handler of the
// signals that end the program, so that a SIGTERM or SIGHUP leaves nothing half-written behind).
void removeOwnScratchFiles() noexcept;
// Whether name, in the directory open as dirFd, is a scratch file of ours (".corvina-<pid>-<token>-
// *.tmp", or the owner lock ".corvina-<pid>-<token>.lock") that no living program holds: neither
// the file's own lock nor its owner's lock in the directory can be had. Never this run's own.
bool isStaleScratch(int dirFd, const std::string& name);
// ".corvina-<pid>-<token>-": what this run's scratch names start with; files of that name in a
// directory where this run made a scratch file count as its own until it ends.
std::string ownScratchPrefix();

// ---- rewriting a file in place
// A file replaced by rename leaves a program that waits on its lock (fcntl F_SETLKW) with the old,
// unlinked inode: its write is lost. rewriteInPlace keeps the inode instead.

// The rollback journal of path: ".corvina-journal-<name>" beside it.
std::string rewriteJournalPath(const std::string& path);
// Makes target (open read-write under our lock, at targetPath) hold the bytes of source, in place.
// Only the bytes from the first difference on are written; their old bytes go first into the
// journal, which is synced (its name too) before target changes and removed after target is
// synced, before the caller lets the lock go. On a failure target is rolled back from the journal
// (which stays for the next start when even that fails). 0, or an errno value.
// undoFrom, undoBytes (when given): where the change began and the old bytes from there on, for a
// caller that may have to take the rewrite back.
int rewriteInPlace(File& target, const std::string& targetPath, File& source, std::int64_t* undoFrom = nullptr,
                   std::string* undoBytes = nullptr);
// What recoverRewrite found beside a file.
inline constexpr int kRecoveryNone = 0,  // no journal, or its writer still holds the file
    kRecoveryRolledBack = 1,             // a rewrite cut short by a kill: the old contents are back
    kRecoveryDiscarded = 2,              // a journal cut short (the file was not touched) or of another file
    kRecoveryFailed = 3;                 // the journal stays for the next try
// Rolls back the journal beside path when no living program holds path's lock.
int recoverRewrite(const std::string& path);
// recoverRewrite for each journal in dir ("" the current directory); told(path, result) for each
// one that was acted on or could not be.
void recoverRewrites(const std::string& dir, const std::function<void(const std::string&, int)>& told);

// The identity of the file at path now (stat), size -1 when there is none.
File::Identity identityOf(const std::string& path);
// The file a symbolic link leads to (resolved through every link); path itself when it is no link
// or leads nowhere.
std::string resolveLink(const std::string& path);
// Gives the file at scratch the mode, owner and group of the file at like (the owner where this
// process may set it), or the mode newMode less the umask when like does not exist.
void copyOwnership(const std::string& scratch, const std::string& like, unsigned newMode = 0666);
// The cause of the last failure as the user reads it (strerror of errno, or of error).
std::string errorText(int error);
// Why path could not be opened, error being the errno of the open: a FIFO, socket or device is
// "not a regular file" (the file layer refuses to wait on one), else errorText(error).
std::string openErrorText(const std::string& path, int error);

}  // namespace toolkit
