#pragma once
// Program entry: banner, switches, paths, configuration, screen, main loop.

namespace frame {

// Runs the program with the process's arguments; returns the exit status.
int programMain(int argc, char** argv);

}  // namespace frame
