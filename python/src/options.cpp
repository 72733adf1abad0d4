// Repair options, numbers, file names and output formats from Python values.
#include "options.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <iterator>
#include <string_view>

namespace tavrel::python {
namespace {

// options without a value that select stages (no_check selects none); each one turns the
// default repair off
struct stage_option {
  const char *name;
  int job::*flag;  // null for no_check
};
// Each row joins a keyword to the job field it sets, so a new row is both recognised by
// known_option and handled by apply_option.
const stage_option kStageOptions[] = {
    {"exact", &job::exact_flag},
    {"nearby", &job::nearby_flag},
    {"remove_unconnected", &job::remove_unconnected_flag},
    {"fill_holes", &job::fill_holes_flag},
    {"normal_directions", &job::normal_directions_flag},
    {"normal_values", &job::normal_values_flag},
    {"reverse_all", &job::reverse_all_flag},
    {"no_check", nullptr},
};

// the other options without a value
struct switch_option {
  const char *name;
  int job::*flag;
};
// Unlike the stages, these store false as well as true and leave fixall_flag alone, so
// xy_mirror=True by itself does not turn the default repair off.
const switch_option kSwitches[] = {
    {"xy_mirror", &job::mirror_xy_flag},
    {"yz_mirror", &job::mirror_yz_flag},
    {"xz_mirror", &job::mirror_xz_flag},
    {"quiet", &job::quiet_flag},
};

// options with one number, and the flag that says it was given
struct number_option {
  const char *name;
  float job::*value;
  int job::*given;
};
const number_option kNumbers[] = {
    {"tolerance", &job::tolerance, &job::tolerance_flag},
    {"increment", &job::increment, &job::increment_flag},
    {"scale", &job::scale_factor, &job::scale_flag},
    {"x_rotate", &job::rotate_x_angle, &job::rotate_x_flag},
    {"y_rotate", &job::rotate_y_angle, &job::rotate_y_flag},
    {"z_rotate", &job::rotate_z_angle, &job::rotate_z_flag},
};

// Compares whole names, so "scal" does not find "scale". The result points into a static table and
// stays valid; null means the name is not in it.
template <typename Option, size_t N>
const Option *find(const Option (&table)[N], std::string_view name) {
  for (const Option &o : table) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// Python's bool is a subclass of int, so True would pass the first test and count as 1; the second
// test refuses it.
int whole_int(pybind11::handle value, const char *name) {
  if (!pybind11::isinstance<pybind11::int_>(value) ||
      pybind11::isinstance<pybind11::bool_>(value)) {
    throw pybind11::type_error(std::string(name) + " must be an int");
  }
  // Read wider than int first, so that 2147483648 is seen as too large instead of wrapping to a
  // negative number.
  long long number = value.cast<long long>();
  if (number < INT_MIN || number > INT_MAX) {
    throw pybind11::value_error(std::string(name) + " is out of the range of int");
  }
  return static_cast<int>(number);
}

// A str is a sequence too, and "123" has length 3, so strings are excluded by name. The length is
// asked last, since len raises its own error on an object without one.
void set_translation(job &j, pybind11::handle value) {
  if (!pybind11::isinstance<pybind11::sequence>(value) ||
      pybind11::isinstance<pybind11::str>(value) || pybind11::len(value) != 3) {
    throw pybind11::type_error("translate must be a sequence (x, y, z)");
  }
  pybind11::sequence xyz = pybind11::reinterpret_borrow<pybind11::sequence>(value);
  j.x_trans = finite_float(xyz[0], "translate");
  j.y_trans = finite_float(xyz[1], "translate");
  j.z_trans = finite_float(xyz[2], "translate");
  j.translate_flag = 1;
}

// the options with a value of their own kind
const char *const kOtherOptions[] = {"iterations", "translate", "merge"};

// Must accept only names that apply_option handles: its last branch takes whatever is left as
// merge, so a name added to kOtherOptions without a branch of its own would be read as a file
// name.
bool known_option(std::string_view name) {
  return find(kStageOptions, name) || find(kSwitches, name) || find(kNumbers, name) ||
         std::find(std::begin(kOtherOptions), std::end(kOtherOptions), name) !=
             std::end(kOtherOptions);
}

// one option given a value
void apply_option(job &j, std::string_view name, pybind11::handle value, std::string &merge) {
  if (const stage_option *o = find(kStageOptions, name)) {
    // Leaves before fixall_flag is cleared, so exact=False is the same as not giving exact at all.
    if (!value.cast<bool>()) return;
    // no_check has no flag to set; its whole effect is the line below.
    if (o->flag != nullptr) j.*(o->flag) = 1;
    j.fixall_flag = 0;
  } else if (const switch_option *o = find(kSwitches, name)) {
    j.*(o->flag) = value.cast<bool>() ? 1 : 0;
  } else if (const number_option *o = find(kNumbers, name)) {
    j.*(o->value) = finite_float(value, o->name);
    j.*(o->given) = 1;
  } else if (name == "iterations") {
    j.iterations = whole_int(value, "iterations");
  } else if (name == "translate") {
    set_translation(j, value);
  } else {
    merge = path_bytes(value);
    // Points into the caller's string, so merge must not change after this. Keywords are unique
    // within a call, so the assignment above happens at most once.
    j.merge_name = merge.c_str();
    j.merge_flag = 1;
  }
}

}  // namespace

job job_from_options(const pybind11::kwargs &options, std::string &merge_name) {
  job j;
  // Set before the loop so that quiet=False can override it.
  j.quiet_flag = 1;
  j.error_mode = stl_return_errors;
  for (auto [key, value] : options) {
    std::string name = key.cast<std::string>();
    // Tested before the value is looked at, so a misspelt option raises even when its value is
    // None.
    if (!known_option(name)) {
      throw pybind11::type_error("repair() got an unexpected keyword argument '" + name + "'");
    }
    if (!value.is_none()) apply_option(j, name, value, merge_name);
  }
  return j;
}

// The flag must not be null, so the no_check row of the stage table has no counterpart here.
job stage_job(int job::*flag) {
  job j;
  j.fixall_flag = 0;
  j.*flag = 1;
  j.quiet_flag = 1;
  j.error_mode = stl_return_errors;
  return j;
}

float finite_float(pybind11::handle value, const char *name) {
  // Lets in ints, floats and numpy scalars but not strings: "1.5" has no __float__ and is refused
  // instead of parsed.
  if (!pybind11::hasattr(value, "__float__")) {
    throw pybind11::type_error(std::string(name) + " must be a number");
  }
  // Narrowed before the test because a finite double can overflow a float: 1e39 becomes infinity
  // and is refused, while 1e-50 becomes 0 and passes.
  float number = static_cast<float>(value.cast<double>());
  if (!std::isfinite(number)) {
    throw pybind11::value_error(std::string(name) + " must be a finite number");
  }
  return number;
}

std::string path_bytes(pybind11::handle path) {
  pybind11::object bytes = pybind11::module_::import("os").attr("fsencode")(path);
  // Taken from a bytes object, the string keeps its full length, embedded NULs included, which the
  // next check relies on.
  std::string name = bytes.cast<std::string>();
  // the library takes a C string, which would end at the NUL
  if (name.find('\0') != std::string::npos) throw pybind11::value_error("embedded null byte");
  return name;
}

file_format format_of(const std::string &path, pybind11::handle format) {
  static const std::pair<const char *, file_format> kNames[] = {
      {"binary", file_format::binary}, {"ascii", file_format::ascii}, {"off", file_format::off},
      {"vrml", file_format::vrml},     {"dxf", file_format::dxf},
  };
  if (format.is_none()) {
    // Without a dot rfind gives npos, on which substr would throw; the min turns it into the
    // path's length and so into an empty extension. "part.OFF" has its dot at 4 and gives ".OFF",
    // while "out.d/part" gives ".d/part", which matches nothing and means binary.
    std::string extension = path.substr(std::min(path.size(), path.rfind('.')));
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".off") return file_format::off;
    if (extension == ".wrl" || extension == ".vrml") return file_format::vrml;
    if (extension == ".dxf") return file_format::dxf;
    return file_format::binary;
  }
  // Names are matched exactly, so "OFF" is refused here although the extension .OFF is accepted.
  std::string name = format.cast<std::string>();
  for (const auto &[known, value] : kNames) {
    if (name == known) return value;
  }
  throw pybind11::value_error("unknown format '" + name + "': binary, ascii, off, vrml or dxf");
}

}  // namespace tavrel::python
