// The Phones view and the main window against the simulated phone.
#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include "app/core/profiles.h"
#include "app/ui/phone_info_window.h"
#include "app/ui/phones_view.h"
#include "app/ui/profile_windows.h"
#include "tests/ui/gui_fixture.h"

namespace qtest {
namespace {

bool FileExists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

using quillon::ui::UiCore;

class PhonesViewTest : public GuiFixture {};

// The first connect asks, names the new profile through the window, shows
// the phone's levels from the polling, and the profile is on disk after
// the window closed.
TEST_F(PhonesViewTest, FirstConnectCreatesTheNamedProfileAndShowsTheLevels) {
  ASSERT_TRUE(Open());
  QSignalSpy battery(core_.get(), &UiCore::batteryChanged);
  ASSERT_TRUE(ConnectPhone(QStringLiteral("Desk phone")));

  auto* list = window_->Phones()->List();
  ASSERT_EQ(1, list->topLevelItemCount());
  EXPECT_EQ(QStringLiteral("Desk phone"), list->topLevelItem(0)->text(0));
  auto* state = window_->findChild<QLabel*>(QStringLiteral("connectionState"));
  ASSERT_EQ_SOON(state->text(), QStringLiteral("Connected"), 20000);
  // The polling reports a known level.
  ASSERT_TRUE_SOON(
      [&] {
        for (const auto& args : battery)
          if (args.at(0).toInt() >= 0) return true;
        return false;
      }(),
      20000);

  // Disconnecting resets the status bar.
  window_->Disconnect();
  ASSERT_EQ_SOON(state->text(), QStringLiteral("Not connected"), 20000);

  Close();
  quillon::ProfileList profiles;
  ASSERT_EQ(quillon::ProfilesError::None, profiles.Load(*home_ / "Profiles.dat").error);
  ASSERT_EQ(1u, profiles.Items().size());
  EXPECT_EQ("Desk phone", profiles.Items()[0].m_strName.ToUtf8());
}

// Saying No to the first-connect question creates nothing and leaves the
// phone disconnected.
TEST_F(PhonesViewTest, DecliningTheFirstConnectQuestionCreatesNoProfile) {
  ASSERT_TRUE(Open());
  QSignalSpy finished(window_.get(), &quillon::ui::MainWindow::connectFinished);
  quillon::ConnectTarget t;
  t.type = ATSerial;
  t.port = CString::FromUtf8(phone_.Link());
  window_->ConnectTo(t);
  ASSERT_TRUE(Answer(false));
  ASSERT_TRUE(finished.wait(20000));
  EXPECT_FALSE(finished.first().at(0).toBool());
  EXPECT_EQ(0, window_->Phones()->List()->topLevelItemCount());
  EXPECT_FALSE(window_->Connected());
}

// Rename and delete go through the core and reach the profile list; the
// connected phone's profile cannot be deleted.
TEST_F(PhonesViewTest, RenameAndDeleteReachTheProfileList) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(ConnectPhone());
  auto* list = window_->Phones()->List();
  list->setCurrentItem(list->topLevelItem(0));

  window_->Phones()->DeleteSelected();
  auto* refused = WaitForDialog<QMessageBox>("message");
  ASSERT_NE(nullptr, refused);
  EXPECT_EQ(QStringLiteral("You cannot delete connected phone"), refused->text());
  refused->accept();

  window_->Phones()->RenameSelected();
  auto* rename = WaitForDialog<QInputDialog>("renameProfile");
  ASSERT_NE(nullptr, rename);
  rename->setTextValue(QStringLiteral("  Work  "));
  rename->accept();
  ASSERT_EQ_SOON(list->topLevelItemCount() ? list->topLevelItem(0)->text(0) : QString(), QStringLiteral("Work"), 20000);

