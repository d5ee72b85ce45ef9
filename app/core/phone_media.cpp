#include "app/core/phone_media.h"

#include "app/core/operators.h"
#include "platform/status.h"

namespace quillon {

namespace {
bool Digits(const CString& s, int count) {
  if (s.GetLength() != count) return false;
  for (int i = 0; i < count; ++i)
    if (s[i] < u'0' || s[i] > u'9') return false;
  return true;
}

// The system's operator list, the one `info` names networks from and
// `logo set --operator` searches (one entry per network code), named with
// its country so that operators of the same name stay apart. An operator
// logo carries a two-digit network code: the others cannot have one.
std::vector<NetworkOperator> KnownOperators() {
  std::vector<NetworkOperator> out;
  for (const OperatorEntry& e : quillon::OperatorTable::System().Entries()) {
    if (!ValidNetworkCodes(CString::FromUtf8(e.mcc), CString::FromUtf8(e.mnc))) continue;
    const std::string country = RegionName(e.region);
    out.push_back({e.mcc, e.mnc, country.empty() ? e.name : e.name + " (" + country + ")"});
  }
  return out;
}
}  // namespace

bool ValidNetworkCodes(const CString& mcc, const CString& mnc) { return Digits(mcc, 3) && Digits(mnc, 2); }

bool NotOffered(HRESULT hr) { return hr == E_NOTIMPL || hr == MM_E_NOT_SUPPORTED; }

HRESULT SetCallerGroupPicture(PhoneClient& phone, int group, const CString* name, IGSMBitmap* picture) {
  if (group < 1 || group > 5 || !picture) return E_INVALIDARG;
  SCallerGroup current;
  current.group = group;
  HRESULT hr = phone.GetCallerGroup(current);
  if (FAILED(hr)) return hr;
  SCallerGroup next;
  next.group = group;
  next.name = name ? *name : current.name;
  next.ringtone = current.ringtone;
  const CComPtr<IGSMBitmap> held(picture);
  next.bitmap = held;
  return phone.SetCallerGroup(next);
}

std::vector<NetworkOperator> OperatorChoices(const NetworkOperator* current) {
  std::vector<NetworkOperator> out;
  const bool known = current && ValidNetworkCodes(CString::FromUtf8(current->mcc), CString::FromUtf8(current->mnc));
  if (known) out.push_back(*current);
  for (NetworkOperator& o : KnownOperators()) {
    if (known && o.mcc == current->mcc && o.mnc == current->mnc) {
      if (out.front().name.empty()) out.front().name = o.name;
      continue;
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace quillon
