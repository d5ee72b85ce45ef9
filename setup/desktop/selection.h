#pragma once
// Which builds a handheld gets: its processor and the class of its
// Bluetooth stack pick one device-module build from Data2.cab and up to
// two support libraries from Data1.cab.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qsetup {

// Processor codes as the handheld reports them.
enum class Processor : std::uint32_t { MIPS = 1, SH = 4, ARM = 5 };
std::optional<Processor> ProcessorFromCode(std::uint32_t code);

// The Bluetooth stack's product version, one byte each.
struct StackVersion {
  std::uint8_t major = 0, minor = 0, build = 0, revision = 0;
  bool operator==(const StackVersion&) const = default;
};

// From the two 32-bit halves of a product version: major is the high word
// of the most significant half (its low byte), minor that half's low byte,
// build and revision likewise from the least significant half.
StackVersion StackVersionFromWords(std::uint32_t mostSignificant, std::uint32_t leastSignificant);

// The product version recorded in a library's version resource (the fixed
// file information block, found by its signature 0xFEEF04BD). A file
// without one reads as 0.0.0.0.
StackVersion ReadProductVersion(std::span<const std::uint8_t> file);

// Stack classes 0-3. `stack` is empty when the handheld has no stack.
int ClassifyStack(const std::optional<StackVersion>& stack, Processor processor);

// One entry to copy and the stretch of the progress bar it fills.
struct CopyStep {
  int container;  // 1 = Data1.cab (support library), 2 = Data2.cab (device module)
  int entry;
  int progressFrom;
  int progressTo;
  bool operator==(const CopyStep&) const = default;
};
// Progress before the copies start.
constexpr int kProgressBeforeCopies = 40;
std::vector<CopyStep> PlanCopies(int stackClass, Processor processor);

}  // namespace qsetup
