/*
 * Builds and runs the link to the phone. Make picks the medium for a connection type, and the
 * constructor pairs it with that type's framer inside a PhoneLink. Open runs the type's start-up
 * and then Finish, which starts the reader, marks the link connected, clears the send state and
 * reads the product code through the driver. SendMessage frames each message either as FBUS, frame
 * by frame with acknowledgement and retries, or as one PhoNet frame with a periodic Refresh on
 * infrared. On the reader thread this object stands as the PhoneLink's client in front of the
 * driver; lastFrameOut_ is the flag shared between SendFbus and OnUnsolicitedUnit.
 */
#include "device/nokia/nokia_link.h"

#include <algorithm>

#include "device/data/contact.h"
#include "device/link/bluetooth_medium.h"
#include "device/link/irda_medium.h"
#include "device/link/serial_medium.h"
#include "device/nokia/nokia_driver.h"
#include "device/nokia/nokia_framers.h"
#include "device/nokia/nokia_timeouts.h"
#include "device/nokia/phonet.h"
#include "platform/sync.h"

namespace nt = nokia_timeouts;

namespace {

// Cable and direct infrared share one log; NokiaInfrared and any other type fall to the default
// branch.
const char* LogFileOf(ConnectionType type) {
  switch (type) {
    case NokiaCable:
    case NokiaDirectIR: return "QDL_FBUSSerial.log";
    case NokiaBluetooth: return "QDL_Bluetooth.log";
    default: return "QDL_PhonetInfra.log";
  }
}

// The default branch serves NokiaInfrared and also any type the test constructor is given, framing
// it as infrared PhoNet.
std::unique_ptr<Framer> FramerOf(ConnectionType type) {
  switch (type) {
    case NokiaCable: return std::make_unique<FbusFramer>(fbus::kCableFrameId);
    case NokiaDirectIR: return std::make_unique<FbusFramer>(fbus::kInfraredFrameId);
    case NokiaBluetooth: return std::make_unique<PhonetFramer>(phonet::kBluetoothFrameId, phonet::kBluetoothHandheld);
    default: return std::make_unique<PhonetFramer>(phonet::kInfraredFrameId, phonet::kInfraredHandheld);
  }
}

// The serial port as the Nokia cable wants it: 19200 8N1 to begin with,
// RTS/CTS, no XON/XOFF (the frames are binary), a 16 KB input queue. DTR
// powers the cable's level converter; the infrared adapter goes without.
SerialSettings NokiaSerialSettings(bool directInfrared) {
  SerialSettings s;
  s.baudRate = 19200;
  s.dtr = !directInfrared;
  s.rtsHandshake = true;
  s.ctsOutFlow = true;
  s.xonXoffIn = s.xonXoffOut = false;
  s.inQueue = 16384;
  s.outQueue = 2048;
  s.readTotalConstantMs = 10;
  s.writeTotalConstantMs = 1000;
  return s;
}

}  // namespace

// Any type other than the four yields nullptr. The address and stack reach only the Bluetooth
// medium, and portPath reaches only the serial one.
std::unique_ptr<NokiaLink> NokiaLink::Make(ConnectionType type, const std::string& portPath,
                                           const std::uint8_t* address, std::unique_ptr<qbt::BluetoothStack> stack) {
  std::unique_ptr<Medium> medium;
  switch (type) {
    case NokiaCable:
    case NokiaDirectIR:
      medium = std::make_unique<SerialMedium>(portPath, NokiaSerialSettings(type == NokiaDirectIR));
      break;
    case NokiaInfrared:
      medium = std::make_unique<IrdaMedium>("Nokia:PhoNet", false);
      break;
    case NokiaBluetooth:
      medium = std::make_unique<BluetoothMedium>(address, qbt::kServiceClassSerialPort, std::move(stack));
      break;
    default:
      return nullptr;
  }
  return std::make_unique<NokiaLink>(type, std::move(medium), LogFileOf(type));
}

// sender_ takes the infrared frame id only for NokiaDirectIR; every other type gets the cable id,
// although the PhoNet types never send through it.
NokiaLink::NokiaLink(ConnectionType type, std::unique_ptr<Medium> medium, const char* logFileName)
    : type_(type),
      link_(std::make_unique<PhoneLink>(std::move(medium), FramerOf(type), logFileName, LogMode::kCreate)),
      sender_(type == NokiaDirectIR ? fbus::kInfraredFrameId : fbus::kCableFrameId) {}

