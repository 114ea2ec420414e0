#include "frame/program.h"

#include "fido/readers.h"
#include "toolkit/reporter.h"
#include "toolkit/status.h"

namespace frame {

Program& program() {
  static Program p;
  return p;
}

namespace {

ViewChanges*& changesInFront() {
  static ViewChanges whole;
  static ViewChanges* in = &whole;
  return in;
}

}  // namespace

ViewChanges& viewChanges() {
  return *changesInFront();
}

ViewScope::ViewScope(ViewChanges& changes) : previous_(changesInFront()) {
  changesInFront() = &changes;
}

ViewScope::~ViewScope() {
  changesInFront() = previous_;
}

ViewContext contextInFront() {
  return {fido::state(), viewChanges(), program()};
}

FileOpener& fileOpener() {
  static FileOpener opener = nullptr;
  return opener;
}

ViewOutcome dispatchFile(const std::string& path, ViewChanges& changes, bool memberCopy) {
  const FileOpener open = fileOpener();
  if (!open) return ViewOutcome::of(toolkit::Status::openFailed(path));
  // The view opened reads into a list of its own and marks its own changes; the caller's are in
  // front again afterwards.
  fido::MessageListState list;
  const fido::ListScope shown(list);
  changes = {};
  changes.memberCopy = memberCopy;
  const ViewScope marks(changes);
  return open(path);
}

DirectoryNotice& directoryNotice() {
  static DirectoryNotice notice = nullptr;
  return notice;
}

void markDirectoryChanged(const std::string& path) {
  if (const DirectoryNotice notice = directoryNotice()) notice(path);
}

bool refuseMemberCopyEdit(const ViewContext& context) {
  if (!context.changes.memberCopy) return false;
  toolkit::reportError("This is a copy of an archive member:\nchanges would not reach the archive.");
  return true;
}

bool refuseMemberCopyEdit() {
  return refuseMemberCopyEdit(contextInFront());
}

bool sourceChangedOnDisk(const ViewContext& context, const std::string& path) {
  if (!fido::sourceChangedOnDisk(path)) return false;
  context.program.reopenRequested = true;
  return true;
}

bool sourceChangedOnDisk(const std::string& path) {
  return sourceChangedOnDisk(contextInFront(), path);
}

}  // namespace frame
