#!/usr/bin/env python3
"""A run ended by a signal while it writes leaves no temporary file beside its output, and ends as
the signal would have ended it. Each signal is sent as soon as the hidden temporary output appears.
usage: interrupt_test.py TAVREL_PROGRAM"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

tavrel = os.path.abspath(sys.argv[1])
failures = []
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE]


def temporaries(directory):
    return [n for n in os.listdir(directory) if n.startswith(".out.stl.")]


def interrupt(directory, mesh, sig):
    """Starts writing the ascii form of mesh, sends sig once the temporary is there; returns
    the exit status, or None when the run ended before the temporary was seen."""
    process = subprocess.Popen([tavrel, "-q", "-c", "-a", "out.stl", mesh], cwd=directory,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while process.poll() is None and not temporaries(directory) and time.monotonic() < deadline:
        pass
    if process.poll() is not None:
        return None
    process.send_signal(sig)
    return process.wait()


with tempfile.TemporaryDirectory(prefix="tavrel-interrupt-") as work:
    mesh = os.path.join(work, "big.stl")
    facets = 2000000  # about half a gigabyte of ascii output: long enough to be caught writing
    record = struct.pack("<12fH", 0, 0, 1, 0.1, 0.2, 0.3, 1.1, 0.2, 0.3, 0.1, 1.2, 0.3, 0)
    with open(mesh, "wb") as f:
        f.write(b"\0" * 80 + struct.pack("<I", facets) + record * facets)
    for sig in SIGNALS:
        status = interrupt(work, mesh, sig)
        name = signal.Signals(sig).name
        if status is None:
            failures.append("%s: the run ended before its temporary output was seen" % name)
        elif status != -sig:
            failures.append("%s: ended with status %d, not by the signal" % (name, status))
        left = temporaries(work)
        if left:
            failures.append("%s: left %s" % (name, left))
            for n in left:
                os.remove(os.path.join(work, n))
        if os.path.exists(os.path.join(work, "out.stl")):
            failures.append("%s: an output appeared" % name)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
