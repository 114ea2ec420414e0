// The directory browser on the memory terminal, in directory trees made by each test.
#include "browser/browser.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "config/config.h"
#include "dialogs/dialogs.h"
#include "fido/records.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "msglist/list.h"
#include "support/packet_builder.h"
#include "toolkit/backend_memory.h"
#include "toolkit/keys.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace {

namespace keys = toolkit::keys;
namespace fs = std::filesystem;
using toolkit::keyForChar;

// A local time as the listing shows it.
std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second, tm.tm_isdst = -1;
  return std::mktime(&tm);
}

toolkit::ListNode fileNode(std::string name, std::int64_t size, std::time_t t = 0) {
  browser::EntryInfo e;
  e.name = name;
  e.size = size;
  e.modified = t;
  return {browser::kFlagFile, browser::formatBrowserLine(e), name};
}
toolkit::ListNode dirNode(std::string name, std::time_t t = 0) {
  browser::EntryInfo e;
  e.name = name;
  e.directory = true;
  e.modified = t;
  return {browser::kFlagDirectory, browser::formatBrowserLine(e), name};
}

TEST(BrowserLine, LayoutOfFilesAndDirectories) {
  const std::time_t t = localTime(2024, 3, 7, 14, 5, 9);
  struct Case {
    browser::EntryInfo entry;
    std::string line;
  } cases[] = {
      {{"demo.pkt", false, 1234, t, false, false, false},
       " demo.pkt                                1234   07-03-24  14:05:09              "},
      {{"mail", true, 4096, t, true, false, true},
       " mail                                <SUB-DIR>  07-03-24  14:05:09  R/O     Hid "},
      {{"a-name-of-exactly-forty-characters-long.x", false, 0, t, false, true, false},
       " a-name-of-exactly-forty-characte           0   07-03-24  14:05:09      Sys     "},
      // A size too long for 11 columns is given in K, never cut.
      {{"big", false, 200000000000LL, t, false, false, false},
       " big                               195312500K   07-03-24  14:05:09              "},
      // Code points count as columns; control characters are not written to the terminal.
      {{"Привет\n.txt", false, 5, t, false, false, false},
       " Привет?.txt                                5   07-03-24  14:05:09              "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browser::formatBrowserLine(c.entry), c.line) << c.entry.name;
    EXPECT_EQ(toolkit::utf8Length(c.line), 80u) << c.entry.name;
  }
  const std::string line = browser::formatBrowserLine(cases[4].entry);
  EXPECT_EQ(browser::lineSizeText(line), "          5");
  EXPECT_EQ(browser::lineDateText(line), "07-03-24  14:05:09");
}

TEST(BrowserSort, KindOrderAndEveryKey) {
  using Compare = int (*)(const toolkit::ListNode&, const toolkit::ListNode&);
  const Compare all[] = {browser::compareByName, browser::compareByExtension, browser::compareByTime,
                         browser::compareBySize};
  const std::time_t early = localTime(1999, 12, 31, 23, 0, 0), late = localTime(2024, 1, 2, 3, 4, 5);
  const auto up = dirNode("..", late), zdir = dirNode("AAA", late), file = fileNode("aaa", 0, early);
  for (Compare c : all) {
    EXPECT_LT(c(up, zdir), 0);    // ".." first among directories
    EXPECT_LT(c(zdir, file), 0);  // directories before files
    EXPECT_GT(c(file, up), 0);
    // A flag of 3 and a marked file sort as their kinds.
    toolkit::ListNode three = zdir, marked = file;
    three.flag = 3, marked.flag = browser::kFlagMarked;
    EXPECT_LT(c(three, marked), 0);
    // README and readme compare equal by name.
    EXPECT_EQ(c(fileNode("README", 7, early), fileNode("readme", 7, early)), 0);
  }
  struct Case {
    Compare compare;
    toolkit::ListNode a, b;  // a sorts first
  } cases[] = {
      {browser::compareByName, fileNode("Alpha", 9), fileNode("beta", 1)},
      {browser::compareByExtension, fileNode("z.ARJ", 1), fileNode("a.pkt", 1)},
      {browser::compareByExtension, fileNode("a.pkt", 1), fileNode("B.PKT", 1)},  // equal: by name
      {browser::compareByExtension, fileNode("noext", 1), fileNode("a.b", 1)},
      {browser::compareByTime, fileNode("z", 1, early), fileNode("a", 1, late)},  // 1999 before 2024
      {browser::compareByTime, fileNode("a", 1, late), fileNode("b", 1, late)},
      {browser::compareBySize, fileNode("z", 99), fileNode("a", 100)},
      {browser::compareBySize, fileNode("Alpha", 100), fileNode("beta", 100)},  // equal: by name
      {browser::compareBySize, fileNode("z", 99999999999LL), fileNode("a", 200000000000LL)},
      {browser::compareBySize, dirNode("a"), dirNode("b")},  // directories by name
  };
  for (const Case& c : cases) {
    EXPECT_LT(c.compare(c.a, c.b), 0) << c.a.data << " / " << c.b.data;
    EXPECT_GT(c.compare(c.b, c.a), 0) << c.b.data << " / " << c.a.data;
  }
}

