/*
 * Runs OBEX requests for the phone driver interface over a PhoneLink. Each operation builds its
 * packets with obex::BuildRequest and checks them against the packet length the phone announced.
 * It then sends them with obex_link::SendRequest and waits for the final response with
 * obex_link::ReadResponse. Until a successful Connect, packets are held to kMinPacketLength. GET
 * answers pass through ReadGetAnswer, which maps the response code to OBEX_S_MORE or
 * OBEX_S_COMPLETE, and ObexGetAll repeats GET-next until the object is complete. SaveFile reads a
 * local file whole and PUTs it, and most other interface methods refuse with E_INVALIDARG.
 */
#include "device/obex/obex_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "device/obex/obex_link.h"
#include "device/obex/obex_timeouts.h"
#include "platform/cstring.h"

// link_ is initialized after own_ because of member order, so a null `link` makes it point at the
// owned link. With both null, the OBEX operations answer LINK_E_NOT_CONNECTED.
ObexDriver::ObexDriver(PhoneLink* link, std::unique_ptr<PhoneLink> own)
    : own_(std::move(own)), link_(link ? link : own_.get()) {
  // Only an owned link is pointed at this driver; a borrowed link is not.
  if (own_) own_->SetDriver(this);
}

// A borrowed link is neither closed nor unhooked here.
ObexDriver::~ObexDriver() {
  if (own_) {
    // The reader must not call back into a driver that is going away.
    own_->Close();
    own_->SetDriver(nullptr);
  }
}

// Used by Connect and ObexDisconnect. Oversized packets are refused before anything is written, so
// a rejected request leaves the link untouched. `data` may be null to drop the response's bytes.
HRESULT ObexDriver::Exchange(const std::vector<obex::RequestPacket>& packets, std::uint32_t timeoutMs,
                             std::uint8_t* code, obex::Bytes* data) {
  if (!link_) return LINK_E_NOT_CONNECTED;
  if (!FitsPhone(packets)) return E_INVALIDARG;
  HRESULT hr = obex_link::SendRequest(*link_, packets);
  if (FAILED(hr)) return hr;
  return obex_link::ReadResponse(*link_, timeoutMs, code, data);
}

// Compares whole packet sizes, 3-byte prefix included, with peerMax_. The first packet that is too
// long logs and ends the check.
bool ObexDriver::FitsPhone(const std::vector<obex::RequestPacket>& packets) const {
  for (const obex::RequestPacket& p : packets) {
    if (p.bytes.size() <= peerMax_) continue;
    if (link_) link_->Log("a header alone is longer than the phone's %u-byte packets", peerMax_);
    return false;
  }
  return true;
}

// The answer's data starts with version, flags and the phone's maximum packet length. peerMax_
// takes that length but never less than kMinPacketLength. An answer shorter than 4 bytes leaves
// peerMax_ as it was.
HRESULT ObexDriver::Connect(std::string_view target) {
  std::uint8_t code = 0;
  obex::Bytes data;
  HRESULT hr = Exchange(obex::BuildRequest(obex::kConnect, {obex::ConnectData(target)}, std::nullopt),
                        obex_timeouts::kConnectMs, &code, &data);
  // Link failures and non-success codes both become OBEX_E_SESSION; the log line keeps the code
  // and the HRESULT apart.
  if (FAILED(hr) || code != obex::kSuccess) {
    if (link_) link_->Log("OBEX connect failed (0x%02X, 0x%08X)", code, static_cast<unsigned>(hr));
    return OBEX_E_SESSION;
  }
  if (auto info = obex::ParseConnectData(obex::ByteSpan(data)))
    peerMax_ = std::max<std::uint16_t>(info->maxPacketLength, obex::kMinPacketLength);
  return S_OK;
}

HRESULT ObexDriver::ObexConnect() { return Connect(std::string_view()); }

