#!/usr/bin/env python3
"""Cuts and packs seed inputs for the fuzz targets (used by make_seeds.sh).

volume IMAGE OPTIONS [--wipe-boot]  option byte + the image without its zero tail
fat32-shrink IMAGE                  a 2 MiB FAT32 volume cut from a larger one
ntfs-mft IMAGE                      a compact MFT of an mkntfs/ntfs-3g volume
ntfs-area IMAGE MFT                 option byte + boot sector + zeros + that MFT
pack-log LOG                        a scan log with its companions, packed
  --wipe-exfat-backup (with volume)  also wipes an exFAT volume's backup boot sector
exfat-regions IMAGE                 option byte + an exFAT volume's two boot regions
exfat-directories IMAGE             piece byte + the directory clusters of an exFAT volume
lznt1-unit IMAGE RECORD             option byte + the stored clusters of the first
                                    compressed unit of a file of an NTFS volume

The FAT32 cut keeps the boot sector (its FAT size and sector count made
smaller), the first sectors of the FAT and the first clusters: everything a
freshly written small tree uses. (Tools refuse to write FAT32 volumes with
fewer than 65,525 clusters, whose FAT alone would be larger than a seed.)

The compact MFT keeps records 0-15 and moves the volume's user records
(64 on) down to 16 on, with their record numbers and parent references
renumbered; the data of each non-resident file is moved right behind the
records and its run list rewritten as one run. The $MFT's own run then
covers exactly the records kept. The layout matches the fuzz target's: 512-byte
clusters, the MFT at cluster 32.
"""
import struct
import sys

SECTOR = 512
RECORD = 1024
MFT_LCN = 32
USER_FIRST = 64


def out(data):
    sys.stdout.buffer.write(data)


def trim(data, unit=SECTOR):
    end = len(data)
    while end >= unit and not any(data[end - unit:end]):
        end -= unit
    return data[:end]


def attributes(rec):
    """(offset, type, length) of each attribute of a record."""
    at = struct.unpack_from('<H', rec, 0x14)[0]
    used = struct.unpack_from('<I', rec, 0x18)[0]
    while at + 8 <= min(used, len(rec)):
        kind, length = struct.unpack_from('<II', rec, at)
        if kind == 0xFFFFFFFF or length < 16 or at + length > len(rec):
            break
        yield at, kind, length
        at += length


def decode_runs(rec, at, length):
    mp = at + struct.unpack_from('<H', rec, at + 0x20)[0]
    runs, lcn = [], 0
    while mp < at + length and rec[mp]:
        head = rec[mp]
        nl, no = head & 15, head >> 4
        count = int.from_bytes(rec[mp + 1:mp + 1 + nl], 'little')
        delta = int.from_bytes(rec[mp + 1 + nl:mp + 1 + nl + no], 'little', signed=True)
        lcn += delta
        runs.append((lcn if no else None, count))
        mp += 1 + nl + no
    return runs


def write_single_run(rec, at, length, lcn, count):
    mp = at + struct.unpack_from('<H', rec, at + 0x20)[0]
    pair = bytes([0x22]) + count.to_bytes(2, 'little') + lcn.to_bytes(2, 'little', signed=True) + b'\0'
    if mp + len(pair) > at + length:
        return False
    check_not_fixup(mp, len(pair))
    rec[mp:at + length] = pair + bytes(at + length - mp - len(pair))
    return True


def check_not_fixup(offset, size):
    for end in range(SECTOR - 2, RECORD, SECTOR):
        if offset < end + 2 and end < offset + size:
            raise SystemExit('a patched field lies on a sector end; pick other sample files')


