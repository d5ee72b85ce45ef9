// The product-code table and the identity replies.
#include "device/nokia/nokia_models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the text's bytes after the reply head.
Bytes Text(const Bytes& head, const std::string& text) {
  Bytes b = head;
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

struct ModelCase {
  const char* code;
  const char* name;
  NokiaFamily family;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << '"' << c.code << '"'; }

class ModelTableTest : public ::testing::TestWithParam<ModelCase> {};

// The family name is printed on a mismatch so failures read better than a bare enum value.
TEST_P(ModelTableTest, CodeChoosesNameAndDriver) {
  const ModelCase& c = GetParam();
  NokiaModel m = LookupNokiaModel(c.code);
  EXPECT_EQ(m.name, c.name);
  EXPECT_EQ(m.family, c.family) << NokiaFamilyName(m.family);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ModelTableTest,
    ::testing::Values(ModelCase{"NSD-1", "Nokia 3285", NokiaFamily::k3310},
                      ModelCase{"nse-1", "Nokia 5110", NokiaFamily::k5110},
                      ModelCase{"NHM-5", "Nokia 3310", NokiaFamily::k3310},
                      ModelCase{"NSE-3", "Nokia 6110", NokiaFamily::k3310},
                      ModelCase{"NSM-3", "Nokia 8210/8250", NokiaFamily::k8210},
                      ModelCase{"NSE-5", "Nokia 7110", NokiaFamily::k7110},
                      ModelCase{"NPE-3", "Nokia 6210", NokiaFamily::k7110},
                      ModelCase{"NPE-4", "Nokia 6310", NokiaFamily::k6310},
                      ModelCase{"NHM-8", "Nokia 3510", NokiaFamily::k6610},
                      // nhl-4u and nhl-4j come before the plain nhl-4.
                      ModelCase{"NHL-4U", "Nokia 6610", NokiaFamily::k6610},
                      ModelCase{"NHL-4J", "Nokia 7250", NokiaFamily::k6610},
                      ModelCase{"NHL-4", "Nokia 7210", NokiaFamily::k6610},
                      // The code may sit inside a longer text.
                      ModelCase{"RH-13 (EU)", "Nokia 6340i", NokiaFamily::k6310},
                      ModelCase{"XYZ-9", "XYZ-9", NokiaFamily::k6610},
                      ModelCase{"", "Unknown", NokiaFamily::k6610}));

TEST(ModelTableTest, UnknownCodesAreMarkedSo) {
  EXPECT_TRUE(LookupNokiaModel("NHM-5").known);
  // An unknown code still yields a model, with known false.
  EXPECT_FALSE(LookupNokiaModel("QS-100").known);
}

TEST(VersionReplyTest, ThirdLineIsTheProductCode) {
  // After the 4-byte head the text is split at '\n': firmware first, date second, product code
  // third.
  auto v = ParseNokiaVersionReply(Text({0x00, 0x01, 0x00, 0x03}, "V 06.01\n14-08-01\nNHM-5\n(c) NMP."));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->firmware, "V 06.01");
  EXPECT_EQ(v->date, "14-08-01");
  EXPECT_EQ(v->productCode, "NHM-5");
}

TEST(VersionReplyTest, FewerThanThreeCompleteLinesIsNoAnswer) {
  // Without a newline after it the third line is not complete; empty text has no lines; a 3-byte
  // reply is shorter than the head.
  EXPECT_FALSE(ParseNokiaVersionReply(Text({0x00, 0x01, 0x00, 0x03}, "V 06.01\n14-08-01\nNHM-5")));
  EXPECT_FALSE(ParseNokiaVersionReply(Text({0x00, 0x01, 0x00, 0x03}, "")));
  EXPECT_FALSE(ParseNokiaVersionReply(Bytes{0x00, 0x01, 0x00}));
  // Three empty lines count as three complete lines.
  EXPECT_TRUE(ParseNokiaVersionReply(Text({0x00, 0x01, 0x00, 0x03}, "\n\n\n")));
}

// A family, a reply as the phone sends it, and the IMEI expected from that family's offset.
struct ImeiCase {
  NokiaFamily family;
  Bytes reply;
  const char* imei;  // null: no IMEI
};

void PrintTo(const ImeiCase& c, std::ostream* os) { *os << NokiaFamilyName(c.family); }

class ImeiReplyTest : public ::testing::TestWithParam<ImeiCase> {};

TEST_P(ImeiReplyTest, ImeiIsReadFromTheFamilysOffset) {
  const ImeiCase& c = GetParam();
  auto imei = ParseNokiaImeiReply(c.family, c.reply);
  if (!c.imei) {
    EXPECT_FALSE(imei);
  } else {
    ASSERT_TRUE(imei);
    EXPECT_EQ(*imei, c.imei);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, ImeiReplyTest,
    ::testing::Values(ImeiCase{NokiaFamily::k3310, Text({0x00, 0x01, 0x00, 0x04, 0x01}, std::string("350123\0xx", 9)), "350123"},
                      ImeiCase{NokiaFamily::k5110, Text({0x00, 0x01, 0x00, 0x04, 0x01}, "35"), "35"},
                      ImeiCase{NokiaFamily::k8210, Bytes{0x00, 0x01, 0x00, 0x04, 0x01, 0x00}, nullptr},
                      ImeiCase{NokiaFamily::k7110, Text({0x00, 0x01, 0x00, 0x02}, std::string("4901\0", 5)), "4901"},
                      ImeiCase{NokiaFamily::k6310,
                               Text({0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "3512"), "3512"},
                      ImeiCase{NokiaFamily::k6610, Bytes{0x00, 0x01, 0x00, 0x01, 0x00}, nullptr}));

}  // namespace
