// Codec timings, ours beside libGammu's when it is installed.
//
// Every operation runs in rounds; each round times a batch of ours and a
// batch of the peer's, in alternating order, so that a busy neighbour on a
// shared machine slows both alike. Reported: the median time per call of
// each, and the peer's time divided by ours (above 1: ours is faster).
//
//   bench_codec [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/codec/gsm.h"
#include "device/codec/outgoing.h"
#include "device/codec/pdu.h"
#include "device/codec/sms.h"
#include "device/media/IGSMBitmap.h"
#include "device/media/ringtone.h"
#include "device/media/smart_message.h"
#include "platform/paths.h"

#if QUILLON_BENCH_GAMMU
#include <gammu.h>
// Exported by libGammu without a public declaration.
extern "C" {
void EncodeDefault(unsigned char* dest, const unsigned char* src, size_t* len, gboolean UseExtensions,
                   unsigned char* ExtraAlphabet);
int GSM_PackSevenBitsToEight(size_t offset, const unsigned char* input, unsigned char* output, size_t length);
unsigned char GSM_EncodeNokiaRTTLRingtone(GSM_Ringtone* ringtone, unsigned char* package, size_t* maxlength);
void PHONE_EncodeBitmap(int type, char* buffer, GSM_Bitmap* bitmap);  // type 2: 72 x 14 operator logo
}
#endif

namespace {

using Clock = std::chrono::steady_clock;
// Each timed lambda adds its result into this volatile sink, so the compiler cannot drop a call
// whose output would otherwise go unused.
volatile std::size_t g_sink = 0;

// The vector is taken by copy, so sorting leaves the caller's samples in order. For an even count
// it returns the upper of the two middle values (four samples give index 2), and it returns 0 for
// no samples.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Returns the mean nanoseconds per call over n calls. f is taken by reference, so a lambda's
// captured state carries over from one batch to the next.
template <typename F>
double TimeBatch(F& f, int n) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) f();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
}

// Calls per batch so that one batch of ours takes about a millisecond.
template <typename F>
int BatchSize(F& f) {
  // Doubles n from 1 until one batch takes over 1 ms, or n reaches 1 << 24. For example, at 300 ns
  // a call, 2048 calls take about 0.61 ms and 4096 take about 1.23 ms, so 4096 is returned.
  int n = 1;
  while (n < (1 << 24)) {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) f();
    if (Clock::now() - start > std::chrono::microseconds(1000)) break;
    n *= 2;
  }
  return n;
}

// One line of the final table. peer stays 0 when there is no peer to time.
struct Row {
  std::string name;
  double ours = 0, peer = 0;
};
std::vector<Row> g_rows;
// Odd, so the median is a single middle sample. argv[1] can replace it, but never below 3.
int g_rounds = 31;

template <typename Ours, typename Peer>
void Measure(const char* name, Ours ours, Peer peer, bool havePeer) {
  // Both sides get the same warm-up, so first-call costs stay out of the samples.
  for (int i = 0; i < 1000; ++i) ours();  // warm caches and lazy tables
  if (havePeer)
    for (int i = 0; i < 1000; ++i) peer();
  // The batch size comes from ours alone and the peer runs the same count. A slower peer's batch
  // therefore lasts longer than a millisecond.
  const int n = BatchSize(ours);
  std::vector<double> a, b;
  // Even rounds time ours first and odd rounds time the peer first, so neither side always runs
  // first in a round.
  for (int r = 0; r < g_rounds; ++r) {
    if (r % 2 == 0) {
      a.push_back(TimeBatch(ours, n));
      if (havePeer) b.push_back(TimeBatch(peer, n));
    } else {
      if (havePeer) b.push_back(TimeBatch(peer, n));
      a.push_back(TimeBatch(ours, n));
    }
  }
  // Without a peer, b stays empty and 0 is stored; main then prints dashes instead of a ratio.
  g_rows.push_back({name, Median(a), havePeer ? Median(b) : 0});
  std::fprintf(stderr, "  %s done\n", name);
}

// Exits with status 2 on malformed hex, so a bad fixture stops the run before any timing.
std::vector<std::uint8_t> Bytes(const std::string& hex) {
  auto b = HexToBytes(hex);
  if (!b) {
    std::fprintf(stderr, "bad hex %s\n", hex.c_str());
    std::exit(2);
  }
  return std::vector<std::uint8_t>(b->begin(), b->end());
}

