// A JAM base as the screen's message store: its messages are read through a packet of our own,
// which the list and the viewer read as they read any packet; the base itself is only read, and
// Delete marks its messages deleted in place (fido/jam.h).
#include <cerrno>
#include <unordered_map>
#include <utility>

#include "toolkit/reporter.h"
#include "fido/jam.h"
#include "fido/store.h"
#include "fido/store_detail.h"
#include "toolkit/status.h"

namespace fido {

namespace {

// A message of the base as streamBase reads it.
class Visited final : public VisitedMessage {
 public:
  explicit Visited(const jam::StreamedMessage& m) : m_(m) {}
  const MessageEntry& entry() const override { return m_.entry; }
  bool text(std::string& out) const override { return m_.text(out); }

 private:
  const jam::StreamedMessage& m_;
};

class JamStore final : public detail::PacketStore {
 public:
  ~JamStore() override {
    if (!scratch_.empty()) (void)toolkit::removeFile(scratch_);
  }
  int load(MessageListState& list, const std::string& path, const ReadOptions& options) override;
  // The command line reads the base itself: the entries from its headers, the texts from them.
  int readListing(MessageListState& list, const std::string& path, const ListingRead& how,
                  ListingRun& run) override {
    listing_ = true;
    if (how.visit && !how.salvage && !how.sort) {
      // In the base's order each message is handed on as it is read, none kept.
      clearMessageState(list);
      list.heldStore = shared_from_this();
      run.streamed = true;
      const jam::StreamFormat formatted{how.formatUnnumbered, how.writeNumbered};
      return jam::streamBase(
          path, [&how](const jam::StreamedMessage& m) { return how.visit(Visited(m)); }, run.damaged,
          how.formatUnnumbered && how.writeNumbered ? &formatted : nullptr);
    }
    const int rc = jam::readBase(list, path, listed_, how.salvage, how.sort);
    list.heldStore = shared_from_this();
    run.damaged = listed_.damaged();
    return rc;
  }
  int readText(MessageListState& list, MessageEntry& entry, std::string& text, SourceAccess access,
               bool& cutShort) override {
    if (!listing_) return PacketStore::readText(list, entry, text, access, cutShort);
    cutShort = !listed_.text(entry, text);
    return toolkit::kOk;
  }
  bool removesInPlace() const override { return true; }
  int removeInPlace(MessageListState& list, const std::vector<const MessageEntry*>& chosen) override {
    std::vector<std::uint32_t> numbers;
    numbers.reserve(chosen.size());
    for (const MessageEntry* e : chosen) numbers.push_back(static_cast<std::uint32_t>(e->messageNumber));
    return jam::deleteMessages(list.jamBase, list.jamModCounter, numbers);
  }
  bool repairs() const override { return true; }
  int repair(MessageListState& list, std::vector<std::string>& mended) override {
    jam::RepairReport report;
    const int rc = jam::repairBase(list.jamBase, report);
    mended = std::move(report.mended);
    return rc;
  }
  std::string refusal(StoreAbility ability) const override {
    // Its messages are written one at a time, into the base itself.
    if (ability == StoreAbility::Rewrite) return "A JAM base is written message by message, never as a whole.";
    return {};
  }
  std::string note() const override { return note_; }
  // The hex view shows the base's own bytes: the header record, then the text as the .jdt holds it.
  int readBytes(MessageListState& list, const MessageEntry& entry, std::int64_t& start,
                std::string& bytes) override;
  bool facts(StoreFacts& out) override;