// Close runs before the members are destroyed, so the PhoneLink is shut while this object is still
// whole.
NokiaLink::~NokiaLink() { Close(); }

void NokiaLink::SetDriver(NokiaDriver* driver) {
  driver_ = driver;
  // This object, not the driver, is registered as the client, so every unit from the reader passes
  // OnUnsolicitedUnit first; a null driver unregisters it.
  link_->SetDriver(driver ? static_cast<LinkClient*>(this) : nullptr);
}

int NokiaLink::OnUnsolicitedUnit(const FrameUnit& unit) {
  if (lastFrameOut_.exchange(false)) {
    FrameUnit ack;
    ack.kind = FrameUnit::Kind::kAcknowledged;
    ack.type = unit.type;
    link_->Log("a reply stands for the lost acknowledgement");
    link_->Deliver(ack);
  }
  // driver_ is read once so the null test and the call use the same pointer; with no driver the
  // unit is reported as not consumed.
  NokiaDriver* d = driver_;
  return d ? static_cast<LinkClient*>(d)->OnUnsolicitedUnit(unit) : kUnitNotConsumed;
}

bool NokiaLink::AcceptPartialUnit(const LinkMessage& message) {
  NokiaDriver* d = driver_;
  // Without a driver, partial units are refused.
  return d && static_cast<LinkClient*>(d)->AcceptPartialUnit(message);
}

MobileConnectionBase* NokiaLink::AsConnection() { return driver_; }

HRESULT NokiaLink::Close() { return link_->Close(); }

HRESULT NokiaLink::Pause() {
  if (IsFbus()) return E_INVALIDARG;
  link_->Pause();
  return S_OK;
}

HRESULT NokiaLink::Resume() {
  if (IsFbus()) return E_INVALIDARG;
  link_->Resume();
  return S_OK;
}

HRESULT NokiaLink::WaitForReply(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint32_t timeoutMs,
                                std::span<const std::uint16_t> subtypes) {
  return link_->WaitForReply(data, type, timeoutMs, true, subtypes);
}

HRESULT NokiaLink::WaitForAnyMessage(std::vector<std::uint8_t>& data, std::uint8_t* type, std::uint32_t timeoutMs) {
  return link_->WaitForAnyMessage(data, type, timeoutMs);
}

// ------------------------------------------------------------- start-up

HRESULT NokiaLink::Open() {
  HRESULT hr;
  switch (type_) {
    case NokiaCable: hr = StartCable(false); break;
    case NokiaDirectIR: hr = StartCable(true); break;
    case NokiaInfrared: hr = StartInfrared(); break;
    case NokiaBluetooth: hr = StartBluetooth(); break;
    default: return E_INVALIDARG;
  }
  // A failed start-up closes whatever part of the medium and reader it had opened; an unknown type
  // returns before anything opens.
  if (FAILED(hr)) Close();
  return hr;
}

HRESULT NokiaLink::Finish() {
  // The reader must run before GetModelVersion, because that request's reply only arrives through
  // it. The sequence and send counter are cleared so each open starts afresh, and with no driver
  // the open succeeds without a product code.
  HRESULT hr = link_->Start();
  if (FAILED(hr)) return hr;
  link_->SetConnected(true);
  sender_.Reset();
  sendCounter_ = 0;
  if (!driver_) return S_OK;
  CString code;
  hr = driver_->GetModelVersion(reinterpret_cast<std::uint8_t*>(&code));
  if (FAILED(hr)) {
    link_->Log("the phone did not tell its product code (0x%08X)", static_cast<unsigned>(hr));
    return hr;
  }
  link_->ModelText() = code;
  link_->Log("phone's product code: %s", code.ToUtf8().c_str());
  return S_OK;
}

HRESULT NokiaLink::WriteTrain(std::uint8_t byte, std::size_t count, std::uint8_t last) {
  std::vector<std::uint8_t> train(count, byte);
  // The last copy is replaced by `last`, e.g. (0x55, 32, 0xC1) writes 31 × 0x55 then 0xC1; a count
  // of zero writes an empty buffer.
  if (!train.empty()) train.back() = last;
  return link_->Write(train);
}

void NokiaLink::Drain(std::uint32_t ms) {
  std::uint8_t b;
  // Ends on the first read that returns no byte within the scaled time, which includes a read
  // error.
  while (link_->Read(&b, 1, ScaledTimeout(ms)) > 0) {
  }
}

