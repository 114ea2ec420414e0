#pragma once
// Helpers shared by the writers of the transfer commands: fido's writers' core under the names the
// commands use, the rewrite of the open packet, and the check that no target is a source.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fido/records.h"
#include "fido/writers.h"
#include "frame/program.h"
#include "toolkit/files.h"

namespace transfer::detail {

// The screen-free core of the writers is fido's (fido/writers.h).
using fido::copyStrings;
using fido::copyText;
using toolkit::directoryOf;
using fido::journal;
using fido::Journal;
using fido::Place;
using fido::placeFile;
using fido::readText;
using fido::Replacements;
using fido::Scratch;
using fido::selected;
using fido::shortPath;
using fido::withCause;

// fido::writePacket of the context's list, with the header of a new packet from the Header dialog's
// values (newPacket), else the open packet's, as edited when not yet saved, and the progress box.
[[nodiscard]] int writePacket(const frame::ViewContext& context, bool newPacket, const std::string& target,
                              Scratch& out, const Replacements* replacements = nullptr);

// The rewrite of the open packet, in two steps so that a Move can write its targets between them.
// prepareRewrite writes the packet's new copy into scratch (without the selected messages, or with
// replacements as writePacket takes them), after refusing a read-only or changed packet;
// commitRewrite puts it over the packet, which must still be the file that was read, and closes
// it. path: the open packet's (sourcePath when set). 0, or a status after its error box.
[[nodiscard]] int prepareRewrite(const frame::ViewContext& context, const std::string& path, Scratch& scratch,
                                 const Replacements* replacements = nullptr);
[[nodiscard]] int commitRewrite(const frame::ViewContext& context, const std::string& path, Scratch& scratch);
// A rewrite that keeps more, or changes less, than the user may expect (a damaged packet's unread
// rest, a packet with other names) asks first; false when the user said no.
bool confirmRewrite(const frame::ViewContext& context, std::string_view question);

// True (after an error box) when writing to target would replace or delete a file that the
// command reads from: the open packet, or one of the selected stored messages.
bool refuseSourceTarget(const fido::MessageListState& list, const std::string& target);

}  // namespace transfer::detail
