#include "frame/program.h"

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

}  // namespace frame
