// The phone bitmap object: one monochrome picture kept as an 8-bit
// bottom-up image (what front ends draw and edit) and in the packed layout
// of its logo type (what the phone drivers send and receive). Every pixel
// change goes to both forms at once.
//
// One thread at a time per object; only the reference count is atomic.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "device/data/zip/qkzip.h"
#include "device/media/IGSMBitmap.h"
#include "device/media/bitmap_codec.h"
#include "platform/paths.h"

namespace {
// Kept atomic so that SetGSMBitmapObjectCounter can replace the callbacks while objects are being
// created or destroyed on other threads. Each side loads the pointer once before calling it.
std::atomic<void (*)()> g_created{nullptr};
std::atomic<void (*)()> g_destroyed{nullptr};

// Files this large are no picture a phone could show.
constexpr std::uintmax_t kMaxFileBytes = 32u * 1024 * 1024;

// The order matches kTempNames in LoadFromFile, which is indexed by this value: Qkl through
// Picture are entries 0 to 4.
enum class FileKind { Qkl, Nol, Ngg, Nlm, Picture, None };

// Only a dot after the last separator, of either kind, counts. So "a.b/c" has no extension, and
// "LOGO.QKL" gives "qkl" because the result is lowercased.
CString Extension(const CString& fileName) {
  int slash = std::max(fileName.ReverseFind(u'/'), fileName.ReverseFind(u'\\'));
  int dot = fileName.ReverseFind(u'.');
  if (dot < 0 || dot < slash) return CString();
  CString ext = fileName.Mid(dot + 1);
  ext.MakeLower();
  return ext;
}

// Any extension other than the four phone formats, and a missing one too, comes back as Picture.
// The caller uses hasDot to tell these two cases apart.
FileKind KindOf(const CString& fileName, bool* hasDot) {
  int slash = std::max(fileName.ReverseFind(u'/'), fileName.ReverseFind(u'\\'));
  int dot = fileName.ReverseFind(u'.');
  *hasDot = dot >= 0 && dot > slash;
  CString ext = Extension(fileName);
  if (ext == u"qkl") return FileKind::Qkl;
  if (ext == u"nol") return FileKind::Nol;
  if (ext == u"ngg") return FileKind::Ngg;
  if (ext == u"nlm") return FileKind::Nlm;
  return FileKind::Picture;
}

// Rejects anything that is not a regular file, and anything over kMaxFileBytes, before reading it.
// A failed size query counts as failure.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Writes the bytes as one string with 0644 permissions. False from the helper becomes a file error
// in the callers.
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  return qpaths::WriteFileAtomically(path, std::string(bytes.begin(), bytes.end()), 0644);
}

