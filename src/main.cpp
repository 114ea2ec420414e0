/*
 * Passes the command line on; what programMain returns becomes the exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) {
  return app::programMain(argc, argv);
}
