// The tavrel command: parses the options and runs the mesh operations in their fixed order.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fail.h"
#include "output_formats.h"
#include "pipeline.h"
#include "sink.h"
#include "stl.h"
#include "temp_files.h"

using namespace tavrel;

namespace {

// Codes of the options that have no short form.
enum : int {
  // Starting at 256 keeps these codes clear of every character code, so one switch can handle
  // short and long options together.
  kReverseAll = 256,
  kWriteOff,
  kWriteDxf,
  kWriteVrml,
  kAscii,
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
  kJson,
  kRequireClosed,
  kThreads,
};

// A long option with a short form carries the same letter as its code, so both spellings reach the
// same case in apply_option. The all-null last entry ends the table for getopt_long.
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
    {"output", required_argument, nullptr, 'o'},
    {"ascii", no_argument, nullptr, kAscii},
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
    {"quiet", no_argument, nullptr, 'q'},
    {"json", required_argument, nullptr, kJson},
    {"require-closed", no_argument, nullptr, kRequireClosed},
    {"threads", required_argument, nullptr, kThreads},
    {nullptr, 0, nullptr, 0},
};

// The options are listed in the order in which their operations run, as kHelpClosing tells the
// user, so moving a line here changes what the help promises.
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
    " -o, --output=name        Output a file called name, in the format of its extension\n"
    "     --ascii              Write the STL and PLY files of --output as text\n"
    " -q, --quiet              Print no banner, progress or report\n"
    "     --json=name          Write the report as JSON to name (- for standard output)\n"
    "     --require-closed     Exit with status 2 unless the result is closed\n"
    "     --threads=n          Use n threads (0, the default: one per processor)\n"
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
  const char *extra_operand = nullptr;  // a second file name
};

// a whole number as strtod reads it, white space after it allowed, whose value narrowed to
// float is finite
bool read_float(const char *text, float &value) {
  char *end = nullptr;
  double number = std::strtod(text, &end);
  // Nothing was converted, as with empty text or a word. An empty component between two commas of
  // --translate is rejected here as well.
  if (end == text) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) end++;
  // halfway between the largest float and the next power of two rounds to infinity
  constexpr double kFloatLimit = 0x1.ffffffp+127;
  // The negated comparison also rejects NaN, for which every ordering test is false. Infinity and
  // values such as 1e39 fail the limit, so the cast below always yields a finite float.
  if (*end != '\0' || !(std::fabs(number) < kFloatLimit)) return false;
  value = static_cast<float>(number);
  return true;
}

// a whole base-10 integer as strtol reads it, white space after it allowed, within int
bool read_int(const char *text, int &value) {
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  long number = std::strtol(text, &end, 10);
  // The range test matters where long is wider than int: 3000000000 fits a 64-bit long but not an
  // int.
  if (end == text || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) end++;
  if (*end != '\0') return false;
  value = static_cast<int>(number);
  return true;
}

// one to three floats split at each comma; the components not given are 0
bool read_translation(const char *text, float xyz[3]) {
  // Parsing into a local array leaves the caller's values untouched when a later component turns
  // out to be bad.
  float values[3] = {0, 0, 0};
  std::string rest = text;
  for (int k = 0;; k++) {
    size_t comma = rest.find(',');
    // With no comma left, substr takes all of the remaining text. "1,2" gives 1, 2, 0; "1,2,"
    // fails on its empty third part, and "1,2,3,4" fails when k reaches 3, before values could be
    // overrun.
    if (k == 3 || !read_float(rest.substr(0, comma).c_str(), values[k])) return false;
    if (comma == std::string::npos) break;
    rest = rest.substr(comma + 1);
  }
  for (int k = 0; k < 3; k++) xyz[k] = values[k];
  return true;
}

// progress, help and report all go to standard output: a write to it that failed
// (a full disk, say) must end with a message and status 1, not 0
void check_standard_output() {
  // Cleared so that an errno left by some earlier call is not reported as the cause of a failed
  // write.
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  // the error flag can outlive the errno of the write that set it
  if (errno == 0) errno = EIO;
  fail_system("tavrel: Couldn't write standard output");
}

void finish_standard_output() {
  check_standard_output();
  // Closing can report an error that the flush did not, so it is checked too. Nothing may be
  // printed to standard output after this call.
  if (std::fclose(stdout) != 0) fail_system("tavrel: Couldn't write standard output");
}

[[noreturn]] void usage_error(const char *program_name) {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", program_name);
  // Closes standard output with its checks before leaving. If that fails, the write error is
  // reported as well.
  finish_standard_output();
  std::exit(1);
}

// a mistake on the command line: its message, then the usage line
[[noreturn]] __attribute__((format(printf, 2, 3))) void command_error(const command_line &c,
                                                                      const char *format, ...) {
  // Text waiting in the standard output buffer goes out before the message, which keeps the two in
  // order on a shared terminal.
  std::fflush(stdout);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  usage_error(c.program_name);
}