HRESULT ObexDriver::ObexDisconnect() {
  std::uint8_t code = 0;
  HRESULT hr = Exchange(obex::BuildRequest(obex::kDisconnect, {}, std::nullopt), obex_timeouts::kDisconnectMs, &code,
                        nullptr);
  // The answer's data is not read; only its code decides.
  return SUCCEEDED(hr) && code == obex::kSuccess ? S_OK : OBEX_E_SESSION;
}

HRESULT ObexDriver::ObexPut(const CString& name, const std::uint8_t* data, std::uint32_t length,
                            const std::uint8_t* params, std::uint32_t paramsLength, bool sendLength,
                            IProgressWindow* progress, std::uint8_t* code, obex::Bytes* answer) {
  if (!link_) return LINK_E_NOT_CONNECTED;
  // A zero length allows a null pointer and gives a PUT whose body is a bare 3-byte End of body
  // header.
  if (length && !data) return E_POINTER;
  std::vector<obex::Bytes> headers;
  headers.push_back(obex::TextHeader(obex::kName, name.str()));
  // Application parameters go out only when both pointer and length are set.
  if (params && paramsLength)
    headers.push_back(obex::BytesHeader(obex::kAppParameters, obex::ByteSpan(params, paramsLength)));
  if (sendLength) headers.push_back(obex::FourByteHeader(obex::kLength, length));
  auto packets = obex::BuildRequest(obex::kPut, headers, obex::ByteSpan(data, length));
  // Checked before the first write, so an oversized header fails without touching the link.
  if (!FitsPhone(packets)) return E_INVALIDARG;
  // Progress is per packet: with 4 packets the window gets 25, 50, 75 and 100. total is never zero
  // because BuildRequest always yields at least one packet.
  HRESULT hr = obex_link::SendRequest(*link_, packets, [&](std::size_t done, std::size_t total) {
    if (progress) progress->PostProgress(kMsgTransferProgress, static_cast<std::int32_t>(done * 100 / total));
  });
  if (FAILED(hr)) return hr;
  // Posted once every packet is written, before the final answer is awaited.
  if (progress) progress->PostProgress(kMsgTransferProgress, 100);
  std::uint8_t got = 0;
  hr = obex_link::ReadResponse(*link_, obex_timeouts::kTransferMs, &got, answer);
  if (FAILED(hr)) return hr;
  // lastCode_ changes only when an answer was read; a send or read failure keeps the previous
  // code.
  lastCode_ = got;
  if (code) *code = got;
  return S_OK;
}

// Takes the send result of a GET so ObexGet and ObexGetNext share one path, and a failed send
// passes through unchanged. Both callers check link_ before it is dereferenced here.
HRESULT ObexDriver::ReadGetAnswer(HRESULT sent, std::string* data) {
  if (FAILED(sent)) return sent;
  std::uint8_t code = 0;
  obex::Bytes bytes;
  HRESULT hr = obex_link::ReadResponse(*link_, obex_timeouts::kTransferMs, &code, &bytes);
  if (FAILED(hr)) return hr;
  lastCode_ = code;
  if (code != obex::kContinue && code != obex::kSuccess) {
    link_->Log("GET refused with 0x%02X", code);
    return OBEX_E_REFUSED;
  }
  // Headers are skipped by their encoding; the first Body or End of body
  // carries the data. A part without either (a phone may send its headers
  // first) brings no data.
  auto r = obex::ReadResponse(code, obex::ByteSpan(bytes));
  // E_FAIL when a header runs past the data or declares a length below 3.
  if (!r) return E_FAIL;
  if (data) data->assign(r->body.begin(), r->body.end());
  // An empty part answered Continue still gives OBEX_S_MORE, which ObexGetAll counts.
  return code == obex::kContinue ? OBEX_S_MORE : OBEX_S_COMPLETE;
}

