#include "fido/listing.h"

#include "fido/store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "fido/jam.h"
#include "fido/readers.h"
#include "fido/records.h"
#include "fido/salvage.h"
#include "fido/store.h"
#include "toolkit/charset.h"
#include "toolkit/fidoaddr.h"
#include "toolkit/files.h"
#include "toolkit/room.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"

namespace fido {

namespace {

// One line of the listing, appended to out through a pointer into room made once for it. Safe
// on several threads at once (the packet's batches are formatted on worker threads).
class ListLine {
 public:
  ListLine(toolkit::Room& out, std::string_view name) : out_(out), name_(name) {}

  // The line without its name and number columns (from the tab behind them on), for a caller
  // that numbers the lines itself.
  void addUnnumbered(const MessageEntry& e) { add(e, -1); }
  // The name column alone, with its tab.
  void addName() {
    at_ = out_.reserveMore(3 * name_.size() + 1);
    char* const start = at_;
    blanked(name_);
    put('\t');
    out_.resize(out_.size() + static_cast<std::size_t>(at_ - start));
  }

  void add(const MessageEntry& e, std::int64_t number) {
    // Room for the longest line the entry can make, made once: the writes below need no test
    // each. A field's byte decodes to at most three, each of which becomes at most three; the
    // numbers, addresses and attributes take less than the constant.
    at_ = out_.reserveMore(9 * (name_.size() + e.fromName.size() + e.toName.size() + e.area.size() +
                                e.subject.size() + e.dateTime.size()) +
                           e.orig.domain.size() + e.dest.domain.size() + 512);
    char* const start = at_;
    if (number >= 0) {
      if (!name_.empty()) {
        blanked(name_);
        put('\t');
      }
      at_ = std::to_chars(at_, at_ + 24, number).ptr;
    }
    put('\t');
    column(e.fromName, e.charset);
    put('\t');
    address(e.orig);
    put('\t');
    column(e.toName, e.charset);
    put('\t');
    address(e.dest);
    put('\t');
    column(e.area, e.charset);
    put('\t');
    column(e.subject, e.charset);
    put('\t');
    column(e.dateTime, e.charset);
    put('\t');
    at_ = std::to_chars(at_, at_ + 24, e.size).ptr;
    put('\t');
    // The labels of the bits set, low to high.
    static constexpr auto kLabels = [] {
      std::array<std::string_view, kAttributeShort.size()> labels{};
      for (size_t bit = 0; bit < labels.size(); ++bit) labels[bit] = kAttributeShort[bit];
      return labels;
    }();
    bool first = true;
    for (unsigned bits = e.attributes & ((1u << kLabels.size()) - 1); bits != 0; bits &= bits - 1) {
      if (!first) put(' ');
      text(kLabels[static_cast<size_t>(std::countr_zero(bits))]);
      first = false;
    }
    if (e.extraAttributes != 0) {
      jam::extraAttributeLabels(e.extraAttributes, labels_);
      if (!labels_.empty()) {
        if (!first) put(' ');
        text(labels_);
      }
    }
    if (e.salvagedAt >= 0) {
      text("\tsalvaged@0x");
      hex(static_cast<std::uint64_t>(e.salvagedAt));
    }
    put('\n');
    out_.resize(out_.size() + static_cast<std::size_t>(at_ - start));
  }

 private:
  // The writers below stay within the room add made for the whole line.
  void put(char c) { *at_++ = c; }

  void text(std::string_view t) {
    std::memcpy(at_, t.data(), t.size());
    at_ += t.size();
  }

  // At least eight upper-case digits, as the error texts show offsets.
  void hex(std::uint64_t n) {
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof digits, n, 16).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    for (std::size_t i = length; i < 8; ++i) put('0');
    for (const char* d = digits; d < end; ++d)
      put(static_cast<char>(std::toupper(static_cast<unsigned char>(*d))));
  }

  // An address part (0..65535) in decimal.
  void part(std::int16_t value) { at_ = toolkit::putDecimal16(at_, static_cast<std::uint16_t>(value)); }

  // The form of toolkit::FIDOADDR2STR ("z:n/f", ".p" when not 0, "@domain").
  void address(const FidoAddress& a) {
    part(a.zone);
    put(':');
    part(a.net);
    put('/');
    part(a.node);
    if (a.point != 0) {
      put('.');
      part(a.point);
    }
    if (!a.domain.empty()) {
      put('@');
      text(a.domain);
    }
  }

