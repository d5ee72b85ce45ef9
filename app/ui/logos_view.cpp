/*
 * Edits one black-and-white phone picture and moves it between files, the phone and outgoing
 * messages. LogoCanvas holds the IGSMBitmap being edited and paints it enlarged by zoom_ with a
 * grid. It turns mouse presses, drags and releases into pixel, line, rectangle, fill and text
 * operations, and each operation announces itself through changed(). LogosView wraps the canvas
 * with a tool bar and a form whose kind, size, network and group fields decide what SetType, New,
 * Open, SetInPhone and Send do. Phone work is posted to the core thread with values read from the
 * widgets beforehand and a copy of the picture. Its result returns through Gui() to Finish,
 * guarded by a QPointer in case the view is gone.
 */
#include "app/ui/logos_view.h"

#include <QActionGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>

#include <deque>

#include "app/core/phone_media.h"
#include "app/ui/dialogs.h"
#include "app/ui/main_window.h"
#include "app/ui/media_actions.h"
#include "device/status_text.h"

namespace quillon::ui {

namespace {
struct Kind {
  LogoType type;
  const char* name;
};
// The order sets the Kind combo's entries, so the first one, operator logo, is the kind the view
// starts with when New() runs at the end of the constructor.
constexpr Kind kKinds[] = {{OperatorLogo, "Operator logo"},
                           {StartupLogo, "Startup logo"},
                           {CallerLogo, "Caller group logo"},
                           {PictureImage, "Picture message"}};
// Startup logos come in the sizes of the phone generations; the others
// have one size each.
constexpr QSize kStartupSizes[] = {{84, 48}, {96, 60}, {96, 65}, {78, 21}};

// Gives the default pixel size for each kind; a startup logo can be changed later to any entry of
// kStartupSizes through SetType.
QSize SizeOf(LogoType t) {
  if (t == PictureImage) return {72, 28};
  if (t == StartupLogo) return kStartupSizes[0];
  return {72, 14};
}

// Returns a null pointer when either the object or its blank bitmap cannot be made, so callers
// must test the result before drawing on it.
CComPtr<IGSMBitmap> NewPicture(LogoType type, int w, int h) {
  CComPtr<IGSMBitmap> b;
  if (FAILED(CreateGSMBitmap(&b)) || FAILED(b->CreateBitmap(w, h, type))) return {};
  return b;
}
}  // namespace

// Builds a blank picture and copies only the black pixels of the overlapping top-left area, so
// shrinking crops the right and bottom while growing leaves the new area white. Copying 96 x 65
// into 84 x 48 keeps columns 0-83 and rows 0-47. With no source, the blank picture is returned,
// and if the new one cannot be made, null is returned.
CComPtr<IGSMBitmap> CopyPicture(IGSMBitmap* from, LogoType type, int width, int height) {
  CComPtr<IGSMBitmap> to = NewPicture(type, width, height);
  if (!to || !from) return to;
  const int fw = from->GetSizeX(), fh = from->GetSizeY();
  for (int y = 0; y < std::min(height, fh); ++y)
    for (int x = 0; x < std::min(width, fw); ++x)
      if (from->GetPixel(x, y) == 1) to->SetPixel(x, y, 1);
  return to;
}

// ------------------------------------------------------------ the canvas

LogoCanvas::LogoCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("logoCanvas"));
  // Move events then arrive only while a button is held, which is the only time mouseMoveEvent
  // draws.
  setMouseTracking(false);
}

void LogoCanvas::SetBitmap(IGSMBitmap* b) {
  const CComPtr<IGSMBitmap> held(b);
  bitmap_ = held;  // copied: the pointer class's move from a temporary does not build
  updateGeometry();
  update();
}

QSize LogoCanvas::sizeHint() const {
  // Without a picture, the hint reserves room for the largest startup size, 96 x 65. With a
  // picture, the extra pixel fits the grid's closing line drawn at x = w * zoom_.
  if (!bitmap_) return {96 * zoom_, 65 * zoom_};
  return {bitmap_->GetSizeX() * zoom_ + 1, bitmap_->GetSizeY() * zoom_ + 1};
}

