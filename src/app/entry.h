#pragma once
// The program: entry, banner, switches, paths, configuration, screen, main loop and the file
// dispatch. The top layer: nothing else includes it.
#include <cstdio>
#include <string>
#include <vector>

#include "frame/program.h"

namespace app {

// Runs the program with the process's arguments; returns the exit status.
int programMain(int argc, char** argv);

// What the command line asks for. Switches start with '-' only: a leading '/' is an absolute path.
struct CommandLine {
  enum class Action {
    Run,            // build the screen and show openFileName (or the browser)
    Usage,          // h, ?: print the usage text, exit 0
    CreateConfig,   // s: write the built-in defaults to ./corvina.cfg, exit 0
    List,           // --list FILE...: print the messages of the files, no screen
    Export,         // --export FILE...: the text export of the files to standard output, no screen
    Repair,         // --repair BASE...: rebuild the index and counts of JAM bases, print what was mended
    Missing,        // --list / --export / --repair without a file name
    BadSwitch,      // an unknown --word (or --list with --export): usage on stderr, status 2
    Version,        // --version: the version and the licence, exit 0
    StandardInput,  // "-": standard input is not read (the readers need a file to seek in), status 2
  };
  Action action = Action::Run;
  std::string openFileName;  // the first argument that is not a switch
  bool configGiven = false;  // switch c was seen (its path may be empty: no file is read)
  std::string configPath;    // the rest of the last c switch
  bool quickView = true;
  bool autoViewMessage = false;
  std::vector<std::string> files;  // every argument that is not a switch, in order
  std::string modeFile;            // the --list / --export / --repair switch given, or the unknown switch
  bool salvage = false;            // --salvage: --list goes on behind a packet's damage
};
// Reads the arguments from argv[1]; a switch that ends the program ends the reading. Switches
// may stand anywhere; "--" ends them.
CommandLine parseCommandLine(const std::vector<std::string>& args);

void printBanner(std::FILE* out);
void printUsage(std::FILE* out);

// The directory of the running executable (from /proc/self/exe), with a trailing '/'; empty
// when it cannot be had.
std::string executableDirectory();
// A data file of the program: beside the executable when it is there, else in the installed
// data directory.
std::string dataFilePath(const std::string& name, const std::string& exeDir);
// corvina.cfg of the current directory when it exists, else the user's configuration file.
std::string defaultConfigPath();
// The built-in defaults, then the configuration file the command line and the paths name.
void loadConfiguration(const CommandLine& cl);

// The main loop: browser and views alternate as the three flags of program() say. Returns the
// status code of the last file shown (or of the browser, when it failed).
int runMainLoop(const std::string& openFileName);

// Opens a file of any kind in its view (packet, stored message, archive, other: the viewer).
// Installed as frame::fileOpener() at start-up, so archive members come back here and views nest.
frame::ViewOutcome dispatchFile(const std::string& path);
// What the layers below call up through, installed at start-up: this dispatcher as
// frame::fileOpener(), the list view's drawing for the
// commands acting on the list, the browser's notice of a changed directory.
void installHooks();

}  // namespace app
