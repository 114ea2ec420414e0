// The writers' screen side: the Header dialog of a new packet, the overwrite prompt and the
// progress box around fido's writers, for the list in front.
#include <ctime>

#include "dialogs/dialogs.h"
#include "fido/store.h"
#include "fido/readers.h"
#include "fido/writers.h"
#include "frame/boxes.h"
#include "frame/list_window.h"
#include "frame/screen.h"
#include "toolkit/charset.h"
#include "toolkit/form.h"
#include "toolkit/status.h"
#include "toolkit/window.h"
#include "transfer/commands.h"
#include "transfer/internal.h"

namespace transfer {

HeaderValues& headerValues() {
  static HeaderValues values;
  return values;
}

int openMessageText(fido::MessageEntry& entry, fido::SourceAccess access) {
  return fido::openMessageText(fido::state(), entry, access);
}

namespace detail {

int writePacket(const frame::ViewContext& context, bool newPacket, const std::string& target, Scratch& out,
                const Replacements* replacements) {
  auto& st = context.list;
  fido::PacketHeader fresh;
  const fido::PacketHeader* header = nullptr;
  if (newPacket) {
    fresh = newPacketHeader(headerValues(), std::time(nullptr));
    header = &fresh;
  } else if (context.changes.headerChanged) {
    header = &st.packetHeader;  // as edited and not yet saved: it goes into the new copy
  }
  return fido::writePacket(st, target, out, {newPacket, header, replacements, showWriteProgress});
}

bool refuseSourceTarget(const fido::MessageListState& list, const std::string& target) {
  return fido::refuseSourceTarget(list, target, frame::listState().currentPath);
}

}  // namespace detail

int writeStoredMessages(std::string& target, std::string_view title) {
  fido::StoredWrite how;
  how.askOverwrite = [title](const std::string& existing) {
    return askOverwrite(kKindStored, existing, title);
  };
  how.progress = showWriteProgress;
  how.openPath = frame::listState().currentPath;
  return fido::writeStoredMessages(fido::state(), target, how);
}

int copyToPacket(const std::string& target, int choice) {
  auto& st = fido::state();
  if (choice != kChoiceAppend) {
    HeaderValues& v = headerValues();
    if (st.store().can(fido::StoreAbility::PacketHeader)) {
      v.sender = frame::listState().packetOrigAddress;
      v.addressee = frame::listState().packetDestAddress;
      v.password = fido::packetPassword(st.packetHeader);
    } else {
      v.password.clear();  // the addresses stay as entered last time
    }
    if (askPacketHeader(v.sender, v.addressee, v.password) < 0) return toolkit::kCancelled;
  }
  // Through a symbolic link to the file it names, which stays a link.
  const std::string real = toolkit::resolveLink(target);
  detail::Scratch scratch;
  if (const int rc = detail::writePacket(frame::contextInFront(), true, real, scratch); rc != toolkit::kOk) return rc;
  if (choice != kChoiceAppend)
    return scratch.place(real, choice == kChoiceNew ? detail::Place::New : detail::Place::Replace);
  // The new messages need no sync of their own: they are read back into the target's new copy.
  if (const int rc = scratch.finish(false); rc != toolkit::kOk) return rc;
  const int rc = appendPacket(scratch.path(), real);
  scratch.discard();
  return rc;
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
  toolkit::WFORMSTRING(*form, 1, 1, "From    : ", &fromText, nullptr, 31, 32, 0, -1, 0);
  toolkit::WFORMSTRING(*form, 1, 2, "To      : ", &toText, nullptr, 31, 32, 0, -1, 0);
  const int passwordField = toolkit::WFORMSTRING(*form, 1, 3, "Password: ", &pw, nullptr, 8, 8, 0, -1, 0);
  toolkit::WFORMCHARSET(*form, passwordField, toolkit::kDefaultCharset);
  toolkit::WFORMBUTTON(*form, 14, 5, "[ Ok ]", nullptr, nullptr, 0, 4);
  toolkit::WFORMBUTTON(*form, 22, 5, "[ Cancel ]", nullptr, nullptr, 0, 8);
  // Leaving an address field: a text that is no address as a whole is refused and falls back to
  // the previous address.
  const auto onLeave = [&](int field) {
    if (field != 0 && field != 1) return;
    toolkit::FidoAddress& address = field == 0 ? sender : addressee;
    std::string& text = field == 0 ? fromText : toText;
    toolkit::FidoAddress parsed;
    const toolkit::FidoAddress defaults = address;
    if (toolkit::parseAddressText(text, parsed, &defaults))
      address = parsed;
    else
      frame::showError("'%s' is no address", toolkit::cutColumns(text, 40).c_str());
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
