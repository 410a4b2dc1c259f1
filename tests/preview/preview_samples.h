// The sample files of tests/fixtures/preview_make_samples.sh, made once per
// build tree and shared by the preview test programs.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nuvarin::test {

// Folder of the samples; empty (with the reason in `error`) when they could
// not be made.
std::filesystem::path PreviewSamples(std::string* error = nullptr);
// A copy of sample `name` in `folder` under `as` (default: the same name).
std::filesystem::path CopySample(const std::string& name, const std::filesystem::path& folder,
                                 const std::string& as = {});

// True while process `pid` runs (a zombie counts as gone). For checks that a
// player or helper was ended, and that a process of the user was not.
bool ProcessAlive(pid_t pid);
// A process of the user's own, started outside the program's child table
// (arguments looked up on PATH, output to /dev/null); killed and reaped when
// it goes out of scope, also when a test stops early.
class OutsideProcess {
 public:
  explicit OutsideProcess(const std::vector<std::string>& arguments);
  ~OutsideProcess();
  OutsideProcess(const OutsideProcess&) = delete;
  OutsideProcess& operator=(const OutsideProcess&) = delete;
  pid_t Pid() const { return pid_; }  // -1 when it could not be started

 private:
  pid_t pid_ = -1;
};

}  // namespace nuvarin::test
