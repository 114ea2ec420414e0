// The commands on a message store of the tests' own: Delete and Copy as text ask the store, never
// its kind.
#include "../fido/fake_store.h"
#include "transfer/export.h"
#include "transfer_fixture.h"

namespace {

using fidotest::FakeStore;
using transfertest::TransferTest;

TEST_F(TransferTest, CommandsWorkOnAStoreTheyDoNotKnow) {
  const std::string texts("First text\r\0Second text\r\0Third\r\0", 32);
  auto fake = std::make_shared<FakeStore>(dir.write("texts", texts));
  ASSERT_EQ(fake->load(s(), "", {}), toolkit::kOk);
  const std::int64_t offsets[] = {0, 12, 25};
  for (int i = 0; i < 3; ++i) {
    auto& e = s().addEntry();
    e.messageNumber = 10 + i;
    e.textOffset = offsets[i];
    e.fromName = "From " + std::to_string(i);
  }
  s().currentMessage = &msg(0);
  // Copy as text takes each marked message's text from the store.
  mark({0, 2});
  const std::string target = dir.path() + "/out.txt";
  ASSERT_EQ(transfer::exportText(target, transfer::kChoiceNew), toolkit::kOk);
  const std::string out = read(target);
  EXPECT_NE(out.find("First text"), std::string::npos) << out;
  EXPECT_NE(out.find("Third"), std::string::npos) << out;
  EXPECT_EQ(out.find("Second text"), std::string::npos) << out;
  // A store that removes in place is handed exactly the chosen messages, and the list is read again.
  ASSERT_EQ(transfer::removeSources(""), toolkit::kOk);
  EXPECT_EQ(fake->removed, (std::vector<int>{10, 12}));
  EXPECT_TRUE(frame::program().reopenRequested);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
