// The Messages view against the simulated phone: a long text sent through
// the composer ends in "Sent" (and in the phone's sent list as its parts),
// and a message arriving while connected is filed and shown.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

#include "app/sms/sms_store.h"
#include "app/ui/composer.h"
#include "app/ui/messages_view.h"
#include "tests/ui/gui_fixture.h"

namespace qtest {
namespace {

using quillon::ui::MessagesView;

class MessagesViewTest : public GuiFixture {
 protected:
  // The list row whose text begins with `start`, or null.
  QTreeWidgetItem* Row(const QString& start) {
    auto* list = window_->Messages()->List();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(3).startsWith(start)) return list->topLevelItem(i);
    return nullptr;
  }
};

TEST_F(MessagesViewTest, LongMessageSentFromTheComposerIsInSentAndReachedThePhoneInParts) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(ConnectPhone());
  window_->ShowView(2);
  auto* view = window_->Messages();
  view->Compose();
  auto* composer = WaitForDialog<quillon::ui::Composer>("composer");
  ASSERT_NE(nullptr, composer);
  composer->RecipientsEdit()->setText(QStringLiteral("+15550100"));
  const QString text = QStringLiteral("Long message ") + QString(200, QLatin1Char('x'));
  composer->TextEdit()->setPlainText(text);
  // 213 septets: two parts of 153.
  EXPECT_EQ(QStringLiteral("213/306  2/255"), composer->Counter()->text());
  struct {
    QString text;
    QString counter;
    bool unicode;
  } cases[] = {
      // The euro sign is in the extension table: two septets, still GSM.
      {text + QStringLiteral("€"), QStringLiteral("215/306  2/255"), false},
      // A letter outside the alphabet makes it UCS-2: 214 units in parts of 67.
      {text + QStringLiteral("ж"), QStringLiteral("214/268  4/255"), true},
      // ... and once it is gone, 7-bit again.
      {text, QStringLiteral("213/306  2/255"), false},
  };
  for (const auto& c : cases) {
    composer->TextEdit()->setPlainText(c.text);
    EXPECT_EQ(c.counter, composer->Counter()->text()) << c.text.right(3).toStdString();
    EXPECT_EQ(c.unicode, composer->Unicode()) << c.text.right(3).toStdString();
  }

  QSignalSpy sent(view, &MessagesView::sendFinished);
  composer->findChild<QPushButton*>(QStringLiteral("sendNow"))->click();
  ASSERT_TRUE(sent.wait(60000));
  ASSERT_TRUE(sent.first().at(0).toBool());

  view->ShowFolder(quillon::kSentFolder);
  ASSERT_TRUE_SOON(Row(QStringLiteral("Long message")) != nullptr, 20000);
  EXPECT_EQ(text, view->Rows().front().text);
  EXPECT_TRUE(Row(QStringLiteral("Long message"))->text(0).contains(QStringLiteral("+15550100")));
  // Nothing left in the Outbox.
  view->ShowFolder(quillon::kLocalOutboxFolder);
  ASSERT_TRUE_SOON(view->CurrentFolder() == quillon::kLocalOutboxFolder && view->Rows().empty(), 20000);

  auto state = nlohmann::json::parse(Slurp(phone_.StatePath()));
  EXPECT_EQ(2u, state["sent"].size());
}

TEST_F(MessagesViewTest, MessageArrivingWhileConnectedIsFiledAndShown) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(ConnectPhone());
  window_->ShowView(2);
  auto* view = window_->Messages();
  view->ShowFolder(quillon::kPhoneInboxFolder);
  QSignalSpy stored(core_.get(), &quillon::ui::UiCore::messageStored);
  ASSERT_EQ("OK", phone_.Control("sms-text +4917099887766 Hello from far away"));
  ASSERT_TRUE(stored.wait(30000));
  EXPECT_EQ(quillon::kPhoneInboxFolder, stored.first().at(1).toUInt());
  ASSERT_TRUE_SOON(Row(QStringLiteral("Hello from far away")) != nullptr, 20000);
  EXPECT_TRUE(Row(QStringLiteral("Hello from far away"))->text(0).contains(QStringLiteral("+4917099887766")));

  // Into a folder of the user's own: the copy is there, the phone Inbox
  // keeps it marked deleted (for the next synchronisation) until then, and
  // the folder goes with its message only when the user says Yes.
  view->CreateFolder(QStringLiteral("Family"));
  std::uint32_t family = 0;
  ASSERT_TRUE_SOON(
      [&] {
        for (QTreeWidgetItem* it : view->Folders()->findItems(QStringLiteral("Family"), Qt::MatchRecursive))
          family = it->data(0, Qt::UserRole).toUInt();
        return family != 0;
      }(),
      20000);
  Row(QStringLiteral("Hello from far away"))->setSelected(true);
  view->CopySelected(family, true);
  ASSERT_TRUE_SOON(Row(QStringLiteral("Hello from far away")) == nullptr, 20000);
  view->ShowFolder(family);
  ASSERT_TRUE_SOON(Row(QStringLiteral("Hello from far away")) != nullptr, 20000);
  view->DeleteFolder(family);
  ASSERT_TRUE(Answer(false));
  view->ShowFolder(family);
  ASSERT_TRUE_SOON(Row(QStringLiteral("Hello from far away")) != nullptr, 20000);
  view->DeleteFolder(family);
  ASSERT_TRUE(Answer(true));
  ASSERT_TRUE_SOON(view->Folders()->findItems(QStringLiteral("Family"), Qt::MatchRecursive).isEmpty(), 20000);
}

}  // namespace
}  // namespace qtest
