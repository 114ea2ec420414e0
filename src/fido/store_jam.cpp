// A JAM base as the screen's message store: its messages are read through a packet of our own,
// which the list and the viewer read as they read any packet; the base itself is only read, and
// Delete marks its messages deleted in place (fido/jam.h).
#include <cerrno>

#include "toolkit/reporter.h"
#include "fido/jam.h"
#include "fido/store.h"
#include "fido/store_detail.h"
#include "toolkit/status.h"

namespace fido {

namespace {

class JamStore final : public detail::PacketStore {
 public:
  ~JamStore() override {
    if (!scratch_.empty()) (void)toolkit::removeFile(scratch_);
  }
  int load(MessageListState& list, const std::string& path, const ReadOptions& options) override;
  bool removesInPlace() const override { return true; }
  int removeInPlace(MessageListState& list, const std::vector<const MessageEntry*>& chosen) override {
    std::vector<std::uint32_t> numbers;
    numbers.reserve(chosen.size());
    for (const MessageEntry* e : chosen) numbers.push_back(static_cast<std::uint32_t>(e->messageNumber));
    return jam::deleteMessages(list.jamBase, list.jamModCounter, numbers);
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
