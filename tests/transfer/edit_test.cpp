// Editing a message in the user's editor: the editable form, reading it back, and the rewrite.
#include "transfer/edit.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "config/config.h"
#include "fido/jam.h"
#include "fido/jam_write.h"
#include "fido/salvage.h"
#include "msglist/viewer.h"
#include "select/select.h"
#include "toolkit/status.h"
#include "toolkit/strings.h"
#include "transfer_fixture.h"

namespace transfertest {
namespace {

// "Привет, мир" in CP866.
const std::string kCp866Hello = "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0";

PackedMessage cp866Message() {
  PackedMessage m;
  m.from("Ivan Petrov", 5020, 1).to("All", 5020, 2).subj("Test").echo("RU.TEST");
  m.kludge("MSGID: 2:5020/1 12345678").kludge("CHRS: CP866 2");
  m.line(kCp866Hello).line("@home is a text line").line("--- end");
  return m;
}

// The first occurrence of from replaced by to (the test fails when there is none).
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class EditTest : public TransferTest {
 protected:
  // The text of message i of the open packet, as the writers read it.
  std::string textOf(size_t i) {
    EXPECT_EQ(transfer::openMessageText(msg(i)), toolkit::kOk);
    std::string text;
    (void)transfer::detail::readText(s().sourceFile, text);
    return text;
  }
};

TEST_F(EditTest, TheFormShowsHeaderKludgesAndTextInUtf8) {
  loadPacket("a.pkt", packetOf({cp866Message().attr(0x0101)}));
  EXPECT_EQ(transfer::editableText(msg(0), textOf(0)), R"(From: Ivan Petrov
To: All
Subj: Test
Date: 01 Jan 24  12:00:00
Orig: 2:5020/1
Dest: 2:5020/2
Attr: Pvt Loc
# 'Orig:' is the address of the MSGID line: change that line with it.

AREA:RU.TEST
@MSGID: 2:5020/1 12345678
@CHRS: CP866 2
Привет, мир
@@home is a text line
--- end
)");
}

// Read back as it was written, every form gives the message as it is, byte for byte: line ends
// of every kind, bytes that show as U+FFFD, a text without its last CR, an empty text.
TEST_F(EditTest, AnUnchangedFormGivesTheMessageBackByteForByte) {
  const std::vector<std::string> texts = {
      testsupport::textOf({"AREA:X", "\x01MSGID: 2:5020/1 1", "text"}),
      "a\r\nb\r\nc\r\n",
      "a\nb\rc",
      "\x01"
      "CHRS: UTF-8 4\rbroken \xC3 utf-8 \xFF\r",
      "",
      "\r\r\r",
  };
  for (const std::string& text : texts) {
    PackedMessage m;
    m.text = text;
    loadPacket("a.pkt", packetOf({m}));
    const std::string read = textOf(0);
    ASSERT_EQ(read, text);
    transfer::MessageDraft draft;
    const auto check = transfer::parseEditable(transfer::editableText(msg(0), read), msg(0), read, draft);
    EXPECT_TRUE(check.ok()) << check.error;
    EXPECT_TRUE(draft == transfer::draftOf(msg(0), read)) << testing::PrintToString(text);
    EXPECT_EQ(draft.text, text);
    (void)fido::closeSource();
  }
}

struct EditCase {
  const char* name;
  std::string from, to;  // the edit: the first from in the form becomes to
  std::string error;     // a part of the error, or empty when accepted
  std::function<void(const transfer::MessageDraft&, const transfer::EditCheck&)> verify;
};

TEST_F(EditTest, EditsAreWrittenOrRefused) {
  using transfer::EditCheck;
  using transfer::MessageDraft;
  const std::string kludges =
      "AREA:RU.TEST\r\x01MSGID: 2:5020/1 12345678\r\x01"
      "CHRS: CP866 2\r";
  const std::string rest = kCp866Hello + "\r@home is a text line\r--- end\r";
  const std::vector<EditCase> cases = {
      {"subject", "Subj: Test", "Subj: Новая тема", "",
       [](const MessageDraft& d, const EditCheck&) {
         EXPECT_EQ(d.subject, "\x8D\xAE\xA2\xA0\xEF \xE2\xA5\xAC\xA0");
       }},
      {"kludge added", "@CHRS: CP866 2\n", "@CHRS: CP866 2\n@REPLY: 2:5020/7 abcd\n", "",
       [&](const MessageDraft& d, const EditCheck&) {
         EXPECT_EQ(d.text, kludges + "\x01REPLY: 2:5020/7 abcd\r" + rest);
       }},
      {"kludge removed", "@MSGID: 2:5020/1 12345678\n", "", "",
       [&](const MessageDraft& d, const EditCheck&) {
         EXPECT_EQ(d.text,
                   "AREA:RU.TEST\r\x01"
                   "CHRS: CP866 2\r" +
                       rest);
       }},
      {"CP866 text edited in UTF-8", "Привет, мир", "Пока, мир", "",
       [&](const MessageDraft& d, const EditCheck&) {
         EXPECT_EQ(d.text, kludges + "\x8F\xAE\xAA\xA0, \xAC\xA8\xE0\r@home is a text line\r--- end\r");
       }},
      {"a text line that starts with @", "@@home", "@@away", "",
       [&](const MessageDraft& d, const EditCheck&) {
         EXPECT_NE(d.text.find("\r@away is a text line\r"), std::string::npos);
       }},
      {"name too long", "From: Ivan Petrov", "From: " + std::string(40, 'x'), "",
       [](const MessageDraft& d, const EditCheck& c) {
         EXPECT_EQ(d.fromName, std::string(35, 'x'));
         EXPECT_EQ(c.warnings, std::vector<std::string>{"Line 1: 'From:' cut to 35 bytes"});
       }},
      {"attributes", "Attr:", "Attr: pvt K/S", "",
       [](const MessageDraft& d, const EditCheck&) { EXPECT_EQ(d.attributes, 0x0081); }},
      {"net and node", "Dest: 2:5020/2", "Dest: 2:463/68", "",
       [](const MessageDraft& d, const EditCheck&) { EXPECT_EQ(toolkit::FIDOADDR2STR(d.dest), "2:463/68"); }},
      {"a bad address", "Orig: 2:5020/1", "Orig: 2:50x20/1", "Line 5: '2:50x20/1' is no address", nullptr},
      {"a domain", "Orig: 2:5020/1", "Orig: 2:5020/1@fidonet", "Line 5: a domain is written only in a MSGID line", nullptr},
      {"an echomail zone", "Dest: 2:5020/2", "Dest: 3:5020/2", "Line 6: echomail takes this zone and point from the packet header", nullptr},
      {"an echomail sender", "Orig: 2:5020/1", "Orig: 2:5020/99", "Line 5: 'Orig:' is the address of the MSGID line: change line 11", nullptr},
      {"a character CP866 cannot hold", "Привет, мир", "Привет, €", "Line 13: '€' (U+20AC) is not in CP866",
       nullptr},
      {"an unknown attribute", "Attr:", "Attr: Pvt Xyz", "Line 7: unknown attribute 'Xyz'", nullptr},
      {"an unknown field", "Date:", "Data:", "Line 4: unknown field 'Data'", nullptr},
      {"a missing field", "Orig: 2:5020/1\n", "", "The 'Orig:' line is missing", nullptr},
      {"broken UTF-8", "Привет", "\xD0", "Line 13: not UTF-8 text", nullptr},
      // A NUL would end the packed text (or a field) there: the rest of the packet unreadable.
      {"a NUL in the text", "Привет", std::string("При\0вет", 13), "Line 13: a NUL byte", nullptr},
      {"a NUL in a field", "Subj: Test", std::string("Subj: Te\0st", 11), "Line 3: a NUL byte", nullptr},
  };
  loadPacket("a.pkt", packetOf({cp866Message()}));
  const std::string text = textOf(0);
  ASSERT_EQ(text, kludges + rest);
  const std::string form = transfer::editableText(msg(0), text);
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    MessageDraft draft;
    const EditCheck check = transfer::parseEditable(replaced(form, c.from, c.to), msg(0), text, draft);
    if (!c.error.empty()) {
      EXPECT_NE(check.error.find(c.error), std::string::npos) << check.error;
      continue;
    }
    EXPECT_TRUE(check.ok()) << check.error;
    if (c.verify) c.verify(draft, check);
  }
}

// What an edit writes, in bytes: the message before, the lines of its form replaced, and the
// text and header fields after (or the refusal). Each case is a message of its own.
struct ByteCase {
  const char* name;
  PackedMessage message;
  std::vector<std::pair<std::string, std::string>> edits;  // each first occurrence replaced
  std::string error;                                       // a part of it; empty: accepted
  std::string text;                                        // the text written
  std::function<void(const transfer::MessageDraft&)> fields;
};

PackedMessage netmail() {
  PackedMessage m;
  m.from("Ivan", 100, 1).to("Petr", 100, 2).attr(1);
  m.kludge("INTL 2:100/2 2:100/1").kludge("FMPT 3").line("hello");
  return m;
}

TEST_F(EditTest, EditsInBytes) {
  using Draft = transfer::MessageDraft;
  PackedMessage cp866 = cp866Message();
  cp866.from("\x88\xA2\xA0\xAD", 5020, 1).subj("\x92\xA5\xE1\xE2");  // "Иван", "Тест"
  PackedMessage utf8;
  utf8.from("Иван", 5020, 1).subj("Тест").echo("RU.TEST").kludge("CHRS: UTF-8 4");
  utf8.line("Привет").line("price 5€");
  PackedMessage unknownChrs = utf8;
  PackedMessage bytes;
  bytes.echo("X").kludge("CHRS: UTF-8 4").line("a \xFF b").line("C:\\DOS");
  PackedMessage cp1252;
  cp1252.echo("X").kludge("CHRS: CP1252 2").line("x\x81y");
  PackedMessage controls;
  controls.echo("X").line("one").line(std::string("tab\there"));
  PackedMessage fmptFirst = netmail();
  fmptFirst.text = "\x01" "FMPT 3\r\x01INTL 2:100/2 2:100/1\rhello\r";
  PackedMessage twoIntl = netmail();
  twoIntl.text = "\x01INTL 2:100/2 2:100/1\r\x01INTL 3:100/2 2:100/1\rhello\r";
  const std::string cp866Kludges = "AREA:RU.TEST\r\x01MSGID: 2:5020/1 12345678\r\x01";
  const std::vector<ByteCase> cases = {
      // A changed CHRS line writes every field and line in the new charset.
      {"CP866 to UTF-8", cp866, {{"@CHRS: CP866 2", "@CHRS: UTF-8 4"}}, "",
       cp866Kludges + "CHRS: UTF-8 4\rПривет, мир\r@home is a text line\r--- end\r",
       [](const Draft& d) {
         EXPECT_EQ(d.fromName, "Иван");
         EXPECT_EQ(d.subject, "Тест");
       }},
      {"UTF-8 to CP866", utf8, {{"@CHRS: UTF-8 4", "@CHRS: CP866 2"}, {"price 5€", "price 5 euro"}}, "",
       "AREA:RU.TEST\r\x01"
       "CHRS: CP866 2\r\x8F\xE0\xA8\xA2\xA5\xE2\rprice 5 euro\r",
       [](const Draft& d) { EXPECT_EQ(d.subject, "\x92\xA5\xE1\xE2"); }},
      {"UTF-8 to CP866, a euro left", utf8, {{"@CHRS: UTF-8 4", "@CHRS: CP866 2"}},
       "Line 12: '€' (U+20AC) is not in CP866", "", nullptr},
      {"a charset unknown", unknownChrs, {{"@CHRS: UTF-8 4", "@CHRS: KLINGON 2"}},
       "Line 10: no charset 'KLINGON' is known", "", nullptr},
      // Netmail: INTL, FMPT and TOPT say what Orig: and Dest: say.
      {"netmail sender", netmail(), {{"Orig: 2:100/1.3", "Orig: 2:101/7.3"}}, "",
       "\x01INTL 2:100/2 2:101/7\r\x01"
       "FMPT 3\rhello\r",
       [](const Draft& d) { EXPECT_EQ(toolkit::FIDOADDR2STR(d.orig), "2:101/7.3"); }},
      {"netmail points and zone", netmail(), {{"Orig: 2:100/1.3", "Orig: 2:100/1"}, {"Dest: 2:100/2", "Dest: 3:200/5.4"}},
       "", "\x01INTL 3:200/5 2:100/1\r\x01TOPT 4\rhello\r",
       [](const Draft& d) {
         EXPECT_EQ(d.dest.net, 200);
         EXPECT_EQ(d.dest.node, 5);
       }},
      {"netmail, FMPT before INTL", fmptFirst, {{"Orig: 2:100/1.3", "Orig: 2:100/1"}, {"Dest: 2:100/2", "Dest: 2:100/2.4"}},
       "", "\x01INTL 2:100/2 2:100/1\r\x01TOPT 4\rhello\r", nullptr},
      {"netmail, a second INTL", twoIntl, {{"Dest: 3:100/2", "Dest: 4:100/2"}}, "Line 6: other control lines give another address",
       "", nullptr},
      {"netmail zone 0", netmail(), {{"Orig: 2:100/1.3", "Orig: 0:100/1.3"}}, "Line 5: zone 0 is no zone", "", nullptr},
      // Control characters typed as they are; undecodable bytes and backslashes come back.
      {"a raw SOH", controls, {{"one", "\x01INTL 9:9/9 9:9/9"}}, "Line 10: a control character (0x01)", "", nullptr},
      {"a raw CR", controls, {{"one", "o\rne"}}, "Line 10: a control character (0x0D)", "", nullptr},
      {"an escaped CR", controls, {{"one", "o\\x0Dne"}}, "Line 10: '\\x0D' cannot stand there", "", nullptr},
      {"a TAB kept, an escape taken", controls, {{"one", "o\\x1Bne\t1"}}, "", "AREA:X\ro\x1Bne\t1\rtab\there\r",
       nullptr},
      {"an undecodable UTF-8 byte", bytes, {{"a \\xFF b", "a \\xFF c"}, {"C:\\\\DOS", "C:\\\\DOS\\\\X"}}, "",
       "AREA:X\r\x01"
       "CHRS: UTF-8 4\ra \xFF c\rC:\\DOS\\X\r",
       nullptr},
      {"an undecodable CP1252 byte", cp1252, {{"x\\x81y", "x\\x81z"}}, "",
       "AREA:X\r\x01"
       "CHRS: CP1252 2\rx\x81z\r",
       nullptr},
      {"a date", controls, {{"Date: 01 Jan 24  12:00:00", "Date: 29 Feb 24  23:59:59"}}, "", "AREA:X\rone\rtab\there\r",
       [](const Draft& d) { EXPECT_EQ(d.dateTime, "29 Feb 24  23:59:59"); }},
      {"no date", controls, {{"Date: 01 Jan 24  12:00:00", "Date: 99 Xyz 1999  99:99:99 toolong"}},
       "Line 4: '99 Xyz 1999  99:99:99 toolong' is no date 'DD Mon YY  HH:MM:SS'", "", nullptr},
  };
  for (const ByteCase& c : cases) {
    SCOPED_TRACE(c.name);
    loadPacket("a.pkt", packetOf({c.message}));
    const std::string text = textOf(0);
    std::string form = transfer::editableText(msg(0), text);
    for (const auto& [from, to] : c.edits) form = replaced(form, from, to);
    transfer::MessageDraft draft;
    const transfer::EditCheck check = transfer::parseEditable(form, msg(0), text, draft);
    if (!c.error.empty()) {
      EXPECT_NE(check.error.find(c.error), std::string::npos) << check.error << "\n" << form;
    } else {
      EXPECT_TRUE(check.ok()) << check.error << "\n" << form;
      EXPECT_EQ(draft.text, c.text) << form;
      if (c.fields) c.fields(draft);
    }
    (void)fido::closeSource();
  }
}

// An address field takes its whole text as an address, or refuses it.
TEST_F(EditTest, AnAddressIsTheWholeFieldOrRefused) {
  loadPacket("a.pkt", packetOf({netmail()}));
  const std::string text = textOf(0);
  const std::string form = transfer::editableText(msg(0), text);
  for (const char* junk : {"0x10:2/3", "1:2/3x", "1:2/3 junk", "1:2/3,4", "1:2/3.4.5", "2:100/1."}) {
    transfer::MessageDraft draft;
    const auto check = transfer::parseEditable(replaced(form, "Dest: 2:100/2", std::string("Dest: ") + junk),
                                               msg(0), text, draft);
    EXPECT_EQ(check.error, toolkit::format("Line 6: '%s' is no address", junk));
  }
}

TEST_F(EditTest, RetagReplacesOrAddsTheAreaLine) {
  EXPECT_EQ(transfer::retaggedText("AREA:OLD\r\x01MSGID: x\rtext\r", "NEW.TAG"),
            "AREA:NEW.TAG\r\x01MSGID: x\rtext\r");
  EXPECT_EQ(transfer::retaggedText("AREA:OLD\r\ntext\r\n", "N"), "AREA:N\r\ntext\r\n");
  EXPECT_EQ(transfer::retaggedText("AREA:OLD", "N"), "AREA:N\r");
  EXPECT_EQ(transfer::retaggedText("\x01INTL 2:5020/2 2:5020/1\rhi\r", "N"),
            "AREA:N\r\x01INTL 2:5020/2 2:5020/1\rhi\r");
  EXPECT_EQ(transfer::retaggedText("", "N"), "AREA:N\r");
  EXPECT_TRUE(transfer::checkAreaTag("RU.TEST").empty());
  for (const char* bad : {"", "TWO WORDS", "ТЕГ", "TAB\tTAB"})
    EXPECT_FALSE(transfer::checkAreaTag(bad).empty()) << bad;
}

// Every message of every real packet reads back from its form unchanged, byte for byte: what the
// other programs wrote (charsets, line ends, odd bytes) survives an edit that changes nothing.
TEST_F(EditTest, EveryCorpusMessageComesBackFromItsFormUnchanged) {
  namespace fs = std::filesystem;
  const std::string root = std::string(CORVINA_CORPUS_DIR) + "/pkt";
  if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus";
  size_t messages = 0;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    if (!f.is_regular_file() || !toolkit::equalNoCase(f.path().extension().string(), ".pkt")) continue;
    const std::string path = f.path().string();
    ASSERT_EQ(fido::readPacket(path), toolkit::kOk) << path;
    for (size_t i = 0; i < s().messageCount(); ++i, ++messages) {
      const std::string text = textOf(i);
      transfer::MessageDraft draft;
      const auto check = transfer::parseEditable(transfer::editableText(msg(i), text), msg(i), text, draft);
      EXPECT_TRUE(check.ok()) << path << " #" << i << ": " << check.error;
      EXPECT_TRUE(draft == transfer::draftOf(msg(i), text)) << path << " #" << i;
    }
    (void)fido::closeSource();
  }
  EXPECT_GT(messages, 100u);
}

