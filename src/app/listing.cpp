#include "app/listing.h"

#include "config/config.h"
#include "frame/program.h"
#include "select/select.h"

namespace app {

fido::ListOptions listOptions(bool salvage) {
  fido::ListOptions options;
  options.salvage = salvage;
  options.read.quickView = frame::program().quickView;
  options.read.sortByNumber = config::live().sortEnabled != 0;
  // Without a sort the list order is the file order: the packet can be listed as it is read.
  if (!selection::listedInFileOrder()) options.sort = [] { selection::sortLoadedMessages(false); };
  return options;
}

int listFile(const std::string& path, std::FILE* out, std::FILE* err, bool salvage) {
  return fido::listFile(path, out, err, false, listOptions(salvage));
}

int listFiles(const std::vector<std::string>& paths, std::FILE* out, std::FILE* err, bool salvage) {
  return fido::listFiles(paths, out, err, listOptions(salvage));
}

}  // namespace app
