/*
 * Edits one CRingtone held in tone_. Fill copies the tone into the name, tempo and notes table,
 * and the note buttons and FromFields change tone_ and then refill, so the table always mirrors
 * tone_. A pitch is stored as 12 × octave + semitone with 0 for a pause, and a length in 1/800 of
 * a quarter note; NoteText, LengthText, NoteFromFields and ShowNote convert between these and the
 * fields. Files go through CRingtone's loaders. Preview writes a square-wave WAV to the data
 * directory, while .mid files play through CMidiPlay. Upload hands a copy of the tone to a core
 * job whose answer comes back through Gui, guarded by QPointer.
 */
#include "app/ui/ringtones_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/core/phone_media.h"
#include "app/ui/dialogs.h"
#include "app/ui/main_window.h"
#include "app/ui/media_actions.h"
#include "device/media/midi_play.h"
#include "device/status_text.h"
#include "platform/file_replace.h"
#include "platform/paths.h"

namespace quillon::ui {

namespace {
// Indexed by pitch % 12; the editor's note combo lists the same names in the same order.
const char* const kSemitones[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// The lowest and highest notes a ringtone keeps (F3 .. C#7).
constexpr int kLowest = 41, kHighest = 85;
// The plain durations, whole to 1/32, in 1/800 of a quarter note.
constexpr std::uint16_t kLengths[] = {3200, 1600, 800, 400, 200, 100};
// Matches kLengths entry for entry, so one index serves both arrays.
constexpr const char* kLengthNames[] = {"1/1", "1/2", "1/4", "1/8", "1/16", "1/32"};
}  // namespace

// Pitch 61 gives "C#" (61 % 12 = 1) and octave 5 (61 / 12), so "C#5".
QString NoteText(const SNote& n) {
  if (n.pitch == 0) return QStringLiteral("Pause");
  return QString::fromLatin1(kSemitones[n.pitch % 12]) + QString::number(n.pitch / 12);
}

// Tries each plain length and then its dotted form (three halves): 1200 = 800 × 3 / 2 gives
// "1/4.". A length in neither form, such as 700, is shown as the bare number.
QString LengthText(std::uint16_t length) {
  for (std::size_t i = 0; i < std::size(kLengths); ++i) {
    if (length == kLengths[i]) return QString::fromLatin1(kLengthNames[i]);
    if (length == kLengths[i] * 3 / 2) return QString::fromLatin1(kLengthNames[i]) + QLatin1Char('.');
  }
  return QString::number(length);
}

RingtonesView::RingtonesView(MainWindow& main) : QWidget(&main), main_(main) {
  setObjectName(QStringLiteral("ringtonesView"));
  auto* top = new QVBoxLayout(this);

  auto* song = new QHBoxLayout;
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("ringtoneName"));
  name_->setMaxLength(255);  // the name a ringtone file holds
  tempo_ = new QSpinBox(this);
  tempo_->setObjectName(QStringLiteral("tempo"));
  // The spin box range is the range the editor lets the user set, in beats per minute.
  tempo_->setRange(30, 800);
  tempo_->setSuffix(tr(" beats/min"));
  style_ = new QComboBox(this);
  style_->setObjectName(QStringLiteral("style"));
  style_->addItems({tr("Natural"), tr("Continuous"), tr("Staccato")});
  song->addWidget(new QLabel(tr("Name:"), this));
  song->addWidget(name_, 2);
  song->addWidget(new QLabel(tr("Tempo:"), this));
  song->addWidget(tempo_);
  song->addWidget(new QLabel(tr("Style:"), this));
  song->addWidget(style_);
  top->addLayout(song);

  auto* middle = new QHBoxLayout;
  notes_ = new QTableWidget(0, 2, this);
  notes_->setObjectName(QStringLiteral("notes"));
  notes_->setHorizontalHeaderLabels({tr("Note"), tr("Duration")});
  notes_->horizontalHeader()->setStretchLastSection(true);
  notes_->setSelectionBehavior(QAbstractItemView::SelectRows);
  notes_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells never change by typing; only the buttons change the notes, and they refill the table
  // from tone_.
  notes_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  middle->addWidget(notes_, 2);

