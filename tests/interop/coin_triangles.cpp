// Reads a VRML 1.0 file with the Coin scene-graph library; prints the triangles it generates, their
// corners, and the bounding box.
#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShape.h>

#include <cstdio>
#include <vector>

namespace {

struct Triangles {
  std::vector<SbVec3f> corners;  // three per triangle, in the order Coin produces them
};

// Coin passes back the pointer given at registration as data. The points are in the shape's own
// coordinates, without the scene's transforms.
void collect_triangle(void *data, SoCallbackAction *, const SoPrimitiveVertex *a,
                      const SoPrimitiveVertex *b, const SoPrimitiveVertex *c) {
  auto *triangles = static_cast<Triangles *>(data);
  for (const SoPrimitiveVertex *v : {a, b, c}) triangles->corners.push_back(v->getPoint());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s file.wrl\n", argv[0]);
    return 2;
  }
  // Coin must be initialised before any other of its classes is used.
  SoDB::init();
  SoInput input;
  if (!input.openFile(argv[1])) return 1;
  if (!input.isFileVRML1()) {
    std::fprintf(stderr, "%s: not a VRML 1.0 file\n", argv[1]);
    return 1;
  }
  SoSeparator *root = SoDB::readAll(&input);
  if (root == nullptr) {
    std::fprintf(stderr, "%s: Coin could not read the scene\n", argv[1]);
    return 1;
  }
  // The scene arrives with a reference count of zero. Without this reference, the first action's
  // own ref and unref would delete it.
  root->ref();

  Triangles triangles;
  SoCallbackAction action;
  // Registering for the base class SoShape covers every shape type derived from it.
  action.addTriangleCallback(SoShape::getClassTypeId(), collect_triangle, &triangles);
  action.apply(root);

  // The viewport only matters to shapes whose size depends on the screen.
  SoGetBoundingBoxAction box(SbViewportRegion(100, 100));
  box.apply(root);
  SbVec3f lo, hi;
  box.getBoundingBox().getBounds(lo, hi);

  // 36 stored corners make 12 triangles.
  std::printf("triangles %zu\n", triangles.corners.size() / 3);
  // Nine significant digits are enough to recover each float exactly.
  std::printf("min %.9g %.9g %.9g\nmax %.9g %.9g %.9g\n", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
  for (const SbVec3f &p : triangles.corners) std::printf("%.9g %.9g %.9g\n", p[0], p[1], p[2]);
  // Balances the ref above and lets Coin free the scene.
  root->unref();
  return 0;
}
