// Built without BlueZ: there is no real Bluetooth stack.
#include "platform/bluetooth/bluetooth.h"

namespace qbt {
std::unique_ptr<BluetoothStack> CreateBluezStack() { return nullptr; }
}  // namespace qbt
