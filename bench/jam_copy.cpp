// corvina_jamcopy PACKET BASE: every message of the packet copied into the JAM base (made when it
// does not exist), as the Copy command of the list does it with all messages marked; for timing
// against a tosser's import of the same packet (bench/jam_compare.sh).
#include <cstdio>
#include <string>

#include "fido/jam_write.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "toolkit/reporter.h"

namespace {

class ToolReporter : public toolkit::Reporter {
 public:
  void report(const toolkit::Status&, std::string_view text, std::int64_t) override {
    std::fprintf(stderr, "corvina_jamcopy: %.*s\n", static_cast<int>(text.size()), text.data());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvina_jamcopy PACKET BASE\n");
    return 2;
  }
  ToolReporter reporter;
  const toolkit::ReportTo reportTo(reporter);
  fido::MessageListState list;
  if (fido::readPacket(list, argv[1], fido::ReadOptions{false, false, fido::SourceAccess::Read}) != 0) return 1;
  for (fido::MessageEntry* e : list.messageList) e->mark = '*';
  const int rc = fido::jam::writeBaseMessages(list, argv[2], {});
  (void)fido::closeSource(list);
  return rc == 0 ? 0 : 1;
}
