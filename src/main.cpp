#include "frame/entry.h"

int main(int argc, char** argv) {
  return frame::programMain(argc, argv);
}