// ---- the editor run on the message: $EDITOR is a small script over the file

class EditorTest : public EditTest {
 protected:
  EditorTest() {
    for (const char* name : {"VISUAL", "EDITOR", "XDG_RUNTIME_DIR"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::unsetenv("VISUAL");
    // A blank and a quote in the path: the editor's command quotes the file's name.
    runtime_ = dir.path() + "/run it's";
    ::mkdir(runtime_.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  ~EditorTest() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // $EDITOR: a shell script with this body ("$1" is the file).
  void editor(const std::string& body) {
    const std::string path = dir.write("editor.sh", "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    ::setenv("EDITOR", path.c_str(), 1);
  }
  // What the editor left in the private directory (nothing once the edit is over).
  std::vector<std::string> leftovers() { return namesIn(runtime_ + "/corvina"); }

  std::string runtime_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::vector<PackedMessage> threeMessages() {
  std::vector<PackedMessage> m(3);
  m[0].subj("first").echo("TEST").line("one");
  m[1] = cp866Message();
  m[2].subj("third").kludge("INTL 2:5020/2 2:5020/1").line("three");
  return m;
}

TEST_F(EditorTest, AnEditorThatChangesNothingWritesNothing) {
  for (const char* body : {"exit 0", "sed -i -e 's/^Subj: Test$/Subj: Test/' \"$1\""}) {
    editor(body);
    const std::string bytes = packetOf(threeMessages());
    const std::string path = loadPacket("a.pkt", bytes);
    s().currentMessage = &msg(1);
    EXPECT_EQ(transfer::editMessage(path), toolkit::kCancelled);
    EXPECT_EQ(read(path), bytes);
    EXPECT_EQ(term->suspends(), 1);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(errors.empty());
    (void)fido::closeSource();
    freshScreen();
  }
}

// The packet is written again with the one message changed, the others byte for byte; the list
// keeps its marks and cursor and shows the new values.
TEST_F(EditorTest, AnEditedSubjectIsWrittenIntoThePacket) {
  editor(
      "stat -c %a \"$1\" > \"$(dirname \"$0\")/mode\"\n"
      "sed -i -e 's/^Subj: Test$/Subj: Новая тема/' -e 's/^Attr:$/Attr: Pvt/' -e '/^@MSGID/d' \"$1\"");
  std::vector<PackedMessage> m = threeMessages();
  const std::string path = loadPacket("a.pkt", packetOf(m));
  mark({2});
  s().currentMessage = &msg(1);
  msglist::listState().currentIndex = 1;
  ASSERT_EQ(transfer::editMessage(path), toolkit::kOk);
  m[1] = PackedMessage();
  m[1].from("Ivan Petrov", 5020, 1)
      .to("All", 5020, 2)
      .subj("\x8D\xAE\xA2\xA0\xEF \xE2\xA5\xAC\xA0")
      .attr(1)
      .echo("RU.TEST");
  m[1].kludge("CHRS: CP866 2").line(kCp866Hello).line("@home is a text line").line("--- end");
  EXPECT_EQ(read(path), packetOf(m));
  EXPECT_EQ(read(dir.path() + "/mode"), "600\n");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(frame::viewChanges().packetRewritten);
  ASSERT_EQ(s().messageCount(), 3u);
  EXPECT_EQ(s().currentMessage, &msg(1));
  EXPECT_EQ(msg(1).subject, m[1].subject);
  EXPECT_EQ(msg(1).attributes, 1);
  EXPECT_EQ(msg(2).mark, '*');
  EXPECT_EQ(s().markedCount, 1u);
  EXPECT_EQ(textOf(2), m[2].text);  // the list reads from the new file
}

// Refused: the error names the line; Ok goes back into the editor with the user's text, Cancel
// gives up and writes nothing.
TEST_F(EditorTest, ARefusedEditGoesBackIntoTheEditorOrIsGivenUp) {
  // First run: a euro sign CP866 cannot hold; second run: a rouble-less fix of the same line.
  editor(
      "if [ -e \"$(dirname \"$0\")/ran\" ]; then sed -i -e 's/€/EUR/' \"$1\";\n"
      "else touch \"$(dirname \"$0\")/ran\"; sed -i -e 's/мир/€/' \"$1\"; fi");
  std::vector<PackedMessage> m = threeMessages();
  const std::string bytes = packetOf(m);
  const std::string path = loadPacket("a.pkt", bytes);
  s().currentMessage = &msg(1);
  term->key(keys::Esc);  // Cancel: give up
  EXPECT_EQ(transfer::editMessage(path), toolkit::kCancelled);
  EXPECT_EQ(read(path), bytes);
  EXPECT_TRUE(leftovers().empty());

  ::unlink((dir.path() + "/ran").c_str());
  term->capture().key(keys::Enter);  // Ok: edit again
  ASSERT_EQ(transfer::editMessage(path), toolkit::kOk);
  EXPECT_NE(term->captures().at(0).find("Line 13: '€' (U+20AC) is not in CP866"), std::string::npos)
      << term->captures().at(0);
  EXPECT_NE(term->captures().at(0).find("Edit again?"), std::string::npos);
  EXPECT_NE(read(path).find("\x8F\xE0\xA8\xA2\xA5\xE2, EUR\r"), std::string::npos);
  EXPECT_EQ(term->suspends(), 3);
}

TEST_F(EditorTest, AnEditorThatFailsWritesNothingAndLeavesNoFile) {
  for (const char* body :
       {"sed -i -e 's/Test/Lost/' \"$1\"; exit 1", "sed -i -e 's/Test/Lost/' \"$1\"; kill -TERM $$"}) {
    editor(body);
    const std::string bytes = packetOf(threeMessages());
    const std::string path = loadPacket("a.pkt", bytes);
    term->capture().key(keys::Esc);
    EXPECT_EQ(transfer::editMessage(path), toolkit::kCancelled);
    EXPECT_EQ(read(path), bytes);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_NE(term->captures().at(0).find("nothing was written"), std::string::npos);
    (void)fido::closeSource();
    freshScreen();
  }
}

// A JAM base's message: updated as the format does it, in the base, not in the packet it is
// shown through; a base changed meanwhile keeps its message and the repair is kept aside.
TEST_F(EditorTest, ABaseMessageIsUpdatedInTheBase) {
  editor("sed -i -e 's/^Subj: first$/Subj: mended/' -e 's/^one$/one, longer now/' \"$1\"");
  loadPacket("a.pkt", packetOf(threeMessages()));
  for (auto* e : s().messageList) e->mark = '*';
  const std::string base = dir.path() + "/b";
  ASSERT_EQ(fido::jam::writeBaseMessages(s(), base + ".jhr", {}), 0);
  showBase(base);
  ASSERT_EQ(s().currentMessage->subject.view(), "first");
  EXPECT_EQ(transfer::editMessage(base + ".jhr"), 0);
  EXPECT_TRUE(frame::program().reopenRequested);
  EXPECT_TRUE(errors.empty());
  {
    fido::jam::Base b;
    ASSERT_EQ(fido::jam::openBase(base, b), 0);
    fido::jam::Scan scan;
    ASSERT_EQ(fido::jam::scanBase(b, scan), 0);
    EXPECT_TRUE(scan.damages.empty());
    ASSERT_EQ(scan.messages.size(), 4u);  // the old header stays, deleted
    const auto& m = scan.messages[0];
    EXPECT_EQ(m.number, 1u);
    EXPECT_FALSE(m.deleted());
    EXPECT_TRUE(scan.messages[1].deleted());
    EXPECT_EQ(scan.messages[1].number, 1u);
    EXPECT_GT(m.at, scan.messages[3].at);  // the new header behind the others
    std::string text;
    ASSERT_TRUE(fido::jam::messageText(b, m, text));
    EXPECT_EQ(text, "one, longer now\r");
    EXPECT_EQ(b.header.activeMsgs, 3u);
  }
  fido::MessageListState listed;
  fido::jam::OpenBase open;
  ASSERT_EQ(fido::jam::readBase(listed, base, open, false), 0);
  ASSERT_EQ(listed.messageList.size(), 3u);
  EXPECT_EQ(listed.messageList[0]->subject.view(), "mended");

  // Changed by another program since the view was read: nothing written, the repair kept.
  showBase(base);
  const std::uint32_t counter = s().jamModCounter;
  ASSERT_EQ(fido::jam::writeBaseMessages(listed, base, {}), 0);
  s().jamModCounter = counter;
  const std::string before = read(base + ".jhr");
  editor("sed -i -e 's/^Subj: mended$/Subj: again/' \"$1\"");
  EXPECT_EQ(transfer::editMessage(base + ".jhr"), toolkit::kWriteFault);
  EXPECT_EQ(read(base + ".jhr"), before);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("changed by another program"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("Your text is kept"), std::string::npos) << errors[1];

}

// A stored message: its header fields and text change, everything behind the text's NUL stays.
TEST_F(EditorTest, AStoredMessageIsRewrittenInItsFolder) {
  editor("sed -i -e 's/^To: Sysop$/To: Somebody Else/' -e 's/^hello$/hello again/' \"$1\"");
  testsupport::StoredMessageBuilder b;
  b.from("Me", 5020, 1).to("Sysop", 5020, 2).subj("hi").kludge("INTL 2:5020/2 2:5020/1").line("hello");
  const std::string path = dir.write("1.msg", b.bytes() + "trailing bytes");
  ::chmod(path.c_str(), 0640);
  ASSERT_EQ(fido::readStoredMessage(path), toolkit::kOk);
  ASSERT_EQ(transfer::editMessage(path), toolkit::kOk);
  testsupport::StoredMessageBuilder expected;
  expected.from("Me", 5020, 1)
      .to("Somebody Else", 5020, 2)
      .subj("hi")
      .kludge("INTL 2:5020/2 2:5020/1")
      .line("hello again");
  EXPECT_EQ(read(path), expected.bytes() + "trailing bytes");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(msg(0).toName, "Somebody Else");
  EXPECT_EQ(msg(0).dest.zone, 2);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"1.msg", "editor.sh", "run it's"}));
}

// Retag: the marked echomail gets the new AREA line in one rewrite; the unmarked message stays as
// it was, and so does marked netmail (private mail never goes into an echo), which is told.
TEST_F(EditorTest, RetagRewritesTheAreaLinesOfTheMarkedEchomailOnly) {
  std::vector<PackedMessage> m = threeMessages();
  m.push_back(PackedMessage());
  m[3].subj("private").attr(1).kludge("INTL 2:5020/3 2:5020/1").line("four");
  const std::string path = loadPacket("a.pkt", packetOf(m));
  mark({0, 2, 3});
  term->key(keys::End);
  for (int i = 0; i < 10; ++i) term->key(keys::Backspace);
  term->text("NEW.AREA").key(keys::Enter).capture().key(keys::Enter);
  ASSERT_EQ(transfer::retagMessages(path), toolkit::kOk);
  m[0].text = "AREA:NEW.AREA\rone\r";
  EXPECT_EQ(read(path), packetOf(m));
  EXPECT_NE(term->captures().at(0).find("2 netmail messages were not retagged."), std::string::npos)
      << term->captures().at(0);
  EXPECT_EQ(msg(0).area, "NEW.AREA");
  EXPECT_FALSE(msg(2).hasArea);
  EXPECT_EQ(msg(1).area, "RU.TEST");
  EXPECT_EQ(s().markedCount, 3u);

  // Only netmail chosen: told at once, nothing asked, nothing written.
  const std::string bytes = read(path);
  for (size_t i = 0; i < s().messageCount(); ++i) msg(i).mark = ' ';
  s().currentMessage = &msg(3);
  term->capture().key(keys::Enter);
  EXPECT_EQ(transfer::retagMessages(path), toolkit::kCancelled);
  EXPECT_NE(term->captures().at(1).find("1 netmail message was not retagged."), std::string::npos);
  EXPECT_EQ(read(path), bytes);
}

// A netmail's new sender: net and node in the packed header, zone in INTL, point in FMPT; the list
// shows what was typed.
TEST_F(EditorTest, ANetmailSenderIsWrittenIntoHeaderAndKludges) {
  editor("sed -i -e 's|^Orig: 2:100/1.3$|Orig: 3:101/7.5|' \"$1\"");
  std::vector<PackedMessage> m = {netmail()};
  const std::string path = loadPacket("a.pkt", packetOf(m));
  ASSERT_EQ(transfer::editMessage(path), toolkit::kOk);
  m[0].origNet = 101;
  m[0].origNode = 7;
  m[0].text = "\x01INTL 2:100/2 3:101/7\r\x01" "FMPT 5\rhello\r";
  EXPECT_EQ(read(path), packetOf(m));
  EXPECT_EQ(toolkit::FIDOADDR2STR(msg(0).orig), "3:101/7.5");
}

// F4 in the viewer: its label is lit, and the message is shown again with its new text.
TEST_F(EditorTest, F4InTheViewerEditsTheMessageShown) {
  editor("sed -i -e 's/^three$/three, edited/' \"$1\"");
  const std::string path = loadPacket("a.pkt", packetOf(threeMessages()));
  s().currentMessage = &msg(2);
  msglist::listState().currentIndex = 2;
  ASSERT_EQ(fido::readMessageText(false), toolkit::kOk);
  term->capture().key(keys::F4).capture().key(keys::Esc);
  EXPECT_EQ(msglist::runMessageViewer(path, true).key(), static_cast<int>(keys::Esc));
  const std::string before = term->captures().at(0), after = term->captures().at(1);
  EXPECT_EQ(before.find("three, edited"), std::string::npos);
  EXPECT_NE(after.find("three, edited"), std::string::npos) << after;
  EXPECT_EQ(term->suspends(), 1);
  // The key bar is the last row: "Edit" in the colour of "Copy", not the dimmed one of F2's gap.
  const std::string bar =
      term->dumpText().substr(term->dumpText().rfind('\n', term->dumpText().size() - 2) + 1);
  const std::string attrs =
      term->dumpAttrs().substr(term->dumpAttrs().rfind('\n', term->dumpAttrs().size() - 2) + 1);
  const size_t edit = toolkit::utf8Length(bar.substr(0, bar.find("Edit")));
  const size_t copy = toolkit::utf8Length(bar.substr(0, bar.find("Copy")));
  EXPECT_EQ(attrs.substr(edit * 2, 2), attrs.substr(copy * 2, 2)) << attrs;
}

// What cannot be written is said before the editor runs, so that no edit is made for nothing.
TEST_F(EditorTest, AReadOnlyPacketIsRefusedBeforeTheEditorRuns) {
  editor("sed -i -e 's/Test/Lost/' \"$1\"");
  const std::string bytes = packetOf(threeMessages());
  const std::string path = loadPacket("a.pkt", bytes);
  s().readOnly = true;
  EXPECT_EQ(transfer::editMessage(path), toolkit::kWriteFault);
  EXPECT_EQ(term->suspends(), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Error write to file"), std::string::npos) << errors[0];
  EXPECT_EQ(read(path), bytes);
}

// Another program wrote the stored message while the editor ran: its version stays.
// A repair that could not be written because the message changed during the edit is kept in a
// file the box names (and that no clean-up removes); the test takes it away again.
void expectRepairKept(const std::string& told, const std::string& typed) {
  const size_t open = told.find('\''), close = told.rfind('\'');
  ASSERT_TRUE(told.starts_with("Your text is kept in '") && close > open) << told;
  const std::string shown = told.substr(open + 1, close - open - 1);  // shortened: its name is whole
  const std::string kept = config::privateTempDir() + shown.substr(shown.rfind('/'));
  std::string text;
  ASSERT_TRUE(toolkit::readWholeFile(kept, text)) << kept;
  EXPECT_NE(text.find(typed), std::string::npos) << text;
  ::unlink(kept.c_str());
}

TEST_F(EditorTest, AStoredMessageChangedMeanwhileIsNotOverwritten) {
  testsupport::StoredMessageBuilder b;
  b.from("Me", 5020, 1).to("Sysop", 5020, 2).subj("hi").line("hello");
  const std::string path = dir.write("1.msg", b.bytes());
  editor("sed -i -e 's/^hello$/mine/' \"$1\"; printf 'theirs' >> '" + path + "'");
  ASSERT_EQ(fido::readStoredMessage(path), toolkit::kOk);
  EXPECT_EQ(transfer::editMessage(path), toolkit::kWriteFault);
  EXPECT_EQ(read(path), b.bytes() + "theirs");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("was changed by another program"), std::string::npos) << errors[0];
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"1.msg", "editor.sh", "run it's"}));
  expectRepairKept(errors[1], "mine");
}

