// The Copy, Move and Delete commands: which messages, the target dialogs, the hand-over to the
// writers, the removal of the sources and the marks afterwards.
#include "transfer/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "dialogs/dialogs.h"
#include "fido/store.h"
#include "fido/jam.h"
#include "fido/jam_write.h"
#include "fido/readers.h"
#include "fido/salvage.h"
#include "frame/boxes.h"
#include "frame/list_window.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "select/select.h"
#include "toolkit/form.h"
#include "toolkit/menu.h"
#include "toolkit/picklist.h"
#include "toolkit/reporter.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"
#include "transfer/internal.h"

namespace transfer {

using detail::directoryOf;
using detail::selected;
using detail::shortPath;

namespace {

// Whether the last name of the path has an extension (a dot that does not start the name).
bool hasExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  return dot != std::string::npos && dot > start;
}

void redrawList(bool fromViewer) {
  if (fromViewer) return;
  if (auto* pick = frame::listState().messagePickList) toolkit::WPSHOW(*pick, 0, 0, -1, -1);
}

// Works on the current message only: it alone is selected, with the mark '>'.
void selectCurrentOnly(fido::MessageListState& st) {
  selection::applySelection(st, false, true);
  selection::drawSelectedCount(st);
  if (st.currentMessage) {
    st.currentMessage->mark = '>';
    st.markedCount = 1;
  }
}

// The directory the file browser is told about after a command wrote into it.
std::string changedDirectory(const std::string& path) {
  if (!path.empty()) return directoryOf(path);
  return ".";
}

}  // namespace

// ---- marks

std::uint32_t countMarked(const fido::MessageListState& list) {
  std::uint32_t n = 0;
  for (const auto& e : list.messageList) n += selected(*e) ? 1 : 0;
  return n;
}

void saveMarks(fido::MessageListState& list) {
  for (auto& e : list.messageList) e->savedMark = e->mark;
}

void restoreMarks(fido::MessageListState& list) {
  for (auto& e : list.messageList) e->mark = e->savedMark;
  list.markedCount = countMarked(list);
}

std::uint32_t countMarked() {
  return countMarked(fido::state());
}

// ---- dialogs

int askMarkedOrCurrent(std::string_view title) {
  frame::paintKeyBar(nullptr);
  const int W = frame::screen().W, H = frame::screen().H;
  const toolkit::Win w =
      toolkit::WDEFINE(W / 2 - 28, H / 2 - 4, W / 2 + 28, H / 2, 10, 0x83, toolkit::kFrameBox, "");
  int width = 0, height = 0;
  toolkit::WGETSIZE(w, width, height);
  toolkit::WSETCURCOLOR(w, 4);
  toolkit::WCPUTS(w, 0, title);
  toolkit::WHLINE(w, 0, 1, width, 0);
  toolkit::WACTIVE(w);
  toolkit::MenuHandle menu = toolkit::WMENUDEFINE(w, 4);
  toolkit::WMENUITEM(*menu, 5, 2, "[ Marked Msgs ]", 'M', 1);
  toolkit::WMENUITEM(*menu, 22, 2, "[ Current Msg ]", 'C', 0);
  toolkit::WMENUITEM(*menu, 39, 2, "[ Cancel ]", '\0', -1);
  const int result = toolkit::WMENUGET(*menu, 1);
  toolkit::WMENURELEASE(menu);
  toolkit::WRELEASE(w);
  return result;
}