bool LogoCanvas::Get(int x, int y) const { return bitmap_ && bitmap_->GetPixel(x, y) == 1; }

// Pixel emits no changed(); callers emit it once after a whole operation.
void LogoCanvas::Pixel(int x, int y, bool set) {
  if (!bitmap_) return;
  if (SUCCEEDED(bitmap_->SetPixel(x, y, set ? 1 : 0))) update();  // outside the picture: nothing
}

void LogoCanvas::Line(int x0, int y0, int x1, int y1, bool set) {
  // Bresenham: every step moves one pixel along the longer axis.
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // Worked case (0,0) to (3,1): dx = 3, dy = -1, err = 2. The loop sets (0,0), (1,0), (2,1),
  // (3,1), moving y only once, between the second and third pixels, when e2 = 2 <= dx.
  int err = dx + dy;
  for (;;) {
    Pixel(x0, y0, set);
    // The end point is tested after drawing, so a zero-length line still sets one pixel.
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  emit changed();
}

void LogoCanvas::Rectangle(int x0, int y0, int x1, int y1, bool set) {
  // Blocks signals around the four sides so each Line's changed() is swallowed and only one is
  // emitted at the end. The earlier blocked state is restored rather than cleared, so a caller
  // that had blocked signals keeps them blocked.
  const bool quiet = signalsBlocked();
  blockSignals(true);
  Line(x0, y0, x1, y0, set);
  Line(x1, y0, x1, y1, set);
  Line(x1, y1, x0, y1, set);
  Line(x0, y1, x0, y0, set);
  blockSignals(quiet);
  emit changed();
}

void LogoCanvas::Fill(int x, int y, bool set) {
  if (!bitmap_) return;
  const int w = bitmap_->GetSizeX(), h = bitmap_->GetSizeY();
  // Returns at once when the start is off the picture or already the wanted colour. That check
  // also keeps the loop from refilling the same area without end, since painted pixels would
  // otherwise still match `from`.
  if (x < 0 || y < 0 || x >= w || y >= h || Get(x, y) == set) return;
  const bool from = Get(x, y);
  // Breadth-first flood through the four neighbours. A point is checked only when taken off the
  // queue, so duplicates and points outside the picture are queued but skipped. Each painted pixel
  // stops matching `from`, which ends the walk.
  std::deque<QPoint> todo{{x, y}};
  while (!todo.empty()) {
    const QPoint p = todo.front();
    todo.pop_front();
    if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h || Get(p.x(), p.y()) != from) continue;
    bitmap_->SetPixel(p.x(), p.y(), set ? 1 : 0);
    todo.push_back({p.x() + 1, p.y()});
    todo.push_back({p.x() - 1, p.y()});
    todo.push_back({p.x(), p.y() + 1});
    todo.push_back({p.x(), p.y() - 1});
  }
  update();
  emit changed();
}

void LogoCanvas::Invert() {
  if (!bitmap_) return;
  for (int y = 0; y < bitmap_->GetSizeY(); ++y)
    for (int x = 0; x < bitmap_->GetSizeX(); ++x) bitmap_->SetPixel(x, y, Get(x, y) ? 0 : 1);
  update();
  emit changed();
}

void LogoCanvas::Clear() {
  if (!bitmap_) return;
  for (int y = 0; y < bitmap_->GetSizeY(); ++y)
    for (int x = 0; x < bitmap_->GetSizeX(); ++x) bitmap_->SetPixel(x, y, 0);
  update();
  emit changed();
}

void LogoCanvas::Text(int x, int y, const QString& text) {
  if (!bitmap_ || text.isEmpty()) return;
  // Drawn without smoothing into a scratch picture, then copied pixel by
  // pixel: the phone's pictures have no grey.
  QImage scratch(bitmap_->GetSizeX(), bitmap_->GetSizeY(), QImage::Format_RGB32);
  // A white background means only the glyphs' own pixels come out dark.
  scratch.fill(Qt::white);
  {
    QPainter p(&scratch);
    QFont f(QStringLiteral("Sans"));
    f.setPixelSize(9);
    f.setStyleStrategy(QFont::NoAntialias);
    p.setFont(f);
    p.setPen(Qt::black);
    // Adding the ascent moves the baseline down, so the top of the glyphs lands at row y.
    p.drawText(QPoint(x, y + QFontMetrics(f).ascent()), text);
  }
  for (int py = 0; py < scratch.height(); ++py)
    for (int px = 0; px < scratch.width(); ++px)
      if (qGray(scratch.pixel(px, py)) < 128) bitmap_->SetPixel(px, py, 1);
  update();
  emit changed();
}

void LogoCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  if (!bitmap_) return;
  const int w = bitmap_->GetSizeX(), h = bitmap_->GetSizeY();
  // The picture area is filled light green to stand for white pixels; black pixels are painted
  // over it.
  p.fillRect(0, 0, w * zoom_, h * zoom_, QColor(0xd8, 0xe4, 0xc8));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (Get(x, y)) p.fillRect(x * zoom_, y * zoom_, zoom_, zoom_, Qt::black);
  // A faint grid, so single pixels can be placed.
  p.setPen(QColor(0, 0, 0, 30));
  // Draws w + 1 vertical and h + 1 horizontal lines so the outer border is closed; that last line
  // is why sizeHint adds one.
  for (int x = 0; x <= w; ++x) p.drawLine(x * zoom_, 0, x * zoom_, h * zoom_);
  for (int y = 0; y <= h; ++y) p.drawLine(0, y * zoom_, w * zoom_, y * zoom_);
  // While a Line or Rectangle drag runs, a dashed preview joins the centres of the press cell and
  // the current cell; the picture itself changes only on release.
  if (dragging_ && (tool_ == LogoTool::Line || tool_ == LogoTool::Rectangle)) {
    p.setPen(QPen(Qt::red, 1, Qt::DashLine));
    const QPoint a = from_ * zoom_ + QPoint(zoom_ / 2, zoom_ / 2), b = to_ * zoom_ + QPoint(zoom_ / 2, zoom_ / 2);
    if (tool_ == LogoTool::Line) p.drawLine(a, b);
    else p.drawRect(QRect(a, b).normalized());
  }
}

// Integer division by zoom_ maps widget pixels to picture cells; with zoom 8, point (17, 5) is
// cell (2, 0).
QPoint LogoCanvas::Cell(const QPoint& p) const { return {p.x() / zoom_, p.y() / zoom_}; }

void LogoCanvas::mousePressEvent(QMouseEvent* e) {
  const QPoint c = Cell(e->position().toPoint());
  // The right button draws white.
  drawSet_ = e->button() != Qt::RightButton && tool_ != LogoTool::Eraser;
  // The eraser draws white with either button. Fill and Text act once and return without a drag,
  // while Pen, Eraser, Line and Rectangle go on to record the press cell for the move and release
  // handlers.
  switch (tool_) {
    case LogoTool::Pen:
    case LogoTool::Eraser:
      Pixel(c.x(), c.y(), drawSet_);
      emit changed();
      break;
    case LogoTool::Fill: Fill(c.x(), c.y(), drawSet_); return;
    case LogoTool::Text: emit textWanted(c.x(), c.y()); return;
    default: break;
  }
  // from_ is the anchor for Line and Rectangle, and to_ is the last cell the pointer reached.
  dragging_ = true;
  from_ = to_ = c;
}

void LogoCanvas::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const QPoint c = Cell(e->position().toPoint());
  if (tool_ == LogoTool::Pen || tool_ == LogoTool::Eraser) {
    // Drawing a line from the last cell, instead of setting one pixel, leaves no gaps when the
    // mouse skips cells between events; each call emits changed().
    Line(to_.x(), to_.y(), c.x(), c.y(), drawSet_);
  }
  // For Line and Rectangle only to_ moves, and update() redraws the preview.
  to_ = c;
  update();
}

void LogoCanvas::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_) return;
  dragging_ = false;
  const QPoint c = Cell(e->position().toPoint());
  // Uses the release cell rather than to_, so a release without any move still draws from the
  // press cell to where the button came up.
  if (tool_ == LogoTool::Line) Line(from_.x(), from_.y(), c.x(), c.y(), drawSet_);
  if (tool_ == LogoTool::Rectangle) Rectangle(from_.x(), from_.y(), c.x(), c.y(), drawSet_);
  update();
}

