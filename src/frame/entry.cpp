/*
 * Prints a banner to standard output and returns 0; the arguments are ignored.
 */
#include "frame/entry.h"

#include <cstdio>

namespace frame {

int programMain(int, char**) {
  std::printf("\nCorvina/2 v0.25.beta\n");
  return 0;
}

}  // namespace frame
