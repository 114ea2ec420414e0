// File dispatch: every file goes to the view of its type; archive members come back here.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/entry.h"
#include "archive/archive.h"
#include "browser/browser.h"
#include "config/config.h"
#include "fido/jam.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/list_window.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "msglist/list.h"
#include "msglist/viewer.h"
#include "select/select.h"
#include "toolkit/files.h"
#include "toolkit/keys.h"
#include "toolkit/scratch.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace app {

using namespace frame;

namespace {

// Runs command through /bin/sh -c in a process group of its own, made the terminal's
// foreground group while it runs when ours is: Ctrl-C in the viewer reaches the viewer alone,
// and a signal that ends this program can end the viewer's whole group and take the terminal
// back. Returns what system() would: the wait status, -1 when it cannot be started.
int runOnTerminal(const std::string& command) {
  std::fflush(nullptr);
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool foreground = tty >= 0 && ::tcgetpgrp(tty) == ::getpgrp();
  // The break handler waits until the child is registered (and never runs in the child).
  sigset_t breaks, saved;
  sigemptyset(&breaks);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&breaks, sig);
  (void)::sigprocmask(SIG_BLOCK, &breaks, &saved);
  struct sigaction ignore {}, oldTtou {};
  ignore.sa_handler = SIG_IGN;
  (void)::sigaction(SIGTTOU, &ignore, &oldTtou);
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)::setpgid(0, 0);
    if (foreground) (void)::tcsetpgrp(tty, ::getpgrp());
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTTOU, SIGTSTP, SIGPIPE}) (void)::sigaction(sig, &dfl, nullptr);
    (void)::sigprocmask(SIG_SETMASK, &saved, nullptr);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  if (pid > 0) {
    (void)::setpgid(pid, pid);  // also here: whichever of the two runs first
    if (foreground) (void)::tcsetpgrp(tty, pid);
    toolkit::setRunningViewerGroup(pid);
    (void)::sigprocmask(SIG_SETMASK, &saved, nullptr);
    for (;;) {
      const pid_t r = ::waitpid(pid, &status, WUNTRACED);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        status = -1;
        break;
      }
      // Stopped (Ctrl-Z in the viewer): nobody here would continue it, so it goes on at once.
      if (WIFSTOPPED(status)) {
        (void)::kill(-pid, SIGCONT);
        continue;
      }
      break;
    }
    (void)::sigprocmask(SIG_BLOCK, &breaks, nullptr);
    toolkit::setRunningViewerGroup(0);
    if (foreground) (void)::tcsetpgrp(tty, ::getpgrp());
  }
  (void)::sigaction(SIGTTOU, &oldTtou, nullptr);
  (void)::sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (tty >= 0) ::close(tty);
  return status;
}

// Runs the viewer command on the terminal: the screen is suspended meanwhile and given back.
ViewOutcome runExternalViewer(const std::string& path) {
  const config::CommandSet& set = config::commandsInForce();
  if (set.viewerCommand.empty()) return {};
  const std::string command =
      expandTemplate(set.viewerCommand, "", path, config::tempDirectory(set), toolkit::shellQuote);
  toolkit::suspendScreen();
  const int rc = runOnTerminal(command);
  toolkit::resumeScreen();
  const int status = rc == -1 ? 1 : (WIFEXITED(rc) ? WEXITSTATUS(rc) : 1);
  // The shell's own statuses for a command it cannot find (127) or execute (126); any other
  // status is the viewer's and means nothing to us.
  if (rc == -1 || (WIFEXITED(rc) && (status == 126 || status == 127))) {
    // The command as run, with the file's path shortened as in every message.
    const std::string shown = expandTemplate(set.viewerCommand, "", shortenPath(path, 50),
                                             config::tempDirectory(set), toolkit::shellQuote);
    showError("Can't run the viewer: '%s'", shown.c_str());
  }
  ViewOutcome shown;
  shown.viewerExit = status;
  return shown;
}

