#pragma once
// A message store of the tests' own, kept nowhere the real kinds keep their messages: the callers
// that work on it work on the interface alone.
#include <memory>
#include <string>
#include <vector>

#include "fido/store.h"
#include "fido/writers.h"
#include "toolkit/files.h"
#include "toolkit/status.h"

namespace fidotest {

// Its messages' texts one behind the other in a file of its own, each ended by a NUL; its bytes
// for the hex view made up; removal noted.
class FakeStore : public fido::MessageStore {
 public:
  explicit FakeStore(const std::string& path) : file_(toolkit::File::open(path, toolkit::OpenMode::Read)) {}
  int load(fido::MessageListState& list, const std::string&, const fido::ReadOptions&) override {
    fido::clearMessageState(list);
    list.heldStore = shared_from_this();
    return toolkit::kOk;
  }
  bool filePerMessage() const override { return false; }
  fido::TextPlace textPlace(fido::MessageListState&, const fido::MessageEntry& e) const override {
    return {const_cast<toolkit::File*>(&file_), {}, e.textOffset};
  }
  int openText(fido::MessageListState&, fido::MessageEntry& e, fido::SourceAccess) override {
    ++opened;
    (void)file_.seek(e.textOffset, 0);
    return toolkit::kOk;
  }
  int readText(fido::MessageListState&, fido::MessageEntry& e, std::string& text, fido::SourceAccess,
               bool& cutShort) override {
    (void)file_.seek(e.textOffset, 0);
    cutShort = !fido::readText(file_, text);
    return toolkit::kOk;
  }
  int readBytes(fido::MessageListState&, const fido::MessageEntry& e, std::int64_t& start,
                std::string& bytes) override {
    start = 1000 + e.textOffset;
    bytes = "HEADER" + std::to_string(e.messageNumber);
    return toolkit::kOk;
  }
  bool removesInPlace() const override { return true; }
  int removeInPlace(fido::MessageListState&, const std::vector<const fido::MessageEntry*>& chosen) override {
    for (const auto* e : chosen) removed.push_back(e->messageNumber);
    return toolkit::kOk;
  }
  std::string refusal(fido::StoreAbility a) const override {
    return a == fido::StoreAbility::PacketHeader ? "no header here" : "";
  }

  int opened = 0;
  std::vector<int> removed;

 private:
  toolkit::File file_;
};

}  // namespace fidotest