int askTarget(std::string_view title, std::string_view prompt, std::string& target) {
  frame::paintKeyBar(nullptr);
  const toolkit::Win w = frame::screen().dialogWindow;
  int width = 0, height = 0;
  toolkit::WGETSIZE(w, width, height);
  const int shown = std::max(width - 2, 1);
  toolkit::WSETTITLE(w, title);
  toolkit::WSETCURCOLOR(w, 4);
  toolkit::WHLINE(w, 0, 2, width, 0);
  toolkit::WSETXY(w, 1, 0);
  const std::string promptText(prompt);
  toolkit::WPRINTF(w, "%-*.*s", shown, shown, promptText.c_str());
  int kind = kKindPacket;
  toolkit::FormHandle form = toolkit::WFORMDEFINE(w);
  toolkit::WFORMSTRING(*form, 1, 1, "", &target, nullptr, 260, shown, 0, -1, 0);
  const auto typeButton = [&](int k, const char* extension) {
    return [&target, &kind, k, extension]() {
      kind = k;
      if (!target.empty() && (target.back() == '/' || toolkit::isDirectory(target))) {
        // A folder typed as the target: the messages go into it (not beside it as "net.msg",
        // "ne1.msg", nor as a hidden ".msg"), stored messages from 1.msg, a file by a fresh name.
        toolkit::STRADDSLASH(target);
        if (k == kKindStored) {
          target += "1.msg";
        } else {
          defaultPacketName(target + "x", target);
          if (k == kKindText) target.replace(target.size() - 4, 4, extension);
        }
      } else if (!hasExtension(target) && !fido::jam::namesBase(target)) {
        // A base named by its name keeps it: the messages go into the base, whichever button.
        target += extension;
      }
      return 4;  // accepts the form
    };
  };
  toolkit::WFORMBUTTON(*form, 16, 3, "[ Pkt ]", nullptr, typeButton(kKindPacket, ".pkt"), 0, 2);
  toolkit::WFORMBUTTON(*form, 25, 3, "[ Msg ]", nullptr, typeButton(kKindStored, ".msg"), 0, 2);
  toolkit::WFORMBUTTON(*form, 34, 3, "[ Text ]", nullptr, typeButton(kKindText, ".txt"), 0, 2);
  toolkit::WFORMBUTTON(*form, 44, 3, "[ Cancel ]", nullptr, nullptr, 0, 8);
  toolkit::WACTIVE(w);
  const int result = toolkit::WFORMGET(*form);
  toolkit::WFORMRELEASE(form, 0);
  toolkit::WDEACTIVE(w);
  return result < 0 ? result : kind;
}

int askOverwrite(int kind, const std::string& target, std::string_view title) {
  frame::paintKeyBar(nullptr);
  const toolkit::Win b = frame::screen().overwriteBox;
  toolkit::WSETCURCOLOR(b, 0);
  toolkit::WSETXY(b, 0, 1);
  toolkit::WCLEARLINE(b);
  toolkit::WCPUTS(b, 1, shortPath(target));
  toolkit::WSETTITLE(b, title);
  toolkit::WSETXY(b, 0, 4);
  toolkit::WCLEARLINE(b);
  toolkit::MenuHandle menu = toolkit::WMENUDEFINE(b, 4);
  int start = 0;
  if (kind == kKindStored) {
    toolkit::WMENUITEM(*menu, 6, 4, " Overwrite ", 'O', kChoiceOverwrite);
    toolkit::WMENUITEM(*menu, 18, 4, " All ", 'A', kChoiceAll);
    toolkit::WMENUITEM(*menu, 24, 4, " NextFree ", 'N', kChoiceNextFree);
    toolkit::WMENUITEM(*menu, 35, 4, " Cancel ", 'C', kChoiceCancel);
    start = kChoiceNextFree;
  } else {
    toolkit::WMENUITEM(*menu, 8, 4, " Overwrite ", 'O', kChoiceOverwrite);
    toolkit::WMENUITEM(*menu, 20, 4, " Append ", 'A', kChoiceAppend);
    toolkit::WMENUITEM(*menu, 29, 4, " Cancel ", 'C', kChoiceCancel);
    start = kChoiceAppend;
  }
  toolkit::WACTIVE(b);
  const int result = toolkit::WMENUGET(*menu, start);
  toolkit::WMENURELEASE(menu);
  toolkit::WDEACTIVE(b);
  return result;
}

void showWriteProgress(int n) {
  const toolkit::Win b = frame::screen().progressBox;
  if (b == 0) return;  // no screen: the writers run silently
  if (n < 0) {
    toolkit::WDEACTIVE(b);
    return;
  }
  if (n == 0) {
    toolkit::WACTIVE(b);
    toolkit::WCPUTS(b, 2, "Writing message:     ");
  }
  if (n % 5 == 0) {
    toolkit::WSETXY(b, 30, 2);
    toolkit::WPRINTF(b, "%4u", static_cast<unsigned>(n == 0 ? 1 : n));
    toolkit::WREFRESHDUE();
  }
}

