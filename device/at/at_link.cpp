#include "device/at/at_link.h"

#include <cstring>

#include "device/at/at_parse.h"
#include "device/at/at_syntax.h"
#include "device/at/at_timeouts.h"
#include "device/core/connection_base.h"
#include "platform/textconv.h"

namespace at_link {

HRESULT SendCommand(PhoneLink& link, const CString& text, bool appendCR) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.GetLength()) + 1);
  for (int i = 0; i < text.GetLength(); ++i) bytes.push_back(static_cast<char>(text[i] & 0xFF));
  if (appendCR) bytes.push_back('\r');
  link.LogBytes("->", reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return link.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

HRESULT ReadLine(PhoneLink& link, CString& text, std::uint32_t timeoutMs) {
  return link.TakeMessage(timeoutMs, [&](const LinkMessage& m, HRESULT* result) {
    text = CString(textconv::FromAnsi(std::string_view(reinterpret_cast<const char*>(m.data), m.length)));
    *result = S_OK;
    return true;
  });
}

void ReaderLoop(PhoneLink& link) {
  AtLineSyntax syntax;
  const std::uint32_t readMs = ScaledTimeout(at_timeouts::kReaderReadMs);
  while (!link.StopRequested()) {
    std::uint8_t byte = 0;
    HRESULT hr = link.Read(&byte, 1, readMs);
    if (hr == LINK_E_TIMEOUT) {
      if (syntax.OnReadTimeout()) link.Log("partial line dropped after %d time-outs", at_timeouts::kPartialLineTimeouts);
      continue;
    }
    if (hr < 1) continue;  // a failed read keeps the partial line
    AtLineSyntax::Result r = syntax.Feed(byte);
    if (r == AtLineSyntax::Result::kNone) continue;
    std::string text(syntax.Text());
    LinkMessage message;
    message.data = reinterpret_cast<const std::uint8_t*>(text.data());
    message.length = static_cast<std::uint32_t>(text.size());
    if (r == AtLineSyntax::Result::kPrompt) {
      link.LogBytes("<-", message.data, message.length);
      link.HandOff(message, ScaledTimeout(at_timeouts::kPromptTakeMs));
      continue;
    }
    link.LogBytes("<-", message.data, message.length);
    CString line(textconv::FromAnsi(text));
    MobileConnectionBase* driver = link.Driver();
    if (driver && driver->OnUnsolicitedMessage(line) != kLineNotConsumed) continue;
    std::uint32_t takeMs = at_timeouts::kResponseTakeMs;
    if (link.LongWait() && at::IsFinalOk(at::Folded(line))) {
      takeMs = at_timeouts::kLongWaitOkTakeMs;
      link.SetLongWait(false);
    }
    if (!link.HandOff(message, ScaledTimeout(takeMs))) link.Log("line not taken, dropped");
  }
}

HRESULT Handshake(PhoneLink& link, std::uint32_t lineMs, bool untilOk) {
  HRESULT hr = link.SendCommand(CString(u"ATE0"), true);
  if (FAILED(hr)) return hr;
  CString line;
  const std::uint32_t wait = ScaledTimeout(lineMs);
  if (untilOk) {
    for (;;) {
      hr = link.ReadLine(line, wait);
      if (FAILED(hr)) return hr;
      CString f = at::Folded(line);
      if (at::IsFinalOk(f)) break;
      // A final result other than OK: the phone does not take AT commands.
      if (at::IsFinalError(f)) return MM_E_NOT_SUPPORTED;
    }
  } else {
    hr = link.ReadLine(line, wait);
    if (FAILED(hr)) return hr;
    // An error result is the answer, not an echo: no need to wait for more.
    if (at::IsFinalError(at::Folded(line))) return MM_E_NOT_SUPPORTED;
    if (!at::IsFinalOk(at::Folded(line))) {
      // The first line may be the echo of the command.
      hr = link.ReadLine(line, wait);
      if (FAILED(hr)) return hr;
      if (!at::IsFinalOk(at::Folded(line))) return MM_E_NOT_SUPPORTED;
    }
  }
  MobileConnectionBase* driver = link.Driver();
  if (!driver) return S_OK;
  hr = driver->SetMessageFormat(0);
  if (FAILED(hr)) return hr;
  return driver->ReadPhonebookProperty(link.PhonebookProperty());
}

}  // namespace at_link

