// Editing a message in the user's editor and Retag: the editor run on the terminal, the private
// file it edits, and the rewrite of the packet or stored message with the new values.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "config/config.h"
#include "fido/store.h"
#include "fido/control.h"
#include "fido/jam.h"
#include "fido/jam_write.h"
#include "fido/readers.h"
#include "frame/boxes.h"
#include "frame/list_window.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "select/select.h"
#include "toolkit/files.h"
#include "toolkit/form.h"
#include "toolkit/msgtext.h"
#include "toolkit/reporter.h"
#include "toolkit/scratch.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"
#include "transfer/commands.h"
#include "transfer/edit.h"
#include "transfer/internal.h"

namespace transfer {

using detail::shortPath;

namespace {

// The file the editor works on: alone in a directory of its own (mode 0700) in the private
// temporary directory, mode 0600. The directory goes with everything the editor left in it
// (swap and backup files), also on a termination signal.
class EditFile {
 public:
  EditFile() = default;
  ~EditFile() {
    if (!dir_.empty()) (void)toolkit::removeTree(dir_);
    toolkit::forgetScratchDirectory(slot_);
  }
  EditFile(const EditFile&) = delete;
  EditFile& operator=(const EditFile&) = delete;

  bool create(std::string_view bytes) {
    const std::string base = config::ensurePrivateTempDir();
    if (base.empty()) {
      toolkit::reportError("Can't create file '%s'", shortPath(config::privateTempDir()).c_str());
      return false;
    }
    std::string templ = base + "/edit-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      toolkit::reportError("Can't create file '%s'", shortPath(templ).c_str());
      return false;
    }
    dir_ = templ;
    slot_ = toolkit::registerScratchDirectory(dir_);
    // Held while the edit lasts: the next start's sweep removes it only after a kill.
    (void)toolkit::holdDirectory(life_, dir_);
    toolkit::File file;
    std::string made;
    if (!toolkit::createScratchFile(dir_, file, made)) {
      toolkit::reportError("Can't create file '%s'", shortPath(dir_).c_str());
      return false;
    }
    // A name the editor can tell text by.
    path_ = dir_ + "/message.txt";
    const bool written = file.write(bytes) && file.close() && ::rename(made.c_str(), path_.c_str()) == 0;
    if (!written) {
      toolkit::reportError("%s", toolkit::Status::writeErrorText(shortPath(path_)).c_str());
      return false;
    }
    return true;
  }
  const std::string& path() const { return path_; }
  // Moves the edited text out of the directory that goes with this object, to a file of its own
  // in the private temporary directory that nothing removes; its path, or empty.
  std::string keep() {
    std::string kept = config::privateTempDir() + "/repair-XXXXXX.txt";
    const int fd = ::mkstemps(kept.data(), 4);
    if (fd < 0) return {};
    ::close(fd);
    if (::rename(path_.c_str(), kept.c_str()) != 0) {
      ::unlink(kept.c_str());
      return {};
    }
    return kept;
  }

