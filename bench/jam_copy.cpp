// corvina_jamcopy PACKET BASE: every message of the packet copied into the JAM base (made when it
// does not exist), as the Copy command of the list does it with all messages marked; for timing
// against a tosser's import of the same packet (bench/jam_compare.sh).
#include <cstdio>
#include <string>

#include "fido/errors.h"
#include "fido/jam_write.h"
#include "fido/readers.h"
#include "fido/records.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvina_jamcopy PACKET BASE\n");
    return 2;
  }
  fido::setErrorSink([](const std::string& text) { std::fprintf(stderr, "corvina_jamcopy: %s\n", text.c_str()); });
  fido::MessageListState list;
  if (fido::readPacket(list, argv[1], fido::ReadOptions{false, false, fido::SourceAccess::Read}) != 0) return 1;
  for (fido::MessageEntry* e : list.messageList) e->mark = '*';
  const int rc = fido::jam::writeBaseMessages(list, argv[2], {});
  (void)fido::closeSource(list);
  return rc == 0 ? 0 : 1;
}
