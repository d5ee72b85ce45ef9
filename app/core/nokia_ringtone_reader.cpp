#include "app/core/nokia_ringtone_reader.h"

#include <vector>

#include "device/codec/gsm.h"

namespace quillon {
namespace {

class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // The next `bits` bits, most significant first; false past the end.
  bool Take(int bits, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < bits; ++i) {
      if (pos_ >= size_ * 8) return false;
      const std::uint8_t byte = data_[pos_ / 8];
      value = (value << 1) | ((byte >> (7 - pos_ % 8)) & 1u);
      ++pos_;
    }
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

constexpr std::int32_t kTempos[32] = {25,  28,  31,  35,  40,  45,  50,  56,  63,  70,  80,  90,  100, 112, 125, 140,
                                      160, 180, 200, 225, 250, 285, 320, 355, 400, 450, 500, 565, 635, 715, 800, 900};
// Duration codes 0 (whole) to 5 (1/32), in 1/800 of a quarter note.
constexpr std::uint16_t kLengths[6] = {3200, 1600, 800, 400, 200, 100};

constexpr std::uint32_t kRingingToneProgramming = 0x4A;
constexpr std::uint32_t kSound = 0x1D;

}  // namespace

bool ReadNokiaRingtone(const std::uint8_t* data, std::size_t size, CRingtone& out) {
  if (!data) return false;
  BitReader in(data, size);
  std::uint32_t v = 0;
  std::uint32_t commands = 0;
  if (!in.Take(8, commands) || commands == 0) return false;
  // The commands before the sound: the ringing-tone programming one, and
  // possibly a Unicode marker, which this reader does not take.
  if (!in.Take(8, v) || v != kRingingToneProgramming) return false;
  if (!in.Take(7, v) || v != kSound) return false;
  std::uint32_t songType = 0;
  if (!in.Take(3, songType) || songType != 1) return false;  // basic songs only
  std::uint32_t titleLength = 0;
  if (!in.Take(4, titleLength)) return false;
  CString title;
  for (std::uint32_t i = 0; i < titleLength; ++i) {
    if (!in.Take(8, v)) return false;
    title += kGsmAlphabet[v & 0x7F];
  }
  std::uint32_t patterns = 0;
  if (!in.Take(8, patterns) || patterns == 0) return false;
  std::int32_t tempo = 63;  // the format's default
  std::uint32_t scale = 1;  // the default scale (A = 880 Hz)
  std::vector<SNote> notes;
  for (std::uint32_t p = 0; p < patterns; ++p) {
    std::uint32_t header = 0, id = 0, loop = 0, count = 0;
    if (!in.Take(3, header) || header != 0 || !in.Take(2, id) || !in.Take(4, loop) || !in.Take(8, count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t kind = 0;
      if (!in.Take(3, kind)) return false;
      switch (kind) {
        case 1: {  // note
          std::uint32_t value = 0, duration = 0, specifier = 0;
          if (!in.Take(4, value) || !in.Take(3, duration) || !in.Take(2, specifier)) return false;
          if (value > 12 || duration > 5) return false;
          SNote n;
          n.pitch = value == 0 ? 0 : static_cast<std::uint8_t>((scale + 3) * 12 + value - 1);
          n.length = kLengths[duration];
          // Dotted and double dotted read as dotted; a triplet as the
          // plain length.
          if (specifier == 1 || specifier == 2) n.length = static_cast<std::uint16_t>(n.length * 3 / 2);
          notes.push_back(n);
          break;
        }
        case 2:  // scale
          if (!in.Take(2, scale)) return false;
          break;
        case 3:  // style: how notes are joined; the model keeps no style
          if (!in.Take(2, v)) return false;
          break;
        case 4:  // tempo
          if (!in.Take(5, v)) return false;
          tempo = kTempos[v];
          break;
        case 5:  // volume: the model keeps none
          if (!in.Take(4, v)) return false;
          break;
        default:
          return false;
      }
    }
  }
  out.New();
  out.SetName(title);
  out.SetTempo(tempo);
  out.Notes() = notes;
  return true;
}

}  // namespace quillon
