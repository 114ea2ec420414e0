// The text export: messages as a UTF-8 text file (LF line ends), and corvina --export.
#include <algorithm>
#include <string>

#include "config/config.h"
#include "fido/errors.h"
#include "fido/listing.h"
#include "fido/readers.h"
#include "frame/program.h"
#include "select/select.h"
#include "toolkit/charset.h"
#include "toolkit/columns.h"
#include "toolkit/files.h"
#include "toolkit/msgtext.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "transfer/commands.h"
#include "transfer/internal.h"

namespace transfer {

using detail::selected;
using detail::shortPath;

namespace {

constexpr std::string_view kLine = "─";  // the separator's and the rule's character
constexpr size_t kWidth = 79;

void appendLine(std::string& out, size_t count) {
  for (size_t i = 0; i < count; ++i) out += kLine;
}

// Reads the text of entry from its source; false after an error (shown).
int readEntryText(fido::MessageEntry& entry, std::string& text) {
  if (const int rc = openMessageText(entry); rc != toolkit::kOk) return rc;
  (void)detail::readText(fido::state().sourceFile, text);
  if (fido::state().sourceKind != fido::kSourcePacket) (void)fido::closeSource();
  return toolkit::kOk;
}

// A header field on one line: each line end in it (CR, CR LF or LF) becomes one blank.
std::string oneLine(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;  // the LF stands for both
    out += c == '\r' || c == '\n' ? ' ' : c;
  }
  return out;
}

}  // namespace

std::string formatExport(const fido::MessageEntry& e, std::string_view text) {
  const auto cs = e.charset;
  // No control character of a message reaches the file (or the terminal it is shown on) raw.
  const auto decode = [cs](std::string_view bytes) {
    return toolkit::withoutControls(toolkit::decodeToUtf8(oneLine(bytes), cs));
  };
  std::string out;
  const std::string area = e.hasArea ? decode(e.area) : std::string("Netmail");
  out += kLine;
  out += ' ';
  out += area;
  out += ' ';
  const size_t used = 3 + toolkit::textColumns(area);
  if (used < kWidth) appendLine(out, kWidth - used);
  out += '\n';
  out += " From : " + toolkit::fitColumns(decode(e.fromName), 36) +
         toolkit::fitColumns(toolkit::FIDOADDR2STR(e.orig), 15) + " " + decode(e.dateTime) + "\n";
  out += " To   : " + toolkit::fitColumns(decode(e.toName), 36) +
         toolkit::fitColumns(toolkit::FIDOADDR2STR(e.dest), 20) + "\n";
  out += " Subj : " + decode(e.subject) + "\n";
  appendLine(out, kWidth);
  out += '\n';
  // A line ends at CR, CR LF or LF, counted once; a line end that ends the text ends its last
  // line (it starts no empty one).
  size_t start = 0;
  while (start < text.size()) {
    // One pass for both ends: find_first_of would search the pair for every byte.
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line[0] == '\x01') {
      out += '@';
      line.remove_prefix(1);
    }
    // Tabs go to the next multiple of 8 columns.
    toolkit::appendWithoutControls(out, toolkit::expandTabs(toolkit::decodeToUtf8(line, cs)));
    out += '\n';
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  out += '\n';
  return out;
}

int exportText(const std::string& targetGiven, int choice) {
  auto& st = fido::state();
  const std::string target = toolkit::resolveLink(targetGiven);
  const bool append = choice == kChoiceAppend;
  // An append, too, is made whole in the scratch file: the old text copied in (in the kernel),
  // the new behind it, then renamed over the target, which is the old file or the new one at every
  // moment. The target stays locked meanwhile.
  toolkit::File old;
  toolkit::File::Identity before;
  if (append) {
    old = toolkit::File::open(target, toolkit::OpenMode::ReadWrite);
    if (!old.isOpen()) {
      fido::reportError("%s", detail::withCause("Can't open file '%s'", targetGiven, errno).c_str());
      return toolkit::kOpenFailed;
    }
    if (!old.lockWrite()) {
      fido::reportError("Can't open file '%s'\nIt is open in another program.",
                        shortPath(targetGiven).c_str());
      return toolkit::kOpenFailed;
    }
    before = old.identity();
  }
  detail::Scratch scratch;
  if (!scratch.create(detail::directoryOf(target), targetGiven,
                      choice == kChoiceOverwrite ? "Can't overwrite file '%s'" : "Can't create file '%s'"))
    return toolkit::kOpenFailed;
  toolkit::File& out = scratch.file();
  bool ok = !append || out.appendFrom(old, 0, before.size);

  int result = toolkit::kOk;
  int count = 0;
  std::string text;
  for (size_t i = 0; ok && i < st.messageList.size(); ++i) {
    fido::MessageEntry& e = *st.messageList[i];
    if (!selected(e)) continue;
    showWriteProgress(count++);
    if ((result = readEntryText(e, text)) != toolkit::kOk) break;
    ok = out.write(formatExport(e, text));
  }
  showWriteProgress(-1);
  if (result != toolkit::kOk) return result;
  if (!ok) {
    scratch.reportWriteError();
    return toolkit::kWriteFault;
  }
  if (!append)
    return scratch.place(target, choice == kChoiceNew ? detail::Place::New : detail::Place::Replace);
  if (const int rc = scratch.finish(); rc != toolkit::kOk) return rc;
  if (!(toolkit::identityOf(target) == before)) {
    fido::reportError("The file '%s' was changed by another program; nothing was written.",
                      shortPath(targetGiven).c_str());
    return toolkit::kWriteFault;
  }
  return detail::placeFile(scratch.release(), target, detail::Place::ReplaceOwn, true);
}

