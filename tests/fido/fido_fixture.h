#pragma once
// A clean message list and the readers' error texts collected in `errors` instead of the error box;
// capture() runs a listing into strings. Includes only fido/, toolkit/ and the test's builders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fido/readers.h"
#include "fido/records.h"
#include "support/packet_builder.h"
#include "toolkit/files.h"
#include "toolkit/reporter.h"

namespace fidotest {

class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() {
    fido::clearMessageState();
    toolkit::resetFileFaults();
  }
  ~ReaderTest() override {
    fido::clearMessageState();
    toolkit::resetFileFaults();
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
  toolkit::CollectingReporter collected{errors};
  const toolkit::ReportTo reportTo{collected};
};

// While it lives, every text reported goes to `to`.
class ReportedTo : public toolkit::Reporter {
 public:
  explicit ReportedTo(std::function<void(std::string_view)> to) : to_(std::move(to)) {}
  void report(const toolkit::Status&, std::string_view text, std::int64_t) override { to_(text); }

 private:
  std::function<void(std::string_view)> to_;
  const toolkit::ReportTo reportTo_{*this};
};

// While it lives, the texts reported are added to `into`, a line each.
class ReportedText : public toolkit::Reporter {
 public:
  explicit ReportedText(std::string& into) : into_(into) {}
  void report(const toolkit::Status&, std::string_view text, std::int64_t) override {
    (into_ += text) += '\n';
  }

 private:
  std::string& into_;
  const toolkit::ReportTo reportTo_{*this};
};

// What a listing printed: its output, its standard error and its status.
struct Listed {
  std::string out, err;
  int rc = -1;
};
// Runs a listing that writes to (out, err) into memory.
inline Listed capture(const std::function<int(std::FILE* out, std::FILE* err)>& listing) {
  char* outText = nullptr;
  char* errText = nullptr;
  size_t outSize = 0, errSize = 0;
  std::FILE* out = open_memstream(&outText, &outSize);
  std::FILE* err = open_memstream(&errText, &errSize);
  Listed listed;
  listed.rc = listing(out, err);
  std::fclose(out);
  std::fclose(err);
  listed.out.assign(outText, outSize);
  listed.err.assign(errText, errSize);
  std::free(outText);
  std::free(errText);
  return listed;
}

}  // namespace fidotest
