#pragma once
// Infrared stand-in. Linux no longer has an IrDA stack, so a phone in range
// is a sub-directory of the rendezvous directory named after the phone,
// holding one listening AF_UNIX stream socket per IrLMP service, named by
// the service ("IrDA:IrCOMM", "Nokia:PhoNet", "OBEX"). The directory is
// $QUILLON_IRDA_DIR, else RuntimeDirectory()/quillon-irda.
//
// Functions return 0 or an errno value; the link layer maps it to its own
// status. All functions are safe to call from any thread.
#include <string>
#include <vector>

#include "platform/export.h"

namespace qirda {

inline constexpr const char* kServiceIrComm = "IrDA:IrCOMM";
inline constexpr const char* kServicePhonet = "Nokia:PhoNet";
inline constexpr const char* kServiceObex = "OBEX";
// Longest device nickname.
inline constexpr std::size_t kMaxNicknameLength = 22;

VELDRIN_API std::string RendezvousDirectory();

// A device nickname we are willing to turn into a path: 1..22 printable
// ASCII characters, no '/', not "." or "..".
VELDRIN_API bool IsValidNickname(const std::string& name);
// A service name: printable ASCII, no '/', not "." or "..".
VELDRIN_API bool IsValidServiceName(const std::string& name);

// 0 when `dir` is a directory of ours that nobody else may write to (so
// nobody else can put a device into it); ENOENT when it does not exist,
// EACCES when another user owns it or may write to it.
VELDRIN_API int CheckRendezvousDirectory(const std::string& dir);

// The devices in range, in name order: sub-directories with a valid name
// that hold at least one socket accepting a connection (each candidate
// socket is connected to once and closed again). A missing rendezvous
// directory means no device (0, empty list); one that others may write to
// is refused (EACCES).
VELDRIN_API int ListDevices(std::vector<std::string>* names);

// A new, unconnected stream socket for ConnectService (close-on-exec).
// 0 and *fd, or errno.
VELDRIN_API int CreateSocket(int* fd);

// Connects `fd` to `service` of `device`. nineWire asks for IrCOMM's
// nine-wire mode; the stand-in carries the byte stream only, so the flag is
// accepted and has no further effect. 0, or errno (ENOENT when the device
// or service is not there, ECONNREFUSED when nothing listens).
VELDRIN_API int ConnectService(int fd, const std::string& device, const std::string& service, bool nineWire);

}  // namespace qirda
