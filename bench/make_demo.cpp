// corvina_mkdemo FILE: writes the demo packet of the repository (data/demo.pkt), a dozen varied
// messages: echomail and netmail, kludges, SEEN-BY and PATH, a long quoted text, a point sender,
// Cyrillic text in CP866.
#include <cstdio>
#include <string>
#include <vector>

#include "packet_generator.h"

namespace {

using packetgen::FidoAddress;
using packetgen::Message;

// Russian UTF-8 to CP866 (the demo's Cyrillic lines).
std::string cp866(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // ASCII goes through unchanged, and so does a lone last byte, which keeps utf8[i + 1] inside
    // the string.
    if (c < 0x80 || i + 1 >= utf8.size()) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Joins the five low bits of the lead byte with the six of the second, so only two-byte
    // sequences are decoded: П is D0 9F, giving 0x400 | 0x1F = 0x41F and below 0x80 + 0x0F = 0x8F.
    const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
    i += 2;
    // Stays a question mark for a letter outside the ranges below. Small letters need two ranges
    // because CP866 puts its box-drawing characters between п and р.
    unsigned b = '?';
    if (cp >= 0x410 && cp <= 0x42F)
      b = 0x80 + (cp - 0x410);
    else if (cp >= 0x430 && cp <= 0x43F)
      b = 0xA0 + (cp - 0x430);
    else if (cp >= 0x440 && cp <= 0x44F)
      b = 0xE0 + (cp - 0x440);
    else if (cp == 0x401)
      b = 0xF0;
    else if (cp == 0x451)
      b = 0xF1;
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// Ends each line with a CR alone, the last one included; an empty item becomes a blank line.
std::string lines(const std::vector<std::string>& ls) {
  std::string t;
  for (const auto& l : ls) t += l + "\r";
  return t;
}

// The numbers are zone, net, node and point, so this is 2:5020/1234 and kPoint 2:5020/1234.7. The
// message texts spell these addresses out again and have to be changed along with them.
const FidoAddress kHere{2, 5020, 1234, 0, ""};   // the packet's sender, our node
const FidoAddress kPoint{2, 5020, 1234, 7, ""};  // a point of ours
const FidoAddress kBoss{2, 5020, 1, 0, ""};      // the hub
const FidoAddress kFar{2, 4600, 45, 0, ""};
const FidoAddress kOther{1, 261, 38, 0, ""};
const FidoAddress kNet5020{2, 5020, 0, 0, ""};  // echomail goes to the net

// The recipient comes before the sender, as in the packed message; both are strings, so swapped
// arguments would compile unnoticed.
Message msg(const FidoAddress& orig, const FidoAddress& dest, std::uint16_t attributes, const char* date,
            const std::string& to, const std::string& from, const std::string& subject, std::string text) {
  Message m;
  m.orig = orig;
  m.dest = dest;
  m.attributes = attributes;
  m.dateTime = date;
  m.toName = to;
  m.fromName = from;
  m.subject = subject;
  m.text = std::move(text);
  return m;
}

// Returns the messages in the order they get in the packet, which is not the order of their dates.
// Netmail carries kPvt and an INTL line; echomail has no attributes and opens with an AREA line.
std::vector<Message> demoMessages() {
  std::vector<Message> ms;
  constexpr std::uint16_t kPvt = 0x0001, kCrash = 0x0002, kLocal = 0x0100, kKillSent = 0x0080;

  // INTL names the destination first and the origin second. The serial 65e4a1c0 in MSGID is
  // repeated by the REPLY line of the next message, which links the two.
  ms.push_back(msg(
      kBoss, kHere, kPvt | kLocal, "03 Mar 24  09:15:02", "Sysop", "Hub Coordinator", "Welcome to the net",
      lines({"\x01INTL 2:5020/1234 2:5020/1", "\x01MSGID: 2:5020/1 65e4a1c0", "\x01PID: PktForge 1.2",
             "Hello Sysop!", "", "Your node number is now listed in the nodelist. Mail for your",
             "points is routed through your node; echomail comes from this hub.", "",
             "Best regards, the Hub Coordinator", "", "--- PktForge 1.2"})));

  // INTL has no room for points, so the sender's 7 goes into FMPT. The literal is split there
  // because a hex escape takes every hex digit after it, and \x01F would become the single
  // character 0x1F.
  ms.push_back(msg(
      kPoint, kBoss, kPvt | kKillSent | kLocal, "03 Mar 24  10:02:40", "Hub Coordinator", "Pavel Point",
      "Re: Welcome to the net",
      lines({"\x01INTL 2:5020/1 2:5020/1234",
             "\x01"
             "FMPT 7",
             "\x01MSGID: 2:5020/1234.7 65e4ad10", "\x01REPLY: 2:5020/1 65e4a1c0", "\x01PID: MailYard/2 2.05",
             "Hi!", "", "This reply comes from a point: FMPT carries its point number.", "",
             "--- MailYard/2 2.05"})));

  // Both date forms are 19 characters long, though this one has a weekday and no seconds. Only the
  // recipient is a point, so there is a TOPT line and no FMPT.
  ms.push_back(msg(kFar, kPoint, kPvt | kCrash, "Tue  5 Mar 24 22:10", "Pavel Point", "Remote Sysop",
                   "File request",
                   lines({"\x01INTL 2:5020/1234 2:4600/45", "\x01TOPT 7", "\x01MSGID: 2:4600/45 65e79a00",
                          "A netmail to a point (TOPT), dated in the older form with a weekday.", "",
                          "--- EchoMill 0.9.7"})));

  // In SEEN-BY a net holds for the nodes after it until another is given: 5020/1 1234 4600/45
  // means 5020/1, 5020/1234 and 4600/45.
  ms.push_back(msg(kHere, kNet5020, 0, "04 Mar 24  18:30:11", "All", "Sysop", "Rules of this area",
                   lines({"AREA:N5020.LOCAL", "\x01MSGID: 2:5020/1234 65e613a3", "\x01PID: PktForge 1.2",
                          "\x01TID: NodeTool/LNX 3.1", "Hello All!", "", "1. Be polite.",
                          "2. No binaries, no chains of letters.", "3. Quote only what you answer.", "",
                          "--- PktForge 1.2", " * Origin: The Quiet Node (2:5020/1234)",
                          "SEEN-BY: 5020/1 1234 4600/45", "\x01PATH: 5020/1234"})));

  {
    // REPLY repeats the MSGID of the message before. CHRS is split from its escape because C is a
    // hex digit too.
    std::vector<std::string> t = {"AREA:RU.FIDONET",
                                  "\x01MSGID: 2:5020/1234.7 65e62b77",
                                  "\x01REPLY: 2:5020/1234 65e613a3",
                                  "\x01PID: MailYard/2 2.05",
                                  "\x01"
                                  "CHRS: CP866 2",
                                  cp866("Привет, Sysop!"),
                                  ""};
    t.push_back(" S> 1. Be polite.");
    t.push_back(" S> 2. No binaries, no chains of letters.");
    t.push_back("");
    t.push_back(cp866("Правила понятны. Пишу из пойнта, почта идёт через узел."));
    t.push_back(cp866("Кодовая страница этого письма: CP866."));
    t.push_back("");
    t.push_back(cp866("С уважением, Павел"));
    t.push_back("");
    t.push_back("--- MailYard/2 2.05");
    t.push_back(" * Origin: Not a BBS, just a point (2:5020/1234.7)");
    t.push_back("SEEN-BY: 5020/1 1234 4600/45");
    t.push_back("\x01PATH: 5020/1234");
    ms.push_back(msg(kPoint, kNet5020, 0, "04 Mar 24  19:45:00", "Sysop", "Pavel Point",
                     "Re: Rules of this area", lines(t)));
  }

  {
    // A long answer with many quoted lines, to scroll in the viewer.
    std::vector<std::string> t = {"AREA:FIDO.SOFT",
                                  "\x01MSGID: 1:261/38 5f0e77aa",
                                  "\x01REPLY: 2:5020/1234 5f0e0001",
                                  "\x01PID: EchoMill 0.9.7",
                                  "\x01TID: EchoMill 0.9.7",
                                  "Hello Sysop!",
                                  "",
                                  "On 02 Mar 24 you wrote to All:",
                                  ""};
    // With 9 lines before, 24 quoted, 1 blank, 12 of answer and 5 at the end the text has 51
    // lines, about two screens of 25 rows.
    for (int i = 1; i <= 24; ++i)
      t.push_back(" S> Line " + std::to_string(i) +
                  " of the question: how do packets travel from a point to its node, and on?");
    t.push_back("");
    for (int i = 1; i <= 12; ++i)
      t.push_back("Answer paragraph " + std::to_string(i) +
                  ": the point packs its mail, the node tosses it and forwards it to the hub.");
    t.insert(t.end(), {"", "--- EchoMill 0.9.7", " * Origin: Old Modems Never Die (1:261/38)",
                       "SEEN-BY: 261/38 100 5020/1 1234", "\x01PATH: 261/38 100 5020/1"});
    ms.push_back(msg(kOther, kNet5020, 0, "02 Mar 24  23:59:59", "Sysop", "Far Away Sysop",
                     "Re: How packets travel", lines(t)));
  }

  ms.push_back(msg(kFar, kNet5020, 0, "01 Mar 24  08:00:00", "All", "Remote Sysop", "Weekly statistics",
                   lines({"AREA:R50.SYSOP", "\x01MSGID: 2:4600/45 65e18c00", "\x01PID: NodeTool/LNX 3.1",
                          "Messages tossed this week: 1 234", "Packets: 87, bytes: 1 456 022", "",
                          "--- NodeTool/LNX 3.1", " * Origin: Night Owl Station (2:4600/45)",
                          "SEEN-BY: 4600/45 5020/1 1234", "\x01PATH: 4600/45 5020/1"})));

  // The two-digit year 99 has to be read as 1999. Compared as plain text, this date would land
  // after 01 Mar 24 instead of before it.
  ms.push_back(msg(
      kBoss, kNet5020, 0, "28 Feb 99  12:00:00", "All", "Hub Coordinator", "Old archive note",
      lines({"AREA:N5020.ARCHIVE", "\x01MSGID: 2:5020/1 36d92f40", "A note from 1999, found in an archive;",
             "it sorts before the messages of 2024.", "", "--- PktForge 1.2",
             " * Origin: Echo Chamber BBS (2:5020/1)", "SEEN-BY: 5020/1 1234", "\x01PATH: 5020/1"})));

  ms.push_back(
      msg(kHere, kBoss, kPvt | kLocal, "05 Mar 24  07:07:07", "Hub Coordinator", "Sysop", "Link password",
          lines({"\x01INTL 2:5020/1 2:5020/1234", "\x01MSGID: 2:5020/1234 65e6c3f3", "\x01PID: PktForge 1.2",
                 "Please change the session password of our link at your side.", "", "--- PktForge 1.2"})));

  // The subject is converted as well, although it lies outside the text that holds the CHRS line.
  ms.push_back(msg(kFar, kNet5020, 0, "05 Mar 24  11:20:33", "Pavel Point", "Remote Sysop",
                   cp866("Ответ про модемы"),
                   lines({"AREA:SU.HARDW.PC", "\x01MSGID: 2:4600/45 65e6ff35",
                          "\x01"
                          "CHRS: CP866 2",
                          cp866("Привет, Павел!"), "", cp866(" PP> Какой модем лучше для узла?"), "",
                          cp866("Любой с аппаратным управлением потоком."), "", "--- NodeTool/LNX 3.1",
                          " * Origin: Night Owl Station (2:4600/45)", "SEEN-BY: 4600/45 5020/1 1234",
                          "\x01PATH: 4600/45 5020/1"})));

  ms.push_back(
      msg(kHere, kFar, kPvt | kLocal | kCrash, "06 Mar 24  00:00:01", "Remote Sysop", "Sysop",
          "Crash: test message",
          lines({"\x01INTL 2:4600/45 2:5020/1234", "\x01MSGID: 2:5020/1234 65e7b1e1", "\x01PID: PktForge 1.2",
                 "A crash netmail to test the route.", "", "--- PktForge 1.2"})));

  // The point shows in MSGID and Origin; SEEN-BY and PATH list nodes only, so they name 5020/1234.
  ms.push_back(msg(kPoint, kNet5020, 0, "06 Mar 24  13:14:15", "All", "Pavel Point", "Hello from a point",
                   lines({"AREA:N5020.LOCAL", "\x01MSGID: 2:5020/1234.7 65e86c27", "\x01PID: MailYard/2 2.05",
                          "\x01TID: MailYard/2 2.05", "Hello All!", "", "A short greeting from point 7.", "",
                          "--- MailYard/2 2.05", " * Origin: Not a BBS, just a point (2:5020/1234.7)",
                          "SEEN-BY: 5020/1 1234", "\x01PATH: 5020/1234"})));
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvina_mkdemo FILE\n");
    return 1;
  }
  // The hub is the origin and our node the destination. Months count from 0 in a type 2 header, so
  // 2 is March, and 6 March 2024 14:00 falls after the latest message.
  packetgen::PacketFile file(argv[1],
                             packetgen::makePacketHeader(kBoss, kHere, "DEMO", 2024, 2, 6, 14, 0, 0));
  // add reports nothing; a failed open or write is remembered and comes out in finish, which also
  // writes the end mark.
  for (const Message& m : demoMessages()) file.add(m);
  if (!file.finish()) {
    std::fprintf(stderr, "corvina_mkdemo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
