// The packet writer: new packets, appending to a packet, and the rewrite of the open packet.
#include <algorithm>
#include <array>
#include <cstring>

#include "fido/errors.h"
#include "fido/readers.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "msglist/list.h"
#include "toolkit/charset.h"
#include "toolkit/form.h"
#include "toolkit/msgtext.h"
#include "toolkit/window.h"
#include "transfer/commands.h"
#include "transfer/internal.h"

namespace transfer {

using detail::selected;
using detail::shortPath;

// Builds packets in two ways: as a whole new file in a scratch copy, or by adding messages at the
// end of an existing packet. copyToPacket fills the shared header values, lets writePacket copy
// the selected messages into a scratch file, then either places that file or passes it to
// appendPacket. writePacket also serves a rewrite, where it keeps the messages that are not
// selected. The message list and source file come from fido::state(). Source failures travel as a
// status and write failures in an ok flag, so a step has succeeded when both are good.
HeaderValues& headerValues() {
  static HeaderValues values;
  return values;
}

// Fills a type 2 header from the dialog's values and the local time. Zones go into both pairs of
// zone fields. Numbers are narrowed to 16 bits without a range check.
fido::PacketHeader newPacketHeader(const HeaderValues& v, std::time_t now) {
  std::tm t{};
  localtime_r(&now, &t);
  const auto u16 = [](int x) { return static_cast<std::uint16_t>(x); };
  fido::PacketHeader h{};
  h.origNode = u16(v.sender.node);
  h.destNode = u16(v.addressee.node);
  h.year = u16(t.tm_year + 1900);
  h.month = u16(t.tm_mon);  // 0 = January
  h.day = u16(t.tm_mday);
  h.hour = u16(t.tm_hour);
  h.minute = u16(t.tm_min);
  // tm_sec may be 60 in a leap second; that is stored as 59.
  h.second = u16(std::min(t.tm_sec, 59));
  h.baud = 0;
  h.packetType = 2;
  // A point sender is marked by 0xFFFF here, and its real net goes to auxNet below. From
  // 2:345/67.8 come origNet 0xFFFF, auxNet 345, origNode 67 and origPoint 8; from 2:345/67 come
  // origNet 345 and auxNet 0.
  h.origNet = v.sender.point != 0 ? 0xFFFF : u16(v.sender.net);
  h.destNet = u16(v.addressee.net);
  h.productCodeLow = 0xFE;
  h.revisionMajor = CORVINA_VERSION_MAJOR;
  h.password.fill(0);
  // A password longer than the field is cut; a shorter one leaves the zeros of the fill behind it.
  std::copy_n(v.password.begin(), std::min<size_t>(v.password.size(), h.password.size()), h.password.begin());
  h.qOrigZone = h.origZone = u16(v.sender.zone);
  h.qDestZone = h.destZone = u16(v.addressee.zone);
  h.auxNet = v.sender.point != 0 ? u16(v.sender.net) : 0;
  // This is capabilityWord (0x0001) with its bytes swapped. Readers of the extended type 2 header
  // compare the two, so a change to one needs the matching change to the other.
  h.capabilityWordCopy = 0x0100;
  h.productCodeHigh = 0;
  h.revisionMinor = CORVINA_VERSION_MINOR;
  h.capabilityWord = 0x0001;
  h.origPoint = u16(v.sender.point);
  h.destPoint = u16(v.addressee.point);
  h.productData = {'N', 'U', 'B', 'A'};
  return h;
}

namespace detail {

namespace {

// Stores v low byte first, whatever the host's byte order: 0x0102 becomes 02 01. The caller must
// keep at + 1 inside the array.
void putWord(std::array<std::uint8_t, fido::kPackedHeaderSize>& b, size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// One packed message of entry into out. Packet sources are copied byte for byte (the attribute
// word from the entry); stored sources get the fixed header from their own header.
int writePackedMessage(fido::MessageEntry& entry, toolkit::File& out, bool& ok) {
  // src refers to the state's own file object, so it still names the right file after
  // openMessageText has opened a stored message.
  auto& st = fido::state();
  toolkit::File& src = st.sourceFile;
  std::array<std::uint8_t, fido::kPackedHeaderSize> fixed{};
  if (st.sourceKind == fido::kSourcePacket) {
    // bodyOffset points just past the message's type word, so the read fills the fixed header from
    // byte 2 and the type is put in front afterwards.
    if (!src.seek(entry.bodyOffset, 0) || src.read(fixed.data() + 2, fixed.size() - 2) < fixed.size() - 2) {
      fido::reportError("Error read file '%s'", shortPath(st.sourcePath).c_str());
      return frame::kReadFault;
    }
    putWord(fixed, 0, 2);
    putWord(fixed, 10, entry.attributes);
    ok = ok && out.write(fixed.data(), fixed.size());
    (void)copyStrings(src, out, 3, ok);
    (void)openMessageText(entry);
    copyText(src, out, ok);
    return frame::kOk;
  }
  // A stored message must be opened before storedHeader is used: the header fields below belong to
  // the message opened last.
  if (const int rc = openMessageText(entry); rc != frame::kOk) return rc;
  const fido::StoredMessageHeader& h = st.storedHeader;
  fido::PackedMessageHeader p;
  p.messageType = 2;
  p.origNode = h.origNode;
  p.destNode = h.destNode;
  p.origNet = h.origNet;
  p.destNet = h.destNet;
  p.attributes = entry.attributes;
  p.cost = h.cost;
  p.dateTime = h.dateTime;
  fixed = fido::encodePackedHeader(p);
  ok = ok && out.write(fixed.data(), fixed.size());
  for (const std::string& s :
       {fido::fieldText(h.toUserName), fido::fieldText(h.fromUserName), fido::fieldText(h.subject)}) {
    // data() of a std::string has a NUL after its last character, so reading size() + 1 bytes is
    // valid, and an empty field still gives its one NUL.
    ok = ok && out.write(s.data(), s.size() + 1);  // with its NUL
  }
  copyText(src, out, ok);
  (void)fido::closeSource();
  return frame::kOk;
}

}  // namespace

// On success the packet is complete but still in the scratch file, and the caller decides whether
// to place it or read it back. On failure after its creation the scratch is discarded here.
int writePacket(bool newPacket, const std::string& target, Scratch& out) {
  auto& st = fido::state();
  if (!out.create(directoryOf(target), target)) return frame::kOpenFailed;
  toolkit::File& f = out.file();
  std::array<std::uint8_t, fido::kPacketHeaderSize> header{};
  if (newPacket) {
    header = fido::encodePacketHeader(newPacketHeader(headerValues(), std::time(nullptr)));
  } else if (!(st.sourceFile.seek(0, 0) &&
               st.sourceFile.read(header.data(), header.size()) == header.size())) {
    // The header bytes as on disk; the kept copy only when they cannot be read.
    header = fido::encodePacketHeader(st.packetHeader);
  }
  bool ok = f.write(header.data(), header.size());
  int result = frame::kOk;
  int count = 0;
  for (size_t i = 0; ok && i < st.messageList.size(); ++i) {
    fido::MessageEntry& e = *st.messageList[i];
    // One test serves both uses: a new packet takes the selected messages, a rewrite takes the
    // others. With messages A, B, C and B selected, a new packet gets B and a rewrite gets A and
    // C.
    if (selected(e) != newPacket) continue;
    showWriteProgress(count++);
    if ((result = writePackedMessage(e, f, ok)) != frame::kOk) break;
  }
  // A zero type word ends the packet. It is written after the last message, or directly after the
  // header when no message qualified.
  if (result == frame::kOk && ok) ok = f.write("\0\0", 2);
  showWriteProgress(-1);
  if (result != frame::kOk) {
    out.discard();
    return result;
  }
  if (!ok) {
    fido::reportError("Error write to file '%s'", shortPath(out.path()).c_str());
    out.discard();
    return frame::kWriteFault;
  }
  return frame::kOk;
}

}  // namespace detail

int copyToPacket(const std::string& target, int choice) {
  auto& st = fido::state();
  // An append needs no dialog, since appendPacket skips the scratch file's header and the target
  // keeps its own.
  if (choice != kChoiceAppend) {
    HeaderValues& v = headerValues();
    if (st.sourceKind == fido::kSourcePacket) {
      v.sender = msglist::listState().packetOrigAddress;
      v.addressee = msglist::listState().packetDestAddress;
      v.password = fido::packetPassword(st.packetHeader);
    } else {
      v.password.clear();  // the addresses stay as entered last time
    }
    if (askPacketHeader(v.sender, v.addressee, v.password) < 0) return frame::kCancelled;
  }
  detail::Scratch scratch;
  if (const int rc = detail::writePacket(true, target, scratch); rc != frame::kOk) return rc;
  if (choice != kChoiceAppend) return scratch.place(target);
  // appendPacket opens the scratch file again by its path, so the writing has to be finished
  // first.
  if (const int rc = scratch.finish(); rc != frame::kOk) return rc;
  const int rc = appendPacket(scratch.path(), target);
  scratch.discard();
  return rc;
}

// ---- appending

namespace {

// Skips count NUL-ended fields; the number of NULs found before the end of the file.
int skipStrings(toolkit::File& f, int count) {
  // Reading in chunks usually runs past the last wanted NUL, so the position is set back to just
  // after it. If a chunk read at 1000 has that NUL at index 49, n ends as 50 and the file is left
  // at 1050.
  char chunk[4096];
  int found = 0;
  while (found < count) {
    const std::int64_t at = f.tell();
    const size_t got = f.read(chunk, sizeof chunk);
    if (got == 0) break;
    size_t n = 0;
    while (n < got && found < count) {
      if (chunk[n++] == '\0') ++found;
    }
    if (n < got) (void)f.seek(at + static_cast<std::int64_t>(n), 0);
  }
  return found;
}

// Gives the target its old bytes back: saved at position, cut to oldSize.
void restoreTarget(const std::string& path, std::int64_t position, const std::string& saved,
                   std::int64_t oldSize, bool rewrite) {
  toolkit::File f = toolkit::File::open(path, toolkit::OpenMode::ReadWrite);
  if (!f.isOpen()) return;
  if (rewrite && !saved.empty()) (void)(f.seek(position, 0) && f.write(saved));
  (void)f.truncate(oldSize);
  (void)f.sync();
  (void)f.close();
}

}  // namespace

// Adds the messages of one packet to another in place. It first walks the target to find where its
// messages end and saves the bytes from there on, then copies, and puts the old bytes and size
// back if a step fails.
int appendPacket(const std::string& fromPath, const std::string& toPath) {
  toolkit::File from = toolkit::File::open(fromPath, toolkit::OpenMode::Read);
  if (!from.isOpen()) {
    fido::reportError("Can't open file '%s'", shortPath(fromPath).c_str());
    return frame::kOpenFailed;
  }
  toolkit::File to = toolkit::File::open(toPath, toolkit::OpenMode::ReadWrite);
  if (!to.isOpen() || !to.lockWrite()) {
    fido::reportError("Can't open file '%s'", shortPath(toPath).c_str());
    return frame::kOpenFailed;
  }
  std::array<std::uint8_t, fido::kPacketHeaderSize> header{};
  // Both headers are read just to move each file to its first message; neither is used or changed.
  if (from.read(header.data(), header.size()) < header.size()) {
    fido::reportError("Error read file '%s'", shortPath(fromPath).c_str());
    return frame::kReadFault;
  }
  if (to.read(header.data(), header.size()) < header.size()) {
    fido::reportError("Error read file '%s'", shortPath(toPath).c_str());
    return frame::kReadFault;
  }

  // The end of the messages of the target: its terminator, or where it stops.
  std::int64_t position = 0;
  int missingNuls = 0;
  for (;;) {
    // Taken before the type word is read, so on leaving at a terminator it is the terminator's own
    // offset, which the first new message will take over.
    position = to.tell();
    std::uint8_t word[2];
    if (to.read(word, 2) < 2) break;  // no terminator: the new messages go here
    const int type = word[0] | (word[1] << 8);
    if (type == 0) break;
    std::uint8_t fixed[fido::kPackedHeaderSize - 2];
    // A damaged packet is not appended to: the reader would never reach what follows.
    if (type != 2 || to.read(fixed, sizeof fixed) < sizeof fixed) {
      fido::reportError("Error read file '%s'", shortPath(toPath).c_str());
      return frame::kReadFault;
    }
    const int found = skipStrings(to, 4);  // three header strings and the text
    if (found < 4) {
      // Cut short: the missing NULs close it before the new messages.
      missingNuls = 4 - found;
      // The file ran out, so this is its end. If it stops inside the third string, found is 2 and
      // missingNuls is 2: one NUL closes that string and one stands for an empty text. With the
      // end at 500, the new messages start at 502.
      position = to.tell();
      break;
    }
  }
  const std::int64_t oldSize = to.size();
  std::string saved;
  if (position < oldSize) {
    saved.resize(static_cast<size_t>(oldSize - position));
    (void)to.seek(position, 0);
    // Keeps what was really read, so a short read does not leave made-up zeros to be restored
    // later.
    saved.resize(to.read(saved.data(), saved.size()));
  }

  bool ok = to.seek(position, 0);
  if (ok && missingNuls > 0) ok = to.write("\0\0\0\0", static_cast<size_t>(missingNuls));
  const std::int64_t first = position + missingNuls;
  // The first message's type word is written last, over the old terminator: until then the
  // target reads as before, whatever fails.
  bool deferred = false, wordWritten = false;
  int result = frame::kOk;
  for (;;) {
    std::uint8_t word[2];
    if (from.read(word, 2) < 2) break;
    const int type = word[0] | (word[1] << 8);
    if (type == 0) break;
    std::uint8_t fixed[fido::kPackedHeaderSize - 2];
    if (type != 2 || from.read(fixed, sizeof fixed) < sizeof fixed) {
      fido::reportError("Error read file '%s'", shortPath(fromPath).c_str());
      result = frame::kReadFault;
      break;
    }
    if (!deferred) {
      deferred = true;
      // Leaves a gap of two bytes for the type word. With the old terminator at 900, the first
      // message's data starts at 902 and bytes 900 and 901 stay zero, so a reader still stops
      // there.
      ok = ok && to.seek(first + 2, 0);
    } else {
      ok = ok && to.write(word, 2);
    }
    ok = ok && to.write(fixed, sizeof fixed);
    (void)detail::copyStrings(from, to, 3, ok);
    detail::copyText(from, to, ok);
    if (!ok) break;
  }
  // The new terminator goes in before the first type word, so the added messages are already
  // closed when they become reachable.
  if (result == frame::kOk && ok) ok = to.write("\0\0", 2);
  if (result == frame::kOk && ok && deferred) {
    // Set before the write, so that a write which fails halfway also counts as having changed the
    // old bytes.
    wordWritten = true;
    ok = to.seek(first, 0) && to.write("\2\0", 2);
  }
  if (result == frame::kOk && ok) ok = to.sync();
  (void)from.close();
  // Closed before any restore, which opens the target again by its path. A failed close counts as
  // a failed write.
  const bool closed = to.close();
  if (result != frame::kOk || !ok || !closed) {
    // Tells whether old bytes were overwritten or cutting the file is enough. With position 900
    // and oldSize 902, a failure before the type word leaves the old terminator intact, so cutting
    // to 902 restores the file. With oldSize 950, the bytes from 902 on may have been overwritten
    // and must be written back.
    const bool touched = wordWritten || oldSize > position + 2 || (!deferred && position < oldSize);
    restoreTarget(toPath, position, saved, oldSize, touched || !closed);
    if (result != frame::kOk) return result;
    fido::reportError("Error write to file '%s'", shortPath(toPath).c_str());
    return frame::kWriteFault;
  }
  detail::Journal& j = detail::journal();
  // The old size, the position and the saved bytes are what is needed to take this append back
  // later.
  if (j.active) j.steps.push_back({detail::Journal::Step::Appended, toPath, {}, oldSize, position, saved});
  return frame::kOk;
}

// ---- the Header dialog

int askPacketHeader(toolkit::FidoAddress& sender, toolkit::FidoAddress& addressee, std::string& password) {
  frame::paintKeyBar(nullptr);
  const int W = frame::screen().W, H = frame::screen().H;
  std::string fromText = toolkit::FIDOADDR2STR(sender);
  std::string toText = toolkit::FIDOADDR2STR(addressee);
  // The password is bytes in the default charset; the form edits it as text.
  const std::string before = password.substr(0, 8);
  const std::string shown = toolkit::decodeToUtf8(before, toolkit::kDefaultCharset);
  std::string pw = shown;
  const toolkit::Win w = toolkit::WDEFINE(W / 2 - 23, H / 2 - 5, W / 2 + 22, H / 2 + 2, 10, 0x83,
                                          toolkit::kFrameBox, " Header ");
  toolkit::FormHandle form = toolkit::WFORMDEFINE(w);
  // The form keeps pointers to these local strings, so they have to outlive it. The order also
  // matters: onLeave knows the two address fields as 0 and 1.
  toolkit::WFORMSTRING(*form, 1, 1, "From    : ", &fromText, nullptr, 31, 32, 0, -1, 0);
  toolkit::WFORMSTRING(*form, 1, 2, "To      : ", &toText, nullptr, 31, 32, 0, -1, 0);
  const int passwordField = toolkit::WFORMSTRING(*form, 1, 3, "Password: ", &pw, nullptr, 8, 8, 0, -1, 0);
  toolkit::WFORMCHARSET(*form, passwordField, toolkit::kDefaultCharset);
  toolkit::WFORMBUTTON(*form, 14, 5, "[ Ok ]", nullptr, nullptr, 0, 4);
  toolkit::WFORMBUTTON(*form, 22, 5, "[ Cancel ]", nullptr, nullptr, 0, 8);
  // Leaving an address field: a text that does not parse falls back to the previous address.
  const auto onLeave = [&](int field) {
    if (field != 0 && field != 1) return;
    toolkit::FidoAddress& address = field == 0 ? sender : addressee;
    std::string& text = field == 0 ? fromText : toText;
    toolkit::FidoAddress parsed;
    // A copy of the address so far, which the parser gets as its defaults for this text.
    const toolkit::FidoAddress defaults = address;
    if (toolkit::FIDOSTR2ADDR(text, parsed, &defaults) == 1) address = parsed;
    // Written back in either case, so the field shows the address in force: the parsed one in its
    // standard form, or the previous one.
    text = toolkit::FIDOADDR2STR(address);
    toolkit::WFORMSHOW(*form);
  };
  toolkit::WFORMSETFUNC(*form, nullptr, onLeave, nullptr);
  toolkit::WACTIVE(w);
  const int result = toolkit::WFORMGET(*form);
  toolkit::WFORMRELEASE(form, 0);
  toolkit::WRELEASE(w);
  if (result >= 0) password = toolkit::editedBytes(pw, shown, before, toolkit::kDefaultCharset, 8);
  return result;
}

}  // namespace transfer
