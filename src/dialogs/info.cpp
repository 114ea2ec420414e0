// The " Info " window: what kind of mail file is open, its name and size, and for a stored
// message its header counters, for a packet its product, revision, capability word and product
// data. Product names come from the product list file beside the program.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "dialogs/dialogs.h"
#include "fido/store.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/list_window.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "toolkit/files.h"
#include "toolkit/keys.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace dialogs {

namespace {

// The reader's name field holds 64 bytes with the NUL: longer records do not fit and are skipped.
constexpr std::size_t kNameField = 64;
constexpr std::size_t kMaxRecord = 3 + kNameField;

constexpr int kLabelSlot = 7, kValueSlot = 0;

// Size text: grouped, leading blanks dropped, and "b".
std::string sizeText(std::int64_t size) {
  const std::string grouped = formatGrouped(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)), 9);
  return std::string(toolkit::STRSKIPSPACE(grouped)) + "b";
}

void label(toolkit::Win w, int column, int row, const std::string& text) {
  toolkit::WSETCURCOLOR(w, kLabelSlot);
  toolkit::WPRINTS(w, column, row, text);
}
void value(toolkit::Win w, int column, int row, const std::string& text) {
  toolkit::WSETCURCOLOR(w, kValueSlot);
  toolkit::WPRINTS(w, column, row, text);
}

bool printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

void showStored(toolkit::Win w, const fido::MessageListState& st) {
  const auto& sh = st.storedHeader;
  label(w, 1, 4, "Count read :");
  label(w, 1, 5, "Count reply:");
  label(w, 1, 6, "Next reply :");
  label(w, 1, 7, "Cost       :");
  value(w, 7, 0, "Msg, FSC-0001 Stored Message");
  value(w, 14, 4, toolkit::format("%u", unsigned{sh.timesRead}));
  value(w, 14, 5, toolkit::format("%u", unsigned{sh.replyTo}));
  value(w, 14, 6, toolkit::format("%u", unsigned{sh.nextReply}));
  value(w, 14, 7, toolkit::format("%u", unsigned{sh.cost}));
  const std::int64_t size = st.currentMessage ? st.currentMessage->size : 0;
  value(w, 7, 2, sizeText(size));
}

void showPacket(toolkit::Win w, const fido::MessageListState& st, const std::string& path) {
  const auto& h = st.packetHeader;
  const auto code = static_cast<std::uint16_t>(h.productCodeHigh * 256 + h.productCodeLow);
  const auto swapped =
      static_cast<std::uint16_t>(((h.capabilityWordCopy & 0xFF) << 8) | (h.capabilityWordCopy >> 8));
  const bool plus = (h.qOrigZone == h.origZone && h.qDestZone == h.destZone) || h.origNet == 0xFFFF;
  const std::string name = lookupProductName(code);
  const std::string check =
      h.capabilityWord == swapped ? std::string("Ok") : toolkit::format("%04hX - Error!", swapped);

  label(w, 1, 4, "FTSC product type    :");
  label(w, 1, 5, "Product revision     :");
  label(w, 1, 6, "Capability Word      :");
  label(w, 1, 7, "CW Validation Copy   :");
  label(w, 1, 8, "Product specific data:");
  value(w, 7, 0, plus ? "Type 2+ (FSC-0048)" : "Type 2 (FSC-0039)");
  value(w, 24, 4, toolkit::format("%04hX, '%s'", code, name.c_str()));
  value(w, 24, 5, toolkit::format("%u.%u", unsigned{h.revisionMajor}, unsigned{h.revisionMinor}));
  value(w, 24, 6, toolkit::format("%04hX", swapped));
  value(w, 24, 7, check);
  const auto& d = h.productData;
  const unsigned long data = static_cast<unsigned long>(d[0]) | static_cast<unsigned long>(d[1]) << 8 |
                             static_cast<unsigned long>(d[2]) << 16 | static_cast<unsigned long>(d[3]) << 24;
  std::string dataText = toolkit::format("%08lX", data);
  if (printable(d[0]) && printable(d[1]) && printable(d[2]) && printable(d[3]))
    dataText += toolkit::format(", '%c%c%c%c'", d[0], d[1], d[2], d[3]);
  value(w, 24, 8, dataText);
  // The packet's length now (a save or append may have changed it since it was read).
  const std::int64_t size = st.sourceFile.isOpen() ? st.sourceFile.size() : toolkit::fileSize(path);
  value(w, 7, 2, sizeText(size));
}