void defaultPacketName(const std::string& sourcePath, std::string& buffer) {
  if (!sourcePath.empty()) {
    const size_t slash = sourcePath.rfind('/');
    buffer = slash == std::string::npos ? std::string() : sourcePath.substr(0, slash + 1);
  } else {
    char cwd[4096];
    buffer = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
    toolkit::STRADDSLASH(buffer);
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto stamp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 256u +
                                                static_cast<std::uint64_t>(now.tv_nsec / 10'000'000));
  buffer += toolkit::format("%08x.pkt", stamp);
}

// ---- removing the sources

namespace {

std::string openPacketPath(const fido::MessageListState& st, const std::string& path) {
  return st.sourcePath.empty() ? path : st.sourcePath;
}

}  // namespace

namespace detail {

int prepareRewrite(const frame::ViewContext& context, const std::string& path, detail::Scratch& scratch,
                   const Replacements* replacements) {
  const auto& st = context.list;
  const std::string packet = openPacketPath(st, path);
  if (st.readOnly) {
    // Opened read-only: not ours to replace (another program may hold it for writing).
    toolkit::reportError("%s\n%s", toolkit::Status::writeErrorText(shortPath(packet)).c_str(),
                         fido::readOnlyText(packet).c_str());
    return toolkit::kWriteFault;
  }
  if (frame::sourceChangedOnDisk(context, packet)) return toolkit::kWriteFault;
  return detail::writePacket(context, false, st.sourceRealPath.empty() ? packet : st.sourceRealPath, scratch, replacements);
}

// Puts the rewritten packet over the open one (the file a link names: the link stays), which is
// closed only once it has been replaced (until then the list still reads from it). It must still
// be the file that was read, checked under its lock just before the rename.
int commitRewrite(const frame::ViewContext& context, const std::string& path, detail::Scratch& scratch) {
  auto& st = context.list;
  const std::string packet = openPacketPath(st, path);
  if (const int rc = scratch.finish(); rc != toolkit::kOk) return rc;
  if (frame::sourceChangedOnDisk(context, packet)) return toolkit::kWriteFault;
  const std::string real = st.sourceRealPath.empty() ? packet : st.sourceRealPath;
  if (const int rc = fido::replaceHeldFile(st.sourceFile, real, scratch, false); rc != toolkit::kOk) return rc;
  (void)fido::closeSource(st);
  context.changes.packetRewritten = true;
  context.changes.headerChanged = false;  // the new copy carries the edited header
  return toolkit::kOk;
}

// A rewrite that keeps more, or changes less, than the user may expect asks first.
bool confirmRewrite(const frame::ViewContext& context, std::string_view question) {
  const auto& st = context.list;
  if (!st.store().can(fido::StoreAbility::Rewrite) || !st.sourceFile.isOpen()) return true;
  if (!fido::unclaimedRest(st, st.sourceFile.size()).empty() &&
      frame::askConfirm("Damaged packet: its unread rest is kept as is.", question) != 0)
    return false;
  struct stat info {};
  if (::stat(st.sourceRealPath.c_str(), &info) == 0 && info.st_nlink > 1 &&
      frame::askConfirm("Its other names keep the old contents.", question) != 0)
    return false;
  return true;
}

}  // namespace detail

using detail::commitRewrite;
using detail::confirmRewrite;
using detail::prepareRewrite;

namespace {

// A stored message that changed on disk was refused and told: the view reads its files again.
void noteChangedOnDisk(const frame::ViewContext& context) {
  if (context.list.changedOnDisk) context.program.reopenRequested = true;
}

}  // namespace

