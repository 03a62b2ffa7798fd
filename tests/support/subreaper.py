#!/usr/bin/env python3
"""Runs a command as a child subreaper: subreaper.py PROGRAM [ARGS...]

A test that starts `plim run` reaps the detached daemon and reads its exit
status by being its subreaper. Under qemu-user the test cannot make itself
one (the emulator refuses that prctl), so a cross build starts each test
through this: the mark survives the exec into the emulator.
"""
import ctypes
import os
import sys

PR_SET_CHILD_SUBREAPER = 36

libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    sys.exit("subreaper.py: prctl: " + os.strerror(ctypes.get_errno()))
os.execvp(sys.argv[1], sys.argv[1:])
