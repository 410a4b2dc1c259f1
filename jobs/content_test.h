// Whether the program can test a file's first bytes against its extension:
// the content check of a finding means something only for those types.
#pragma once
#include <string_view>

namespace nuvarin {

// True when the signature catalogue has a header test for `extension`
// (without the dot, any letter case).
bool HasContentTest(std::string_view extension);

}  // namespace nuvarin