int removeSources(const frame::ViewContext& context, const std::string& path) {
  auto& st = context.list;
  fido::MessageStore& store = st.store();
  if (store.removesInPlace()) {
    // The store keeps its messages, marked deleted; the list reads it again.
    std::vector<const fido::MessageEntry*> chosen;
    for (const auto& e : st.messageList)
      if (selected(*e)) chosen.push_back(e);
    context.program.reopenRequested = true;
    return store.removeInPlace(st, chosen);
  }
  if (store.filePerMessage()) {
    auto& list = st.messageList;
    const size_t currentAt = static_cast<size_t>(
        std::find_if(list.begin(), list.end(), [&](const auto& e) { return e == st.currentMessage; }) -
        list.begin());
    size_t kept = 0, removedBeforeCurrent = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      auto& e = list[i];
      if (selected(*e)) {
        const int removed = fido::removeStoredMessage(st, *e);
        if (removed == toolkit::kOk) {
          auto& order = st.originalOrder;
          order.erase(std::remove(order.begin(), order.end(), e), order.end());
          if (i < currentAt) ++removedBeforeCurrent;
          if (e == st.currentMessage) st.currentMessage = nullptr;
          continue;  // the entry stays in the list's store until the list is cleared
        }
        // Not deleted: it stays in the list, so that the list tells what is on disk. A changed or
        // locked file was reported already.
        if (removed != toolkit::kWriteFault && removed != toolkit::kOpenFailed)
          toolkit::reportError("Can't delete file '%s'", shortPath(e->fileName.str()).c_str());
      }
      if (kept != i) list[kept] = e;
      ++kept;
    }
    list.resize(kept);
    if (!st.currentMessage && !list.empty()) {
      const size_t at = currentAt >= removedBeforeCurrent ? currentAt - removedBeforeCurrent : 0;
      st.currentMessage = list[std::min(at, list.size() - 1)];
    }
    st.markedCount = countMarked(st);
    return toolkit::kOk;
  }

  detail::Scratch scratch;
  if (const int rc = prepareRewrite(context, path, scratch); rc != toolkit::kOk) return rc;
  return commitRewrite(context, path, scratch);
}

int removeSources(const std::string& path) {
  return removeSources(frame::contextInFront(), path);
}

// ---- the commands

int transferMessages(const frame::ViewContext& context, bool move, const char* verb, const char* title,
                     const std::string& path, bool fromViewer) {
  auto& st = context.list;
  frame::paintKeyBar(nullptr);
  const std::uint32_t n = countMarked(st);
  int mode = 0;
  if (n > 0) {
    mode = askMarkedOrCurrent(toolkit::format("%s from", verb));
    if (mode < 0) return mode;
  }
  saveMarks(st);
  std::string prompt;
  if (mode == 0) {
    prompt = toolkit::format("%s current message to", verb);
    selectCurrentOnly(st);
  } else {
    prompt =
        n == 1 ? toolkit::format("%s %u message to", verb, n) : toolkit::format("%s %u messages to", verb, n);
  }
  redrawList(fromViewer);

  std::string target;
  defaultPacketName(path, target);
  int kind = askTarget(title, prompt, target);
  int choice = kChoiceNew;
  // A base named as the target (its files, its name, or a new NAME.jhr) is added to: nothing to
  // overwrite or append.
  const bool intoBase = kind >= 0 && !toolkit::isDirectory(target) && fido::jam::namesBase(target);
  if (!intoBase && (kind == kKindPacket || kind == kKindText) && toolkit::fileExists(target)) {
    choice = askOverwrite(kind, target, title);
    if (choice < 0) kind = -1;
    // The target's new copy takes this name only: its other names keep the old file.
    struct stat info {};
    if (kind >= 0 && ::stat(target.c_str(), &info) == 0 && info.st_nlink > 1 &&
        frame::askConfirm("Its other names keep the old contents.",
                          choice == kChoiceAppend ? "Append?" : "Overwrite?") != 0)
      kind = -1;
  }
  // Nothing may be written over a file the command reads from (for stored messages the writer
  // checks every name it comes to).
  const bool refused = kind >= 0 && !intoBase && kind != kKindStored && detail::refuseSourceTarget(st, target);

  detail::journal().begin(move);
  int result = toolkit::kCancelled;
  // A Move out of a packet writes the packet's new copy first: once a target has been written,
  // only renames remain, so a full disk cannot strike after it.
  detail::Scratch rewrite;
  // (A base shown through a packet of ours keeps its messages, marked deleted after the copy.)
  const bool rewritePacket = move && !st.store().filePerMessage() && !st.store().removesInPlace();
  if (refused) {
    result = toolkit::kOpenFailed;
  } else if (kind >= 0 && rewritePacket && !confirmRewrite(context, "Move?")) {
    result = toolkit::kCancelled;
  } else if (kind >= 0 && rewritePacket && (result = prepareRewrite(context, path, rewrite)) != toolkit::kOk) {
    // shown already
  } else if (intoBase) {
    result = fido::jam::writeBaseMessages(st, target, {showWriteProgress});
  } else if (kind == kKindPacket) {
    result = copyToPacket(target, choice);
  } else if (kind == kKindStored) {
    result = writeStoredMessages(target, title);
  } else if (kind == kKindText) {
    result = exportText(target, choice);
  }
  if (result == toolkit::kOk && move)
    result = rewritePacket ? commitRewrite(context, path, rewrite) : removeSources(context, path);
  // A Move that could not remove its sources takes back what it wrote: no message twice.
  if (result != toolkit::kOk && move) {
    const std::vector<std::string> kept = detail::journal().rollback();
    if (!kept.empty()) {
      std::string files;
      for (size_t i = 0; i < kept.size() && i < 3; ++i) files += kept[i] + "\n";
      if (kept.size() > 3) files += toolkit::format("and %u more\n", static_cast<unsigned>(kept.size() - 3));
      toolkit::reportError("Can't remove what the Move wrote:\n%sIts messages are also in the source.",
                           files.c_str());
    }
  } else {
    detail::journal().commit();
  }

  if (result != toolkit::kOk || mode == 0) {
    restoreMarks(st);
  } else {
    selection::applySelection(st, false, true);
  }
  selection::drawSelectedCount(st);
  if (kind >= 0) frame::markDirectoryChanged(directoryOf(target));
  noteChangedOnDisk(context);
  return result;
}

