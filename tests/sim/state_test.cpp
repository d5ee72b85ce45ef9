// Phone state: JSON round trip, rejection of malformed files, saving.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "sim/phone.h"
#include "sim/state.h"

using namespace phonesim;

namespace {

// Checks the phone state's JSON form. Text from ToJson, parsed back by FromJson, must serialise to
// exactly the same text, both for DefaultPhone and for a state with every collection filled, and
// FromJson must refuse malformed input and give a non-empty reason. The last test works through
// Phone, whose Commit and DeliverSms write the state file, which is then read back from disk.
TEST(State, DefaultPhoneRoundTrips) {
  PhoneState s = DefaultPhone();
  std::string json = ToJson(s);
  std::string error;
  auto back = FromJson(json, &error);
  ASSERT_TRUE(back) << error;
  // Comparing the serialised text again, rather than the structs, catches any field that is lost
  // or reordered.
  EXPECT_EQ(ToJson(*back), json);
  EXPECT_EQ(back->phonebooks.at("ME").entries.at(2).name, "Dentist Müller");
  EXPECT_EQ(back->sms.at("SM").messages.at(2).status, 0);
}

TEST(State, ChangedStateRoundTrips) {
  PhoneState s = DefaultPhone();
  s.sent.push_back(SentSms{9, "0011000B916407281553F80000AA0AE8329BFD4697D9EC37", "2026-12-01T00:00:00Z"});
  // Erasing entry 1 and adding one at 50 makes a gap and a high index, and both must survive the
  // round trip.
  s.phonebooks["SM"].entries.erase(1);
  s.phonebooks["SM"].entries[50] = PhonebookEntry{50, "+1", 145, "Last", 0, "general", {}};
  s.phonebooks["ME"].entries[7] =
      PhonebookEntry{7, "+4917012", 145, "Eve", 2, "mobile", {{"home", "030999"}, {"email", "eve@example.org"}}};
  s.pictures[3] = PictureMessage{"+4930123", "Hi", 72, 28, "F0"};
  s.gallery = {GalleryFolder{1, "Images", {GalleryFile{4, "a.bmp", "424D"}}}, GalleryFolder{2, "Tones", {}}};
  s.dialOutcome = "wait";
  s.nextMessageReference = 10;
  // A null error pointer is accepted.
  auto back = FromJson(ToJson(s), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(ToJson(*back), ToJson(s));
}

TEST(State, MalformedFilesAreRejectedWithAReason) {
  struct Bad {
    const char* what;
    std::string json;
  } cases[] = {
      {"not JSON", "{"},
      {"no identity", "{}"},
      {"entry beyond capacity",
       R"({"identity":{},"phonebook":{"SM":{"capacity":2,"entries":[{"index":3,"number":"1","name":"a"}]}}})"},
      {"duplicate entry",
       R"({"identity":{},"phonebook":{"SM":{"capacity":5,"entries":[{"index":1,"number":"1"},{"index":1,"number":"2"}]}}})"},
      {"bad number", R"({"identity":{},"phonebook":{"SM":{"capacity":5,"entries":[{"index":1,"number":"12ab"}]}}})"},
      {"bad status", R"({"identity":{},"sms":{"SM":{"capacity":5,"messages":[{"index":1,"status":7,"pdu":"00"}]}}})"},
      {"bad PDU", R"({"identity":{},"sms":{"SM":{"capacity":5,"messages":[{"index":1,"status":1,"pdu":"0011"}]}}})"},
      {"wrong type", R"({"identity":{"model":5}})"},
      {"bad dial outcome", R"({"identity":{},"dial_outcome":"maybe"})"},
  };
  for (const auto& c : cases) {
    std::string error;
    // Every case must fail and also fill in error, so a caller always has a reason to show.
    EXPECT_FALSE(FromJson(c.json, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(State, PhoneSavesEveryChange) {
  std::string dir = qpaths::MakePrivateTempDirectory();
  ASSERT_FALSE(dir.empty());
  std::string path = qpaths::Join(dir, "phone.json");
  // Commit writes the current state to path, including changes made through state().
  Phone phone(DefaultPhone(), path);
  ASSERT_TRUE(phone.Commit());
  phone.state().phonebooks["SM"].entries[7] = PhonebookEntry{7, "777", 129, "Seven", 0, "general", {}};
  ASSERT_TRUE(phone.Commit());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto loaded = FromJson(text.str(), nullptr);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->phonebooks.at("SM").entries.at(7).name, "Seven");
  // An injected message is on disk before anybody is told about it.
  std::string pdu = loaded->sms.at("SM").messages.at(1).pdu;
  // DeliverSms reports success with an empty string. The message must already be in the file when
  // the call returns.
  EXPECT_EQ(phone.DeliverSms(pdu), "");
  std::ifstream in2(path);
  std::stringstream text2;
  text2 << in2.rdbuf();
  // SM already holds messages 1 and 2 in the default state, so the delivered copy is at 3.
  EXPECT_EQ(FromJson(text2.str(), nullptr)->sms.at("SM").messages.at(3).pdu, pdu);
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
