#!/usr/bin/env python3
"""An output written in place on a full file system leaves its target as it was: the three kinds of
target that cannot be replaced (other hard links, a directory that is not writable, an owner that cannot
be kept), each the run's own input, on a small tmpfs filled to the last block. Needs root (to mount, and to
run the tool as another user); exits 77 (skipped) without.
usage: in_place_full_fs_test.py TAVREL_PROGRAM"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
NOBODY = 65534
tavrel = os.path.abspath(sys.argv[1])
failures = []


def binary_stl(facets):
    """A binary STL of copies of one facet: about 50 bytes each."""
    record = struct.pack("<12fH", 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0)
    return b"\0" * 80 + struct.pack("<I", facets) + record * facets


def fill(directory):
    """Takes every free block of the file system that holds directory."""
    with open(os.path.join(directory, "fill"), "wb", buffering=0) as out:
        try:
            while True:
                out.write(b"\0" * 4096)
        except OSError:
            pass


def run_as(uid, args, env):
    prefix = [] if uid == 0 else ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid,
                                  "--clear-groups"]
    return subprocess.run(prefix + args, capture_output=True, text=True, env=env)


def check_case(name, mount, prepare, uid, staging):
    """prepare(mount) returns the target, already holding the mesh; the run writes its ascii form
    over it (larger than the free room) and must fail with the target unchanged."""
    target = prepare(mount)
    with open(target, "rb") as f:
        before = f.read()
    fill(mount)
    env = dict(os.environ, TMPDIR=staging)
    result = run_as(uid, [tool, "-c", "-a", target, target], env)
    with open(target, "rb") as f:
        after = f.read()
    expected = "stl_write_ascii: Couldn't write %s: No space left on device\n" % target
    if result.returncode != 1:
        failures.append("%s: status %d, stderr %r" % (name, result.returncode, result.stderr))
    if not result.stderr.endswith(expected):
        failures.append("%s: stderr %r, expected it to end in %r" % (name, result.stderr, expected))
    if after != before:
        failures.append("%s: the target changed (%d bytes, was %d)" % (name, len(after), len(before)))
    leftovers = [n for n in os.listdir(os.path.dirname(target)) if n.startswith(".")]
    if leftovers:
        failures.append("%s: left %s" % (name, leftovers))


def with_links(mount):
    target = os.path.join(mount, "part.stl")
    with open(target, "wb") as f:
        f.write(mesh)
    os.link(target, os.path.join(mount, "other-name.stl"))
    return target


def writable_mesh_in(mount, name, directory_mode):
    """The mesh, writable by anyone, owned by root, in a new directory of the given mode."""
    directory = os.path.join(mount, name)
    os.mkdir(directory)
    os.chmod(directory, directory_mode)
    target = os.path.join(directory, "part.stl")
    with open(target, "wb") as f:
        f.write(mesh)
    os.chmod(target, 0o666)
    return target


def in_unwritable_directory(mount):
    return writable_mesh_in(mount, "kept", 0o755)


def owned_by_another_user(mount):
    return writable_mesh_in(mount, "shared", 0o1777)


if os.geteuid() != 0:
    print("skipped: needs root to mount a small file system and to run as another user")
    sys.exit(SKIP)

mesh = binary_stl(4000)  # 200 KB, whose ascii form is about a megabyte
work = tempfile.mkdtemp(prefix="tavrel-full-")
os.chmod(work, 0o755)
# a copy of the program that the other user can run
tool = os.path.join(work, "tavrel")
shutil.copy(tavrel, tool)
mount = os.path.join(work, "small")
staging = os.path.join(work, "staging")
os.mkdir(mount)
os.mkdir(staging)
os.chmod(staging, 0o1777)
try:
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", mount]).returncode != 0:
        print("skipped: cannot mount a tmpfs here")
        sys.exit(SKIP)
    cases = [("other hard links", with_links, 0, staging),
             ("other hard links, staging on the full file system", with_links, 0, mount),
             ("a directory that is not writable", in_unwritable_directory, NOBODY, staging),
             ("an owner that cannot be kept", owned_by_another_user, NOBODY, staging)]
    for name, prepare, uid, where in cases:
        check_case(name, mount, prepare, uid, where)
        for entry in os.listdir(mount):
            path = os.path.join(mount, entry)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
finally:
    subprocess.run(["umount", mount])
    shutil.rmtree(work, ignore_errors=True)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
