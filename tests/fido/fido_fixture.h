#pragma once
// A clean message list, quick view on, no load-time sorting, and the readers' error texts
// collected in `errors` instead of the error box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "fido/errors.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/program.h"
#include "support/packet_builder.h"
#include "toolkit/files.h"

namespace fidotest {

class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() {
    fido::clearMessageState();
    toolkit::resetFileFaults();
    frame::program().quickView = true;
    savedSort_ = config::live().sortEnabled;
    config::live().sortEnabled = 0;
    fido::setErrorSink([this](const std::string& text) { errors.push_back(text); });
  }
  ~ReaderTest() override {
    fido::setErrorSink(nullptr);
    fido::clearMessageState();
    toolkit::resetFileFaults();
    config::live().sortEnabled = savedSort_;
  }
  fido::MessageListState& s() { return fido::state(); }
  const fido::MessageEntry& msg(size_t i) { return *fido::state().messageList.at(i); }
  // The quick-view lines of an entry as the panel reads them; a folder's bare names are opened in
  // dir, as the program opens them in the current directory.
  std::vector<fido::PreviewLine> previews(const fido::MessageEntry& e) {
    if (e.fileName.empty() || e.fileName.find('/') != std::string::npos) return fido::previewLines(s(), e);
    fido::MessageEntry inDir = e;
    inDir.fileName = dir.path() + "/" + e.fileName;
    return fido::previewLines(s(), inDir);
  }

  testsupport::TempDir dir;
  std::vector<std::string> errors;

 private:
  std::int16_t savedSort_ = 0;
};

}  // namespace fidotest
