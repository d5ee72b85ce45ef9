/*
 * Builds the AT phone links and brings them up. Each factory wraps its medium with an AtFramer and
 * a log file of its own. Open opens the medium, starts the reader, resynchronises and runs the
 * handshake, and closes the link on any failure. SendCommand and ReadLine are the byte-level write
 * and line-level take that both start-up steps use. Connect options are kept per thread, set
 * through the exported C function with their waits capped at the timeout table's values.
 */
#include "device/at/at_link.h"

#include <algorithm>
#include <chrono>

#include "device/at/at_framer.h"
#include "device/at/at_parse.h"
#include "device/at/at_timeouts.h"
#include "device/core/connection_base.h"
#include "device/link/bluetooth_medium.h"
#include "device/link/irda_medium.h"
#include "device/link/serial_medium.h"
#include "platform/textconv.h"

namespace {
// Per thread, so a profile's settings reach only connections opened on the thread that set them;
// untouched threads keep the defaults of ConnectOptions.
thread_local at_link::ConnectOptions t_options;
}  // namespace

extern "C" VELDRIN_API void VeldrinSetConnectOptions(std::uint32_t serialBaud, std::uint32_t openSettleMs,
                                                     std::uint32_t resyncQuietMs) {
  t_options.serialBaud = serialBaud;
  // The two waits are clamped with std::min, so a profile can shorten them but a larger value
  // falls back to the table's value; serialBaud is stored as given.
  t_options.openSettleMs = std::min(openSettleMs, at_timeouts::kSerialSettleMs);
  t_options.resyncQuietMs = std::min(resyncQuietMs, at_timeouts::kResyncQuietMs);
}

namespace at_link {

const ConnectOptions& CurrentConnectOptions() { return t_options; }

std::unique_ptr<PhoneLink> MakeLink(std::unique_ptr<Medium> medium, const char* logFileName, LogMode logMode) {
  return std::make_unique<PhoneLink>(std::move(medium), std::make_unique<AtFramer>(), logFileName, logMode);
}

std::unique_ptr<PhoneLink> MakeSerialLink(std::string portPath, std::uint32_t baud) {
  SerialSettings settings = SerialSettings::AtLink();
  // Zero keeps the speed of SerialSettings::AtLink().
  if (baud) settings.baudRate = baud;
  return MakeLink(std::make_unique<SerialMedium>(std::move(portPath), settings),
                  "QDL_GeneralSerial.log", LogMode::kCreate);
}

std::unique_ptr<PhoneLink> MakeInfraLink() {
  return MakeLink(std::make_unique<IrdaMedium>("IrDA:IrCOMM", true), "QDL_GeneralInfra.log", LogMode::kCreate);
}

std::unique_ptr<PhoneLink> MakeBluetoothLink(const std::uint8_t* address, LogMode logMode,
                                             std::unique_ptr<qbt::BluetoothStack> stack) {
  return MakeLink(std::make_unique<BluetoothMedium>(address, qbt::kServiceClassSerialPort, std::move(stack)),
                  "QDL_GeneralBT.log", logMode);
}

HRESULT SendCommand(PhoneLink& link, const CString& text, bool appendCR) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.GetLength()) + 1);
  // Each UTF-16 unit is cut to its low byte: u'A' (0x41) is sent as 0x41, and U+0141 is sent as
  // 0x41 as well.
  for (int i = 0; i < text.GetLength(); ++i) bytes.push_back(static_cast<char>(text[i] & 0xFF));
  if (appendCR) bytes.push_back('\r');
  return link.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

HRESULT ReadLine(PhoneLink& link, CString& text, std::uint32_t timeoutMs) {
  // The callback takes the first message handed to this request and converts its bytes from the
  // ANSI code page; on a time-out it is not called, so `text` keeps its value.
  return link.TakeMessage(timeoutMs, [&](const LinkMessage& m, HRESULT* result) {
    text = CString(textconv::FromAnsi(std::string_view(reinterpret_cast<const char*>(m.data), m.length)));
    *result = S_OK;
    return true;
  });
}

