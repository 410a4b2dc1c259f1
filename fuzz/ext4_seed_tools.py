#!/usr/bin/env python3
"""Cuts and packs seed inputs for the ext4 fuzz targets (make_ext4_seeds.sh).

pack IMAGE             the ext4_journal input: block size byte, block count,
                       then (block number, block) for each non-zero block
inode IMAGE PATH       the ext4_inode input: the inode of PATH (256 bytes),
                       then the 1 KiB blocks of its extent tree's nodes
block IMAGE DIR N      the N-th block of folder DIR
slack                  a folder block whose first entry grew over a removed one
"""
import re
import struct
import subprocess
import sys


def out(data):
    sys.stdout.buffer.write(data)


def debugfs(image, request):
    return subprocess.run(['debugfs', '-R', request, image], capture_output=True, text=True).stdout


def block_size(image):
    with open(image, 'rb') as f:
        f.seek(1024 + 0x18)
        return 1024 << struct.unpack('<I', f.read(4))[0]


def pack(image):
    bs = block_size(image)
    data = open(image, 'rb').read()
    count = len(data) // bs
    parts = [bytes([{1024: 0, 2048: 1, 4096: 2}[bs]]), struct.pack('<H', min(count, 4096))]
    for b in range(min(count, 4096)):
        chunk = data[b * bs:(b + 1) * bs]
        if any(chunk):
            parts.append(struct.pack('<H', b) + chunk)
    out(b''.join(parts))


def inode(image, path):
    stat = debugfs(image, 'imap "%s"' % path)
    block = int(re.search(r'located at block (\d+)', stat).group(1))
    offset = int(re.search(r'offset 0x([0-9a-f]+)', stat).group(1), 16)
    bs = block_size(image)
    with open(image, 'rb') as f:
        f.seek(block * bs + offset)
        raw = f.read(256)
        nodes = b''
        for line in debugfs(image, 'ex "%s"' % path).splitlines():
            m = re.match(r'\s*(\d+)/\s*(\d+)\s+\d+/\s*\d+\s+\d+\s*-\s*\d+\s+(\d+)', line)
            if m and m.group(1) != m.group(2):
                f.seek(int(m.group(3)) * bs)
                nodes += f.read(bs)[:1024]
    out(raw + nodes)


def block(image, folder, n):
    blocks = debugfs(image, 'blocks "%s"' % folder).split()
    bs = block_size(image)
    with open(image, 'rb') as f:
        f.seek(int(blocks[int(n)]) * bs)
        out(f.read(bs))


def slack():
    b = bytearray(1024)
    struct.pack_into('<IHBB', b, 0, 2, 12, 1, 2)
    b[8:9] = b'.'
    struct.pack_into('<IHBB', b, 12, 2, 12, 2, 2)
    b[20:22] = b'..'
    struct.pack_into('<IHBB', b, 24, 12, 1024 - 24 - 12, 8, 1)
    b[32:40] = b'kept.txt'
    struct.pack_into('<IHBB', b, 40, 13, 1024 - 40 - 12, 8, 1)
    b[48:56] = b'gone.txt'
    struct.pack_into('<IHBB', b, 1012, 0, 12, 0, 0xDE)
    out(bytes(b))


{'pack': pack, 'inode': inode, 'block': block, 'slack': slack}[sys.argv[1]](*sys.argv[2:])
