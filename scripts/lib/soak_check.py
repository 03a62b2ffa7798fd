#!/usr/bin/env python3
"""One look at a running daemon and the files it publishes, for scripts/soak.sh.

    soak_check.py PID ROOT

Prints one line "rss_kb fds zombies cycles" and then a line for each file
that did not read as its readers expect: "bad NAME: why" when it failed
twice in a row, "torn NAME: why" when it failed once and then read well (a
file rewritten in place, caught half-way). Exit status 0, or 1 when the
daemon's /proc entry is gone.
"""
import csv
import io
import json
import math
import os
import sys
import time

RECORD_SIZE = 384    # the current-readings record
NETDATA_SIZE = 620   # the network data record
SLD_OFFSET, SLD_SIZE = 216, 161   # the one-line text inside the record
HIST_SAMPLE, HIST_SLOTS = 56, 1500
CSV_FIELDS = 24
SLD_SHORT_FIELDS = 21   # date, time, units, readings, classes, verdicts
SLD_LONG_FIELDS = 22    # and the sky brightness
RETRY_PAUSE = 0.2       # seconds: far longer than one rewrite of a small file
NOT_FINITE = ("nan", "inf")


def proc_status(pid):
    """Resident memory in kB, open descriptors, zombie children."""
    rss = None
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    zombies = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold spaces and parentheses: the fields follow the last ')'.
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) >= 2 and fields[0] == "Z" and fields[1] == str(pid):
            zombies += 1
    return rss, fds, zombies


def count_cycles(trace):
    try:
        with open(trace, "rb") as f:
            return f.read().count(b"Updating data files")
    except OSError:
        return 0


def read(path):
    with open(path, "rb") as f:
        return f.read()


def text_of(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise ValueError(f"not UTF-8 ({e})")


def no_non_finite(tokens):
    for t in tokens:
        if any(w in t.lower() for w in NOT_FINITE):
            raise ValueError(f"non-finite value {t!r}")


def check_record(data):
    if len(data) != RECORD_SIZE:
        raise ValueError(f"{len(data)} bytes, not {RECORD_SIZE}")
    sld = data[SLD_OFFSET:SLD_OFFSET + SLD_SIZE]
    if b"\0" not in sld:
        raise ValueError("one-line text without its terminator")
    line = sld[:sld.index(b"\0")].decode("ascii", "replace")
    if line and len(line.split()) != SLD_LONG_FIELDS:
        raise ValueError(f"one-line text of {len(line.split())} fields: {line!r}")


def check_netdata(data):
    if len(data) != NETDATA_SIZE:
        raise ValueError(f"{len(data)} bytes, not {NETDATA_SIZE}")


def sld_checker(fields):
    def check(data):
        text = text_of(data)
        if not text.endswith("\n") or text.count("\n") != 1:
            raise ValueError(f"not one line: {text!r}")
        tokens = text.split()
        if len(tokens) != fields:
            raise ValueError(f"{len(tokens)} fields, not {fields}: {text!r}")
        no_non_finite(tokens)
    return check


def check_json(data):
    def refuse(name):
        raise ValueError(f"non-finite value {name}")
    value = json.loads(text_of(data), parse_constant=refuse)
    if not isinstance(value, dict) or not value:
        raise ValueError("not a non-empty object")


def check_dome(data):
    text = text_of(data)
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    if len(rows) != 2:
        raise ValueError(f"{len(rows)} rows, not a header and one line")
    if rows[0][0] != "Date":
        raise ValueError(f"header starts {rows[0][0]!r}")
    for row in rows:
        if len(row) != CSV_FIELDS:
            raise ValueError(f"a row of {len(row)} fields, not {CSV_FIELDS}")
    no_non_finite(rows[1])
    if not text.endswith("\r\n"):
        raise ValueError("last line without CR LF")


def check_usb_log(data):
    rows = list(csv.reader(io.StringIO(text_of(data), newline=""), strict=True))
    for row in rows:
        if len(row) != CSV_FIELDS:
            raise ValueError(f"a row of {len(row)} fields, not {CSV_FIELDS}")


def check_history(data):
    if not data or len(data) % HIST_SAMPLE or len(data) > HIST_SAMPLE * HIST_SLOTS:
        raise ValueError(f"{len(data)} bytes, not 1 to {HIST_SLOTS} samples of {HIST_SAMPLE}")


# name below ROOT, check, whether the file must exist once the daemon cycles
FILES = [
    ("home/zoduzev/tvldata", check_record, True),
    ("home/zoduzev/vux_tvlnetdata.dat", check_netdata, True),
    ("home/zoduzev/vux_sld.dat", sld_checker(SLD_SHORT_FIELDS), True),
    ("home/zoduzev/vux_sldc.dat", sld_checker(SLD_SHORT_FIELDS), True),
    ("home/zoduzev/vux_slds.dat", sld_checker(SLD_LONG_FIELDS), True),
    ("home/zoduzev/vux_sldsc.dat", sld_checker(SLD_LONG_FIELDS), True),
    ("home/zoduzev/vux_json.dat", check_json, True),
    ("home/zoduzev/scopedome.csv", check_dome, True),
    ("home/zoduzev/scopedomec.csv", check_dome, True),
    ("mnt/pen/userdata.csv", check_usb_log, False),
    ("home/zoduzev/histdata", check_history, False),
]


def check_file(path, check, required):
    """None when the file reads well (or may be absent), else why not."""
    try:
        data = read(path)
    except FileNotFoundError:
        return "missing" if required else None
    except OSError as e:
        return str(e)
    try:
        check(data)
    except (ValueError, csv.Error, json.JSONDecodeError) as e:
        return str(e)
    return None


def main():
    pid, root = sys.argv[1], sys.argv[2]
    try:
        rss, fds, zombies = proc_status(pid)
    except OSError:
        return 1
    print(rss, fds, zombies, count_cycles(os.path.join(root, "tmp/zelvar.log")))
    for name, check, required in FILES:
        path = os.path.join(root, name)
        why = check_file(path, check, required)
        if why is None:
            continue
        time.sleep(RETRY_PAUSE)
        again = check_file(path, check, required)
        print(f"torn {name}: {why}" if again is None else f"bad {name}: {again}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
