// The packet header editor: sender, addressee and password of the open packet's header, edited
// on the message list's header panel, kept in memory until saved, and the saver that writes the
// 58 header bytes, and only those, back to the start of the packet file.
#include "dialogs/dialogs.h"

#include <algorithm>
#include <array>

#include "fido/store.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/list_window.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "toolkit/charset.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/files.h"
#include "toolkit/form.h"
#include "toolkit/keys.h"
#include "toolkit/picklist.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace dialogs {

HeaderFlags& headerFlags() {
  return frame::viewChanges();
}

void drawHeaderChangedMark() {
  const auto w = frame::screen().headerPanel;
  const bool changed = headerFlags().headerChanged;
  if (changed) {
    toolkit::WPUTBS(w, 2, 2, toolkit::WGETSCHCOLOR(w, 2), "╡ ╞");
    toolkit::WPUTBS(w, 2, 3, toolkit::WGETSCHCOLOR(w, 6), "u");
  } else {
    toolkit::WPUTBS(w, 2, 2, toolkit::WGETSCHCOLOR(w, 2), "═══");
  }
  frame::keyBars().listKeyBar[1].enabled = changed;
}

namespace {

namespace keys = toolkit::keys;
using toolkit::FidoAddress;

constexpr int kAddressLength = 39;
constexpr int kPasswordLength = 8;

// The working state of one edit; lives from editPacketHeader's start to its end.
struct EditState {
  FidoAddress sender, addressee;
  std::string senderText, addresseeText, dateText, passwordText;
  toolkit::Form* form = nullptr;  // while the form runs
};
EditState& edit() {
  static EditState state;
  return state;
}

// At most n code points of a UTF-8 text (never splits a character).
std::string cutChars(const std::string& text, int n) {
  return toolkit::cutColumns(text, static_cast<size_t>(std::max(n, 0)));
}

std::string addressText(const FidoAddress& a) { return cutChars(toolkit::FIDOADDR2STR(a), kAddressLength); }

void showWriteError(const std::string& path) {
  // A file opened read-only says why: often another program holds it.
  if (fido::state().readOnly) {
    frame::showError("%s\n%s", toolkit::Status::writeErrorText(toolkit::shortShownPath(path, 50)).c_str(),
                     fido::readOnlyText(path).c_str());
    return;
  }
  frame::showError("%s", toolkit::Status::writeErrorText(toolkit::shortShownPath(path, 50)).c_str());
}

}  // namespace

void onHeaderFieldExit(int field) {
  auto& e = edit();
  if (field != 0 && field != 1) return;
  FidoAddress& working = field == 0 ? e.sender : e.addressee;
  std::string& text = field == 0 ? e.senderText : e.addresseeText;
  FidoAddress parsed;
  // The whole text must be the address. The packet header holds no domain, and a point's net
  // 65535 would read back as its auxNet: neither is taken. A zone word that holds a zone is never
  // overwritten with 0, so zone 0 is refused rather than shown while the file keeps the old zone.
  if (!toolkit::parseAddressText(text, parsed, &working) || !parsed.domain.empty() ||
      (field == 0 && parsed.point != 0 && static_cast<std::uint16_t>(parsed.net) == 0xFFFF)) {
    frame::showError("'%s' is no address", toolkit::cutColumns(text, 40).c_str());
  } else if (parsed.zone == 0 && working.zone != 0) {
    frame::showError("'%s': zone 0 is no zone; the header keeps zone %u", toolkit::cutColumns(text, 40).c_str(),
                     static_cast<unsigned>(static_cast<std::uint16_t>(working.zone)));
  } else {
    working = parsed;
  }
  // A valid entry is shown in its written form, an invalid one gives way to the last valid address.
  text = addressText(working);
  if (e.form) toolkit::WFORMSHOW(*e.form);
}

std::uint32_t onHeaderKey(int, std::uint32_t key) {
  switch (toolkit::keyCode(key)) {
    case keys::F1:
      (void)frame::showHelp("EditPktHeader");
      frame::paintKeyBar(&frame::keyBars().headerEditKeyBar);
      return key;
    case keys::F2:
    case keys::F10:
      return toolkit::kFormAccept;
    case keys::AltX:  // accept, then the list closes and the program ends
      frame::program().exitRequested = true;
      return toolkit::kFormAccept;
    default:
      return key;
  }
}

