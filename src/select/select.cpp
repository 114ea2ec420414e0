// Stand-ins until selection and sorting exist: nothing happens.
#include "select/select.h"

namespace selection {

int selectMessages() { return 1; }
int unselectMessages() { return 1; }
void invertMarks() {}
void applySelection(bool, bool) {}
int messageSortDialog() { return 1; }
void preselectMessageSort(int) {}
MessageCompare messageCompare() { return {}; }
void sortLoadedMessages() {}

}  // namespace selection
