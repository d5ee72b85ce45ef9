// The Phonebook view against the simulated phone: synchronisation, the
// editor, and a contact changed on both sides answered through the
// conflict window.
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

#include "app/core/conflict.h"
#include "app/ui/conflict_window.h"
#include "app/ui/contact_editor.h"
#include "app/ui/phonebook_view.h"
#include "app/ui/progress_window.h"
#include "tests/ui/gui_fixture.h"

namespace qtest {
namespace {

using quillon::ui::PhonebookView;

class PhonebookViewTest : public GuiFixture {
 protected:
  bool Sync() {
    QSignalSpy done(window_->Phonebook(), &PhonebookView::syncFinished);
    window_->Phonebook()->Synchronise();
    return done.wait(60000) && done.first().at(0).toBool();
  }
  // The list row showing `name`, or null.
  QTreeWidgetItem* Row(const QString& name) {
    auto* list = window_->Phonebook()->List();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == name) return list->topLevelItem(i);
    return nullptr;
  }
  std::string SimNumber(int index) {
    auto state = nlohmann::json::parse(Slurp(phone_.StatePath()), nullptr, false);
    for (const auto& e : state["phonebook"]["SM"]["entries"])
      if (e["index"] == index) return e["number"];
    return {};
  }
};

TEST_F(PhonebookViewTest, ConflictAnsweredInTheWindowDecidesWhichVersionBothSidesKeep) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(ConnectPhone());
  window_->ShowView(1);
  ASSERT_TRUE(Sync());
  ASSERT_TRUE_SOON(Row(QStringLiteral("Alice")) != nullptr, 20000);
  EXPECT_EQ(QStringLiteral("+491701234567"), Row(QStringLiteral("Alice"))->text(1));

  // The phone's owner changes Alice's number while the phone is away.
  window_->Disconnect();
  ASSERT_TRUE_SOON(!window_->Connected(), 20000);
  phone_.Stop();
  auto state = nlohmann::json::parse(Slurp(phone_.StatePath()));
  for (auto& e : state["phonebook"]["SM"]["entries"])
    if (e["name"] == "Alice") e["number"] = "+491709999999";
  ASSERT_TRUE(phone_.Start({}, state.dump()));

  // ... and here the user changes the same contact in the editor.
  auto* list = window_->Phonebook()->List();
  list->setCurrentItem(Row(QStringLiteral("Alice")));
  Row(QStringLiteral("Alice"))->setSelected(true);
  window_->Phonebook()->EditSelected();
  auto* editor = WaitForDialog<quillon::ui::ContactEditor>("contactEditor");
  ASSERT_NE(nullptr, editor);
  auto* items = editor->findChild<QTableWidget*>(QStringLiteral("items"));
  ASSERT_GE(items->rowCount(), 1);
  items->item(0, 1)->setText(QStringLiteral("+491705555555"));
  editor->accept();
  ASSERT_TRUE_SOON(Row(QStringLiteral("Alice")) && Row(QStringLiteral("Alice"))->text(4) == QStringLiteral("changed"), 20000);

  ASSERT_TRUE(ConnectPhone());
  QSignalSpy done(window_->Phonebook(), &PhonebookView::syncFinished);
  window_->Phonebook()->Synchronise();
  auto* conflict = WaitForDialog<quillon::ui::ConflictWindow>("conflictWindow", 60000);
  ASSERT_NE(nullptr, conflict);
  // Both versions side by side.
  EXPECT_TRUE(conflict->findChild<QTextBrowser*>(QStringLiteral("computerSide"))->toPlainText().contains(QStringLiteral("+491705555555")));
  EXPECT_TRUE(conflict->findChild<QTextBrowser*>(QStringLiteral("phoneSide"))->toPlainText().contains(QStringLiteral("+491709999999")));
  conflict->Choose(quillon::kConflictFromComputer);
  conflict->accept();
  ASSERT_TRUE(done.wait(60000));
  EXPECT_TRUE(done.first().at(0).toBool());

