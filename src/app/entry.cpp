#include "app/entry.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "app/export.h"
#include "app/listing.h"
#include "archive/archive.h"
#include "browser/browser.h"
#include "config/config.h"
#include "config/settings.h"
#include "fido/jam.h"
#include "fido/listing.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "select/select.h"
#include "toolkit/backend.h"
#include "toolkit/charset.h"
#include "toolkit/files.h"
#include "toolkit/reporter.h"
#include "toolkit/scratch.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"
#include "transfer/commands.h"

#ifndef CORVINA_DATA_INSTALL_DIR
#define CORVINA_DATA_INSTALL_DIR "/usr/local/share/corvina"
#endif

namespace app {

using namespace frame;

namespace {

// The version is the build's (the CMake project version).
constexpr unsigned kVersionMajor = CORVINA_VERSION_MAJOR, kVersionMinor = CORVINA_VERSION_MINOR;

// Restores the terminal and ends the program; the only asynchronous entry of the program.
extern "C" void breakHandler(int) {
  toolkit::removeScratchOnSignal();  // no unpacked copy or running archiver outlives the program
  toolkit::removeOwnScratchFiles();  // every target is still its old file: only the scratch goes
  if (toolkit::Backend* b = toolkit::currentBackend()) b->shutdown();
  _exit(3);
}

// The warning for a CORVINA_CHARSET that names no charset known here.
std::string unknownCharsetText(const std::string& name) {
  return "unknown charset '" + toolkit::displayName(name) + "' in CORVINA_CHARSET; CP437 is used";
}

void installBreakHandler() {
  struct sigaction sa {};
  sa.sa_handler = breakHandler;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  bool switches = true;  // "--" ends them: every argument behind it is a file name
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (switches && a == "--") {
      switches = false;
      continue;
    }
    if (switches && a == "-") {
      cl.action = CommandLine::Action::StandardInput;
      return cl;
    }
    if (switches && a == "--salvage") {  // with --list; anywhere among the switches
      cl.salvage = true;
      continue;
    }
    if (switches && (a == "--list" || a == "--export" || a == "--repair")) {
      const auto mode = a == "--list"     ? CommandLine::Action::List
                        : a == "--export" ? CommandLine::Action::Export
                                          : CommandLine::Action::Repair;
      if (cl.action != CommandLine::Action::Run && cl.action != mode) {
        cl.action = CommandLine::Action::BadSwitch;
        cl.modeFile = a;
        return cl;
      }
      cl.action = mode;
      cl.modeFile = a;
      continue;
    }
    if (switches && a == "--version") {
      cl.action = CommandLine::Action::Version;
      return cl;
    }
    if (switches && (a == "--help" || (!a.empty() && a[0] == '?'))) {
      cl.action = CommandLine::Action::Usage;
      return cl;
    }
    if (switches && a.size() > 2 && a[0] == '-' && a[1] == '-') {
      // A long option we do not know: a typing error the user must hear about.
      cl.action = CommandLine::Action::BadSwitch;
      cl.modeFile = a;
      return cl;
    }
    if (switches && !a.empty() && a[0] == '-') {
      const char letter = a.size() > 1 ? a[1] : '\0';
      switch (letter) {
        case 'h':
        case 'H':
        case '?':
          cl.action = CommandLine::Action::Usage;
          return cl;
        case 'q':
        case 'Q':
          cl.quickView = false;
          break;
        case 'a':
        case 'A':
          cl.autoViewMessage = true;
          break;
        case 'c':
        case 'C':
          cl.configGiven = true;
          cl.configPath = a.substr(2);
          break;
        case 's':
        case 'S':
          cl.action = CommandLine::Action::CreateConfig;
          return cl;
        default:
          break;  // other letters are ignored
      }
      continue;
    }
    if (a.empty()) continue;
    cl.files.push_back(a);
    if (cl.openFileName.empty()) cl.openFileName = a;
  }
  const bool batch = cl.action == CommandLine::Action::List || cl.action == CommandLine::Action::Export ||
                     cl.action == CommandLine::Action::Repair;
  if (batch && cl.files.empty()) cl.action = CommandLine::Action::Missing;
  return cl;
}

void printBanner(std::FILE* out) {
  std::fprintf(out, "\n%s v%u.%u.beta%s  Copyright (c) Corvina developers\n", "Corvina/2", kVersionMajor,
               kVersionMinor, "");
}

void printUsage(std::FILE* out) {
  std::fputs(
      "\n"
      "Usage: corvina [file|directory] [-h] [-q] [-a] [-c<path>] [-s]\n"
      "       corvina --list [--salvage] file...\n"
      "       corvina --export file...\n"
      "       corvina --repair base...\n"
      "       corvina --help\n"
      "       corvina --version\n"
      "   <switch>\n"
      "      h: help\n"
      "      q: no quick view window\n"
      "      a: auto view message\n"
      "      c: config file\n"
      "      s: create config file\n"
      "   <file> may be a directory (the file browser opens there), or a JAM base\n"
      "          named by any of its files (NAME.jhr, .jdt, .jdx, .jlr) or by NAME\n"
      "   --list <file>...  : print the messages of packets, messages, folders, bases\n"
      "   --salvage         : with --list, also the messages behind a file's damage\n"
      "   --export <file>...: write the messages as text to standard output\n"
      "   --repair <base>...: rebuild a JAM base's index and counts; old files: .bak\n"
      "   --help            : print this text\n"
      "   --version         : print the program's version\n",
      out);
}

std::string executableDirectory() {
  std::string target(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return {};
  target.resize(static_cast<size_t>(n));
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) return {};
  return target.substr(0, slash + 1);
}

std::string dataFilePath(const std::string& name, const std::string& exeDir) {
  if (!exeDir.empty() && toolkit::fileExists(exeDir + name)) return exeDir + name;
  std::string installed = CORVINA_DATA_INSTALL_DIR;
  toolkit::STRADDSLASH(installed);
  return installed + name;
}

std::string defaultConfigPath() {
  std::string cwd = toolkit::currentDirectory();
  if (!cwd.empty()) {
    toolkit::STRADDSLASH(cwd);
    if (toolkit::fileExists(cwd + "corvina.cfg")) return cwd + "corvina.cfg";
  }
  return config::userConfigPath();
}

void loadConfiguration(const CommandLine& cl) {
  Program& p = program();
  p.configPath = cl.configGiven ? cl.configPath : defaultConfigPath();
  config::live() = config::defaults();
  // The user's own file is optional: read it only when it is there (a named one always).
  if (!p.configPath.empty() && (cl.configGiven || toolkit::fileExists(p.configPath)))
    (void)config::readConfigFile(p.configPath);
  if (!p.configPath.empty()) (void)config::readSettingsFile(config::settingsPath(p.configPath));
  config::applySettings();
  selection::preselectMessageSort(config::live().messageSortKey);
}

int runMainLoop(const std::string& openFileName) {
  Program& p = program();
  p.openFileName = openFileName;
  p.browseRequested = false;
  p.reopenRequested = false;
  const bool noFile = openFileName.empty();
  int status = 0;

  auto outOfMemory = [&p] {
    p.browseRequested = true;
    fido::state().sourceFile.close();
    clearFileState();
    showError("Not enough memory.");
  };

  while (!p.exitRequested) {
    fido::MessageListState list;  // the list of the file shown now, freed before the next
    const fido::ListScope shown(list);
    ViewChanges changes;  // and its marks of a change
    const ViewScope marks(changes);
    if ((noFile && !p.reopenRequested) || p.browseRequested) {
      clearFileState();
      const int rc = browser::browseDirectory();
      if (rc == toolkit::kNoMemory) {
        outOfMemory();
      } else if (rc != 0) {
        return rc;
      }
    }
    p.browseRequested = false;
    p.reopenRequested = false;

    const ViewOutcome outcome = dispatchFile(p.openFileName);
    status = outcome.status.code();
    if (outcome.status.is(toolkit::kNoMemory)) outOfMemory();
    if (!(p.reopenRequested || noFile || p.browseRequested)) break;
  }
  return status;
}

namespace {

// A command line that asks for nothing the program can do is a usage error: status 2.
std::optional<int> usageError(const CommandLine& cl) {
  using Action = CommandLine::Action;
  if (cl.action == Action::BadSwitch) {
    std::fprintf(stderr, "corvina: unknown switch '%s'\n", cl.modeFile.c_str());
    printUsage(stderr);
    return 2;
  }
  if (cl.action == Action::StandardInput) {
    std::fputs("corvina: '-' (standard input) is not read: name the file ('./-' for a file named '-')\n",
               stderr);
    return 2;
  }
  if (cl.salvage && cl.action != Action::List && cl.action != Action::Missing && cl.action != Action::Usage) {
    std::fputs("corvina: --salvage goes with --list\n", stderr);
    return 2;
  }
  return std::nullopt;
}

int repairFiles(const CommandLine& cl) {
  int status = 0;
  for (const std::string& path : cl.files) status = std::max(status, fido::jam::repairCommand(path, stdout));
  return std::fflush(stdout) == 0 ? status : 1;
}

// --list and --export.
int runFilterMode(const CommandLine& cl) {
  using Action = CommandLine::Action;
  if (cl.action == Action::Missing) {
    std::fprintf(stderr, "corvina: %s needs a file name\n", cl.modeFile.c_str());
    return 2;
  }
  // The list order is the program's: it follows the configured sort. Standard output carries
  // the data, so the file's messages go to standard error (programMain's reporter).
  loadConfiguration(cl);
  if (const std::string unknown = toolkit::initDefaultCharset(); !unknown.empty())
    toolkit::reporter().report(toolkit::Status(), unknownCharsetText(unknown));
  program().quickView = false;  // no screen: the readers need build no preview lines
  // A closed pipe ends the program as it ends other filters; the output is checked to the end.
  ::signal(SIGPIPE, SIG_DFL);
  const int status = cl.action == Action::Export ? app::exportFiles(cl.files, stdout, stderr)
                                                 : listFiles(cl.files, stdout, stderr, cl.salvage);
  return fido::closeOutput(stdout, stderr, status);
}

// The messages of start-up (the configuration's, an unknown charset) are shown once the screen is
// up (printed before it, the screen would hide them at once); printed on standard error when no
// screen comes. While it lives, every problem reported waits in it.
class StartupMessages {
 public:
  // To the reporter in force before it (standard error), when no screen comes.
  void print() const { replay(before_); }
  // In the error box of the screen now up.
  void show() const { replay(screenReporter()); }

