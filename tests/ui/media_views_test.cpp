// The Logos and Ringtones views against a simulated Nokia 3310: a logo
// drawn in the editor reaches the phone in the phone's layout and comes
// back the same, and ringtone text typed into the editor is uploaded as
// the phone's coded tune.
#include <QComboBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QTableWidget>

#include <nlohmann/json.hpp>

#include "app/ui/dialogs.h"
#include "app/ui/logos_view.h"
#include "app/ui/ringtones_view.h"
#include "device/media/ringtone.h"
#include "tests/ui/gui_fixture.h"

namespace qtest {
namespace {

using quillon::ui::LogosView;
using quillon::ui::RingtonesView;

std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

class MediaViewsTest : public GuiFixture {
 protected:
  std::vector<std::string> PhoneArguments() const override { return {"--protocol", "nokia-3310"}; }
  ConnectionType PhoneConnection() const override { return NokiaCable; }

  nlohmann::json PhoneState() { return nlohmann::json::parse(Slurp(phone_.StatePath()), nullptr, false); }
  std::string Logo(const char* kind, const char* field) {
    auto j = PhoneState();
    if (!j.is_object() || !j["logos"].contains(kind) || !j["logos"][kind].contains(field)) return {};
    return j["logos"][kind][field].get<std::string>();
  }
  // The view's report of a phone operation: the message it showed is
  // acknowledged, and whether it went well returned.
  bool Outcome(QSignalSpy& spy) {
    if (spy.isEmpty() && !spy.wait(20000)) return false;
    if (auto* box = WaitForDialog<QMessageBox>("message")) box->accept();
    const bool ok = spy.takeFirst().at(0).toBool();
    return ok;
  }
  std::vector<bool> Pixels(IGSMBitmap* b) {
    std::vector<bool> out;
    for (int y = 0; y < b->GetSizeY(); ++y)
      for (int x = 0; x < b->GetSizeX(); ++x) out.push_back(b->GetPixel(x, y) == 1);
    return out;
  }
};

TEST_F(MediaViewsTest, ADrawnOperatorLogoAndATypedTuneReachThePhone) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(ConnectPhone());

  // A frame, a diagonal and a filled corner: rows and columns that a
  // wrong layout would swap or shift.
  LogosView* logos = window_->Logos();
  window_->Views()->setCurrentWidget(logos);
  logos->SetType(OperatorLogo);
  auto* canvas = logos->Canvas();
  canvas->Clear();
  canvas->Rectangle(0, 0, 71, 13, true);
  canvas->Line(2, 2, 20, 11, true);
  canvas->Rectangle(60, 2, 66, 8, true);
  canvas->Fill(63, 5, true);
  ASSERT_EQ(canvas->Bitmap()->GetSizeX(), 72);
  ASSERT_EQ(canvas->Bitmap()->GetSizeY(), 14);
  const std::vector<bool> drawn = Pixels(canvas->Bitmap());
  std::uint8_t* packed = nullptr;
  ASSERT_EQ(canvas->Bitmap()->GetBufferOfGSMBitmap(&packed), S_OK);
  const std::string rowMajor = Hex(packed, 126);
  logos->SetNetwork(QStringLiteral("244"), QStringLiteral("05"));

  QSignalSpy done(logos, &LogosView::phoneDone);
  logos->SetInPhone();
  ASSERT_TRUE(Outcome(done));
  EXPECT_EQ(Logo("operator", "mcc"), "244");
  EXPECT_EQ(Logo("operator", "mnc"), "05");
  EXPECT_EQ(Logo("operator", "bits"), rowMajor) << "row by row, as these phones take it";

  // Read back over a cleared editor and other codes.
  canvas->Clear();
  logos->SetNetwork(QStringLiteral("262"), QStringLiteral("01"));
  logos->GetFromPhone();
  ASSERT_TRUE(Outcome(done));
  EXPECT_EQ(logos->Mcc(), QStringLiteral("244"));
  EXPECT_EQ(logos->Mnc(), QStringLiteral("05"));
  EXPECT_EQ(Pixels(canvas->Bitmap()), drawn);

  // Wrong network codes never reach the phone.
  logos->SetNetwork(QStringLiteral("24"), QStringLiteral("05"));
  logos->SetInPhone();
  auto* refusal = WaitForDialog<QMessageBox>("message");
  ASSERT_NE(refusal, nullptr);
  refusal->accept();
  EXPECT_TRUE(done.isEmpty());

  // The tune typed into the editor's text window goes up coded.
  RingtonesView* tones = window_->Ringtones();
  window_->Views()->setCurrentWidget(tones);
  tones->findChild<QAction*>(QStringLiteral("importRtttl"))->trigger();
  auto* text = WaitForDialog<QInputDialog>("rtttlText");
  ASSERT_NE(text, nullptr);
  const QString tune = QStringLiteral("Quillon:d=4,o=5,b=125:8c6,8e6,8g6,c7,8p,4a5.");
  text->setTextValue(tune);
  text->accept();
  ASSERT_EQ_SOON(tones->Notes()->rowCount(), 6, 5000);
  EXPECT_EQ(tones->Notes()->item(3, 0)->text(), QStringLiteral("C7"));
  EXPECT_EQ(tones->Notes()->item(5, 1)->text(), QStringLiteral("1/4."));
  CRingtone expected;
  ASSERT_TRUE(expected.ReadFromRTTL(quillon::ui::C(tune)));
  CFillerBytes coded;
  ASSERT_EQ(PrepareNokiaRingtone(&expected, coded), S_OK);

