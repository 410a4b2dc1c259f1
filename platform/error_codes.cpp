/*
 * Maps errno values into the program's result-code numbering and words each code as short English
 * text. ErrnoToCode folds errno values onto a few codes, and LastErrorCode applies it to the
 * current errno for callers that just saw a system call fail. ErrorMessage and KnownErrorCodes
 * cover the same set of codes, so every code can be listed with its text.
 */
#include "platform/error_codes.h"

#include <cerrno>

namespace nuvarin {

int32_t ErrnoToCode(int err) {
  // Only these errno values have their own code; any other, such as ENXIO, becomes kErrGenFailure.
  switch (err) {
    case 0: return kOk;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    // EACCES and EPERM both give kErrAccessDenied, the one code on which OpenReadOnly falls back
    // to a granted device descriptor.
    case EPERM: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case EROFS: return kErrWriteProtect;
    case EIO: return kErrIoDevice;
    case EBUSY: return kErrBusy;
    // EEXIST gives kErrFileExists; kErrAlreadyExists is never produced here.
    case EEXIST: return kErrFileExists;
    case EINVAL: return kErrInvalidParameter;
    case ENOSPC: return kErrDiskFull;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    default: return kErrGenFailure;
  }
}

int32_t LastErrorCode() {
  // A caller reaches this after a failed call, so errno 0 is reported as kErrGenFailure rather
  // than as success.
  int32_t code = ErrnoToCode(errno);
  return code == kOk ? kErrGenFailure : code;
}

std::string ErrorMessage(int32_t code) {
  // Codes that share a number with a system error keep that error's usual wording, and the engine
  // codes have texts of their own.
  switch (code) {
    case kOk: return "The operation completed successfully.";
    case kErrFileNotFound: return "The system cannot find the file specified.";
    case kErrPathNotFound: return "The system cannot find the path specified.";
    case kErrAccessDenied: return "Access is denied.";
    case kErrInvalidHandle: return "The handle is invalid.";
    case kErrNotEnoughMemory: return "Not enough memory resources are available to process this command.";
    case kErrWriteProtect: return "The media is write protected.";
    case kErrWriteFault: return "The system cannot write to the specified device.";
    case kErrReadFault: return "The system cannot read from the specified device.";
    case kErrGenFailure: return "A device attached to the system is not functioning.";
    case kErrNotSupported: return "The request is not supported.";
    case kErrFileExists: return "The file exists.";
    case kErrInvalidParameter: return "The parameter is incorrect.";
    case kErrDiskFull: return "There is not enough space on the disk.";
    case kErrBusy: return "The requested resource is in use.";
    case kErrAlreadyExists: return "Cannot create a file when that file already exists.";
    case kErrFilenameTooLong: return "The filename or extension is too long.";
    case kErrIoDevice: return "The request could not be performed because of an I/O device error.";
    case kErrPermissionRefused: return "Permission to read the device was refused.";
    case kErrNotMftRecord: return "The sector holds no file record.";
    case kErrNoAttribute: return "The file's data attribute or runs were not found.";
    case kErrNoResidentData: return "The file record holds no resident data.";
    case kErrCompressedDataDamaged: return "The file's compressed data is damaged.";
    case kErrEncrypted:
      return "The file is encrypted: its data cannot be read back without its owner's key (--raw-encrypted "
             "copies the encrypted bytes).";
    case kErrUnsupportedCompression: return "The file is compressed in a form that is not supported.";
    case kErrExtentsLost:
      return "Part of the file's cluster map was kept in file records that other files use now: only the start "
             "of the file could be recovered.";
    case kErrDataPastVolumeEnd:
      return "Its data runs past the end of the volume: the file was probably fragmented.";
    case kCancelCode: return "Cancelled by the user.";
    // Unknown codes keep their number in the text: -7 gives "Error -7".
    default: return "Error " + std::to_string(code);
  }
}

const std::vector<int32_t>& KnownErrorCodes() {
  // Built once on the first call and returned by reference; a function-local static makes that
  // initialisation thread-safe. It lists each code that ErrorMessage has its own case for, except
  // kOk, in the header's order, so a new code needs a case there and an entry here.
  static const std::vector<int32_t> kCodes = {
      kErrFileNotFound, kErrPathNotFound, kErrAccessDenied, kErrInvalidHandle, kErrNotEnoughMemory,
      kErrWriteProtect, kErrWriteFault, kErrReadFault, kErrGenFailure, kErrNotSupported,
      kErrFileExists, kErrInvalidParameter, kErrDiskFull, kErrBusy, kErrAlreadyExists,
      kErrFilenameTooLong, kErrIoDevice, kErrPermissionRefused, kErrNotMftRecord, kErrNoAttribute,
      kErrNoResidentData, kErrCompressedDataDamaged, kErrEncrypted, kErrUnsupportedCompression, kErrExtentsLost,
      kErrDataPastVolumeEnd, kCancelCode};
  return kCodes;
}

}  // namespace nuvarin
