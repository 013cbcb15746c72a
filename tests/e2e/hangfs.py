#!/usr/bin/python3
"""A FUSE file system that mirrors a folder and stops answering while a flag file exists, as a
network home does when its server goes away: every call waits, in the kernel of the caller,
until the flag is removed. Run with Debian's /usr/bin/python3 (python3-fuse), in the foreground:

  HANGFS_ROOT=BACKING HANGFS_FLAG=FLAG hangfs.py MOUNTPOINT -f

Unmount with `fusermount3 -u MOUNTPOINT` (after removing the flag).
"""

import errno
import os
import sys
import time

import fuse
from fuse import Fuse

fuse.fuse_python_api = (0, 2)
ROOT = os.environ["HANGFS_ROOT"]
FLAG = os.environ["HANGFS_FLAG"]


def real(path):
    while os.path.exists(FLAG):
        time.sleep(0.02)
    return ROOT + path


def errors(f):
    def wrapped(*args):
        try:
            return f(*args)
        except OSError as e:
            return -(e.errno or errno.EIO)
    return wrapped


class HangFS(Fuse):
    @errors
    def getattr(self, path):
        return os.lstat(real(path))

    @errors
    def readdir(self, path, offset):
        return [fuse.Direntry(n) for n in [".", ".."] + os.listdir(real(path))]

    @errors
    def readlink(self, path):
        return os.readlink(real(path))

    @errors
    def access(self, path, mode):
        if not os.access(real(path), mode):
            return -errno.EACCES
        return 0

    @errors
    def mkdir(self, path, mode):
        os.mkdir(real(path), mode)

    @errors
    def rmdir(self, path):
        os.rmdir(real(path))

    @errors
    def unlink(self, path):
        os.unlink(real(path))

    @errors
    def symlink(self, target, path):
        os.symlink(target, real(path))

    @errors
    def rename(self, old, new):
        os.rename(real(old), real(new))

    @errors
    def link(self, old, new):
        os.link(real(old), real(new))

    @errors
    def chmod(self, path, mode):
        os.chmod(real(path), mode)

    @errors
    def chown(self, path, uid, gid):
        os.chown(real(path), uid, gid)

    @errors
    def truncate(self, path, size):
        os.truncate(real(path), size)

    @errors
    def utimens(self, path, atime, mtime):
        os.utime(real(path), ns=(atime.tv_sec * 10**9 + atime.tv_nsec, mtime.tv_sec * 10**9 + mtime.tv_nsec))

    @errors
    def mknod(self, path, mode, dev):
        os.mknod(real(path), mode, dev)

    @errors
    def open(self, path, flags):
        os.close(os.open(real(path), flags & ~(os.O_CREAT | os.O_EXCL | os.O_TRUNC)))
        if flags & os.O_TRUNC:
            os.truncate(real(path), 0)
        return 0

    @errors
    def create(self, path, flags, mode):
        os.close(os.open(real(path), flags | os.O_CREAT, mode))
        return 0

    @errors
    def read(self, path, size, offset):
        fd = os.open(real(path), os.O_RDONLY)
        try:
            return os.pread(fd, size, offset)
        finally:
            os.close(fd)

    @errors
    def write(self, path, buf, offset):
        fd = os.open(real(path), os.O_WRONLY)
        try:
            return os.pwrite(fd, buf, offset)
        finally:
            os.close(fd)

    @errors
    def statfs(self):
        return os.statvfs(real("/"))

    def release(self, path, flags):
        return 0

    def flush(self, path):
        return 0

    def fsync(self, path, datasync):
        return 0


def main():
    server = HangFS(version="%prog " + fuse.__version__, usage=__doc__, dash_s_do="setsingle")
    server.parse(errex=1)
    server.main()


if __name__ == "__main__":
    sys.exit(main())
