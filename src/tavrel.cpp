// The tavrel command: parses the options and runs the mesh operations in their fixed order.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "internal.h"
#include "stl.h"

namespace {

const char *const kLabelProcessed = "Processed by Tavrel version " TAVREL_VERSION;
const char *const kLabelCreated = "Created by Tavrel version " TAVREL_VERSION;

// Codes of the options that have no short form.
enum : int {
  kReverseAll = 256,
  kWriteOff,
  kWriteDxf,
  kWriteVrml,
  kTranslate,
  kScale,
  kXRotate,
  kYRotate,
  kZRotate,
  kXyMirror,
  kYzMirror,
  kXzMirror,
  kMerge,
  kHelp,
  kVersion,
};

const struct option kLongOptions[] = {
    {"exact", no_argument, nullptr, 'e'},
    {"nearby", no_argument, nullptr, 'n'},
    {"tolerance", required_argument, nullptr, 't'},
    {"iterations", required_argument, nullptr, 'i'},
    {"increment", required_argument, nullptr, 'm'},
    {"remove-unconnected", no_argument, nullptr, 'u'},
    {"fill-holes", no_argument, nullptr, 'f'},
    {"normal-directions", no_argument, nullptr, 'd'},
    {"normal-values", no_argument, nullptr, 'v'},
    {"no-check", no_argument, nullptr, 'c'},
    {"reverse-all", no_argument, nullptr, kReverseAll},
    {"write-binary-stl", required_argument, nullptr, 'b'},
    {"write-ascii-stl", required_argument, nullptr, 'a'},
    {"write-off", required_argument, nullptr, kWriteOff},
    {"write-dxf", required_argument, nullptr, kWriteDxf},
    {"write-vrml", required_argument, nullptr, kWriteVrml},
    {"translate", required_argument, nullptr, kTranslate},
    {"scale", required_argument, nullptr, kScale},
    {"x-rotate", required_argument, nullptr, kXRotate},
    {"y-rotate", required_argument, nullptr, kYRotate},
    {"z-rotate", required_argument, nullptr, kZRotate},
    {"xy-mirror", no_argument, nullptr, kXyMirror},
    {"yz-mirror", no_argument, nullptr, kYzMirror},
    {"xz-mirror", no_argument, nullptr, kXzMirror},
    {"merge", required_argument, nullptr, kMerge},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

const char *const kHelpOptions =
    "     --x-rotate=angle     Rotate CCW about x-axis by angle degrees\n"
    "     --y-rotate=angle     Rotate CCW about y-axis by angle degrees\n"
    "     --z-rotate=angle     Rotate CCW about z-axis by angle degrees\n"
    "     --xy-mirror          Mirror about the xy plane\n"
    "     --yz-mirror          Mirror about the yz plane\n"
    "     --xz-mirror          Mirror about the xz plane\n"
    "     --scale=factor       Scale the file by factor (multiply by factor)\n"
    "     --translate=x,y,z    Translate the file to x, y, and z\n"
    "     --merge=name         Merge file called name with input file\n"
    " -e, --exact              Only check for perfectly matched edges\n"
    " -n, --nearby             Find and connect nearby facets. Correct bad facets\n"
    " -t, --tolerance=tol      Initial tolerance to use for nearby check = tol\n"
    " -i, --iterations=i       Number of iterations for nearby check = i\n"
    " -m, --increment=inc      Amount to increment tolerance after iteration=inc\n"
    " -u, --remove-unconnected Remove facets that have 0 neighbors\n"
    " -f, --fill-holes         Add facets to fill holes\n"
    " -d, --normal-directions  Check and fix direction of normals(ie cw, ccw)\n"
    "     --reverse-all        Reverse the directions of all facets and normals\n"
    " -v, --normal-values      Check and fix normal values\n"
    " -c, --no-check           Don't do any check on input file\n"
    " -b, --write-binary-stl=name   Output a binary STL file called name\n"
    " -a, --write-ascii-stl=name    Output an ascii STL file called name\n"
    "     --write-off=name     Output a Geomview OFF format file called name\n"
    "     --write-dxf=name     Output a DXF format file called name\n"
    "     --write-vrml=name    Output a VRML format file called name\n"
    "     --help               Display this help and exit\n"
    "     --version            Output version information and exit\n";

const char *const kHelpClosing =
    "The functions are executed in the same order as the options shown here.\n"
    "So check here to find what happens if, for example, --translate and --merge\n"
    "options are specified together.  The order of the options specified on the\n"
    "command line is not important.\n";

const char *const kRights = "Copyright (C) 2026 the Tavrel developers";

// Everything the command line asks for.
struct Settings {
  int fixall_flag = 1;
  int exact_flag = 0;
  int nearby_flag = 0;
  int remove_unconnected_flag = 0;
  int fill_holes_flag = 0;
  int normal_directions_flag = 0;
  int normal_values_flag = 0;
  int reverse_all_flag = 0;
  int tolerance_flag = 0;
  int increment_flag = 0;
  float tolerance = 0;
  float increment = 0;
  int iterations = 2;
  float x_trans = 0;
  float y_trans = 0;
  float z_trans = 0;
  float scale_factor = 0;
  float rotate_x_angle = 0;
  float rotate_y_angle = 0;
  float rotate_z_angle = 0;
  int translate_flag = 0;
  int scale_flag = 0;
  int rotate_x_flag = 0;
  int rotate_y_flag = 0;
  int rotate_z_flag = 0;
  int mirror_xy_flag = 0;
  int mirror_yz_flag = 0;
  int mirror_xz_flag = 0;
  int merge_flag = 0;
  int write_binary_stl_flag = 0;
  int write_ascii_stl_flag = 0;
  int write_off_flag = 0;
  int write_dxf_flag = 0;
  int write_vrml_flag = 0;
  int generate_shared_vertices_flag = 0;
  const char *binary_name = nullptr;
  const char *ascii_name = nullptr;
  const char *off_name = nullptr;
  const char *dxf_name = nullptr;
  const char *vrml_name = nullptr;
  const char *merge_name = nullptr;
  int help_flag = 0;
  int version_flag = 0;
  const char *program_name = nullptr;
  const char *input_file = nullptr;
};

// Numbers are read as the C library reads them, without any check.
float float_argument(const char *text) { return static_cast<float>(std::strtod(text, nullptr)); }

int int_argument(const char *text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// progress, help and report all go to standard output: a write to it that failed
// (a full disk, say) must end with a message and status 1, not 0
void check_standard_output() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  // the error flag can outlive the errno of the write that set it
  if (errno == 0) errno = EIO;
  stl_fail_system("tavrel: Couldn't write standard output");
}

void finish_standard_output() {
  check_standard_output();
  if (std::fclose(stdout) != 0) stl_fail_system("tavrel: Couldn't write standard output");
}

[[noreturn]] void usage_error(const char *program_name) {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
  finish_standard_output();
  std::exit(1);
}

void apply_option(Settings &s, int code, const char *arg) {
  switch (code) {
    case 'e':
      s.exact_flag = 1;
      s.fixall_flag = 0;
      break;
    case 'n':
      s.nearby_flag = 1;
      s.fixall_flag = 0;
      break;
    case 't':
      s.tolerance = float_argument(arg);
      s.tolerance_flag = 1;
      break;
    case 'i': s.iterations = int_argument(arg); break;
    case 'm':
      s.increment = float_argument(arg);
      s.increment_flag = 1;
      break;
    case 'u':
      s.remove_unconnected_flag = 1;
      s.fixall_flag = 0;
      break;
    case 'f':
      s.fill_holes_flag = 1;
      s.fixall_flag = 0;
      break;
    case 'd':
      s.normal_directions_flag = 1;
      s.fixall_flag = 0;
      break;
    case 'v':
      s.normal_values_flag = 1;
      s.fixall_flag = 0;
      break;
    case 'c': s.fixall_flag = 0; break;
    case kReverseAll:
      s.reverse_all_flag = 1;
      s.fixall_flag = 0;
      break;
    case 'b':
      s.write_binary_stl_flag = 1;
      s.binary_name = arg;
      break;
    case 'a':
      s.write_ascii_stl_flag = 1;
      s.ascii_name = arg;
      break;
    case kWriteOff:
      s.write_off_flag = 1;
      s.off_name = arg;
      s.generate_shared_vertices_flag = 1;
      break;
    case kWriteDxf:
      s.write_dxf_flag = 1;
      s.dxf_name = arg;
      break;
    case kWriteVrml:
      s.write_vrml_flag = 1;
      s.vrml_name = arg;
      s.generate_shared_vertices_flag = 1;
      break;
    case kTranslate:
      // components the argument does not supply are 0
      s.x_trans = s.y_trans = s.z_trans = 0;
      std::sscanf(arg, "%f,%f,%f", &s.x_trans, &s.y_trans, &s.z_trans);
      s.translate_flag = 1;
      break;
    case kScale:
      s.scale_factor = float_argument(arg);
      s.scale_flag = 1;
      break;
    case kXRotate:
      s.rotate_x_angle = float_argument(arg);
      s.rotate_x_flag = 1;
      break;
    case kYRotate:
      s.rotate_y_angle = float_argument(arg);
      s.rotate_y_flag = 1;
      break;
    case kZRotate:
      s.rotate_z_angle = float_argument(arg);
      s.rotate_z_flag = 1;
      break;
    case kXyMirror: s.mirror_xy_flag = 1; break;
    case kYzMirror: s.mirror_yz_flag = 1; break;
    case kXzMirror: s.mirror_xz_flag = 1; break;
    case kMerge:
      s.merge_flag = 1;
      s.merge_name = arg;
      break;
    case kHelp: s.help_flag = 1; break;
    case kVersion: s.version_flag = 1; break;
    default: usage_error(s.program_name);
  }
}

Settings parse_command_line(int argc, char **argv) {
  Settings s;
  s.program_name = argv[0];
  int code;
  while ((code = getopt_long(argc, argv, "et:i:m:nufdcvb:a:", kLongOptions, nullptr)) != -1) {
    apply_option(s, code, optarg);
  }
  if (optind < argc) s.input_file = argv[optind];
  return s;
}

void print_help(const char *program_name) {
  std::printf("\nTavrel version %s\n%s\nUsage: %s [OPTION]... file\n\n", TAVREL_VERSION, kRights,
              program_name);
  std::fputs(kHelpOptions, stdout);
  std::fputs("\n", stdout);
  std::fputs(kHelpClosing, stdout);
}

void print_banner() {
  std::printf("Tavrel version %s, %s\n", TAVREL_VERSION, kRights);
  std::puts("Tavrel comes with NO WARRANTY, to the extent permitted by law.");
  std::puts("It is free software under the MIT licence; see the LICENSE file for the terms.");
}

void apply_transforms(stl_file *stl, const Settings &s) {
  if (s.rotate_x_flag) {
    std::printf("Rotating about the x axis by %f degrees...\n",
                static_cast<double>(s.rotate_x_angle));
    stl_rotate_x(stl, s.rotate_x_angle);
  }
  if (s.rotate_y_flag) {
    std::printf("Rotating about the y axis by %f degrees...\n",
                static_cast<double>(s.rotate_y_angle));
    stl_rotate_y(stl, s.rotate_y_angle);
  }
  if (s.rotate_z_flag) {
    std::printf("Rotating about the z axis by %f degrees...\n",
                static_cast<double>(s.rotate_z_angle));
    stl_rotate_z(stl, s.rotate_z_angle);
  }
  if (s.mirror_xy_flag) {
    std::puts("Mirroring about the xy plane...");
    stl_mirror_xy(stl);
  }
  if (s.mirror_yz_flag) {
    std::puts("Mirroring about the yz plane...");
    stl_mirror_yz(stl);
  }
  if (s.mirror_xz_flag) {
    std::puts("Mirroring about the xz plane...");
    stl_mirror_xz(stl);
  }
  if (s.scale_flag) {
    std::printf("Scaling by factor %f...\n", static_cast<double>(s.scale_factor));
    stl_scale(stl, s.scale_factor);
  }
  if (s.translate_flag) {
    std::printf("Translating to %f, %f, %f ...\n", static_cast<double>(s.x_trans),
                static_cast<double>(s.y_trans), static_cast<double>(s.z_trans));
    stl_translate(stl, s.x_trans, s.y_trans, s.z_trans);
  }
}

// The "Original" column of the report: open-edge counts right after the exact check.
void record_original_counts(stl_stats &st) {
  st.facets_w_1_bad_edge = st.connected_facets_2_edge - st.connected_facets_3_edge;
  st.facets_w_2_bad_edge = st.connected_facets_1_edge - st.connected_facets_2_edge;
  st.facets_w_3_bad_edge = st.number_of_facets - st.connected_facets_1_edge;
}

bool fully_connected(const stl_stats &st) {
  return st.connected_facets_3_edge >= st.number_of_facets;
}

void run_nearby_iterations(stl_file *stl, Settings &s) {
  if (!s.tolerance_flag) s.tolerance = stl->stats.shortest_edge;
  if (!s.increment_flag) s.increment = stl->stats.bounding_diameter / 10000.0f;
  if (fully_connected(stl->stats)) {
    std::puts("All facets connected.  No nearby check necessary.");
    return;
  }
  int last_edges_fixed = 0;
  for (int i = 1; i <= s.iterations; i++) {
    if (i > 1 && fully_connected(stl->stats)) {
      std::puts("All facets connected.  No further nearby check necessary.");
      return;
    }
    std::printf("Checking nearby. Tolerance= %f Iteration=%d of %d...",
                static_cast<double>(s.tolerance), i, s.iterations);
    stl_check_facets_nearby(stl, s.tolerance);
    std::printf("  Fixed %d edges.\n", stl->stats.edges_fixed - last_edges_fixed);
    last_edges_fixed = stl->stats.edges_fixed;
    s.tolerance = s.tolerance + s.increment;
  }
}

// whether the job connects the facets, which starts with the exact check
bool connects_facets(const Settings &s) {
  return s.exact_flag || s.fixall_flag || s.nearby_flag || s.remove_unconnected_flag ||
         s.fill_holes_flag || s.normal_directions_flag;
}

void run_repairs(stl_file *stl, Settings &s) {
  if (connects_facets(s)) {
    std::puts("Checking exact...");
    stl_check_facets_exact(stl);
    record_original_counts(stl->stats);
    s.exact_flag = 1;
  }
  if (s.nearby_flag || s.fixall_flag) run_nearby_iterations(stl, s);
  if (s.fill_holes_flag || s.fixall_flag || s.remove_unconnected_flag) {
    if (!fully_connected(stl->stats)) {
      std::puts("Removing unconnected facets...");
      stl_remove_unconnected_facets(stl);
    } else {
      std::puts("No unconnected need to be removed.");
    }
  }
  if (s.fill_holes_flag || s.fixall_flag) {
    if (!fully_connected(stl->stats)) {
      std::puts("Filling holes...");
      stl_fill_holes(stl);
    } else {
      std::puts("No holes need to be filled.");
    }
  }
  if (s.reverse_all_flag) {
    std::puts("Reversing all facets...");
    stl_reverse_all_facets(stl);
  }
  if (s.normal_directions_flag || s.fixall_flag) {
    std::puts("Checking normal directions...");
    stl_fix_normal_directions(stl);
  }
  if (s.normal_values_flag || s.fixall_flag) {
    std::puts("Checking normal values...");
    stl_fix_normal_values(stl);
  }
  std::puts("Calculating volume...");
  stl_calculate_volume(stl);
  if (s.exact_flag) {
    std::puts("Verifying neighbors...");
    stl_verify_neighbors(stl);
  }
}

void write_outputs(stl_file *stl, const Settings &s) {
  if (s.generate_shared_vertices_flag) {
    std::puts("Generating shared vertices...");
    stl_generate_shared_vertices(stl);
  }
  if (s.write_off_flag) {
    std::printf("Writing OFF file %s\n", s.off_name);
    stl_write_off(stl, s.off_name);
  }
  if (s.write_dxf_flag) {
    std::printf("Writing DXF file %s\n", s.dxf_name);
    stl_write_dxf(stl, s.dxf_name, kLabelCreated);
  }
  if (s.write_vrml_flag) {
    std::printf("Writing VRML file %s\n", s.vrml_name);
    stl_write_vrml(stl, s.vrml_name);
  }
  if (s.write_ascii_stl_flag) {
    std::printf("Writing ascii file %s\n", s.ascii_name);
    stl_write_ascii(stl, s.ascii_name, kLabelProcessed);
  }
  if (s.write_binary_stl_flag) {
    std::printf("Writing binary file %s\n", s.binary_name);
    stl_write_binary(stl, s.binary_name, kLabelProcessed);
  }
}

}  // namespace

int main(int argc, char **argv) {
  Settings s = parse_command_line(argc, argv);
  if (s.help_flag) {
    print_help(s.program_name);
    finish_standard_output();
    return 0;
  }
  if (s.version_flag) {
    std::printf("Tavrel - version %s\n", TAVREL_VERSION);
    finish_standard_output();
    return 0;
  }
  if (s.input_file == nullptr) {
    std::puts("No input file name given.");
    check_standard_output();
    usage_error(s.program_name);
  }

  print_banner();
  std::printf("Opening %s\n", s.input_file);
  stl_file stl_in;
  // a job that neither connects facets nor shares vertices reads no neighbour record
  if (connects_facets(s) || s.generate_shared_vertices_flag) {
    stl_open(&stl_in, s.input_file);
  } else {
    stl_open_without_neighbors(&stl_in, s.input_file);
  }

  apply_transforms(&stl_in, s);
  if (s.merge_flag) {
    std::printf("Merging %s with %s\n", s.input_file, s.merge_name);
    stl_open_merge(&stl_in, s.merge_name);
  }
  run_repairs(&stl_in, s);
  write_outputs(&stl_in, s);
  if (s.exact_flag) stl_stats_out(&stl_in, stdout, s.input_file);
  stl_close(&stl_in);
  finish_standard_output();
  return 0;
}