// ------------------------------------------------------------ the view

LogosView::LogosView(MainWindow& main) : QWidget(&main), main_(main) {
  setObjectName(QStringLiteral("logosView"));
  auto* top = new QVBoxLayout(this);
  auto* tools = new QToolBar(this);
  tools->setObjectName(QStringLiteral("logoTools"));
  // A QActionGroup is exclusive by default, so checking one tool unchecks the others.
  auto* group = new QActionGroup(this);
  const std::pair<LogoTool, QString> toolList[] = {{LogoTool::Pen, tr("Pen")},           {LogoTool::Eraser, tr("Eraser")},
                                                   {LogoTool::Line, tr("Line")},         {LogoTool::Rectangle, tr("Rectangle")},
                                                   {LogoTool::Fill, tr("Fill")},         {LogoTool::Text, tr("Text")}};
  // The canvas is created before the actions so Invert and Clear can be bound to it directly.
  canvas_ = new LogoCanvas(this);
  for (const auto& [tool, text] : toolList) {
    QAction* a = tools->addAction(text);
    a->setCheckable(true);
    a->setObjectName(QStringLiteral("tool") + text);
    // Pen starts checked, matching LogoCanvas's default tool_.
    a->setChecked(tool == LogoTool::Pen);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, t = tool] { canvas_->SetTool(t); });
  }
  tools->addSeparator();
  tools->addAction(tr("Invert"), canvas_, &LogoCanvas::Invert)->setObjectName(QStringLiteral("invert"));
  tools->addAction(tr("Clear"), canvas_, &LogoCanvas::Clear)->setObjectName(QStringLiteral("clear"));
  top->addWidget(tools);

  auto* middle = new QHBoxLayout;
  middle->addWidget(canvas_, 0, Qt::AlignTop | Qt::AlignLeft);
  auto* form = new QFormLayout;
  type_ = new QComboBox(this);
  type_->setObjectName(QStringLiteral("logoType"));
  for (const Kind& k : kKinds) type_->addItem(tr(k.name), static_cast<int>(k.type));
  size_ = new QComboBox(this);
  size_->setObjectName(QStringLiteral("logoSize"));
  // Each size item carries its QSize as data, which New and the size handler read back.
  for (const QSize& s : kStartupSizes) size_->addItem(QStringLiteral("%1 x %2").arg(s.width()).arg(s.height()), s);
  operator_ = new QComboBox(this);
  operator_->setObjectName(QStringLiteral("operator"));
  mcc_ = new QLineEdit(this);
  mcc_->setObjectName(QStringLiteral("mcc"));
  // The input masks give the country and network code fields three and two digit positions.
  mcc_->setInputMask(QStringLiteral("999;_"));
  mnc_ = new QLineEdit(this);
  mnc_->setObjectName(QStringLiteral("mnc"));
  mnc_->setInputMask(QStringLiteral("99;_"));
  group_ = new QSpinBox(this);
  group_->setObjectName(QStringLiteral("callerGroup"));
  // Caller groups are numbered 1 to 5.
  group_->setRange(1, 5);
  info_ = new QLabel(this);
  info_->setObjectName(QStringLiteral("logoInfo"));
  form->addRow(tr("Kind:"), type_);
  form->addRow(tr("Size:"), size_);
  form->addRow(tr("Network:"), operator_);
  form->addRow(tr("Country code:"), mcc_);
  form->addRow(tr("Network code:"), mnc_);
  form->addRow(tr("Caller group:"), group_);
  form->addRow(info_);
  auto* side = new QVBoxLayout;
  side->addLayout(form);
  // Helper that makes a named push button in the side column and connects its click to the given
  // slot.
  auto button = [this, side](const QString& text, const QString& name, auto slot) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    connect(b, &QPushButton::clicked, this, slot);
    side->addWidget(b);
  };
  button(tr("Get from phone"), QStringLiteral("getLogo"), [this] { GetFromPhone(); });
  button(tr("Set in phone"), QStringLiteral("setLogo"), [this] { SetInPhone(); });
  button(tr("Restore operator logo"), QStringLiteral("restoreLogo"), [this] { RestoreInPhone(); });
  button(tr("Send as message..."), QStringLiteral("sendLogo"), [this] {
    // The recipient dialog answers later, so the view is reached through a QPointer and Send is
    // skipped if the view has been destroyed by then.
    QPointer<LogosView> self(this);
    AskText(this, QStringLiteral("smartRecipient"), tr("Send the picture to the number:"), [self](const QString& n) {
      if (self) self->Send(n);
    });
  });
  side->addStretch();
  middle->addLayout(side);
  middle->addStretch();
  top->addLayout(middle, 1);

  ViewAction(this, tr("New picture"), QStringLiteral("newLogo"), QKeySequence::New, [this] { New(); });
  ViewAction(this, tr("Open picture..."), QStringLiteral("openLogo"), QKeySequence::Open, [this] {
    const QString f = QFileDialog::getOpenFileName(
        this, tr("Open picture"), QString(),
        tr("Pictures (*.qkl *.bmp *.nol *.ngg *.nlm *.jpg *.jpeg *.gif);;All files (*)"));
    if (!f.isEmpty()) Open(f);
  });
  ViewAction(this, tr("Save picture as..."), QStringLiteral("saveLogo"), QKeySequence::Save, [this] {
    QString f = QFileDialog::getSaveFileName(this, tr("Save picture"), QString(),
                                             tr("Quillon logos (*.qkl);;Windows bitmaps (*.bmp)"));
    if (f.isEmpty()) return;
    // A name without .qkl or .bmp gets .qkl appended, which keeps Save from refusing it: "logo"
    // becomes "logo.qkl", and "logo.png" becomes "logo.png.qkl".
    if (!f.endsWith(QStringLiteral(".qkl"), Qt::CaseInsensitive) && !f.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive))
      f += QStringLiteral(".qkl");
    Save(f);
  });

  // These are connected only after the combos are filled, so adding their first items does not run
  // SetType before the other widgets exist. filling_ silences the handlers while SetType itself
  // moves the combos.
  connect(type_, &QComboBox::currentIndexChanged, this, [this] {
    if (!filling_) SetType(Type());
  });
  connect(size_, &QComboBox::currentIndexChanged, this, [this] {
    // The size choice resizes the picture only for a startup logo; for other kinds UpdateState
    // keeps the combo disabled.
    if (filling_ || Type() != StartupLogo) return;
    const QSize s = size_->currentData().toSize();
    SetType(StartupLogo, s.width(), s.height());
  });
  // activated fires only for choices the user makes, not for clear() or addItem in FillOperators.
  // Each item's data is its [mcc, mnc] pair.
  connect(operator_, &QComboBox::activated, this, [this](int i) {
    const QStringList codes = operator_->itemData(i).toStringList();
    if (codes.size() == 2) SetNetwork(codes[0], codes[1]);
  });
  connect(canvas_, &LogoCanvas::textWanted, this, [this](int x, int y) {
    QPointer<LogosView> self(this);
    AskText(this, QStringLiteral("logoText"), tr("Text:"), [self, x, y](const QString& t) {
      if (self) self->canvas_->Text(x, y, t);
    });
  });
  // Gives the canvas a blank picture of the first kind, an operator logo at 72 x 14.
  New();
}