  auto* editor = new QVBoxLayout;
  auto* form = new QFormLayout;
  note_ = new QComboBox(this);
  note_->setObjectName(QStringLiteral("noteName"));
  for (const char* s : kSemitones) note_->addItem(QString::fromLatin1(s));
  // Pause sits at index 12, right after the twelve semitones; NoteFromFields and ShowNote both
  // treat index 12 as a pause.
  note_->addItem(tr("Pause"));
  octave_ = new QSpinBox(this);
  octave_->setObjectName(QStringLiteral("octave"));
  // 41 / 12 and 85 / 12 give octaves 3 to 7. That range still allows notes such as C3 (36), so the
  // note buttons check the pitch itself against kLowest and kHighest.
  octave_->setRange(kLowest / 12, kHighest / 12);
  octave_->setValue(5);
  duration_ = new QComboBox(this);
  duration_->setObjectName(QStringLiteral("duration"));
  for (const char* s : kLengthNames) duration_->addItem(QString::fromLatin1(s));
  // Index 2 is a quarter note.
  duration_->setCurrentIndex(2);
  dotted_ = new QCheckBox(tr("Dotted"), this);
  dotted_->setObjectName(QStringLiteral("dotted"));
  form->addRow(tr("Note:"), note_);
  form->addRow(tr("Octave:"), octave_);
  form->addRow(tr("Duration:"), duration_);
  form->addRow(QString(), dotted_);
  editor->addLayout(form);
  auto* edits = new QGridLayout;
  // Creates a named push button wired to `slot`; it is used for the note buttons and for the
  // bottom bar.
  auto button = [this](const QString& text, const QString& name, auto slot) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, slot);
    return b;
  };
  edits->addWidget(button(tr("Insert"), QStringLiteral("addNote"), [this] { AddNote(); }), 0, 0);
  edits->addWidget(button(tr("Replace"), QStringLiteral("replaceNote"), [this] { ReplaceNote(); }), 0, 1);
  edits->addWidget(button(tr("Delete"), QStringLiteral("deleteNote"), [this] { DeleteNote(); }), 1, 0);
  edits->addWidget(button(tr("Semitone up"), QStringLiteral("semitoneUp"), [this] { Transpose(1); }), 2, 0);
  edits->addWidget(button(tr("Semitone down"), QStringLiteral("semitoneDown"), [this] { Transpose(-1); }), 2, 1);
  edits->addWidget(button(tr("Octave up"), QStringLiteral("octaveUp"), [this] { Transpose(12); }), 3, 0);
  edits->addWidget(button(tr("Octave down"), QStringLiteral("octaveDown"), [this] { Transpose(-12); }), 3, 1);
  editor->addLayout(edits);
  editor->addStretch();
  middle->addLayout(editor, 1);
  top->addLayout(middle, 1);

  auto* bar = new QHBoxLayout;
  bar->addWidget(button(tr("Play"), QStringLiteral("previewButton"), [this] { Preview(); }));
  bar->addWidget(button(tr("Play MIDI file"), QStringLiteral("playMidiButton"), [this] { PlayMidi(); }));
  bar->addWidget(button(tr("Stop"), QStringLiteral("stopButton"), [this] { Stop(); }));
  bar->addStretch();
  bar->addWidget(button(tr("Upload to phone"), QStringLiteral("uploadButton"), [this] { Upload(); }));
  bar->addWidget(button(tr("Send as message..."), QStringLiteral("sendButton"), [this] {
    // AskText answers later, and the view may be destroyed by then; the QPointer turns a late
    // answer into nothing.
    QPointer<RingtonesView> self(this);
    AskText(this, QStringLiteral("smartRecipient"), tr("Send the ringtone to the number:"), [self](const QString& n) {
      if (self) self->Send(n);
    });
  }));
  top->addLayout(bar);

  ViewAction(this, tr("New ringtone"), QStringLiteral("newRingtone"), QKeySequence::New, [this] { New(); });
  ViewAction(this, tr("Open ringtone..."), QStringLiteral("openRingtone"), QKeySequence::Open, [this] {
    const QString f = QFileDialog::getOpenFileName(this, tr("Open ringtone"), QString(),
                                                   tr("Ringtones (*.qkr *.rtx *.txt *.mid)"));
    if (!f.isEmpty()) Open(f);
  });
  ViewAction(this, tr("Save ringtone as..."), QStringLiteral("saveRingtone"), QKeySequence::Save, [this] {
    QString f = QFileDialog::getSaveFileName(this, tr("Save ringtone"), QString(), tr("Quillon ringtones (*.qkr)"));
    if (f.isEmpty()) return;
    // Save refuses any path without the .qkr ending, so the ending is appended here.
    if (!f.endsWith(QStringLiteral(".qkr"), Qt::CaseInsensitive)) f += QStringLiteral(".qkr");
    Save(f);
  });
  ViewAction(this, tr("Paste ringtone text..."), QStringLiteral("importRtttl"), QKeySequence(Qt::CTRL | Qt::Key_T), [this] {
    QPointer<RingtonesView> self(this);
    AskText(
        this, QStringLiteral("rtttlText"), tr("Ringtone text (name:d=4,o=5,b=120:c,e,g):"),
        [self](const QString& t) {
          if (self) self->ImportText(t);
        },
        true);
  });

  // textEdited fires only on user typing, not on Fill's setText.
  connect(name_, &QLineEdit::textEdited, this, [this] { FromFields(); });
  connect(tempo_, &QSpinBox::valueChanged, this, [this] { FromFields(); });
  // Selecting a row loads its note into the editor fields.
  connect(notes_, &QTableWidget::currentCellChanged, this, [this](int row) { ShowNote(row); });
  New();
}

