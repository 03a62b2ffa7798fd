"""Where a benchmark station keeps its files, and what reaches the storage.

Run as root, every station gets a file system of its own: an ext4 image on
a loop device, mounted as the station's root, so the block device's own
counter (/sys/block/loopN/stat) belongs to that one daemon. The page-cache
counter of /proc/PID/io (write_bytes) differs from it by the journal, the
forced data flush of files renamed over old ones and everything merged or
never written back, so only the device counter tells what an SD card would
take. Without root the station lives in a plain directory and only the
page-cache figure is there.

The live layout is the packaged one: PLIM_LAYOUT=live, the live directory a
tmpfs mounted in the station's home (a plain directory without root), and
the published names links into it, made from the package's own tmpfiles
entry.
"""

import ctypes
import os
import shutil
import subprocess

IMAGE_MB = 256
SECTOR = 512
LIVE_MB = 64

# Every station's file system, so that none stays mounted after the run.
_made = []


def can_mount():
    return os.geteuid() == 0 and shutil.which("mkfs.ext4") and shutil.which("mount")


class StationFs:
    """The file system below a station root, and its device counter."""

    def __init__(self, root, layout, tmpfiles):
        self.root = root
        self.layout = layout
        self.image = None
        self.device = None
        self.live_mounted = False
        self.removed = False
        os.makedirs(root)
        _made.append(self)
        if can_mount():
            self.image = root.rstrip("/") + ".img"
            with open(self.image, "wb") as f:
                f.truncate(IMAGE_MB << 20)
            # Every table and the journal made now: ext4's lazy initialisation
            # would write behind the daemon's back and count as its writes.
            subprocess.run(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0",
                            self.image], check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["mount", "-o", "loop", self.image, root], check=True)
            src = subprocess.run(["findmnt", "-n", "-o", "SOURCE", root], check=True,
                                 capture_output=True, text=True).stdout.strip()
            self.device = os.path.basename(src)
        if layout == "live":
            live = os.path.join(root, "home/zoduzev/live")
            os.makedirs(live, exist_ok=True)
            if os.geteuid() == 0:
                subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={LIVE_MB}M,mode=0755", "tmpfs", live],
                               check=True)
                self.live_mounted = True
            self._links(tmpfiles)

    def _links(self, tmpfiles):
        """The package's links in the home (those in /tmp are for people)."""
        with open(tmpfiles) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 7 and fields[0] == "L+" and fields[1].startswith("/home/"):
                    path = os.path.join(self.root, fields[1].lstrip("/"))
                    if os.path.lexists(path):
                        os.unlink(path)
                    os.symlink(fields[6], path)

    def env(self):
        return {"PLIM_LAYOUT": "live"} if self.layout == "live" else {}

    def where(self):
        if self.device:
            kind = "ext4 image on /dev/" + self.device
        else:
            kind = "a directory (not root: no image of its own)"
        if self.layout == "live":
            kind += ", the live directory on " + ("a tmpfs" if self.live_mounted else "the same")
        return kind

    def sync(self):
        """Everything written so far sent to the device."""
        fd = os.open(self.root, os.O_RDONLY)
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.syncfs(fd)
        finally:
            os.close(fd)

    def device_bytes(self):
        """Bytes written to the station's block device so far, or None."""
        if not self.device:
            return None
        self.sync()
        with open(f"/sys/block/{self.device}/stat") as f:
            return int(f.read().split()[6]) * SECTOR

    def remove(self, keep_image=False):
        if self.removed:
            return
        self.removed = True
        if self.live_mounted:
            subprocess.run(["umount", os.path.join(self.root, "home/zoduzev/live")], check=False)
        if self.image:
            subprocess.run(["umount", self.root], check=False)
            if keep_image:
                return
            try:
                os.unlink(self.image)
            except OSError:
                pass
        if not keep_image:
            shutil.rmtree(self.root, ignore_errors=True)


def release_all(keep_images=False):
    """Unmounts every station's file systems; with keep_images the images
    (and plain directories) stay for a look."""
    for fs in _made:
        fs.remove(keep_image=keep_images)


def cpu_ns_all_threads(pid):
    """CPU time of every thread of the process so far, in nanoseconds."""
    total = 0
    task = f"/proc/{pid}/task"
    for tid in os.listdir(task):
        try:
            with open(f"{task}/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended between the listing and the read
    return total