 private:
  std::string dir_, path_;
  int slot_ = -1;
  toolkit::LifeLock life_;
};

bool endsLine(const std::string& text) {
  return text.empty() || text.back() == '\r' || text.back() == '\n';
}

// ---- the message as it is on disk

// What an edit starts from: the text, and for a stored message the whole file.
struct Original {
  std::string text;
  std::string file;   // stored message: every byte of the file
  size_t tailAt = 0;  // stored message: where the bytes behind the text's NUL start
};

// The text of entry; false after an error (shown).
bool readOriginal(const frame::ViewContext& c, fido::MessageEntry& entry, Original& o) {
  auto& st = c.list;
  if (!st.store().filePerMessage()) {
    if (fido::openMessageText(st, entry) != toolkit::kOk) return false;
    (void)detail::readText(st.sourceFile, o.text);
    return true;
  }
  if (!toolkit::readWholeFile(entry.fileName.str(), o.file)) {
    toolkit::reportError("%s", toolkit::Status::readErrorText(shortPath(entry.fileName.str())).c_str());
    return false;
  }
  if (o.file.size() < fido::kStoredHeaderSize) {
    toolkit::reportError("%s", toolkit::Status::readErrorText(shortPath(entry.fileName.str())).c_str());
    return false;
  }
  const size_t nul = o.file.find('\0', fido::kStoredHeaderSize);
  const size_t end = nul == std::string::npos ? o.file.size() : nul;
  o.text = o.file.substr(fido::kStoredHeaderSize, end - fido::kStoredHeaderSize);
  o.tailAt = nul == std::string::npos ? o.file.size() : nul + 1;
  return true;
}

// Whether the message can be written; after an error (shown) or a No false. Asked before the
// editor runs, so that no edit is made for nothing; the rewrite checks again.
bool writable(const frame::ViewContext& c, const fido::MessageEntry& entry, const std::string& path, std::string_view question) {
  const auto& st = c.list;
  if (frame::refuseMemberCopyEdit(c)) return false;
  // A base's message is written into the base (its lock and counter are checked there), not
  // into the packet it is shown through.
  if (!st.jamBase.empty()) return true;
  if (!st.store().filePerMessage()) {
    const std::string packet = st.sourcePath.empty() ? path : st.sourcePath;
    if (st.readOnly || !st.sourceFile.isOpen()) {
      toolkit::reportError("%s\n%s", toolkit::Status::writeErrorText(shortPath(packet)).c_str(),
                           fido::readOnlyText(packet).c_str());
      return false;
    }
    return !fido::sourceChangedOnDisk(packet) && detail::confirmRewrite(c, question);
  }
  toolkit::File file = toolkit::File::open(entry.fileName.str(), toolkit::OpenMode::ReadWrite);
  if (file.isOpen() && !file.lockWrite()) {
    toolkit::reportError("%s\nIt is open in another program.",
                         toolkit::Status::writeErrorText(shortPath(entry.fileName.str())).c_str());
    return false;
  }
  // The new copy is made beside the file: its folder must take it.
  if (file.isOpen() &&
      ::access(detail::directoryOf(toolkit::resolveLink(entry.fileName.str())).c_str(), W_OK) == 0)
    return true;
  toolkit::reportError("%s",
                       detail::withCause("Error write to file '%s'", entry.fileName.str(), errno).c_str());
  return false;
}

// Net and node of the draft's addresses into a packed or stored header, where they changed
// (zone and point live in the kludges).
template <class Header>
void putAddresses(Header& h, const MessageDraft& d, const fido::MessageEntry& entry) {
  if (!(d.orig == entry.orig)) {
    h.origNet = static_cast<std::uint16_t>(d.orig.net);
    h.origNode = static_cast<std::uint16_t>(d.orig.node);
  }
  if (!(d.dest == entry.dest)) {
    h.destNet = static_cast<std::uint16_t>(d.dest.net);
    h.destNode = static_cast<std::uint16_t>(d.dest.node);
  }
}

// The packed message of entry with the draft's values: the fixed header and the strings as on
// disk where they did not change, the new text. Read from the open packet.
bool packedMessage(const frame::ViewContext& c, const fido::MessageEntry& entry, const MessageDraft& d, std::string& out) {
  auto& st = c.list;
  toolkit::File& src = st.sourceFile;
  std::array<std::uint8_t, fido::kPackedHeaderSize> fixed{};
  std::array<std::string, 3> strings;
  bool read =
      src.seek(entry.bodyOffset, 0) && src.read(fixed.data() + 2, fixed.size() - 2) == fixed.size() - 2;
  for (std::string& s : strings) read = read && detail::readText(src, s);
  if (!read) {
    toolkit::reportError("%s", toolkit::Status::readErrorText(shortPath(st.sourcePath)).c_str());
    return false;
  }
  fixed[0] = 2;
  fido::PackedMessageHeader h = fido::decodePackedHeader(fixed);
  putAddresses(h, d, entry);
  h.attributes = d.attributes;
  if (d.dateTime != entry.dateTime) fido::setField(h.dateTime, d.dateTime);
  const auto bytes = fido::encodePackedHeader(h);
  out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::array<std::pair<const std::string*, const toolkit::Text*>, 3> fields = {
      {{&d.toName, &entry.toName}, {&d.fromName, &entry.fromName}, {&d.subject, &entry.subject}}};
  for (size_t i = 0; i < fields.size(); ++i) {
    out += *fields[i].first == *fields[i].second ? strings[i] : *fields[i].first;
    out += '\0';
  }
  out += d.text;
  if (!endsLine(d.text)) out += '\r';
  out += '\0';
  return true;
}

// ---- after the rewrite

// The open packet read again in the order the list had (a sort chosen in the dialog stays), its
// marks and the cursor put back: the messages are the same ones, in the same order in the file,
// so each is found by its place in the file. Without a packet to show, the main loop opens it
// again.
void reloadPacket(const frame::ViewContext& c, const std::string& path) {
  auto& st = c.list;
  auto& ls = frame::listState();
  // Places in the file of the listed entries, the load order and the current message.
  std::vector<fido::MessageEntry*> inFile(st.messageList.begin(), st.messageList.end());
  std::stable_sort(inFile.begin(), inFile.end(),
                   [](const fido::MessageEntry* a, const fido::MessageEntry* b) { return a->bodyOffset < b->bodyOffset; });
  std::map<const fido::MessageEntry*, size_t> placeOf;
  std::vector<char> marks;
  for (size_t i = 0; i < inFile.size(); ++i) {
    placeOf[inFile[i]] = i;
    marks.push_back(inFile[i]->mark);
  }
  const auto places = [&placeOf](const std::vector<fido::MessageEntry*>& order) {
    std::vector<size_t> out;
    for (const fido::MessageEntry* e : order) out.push_back(placeOf.at(e));
    return out;
  };
  const std::vector<size_t> listed = places(st.messageList);
  const bool hadLoadOrder = st.originalOrder.size() == st.messageList.size();
  const std::vector<size_t> loaded = hadLoadOrder ? places(st.originalOrder) : std::vector<size_t>();
  const size_t current = st.currentMessage && placeOf.count(st.currentMessage) ? placeOf[st.currentMessage] : 0;

  const std::string packet = st.sourcePath.empty() ? path : st.sourcePath;
  if (fido::readPacket(st, packet, {c.program.quickView}) != toolkit::kOk || st.messageList.empty()) {
    c.program.reopenRequested = true;
    return;
  }
  const std::vector<fido::MessageEntry*> fresh = st.messageList;  // in file order
  st.originalOrder.clear();
  if (fresh.size() == inFile.size()) {
    for (size_t i = 0; i < listed.size(); ++i) st.messageList[i] = fresh[listed[i]];
    for (const size_t place : loaded) st.originalOrder.push_back(fresh[place]);
    for (size_t i = 0; i < fresh.size(); ++i) fresh[i]->mark = marks[i];
  } else {
    selection::sortLoadedMessages();  // not the same messages: as a list is loaded
  }
  st.markedCount = countMarked(st);
  st.currentMessage = fresh[std::min(current, fresh.size() - 1)];
  for (size_t i = 0; i < st.messageList.size(); ++i)
    if (st.messageList[i] == st.currentMessage) ls.currentIndex = static_cast<int>(i);
  if (ls.messagePickList) (void)frame::rebuildMessageList(c);
}

// A stored message's entry from its new file: header fields, size, and what its control lines
// and first lines say (area, zones and points, charset), as the folder scan finds them.
void refreshStoredEntry(const frame::ViewContext& c, fido::MessageEntry& entry, const MessageDraft& d, std::int64_t size) {
  auto& st = c.list;
  fido::MessageEntry fresh;
  fresh.mark = entry.mark;
  fresh.savedMark = entry.savedMark;
  fresh.fileName = entry.fileName;
  fresh.messageNumber = entry.messageNumber;
  fresh.fromName = d.fromName;
  fresh.toName = d.toName;
  fresh.subject = d.subject;
  fresh.dateTime = d.dateTime;
  fresh.attributes = d.attributes;
  fresh.orig.net = d.orig.net;
  fresh.orig.node = d.orig.node;
  fresh.dest.net = d.dest.net;
  fresh.dest.node = d.dest.node;
  fresh.size = static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 0, INT32_MAX));
  if (fido::openSource(st, entry.fileName.str()) == toolkit::kOk) {
    toolkit::FIDOMSGGETSTRSEEK(st.textReader, st.sourceFile, fido::kStoredHeaderSize, 0);
    size_t taken = 0;
    bool more = true;
    std::string line;
    fido::ControlParser parser;
    for (int n = 0; toolkit::FIDOMSGGETSTR(st.textReader, line, fido::kLineCapacity, st.sourceFile, more); ++n) {
      parser.parseLine(line, n, fresh);
      if (fido::isPreviewLine(n, line)) ++taken;
      if (!more || taken == fido::kMaxPreviewLines) break;
    }
    parser.end(fresh);
    (void)fido::closeSource(st);
  }
  entry = std::move(fresh);
  auto& ls = frame::listState();
  if (ls.messagePickList) (void)frame::rebuildMessageList(c);
}

