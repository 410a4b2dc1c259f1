// What the program says about itself: version, licence, where help lives.
#pragma once

namespace nuvarin::ui {

// Set by the build from the project's version.
#ifndef NUVARIN_VERSION
#define NUVARIN_VERSION "0"
#endif
inline constexpr char kProductName[] = "Nuvarin Data Recovery";
inline constexpr char kVersion[] = NUVARIN_VERSION;
inline constexpr char kLicence[] = "GNU General Public License, version 3 or later";
// Where users report a problem or ask for help.
inline constexpr char kSupportAddress[] = "https://github.com/nuvarin/nuvarin-data-recovery/issues";

}  // namespace nuvarin::ui
