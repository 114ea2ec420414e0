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
#include "fido/jam.h"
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
using transfer::readEntryText;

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
  const auto cutShort = [&s](const fido::MessageEntry& e, std::string_view body) {
    return !s.store().filePerMessage() && body.size() < static_cast<std::size_t>(std::max(e.size, 0));
  };
  const auto tellCutShort = [&] {
    if (!textFailed)
      toolkit::reportError("%s", toolkit::Status::readErrorText(fido::shortPath(path)).c_str());
    textFailed = true;
  };
  // Adds one message with its text to the output; false once the output failed.
  const auto write = [&](const fido::MessageEntry& e, std::string_view body) {
    if (cutShort(e, body)) tellCutShort();
    appendExport(bytes, e, body);
    ++written;
    if (bytes.size() >= kOutputChunk) flush();
    return !writeFailed;
  };
  const bool folder = toolkit::isDirectory(path);
  // The export only reads: no file it reads is locked against other programs' writes.
  const fido::ReadOptions options{frame::program().quickView, config::live().sortEnabled != 0,
                                  fido::SourceAccess::Read};
  int rc = toolkit::kOk;
  fido::jam::OpenBase base;
  bool damagedBase = false;
  const bool isBase = !folder && fido::jam::isBase(path);
  if (isBase && selection::listedInFileOrder()) {
    // In the base's order each message is written as it is read, none kept.
    rc = fido::jam::streamBase(
        path,
        [&](const fido::jam::StreamedMessage& m) {
          if (!m.text(text)) tellCutShort();
          return write(m.entry, text);
        },
        damagedBase);
  } else if (isBase) {
    rc = fido::jam::readBase(s, path, base, false, [] { selection::sortLoadedMessages(); });
    damagedBase = base.damaged();
  } else if (folder) {
    rc = fido::scanNetmailFolder(s, path, options);
    // The scan keeps bare names; the export does not run inside the folder.
    std::string dir = path;
    toolkit::STRADDSLASH(dir);
    for (auto& e : s.messageList) e->fileName = dir + e->fileName;
  } else {
    int type = toolkit::kTypeUnknown;
    const int examined = toolkit::FGETFILETYPE(path, type);
    if (examined == 0 && type == toolkit::kTypeStoredMessage) {
      rc = fido::readStoredMessage(s, path, false);
    } else if (selection::listedInFileOrder()) {
      // In file order each message is written as it is read: the memory is that of a few batches.
      // The messages are formatted on worker threads: a text cut short is told afterwards.
      std::atomic<bool> shortText = false;
      // A text too long to hold goes through in pieces of lines.
      const fido::StreamedFormat streamed{
          [](const fido::MessageEntry& e, std::size_t, Room& room) { appendExportHead(room, e); },
          [](const fido::MessageEntry& e, std::string_view lines, Room& room) { appendExportLines(room, e, lines); },
          [&](const fido::MessageEntry& e, std::size_t length, Room& room) {
            if (!s.store().filePerMessage() && length < static_cast<std::size_t>(std::max(e.size, 0)))
              shortText.store(true, std::memory_order_relaxed);
            room += '\n';
          }};
      rc = fido::readPacketFormatted(
          s, path,
          [&](const fido::MessageEntry& e, std::string_view body, std::size_t, Room& room) {
            if (cutShort(e, body)) shortText.store(true, std::memory_order_relaxed);
            appendExport(room, e, body);
          },
          [&](std::string_view messages, std::size_t count) {
            put(messages);
            written += count;
          },
          true, &streamed);
      if (shortText) tellCutShort();
    } else {
      rc = fido::readPacket(s, path, options);
      if (rc == toolkit::kOk && !s.messageList.empty()) selection::sortLoadedMessages();
    }
  }
  if (rc == toolkit::kNoMemory) toolkit::reportError("Not enough memory.");
  for (auto& e : s.messageList) {
    if (isBase) {
      if (!base.text(*e, text)) tellCutShort();
      if (!write(*e, text)) break;
      continue;
    }
    if (readEntryText(*e, text, fido::SourceAccess::Read) != toolkit::kOk) {
      textFailed = true;
      continue;
    }
    if (!write(*e, text)) break;
  }
  flush();
  const bool partial = s.packetDamaged || damagedBase || (folder && errors.reported() > 0) || textFailed;
  const bool failed =
      rc != toolkit::kOk && (rc != toolkit::kNoMemory || (written == 0 && s.messageList.empty()));
  (void)fido::closeSource();
  if (failed) return fido::outputStatus(out, err, fido::kListFailed);
  return fido::outputStatus(out, err,
                            partial || rc == toolkit::kNoMemory ? fido::kListPartial : fido::kListWhole);
}

}  // namespace app
