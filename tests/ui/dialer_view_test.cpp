// The Dialer view against the simulated phone: keys reach the number, a
// call dialled from the keypad and one picked from the call list reach
// the phone, and a ringing call raises the view and is answered.
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include "app/ui/dialer_view.h"
#include "tests/ui/gui_fixture.h"

namespace qtest {
namespace {

using quillon::ui::DialerView;

class DialerViewTest : public GuiFixture {
 protected:
  // One key at a time, each waited for: the dialer drops a key pressed
  // while the one before is still being handled.
  void Type(DialerView* d, const QString& keys) {
    for (QChar c : keys) {
      const QString before = d->Number();
      QTest::keyClick(d, c.toLatin1());
      ASSERT_EQ_SOON(d->Number(), before + c, 10000);
    }
  }
  QString Shown(DialerView* d) { return d->DisplayLine(0)->text() + QLatin1Char('/') + d->DisplayLine(1)->text(); }
};

TEST_F(DialerViewTest, KeypadAndCallListDialTheirNumbersAndARingRaisesTheView) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(ConnectPhone());
  DialerView* d = window_->Dialer();
  window_->Views()->setCurrentWidget(d);
  d->setFocus();

  // Typed digits and the keypad's own keys build the number; the delete
  // key, pressed and let go at once, takes one character back.
  Type(d, QStringLiteral("0301"));
  d->Key(9)->click();
  ASSERT_EQ_SOON(d->Number(), QStringLiteral("03019"), 10000);
  QTest::keyPress(d, Qt::Key_Backspace);
  QTest::keyRelease(d, Qt::Key_Backspace);
  ASSERT_EQ_SOON(d->Number(), QStringLiteral("0301"), 10000);
  Type(d, QStringLiteral("234"));

  d->Key(12)->click();
  ASSERT_EQ_SOON(Shown(d), QStringLiteral("0301234/CONNECTION OK"), 20000);
  EXPECT_EQ(phone_.Control("call-state"), "OK active outgoing 0301234");
  // The status is held, then the keypad comes back with the number.
  ASSERT_EQ_SOON(Shown(d), QStringLiteral("0301234/"), 10000);
  d->Key(13)->click();
  ASSERT_EQ_SOON(phone_.Control("call-state"), std::string("OK idle"), 10000);

  // The call list offers the number just dialled; picking it dials at once.
  ASSERT_EQ_SOON(d->Handling(), false, 10000);
  d->Key(16)->pressed();  // clear the editor first: four repeats
  ASSERT_EQ_SOON(d->Number(), QString(), 10000);
  d->Key(16)->released();
  window_->findChild<QAction*>(QStringLiteral("dialledNumbers"))->trigger();
  auto* picker = WaitForDialog<QDialog>("callList");
  ASSERT_NE(picker, nullptr);
  auto* choices = picker->findChild<QListWidget*>(QStringLiteral("choices"));
  ASSERT_EQ(choices->count(), 1);
  EXPECT_EQ(choices->item(0)->data(Qt::UserRole).toString(), QStringLiteral("0301234"));
  picker->accept();
  ASSERT_EQ_SOON(phone_.Control("call-state"), std::string("OK active outgoing 0301234"), 20000);
  ASSERT_EQ_SOON(Shown(d), QStringLiteral("0301234/"), 10000);
  d->Key(13)->click();
  ASSERT_EQ_SOON(phone_.Control("call-state"), std::string("OK idle"), 10000);

  // A ring brings the dialer to the front from another view; the call key
  // answers it, and the caller joins the received calls.
  window_->ShowView(0);
  ASSERT_EQ(phone_.Control("ring +49301777"), "OK");
  ASSERT_EQ_SOON(window_->Views()->currentWidget(), static_cast<QWidget*>(d), 20000);
  ASSERT_EQ_SOON(Shown(d), QStringLiteral("Incoming call/+49301777"), 10000);
  EXPECT_TRUE(d->Ringing());
  d->Key(12)->click();
  ASSERT_EQ_SOON(Shown(d), QStringLiteral("Call asnwered/CONNECTION OK"), 10000);
  ASSERT_EQ_SOON(phone_.Control("call-state"), std::string("OK active incoming +49301777"), 10000);
  d->Key(13)->click();
  window_->findChild<QAction*>(QStringLiteral("receivedCalls"))->trigger();
  picker = WaitForDialog<QDialog>("callList");
  ASSERT_NE(picker, nullptr);
  choices = picker->findChild<QListWidget*>(QStringLiteral("choices"));
  ASSERT_EQ(choices->count(), 1);
  EXPECT_EQ(choices->item(0)->data(Qt::UserRole).toString(), QStringLiteral("+49301777"));
  picker->reject();
}

}  // namespace
}  // namespace qtest
