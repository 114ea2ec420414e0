#include "frame/program.h"

#include "fido/readers.h"
#include "toolkit/status.h"

namespace frame {

Program& program() {
  static Program p;
  return p;
}

FileOpener& fileOpener() {
  static FileOpener opener = nullptr;
  return opener;
}

int dispatchFile(const std::string& path) {
  const FileOpener open = fileOpener();
  return open ? open(path) : toolkit::kOpenFailed;
}

bool sourceChangedOnDisk(const std::string& path) {
  if (!fido::sourceChangedOnDisk(path)) return false;
  program().reopenRequested = true;
  return true;
}

}  // namespace frame
