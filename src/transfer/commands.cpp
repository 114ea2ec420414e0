// Stand-ins until the transfer commands exist: nothing happens.
#include "transfer/commands.h"

namespace transfer {

int copyMessages(bool) { return 1; }
int moveMessages(bool) { return 1; }
int deleteMessages(bool) { return 1; }

}  // namespace transfer