int editPacketHeader() {
  auto& scr = frame::screen();
  auto& ls = frame::listState();
  auto& h = fido::state().packetHeader;
  auto& e = edit();
  const int c = scr.dataTimeColumn;
  if (frame::refuseMemberCopyEdit()) return toolkit::kCancelled;

  if (ls.messagePickList) toolkit::WPSHOW(*ls.messagePickList, 1, 0, -1, -1);
  frame::paintKeyBar(&frame::keyBars().headerEditKeyBar);

  toolkit::FIDOSTOREADDR(e.sender, ls.packetOrigAddress);
  toolkit::FIDOSTOREADDR(e.addressee, ls.packetDestAddress);
  e.senderText = addressText(e.sender);
  e.addresseeText = addressText(e.addressee);
  e.dateText = toolkit::format("%2u %s %04u  %02u:%02u:%02u", unsigned{h.day}, fido::monthName(h.month),
                               unsigned{h.year}, unsigned{h.hour}, unsigned{h.minute}, unsigned{h.second});
  const std::string oldPassword = fido::packetPassword(h);
  const std::string shownPassword = toolkit::decodeToUtf8(oldPassword, toolkit::kDefaultCharset);
  e.passwordText = shownPassword;

  toolkit::FormHandle form = toolkit::WFORMDEFINE(scr.headerPanel);
  (void)toolkit::WFORMSTRING(*form, 13, 0, "", &e.senderText, nullptr, kAddressLength, 32, 0, -1, 0);
  (void)toolkit::WFORMSTRING(*form, 13, 1, "", &e.addresseeText, nullptr, kAddressLength, 32, 0, -1, 0);
  // The date is shown for orientation only: its text is never read back.
  (void)toolkit::WFORMSTRING(*form, c + 11, 0, "", &e.dateText, nullptr, 21, 21, 0, -1, 2);
  // The password is stored in the default charset: what it cannot hold cannot be typed.
  const int passwordField =
      toolkit::WFORMSTRING(*form, c + 11, 1, "", &e.passwordText, nullptr, kPasswordLength, 8, 0, -1, 0);
  toolkit::WFORMCHARSET(*form, passwordField, toolkit::kDefaultCharset);
  toolkit::WFORMSETFUNC(*form, nullptr, onHeaderFieldExit,
                        [](int field, std::uint32_t key, bool&) { return onHeaderKey(field, key); });
  // The date and password follow the panel's "Data/Time:" column to a new width.
  toolkit::WFORMSETLAYOUT(*form, [f = form.get(), passwordField] {
    const int column = frame::screen().dataTimeColumn + 11;
    toolkit::WFORMMOVE(*f, passwordField - 1, column, 0);
    toolkit::WFORMMOVE(*f, passwordField, column, 1);
  });
  e.form = form.get();
  const int result = toolkit::WFORMGET(*form);
  e.form = nullptr;
  toolkit::WFORMRELEASE(form, 0);
  toolkit::WHIDECURSOR(scr.headerPanel);

  if (result == 0) {
    const std::string newPassword = toolkit::editedBytes(e.passwordText, shownPassword, oldPassword,
                                                         toolkit::kDefaultCharset, kPasswordLength);
    auto& flags = headerFlags();
    if (toolkit::FIDOCMPADDR(ls.packetOrigAddress, e.sender) != 0 ||
        toolkit::FIDOCMPADDR(ls.packetDestAddress, e.addressee) != 0 || newPassword != oldPassword) {
      flags.headerChanged = true;
      flags.fileChanged = true;
    }
    toolkit::FIDOSTOREADDR(ls.packetOrigAddress, e.sender);
    toolkit::FIDOSTOREADDR(ls.packetDestAddress, e.addressee);
    h.password.fill(0);
    std::copy_n(newPassword.begin(), std::min(newPassword.size(), h.password.size()), h.password.begin());
    const auto u16 = [](std::int16_t v) { return static_cast<std::uint16_t>(v); };
    // A zone word that holds a zone is not overwritten with 0 (a plain type 2 header keeps its
    // zones in the FSC-0039 words only).
    fido::storeZone(h.origZone, h.qOrigZone, u16(e.sender.zone));
    h.origNet = u16(e.sender.net);
    h.origNode = u16(e.sender.node);
    h.origPoint = u16(e.sender.point);
    h.auxNet = 0;
    fido::storeZone(h.destZone, h.qDestZone, u16(e.addressee.zone));
    h.destNet = u16(e.addressee.net);
    h.destNode = u16(e.addressee.node);
    h.destPoint = u16(e.addressee.point);
  }

  frame::drawPacketPanel(fido::state(), ls.packetOrigAddress, ls.packetDestAddress, fido::packetPassword(h));
  drawHeaderChangedMark();
  return result;
}

