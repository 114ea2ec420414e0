// The tests run views without the program's entry: they get its hooks as the program does, so an
// archive member opens in its view, the readers' errors reach the box and the commands redraw the
// list.
#include "app/entry.h"

namespace {

[[maybe_unused]] const bool installed = (app::installHooks(), true);

}  // namespace