// Another program changed the packet while the editor ran: nothing is written, and the packet is
// read again.
TEST_F(EditorTest, APacketChangedMeanwhileIsNotOverwritten) {
  const std::string bytes = packetOf(threeMessages());
  const std::string path = dir.path() + "/a.pkt";
  editor("sed -i -e 's/^Subj: Test$/Subj: Mine/' \"$1\"; printf 'theirs' >> '" + path + "'");
  (void)loadPacket("a.pkt", bytes);
  s().currentMessage = &msg(1);
  EXPECT_EQ(transfer::editMessage(path), toolkit::kWriteFault);
  EXPECT_EQ(read(path), bytes + "theirs");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("was changed by another program"), std::string::npos) << errors[0];
  EXPECT_TRUE(frame::program().reopenRequested);
  expectRepairKept(errors[1], "Subj: Mine");
}

// A rewrite that fails (a write error) writes nothing, and the typed repair is kept as when the
// packet changed meanwhile.
TEST_F(EditorTest, ARewriteThatFailsKeepsTheTypedRepair) {
  const std::string bytes = packetOf(threeMessages());
  editor("sed -i -e 's/^Subj: Test$/Subj: Mine/' \"$1\"");
  const std::string path = loadPacket("a.pkt", bytes);
  s().currentMessage = &msg(1);
  toolkit::fileFaults().failWriteAt = 2;  // the form is the first write, the rewrite the next
  EXPECT_NE(transfer::editMessage(path), toolkit::kOk);
  toolkit::resetFileFaults();
  EXPECT_EQ(read(path), bytes);
  ASSERT_FALSE(errors.empty());
  expectRepairKept(errors.back(), "Subj: Mine");
}