HRESULT NokiaLink::StartCable(bool directInfrared) {
  HRESULT hr = link_->OpenMedium();
  if (FAILED(hr)) return hr;
  auto* serial = link_->MediumAs<SerialMedium>();
  // Only this sleep's result is checked: a stop here fails the start-up, while later sleeps just
  // end early.
  if (link_->SleepUnlessStopped(ScaledTimeout(nt::kSerialSettleMs))) return E_FAIL;
  if (!directInfrared) {
    // The data cable starts as an AT modem; these switch it to FBUS. What
    // the phone answers is read away unread.
    for (const char* command : {"AT\r", "AT&F\r", "ATE0\r", "AT+CMEE=1\r", "AT*NOKIAFBUS\r"}) {
      link_->Log("start-up: %s", command);
      hr = link_->Write(reinterpret_cast<const std::uint8_t*>(command),
                        static_cast<std::uint32_t>(std::char_traits<char>::length(command)));
      if (FAILED(hr)) return hr;
      link_->SleepUnlessStopped(ScaledTimeout(nt::kAtPauseMs));
      Drain(nt::kAtDrainMs);
    }
  }
  // serial is null when the medium is not a SerialMedium (the test constructor), and then every
  // baud change and flush is skipped. Direct infrared passes through 115200 here before dropping
  // to 9600 for its wake-up train.
  if (serial && FAILED(serial->SetBaudRate(115200))) return E_FAIL;
  if (directInfrared) {
    // The infrared adapter wakes at 9600 baud on 0x55 ... 0xC1, then runs
    // at 115200.
    if (serial && FAILED(serial->SetBaudRate(9600))) return E_FAIL;
    if (FAILED(hr = WriteTrain(0x55, 32, 0xC1))) return hr;
    if (serial) serial->Flush();
    link_->SleepUnlessStopped(ScaledTimeout(nt::kSyncPauseMs));
    if (serial && FAILED(serial->SetBaudRate(115200))) return E_FAIL;
  }
  // The synchronisation train lets the phone find the byte boundaries.
  if (FAILED(hr = WriteTrain(0x55, directInfrared ? 32 : 128, 0x55))) return hr;
  if (serial) serial->Flush();
  link_->SleepUnlessStopped(ScaledTimeout(nt::kSyncPauseMs));
  return Finish();
}

HRESULT NokiaLink::StartInfrared() {
  HRESULT hr = E_FAIL;
  // Each retry closes the link first; the last attempt's result is returned, and E_FAIL if no
  // attempt runs.
  for (int attempt = 0; attempt < nt::kInfraredOpenAttempts; ++attempt) {
    if (attempt > 0) Close();
    hr = link_->OpenMedium();
    if (FAILED(hr)) continue;
    hr = Finish();
    if (SUCCEEDED(hr)) return hr;
  }
  return hr;
}

HRESULT NokiaLink::StartBluetooth() {
  HRESULT hr = link_->OpenMedium();
  if (FAILED(hr)) return hr;
  // The phone answers the start frame before it takes messages; what it
  // answers is not checked, but it must answer.
  hr = link_->Write(phonet::kBluetoothStartFrame, sizeof phonet::kBluetoothStartFrame);
  if (FAILED(hr)) return hr;
  std::uint8_t answer[64];
  // Read returns a byte count or a failure code: a failure is passed on, and zero bytes becomes
  // E_FAIL.
  HRESULT n = link_->Read(answer, sizeof answer, ScaledTimeout(nt::kBluetoothStartAnswerMs));
  if (n < 1) {
    link_->Log("no answer to the start frame");
    return FAILED(n) ? n : E_FAIL;
  }
  return Finish();
}

HRESULT NokiaLink::AfterConnect() {
  // Only the phonebook read decides the result. A failed post-connect step or SMS count is logged
  // only, and the counters read are discarded.
  if (!driver_) return E_FAIL;
  HRESULT hr = driver_->ReadPhonebookProperty(link_->PhonebookProperty());
  if (FAILED(hr)) return hr;
  HRESULT post = driver_->PostConnectInit();
  if (FAILED(post)) link_->Log("post-connect step failed (0x%08X)", static_cast<unsigned>(post));
  std::uint16_t counters[5] = {0, 0, 0, 0, 0};
  HRESULT sms = driver_->GetSMSMemoryStatus(&counters[0], &counters[1], &counters[2], &counters[3], &counters[4]);
  if (FAILED(sms)) link_->Log("SMS counters not read (0x%08X)", static_cast<unsigned>(sms));
  return hr;
}

