// The command line, the paths of the program's files, and the start-up's early exits.
#include "app/entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config/config.h"

namespace {

using app::CommandLine;
using app::parseCommandLine;
using Action = CommandLine::Action;

struct SwitchCase {
  std::vector<std::string> args;
  Action action;
  std::string openFileName;
  bool quickView;
  bool autoView;
  bool configGiven;
  std::string configPath;
};

TEST(FrameCommandLine, SwitchesAndFileNames) {
  const std::vector<SwitchCase> cases = {
      {{"-Q"}, Action::Run, "", false, false, false, ""},
      {{"-q"}, Action::Run, "", false, false, false, ""},
      {{"-quick"}, Action::Run, "", false, false, false, ""},
      {{"/q"}, Action::Run, "/q", true, false, false, ""},  // a '/' starts a path, not a switch
      {{"/home/u/in/0001.pkt"}, Action::Run, "/home/u/in/0001.pkt", true, false, false, ""},
      {{"-a", "x.pkt"}, Action::Run, "x.pkt", true, true, false, ""},
      {{"-A"}, Action::Run, "", true, true, false, ""},
      {{"?"}, Action::Usage, "", true, false, false, ""},
      {{"-h"}, Action::Usage, "", true, false, false, ""},
      {{"-H"}, Action::Usage, "", true, false, false, ""},
      {{"-?"}, Action::Usage, "", true, false, false, ""},
      {{"x.pkt", "-h", "-q"}, Action::Usage, "x.pkt", true, false, false, ""},  // -q not looked at
      {{"-cmy.cfg"}, Action::Run, "", true, false, true, "my.cfg"},
      {{"-Cone.cfg", "-ctwo.cfg"}, Action::Run, "", true, false, true, "two.cfg"},
      {{"-c"}, Action::Run, "", true, false, true, ""},  // given but empty: no file is read
      {{"-c/etc/x.cfg", "-s"}, Action::CreateConfig, "", true, false, true, "/etc/x.cfg"},
      {{"-s", "x.pkt"}, Action::CreateConfig, "", true, false, false, ""},  // the file is not opened
      {{"-S"}, Action::CreateConfig, "", true, false, false, ""},
      {{"a.pkt", "b.pkt"}, Action::Run, "a.pkt", true, false, false, ""},
      {{"-x", "a.pkt"}, Action::Run, "a.pkt", true, false, false, ""},  // other letters ignored
      {{"-q", "-", "a.pkt"}, Action::StandardInput, "", false, false, false, ""},
      {{"--", "-"}, Action::Run, "-", true, false, false, ""},  // a file named "-"
      {{"--list", "a.pkt"}, Action::List, "a.pkt", true, false, false, ""},
      {{"--export", "a.pkt"}, Action::Export, "a.pkt", true, false, false, ""},
      {{"a.pkt", "--list", "-cx.cfg"}, Action::List, "a.pkt", true, false, true, "x.cfg"},
      {{"--list"}, Action::Missing, "", true, false, false, ""},
      {{"--list", "-q"}, Action::Missing, "", false, false, false, ""},
      {{"--lsit", "a.pkt"}, Action::BadSwitch, "", true, false, false, ""},
      {{"a.pkt", "--quiet", "-h"}, Action::BadSwitch, "a.pkt", true, false, false, ""},
      {{"--list", "a.pkt", "--export"}, Action::BadSwitch, "a.pkt", true, false, false, ""},
      {{"--help"}, Action::Usage, "", true, false, false, ""},
      {{"--", "-q", "--list"}, Action::Run, "-q", true, false, false, ""},  // "--" ends the switches
      {{"--version"}, Action::Version, "", true, false, false, ""},
      {{"-q", "x.pkt", "--version", "-a"}, Action::Version, "x.pkt", false, false, false, ""},
      {{"--", "--version"}, Action::Run, "--version", true, false, false, ""},
  };
  for (const SwitchCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const CommandLine cl = parseCommandLine(c.args);
    EXPECT_EQ(cl.action, c.action);
    EXPECT_EQ(cl.openFileName, c.openFileName);
    EXPECT_EQ(cl.quickView, c.quickView);
    EXPECT_EQ(cl.autoViewMessage, c.autoView);
    EXPECT_EQ(cl.configGiven, c.configGiven);
    EXPECT_EQ(cl.configPath, c.configPath);
  }
  // Many files, in the order given, whatever stands between them.
  EXPECT_EQ(parseCommandLine({"--list", "in/a.pkt", "-q", "b.msg", "--", "-c.pkt"}).files,
            (std::vector<std::string>{"in/a.pkt", "b.msg", "-c.pkt"}));
  EXPECT_EQ(parseCommandLine({"--lsit"}).modeFile, "--lsit");
}

TEST(FrameCommandLine, SalvageGoesWithList) {
  const std::vector<std::vector<std::string>> cases = {
      {"--list", "--salvage", "a.pkt"}, {"--list", "a.pkt", "--salvage"}, {"--salvage", "--list", "a.pkt"}};
  for (const auto& args : cases) {
    const CommandLine cl = parseCommandLine(args);
    EXPECT_EQ(cl.action, Action::List);
    EXPECT_EQ(cl.files, std::vector<std::string>{"a.pkt"});
    EXPECT_TRUE(cl.salvage);
  }
  EXPECT_FALSE(parseCommandLine({"--list", "a.pkt"}).salvage);
  EXPECT_EQ(parseCommandLine({"--list", "--salvage"}).action, Action::Missing);
}

TEST(FrameCommandLine, UsageText) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  app::printUsage(out);
  std::fclose(out);
  const std::string text(buffer, size);
  std::free(buffer);
  EXPECT_EQ(text.rfind("\nUsage: corvina [file|directory] [-h] [-q] [-a] [-c<path>] [-s]\n"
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
                       "      s: create config file\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("--list"), std::string::npos);
  EXPECT_NE(text.find("--export"), std::string::npos);
  EXPECT_NE(text.find("--version"), std::string::npos);
}

// The program run with these words, standard output and error captured.
struct ProgramRun {
  int rc;
  std::string out, err;
};
ProgramRun runProgram(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int rc = app::programMain(static_cast<int>(argv.size()), argv.data());
  std::string out = testing::internal::GetCapturedStdout();
  return {rc, std::move(out), testing::internal::GetCapturedStderr()};
}

TEST(FrameCommandLine, VersionAndLicenceWithoutTheBanner) {
  const auto [rc, out, err] = runProgram({"corvina", "-q", "--version", "no-such-file.pkt"});
  EXPECT_EQ(out, "Corvina " CORVINA_VERSION
                 "\nCopyright (c) 2026 Corvina developers; free software under the MIT (Expat) licence\n");
  EXPECT_EQ(rc, 0);
}

class FramePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("corvina-paths-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    saved = std::filesystem::current_path();
  }
  void TearDown() override {
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir, saved;
};

TEST_F(FramePaths, DataFilesBesideTheProgramElseInstalled) {
  std::ofstream(dir / "corvina.hlp") << "x\n";
  const std::string exeDir = dir.string() + "/";
  EXPECT_EQ(app::dataFilePath("corvina.hlp", exeDir), exeDir + "corvina.hlp");
  const std::string installed = app::dataFilePath("ftscprod.fe", exeDir);
  EXPECT_NE(installed, exeDir + "ftscprod.fe");
  EXPECT_EQ(installed.substr(installed.size() - std::string("/corvina/ftscprod.fe").size()),
            "/corvina/ftscprod.fe");
  // The test binary lives in the build tree, where the build copies the help file beside it.
  EXPECT_FALSE(app::executableDirectory().empty());
  EXPECT_EQ(app::executableDirectory().back(), '/');
}

TEST_F(FramePaths, ConfigInTheCurrentDirectoryWins) {
  std::filesystem::current_path(dir);
  EXPECT_EQ(app::defaultConfigPath(), config::userConfigPath());
  std::ofstream(dir / "corvina.cfg") << "x";
  EXPECT_EQ(app::defaultConfigPath(), std::filesystem::current_path().string() + "/corvina.cfg");
}

TEST_F(FramePaths, UnknownLongSwitchIsAnErrorWithTheUsageOnStandardError) {
  const auto [rc, out, err] = runProgram({"corvina", "--lsit", "a.pkt"});
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("corvina: unknown switch '--lsit'\n", 0), 0u) << err;
  EXPECT_NE(err.find("Usage: corvina [file|directory]"), std::string::npos) << err;
}

TEST_F(FramePaths, NamedFileThatCannotBeOpenedEndsWithStatusOne) {
  const std::string missing = "/nonexistent/very/long/directory/name/for/the/test/inbound/0001.pkt";
  const auto [rc, out, err] = runProgram({"corvina", "-c", missing});
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("Corvina/2 v0.25.beta"), std::string::npos) << out;
  EXPECT_EQ(err.rfind("corvina: Can't open file '" + missing + "': ", 0), 0u) << err;
}

