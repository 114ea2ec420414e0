#pragma once
// The " Setup " dialog: edits a working copy of the live configuration; accepting puts it in force,
// Escape drops it, Shift-F9 also writes the configuration file.
#include <array>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "toolkit/form.h"

namespace dialogs {

// Runs the dialog; returns 0. Callers repaint their screen and key bar afterwards and then look at
// frame::program().exitRequested, which Alt-X sets. (A screen of the configuration: it lives with
// the dialogs, above the configuration record and the frame.)
int runSetup();
// Shift-F9 on every main screen: writes the live configuration to the program's configuration path
// (a failure is reported on standard output, as every configuration message is).
void saveConfiguration();

// The dialog's state, kept for the whole run (the radio choices and the edited set and kind
// survive from one opening to the next). Exposed for the tests.
struct SetupState {
  config::Config workingCopy;                    // setupWorkingCopy; keeps its texts between two openings
  std::array<std::uint16_t, 2> setRadios{1, 0};  // "OS/2", "DOS "
  std::array<std::uint16_t, 4> kindRadios{1, 0, 0, 0};  // "Zip", "Arj", "Lha", "Rar"
  int editedSet = 0;                                    // the set and kind whose texts the fields hold
  int editedKind = 0;
  bool opened = false;  // the first-opening rule has been applied

  // Field buffers: 0 Temp, 1 Viewer, 2..9 the eight command slots of the edited kind.
  static constexpr int kTextFields = 2 + config::kCommandSlots;
  std::array<std::string, kTextFields> texts;
  // What each text field was loaded with: a field left as loaded changes nothing, so a text longer
  // than its field (from a file written elsewhere) is shown cut and kept whole.
  std::array<std::string, kTextFields> loadedTexts;
  // The three sort-key fields (Files, Archives, Messages) and what they were loaded with.
  std::array<std::string, 3> keyNames;
  std::array<std::string, 3> loadedKeyNames;
  std::uint16_t sortWord = 0;   // "Sort" check box
  std::uint16_t unzipWord = 0;  // "Int. UnZip" check box
  std::string archiveNames;     // "Arc names" pick field: a charset name, "Default" for none
  std::uint16_t mouseWord = 1;  // "Mouse" check box (config::settings().mouse)
  bool mouseStored = false;     // Shift-F9 took the box's value already

  toolkit::Form* form = nullptr;  // while the form exists
  toolkit::Win window = 0;
};
SetupState& setupState();

// Longest text a command field holds, and the pick fields' size.
inline constexpr int kSetupTextCapacity = 259, kSetupTextWidth = 40;
inline constexpr int kSetupKeyCapacity = 15, kSetupKeyWidth = 9;

// Field buffers from the working copy (edited set and kind); redraws the form while it exists.
void loadSetupFields();
// Field buffers into the working copy (edited set and kind), key names to keys.
void storeSetupFields();
// The form's field callback: stores, takes the radios' choice of set and kind, loads.
void onSetupField(int field);
// The form's key callback.
std::uint32_t onSetupKey(int field, std::uint32_t key, bool& redraw);

}  // namespace dialogs