// The browser on a memory screen, in a directory tree of its own that is the current directory.
class Browser : public ::testing::Test {
 protected:
  toolkit::MemoryBackend* term = nullptr;
  testsupport::TempDir tree;
  std::string root;  // the tree as the system names it
  std::string savedCwd;

  void SetUp() override {
    savedCwd = fs::current_path().string();
    root = fs::canonical(tree.path()).string();
    term = &toolkit::installMemoryBackend(80, 25);
    toolkit::resetScreenForTests();
    toolkit::clearKeyQueue();
    fido::state() = fido::MessageListState{};
    frame::program() = frame::Program{};
    dialogs::headerFlags() = {};
    config::live() = config::defaults();
    frame::buildScreen();
    msglist::listState() = msglist::ListState{};
    browser::resetBrowserForTests();
    // Two directories and three files, made in an order unlike the sorted one.
    mkdir("zeta", 0755);
    file("b.txt", 100);
    mkdir("alpha", 0755);
    file("a.txt", 100);
    file("C.PKT", 7);
    ASSERT_EQ(chdir(root.c_str()), 0);
  }
  void TearDown() override {
    browser::resetBrowserForTests();
    fido::state() = fido::MessageListState{};
    toolkit::clearKeyQueue();
    EXPECT_EQ(chdir(savedCwd.c_str()), 0);
  }

  void mkdir(const std::string& name, mode_t mode) {
    ASSERT_EQ(::mkdir((root + "/" + name).c_str(), mode), 0);
  }
  void file(const std::string& name, std::size_t size) { tree.write(name, std::string(size, 'x')); }

