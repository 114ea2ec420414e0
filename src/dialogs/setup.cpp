#include "dialogs/setup.h"

#include <vector>

#include "config/settings.h"
#include "frame/boxes.h"
#include "frame/program.h"
#include "frame/screen.h"
#include "toolkit/charset.h"
#include "toolkit/files.h"
#include "toolkit/keys.h"
#include "toolkit/strings.h"
#include "toolkit/window.h"

namespace dialogs {

using namespace config;

namespace {

// The pick fields' choices; they outlive every form that points at them.
const std::vector<std::string>& fileKeyChoices() {
  static const std::vector<std::string> v(kFileKeyNames.begin(), kFileKeyNames.end());
  return v;
}
const std::vector<std::string>& messageKeyChoices() {
  static const std::vector<std::string> v(kMessageKeyNames.begin(), kMessageKeyNames.end());
  return v;
}

// The charsets offered for archive member names; any other known name can be typed.
constexpr const char* kDefaultArchiveNames = "Default";
const std::vector<std::string>& archiveNameChoices() {
  static const std::vector<std::string> v = {kDefaultArchiveNames, "CP437", "CP850", "CP852", "CP866",
                                             "CP1251", "KOI8-R", "KOI8-U", "CP932", "LATIN-1"};
  return v;
}

// The "Arc names" field into the settings in force; a name no charset has changes nothing.
void storeArchiveNames() {
  const std::string& name = setupState().archiveNames;
  // "Default" and an empty field both clear the setting. Testing them first keeps them out of the
  // charset lookup, whose default result means an unknown name here.
  if (toolkit::equalNoCase(name, kDefaultArchiveNames) || name.empty()) {
    settings().setArchiveNames("");
  } else if (toolkit::charsetByName(name) != toolkit::kDefaultCharset) {
    settings().setArchiveNames(name);
  }
  applySettings();
}

// At most capacity bytes, not splitting a UTF-8 sequence.
std::string cutToField(const std::string& text, size_t capacity) {
  if (text.size() <= capacity) return text;
  size_t n = capacity;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Fields 0 and 1 belong to the set alone and ignore kind; from 2 on, the slot is field - 2. Set 1,
// kind 2, field 3 is slot 1 of the third kind: the DOS set's Lha "Extract" command.
std::string& textOf(Config& c, int set, int kind, int field) {
  CommandSet& s = c.commandSets[static_cast<size_t>(set)];
  if (field == 0) return s.tempDir;
  if (field == 1) return s.viewerCommand;
  return s.archiveCommands[static_cast<size_t>(kind)][static_cast<size_t>(field - 2)];
}

// A key outside its table shows as an empty field.
std::string keyText(const char* name) {
  return name ? name : "";
}

// The key a field's text names: the first entry equal ignoring case, else 0. A field left as
// loaded keeps its key, so a key outside the table from a file written elsewhere is not changed.
std::int16_t keyFromField(const std::string& text, const std::string& loaded, std::int16_t key,
                          const std::vector<std::string>& table) {
  if (text == loaded) {
    // Only a key outside the table returns early: key -1 with an untouched field stays -1, where
    // the search below could turn it into 0.
    bool inTable = key >= 0 && key < static_cast<int>(table.size());
    if (!inTable) return key;
  }
  for (size_t i = 0; i < table.size(); ++i)
    if (toolkit::equalNoCase(text, table[i])) return static_cast<std::int16_t>(i);
  return 0;
}

}  // namespace

SetupState& setupState() {
  static SetupState s;
  return s;
}

void loadSetupFields() {
  SetupState& s = setupState();
  for (int f = 0; f < SetupState::kTextFields; ++f) {
    s.texts[static_cast<size_t>(f)] =
        cutToField(textOf(s.workingCopy, s.editedSet, s.editedKind, f), kSetupTextCapacity);
    // The cut text is remembered, not the full one, so an untouched field compares equal and the
    // longer original survives the store.
    s.loadedTexts[static_cast<size_t>(f)] = s.texts[static_cast<size_t>(f)];
  }
  // runSetup also calls this before its form exists; then only the buffers are filled.
  if (s.form != nullptr) {
    toolkit::WHIDECURSOR(s.window);
    toolkit::WFORMSHOW(*s.form);
  }
}

// Relies on editedSet and editedKind still naming the selection the buffers were loaded from.
// Storing twice is harmless, as the same buffers give the same values.
void storeSetupFields() {
  SetupState& s = setupState();
  for (int f = 0; f < SetupState::kTextFields; ++f) {
    const std::string& field = s.texts[static_cast<size_t>(f)];
    if (field != s.loadedTexts[static_cast<size_t>(f)])
      textOf(s.workingCopy, s.editedSet, s.editedKind, f) = field;
  }
  Config& c = s.workingCopy;
  c.fileSortKey = keyFromField(s.keyNames[0], s.loadedKeyNames[0], c.fileSortKey, fileKeyChoices());
  c.archiveSortKey = keyFromField(s.keyNames[1], s.loadedKeyNames[1], c.archiveSortKey, fileKeyChoices());
  c.messageSortKey = keyFromField(s.keyNames[2], s.loadedKeyNames[2], c.messageSortKey, messageKeyChoices());
  c.sortEnabled = static_cast<std::int16_t>(s.sortWord);
  c.internalUnzip = static_cast<std::int16_t>(s.unzipWord);
}

void onSetupField(int) {
  SetupState& s = setupState();
  // Must come before the selection changes, or the old selection's texts would land in the new
  // one's slots.
  storeSetupFields();
  s.editedSet = s.setRadios[1] != 0 ? 1 : 0;
  s.editedKind = 0;
  // With no radio on, kind 0 stays selected; with several on, the last one wins.
  for (int k = 0; k < 4; ++k)
    if (s.kindRadios[static_cast<size_t>(k)] != 0) s.editedKind = k;
  loadSetupFields();
}

std::uint32_t onSetupKey(int, std::uint32_t key, bool&) {
  SetupState& s = setupState();
  switch (toolkit::keyCode(key)) {
    case toolkit::keys::F1:
      frame::showHelp("Setup");
      frame::paintKeyBar(&frame::keyBars().setupKeyBar);
      return toolkit::kFormSwallow;
    case toolkit::keys::F10:
      return toolkit::kFormAccept;
    case toolkit::keys::ShiftF9:
      storeSetupFields();
      // The live configuration and the settings take the new values before saveConfiguration,
      // which writes what is in force and not the working copy.
      copyConfig(live(), s.workingCopy);
      storeArchiveNames();
      settings().setMouse(s.mouseWord != 0);
      s.mouseStored = true;
      saveConfiguration();  // the dialog is accepted, whatever the write gave
      return toolkit::kFormAccept;
    default:
      if (toolkit::keyCode(key) == toolkit::altKey('x')) {
        // Accepting here means the edits still come into force before the program exits, but
        // nothing is written to disk.
        frame::program().exitRequested = true;
        return toolkit::kFormAccept;
      }
      return key;
  }
}

void saveConfiguration() {
  const std::string& path = frame::program().configPath;
  const bool written = writeConfigFile(path) == 0;
  // The settings the binary record has no field for go beside it.
  bool settingsWritten = true;
  if (!path.empty() && !writeSettingsFile(settingsPath(path))) {
    settingsWritten = false;
    frame::showError("\xE2\x96\xA0 Error write settings file %s", toolkit::shortShownPath(settingsPath(path), 50).c_str());
  }
  if (written && settingsWritten) frame::showNote("Configuration written to " + toolkit::shortShownPath(path, 50));
}

int runSetup() {
  SetupState& s = setupState();
  // Only the first opening takes the set from commandSetIndex; later ones keep the radios as they
  // were left.
  if (!s.opened) {
    s.opened = true;
    s.editedSet = commandSetIndex() == 1 ? 1 : 0;
    if (s.editedSet != 0) s.setRadios = {0, 1};
  }
  // Copied afresh at each opening, so edits dropped with Escape do not reappear.
  copyConfig(s.workingCopy, live());
  Config& c = s.workingCopy;
  s.keyNames = {keyText(fileKeyName(c.fileSortKey)), keyText(fileKeyName(c.archiveSortKey)),
                keyText(messageKeyName(c.messageSortKey))};
  s.loadedKeyNames = s.keyNames;
  s.sortWord = static_cast<std::uint16_t>(c.sortEnabled);
  s.unzipWord = static_cast<std::uint16_t>(c.internalUnzip);
  s.archiveNames = settings().archiveNames().empty() ? kDefaultArchiveNames : settings().archiveNames();
  s.mouseWord = settings().mouse() ? 1 : 0;
  loadSetupFields();

  const int W = frame::screen().W, H = frame::screen().H;
  // Centred on the screen: 80 by 25 gives the corners 7,3 and 72,21.
  s.window =
      toolkit::WDEFINE(W / 2 - 33, H / 2 - 9, W / 2 + 32, H / 2 + 9, 17, 0x82, toolkit::kFrameBox, " Setup ");
  int width = 0, height = 0;
  toolkit::WGETSIZE(s.window, width, height);
  toolkit::WHLINE(s.window, 0, 4, width, 0);

  toolkit::FormHandle form = toolkit::WFORMDEFINE(s.window);
  toolkit::Form& f = *form;
  toolkit::WFORMRADIO(f, 1, 1, "OS/2", &s.setRadios[0], -1, 0);
  toolkit::WFORMRADIO(f, 1, 2, "DOS ", &s.setRadios[1], -1, 0);
  // The capacity equals the limit loadSetupFields cuts to, so a loaded text always fits its field.
  toolkit::WFORMSTRING(f, 13, 1, "Temp    : ", &s.texts[0], nullptr, kSetupTextCapacity, kSetupTextWidth, 0,
                       -1, 0);
  toolkit::WFORMSTRING(f, 13, 2, "Viewer  : ", &s.texts[1], nullptr, kSetupTextCapacity, kSetupTextWidth, 0,
                       -1, 0);
  toolkit::WFORMRADIO(f, 1, 6, "Zip ┐ ", &s.kindRadios[0], -1, 0);
  toolkit::WFORMRADIO(f, 1, 7, "Arj ┼─", &s.kindRadios[1], -1, 0);
  toolkit::WFORMRADIO(f, 1, 8, "Lha ┤ ", &s.kindRadios[2], -1, 0);
  toolkit::WFORMRADIO(f, 1, 9, "Rar ┘ ", &s.kindRadios[3], -1, 0);
  toolkit::WFORMSTRING(f, 10, 6, " ┌ Unpack  : ", &s.texts[2], nullptr, kSetupTextCapacity, kSetupTextWidth,
                       0, -1, 0);
  toolkit::WFORMSTRING(f, 10, 7, "─┼ Extract : ", &s.texts[3], nullptr, kSetupTextCapacity, kSetupTextWidth,
                       0, -1, 0);
  toolkit::WFORMSTRING(f, 10, 8, " └ Delete  : ", &s.texts[4], nullptr, kSetupTextCapacity, kSetupTextWidth,
                       0, -1, 0);
  // Defined before the three key fields because they take its number where the other fields pass
  // -1.
  const int sortField = toolkit::WFORMCHECK(f, 1, 12, "Sort", &s.sortWord, -1, 0);
  toolkit::WFORMSTRING(f, 10, 11, " ┌ Files   : ", &s.keyNames[0], &fileKeyChoices(), kSetupKeyCapacity,
                       kSetupKeyWidth, 0, sortField, 0);
  toolkit::WFORMSTRING(f, 10, 12, "─┼ Archives: ", &s.keyNames[1], &fileKeyChoices(), kSetupKeyCapacity,
                       kSetupKeyWidth, 0, sortField, 0);
  toolkit::WFORMSTRING(f, 10, 13, " └ Messages: ", &s.keyNames[2], &messageKeyChoices(), kSetupKeyCapacity,
                       kSetupKeyWidth, 0, sortField, 0);
  toolkit::WFORMCHECK(f, 1, 15, "Int. UnZip", &s.unzipWord, -1, 0);
  toolkit::WFORMSTRING(f, 24, 15, "Arc names: ", &s.archiveNames, &archiveNameChoices(), kSetupKeyCapacity,
                       kSetupKeyWidth, 0, -1, 0);
  toolkit::WFORMCHECK(f, 1, 16, "Mouse", &s.mouseWord, -1, 0);
  toolkit::WFORMSETFUNC(f, onSetupField, nullptr, onSetupKey);

  frame::paintKeyBar(&frame::keyBars().setupKeyBar);
  toolkit::WACTIVE(s.window);
  // From here on loadSetupFields redraws, so a radio change shows the new selection's texts at
  // once.
  s.form = &f;
  // The form and the window go also when the form's loop is left by an exception.
  struct Release {
    SetupState& s;
    toolkit::FormHandle& form;
    ~Release() {
      // Cleared so that the next opening's loadSetupFields does not draw into a released form.
      s.form = nullptr;
      toolkit::WFORMRELEASE(form, 0);
      toolkit::WRELEASE(s.window);
      s.window = 0;
    }
  };
  int result = 1;
  {
    // The inner block ends the form and window before the result is handled; the buffers live in
    // SetupState and can still be stored afterwards.
    Release release{s, form};
    result = toolkit::WFORMGET(f);
  }

  if (result == 0) {
    storeSetupFields();
    copyConfig(live(), s.workingCopy);
    storeArchiveNames();
  }
  // mouseStored covers a Shift-F9 save: the saved mouse value is applied to the running program
  // whatever the form returned.
  if (result == 0 || s.mouseStored) {
    settings().setMouse(s.mouseWord != 0);
    frame::useMouse(settings().mouse());
  }
  s.mouseStored = false;
  return 0;
}

}  // namespace dialogs
