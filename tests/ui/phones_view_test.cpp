// The Phones view and the main window against the simulated phone.
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/core/profiles.h"
#include "app/ui/phones_view.h"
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
  QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Connected"), 20000);
  // The polling reports a known level.
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        for (const auto& args : battery)
          if (args.at(0).toInt() >= 0) return true;
        return false;
      }(),
      20000);

  // Disconnecting resets the status bar.
  window_->Disconnect();
  QTRY_COMPARE_WITH_TIMEOUT(state->text(), QStringLiteral("Not connected"), 20000);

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
  QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount() ? list->topLevelItem(0)->text(0) : QString(), QStringLiteral("Work"), 20000);

  window_->Disconnect();
  QTRY_VERIFY_WITH_TIMEOUT(!window_->Connected(), 20000);
  list->setCurrentItem(list->topLevelItem(0));
  const std::uint32_t id = window_->Phones()->Selected();
  const std::string id_text = std::to_string(id);
  ASSERT_TRUE(FileExists(*home_ / ("Phonebook_" + id_text + ".dat")));
  ASSERT_TRUE(FileExists(*home_ / ("SMSFolders" + id_text + ".dat")));
  window_->Phones()->DeleteSelected();
  ASSERT_TRUE(Answer(true));
  QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 0, 20000);
  // Every file of the profile went with it.
  EXPECT_FALSE(FileExists(*home_ / ("Phonebook_" + id_text + ".dat")));
  EXPECT_FALSE(FileExists(*home_ / ("SMSFolders" + id_text + ".dat")));
  EXPECT_FALSE(FileExists(*home_ / ("SMSMessages" + id_text + "_f003.dat")));
  Close();
  quillon::ProfileList profiles;
  profiles.Load(*home_ / "Profiles.dat");
  EXPECT_TRUE(profiles.Items().empty());
}

}  // namespace
}  // namespace qtest
