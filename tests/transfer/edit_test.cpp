// Editing a message in the user's editor: the editable form, reading it back, and the rewrite.
#include "transfer/edit.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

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
    EXPECT_EQ(transfer::openMessageText(msg(i)), frame::kOk);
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
      "\x01" "CHRS: UTF-8 4\rbroken \xC3 utf-8 \xFF\r",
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
  using transfer::MessageDraft;
  using transfer::EditCheck;
  const std::string kludges = "AREA:RU.TEST\r\x01MSGID: 2:5020/1 12345678\r\x01" "CHRS: CP866 2\r";
  const std::string rest = kCp866Hello + "\r@home is a text line\r--- end\r";
  const std::vector<EditCase> cases = {
      {"subject", "Subj: Test", "Subj: Новая тема", "",
       [](const MessageDraft& d, const EditCheck&) { EXPECT_EQ(d.subject, "\x8D\xAE\xA2\xA0\xEF \xE2\xA5\xAC\xA0"); }},
      {"kludge added", "@CHRS: CP866 2\n", "@CHRS: CP866 2\n@REPLY: 2:5020/7 abcd\n", "",
       [&](const MessageDraft& d, const EditCheck&) {
         EXPECT_EQ(d.text, kludges + "\x01REPLY: 2:5020/7 abcd\r" + rest);
       }},
      {"kludge removed", "@MSGID: 2:5020/1 12345678\n", "", "",
       [&](const MessageDraft& d, const EditCheck&) {
         EXPECT_EQ(d.text, "AREA:RU.TEST\r\x01" "CHRS: CP866 2\r" + rest);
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
      {"a bad address", "Orig: 2:5020/1", "Orig: 2:50x20/1", "Line 5: bad address '2:50x20/1'", nullptr},
      {"a domain", "Orig: 2:5020/1", "Orig: 2:5020/1@fidonet", "Line 5: bad address", nullptr},
      {"a zone", "Dest: 2:5020/2", "Dest: 3:5020/2", "Line 6: zone and point are in INTL", nullptr},
      {"a character CP866 cannot hold", "Привет, мир", "Привет, €", "Line 12: '€' (U+20AC) is not in CP866",
       nullptr},
      {"an unknown attribute", "Attr:", "Attr: Pvt Xyz", "Line 7: unknown attribute 'Xyz'", nullptr},
      {"an unknown field", "Date:", "Data:", "Line 4: unknown field 'Data'", nullptr},
      {"a missing field", "Orig: 2:5020/1\n", "", "The 'Orig:' line is missing", nullptr},
      {"broken UTF-8", "Привет", "\xD0", "Line 12: not UTF-8 text", nullptr},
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

// A changed CHRS line relabels the kept lines (their bytes stay) and encodes the changed ones.
TEST_F(EditTest, TheCharsetOfTheEditedControlLinesEncodesTheChangedLines) {
  loadPacket("a.pkt", packetOf({cp866Message()}));
  const std::string text = textOf(0);
  std::string form = replaced(transfer::editableText(msg(0), text), "@CHRS: CP866 2", "@CHRS: UTF-8 4");
  form = replaced(form, "--- end", "--- конец");
  transfer::MessageDraft draft;
  ASSERT_TRUE(transfer::parseEditable(form, msg(0), text, draft).ok());
  EXPECT_NE(draft.text.find(kCp866Hello + "\r"), std::string::npos);
  EXPECT_NE(draft.text.find("\r--- конец\r"), std::string::npos);
}

TEST_F(EditTest, RetagReplacesOrAddsTheAreaLine) {
  EXPECT_EQ(transfer::retaggedText("AREA:OLD\r\x01MSGID: x\rtext\r", "NEW.TAG"), "AREA:NEW.TAG\r\x01MSGID: x\rtext\r");
  EXPECT_EQ(transfer::retaggedText("AREA:OLD\r\ntext\r\n", "N"), "AREA:N\r\ntext\r\n");
  EXPECT_EQ(transfer::retaggedText("AREA:OLD", "N"), "AREA:N\r");
  EXPECT_EQ(transfer::retaggedText("\x01INTL 2:5020/2 2:5020/1\rhi\r", "N"), "AREA:N\r\x01INTL 2:5020/2 2:5020/1\rhi\r");
  EXPECT_EQ(transfer::retaggedText("", "N"), "AREA:N\r");
  EXPECT_TRUE(transfer::checkAreaTag("RU.TEST").empty());
  for (const char* bad : {"", "TWO WORDS", "ТЕГ", "TAB\tTAB"}) EXPECT_FALSE(transfer::checkAreaTag(bad).empty()) << bad;
}

}  // namespace
}  // namespace transfertest
