// libFuzzer target: any bytes as what a terminal sends, through the key decoder in a UTF-8 and
// in a single-byte locale, with mouse reports on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolkit/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  toolkit::KeyDecoderSetup single;
  single.utf8 = false;
  single.upper.fill(U'?');
  for (const auto& setup : {toolkit::KeyDecoderSetup{}, single}) {
    toolkit::KeyDecoder decoder(setup);
    decoder.setMouse(true);
    size_t at = 0;
    const toolkit::KeyDecoder::ByteSource source = [&](int) {
      return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : -1;
    };
    while (at < bytes.size() || decoder.hasPending()) (void)decoder.read(source);
  }
  return 0;
}
