/*
 * Builds the per-part data block of an outgoing message inside the SOutgoingSMS record itself.
 * Text goes through the text transfer-unit builder. The other kinds go through a media payload
 * builder, whose bytes are then laid out as a smart message on that kind's port. Deliver either
 * reports the size (null data) or copies the block into the caller's memory.
 */
#include "device/core/outgoing_sms.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "device/codec/outgoing.h"
#include "device/core/records.h"
#include "device/media/ringtone.h"
#include "device/media/smart_message.h"

namespace {

// One generator per thread, seeded once from random_device, so concurrent callers need no lock;
// the result covers 0..65535.
std::uint16_t FreshReference() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 0xFFFF)(gen));
}

// Sizing pass (no block): part count and length. Filling pass: the block,
// as far as the caller's length allows; the length field stays as it was.
void Deliver(SOutgoingSMS& rec, const std::vector<std::uint8_t>& block, std::uint16_t parts) {
  rec.partCount = parts;
  if (!rec.data) {
    rec.dataLength = static_cast<std::uint32_t>(block.size());
    return;
  }
  std::memcpy(rec.data, block.data(), std::min<std::size_t>(rec.dataLength, block.size()));
}

}  // namespace

HRESULT PrepareOutgoingSMS(std::uint8_t* record) {
  if (!record) return S_OK;
  SOutgoingSMS& rec = *reinterpret_cast<SOutgoingSMS*>(record);
  if (rec.kind < kOutgoingText || rec.kind > kOutgoingCallerLogo) return S_OK;
  // Every call, the sizing one and the filling one alike, draws a new reference.
  rec.reference = FreshReference();

  if (rec.kind == kOutgoingText) {
    TransferUnits units = BuildTextTransferUnits(rec.text, rec.alphabet, rec.reference);
    rec.hasHeader = units.hasHeader ? 1 : 0;
    Deliver(rec, units.block, units.partCount);
    // A part count of zero is how the text builder reports too many parts; the record is still
    // given partCount 0.
    return units.partCount == 0 ? SMS_E_TOO_MANY_PARTS : S_OK;
  }

  std::vector<std::uint8_t> payload;
  std::uint16_t port = 0;
  bool built = false;
  switch (rec.kind) {
    case kOutgoingOperatorLogo:
      port = media::kPortOperatorLogo;
      built = media::BuildOperatorLogoPayload(rec.mcc, rec.mnc, rec.bitmap, payload);
      break;
    case kOutgoingCallerLogo:
      port = media::kPortCallerLogo;
      built = media::BuildCallerLogoPayload(rec.bitmap, payload);
      break;
    case kOutgoingRingtone:
      port = media::kPortRingtone;
      // A null ringtone pointer counts as a failed build.
      built = rec.ringtone && media::BuildRingtonePayload(*static_cast<const CRingtone*>(rec.ringtone), payload);
      break;
    default:  // picture message
      port = media::kPortPicture;
      built = media::BuildPictureMessagePayload(rec.text, rec.alphabet == kAlphabetUcs2, rec.bitmap, payload);
      break;
  }
  rec.hasHeader = 1;
  if (!built) {
    // Nothing that could be sent: no parts.
    Deliver(rec, {}, 0);
    return S_OK;
  }
  std::uint16_t parts = 0;
  // Two passes over the same payload: with a null output buffer the layout only yields the length
  // and part count, then the second pass writes into a block of exactly that length. Only the
  // reference's low byte goes into the layout.
  const std::uint32_t length =
      media::LayoutSmartMessage(payload, port, static_cast<std::uint8_t>(rec.reference & 0xFF), nullptr, &parts);
  std::vector<std::uint8_t> block(length);
  media::LayoutSmartMessage(payload, port, static_cast<std::uint8_t>(rec.reference & 0xFF), block.data(), &parts);
  Deliver(rec, block, parts);
  return S_OK;
}