RingtonesView::~RingtonesView() {
  Stop();
  // The MIDI player exists only if PlayMidi created it and it was not reset after a failure.
  if (midi_) midi_->Uninitialize();
}

// The combo's order is Natural, Continuous, Staccato; any other index falls back to Natural.
media::NoteStyle RingtonesView::Style() const {
  switch (style_->currentIndex()) {
    case 1: return media::NoteStyle::Continuous;
    case 2: return media::NoteStyle::Staccato;
    default: return media::NoteStyle::Natural;
  }
}

void RingtonesView::New() {
  tone_.New();
  Fill();
}

void RingtonesView::Fill() {
  // setValue on the tempo spin box emits valueChanged; filling_ keeps FromFields from writing that
  // back and marking the tone changed.
  filling_ = true;
  name_->setText(Q(tone_.GetName()));
  tempo_->setValue(tone_.GetTempo());
  notes_->setRowCount(0);
  const auto& notes = tone_.GetNotes();
  notes_->setRowCount(static_cast<int>(notes.size()));
  for (std::size_t i = 0; i < notes.size(); ++i) {
    notes_->setItem(static_cast<int>(i), 0, new QTableWidgetItem(NoteText(notes[i])));
    notes_->setItem(static_cast<int>(i), 1, new QTableWidgetItem(LengthText(notes[i].length)));
  }
  filling_ = false;
}

void RingtonesView::FromFields() {
  if (filling_) return;
  tone_.SetName(C(name_->text()));
  // The spin box keeps the tempo in the editor's range; a file's tempo
  // outside it is only changed when the user touches the field.
  tone_.SetTempo(tempo_->value());
  Changed();
}

void RingtonesView::Changed() { tone_.SetChangedFlag(true); }

SNote RingtonesView::NoteFromFields() const {
  SNote n;
  const int semitone = note_->currentIndex();
  // Octave 5 with semitone index 9 (A) gives 69. Index 12 (Pause) gives 0 whatever the octave.
  n.pitch = semitone >= 12 ? 0 : static_cast<std::uint8_t>(12 * octave_->value() + semitone);
  // std::max guards the -1 index the combo reports with no selection.
  const std::uint16_t plain = kLengths[std::max(0, duration_->currentIndex())];
  // Dotted adds half: 1/8 (400) becomes 600.
  n.length = dotted_->isChecked() ? static_cast<std::uint16_t>(plain * 3 / 2) : plain;
  return n;
}

void RingtonesView::ShowNote(int row) {
  const auto& notes = tone_.GetNotes();
  if (row < 0 || row >= static_cast<int>(notes.size())) return;
  const SNote& n = notes[static_cast<std::size_t>(row)];
  // For a pause, the octave field keeps its previous value.
  note_->setCurrentIndex(n.pitch == 0 ? 12 : n.pitch % 12);
  if (n.pitch) octave_->setValue(n.pitch / 12);
  // A length that is neither plain nor dotted leaves the duration and dotted fields as they were.
  for (std::size_t i = 0; i < std::size(kLengths); ++i)
    if (n.length == kLengths[i] || n.length == kLengths[i] * 3 / 2) {
      duration_->setCurrentIndex(static_cast<int>(i));
      dotted_->setChecked(n.length != kLengths[i]);
    }
}