// A shell command's exit status and output.
std::pair<int, std::string> runCaptured(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Every error line of the command line starts with "corvina: " and says why; a command line the
// program cannot follow is status 2, a file that cannot be read status 1.
TEST_F(FramePaths, CommandLineErrorsSayWhyWithTheirStatus) {
  const std::string d = dir.string() + "/";
  ASSERT_EQ(::mkfifo((d + "fifo.pkt").c_str(), 0600), 0);
  std::ofstream(d + "locked.pkt") << "x";
  std::filesystem::create_directories(d + "folder");
  std::filesystem::create_directories(d + "locked");
  std::filesystem::create_directories(d + "passable");
  std::filesystem::permissions(d + "locked.pkt", std::filesystem::perms::none);
  std::filesystem::permissions(d + "locked", std::filesystem::perms::none);
  std::filesystem::permissions(d + "passable", std::filesystem::perms::owner_exec);
  std::ofstream(d + "old.cfg") << std::string(786, 'x');
  const bool root = ::geteuid() == 0;  // reads whatever the modes say
  struct Case {
    std::vector<std::string> args;
    const char* charset;  // CORVINA_CHARSET, or none
    int rc;
    std::string err;  // the start of standard error
    bool needsModes = false;
  };
  const std::string cantOpen = "corvina: Can't open file '";
  const std::vector<Case> cases = {
      {{"--list"}, nullptr, 2, "corvina: --list needs a file name\n"},
      {{"--export", "-q"}, nullptr, 2, "corvina: --export needs a file name\n"},
      {{"--repair"}, nullptr, 2, "corvina: --repair needs a file name\n"},
      {{"--list", "-"}, nullptr, 2, "corvina: '-' (standard input) is not read"},
      {{"-"}, nullptr, 2, "corvina: '-' (standard input) is not read"},
      {{"--salvage", d + "folder"}, nullptr, 2, "corvina: --salvage goes with --list\n"},
      {{"-c", "--list", d + "folder"},
       "FOO",
       0,
       "corvina: unknown charset 'FOO' in CORVINA_CHARSET; CP437 is used\n"},
      {{"-c", "--list", d + "missing.pkt"},
       nullptr,
       1,
       cantOpen + d + "missing.pkt': No such file or directory\n"},
      {{"-c", "--export", d + "fifo.pkt"}, nullptr, 1, cantOpen + d + "fifo.pkt': not a regular file\n"},
      {{"-c", "--list", d + "locked.pkt"},
       nullptr,
       1,
       cantOpen + d + "locked.pkt': Permission denied\n",
       true},
      {{"-c", "--list", d + "locked"}, nullptr, 1, cantOpen + d + "locked/': Permission denied\n", true},
      {{"-c", "--export", d + "passable"},
       nullptr,
       1,
       cantOpen + d + "passable/': Permission denied\n",
       true},
      {{"-c" + d + "none.cfg", "--list", d + "folder"},
       nullptr,
       0,
       "corvina: Error open config file " + d + "none.cfg: No such file or directory\n"},
      {{"-c" + d + "old.cfg", "--list", d + "folder"},
       nullptr,
       0,
       "corvina: Error version config file " + d + "old.cfg\n"},
      // Before any screen: the configuration's message, then the file's.
      {{"-c" + d + "none.cfg", d + "missing.pkt"},
       nullptr,
       1,
       "corvina: Error open config file " + d + "none.cfg: No such file or directory\n" + cantOpen + d +
           "missing.pkt': No such file or directory\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    if (c.needsModes && root) continue;
    // The real program: --list and --export close standard output when they end.
    std::string command = "env -u CORVINA_CHARSET ";
    if (c.charset != nullptr) command += std::string("CORVINA_CHARSET=") + c.charset + " ";
    command += "'" CORVINA_BINARY "'";
    for (const std::string& a : c.args) command += " '" + a + "'";
    const auto [rc, err] = runCaptured(command + " 2>&1 >/dev/null </dev/null");
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(err.substr(0, c.err.size()), c.err) << err;
    if (c.charset != nullptr) {
      EXPECT_EQ(err, c.err) << "told once";
    }
  }
  std::filesystem::permissions(d + "locked", std::filesystem::perms::owner_all);
  std::filesystem::permissions(d + "passable", std::filesystem::perms::owner_all);
}

}  // namespace

namespace {

TEST_F(FramePaths, CreateConfigWritesInTheCurrentDirectoryNotAtTheNamedPath) {
  std::filesystem::current_path(dir);
  const std::string named = (dir / "named.cfg").string();
  const auto [rc, out, err] = runProgram({"corvina", "-c" + named, "-s", "x.pkt"});
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "corvina.cfg"));
  EXPECT_FALSE(std::filesystem::exists(named));
  EXPECT_EQ(out.rfind("\nCorvina/2 v0.25.beta", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;  // nothing but the banner
}

}  // namespace
