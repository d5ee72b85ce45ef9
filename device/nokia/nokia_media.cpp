// Caller groups, logos and ringtones of the Nokia drivers. Startup logos
// travel in the operator-logo record too (its codes unused). The 5110, 3310
// and 8210 families send caller and operator logos row by row (message
// types 0x03 and 0x05); the later families answer E_NOTIMPL here until
// they are built.
#include "device/core/records.h"
#include "device/media/IGSMBitmap.h"
#include "device/media/ringtone.h"
#include "device/nokia/nokia_text.h"
#include "device/nokia/dct3_messages.h"
#include "device/nokia/nokia_driver.h"
#include "device/nokia/nokia_bitmaps.h"

namespace {
using nokia_bitmaps::LayoutFor;
HRESULT MakeBitmap(int width, int height, LogoType type, std::span<const std::uint8_t> bits,
                   CComPtr<IGSMBitmap>& out) {
  return nokia_bitmaps::Make(width, height, type, bits, out);
}
}  // namespace

// pbCG is taken as an SCallerGroup, and only groups 1 to 5 are accepted. Both reply subtypes end
// the request, but only 0x11 in byte 3 counts as success.
HRESULT NokiaDriver::GetCallerGroup(std::uint8_t* pbCG) {
  if (!pbCG) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  SCallerGroup& record = *reinterpret_cast<SCallerGroup*>(pbCG);
  if (record.group < 1 || record.group > 5) return E_INVALIDARG;
  static constexpr std::uint16_t kReplies[] = {0x0011, 0x0012};
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x03, dct3::CallerGroupRequest(record.group), 0x03, kReplies, 1100, 5, reply);
  if (FAILED(hr)) return hr;
  if (reply.size() < 4 || reply[3] != 0x11) return E_FAIL;
  auto g = dct3::ParseCallerGroup(reply);
  if (!g) return LINK_E_SHORT_REPLY;
  // A block shorter than 7 is reported as an empty group rather than a short reply.
  if (g->blockSize < 7) return MM_E_EMPTY_LOCATION;
  // The flag is only ever set here, never cleared, and SetCallerGroup encodes names with it from
  // then on.
  if (g->unicodeName) unicodeNames_ = true;
  CComPtr<IGSMBitmap> bitmap;
  // Caller-group pictures are built as OperatorLogo bitmaps, the same layout SetCallerGroup writes
  // them in.
  hr = MakeBitmap(g->width, g->height, OperatorLogo, g->bitmap, bitmap);
  if (FAILED(hr)) return hr;
  record.name = g->name.IsEmpty() ? dct3::DefaultCallerGroupName(record.group) : g->name;
  record.ringtone = g->ringtone;
  record.bitmap = bitmap;
  return S_OK;
}

namespace {

// Bytes 2 and 3 read big-endian, e.g. {.., .., 0x00, 0x34} gives 0x0034. A reply shorter than 4
// gives 0, which matches no accepted subtype.
std::uint16_t SubtypeOf(const std::vector<std::uint8_t>& reply) {
  return reply.size() >= 4 ? static_cast<std::uint16_t>((reply[2] << 8) | reply[3]) : 0;
}

}  // namespace

HRESULT NokiaDriver::GetOperatorLogo(std::uint8_t* pbBMP) {
  if (!pbBMP) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  SOperatorLogo& record = *reinterpret_cast<SOperatorLogo*>(pbBMP);
  static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x33, 0x01};
  static constexpr std::uint16_t kReplies[] = {0x0034, 0x0035};
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x05, kRequest, 0x05, kReplies, 1100, 5, reply);
  if (FAILED(hr)) return hr;
  // 0x0035 ends the request but is turned into E_FAIL.
  if (SubtypeOf(reply) != 0x0034) return E_FAIL;
  auto logo = dct3::ParseOperatorLogo(reply);
  if (!logo) return LINK_E_SHORT_REPLY;
  dct3::NetworkCodeText(std::span<const std::uint8_t, 3>(logo->code, 3), record.country, record.network);
  // The old bitmap is dropped first, so a phone with no picture returns S_OK with country and
  // network filled and no bitmap.
  record.bitmap.Reset();
  if (logo->picture.bits.empty()) return S_OK;
  return MakeBitmap(logo->picture.width, logo->picture.height, OperatorLogo, logo->picture.bits, record.bitmap);
}

