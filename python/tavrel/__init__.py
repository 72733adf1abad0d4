"""Tavrel for Python: STL triangle meshes checked, repaired, transformed and converted by the
same library and stages as the tavrel command line.

    import tavrel
    mesh = tavrel.Mesh.read("part.stl")
    mesh.repair()                      # every repair, as `tavrel part.stl`
    mesh.write("fixed.stl")            # binary STL, byte for byte as `tavrel part.stl -b fixed.stl`
    print(mesh.report()["closed"], mesh.facets.shape)
"""
from ._tavrel import Error, Mesh, __version__, set_threads, threads

__all__ = ["Error", "Mesh", "__version__", "set_threads", "threads"]