 private:
  void replay(toolkit::Reporter& to) const {
    for (const std::string& text : held_.texts()) to.report(toolkit::Status(), text);
  }
  toolkit::Reporter& before_ = toolkit::reporter();
  toolkit::CollectingReporter held_;
  const toolkit::ReportTo holding_{held_};
};

void setUpProgram(const CommandLine& cl) {
  Program& p = program();
  config::commandSetIndex() = 0;
  p.quickView = cl.quickView;
  p.autoViewMessage = cl.autoViewMessage;
  p.exitRequested = false;
  tzset();

  const std::string exeDir = executableDirectory();
  p.helpPath = dataFilePath("corvina.hlp", exeDir);
  p.productListPath = dataFilePath("ftscprod.fe", exeDir);
  p.scratchDir = config::ensurePrivateTempDir();
}

// A named file that cannot be examined is an error the user must see before any screen. A
// directory opens the browser there (and no file is opened). False after the error is printed.
bool examineNamedFile(std::string& openFileName, const StartupMessages& messages) {
  if (openFileName.empty()) return true;
  if (toolkit::isDirectory(openFileName)) {
    if (!browser::enterWalkedDirectory(openFileName)) {
      const int error = errno;
      messages.print();
      std::fprintf(stderr, "corvina: cannot open the directory '%s': %s\n",
                   toolkit::shownPath(openFileName).c_str(), std::strerror(error));
      return false;
    }
    openFileName.clear();
    return true;
  }
  int type = 0;
  if (const int rc = toolkit::FGETFILETYPE(openFileName, type); rc != 0) {
    messages.print();
    std::fprintf(stderr, "corvina: Can't open file '%s': %s\n", toolkit::shownPath(openFileName).c_str(),
                 std::strerror(rc));
    return false;
  }
  return true;
}

// False after the reason is printed.
bool openTerminal(const StartupMessages& messages) {
  installBreakHandler();  // before the terminal is opened, so a signal always gives it back
  std::string why;
  std::unique_ptr<toolkit::Backend> terminal = toolkit::makeTerminalBackend(&why);
  if (!terminal) {
    messages.print();
    std::fprintf(stderr, "corvina: %s (use --list or --export)\n", why.c_str());
    return false;
  }
  toolkit::setBackend(std::move(terminal));
  return true;
}

void showMainScreen(const StartupMessages& messages) {
  // Below 80x24 the panels would overlap: a message waits for a larger terminal (or Alt-X).
  toolkit::setMinimumScreen(80, 24, "Corvina", [] {
    restoreScreen();
    if (toolkit::Backend* b = toolkit::currentBackend()) b->shutdown();
    std::exit(0);
  });
  toolkit::waitForUsableScreen();
  buildScreen();
  useMouse(config::settings().mouse());
  messages.show();
}

int runOnScreen(const CommandLine& cl) {
  setUpProgram(cl);
  std::string openFileName = cl.openFileName;
  {
    const StartupMessages messages;
    loadConfiguration(cl);
    if (const std::string unknown = toolkit::initDefaultCharset(); !unknown.empty())
      toolkit::reporter().report(toolkit::Status(), unknownCharsetText(unknown));
    archive::removeStaleViewDirectories();

    if (!examineNamedFile(openFileName, messages) || !openTerminal(messages)) return 1;
    showMainScreen(messages);
  }
  // While the screen is up, a message printed on the terminal would spoil it: the error box.
  const toolkit::ReportTo onScreen(screenReporter());
  (void)runMainLoop(openFileName);

  restoreScreen();
  if (toolkit::Backend* b = toolkit::currentBackend()) b->shutdown();
  return 0;
}

}  // namespace

int programMain(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const CommandLine cl = parseCommandLine(args);
  installHooks();
  // Until a screen is up, every problem is a line on standard error.
  toolkit::StreamReporter errors(stderr, stdout);
  const toolkit::ReportTo reportTo(errors);
  using Action = CommandLine::Action;

  // The non-interactive modes write data on standard output: no banner there.
  if (const std::optional<int> status = usageError(cl)) return *status;
  if (cl.action == Action::Repair) return repairFiles(cl);
  if (cl.action == Action::List || cl.action == Action::Export || cl.action == Action::Missing)
    return runFilterMode(cl);
  if (cl.action == Action::Version) {
    std::printf(
        "Corvina %s\nCopyright (c) 2026 Corvina developers; free software under the MIT (Expat) licence\n",
        CORVINA_VERSION);
    return 0;
  }

  printBanner(stdout);
  if (cl.action == Action::Usage) {
    printUsage(stdout);
    return 0;
  }
  if (cl.action == Action::CreateConfig) {
    (void)config::createConfigFile();  // its messages say what went wrong; the exit code stays 0
    return 0;
  }
  return runOnScreen(cl);
}

}  // namespace app