// Each type item stores its LogoType as an int.
LogoType LogosView::Type() const { return static_cast<LogoType>(type_->currentData().toInt()); }

// Enables only the fields the current kind uses: size for startup logos, network fields for
// operator logos, group for caller logos. The size label is left unchanged when there is no
// picture.
void LogosView::UpdateState() {
  const LogoType t = Type();
  size_->setEnabled(t == StartupLogo);
  for (QWidget* w : std::initializer_list<QWidget*>{operator_, mcc_, mnc_}) w->setEnabled(t == OperatorLogo);
  group_->setEnabled(t == CallerLogo);
  if (IGSMBitmap* b = canvas_->Bitmap())
    info_->setText(tr("%1 x %2 pixels").arg(b->GetSizeX()).arg(b->GetSizeY()));
}

void LogosView::SetType(LogoType type, int width, int height) {
  QSize s = SizeOf(type);
  // Width and height are used only for startup logos; other kinds always get their one size from
  // SizeOf.
  if (type == StartupLogo && width > 0 && height > 0) s = QSize(width, height);
  // filling_ keeps the combo handlers from calling back into SetType while the combos are set
  // here.
  filling_ = true;
  type_->setCurrentIndex(type_->findData(static_cast<int>(type)));
  if (type == StartupLogo) {
    // A size not in kStartupSizes selects no entry, so the combo keeps showing its earlier size
    // while the picture takes the requested one.
    for (int i = 0; i < size_->count(); ++i)
      if (size_->itemData(i).toSize() == s) size_->setCurrentIndex(i);
  }
  filling_ = false;
  // The current drawing is copied into a picture of the new kind and size. SetType(StartupLogo,
  // 96, 65) on a 72 x 14 operator logo keeps all of it at the top left of a 96 x 65 picture.
  canvas_->SetBitmap(CopyPicture(canvas_->Bitmap(), type, s.width(), s.height()));
  UpdateState();
}

