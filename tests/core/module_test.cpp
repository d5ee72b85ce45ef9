/*
 * Unit tests of the module object, its class factory and the host version parser, run without any
 * device. FakeServices plugs FakeConnect into MobileModuleServices. FakeConnect records every
 * argument in the global g_call and always returns LINK_E_OPEN with a null connection, so each
 * test sees exactly what Connect forwarded. g_call persists from test to test, so tests reset it,
 * or its call counter, before the call they check. The module is driven through its reference
 * counting, its direct methods and the GetIDsOfNames/Invoke dispatch path. The factory test
 * follows veldrin::CanUnload across object lifetime and LockServer.
 */
#include "device/core/mobile_module.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/core/connection_base.h"
#include "device/core/module_state.h"

namespace {

// The defaults (NoneConnection, empty port, zero address, irmc -1) differ from the values the
// tests pass, so a missing or stale forwarding shows up.
struct ConnectCall {
  int calls = 0;
  ConnectionType ct = NoneConnection;
  std::u16string port;
  std::uint8_t addr[6] = {};
  std::int32_t irmc = -1;
};
ConnectCall g_call;

HRESULT FakeConnect(ConnectionType ct, const char16_t* port, const std::uint8_t* addr, std::int32_t irmc,
                    IMobileConnection** out) {
  ++g_call.calls;
  g_call.ct = ct;
  // A null port is stored as an empty string. The address is copied only when present, exactly six
  // bytes, so a null address leaves the previous bytes in place.
  g_call.port = port ? port : u"";
  if (addr) std::memcpy(g_call.addr, addr, 6);
  g_call.irmc = irmc;
  *out = nullptr;
  // The fixed failure lets tests check that Connect hands the factory's result back unchanged,
  // both directly and through Invoke.
  return LINK_E_OPEN;
}

MobileModuleServices FakeServices() {
  MobileModuleServices s;
  s.connect = &FakeConnect;
  return s;
}

TEST(MobileModule, QueryInterfaceRules) {
  // The live-object count is compared with its value before the test, not checked as an absolute
  // number.
  long before = veldrin::LiveObjects();
  auto* m = new MobileModule(FakeServices());
  EXPECT_EQ(veldrin::LiveObjects(), before + 1);
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  ASSERT_EQ(m->QueryInterface(IID_IUnknown, &a), S_OK);
  ASSERT_EQ(m->QueryInterface(IID_IDispatch, &b), S_OK);
  ASSERT_EQ(m->QueryInterface(IID_IMobileModule, &c), S_OK);
  // One object, one identity.
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  // d is preset to a non-null value so the next check proves that a failed query nulls the out
  // pointer. A null out pointer instead yields E_POINTER.
  void* d = reinterpret_cast<void*>(1);
  EXPECT_EQ(m->QueryInterface(IID_IMobileConnection, &d), E_NOINTERFACE);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(m->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
  // Three references from the queries plus the creator's.
  EXPECT_EQ(m->AddRef(), 5u);
  EXPECT_EQ(m->Release(), 4u);
  for (int i = 0; i < 3; ++i) m->Release();
  EXPECT_EQ(veldrin::LiveObjects(), before + 1);
  EXPECT_EQ(m->Release(), 0u);
  EXPECT_EQ(veldrin::LiveObjects(), before);
}

TEST(MobileModule, ConnectChecksTheTypeAndClearsTheLastAddress) {
  CComPtr<MobileModule> m;
  m.Attach(new MobileModule(FakeServices()));
  const std::uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
  // 0, 10 and -1 are connection types Connect must refuse. Each refusal must come before the
  // factory is called, null the out pointer and zero the stored last Bluetooth address. The
  // address is set again on every round so that the clearing is visible each time.
  for (int ct : {0, 10, -1}) {
    veldrin::SetLastBDAddr(addr);
    g_call.calls = 0;
    IMobileConnection* conn = reinterpret_cast<IMobileConnection*>(8);
    EXPECT_EQ(m->Connect(static_cast<ConnectionType>(ct), nullptr, nullptr, 0, &conn), E_INVALIDARG) << ct;
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(g_call.calls, 0);
    std::uint8_t now[6];
    EXPECT_EQ(m->GetLastBDAddr(now), S_OK);
    EXPECT_TRUE(veldrin::IsZeroBDAddr(now)) << ct;
  }
  const char16_t port[] = u"/dev/ttyUSB0";
  std::uint8_t bd[6] = {9, 8, 7, 6, 5, 4};
  IMobileConnection* conn = nullptr;
  // Connect's port parameter is typed as bytes. The test expects the same UTF-16 text to reach the
  // factory's char16_t port, together with the address and the irmc value.
  EXPECT_EQ(m->Connect(ATSerial, reinterpret_cast<std::uint8_t*>(const_cast<char16_t*>(port)), bd, 1, &conn),
            LINK_E_OPEN);
  EXPECT_EQ(g_call.ct, ATSerial);
  EXPECT_EQ(g_call.port, u"/dev/ttyUSB0");
  EXPECT_EQ(g_call.addr[0], 9);
  EXPECT_EQ(g_call.irmc, 1);
}

TEST(MobileModule, FixedAnswersAndMissingServices) {
  CComPtr<MobileModule> m;
  // With empty services there is no connect factory, and GetBitmap and GetSMSDataToSend answer
  // E_NOTIMPL and still null their out pointer.
  m.Attach(new MobileModule(MobileModuleServices{}));
  EXPECT_EQ(m->IsSupportedBluetooth(), S_OK);
  IGSMBitmap* bmp = reinterpret_cast<IGSMBitmap*>(8);
  EXPECT_EQ(m->GetBitmap(&bmp), E_NOTIMPL);
  EXPECT_EQ(bmp, nullptr);
  std::uint8_t record[64] = {};
  EXPECT_EQ(m->GetSMSDataToSend(record), E_NOTIMPL);
  // No connection factory: a clear refusal, never a pretend connection.
  IMobileConnection* conn = nullptr;
  EXPECT_EQ(m->Connect(ATInfrared, nullptr, nullptr, 0, &conn), MM_E_NOT_SUPPORTED);
  // Unavailable and GetInfraredDeviceName give fixed failures even without a connection.
  EXPECT_EQ(m->Unavailable(), E_FAIL);
  char16_t* name = nullptr;
  EXPECT_EQ(m->GetInfraredDeviceName(&name), LINK_E_OPEN);
}

TEST(MobileModule, DispatchAnswersTheFiveDispids) {
  CComPtr<MobileModule> m;
  m.Attach(new MobileModule(FakeServices()));
  struct Case {
    const char16_t* name;
    DISPID id;
  } cases[] = {{u"GetBitmap", 1}, {u"Connect", 2}, {u"GetSMSDataToSend", 3}, {u"GetLastBDAddr", 4},
               {u"IsSupportedBluetooth", 5}, {u"isSupportedBLUETOOTH", 5}};
  for (const auto& c : cases) {
    const char16_t* names[] = {c.name};
    DISPID id = 0;
    EXPECT_EQ(m->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, c.id);
  }
  const char16_t* unknown[] = {u"SendSMS"};
  DISPID id = 0;
  EXPECT_EQ(m->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
  // An unknown name gives DISP_E_UNKNOWNNAME and sets the id to -1.
  EXPECT_EQ(id, -1);

  VARIANT result;
  DISPPARAMS none;
  // DISPID 5 yields a VT_I4 result. 6 lies past the last method and gives DISP_E_MEMBERNOTFOUND.
  EXPECT_EQ(m->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(m->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);

  // Connect through Invoke: arguments arrive last first.
  const char16_t port[] = u"/dev/ttyS1";
  IMobileConnection* conn = nullptr;
  // rgvarg holds the arguments in reverse order. args[4] is the connection type, args[3] the port
  // by reference, args[2] an empty slot for the null address, args[1] irmc as VT_I2 and args[0]
  // the out pointer by reference.
  VARIANT args[5];
  args[4].vt = VT_I4;
  args[4].lVal = ObexSerial;
  args[3].vt = VT_BYREF | VT_UI1;
  args[3].byref = const_cast<char16_t*>(port);
  args[2].vt = VT_EMPTY;
  args[1].vt = VT_I2;
  args[1].iVal = 1;
  args[0].vt = VT_BYREF | VT_UNKNOWN;
  args[0].byref = &conn;
  DISPPARAMS p;
  p.rgvarg = args;
  p.cArgs = 5;
  g_call = ConnectCall{};
  EXPECT_EQ(m->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &p, &result, nullptr, nullptr), LINK_E_OPEN);
  EXPECT_EQ(g_call.calls, 1);
  EXPECT_EQ(g_call.ct, ObexSerial);
  EXPECT_EQ(g_call.port, u"/dev/ttyS1");
  EXPECT_EQ(g_call.irmc, 1);
  // The HRESULT returned by Connect is also placed in the result variant's lVal.
  EXPECT_EQ(result.lVal, LINK_E_OPEN);

  // Wrong count and wrong type are refused before any call.
  p.cArgs = 4;
  // Dropping args[0] gives 4 arguments and DISP_E_BADPARAMCOUNT. A BSTR for the type gives a type
  // mismatch, with puArgErr set to 4, the rgvarg index of that first parameter. The call counter
  // staying at 1 proves the factory was not reached.
  p.rgvarg = args + 1;
  EXPECT_EQ(m->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &p, &result, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
  args[4].vt = VT_BSTR;
  p.cArgs = 5;
  p.rgvarg = args;
  unsigned bad = 99;
  EXPECT_EQ(m->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &p, &result, nullptr, &bad), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad, 4u);
  EXPECT_EQ(g_call.calls, 1);

  // GetLastBDAddr through Invoke fills the caller's bytes.
  const std::uint8_t addr[6] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
  veldrin::SetLastBDAddr(addr);
  std::uint8_t out[6] = {};
  VARIANT one;
  one.vt = VT_BYREF | VT_UI1;
  one.byref = out;
  DISPPARAMS q;
  q.rgvarg = &one;
  q.cArgs = 1;
  // A null result pointer is accepted here, and the six address bytes are copied into the caller's
  // buffer.
  EXPECT_EQ(m->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &q, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::memcmp(out, addr, 6), 0);
}

TEST(MobileModuleFactory, CreatesRefusesAggregationAndCountsLocks) {
  // CanUnload tracks module-wide objects and locks. A live instance blocks unloading, and
  // releasing it allows it again. A non-null outer object gives CLASS_E_NOAGGREGATION, an
  // unsupported IID gives E_NOINTERFACE, and both null the out pointer. Each LockServer(1) must be
  // matched by a LockServer(0).
  MobileModuleFactory f(FakeServices());
  IMobileModule* m = nullptr;
  ASSERT_EQ(f.CreateInstance(nullptr, IID_IMobileModule, reinterpret_cast<void**>(&m)), S_OK);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(veldrin::CanUnload());
  EXPECT_EQ(m->Release(), 0u);
  EXPECT_TRUE(veldrin::CanUnload());
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(f.CreateInstance(reinterpret_cast<IUnknown*>(m), IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(f.CreateInstance(nullptr, IID_IMobileConnection, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(veldrin::CanUnload());  // the refused object is gone again
  EXPECT_EQ(f.LockServer(1), S_OK);
  EXPECT_FALSE(veldrin::CanUnload());
  EXPECT_EQ(f.LockServer(0), S_OK);
  EXPECT_TRUE(veldrin::CanUnload());
}

TEST(ConnectionBase, MajorVersionOfTheHost) {
  // ParseMajorVersion is expected to return the number before the first dot ("6.1.0-13-amd64"
  // gives 6) and -1 for text without a leading number or for null.
  EXPECT_EQ(ParseMajorVersion("6.1.0-13-amd64"), 6);
  EXPECT_EQ(ParseMajorVersion("3.10.0"), 3);
  EXPECT_EQ(ParseMajorVersion("x"), -1);
  EXPECT_EQ(ParseMajorVersion(nullptr), -1);
}

}  // namespace