  // Decoded text with the characters that would break a tab-separated line made blanks. ASCII is
  // the same in every charset: the decoder is needed only for bytes from 0x80 on.
  void column(std::string_view bytes, toolkit::CharsetId charset) {
    if (toolkit::copyPrintableAscii(at_, bytes)) {
      at_ += bytes.size();  // nothing to decode or blank
      return;
    }
    unsigned char any = 0;  // the bytes or'ed: a loop the compiler can vectorize
    for (const char c : bytes) any |= static_cast<unsigned char>(c);
    if ((any & 0x80) == 0) {
      blanked(bytes);
    } else if (const toolkit::UpperUtf8* table = toolkit::c1FreeTable(charset)) {
      decodedBlanked(bytes, *table);
    } else {
      decoded_.clear();
      toolkit::appendDecoded(decoded_, bytes, charset);
      blanked(decoded_);
    }
  }

  // As blanked(decoded) for a single-byte charset without C1 controls, in one pass: the runs of
  // upper-half bytes go through the table.
  void decodedBlanked(std::string_view bytes, const toolkit::UpperUtf8& table) {
    const char* const p = bytes.data();
    const std::size_t n = bytes.size();
    char* out = at_;
    for (std::size_t i = 0; i < n;) {
      const std::size_t ascii = toolkit::printableAsciiRun(bytes.substr(i));
      std::memcpy(out, p + i, ascii);
      out += ascii;
      if ((i += ascii) == n) break;
      const auto c = static_cast<unsigned char>(p[i]);
      if (c >= 0x80) {
        i += toolkit::putUpperRun(p + i, n - i, table, out);
      } else {
        if (c == '\n' || c == '\r') {
          if (c == '\r' && i + 1 < n && p[i + 1] == '\n') ++i;
          *out++ = ' ';
        } else {
          out = replacement(out);
        }
        ++i;
      }
    }
    at_ = out;
  }

  // As toolkit::fieldText: a line end (CR, CR LF or LF) would break the line, it becomes one
  // blank; every other control (a tab, which would split the columns, C0, DEL, C1) would reach the
  // terminal of whoever reads the listing: it becomes U+FFFD.
  void blanked(std::string_view t) {
    char* out = at_;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto c = static_cast<unsigned char>(t[i]);
      if (c >= 0x20 && c != 0x7F && c != 0xC2) {
        *out++ = static_cast<char>(c);
      } else if (c == '\n' || c == '\r') {
        if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
        *out++ = ' ';
      } else if (c != 0xC2) {
        out = replacement(out);
      } else if (i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(t[i + 1]) <= 0x9F) {
        out = replacement(out);  // U+0080..U+009F, a C1 control
        ++i;
      } else {
        *out++ = static_cast<char>(c);
      }
    }
    at_ = out;
  }

  static char* replacement(char* out) {
    *out++ = '\xEF', *out++ = '\xBF', *out++ = '\xBD';
    return out;
  }

  toolkit::Room& out_;
  std::string_view name_;  // the first column when several files are listed
  char* at_ = nullptr;
  std::string decoded_;  // the line's texts that need the decoder, one at a time
  std::string labels_;   // a base's attribute labels of its own
};

// The listing's output, gathered in a large buffer and written in large pieces: a write or a
// formatted print per line or field would cost more than all the reading.
class Output {
 public:
  Output(std::FILE* out, std::string_view name) : out_(out), name_(name) {}
  // The stored messages of a folder are numbered by their files (2 for 2.msg), as the list shows
  // them, so that a line leads to its file; a packet's messages by their place from 1.
  void numberByFile(bool on) { byFile_ = on; }
  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void add(const MessageEntry& e) {
    ++count_;
    ListLine(buffer_, name_).add(e, byFile_ ? std::int64_t{e.messageNumber} : static_cast<std::int64_t>(count_));
    if (buffer_.size() >= kChunk) flush();
  }
  // Lines made elsewhere (formatted on worker threads), in order.
  void write(std::string_view lines, std::size_t count) {
    flush();
    (void)writeOutput(out_, lines.data(), lines.size());
    count_ += count;
  }

  // Lines made elsewhere without their name and number columns (ListLine::addUnnumbered), in
  // order; ends: where each ends in lines.
  void writeNumbered(std::string_view lines, const std::vector<std::uint32_t>& ends) {
    toolkit::Room name;
    if (!name_.empty()) ListLine(name, name_).addName();
    std::uint32_t from = 0;
    for (const std::uint32_t end : ends) {
      char* at = buffer_.reserveMore(name.size() + 24 + (end - from));
      char* const start = at;
      if (name.size() > 0) std::memcpy(at, name.data(), name.size());
      at += name.size();
      at = std::to_chars(at, at + 24, static_cast<std::int64_t>(++count_)).ptr;
      std::memcpy(at, lines.data() + from, end - from);
      at += end - from;
      buffer_.resize(buffer_.size() + static_cast<std::size_t>(at - start));
      from = end;
      if (buffer_.size() >= kChunk) flush();
    }
  }

