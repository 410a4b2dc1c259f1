// What the first bytes of a finding say about it: whether they agree with
// its extension, and the extension of the kind they start (for files whose
// name is lost).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nuvarin::ext4 {

// 1 when the bytes fit the extension (or cannot be judged), 0 when they do not.
uint32_t ContentAgrees(const std::vector<uint8_t>& firstBytes, std::string_view extension);
// The catalogue's extension for the bytes; empty when no kind matches.
std::string ExtensionOfContent(const std::vector<uint8_t>& firstBytes);

}  // namespace nuvarin::ext4
