// The command table of the list and the viewer: key bars, keys and help topics agree, and the
// commands both views share behave alike in both.
#include <set>
#include <string>

#include "fido/store.h"
#include "frame/boxes.h"
#include "msglist/commands.h"
#include "msglist_fixture.h"

namespace {

using msglist::ViewKind;
namespace keys = toolkit::keys;
using msglisttest::MsgListTest;

const char* nameOf(ViewKind kind) { return kind == ViewKind::List ? "list" : "viewer"; }

// Every labelled slot of a view's key bar is the slot of the command its F key runs; no key runs
// two commands in one view; every command's help topic is a topic of the shipped help file.
TEST(CommandTable, KeyBarSlotsKeysAndHelpTopicsAgree) {
  const std::string helpFile = std::string(CORVINA_SOURCE_DIR) + "/data/corvina.hlp";
  std::string dummyPath;
  for (const ViewKind kind : msglist::kViewKinds) {
    SCOPED_TRACE(nameOf(kind));
    const msglist::View view{kind, frame::contextInFront(), &dummyPath, nullptr, 0};
    const frame::KeyBar bar = msglist::keyBarOf(view);
    for (int slot = 0; slot < 10; ++slot) {
      const auto& shown = bar[static_cast<size_t>(slot)];
      const auto* command = msglist::commandFor(kind, keys::F1 + static_cast<std::uint32_t>(slot) * 0x100);
      if (shown.label.empty()) {
        // An empty slot's key does nothing, or runs a command that has no slot there.
        if (command) {
          EXPECT_EQ(command->binding(kind).slot, -1) << "F" << slot + 1;
        }
        continue;
      }
      ASSERT_NE(command, nullptr) << "F" << slot + 1 << " " << shown.label;
      EXPECT_EQ(command->binding(kind).slot, slot) << command->name;
      EXPECT_EQ(shown.label, command->label) << command->name;
    }
    std::set<std::uint32_t> seen;
    for (const auto& command : msglist::commands()) {
      const auto& b = command.binding(kind);
      for (const std::uint32_t key : b.keys) EXPECT_TRUE(seen.insert(key).second) << command.name << " key " << key;
      if (b.keys.empty()) continue;
      bool opened = false;
      const auto topic = frame::readHelpTopic(helpFile, b.help, opened);
      ASSERT_TRUE(opened) << helpFile;
      EXPECT_FALSE(topic.lines.empty()) << command.name << ": no help topic '" << b.help << "'";
    }
  }
}

class Commands : public MsgListTest {};

// I shows the information window on a packet and on a single stored message, and does nothing
// in a netmail folder: in the list and in the viewer alike.
TEST_F(Commands, InformationIsRefusedInAFolderInBothViews) {
  struct Case {
    const char* what;
    std::shared_ptr<fido::MessageStore> (*store)();
    bool singleFile;
    bool opens;
  };
  const Case cases[] = {
      {"packet", fido::packetStore, true, true},
      {"single stored message", fido::storedMessageStore, true, true},
      {"netmail folder", [] { return fido::folderStore(""); }, false, false},
  };
  for (const auto& c : cases) {
    for (const ViewKind kind : msglist::kViewKinds) {
      SCOPED_TRACE(std::string(c.what) + " in the " + nameOf(kind));
      start();
      loadSmallPacket();
      auto& st = fido::state();
      st.heldStore = c.store();
      if (c.singleFile) st.sourcePath = files.write("one.msg", "x");
      std::string path = st.sourcePath;
      msglist::View view{kind, frame::contextInFront(), &path, nullptr, 0};
      term->key(keys::Esc);  // "Press any key" of the window, when it opens
      (void)msglist::runKey(view, 'i');
      EXPECT_EQ(term->scriptDone(), c.opens);
      toolkit::clearKeyQueue();
    }
  }
}

}  // namespace
