#pragma once
// Everything a phone tells about itself, asked in one place for every
// front end (the command line's info, the phone information window):
// identity as an identify command shows it, the network with its operator
// and country by name, the memories and what they hold.
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/phone_client.h"

namespace quillon {

struct PhoneInfo {
  // APP_E_CANCELLED (the rest is left out), or the failure of the model
  // or serial number query (the rest is asked all the same).
  HRESULT status = S_OK;
  CString model, imei, serviceCentre;
  // From a driver that can tell; empty otherwise.
  CString manufacturer, firmware, imsi;
  HRESULT driverFamily = E_FAIL;

  bool networkKnown = false;
  CString mcc, mnc;
  std::string operatorName, countryName;  // "" when the list does not know them

  struct Memory {
    std::int16_t memory = 1;
    std::int32_t min = 0, max = 0, used = 0;
  };
  std::vector<Memory> phonebook;  // the memories that answered
  bool phoneItemsKnown = false;
  CPhonebookProperty phoneItems;
  bool smsKnown = false;
  SSMSMemoryStat sms;
  bool featuresKnown = false;
  std::uint32_t features = 0;
};

PhoneInfo QueryPhoneInfo(PhoneClient& phone);

}  // namespace quillon
