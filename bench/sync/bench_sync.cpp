// Full synchronisations over the simulated phone: a phone memory of 250
// contacts and a phone memory of 150 messages, each into a fresh data
// directory. The simulator paces its output at 115200 baud (10 bits a
// byte), as a cable would. Prints the wall time, the bytes that crossed the
// link (from the simulator's byte record) and their wire time at 115200
// baud. The wall time includes starting the command and its connect
// sequence. When gammu is installed, its reading of the same memory on the
// same simulator runs too, and the ratio is printed. Each command's peak
// resident memory is printed beside its time.
//
//   bench_sync [contacts=250] [messages=150] [baud=115200]
//
// baud 0 leaves the simulator unpaced (peak memory of big memories without
// waiting for their wire time).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/simulated_phone.h"
#include "device/codec/pdu.h"
#include "platform/paths.h"

namespace {
long g_peakKiB = 0;  // of the last command Run waited for

int Run(std::vector<std::string> args) {
  std::fflush(stdout);  // the child must not print our buffer again
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "r", stdin);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  g_peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Bytes in both directions on the phone's link, from the record file.
long LinkBytes(const std::string& record) {
  std::ifstream in(record);
  std::string line;
  long bytes = 0;
  while (std::getline(in, line)) {
    if (line.find(" link in \"") == std::string::npos && line.find(" link out \"") == std::string::npos) continue;
    std::string q = line.substr(line.find('"') + 1);
    q.pop_back();
    for (std::size_t i = 0; i < q.size(); ++i) {
      if (q[i] == '\\') {
        i += q[i + 1] == 'x' ? 3 : 1;
      }
      ++bytes;
    }
  }
  return bytes;
}

// The simulator's own demo phone with its memories replaced.
nlohmann::json State(nlohmann::json base, int contacts, int messages) {
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 1; i <= contacts; ++i)
    entries.push_back({{"index", i},
                       {"number", "+4915" + std::to_string(10000000 + i * 37)},
                       {"type", 145},
                       {"name", "Contact " + std::to_string(i)}});
  constexpr int kMePlaces = 9000;
  nlohmann::json sms = nlohmann::json::array(), simSms = nlohmann::json::array();
  for (int i = 1; i <= messages; ++i) {
    _SSMSMessage m;
    m.kind = SMS_KIND_DELIVER;
    m.status = SMS_STATUS_READ;
    m.coding = SMS_CODING_GSM;
    m.serviceCentre = u"+491710760000";
    m.numbers.push_back(CString::FromUtf8("+4917" + std::to_string(2000000 + i)));
    m.text = CString::FromUtf8("Message " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.");
    m.time = CTime(2026, 12, 1 + i % 28, 10, i % 60, 0);
    // A phone memory holds at most 9,999 places: the rest go to the SIM.
    const int place = i <= kMePlaces ? i : i - kMePlaces;
    (i <= kMePlaces ? sms : simSms).push_back({{"index", place}, {"status", 1}, {"pdu", *BuildStoredPdu(m)}});
  }
  base["phonebook"] = {{"ME", {{"capacity", contacts + 50}, {"number_length", 32}, {"text_length", 24},
                               {"entries", entries}}},
                       {"SM", {{"capacity", 10}, {"number_length", 20}, {"text_length", 14},
                               {"entries", nlohmann::json::array()}}}};
  base["sms"] = {{"ME", {{"capacity", std::min(messages, kMePlaces) + 50}, {"messages", sms}}},
                 {"SM", {{"capacity", std::max(messages - kMePlaces, 0) + 10}, {"messages", simSms}}}};
  return base;
}

double Measure(const char* what, quillon::SimulatedPhone& phone, const std::string& home,
               std::vector<std::string> command, bool ours = true) {
  std::string record = phone.Directory() + "/record";
  if (ours) command.insert(command.begin(), {QUILLON_BINARY, "--home", home, "--profile", "1", "--conflict", "phone"});
  long before = LinkBytes(record);
  auto t0 = std::chrono::steady_clock::now();
  int rc = Run(command);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  long bytes = LinkBytes(record) - before;
  std::printf("%-34s exit %d  %7.2f s   %8ld bytes on the link   %6.2f s at 115200 baud   peak %5.1f MB\n", what,
              rc, seconds, bytes, bytes * 10.0 / 115200.0, g_peakKiB / 1024.0);
  return seconds;
}
}  // namespace

int main(int argc, char** argv) {
  const int contacts = argc > 1 ? std::atoi(argv[1]) : 250;
  const int messages = argc > 2 ? std::atoi(argv[2]) : 150;
  const std::string baud = argc > 3 ? argv[3] : "115200";
  std::string home = qpaths::MakePrivateTempDirectory();
  quillon::SimulatedPhone phone;
  phone.UseDirectory(home + "/phone");
  std::string record = home + "/phone/record";
  // A first start writes the demo phone's state; the benchmark's phone is
  // that state with bigger memories.
  if (!phone.Start()) {
    std::fprintf(stderr, "cannot start the simulator\n");
    return 1;
  }
  phone.Stop();
  nlohmann::json base = nlohmann::json::parse(std::ifstream(phone.StatePath()));
  if (!phone.Start({"--record", record, "--baud", baud}, State(base, contacts, messages).dump())) {
    std::fprintf(stderr, "cannot start the simulator\n");
    return 1;
  }
  // The profile's line runs at the speed the simulator paces at.
  if (Run({QUILLON_BINARY, "--home", home, "connect", "--type", "at-serial", "--port", phone.Link(), "--name",
           "Bench", "--speed", "115200"}) != 0) {
    std::fprintf(stderr, "cannot connect the simulated phone\n");
    return 1;
  }
  char label[64];
  std::snprintf(label, sizeof label, "phonebook sync, %d contacts", contacts);
  const double ourPhonebook = Measure(label, phone, home, {"phonebook", "sync", "--memory", "phone"});
  std::snprintf(label, sizeof label, "sms sync, %d messages", messages);
  const double ourSms = Measure(label, phone, home, {"sms", "sync"});
  const char* gammu = "/usr/bin/gammu";
  // QUILLON_BENCH_GAMMU=0 leaves the peer out, for quick runs while profiling.
  const char* withPeer = std::getenv("QUILLON_BENCH_GAMMU");
  if (access(gammu, X_OK) == 0 && !(withPeer && *withPeer == '0')) {
    const std::string rc = home + "/gammurc";
    std::ofstream(rc) << "[gammu]\ndevice = " << phone.Link() << "\nconnection = at115200\n";
    const double theirPhonebook =
        Measure("gammu getallmemory ME", phone, home, {gammu, "-c", rc, "getallmemory", "ME"}, false);
    const double theirSms = Measure("gammu getallsms", phone, home, {gammu, "-c", rc, "getallsms"}, false);
    std::printf("ratio (Quillon / gammu): phonebook %.2f, sms %.2f\n", ourPhonebook / theirPhonebook,
                ourSms / theirSms);
  }
  phone.Stop();
  // QUILLON_BENCH_KEEP=1 keeps the data directory with its link logs, to
  // see where the time of a run went.
  if (const char* keep = std::getenv("QUILLON_BENCH_KEEP"); keep && *keep == '1') {
    std::printf("data directory kept: %s\n", home.c_str());
    return 0;
  }
  std::system(("rm -rf '" + home + "'").c_str());
  return 0;
}
