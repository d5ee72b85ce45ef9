#include "device/connection_factory.h"

#include <memory>
#include <string>

#include "device/at/at_link.h"
#include "device/at/general_driver.h"
#include "device/data/contact.h"
#include "device/nokia/nokia_driver.h"
#include "platform/com/runtime.h"
#include "platform/cstring.h"
#include "platform/irda/irda.h"

namespace {

// What Connect was asked for.
struct ConnectRequest {
  ConnectionType type;
  const char16_t* rawPort;     // as the caller gave it
  std::string port;           // serial types: the device path
  const std::uint8_t* bdAddr;  // Bluetooth types: 6 bytes or null
  bool irmcGet;
};

// The AT driver on an AT link. The OBEX types are AT phones too: their
// phonebook goes through an IrMC connection, whose OBEX side is proved
// before the connection is handed out when the caller asks.
HRESULT ConnectAt(const ConnectRequest& r, std::unique_ptr<PhoneLink> link, bool obex, IMobileConnection** out) {
  link->SetPhonebookProperty(std::make_shared<CPhonebookProperty>());
  PhoneLink* raw = link.get();
  auto* driver = new (std::nothrow) GeneralDriver(std::move(link), obex);
  if (!driver) return E_OUTOFMEMORY;
  HRESULT hr = at_link::Open(*raw);
  if (FAILED(hr)) {
    driver->Release();
    return hr;
  }
  if (obex && r.irmcGet) {
    hr = driver->ConnectToIrMC();
    if (SUCCEEDED(hr)) hr = driver->DisconnectFromIrMC();
    if (FAILED(hr)) {
      driver->Release();
      return hr;
    }
  }
  *out = driver;
  return S_OK;
}

HRESULT AtInfrared(const ConnectRequest& r, IMobileConnection** out) {
  return ConnectAt(r, at_link::MakeInfraLink(), false, out);
}
HRESULT AtSerial(const ConnectRequest& r, IMobileConnection** out) {
  if (r.port.empty()) return LINK_E_OPEN;
  return ConnectAt(r, at_link::MakeSerialLink(r.port, at_link::CurrentConnectOptions().serialBaud), false, out);
}
HRESULT ObexInfraredAt(const ConnectRequest& r, IMobileConnection** out) {
  return ConnectAt(r, at_link::MakeInfraLink(), true, out);
}
HRESULT ObexSerialAt(const ConnectRequest& r, IMobileConnection** out) {
  if (r.port.empty()) return LINK_E_OPEN;
  return ConnectAt(r, at_link::MakeSerialLink(r.port, at_link::CurrentConnectOptions().serialBaud), true, out);
}
HRESULT ObexBluetoothAt(const ConnectRequest& r, IMobileConnection** out) {
  return ConnectAt(r, at_link::MakeBluetoothLink(r.bdAddr, LogMode::kCreate), true, out);
}
// The Nokia types: the probing driver, then the family driver.
HRESULT Nokia(const ConnectRequest& r, IMobileConnection** out) {
  return ConnectNokia(r.type, r.rawPort, r.bdAddr, out);
}

using Connector = HRESULT (*)(const ConnectRequest&, IMobileConnection**);

// One line per connection type.
struct Entry {
  ConnectionType type;
  Connector connect;
};
constexpr Entry kConnectors[] = {
    {ATInfrared, &AtInfrared},
    {ATSerial, &AtSerial},
    {NokiaInfrared, &Nokia},   // PhoNet over the infrared socket
    {NokiaDirectIR, &Nokia},   // FBUS on the raw infrared port
    {NokiaCable, &Nokia},      // FBUS on the data cable
    {ObexInfrared, &ObexInfraredAt},
    {ObexSerial, &ObexSerialAt},
    {NokiaBluetooth, &Nokia},  // PhoNet over Bluetooth
    {ObexBluetooth, &ObexBluetoothAt},
};

}  // namespace

HRESULT ConnectPhone(ConnectionType ct, const char16_t* port, const std::uint8_t* bdAddr, std::int32_t irmcGet,
                     IMobileConnection** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  for (const Entry& e : kConnectors) {
    if (e.type != ct) continue;
    ConnectRequest r{ct, port, port ? ToUtf8(port) : std::string(), bdAddr, irmcGet != 0};
    return e.connect(r, out);
  }
  return E_INVALIDARG;
}

HRESULT FirstInfraredDevice(char16_t** name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  std::vector<std::string> devices;
  if (qirda::ListDevices(&devices) != 0) return LINK_E_OPEN;
  if (devices.empty()) return MM_E_NO_DEVICE;
  std::u16string text = FromUtf8(devices.front());
  *name = SysAllocString(text.c_str());
  return *name ? S_OK : E_OUTOFMEMORY;
}