int offerHeaderSave(const std::string& path) {
  if (!headerFlags().headerChanged) return toolkit::kOk;
  // No packet file open (netmail folder, or a move or delete closed it): nothing to write into.
  const auto& st = fido::state();
  if (!st.store().can(fido::StoreAbility::PacketHeader) || !st.sourceFile.isOpen()) return toolkit::kOk;
  if (frame::askConfirm("PKT header is changed.", "Update?") != 0) return toolkit::kOk;
  return writePacketHeader(path);
}

int writePacketHeader(const std::string& path) {
  auto& st = fido::state();
  toolkit::File& file = st.sourceFile;
  // The header is only ever written into the open packet it came from.
  if (!st.store().can(fido::StoreAbility::PacketHeader) || !file.isOpen() || st.readOnly) {
    showWriteError(path);
    return toolkit::kWriteFault;
  }
  if (frame::sourceChangedOnDisk(path)) {
    // The edit is not lost with the old file: it is offered again on the new one. Until then
    // nothing asks to save it (leaving with Alt-X drops it).
    auto& prog = frame::program();
    const auto bytes = fido::encodePacketHeader(st.packetHeader);
    prog.refusedHeader.assign(bytes.begin(), bytes.end());
    prog.refusedHeaderPath = path;
    headerFlags().headerChanged = false;
    drawHeaderChangedMark();
    return toolkit::kWriteFault;
  }
  // The bytes now on disk, to be put back should the write fail half way.
  std::array<std::uint8_t, fido::kPacketHeaderSize> old{};
  if (!file.seek(0, 0) || file.read(old.data(), old.size()) != old.size()) {
    showWriteError(path);
    return toolkit::kWriteFault;
  }
  const auto bytes = fido::encodePacketHeader(st.packetHeader);
  if (!(file.seek(0, 0) && file.write(bytes.data(), bytes.size()) && file.sync())) {
    if (file.seek(0, 0) && file.write(old.data(), old.size())) (void)file.sync();
    showWriteError(path);
    return toolkit::kWriteFault;
  }
  fido::noteSourceWritten();
  headerFlags().headerChanged = false;
  drawHeaderChangedMark();
  return toolkit::kOk;
}

int offerRefusedHeaderEdit(const std::string& path) {
  auto& prog = frame::program();
  if (prog.refusedHeader.size() != fido::kPacketHeaderSize || prog.refusedHeaderPath != path) return toolkit::kOk;
  std::array<std::uint8_t, fido::kPacketHeaderSize> bytes{};
  std::copy(prog.refusedHeader.begin(), prog.refusedHeader.end(), bytes.begin());
  prog.refusedHeader.clear();
  prog.refusedHeaderPath.clear();
  auto& st = fido::state();
  if (prog.exitRequested || !st.store().can(fido::StoreAbility::PacketHeader) || !st.sourceFile.isOpen() || st.readOnly)
    return toolkit::kOk;
  frame::paintKeyBar(nullptr);
  if (frame::askConfirm("The packet was read again.", "Apply the header changes to the new file?") != 0)
    return toolkit::kOk;
  // What the editor changes: the addresses (their zones where a word holds one) and the password.
  const fido::PacketHeader edited = fido::decodePacketHeader(bytes);
  fido::PacketHeader& h = st.packetHeader;
  h.password = edited.password;
  fido::storeZone(h.origZone, h.qOrigZone, edited.origZone != 0 ? edited.origZone : edited.qOrigZone);
  fido::storeZone(h.destZone, h.qDestZone, edited.destZone != 0 ? edited.destZone : edited.qDestZone);
  h.origNet = edited.origNet;
  h.origNode = edited.origNode;
  h.origPoint = edited.origPoint;
  h.auxNet = edited.auxNet;
  h.destNet = edited.destNet;
  h.destNode = edited.destNode;
  h.destPoint = edited.destPoint;
  headerFlags().headerChanged = true;
  headerFlags().fileChanged = true;
  return writePacketHeader(path);
}

}  // namespace dialogs
