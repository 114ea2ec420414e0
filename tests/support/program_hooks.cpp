// The tests run views without the program's entry: they get its dispatcher and its reporter as
// the program does, so an archive member opens in its view and the readers' errors reach the box.
#include "app/entry.h"
#include "fido/errors.h"
#include "frame/boxes.h"
#include "frame/program.h"

namespace {

[[maybe_unused]] const bool installed =
    (frame::fileOpener() = app::dispatchFile, fido::setReporter(&frame::screenReporter()), true);

}  // namespace
