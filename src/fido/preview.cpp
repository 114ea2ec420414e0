// The quick-view lines of one message, read from its text when it is shown: the list keeps none.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "fido/control.h"
#include "fido/readers.h"
#include "fido/store.h"
#include "toolkit/msgtext.h"

namespace fido {

namespace {

// The lines of the text in bytes (from its first byte), as the readers take them. False when the
// bytes end inside the text before the lines are decided (the caller reads more and asks again).
bool collectPreviews(std::string_view bytes, bool complete, toolkit::CharsetId charset, bool withoutSeenBy,
                     std::vector<PreviewLine>& out) {
  std::array<PreviewLine, kMaxPreviewLines> previews;
  LineClassTracker tracker;
  size_t taken = 0;
  bool more = true;
  std::string_view rest = bytes;
  std::string_view line;
  for (int n = 0;; ++n) {
    if (rest.empty() && !complete) return false;
    if (!toolkit::nextTextLine(rest, line, kLineCapacity, more)) break;
    // The bytes end behind this line: in the file the text may go on, or its line end be a CR LF.
    if (rest.empty() && !complete) return false;
    std::uint8_t* slot = nullptr;
    if (taken < kMaxPreviewLines && isPreviewLine(n, line) && !(withoutSeenBy && line.starts_with("SEEN-BY: "))) {
      previews[taken].text.assign(previewText(line, charset));
      slot = &previews[taken].lineClass;
      ++taken;
    }
    // Behind the fifth, the lines only decide a class that waits for them.
    if (slot || tracker.pending()) tracker.add(n, line, more, slot);
    if (!more || (taken == kMaxPreviewLines && !tracker.pending())) break;
  }
  tracker.finish(true);
  out.assign(std::make_move_iterator(previews.begin()),
             std::make_move_iterator(previews.begin() + static_cast<std::ptrdiff_t>(taken)));
  return true;
}

// Reads the text from start in growing pieces until its preview lines are decided.
void previewsFrom(toolkit::File& file, std::int64_t start, toolkit::CharsetId charset, bool withoutSeenBy,
                  std::vector<PreviewLine>& out) {
  const std::int64_t size = file.size();
  if (start < 0 || start > size) return;
  const std::int64_t available = size - start;
  std::string bytes;
  for (std::int64_t want = 4096;; want *= 8) {
    const auto n = static_cast<size_t>(std::min(want, available));
    bytes.resize(n);
    bytes.resize(file.readAt(start, bytes.data(), n));
    const bool complete = bytes.size() < n || static_cast<std::int64_t>(n) == available;
    if (collectPreviews(bytes, complete, charset, withoutSeenBy, out)) return;
  }
}

}  // namespace

std::vector<PreviewLine> previewLines(MessageListState& list, const MessageEntry& entry, bool withoutSeenBy) {
  std::vector<PreviewLine> out;
  if (!list.quickView) return out;
  try {
    const TextPlace place = list.store().textPlace(list, entry);
    if (place.file) {
      if (place.file->isOpen()) previewsFrom(*place.file, place.offset, entry.charset, withoutSeenBy, out);
    } else if (!place.path.empty()) {
      toolkit::File file = toolkit::File::open(place.path, toolkit::OpenMode::Read);
      if (file.isOpen()) previewsFrom(file, place.offset, entry.charset, withoutSeenBy, out);
    }
  } catch (const std::bad_alloc&) {
    out.clear();
  }
  return out;
}

}  // namespace fido
