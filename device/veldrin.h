#pragma once
// The device module's one public header: everything the application links
// directly. Phone access goes through the component interface (created with
// the component runtime or CreateMobileModule); the data classes and free
// functions below are shared by both sides, built once in the module.
//
// Nothing here exposes the links or the drivers: the application knows a
// phone only as an IMobileConnection.

// Component surface: identifiers, connection types, the three interfaces,
// the exchange records.
#include "device/core/interfaces.h"
#include "device/core/records.h"

// Exported data classes and functions.
#include "device/codec/gsm.h"        // GSM alphabet and 7-bit packing
#include "device/codec/outgoing.h"   // outgoing transfer units
#include "device/codec/pdu.h"        // SMS PDUs
#include "device/codec/sms.h"        // the SMS record, splitting, numbers, locations
#include "device/data/archive.h"     // buffered file and typed archive
#include "device/data/contact.h"     // contacts, memories, profiles
#include "device/data/internal_error.h"
#include "device/data/outlook.h"     // address-book mapping
#include "device/data/vcard.h"
#include "device/media/IGSMBitmap.h"
#include "device/media/bitmap_codec.h"
#include "device/media/midi_play.h"
#include "device/media/ringtone.h"
#include "device/media/smart_message.h"
#include "device/status_text.h"  // what a status means, by operation
#include "platform/export.h"
#include "platform/status.h"

// Version of the device module, "major.minor.patch".
extern "C" VELDRIN_API const char* VeldrinVersion();

// A MobileModule with every built-in driver, without the registry (for a
// program that links the module directly).
extern "C" VELDRIN_API HRESULT CreateMobileModule(IMobileModule** out);

// Mirrors every link log line to `fd` as well (-1 switches it off): the
// command line's --verbose shows what is sent and received on stderr.
extern "C" VELDRIN_API void VeldrinSetLinkLogEcho(int fd);

// Connection settings of a phone's profile for the AT connections this
// thread opens next: the serial speed in baud (0: the link's default) and
// the waits after opening the port and for a quiet line before the
// handshake, in milliseconds (shortened only: larger values mean the
// defaults).
extern "C" VELDRIN_API void VeldrinSetConnectOptions(std::uint32_t serialBaud, std::uint32_t openSettleMs,
                                                     std::uint32_t resyncQuietMs);
