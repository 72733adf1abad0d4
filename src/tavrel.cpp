// The tavrel command: parses the options and runs the mesh operations in their fixed order.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fail.h"
#include "pipeline.h"
#include "stl.h"

using namespace tavrel;

namespace {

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

// Everything the command line asks for: the job, or help or the version.
struct command_line {
  job task;
  int help_flag = 0;
  int version_flag = 0;
  const char *program_name = nullptr;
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
  fail_system("tavrel: Couldn't write standard output");
}

void finish_standard_output() {
  check_standard_output();
  if (std::fclose(stdout) != 0) fail_system("tavrel: Couldn't write standard output");
}

[[noreturn]] void usage_error(const char *program_name) {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
  finish_standard_output();
  std::exit(1);
}

// the flag of a stage option; each one also turns the default repair off
int *stage_flag(job &s, int code) {
  switch (code) {
    case 'e': return &s.exact_flag;
    case 'n': return &s.nearby_flag;
    case 'u': return &s.remove_unconnected_flag;
    case 'f': return &s.fill_holes_flag;
    case 'd': return &s.normal_directions_flag;
    case 'v': return &s.normal_values_flag;
    case kReverseAll: return &s.reverse_all_flag;
    default: return nullptr;
  }
}

// a number the option gives, with the flag that says it was given
void set_number(float &value, int &given, const char *arg) {
  value = float_argument(arg);
  given = 1;
}

// a file the option names: an output, or the mesh to merge
void set_name(int &flag, const char *&name, const char *arg) {
  flag = 1;
  name = arg;
}

void apply_option(command_line &c, int code, const char *arg) {
  job &s = c.task;
  if (int *flag = stage_flag(s, code)) {
    *flag = 1;
    s.fixall_flag = 0;
    return;
  }
  switch (code) {
    case 'c': s.fixall_flag = 0; break;
    case 't': set_number(s.tolerance, s.tolerance_flag, arg); break;
    case 'i': s.iterations = int_argument(arg); break;
    case 'm': set_number(s.increment, s.increment_flag, arg); break;
    case 'b': set_name(s.write_binary_stl_flag, s.binary_name, arg); break;
    case 'a': set_name(s.write_ascii_stl_flag, s.ascii_name, arg); break;
    case kWriteOff:
      set_name(s.write_off_flag, s.off_name, arg);
      s.generate_shared_vertices_flag = 1;
      break;
    case kWriteDxf: set_name(s.write_dxf_flag, s.dxf_name, arg); break;
    case kWriteVrml:
      set_name(s.write_vrml_flag, s.vrml_name, arg);
      s.generate_shared_vertices_flag = 1;
      break;
    case kTranslate:
      // components the argument does not supply are 0
      s.x_trans = s.y_trans = s.z_trans = 0;
      std::sscanf(arg, "%f,%f,%f", &s.x_trans, &s.y_trans, &s.z_trans);
      s.translate_flag = 1;
      break;
    case kScale: set_number(s.scale_factor, s.scale_flag, arg); break;
    case kXRotate: set_number(s.rotate_x_angle, s.rotate_x_flag, arg); break;
    case kYRotate: set_number(s.rotate_y_angle, s.rotate_y_flag, arg); break;
    case kZRotate: set_number(s.rotate_z_angle, s.rotate_z_flag, arg); break;
    case kXyMirror: s.mirror_xy_flag = 1; break;
    case kYzMirror: s.mirror_yz_flag = 1; break;
    case kXzMirror: s.mirror_xz_flag = 1; break;
    case kMerge: set_name(s.merge_flag, s.merge_name, arg); break;
    case kHelp: c.help_flag = 1; break;
    case kVersion: c.version_flag = 1; break;
    default: usage_error(c.program_name);
  }
}

command_line parse_command_line(int argc, char **argv) {
  command_line c;
  c.program_name = argv[0];
  int code;
  while ((code = getopt_long(argc, argv, "et:i:m:nufdcvb:a:", kLongOptions, nullptr)) != -1) {
    apply_option(c, code, optarg);
  }
  if (optind < argc) c.task.input_file = argv[optind];
  return c;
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

}  // namespace

int main(int argc, char **argv) {
  command_line c = parse_command_line(argc, argv);
  if (c.help_flag) {
    print_help(c.program_name);
    finish_standard_output();
    return 0;
  }
  if (c.version_flag) {
    std::printf("Tavrel - version %s\n", TAVREL_VERSION);
    finish_standard_output();
    return 0;
  }
  if (c.task.input_file == nullptr) {
    std::puts("No input file name given.");
    check_standard_output();
    usage_error(c.program_name);
  }

  print_banner();
  stl_file stl_in;
  run_job(&stl_in, c.task);
  stl_close(&stl_in);
  finish_standard_output();
  return 0;
}
