// The salvaged messages of a packet and the program's load-time sort: "Unsorted" gives back the
// file order with the salvaged ones behind.
#include <random>
#include <string>

#include "config/config.h"
#include "fido/fido_fixture.h"
#include "fido/salvage.h"
#include "select/select.h"
#include "toolkit/status.h"

namespace {

using testsupport::PackedMessage;
using testsupport::PacketBuilder;

class SalvageOrder : public fidotest::ReaderTest {
 protected:
  SalvageOrder() : savedSort_(config::live().sortEnabled) {}
  ~SalvageOrder() override { config::live().sortEnabled = savedSort_; }

 private:
  std::int16_t savedSort_;
};

TEST_F(SalvageOrder, SalvagedMessagesJoinTheLoadOrder) {
  // m1, 300 bytes of junk, m2: only m1 is read, m2 comes back in the salvage.
  std::mt19937 random(7);
  std::string junk(300, '\0');
  for (char& c : junk) c = static_cast<char>(random() & 0xFF);
  const std::string bytes = PacketBuilder().message(PackedMessage().subj("m1")).bytes() + junk +
                            PackedMessage().subj("m2").bytes() + std::string(2, '\0');
  config::live().sortEnabled = 1;
  const std::string path = dir.write("s.pkt", bytes);
  ASSERT_EQ(fido::readPacket(path), toolkit::kOk);
  selection::sortLoadedMessages();  // the caller's load-time sort
  ASSERT_EQ(s().originalOrder.size(), 1u);
  fido::SalvageReport report;
  ASSERT_EQ(fido::salvageOpenPacket(report), toolkit::kOk);
  ASSERT_EQ(s().originalOrder.size(), 2u);
  EXPECT_EQ(s().originalOrder[1]->subject, "m2");
}

}  // namespace