// the long name of an option that takes a number, for the message that rejects it
const char *long_name(int code) {
  for (const struct option &o : kLongOptions) {
    if (o.val == code) return o.name;
  }
  return "?";
}

[[noreturn]] void invalid_number(const command_line &c, int code, const char *arg) {
  command_error(c, "%s: invalid number '%s' for --%s\n", c.program_name, arg, long_name(code));
}

void number_argument(const command_line &c, int code, const char *arg, float &value, int &given) {
  // The flag is set only after the number has been read, since invalid_number does not return. A
  // set flag therefore always comes with a usable value.
  if (!read_float(arg, value)) invalid_number(c, code, arg);
  given = 1;
}

// --threads: a count, 0 for one thread per processor
void thread_count_argument(command_line &c, int code, const char *arg) {
  // The number is parsed first and its sign tested second, so "-1" is read as an integer and then
  // rejected as a count.
  if (!read_int(arg, c.task.threads) || c.task.threads < 0) invalid_number(c, code, arg);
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

// a file the option names: an output, or the mesh to merge
void set_name(int &flag, const char *&name, const char *arg) {
  flag = 1;
  name = arg;
}

// -o: the format from the name's extension; one output for each use
void add_output(command_line &c, const char *arg) {
  // The format here is only a starting value: format_of_name must recognise the extension, or the
  // command ends before the entry is added.
  output_file o = {output_format::stl, arg};
  if (!format_of_name(arg, &o.format)) {
    command_error(c, "%s: no known extension in output name '%s' (%s)\n", c.program_name, arg,
                  known_extensions().c_str());
  }
  c.task.outputs.push_back(o);
  // The flag is raised if any one output needs shared vertices and is not lowered by a later
  // output that does not.
  if (takes_shared_vertices(o.format)) c.task.generate_shared_vertices_flag = 1;
}

void apply_option(command_line &c, int code, const char *arg) {
  job &s = c.task;
  if (int *flag = stage_flag(s, code)) {
    *flag = 1;
    // Asking for one stage means running just the chosen stages. With -n -f both flags are set and
    // the default set of repairs is off, in whichever order they were given.
    s.fixall_flag = 0;
    return;
  }
  switch (code) {
    // Turns off the default repair only; a stage requested by its own option keeps its flag.
    case 'c': s.fixall_flag = 0; break;
    case 't': number_argument(c, code, arg, s.tolerance, s.tolerance_flag); break;
    case 'i':
      if (!read_int(arg, s.iterations)) invalid_number(c, code, arg);
      break;
    case 'm': number_argument(c, code, arg, s.increment, s.increment_flag); break;
    case 'b': set_name(s.write_binary_stl_flag, s.binary_name, arg); break;
    case 'a': set_name(s.write_ascii_stl_flag, s.ascii_name, arg); break;
    case kWriteOff:
      set_name(s.write_off_flag, s.off_name, arg);
      // This writer works from the shared vertex list, so asking for the file also asks for the
      // list to be built.
      s.generate_shared_vertices_flag = 1;
      break;
    case kWriteDxf: set_name(s.write_dxf_flag, s.dxf_name, arg); break;
    case kWriteVrml:
      set_name(s.write_vrml_flag, s.vrml_name, arg);
      s.generate_shared_vertices_flag = 1;
      break;
    case 'o': add_output(c, arg); break;
    case kAscii: s.ascii_flag = 1; break;
    case kTranslate: {
      float xyz[3];
      // All three components are read before the job is changed, and --translate=5 moves along x
      // only, with y and z at 0.
      if (!read_translation(arg, xyz)) invalid_number(c, code, arg);
      s.x_trans = xyz[0];
      s.y_trans = xyz[1];
      s.z_trans = xyz[2];
      s.translate_flag = 1;
      break;
    }
    case kScale: number_argument(c, code, arg, s.scale_factor, s.scale_flag); break;
    case kXRotate: number_argument(c, code, arg, s.rotate_x_angle, s.rotate_x_flag); break;
    case kYRotate: number_argument(c, code, arg, s.rotate_y_angle, s.rotate_y_flag); break;
    case kZRotate: number_argument(c, code, arg, s.rotate_z_angle, s.rotate_z_flag); break;
    case kXyMirror: s.mirror_xy_flag = 1; break;
    case kYzMirror: s.mirror_yz_flag = 1; break;
    case kXzMirror: s.mirror_xz_flag = 1; break;
    case kMerge: set_name(s.merge_flag, s.merge_name, arg); break;
    case 'q': s.quiet_flag = 1; break;
    case kJson: s.json_name = arg; break;
    case kRequireClosed: s.require_closed_flag = 1; break;
    case kThreads: thread_count_argument(c, code, arg); break;
    case kHelp: c.help_flag = 1; break;
    case kVersion: c.version_flag = 1; break;
    // Reached for the '?' that getopt_long returns on an unknown option or a missing argument. It
    // has already printed its own message, so only the hint is added.
    default: usage_error(c.program_name);
  }
}

command_line parse_command_line(int argc, char **argv) {
  command_line c;
  c.program_name = argv[0];
  int code;
  // A colon after a letter in the short option string means that it takes an argument, which must
  // agree with the table. A null last argument is enough because the code alone identifies the
  // option.
  while ((code = getopt_long(argc, argv, "et:i:m:nufdcvb:a:qo:", kLongOptions, nullptr)) != -1) {
    apply_option(c, code, optarg);
  }
  // Once getopt_long returns -1, optind is the index of the first operand. The second one is kept
  // only so that check_operands can name it in its error.
  if (optind < argc) c.task.input_file = argv[optind];
  if (optind + 1 < argc) c.extra_operand = argv[optind + 1];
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

// the outputs the job writes, the JSON report among them
std::vector<const char *> outputs_of(const job &j) {
  std::vector<const char *> names;
  for (const char *name :
       {j.off_name, j.dxf_name, j.vrml_name, j.ascii_name, j.binary_name, j.json_name}) {
    if (name != nullptr) names.push_back(name);
  }
  for (const output_file &o : j.outputs) names.push_back(o.name);
  return names;
}

bool is_standard_stream(const char *name) { return std::strcmp(name, "-") == 0; }

// The checks of a whole command line, in their order, after help and version are answered.
void check_operands(const command_line &c) {
  const job &j = c.task;
  if (j.input_file == nullptr) {
    std::puts("No input file name given.");
    // The message above went to standard output, so a failure to write it is checked before the
    // usage hint goes to standard error.
    check_standard_output();
    usage_error(c.program_name);
  }
  if (c.extra_operand != nullptr) {
    command_error(c, "%s: extra operand '%s'\n", c.program_name, c.extra_operand);
  }
  std::vector<const char *> outputs = outputs_of(j);
  // Two outputs on one stream would be mixed together. The JSON report counts too, so --json=-
  // along with -o or -b to '-' is refused.
  if (std::count_if(outputs.begin(), outputs.end(), is_standard_stream) > 1) {
    command_error(c, "%s: only one output may be '-' (standard output)\n", c.program_name);
  }
  // Only the main input may be '-'. Standard input can be consumed once, so it is not offered for
  // a second mesh.
  if (j.merge_flag && is_standard_stream(j.merge_name)) {
    command_error(c, "%s: --merge cannot read standard input ('-')\n", c.program_name);
  }
  for (const output_file &o : j.outputs) {
    // Tested before any mesh is opened, so an output that cannot be written does not cost a full
    // run first. The usage hint is omitted because the command line itself was well formed.
    if (const char *reason = unsupported_reason(o.format)) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: cannot write '%s': %s\n", c.program_name, o.name, reason);
      finish_standard_output();
      std::exit(1);
    }
  }
}

// An output on standard output keeps the stream to itself: everything else the run prints
// there goes to standard error instead, unbuffered so that it keeps its order among the
// warnings.
void keep_standard_output_for_the_mesh(const job &j) {
  std::vector<const char *> outputs = outputs_of(j);
  if (std::none_of(outputs.begin(), outputs.end(), is_standard_stream)) return;
  // The original standard output must be duplicated before dup2 replaces descriptor 1, or the way
  // to it would be lost. The duplicate is what the mesh is written to.
  int mesh = fcntl(1, F_DUPFD_CLOEXEC, 0);
  if (mesh < 0 || dup2(2, 1) < 0) fail_system("tavrel: Couldn't write standard output");
  // setvbuf has to come before any other use of the stream. That holds here because check_operands
  // prints only on paths that exit.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  set_standard_output(mesh);
}

}  // namespace

int main(int argc, char **argv) {
  // Comes first so that the signal handling is in place before any later step can create a
  // temporary file.
  remove_temporary_files_on_signals();
  command_line c = parse_command_line(argc, argv);
  // Answered before the operands are checked, so --help and --version work without a file name. If
  // both are given, help wins.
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
  check_operands(c);
  // Must run before the banner: with an output on '-', the banner then goes to standard error
  // instead of into the mesh data.
  keep_standard_output_for_the_mesh(c.task);

  if (!c.task.quiet_flag) print_banner();
  // Left uninitialised here; run_job has to fill it before stl_close looks at its pointers.
  stl_file stl_in;
  bool closed_as_required = run_job(&stl_in, c.task);
  stl_close(&stl_in);
  // Runs before the status is chosen, so output that could not be written ends with status 1 even
  // when the job itself succeeded.
  finish_standard_output();
  // Status 2 is kept for a run that finished but whose mesh is not closed as --require-closed
  // demands, which lets scripts tell it from the errors that end with 1.
  return closed_as_required ? 0 : 2;
}