void LogosView::Replace(IGSMBitmap* picture) {
  canvas_->SetBitmap(picture);
  UpdateState();
}

void LogosView::SetNetwork(const QString& mcc, const QString& mnc) {
  mcc_->setText(mcc);
  mnc_->setText(mnc);
}
QString LogosView::Mcc() const { return mcc_->text().trimmed(); }
QString LogosView::Mnc() const { return mnc_->text().trimmed(); }
int LogosView::Group() const { return group_->value(); }
void LogosView::SetGroup(int group) { group_->setValue(group); }

void LogosView::New() {
  const LogoType t = Type();
  QSize s = SizeOf(t);
  // A startup logo takes whichever size entry is selected in the size combo.
  if (t == StartupLogo) s = size_->currentData().toSize();
  Replace(NewPicture(t, s.width(), s.height()));
}

bool LogosView::Open(const QString& path) {
  CComPtr<IGSMBitmap> b;
  const LogoType t = Type();
  // The file is read as the currently selected kind; the kind is not taken from the file.
  if (FAILED(CreateGSMBitmap(&b)) || FAILED(b->LoadFromFile(C(path).c_str(), nullptr, t))) {
    Tell(this, tr("%1 is no picture Quillon reads (.qkl, .bmp, .nol, .ngg, .nlm, JPEG, GIF).").arg(path), true);
    return false;
  }
  // A startup logo takes the size of a phone generation it matches; any
  // other picture is cut to (or padded to) its kind's one size.
  QSize s = SizeOf(t);
  // A 96 x 60 file keeps its size, while a 100 x 60 file matches no entry and is cut to 84 x 48.
  if (t == StartupLogo)
    for (const QSize& known : kStartupSizes)
      if (known == QSize(b->GetSizeX(), b->GetSizeY())) s = known;
  if (s != QSize(b->GetSizeX(), b->GetSizeY())) {
    const CComPtr<IGSMBitmap> fitted = CopyPicture(b, t, s.width(), s.height());
    b = fitted;
  }
  // SetType moves the combos to the kind and size first, and Replace then puts the loaded picture
  // in place of the copy SetType made of the old drawing.
  SetType(t, s.width(), s.height());
  Replace(b);
  return true;
}

bool LogosView::Save(const QString& path) {
  IGSMBitmap* b = canvas_->Bitmap();
  // Only these two endings are written; any other path is refused with the same message as a
  // failed write.
  const bool known = path.endsWith(QStringLiteral(".qkl"), Qt::CaseInsensitive) ||
                     path.endsWith(QStringLiteral(".bmp"), Qt::CaseInsensitive);
  if (!b || !known || FAILED(b->SaveToFile(C(path).c_str(), nullptr))) {
    Tell(this, tr("Cannot write %1 (pictures are saved as .qkl or .bmp).").arg(path), true);
    return false;
  }
  return true;
}