 private:
  std::string note_;              // what the base lacks ("no index file NAME.jdx", ...)
  std::string scratch_;           // the packet the view reads, removed with the store
  jam::OpenBase listed_;          // the base: the command line's (listing_) or the screen's
  // The screen's messages by number: their headers' index in listed_.scan.messages.
  std::unordered_map<std::uint32_t, std::size_t> headerOf_;
  bool listing_ = false;
};

int JamStore::load(MessageListState& list, const std::string& path, const ReadOptions& options) {
  clearMessageState(list);
  // A load again (after a repair) starts from nothing of the one before.
  headerOf_.clear();
  listed_ = jam::OpenBase{};
  note_.clear();
  MessageListState base;
  jam::OpenBase& open = listed_;  // kept open: the hex view reads the base's own bytes
  // A few damages one box each, the rest as one count: a copy cut off leaves one a message.
  if (const int rc = jam::readBase(base, path, open, false, {}, 3); rc != toolkit::kOk) return rc;
  toolkit::File out;
  if (!toolkit::createScratchFile(options.scratchDir, out, scratch_)) {
    reportError("Can't create file '%s'", shortPath(options.scratchDir).c_str());
    return toolkit::kOpenFailed;
  }
  if (!jam::writeViewPacket(open, base, out) || !out.close()) {
    reportError("%s", toolkit::Status::writeErrorText(shortPath(scratch_)).c_str());
    return toolkit::kWriteFault;
  }
  ReadOptions read = options;
  read.access = SourceAccess::Read;
  if (const int rc = readPacket(list, scratch_, read); rc != toolkit::kOk) return rc;
  list.heldStore = shared_from_this();
  jam::takeBaseFields(list, base);
  for (const MessageEntry* e : base.messageList)
    headerOf_.emplace(static_cast<std::uint32_t>(e->messageNumber), static_cast<std::size_t>(e->textOffset));
  list.sourcePath = open.base.paths.jhr;  // what the messages name, and where new packets go by default
  list.readOnly = true;
  list.readOnlyCause = ENOTSUP;  // our packet is never rewritten: a Delete or Move marks them deleted in the base
  list.jamBase = open.base.paths.jhr;
  list.jamModCounter = open.base.header.modCounter;
  // A missing .jdx or .jlr does not stop the view: the list's top line says so.
  for (const std::string& n : open.base.notes) note_ += (note_.empty() ? "" : ", ") + n;
  return toolkit::kOk;
}

int JamStore::readBytes(MessageListState& list, const MessageEntry& entry, std::int64_t& start,
                        std::string& bytes) {
  const auto found = headerOf_.find(static_cast<std::uint32_t>(entry.messageNumber));
  if (listing_ || found == headerOf_.end() || found->second >= listed_.scan.messages.size())
    return PacketStore::readBytes(list, entry, start, bytes);
  const jam::Message& m = listed_.scan.messages[found->second];
  std::string text;
  const bool whole = jam::messageBytes(listed_.base, m, bytes, text);
  bytes += text;
  // The offsets shown are the .jhr's: the text behind the record lies at m.header.offset in the .jdt.
  start = m.at;
  if (!whole) {
    reportError("%s", toolkit::Status::readErrorText(shortPath(listed_.base.paths.jhr)).c_str());
    return toolkit::kReadFault;
  }
  return toolkit::kOk;
}

bool JamStore::facts(StoreFacts& out) {
  if (listing_ || !listed_.base.jhr.isOpen()) return false;
  // The header as the .jhr holds it now: a Delete or an edit since the load counted on. Read
  // through the file kept open: closing another of the .jhr would drop this process's locks of it.
  jam::BaseHeader h = listed_.base.header;
  std::uint8_t now[24];
  if (listed_.base.jhr.readAt(0, now, sizeof now) == sizeof now) h = jam::decodeBaseHeader(now);
  out.type = "JAM message base";
  out.size = toolkit::fileSize(listed_.base.paths.jhr) + toolkit::fileSize(listed_.base.paths.jdt);
  out.lines = {{"Created             :", jam::fidoDate(h.dateCreated)},
               {"Modification counter:", std::to_string(h.modCounter)},
               {"Active messages     :", std::to_string(h.activeMsgs)},
               {"Base message number :", std::to_string(h.baseMsgNum)}};
  return true;
}

}  // namespace

std::shared_ptr<MessageStore> jamStore() { return std::make_shared<JamStore>(); }

}  // namespace fido
