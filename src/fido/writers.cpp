// The shared parts of the writers, the positioning on a message's text and the stored-message
// writer.
#include "fido/store.h"
#include "fido/writers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fido/readers.h"
#include "toolkit/msgtext.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace fido {

namespace {
constexpr std::size_t kChunk = 4096;
}

bool selected(const MessageEntry& e) {
  return e.mark != ' ';
}

// ---- Scratch

std::string withCause(const char* format, const std::string& path, int error) {
  std::string text = toolkit::format(format, shortPath(path).c_str());
  if (error != 0) {
    text += '\n';
    text += toolkit::errorText(error);
  }
  return text;
}

Scratch::~Scratch() {
  discard();
}

bool Scratch::create(const std::string& dir, const std::string& target, const char* message) {
  discard();
  target_ = target;
  if (!toolkit::createScratchFile(dir, file_, path_)) {
    const int error = errno;
    path_.clear();
    fido::reportError("%s", withCause(message, target, error).c_str());
    return false;
  }
  return true;
}

void Scratch::reportWriteError() const {
  fido::reportError("%s", withCause("Error write to file '%s'", target_, errno != 0 ? errno : EIO).c_str());
}

int Scratch::finish(bool durable) {
  errno = 0;
  const bool synced = !durable || file_.sync();
  const int error = errno;
  const bool closed = file_.close();
  if (!synced || !closed) {
    if (!synced) errno = error;
    reportWriteError();
    return toolkit::kWriteFault;
  }
  return toolkit::kOk;
}

int Scratch::place(const std::string& target, Place how, bool journaled) {
  if (const int rc = finish(); rc != toolkit::kOk) return rc;
  const std::string scratch = release();
  const toolkit::Status placed = placeFile(scratch, target, how, journaled);
  if (nameTaken(placed)) {
    ::unlink(scratch.c_str());
    fido::reportError("%s", withCause("Can't create file '%s'", target, EEXIST).c_str());
  }
  return placed.code();
}

std::string Scratch::release() {
  std::string path = std::move(path_);
  path_.clear();
  return path;
}

toolkit::Status placeFile(const std::string& scratch, const std::string& given, Place how, bool journaled,
                          bool syncDir) {
  using toolkit::Status;
  // A replaced file is the one a symbolic link names; the link stays. A new name is never a link.
  const std::string target = how == Place::New ? given : toolkit::resolveLink(given);
  Journal& j = journal();
  Journal::Step step{Journal::Step::Created, target, {}, 0, {}, {}, {}};
  const auto fail = [&](Status failed) {
    if (!step.backup.empty()) ::unlink(step.backup.c_str());
    if (!nameTaken(failed)) ::unlink(scratch.c_str());
    return failed;
  };
  if (how == Place::New) {
    toolkit::copyOwnership(scratch, target);
    step.written = toolkit::identityOf(scratch);
    const int renamed = toolkit::renameNoReplace(scratch, target);
    if (renamed == EEXIST) return fail(Status::openFailed(target, EEXIST));
    if (renamed != 0) {
      fido::reportError("Can't rename file '%s' to '%s'\n%s", shortPath(scratch, 40).c_str(),
                        shortPath(target, 40).c_str(), toolkit::errorText(renamed).c_str());
      return fail(Status::writeFault(target, renamed));
    }
  } else {
    // Another running program that holds the target open would go on with a file that is gone.
    toolkit::File held;
    if (how == Place::Replace && toolkit::fileExists(target)) {
      held = toolkit::File::open(target, toolkit::OpenMode::ReadWrite);
      bool free = !held.isOpen() || held.lockWrite();
      if (!held.isOpen()) {
        held = toolkit::File::open(target, toolkit::OpenMode::Read);
        free = !held.isOpen() || held.lockRead();
      }
      if (!free) {
        fido::reportError("%s\nIt is open in another program.",
                          toolkit::Status::openErrorText(shortPath(target)).c_str());
        return fail(Status::openFailed(target));
      }
    }
    toolkit::copyOwnership(scratch, target);
    step.written = toolkit::identityOf(scratch);
    if (journaled && j.active && toolkit::fileExists(target)) {
      // A hard link keeps the old file so that the Move can put it back.
      step.kind = Journal::Step::Replaced;
      for (int attempt = 0; attempt < 100 && step.backup.empty(); ++attempt) {
        std::string candidate = directoryOf(target) + "/" + toolkit::ownScratchPrefix() +
                                toolkit::format("old-%d-%d.tmp", static_cast<int>(j.steps.size()), attempt);
        if (::link(target.c_str(), candidate.c_str()) == 0)
          step.backup = candidate;
        else if (errno != EEXIST)
          break;
      }
    }
    const int renamed = toolkit::FRENFILE(scratch, target);
    if (renamed != 0) {
      fido::reportError("Can't rename file '%s' to '%s'\n%s", shortPath(scratch, 40).c_str(),
                        shortPath(target, 40).c_str(), toolkit::errorText(renamed).c_str());
      return fail(Status::writeFault(target, renamed));
    }
  }
  const bool undoable = journaled && j.active;
  if (undoable) j.steps.push_back(std::move(step));
  // A Move's target is durable, name included, before its source changes: a Move whose target
  // directory cannot be synced is taken back. Elsewhere the file is in place and stays.
  if (syncDir && !toolkit::syncDirectory(directoryOf(target)) && undoable) {
    const int error = errno;
    fido::reportError("%s", withCause("Error write to file '%s'", target, error).c_str());
    return Status::writeFault(target, error);
  }
  return {};
}