void RingtonesView::AddNote() {
  const SNote n = NoteFromFields();
  // Pauses always pass. A pitch such as 36 (C3), below 41, is refused before anything changes.
  if (n.pitch && (n.pitch < kLowest || n.pitch > kHighest)) {
    Tell(this, tr("Phones play notes from F3 to C#7 only."));
    return;
  }
  auto& notes = tone_.Notes();
  const int row = notes_->currentRow();
  // Inserts after the selected row (row 2 gives position 3), or at the end when nothing is
  // selected.
  const std::size_t at = row >= 0 ? static_cast<std::size_t>(row) + 1 : notes.size();
  notes.insert(notes.begin() + static_cast<std::ptrdiff_t>(at), n);
  Changed();
  Fill();
  // Selecting the new row loads it back into the fields through currentCellChanged.
  notes_->setCurrentCell(static_cast<int>(at), 0);
}

void RingtonesView::ReplaceNote() {
  const int row = notes_->currentRow();
  auto& notes = tone_.Notes();
  if (row < 0 || row >= static_cast<int>(notes.size())) return;
  const SNote n = NoteFromFields();
  if (n.pitch && (n.pitch < kLowest || n.pitch > kHighest)) {
    Tell(this, tr("Phones play notes from F3 to C#7 only."));
    return;
  }
  notes[static_cast<std::size_t>(row)] = n;
  Changed();
  Fill();
  notes_->setCurrentCell(row, 0);
}

void RingtonesView::DeleteNote() {
  const int row = notes_->currentRow();
  auto& notes = tone_.Notes();
  if (row < 0 || row >= static_cast<int>(notes.size())) return;
  notes.erase(notes.begin() + row);
  Changed();
  Fill();
  // Keeps the same row selected, or the new last row when the last one was deleted: deleting row 4
  // of five selects row 3.
  if (!notes.empty()) notes_->setCurrentCell(std::min(row, static_cast<int>(notes.size()) - 1), 0);
}

bool RingtonesView::Transpose(int semitones) {
  auto& notes = tone_.Notes();
  const int row = notes_->currentRow();
  // Without a valid selection the whole tune moves.
  std::size_t from = 0, to = notes.size();
  if (row >= 0 && row < static_cast<int>(notes.size())) {
    from = static_cast<std::size_t>(row);
    to = from + 1;
  }
  // All or nothing: a tune is never left half moved.
  for (std::size_t i = from; i < to; ++i) {
    const int p = notes[i].pitch;
    // The first pass only checks, skipping pauses. With a note at 80, Octave up would give 92,
    // which is above 85, so nothing moves.
    if (p && (p + semitones < kLowest || p + semitones > kHighest)) {
      Tell(this, tr("Phones play notes from F3 to C#7 only: the notes cannot go further."));
      return false;
    }
  }
  for (std::size_t i = from; i < to; ++i)
    if (notes[i].pitch) notes[i].pitch = static_cast<std::uint8_t>(notes[i].pitch + semitones);
  Changed();
  Fill();
  if (row >= 0) notes_->setCurrentCell(row, 0);
  return true;
}

bool RingtonesView::Open(const QString& path) {
  // Loads into a temporary, so a file that fails to load leaves the current tone untouched.
  CRingtone t;
  if (!t.LoadFromFile(C(path))) {
    Tell(this, tr("%1 is no ringtone Quillon reads (MIDI with one channel, ringtone text, .qkr).").arg(path), true);
    return false;
  }
  tone_ = t;
  Fill();
  return true;
}

bool RingtonesView::Save(const QString& path) {
  // The file is written whole or not at all.
  const std::vector<std::uint8_t> bytes = tone_.ToQkrBytes();
  // Written through ReplaceFile with mode 0644, and only to a path ending in .qkr.
  if (!path.endsWith(QStringLiteral(".qkr"), Qt::CaseInsensitive) ||
      !qfile::ReplaceFile(path.toStdString(), std::string(bytes.begin(), bytes.end()), 0644)) {
    Tell(this, tr("Cannot write %1.").arg(path), true);
    return false;
  }
  CRingtone back;
  // If the reload fails, tone_ stays as edited, changed flag included.
  if (back.LoadFromQKR(C(path))) tone_ = back;  // now named after its file, unchanged
  return true;
}