// ---- the writes

// Rewrites the open packet with the given packed messages in place of those entries' ones.
int rewritePacket(const frame::ViewContext& c, const std::string& path, const detail::Replacements& replacements) {
  detail::Scratch scratch;
  if (const int rc = detail::prepareRewrite(c, path, scratch, &replacements); rc != toolkit::kOk) return rc;
  if (const int rc = detail::commitRewrite(c, path, scratch); rc != toolkit::kOk) return rc;
  reloadPacket(c, path);
  return toolkit::kOk;
}

// A base's message: replaced in the base as the format updates one, the view read again.
int writeBaseMessage(const frame::ViewContext& c, const fido::MessageEntry& entry, const MessageDraft& d) {
  auto& st = c.list;
  fido::jam::Draft b;
  b.from = d.fromName;
  b.to = d.toName;
  b.subject = d.subject;
  // Zones and points stay those of the base's addresses; net and node as edited.
  b.orig = entry.orig;
  b.dest = entry.dest;
  b.orig.net = d.orig.net;
  b.orig.node = d.orig.node;
  b.dest.net = d.dest.net;
  b.dest.node = d.dest.node;
  b.echomail = entry.hasArea;
  b.text = d.text;
  if (d.dateTime == entry.dateTime || !fido::jam::unixDate(d.dateTime, b.dateWritten)) b.dateWritten = 0;
  // The base's own bits stay; those the attribute word has are as edited.
  const std::uint32_t same = fido::jam::jamAttributes(0xFFFF);
  b.attribute = (entry.extraAttributes & ~same) | fido::jam::jamAttributes(d.attributes);
  const int rc = fido::jam::replaceMessage(st.jamBase, st.jamModCounter,
                                           static_cast<std::uint32_t>(entry.messageNumber), b);
  // Not written: the typed repair is kept (editMessage says where), and the base read again.
  if (rc != toolkit::kOk) st.changedOnDisk = true;
  c.program.reopenRequested = true;
  return rc;
}

