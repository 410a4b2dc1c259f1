// Inline data: a small file (or folder) kept inside its inode, in the 60
// bytes of i_block and, beyond them, in the value of the "system.data"
// extended attribute in the inode's extra space.
#pragma once
#include <cstdint>
#include <vector>

#include "ext4/inode.h"
#include "storage/byte_reader.h"

namespace nuvarin::ext4 {

// The file's bytes (at most its size). False when the inode holds no inline
// data or the attribute area does not read.
bool ReadInlineData(ByteReader rawInode, const Inode& inode, std::vector<uint8_t>& out);

}  // namespace nuvarin::ext4