// The status text is chosen in this order: not connected, an operation the phone does not offer,
// any other failure as described by DescribeStatus, and otherwise the success text passed in.
void LogosView::Finish(HRESULT hr, const QString& done, IGSMBitmap* got, QString mcc, QString mnc) {
  QString text = done;
  if (hr == APP_E_NOT_CONNECTED) text = tr("Connect a phone first.");
  else if (NotOffered(hr)) text = tr("This phone does not offer that.");
  else if (FAILED(hr)) text = tr("The phone did not do it: %1").arg(QString::fromStdString(DescribeStatus(hr, StatusOperation::kOther)));
  if (SUCCEEDED(hr) && got) {
    // A received picture keeps its own size but is copied into a bitmap of the current kind, so
    // the canvas never holds the object the core thread produced.
    Replace(CopyPicture(got, Type(), got->GetSizeX(), got->GetSizeY()));
    // The form's network codes are replaced only when the phone returned a country code.
    if (!mcc.isEmpty()) SetNetwork(mcc, mnc);
  }
  Tell(this, text, FAILED(hr));
  // This is signalled after the user is told, on success and failure alike.
  emit phoneDone(SUCCEEDED(hr), text);
}

void LogosView::GetFromPhone() {
  // Kind and group are read from the widgets here on the window thread and passed in by value,
  // because the job runs later on the core thread.
  const LogoType t = Type();
  const int group = Group();
  QPointer<LogosView> self(this);
  main_.Core().Post([this, self, t, group](AppCore& app) {
    PhoneClient phone = app.Phone();
    // A picture message matches none of the branches, so hr stays E_NOTIMPL and Finish reports a
    // failure.
    HRESULT hr = E_NOTIMPL;
    SOperatorLogo logo;
    SCallerGroup g;
    g.group = group;
    if (t == OperatorLogo) hr = phone.GetOperatorLogo(logo);
    if (t == StartupLogo) hr = phone.GetStartupLogo(logo);
    if (t == CallerLogo) {
      hr = phone.GetCallerGroup(g);
      // The caller group's picture is moved into logo so the code below handles all kinds the same
      // way.
      logo.bitmap = g.bitmap;
    }
    const CComPtr<IGSMBitmap> got = logo.bitmap;
    const QString mcc = Q(logo.country), mnc = Q(logo.network);
    // Only values, the COM pointer and the QPointer go back to the window thread. self is checked
    // there because the view may be destroyed before the reply.
    main_.Core().Gui([self, hr, got, mcc, mnc] {
      if (!self) return;
      // A successful read with no picture gets its own message and leaves the canvas unchanged.
      if (SUCCEEDED(hr) && !got) return self->Finish(hr, tr("The phone has no such picture."));
      self->Finish(hr, tr("The picture was read from the phone."), got, mcc, mnc);
    });
  });
}

void LogosView::SetInPhone() {
  const LogoType t = Type();
  IGSMBitmap* b = canvas_->Bitmap();
  if (!b) return;
  // Picture messages have no place in the phone, so no job is posted.
  if (t == PictureImage) {
    Tell(this, tr("Picture messages are sent to a number, not stored in the phone."));
    return;
  }
  SOperatorLogo logo;
  logo.country = C(Mcc());
  logo.network = C(Mnc());
  // The codes are checked before posting, so invalid ones never reach the phone.
  if (t == OperatorLogo && !ValidNetworkCodes(logo.country, logo.network)) {
    Tell(this, tr("An operator logo needs the network's country code (3 digits) and network code (2 digits)."), true);
    return;
  }
  // The job gets its own copy: the user may go on drawing meanwhile.
  const CComPtr<IGSMBitmap> copy = CopyPicture(b, t, b->GetSizeX(), b->GetSizeY());
  logo.bitmap = copy;
  const int group = Group();
  QPointer<LogosView> self(this);
  // logo is captured by value together with the copied bitmap, so drawing done afterwards does not
  // change what is stored.
  main_.Core().Post([this, self, t, logo, group](AppCore& app) {
    PhoneClient phone = app.Phone();
    HRESULT hr = E_NOTIMPL;
    if (t == OperatorLogo) hr = phone.SetOperatorLogo(logo);
    if (t == StartupLogo) hr = phone.SetStartupLogo(logo);
    if (t == CallerLogo) hr = SetCallerGroupPicture(phone, group, nullptr, logo.bitmap);
    main_.Core().Gui([self, hr] {
      if (self) self->Finish(hr, tr("The picture was set in the phone."));
    });
  });
}

