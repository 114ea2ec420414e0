// The tests run views without the program's entry: they get its dispatcher as the program does,
// so an archive member opens in its view.
#include "app/entry.h"
#include "frame/program.h"

namespace {

[[maybe_unused]] const bool installed = (frame::fileOpener() = app::dispatchFile, true);

}  // namespace