// A store of its own kind (a message base): the lines it gives, labels and values.
void showFacts(toolkit::Win w, const fido::StoreFacts& facts) {
  value(w, 7, 0, facts.type);
  value(w, 7, 2, sizeText(facts.size));
  int row = 4;  // rows 4 to 8, as a packet's lines
  for (const auto& [name, text] : facts.lines) {
    if (row > 8) break;
    label(w, 1, row, name);
    value(w, 2 + static_cast<int>(name.size()), row, text);
    ++row;
  }
}

}  // namespace

std::string formatGrouped(std::uint64_t value, int digits) {
  if (digits <= 0) return {};
  const auto width = static_cast<std::size_t>(digits + (digits - 1) / 3);
  const std::string plain = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (i > 0 && (plain.size() - i) % 3 == 0) grouped += '.';
    grouped += plain[i];
  }
  // Too long for the field: the leading digits give way (the field's width never puts a "." first).
  if (grouped.size() > width) return grouped.substr(grouped.size() - width);
  return std::string(width - grouped.size(), ' ') + grouped;
}

std::string lookupProductName(std::uint16_t code) {
  toolkit::File file = toolkit::File::open(frame::program().productListPath, toolkit::OpenMode::Read);
  if (!file.isOpen()) return "file 'ftscprod.fe' not found";
  (void)file.lockRead();
  std::array<std::uint8_t, 2> header{};
  if (file.read(header.data(), header.size()) != header.size()) return "Unknown";
  std::array<char, 256> record{};
  for (;;) {
    std::uint8_t length = 0;
    if (file.read(&length, 1) != 1 || length == 0) break;
    // A record too short to hold its code cannot be stepped over reliably: the list ends there.
    if (length < 3) break;
    const std::size_t rest = static_cast<std::size_t>(length) - 1;
    if (file.read(record.data(), rest) != rest) break;  // cut off by the end of the file
    if (length > kMaxRecord) continue;                  // the name would not fit: skipped
    const auto recordCode =
        static_cast<std::uint16_t>(static_cast<std::uint8_t>(record[0]) | static_cast<std::uint8_t>(record[1]) << 8);
    if (recordCode != code) continue;
    // The name ends at its NUL, or with the record when the NUL is missing.
    std::size_t n = 0;
    while (n < rest - 2 && record[2 + n] != '\0') ++n;
    return std::string(record.data() + 2, n);
  }
  return "Unknown";
}

int showInfo(const fido::MessageListState& st, const std::string& path) {
  const auto& scr = frame::screen();
  const int x = scr.W / 2, y = scr.H / 2;
  frame::paintKeyBar(nullptr);
  const toolkit::Win w = toolkit::WDEFINE(x - 36, y - 5, x + 34, y + 6, 16, 0x83, "┌─╖║╝═╘│", " Info ");
  toolkit::WPUTBS(w, 2, 48, toolkit::WGETSCHCOLOR(w, 3), " Press any key ... ");
  label(w, 1, 0, "Type:");
  label(w, 1, 1, "Name:");
  label(w, 1, 2, "Size:");
  if (fido::StoreFacts facts; st.store().facts(facts))
    showFacts(w, facts);
  else if (st.store().can(fido::StoreAbility::PacketHeader))
    showPacket(w, st, path);
  else
    showStored(w, st);
  value(w, 7, 1, toolkit::shortShownPath(path, 50));
  toolkit::WACTIVE(w);
  (void)toolkit::MGETKEYF(nullptr, 0);
  toolkit::WRELEASE(w);
  return toolkit::kOk;
}

int showInfo(const fido::MessageListState& st) {
  return showInfo(st, st.store().describedFile(st, frame::listState().currentPath));
}

int showInfo() {
  return showInfo(fido::state());
}

int showInfo(const std::string& path) {
  return showInfo(fido::state(), path);
}

}  // namespace dialogs
