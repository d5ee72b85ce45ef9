/*
 * Turns what is known about the handheld into the builds it gets. It maps a processor code to the
 * Processor enum and a library's bytes to a stack version, classifies the version and processor
 * into classes 0 to 3, and maps class and processor to copy steps with their progress stretches.
 * RunInstallation uses them in that order.
 */
#include "setup/desktop/selection.h"

namespace qsetup {
namespace {
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// Little-endian; the caller keeps at + 3 inside the span.
std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
}  // namespace

std::optional<Processor> ProcessorFromCode(std::uint32_t code) {
  switch (code) {
    case 1: return Processor::MIPS;
    case 4: return Processor::SH;
    case 5: return Processor::ARM;
    default: return std::nullopt;
  }
}

StackVersion StackVersionFromWords(std::uint32_t ms, std::uint32_t ls) {
  return {static_cast<std::uint8_t>(ms >> 16), static_cast<std::uint8_t>(ms), static_cast<std::uint8_t>(ls >> 16),
          static_cast<std::uint8_t>(ls)};
}

StackVersion ReadProductVersion(std::span<const std::uint8_t> file) {
  // Fixed file information: signature, structure version, file version
  // (two words), product version (two words), ... All little-endian and
  // 4-byte aligned inside the resource.
  for (std::size_t at = 0; at + 24 <= file.size(); at += 4) {
    if (ReadU32(file, at) != kFixedFileInfoSignature) continue;
    return StackVersionFromWords(ReadU32(file, at + 16), ReadU32(file, at + 20));
  }
  return {};
}

int ClassifyStack(const std::optional<StackVersion>& stack, Processor processor) {
  if (!stack) return 0;
  const StackVersion& v = *stack;
  if (v.major >= 2 || v.minor >= 4) return processor == Processor::ARM ? 3 : 0;
  if (v.minor == 3) return 2;
  if (v == StackVersion{}) return 2;
  return processor == Processor::MIPS ? 2 : 1;
}

std::vector<CopyStep> PlanCopies(int stackClass, Processor processor) {
  const int arm = processor == Processor::ARM, sh = processor == Processor::SH;
  switch (stackClass) {
    case 0:
      // One Data2 build only: entry 0 for ARM, 1 for SH, 2 for MIPS.
      return {{2, arm ? 0 : sh ? 1 : 2, kProgressBeforeCopies, 100}};
    case 1:
      if (processor == Processor::MIPS) return {};  // no build for this pair
      return {{1, arm ? 0 : 1, kProgressBeforeCopies, 75}, {2, arm ? 3 : 4, 75, 100}};
    case 2:
      return {{1, arm ? 2 : sh ? 3 : 4, kProgressBeforeCopies, 75}, {2, arm ? 5 : sh ? 6 : 7, 75, 100}};
    case 3:
      if (processor != Processor::ARM) return {};
      // ARM alone gets two Data1 libraries, entry 6 and then entry 5, before module entry 8.
      return {{1, 6, kProgressBeforeCopies, 55}, {1, 5, 55, 75}, {2, 8, 75, 100}};
    default:
      return {};
  }
}

}  // namespace qsetup