int writeStored(const frame::ViewContext& c, fido::MessageEntry& entry, const MessageDraft& d, const Original& o) {
  std::array<std::uint8_t, fido::kStoredHeaderSize> raw{};
  std::memcpy(raw.data(), o.file.data(), raw.size());
  fido::StoredMessageHeader h = fido::decodeStoredHeader(raw);
  if (d.fromName != entry.fromName) fido::setField(h.fromUserName, d.fromName);
  if (d.toName != entry.toName) fido::setField(h.toUserName, d.toName);
  if (d.subject != entry.subject) fido::setField(h.subject, d.subject);
  if (d.dateTime != entry.dateTime) fido::setField(h.dateTime, d.dateTime);
  putAddresses(h, d, entry);
  h.attributes = d.attributes;
  const auto header = fido::encodeStoredHeader(h);
  std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
  bytes += d.text;
  if (!endsLine(d.text)) bytes += '\r';
  bytes += '\0';
  bytes.append(o.file, o.tailAt);  // whatever stood behind the text stays

  // Through a symbolic link to the file it names, which stays a link.
  const std::string target = toolkit::resolveLink(entry.fileName.str());
  detail::Scratch scratch;
  if (!scratch.create(detail::directoryOf(target), target)) return toolkit::kOpenFailed;
  if (!scratch.file().write(bytes)) {
    scratch.reportWriteError();
    return toolkit::kWriteFault;
  }
  if (const int rc = scratch.finish(); rc != toolkit::kOk) return rc;
  // Another program may have written the message meanwhile: its version is not overwritten.
  std::string now;
  if (!toolkit::readWholeFile(target, now) || now != o.file) {
    toolkit::reportError("The file '%s' was changed by another program;\nnothing was written.",
                         shortPath(target).c_str());
    c.list.changedOnDisk = true;
    return toolkit::kWriteFault;
  }
  if (const toolkit::Status placed =
          detail::placeFile(scratch.release(), target, detail::Place::Replace, false);
      !placed.ok())
    return placed.code();
  refreshStoredEntry(c, entry, d, static_cast<std::int64_t>(bytes.size()));
  return toolkit::kOk;
}

}  // namespace

