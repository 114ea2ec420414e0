/*
 * Turns seeded random messages into FidoNet packets and netmail folders, and packs messages built
 * by a caller. The generator takes each choice from a single random stream, so one draw more or
 * less can change all that follows for the same seed. A packet file writes its header on
 * construction and one packed message per add; errors are only noted on the way, and finish has to
 * come last, since it writes the end mark, closes the file and reports whether it all worked. The
 * folder writer draws the same messages but stores them one to a file.
 */
#include "packet_generator.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <type_traits>

namespace packetgen {

namespace {

void appendZeroString(std::string& out, const std::string& s) {
  out.append(s);
  out.push_back('\0');
}

// UTF-8 Russian text to CP866 bytes (ASCII, А..я, Ё, ё); what the generator and demo need.
std::string cp866(const char* utf8) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    // Needs complete two-byte sequences: р is D1 80, which gives (0x11 << 6) | 0 = 0x440 and so
    // byte 0xE0.
    const unsigned cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    p += 2;
    unsigned char b = '?';
    if (cp >= 0x410 && cp <= 0x42F)
      b = static_cast<unsigned char>(0x80 + (cp - 0x410));  // А..Я
    else if (cp >= 0x430 && cp <= 0x43F)
      b = static_cast<unsigned char>(0xA0 + (cp - 0x430));  // а..п
    else if (cp >= 0x440 && cp <= 0x44F)
      b = static_cast<unsigned char>(0xE0 + (cp - 0x440));  // р..я
    else if (cp == 0x401)
      b = 0xF0;
    else if (cp == 0x451)
      b = 0xF1;
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// Appends texts and numbers (numbers in decimal).
void add(std::string&) {}
template <class T, class... Rest>
void add(std::string& out, const T& first, const Rest&... rest) {
  // Numbers need their own branch, since += with an int would append the character of that code.
  // Being compile-time, the branch keeps std::to_string away from strings. A char counts as a
  // number here: 'A' comes out as 65.
  if constexpr (std::is_arithmetic_v<T>)
    out += std::to_string(first);
  else
    out += first;
  add(out, rest...);
}

// Leaves out a point of 0: 2:5020/1234.7 for point 7, but 2:5020/1234 for the node itself.
std::string addressText(const FidoAddress& a, bool withZone = true) {
  std::string s;
  if (withZone) add(s, a.zone, ":");
  add(s, a.net, "/", a.node);
  if (a.point != 0) add(s, ".", a.point);
  return s;
}

// A first name must not contain a blank, because next() cuts the greeting and takes the second
// initial at the first one.
const std::vector<const char*> kFirstNames = {
    "Alex",  "Sergey", "Ivan",  "Dmitry", "Olga",   "Natalia", "John", "Mike", "Peter", "Anna",
    "Boris", "Victor", "Elena", "Paul",   "Andrew", "Maria",   "Oleg", "Igor", "Kurt",  "Jan"};
const std::vector<const char*> kLastNames = {
    "Petrov",  "Ivanov", "Smirnov", "Kuznetsov", "Popov",    "Sokolov", "Lebedev", "Kozlov", "Novikov",
    "Morozov", "Smith",  "Johnson", "Miller",    "Anderson", "Berg",    "Nielsen", "Weber",  "Schulz"};
const std::vector<const char*> kAreas = {"RU.FIDONET", "SU.GENERAL",   "FIDO.SOFT",   "NET5020.LOCAL",
                                         "RU.LINUX",   "MO.TALK",      "SU.HARDW.PC", "R50.SYSOP",
                                         "FIDONEWS",   "NETMAIL.TEST", "RU.OS.CMP",   "SU.BOOKS",
                                         "RU.ANEKDOT", "SU.POL",       "Z2.ADMIN",    "N5020.ARCHIVE"};
const std::vector<const char*> kSubjects = {
    "Packet sizes", "Nodelist update",  "New echo areas",      "Tosser problem", "Weekly stats",
    "Point setup",  "Modem question",   "Archive format",      "Routing table",  "Hello all",
    "Dupes again",  "Echo rules",       "Binkp over IPv6",     "File request",   "Crash mail",
    "Time zones",   "Old BBS software", "Coordinators meeting"};
const std::vector<const char*> kWords = {
    "the",    "packet", "node",  "point",  "mail",    "echo",  "area",   "message", "link",  "hub",
    "tosser", "should", "would", "system", "archive", "today", "answer", "because", "about", "session",
    "route",  "net",    "zone",  "file",   "new",     "old",   "really", "think",   "with",  "without",
    "please", "check",  "setup", "poll",   "uplink",  "dupe",  "bundle", "inbound", "from",  "into"};
// Kept in UTF-8 and converted word by word in appendParagraph, so line lengths count one byte for
// each letter.
const std::vector<const char*> kRussianWords = {
    "привет", "почта", "узел",        "пакет", "эхо",  "сообщение", "пойнт", "сегодня", "система",
    "архив",  "ответ", "конференция", "модем", "линк", "хаб",       "файл",  "зона",    "сеть"};
const std::vector<const char*> kOrigins = {"Not a BBS, just a point", "Night Owl Station",
                                           "The Quiet Node",          "Mail is a state of mind",
                                           "Old Modems Never Die",    "Echo Chamber BBS"};
const std::vector<const char*> kPrograms = {"PktForge 1.2", "NodeTool/LNX 3.1", "EchoMill 0.9.7",
                                            "MailYard/2 2.05"};
const std::vector<const char*> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

fido::PacketHeader makePacketHeader(const FidoAddress& orig, const FidoAddress& dest,
                                    const std::string& password, int year, int month, int day, int hour,
                                    int minute, int second) {
  fido::PacketHeader h;
  h.origNode = static_cast<std::uint16_t>(orig.node);
  h.destNode = static_cast<std::uint16_t>(dest.node);
  h.year = static_cast<std::uint16_t>(year);
  h.month = static_cast<std::uint16_t>(month);
  h.day = static_cast<std::uint16_t>(day);
  h.hour = static_cast<std::uint16_t>(hour);
  h.minute = static_cast<std::uint16_t>(minute);
  h.second = static_cast<std::uint16_t>(second);
  h.packetType = 2;
  h.origNet = static_cast<std::uint16_t>(orig.net);
  h.destNet = static_cast<std::uint16_t>(dest.net);
  h.productCodeLow = 0xFE;
  h.revisionMajor = 0;
  for (size_t i = 0; i < h.password.size() && i < password.size(); ++i)
    h.password[i] = static_cast<std::uint8_t>(password[i]);
  h.qOrigZone = static_cast<std::uint16_t>(orig.zone);
  h.qDestZone = static_cast<std::uint16_t>(dest.zone);
  // The copy holds the same word with its two bytes swapped, 0x0001 against 0x0100, by which
  // readers recognise the extended header; change both together.
  h.capabilityWord = 0x0001;
  h.capabilityWordCopy = 0x0100;
  h.revisionMinor = 25;
  h.origZone = static_cast<std::uint16_t>(orig.zone);
  h.destZone = static_cast<std::uint16_t>(dest.zone);
  h.origPoint = static_cast<std::uint16_t>(orig.point);
  h.destPoint = static_cast<std::uint16_t>(dest.point);
  return h;
}

void appendPackedMessage(std::string& out, const Message& m) {
  fido::PackedMessageHeader h;
  h.messageType = 2;
  h.origNode = static_cast<std::uint16_t>(m.orig.node);
  h.destNode = static_cast<std::uint16_t>(m.dest.node);
  h.origNet = static_cast<std::uint16_t>(m.orig.net);
  h.destNet = static_cast<std::uint16_t>(m.dest.net);
  h.attributes = m.attributes;
  h.cost = 0;
  // Copies at most one byte less than the field, so the last byte is left for the closing NUL.
  std::memcpy(h.dateTime.data(), m.dateTime.data(), std::min(m.dateTime.size(), h.dateTime.size() - 1));
  const auto bytes = fido::encodePackedHeader(h);
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The strings have no length or tag, so only this order tells them apart: recipient, sender,
  // subject, text.
  appendZeroString(out, m.toName);
  appendZeroString(out, m.fromName);
  appendZeroString(out, m.subject);
  appendZeroString(out, m.text);
}

// ---- Generator

std::uint64_t Generator::random() {  // splitmix64: the same stream on every platform
  // The step is odd, so the state passes through all 2^64 values before one repeats, and a seed of
  // 0 works like any other. The lines below only mix the bits of the result.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string Generator::personName() {
  std::string s;
  add(s, pick(kFirstNames), " ", pick(kLastNames));
  return s;
}

std::string Generator::dateText() {
  // The draw gives 95 to 124, and the remainder turns 100 to 124 into 00 to 24: 29 + 95 = 124 is
  // 2024.
  const int year = static_cast<int>(below(30) + 95) % 100;  // 1995 .. 2024
  const char* month = fido::kMonthNames[below(12)];
  // Days end at 28 so that every month has them. The initializers run from left to right, which
  // fixes the order of the draws.
  const int day = static_cast<int>(below(28)) + 1, hour = static_cast<int>(below(24)),
            minute = static_cast<int>(below(60)), second = static_cast<int>(below(60));
  char buf[32];
  if (below(100) == 0)  // the older form with a weekday and no seconds
    std::snprintf(buf, sizeof buf, "%s %2d %s %02d %02d:%02d", pick(kWeekdays), day, month, year, hour,
                  minute);
  else
    std::snprintf(buf, sizeof buf, "%02d %s %02d  %02d:%02d:%02d", day, month, year, hour, minute, second);
  return buf;
}

void Generator::appendParagraph(std::string& text, bool cyrillic) {
  const size_t words = 15 + below(50);
  std::string line;
  for (size_t i = 0; i < words; ++i) {
    const std::string w = cyrillic && below(2) == 0 ? cp866(pick(kRussianWords)) : std::string(pick(kWords));
    // Breaks before the word that would take the line past 72 characters. The full stop comes
    // after this test, so the last line can reach 73.
    if (!line.empty() && line.size() + 1 + w.size() > 72) {
      text += line;
      text += '\r';
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += w;
  }
  line += '.';
  text += line;
  text += "\r\r";
}

void Generator::appendQuote(std::string& text, const std::string& initials) {
  const size_t lines = 1 + below(5);
  for (size_t i = 0; i < lines; ++i) {
    add(text, " ", initials, "> ");
    const size_t words = 4 + below(8);
    for (size_t w = 0; w < words; ++w) {
      if (w) text += ' ';
      text += pick(kWords);
    }
    text += '\r';
  }
  text += '\r';
}

Message Generator::next() {
  Message m;
  const bool netmail = below(10) < 3;
  const bool cyrillic = below(4) == 0;
  // Braces evaluate their items from left to right, so net, node and point are drawn in that
  // order. They also refuse narrowing, hence the casts. About a quarter of the senders are points,
  // numbered 1 to 20.
  m.orig = {2, static_cast<std::int16_t>(5000 + below(100)), static_cast<std::int16_t>(1 + below(999)),
            static_cast<std::int16_t>(below(4) == 0 ? 1 + below(20) : 0), ""};
  m.dest = {2, static_cast<std::int16_t>(5000 + below(100)), static_cast<std::int16_t>(1 + below(999)),
            static_cast<std::int16_t>(netmail && below(4) == 0 ? 1 + below(20) : 0), ""};
  m.fromName = personName();
  m.toName = netmail || below(3) ? personName() : std::string("All");
  m.subject = below(3) == 0 ? std::string("Re: ") + pick(kSubjects) : std::string(pick(kSubjects));
  m.dateTime = dateText();
  m.attributes = netmail ? static_cast<std::uint16_t>(0x0001 | 0x0100 | (below(4) == 0 ? 0x0002 : 0)) : 0;
  char serial[16];
  // The counter keeps the MSGIDs of this generator distinct until it wraps, even where two
  // messages share a sender; random ids could collide.
  std::snprintf(serial, sizeof serial, "%08x", ++serial_);

  std::string& t = m.text;
  // Has to be the very first line: writeGeneratedFolder looks for it at the start of the text.
  if (!netmail) add(t, "AREA:", pick(kAreas), "\r");
  if (netmail) {
    // Destination first, then origin, both with the point set to 0, since points go into FMPT and
    // TOPT.
    add(t, "\x01INTL ", addressText({m.dest.zone, m.dest.net, m.dest.node, 0, ""}), " ",
        addressText({m.orig.zone, m.orig.net, m.orig.node, 0, ""}), "\r");
    if (m.orig.point)
      add(t,
          "\x01"
          "FMPT ",
          m.orig.point, "\r");
    if (m.dest.point) add(t, "\x01TOPT ", m.dest.point, "\r");
  }
  add(t, "\x01MSGID: ", addressText(m.orig), " ", serial, "\r");
  if (m.subject.rfind("Re: ", 0) == 0) {
    char reply[16];
    std::snprintf(reply, sizeof reply, "%08x", static_cast<unsigned>(random()));
    add(t, "\x01REPLY: ", addressText(m.dest), " ", reply, "\r");
  }
  t += std::string("\x01PID: ") + pick(kPrograms) + "\r";
  if (!netmail) t += std::string("\x01TID: ") + pick(kPrograms) + "\r";
  t += cyrillic ? "\x01"
                  "CHRS: CP866 2\r"
                : "\x01"
                  "CHRS: IBMPC 2\r";

  const std::string to = m.toName.substr(0, m.toName.find(' '));
  add(t, "Hello ", to, "!\r\r");
  // Takes the letter after the blank too: Alex Petrov gives AP, All gives A.
  std::string initials;
  initials += m.toName[0];
  const auto blank = m.toName.find(' ');
  if (blank != std::string::npos && blank + 1 < m.toName.size()) initials += m.toName[blank + 1];
  const size_t paragraphs = 1 + below(4);
  for (size_t p = 0; p < paragraphs; ++p) {
    if (below(2) == 0) appendQuote(t, initials);
    appendParagraph(t, cyrillic);
  }
  if (below(8) == 0)
    t += "\x8e\x84\x81 \xe0\xa5\xa4\xad\xae \x82\xe1\xa5!\r";  // 8-bit text without CHRS meaning
  add(t, "Best regards, ", m.fromName, "\r\r");
  t += std::string("--- ") + pick(kPrograms) + "\r";
  if (!netmail) {
    add(t, " * Origin: ", pick(kOrigins), " (", addressText(m.orig), ")\r");
    add(t, "SEEN-BY: ", m.orig.net, "/", m.orig.node);
    const size_t links = 5 + below(30);
    int net = m.orig.net;
    for (size_t i = 0; i < links; ++i) {
      // About one link in six names a new net in full; a bare number belongs to the last net
      // written: in 5012/7 55 5033/9 12, node 55 is in 5012 and 12 in 5033.
      if (below(6) == 0) {
        net = static_cast<int>(5000 + below(100));
        add(t, " ", net, "/", 1 + below(999));
      } else {
        add(t, " ", 1 + below(999));
      }
    }
    add(t, "\r\x01PATH: ", m.orig.net, "/", m.orig.node, " 1\r");
  }
  return m;
}

// ---- PacketFile

PacketFile::PacketFile(const std::string& path, const fido::PacketHeader& header) {
  // A failed open leaves file_ null; put then does nothing and finish returns false.
  file_ = std::fopen(path.c_str(), "wb");
  const auto bytes = fido::encodePacketHeader(header);
  put(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

PacketFile::~PacketFile() {
  // Reached with an open file only if finish was not called; the packet then lacks its end mark.
  if (file_) std::fclose(file_);
}

void PacketFile::put(const std::string& bytes) {
  if (!file_) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
  written_ += bytes.size();
}

void PacketFile::add(const Message& m) {
  buffer_.clear();
  appendPackedMessage(buffer_, m);
  put(buffer_);
}

bool PacketFile::finish() {
  // Two zero bytes stand where the type of a further message would be, which ends a type 2 packet.
  put(std::string(2, '\0'));
  if (!file_) return false;
  // Closing flushes the buffered bytes, so a full disk may show only here. Clearing file_ keeps
  // the destructor from closing twice.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return closed && !failed_;
}

std::uint64_t writeGeneratedPacket(const std::string& path, std::size_t count, std::uint64_t seed) {
  const FidoAddress orig{2, 5020, 1, 0, ""}, dest{2, 5020, 1234, 0, ""};
  PacketFile file(path, makePacketHeader(orig, dest, "BENCH", 2024, 2, 14, 3, 15, 42));
  Generator gen(seed);
  for (std::size_t i = 0; i < count && file.ok(); ++i) file.add(gen.next());
  const std::uint64_t size = file.bytesWritten();
  // 0 means failure and cannot be mistaken for an empty packet, whose header already counts as
  // bytes.
  return file.finish() ? size : 0;
}

bool writeGeneratedFolder(const std::string& dir, std::size_t count, std::uint64_t seed) {
  Generator gen(seed);
  // Files are named from 1.msg on. dir has to exist, as an ofstream creates no directories.
  for (std::size_t i = 1; i <= count; ++i) {
    Message m = gen.next();
    // A netmail folder holds no echomail: drop the area line.
    if (m.text.starts_with("AREA:")) m.text.erase(0, m.text.find('\r') + 1);
    fido::StoredMessageHeader h;
    // Generic, so that one lambda serves fields of different sizes; each copy stops one short of
    // the field's end.
    const auto put = [](auto& field, const std::string& text) {
      std::copy_n(text.begin(), std::min(text.size(), field.size() - 1), field.begin());
    };
    put(h.fromUserName, m.fromName);
    put(h.toUserName, m.toName);
    put(h.subject, m.subject);
    put(h.dateTime, m.dateTime);
    h.origZone = m.orig.zone, h.origNet = m.orig.net, h.origNode = m.orig.node, h.origPoint = m.orig.point;
    h.destZone = m.dest.zone, h.destNet = m.dest.net, h.destNode = m.dest.node, h.destPoint = m.dest.point;
    h.attributes = m.attributes;
    const auto header = fido::encodeStoredHeader(h);
    std::ofstream out(dir + "/" + std::to_string(i) + ".msg", std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(m.text.data(), static_cast<std::streamsize>(m.text.size()));
    out.put('\0');
    // The error state sticks, so a failed open is caught here too; files written before stay in
    // place.
    if (!out) return false;
  }
  return true;
}

}  // namespace packetgen
