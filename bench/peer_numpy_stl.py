"""Peer runs with numpy-stl, for bench/run.sh: convert, or read and measure, one STL file."""
import sys

from stl import mesh, Mode

USAGE = """Usage: peer_numpy_stl.py binary IN OUT   read (either kind), write binary STL
       peer_numpy_stl.py ascii IN OUT    read (either kind), write ASCII STL
       peer_numpy_stl.py check IN        read, closedness test, volume"""


def main(argv):
    if len(argv) < 3 or argv[1] not in ("binary", "ascii", "check"):
        print(USAGE, file=sys.stderr)
        return 2
    job, source = argv[1], argv[2]
    if job == "check":
        # the closedness test sums the computed normals, so they are computed on reading
        shape = mesh.Mesh.from_file(source)
        closed = shape.is_closed()
        volume, _, _ = shape.get_mass_properties()
        print(f"{len(shape.vectors)} facets, closed {closed}, volume {volume:f}")
        return 0
    if len(argv) != 4:
        print(USAGE, file=sys.stderr)
        return 2
    # a conversion keeps the stored normals, as tavrel -c does
    shape = mesh.Mesh.from_file(source, calculate_normals=False)
    shape.save(argv[3], mode=Mode.BINARY if job == "binary" else Mode.ASCII, update_normals=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
