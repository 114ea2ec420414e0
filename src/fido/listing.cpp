#include "fido/listing.h"

#include "fido/errors.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "frame/program.h"
#include "toolkit/charset.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/files.h"

namespace fido {

namespace {

// Decoded text with the characters that would break a tab-separated line made blanks.
std::string column(std::string_view bytes, toolkit::CharsetId charset) {
  std::string text = toolkit::decodeToUtf8(bytes, charset);
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

void printEntry(std::FILE* out, std::size_t number, const MessageEntry& e) {
  std::string labels = attributeShortLabels(e.attributes);
  if (!labels.empty()) labels.pop_back();
  const std::string line = std::to_string(number) + '\t' + column(e.fromName, e.charset) + '\t' +
                           toolkit::FIDOADDR2STR(e.orig) + '\t' + column(e.toName, e.charset) + '\t' +
                           toolkit::FIDOADDR2STR(e.dest) + '\t' + column(e.area, e.charset) + '\t' +
                           column(e.subject, e.charset) + '\t' + column(e.dateTime, e.charset) + '\t' +
                           std::to_string(e.size) + '\t' + labels + '\n';
  std::fwrite(line.data(), 1, line.size(), out);
}

// Installs the sink for the duration of the listing.
class SinkGuard {
 public:
  SinkGuard(std::FILE* err, int& errors) {
    setErrorSink([err, &errors](const std::string& text) {
      std::string line = text;
      for (char& c : line) {
        if (c == '\n') c = ' ';
      }
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), err);
      ++errors;
    });
  }
  ~SinkGuard() { setErrorSink(nullptr); }
  SinkGuard(const SinkGuard&) = delete;
  SinkGuard& operator=(const SinkGuard&) = delete;
};

}  // namespace

int listFile(const std::string& path, std::FILE* out, std::FILE* err) {
  int errors = 0;
  SinkGuard guard(err, errors);
  const bool folder = toolkit::isDirectory(path);
  int rc = frame::kOk;
  if (folder) {
    rc = scanNetmailFolder(path);
  } else {
    int type = toolkit::kTypeUnknown;
    const int examined = toolkit::FGETFILETYPE(path, type);
    if (examined == 0 && type == toolkit::kTypeStoredMessage) {
      rc = readStoredMessage(path);
    } else {
      // Anything else is read as a packet, which says "is't PKT" when it is none.
      rc = readPacket(path);
    }
  }
  if (rc == frame::kNoMemory) reportError("Not enough memory.");
  MessageListState& s = state();
  std::size_t number = 0;
  for (const auto& e : s.messageList) printEntry(out, ++number, *e);
  std::fflush(out);
  const bool partial = s.packetDamaged || (folder && errors > 0);
  const bool failed = rc != frame::kOk && (rc != frame::kNoMemory || s.messageList.empty());
  closeSource();
  if (failed) return kListFailed;
  return partial || rc == frame::kNoMemory ? kListPartial : kListWhole;
}

}  // namespace fido
