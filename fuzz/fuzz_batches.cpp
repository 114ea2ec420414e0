// libFuzzer target, differential: any bytes as a packet, read by the reader's loop and in batches on
// worker threads cut into blocks of a few bytes (so every input reaches the batched reader), for the
// command line and into a list. Entries, output, errors and status must be the same; a difference
// traps.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fido/readers.h"
#include "fido/records.h"
#include "targets.h"
#include "toolkit/reporter.h"
#include "toolkit/strings.h"

namespace {

std::vector<std::string> errors;

std::string address(const fido::FidoAddress& a) {
  return toolkit::format("%d:%d/%d.%d@", a.zone, a.net, a.node, a.point) + std::string(a.domain);
}

std::string describe(const fido::MessageEntry& e, std::string_view text, std::size_t number) {
  return toolkit::format("#%zu %lld %lld %d %u %d %d:", number, static_cast<long long>(e.bodyOffset),
                         static_cast<long long>(e.textOffset), e.size, static_cast<unsigned>(e.attributes),
                         static_cast<int>(e.charset), e.hasArea ? 1 : 0) +
         std::string(e.area) + "|" + std::string(e.fromName) + "|" + address(e.orig) + "|" + std::string(e.toName) +
         "|" + address(e.dest) + "|" + std::string(e.subject) + "|" + std::string(e.dateTime) + "|" +
         std::string(text) + "\n";
}

// What one read gave: the messages, the errors, the status and where and why it stopped.
std::string finish(int rc, std::string messages) {
  fido::MessageListState& s = fido::state();
  const fido::PacketStop& stop = s.packetStop;
  std::string r = toolkit::format("rc=%d kind=%d at=%lld last=%lld type=%u damaged=%d unread=%lld\n", rc,
                                  static_cast<int>(stop.kind), static_cast<long long>(stop.offset),
                                  static_cast<long long>(stop.lastStart), static_cast<unsigned>(stop.type),
                                  s.packetDamaged ? 1 : 0, static_cast<long long>(s.unreadOffset));
  for (const std::string& e : errors) r += "error: " + e + "\n";
  errors.clear();
  fido::clearMessageState();
  return r + messages;
}

std::string formatted(const std::string& path) {
  std::string messages;
  const int rc = fido::readPacketFormatted(
      fido::state(), path,
      [](const fido::MessageEntry& e, std::string_view text, std::size_t number, toolkit::Room& out) {
        out += describe(e, text, number);
      },
      [&messages](std::string_view bytes, std::size_t) { messages += bytes; }, true);
  return finish(rc, messages);
}

std::string listed(const std::string& path) {
  const int rc = fido::readPacket(path, fido::ReadOptions{});
  std::string messages;
  std::size_t number = 0;
  for (const fido::MessageEntry* e : fido::state().messageList) messages += describe(*e, "", ++number);
  return finish(rc, messages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    static toolkit::CollectingReporter collected(errors);
    (void)toolkit::installReporter(&collected);
    return true;
  }();
  (void)quiet;
  const std::string path =
      fuzztargets::writeScratch("batches.pkt", std::string_view(reinterpret_cast<const char*>(data), size));

  fido::FormattedReading& how = fido::formattedReading();
  how = {};
  how.smallFile = INT64_MAX;  // the loop alone
  const std::string loopOut = formatted(path), loopList = listed(path);
  // Blocks of a few bytes, of a few messages, and messages too long to hold.
  const fido::FormattedReading ways[] = {{2, 7, 16 << 20, 0}, {3, 200, 16 << 20, 0}, {1, 4096, 300, 0}};
  for (const fido::FormattedReading& way : ways) {
    how = way;
    if (formatted(path) != loopOut || listed(path) != loopList) __builtin_trap();
  }
  how = {};
  std::remove(path.c_str());
  return 0;
}