std::string editorCommand() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && toolkit::STRSKIPSPACE(value).size() > 0) return value;
  }
  return "vi";
}

bool runEditor(const std::string& path) {
  const std::string command = editorCommand() + " " + toolkit::shellQuote(path);
  toolkit::suspendScreen();
  const int rc = std::system(command.c_str());
  toolkit::resumeScreen();
  if (rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0) return true;
  if (rc == -1 || (WIFEXITED(rc) && (WEXITSTATUS(rc) == 126 || WEXITSTATUS(rc) == 127))) {
    frame::showError("Can't run the editor: '%s'", toolkit::cutColumns(editorCommand(), 40).c_str());
  } else {
    frame::showError("The editor did not end well:\nnothing was written.");
  }
  return false;
}

int editMessage(const frame::ViewContext& c, const std::string& path) {
  auto& st = c.list;
  fido::MessageEntry* entry = st.currentMessage;
  if (!entry) return toolkit::kCancelled;
  frame::paintKeyBar(nullptr);
  if (!writable(c, *entry, path, "Edit?")) return toolkit::kWriteFault;
  Original original;
  if (!readOriginal(c, *entry, original)) return toolkit::kReadFault;
  const std::string form = editableText(*entry, original.text);
  EditFile file;
  if (!file.create(form)) return toolkit::kOpenFailed;
  MessageDraft draft;
  for (;;) {
    if (!runEditor(file.path())) return toolkit::kCancelled;
    std::string edited;
    if (!toolkit::readWholeFile(file.path(), edited)) {
      toolkit::reportError("%s", toolkit::Status::readErrorText(shortPath(file.path())).c_str());
      return toolkit::kReadFault;
    }
    if (edited == form) return toolkit::kCancelled;  // nothing changed: nothing is written
    const EditCheck check = parseEditable(edited, *entry, original.text, draft);
    if (check.ok()) {
      std::string cut;
      for (const std::string& w : check.warnings) cut += w + "\n";
      if (!cut.empty()) frame::showError("%s", cut.c_str());
      break;
    }
    if (frame::askConfirm(check.error, "Edit again?") != 0) return toolkit::kCancelled;
  }
  if (draft == draftOf(*entry, original.text)) return toolkit::kCancelled;
  st.changedOnDisk = false;
  int rc = toolkit::kOk;
  if (!st.jamBase.empty()) {
    rc = writeBaseMessage(c, *entry, draft);
  } else if (st.store().filePerMessage()) {
    rc = writeStored(c, *entry, draft, original);
  } else {
    detail::Replacements replacements;
    if (!packedMessage(c, *entry, draft, replacements[entry])) return toolkit::kReadFault;
    rc = rewritePacket(c, path, replacements);
  }
  // Nothing was written (the message changed during the edit, a full disk, a base to repair
  // first...): the typed repair is not lost.
  if (rc != toolkit::kOk && rc != toolkit::kCancelled) {
    if (const std::string kept = file.keep(); !kept.empty())
      toolkit::reportError("Your text is kept in '%s'.", shortPath(kept).c_str());
  }
  return rc;
}

