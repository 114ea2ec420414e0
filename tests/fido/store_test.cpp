// The message store: the kinds told apart by their bytes, and the readers' callers working on the
// interface alone (a fake store whose messages are nowhere the kinds keep theirs).
#include <filesystem>
#include <memory>

#include "fake_store.h"
#include "fido/store.h"
#include "fido/writers.h"
#include "fido_fixture.h"
#include "toolkit/status.h"

namespace {

using fidotest::FakeStore;
using fidotest::ReaderTest;
using testsupport::PackedMessage;
using testsupport::PacketBuilder;
using testsupport::StoredMessageBuilder;

class StoreTest : public ReaderTest {};

TEST_F(StoreTest, KindsAreToldApartByTheirBytes) {
  const std::string packet = PacketBuilder().message(PackedMessage().line("x")).terminator().bytes();
  const std::string stored = StoredMessageBuilder().line("x").bytes();
  std::string jhr(1024, '\0');
  jhr.replace(0, 4, std::string("JAM\0", 4));
  dir.write("area.jhr", jhr);
  dir.write("area.jdt", "");
  std::filesystem::create_directory(dir.path() + "/netmail");
  struct Case {
    const char* name;
    std::string path;
    bool single, filePerMessage, packetHeader, inPlace;
  };
  const Case cases[] = {
      {"packet", dir.write("a.pkt", packet), false, false, true, false},
      {"packet saved as .msg", dir.write("b.msg", packet), false, false, true, false},
      {"packet without its extension", dir.write("c", packet), false, false, true, false},
      {"stored message", dir.write("1.msg", stored), true, true, false, false},
      {"netmail folder", dir.path() + "/netmail", false, true, false, false},
      {"JAM base by its .jdt", dir.path() + "/area.jdt", false, false, true, true},
      {"JAM base by its name", dir.path() + "/area", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = -1;
    const std::shared_ptr<fido::MessageStore> store = fido::storeFor(c.path, error);
    ASSERT_TRUE(store);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(store->singleMessage(), c.single);
    EXPECT_EQ(store->filePerMessage(), c.filePerMessage);
    EXPECT_EQ(store->can(fido::StoreAbility::PacketHeader), c.packetHeader);
    EXPECT_EQ(store->removesInPlace(), c.inPlace);
  }
  // No store of messages: an archive, a text; a missing file says why.
  int error = -1;
  EXPECT_FALSE(fido::storeFor(dir.write("z.zip", std::string("PK\x03\x04", 4) + std::string(60, '\0')), error));
  EXPECT_FALSE(fido::storeFor(dir.write("notes.txt", "plain text\n"), error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(fido::storeFor(dir.path() + "/gone.pkt", error));
  EXPECT_EQ(error, ENOENT);
  // What a stored message cannot do is said, not silently skipped.
  EXPECT_EQ(fido::storedMessageStore()->refusal(fido::StoreAbility::PacketHeader),
            "A stored message has no packet header.");
}

TEST_F(StoreTest, TheReadersCallersWorkOnTheInterface) {
  const std::string texts("\x01MSGID: 1:2/3 4\rFirst line\rSecond\r\0Other text\r\0", 48);
  auto fake = std::make_shared<FakeStore>(dir.write("texts", texts));
  ASSERT_EQ(fake->load(s(), "", {}), toolkit::kOk);
  s().quickView = true;
  auto& a = s().addEntry();
  a.messageNumber = 7;
  a.textOffset = 0;
  auto& b = s().addEntry();
  b.messageNumber = 9;
  b.textOffset = 37;
  // The hex view's bytes, the quick view's lines and a writer's text come from the store.
  std::int64_t start = 0;
  std::string bytes;
  ASSERT_EQ(fido::readMessageBytes(s(), b, start, bytes), toolkit::kOk);
  EXPECT_EQ(bytes, "HEADER9");
  EXPECT_EQ(start, 1037);
  const auto lines = fido::previewLines(s(), a);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "First line");
  EXPECT_EQ(lines[1].text, "Second");
  // A writer positions on a text through the store too.
  ASSERT_EQ(fido::openMessageText(s(), b), toolkit::kOk);
  EXPECT_EQ(fake->opened, 1);
}

}  // namespace