void LogosView::RestoreInPhone() {
  QPointer<LogosView> self(this);
  main_.Core().Post([this, self](AppCore& app) {
    // This works whatever kind is selected, and the canvas is not touched; only the outcome is
    // reported.
    const HRESULT hr = app.Phone().RestoreOperatorLogo();
    main_.Core().Gui([self, hr] {
      if (self) self->Finish(hr, tr("The phone shows its network's own logo again."));
    });
  });
}

void LogosView::Send(const QString& number) {
  const LogoType t = Type();
  IGSMBitmap* b = canvas_->Bitmap();
  if (!b) return;
  // Startup logos have no message kind in the mapping below, so they are refused first.
  if (t == StartupLogo) {
    Tell(this, tr("A startup logo cannot be sent as a message; choose another kind."));
    return;
  }
  const CString mcc = C(Mcc()), mnc = C(Mnc());
  if (t == OperatorLogo && !ValidNetworkCodes(mcc, mnc)) {
    Tell(this, tr("An operator logo needs the network's country code (3 digits) and network code (2 digits)."), true);
    return;
  }
  SOutgoingSMS out;
  // Operator and caller logos map to their own kinds; the only other kind reaching here, picture
  // messages, is sent as a plain picture.
  out.kind = t == OperatorLogo ? kOutgoingOperatorLogo : t == CallerLogo ? kOutgoingCallerLogo : kOutgoingPicture;
  out.mcc = mcc;
  out.mnc = mnc;
  QPointer<LogosView> self(this);
  // The job gets its own copy of the picture at its current size.
  SendSmart(main_.Core(), out, CopyPicture(b, t, b->GetSizeX(), b->GetSizeY()), {}, number,
            [self](bool ok, const QString& text) {
              if (!self) return;
              Tell(self, text, !ok);
              emit self->sent(ok, text);
            });
}

void LogosView::FillOperators(const QString& mcc, const QString& mnc) {
  // The phone's current network is offered as an extra entry only when its country code is known;
  // otherwise OperatorChoices gets nullptr.
  NetworkOperator current{mcc.toStdString(), mnc.toStdString(), tr("The phone's network").toStdString()};
  // clear() and addItem do not fire activated, so refilling the list never overwrites codes the
  // user entered.
  operator_->clear();
  for (const NetworkOperator& o : OperatorChoices(mcc.isEmpty() ? nullptr : &current))
    operator_->addItem(QStringLiteral("%1 %2  %3").arg(QString::fromStdString(o.mcc), QString::fromStdString(o.mnc),
                                                        QString::fromStdString(o.name)),
                       QStringList{QString::fromStdString(o.mcc), QString::fromStdString(o.mnc)});
  // Only the phone's own network is taken without asking; an operator from
  // the list is the user's choice.
  if (Mcc().isEmpty() && !mcc.isEmpty() && operator_->count()) {
    // Item 0 is copied into the fields only while the country field is still empty and a network
    // was reported.
    const QStringList codes = operator_->itemData(0).toStringList();
    SetNetwork(codes[0], codes[1]);
  }
}

void LogosView::showEvent(QShowEvent* e) {
  // The operator list is rebuilt every time the view is shown.
  QWidget::showEvent(e);
  // The network the phone is on heads the list of operators.
  if (!main_.Connected()) {
    FillOperators({}, {});
    return;
  }
  QPointer<LogosView> self(this);
  main_.Core().Post([this, self](AppCore& app) {
    CString country, network;
    const bool ok = SUCCEEDED(app.Phone().GetCurrentNetwork(country, network));
    const QString mcc = ok ? Q(country) : QString(), mnc = ok ? Q(network) : QString();
    main_.Core().Gui([self, mcc, mnc] {
      if (self) self->FillOperators(mcc, mnc);
    });
  });
}

}  // namespace quillon::ui