HRESULT ObexDriver::ObexGet(const CString& name, std::string* data) {
  if (!link_) return LINK_E_NOT_CONNECTED;
  // Cleared first so a failed GET leaves no stale data.
  if (data) data->clear();
  auto packets = obex::BuildRequest(obex::kGet, {obex::TextHeader(obex::kName, name.str())}, std::nullopt);
  if (!FitsPhone(packets)) return E_INVALIDARG;
  return ReadGetAnswer(obex_link::SendRequest(*link_, packets), data);
}

HRESULT ObexDriver::ObexGetNext(std::string* data) {
  if (!link_) return LINK_E_NOT_CONNECTED;
  if (data) data->clear();
  // A GET without headers asks for the next part of the object the previous GET started.
  return ReadGetAnswer(obex_link::SendRequest(*link_, obex::BuildRequest(obex::kGet, {}, std::nullopt)), data);
}

HRESULT ObexDriver::ObexGetAll(const CString& name, std::string* data, std::size_t limit) {
  std::string part;
  HRESULT hr = ObexGet(name, &part);
  // `data` must not be null. It is cleared whatever ObexGet returned, so a failure leaves it
  // empty.
  data->clear();
  // A phone that keeps answering "more" without ever sending anything is
  // not allowed to keep us here for ever.
  int emptyParts = 0;
  for (;;) {
    if (FAILED(hr)) return hr;
    // The limit counts all parts together. With limit 1000, 900 bytes held and a 200-byte part,
    // E_FAIL returns and `data` keeps the 900.
    if (data->size() + part.size() > limit) return E_FAIL;
    data->append(part);
    // The completing part was appended above, so the object is whole here.
    if (hr == OBEX_S_COMPLETE) return OBEX_S_COMPLETE;
    // Only consecutive empty parts count, and any data resets the count, so the 101st empty part
    // in a row ends the transfer.
    emptyParts = part.empty() ? emptyParts + 1 : 0;
    if (emptyParts > 100) return E_FAIL;
    hr = ObexGetNext(&part);
  }
}

// pbWnd is reinterpreted as the progress window and passed on unchanged.
HRESULT ObexDriver::SaveFile(std::uint8_t* pbWnd, const char16_t* lpFilename) {
  if (!lpFilename) return E_POINTER;
  const std::string path = ToUtf8(std::u16string_view(lpFilename));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OBEX_E_REFUSED;
  struct stat st{};
  // If fstat fails, st stays zeroed, so S_ISREG is false and the result is OBEX_E_REFUSED. A
  // regular file larger than ObexPut's 32-bit length can carry gives E_INVALIDARG. Any other kind
  // of file is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(UINT32_MAX)) {
    ::close(fd);
    return S_ISREG(st.st_mode) ? E_INVALIDARG : OBEX_E_REFUSED;
  }
  std::string content(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // Reads up to the size fstat gave, retrying on EINTR. End of file or an error stops early, and
  // the size check below turns that into E_FAIL.
  while (got < content.size()) {
    ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != content.size()) return E_FAIL;
  std::u16string name(lpFilename);
  // Only '/' separates directories: u"/tmp/a.vcf" is sent as u"a.vcf", and a path ending in '/'
  // leaves an empty name.
  std::size_t slash = name.find_last_of(u'/');
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  if (name.empty()) return E_INVALIDARG;
  std::uint8_t code = 0;
  HRESULT hr = ObexPut(CString(name), reinterpret_cast<const std::uint8_t*>(content.data()),
                       static_cast<std::uint32_t>(content.size()), nullptr, 0, true,
                       reinterpret_cast<IProgressWindow*>(pbWnd), &code, nullptr);
  if (FAILED(hr)) return hr;
  // Any answer code but success, Continue included, becomes OBEX_E_REFUSED.
  return code == obex::kSuccess ? S_OK : OBEX_E_REFUSED;
}

// Writes a fixed flag value and always succeeds when given a pointer.
HRESULT ObexDriver::GetSupportedFeatures(std::uint32_t* dwFlags) {
  if (!dwFlags) return E_POINTER;
  *dwFlags = 0x100;
  return S_OK;
}

