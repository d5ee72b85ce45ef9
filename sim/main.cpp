// quillon-phonesim: serves one simulated phone until it is stopped.
#include <signal.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sim/faults.h"
#include "sim/nokia_phone.h"
#include "sim/phone.h"
#include "sim/server.h"
#include "sim/state.h"

namespace {

// Points at the server only while Run is in progress, so a signal outside that time does nothing.
phonesim::Server* g_server = nullptr;

// The handler only asks the server to stop; Run then returns in the normal way.
void OnSignal(int) {
  if (g_server) g_server->Stop();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated mobile phone for Quillon: speaks GSM 07.07/07.05 AT commands on a pseudo-terminal,\n"
               "as an infrared device or on the simulated Bluetooth stack, and takes injected events\n"
               "(incoming messages, delivery reports, calls) on a control socket.",
               "quillon-phonesim"};
  std::string protocol = "at";
  std::string statePath;
  phonesim::ServerOptions options;
  std::vector<std::string> faults;
  // The --protocol choices are the two AT variants and each Nokia protocol name, and IsMember
  // checks the value against them.
  std::vector<std::string> protocols = {"at", "at-ericsson"};
  for (const std::string& p : phonesim::NokiaProtocols()) protocols.push_back(p);
  app.add_option("--protocol", protocol,
                 "Protocol the phone speaks; at-ericsson adds an IrMC phonebook and an inbox over OBEX "
                 "(AT*EOBEX on the line, the infrared service OBEX, Bluetooth channels 2 and 3); nokia-* is a "
                 "Nokia phone of that family (FBUS on --link, PhoNet on --irda and --bt)")
      ->check(CLI::IsMember(protocols))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->capture_default_str();
  app.add_option("--state", statePath,
                 "Phone state as JSON: read at start, written back after every change; created from the "
                 "built-in demo phone if missing. Without it the demo phone lives in memory")
      ->type_name("FILE");
  app.add_option("--link", options.linkPath, "Serve on a pseudo-terminal and make PATH a symbolic link to it")
      ->type_name("PATH");
  app.add_option("--irda", options.irdaName, "Appear as the infrared device NAME (service IrDA:IrCOMM)")
      ->type_name("NAME");
  app.add_option("--bt", options.btAddress,
                 "Appear on the simulated Bluetooth stack with ADDRESS (serial port on RFCOMM channel 1)")
      ->type_name("ADDRESS");
  app.add_option("--control", options.controlPath,
                 "Unix socket taking one event command per line (see docs/phonesim.md)")
      ->type_name("PATH");
  app.add_option("--fault", faults,
                 "Misbehave: drop-after=N, delay=MS, ignore=COMMAND, fail-cmgs=N[:CODE] "
                 "(corrupt=N, repeat=N, drop-ack=N, split=MS and stall=N are for framed protocols); repeatable, "
                 "items may be comma-separated")
      ->type_name("SPEC");
  app.add_option("--obex-packet", options.obexPacket,
                 "Largest OBEX packet the phone takes and sends (at-ericsson; 255-65535, default 512)")
      ->check(CLI::Range(255, 65535))
      ->type_name("BYTES");
  app.add_option("--record", options.recordPath, "Write every byte in and out, with direction and time, to FILE")
      ->type_name("FILE");
  app.add_option("--baud", options.baud,
                 "Send no faster than N baud, 10 bits a byte, as a serial line would (0: as fast as possible)")
      ->type_name("N");
  app.add_option("--latency", options.latencyMs, "Hold every answer MS milliseconds after the bytes that asked for it")
      ->type_name("MS");
  CLI11_PARSE(app, argc, argv);

  options.protocol = protocol;
  // All specs fold into one plan, in the order given. The first malformed spec exits with status
  // 2.
  for (const std::string& f : faults) {
    std::string error;
    if (!phonesim::ParseFault(f, options.faults, &error)) {
      std::fprintf(stderr, "quillon-phonesim: --fault %s: %s\n", f.c_str(), error.c_str());
      return 2;
    }
  }
  {
    std::string error;
    // This check runs after every spec is parsed, because a frame fault may come from any --fault.
    if (!phonesim::CheckFaultsForProtocol(options.faults, protocol, &error)) {
      std::fprintf(stderr, "quillon-phonesim: --fault: %s\n", error.c_str());
      return 2;
    }
  }
  // At least one transport must be named.
  if (options.linkPath.empty() && options.irdaName.empty() && options.btAddress.empty()) {
    std::fprintf(stderr, "quillon-phonesim: nothing to serve; give --link, --irda or --bt\n");
    return 2;
  }

  phonesim::PhoneState state;
  const auto nokia = phonesim::NokiaFamilyFor(protocol);
  // The built-in phone of a Nokia family carries that family's identity.
  auto defaultPhone = [&] {
    phonesim::PhoneState s = phonesim::DefaultPhone();
    if (nokia) phonesim::ApplyNokiaIdentity(s, *nokia);
    return s;
  };
  // Without --state, the demo phone lives in memory. A readable file must hold valid JSON. A file
  // that exists but cannot be read is an error, so it is never replaced. A missing file starts
  // from the demo phone.
  if (statePath.empty()) {
    state = defaultPhone();
  } else {
    std::ifstream in(statePath, std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      std::string error;
      auto loaded = phonesim::FromJson(text.str(), &error);
      if (!loaded) {
        std::fprintf(stderr, "quillon-phonesim: %s: %s\n", statePath.c_str(), error.c_str());
        return 2;
      }
      state = std::move(*loaded);
    } else {
      struct stat st;
      if (stat(statePath.c_str(), &st) == 0) {
        std::fprintf(stderr, "quillon-phonesim: cannot read %s\n", statePath.c_str());
        return 2;
      }
      state = defaultPhone();
    }
  }
  phonesim::Phone phone(std::move(state), statePath);
  // Committing at once saves the starting state, so a missing --state file is created here. A
  // failure exits with status 2.
  if (!phone.Commit()) return 2;

  phonesim::Server server(phone, options);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "quillon-phonesim: %s\n", error.c_str());
    // A failed start exits with 1, kept apart from the 2 used for bad options or state.
    return 1;
  }
  // The pointer is set before the handlers are installed, so the first signal already finds the
  // server.
  g_server = &server;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // With SIGPIPE ignored, writing to a peer that has closed returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  if (!options.linkPath.empty())
    std::fprintf(stderr, "quillon-phonesim: serving %s on %s -> %s\n", protocol.c_str(), options.linkPath.c_str(),
                 server.ptyName().c_str());
  // Run blocks until Stop is called, and its result becomes the exit status.
  int rc = server.Run();
  // The pointer is cleared before the server is destroyed, so a late signal cannot reach a dead
  // object.
  g_server = nullptr;
  return rc;
}
