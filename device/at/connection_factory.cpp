/*
 * Opens a phone connection for a connection type. AT and OBEX types over infrared, serial or
 * Bluetooth get a PhoneLink wrapped in a GeneralDriver, which is opened and handed back through
 * out. Nokia types go to ConnectNokia. FirstInfraredDevice returns the first listed infrared
 * device name as a string from SysAllocString.
 */
#include "device/at/connection_factory.h"

#include <memory>

#include "device/at/at_link.h"
#include "device/at/general_driver.h"
#include "device/data/contact.h"
#include "device/nokia/nokia_driver.h"
#include "platform/com/runtime.h"
#include "platform/cstring.h"
#include "platform/irda/irda.h"

HRESULT ConnectPhone(ConnectionType ct, const char16_t* port, const std::uint8_t* bdAddr, std::int32_t irmcGet,
                     IMobileConnection** out) {
  // Cleared first, so every failure return leaves *out null.
  if (!out) return E_POINTER;
  *out = nullptr;
  std::unique_ptr<PhoneLink> link;
  bool obex = false;
  switch (ct) {
    case ATInfrared:
    case ObexInfrared:
      obex = ct == ObexInfrared;
      link = at_link::MakeInfraLink();
      break;
    case ATSerial:
    case ObexSerial: {
      obex = ct == ObexSerial;
      std::string path = port ? ToUtf8(port) : std::string();
      if (path.empty()) return LINK_E_OPEN;
      link = at_link::MakeSerialLink(path);
      break;
    }
    case ObexBluetooth:
      obex = true;
      link = at_link::MakeBluetoothLink(bdAddr, LogMode::kCreate);
      break;
    case NokiaInfrared:
    case NokiaDirectIR:
    case NokiaCable:
    case NokiaBluetooth:
      return ConnectNokia(ct, port, bdAddr, out);
    default:
      return E_INVALIDARG;
  }
  link->SetPhonebookProperty(std::make_shared<CPhonebookProperty>());
  // The pointer is taken before the link is moved into the driver, which holds it from then on;
  // Open still needs the link itself.
  PhoneLink* raw = link.get();
  auto* driver = new (std::nothrow) GeneralDriver(std::move(link), obex);
  if (!driver) return E_OUTOFMEMORY;
  HRESULT hr = at_link::Open(*raw);
  if (FAILED(hr)) {
    driver->Release();
    return hr;
  }
  if (obex && irmcGet) {
    // Prove the phone's OBEX side before handing the connection out.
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

HRESULT FirstInfraredDevice(char16_t** name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  std::vector<std::string> devices;
  // A non-zero result from the device listing counts as a failure to open the link, while an empty
  // list gives MM_E_NO_DEVICE.
  if (qirda::ListDevices(&devices) != 0) return LINK_E_OPEN;
  if (devices.empty()) return MM_E_NO_DEVICE;
  std::u16string text = FromUtf8(devices.front());
  *name = SysAllocString(text.c_str());
  return *name ? S_OK : E_OUTOFMEMORY;
}
