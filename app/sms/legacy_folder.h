#pragma once
// Messages files of one folder written before the current record layout
// (version below 0x20203). Two shapes exist: the 20-byte header with the
// message index of today over records in the old layout, and, from the
// oldest programs, a record file (version, count, records). Both are read
// and rewritten in the current form in one replacement, so a stop during
// the conversion leaves the old file as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "device/codec/sms.h"

namespace quillon {

// True when `path` is a messages file older than the current layout.
bool IsLegacySmsFolderFile(const std::string& path);

// Every part of the old file at `path`, its entry's deleted mark in
// `secondLocation`. False when the file is not an old messages file or is
// damaged.
bool ReadLegacySmsFolderFile(const std::string& path, std::vector<_SSMSMessage>& parts);

// Replaces the old file of (profile, folder) in `dir` by its conversion.
// False (the old file untouched) when it cannot be read or written.
bool UpgradeLegacySmsFolderFile(const std::string& dir, std::uint32_t profile, std::uint32_t folder);

}  // namespace quillon