  QSignalSpy uploaded(tones, &RingtonesView::uploaded);
  tones->Upload();
  ASSERT_TRUE(Outcome(uploaded));
  // The phone does not answer a ringtone: wait for it to have stored it.
  auto stored = [&] {
    auto j = PhoneState();
    return j.is_object() && j["logos"].is_object() ? j["logos"].value("ringtone", std::string()) : std::string();
  };
  EXPECT_EQ_SOON(stored(), Hex(coded.GetBuffer(), coded.GetLength()), 10000);
}

}  // namespace
}  // namespace qtest

namespace qtest {
namespace {

using quillon::ui::LogosView;
using quillon::ui::RingtonesView;

class MediaEditorsTest : public GuiFixture {
 protected:
  void Acknowledge() {
    auto* box = WaitForDialog<QMessageBox>("message");
    ASSERT_NE(box, nullptr);
    box->accept();
  }
};

// The note editor's changes, its range check, its file round trip and an
// upload with no phone, which says so instead of pretending.
TEST_F(MediaEditorsTest, NoteEditorTransposesWithinRangeAndKeepsItsFile) {
  ASSERT_TRUE(Open());
  RingtonesView* tones = window_->Ringtones();
  ASSERT_TRUE(tones->ImportText(QStringLiteral("t:d=8,o=6,b=180:c,p,c7")));
  ASSERT_EQ(tones->Tone().GetNotes().size(), 3u);
  EXPECT_EQ(tones->Tone().GetTempo(), 180);

  // C7 + a semitone is still playable; a whole tune an octave up is not
  // (C8 is out of range), and nothing moves then.
  tones->Notes()->setCurrentCell(2, 0);
  ASSERT_TRUE(tones->Transpose(1));
  EXPECT_EQ(tones->Tone().GetNotes()[2].pitch, 85);
  tones->Notes()->clearSelection();
  tones->Notes()->setCurrentCell(-1, -1);
  EXPECT_FALSE(tones->Transpose(12));
  Acknowledge();
  EXPECT_EQ(tones->Tone().GetNotes()[0].pitch, 72);
  EXPECT_EQ(tones->Tone().GetNotes()[2].pitch, 85);
  ASSERT_TRUE(tones->Transpose(-12));
  EXPECT_EQ(tones->Tone().GetNotes()[0].pitch, 60);
  EXPECT_EQ(tones->Tone().GetNotes()[1].pitch, 0) << "a pause stays a pause";

  const QString file = QString::fromStdString(*home_ / "tune.qkr");
  ASSERT_TRUE(tones->Save(file));
  const std::vector<SNote> saved = tones->Tone().GetNotes();
  tones->New();
  EXPECT_TRUE(tones->Tone().GetNotes().empty());
  ASSERT_TRUE(tones->Open(file));
  EXPECT_EQ(tones->Tone().GetNotes(), saved);
  EXPECT_FALSE(tones->Save(QString::fromStdString(*home_ / "tune.mid")));
  Acknowledge();

  QSignalSpy uploaded(tones, &RingtonesView::uploaded);
  tones->Upload();
  ASSERT_TRUE(uploaded.wait(20000));
  EXPECT_FALSE(uploaded.first().at(0).toBool());
  EXPECT_EQ(uploaded.first().at(1).toString(), QStringLiteral("Connect a phone first."));
  Acknowledge();
}

// Invert, clear and text change the picture, a change of kind keeps the
// drawing, and the logo file comes back as it was saved.
TEST_F(MediaEditorsTest, DrawingToolsAndLogoFiles) {
  ASSERT_TRUE(Open());
  LogosView* logos = window_->Logos();
  auto* canvas = logos->Canvas();
  auto count = [&] {
    int n = 0;
    for (int y = 0; y < canvas->Bitmap()->GetSizeY(); ++y)
      for (int x = 0; x < canvas->Bitmap()->GetSizeX(); ++x) n += canvas->Bitmap()->GetPixel(x, y) == 1;
    return n;
  };
  logos->SetType(OperatorLogo);
  canvas->Clear();
  EXPECT_EQ(count(), 0);
  canvas->Invert();
  EXPECT_EQ(count(), 72 * 14);
  canvas->Clear();
  canvas->Text(1, 1, QStringLiteral("Hi"));
  const int text = count();
  EXPECT_GT(text, 5);
  // Pixels outside the picture are ignored, not written past it.
  canvas->Line(-5, -5, 100, 100, true);
  canvas->Fill(71, 0, true);

  const std::vector<bool> before = [&] {
    std::vector<bool> v;
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 72; ++x) v.push_back(canvas->Bitmap()->GetPixel(x, y) == 1);
    return v;
  }();
  logos->SetType(StartupLogo, 96, 65);
  ASSERT_EQ(canvas->Bitmap()->GetSizeX(), 96);
  ASSERT_EQ(canvas->Bitmap()->GetSizeY(), 65);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 72; ++x)
      ASSERT_EQ(canvas->Bitmap()->GetPixel(x, y) == 1, before[static_cast<std::size_t>(y * 72 + x)]) << x << "," << y;

  for (const char* name : {"logo.qkl", "logo.bmp"}) {
    SCOPED_TRACE(name);
    const QString file = QString::fromStdString(*home_ / name);
    const int drawn = count();
    ASSERT_TRUE(logos->Save(file));
    canvas->Clear();
    ASSERT_TRUE(logos->Open(file));
    EXPECT_EQ(canvas->Bitmap()->GetSizeX(), 96);
    EXPECT_EQ(canvas->Bitmap()->GetSizeY(), 65);
    EXPECT_EQ(count(), drawn);
  }
  EXPECT_FALSE(logos->Save(QString::fromStdString(*home_ / "logo.nol")));
  Acknowledge();
}

}  // namespace
}  // namespace qtest
