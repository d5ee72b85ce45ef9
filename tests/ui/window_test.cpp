// The main window as a whole: the layout at the smallest and a large
// screen size, and working it from the keyboard.
#include <QAbstractSpinBox>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/ui/composer.h"
#include "app/ui/contact_editor.h"
#include "app/ui/messages_view.h"
#include "app/ui/phonebook_view.h"
#include "app/ui/progress_window.h"
#include "tests/ui/gui_fixture.h"

namespace qtest {
namespace {

class WindowTest : public GuiFixture {
 protected:
  // Visible controls of the current view and the status bar that are cut:
  // outside the window, or smaller than they need to show their content.
  QStringList CutWidgets() {
    QStringList cut;
    const QRect inside = window_->rect();
    for (QWidget* w : window_->findChildren<QWidget*>()) {
      if (!w->isVisible() || w->isWindow()) continue;
      // A spin box's editor is laid out by the spin box, which is checked
      // in its place.
      if (qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
      const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                           qobject_cast<QAbstractSpinBox*>(w) ||
                           qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
                           qobject_cast<QProgressBar*>(w) || qobject_cast<QTabWidget*>(w);
      if (!control) continue;
      const QRect r(w->mapTo(window_.get(), QPoint(0, 0)), w->size());
      // A header's own hint is that of a scrolling view, not of its row.
      const QSize need = qobject_cast<QHeaderView*>(w) ? QSize() : w->minimumSizeHint();
      const bool small = need.isValid() && (w->width() < need.width() || w->height() < need.height());
      if (!inside.contains(r) || small)
        cut << QStringLiteral("%1 %2 at %3,%4 %5x%6 needs %7x%8")
                   .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                   .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).arg(need.width()).arg(need.height());
    }
    return cut;
  }
};

// Every view fits at 800x600 and at 1920x1080; the views, the tab order
// and the shortcuts work from the keyboard.
TEST_F(WindowTest, LayoutHoldsAtBothSizesAndTheKeyboardReachesEveryAction) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(ConnectPhone());
  for (QSize size : {QSize(800, 600), QSize(1920, 1080)}) {
    window_->resize(size);
    ASSERT_EQ_SOON(window_->size(), size, 5000);
    for (int view = 0; view < window_->Views()->count(); ++view) {
      window_->ShowView(view);
      QCoreApplication::processEvents();
      const QStringList cut = CutWidgets();
      EXPECT_TRUE(cut.isEmpty()) << size.width() << "x" << size.height() << " "
                                 << window_->Views()->tabText(view).toStdString() << ": "
                                 << cut.join(QStringLiteral("; ")).toStdString();
    }
  }
  window_->resize(1024, 700);
  QApplication::setActiveWindow(window_.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));

  // Alt+2: the Phonebook view.
  QTest::keyClick(window_.get(), Qt::Key_2, Qt::AltModifier);
  ASSERT_EQ(1, window_->Views()->currentIndex());
  auto* book = window_->Phonebook();
  auto* memory = book->findChild<QComboBox*>(QStringLiteral("memoryFilter"));
  memory->setFocus();
  ASSERT_TRUE_SOON(memory->hasFocus(), 5000);
  QTest::keyClick(memory, Qt::Key_Tab);
  EXPECT_TRUE(book->Search()->hasFocus());
  QTest::keyClick(book->Search(), Qt::Key_Tab);
  EXPECT_TRUE(book->List()->hasFocus());
  // Ctrl+F goes back to the search.
  QTest::keyClick(book->List(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(book->Search()->hasFocus());

  // Ctrl+R synchronises, with its progress window.
  QSignalSpy synced(book, &quillon::ui::PhonebookView::syncFinished);
  QTest::keyClick(book->List(), Qt::Key_R, Qt::ControlModifier);
  ASSERT_TRUE(synced.wait(60000));
  EXPECT_TRUE(synced.first().at(0).toBool());
  ASSERT_TRUE_SOON(book->List()->topLevelItemCount() > 0, 20000);

  // Delete asks about the selected contact; No keeps it.
  QApplication::setActiveWindow(window_.get());  // back from the progress window
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  book->List()->setFocus();
  book->List()->setCurrentItem(book->List()->topLevelItem(0));
  QTest::keyClick(book->List(), Qt::Key_Delete);
  ASSERT_TRUE(Answer(false));

  // Ctrl+N: a new contact.
  QTest::keyClick(book->List(), Qt::Key_N, Qt::ControlModifier);
  auto* editor = WaitForDialog<quillon::ui::ContactEditor>("contactEditor");
  ASSERT_NE(nullptr, editor);
  editor->reject();

  // Alt+3 and Ctrl+N: the composer, where Escape on an empty text leaves.
  QTest::keyClick(window_.get(), Qt::Key_3, Qt::AltModifier);
  ASSERT_EQ(2, window_->Views()->currentIndex());
  auto* messages = window_->Messages();
  messages->List()->setFocus();
  QTest::keyClick(messages->List(), Qt::Key_N, Qt::ControlModifier);
  auto* composer = WaitForDialog<quillon::ui::Composer>("composer");
  ASSERT_NE(nullptr, composer);
  ASSERT_TRUE_SOON(composer->RecipientsEdit()->hasFocus() || composer->isActiveWindow(), 5000);
  QTest::keyClick(composer, Qt::Key_Escape);
  ASSERT_TRUE_SOON(!composer->isVisible(), 5000);
}

}  // namespace
}  // namespace qtest