int transferMessages(bool move, const char* verb, const char* title, const std::string& path,
                     bool fromViewer) {
  return transferMessages(frame::contextInFront(), move, verb, title, path, fromViewer);
}

int deleteSelected(const frame::ViewContext& context, const std::string& path, bool fromViewer) {
  auto& st = context.list;
  frame::paintKeyBar(nullptr);
  const std::uint32_t n = countMarked(st);
  int mode = 0;
  if (n > 0) {
    mode = askMarkedOrCurrent("Delete");
    if (mode < 0) return mode;
  }
  saveMarks(st);
  std::string text;
  if (mode == 0) {
    text = "Current message";
    selectCurrentOnly(st);
  } else {
    text = n == 1 ? toolkit::format("Selected %u message.", n) : toolkit::format("Selected %u messages.", n);
  }
  redrawList(fromViewer);
  // In netmail-folder mode the files lie beside the first selected one.
  std::string where = path;
  if (st.store().filePerMessage()) {
    for (const auto& e : st.messageList) {
      if (selected(*e)) {
        where = e->fileName;
        break;
      }
    }
  }
  int result = toolkit::kCancelled;
  if (frame::askConfirm(text, "Delete?") == 0 && confirmRewrite(context, "Delete?")) result = removeSources(context, path);
  restoreMarks(st);
  selection::drawSelectedCount(st);
  frame::markDirectoryChanged(changedDirectory(where));
  noteChangedOnDisk(context);
  return result;
}

int deleteSelected(const std::string& path, bool fromViewer) {
  return deleteSelected(frame::contextInFront(), path, fromViewer);
}

int copyMessages(const frame::ViewContext& context, bool fromViewer) {
  return transferMessages(context, false, "Copy", " Copy ", frame::listState().currentPath, fromViewer);
}

int moveMessages(const frame::ViewContext& context, bool fromViewer) {
  return transferMessages(context, true, "Move", " Move ", frame::listState().currentPath, fromViewer);
}

int deleteMessages(const frame::ViewContext& context, bool fromViewer) {
  return deleteSelected(context, frame::listState().currentPath, fromViewer);
}

int copyMessages(bool fromViewer) {
  return copyMessages(frame::contextInFront(), fromViewer);
}

int moveMessages(bool fromViewer) {
  return moveMessages(frame::contextInFront(), fromViewer);
}

int deleteMessages(bool fromViewer) {
  return deleteMessages(frame::contextInFront(), fromViewer);
}

}  // namespace transfer