// --- serial ---------------------------------------------------------------

GeneralSerialLink::GeneralSerialLink(std::string portPath)
    : SerialLink("QDL_GeneralSerial.log", LogMode::kCreate), path_(std::move(portPath)) {}

GeneralSerialLink::~GeneralSerialLink() { Close(); }

HRESULT GeneralSerialLink::SendCommand(const CString& text, bool appendCR) {
  return at_link::SendCommand(*this, text, appendCR);
}

HRESULT GeneralSerialLink::ReadLine(CString& text, std::uint32_t timeoutMs) {
  return at_link::ReadLine(*this, text, timeoutMs);
}

HRESULT GeneralSerialLink::Open() {
  HRESULT hr = OpenPort(path_);
  if (FAILED(hr)) return hr;
  hr = Configure(SerialSettings::AtLink());
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  // The phone needs a moment after the port settles before it listens.
  Sleep(ScaledTimeout(at_timeouts::kSerialSettleMs));
  hr = StartReader([this] { at_link::ReaderLoop(*this); });
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  SetConnected(true);
  hr = at_link::Handshake(*this, at_timeouts::kHandshakeLineMs, false);
  if (FAILED(hr)) Close();
  return hr;
}

// --- infrared -------------------------------------------------------------

GeneralInfraLink::GeneralInfraLink() : IrdaSocketLink("QDL_GeneralInfra.log", LogMode::kCreate) {}

GeneralInfraLink::~GeneralInfraLink() { Close(); }

HRESULT GeneralInfraLink::SendCommand(const CString& text, bool appendCR) {
  return at_link::SendCommand(*this, text, appendCR);
}

HRESULT GeneralInfraLink::ReadLine(CString& text, std::uint32_t timeoutMs) {
  return at_link::ReadLine(*this, text, timeoutMs);
}

HRESULT GeneralInfraLink::Open() {
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < at_timeouts::kInfraConnectAttempts; ++attempt) {
    hr = ConnectService("IrDA:IrCOMM", true);
    if (SUCCEEDED(hr)) break;
  }
  if (FAILED(hr)) return hr;
  hr = StartReader([this] { at_link::ReaderLoop(*this); });
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  SetConnected(true);
  hr = at_link::Handshake(*this, at_timeouts::kHandshakeLineMs, false);
  if (FAILED(hr)) Close();
  return hr;
}

// --- Bluetooth ------------------------------------------------------------

GeneralBluetoothLink::GeneralBluetoothLink(const std::uint8_t* address, LogMode logMode,
                                           std::unique_ptr<qbt::BluetoothStack> stack)
    : BluetoothLink("QDL_GeneralBT.log", logMode, std::move(stack)) {
  if (address) {
    std::memcpy(address_, address, 6);
    hasAddress_ = true;
  }
}

GeneralBluetoothLink::~GeneralBluetoothLink() { Close(); }

HRESULT GeneralBluetoothLink::SendCommand(const CString& text, bool appendCR) {
  return at_link::SendCommand(*this, text, appendCR);
}

HRESULT GeneralBluetoothLink::ReadLine(CString& text, std::uint32_t timeoutMs) {
  return at_link::ReadLine(*this, text, timeoutMs);
}

HRESULT GeneralBluetoothLink::Open() {
  HRESULT hr = ConnectToPhone(hasAddress_ ? address_ : nullptr, qbt::kServiceClassSerialPort);
  if (FAILED(hr)) return hr;
  hr = StartReader([this] { at_link::ReaderLoop(*this); });
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  hr = at_link::Handshake(*this, at_timeouts::kBluetoothHandshakeLineMs, true);
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  SetConnected(true);
  return S_OK;
}
