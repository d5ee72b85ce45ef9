#pragma once
// The Logos view: a drawing editor for the phone's pictures (operator logo,
// startup logo, caller-group logo, picture message) at each kind's size,
// their files, and the phone: get, set and restore, or send to a number as
// a smart message. The picture being edited is the window thread's own
// bitmap object; a job on the core thread gets a copy.
#include <QWidget>

#include <vector>

#include "device/media/IGSMBitmap.h"
#include "platform/com.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QActionGroup;

namespace quillon::ui {
class MainWindow;

enum class LogoTool { Pen, Eraser, Line, Rectangle, Fill, Text };

// The picture, enlarged; the chosen tool draws on it with the mouse.
class LogoCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit LogoCanvas(QWidget* parent);
  void SetBitmap(IGSMBitmap* b);
  IGSMBitmap* Bitmap() const { return bitmap_; }
  void SetTool(LogoTool t) { tool_ = t; }
  LogoTool Tool() const { return tool_; }
  int Zoom() const { return zoom_; }

  // The drawing operations (also what the mouse does); `set` black or white.
  void Pixel(int x, int y, bool set);
  void Line(int x0, int y0, int x1, int y1, bool set);
  void Rectangle(int x0, int y0, int x1, int y1, bool set);
  // Fills the area of equal pixels around (x, y) with `set`.
  void Fill(int x, int y, bool set);
  void Invert();
  void Clear();
  // Text in a small bitmap font, its top left corner at (x, y).
  void Text(int x, int y, const QString& text);
  QSize sizeHint() const override;

 signals:
  void changed();
  // The text tool was used at (x, y): the view asks for the text.
  void textWanted(int x, int y);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QPoint Cell(const QPoint& p) const;
  bool Get(int x, int y) const;

  CComPtr<IGSMBitmap> bitmap_;
  LogoTool tool_ = LogoTool::Pen;
  int zoom_ = 8;
  bool dragging_ = false, drawSet_ = true;
  QPoint from_, to_;
};

class LogosView : public QWidget {
  Q_OBJECT
 public:
  explicit LogosView(MainWindow& main);

  LogoCanvas* Canvas() const { return canvas_; }
  LogoType Type() const;
  // Chooses the kind of picture (and for startup logos its size); the
  // drawing is kept where it fits.
  void SetType(LogoType type, int width = 0, int height = 0);
  void SetNetwork(const QString& mcc, const QString& mnc);
  QString Mcc() const;
  QString Mnc() const;
  int Group() const;
  void SetGroup(int group);

  void New();
  // Reads any picture file (.qkl .bmp .nol .ngg .nlm, JPEG, GIF), made to
  // the current kind's size.
  bool Open(const QString& path);
  // .qkl or .bmp.
  bool Save(const QString& path);
  void GetFromPhone();
  void SetInPhone();
  void RestoreInPhone();
  void Send(const QString& number);

 signals:
  // A phone operation finished: what it was, and what the user was told.
  void phoneDone(bool ok, QString message);
  void sent(bool ok, QString message);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void Replace(IGSMBitmap* picture);
  void Finish(HRESULT hr, const QString& done, IGSMBitmap* got = nullptr, QString mcc = {}, QString mnc = {});
  void UpdateState();
  void FillOperators(const QString& mcc, const QString& mnc);

  MainWindow& main_;
  LogoCanvas* canvas_;
  QComboBox* type_;
  QComboBox* size_;
  QComboBox* operator_;
  QLineEdit* mcc_;
  QLineEdit* mnc_;
  QSpinBox* group_;
  QLabel* info_;
  bool filling_ = false;
};

// A copy of a picture as another bitmap object of that kind and size.
CComPtr<IGSMBitmap> CopyPicture(IGSMBitmap* from, LogoType type, int width, int height);

}  // namespace quillon::ui
