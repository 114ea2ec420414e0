#pragma once
// (namespace "selection": "select" is taken by POSIX.)
// Selection of messages by criteria and sorting of the message list.
#include <functional>

#include "fido/records.h"

namespace selection {

int selectMessages();    // 0, or the form's non-zero result when cancelled
int unselectMessages();
void invertMarks();
void applySelection(bool select, bool all);

// The Sort dialog of the message list; 0 when a sort was applied.
int messageSortDialog();
// Preselects the dialog's choice from the configuration's messageSortKey (at start-up).
void preselectMessageSort(int messageSortKey);
// The comparator of the current choice; empty for "Unsorted".
using MessageCompare = std::function<int(const fido::MessageEntry&, const fido::MessageEntry&)>;
MessageCompare messageCompare();
// After a reader loaded the list: builds originalOrder and sorts by the configured key when
// sortEnabled is on.
void sortLoadedMessages();

}  // namespace selection
