// A JAM base as the screen's message store: its messages are read through a packet of our own,
// which the list and the viewer read as they read any packet; the base itself is only read, and
// Delete marks its messages deleted in place (fido/jam.h).
#include <cerrno>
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

 private:
  std::string note_;              // what the base lacks ("no index file NAME.jdx", ...)
  std::string scratch_;           // the packet the view reads, removed with the store
  jam::OpenBase listed_;          // the base the command line reads (listing_)
  bool listing_ = false;
};

int JamStore::load(MessageListState& list, const std::string& path, const ReadOptions& options) {
  clearMessageState(list);
  MessageListState base;
  jam::OpenBase open;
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
  list.sourcePath = open.base.paths.jhr;  // what the messages name, and where new packets go by default
  list.readOnly = true;
  list.readOnlyCause = ENOTSUP;  // our packet is never rewritten: a Delete or Move marks them deleted in the base
  list.jamBase = open.base.paths.jhr;
  list.jamModCounter = open.base.header.modCounter;
  // A missing .jdx or .jlr does not stop the view: the list's top line says so.
  for (const std::string& n : open.base.notes) note_ += (note_.empty() ? "" : ", ") + n;
  return toolkit::kOk;
}

}  // namespace

std::shared_ptr<MessageStore> jamStore() { return std::make_shared<JamStore>(); }

}  // namespace fido