// ---- Retag

namespace {

// The " Retag " form: the new tag; false when cancelled.
bool askAreaTag(std::string& tag) {
  frame::paintKeyBar(nullptr);
  const int W = frame::screen().W, H = frame::screen().H;
  const toolkit::Win w =
      toolkit::WDEFINE(W / 2 - 23, H / 2 - 3, W / 2 + 22, H / 2 + 2, 10, 0x83, toolkit::kFrameBox, " Retag ");
  toolkit::FormHandle form = toolkit::WFORMDEFINE(w);
  (void)toolkit::WFORMSTRING(*form, 1, 1, "Area: ", &tag, nullptr, 60, 36, 0, -1, 0);
  (void)toolkit::WFORMBUTTON(*form, 12, 3, "[ Ok ]", nullptr, nullptr, 0, 4);
  (void)toolkit::WFORMBUTTON(*form, 20, 3, "[ Cancel ]", nullptr, nullptr, 0, 8);
  toolkit::WACTIVE(w);
  const int result = toolkit::WFORMGET(*form);
  toolkit::WFORMRELEASE(form, 0);
  toolkit::WRELEASE(w);
  return result >= 0;
}

}  // namespace

int retagMessages(const frame::ViewContext& c, const std::string& path) {
  auto& st = c.list;
  if (!st.store().can(fido::StoreAbility::PacketHeader) || !st.currentMessage) return toolkit::kCancelled;
  if (!writable(c, *st.currentMessage, path, "Retag?")) return toolkit::kWriteFault;
  std::vector<fido::MessageEntry*> chosen;
  for (auto& e : st.messageList)
    if (detail::selected(*e)) chosen.push_back(e);
  if (chosen.empty()) chosen.push_back(st.currentMessage);
  // Netmail is never given an area: private mail would go out into a public echo.
  const auto netmail = std::erase_if(chosen, [](const fido::MessageEntry* e) { return !e->hasArea; });
  const auto tellNetmail = [netmail] {
    if (netmail == 1) frame::showError("1 netmail message was not retagged.");
    if (netmail > 1) frame::showError("%zu netmail messages were not retagged.", static_cast<size_t>(netmail));
  };
  if (chosen.empty()) {
    tellNetmail();
    return toolkit::kCancelled;
  }
  std::string tag = st.currentMessage->hasArea ? st.currentMessage->area.str() : chosen.front()->area.str();
  for (;;) {
    if (!askAreaTag(tag)) return toolkit::kCancelled;
    tag = std::string(toolkit::STRSKIPSPACE(tag));
    while (!tag.empty() && tag.back() == ' ') tag.pop_back();
    const std::string why = checkAreaTag(tag);
    if (why.empty()) break;
    frame::showError("%s", why.c_str());
  }
  detail::Replacements replacements;
  for (fido::MessageEntry* e : chosen) {
    Original original;
    if (!readOriginal(c, *e, original)) return toolkit::kReadFault;
    MessageDraft draft = draftOf(*e, original.text);
    draft.text = retaggedText(original.text, tag);
    if (draft.text == original.text) continue;
    if (!packedMessage(c, *e, draft, replacements[e])) return toolkit::kReadFault;
  }
  const int rc = replacements.empty() ? toolkit::kCancelled : rewritePacket(c, path, replacements);
  if (rc == toolkit::kOk || rc == toolkit::kCancelled) tellNetmail();
  return rc;
}

int editMessage(const std::string& path) {
  return editMessage(frame::contextInFront(), path);
}

int retagMessages(const std::string& path) {
  return retagMessages(frame::contextInFront(), path);
}

}  // namespace transfer