void Scratch::discard() {
  if (file_.isOpen()) (void)file_.close();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

bool& rewriteHeldFilesInPlace() {
  static bool inPlace = true;
  return inPlace;
}

int replaceHeldFile(toolkit::File& held, const std::string& target, Scratch& scratch, bool journaled) {
  struct stat st {};
  const bool inPlace = rewriteHeldFilesInPlace() && held.isOpen() && ::stat(target.c_str(), &st) == 0 &&
                       st.st_nlink == 1;
  if (!inPlace) return placeFile(scratch.release(), target, Place::ReplaceOwn, journaled).code();
  toolkit::File copy = toolkit::File::open(scratch.path(), toolkit::OpenMode::Read);
  if (!copy.isOpen()) {
    fido::reportError("%s", withCause("Error write to file '%s'", target, errno).c_str());
    return toolkit::kWriteFault;
  }
  Journal& j = journal();
  const bool undoable = journaled && j.active;
  Journal::Step step{Journal::Step::Rewritten, target, {}, 0, {}, {}, {}};
  errno = 0;
  const int error = toolkit::rewriteInPlace(held, target, copy, undoable ? &step.from : nullptr,
                                            undoable ? &step.oldBytes : nullptr);
  (void)copy.close();
  scratch.discard();
  if (error != 0) {
    fido::reportError("%s", withCause("Error write to file '%s'", target, error).c_str());
    return toolkit::kWriteFault;
  }
  if (undoable) {
    step.written = held.identity();
    j.steps.push_back(std::move(step));
  }
  return toolkit::kOk;
}

// ---- text copies

bool readText(toolkit::File& src, std::string& text) {
  text.clear();
  char chunk[kChunk];
  for (;;) {
    const std::int64_t at = src.tell();
    const size_t got = src.read(chunk, sizeof chunk);
    if (got == 0) return false;
    if (const void* nul = std::memchr(chunk, '\0', got)) {
      const size_t n = static_cast<size_t>(static_cast<const char*>(nul) - chunk);
      text.append(chunk, n);
      (void)src.seek(at + static_cast<std::int64_t>(n) + 1, 0);
      return true;
    }
    text.append(chunk, got);
  }
}

void copyText(toolkit::File& src, toolkit::File& dst, bool& ok, bool verbatim) {
  char chunk[kChunk];
  char last = '\0';
  bool any = false;
  for (;;) {
    const std::int64_t at = src.tell();
    const size_t got = src.read(chunk, sizeof chunk);
    if (got == 0) break;
    const void* nul = std::memchr(chunk, '\0', got);
    const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - chunk) : got;
    if (n > 0) {
      if (ok && !dst.write(chunk, n)) ok = false;
      last = chunk[n - 1];
      any = true;
    }
    if (nul) {
      (void)src.seek(at + static_cast<std::int64_t>(n) + 1, 0);
      break;
    }
  }
  if (!verbatim && (!any || last != '\r')) {
    if (ok && !dst.write("\r", 1)) ok = false;
  }
  if (ok && !dst.write("\0", 1)) ok = false;
}

