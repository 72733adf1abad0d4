// A run of the tool as a sequence of stages: the job a command line asks for, and the stages
// that carry it out in their fixed order, whatever the order of the options.
#ifndef TAVREL_PIPELINE_H
#define TAVREL_PIPELINE_H

#include <vector>

#include "output_formats.h"
#include "stl.h"

namespace tavrel {

// Everything a run is asked to do; zero means the option is absent.
struct job {
  int fixall_flag = 1;  // no stage option given: every repair runs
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
  int generate_shared_vertices_flag = 0;  // set by the OFF, VRML, PLY, OBJ and 3MF outputs
  const char *binary_name = nullptr;
  const char *ascii_name = nullptr;
  const char *off_name = nullptr;
  const char *dxf_name = nullptr;
  const char *vrml_name = nullptr;
  std::vector<output_file> outputs;  // -o: written after the others, in their order
  int ascii_flag = 0;                // the STL and PLY files of outputs as text
  const char *merge_name = nullptr;
  const char *input_file = nullptr;  // "-" reads standard input
  int quiet_flag = 0;                // no banner, progress or report
  const char *json_name = nullptr;   // the report as JSON, "-" for standard output
  int require_closed_flag = 0;       // a mesh that is not closed fails the job
  stl_error_mode error_mode = stl_exit_on_error;  // the mode of the record the job opens
  int threads = 0;  // worker threads for the whole process (stl_set_threads); 0 keeps the setting
};

// the stages of a run, in their order
enum class stage {
  transforms,  // rotations x, y, z; mirrors xy, yz, xz; scale; translate
  merge,
  exact_check,
  nearby_pass,  // once for each pass
  removal,
  hole_filling,
  reversal,
  normal_directions,
  normal_values,
  volume,
  verification,
  shared_vertices,
  writers,  // OFF, DXF, VRML, ASCII STL, binary STL, then the outputs named by extension
};

// Told of every stage that runs, just before and just after it (the transforms and the volume
// always run); tests and the fuzz harness check the record between the stages.
class stage_observer {
 public:
  virtual ~stage_observer() = default;
  virtual void before(stage, stl_file *) {}
  virtual void after(stage, stl_file *) {}
};

// whether the job connects the facets, which starts with the exact check
bool connects_facets(const job &j);

// Opens the job's input: with neighbour records where the job connects facets or shares
// vertices, without them otherwise (which spares their memory).
void open_input(stl_file *stl, const job &j);

// Every stage from the transforms to the writers on an open record, each announced on standard
// output as it starts; nothing on a record in error, and nothing after a fatal end. The job records what the stages decide: the nearby tolerance and
// increment taken from the mesh when not given, and exact_flag once the exact check has run
// (verification and the report follow it).
void run_stages(stl_file *stl, job &j, stage_observer *observer = nullptr);

// "Opening <input>", the input opened, every stage, then the results report where the exact
// check ran and the JSON report where one is asked for; nothing is printed when the job is
// quiet. The job's thread count, when it gives one, is set first. The record is left open for
// the caller to close. False where the job requires a
// closed mesh and the final one is not. A record that returns its errors ends the run at its
// first fatal end, with the error recorded and nothing more done.
bool run_job(stl_file *stl, job &j, stage_observer *observer = nullptr);

}  // namespace tavrel

#endif  // TAVREL_PIPELINE_H
