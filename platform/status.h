#pragma once
// 32-bit status codes shared by every layer: negative means failure, and a
// few operations return a small count in a non-negative status.
#include <cstdint>

using HRESULT = std::int32_t;

constexpr HRESULT MakeStatus(std::uint32_t v) { return static_cast<HRESULT>(v); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeStatus(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeStatus(0x80004002u);
constexpr HRESULT E_POINTER = MakeStatus(0x80004003u);
constexpr HRESULT E_FAIL = MakeStatus(0x80004005u);
constexpr HRESULT E_INVALIDARG = MakeStatus(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = MakeStatus(0x8007000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeStatus(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeStatus(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeStatus(0x80040154u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeStatus(0x80020003u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeStatus(0x80020006u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeStatus(0x8002000Eu);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeStatus(0x80020005u);

// Device module: component and driver statuses.
// Success values other than S_OK that cross the component interface. The
// same number answers different operations; the operation says which.
// 2: GetMinMaxInfoOfPhonebook sized the memory from its index range (no
// used count); GetFullPhonebook / GetNextContact of an IrMC phonebook: the
// entry is incomplete, more follows.
constexpr HRESULT MM_S_RANGE_ONLY = 2;
constexpr HRESULT MM_S_INCOMPLETE = 2;
// 3: SendSMS: the phone accepted the message; GetNextSMS / GetNextContact
// (and the first read of a listing): there is no further message or entry.
constexpr HRESULT MM_S_SENT = 3;
constexpr HRESULT MM_S_NO_MORE = 3;
constexpr HRESULT MM_E_NOT_SUPPORTED = MakeStatus(0x81000000u);
constexpr HRESULT MM_E_NO_DEVICE = MakeStatus(0x81000002u);
constexpr HRESULT MM_E_EMPTY_LOCATION = MakeStatus(0x81000003u);

// Links.
constexpr HRESULT LINK_E_SOCKET = MakeStatus(0x80000001u);
constexpr HRESULT LINK_E_OPEN = MakeStatus(0x80000003u);
constexpr HRESULT LINK_E_TIMEOUT = MakeStatus(0x8000000Bu);
constexpr HRESULT LINK_E_NOT_CONNECTED = MakeStatus(0x8000000Cu);
constexpr HRESULT LINK_E_SHORT_REPLY = MakeStatus(0x8000000Du);
constexpr HRESULT LINK_E_THREAD = MakeStatus(0x8000000Eu);
constexpr HRESULT LINK_E_DUPLICATE = MakeStatus(0x80000013u);
constexpr HRESULT LINK_S_PARTIAL = MakeStatus(0x80000017u);
constexpr HRESULT LINK_S_NOT_A_MESSAGE = MakeStatus(0x81000000u);
constexpr HRESULT BT_E_NO_DEVICE = MakeStatus(0x81000003u);

// Codecs.
constexpr HRESULT SMS_E_BAD_PDU = MakeStatus(0x80000018u);
// A text that needs more than 255 concatenated parts (the part numbers of
// a concatenated message are one octet).
constexpr HRESULT SMS_E_TOO_MANY_PARTS = MakeStatus(0x80000021u);

// Call progress events.
constexpr HRESULT CALL_E_BUSY = MakeStatus(0x80000019u);
constexpr HRESULT CALL_E_NO_CARRIER = MakeStatus(0x80000020u);

// Application.
constexpr HRESULT APP_E_NOT_CONNECTED = MakeStatus(0x8000000Cu);
constexpr HRESULT APP_E_CANCELLED = MakeStatus(0x80000014u);
// A data file of the application is damaged or from a newer version; it is
// left as it is.
constexpr HRESULT APP_E_DATA_FILE = MakeStatus(0x80000015u);

// Bitmaps.
constexpr HRESULT BMP_E_UNSUPPORTED = MakeStatus(0x80000005u);
constexpr HRESULT BMP_E_FILE = MakeStatus(0x80000006u);
constexpr HRESULT BMP_E_OUTSIDE = MakeStatus(0x80000008u);
constexpr HRESULT BMP_E_NO_WIN_BITMAP = MakeStatus(0x80000009u);
constexpr HRESULT BMP_E_NO_CONTEXT = MakeStatus(0x8000000Au);