void Resynchronise(PhoneLink& link) {
  CString line;
  // The deadline bounds the draining loop, so a phone that keeps sending lines cannot hold the
  // open beyond the scaled kResyncMaxMs.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ScaledTimeout(at_timeouts::kResyncMaxMs));
  int stale = 0;
  // Every line that arrives within the quiet wait counts as a leftover of an earlier exchange; the
  // first wait that times out ends the drain.
  while (SUCCEEDED(ReadLine(link, line, ScaledTimeout(CurrentConnectOptions().resyncQuietMs)))) {
    ++stale;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (stale) link.Log("%d lines of an earlier exchange skipped", stale);
  // A failed write or a read time-out just returns: Resynchronise reports nothing, and the
  // handshake that follows decides.
  if (FAILED(SendCommand(link, CString(u"AT"), true))) return;
  const std::uint32_t wait = ScaledTimeout(at_timeouts::kHandshakeLineMs);
  // Lines before the final result, such as the echo of "AT" or late answers, are read and dropped.
  while (SUCCEEDED(ReadLine(link, line, wait))) {
    CString f = at::Folded(line);
    if (at::IsFinalOk(f) || at::IsFinalError(f)) return;
  }
}

HRESULT Handshake(PhoneLink& link, std::uint32_t lineMs, bool untilOk) {
  // The answer to ATE0 may still begin with the echo of ATE0 itself, which the two reading modes
  // below allow for differently.
  HRESULT hr = SendCommand(link, CString(u"ATE0"), true);
  if (FAILED(hr)) return hr;
  CString line;
  const std::uint32_t wait = ScaledTimeout(lineMs);
  // Bluetooth: any number of lines may come before OK, and the first read time-out fails the
  // handshake with its error.
  if (untilOk) {
    for (;;) {
      hr = ReadLine(link, line, wait);
      if (FAILED(hr)) return hr;
      CString f = at::Folded(line);
      if (at::IsFinalOk(f)) break;
      // A final result other than OK: the phone does not take AT commands.
      if (at::IsFinalError(f)) return MM_E_NOT_SUPPORTED;
    }
  } else {
    // Other links allow at most one line before the OK: "ATE0" then "OK" passes, but "ATE0",
    // "RING", "OK" fails with MM_E_NOT_SUPPORTED at the second line.
    hr = ReadLine(link, line, wait);
    if (FAILED(hr)) return hr;
    // An error result is the answer, not an echo: no need to wait for more.
    if (at::IsFinalError(at::Folded(line))) return MM_E_NOT_SUPPORTED;
    if (!at::IsFinalOk(at::Folded(line))) {
      // The first line may be the echo of the command.
      hr = ReadLine(link, line, wait);
      if (FAILED(hr)) return hr;
      if (!at::IsFinalOk(at::Folded(line))) return MM_E_NOT_SUPPORTED;
    }
  }
  // Without a driver attached the handshake ends after the answer check; with one, the driver sets
  // message format 0 and then reads the phonebook property the link keeps.
  MobileConnectionBase* driver = link.Connection();
  if (!driver) return S_OK;
  hr = driver->SetMessageFormat(0);
  if (FAILED(hr)) return hr;
  return driver->ReadPhonebookProperty(link.PhonebookProperty());
}

HRESULT Open(PhoneLink& link) {
  const LinkKind kind = link.Kind();
  // The infrared stack may refuse the first connect while the phone wakes.
  const int attempts = kind == LinkKind::kIrda ? at_timeouts::kInfraConnectAttempts : 1;
  HRESULT hr = E_FAIL;
  // Only infrared repeats the open; hr keeps the result of the last attempt, which decides the
  // failure path below.
  for (int attempt = 0; attempt < attempts; ++attempt) {
    hr = link.OpenMedium();
    if (SUCCEEDED(hr)) break;
  }
  if (FAILED(hr)) {
    link.Close();
    return hr;
  }
  // The phone needs a moment after the port settles before it listens.
  if (kind == LinkKind::kSerial) Sleep(ScaledTimeout(CurrentConnectOptions().openSettleMs));
  hr = link.Start();
  if (FAILED(hr)) {
    link.Close();
    return hr;
  }
  Resynchronise(link);
  // Bluetooth marks the link connected only after a good handshake; serial and infrared mark it
  // before, so their handshake runs on a link already marked connected and a failure closes it.
  if (kind == LinkKind::kBluetooth) {
    // A Bluetooth phone counts as connected only once it has answered.
    hr = Handshake(link, at_timeouts::kBluetoothHandshakeLineMs, true);
    if (SUCCEEDED(hr)) link.SetConnected(true);
  } else {
    link.SetConnected(true);
    hr = Handshake(link, at_timeouts::kHandshakeLineMs, false);
  }
  if (FAILED(hr)) {
    link.Close();
    return hr;
  }
  return S_OK;
}

}  // namespace at_link
