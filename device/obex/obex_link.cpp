/*
 * Builds PhoneLinks that read through an ObexFramer, opens them, and runs one request at a time.
 * SendRequest writes every packet and checks each non-final answer, then ReadResponse takes the
 * final answer the reader framed.
 */
#include "device/obex/obex_link.h"

#include "device/link/bluetooth_medium.h"
#include "device/link/irda_medium.h"
#include "device/obex/obex_framer.h"
#include "device/obex/obex_timeouts.h"
#include "platform/sync.h"

namespace obex_link {
namespace {
// An infrared phone may refuse the first connect while it wakes.
constexpr int kInfraConnectAttempts = 2;
}  // namespace

std::unique_ptr<PhoneLink> MakeLink(std::unique_ptr<Medium> medium, const char* logFileName, LogMode logMode) {
  return std::make_unique<PhoneLink>(std::move(medium), std::make_unique<ObexFramer>(), logFileName, logMode);
}

std::unique_ptr<PhoneLink> MakeInfraLink() {
  return MakeLink(std::make_unique<IrdaMedium>("OBEX", false), "QDL_ObexInfra.log", LogMode::kCreate);
}

std::unique_ptr<PhoneLink> MakeBluetoothLink(const std::uint8_t* address, std::uint16_t serviceClass,
                                             std::unique_ptr<qbt::BluetoothStack> stack) {
  return MakeLink(std::make_unique<BluetoothMedium>(address, serviceClass, std::move(stack)), "QDL_ObexBluetooth.log",
                  LogMode::kCreate);
}

HRESULT Open(PhoneLink& link) {
  // Only an infrared link retries the open; the reader starts only after a successful open.
  const int attempts = link.Kind() == LinkKind::kIrda ? kInfraConnectAttempts : 1;
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    hr = link.OpenMedium();
    if (SUCCEEDED(hr)) break;
  }
  if (SUCCEEDED(hr)) hr = link.Start();
  // Close also undoes a successful open whose Start failed.
  if (FAILED(hr)) {
    link.Close();
    return hr;
  }
  link.SetConnected(true);
  return S_OK;
}

HRESULT ReadResponse(PhoneLink& link, std::uint32_t timeoutMs, std::uint8_t* code, obex::Bytes* data) {
  // The callback accepts the first message taken, copying its type and bytes where asked and
  // returning its status as the result.
  return link.TakeMessage(ScaledTimeout(timeoutMs), [&](const LinkMessage& m, HRESULT* result) {
    if (code) *code = m.type;
    if (data) data->assign(m.data, m.data + m.length);
    *result = m.status;
    return true;
  });
}

HRESULT SendRequest(PhoneLink& link, const std::vector<obex::RequestPacket>& packets,
                    const std::function<void(std::size_t done, std::size_t total)>& sent) {
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const obex::RequestPacket& p = packets[i];
    HRESULT hr = link.Write(p.bytes);
    if (FAILED(hr)) return hr;
    // Each non-final packet waits for its own answer before the next is written. The final
    // packet's answer is left for the caller's ReadResponse.
    if (!p.final) {
      std::uint8_t code = 0;
      hr = ReadResponse(link, obex_timeouts::kContinueMs, &code, nullptr);
      // A timeout here becomes E_FAIL; other link failures pass through.
      if (FAILED(hr)) return hr == LINK_E_TIMEOUT ? E_FAIL : hr;
      if (code != obex::kContinue) {
        link.Log("request refused with 0x%02X before its end", code);
        return E_FAIL;
      }
    }
    if (sent) sent(i + 1, packets.size());
  }
  return S_OK;
}

}  // namespace obex_link
