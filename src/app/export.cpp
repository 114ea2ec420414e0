// corvina --export: the messages of a packet, stored message, netmail folder or message base as
// text on standard output, in the order and with the settings in force.
#include "app/export.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "fido/store.h"
#include "fido/listing.h"
#include "fido/readers.h"
#include "frame/program.h"
#include "select/select.h"
#include "toolkit/files.h"
#include "toolkit/reporter.h"
#include "toolkit/room.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "transfer/export.h"

namespace app {

using toolkit::Room;
using transfer::appendExport;
using transfer::appendExportHead;
using transfer::appendExportLines;

int exportFiles(const std::vector<std::string>& paths, std::FILE* out, std::FILE* err) {
  fido::beginOutput();
  int status = fido::kListWhole;
  for (const std::string& path : paths) status = fido::worstStatus(status, exportFile(path, out, err));
  return status;
}

int exportFile(const std::string& path, std::FILE* out, std::FILE* err) {
  toolkit::StreamReporter errors(err, out);
  const toolkit::ReportTo reportTo(errors);
  auto& s = fido::state();
  bool textFailed = false;
  std::size_t written = 0;
  std::string text;
  // The output gathered and written in large pieces: a write per message would cost more in system
  // time than the reading.
  constexpr std::size_t kOutputChunk = 256 * 1024;
  Room bytes;
  bool writeFailed = false;
  const auto put = [&](std::string_view piece) {
    if (!piece.empty() && !fido::writeOutput(out, piece.data(), piece.size())) writeFailed = true;
  };
  const auto flush = [&] {
    put(bytes.view());
    bytes.clear();
  };
  // A packet that shrank behind the reader's back: the text is not what was listed.
  const auto cutShort = [](const fido::MessageEntry& e, std::string_view body) {
    return body.size() < static_cast<std::size_t>(std::max(e.size, 0));
  };
  const auto tellCutShort = [&] {
    if (!textFailed)
      toolkit::reportError("%s", toolkit::Status::readErrorText(fido::shortPath(path)).c_str());
    textFailed = true;
  };
  // Adds one message with its text to the output; false once the output failed.
  const auto write = [&](const fido::MessageEntry& e, std::string_view body) {
    appendExport(bytes, e, body);
    ++written;
    if (bytes.size() >= kOutputChunk) flush();
    return !writeFailed;
  };
  // The export only reads: no file it reads is locked against other programs' writes.
  fido::ListingRead how;
  how.read = {frame::program().quickView, config::live().sortEnabled != 0, fido::SourceAccess::Read};
  if (!selection::listedInFileOrder()) how.sort = [] { selection::sortLoadedMessages(); };
  // In file order a packet's messages are written as they are read: the memory is that of a few
  // batches. They are formatted on worker threads: a text cut short is told afterwards.
  std::atomic<bool> shortText = false;
  // A text too long to hold goes through in pieces of lines.
  const fido::StreamedFormat streamed{
      [](const fido::MessageEntry& e, std::size_t, Room& room) { appendExportHead(room, e); },
      [](const fido::MessageEntry& e, std::string_view lines, Room& room) { appendExportLines(room, e, lines); },
      [&](const fido::MessageEntry& e, std::size_t length, Room& room) {
        if (length < static_cast<std::size_t>(std::max(e.size, 0))) shortText.store(true, std::memory_order_relaxed);
        room += '\n';
      }};
  const fido::MessageFormat format = [&](const fido::MessageEntry& e, std::string_view body, std::size_t,
                                         Room& room) {
    if (cutShort(e, body)) shortText.store(true, std::memory_order_relaxed);
    appendExport(room, e, body);
  };
  const fido::FormattedWrite streamedWrite = [&](std::string_view messages, std::size_t count) {
    put(messages);
    written += count;
  };
  how.format = &format;
  how.write = &streamedWrite;
  how.needsText = true;
  how.streamed = &streamed;
  how.visit = [&](const fido::VisitedMessage& m) {
    if (!m.text(text)) tellCutShort();
    return write(m.entry(), text);
  };
  // Anything that is no other store is read as a packet, which says "is't PKT" when it is none.
  int examined = 0;
  std::shared_ptr<fido::MessageStore> store = fido::storeFor(path, examined);
  if (!store) store = fido::packetStore();
  fido::ListingRun run;
  int rc = store->readListing(s, path, how, run);
  if (shortText) tellCutShort();
  if (rc == toolkit::kNoMemory) toolkit::reportError("Not enough memory.");
  for (auto& e : s.messageList) {
    bool shortened = false;
    if (store->readText(s, *e, text, fido::SourceAccess::Read, shortened) != toolkit::kOk) {
      textFailed = true;
      continue;
    }
    if (shortened) tellCutShort();
    if (!write(*e, text)) break;
  }
  flush();
  const bool partial = run.damaged || (run.skipsOnError && errors.reported() > 0) || textFailed;
  const bool failed =
      rc != toolkit::kOk && (rc != toolkit::kNoMemory || (written == 0 && s.messageList.empty()));
  (void)fido::closeSource();
  if (failed) return fido::outputStatus(out, err, fido::kListFailed);
  return fido::outputStatus(out, err,
                            partial || rc == toolkit::kNoMemory ? fido::kListPartial : fido::kListWhole);
}

}  // namespace app