// A private directory for a file on its way into or out of a container.
class TempFolder {
 public:
  // An empty path means the directory could not be made, and ok() reports that. The destructor
  // removes the whole directory with anything written into it, so a temporary file lasts only as
  // long as this object's scope.
  TempFolder() : dir_(qpaths::MakePrivateTempDirectory()) {}
  ~TempFolder() {
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  bool ok() const { return !dir_.empty(); }
  std::string File(const char* name) const { return qpaths::Join(dir_, name); }

 private:
  std::string dir_;
};

// Keeps dib_ (bottom-up 8-bit rows, 0 black and 1 white) and gsm_ (the packed phone form of type_,
// empty when there is none) alike. Pixel writes go to both. The Initialize methods rebuild one
// form from the other. dc_ points into dib_ and is only valid while hasDc_ is set.
class CGSMBitmap final : public IGSMBitmap {
 public:
  CGSMBitmap() {
    // Calls whichever creation callback is set at this moment.
    if (auto f = g_created.load()) f();
  }
  CGSMBitmap(const CGSMBitmap&) = delete;
  CGSMBitmap& operator=(const CGSMBitmap&) = delete;

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // All three interface ids give the same pointer, and each success adds a reference that the
    // caller must release.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IGSMBitmap) {
      *ppv = static_cast<IGSMBitmap*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 1 (see refs_), so the reference from CreateGSMBitmap needs no extra
  // AddRef.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // Decides on the value returned by the decrement itself, so only one caller sees zero and
    // deletes.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Late binding: the dispids are the slot numbers 1..19. Operations that
  // hand out pointers (3, 10, 12, 13, 16) are for the virtual table only.
  HRESULT GetTypeInfoCount(unsigned* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(unsigned, LCID, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, const char16_t** names, unsigned count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID, LCID, std::uint16_t flags, DISPPARAMS* params, VARIANT* result, void*,
                 unsigned* argErr) override;

  HRESULT LoadFromFile(const char16_t* fileName, const char16_t* zipName, LogoType type) override;
  HRESULT SetPixel(std::int32_t x, std::int32_t y, std::int32_t set) override {
    // Any nonzero `set` means black. Coordinates outside the picture change nothing.
    if (!Inside(x, y)) return BMP_E_OUTSIDE;
    PutPixel(x, y, set != 0);
    return S_OK;
  }
  HRESULT GetDCOfWinBitmap(BitmapSurface** dc) override {
    if (!dc) return E_POINTER;
    *dc = hasDc_ ? &dc_ : nullptr;
    return hasDc_ ? S_OK : BMP_E_NO_CONTEXT;
  }
  HRESULT CreateBitmap(std::int32_t width, std::int32_t height, LogoType type) override;
  // Returns the type, sizes and change flag directly as the HRESULT value instead of through an
  // out parameter. Invoke passes them on the same way.
  HRESULT GetLogoType() override { return type_; }
  HRESULT GetSizeOfGSMBitmap() override { return static_cast<HRESULT>(gsm_.size()); }
  HRESULT GetSizeX() override { return width_; }
  HRESULT GetSizeY() override { return height_; }
  HRESULT GetPixel(std::int32_t x, std::int32_t y) override {
    if (!Inside(x, y)) return BMP_E_OUTSIDE;
    // Reads the packed form only. With no packed form (NoneLogo, for example) every pixel reads 0
    // even where the image is black.
    if (gsm_.empty()) return 0;
    return media::GetPackedPixel(gsm_.data(), type_, width_, x, y) ? 1 : 0;
  }
  HRESULT Draw(BitmapSurface* dc, std::int32_t x, std::int32_t y, std::uint32_t rop, std::int32_t width,
               std::int32_t height, std::int32_t srcX, std::int32_t srcY) override;
  HRESULT GetSizeOfWinBitmap() override { return static_cast<HRESULT>(dib_.size()); }
  HRESULT GetBufferOfWinBitmap(std::uint8_t** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = dib_.empty() ? nullptr : dib_.data();
    return dib_.empty() ? BMP_E_NO_WIN_BITMAP : S_OK;
  }
  HRESULT GetBufferOfGSMBitmap(std::uint8_t** buffer) override {
    if (!buffer) return E_POINTER;
    *buffer = gsm_.empty() ? nullptr : gsm_.data();
    return S_OK;
  }
  HRESULT SaveToFile(const char16_t* fileName, const char16_t* zipName) override;
  HRESULT IsChanged() override { return changed_; }
  HRESULT GetFileName(const char16_t** fileName, const char16_t** zipName) override {
    // The pointers point into the stored names and stay valid until the next successful load or
    // save replaces them. A null out pointer is skipped.
    if (fileName) *fileName = fileName_.c_str();
    if (zipName) *zipName = zipName_.c_str();
    return S_OK;
  }
  HRESULT InitializeGSMBitmap2() override;
  HRESULT InitializeGSMBitmap() override;
  HRESULT ChangeBitmapType(LogoType type) override {
    // The new type is kept even when packing then fails. For NoneLogo the packed form ends up
    // empty and BMP_E_UNSUPPORTED is returned.
    type_ = type;
    return InitializeGSMBitmap();
  }

 private:
  // Private, so objects are only ever deleted through Release.
  ~CGSMBitmap() {
    if (auto f = g_destroyed.load()) f();
  }

  bool Inside(std::int32_t x, std::int32_t y) const { return x >= 0 && x < width_ && y >= 0 && y < height_; }
  std::uint8_t& WinPixel(std::int32_t x, std::int32_t y) {
    // dib_ is bottom-up, so picture row 0 is the last stored row. With height 21 and stride 80,
    // (3, 0) is byte 20 * 80 + 3.
    return dib_[static_cast<std::size_t>(height_ - y - 1) * stride_ + x];
  }
  void PutPixel(std::int32_t x, std::int32_t y, bool black) {
    if (!gsm_.empty()) media::SetPackedPixel(gsm_.data(), type_, width_, x, y, black);
    // Stores the palette index, 0 for black and 1 for white, not a grey level.
    WinPixel(x, y) = black ? 0 : 1;
    changed_ = 1;
  }
  void Discard() {
    // shrink_to_fit releases the memory as well as emptying the vectors. type_, changed_ and the
    // stored file names stay as they were.
    dib_.clear();
    dib_.shrink_to_fit();
    gsm_.clear();
    gsm_.shrink_to_fit();
    width_ = height_ = stride_ = 0;
    hasDc_ = false;
    // The surface is reset too, so GetDCOfWinBitmap cannot hand out a pointer into freed memory.
    dc_ = BitmapSurface();
  }
  // A white picture of that size, with its memory context.
  HRESULT MakeWinBitmap(std::int32_t width, std::int32_t height) {
    // Uses the same side limit as the decoders, so any picture they accept fits here.
    if (width <= 0 || height <= 0 || width > media::kMaxPictureSide || height > media::kMaxPictureSide)
      return E_INVALIDARG;
    width_ = width;
    height_ = height;
    // Rows are padded to 4 bytes, the same rule the bitmap reader uses at 8 bits: width 78 gives a
    // stride of 80.
    stride_ = (width + 3) / 4 * 4;
    // Every byte starts as 1, white, including the row padding.
    dib_.assign(static_cast<std::size_t>(stride_) * height, 1);
    // The context shows the bottom-up rows from the top.
    dc_.width = width;
    dc_.height = height;
    // The surface starts at the last stored row, the top of the picture, and steps backwards
    // through the rows, so surface row y is picture row y.
    dc_.stride = -stride_;
    dc_.pixels = dib_.data() + static_cast<std::size_t>(height - 1) * stride_;
    hasDc_ = true;
    return S_OK;
  }
  media::MonoPicture WinPicture() const {
    media::MonoPicture p;
    p.width = width_;
    p.height = height_;
    // Reads pixels back from dib_ with index 0 as black. This covers every type, including one
    // that has no packed form.
    p.black.resize(static_cast<std::size_t>(width_) * height_);
    for (std::int32_t y = 0; y < height_; ++y)
      for (std::int32_t x = 0; x < width_; ++x)
        p.black[static_cast<std::size_t>(y) * width_ + x] =
            dib_[static_cast<std::size_t>(height_ - y - 1) * stride_ + x] == 0;
    return p;
  }
  HRESULT ReadPictureFile(const std::string& path, FileKind kind, LogoType type);
  HRESULT WriteToContainer(const std::vector<std::uint8_t>& bytes, const char* tempName, const CString& entry,
                           const CString& container);

  // Starts at 1 for the reference returned by CreateGSMBitmap.
  std::atomic<ULONG> refs_{1};
  CString fileName_;
  CString zipName_;
  // An integer so that IsChanged can return it as it stands: 1 after a pixel edit, 0 after create,
  // load or save.
  std::int32_t changed_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t stride_ = 0;
  LogoType type_ = NoneLogo;
  std::vector<std::uint8_t> dib_;
  bool hasDc_ = false;
  BitmapSurface dc_;
  // Its size always equals PackedSize(type_, width_, height_) when it is not empty.
  // InitializeGSMBitmap2 depends on this.
  std::vector<std::uint8_t> gsm_;
};

// Listed in interface order, so a name's position plus one is its dispid.
const char16_t* const kDispNames[] = {
    u"LoadFromFile",         u"SetPixel",        u"GetDCOfWinBitmap",     u"CreateBitmap",
    u"GetLogoType",          u"GetSizeOfGSMBitmap", u"GetSizeX",          u"GetSizeY",
    u"GetPixel",             u"Draw",            u"GetSizeOfWinBitmap",   u"GetBufferOfWinBitmap",
    u"GetBufferOfGSMBitmap", u"SaveToFile",      u"IsChanged",            u"GetFileName",
    u"InitializeGSMBitmap2", u"InitializeGSMBitmap", u"ChangeBitmapType"};

// Names match regardless of case. An unknown name gets -1 and the call returns DISP_E_UNKNOWNNAME,
// but the other names in the same call are still resolved.
HRESULT CGSMBitmap::GetIDsOfNames(REFIID, const char16_t** names, unsigned count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (unsigned i = 0; i < count; ++i) {
    ids[i] = -1;
    for (DISPID d = 0; d < 19; ++d)
      if (names[i] && CString(names[i]).CompareNoCase(kDispNames[d]) == 0) ids[i] = d + 1;
    if (ids[i] < 0) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT CGSMBitmap::Invoke(DISPID id, REFIID, LCID, std::uint16_t flags, DISPPARAMS* params, VARIANT* result, void*,
                           unsigned* argErr) {
  // Only method calls are accepted; property reads and writes are rejected.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  // Argument counts indexed by dispid. Entry 0 is unused, and -1 marks the pointer-passing methods
  // 3, 10, 12, 13 and 16, which cannot be called this way.
  static const int kArgs[20] = {0, 3, 3, -1, 3, 0, 0, 0, 0, 2, -1, 0, -1, -1, 2, 0, -1, 0, 0, 1};
  if (id < 1 || id > 19 || kArgs[id] < 0) return DISP_E_MEMBERNOTFOUND;
  // A null parameter block counts as zero arguments, which only the argument-free methods accept.
  unsigned n = params ? params->cArgs : 0;
  if (n != static_cast<unsigned>(kArgs[id])) return DISP_E_BADPARAMCOUNT;
  // Arguments arrive last first.
  auto arg = [&](unsigned i) -> const VARIANT& { return params->rgvarg[n - 1 - i]; };
  // Accepts four integer variant types, all widened to 32 bits. On a mismatch, argErr gets the
  // position in rgvarg, not the argument number.
  auto integer = [&](unsigned i, std::int32_t& v) {
    const VARIANT& a = arg(i);
    switch (a.vt) {
      case VT_I4: v = a.lVal; return true;
      case VT_I2: v = a.iVal; return true;
      case VT_UI1: v = a.bVal; return true;
      case VT_UI2: v = a.uiVal; return true;
      default:
        if (argErr) *argErr = n - 1 - i;
        return false;
    }
  };
  // An empty variant gives a null string, which means no container for the zip name and
  // E_INVALIDARG for a file name.
  auto text = [&](unsigned i, const char16_t*& v) {
    const VARIANT& a = arg(i);
    if (a.vt == VT_BSTR) {
      v = a.bstrVal;
      return true;
    }
    if (a.vt == VT_EMPTY) {
      v = nullptr;
      return true;
    }
    if (argErr) *argErr = n - 1 - i;
    return false;
  };
  std::int32_t a = 0, b = 0, c = 0;
  const char16_t *s1 = nullptr, *s2 = nullptr;
  HRESULT hr;
  switch (id) {
    case 1:
      if (!text(0, s1) || !text(1, s2) || !integer(2, a)) return DISP_E_TYPEMISMATCH;
      hr = LoadFromFile(s1, s2, static_cast<LogoType>(a));
      break;
    case 2:
    case 4:
      if (!integer(0, a) || !integer(1, b) || !integer(2, c)) return DISP_E_TYPEMISMATCH;
      hr = id == 2 ? SetPixel(a, b, c) : CreateBitmap(a, b, static_cast<LogoType>(c));
      break;
    case 9:
      if (!integer(0, a) || !integer(1, b)) return DISP_E_TYPEMISMATCH;
      hr = GetPixel(a, b);
      break;
    case 14:
      if (!text(0, s1) || !text(1, s2)) return DISP_E_TYPEMISMATCH;
      hr = SaveToFile(s1, s2);
      break;
    case 19:
      if (!integer(0, a)) return DISP_E_TYPEMISMATCH;
      hr = ChangeBitmapType(static_cast<LogoType>(a));
      break;
    case 5: hr = GetLogoType(); break;
    case 6: hr = GetSizeOfGSMBitmap(); break;
    case 7: hr = GetSizeX(); break;
    case 8: hr = GetSizeY(); break;
    case 11: hr = GetSizeOfWinBitmap(); break;
    case 15: hr = IsChanged(); break;
    case 17: hr = InitializeGSMBitmap2(); break;
    // Only dispid 18 reaches this case; every other id is handled above or rejected at the start.
    default: hr = InitializeGSMBitmap(); break;
  }
  // The method's own HRESULT, success or failure, becomes the I4 result, and Invoke itself returns
  // S_OK. The caller must check the result value.
  if (result) {
    result->vt = VT_I4;
    result->lVal = hr;
  }
  return S_OK;
}

HRESULT CGSMBitmap::CreateBitmap(std::int32_t width, std::int32_t height, LogoType type) {
  // Out of memory is a failure like any other; nothing is thrown to callers.
  try {
    // Discards first, so a failure leaves an empty object and not half of an old one.
    Discard();
    HRESULT hr = MakeWinBitmap(width, height);
    if (FAILED(hr)) return hr;
    type_ = type;
    // 96x65 as PictureImage gives 780 zero bytes, so it starts all white like dib_. A type with no
    // packed size leaves gsm_ empty.
    gsm_.assign(media::PackedSize(type, width, height), 0);
    // A new blank picture counts as unchanged.
    changed_ = 0;
    return S_OK;
  } catch (...) {
    Discard();
    return E_OUTOFMEMORY;
  }
}

HRESULT CGSMBitmap::InitializeGSMBitmap() {
  try {
    std::uint32_t size = media::PackedSize(type_, width_, height_);
    // Cleared before the size checks, so a failure always leaves no packed form.
    gsm_.clear();
    // Fails for a type with no packed size, or when there is no image to pack.
    if (size == 0 || dib_.empty()) return BMP_E_UNSUPPORTED;
    gsm_.assign(size, 0);
    for (std::int32_t y = 0; y < height_; ++y)
      for (std::int32_t x = 0; x < width_; ++x)
        if (WinPixel(x, y) == 0) media::SetPackedPixel(gsm_.data(), type_, width_, x, y, true);
    return S_OK;
  } catch (...) {
    gsm_.clear();
    return E_OUTOFMEMORY;
  }
}

// The opposite of InitializeGSMBitmap: copies the packed bytes, which callers can change through
// GetBufferOfGSMBitmap, into the image. A size mismatch is rejected before any bit is read.
// changed_ is not touched.
HRESULT CGSMBitmap::InitializeGSMBitmap2() {
  if (gsm_.empty() || dib_.empty() || gsm_.size() != media::PackedSize(type_, width_, height_))
    return BMP_E_UNSUPPORTED;
  for (std::int32_t y = 0; y < height_; ++y)
    for (std::int32_t x = 0; x < width_; ++x)
      WinPixel(x, y) = media::GetPackedPixel(gsm_.data(), type_, width_, x, y) ? 0 : 1;
  return S_OK;
}

HRESULT CGSMBitmap::ReadPictureFile(const std::string& path, FileKind kind, LogoType type) {
  std::vector<std::uint8_t> bytes;
  // Unreadable, oversized or non-regular files all give BMP_E_FILE.
  if (!ReadWholeFile(path, bytes)) return BMP_E_FILE;
  media::MonoPicture picture;
  HRESULT hr;
  // The extension chooses the reader. Any Picture kind is then told apart by its leading bytes in
  // ReadPicture.
  switch (kind) {
    case FileKind::Qkl:
      hr = media::ReadQkl(bytes.data(), bytes.size(), picture);
      break;
    case FileKind::Nol:
      hr = media::ReadNol(bytes.data(), bytes.size(), picture);
      break;
    case FileKind::Ngg:
      hr = media::ReadNgg(bytes.data(), bytes.size(), picture);
      break;
    case FileKind::Nlm:
      hr = media::ReadNlm(bytes.data(), bytes.size(), picture);
      break;
    default:
      hr = media::ReadPicture(bytes.data(), bytes.size(), picture);
      break;
  }
  if (FAILED(hr)) return hr;
  hr = MakeWinBitmap(picture.width, picture.height);
  // An image that cannot be made is reported as E_FAIL.
  if (FAILED(hr)) return E_FAIL;
  for (std::int32_t y = 0; y < height_; ++y)
    for (std::int32_t x = 0; x < width_; ++x) WinPixel(x, y) = picture.Get(x, y) ? 0 : 1;
  type_ = type;
  // A picture kept as it is has no phone form.
  if (kind == FileKind::Picture && type == NoneLogo) return S_OK;
  return InitializeGSMBitmap();
}

HRESULT CGSMBitmap::LoadFromFile(const char16_t* fileNameIn, const char16_t* zipNameIn, LogoType type) {
  try {
    // Discards first, so after any failure the object holds no picture.
    Discard();
    if (!fileNameIn) return E_INVALIDARG;
    CString fileName(fileNameIn), zipName(zipNameIn ? zipNameIn : u"");
    bool hasDot;
    FileKind kind = KindOf(fileName, &hasDot);
    // A name without an extension cannot be loaded, although SaveToFile accepts one.
    if (!hasDot) return BMP_E_UNSUPPORTED;
    HRESULT hr;
    if (!zipName.IsEmpty()) {
      CQkZip zip;
      if (!zip.Open(zipName)) return BMP_E_FILE;
      int index = zip.FindFile(fileName);
      // A name that is not in the container is reported as E_INVALIDARG, not as a file error.
      if (index < 0) return E_INVALIDARG;
      TempFolder temp;
      static const char* const kTempNames[] = {"quillontmp.qkl", "quillontmp.nol", "quillontmp.ngg", "quillontmp.nlm",
                                               "quillontmp.bmp"};
      // Extracts to a fixed name for each kind inside a new private directory. The directory and
      // file are removed when temp goes out of scope, after ReadPictureFile has read them.
      std::string tempFile = temp.File(kTempNames[static_cast<int>(kind)]);
      if (!temp.ok() || !zip.ExtractFile(index, tempFile.c_str())) return E_FAIL;
      // The container is closed before the extracted copy is read.
      zip.Close();
      hr = ReadPictureFile(tempFile, kind, type);
    } else {
      hr = ReadPictureFile(fileName.ToUtf8(), kind, type);
    }
    if (FAILED(hr)) {
      Discard();
      return hr;
    }
    // The names are recorded only after a successful load.
    fileName_ = fileName;
    zipName_ = zipName;
    changed_ = 0;
    return S_OK;
  } catch (...) {
    Discard();
    return E_OUTOFMEMORY;
  }
}

// Writes the bytes to a private temporary file, then adds that file to the container under
// `entry`. The temporary directory is removed on every return path.
HRESULT CGSMBitmap::WriteToContainer(const std::vector<std::uint8_t>& bytes, const char* tempName,
                                     const CString& entry, const CString& container) {
  TempFolder temp;
  if (!temp.ok()) return E_FAIL;
  std::string tempFile = temp.File(tempName);
  if (!WriteWholeFile(tempFile, bytes)) return E_FAIL;
  CQkZip zip;
  if (!zip.Open(container) || !zip.AddNewFile(tempFile.c_str(), entry)) return E_FAIL;
  return S_OK;
}

HRESULT CGSMBitmap::SaveToFile(const char16_t* fileNameIn, const char16_t* zipNameIn) {
  try {
    if (!fileNameIn) return E_INVALIDARG;
    CString fileName(fileNameIn), zipName(zipNameIn ? zipNameIn : u"");
    bool hasDot;
    FileKind kind = KindOf(fileName, &hasDot);
    // A name without an extension is saved as a Windows bitmap.
    if (!hasDot) kind = FileKind::Picture;
    std::vector<std::uint8_t> bytes;
    const char* tempName;
    // .nol, .ngg and .nlm can be loaded but not saved.
    if (kind == FileKind::Nol || kind == FileKind::Ngg || kind == FileKind::Nlm) return BMP_E_UNSUPPORTED;
    if (kind == FileKind::Qkl) {
      if (dib_.empty()) return BMP_E_NO_WIN_BITMAP;
      // These types are already in operator layout, so the packed bytes are written as they stand.
      if (type_ == OperatorLogo || type_ == CallerLogo || type_ == PictureImage) {
        bytes = gsm_;
      } else if (type_ == StartupLogo && !gsm_.empty()) {
        media::MonoPicture p;
        p.width = width_;
        p.height = height_;
        p.black.resize(static_cast<std::size_t>(width_) * height_);
        for (std::int32_t y = 0; y < height_; ++y)
          for (std::int32_t x = 0; x < width_; ++x)
            p.black[static_cast<std::size_t>(y) * width_ + x] =
                media::GetPackedPixel(gsm_.data(), StartupLogo, width_, x, y);
        bytes = media::WriteQkl(p);
      } else {
        // With no usable packed form, the .qkl is built from the image.
        bytes = media::WriteQkl(WinPicture());
      }
      tempName = "quillontmp.qkl";
    } else {
      if (width_ == 0 || height_ == 0) return E_FAIL;
      if (dib_.empty()) return BMP_E_NO_WIN_BITMAP;
      if (!hasDc_) return BMP_E_NO_CONTEXT;
      // The rows go out exactly as dib_ holds them: bottom-up, with palette indices 0 and 1.
      bytes = media::WriteWindowsBitmap(width_, height_, stride_, dib_.data());
      tempName = "quillontmp.bmp";
    }
    if (!zipName.IsEmpty()) {
      HRESULT hr = WriteToContainer(bytes, tempName, fileName, zipName);
      if (FAILED(hr)) return hr;
    } else if (!WriteWholeFile(fileName.ToUtf8(), bytes)) {
      return BMP_E_FILE;
    }
    // The names are recorded and changed_ cleared only after the write has succeeded. An exception
    // returns E_OUTOFMEMORY but keeps the picture.
    fileName_ = fileName;
    zipName_ = zipName;
    changed_ = 0;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CGSMBitmap::Draw(BitmapSurface* dc, std::int32_t x, std::int32_t y, std::uint32_t rop, std::int32_t width,
                         std::int32_t height, std::int32_t srcX, std::int32_t srcY) {
  if (dib_.empty()) return BMP_E_NO_WIN_BITMAP;
  if (!hasDc_) return BMP_E_NO_CONTEXT;
  // A negative width or height is an error, while zero draws nothing.
  if (!dc || !dc->pixels || width < 0 || height < 0) return E_FAIL;
  switch (rop) {
    case SRCCOPY:
    case SRCPAINT:
    case SRCAND:
    case SRCINVERT:
    case NOTSRCCOPY:
    case BLACKNESS:
    case WHITENESS:
      break;
    default:
      return E_FAIL;
  }
  for (std::int32_t row = 0; row < height; ++row) {
    std::int64_t sy = std::int64_t(srcY) + row, dy = std::int64_t(y) + row;
    // Rows are clipped against both the source picture and the destination, and rows outside
    // either are skipped without error. With y = -2, rows 0 and 1 are skipped.
    if (sy < 0 || sy >= height_ || dy < 0 || dy >= dc->height) continue;
    // A negative stride steps backwards through the caller's memory, so bottom-up surfaces work
    // too.
    std::uint8_t* dst = dc->pixels + dy * dc->stride;
    for (std::int32_t col = 0; col < width; ++col) {
      std::int64_t sx = std::int64_t(srcX) + col, dx = std::int64_t(x) + col;
      if (sx < 0 || sx >= width_ || dx < 0 || dx >= dc->width) continue;
      // Palette index 1 (white) becomes 0xFF and 0 (black) becomes 0x00, the grey levels the
      // destination holds.
      std::uint8_t s = WinPixel(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy)) ? 0xFF : 0x00;
      std::uint8_t& d = dst[dx];
      // BLACKNESS and WHITENESS ignore the source value, but they still reach only the pixels that
      // pass both clips.
      switch (rop) {
        case SRCCOPY: d = s; break;
        case SRCPAINT: d = d | s; break;
        case SRCAND: d = d & s; break;
        case SRCINVERT: d = d ^ s; break;
        case NOTSRCCOPY: d = static_cast<std::uint8_t>(~s); break;
        case BLACKNESS: d = 0x00; break;
        default: d = 0xFF; break;
      }
    }
  }
  return S_OK;
}
}  // namespace

extern "C" HRESULT CreateGSMBitmap(IGSMBitmap** bitmap) {
  if (!bitmap) return E_POINTER;
  *bitmap = new (std::nothrow) CGSMBitmap();
  return *bitmap ? S_OK : E_OUTOFMEMORY;
}

extern "C" void SetGSMBitmapObjectCounter(void (*created)(), void (*destroyed)()) {
  // An object created before this call reports its destruction but not its creation. Passing null
  // stops notifications.
  g_created = created;
  g_destroyed = destroyed;
}
