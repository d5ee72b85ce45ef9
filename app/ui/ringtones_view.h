#pragma once
// The Ringtones view: the note editor of a ringtone (name, tempo, style and
// its notes with their durations and octaves), files (.qkr to save; .qkr,
// ringtone text and MIDI to open; ringtone text pasted in), the preview
// (the square-wave player of our own, and the MIDI player for MIDI files)
// and the phone: upload, or send to a number as a smart message. The
// ringtone is the window thread's own value; what goes to the phone is a
// copy handed to a core job.
#include <QWidget>

#include <memory>

#include "app/core/call_sound.h"
#include "device/media/ringtone.h"
#include "device/media/square_wave.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTableWidget;
class CMidiPlay;

namespace quillon::ui {
class MainWindow;

class RingtonesView : public QWidget {
  Q_OBJECT
 public:
  explicit RingtonesView(MainWindow& main);
  ~RingtonesView() override;

  const CRingtone& Tone() const { return tone_; }
  QTableWidget* Notes() const { return notes_; }
  media::NoteStyle Style() const;

  void New();
  // False (and a message) when the file is no ringtone this editor reads.
  bool Open(const QString& path);
  bool Save(const QString& path);
  bool ImportText(const QString& rtttl);
  // The note built from the editor's fields, inserted after the selected
  // note (or at the end), replacing it, or the selected one deleted.
  void AddNote();
  void ReplaceNote();
  void DeleteNote();
  // Moves the selected note (or all notes when none is selected) by
  // `semitones`; refused when a note would leave the range phones play.
  bool Transpose(int semitones);
  // The preview: the square wave of the notes as they are now.
  void Preview();
  void PlayMidi();
  void Stop();
  void Upload();
  void Send(const QString& number);

 signals:
  void uploaded(bool ok, QString message);
  void sent(bool ok, QString message);

 private:
  void Fill();
  void FromFields();
  SNote NoteFromFields() const;
  void ShowNote(int row);
  void Changed();

  MainWindow& main_;
  CRingtone tone_;
  QLineEdit* name_;
  QSpinBox* tempo_;
  QComboBox* style_;
  QTableWidget* notes_;
  QComboBox* note_;
  QSpinBox* octave_;
  QComboBox* duration_;
  QCheckBox* dotted_;
  SoundPlayer sound_;
  std::unique_ptr<CMidiPlay> midi_;
  bool filling_ = false;
};

// "C#5", "Pause"; "1/4", "1/8." for a note's length.
QString NoteText(const SNote& n);
QString LengthText(std::uint16_t length);

}  // namespace quillon::ui
