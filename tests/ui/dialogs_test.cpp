// The settings windows on their own: what they show for stored values and
// what they give back.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/ui/dialogs.h"
#include "tests/ui/gui_fixture.h"

namespace qtest {
namespace {

using quillon::Settings;
using quillon::ui::ConnectionSettingsDialog;
using quillon::ui::SettingsDialog;

// Each case opens a fresh dialog on its stored value; values with no choice of their own, here 12
// and 0, show Maximum just as 255 does.
TEST(SettingsWindowTest, StoredValidityShowsItsChoiceOrMaximumAndComesBackAsChosen) {
  GuiApplication();
  struct {
    std::uint16_t stored;
    const char* shown;
  } cases[] = {{11, "1 hour"}, {173, "1 week"}, {255, "Maximum"}, {12, "Maximum"}, {0, "Maximum"}};
  for (const auto& c : cases) {
    Settings s;
    s.smsValidity = c.stored;
    SettingsDialog d(s, nullptr);
    auto* validity = d.findChild<QComboBox*>(QStringLiteral("validity"));
    EXPECT_EQ(QString::fromLatin1(c.shown), validity->currentText()) << c.stored;
  }
  Settings s;
  s.uiState22 = 77;  // items the window does not show stay as they are
  SettingsDialog d(s, nullptr);
  d.findChild<QComboBox*>(QStringLiteral("validity"))->setCurrentText(QStringLiteral("24 hours"));
  // Apply writes the chosen 24 hours back as 167 into the Settings passed in, leaving fields the
  // dialog does not show untouched.
  d.Apply(s);
  EXPECT_EQ(167, s.smsValidity);
  EXPECT_EQ(77, s.uiState22);
}

TEST(SettingsWindowTest, ConnectionWindowTakesOnlyAWholeBluetoothAddress) {
  GuiApplication();
  quillon::ui::ConnectionChoice c;
  c.type = ObexBluetooth;
  ConnectionSettingsDialog d(c, nullptr);
  auto* ok = d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
  auto* bd = d.findChild<QLineEdit*>(QStringLiteral("bdaddr"));
  struct {
    const char* text;
    bool accepted;
  } cases[] = {{"", true}, {"00:1A:7d:DA:71:13", true}, {"00:1A:7D:DA:71", false}, {"00-1A-7D-DA-71-13", false},
               {"00:1A:7D:DA:71:1G", false}};
  // The OK button follows the address text: empty and mixed-case hex are accepted, while five
  // groups, dash separators or a non-hex digit disable it.
  for (const auto& t : cases) {
    bd->setText(QString::fromLatin1(t.text));
    EXPECT_EQ(t.accepted, ok->isEnabled()) << t.text;
  }
  bd->setText(QStringLiteral("00:1a:7d:da:71:13"));
  // The spaces around the port are expected to be trimmed in the choice.
  d.findChild<QLineEdit*>(QStringLiteral("port"))->setText(QStringLiteral("  /dev/rfcomm0 "));
  const auto chosen = d.Choice();
  EXPECT_EQ(ObexBluetooth, chosen.type);
  EXPECT_EQ(QStringLiteral("/dev/rfcomm0"), chosen.port);
  // Parsing the lowercase address and formatting the bytes again gives upper case.
  std::array<std::uint8_t, 6> a{};
  ASSERT_TRUE(quillon::ui::ParseAddress(chosen.bdAddr, a));
  EXPECT_EQ(QStringLiteral("00:1A:7D:DA:71:13"), quillon::ui::FormatAddress(a));
}

}  // namespace
}  // namespace qtest
