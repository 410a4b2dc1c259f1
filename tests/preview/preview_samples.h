// The sample files of tests/fixtures/preview_make_samples.sh, made once per
// build tree and shared by the preview test programs.
#pragma once
#include <filesystem>
#include <string>

namespace nuvarin::test {

// Folder of the samples; empty (with the reason in `error`) when they could
// not be made.
std::filesystem::path PreviewSamples(std::string* error = nullptr);
// A copy of sample `name` in `folder` under `as` (default: the same name).
std::filesystem::path CopySample(const std::string& name, const std::filesystem::path& folder,
                                 const std::string& as = {});

}  // namespace nuvarin::test
