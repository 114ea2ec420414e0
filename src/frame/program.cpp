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
  if (!open) return toolkit::kOpenFailed;
  // The view opened reads into a list of its own; the caller's is in front again afterwards.
  fido::MessageListState list;
  const fido::ListScope shown(list);
  return open(path);
}

DirectoryNotice& directoryNotice() {
  static DirectoryNotice notice = nullptr;
  return notice;
}

void markDirectoryChanged(const std::string& path) {
  if (const DirectoryNotice notice = directoryNotice()) notice(path);
}

bool sourceChangedOnDisk(const std::string& path) {
  if (!fido::sourceChangedOnDisk(path)) return false;
  program().reopenRequested = true;
  return true;
}

}  // namespace frame