  window_->Disconnect();
  ASSERT_TRUE_SOON(!window_->Connected(), 20000);
  list->setCurrentItem(list->topLevelItem(0));
  const std::uint32_t id = window_->Phones()->Selected();
  const std::string id_text = std::to_string(id);
  ASSERT_TRUE(FileExists(*home_ / ("Phonebook_" + id_text + ".dat")));
  ASSERT_TRUE(FileExists(*home_ / ("SMSFolders" + id_text + ".dat")));
  window_->Phones()->DeleteSelected();
  ASSERT_TRUE(Answer(true));
  ASSERT_TRUE(Answer(false));  // keep the address-book cards
  ASSERT_EQ_SOON(list->topLevelItemCount(), 0, 20000);
  // Every file of the profile went with it.
  EXPECT_FALSE(FileExists(*home_ / ("Phonebook_" + id_text + ".dat")));
  EXPECT_FALSE(FileExists(*home_ / ("SMSFolders" + id_text + ".dat")));
  EXPECT_FALSE(FileExists(*home_ / ("SMSMessages" + id_text + "_f003.dat")));
  Close();
  quillon::ProfileList profiles;
  profiles.Load(*home_ / "Profiles.dat");
  EXPECT_TRUE(profiles.Items().empty());
}

// The information window asks the connected phone itself: its model and
// IMEI agree with what the connect stored in the profile, the levels
// arrive from the polling, and the window needs a connected phone.
TEST_F(PhonesViewTest, PhoneInformationComesFromTheConnectedPhone) {
  ASSERT_TRUE(Open());
  auto* info = window_->Phones()->findChild<QAction*>(QStringLiteral("phoneInfo"));
  ASSERT_NE(nullptr, info);
  EXPECT_FALSE(info->isEnabled());
  ASSERT_TRUE(ConnectPhone());
  ASSERT_TRUE_SOON(info->isEnabled(), 20000);
  const CProfileItem stored = window_->Profiles().at(0);
  ASSERT_FALSE(stored.m_strSerial.IsEmpty());

  info->trigger();
  auto* w = WaitForDialog<quillon::ui::PhoneInfoWindow>("phoneInfo");
  ASSERT_NE(nullptr, w);
  ASSERT_TRUE_SOON(!w->Value(QStringLiteral("Model")).isEmpty(), 20000);
  EXPECT_EQ(QString::fromStdString(stored.m_strModel.ToUtf8()), w->Value(QStringLiteral("Model")));
  EXPECT_EQ(QString::fromStdString(stored.m_strSerial.ToUtf8()), w->Value(QStringLiteral("Serial number (IMEI)")));
  auto* battery = w->findChild<QLabel*>(QStringLiteral("battery"));
  ASSERT_NE(nullptr, battery);
  ASSERT_TRUE_SOON(battery->text().endsWith(QLatin1Char('%')), 30000);
  w->reject();

  window_->Disconnect();
  ASSERT_TRUE_SOON(!info->isEnabled(), 20000);
}

// The profile's settings windows edit the stored profile only when
// confirmed, refuse to drop the phone memory or the last SIM, and what they
// set is in the profile list on disk after the window closed.
TEST_F(PhonesViewTest, ProfileSettingsWindowsEditTheStoredProfile) {
  using quillon::ui::AddressBookFieldsWindow;
  using quillon::ui::PhonebookMemoriesWindow;
  using quillon::ui::PhonebookNamesWindow;
  ASSERT_TRUE(Open());
  ASSERT_TRUE(ConnectPhone());
  auto* list = window_->Phones()->List();
  list->setCurrentItem(list->topLevelItem(0));
  const std::uint32_t id = window_->Phones()->Selected();
  const std::size_t memories = window_->Profiles().at(0).m_memories.size();
  auto refusal = [&] {
    auto* m = WaitForDialog<QMessageBox>("message");
    const QString text = m ? m->text() : QString();
    if (m) m->accept();
    return text.toStdString();
  };

  window_->Phones()->EditMemories();
  auto* mw = WaitForDialog<PhonebookMemoriesWindow>("phonebookMemories");
  ASSERT_NE(nullptr, mw);
  ASSERT_EQ(static_cast<int>(memories), mw->List()->count());
  mw->List()->setCurrentRow(0);
  mw->DeleteCurrent();
  EXPECT_EQ(quillon::kCannotDeletePhoneMemory, refusal());
  mw->AddSim();
  ASSERT_EQ(static_cast<int>(memories) + 1, mw->List()->count());
  const int added = mw->List()->currentItem()->data(Qt::UserRole).toInt();
  mw->findChild<QCheckBox*>(QStringLiteral("syncWithAddressBook"))->setChecked(true);
  mw->accept();
  auto stored = [&]() -> CProfileItem {
    const CProfileItem* p = window_->Profile(id);
    return p ? *p : CProfileItem();
  };
  ASSERT_EQ_SOON(stored().m_memories.size(), memories + 1, 20000);
  {
    CProfileItem p = stored();
    const CPhonebookProperty* m = quillon::FindMemory(p, static_cast<std::int16_t>(added));
    ASSERT_NE(nullptr, m);
    EXPECT_TRUE(m->m_bOutlook);
  }

  // Deleting SIM memories down to the last is refused there; Cancel keeps
  // the stored profile as it was.
  window_->Phones()->EditMemories();
  mw = WaitForDialog<PhonebookMemoriesWindow>("phonebookMemories");
  ASSERT_NE(nullptr, mw);
  mw->List()->setCurrentRow(mw->List()->count() - 1);
  mw->DeleteCurrent();
  mw->List()->setCurrentRow(mw->List()->count() - 1);
  mw->DeleteCurrent();
  EXPECT_EQ(quillon::kCannotDeleteAllSims, refusal());
  mw->reject();

  window_->Phones()->EditNames();
  auto* nw = WaitForDialog<PhonebookNamesWindow>("phonebookNames");
  ASSERT_NE(nullptr, nw);
  const int order = stored().m_nNameOrder == 2 ? 1 : 2;
  nw->Order()->setCurrentIndex(nw->Order()->findData(order));
  nw->accept();
  ASSERT_EQ_SOON(static_cast<int>(stored().m_nNameOrder), order, 20000);

  window_->Phones()->EditAddressBookFields();
  auto* fw = WaitForDialog<AddressBookFieldsWindow>("addressBookFields");
  ASSERT_NE(nullptr, fw);
  ASSERT_GT(fw->Table()->rowCount(), 0);
  const auto type = static_cast<std::uint8_t>(fw->Table()->item(0, 0)->data(Qt::UserRole).toUInt());
  auto* combo = qobject_cast<QComboBox*>(fw->Table()->cellWidget(0, 1));
  combo->setCurrentIndex(combo->currentIndex() == 1 ? 2 : 1);
  const std::uint32_t field = combo->currentData().toUInt();
  fw->accept();
  auto fieldOf = [&](CProfileItem p) -> std::uint32_t {
    const CPhonebookProperty* m = quillon::FindMemory(p, kMemoryPhone);
    return m ? m->GetPhonebookItem(type).outlookField : 0xFFFFFFFFu;
  };
  ASSERT_EQ_SOON(fieldOf(stored()), field, 20000);

  Close();
  quillon::ProfileList disk;
  ASSERT_EQ(quillon::ProfilesError::None, disk.Load(*home_ / "Profiles.dat").error);
  ASSERT_EQ(1u, disk.Items().size());
  EXPECT_EQ(memories + 1, disk.Items()[0].m_memories.size());
  EXPECT_EQ(order, disk.Items()[0].m_nNameOrder);
  EXPECT_EQ(field, fieldOf(disk.Items()[0]));
}

}  // namespace
}  // namespace qtest
