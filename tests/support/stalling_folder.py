#!/usr/bin/python3
"""A folder on a drive that stops answering, as a network share that went
away does: a FUSE file system (Debian's python3-fusepy over fuse3) holding a
few files in memory, whose listing waits for as long as a marker file exists
(looking up, reading, writing and removing a name answer at once).

    stalling_folder.py <mount point> <marker> [name ...]

Each name is a file holding "x". Runs in the foreground until killed; the
caller unmounts (umount -l) afterwards."""

import errno
import os
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class Stalling(Operations):
    def __init__(self, marker, names):
        self.marker = marker
        self.files = {"/" + n: b"x" for n in names}
        self.now = time.time()

    def getattr(self, path, fh=None):
        base = dict(st_uid=os.getuid(), st_gid=os.getgid(), st_atime=self.now, st_mtime=self.now, st_ctime=self.now)
        if path == "/":
            return dict(base, st_mode=stat.S_IFDIR | 0o755, st_nlink=2)
        if path in self.files:
            return dict(base, st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=len(self.files[path]))
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        while os.path.exists(self.marker):
            time.sleep(0.1)
        return [".", ".."] + [p[1:] for p in self.files]

    def read(self, path, size, offset, fh):
        return self.files[path][offset:offset + size]

    def create(self, path, mode, fi=None):
        self.files[path] = b""
        return 0

    def write(self, path, data, offset, fh):
        old = self.files.get(path, b"")
        self.files[path] = old[:offset].ljust(offset, b"\0") + data + old[offset + len(data):]
        return len(data)

    def truncate(self, path, length, fh=None):
        self.files[path] = self.files.get(path, b"")[:length].ljust(length, b"\0")

    def unlink(self, path):
        if path not in self.files:
            raise FuseOSError(errno.ENOENT)
        del self.files[path]


if __name__ == "__main__":
    FUSE(Stalling(sys.argv[2], sys.argv[3:]), sys.argv[1], foreground=True, nothreads=False)
