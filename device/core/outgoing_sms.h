#pragma once
// Outgoing-message assembly behind IMobileModule::GetSMSDataToSend: turns
// an SOutgoingSMS into the per-part TP user data that SendSMS sends, one
// part per 141-byte slot. Called twice: with a null data block to size it,
// then with the caller's block of the reported length to fill it.
// Pure apart from the fresh concatenation reference; no I/O.
#include <cstdint>

#include "platform/export.h"
#include "platform/status.h"

// `record` points to an SOutgoingSMS. S_OK (a null record too); kinds it
// does not know leave the record untouched. A text that needs more than 255
// parts gets no parts and SMS_E_TOO_MANY_PARTS.
VELDRIN_API HRESULT PrepareOutgoingSMS(std::uint8_t* record);
