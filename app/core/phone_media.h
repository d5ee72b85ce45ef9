#pragma once
// Logos and ringtones in the phone, as every front end uses them: the
// checks before a logo goes out, the caller group that keeps its name and
// ringtone when only its picture changes, and the operators a user picks
// an operator logo's network from.
#include <string>
#include <vector>

#include "app/core/phone_client.h"
#include "device/core/records.h"

namespace quillon {

// An operator logo names its network by a 3-digit country code and a
// 2-digit network code; anything else would be sent as wrong digits.
bool ValidNetworkCodes(const CString& mcc, const CString& mnc);

// Whether a failure means the phone (or its driver) has no such operation,
// as opposed to a phone that tried and failed.
bool NotOffered(HRESULT hr);

// Sets the picture of caller group `group` (1-5). The group keeps the name
// and ringtone the phone has for it unless `name` is given.
HRESULT SetCallerGroupPicture(PhoneClient& phone, int group, const CString* name, IGSMBitmap* picture);

struct NetworkOperator {
  std::string mcc, mnc, name;
};

// The operators an operator logo can be made for: the application's
// operator table, and the network the phone is on (`current`, when known)
// first. Every front end takes its list from here.
std::vector<NetworkOperator> OperatorChoices(const NetworkOperator* current = nullptr);

}  // namespace quillon