bool copyStrings(toolkit::File& src, toolkit::File& dst, int count, bool& ok) {
  char chunk[256];
  while (count > 0) {
    const std::int64_t at = src.tell();
    const size_t got = src.read(chunk, sizeof chunk);
    if (got == 0) break;
    size_t n = 0;
    while (n < got && count > 0) {
      if (chunk[n++] == '\0') --count;
    }
    if (ok && !dst.write(chunk, n)) ok = false;
    if (n < got) (void)src.seek(at + static_cast<std::int64_t>(n), 0);
  }
  const bool whole = count == 0;
  for (; count > 0; --count) {
    if (ok && !dst.write("\0", 1)) ok = false;
  }
  return whole;
}

// ---- the journal of a Move

Journal& journal() {
  static Journal j;
  return j;
}

void Journal::begin(bool undoable) {
  commit();
  active = undoable;
}

void Journal::commit() {
  for (const Step& s : steps) {
    if (!s.backup.empty()) ::unlink(s.backup.c_str());
  }
  steps.clear();
  active = false;
}

std::vector<std::string> Journal::rollback() {
  std::vector<std::string> failed;
  // Newest first: a file written twice gets its oldest state back.
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    // Only what this command put there: a file that another program wrote since stays.
    if (!(toolkit::identityOf(it->path) == it->written)) continue;
    int error = 0;
    if (it->kind == Step::Created) {
      if (!toolkit::removeFile(it->path)) error = errno;
    } else if (it->kind == Step::Custom) {
      error = it->takeBack ? it->takeBack() : ENOTSUP;
    } else if (it->kind == Step::Rewritten) {
      // Taken back in place as well, under the file's lock.
      toolkit::File f = toolkit::File::open(it->path, toolkit::OpenMode::ReadWrite);
      // Over its own bytes first, then cut: no more room is needed than the file has.
      if (!f.isOpen() || !f.lockWrite() || !f.seek(it->from, 0) || !f.write(it->oldBytes) ||
          !f.truncate(it->from + static_cast<std::int64_t>(it->oldBytes.size())) || !f.sync())
        error = errno != 0 ? errno : EIO;
    } else if (!it->backup.empty()) {
      if (::rename(it->backup.c_str(), it->path.c_str()) != 0) error = errno;
    } else {
      error = ENOTSUP;  // no link could be made (a file system without them): the new copy stays
    }
    if (error != 0) failed.push_back(shortPath(it->path, 40) + ": " + toolkit::errorText(error));
  }
  steps.clear();
  active = false;
  return failed;
}

// ---- targets that are sources

