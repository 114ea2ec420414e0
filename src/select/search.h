#pragma once
// Finding messages by a typed text: the Search form kept for the run, matching of the header
// fields and the text of each message (decoded with its charset), and the walk over the list.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fido/records.h"
#include "toolkit/bytesearch.h"
#include "toolkit/textmatch.h"

namespace selection {

// What the Search form holds; kept for the run.
struct SearchOptions {
  std::string text;
  std::uint16_t inFrom = 1, inTo = 1, inSubj = 1, inText = 1;
  std::uint16_t caseSensitive = 0;
};
SearchOptions& searchOptions();

// The " Search " form over searchOptions(): 0 when accepted with a text to look for, else non-zero.
int searchDialog();

// The bytes of message texts, read from the open packet in large blocks (sequential messages
// share a read) or from each stored message's file.
class MessageTexts {
 public:
  // The text of e up to its terminating NUL (or the end of the file); false when unreadable.
  bool text(const fido::MessageEntry& e, std::string_view& out);

 private:
  std::string block_;
  std::int64_t base_ = -1;
  bool blockEndsFile_ = false;
};

// One search over the messages: the options as they were when it started.
class MessageSearch {
 public:
  explicit MessageSearch(const SearchOptions& options);
  bool matches(const fido::MessageEntry& e);

 private:
  SearchOptions options_;
  toolkit::ByteSearchCache searches_;
  toolkit::TextPattern fieldPattern_;  // for header fields with control characters
  MessageTexts texts_;
};

// The list position of the first message after from (wrapping once, from itself last) that
// matches the options; -1 when none does or there is nothing to look for.
int findMessage(const SearchOptions& options, int from);

}  // namespace selection