HRESULT NokiaDriver::SetOperatorLogo(std::uint8_t* pbData) {
  if (!pbData) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  SOperatorLogo& record = *reinterpret_cast<SOperatorLogo*>(pbData);
  auto code = dct3::NetworkCode(record.country, record.network);
  if (!code || !record.bitmap) return E_INVALIDARG;
  // These phones take operator logos row by row, whatever layout the
  // picture came in.
  LayoutFor rows(record.bitmap, OperatorLogo);
  if (rows.bytes.empty()) return E_INVALIDARG;
  const auto request =
      dct3::OperatorLogoRequest(*code, record.bitmap->GetSizeX(), record.bitmap->GetSizeY(), rows.bytes);
  static constexpr std::uint16_t kReplies[] = {0x0031, 0x0032};
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x05, request, 0x05, kReplies, 1100, 5, reply);
  if (FAILED(hr)) return hr;
  return SubtypeOf(reply) == 0x0031 ? S_OK : E_FAIL;
}

HRESULT NokiaDriver::RestoreOperatorLogo() {
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  static constexpr std::uint16_t kReplies[] = {0x0031, 0x0032};
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x05, dct3::RestoreOperatorLogoRequest(), 0x05, kReplies, 1000, 1, reply);
  if (FAILED(hr)) return hr;
  return SubtypeOf(reply) == 0x0031 ? S_OK : E_FAIL;
}

HRESULT NokiaDriver::GetStartupLogo(std::uint8_t* pbBMP) {
  if (!pbBMP) return E_POINTER;
  if (family_ != NokiaFamily::k3310 && family_ != NokiaFamily::k8210 && family_ != NokiaFamily::k5110)
    return E_NOTIMPL;
  SOperatorLogo& record = *reinterpret_cast<SOperatorLogo*>(pbBMP);
  static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x16, 0x01};
  static constexpr std::uint16_t kReplies[] = {0x0017};
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x05, kRequest, 0x05, kReplies, 1100, 5, reply);
  if (FAILED(hr)) return hr;
  auto blocks = dct3::ParseStartupBlocks(reply);
  if (!blocks) return E_FAIL;
  record.bitmap.Reset();
  // The first block with id 0x01 becomes the picture; without one, the record is left with no
  // bitmap and S_OK.
  for (const auto& b : *blocks)
    if (b.id == 0x01) return MakeBitmap(b.width, b.height, StartupLogo, b.bytes, record.bitmap);
  return S_OK;
}

HRESULT NokiaDriver::SetStartupLogo(std::uint8_t* pbBMP) {
  if (!pbBMP) return E_POINTER;
  if (family_ != NokiaFamily::k3310 && family_ != NokiaFamily::k8210 && family_ != NokiaFamily::k5110)
    return E_NOTIMPL;
  SOperatorLogo& record = *reinterpret_cast<SOperatorLogo*>(pbBMP);
  if (!record.bitmap) return E_INVALIDARG;
  // The phone's welcome texts are read first and written back with the
  // new picture.
  static constexpr std::uint8_t kRead[] = {0x00, 0x01, 0x00, 0x16};
  static constexpr std::uint16_t kBlocks[] = {0x0017};
  std::vector<std::uint8_t> current;
  HRESULT hr = Request(0x05, kRead, 0x05, kBlocks, 1000, 5, current);
  if (FAILED(hr)) return hr;
  auto blocks = dct3::ParseStartupBlocks(current);
  if (!blocks) return E_FAIL;
  std::vector<dct3::StartupBlock> texts;
  for (const auto& b : *blocks)
    if (b.id != 0x01) texts.push_back(b);
  LayoutFor strips(record.bitmap, StartupLogo);
  if (strips.bytes.empty()) return E_INVALIDARG;
  const auto request =
      dct3::StartupLogoRequest(record.bitmap->GetSizeX(), record.bitmap->GetSizeY(), strips.bytes, texts);
  static constexpr std::uint16_t kReplies[] = {0x0019};
  std::vector<std::uint8_t> reply;
  return Request(0x05, request, 0x05, kReplies, 1100, 1, reply);
}

