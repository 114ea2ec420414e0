// The tests run views without the program's entry: they get its hooks as the program does, so an
// archive member opens in its view and the commands redraw the list, and the screen's reporter, so
// that the readers' errors reach the box.
#include "app/entry.h"
#include "frame/boxes.h"
#include "toolkit/reporter.h"

namespace {

[[maybe_unused]] const bool installed =
    (app::installHooks(), toolkit::installReporter(&frame::screenReporter()), true);

}  // namespace
