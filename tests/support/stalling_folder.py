#!/usr/bin/python3
"""A folder on a drive that stops answering, as a network share that went
away does: a FUSE file system (Debian's python3-fusepy over fuse3) holding a
few files in memory, whose listing waits for as long as a marker file exists
(looking up, reading, writing and removing a name answer at once).

    stalling_folder.py [--everything] <mount point> <marker> [name ...]

Each name is a file holding "x"; a name may lie in folders ("a/b.fst"), and
a name ending in "/" is a folder. With --everything, every call waits while
the marker exists, a look at the mount point itself (stat) included, and
the kernel keeps no answer for later: nothing about the drive is known
until it answers again. Runs in the foreground until killed; the caller
removes the marker (so that no call waits any more) and unmounts
(fusermount3 -u, lazily when still busy) afterwards."""

import errno
import os
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class Stalling(Operations):
    def __init__(self, marker, names, everything=False):
        self.marker = marker
        self.everything = everything
        self.files = {}
        self.folders = {"/"}
        self.now = time.time()

        for name in names:
            path = "/" + name.strip("/")

            if name.endswith("/"):
                self.add_folder(path)
            else:
                self.add_folder(os.path.dirname(path))
                self.files[path] = b"x"

    def add_folder(self, path):
        while path not in self.folders:
            self.folders.add(path)
            path = os.path.dirname(path)

    def stall(self):
        while os.path.exists(self.marker):
            time.sleep(0.05)

    def __call__(self, op, *args):
        if self.everything and op not in ("init", "destroy"):
            self.stall()

        return super().__call__(op, *args)

    def getattr(self, path, fh=None):
        base = dict(st_uid=os.getuid(), st_gid=os.getgid(), st_atime=self.now, st_mtime=self.now, st_ctime=self.now)
        if path in self.folders:
            return dict(base, st_mode=stat.S_IFDIR | 0o755, st_nlink=2)
        if path in self.files:
            return dict(base, st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=len(self.files[path]))
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        self.stall()
        inside = [p for p in list(self.files) + list(self.folders) if p != "/" and os.path.dirname(p) == path]
        return [".", ".."] + [os.path.basename(p) for p in inside]

    def read(self, path, size, offset, fh):
        return self.files[path][offset:offset + size]

    def create(self, path, mode, fi=None):
        if os.path.dirname(path) not in self.folders:
            raise FuseOSError(errno.ENOENT)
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

    def mkdir(self, path, mode):
        if path in self.folders or path in self.files:
            raise FuseOSError(errno.EEXIST)
        if os.path.dirname(path) not in self.folders:
            raise FuseOSError(errno.ENOENT)
        self.folders.add(path)

    def rmdir(self, path):
        if any(os.path.dirname(p) == path for p in list(self.files) + list(self.folders) if p != "/"):
            raise FuseOSError(errno.ENOTEMPTY)
        self.folders.discard(path)

    def rename(self, old, new):
        if old not in self.files:
            raise FuseOSError(errno.ENOENT)
        self.files[new] = self.files.pop(old)

    def chmod(self, path, mode):
        return 0

    def chown(self, path, uid, gid):
        return 0

    def utimens(self, path, times=None):
        return 0


if __name__ == "__main__":
    arguments = sys.argv[1:]
    everything = arguments[:1] == ["--everything"]
    arguments = arguments[1:] if everything else arguments
    options = dict(attr_timeout=0, entry_timeout=0, negative_timeout=0) if everything else {}
    FUSE(Stalling(arguments[1], arguments[2:], everything), arguments[0], foreground=True, nothreads=False, **options)
