// The operator list as the system's provider file gives it: one name per
// network code (a primary provider over the others sharing the code),
// never an access point's name, countries named by ICU.
#include "app/core/operators.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using quillon::OperatorTable;

namespace {

const char kList[] = R"(<?xml version="1.0" encoding="utf-8"?>
<serviceproviders format="2.0">
<country code="de">
  <provider>
    <name>Reseller Mobil</name>
    <gsm>
      <network-id mcc="262" mnc="07"/>
      <apn value="web.reseller"><name>Reseller Internet</name></apn>
    </gsm>
  </provider>
  <provider primary="true">
    <name xml:lang="de">Netz Sieben</name>
    <name>Net Seven</name>
    <gsm>
      <network-id mcc="262" mnc="07"/>
      <network-id mcc="262" mnc="08"/>
    </gsm>
  </provider>
  <provider>
    <name>CDMA only</name>
    <cdma><sid value="1"/></cdma>
  </provider>
</country>
<country code="ch">
  <provider>
    <name>Swiss Ü-Net</name>
    <gsm><network-id mcc="228" mnc="001"/></gsm>
  </provider>
</country>
</serviceproviders>
)";

class Operators : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qtest::WriteFile(tmp_ / "list.xml", kList)); }
  qtest::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

TEST_F(Operators, NamesCodesAndCountries) {
  OperatorTable t = OperatorTable::FromFile(dir_ + "/list.xml");
  ASSERT_FALSE(t.Empty());
  struct Case {
    const char *mcc, *mnc, *name;
  } cases[] = {
      {"262", "07", "Net Seven"},  // the primary one, by its plain name
      {"262", "08", "Net Seven"},
      {"228", "001", "Swiss Ü-Net"},
      {"228", "01", "Swiss Ü-Net"},  // written with two digits
      {"262", "99", nullptr},
  };
  for (const Case& c : cases) {
    const quillon::OperatorEntry* e = t.Find(c.mcc, c.mnc);
    if (!c.name) {
      EXPECT_EQ(e, nullptr) << c.mcc << " " << c.mnc;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.mcc << " " << c.mnc;
    EXPECT_EQ(e->name, c.name);
  }
  EXPECT_EQ(t.CountryName("262"), "Germany");
  EXPECT_EQ(t.CountryName("228"), "Switzerland");
  EXPECT_EQ(t.CountryName("999"), "");
  EXPECT_EQ(t.Entries().size(), 3u);  // the CDMA one has no GSM code

  auto found = t.Search("seven");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].mnc, "07");
  EXPECT_EQ(t.Search("262 08").size(), 1u);
  EXPECT_EQ(t.Search("switzerland").size(), 1u);
  EXPECT_TRUE(t.Search("").empty());
}

TEST_F(Operators, DamagedOrMissingListIsNoList) {
  std::ofstream(dir_ + "/bad.xml") << "<serviceproviders><country code=\"de\"><provider>";
  EXPECT_TRUE(OperatorTable::FromFile(dir_ + "/bad.xml").Empty());
  EXPECT_TRUE(OperatorTable::FromFile(dir_ + "/missing.xml").Empty());
}

}  // namespace