  // Runs the browser on the script; its result.
  int browse() {
    frame::program().openFileName.clear();
    return browser::browseDirectory();
  }
  static std::string row(const std::string& screen, int r) {
    std::size_t start = 0;
    for (int i = 0; i < r; ++i) start = screen.find('\n', start) + 1;
    return screen.substr(start, screen.find('\n', start) - start);
  }
  // The names of the listing rows of a captured screen, up to the first empty row.
  static std::vector<std::string> names(const std::string& screen) {
    std::vector<std::string> out;
    for (int r = 4; r < 21; ++r) {
      const std::string line = row(screen, r);
      if (line.find_first_not_of(' ') == std::string::npos) break;
      std::string name = line.substr(1, 32);
      name.erase(name.find_last_not_of(' ') + 1);
      out.push_back(name);
    }
    return out;
  }
  // The status line (the current entry's full name).
  static std::string status(const std::string& screen) {
    std::string s = row(screen, 22);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  // Names in the order the system delivers them, but ".." first.
  std::vector<std::string> readOrder() {
    std::vector<std::string> out{".."};
    DIR* d = opendir(root.c_str());
    EXPECT_NE(d, nullptr);
    while (const dirent* e = d ? readdir(d) : nullptr)
      if (std::string name = e->d_name; name != "." && name != "..") out.push_back(name);
    if (d) closedir(d);
    return out;
  }
};

TEST_F(Browser, ScreenAndSortedListing) {
  term->capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  const std::string screen = term->captures().at(0);
  EXPECT_NE(row(screen, 1).find(root), std::string::npos) << screen;
  EXPECT_EQ(row(screen, 3), std::string(browser::kColumnHeader) + " ");
  EXPECT_EQ(names(screen), (std::vector<std::string>{"..", "alpha", "zeta", "a.txt", "b.txt", "C.PKT"}));
  EXPECT_NE(row(screen, 5).find("<SUB-DIR>"), std::string::npos);
  EXPECT_EQ(status(screen), "..");
  EXPECT_EQ(row(screen, 24).substr(0, 24), "1Help   2Drive  3View   ");
}

// A name with a line feed, an ESC and a byte that is not UTF-8: the list and the status line
// show it by the same rule, every such character a '?'.
TEST_F(Browser, OddNamesLookTheSameInTheListAndTheStatusLine) {
  file("x\ny\x1b\xff.txt", 1);
  term->keys({keys::End}).capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  const std::string screen = term->captures().at(0);
  EXPECT_EQ(status(screen), "x?y??.txt") << screen;
  EXPECT_EQ(names(screen).back(), "x?y??.txt") << screen;
}

// After a resize the browser is the one a start at the new size shows, at the same entry.
TEST_F(Browser, FollowsAResize) {
  term->keys({keys::Down, keys::Down}).resize(132, 43).capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  const std::string resized = term->captures().at(0);

  browser::resetBrowserForTests();
  term = &toolkit::installMemoryBackend(132, 43);
  toolkit::resetScreenForTests();
  frame::buildScreen();
  term->keys({keys::Down, keys::Down}).capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  EXPECT_EQ(resized, term->captures().at(0));
}

TEST_F(Browser, UnsortedWhenSortingIsOff) {
  // Enough names for the system to deliver ".." anywhere among them: it is the first line all the same.
  for (int i = 0; i < 40; ++i) file("f" + std::to_string(i), 1);
  config::live().sortEnabled = 0;
  term->capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  std::vector<std::string> shown = readOrder();
  shown.resize(17);  // the rows of the list window
  EXPECT_EQ(names(term->captures().at(0)), shown);
}

TEST_F(Browser, SortKeyOfTheConfigurationThenTheDialog) {
  config::live().fileSortKey = 3;  // "Size": equal sizes by name
  term->capture();
  term->key(keyForChar('s')).keys({keys::Down, keys::Down, keys::Down, keys::Down, keys::Enter}).capture();
  term->key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  const auto& c = term->captures();
  EXPECT_EQ(names(c.at(0)), (std::vector<std::string>{"..", "alpha", "zeta", "C.PKT", "a.txt", "b.txt"}));
  EXPECT_EQ(names(c.at(1)), readOrder());  // "Unsorted": the order of the directory read
  EXPECT_EQ(row(c.at(1), 24).substr(0, 8), "1Help   ");
  // The choice stays in force for the rest of the run, also for a new reading.
  config::live().fileSortKey = 0;
  term->capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  EXPECT_EQ(names(c.at(2)), readOrder());
}

TEST_F(Browser, RootHasNoParentEntry) {
  toolkit::List list;
  ASSERT_EQ(browser::readDirectoryEntries("/", list), 0);
  for (const auto& n : list) EXPECT_NE(n.data, "..");
  // Ctrl-\ goes to the root; the listing there starts with a directory that is not "..".
  term->key(keys::CtrlBackslash).capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  const std::string screen = term->captures().at(0);
  EXPECT_EQ(fs::current_path(), fs::path("/"));
  ASSERT_FALSE(names(screen).empty());
  EXPECT_NE(names(screen)[0], "..");
}

TEST_F(Browser, F3PicksFilesOnlyAndThePlaceIsKept) {
  // On "alpha" F3 does nothing; on "b.txt" it picks the file like Enter.
  term->key(keys::Down).key(keys::F3).capture().keys({keys::Down, keys::Down, keys::Down, keys::F3});
  EXPECT_EQ(browse(), 0);
  EXPECT_EQ(status(term->captures().at(0)), "alpha");
  EXPECT_EQ(frame::program().openFileName, root + "/b.txt");
  // Called again after the view: the same listing at the same place.
  file("new.txt", 1);
  term->capture().key(keys::Enter);
  EXPECT_EQ(browse(), 0);
  EXPECT_EQ(status(term->captures().at(1)), "b.txt");
  EXPECT_EQ(names(term->captures().at(1)).size(), 6u);
  EXPECT_EQ(frame::program().openFileName, root + "/b.txt");
}

TEST_F(Browser, CtrlRReadsAgainAndKeepsThePlace) {
  term->keys({keys::End, keys::Up, keys::Enter});  // picks b.txt; the listing is kept
  EXPECT_EQ(browse(), 0);
  file("0new.txt", 1);
  term->capture().key(keys::CtrlR).capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  const auto& c = term->captures();
  EXPECT_EQ(names(c.at(0)).size(), 6u);
  EXPECT_EQ(names(c.at(1)),
            (std::vector<std::string>{"..", "alpha", "zeta", "0new.txt", "a.txt", "b.txt", "C.PKT"}));
  EXPECT_EQ(status(c.at(1)), "a.txt");  // the row the cursor was on
}

TEST_F(Browser, IntoADirectoryAndBackReturnsToIt) {
  mkdir("zeta/inner", 0755);
  term->keys({keys::Down, keys::Down, keys::Enter}).capture();
  term->keys({keys::Down, keys::Enter}).capture();                 // into zeta/inner
  term->keys({keys::Enter}).capture();                             // ".." back to zeta, on "inner"
  term->keys({keys::Home, keys::Enter}).capture().key(keys::Esc);  // back to the tree, on "zeta"
  EXPECT_EQ(browse(), 1);
  const auto& c = term->captures();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(names(c[0]), (std::vector<std::string>{"..", "inner"}));
  EXPECT_EQ(status(c[0]), "..");
  EXPECT_NE(row(c[1], 1).find("zeta/inner"), std::string::npos);
  EXPECT_EQ(status(c[2]), "inner");
  EXPECT_EQ(status(c[3]), "zeta");
}

TEST_F(Browser, ALinkedDirectoryIsLeftTheWayItWasEntered) {
  // zeta holds a link to a directory elsewhere in the tree.
  mkdir("zeta/k1", 0755);
  mkdir("zeta/k2", 0755);
  mkdir("alpha/deep", 0755);
  mkdir("alpha/deep/target", 0755);
  file("alpha/deep/target/t.txt", 1);
  fs::create_directory_symlink(root + "/alpha/deep/target", root + "/zeta/link");
  // Into zeta, to "link" (its last line), into the link, and pick t.txt there.
  term->keys({keys::Down, keys::Down, keys::Enter, keys::End, keys::Enter}).capture();
  term->keys({keys::End, keys::Enter});
  EXPECT_EQ(browse(), 0);
  EXPECT_EQ(frame::program().openFileName, root + "/zeta/link/t.txt");
  // A file written under the target's own name is in the directory shown.
  browser::browserState().rescanDirectory = false;
  browser::markDirectoryChanged(root + "/alpha/deep/target/new.msg");
  EXPECT_TRUE(browser::browserState().rescanDirectory);
  // ".." goes back to zeta with the cursor on "link"; ".." again to the tree, on "zeta".
  term->keys({keys::Home, keys::Enter}).capture();
  term->keys({keys::Home, keys::Enter}).capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  const auto& c = term->captures();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NE(row(c[0], 1).find(root + "/zeta/link "), std::string::npos) << row(c[0], 1);
  EXPECT_EQ(names(c[0]), (std::vector<std::string>{"..", "t.txt"}));
  EXPECT_NE(row(c[1], 1).find(root + "/zeta "), std::string::npos) << row(c[1], 1);
  EXPECT_EQ(names(c[1]), (std::vector<std::string>{"..", "k1", "k2", "link"}));
  EXPECT_EQ(status(c[1]), "link");
  EXPECT_EQ(status(c[2]), "zeta");
}

TEST_F(Browser, StartedInALinkedDirectoryItShowsTheShellsPathOfIt) {
  mkdir("alpha/target", 0755);
  fs::create_directory_symlink(root + "/alpha/target", root + "/zeta/link");
  const std::string physical = root + "/alpha/target", logical = root + "/zeta/link";
  const char* old = std::getenv("PWD");
  const std::string saved = old ? old : "";
  struct Case {
    std::string pwd, shown;
  } cases[] = {
      {logical, logical},
      {root + "/zeta/../zeta/link", physical},  // not a plain path: the system's name
      {"zeta/link", physical},
      {root, physical},  // another directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pwd);
    browser::resetBrowserForTests();
    ASSERT_EQ(chdir(logical.c_str()), 0);
    ::setenv("PWD", c.pwd.c_str(), 1);
    term->capture().key(keys::Esc);
    EXPECT_EQ(browse(), 1);
    EXPECT_EQ(row(term->captures().back(), 1).substr(0, c.shown.size() + 1), c.shown + " ");
  }
  ::setenv("PWD", saved.c_str(), 1);
}

// A directory given on the command line through a link ("corvina lnk", lnk -> decoy/sub): the
// browser shows the link's path and ".." goes back where the user came from, not to decoy.
TEST_F(Browser, ADirectoryLinkOnTheCommandLineKeepsTheWalkedPath) {
  mkdir("decoy", 0755);
  mkdir("decoy/sub", 0755);
  fs::create_directory_symlink(root + "/decoy/sub", root + "/lnk");
  const char* old = std::getenv("PWD");
  const std::string saved = old ? old : "";
  ASSERT_EQ(chdir(root.c_str()), 0);
  ::setenv("PWD", root.c_str(), 1);
  browser::resetBrowserForTests();
  ASSERT_TRUE(browser::enterWalkedDirectory("lnk"));
  // At the start in lnk; Enter on ".." (the first line).
  term->capture().key(keys::Enter).capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  ::setenv("PWD", saved.c_str(), 1);
  const auto& c = term->captures();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(row(c[0], 1).substr(0, root.size() + 5), root + "/lnk ") << row(c[0], 1);
  EXPECT_EQ(row(c[1], 1).substr(0, root.size() + 1), root + " ") << row(c[1], 1);
  EXPECT_FALSE(browser::enterWalkedDirectory("no-such-dir"));
}

TEST_F(Browser, OneDriveReadsAgainFromTheTop) {
  // Right and Left go to the last and the first entry.
  term->key(keys::Right).capture().keys({keys::Left, keys::Right, keys::F2}).capture();
  term->keys({keys::End, keys::AltF1}).capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  const auto& c = term->captures();
  EXPECT_EQ(status(c.at(0)), "C.PKT");
  EXPECT_EQ(status(c.at(1)), "..");
  EXPECT_EQ(status(c.at(2)), "..");
  EXPECT_EQ(row(c.at(2), 24).substr(0, 8), "1Help   ");  // the key bar is back after the drive choice
}

TEST_F(Browser, ARemovedDirectoryGivesWayToTheOneAbove) {
  file("zeta/f.txt", 3);
  term->keys({keys::Down, keys::Down, keys::Enter, keys::Down, keys::Enter});  // picks zeta/f.txt
  EXPECT_EQ(browse(), 0);
  EXPECT_EQ(frame::program().openFileName, root + "/zeta/f.txt");
  fs::remove_all(root + "/zeta");
  term->capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  EXPECT_EQ(fs::current_path().string(), root);
  EXPECT_EQ(names(term->captures().at(0)),
            (std::vector<std::string>{"..", "alpha", "a.txt", "b.txt", "C.PKT"}));
}

TEST_F(Browser, ADirectoryThatCannotBeEnteredStaysWhereItWas) {
  term->keys({keys::End, keys::Enter});
  EXPECT_EQ(browse(), 0);
  fs::remove(root + "/alpha");  // still listed
  term->keys({keys::Home, keys::Down, keys::Enter}).capture().key(keys::Esc).capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  const auto& c = term->captures();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NE(c[0].find("Can't open directory '"), std::string::npos) << c[0];
  EXPECT_EQ(fs::current_path().string(), root);
  EXPECT_EQ(names(c[1]), (std::vector<std::string>{"..", "zeta", "a.txt", "b.txt", "C.PKT"}));
}

TEST_F(Browser, MarksAndLeaving) {
  // Space and Ins toggle the mark of a file and move down; a directory cannot be marked.
  term->keys({keys::Down, keys::Space, keys::Down, keys::Space, keys::Space, keys::Up, keys::Ins});
  term->key(toolkit::altKey('x'));
  EXPECT_EQ(browse(), 1);
  EXPECT_TRUE(frame::program().exitRequested);
  const auto attr = [this](int r) {
    toolkit::WREFRESH();
    return term->cellAt(1, r).attr;
  };
  EXPECT_EQ(attr(5), attr(6));  // alpha as zeta: directories
  EXPECT_NE(attr(7), attr(8));  // a.txt marked, b.txt marked and unmarked again
  EXPECT_EQ(status(term->dumpText()), "C.PKT");
  // F10 leaves as Esc does.
  frame::program().exitRequested = false;
  term->key(keys::F10);
  EXPECT_EQ(browse(), 1);
  EXPECT_FALSE(frame::program().exitRequested);
}

TEST_F(Browser, MarkDirectoryChanged) {
  term->key(keys::Esc);
  EXPECT_EQ(browse(), 1);  // publishes the directory shown
  fs::create_directory_symlink(root, root + "/zeta/up");
  auto& b = browser::browserState();
  struct Case {
    std::string path;
    bool rescan;
  } cases[] = {
      {root + "/0001.msg", true},  // a file written into the directory shown
      {root, true},                // the directory itself
      {root + "/zeta/1.msg", false},
      {"/elsewhere/1.msg", false},
      {"1.msg", true},  // a bare name: the current directory
      {".", true},
      {"zeta", false},
      {root + "/zeta/up/1.msg", true},  // through a link to the directory shown
  };
  for (const Case& c : cases) {
    b.rescanDirectory = false;
    browser::markDirectoryChanged(c.path);
    EXPECT_EQ(b.rescanDirectory, c.rescan) << c.path;
  }
  // A file copied into the shown directory appears on the next showing; one copied elsewhere
  // leaves the listing as it was.
  term->keys({keys::End, keys::Enter});
  EXPECT_EQ(browse(), 0);
  file("0002.msg", 200);
  b.rescanDirectory = false;
  browser::markDirectoryChanged("/elsewhere/0002.msg");
  term->capture().key(keys::Enter);
  EXPECT_EQ(browse(), 0);
  browser::markDirectoryChanged(root + "/0002.msg");
  term->capture().key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  EXPECT_EQ(names(term->captures().at(0)).size(), 6u);
  EXPECT_EQ(names(term->captures().at(1)).size(), 7u);
  EXPECT_EQ(status(term->captures().at(1)), "b.txt");  // the cursor stays on its row
}

TEST_F(Browser, NetmailFolderOpensTheListAndComesBack) {
  mkdir("netmail", 0755);
  tree.write("netmail/1.msg",
             testsupport::StoredMessageBuilder().from("Ivan Petrov", 5020, 1).line("Hi").bytes());
  tree.write("netmail/2.msg", testsupport::StoredMessageBuilder().from("Sysop", 5020, 2).line("Yo").bytes());
  // "netmail" is the second directory; enter it, L opens the list, Esc back to the browser.
  term->keys({keys::Down, keys::Down, keys::Enter, keyForChar('L')}).capture().key(keys::Esc).capture();
  term->key(keys::Esc);
  EXPECT_EQ(browse(), 1);
  const auto& c = term->captures();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_NE(c[0].find("Ivan Petrov"), std::string::npos) << c[0];
  EXPECT_NE(c[0].find("Sysop"), std::string::npos) << c[0];
  EXPECT_EQ(row(c[1], 3), std::string(browser::kColumnHeader) + " ") << c[1];
  EXPECT_EQ(names(c[1]), (std::vector<std::string>{"..", "1.msg", "2.msg"}));
  EXPECT_EQ(fido::state().messageCount(), 0u);
}

}  // namespace

namespace {

TEST(BrowserEntries, AJamBaseIsTheRowOfItsHeaderFile) {
  testsupport::TempDir dir;
  dir.write("area.jhr", std::string("JAM\0", 4) + std::string(1020, '\0'));
  for (const char* other : {"area.jdt", "area.jdx", "area.jlr", "lone.jdt", "notjam.jhr", "notjam.jdx"})
    dir.write(other, "xxxx");
  toolkit::List list;
  ASSERT_EQ(browser::readDirectoryEntries(dir.path(), list), 0);
  std::vector<std::string> shown;
  for (const auto& n : list)
    if (n.data != "..") shown.push_back(n.data);
  std::sort(shown.begin(), shown.end());
  // A .jdt without its base, and the files beside a .jhr that is no base, stay rows of their own.
  EXPECT_EQ(shown, (std::vector<std::string>{"area.jhr", "lone.jdt", "notjam.jdx", "notjam.jhr"}));
}

}  // namespace
