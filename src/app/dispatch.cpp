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
#include "fido/readers.h"
#include "fido/records.h"
#include "fido/store.h"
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

// A store of messages shown on the screen: a single message in the viewer alone, any other in
// the list.
ViewOutcome viewStore(fido::MessageStore& store, const std::string& path) {
  using toolkit::Status;
  clearFileState();
  fido::MessageListState& list = fido::state();
  fido::ReadOptions options{program().quickView};
  options.scratchDir = program().scratchDir;
  options.wrapWidth = screen().viewerTextSize.width - 1;
  if (const int rc = store.load(list, path, options); rc != toolkit::kOk) return ViewOutcome::of(Status(rc, 0, path));
  if (store.singleMessage()) {
    const toolkit::ViewEnd end = msglist::runMessageViewer({list, viewChanges(), program()}, path, true);
    freeTextLines(list);
    // F3 ("Load") in a viewer shown without a list asks for the browser, as it does from a list.
    if (end.byKey(toolkit::keys::F3)) program().browseRequested = true;
    return ViewOutcome::endedBy(end);
  }
  if (!list.messageList.empty()) selection::sortLoadedMessages();
  (void)msglist::runMessageList({list, viewChanges(), program()}, path);
  return {};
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
  // The messages' kinds are told apart by the store's maker; archives and the rest here.
  if (const std::shared_ptr<fido::MessageStore> store = fido::storeOfType(type)) return viewStore(*store, path);
  switch (type) {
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