HRESULT NokiaDriver::SetCallerGroup(std::uint8_t* pbCG) {
  if (!pbCG) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  SCallerGroup& record = *reinterpret_cast<SCallerGroup*>(pbCG);
  if (record.group < 1 || record.group > 5 || !record.bitmap) return E_INVALIDARG;
  LayoutFor rows(record.bitmap, OperatorLogo);
  if (rows.bytes.empty()) return E_INVALIDARG;
  const auto name = EncodeNokiaName(record.name, unicodeNames_);
  if (name.size() > 255) return E_INVALIDARG;
  // 0xFFFF maps to 0, and any other value keeps its low byte only, e.g. 0x0105 sends 0x05.
  const std::uint8_t ringtone = record.ringtone == 0xFFFF ? 0x00 : static_cast<std::uint8_t>(record.ringtone);
  const auto request = dct3::CallerGroupWriteRequest(record.group, name, ringtone, record.bitmap->GetSizeX(),
                                                     record.bitmap->GetSizeY(), rows.bytes);
  static constexpr std::uint16_t kReplies[] = {0x0014, 0x0015};
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x03, request, 0x03, kReplies, 1100, 5, reply);
  if (FAILED(hr)) return hr;
  // Only 0x15 in byte 3 means an empty location; any other reply, a short one included, counts as
  // success.
  return reply.size() >= 4 && reply[3] == 0x15 ? MM_E_EMPTY_LOCATION : S_OK;
}

// The first argument is ignored. The message goes out as type 0x00 with no reply awaited, and only
// a failed send is repeated, once.
HRESULT NokiaDriver::SetRingtone(std::int32_t, std::uint8_t* pbSong) {
  if (!pbSong) return E_POINTER;
  if (family_ != NokiaFamily::k3310 && family_ != NokiaFamily::k8210) return E_NOTIMPL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  CFillerBytes coded;
  HRESULT hr = PrepareNokiaRingtone(reinterpret_cast<const CRingtone*>(pbSong), coded);
  if (FAILED(hr)) return hr;
  const auto request = dct3::RingtoneRequest(std::span<const std::uint8_t>(coded.GetBuffer(), coded.GetLength()));
  // The phone does not answer; only a failed send is tried again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    hr = link_->SendMessage(0x00, request);
    if (SUCCEEDED(hr)) break;
  }
  return hr;
}

namespace nokia_bitmaps {

HRESULT Make(int width, int height, LogoType type, std::span<const std::uint8_t> bits, CComPtr<IGSMBitmap>& out) {
  CComPtr<IGSMBitmap> b;
  HRESULT hr = CreateGSMBitmap(&b);
  if (FAILED(hr)) return hr;
  hr = b->CreateBitmap(width, height, type);
  if (FAILED(hr)) return hr;
  std::uint8_t* buffer = nullptr;
  if (FAILED(b->GetBufferOfGSMBitmap(&buffer)) || !buffer) return E_FAIL;
  const auto size = static_cast<std::size_t>(b->GetSizeOfGSMBitmap());
  // At most the bitmap's buffer size is copied: with a 504-byte buffer and 400 bits given, 400
  // bytes are copied and the rest stay as CreateBitmap left them, while longer input is cut. out
  // is set only after initialisation succeeds.
  std::copy_n(bits.begin(), std::min(size, bits.size()), buffer);
  hr = b->InitializeGSMBitmap2();
  if (FAILED(hr)) return hr;
  out = b;
  return S_OK;
}

// Records the original type and converts only when it differs. bytes stays empty when the buffer
// is unavailable or its size is not positive, and callers treat that as E_INVALIDARG.
LayoutFor::LayoutFor(IGSMBitmap* b, LogoType type) : bitmap_(b), before_(static_cast<LogoType>(b->GetLogoType())) {
  if (before_ != type) bitmap_->ChangeBitmapType(type);
  std::uint8_t* p = nullptr;
  if (SUCCEEDED(bitmap_->GetBufferOfGSMBitmap(&p)) && p) {
    const HRESULT n = bitmap_->GetSizeOfGSMBitmap();
    if (n > 0) bytes.assign(p, p + n);
  }
}

LayoutFor::~LayoutFor() {
  // The original type is restored only when the bitmap's type differs from it.
  if (bitmap_->GetLogoType() != before_) bitmap_->ChangeBitmapType(before_);
}

}  // namespace nokia_bitmaps
