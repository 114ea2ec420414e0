#pragma once
// Copy, move, delete and export of messages.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "fido/readers.h"
#include "fido/records.h"
#include "fido/writers.h"
#include "frame/program.h"
#include "toolkit/fidoaddr.h"

namespace transfer {

// From the list (fromViewer false) or the viewer (true). 0 done, 1 cancelled, negative: dialog
// cancelled, other: a status. Each asks the user for what it needs.
// They act on the context's list and leave a reopen request in its program; the forms without a
// context act on the view in front (frame::contextInFront), as do the others below without one.
int copyMessages(const frame::ViewContext& context, bool fromViewer);
int moveMessages(const frame::ViewContext& context, bool fromViewer);
int deleteMessages(const frame::ViewContext& context, bool fromViewer);
int copyMessages(bool fromViewer);
int moveMessages(bool fromViewer);
int deleteMessages(bool fromViewer);

// ---- added by the transfer commands themselves

// Target kinds of askTarget.
inline constexpr int kKindPacket = 0, kKindStored = 1, kKindText = 2;
// Overwrite choices of askOverwrite, handed to the writers.
using fido::kChoiceAll;
using fido::kChoiceAppend;
using fido::kChoiceCancel;
using fido::kChoiceNew;
using fido::kChoiceNextFree;
using fido::kChoiceOverwrite;

// The command behind copyMessages / moveMessages; path is the open packet's path (or the stored
// message last viewed; may be empty in netmail-folder mode).
[[nodiscard]] int transferMessages(const frame::ViewContext& context, bool move, const char* verb,
                                   const char* title, const std::string& path, bool fromViewer = false);
[[nodiscard]] int transferMessages(bool move, const char* verb, const char* title, const std::string& path,
                                   bool fromViewer = false);
// Behind deleteMessages.
[[nodiscard]] int deleteSelected(const frame::ViewContext& context, const std::string& path,
                                 bool fromViewer = false);
[[nodiscard]] int deleteSelected(const std::string& path, bool fromViewer = false);

std::uint32_t countMarked(const fido::MessageListState& list);  // entries whose mark is not a blank
std::uint32_t countMarked();
void saveMarks(fido::MessageListState& list);
void restoreMarks(fido::MessageListState& list);  // also recounts markedCount
// 1 marked, 0 current, -1 cancelled.
int askMarkedOrCurrent(std::string_view title);
// The target dialog: the kind of the type button pressed (kKind...), negative when cancelled.
int askTarget(std::string_view title, std::string_view prompt, std::string& target);
// The existing-target prompt: kChoiceOverwrite, kChoiceAppend / kChoiceAll, kChoiceNextFree, or -1.
int askOverwrite(int kind, const std::string& target, std::string_view title);
// 0 opens the progress box, n >= 0 shows the counter, -1 closes it.
void showWriteProgress(int n);
// The proposed target: the source's directory (else the current one) and a name from the clock.
void defaultPacketName(const std::string& sourcePath, std::string& buffer);
// Deletes the selected messages from their source (stored files, or a rewrite of the packet).
[[nodiscard]] int removeSources(const frame::ViewContext& context, const std::string& path);
[[nodiscard]] int removeSources(const std::string& path);

// Stored-message writer of the list in front (fido::writeStoredMessages) with the overwrite prompt
// and the progress box. target advances to the next name after each message.
[[nodiscard]] int writeStoredMessages(std::string& target, std::string_view title);
using fido::nextFileName;
// fido::openMessageText of the list in front.
[[nodiscard]] int openMessageText(fido::MessageEntry& entry,
                                  fido::SourceAccess access = fido::SourceAccess::Write);

// Packet writer. choice: kChoiceNew, kChoiceAppend or kChoiceOverwrite.
[[nodiscard]] int copyToPacket(const std::string& target, int choice);
using fido::appendPacket;
// The Header dialog; negative when cancelled. Edits the three values in place.
int askPacketHeader(toolkit::FidoAddress& sender, toolkit::FidoAddress& addressee, std::string& password);
// The Header dialog values, kept for the run.
using HeaderValues = fido::PacketHeaderValues;
HeaderValues& headerValues();
using fido::newPacketHeader;

// Text export. choice: kChoiceNew, kChoiceAppend or kChoiceOverwrite.
[[nodiscard]] int exportText(const std::string& target, int choice);
// One message as exported: separator, header lines, rule, the text's lines, an empty line (UTF-8).
std::string formatExport(const fido::MessageEntry& entry, std::string_view text);

}  // namespace transfer