  // The computer's version is now in both places, once, and no longer
  // marked changed.
  ASSERT_TRUE_SOON(Row(QStringLiteral("Alice")) && Row(QStringLiteral("Alice"))->text(4).isEmpty(), 20000);
  EXPECT_EQ(QStringLiteral("+491705555555"), Row(QStringLiteral("Alice"))->text(1));
  int alices = 0;
  for (int i = 0; i < list->topLevelItemCount(); ++i) alices += list->topLevelItem(i)->text(0) == QStringLiteral("Alice");
  EXPECT_EQ(1, alices);
  EXPECT_EQ("+491705555555", SimNumber(1));
}

// The editor offers the item types of the memory; the search narrows the list to names and numbers that contain it; a new
// contact is marked new until the next synchronisation writes it.
TEST_F(PhonebookViewTest, NewContactIsMarkedNewAndFoundBySearch) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(ConnectPhone());
  window_->ShowView(1);
  ASSERT_TRUE(Sync());
  ASSERT_TRUE_SOON(Row(QStringLiteral("Alice")) != nullptr, 20000);

  window_->Phonebook()->NewContact();
  auto* editor = WaitForDialog<quillon::ui::ContactEditor>("contactEditor");
  ASSERT_NE(nullptr, editor);
  editor->findChild<QLineEdit*>(QStringLiteral("firstName"))->setText(QStringLiteral("Zelda"));
  auto* items = editor->findChild<QTableWidget*>(QStringLiteral("items"));
  ASSERT_EQ(0, items->rowCount());
  editor->findChild<QPushButton*>(QStringLiteral("addItem"))->click();
  ASSERT_EQ_SOON(items->rowCount(), 1, 5000);
  items->item(0, 1)->setText(QStringLiteral("+15550100"));
  editor->accept();
  ASSERT_TRUE_SOON(Row(QStringLiteral("Zelda")) != nullptr, 20000);
  EXPECT_EQ(QStringLiteral("new"), Row(QStringLiteral("Zelda"))->text(4));
  window_->Phonebook()->Search()->setText(QStringLiteral("5550"));
  EXPECT_EQ(1, window_->Phonebook()->List()->topLevelItemCount());
  EXPECT_NE(nullptr, Row(QStringLiteral("Zelda")));

  window_->Phonebook()->Search()->clear();
  ASSERT_TRUE(Sync());
  ASSERT_TRUE_SOON(Row(QStringLiteral("Zelda")) && Row(QStringLiteral("Zelda"))->text(4).isEmpty(), 20000);
  EXPECT_FALSE(Row(QStringLiteral("Zelda"))->text(3).isEmpty());  // it has its place in the phone now
}

// Cancel in the progress window ends a synchronisation on a slow phone
// quietly; the application stays usable and a second run completes.
TEST_F(PhonebookViewTest, CancelledSynchronisationEndsQuietlyAndTheNextOneCompletes) {
  phone_.Stop();
  ASSERT_TRUE(phone_.Start({"--fault", "delay=80"}));
  ASSERT_TRUE(Open());
  ASSERT_TRUE(ConnectPhone());
  window_->ShowView(1);
  QSignalSpy done(window_->Phonebook(), &PhonebookView::syncFinished);
  window_->Phonebook()->Synchronise();
  auto* progress = WaitForDialog<quillon::ui::ProgressWindow>("progressWindow");
  ASSERT_NE(nullptr, progress);
  progress->findChild<QPushButton*>()->click();  // Cancel
  ASSERT_TRUE(done.wait(60000));
  EXPECT_FALSE(done.first().at(0).toBool());
  // Cancelled by the user: no error to acknowledge.
  EXPECT_EQ(nullptr, WaitForDialog<QMessageBox>("message", 500));
  EXPECT_TRUE(window_->Connected());

  ASSERT_TRUE(Sync());
  ASSERT_TRUE_SOON(Row(QStringLiteral("Alice")) != nullptr, 20000);
}

}  // namespace
}  // namespace qtest
