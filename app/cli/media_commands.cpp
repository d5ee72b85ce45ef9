// quillon logo … and quillon ringtone …: converting phone graphics and
// ringtones between their file formats, and previewing MIDI ringtones.
#include <unistd.h>

#include <fstream>

#include "app/cli/cli.h"
#include "app/core/nokia_ringtone_reader.h"
#include "app/core/operators.h"
#include "app/core/phone_client.h"
#include "device/core/records.h"
#include "device/media/IGSMBitmap.h"
#include "device/media/midi_play.h"
#include "device/media/ringtone.h"
#include "platform/file_replace.h"
#include "platform/sync.h"

namespace quillon::cli {
namespace {

std::string Extension(const std::string& path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

std::optional<LogoType> ParseLogoType(const std::string& name) {
  if (name == "startup") return StartupLogo;
  if (name == "operator") return OperatorLogo;
  if (name == "caller") return CallerLogo;
  if (name == "picture") return PictureImage;
  return std::nullopt;
}

std::string BitmapError(HRESULT hr) {
  switch (hr) {
    case BMP_E_UNSUPPORTED: return "unsupported file kind or wrong signature";
    case BMP_E_FILE: return "the file could not be opened";
    case E_FAIL: return "the file is damaged or shorter than it says";
    default: return StatusText(hr);
  }
}

int RunLogoConvert(const GlobalOptions& g, const std::string& in, const std::string& out, const std::string& type) {
  auto logo = ParseLogoType(type);
  if (!logo) {
    Error("--type takes startup, operator, caller or picture");
    return kExitUsage;
  }
  std::string ext = Extension(out);
  if (ext == "nol" || ext == "ngg" || ext == "nlm") {
    Error("Nokia logo files are read, not written: save as .bmp or .qkl");
    return kExitUsage;
  }
  // Only these two are written; any other name would get a file whose
  // contents do not match its extension.
  if (ext != "bmp" && ext != "qkl") {
    Error("cannot write " + out + ": logos are written as .bmp or .qkl");
    return kExitUsage;
  }
  CComPtr<IGSMBitmap> bitmap;
  if (FAILED(CreateGSMBitmap(&bitmap))) {
    Error("cannot create a bitmap");
    return kExitFailed;
  }
  CString src = CString::FromUtf8(in), dst = CString::FromUtf8(out);
  HRESULT hr = bitmap->LoadFromFile(src.c_str(), nullptr, *logo);
  if (FAILED(hr)) {
    Error("cannot read " + in + ": " + BitmapError(hr));
    return kExitDataFile;
  }
  hr = bitmap->SaveToFile(dst.c_str(), nullptr);
  if (FAILED(hr)) {
    Error("cannot write " + out + ": " + BitmapError(hr));
    return kExitFailed;
  }
  if (g.json)
    PrintJson({{"file", out}, {"width", bitmap->GetSizeX()}, {"height", bitmap->GetSizeY()}, {"type", type}});
  else
    std::printf("%s: %d x %d %s logo\n", out.c_str(), bitmap->GetSizeX(), bitmap->GetSizeY(), type.c_str());
  return kExitOk;
}

int RunRingtoneConvert(const GlobalOptions& g, const std::string& in, const std::string& out) {
  CRingtone tone;
  bool read = false;
  if (Extension(in) == "ott") {
    // The phone's own binary form, as this command writes it.
    std::ifstream f(in, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    read = f.is_open() && ReadNokiaRingtone(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), tone);
  } else {
    read = tone.LoadFromFile(CString::FromUtf8(in));
  }
  if (!read) {
    Error("cannot read " + in + " as a ringtone (MIDI .mid, ringtone text .rtx/.txt, Nokia .ott, or .qkr)");
    return kExitDataFile;
  }
  const std::string ext = Extension(out);
  if (ext == "qkr") {
    if (!tone.SaveToFile(CString::FromUtf8(out))) {
      Error("cannot write " + out);
      return kExitFailed;
    }
  } else if (ext == "ott") {
    CFillerBytes bits;
    if (FAILED(PrepareNokiaRingtone(&tone, bits))) {
      Error("the ringtone cannot be encoded for a phone");
      return kExitFailed;
    }
    if (bits.Overflowed()) Note("the ringtone is longer than a phone takes; it was cut");
    // Replaced whole, never left half written.
    const std::string bytes(reinterpret_cast<const char*>(bits.GetBuffer()), bits.GetLength());
    if (!qfile::ReplaceFile(out, bytes, 0644)) {
      Error("cannot write " + out);
      return kExitFailed;
    }
  } else {
    Error("write the ringtone as .qkr or .ott");
    return kExitUsage;
  }
  if (g.json)
    PrintJson({{"file", out}, {"name", U8(tone.GetName())}, {"notes", tone.GetNotes().size()}, {"tempo", tone.GetTempo()}});
  else
    std::printf("%s: \"%s\", %zu notes, tempo %d\n", out.c_str(), U8(tone.GetName()).c_str(),
                tone.GetNotes().size(), tone.GetTempo());
  return kExitOk;
}

// --- logos and ringtones in the phone

// One logo or ringtone operation, owning everything it hands the phone:
// should the wait end early, the connection thread finishes on this copy.
class MediaRequest : public PhoneRequest {
 public:
  enum Op { kGetOperator, kSetOperator, kRestoreOperator, kGetStartup, kSetStartup, kGetGroup, kSetGroup, kRingtone };
  MediaRequest(std::uint32_t code, Op op) : PhoneRequest(code), op_(op) {}
  HRESULT Perform(PhoneContext& c) override {
    if (!c.connection) return APP_E_NOT_CONNECTED;
    auto bytes = [](auto* p) { return reinterpret_cast<std::uint8_t*>(p); };
    switch (op_) {
      case kGetOperator: return c.connection->GetOperatorLogo(bytes(&logo));
      case kSetOperator: return c.connection->SetOperatorLogo(bytes(&logo));
      case kRestoreOperator: return c.connection->RestoreOperatorLogo();
      case kGetStartup: return c.connection->GetStartupLogo(bytes(&logo));
      case kSetStartup: return c.connection->SetStartupLogo(bytes(&logo));
      case kGetGroup: return c.connection->GetCallerGroup(bytes(&group));
      case kSetGroup: return c.connection->SetCallerGroup(bytes(&group));
      case kRingtone: return c.connection->SetRingtone(0, bytes(&ringtone));
    }
    return E_INVALIDARG;
  }
  SOperatorLogo logo;
  SCallerGroup group;
  CRingtone ringtone;

 private:
  Op op_;
};

std::uint32_t CodeOf(MediaRequest::Op op) {
  switch (op) {
    case MediaRequest::kGetOperator: return kReqGetOperatorLogo;
    case MediaRequest::kSetOperator: return kReqSetOperatorLogo;
    case MediaRequest::kRestoreOperator: return kReqRestoreOperatorLogo;
    case MediaRequest::kGetStartup: return kReqGetStartupLogo;
    case MediaRequest::kSetStartup: return kReqSetStartupLogo;
    case MediaRequest::kGetGroup: return kReqGetCallerGroup;
    case MediaRequest::kSetGroup: return kReqSetCallerGroup;
    case MediaRequest::kRingtone: return kReqSetRingtone;
  }
  return 0;
}

struct MediaOptions {
  std::string kind = "operator", file, mcc, mnc, name, op;
  int group = 1;
};

// Runs `fill` on a new request, sends it to the connected phone, and
// hands the finished request to `done`.
int RunOnPhone(const GlobalOptions& g, MediaRequest::Op op, const std::function<bool(MediaRequest&)>& fill,
               const std::function<int(MediaRequest&)>& done, Access access = Access::Read) {
  Session s(g, access);
  if (int rc = s.Open()) return rc;
  int index = -1;
  if (int rc = ConnectForCommand(s, g, index)) return rc;
  auto* r = new MediaRequest(CodeOf(op), op);
  if (!fill(*r)) {
    r->Release();
    return kExitUsage;
  }
  r->AddRef();  // kept here until the answer is read
  HRESULT hr = s.App().Phone().Send(r);
  int rc = kExitOk;
  if (hr == APP_E_CANCELLED) {
    Error("cancelled; the phone may have taken the change");
    rc = kExitCancelled;
  } else if (FAILED(hr)) {
    Error(hr == E_NOTIMPL || hr == MM_E_NOT_SUPPORTED || hr == E_INVALIDARG && op == MediaRequest::kRingtone
              ? std::string("this phone does not offer that")
              : "the phone did not do it: " + StatusText(hr));
    rc = ExitFor(hr);
  } else {
    rc = done(*r);
  }
  r->Release();
  return rc;
}

bool LoadPicture(const std::string& file, LogoType type, CComPtr<IGSMBitmap>& out) {
  if (FAILED(CreateGSMBitmap(&out))) {
    Error("cannot create a bitmap");
    return false;
  }
  HRESULT hr = out->LoadFromFile(CString::FromUtf8(file).c_str(), nullptr, type);
  if (FAILED(hr)) {
    Error("cannot read " + file + ": " + BitmapError(hr));
    return false;
  }
  return true;
}

int SavePicture(IGSMBitmap* bitmap, const std::string& file, const std::string& what) {
  if (!bitmap) {
    std::printf("The phone has no %s.\n", what.c_str());
    return kExitOk;
  }
  HRESULT hr = bitmap->SaveToFile(CString::FromUtf8(file).c_str(), nullptr);
  if (FAILED(hr)) {
    Error("cannot write " + file + ": " + BitmapError(hr));
    return kExitFailed;
  }
  std::printf("%s: %d x %d %s\n", file.c_str(), bitmap->GetSizeX(), bitmap->GetSizeY(), what.c_str());
  return kExitOk;
}

int RunLogoGet(const GlobalOptions& g, const MediaOptions& o) {
  if (o.kind == "operator")
    return RunOnPhone(g, MediaRequest::kGetOperator, [](MediaRequest&) { return true; }, [&](MediaRequest& r) {
      if (r.logo.bitmap)
        std::printf("Network %s %s\n", U8(r.logo.country).c_str(), U8(r.logo.network).c_str());
      return SavePicture(r.logo.bitmap, o.file, "operator logo");
    });
  if (o.kind == "startup")
    return RunOnPhone(g, MediaRequest::kGetStartup, [](MediaRequest&) { return true; },
                      [&](MediaRequest& r) { return SavePicture(r.logo.bitmap, o.file, "startup logo"); });
  if (o.kind == "caller")
    return RunOnPhone(
        g, MediaRequest::kGetGroup,
        [&](MediaRequest& r) {
          r.group.group = o.group;
          return true;
        },
        [&](MediaRequest& r) {
          std::printf("Group %d \"%s\", ringtone %u\n", o.group, U8(r.group.name).c_str(), r.group.ringtone);
          return SavePicture(r.group.bitmap, o.file, "caller-group logo");
        });
  Error("logo kinds: operator, startup, caller");
  return kExitUsage;
}

// --operator NAME: the network codes from the system's operator list; one
// operator must match.
bool ChooseOperator(MediaOptions& o) {
  if (o.op.empty()) return true;
  if (!o.mcc.empty() || !o.mnc.empty()) {
    Error("give either --operator or --mcc and --mnc");
    return false;
  }
  const OperatorTable& table = OperatorTable::System();
  if (table.Empty()) {
    Error("no operator list on this system (mobile-broadband-provider-info): give --mcc and --mnc");
    return false;
  }
  std::vector<OperatorEntry> found = table.Search(o.op);
  if (found.size() != 1) {
    std::string which;
    for (std::size_t i = 0; i < found.size() && i < 8; ++i)
      which += (i ? "; " : "") + found[i].name + " " + found[i].mcc + " " + found[i].mnc;
    if (found.size() > 8) which += "; ...";
    Error(found.empty() ? "no operator matches '" + o.op + "'"
                        : std::to_string(found.size()) + " operators match '" + o.op + "' (" + which +
                              "): name one, or give --mcc and --mnc");
    return false;
  }
  o.mcc = found[0].mcc;
  o.mnc = found[0].mnc;
  return true;
}

int RunLogoSet(const GlobalOptions& g, MediaOptions& o) {
  if (o.kind == "operator") {
    if (!ChooseOperator(o)) return kExitUsage;
    if (o.mcc.size() != 3 || o.mnc.size() != 2 || o.mcc.find_first_not_of("0123456789") != std::string::npos ||
        o.mnc.find_first_not_of("0123456789") != std::string::npos) {
      Error("an operator logo needs --mcc with 3 digits and --mnc with 2");
      return kExitUsage;
    }
    return RunOnPhone(
        g, MediaRequest::kSetOperator,
        [&](MediaRequest& r) {
          r.logo.country = CString::FromUtf8(o.mcc);
          r.logo.network = CString::FromUtf8(o.mnc);
          return LoadPicture(o.file, OperatorLogo, r.logo.bitmap);
        },
        [&](MediaRequest&) {
          std::printf("Operator logo for %s %s set.\n", o.mcc.c_str(), o.mnc.c_str());
          return kExitOk;
        });
  }
  if (o.kind == "startup")
    return RunOnPhone(
        g, MediaRequest::kSetStartup, [&](MediaRequest& r) { return LoadPicture(o.file, StartupLogo, r.logo.bitmap); },
        [](MediaRequest&) {
          std::printf("Startup logo set.\n");
          return kExitOk;
        });
  if (o.kind == "caller") {
    if (o.group < 1 || o.group > 5) {
      Error("--group takes 1 to 5");
      return kExitUsage;
    }
    // The group keeps its name and ringtone unless a new name is given.
    SCallerGroup current;
    int rc = RunOnPhone(
        g, MediaRequest::kGetGroup,
        [&](MediaRequest& r) {
          r.group.group = o.group;
          return true;
        },
        [&](MediaRequest& r) {
          current = r.group;
          return kExitOk;
        });
    if (rc != kExitOk) return rc;
    return RunOnPhone(
        g, MediaRequest::kSetGroup,
        [&](MediaRequest& r) {
          r.group.group = o.group;
          r.group.name = o.name.empty() ? current.name : CString::FromUtf8(o.name);
          r.group.ringtone = current.ringtone;
          return LoadPicture(o.file, CallerLogo, r.group.bitmap);
        },
        [&](MediaRequest&) {
          std::printf("Caller group %d set.\n", o.group);
          return kExitOk;
        });
  }
  Error("logo kinds: operator, startup, caller");
  return kExitUsage;
}

int RunRingtoneUpload(const GlobalOptions& g, const std::string& file) {
  return RunOnPhone(
      g, MediaRequest::kRingtone,
      [&](MediaRequest& r) {
        if (!r.ringtone.LoadFromFile(CString::FromUtf8(file))) {
          Error("cannot read " + file + " as a ringtone (MIDI .mid, ringtone text .rtx/.txt, or .qkr)");
          return false;
        }
        return true;
      },
      [&](MediaRequest& r) {
        std::printf("Ringtone \"%s\" sent to the phone.\n", U8(r.ringtone.GetName()).c_str());
        return kExitOk;
      });
}

// Waits for the end of the song on the player's thread.
class EndListener : public MidiPlayListener {
 public:
  void OnMidiEnd() override { ended.Set(); }
  Event ended{true};
};

int RunRingtonePlay(const std::string& file, const std::string& wav) {
  if (!wav.empty()) {
    setenv("QUILLON_AUDIO_SINK", "wav", 1);
    setenv("QUILLON_AUDIO_WAV", wav.c_str(), 1);
  }
  CMidiPlay player;
  if (!player.Initialize()) {
    Error("the MIDI player cannot start (missing instruments or no audio output)");
    for (const std::string& m : player.GetMessages()) Note(m);
    return kExitFailed;
  }
  EndListener listener;
  if (!player.LoadSong(&listener, CString::FromUtf8(file))) {
    Error("cannot play " + file + ": not a MIDI file this player accepts");
    return kExitDataFile;
  }
  player.PlaySong();
  listener.ended.Wait();
  player.Uninitialize();
  if (!wav.empty()) std::printf("%s written\n", wav.c_str());
  return kExitOk;
}

CommandRegistrar reg([](CLI::App& app, GlobalOptions& g, int& code) {
  static std::string in, out, type = "operator", wav;
  auto* logo = app.add_subcommand("logo", "Phone graphics: operator, startup and caller logos, pictures");
  logo->require_subcommand(1);
  auto* lc = logo->add_subcommand("convert", "Convert between .bmp, .qkl, Nokia logo files (.nol .ngg .nlm, read only), "
                                             "JPEG and GIF (read only)");
  lc->add_option("IN", in, "Picture to read")->required();
  lc->add_option("OUT", out, "File to write (.bmp or .qkl)")->required();
  lc->add_option("--type", type, "startup, operator (default), caller or picture");
  lc->callback([&] { code = RunLogoConvert(g, in, out, type); });

  auto* ring = app.add_subcommand("ringtone", "Ringtones: convert and preview");
  ring->require_subcommand(1);
  auto* rc = ring->add_subcommand("convert", "Convert a MIDI, ringtone-text, Nokia .ott or .qkr ringtone to .qkr, or to the "
                                             "binary Nokia ringtone .ott");
  rc->add_option("IN", in, "Ringtone to read")->required();
  rc->add_option("OUT", out, "File to write (.qkr or .ott)")->required();
  rc->callback([&] { code = RunRingtoneConvert(g, in, out); });
  auto* rp = ring->add_subcommand("play", "Play a MIDI file through the synthesiser");
  rp->add_option("FILE", in, "MIDI file")->required();
  rp->add_option("--wav", wav, "Render into this WAV file instead of the sound card");
  rp->callback([&] { code = RunRingtonePlay(in, wav); });
  static MediaOptions media;
  auto* lg = logo->add_subcommand("get", "Read the operator, startup or a caller-group logo from the phone into a file");
  lg->add_option("KIND", media.kind, "operator, startup or caller")->required();
  lg->add_option("OUT", media.file, "File to write (.bmp or .qkl)")->required();
  lg->add_option("--group", media.group, "Caller group 1-5 (caller logos)");
  lg->callback([&] { code = RunLogoGet(g, media); });
  auto* ls = logo->add_subcommand("set", "Send a picture to the phone as its operator, startup or a caller-group logo");
  ls->add_option("KIND", media.kind, "operator, startup or caller")->required();
  ls->add_option("IN", media.file, "Picture to send (.bmp, .qkl, Nokia logo files, JPEG, GIF)")->required();
  ls->add_option("--mcc", media.mcc, "Country code of the network, 3 digits (operator logos)");
  ls->add_option("--mnc", media.mnc, "Network code, 2 digits (operator logos)");
  ls->add_option("--operator", media.op,
                 "The network by operator name, country or code \"MCC MNC\", from the system's operator list "
                 "(operator logos; instead of --mcc and --mnc)");
  ls->add_option("--group", media.group, "Caller group 1-5 (caller logos)");
  ls->add_option("--name", media.name, "New name of the caller group (default: keep it)");
  ls->callback([&] { code = RunLogoSet(g, media); });
  logo->add_subcommand("restore", "Give the phone its network's own operator logo back")->callback([&] {
    code = RunOnPhone(g, MediaRequest::kRestoreOperator, [](MediaRequest&) { return true; }, [](MediaRequest&) {
      std::printf("Operator logo restored.\n");
      return kExitOk;
    });
  });
  auto* ru = ring->add_subcommand("upload", "Send a ringtone (MIDI, ringtone text or .qkr) to the phone");
  ru->add_option("FILE", in, "Ringtone to send")->required();
  ru->callback([&] { code = RunRingtoneUpload(g, in); });
});

}  // namespace
}  // namespace quillon::cli
