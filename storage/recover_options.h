// Choices of the user that change how an engine writes recovered files.
// Engines that offer any implement IRecoverOptions beside IFileRecoveryParse;
// callers set them with dynamic_cast before recovering.
#pragma once

namespace nuvarin {

struct RecoverOptions {
  // Files encrypted with their owner's key (NTFS EFS) are written as the
  // encrypted bytes stored on disk instead of failing.
  bool rawEncrypted = false;
};

class IRecoverOptions {
 public:
  virtual ~IRecoverOptions() = default;
  virtual void SetRecoverOptions(const RecoverOptions& options) = 0;
};

}  // namespace nuvarin