// What plain OBEX does not serve.
HRESULT ObexDriver::GetSignalInfo(std::int32_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetBatteryInfo(std::int32_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetModelVersion(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetModelName(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetSecurityCode() { return E_INVALIDARG; }
HRESULT ObexDriver::GetOperatorLogo(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetStartupLogo(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::SetOperatorLogo(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::InitiateConnection() { return E_INVALIDARG; }
HRESULT ObexDriver::SendSMS(std::uint8_t*, std::uint8_t) { return E_INVALIDARG; }
HRESULT ObexDriver::GetCallerGroup(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::RestoreOperatorLogo() { return E_INVALIDARG; }
HRESULT ObexDriver::SetStartupLogo(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetCurrentNetwork(char16_t**, char16_t**) { return E_INVALIDARG; }
HRESULT ObexDriver::GetIMEI(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::SetCallerGroup(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetSMSCenterNumber(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::DeleteSMS(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetMinMaxInfoOfPhonebook(std::int16_t, std::int32_t*, std::int32_t*, std::int32_t*) {
  return E_INVALIDARG;
}
HRESULT ObexDriver::GetPhonebookEntry(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetSMSFolderNames(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetSMSFolderStatus(std::uint16_t, std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetSMS(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::SaveSMSFolder(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::DeleteSMSFolder(std::uint16_t) { return E_INVALIDARG; }
HRESULT ObexDriver::SaveSMS(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetSMSMemoryStatus(std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*,
                                       std::uint16_t*) {
  return E_INVALIDARG;
}
HRESULT ObexDriver::SavePhonebookEntry(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::DeletePhonebookEntry(const char16_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::SendRingtone(const char16_t*, const char16_t*, std::int32_t, const char16_t*, std::int32_t,
                                 std::uint8_t*) {
  return E_INVALIDARG;
}
HRESULT ObexDriver::SetRingtone(std::int32_t, std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetFullPhonebook(std::int16_t, std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetNextContact(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetInboxOutboxFolderID(std::uint16_t*, std::uint16_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetMaxChangedLog() { return E_INVALIDARG; }
HRESULT ObexDriver::GetChangedLog(std::int32_t, std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetNumberOfCallerGroups() { return E_INVALIDARG; }
HRESULT ObexDriver::GetPhonebookProperty(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetSMSMemoryStat(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetFullSMSMessages(std::int16_t, std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetNextSMS(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetSMSFolderStat(std::uint16_t) { return E_INVALIDARG; }
HRESULT ObexDriver::GetFlags(std::uint16_t*, std::uint16_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetNumberOfRingtones() { return E_INVALIDARG; }
HRESULT ObexDriver::ConnectToIrMC() { return E_INVALIDARG; }
HRESULT ObexDriver::DisconnectFromIrMC() { return E_INVALIDARG; }
HRESULT ObexDriver::MakeCall(const char16_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::HangUp() { return E_INVALIDARG; }
HRESULT ObexDriver::PickIncomingCall() { return E_INVALIDARG; }
HRESULT ObexDriver::GetRootGaleryDir(std::uint8_t*) { return E_INVALIDARG; }
HRESULT ObexDriver::GetGaleryDir(std::int32_t, std::uint8_t*) { return E_INVALIDARG; }

HRESULT ObexDriver::SetMessageFormat(int) { return E_INVALIDARG; }
HRESULT ObexDriver::ReadPhonebookProperty(CPhonebookProperty*) { return E_INVALIDARG; }
HRESULT ObexDriver::PostConnectInit() { return E_INVALIDARG; }
HRESULT ObexDriver::ReservedOperation() { return E_INVALIDARG; }
// No line is claimed as unsolicited; OBEX responses reach requests through the framer.
int ObexDriver::OnUnsolicitedMessage(const CString&) { return kLineNotConsumed; }
HRESULT ObexDriver::AcceptPartialMessage() { return E_INVALIDARG; }