def ntfs_mft(path):
    image = open(path, 'rb').read()
    mft = struct.unpack_from('<Q', image, 0x30)[0] * image[0x0D] * SECTOR
    assert mft == MFT_LCN * SECTOR, 'make the volume with 512-byte clusters'
    def record(n):
        return bytearray(image[mft + n * RECORD:mft + (n + 1) * RECORD])
    users = []
    n = USER_FIRST
    while record(n)[:4] == b'FILE' and any(kind != 0xFFFFFFFF for _, kind, _ in attributes(record(n))):
        users.append(n)
        n += 1
    renumber = {old: 16 + i for i, old in enumerate(users)}
    kept = [record(i) for i in range(16)] + [record(n) for n in users]
    data_lcn = MFT_LCN + len(kept) * (RECORD // SECTOR)
    data = bytearray()
    for number, rec in enumerate(kept):
        if number < 16:
            continue
        check_not_fixup(0x2C, 4)
        struct.pack_into('<I', rec, 0x2C, number)
        for at, kind, length in attributes(rec):
            nonresident = rec[at + 8]
            if kind == 0x30 and not nonresident:
                value = at + struct.unpack_from('<H', rec, at + 0x14)[0]
                parent = struct.unpack_from('<I', rec, value)[0]
                if parent in renumber:
                    check_not_fixup(value, 4)
                    struct.pack_into('<I', rec, value, renumber[parent])
            if kind == 0x80 and nonresident and rec[at + 9] == 0:
                runs = decode_runs(rec, at, length)
                if any(lcn is None for lcn, _ in runs):
                    continue
                bytes_ = b''.join(image[lcn * SECTOR:(lcn + count) * SECTOR] for lcn, count in runs)
                clusters = len(bytes_) // SECTOR
                if write_single_run(rec, at, length, data_lcn + len(data) // SECTOR, clusters):
                    data += bytes_
    # The $MFT's data runs: exactly the records kept.
    zero = kept[0]
    for at, kind, length in attributes(zero):
        if kind == 0x80 and zero[at + 8]:
            mp = at + struct.unpack_from('<H', zero, at + 0x20)[0]
            pair = bytes([0x12]) + (len(kept) * 2).to_bytes(2, 'little') + bytes([MFT_LCN, 0])
            check_not_fixup(mp, len(pair))
            zero[mp:at + length] = pair + bytes(at + length - mp - len(pair))
            break
    out(b''.join(kept) + bytes(data))


def lznt1_unit(path, number):
    """The clusters a compressed file's first compression unit keeps on disk."""
    image = open(path, 'rb').read()
    bps = struct.unpack_from('<H', image, 0x0B)[0]
    cluster = bps * image[0x0D]
    mft = struct.unpack_from('<Q', image, 0x30)[0] * cluster
    rec = bytearray(image[mft + number * RECORD:mft + (number + 1) * RECORD])
    usa = struct.unpack_from('<H', rec, 4)[0]
    for i in range(RECORD // bps):
        end = (i + 1) * bps - 2
        rec[end:end + 2] = rec[usa + 2 + 2 * i:usa + 4 + 2 * i]
    for at, kind, length in attributes(rec):
        if kind != 0x80 or rec[at + 9] or not rec[at + 8]:
            continue
        unit = 1 << rec[at + 0x22]
        stored, vcn = b'', 0
        for lcn, count in decode_runs(rec, at, length):
            take = min(count, unit - vcn)
            if lcn is None:
                break
            stored += image[lcn * cluster:(lcn + take) * cluster]
            vcn += take
            if vcn >= unit:
                break
        # Option byte: the unit's size in 4 KiB chunks, less one.
        out(bytes([unit * cluster // 4096 - 1]) + stored)
        return
    raise SystemExit('no non-resident data attribute in record %d' % number)


def fat32_shrink(path, fat_sectors=8, total=4096):
    image = open(path, 'rb').read()
    bps = struct.unpack_from('<H', image, 11)[0]
    reserved = struct.unpack_from('<H', image, 14)[0]
    fats = image[16]
    old_fat = struct.unpack_from('<I', image, 36)[0]
    assert bps == SECTOR and fats == 1 and image[82:90] == b'FAT32   ', 'make it with -S 512 -f 1 -F 32'
    head = bytearray(image[:reserved * bps])
    struct.pack_into('<I', head, 32, total)
    struct.pack_into('<I', head, 36, fat_sectors)
    fat = image[reserved * bps:(reserved + fat_sectors) * bps]
    data_start = (reserved + old_fat) * bps
    data = image[data_start:data_start + (total - reserved - fat_sectors) * bps]
    sys.stdout.buffer.write(bytes(head) + fat + data)


def exfat_directories(path):
    """The clusters of an exFAT heap whose first entry is a directory entry
    (a label, bitmap, File or deleted File entry), one after the other."""
    image = open(path, 'rb').read()
    bps = 1 << image[108]
    cluster = bps << image[109]
    heap = struct.unpack_from('<I', image, 88)[0] * bps
    count = struct.unpack_from('<I', image, 92)[0]
    dirs = bytearray()
    for c in range(count):
        at = heap + c * cluster
        if at + cluster > len(image):
            break
        if image[at] in (0x83, 0x81, 0x85, 0x05):
            dirs += image[at:at + cluster]
    out(bytes([3]) + bytes(dirs))


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == 'volume':
        data = bytearray(open(args[0], 'rb').read())
        if '--wipe-boot' in args:
            data[:SECTOR] = bytes(SECTOR)
        if '--wipe-exfat-backup' in args:
            data[12 * SECTOR:13 * SECTOR] = bytes(SECTOR)
        out(bytes([int(args[1])]) + trim(bytes(data)))
    elif cmd == 'exfat-regions':
        out(b'\0' + open(args[0], 'rb').read(24 * SECTOR))
    elif cmd == 'exfat-directories':
        exfat_directories(args[0])
    elif cmd == 'fat32-shrink':
        fat32_shrink(args[0])
    elif cmd == 'ntfs-mft':
        ntfs_mft(args[0])
    elif cmd == 'ntfs-area':
        boot = open(args[0], 'rb').read(SECTOR)
        mft = open(args[1], 'rb').read()
        out(b'\0' + boot + bytes(MFT_LCN * SECTOR - SECTOR) + mft)
    elif cmd == 'lznt1-unit':
        lznt1_unit(args[0], int(args[1]))
    elif cmd == 'pack-log':
        log = open(args[0], 'rb').read()
        rel = open(args[0] + '_Relation', 'rb').read()[:65535]
        dirinfo = open(args[0] + '_DirInfo', 'rb').read()[:65535]
        out(struct.pack('<HH', len(rel), len(dirinfo)) + rel + dirinfo + log)
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main()
