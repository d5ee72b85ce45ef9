#pragma once
// Address-book field numbers and their accessors: which contact property a
// phone item type is written to (chosen per memory in SPhonebookItem).
//
//   0 None (not transferred)     1 Anniversary (date)   2 Birthday (date)
//   3-47 text fields: see GetStringByPOType and platform/addressbook.
#include <cstdint>

#include "platform/addressbook/addressbook.h"
#include "platform/cstring.h"
#include "platform/export.h"

using POTextGetter = HRESULT (IContact::*)(CString* value);
using POTextPutter = HRESULT (IContact::*)(const CString& value);
using PODateGetter = HRESULT (IContact::*)(double* value);
using PODatePutter = HRESULT (IContact::*)(double value);

inline constexpr std::uint32_t kPOFieldCount = 48;  // 0..47

// The name shown to the user; "" for numbers above 47.
VELDRIN_API CString GetStringByPOType(std::uint32_t field);
// Accessors of a text field (3-47) or a date field (1-2). nullptr for 0 and
// for numbers of the other kind; numbers above 47 are an internal error.
VELDRIN_API POTextGetter GetPOFNByType(std::uint32_t field);
VELDRIN_API POTextPutter PutPOFNByType(std::uint32_t field);
VELDRIN_API PODateGetter GetPODateFNByType(std::uint32_t field);
VELDRIN_API PODatePutter PutPODateFNByType(std::uint32_t field);

using HCRYPTPROV = std::uintptr_t;

// Fingerprint of an address-book contact, to notice changes made by other
// programs: for every field with a value, "<field in hex>: <value>"
// (dates as "dd.mm.yyyy 00:00:00"), trimmed, hashed as UTF-16LE and summed
// into `hash` (cleared first).
VELDRIN_API HRESULT GetOutlookContactHash(HCRYPTPROV& provider, const IContact& contact, std::uint32_t hash[4]);