// ---- corvina --export

namespace {

// The readers' and writers' error texts go to err, one line each, while the export runs.
}  // namespace

int exportFiles(const std::vector<std::string>& paths, std::FILE* out, std::FILE* err) {
  fido::beginOutput();
  int status = fido::kListWhole;
  for (const std::string& path : paths) status = fido::worstStatus(status, exportFile(path, out, err));
  return status;
}

int exportFile(const std::string& path, std::FILE* out, std::FILE* err) {
  int errors = 0;
  fido::ErrorStreamGuard guard(err, errors);
  auto& s = fido::state();
  bool textFailed = false;
  std::size_t written = 0;
  std::string text;
  // Writes one message whose text has been read into text; false once the output failed.
  const auto write = [&](const fido::MessageEntry& e) {
    // A packet that shrank behind the reader's back: the text is not what was listed.
    if (s.sourceKind == fido::kSourcePacket && text.size() < static_cast<std::size_t>(std::max(e.size, 0))) {
      if (!textFailed) fido::reportError("Error read file '%s'", fido::shortPath(path).c_str());
      textFailed = true;
    }
    const std::string bytes = formatExport(e, text);
    ++written;
    return fido::writeOutput(out, bytes.data(), bytes.size());
  };
  const bool folder = toolkit::isDirectory(path);
  const fido::ReadOptions options{frame::program().quickView, config::live().sortEnabled != 0};
  int rc = toolkit::kOk;
  if (folder) {
    rc = fido::scanNetmailFolder(path, options);
    // The scan keeps bare names; the export does not run inside the folder.
    std::string dir = path;
    toolkit::STRADDSLASH(dir);
    for (auto& e : s.messageList) e->fileName = dir + e->fileName;
  } else {
    int type = toolkit::kTypeUnknown;
    const int examined = toolkit::FGETFILETYPE(path, type);
    if (examined == 0 && type == toolkit::kTypeStoredMessage) {
      rc = fido::readStoredMessage(path, false);
    } else if (selection::listedInFileOrder()) {
      // In file order each message is written as it is read: the memory is that of one message.
      // Its text is read behind the reader's back, which then goes on where it stood.
      rc = fido::readPacket(path, [&](const fido::MessageEntry& e) {
        const std::int64_t resume = toolkit::FIDOMSGGETSTRTELL();
        toolkit::FIDOMSGGETSTRSEEK(s.sourceFile, e.textOffset, 0);
        (void)detail::readText(s.sourceFile, text);
        toolkit::FIDOMSGGETSTRSEEK(s.sourceFile, resume, 0);
        (void)write(e);  // after a failed write, writeOutput writes nothing more
      });
    } else {
      rc = fido::readPacket(path, options);
      if (rc == toolkit::kOk && !fido::state().messageList.empty()) selection::sortLoadedMessages();
    }
  }
  if (rc == toolkit::kNoMemory) fido::reportError("Not enough memory.");
  for (auto& e : s.messageList) {
    if (readEntryText(*e, text) != toolkit::kOk) {
      textFailed = true;
      continue;
    }
    if (!write(*e)) break;
  }
  const bool partial = s.packetDamaged || (folder && errors > 0) || textFailed;
  const bool failed =
      rc != toolkit::kOk && (rc != toolkit::kNoMemory || (written == 0 && s.messageList.empty()));
  (void)fido::closeSource();
  if (failed) return fido::outputStatus(out, err, fido::kListFailed);
  return fido::outputStatus(out, err,
                            partial || rc == toolkit::kNoMemory ? fido::kListPartial : fido::kListWhole);
}

}  // namespace transfer
