// Feeds arbitrary phone output to the OBEX packet reader and every packet
// it frames to the response readers; then lays the same bytes out as a
// request and checks that the reader frames exactly the packets built.
// The first byte chooses a small or the real buffer and whether 0xFE
// stands for a read time-out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/obex/irmc.h"
#include "device/obex/obex_packet.h"

namespace {

void ReadPacket(std::uint8_t code, obex::ByteSpan data) {
  auto r = obex::ReadResponse(code, data);
  if (r) {
    if (r->hasBody && (r->body.data() < data.data() || r->body.data() + r->body.size() > data.data() + data.size()))
      std::abort();
    for (const auto& h : r->headers) {
      if (h.id == obex::kAppParameters) (void)irmc::ParseAppParameters(h.value);
      if ((h.id & obex::kEncodingMask) == obex::kUnicodeHeader) (void)obex::TextValue(h);
    }
  }
  if (auto c = obex::ParseConnectData(data)) (void)obex::ParseHeaders(c->headers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t capacity = (mode & 1) ? 40 : obex::kMaxPacketLength;
  const bool timeouts = mode & 2;
  obex::PacketReader reader(capacity);
  for (std::size_t i = 1; i < size; ++i) {
    if (timeouts && data[i] == 0xFE) {
      reader.OnReadTimeout();
      continue;
    }
    if (reader.Feed(data[i]) == obex::PacketReader::Result::kPacket) {
      if (reader.Data().size() + 3 > capacity) std::abort();
      ReadPacket(reader.Code(), reader.Data());
    }
    if (reader.Pending() >= 65536) std::abort();
  }

  // Requests: the input cut into opaque "headers" of the sizes its bytes
  // give, then a body; every packet must stay within the limit unless one
  // header alone exceeds it, and the reader must frame them one for one.
  const obex::ByteSpan rest(data + 1, size - 1);
  std::vector<obex::Bytes> headers;
  std::size_t i = 0;
  while (i < rest.size() && headers.size() < 4) {
    std::size_t n = std::min<std::size_t>(rest[i] % 160, rest.size() - i - 1);
    headers.emplace_back(rest.begin() + static_cast<std::ptrdiff_t>(i + 1),
                         rest.begin() + static_cast<std::ptrdiff_t>(i + 1 + n));
    i += 1 + n;
  }
  std::size_t longest = 0;
  for (const auto& h : headers) longest = std::max(longest, h.size());
  auto packets = obex::BuildRequest(obex::kPut, headers, rest.subspan(std::min(i, rest.size())));
  obex::PacketReader framer;
  std::size_t framed = 0;
  for (std::size_t p = 0; p < packets.size(); ++p) {
    const auto& bytes = packets[p].bytes;
    if (bytes.size() - 3 > std::max(obex::kRequestData, longest)) std::abort();
    if (packets[p].final != (p + 1 == packets.size())) std::abort();
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      auto r = framer.Feed(bytes[k]);
      if (r == obex::PacketReader::Result::kPacket) {
        if (k + 1 != bytes.size()) std::abort();
        ++framed;
      }
    }
  }
  if (framed != packets.size()) std::abort();
  return 0;
}
