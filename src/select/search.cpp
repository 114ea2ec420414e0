#include "select/search.h"

#include <algorithm>

#include "fido/store.h"
#include "fido/readers.h"
#include "frame/screen.h"
#include "toolkit/charset.h"
#include "toolkit/files.h"
#include "toolkit/form.h"
#include "toolkit/window.h"

namespace selection {

namespace {

// A block read from the packet: large enough that a run over the list in file order reads the
// file in few calls, small enough to cost little memory.
constexpr size_t kBlockSize = 4u << 20;

}  // namespace

SearchOptions& searchOptions() {
  static SearchOptions options;
  return options;
}

int searchDialog() {
  const frame::Screen& scr = frame::screen();
  // The form edits a copy: Esc leaves the last search as it was.
  SearchOptions o = searchOptions();
  frame::paintKeyBar(nullptr);
  const toolkit::Win window = toolkit::WDEFINE(scr.W / 2 - 30, scr.H / 2 - 4, scr.W / 2 + 29, scr.H / 2 + 2, 11,
                                               128, toolkit::kFrameBox, " Search ");
  int result;
  {
    toolkit::FormHandle form = toolkit::WFORMDEFINE(window);
    toolkit::WFORMSTRING(*form, 1, 1, "Text:", &o.text, nullptr, 72, 50, 0, -1, 0);
    toolkit::WFORMCHECK(*form, 1, 3, "From", &o.inFrom, -1, 0);
    toolkit::WFORMCHECK(*form, 12, 3, "To", &o.inTo, -1, 0);
    toolkit::WFORMCHECK(*form, 21, 3, "Subj", &o.inSubj, -1, 0);
    toolkit::WFORMCHECK(*form, 32, 3, "Text", &o.inText, -1, 0);
    toolkit::WFORMCHECK(*form, 1, 4, "Case sensitive", &o.caseSensitive, -1, 0);
    toolkit::WACTIVE(window);
    result = toolkit::WFORMGET(*form);
    toolkit::WDEACTIVE(window);
    toolkit::WFORMRELEASE(form, 0);
  }
  toolkit::WRELEASE(window);
  if (result != 0) return result;
  searchOptions() = o;
  return o.text.empty() ? 1 : 0;
}

bool MessageTexts::text(const fido::MessageEntry& e, std::string_view& out) {
  auto& st = fido::state();
  const fido::TextPlace place = st.store().textPlace(st, e);
  if (!place.file) {
    // A message in a file of its own: the text behind its header.
    if (!toolkit::readWholeFile(place.path, block_)) return false;
    base_ = -1;
    const size_t start = std::min(block_.size(), static_cast<size_t>(std::max<std::int64_t>(place.offset, 0)));
    const size_t nul = block_.find('\0', start);
    out = std::string_view(block_).substr(start, (nul == std::string::npos ? block_.size() : nul) - start);
    return true;
  }
  if (!place.file->isOpen() || place.offset < 0) return false;
  for (;;) {
    if (base_ >= 0 && place.offset >= base_ && place.offset <= base_ + static_cast<std::int64_t>(block_.size())) {
      const auto start = static_cast<size_t>(place.offset - base_);
      const size_t nul = block_.find('\0', start);
      if (nul != std::string::npos || blockEndsFile_) {
        out = std::string_view(block_).substr(start, (nul == std::string::npos ? block_.size() : nul) - start);
        return true;
      }
      if (start == 0) {
        // One text longer than the block: read it whole.
        const size_t had = block_.size();
        block_.resize(had * 2);
        const size_t got = place.file->readAt(base_ + static_cast<std::int64_t>(had), block_.data() + had, had);
        block_.resize(had + got);
        blockEndsFile_ = got < had;
        continue;
      }
    }
    block_.resize(std::max(kBlockSize, block_.size()));
    const size_t want = block_.size();
    const size_t got = place.file->readAt(place.offset, block_.data(), want);
    block_.resize(got);
    base_ = place.offset;
    blockEndsFile_ = got < want;
  }
}

MessageSearch::MessageSearch(const SearchOptions& options)
    : options_(options),
      searches_(options.text, options.caseSensitive != 0),
      fieldPattern_(options.text, options.caseSensitive != 0) {}

bool MessageSearch::matches(const fido::MessageEntry& e) {
  const toolkit::ByteSearch& search = searches_.forCharset(e.charset);
  if (search.empty()) return false;
  // A field as the screen shows it (toolkit::fieldText): with a control character in it, decoded.
  const auto inField = [&](std::string_view bytes) {
    const bool plain = std::none_of(bytes.begin(), bytes.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (plain) return search.contains(bytes);
    return fieldPattern_.findText(toolkit::fieldText(bytes, e.charset)) != toolkit::TextPattern::npos;
  };
  if (options_.inFrom && inField(e.fromName)) return true;
  if (options_.inTo && inField(e.toName)) return true;
  if (options_.inSubj && inField(e.subject)) return true;
  if (options_.inText) {
    std::string_view text;
    if (texts_.text(e, text) && search.contains(text)) return true;
  }
  return false;
}

int findMessage(const SearchOptions& options, int from) {
  const auto& st = fido::state();
  const int count = static_cast<int>(st.messageCount());
  if (count == 0 || options.text.empty()) return -1;
  MessageSearch search(options);
  from = std::clamp(from, 0, count - 1);
  // Starts behind from and comes to from itself last: with 5 messages and from 3 the order is 4,
  // 0, 1, 2, 3.
  for (int step = 1; step <= count; ++step) {
    const int i = (from + step) % count;
    if (search.matches(*st.messageList[static_cast<size_t>(i)])) return i;
  }
  return -1;
}

}  // namespace selection
