/*
 * Gathers everything the phone reports about itself into one PhoneInfo through a fixed series of
 * PhoneClient queries. Only a cancelled wait stops the series; any other failure just leaves that
 * part unknown.
 */
#include "app/core/phone_info.h"

#include "app/core/operators.h"

namespace quillon {

PhoneInfo QueryPhoneInfo(PhoneClient& phone) {
  PhoneInfo info;
  HRESULT hm = phone.GetModelName(info.model);
  HRESULT hi = phone.GetIMEI(info.imei);
  // Both queries run before this check, so a cancel during the first still runs the second. A
  // cancel in either one abandons the rest.
  if (hm == APP_E_CANCELLED || hi == APP_E_CANCELLED) {
    info.status = APP_E_CANCELLED;
    return info;
  }
  // A phone that will not tell one of them may still tell the rest.
  if (FAILED(hm) || FAILED(hi)) info.status = FAILED(hm) ? hm : hi;
  SPhoneIdentity id;
  if (SUCCEEDED(phone.GetIdentity(id))) {
    info.manufacturer = id.manufacturer;
    info.firmware = id.firmware;
    info.imsi = id.imsi;
  }
  // The result is not checked, so a failure here is not recorded anywhere in info.
  phone.GetSMSCenterNumber(info.serviceCentre);
  info.driverFamily = phone.DriverFamily();
  if (SUCCEEDED(phone.GetCurrentNetwork(info.mcc, info.mnc))) {
    info.networkKnown = true;
    const OperatorTable& table = OperatorTable::System();
    const std::string mcc = info.mcc.ToUtf8(), mnc = info.mnc.ToUtf8();
    if (const OperatorEntry* e = table.Find(mcc, mnc)) info.operatorName = e->name;
    info.countryName = table.CountryName(mcc);
  }
  // A memory that refuses is left out of the list rather than failing the whole query; only a
  // cancel stops the loop.
  for (std::int16_t mem : {kMemoryPhone, kMemorySim}) {
    SMinMaxRequest mm;
    mm.memory = mem;
    HRESULT r = phone.GetMinMaxInfoOfPhonebook(mm);
    if (r == APP_E_CANCELLED) {
      info.status = r;
      return info;
    }
    if (SUCCEEDED(r)) info.phonebook.push_back({mem, mm.min, mm.max, mm.count});
  }
  info.phoneItemsKnown = SUCCEEDED(phone.GetPhonebookProperty(info.phoneItems));
  info.smsKnown = SUCCEEDED(phone.GetSMSMemoryStat(info.sms));
  info.featuresKnown = SUCCEEDED(phone.GetSupportedFeatures(info.features));
  return info;
}

}  // namespace quillon
