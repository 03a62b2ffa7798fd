"""Follows the daemon's published files as its readers do and tells, for each
publication, what every file says about the safe decision and the readings.

    watch_decision.py HOME STOPFILE

Reads every file whole, again and again, until STOPFILE exists, and then
until it has had one more whole look: the test stops it once it has itself
seen the files say what it waited for, and that publication must be in the
report however late a busy machine runs this loop. A look counts
as one publication when no file changed while it was taken and the files'
modification times rise in the order the daemon writes them: a look taken
while a publication is under way mixes two of them, and the newer files then
come before the older ones in that order.

Prints, one per line:
    file NAME READS BAD FIRST-PROBLEM   bad: cut or not in its format (a file
                                        not yet written does not count)
    mixed N                             looks that mixed two publications
    pub SEEN NAME:DECISION:SKY:AMBIENT...
every publication seen, in order: when it was first seen (wall clock,
seconds) and, per file, the decision (1 safe, 0 unsafe, - where the file
carries none) and the corrected sky and ambient temperatures as the file
shows them, to one decimal.
"""
import csv
import io
import json
import os
import struct
import sys
import time

# In the order the daemon writes them in a cycle.
ORDER = ["scopedome.csv", "scopedomec.csv", "vux_tvlnetdata.dat", "vux_sld.dat", "vux_slds.dat",
         "vux_sldc.dat", "vux_sldsc.dat", "tvldata", "vux_json.dat"]


def tenth(v):
    return "%.1f" % v


def record(d):
    if len(d) != 384:
        raise ValueError("%d bytes" % len(d))
    clouds, = struct.unpack_from("<i", d, 88)
    temp, = struct.unpack_from("<i", d, 120)
    safe, = struct.unpack_from("<i", d, 136)
    return safe, tenth(clouds / 100.0), tenth(temp / 100.0)


def netdata(d):
    if len(d) != 620:
        raise ValueError("%d bytes" % len(d))
    ambient, sky = struct.unpack_from("<dd", d, 0)
    return None, tenth(sky), tenth(ambient)


def json_file(d):
    o = json.loads(d)
    return o["safe"], tenth(o["clouds"]), tenth(o["temp"])


def one_line(long_form, comma):
    def parse(d):
        text = d.decode("latin-1")
        if not text.endswith("\n") or text.count("\n") != 1:
            raise ValueError("not one whole line: %r" % d)
        f = text.split()
        marks = f[-3:-1] if long_form else f[-2:]
        if marks[0] != marks[1] or marks[0] not in "01":
            raise ValueError("marks %r" % marks)
        num = (lambda s: float(s.replace(",", "."))) if comma else float
        return 1 if marks[0] == "0" else 0, tenth(num(f[4])), tenth(num(f[5]))
    return parse


def dome(comma):
    def parse(d):
        if not d.endswith(b"\r\n"):
            raise ValueError("no line end: %r" % d)
        rows = list(csv.reader(io.StringIO(d.decode("latin-1"), newline="")))
        if len(rows) != 2 or len(rows[1]) != 24:
            raise ValueError("not the header and one line: %r" % d)
        r = rows[1]
        num = (lambda s: float(s.replace(",", "."))) if comma else float
        status = {"Safe": 1, "Unsafe": 0}[r[16]]
        return status, tenth(num(r[5])), tenth(num(r[9]))
    return parse


PARSE = {
    "scopedome.csv": dome(False), "scopedomec.csv": dome(True), "vux_tvlnetdata.dat": netdata,
    "vux_sld.dat": one_line(False, False), "vux_slds.dat": one_line(True, False),
    "vux_sldc.dat": one_line(False, True), "vux_sldsc.dat": one_line(True, True),
    "tvldata": record, "vux_json.dat": json_file,
}


def state(path):
    try:
        s = os.stat(path)
    except OSError:
        return None
    return (s.st_ino, s.st_size, s.st_mtime_ns)


# Once stopped, the longest it keeps looking for a whole look: a publication
# takes milliseconds and comes once a cycle, so this is only a bound.
FINAL_LOOK_S = 10


def main():
    home, stop = sys.argv[1], sys.argv[2]
    stats = {n: {"reads": 0, "bad": 0, "problem": ""} for n in ORDER}
    mixed = 0
    publications = []
    last = None

    def look():
        """One look at every file; true when it was whole and of one publication."""
        nonlocal mixed, last
        before = [state(os.path.join(home, n)) for n in ORDER]
        shown = {}
        whole = True
        for n in ORDER:
            st = stats[n]
            st["reads"] += 1
            try:
                with open(os.path.join(home, n), "rb") as f:
                    shown[n] = PARSE[n](f.read())
            except (OSError, ValueError, KeyError, IndexError, struct.error) as e:
                whole = False
                if before[ORDER.index(n)] is not None:  # not yet written is no fault
                    st["bad"] += 1
                    st["problem"] = st["problem"] or "%s: %s" % (type(e).__name__, e)
        after = [state(os.path.join(home, n)) for n in ORDER]
        if not whole or before != after:
            return False
        times = [s[2] for s in after]
        if any(a > b for a, b in zip(times, times[1:])):
            mixed += 1
            return False
        if after != last:
            last = after
            publications.append("pub %.3f %s" % (time.time(), " ".join(
                "%s:%s:%s:%s" % (n, "-" if shown[n][0] is None else shown[n][0], shown[n][1],
                                 shown[n][2])
                for n in ORDER)))
        return True

    while not os.path.exists(stop):
        look()
    end = time.monotonic() + FINAL_LOOK_S
    while not look() and time.monotonic() < end:
        pass
    for n in ORDER:
        st = stats[n]
        print("file %s %d %d %s" % (n, st["reads"], st["bad"], st["problem"].replace("\n", " ")))
    print("mixed %d" % mixed)
    print("\n".join(publications))


if __name__ == "__main__":
    main()