namespace {
bool sameFile(const struct stat& a, const std::string& path) {
  struct stat b {};
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

bool refuseSourceTarget(const MessageListState& st, const std::string& target, const std::string& openPath) {
  // A file of a JAM base (or its name) would be written over as a packet, stored message or text:
  // messages go into a base only through its writer.
  if (!toolkit::jamHeaderFile(target).empty()) {
    fido::reportError("Can't write over '%s':\nit is a file of a JAM base", shortPath(target).c_str());
    return true;
  }
  struct stat t {};
  if (::stat(target.c_str(), &t) != 0) return false;  // a new file replaces nothing
  bool clash = false;
  if (!st.store().filePerMessage()) {
    const std::string& open = st.sourcePath.empty() ? openPath : st.sourcePath;
    clash = !open.empty() && sameFile(t, open);
  } else {
    for (const auto& e : st.messageList) {
      if (selected(*e) && sameFile(t, e->fileName.str())) {
        clash = true;
        break;
      }
    }
  }
  if (clash)
    fido::reportError("Can't write over '%s':\nthe messages are read from it", shortPath(target).c_str());
  return clash;
}

// ---- positioning on a message's text

int openMessageText(MessageListState& st, MessageEntry& entry, SourceAccess access) {
  return st.store().openText(st, entry, access);
}

// ---- file names

void nextFileName(std::string& path, int mode) {
  if (mode == 1) {
    while (toolkit::fileExists(path)) nextFileName(path, 0);
    return;
  }
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < nameStart) dot = path.size();
  std::string stem = path.substr(nameStart, dot - nameStart);
  size_t i = stem.size();
  for (;;) {
    if (i == 0) {
      // The carry ran past the first character: the blank in front of the stem becomes "1".
      stem.insert(stem.begin(), '1');
      break;
    }
    char& c = stem[--i];
    if (c < '0' || c > '9') {
      c = '1';
      break;
    }
    if (c != '9') {
      ++c;
      break;
    }
    c = '0';
  }
  path = path.substr(0, nameStart) + stem + path.substr(dot);
}

// ---- one stored message

int writeStoredMessage(MessageListState& st, MessageEntry& entry, const std::string& target, Scratch& out) {
  const bool stored = st.store().filePerMessage();
  if (!out.create(directoryOf(target), target)) return toolkit::kOpenFailed;
  if (const int rc = openMessageText(st, entry); rc != toolkit::kOk) {
    out.discard();
    return rc;
  }
  fido::StoredMessageHeader h;
  if (stored) {
    h = st.storedHeader;  // all 190 bytes as the source has them
  } else {
    setField(h.fromUserName, entry.fromName);
    setField(h.toUserName, entry.toName);
    setField(h.subject, entry.subject);
    setField(h.dateTime, entry.dateTime);
    h.origNet = static_cast<std::uint16_t>(entry.orig.net);
    h.origNode = static_cast<std::uint16_t>(entry.orig.node);
    h.destNet = static_cast<std::uint16_t>(entry.dest.net);
    h.destNode = static_cast<std::uint16_t>(entry.dest.node);
  }
  h.attributes = entry.attributes;
  const auto bytes = fido::encodeStoredHeader(h);
  bool ok = out.file().write(bytes.data(), bytes.size());
  if (ok) copyText(st.sourceFile, out.file(), ok);
  if (stored) (void)fido::closeSource(st);
  if (!ok) {
    out.reportWriteError();
    out.discard();
    return toolkit::kWriteFault;
  }
  return toolkit::kOk;
}

int writeStoredMessages(MessageListState& st, std::string& target, const StoredWrite& how) {
  const auto progress = [&](int n) {
    if (how.progress) how.progress(n);
  };
  int answer = kChoiceNew;
  int result = toolkit::kOk;
  int count = 0;
  // Written messages wait in their scratch files and are made durable together, with one sync
  // of the file system in place of one per file, then renamed to their names in order.
  struct Pending {
    std::string scratch, target;
    bool replace;  // the user agreed to replace the file of that name
  };
  std::vector<Pending> pending;
  const auto placePending = [&]() -> int {
    int rc = toolkit::kOk;
    if (!pending.empty() && !toolkit::syncFileSystemOf(directoryOf(pending.front().target))) {
      fido::reportError("%s", withCause("Error write to file '%s'", pending.front().target, errno).c_str());
      rc = toolkit::kWriteFault;
    }
    for (Pending& p : pending) {
      if (rc != toolkit::kOk) {
        ::unlink(p.scratch.c_str());
        continue;
      }
      // The name is claimed only now: a file that another program (or a second instance) put
      // there since it was looked at is kept, and this message takes the next free number.
      for (;;) {
        const toolkit::Status placed =
            placeFile(p.scratch, p.target, p.replace ? Place::Replace : Place::New, true, false);
        if (!nameTaken(placed)) {
          rc = placed.code();
          break;
        }
        nextFileName(p.target, 1);
      }
    }
    if (rc == toolkit::kOk && !pending.empty() &&
        !toolkit::syncDirectory(directoryOf(pending.front().target)) && journal().active) {
      fido::reportError("%s", withCause("Error write to file '%s'", pending.front().target, errno).c_str());
      rc = toolkit::kWriteFault;
    }
    pending.clear();
    return rc;
  };
  constexpr size_t kBatch = 1024;
  // Entries are looked up by index: the list does not change while writing.
  for (size_t i = 0; i < st.messageList.size(); ++i) {
    fido::MessageEntry& entry = *st.messageList[i];
    if (!selected(entry)) continue;
    progress(count++);
    const bool exists = toolkit::fileExists(target);
    if (answer != kChoiceAll && answer != kChoiceNextFree && exists)
      answer = how.askOverwrite ? how.askOverwrite(target) : kChoiceNextFree;
    if (answer < 0) {
      result = answer;
      break;
    }
    if (answer == kChoiceNextFree) nextFileName(target, 1);
    if (refuseSourceTarget(st, target, how.openPath)) {
      result = toolkit::kOpenFailed;
      break;
    }
    Scratch scratch;
    if ((result = writeStoredMessage(st, entry, target, scratch)) != toolkit::kOk) break;
    if ((result = scratch.finish(false)) != toolkit::kOk) break;
    const bool replace = exists && (answer == kChoiceOverwrite || answer == kChoiceAll);
    pending.push_back({scratch.release(), target, replace});
    if (pending.size() == kBatch && (result = placePending()) != toolkit::kOk) break;
    nextFileName(target, 0);
  }
  // What was written before a failure or a Cancel is kept (a Move takes it back).
  const int placed = placePending();
  if (result == toolkit::kOk) result = placed;
  progress(-1);
  return result;
}

}  // namespace fido