  void flush() {
    if (!buffer_.empty()) (void)writeOutput(out_, buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  std::size_t count() const { return count_; }
  std::string_view name() const { return name_; }

 private:
  static constexpr std::size_t kChunk = 1 << 20;

  std::FILE* out_;
  toolkit::Room buffer_;
  std::size_t count_ = 0;
  std::string_view name_;
  bool byFile_ = false;
};

}  // namespace

int worstStatus(int a, int b) {
  auto rank = [](int status) { return status == kListFailed ? 2 : status == kListPartial ? 1 : 0; };
  return rank(b) > rank(a) ? b : a;
}

int listFiles(const std::vector<std::string>& paths, std::FILE* out, std::FILE* err,
              const ListOptions& options) {
  beginOutput();
  int status = kListWhole;
  for (const std::string& path : paths)
    status = worstStatus(status, listFile(path, out, err, paths.size() > 1, options));
  return status;
}

int listFile(const std::string& path, std::FILE* out, std::FILE* err, bool nameColumn,
             const ListOptions& options) {
  toolkit::StreamReporter errors(err, out);
  const toolkit::ReportTo reportTo(errors);
  const std::string shown = nameColumn ? toolkit::shownPath(path) : std::string();
  Output output(out, shown);
  // The list in front: the caller's sort (options.sort) works on it too.
  MessageListState& s = state();
  // Anything that is no other store is read as a packet, which says "is't PKT" when it is none.
  int examined = 0;
  std::shared_ptr<MessageStore> store = storeFor(path, examined);
  if (!store) store = packetStore();
  const PacketSink sink = [&output](const MessageEntry& e, std::optional<std::string_view>) { output.add(e); };
  const std::string_view name = output.name();
  const MessageFormat format = [name](const MessageEntry& e, std::string_view, std::size_t number,
                                      toolkit::Room& out) { ListLine(out, name).add(e, static_cast<std::int64_t>(number)); };
  const FormattedWrite write = [&output](std::string_view lines, std::size_t count) { output.write(lines, count); };
  ListingRead how;
  how.read = options.read;
  how.salvage = options.salvage;
  how.sort = options.sort;
  how.format = &format;
  how.write = &write;
  how.salvaged = &sink;
  how.visit = [&output](const VisitedMessage& m) {
    output.add(m.entry());
    return true;
  };
  // A healthy base's lines are made on worker threads, as a packet's are.
  how.formatUnnumbered = [](const MessageEntry& e, toolkit::Room& out) { ListLine(out, {}).addUnnumbered(e); };
  how.writeNumbered = [&output](std::string_view lines, const std::vector<std::uint32_t>& ends) {
    output.writeNumbered(lines, ends);
  };
  ListingRun run;
  int rc = store->readListing(s, path, how, run);
  output.numberByFile(run.numberedByFile);
  if (rc == toolkit::kNoMemory) reportError("Not enough memory.");
  // In a sorted order the entries and their texts lie anywhere in memory: they are asked for a
  // few entries ahead of their turn.
  const std::vector<MessageEntry*>& list = s.messageList;
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i + kAhead < list.size()) {
      const char* ahead = reinterpret_cast<const char*>(list[i + kAhead]);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
    }
    if (i + kAhead / 2 < list.size()) list[i + kAhead / 2]->dateTime.prefetch();
    output.add(*list[i]);
  }
  output.flush();
  const bool partial = run.damaged || (run.skipsOnError && errors.reported() > 0);
  const bool failed = rc != toolkit::kOk && (rc != toolkit::kNoMemory || output.count() == 0);
  closeSource(s);
  if (failed) return outputStatus(out, err, kListFailed);
  return outputStatus(out, err, partial || rc == toolkit::kNoMemory ? kListPartial : kListWhole);
}

namespace {
// The cause of the first failed write of the output (0 while none failed), and whether it was told.
int outputError = 0;
bool outputReported = false;

int failOutput(std::FILE* err) {
  // A closed pipe ends a filter silently (without SIGPIPE's default action, here).
  if (!outputReported && outputError != EPIPE)
    std::fprintf(err, "corvina: cannot write the output: %s\n", std::strerror(outputError));
  outputReported = true;
  return kListFailed;
}
}  // namespace

void beginOutput() {
  outputError = 0;
  outputReported = false;
}

bool writeOutput(std::FILE* out, const void* data, std::size_t n) {
  if (outputError != 0) return false;  // nothing more behind a gap
  errno = 0;
  if (n > 0 && std::fwrite(data, 1, n, out) != n) {
    outputError = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

int outputStatus(std::FILE* out, std::FILE* err, int status) {
  errno = 0;
  if (outputError == 0 && (std::fflush(out) != 0 || std::ferror(out))) outputError = errno != 0 ? errno : EIO;
  return outputError != 0 ? failOutput(err) : status;
}

int closeOutput(std::FILE* out, std::FILE* err, int status) {
  errno = 0;
  if (std::fclose(out) != 0 && outputError == 0) outputError = errno != 0 ? errno : EIO;
  const int result = outputError != 0 ? failOutput(err) : status;
  beginOutput();
  return result;
}

}  // namespace fido