bool RingtonesView::ImportText(const QString& rtttl) {
  // Works on a copy, so a failed parse leaves tone_ as it was.
  CRingtone t = tone_;
  if (!t.ReadFromRTTL(C(rtttl))) {
    Tell(this, tr("This is no ringtone text Quillon reads."), true);
    return false;
  }
  tone_ = t;
  // Pasted text has no file behind it, so the tone counts as changed.
  tone_.SetChangedFlag(true);
  Fill();
  return true;
}

void RingtonesView::Preview() {
  // Rendered from tone_ as it is now, with the chosen style, at kSquareWaveRate.
  const std::vector<std::uint8_t> wav = media::SquareWaveWav(tone_, media::kSquareWaveRate, Style());
  // The same file in the data directory is overwritten by each preview, with mode 0600.
  const std::string path = qpaths::Join(main_.Core().DataDirectory(), "preview.wav");
  if (!qfile::ReplaceFile(path, std::string(wav.begin(), wav.end()), 0600) || !sound_.Play(path))
    Tell(this, tr("The preview cannot be played."), true);
}

void RingtonesView::PlayMidi() {
  const QString file = Q(tone_.GetFileName());
  // Plays the file the tone came from, so only a tone opened from a .mid file plays, and note
  // edits are not heard.
  if (!file.endsWith(QStringLiteral(".mid"), Qt::CaseInsensitive)) {
    Tell(this, tr("Open a MIDI file first: this player plays MIDI files as they are."));
    return;
  }
  // The player is created once and kept; Initialize runs on every play.
  if (!midi_) midi_ = std::make_unique<CMidiPlay>();
  if (!midi_->Initialize()) {
    // Dropped after a failure so the next attempt builds a fresh player.
    midi_.reset();
    Tell(this, QStringLiteral("Missing instruments"), true);
    return;
  }
  if (!midi_->LoadSong(nullptr, C(file))) {
    midi_->Uninitialize();
    midi_.reset();
    Tell(this, QStringLiteral("Invalid file"), true);
    return;
  }
  midi_->PlaySong();
}

void RingtonesView::Stop() {
  sound_.Stop();
  if (midi_) midi_->StopSong();
}

void RingtonesView::Upload() {
  // The copy is taken on the window thread; the job sends it while the user keeps editing tone_.
  const CRingtone tone = tone_;
  QPointer<RingtonesView> self(this);
  // Runs on the core thread. The message is built there, and the view is touched only in the Gui
  // callback after checking self.
  main_.Core().Post([this, self, tone](AppCore& app) {
    const HRESULT hr = app.Phone().SetRingtone(tone);
    QString text;
    // Not connected, not offered and E_INVALIDARG each get their own message; any other failure is
    // described from its status code.
    if (SUCCEEDED(hr)) text = tr("The ringtone \"%1\" was sent to the phone.").arg(Q(tone.GetName()));
    else if (hr == APP_E_NOT_CONNECTED) text = tr("Connect a phone first.");
    else if (NotOffered(hr) || hr == E_INVALIDARG) text = tr("This phone does not take ringtones.");
    else text = tr("The phone did not take the ringtone: %1").arg(QString::fromStdString(DescribeStatus(hr, StatusOperation::kOther)));
    main_.Core().Gui([self, hr, text] {
      if (!self) return;
      Tell(self, text, FAILED(hr));
      emit self->uploaded(SUCCEEDED(hr), text);
    });
  });
}

void RingtonesView::Send(const QString& number) {
  SOutgoingSMS out;
  out.kind = kOutgoingRingtone;
  QPointer<RingtonesView> self(this);
  // The tone goes as a shared const copy; the callback checks self because the view may be gone
  // when the send ends.
  SendSmart(main_.Core(), out, {}, std::make_shared<const CRingtone>(tone_), number, [self](bool ok, const QString& text) {
    if (!self) return;
    Tell(self, text, !ok);
    emit self->sent(ok, text);
  });
}

}  // namespace quillon::ui