// A JAM base, read only: its messages go through a packet of our own, which the list and the
// viewer show as they show any packet; the base itself is only read.
int viewBase(const std::string& path) {
  clearFileState();
  fido::MessageListState base;
  fido::jam::OpenBase open;
  // A few damages one box each, the rest as one count: a copy cut off leaves one a message.
  if (const int rc = fido::jam::readBase(base, path, open, false, {}, 3); rc != toolkit::kOk) return rc;
  toolkit::File out;
  std::string scratch;
  if (!toolkit::createScratchFile(program().scratchDir, out, scratch)) {
    showError("Can't create file '%s'", shortenPath(program().scratchDir, 50).c_str());
    return toolkit::kOpenFailed;
  }
  struct Removed {
    std::string path;
    ~Removed() { (void)toolkit::removeFile(path); }
  } removed{scratch};
  if (!fido::jam::writeViewPacket(open, base, out) || !out.close()) {
    showError("%s", toolkit::Status::writeErrorText(shortenPath(scratch, 50)).c_str());
    return toolkit::kWriteFault;
  }
  fido::MessageListState& list = fido::state();
  const int rc = fido::readPacket(list, scratch, {program().quickView, false, fido::SourceAccess::Read});
  if (rc != toolkit::kOk) return rc;
  fido::jam::takeBaseFields(list, base);
  list.sourceKind = fido::kSourcePacket;
  list.sourcePath = open.base.paths.jhr;  // what the messages name, and where new packets go by default
  list.readOnly = true;
  list.readOnlyCause = ENOTSUP;  // our packet is never rewritten: a Delete or Move marks them deleted in the base
  list.jamBase = open.base.paths.jhr;
  list.jamModCounter = open.base.header.modCounter;
  // A missing .jdx or .jlr does not stop the view: the list's top line says so.
  for (const std::string& note : open.base.notes) list.jamNote += (list.jamNote.empty() ? "" : ", ") + note;
  if (!list.messageList.empty()) selection::sortLoadedMessages();
  (void)msglist::runMessageList({list, viewChanges(), program()}, path);
  return toolkit::kOk;
}

}  // namespace

ViewOutcome dispatchFile(const std::string& path) {
  using toolkit::Status;
  int type = 0;
  if (const int error = toolkit::FGETFILETYPE(path, type); error != 0) {
    // A file picked in the browser that cannot be looked into (the command line's file was tried
    // before the screen came up): the box says why, or nothing would seem to happen.
    showError("%s\n%s", toolkit::Status::openErrorText(shortenPath(path, 50)).c_str(),
              toolkit::errorText(error).c_str());
    return ViewOutcome::of(Status::openFailed(path, error));
  }
  // The view's own list, installed in front by its owner (ListScope): the readers fill it.
  fido::MessageListState& list = fido::state();
  list.sourceKind = type;

  switch (type) {
    case toolkit::kTypeStoredMessage: {
      clearFileState();
      const int rc = fido::readStoredMessage(list, path, true, screen().viewerTextSize.width - 1);
      if (rc != 0) return ViewOutcome::of(Status(rc, 0, path));
      const toolkit::ViewEnd end = msglist::runMessageViewer({list, viewChanges(), program()}, path, true);
      freeTextLines(list);
      // F3 ("Load") in a viewer shown without a list asks for the browser, as it does from a list.
      if (end.byKey(toolkit::keys::F3)) program().browseRequested = true;
      return ViewOutcome::endedBy(end);
    }
    case toolkit::kTypePacket: {
      clearFileState();
      const int rc = fido::readPacket(list, path, {program().quickView});
      if (rc == 0 && !list.messageList.empty()) selection::sortLoadedMessages();
      if (rc != 0) return ViewOutcome::of(Status(rc, 0, path));
      (void)msglist::runMessageList({list, viewChanges(), program()}, path);
      return {};
    }
    case toolkit::kTypeJam:
      return ViewOutcome::of(Status(viewBase(path), 0, path));
    case toolkit::kTypeZip:
    case toolkit::kTypeArj:
    case toolkit::kTypeLha:
    case toolkit::kTypeRar:
      return ViewOutcome::of(Status(archive::viewArchive(path, type), 0, path));
    default:
      return runExternalViewer(path);
  }
}

void installHooks() {
  fileOpener() = dispatchFile;
  listDrawing() = {msglist::drawPacketPanel, msglist::rebuildMessageList};
  directoryNotice() = browser::markDirectoryChanged;
}

}  // namespace app
