// The attribute editor: toggles the attribute bits of the message in the viewer and writes the
// attribute word, and only that word, into the message's file in place (a JAM base's message: its
// 32 bits in its header).
#include <array>
#include <cstdint>

#include "dialogs/dialogs.h"
#include "fido/jam.h"
#include "fido/jam_write.h"
#include "fido/store.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "msglist/list.h"
#include "msglist/viewer.h"
#include "toolkit/files.h"
#include "toolkit/keys.h"
#include "toolkit/msgtext.h"
#include "toolkit/status.h"
#include "toolkit/window.h"

namespace msglist {

namespace {

namespace keys = toolkit::keys;

struct AttributeRow {
  const char* label;
  char altLetter;
  std::uint32_t bit;  // 0: Alt-Z clears the word
};

// One row per key; bit 0x0400 (reserved) has none and is cleared only by Alt-Z.
constexpr std::array<AttributeRow, 16> kRows = {{
    {"Private             <Alt-P>", 'p', 0x0001},
    {"Crash               <Alt-C>", 'c', 0x0002},
    {"Received            <Alt-R>", 'r', 0x0004},
    {"Sent                <Alt-S>", 's', 0x0008},
    {"File Attach         <Alt-A>", 'a', 0x0010},
    {"Transit             <Alt-J>", 'j', 0x0020},
    {"Orphan              <Alt-O>", 'o', 0x0040},
    {"Kill/Sent           <Alt-K>", 'k', 0x0080},
    {"Local               <Alt-W>", 'w', 0x0100},
    {"Hold                <Alt-H>", 'h', 0x0200},
    {"File Request        <Alt-F>", 'f', 0x0800},
    {"Return Rcpt Request <Alt-M>", 'm', 0x1000},
    {"Return Rcpt         <Alt-N>", 'n', 0x2000},
    {"Audit Request       <Alt-Q>", 'q', 0x4000},
    {"File Update Request <Alt-U>", 'u', 0x8000},
    {"Zap all attribs     <Alt-Z>", 'z', 0x0000},
}};

// A JAM base's message: the bits of the rows above that JAM has, then three of its own in place of
// those it has none for. Alt-Z clears all but the message's type and its Deleted bit.
constexpr std::array<AttributeRow, 16> kJamRows = {{
    {"Private             <Alt-P>", 'p', fido::jam::kPrivate},
    {"Crash               <Alt-C>", 'c', fido::jam::kCrash},
    {"Received            <Alt-R>", 'r', fido::jam::kRead},
    {"Sent                <Alt-S>", 's', fido::jam::kSent},
    {"File Attach         <Alt-A>", 'a', fido::jam::kFileAttach},
    {"Transit             <Alt-J>", 'j', fido::jam::kInTransit},
    {"Orphan              <Alt-O>", 'o', fido::jam::kOrphan},
    {"Kill/Sent           <Alt-K>", 'k', fido::jam::kKillSent},
    {"Local               <Alt-W>", 'w', fido::jam::kLocal},
    {"Hold                <Alt-H>", 'h', fido::jam::kHold},
    {"File Request        <Alt-F>", 'f', fido::jam::kFileRequest},
    {"Return Rcpt Request <Alt-M>", 'm', fido::jam::kReceiptReq},
    {"Immediate           <Alt-I>", 'i', fido::jam::kImmediate},
    {"Direct              <Alt-D>", 'd', fido::jam::kDirect},
    {"Locked              <Alt-L>", 'l', fido::jam::kLocked},
    {"Zap all attribs     <Alt-Z>", 'z', 0},
}};
constexpr std::uint32_t kJamKeptByZap =
    fido::jam::kTypeLocal | fido::jam::kTypeEcho | fido::jam::kTypeNet | fido::jam::kDeleted;

constexpr std::int64_t kPackedAttributeOffset = 8;   // from bodyOffset (behind the type word)
constexpr std::int64_t kStoredAttributeOffset = 186;  // in the 190-byte stored header

// Writes the two bytes of word at offset of file and makes them reach the disk. On failure the
// old two bytes are put back (best effort), so the file keeps its former contents.
std::uint16_t wordOf(const std::array<std::uint8_t, 2>& bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

bool writeWordInPlace(toolkit::File& file, std::int64_t offset, std::uint16_t word,
                      const std::array<std::uint8_t, 2>& old) {
  const std::array<std::uint8_t, 2> bytes = {static_cast<std::uint8_t>(word & 0xFF),
                                             static_cast<std::uint8_t>(word >> 8)};
  if (file.seek(offset, 0) && file.write(bytes.data(), bytes.size()) && file.sync()) return true;
  if (file.seek(offset, 0) && file.write(old.data(), old.size())) (void)file.sync();
  return false;
}

void showWriteError(const fido::MessageListState& st, const std::string& path) {
  // A file opened read-only says why: often another program holds it.
  if (st.readOnly) {
    frame::showError("%s\n%s", toolkit::Status::writeErrorText(toolkit::shortShownPath(path, 50)).c_str(),
                     fido::readOnlyText(path).c_str());
    return;
  }
  frame::showError("%s", toolkit::Status::writeErrorText(toolkit::shortShownPath(path, 50)).c_str());
}
void showReadError(const std::string& path) {
  frame::showError("%s", toolkit::Status::readErrorText(toolkit::shortShownPath(path, 50)).c_str());
}

// Packet: the packed header must be there in full before its attribute word is replaced.
void writePacketAttributes(const frame::ViewContext& context, std::uint16_t word, std::uint16_t before) {
  auto& st = context.list;
  const auto& m = *st.currentMessage;
  const std::string path = st.sourceFile.path().empty() ? listState().currentPath : st.sourceFile.path();
  if (!st.sourceFile.isOpen()) {
    showWriteError(st, path);
    return;
  }
  // Drop the line reader's read-ahead: the bytes under it are about to change.
  toolkit::FIDOMSGGETSTRSEEK(st.textReader, st.sourceFile, m.bodyOffset, 0);
  std::array<std::uint8_t, fido::kPackedHeaderSize - 2> header{};
  if (!st.sourceFile.seek(m.bodyOffset, 0) || st.sourceFile.read(header.data(), header.size()) != header.size()) {
    showReadError(path);
    return;
  }
  const std::array<std::uint8_t, 2> old = {header[kPackedAttributeOffset], header[kPackedAttributeOffset + 1]};
  if (!st.readOnly && frame::sourceChangedOnDisk(context, path)) return;
  if (!st.readOnly && wordOf(old) != before) {  // changed within the clock tick: the word tells
    fido::reportChangedOnDisk(st, path);
    context.program.reopenRequested = true;
    return;
  }
  if (st.readOnly || !writeWordInPlace(st.sourceFile, m.bodyOffset + kPackedAttributeOffset, word, old))
    showWriteError(st, path);
  else
    fido::noteSourceWritten();
  toolkit::FIDOMSGGETSTRSEEK(st.textReader, st.sourceFile, m.bodyOffset, 0);
}

// Stored message: opened for the update and closed again.
int writeStoredAttributes(const frame::ViewContext& context, std::uint16_t word, std::uint16_t before) {
  auto& st = context.list;
  const std::string path = st.currentMessage->fileName.str();
  if (const int rc = fido::openSource(st, path); rc != toolkit::kOk) return rc;
  // Another program's change to the file (its attribute word too) is not overwritten unseen.
  if (fido::storedMessageChanged(st, *st.currentMessage, &st.sourceFile)) {
    (void)fido::closeSource(st);
    context.program.reopenRequested = true;
    return toolkit::kWriteFault;
  }
  std::array<std::uint8_t, fido::kStoredHeaderSize> header{};
  if (st.sourceFile.read(header.data(), header.size()) != header.size()) {
    showReadError(path);
  } else {
    const std::array<std::uint8_t, 2> old = {header[kStoredAttributeOffset], header[kStoredAttributeOffset + 1]};
    // A change within the file system's clock tick keeps the identity: the word itself tells.
    if (wordOf(old) != before) {
      fido::reportChangedOnDisk(st, path);
      (void)fido::closeSource(st);
      context.program.reopenRequested = true;
      return toolkit::kWriteFault;
    }
    if (st.readOnly || !writeWordInPlace(st.sourceFile, kStoredAttributeOffset, word, old))
      showWriteError(st, path);
    else
      fido::noteStoredIdentity(st, *st.currentMessage, st.sourceFile.identity());  // our own write
  }
  (void)fido::closeSource(st);
  return toolkit::kOk;
}

// A base's message: its bits in its header, under the base's lock and counter.
void writeBaseAttributes(const frame::ViewContext& context, std::uint32_t bits, std::uint32_t before) {
  auto& st = context.list;
  auto& m = *st.currentMessage;
  if (fido::jam::setAttributes(st.jamBase, st.jamModCounter, static_cast<std::uint32_t>(m.messageNumber), before,
                               bits) == toolkit::kOk)
    return;
  // Refused or failed (told already): what is in the base counts, and it is read again.
  m.extraAttributes = before;
  context.program.reopenRequested = true;
}

}  // namespace

int editAttributes(const frame::ViewContext& context) {
  auto& st = context.list;
  if (!st.currentMessage) return toolkit::kOk;
  if (frame::refuseMemberCopyEdit(context)) return toolkit::kCancelled;
  auto& m = *st.currentMessage;
  frame::paintKeyBar(nullptr);
  const toolkit::Win w = toolkit::WDEFINE(0, 6, 32, 23, 12, 0x83, "┌─╖║╝═╘│", " Attributes ");
  for (size_t row = 0; row < kRows.size(); ++row)
    toolkit::WPRINTS(w, 1, static_cast<int>(row), (st.jamBase.empty() ? kRows : kJamRows)[row].label);
  toolkit::WACTIVE(w);
  // Its place is under the viewer's header, not around the centre: a resize leaves it there.
  const toolkit::RepaintScope keepPlace([w] { toolkit::WMOVE(w, 0, 6, 32, 23); });

  const bool base = !st.jamBase.empty();
  const auto& rows = base ? kJamRows : kRows;
  const std::uint16_t startWord = m.attributes;
  const std::uint32_t startBits = m.extraAttributes;
  bool cancelled = false;
  for (bool done = false; !done;) {
    drawAttributeField(st);
    const std::uint32_t code = toolkit::keyCode(toolkit::MGETKEYF(nullptr, 0));
    switch (code) {
      case keys::Enter:
      case keys::KeypadEnter:
      case keys::F10:
        done = true;
        break;
      case keys::Esc:
        done = cancelled = true;
        break;
      default:
        for (const auto& row : rows) {
          if (code != toolkit::altKey(row.altLetter)) continue;
          if (base) {
            m.extraAttributes = row.bit == 0 ? m.extraAttributes & kJamKeptByZap : m.extraAttributes ^ row.bit;
            m.attributes = fido::jam::fidoAttributes(m.extraAttributes);
          } else {
            m.attributes = row.bit == 0 ? 0 : static_cast<std::uint16_t>(m.attributes ^ row.bit);
          }
          break;
        }
        break;
    }
  }
  toolkit::WRELEASE(w);

  if (cancelled || (m.attributes == startWord && m.extraAttributes == startBits)) {
    m.attributes = startWord;
    m.extraAttributes = startBits;
    drawAttributeField(st);
    return toolkit::kOk;
  }
  int rc = toolkit::kOk;
  if (base) {
    // Written into the base, not into the packet it is shown through.
    writeBaseAttributes(context, m.extraAttributes, startBits);
    if (context.program.reopenRequested) m.attributes = startWord;
    drawAttributeField(st);
    return rc;
  }
  context.changes.fileChanged = true;
  if (!st.store().filePerMessage())
    writePacketAttributes(context, m.attributes, startWord);
  else
    rc = writeStoredAttributes(context, m.attributes, startWord);
  if (context.program.reopenRequested) m.attributes = startWord;  // refused: what is on disk counts
  drawAttributeField(st);
  return rc;
}

int editAttributes() {
  return editAttributes(frame::contextInFront());
}

}  // namespace msglist
