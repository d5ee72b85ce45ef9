// quillon logo … and quillon ringtone …: converting phone graphics and
// ringtones between their file formats, and previewing MIDI ringtones.
#include <unistd.h>

#include <fstream>

#include "app/cli/cli.h"
#include "app/core/phone_client.h"
#include "app/core/phone_media.h"
#include "device/core/records.h"
#include "device/media/IGSMBitmap.h"
#include "device/media/midi_play.h"
#include "device/media/ringtone.h"
#include "platform/file_replace.h"
#include "platform/sync.h"

namespace quillon::cli {
namespace {

// Lower-cased text after the last dot of the final path component, or empty when there is none:
// "out/Logo.BMP" gives "bmp", while "dir.v2/logo" gives "" because its dot comes before the last
// slash.
std::string Extension(const std::string& path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Maps the names --type accepts to bitmap logo types; any other spelling, including a different
// case, gives nullopt.
std::optional<LogoType> ParseLogoType(const std::string& name) {
  if (name == "startup") return StartupLogo;
  if (name == "operator") return OperatorLogo;
  if (name == "caller") return CallerLogo;
  if (name == "picture") return PictureImage;
  return std::nullopt;
}

// Known bitmap load and save statuses get a specific message; any other status falls back to
// StatusText.
std::string BitmapError(HRESULT hr) {
  switch (hr) {
    case BMP_E_UNSUPPORTED: return "unsupported file kind or wrong signature";
    case BMP_E_FILE: return "the file could not be opened";
    case E_FAIL: return "the file is damaged or shorter than it says";
    default: return StatusText(hr);
  }
}

// The type and the output extension are checked before any file is touched, so a usage mistake
// writes nothing. IN is then loaded as that logo type and the same bitmap is saved to OUT. A read
// failure exits as a data-file error, and a write failure exits as a plain failure.
int RunLogoConvert(const GlobalOptions& g, const std::string& in, const std::string& out, const std::string& type) {
  auto logo = ParseLogoType(type);
  if (!logo) {
    Error("--type takes startup, operator, caller or picture");
    return kExitUsage;
  }
  // Extension lower-cases its result, so "LOGO.BMP" passes the checks below.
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

// The input is loaded before the output extension is examined, so an unreadable input is reported
// as a data-file error even when OUT's extension is also wrong. A .qkr output goes through
// CRingtone's own saver, a .ott output through the phone encoder into a byte buffer, and anything
// else is a usage error.
int RunRingtoneConvert(const GlobalOptions& g, const std::string& in, const std::string& out) {
  CRingtone tone;
  if (!tone.LoadFromFile(CString::FromUtf8(in))) {
    Error("cannot read " + in + " as a ringtone (MIDI .mid, ringtone text .rtx/.txt, or .qkr)");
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
    // An overflowed buffer still holds the cut encoding, and it is written with a note rather than
    // treated as a failure.
    if (bits.Overflowed()) Note("the ringtone is longer than a phone takes; it was cut");
    // Replaced whole, never left half written.
    const std::string bytes(reinterpret_cast<const char*>(bits.GetBuffer()), bits.GetLength());
    // The new file gets mode 0644.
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

struct MediaOptions {
  // One instance is bound to both logo get and logo set. mcc, mnc and name are read only by set;
  // group is used by both for caller logos.
  std::string kind = "operator", file, mcc, mnc, name;
  int group = 1;
};

// Runs `op` against the connected phone through the core's typed client;
// `done` reports what it did.
int RunOnPhone(const GlobalOptions& g, const std::function<HRESULT(PhoneClient&)>& op, const std::function<int()>& done,
               bool ringtone = false, Access access = Access::Read) {
  // The access level is passed to the session, and it is Read unless a caller gives another. Any
  // nonzero code from opening or connecting is returned as it stands, and op is never called in
  // that case.
  Session s(g, access);
  if (int rc = s.Open()) return rc;
  int index = -1;
  if (int rc = ConnectForCommand(s, g, index)) return rc;
  PhoneClient phone = s.App().Phone();
  HRESULT hr = op(phone);
  // Cancellation is checked before FAILED, so it gets its own exit code and a message warning that
  // the change may already be on the phone.
  if (hr == APP_E_CANCELLED) {
    Error("cancelled; the phone may have taken the change");
    return kExitCancelled;
  }
  if (FAILED(hr)) {
    // For ringtones, E_INVALIDARG also counts as the phone not offering the feature; other
    // failures print the status text and exit with ExitFor's code.
    Error(NotOffered(hr) || (hr == E_INVALIDARG && ringtone) ? std::string("this phone does not offer that")
                                                              : "the phone did not do it: " + StatusText(hr));
    return ExitFor(hr);
  }
  // done runs only after op succeeded, so it can read whatever op filled in.
  return done();
}

// On failure the reason is printed here, so callers only return an exit code.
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

// A null bitmap means the phone answered but has no such picture: this is printed, no file is
// written, and it counts as success.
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

// The records live in this frame and both lambdas capture them by reference: op fills them through
// the phone client, and done reads them after RunOnPhone's failure checks.
int RunLogoGet(const GlobalOptions& g, const MediaOptions& o) {
  SOperatorLogo logo;
  SCallerGroup group;
  if (o.kind == "operator")
    return RunOnPhone(g, [&](PhoneClient& p) { return p.GetOperatorLogo(logo); }, [&] {
      // The network codes are printed only when a picture came back, and before the save result.
      if (logo.bitmap) std::printf("Network %s %s\n", U8(logo.country).c_str(), U8(logo.network).c_str());
      return SavePicture(logo.bitmap, o.file, "operator logo");
    });
  if (o.kind == "startup")
    return RunOnPhone(g, [&](PhoneClient& p) { return p.GetStartupLogo(logo); },
                      [&] { return SavePicture(logo.bitmap, o.file, "startup logo"); });
  if (o.kind == "caller") {
    // The requested group number travels to the phone inside the record that the reply fills.
    group.group = o.group;
    return RunOnPhone(g, [&](PhoneClient& p) { return p.GetCallerGroup(group); }, [&] {
      // This line is printed even when the phone returned no picture for the group.
      std::printf("Group %d \"%s\", ringtone %u\n", o.group, U8(group.name).c_str(), group.ringtone);
      return SavePicture(group.bitmap, o.file, "caller-group logo");
    });
  }
  Error("logo kinds: operator, startup, caller");
  return kExitUsage;
}

// Each kind validates its arguments and loads the picture before RunOnPhone opens the session, so
// a bad argument or an unreadable file gives a usage exit without connecting.
int RunLogoSet(const GlobalOptions& g, const MediaOptions& o) {
  SOperatorLogo logo;
  if (o.kind == "operator") {
    logo.country = CString::FromUtf8(o.mcc);
    logo.network = CString::FromUtf8(o.mnc);
    // ValidNetworkCodes decides; the message states its rule as 3 digits for --mcc and 2 for
    // --mnc.
    if (!ValidNetworkCodes(logo.country, logo.network)) {
      Error("an operator logo needs --mcc with 3 digits and --mnc with 2");
      return kExitUsage;
    }
    if (!LoadPicture(o.file, OperatorLogo, logo.bitmap)) return kExitUsage;
    return RunOnPhone(g, [&](PhoneClient& p) { return p.SetOperatorLogo(logo); }, [&] {
      std::printf("Operator logo for %s %s set.\n", o.mcc.c_str(), o.mnc.c_str());
      return kExitOk;
    });
  }
  if (o.kind == "startup") {
    if (!LoadPicture(o.file, StartupLogo, logo.bitmap)) return kExitUsage;
    return RunOnPhone(g, [&](PhoneClient& p) { return p.SetStartupLogo(logo); }, [] {
      std::printf("Startup logo set.\n");
      return kExitOk;
    });
  }
  if (o.kind == "caller") {
    // Groups run from 1 to 5 inclusive; this is checked before the picture is read.
    if (o.group < 1 || o.group > 5) {
      Error("--group takes 1 to 5");
      return kExitUsage;
    }
    if (!LoadPicture(o.file, CallerLogo, logo.bitmap)) return kExitUsage;
    // name is built outside the lambda so the pointer passed for it stays valid while op runs; an
    // empty --name passes null, which the option's help describes as keeping the group's current
    // name.
    const CString name = CString::FromUtf8(o.name);
    return RunOnPhone(
        g, [&](PhoneClient& p) { return SetCallerGroupPicture(p, o.group, o.name.empty() ? nullptr : &name, logo.bitmap); },
        [&] {
          std::printf("Caller group %d set.\n", o.group);
          return kExitOk;
        });
  }
  Error("logo kinds: operator, startup, caller");
  return kExitUsage;
}

// An unreadable file here is a usage exit, not a data-file exit as in convert. The true passed
// below lets RunOnPhone report E_INVALIDARG as the phone not offering the feature.
int RunRingtoneUpload(const GlobalOptions& g, const std::string& file) {
  CRingtone tone;
  if (!tone.LoadFromFile(CString::FromUtf8(file))) {
    Error("cannot read " + file + " as a ringtone (MIDI .mid, ringtone text .rtx/.txt, or .qkr)");
    return kExitUsage;
  }
  return RunOnPhone(
      g, [&](PhoneClient& p) { return p.SetRingtone(tone); },
      [&] {
        std::printf("Ringtone \"%s\" sent to the phone.\n", U8(tone.GetName()).c_str());
        return kExitOk;
      },
      true);
}

// Waits for the end of the song on the player's thread.
class EndListener : public MidiPlayListener {
 public:
  // Called when the song ends; setting the event releases the Wait in RunRingtonePlay.
  void OnMidiEnd() override { ended.Set(); }
  Event ended{true};
};

int RunRingtonePlay(const std::string& file, const std::string& wav) {
  if (!wav.empty()) {
    // These variables are set for the whole process before Initialize and stay set afterwards; per
    // the --wav help text, they send the output to the file instead of the sound card.
    setenv("QUILLON_AUDIO_SINK", "wav", 1);
    setenv("QUILLON_AUDIO_WAV", wav.c_str(), 1);
  }
  CMidiPlay player;
  if (!player.Initialize()) {
    Error("the MIDI player cannot start (missing instruments or no audio output)");
    // The player's own messages follow the error as notes, to show why it could not start.
    for (const std::string& m : player.GetMessages()) Note(m);
    return kExitFailed;
  }
  EndListener listener;
  if (!player.LoadSong(&listener, CString::FromUtf8(file))) {
    Error("cannot play " + file + ": not a MIDI file this player accepts");
    return kExitDataFile;
  }
  player.PlaySong();
  // Blocks until OnMidiEnd fires, so Uninitialize only runs after the whole song has played.
  listener.ended.Wait();
  player.Uninitialize();
  if (!wav.empty()) std::printf("%s written\n", wav.c_str());
  return kExitOk;
}

// The bound variables are static because their callbacks run later, during parsing, after this
// lambda has returned. in, out and wav are shared between several subcommands; this works because
// require_subcommand(1) at every level lets only one leaf callback run per parse.
CommandRegistrar reg([](CLI::App& app, GlobalOptions& g, int& code) {
  static std::string in, out, type = "operator", wav;
  auto* logo = app.add_subcommand("logo", "Phone graphics: operator, startup and caller logos, pictures");
  logo->require_subcommand(1);
  auto* lc = logo->add_subcommand("convert", "Convert between .bmp, .qkl, Nokia logo files (.nol .ngg .nlm, read only), "
                                             "JPEG and GIF (read only)");
  lc->add_option("IN", in, "Picture to read")->required();
  lc->add_option("OUT", out, "File to write (.bmp or .qkl)")->required();
  // Without --type, the static's initial value "operator" is used.
  lc->add_option("--type", type, "startup, operator (default), caller or picture");
  lc->callback([&] { code = RunLogoConvert(g, in, out, type); });

  auto* ring = app.add_subcommand("ringtone", "Ringtones: convert and preview");
  ring->require_subcommand(1);
  auto* rc = ring->add_subcommand("convert", "Convert a MIDI, ringtone-text or .qkr ringtone to .qkr, or to the "
                                             "binary Nokia ringtone .ott");
  rc->add_option("IN", in, "Ringtone to read")->required();
  rc->add_option("OUT", out, "File to write (.qkr or .ott)")->required();
  rc->callback([&] { code = RunRingtoneConvert(g, in, out); });
  auto* rp = ring->add_subcommand("play", "Play a MIDI file through the synthesiser");
  rp->add_option("FILE", in, "MIDI file")->required();
  rp->add_option("--wav", wav, "Render into this WAV file instead of the sound card");
  rp->callback([&] { code = RunRingtonePlay(in, wav); });
  // A single MediaOptions instance backs both logo get and logo set.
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
  ls->add_option("--group", media.group, "Caller group 1-5 (caller logos)");
  ls->add_option("--name", media.name, "New name of the caller group (default: keep it)");
  ls->callback([&] { code = RunLogoSet(g, media); });
  // restore takes no options and needs no local checks, so it goes straight to RunOnPhone.
  logo->add_subcommand("restore", "Give the phone its network's own operator logo back")->callback([&] {
    code = RunOnPhone(g, [](PhoneClient& p) { return p.RestoreOperatorLogo(); }, [] {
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