// A damaged packet asks first, then keeps its unread rest byte for byte; the packet written
// through its symbolic link keeps the link and its mode.
TEST_F(EditorTest, ADamagedPacketKeepsItsUnreadRestAndALinkStays) {
  editor("sed -i -e 's/^three$/three, edited/' \"$1\"");
  std::vector<PackedMessage> m = threeMessages();
  const std::string rest = std::string("\x07\x00", 2) + "whatever follows";
  PacketBuilder b;
  for (const auto& one : m) b.message(one);
  const std::string real = dir.write("real.pkt", b.raw(rest).bytes());
  ::chmod(real.c_str(), 0640);
  const std::string link = dir.path() + "/a.pkt";
  ASSERT_EQ(::symlink("real.pkt", link.c_str()), 0);
  ASSERT_EQ(fido::readPacket(link), toolkit::kOk);
  ASSERT_TRUE(s().packetDamaged);
  s().currentMessage = &msg(2);
  term->capture().key(keys::Enter);  // Ok to the damaged-packet question
  ASSERT_EQ(transfer::editMessage(link), toolkit::kOk);
  EXPECT_NE(term->captures().at(0).find("its unread rest is kept as is"), std::string::npos);
  m[2].text = "\x01INTL 2:5020/2 2:5020/1\rthree, edited\r";
  PacketBuilder expected;
  for (const auto& one : m) expected.message(one);
  EXPECT_EQ(read(real), expected.raw(rest).bytes());
  struct stat info {};
  ASSERT_EQ(::lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A message salvaged from behind the damage is edited like any other: every message once, then the
// bytes of the damage that no salvaged message holds, as they were.
TEST_F(EditorTest, ASalvagedMessageIsEditedAndTheDamageKept) {
  editor("sed -i -e 's/^three$/three, edited/' \"$1\"");
  std::vector<PackedMessage> m = threeMessages();
  const std::string junk = std::string("\x07\x00", 2) + "junk behind the damage";
  PacketBuilder b;
  b.message(m[0]).message(m[1]).raw(junk).message(m[2]).terminator();
  const std::string path = loadPacket("a.pkt", b.bytes());
  ASSERT_TRUE(s().packetDamaged);
  fido::SalvageReport report;
  ASSERT_EQ(fido::salvageOpenPacket(report), 0);
  ASSERT_EQ(s().messageCount(), 3u);
  s().currentMessage = &msg(2);
  msglist::listState().currentIndex = 2;
  term->capture().key(keys::Enter);  // Ok to the damaged-packet question
  ASSERT_EQ(transfer::editMessage(path), toolkit::kOk) << ::testing::PrintToString(errors);
  EXPECT_NE(term->captures().at(0).find("its unread rest is kept as is"), std::string::npos);
  m[2].text = "\x01INTL 2:5020/2 2:5020/1\rthree, edited\r";
  PacketBuilder expected;
  expected.message(m[0]).message(m[1]).message(m[2]).terminator();
  EXPECT_EQ(read(path), expected.bytes() + junk + std::string(2, '\0'));
}

// A sorted list: the packet keeps its file order, and the marks and cursor find their messages.
TEST_F(EditorTest, AnEditInASortedListKeepsTheFileOrder) {
  editor("sed -i -e 's/^Subj: Test$/Subj: Edited/' \"$1\"");
  const auto savedChoice = selection::messageSortChoice();
  config::live().sortEnabled = 1;
  config::live().messageSortKey = selection::kByFrom;
  selection::preselectMessageSort(selection::kByFrom);
  std::vector<PackedMessage> m = threeMessages();
  const std::string path = loadPacket("a.pkt", packetOf(m));
  ASSERT_EQ(msg(0).fromName, "Ivan Petrov");  // file message 1 sorts first
  msg(2).mark = '*';                          // file message 2
  s().currentMessage = &msg(0);
  EXPECT_EQ(transfer::editMessage(path), toolkit::kOk);
  m[1].subj("Edited");
  EXPECT_EQ(read(path), packetOf(m));
  EXPECT_EQ(s().currentMessage, &msg(0));
  EXPECT_EQ(msg(0).subject, "Edited");
  EXPECT_EQ(msg(2).mark, '*');
  EXPECT_EQ(msg(2).subject, "third");
  selection::messageSortChoice() = savedChoice;
}

// A sort chosen in the dialog (none configured) stays after an edit and after a Retag, with the
// marks and the cursor.
TEST_F(EditorTest, TheSortChosenStaysAfterAnEditAndARetag) {
  editor("sed -i -e 's/^Subj: Test$/Subj: Edited/' \"$1\"");
  config::live().sortEnabled = 0;
  std::vector<PackedMessage> m = threeMessages();
  m[2].echo("TEST");
  const std::string path = loadPacket("a.pkt", packetOf(m));
  selection::sortMessages(selection::kByFrom);
  ASSERT_EQ(msg(0).fromName, "Ivan Petrov");  // file message 1 sorts first
  msg(2).mark = '*';                          // file message 2
  s().markedCount = 1;
  s().currentMessage = &msg(0);
  ASSERT_EQ(transfer::editMessage(path), toolkit::kOk);
  EXPECT_EQ(msg(0).subject, "Edited");
  s().currentMessage = &msg(2);
  term->key(keys::End);
  for (int i = 0; i < 10; ++i) term->key(keys::Backspace);
  term->text("NEW").key(keys::Enter);
  ASSERT_EQ(transfer::retagMessages(path), toolkit::kOk);
  // The packet keeps its file order.
  m[1].subj("Edited");
  m[2].text = transfer::retaggedText(m[2].text, "NEW");
  EXPECT_EQ(read(path), packetOf(m));
  EXPECT_EQ(msg(0).subject, "Edited");
  EXPECT_EQ(msg(1).subject, "first");
  EXPECT_EQ(msg(2).subject, "third");
  EXPECT_EQ(msg(2).mark, '*');
  EXPECT_EQ(s().markedCount, 1u);
  EXPECT_EQ(s().currentMessage, &msg(2));
  EXPECT_EQ(msglist::listState().currentIndex, 2);
}

// With kludges hidden, a control line edited into a text line (same line count) shows after F4.
TEST_F(EditorTest, F4WithKludgesHiddenShowsTheNewTextLines) {
  editor("sed -i -e 's/^@INTL 2:5020\\/2 2:5020\\/1$/no longer a kludge/' \"$1\"");
  const std::string path = loadPacket("a.pkt", packetOf(threeMessages()));
  s().currentMessage = &msg(2);
  msglist::listState().currentIndex = 2;
  ASSERT_EQ(fido::readMessageText(false), toolkit::kOk);
  msglist::setKludgesHidden(true);
  term->capture().key(keys::F4).capture().key(keys::Esc);
  (void)msglist::runMessageViewer(path, true);
  msglist::setKludgesHidden(false);
  EXPECT_EQ(term->captures().at(0).find("no longer a kludge"), std::string::npos);
  EXPECT_NE(term->captures().at(1).find("no longer a kludge"), std::string::npos) << term->captures().at(1);
}

}  // namespace
}  // namespace transfertest
