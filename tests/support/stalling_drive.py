#!/usr/bin/python3
"""A drive that stops answering altogether, as a dropped network share does:
the folder of stalling_folder.py, where every call (a look at the folder
itself, a look at a name in it, opening, reading, listing) waits for as long
as the marker file exists.

    stalling_drive.py <mount point> <marker> [name ...]

Runs in the foreground until killed; the caller unmounts (umount -l)
afterwards."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fusepy import FUSE  # noqa: E402
from stalling_folder import Stalling  # noqa: E402


class Silent(Stalling):
    def wait(self):
        while os.path.exists(self.marker):
            time.sleep(0.1)

    def getattr(self, path, fh=None):
        self.wait()
        return super().getattr(path, fh)

    def open(self, path, flags):
        self.wait()
        return 0

    def opendir(self, path):
        self.wait()
        return 0

    def read(self, path, size, offset, fh):
        self.wait()
        return super().read(path, size, offset, fh)


if __name__ == "__main__":
    # No caching of what a look saw: once the marker is there, every look waits.
    FUSE(Silent(sys.argv[2], sys.argv[3:]), sys.argv[1], foreground=True, nothreads=False,
         attr_timeout=0, entry_timeout=0, negative_timeout=0)