// --------------------------------------------------------------- sending

HRESULT NokiaLink::SendMessage(std::uint8_t type, std::span<const std::uint8_t> data) {
  // An unconnected link fails before any framing, so the FBUS sequence and the PhoNet send counter
  // stay untouched.
  if (!link_->IsConnected()) return LINK_E_NOT_CONNECTED;
  return IsFbus() ? SendFbus(type, data) : SendPhonet(type, data);
}

HRESULT NokiaLink::SendFbus(std::uint8_t type, std::span<const std::uint8_t> data) {
  // Each frame is built once, so every attempt resends the same bytes. sender_ learns of a frame
  // only once it is acknowledged, and an unacknowledged frame ends the message with LINK_E_TIMEOUT
  // without sending the rest.
  const std::uint32_t frames = fbus::Sender::FrameCount(static_cast<std::uint32_t>(data.size()));
  for (std::uint32_t i = 0; i < frames; ++i) {
    link_->SleepUnlessStopped(ScaledTimeout(nt::kFbusFramePauseMs));
    const std::vector<std::uint8_t> frame = sender_.Frame(type, data, i);
    const bool last = i + 1 == frames;
    bool acknowledged = false;
    for (int attempt = 0; attempt < nt::kFbusFrameAttempts && !acknowledged; ++attempt) {
      // Clearing the acknowledgement before the write keeps one left over from an earlier frame
      // from counting for this one.
      link_->ResetAcknowledgement();
      // The flag is set before the write so that a reply arriving right after it finds the flag
      // set; it is true only for the last frame, the one a reply can answer.
      lastFrameOut_.store(last);
      HRESULT hr = link_->Write(frame);
      if (FAILED(hr)) {
        lastFrameOut_.store(false);
        return hr;
      }
      acknowledged = link_->WaitForAcknowledgement(ScaledTimeout(nt::kFbusAckMs));
      if (!acknowledged) link_->Log("frame %u of type 0x%02X not acknowledged", i + 1, type);
    }
    lastFrameOut_.store(false);
    if (!acknowledged) return LINK_E_TIMEOUT;
    sender_.Acknowledged();
  }
  return S_OK;
}

HRESULT NokiaLink::SendPhonet(std::uint8_t type, std::span<const std::uint8_t> data) {
  // With the limit N, the (N+1)th send since the counter was cleared refreshes first. The counter
  // is cleared before Refresh, so a failed refresh is not retried on the very next send.
  if (++sendCounter_ > nt::kSendsBeforeRefresh) {
    sendCounter_ = 0;
    HRESULT hr = Refresh();
    if (FAILED(hr)) return hr;
  }
  const bool bt = type_ == NokiaBluetooth;
  std::vector<std::uint8_t> frame =
      phonet::BuildFrame(bt ? phonet::kBluetoothFrameId : phonet::kInfraredFrameId,
                         bt ? phonet::kBluetoothHandheld : phonet::kInfraredHandheld, type, data);
  if (frame.empty()) return E_FAIL;  // longer than one frame may be
  return link_->Write(frame);
}

HRESULT NokiaLink::Refresh() {
  // Bluetooth channels stay as they are.
  if (type_ != NokiaInfrared || !driver_) return S_OK;
  if (driver_->NeedsPeriodicReopen() != 0) {
    auto* irda = link_->MediumAs<IrdaMedium>();
    // The reader stands still while the socket is replaced under it.
    link_->Pause();
    link_->SetConnected(false);
    HRESULT hr = E_FAIL;
    // A medium that is not an IrdaMedium leaves hr at E_FAIL, so the refresh fails and the reader
    // resumes.
    if (irda) {
      irda->CloseSocket();
      for (int attempt = 0; attempt < nt::kReopenAttempts; ++attempt) {
        if (attempt > 0) link_->SleepUnlessStopped(ScaledTimeout(nt::kReopenPauseMs));
        hr = irda->ConnectService(irda->Service(), false);
        if (SUCCEEDED(hr)) break;
      }
    }
    if (FAILED(hr)) {
      link_->Log("infrared link not reopened (0x%08X)", static_cast<unsigned>(hr));
      link_->Resume();
      return hr;
    }
    link_->SetConnected(true);
    link_->Resume();
  }
  // A failed session restart is logged only, and the refresh still succeeds.
  HRESULT init = driver_->InitiateConnection();
  if (FAILED(init)) link_->Log("session not restarted (0x%08X)", static_cast<unsigned>(init));
  return S_OK;
}
