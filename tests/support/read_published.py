"""Reads published files in a tight loop, as the station's other programs do.

    read_published.py HOME LIMIT NAME...

LIMIT is a number of seconds, or the path of a file whose appearance ends the
loop. Each NAME is read whole with one open and checked for its format; a
file that is missing, empty or cut counts as bad. One line per file on
standard output: name, reads, bad reads, distinct whole versions seen, and
the first problem met (empty when none).
"""
import csv
import io
import json
import os
import sys
import time

DOME_HEADER = [
    "Date", "Time", "Cloud Condition", "Rain Condition", "Brightness Condition",
    "Cloud Value", "Cloud Sensor Temperature", "Rain Value", "Brightness Value",
    "Ambient Temperature", "Rain Heating Percentage", "Rain Sensor Temperature",
    "Heating Status", "Switch Status", "Read Cycle", "Timeout Errors", "Safe Status",
    "Wind Condition", "Wind Value", "Rel hum Condition", "RH Value", "Raw IR reading",
    "Rel. pressure", "Abs pressure"]


def binary(size):
    return lambda d: None if len(d) == size else "%d bytes" % len(d)


def one_line(d):
    if len(d) < 2 or not d.endswith(b"\n") or d.count(b"\n") != 1:
        return "not one whole line: %r" % d


def json_object(d):
    try:
        o = json.loads(d)
    except ValueError as e:
        return "not JSON (%s): %r" % (e, d)
    if not isinstance(o, dict) or "slddata" not in o:
        return "not the record: %r" % d


def status_object(d):
    try:
        o = json.loads(d)
    except ValueError as e:
        return "not JSON (%s): %r" % (e, d)
    if not isinstance(o, dict) or "decision" not in o or "dataGMTTime" not in o:
        return "not the status: %r" % d


def dome(d):
    if not d.endswith(b"\r\n"):
        return "no line end: %r" % d
    rows = list(csv.reader(io.StringIO(d.decode("latin-1"), newline="")))
    if len(rows) != 2 or rows[0] != DOME_HEADER or len(rows[1]) != 24:
        return "not the header and one line: %r" % d


def history(d):
    if len(d) == 0 or len(d) % 56 != 0:
        return "%d bytes" % len(d)


def flag(d):
    return None if d == b"Done!" else "flag %r" % d


CHECKS = {
    "vux_tvlnetdata.dat": binary(620), "tvldata": binary(384), "vux_json.dat": json_object,
    "vux_sld.dat": one_line, "vux_slds.dat": one_line, "vux_sldc.dat": one_line,
    "vux_sldsc.dat": one_line, "scopedome.csv": dome, "scopedomec.csv": dome,
    "histdata": history, "histdata.flag": flag, "vux_status.json": status_object,
}


def main():
    home, limit, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    try:
        end, stop = time.monotonic() + float(limit), None
    except ValueError:
        end, stop = None, limit
    stats = {n: [0, 0, set(), ""] for n in names}
    while (time.monotonic() < end) if stop is None else not os.path.exists(stop):
        for name in names:
            s = stats[name]
            s[0] += 1
            try:
                with open(os.path.join(home, name), "rb") as f:
                    data = f.read()
                problem = CHECKS[name](data)
            except OSError as e:
                data, problem = b"", "open: %s" % e
            if problem:
                s[1] += 1
                s[3] = s[3] or problem
            else:
                s[2].add(data)
    for name in names:
        s = stats[name]
        print(name, s[0], s[1], len(s[2]), s[3].replace("\n", "\\n"))


main()