// Builds the decode fixtures with our own stored-PDU encoder, with every field fixed, so each run
// decodes identical bytes. Passing parts 2 with partNumber 1 is what the third fixture uses to get
// its concatenation header.
std::string Deliver(const char16_t* text, std::uint8_t coding, std::uint16_t parts) {
  _SSMSMessage m;
  m.kind = SMS_KIND_DELIVER;
  m.status = SMS_STATUS_UNREAD;
  m.coding = coding;
  m.text = text;
  m.serviceCentre = u"+447700900001";
  m.numbers.push_back(u"+447700900123");
  m.time = CTime(2025, 3, 14, 15, 9, 26);
  m.reference = 0x42;
  m.partCount = parts;
  m.partNumber = 1;
  return *BuildStoredPdu(m);
}

#if QUILLON_BENCH_GAMMU
}  // namespace
namespace {
// Gammu's text form: UCS-2 big-endian, two zero octets at the end.
std::vector<unsigned char> GammuText(const CString& s) {
  // Each UTF-16 unit becomes its high byte then its low byte: 'A' (0x0041) gives 0x00, 0x41. A
  // text of L units yields 2L + 2 bytes.
  std::vector<unsigned char> out;
  for (char16_t c : s.str()) {
    out.push_back(static_cast<unsigned char>(c >> 8));
    out.push_back(static_cast<unsigned char>(c & 0xFF));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}
#endif

// The euro sign, braces and brackets lie outside the GSM basic table and need escape sequences in
// 7-bit coding. These escapes are why the text comparison below stops at the end of our text.
const char16_t kLatin[] =
    u"Meet at the station at 7, platform 2. Tickets are 12,50 \u20AC each {cash only}. "
    u"Bring the [blue] bag & call if late!";
// Cyrillic letters have no GSM 7-bit form, so this text is used for the UCS-2 case.
const char16_t kCyrillic[] =
    u"\u041F\u0440\u0438\u0432\u0435\u0442! \u0412\u0441\u0442\u0440\u0435\u0447\u0430\u0435\u043C\u0441\u044F "
    u"\u0432 7 \u0443 \u0432\u043E\u043A\u0437\u0430\u043B\u0430, \u043F\u043B\u0430\u0442\u0444\u043E\u0440\u043C"
    u"\u0430 2.";
// An RTTTL tune: a name, defaults for duration, octave and tempo, then the notes, which are comma
// separated.
const char kRtttl[] =
    "Entertainer:d=8,o=5,b=140:d,d#,e,c6,4e,c6,4e,2c.6,c6,d6,d#6,e6,c6,d6,4e6,b,4d6,2c6,p,d,d#,e,c6,4e,c6,4e,"
    "2c.6,p,a,g,f#,a,c6,4e6,d6,c6,a,2d6";

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for a non-numeric argument, which the max turns into 3.
  if (argc > 1) g_rounds = std::max(3, std::atoi(argv[1]));
#if QUILLON_BENCH_GAMMU
  const bool havePeer = true;
  // Debug context that every libGammu frame encode and decode call below requires.
  GSM_Debug_Info* di = GSM_GetGlobalDebug();
#else
  const bool havePeer = false;
#endif

  // ---------------------------------------------------------------- PDUs
  struct Pdu {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // Three fixtures come from our own encoder; the status report is given as raw hex.
  const Pdu pdus[] = {
      {"decode SMS-DELIVER, 7-bit, 98 characters", Bytes(Deliver(kLatin, SMS_CODING_GSM, 1))},
      {"decode SMS-DELIVER, UCS-2, 47 characters", Bytes(Deliver(kCyrillic, SMS_CODING_UCS2, 1))},
      {"decode SMS-DELIVER, 7-bit, concatenation header", Bytes(Deliver(kLatin, SMS_CODING_GSM, 2))},
      {"decode SMS-STATUS-REPORT",
       Bytes("0791447700090010" "06" "42" "0C91447700091032" "52214281000040" "52214281003040" "00")},
  };
  // m is declared once per fixture and reused across calls, and Clear empties it, so every decode
  // starts from a blank record.
  for (const Pdu& p : pdus) {
    _SSMSMessage m;
    auto ours = [&] {
      m.Clear();
      DecodeSmsPdu(p.bytes.data(), p.bytes.size(), m);
      g_sink = g_sink + static_cast<std::size_t>(m.text.GetLength());
    };
#if QUILLON_BENCH_GAMMU
    GSM_SMSMessage sms;
    auto peer = [&] {
      size_t pos = 0;
      GSM_DecodePDUFrame(di, &sms, p.bytes.data(), p.bytes.size(), &pos, TRUE);
      g_sink = g_sink + static_cast<std::size_t>(sms.Length);
    };
    // Both must read the same message for the comparison to mean anything.
    ours();
    peer();
    // A status report carries no text, so only the other three fixtures compare texts.
    if (m.kind != SMS_KIND_STATUS_REPORT) {
      // Compared in the peer's UCS-2 form, as far as ours goes: the peer
      // reads on past the end of a text that holds escapes.
      const std::vector<unsigned char> ourText = GammuText(m.text);
      // The two terminator bytes are left out: 98 characters give 198 bytes, of which 196 are
      // compared.
      if (std::memcmp(ourText.data(), sms.Text, ourText.size() - 2) != 0)
        std::fprintf(stderr, "warning: %s: texts differ\n", p.name);
    }
#else
    auto peer = [] {};
#endif
    Measure(p.name, ours, peer, havePeer);
  }

  // ---------------------------------------------------------- 7-bit pack
  {
    // The sentence is 45 characters long, so four copies (180) pass 160 and are cut back to
    // exactly 160.
    std::u16string text;
    while (text.size() < 160) text += u"The quick brown fox jumps over the lazy dog. ";
    text.resize(160);
    // 160 septets pack into 160 × 7 / 8 = 140 octets, which is why 140 bytes are compared below.
    unsigned char out[160];
    auto ours = [&] {
      g_sink = g_sink + EightToSeven(text.data(), out, 160, 0, true);
    };
#if QUILLON_BENCH_GAMMU
    const std::vector<unsigned char> src = GammuText(CString(text));
    unsigned char gsm[400], packed[200];
    auto peer = [&] {
      // len is passed by pointer, so it is set to 160 again before every call and then serves as
      // the packing length.
      size_t len = 160;
      EncodeDefault(gsm, src.data(), &len, TRUE, nullptr);
      g_sink = g_sink + static_cast<std::size_t>(GSM_PackSevenBitsToEight(0, gsm, packed, len));
    };
    ours();
    peer();
    if (std::memcmp(out, packed, 140) != 0) std::fprintf(stderr, "warning: 7-bit packing differs\n");
#else
    auto peer = [] {};
#endif
    Measure("7-bit pack, 160 characters", ours, peer, havePeer);
  }

  // ------------------------------------------------------ SUBMIT encode
  {
    // The text is converted once, outside the timer. Everything from transfer units to the
    // finished PDU hex, including filling SubmitPart, is timed.
    const CString text(kLatin);
    auto ours = [&] {
      TransferUnits t = BuildTextTransferUnits(text, SMS_CODING_GSM, 0);
      SubmitPart part;
      part.serviceCentre = u"+447700900001";
      part.recipient = u"+447700900123";
      part.dcs = 0;
      part.validity = 0xA7;
      part.userData = t.block.data();
      part.userDataSize = t.block.size();
      auto pdu = BuildSubmitPdu(part);
      g_sink = g_sink + pdu->hex.size();
    };
#if QUILLON_BENCH_GAMMU
    // The peer is handed a message record filled beforehand; only the frame
    // encoding (text conversion, packing, addresses) is timed.
    GSM_SMSMessage sms;
    GSM_SetDefaultSMSData(&sms);
    sms.PDU = SMS_Submit;
    sms.Coding = SMS_Coding_Default_No_Compression;
    sms.Class = -1;
    sms.UDH.Type = UDH_NoUDH;
    // 13 is the character count of each number: a plus sign and twelve digits.
    EncodeUnicode(sms.Number, "+447700900123", 13);
    EncodeUnicode(sms.SMSC.Number, "+447700900001", 13);
    sms.SMSC.Validity.Format = SMS_Validity_RelativeFormat;
    sms.SMSC.Validity.Relative = SMS_VALID_1_Week;
    const std::vector<unsigned char> src = GammuText(text);
    // The copy includes the two terminator bytes GammuText appends.
    std::memcpy(sms.Text, src.data(), src.size());
    unsigned char frame[400];
    auto peer = [&] {
      int length = 0;
      GSM_EncodeSMSFrame(di, &sms, frame, PHONE_SMSSubmit, &length, TRUE);
      g_sink = g_sink + static_cast<std::size_t>(length);
    };
#else
    auto peer = [] {};
#endif
    Measure("SMS-SUBMIT encode, 98 characters", ours, peer, havePeer);
  }

  // -------------------------------------------------- RTTTL -> ringtone
  {
    // The ringtone is parsed once, untimed. If parsing fails, the whole run ends with status 2
    // before any ringtone timing.
    CRingtone tone;
    std::vector<std::uint8_t> bytes;
    if (!tone.ReadFromRTTL(CString::FromUtf8(kRtttl))) {
      std::fprintf(stderr, "RTTTL text not read\n");
      return 2;
    }
    auto ours = [&] {
      // A fresh byte buffer each call, so its length reflects one encoded ringtone only.
      CFillerBytes bits;
      PrepareNokiaRingtone(&tone, bits);
      g_sink = g_sink + bits.GetLength();
    };
#if QUILLON_BENCH_GAMMU
    // The peer reads RTTTL only from a file: read once, encode in the loop,
    // as ours encodes the ringtone read once above.
    static GSM_Ringtone ring;  // large: 60 KB
    // In the private temporary directory, never a fixed place.
    const std::string dir = qpaths::MakePrivateTempDirectory();
    if (dir.empty()) return 2;
    const std::string file = dir + "/tune.txt";
    const char* path = file.c_str();
    // O_EXCL makes open fail if the file already exists. Mode 0600 limits it to the owner.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || write(fd, kRtttl, std::strlen(kRtttl)) < 0) return 2;
    close(fd);
    ring.Format = RING_NOTETONE;
    const GSM_Error e = GSM_ReadRingtoneFile(const_cast<char*>(path), &ring);
    // The file and directory are removed right after the read, whether or not it succeeded, and
    // before any timing.
    unlink(path);
    rmdir(dir.c_str());
    if (e != ERR_NONE) {
      std::fprintf(stderr, "libGammu did not read the RTTTL text (%d)\n", e);
      return 2;
    }
    unsigned char package[1024];
    auto peer = [&] {
      // Reset to the full buffer size on each call, as the encoder receives the length by pointer.
      size_t len = sizeof package;
      GSM_EncodeNokiaRTTLRingtone(&ring, package, &len);
      g_sink = g_sink + len;
    };
#else
    auto peer = [] {};
#endif
    Measure("Smart Messaging ringtone from RTTTL, 41 notes", ours, peer, havePeer);
  }

  // ------------------------------------------------- 72 x 14 logo
  {
    IGSMBitmap* bmp = nullptr;
    CreateGSMBitmap(&bmp);
    bmp->CreateBitmap(72, 14, OperatorLogo);
    // A pixel is set where (7x + 3y) mod 5 is 0 or 1: (0,0) is set, while (1,0) gives 2 and (0,1)
    // gives 3, so neither is. The peer's logo below is drawn with the same rule so the packed bits
    // can match.
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 72; ++x)
        if ((x * 7 + y * 3) % 5 < 2) bmp->SetPixel(x, y, 1);
    std::vector<std::uint8_t> payload;
    const CString mcc(u"262"), mnc(u"01");
    auto ours = [&] {
      // Converting the picture to the packed layout is inside the timed call, as the peer's encode
      // does the same work.
      bmp->InitializeGSMBitmap();  // picture -> packed phone layout
      media::BuildOperatorLogoPayload(mcc, mnc, bmp, payload);
      g_sink = g_sink + payload.size();
    };
#if QUILLON_BENCH_GAMMU
    static GSM_Bitmap logo;
    GSM_ClearBitmap(&logo);
    logo.Type = GSM_OperatorLogo;
    logo.BitmapWidth = 72;
    logo.BitmapHeight = 14;
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 72; ++x)
        if ((x * 7 + y * 3) % 5 < 2) GSM_SetPointBitmap(&logo, x, y);
    char packed[200];
    auto peer = [&] {
      PHONE_EncodeBitmap(2, packed, &logo);
      g_sink = g_sink + static_cast<unsigned char>(packed[0]);
    };
    ours();
    peer();
    // 72 × 14 = 1008 pixels pack into 126 bytes. Our payload must be 7 bytes followed by those
    // 126, which are compared with the peer's buffer.
    if (payload.size() != 7 + 126 || std::memcmp(payload.data() + 7, packed, 126) != 0)
      std::fprintf(stderr, "warning: packed logos differ\n");
#else
    auto peer = [] {};
#endif
    Measure("72 x 14 operator logo, packed", ours, peer, havePeer);
    // Released only after Measure, since the timed lambda uses bmp until then.
    bmp->Release();
  }

  std::printf("\nmedians of %d interleaved rounds, ns per call\n\n", g_rounds);
  std::printf("| operation | Quillon | libGammu | libGammu / Quillon |\n|---|---|---|---|\n");
  bool all = true;
  for (const Row& r : g_rows) {
    if (havePeer) {
      // For example, ours at 200 ns and the peer at 700 ns give 3.5×, which meets the 3× mark. One
      // row below 3 clears all.
      const double ratio = r.peer / r.ours;
      all = all && ratio >= 3.0;
      std::printf("| %s | %.0f | %.0f | %.1f\u00D7%s |\n", r.name.c_str(), r.ours, r.peer, ratio,
                  ratio >= 3.0 ? "" : " (below 3\u00D7)");
    } else {
      std::printf("| %s | %.0f | - | - |\n", r.name.c_str(), r.ours);
    }
  }
  // The verdict is printed only; the exit status is 0 either way.
  if (havePeer) std::printf("\n%s\n", all ? "every operation at least 3x faster than libGammu" : "BELOW TARGET");
  return 0;
}
