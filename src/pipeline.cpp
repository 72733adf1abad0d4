// The stages of a run in their fixed order, with their progress messages.
#include "pipeline.h"

#include <cstdarg>
#include <cstdio>

#include "edge_census.h"
#include "error_mode.h"
#include "json_report.h"
#include "stlinit.h"

namespace tavrel {
namespace {

// Carries one job from opening the input to its verdict. run_job opens the mesh, and run_stages
// then transforms, merges, repairs and writes that same mesh in a fixed order, telling an optional
// observer before and after each stage. The stages steer each other through the mesh's statistics
// and through the job itself, whose exact_flag, tolerance and increment are changed on the way.
// The printed statistics, the JSON report and the closedness test come last, so they describe the
// mesh after its repairs.
const char *const kLabelProcessed = "Processed by Tavrel version " TAVREL_VERSION;
const char *const kLabelCreated = "Created by Tavrel version " TAVREL_VERSION;

// a progress line (or its part) on standard output, unless the job is quiet
__attribute__((format(printf, 2, 3))) void say(const job &j, const char *format, ...) {
  if (j.quiet_flag) return;
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
}

// one stage, with the observer (if any) told before and after it
template <typename Operation>
void observed(stage s, stl_file *stl, stage_observer *observer, Operation operation) {
  if (observer != nullptr) observer->before(s, stl);
  operation(stl);
  if (observer != nullptr) observer->after(s, stl);
}

// a stage announced by its progress line
template <typename Operation>
void run_stage(const job &j, stage s, const char *message, stl_file *stl, stage_observer *observer,
               Operation operation) {
  say(j, "%s\n", message);
  observed(s, stl, observer, operation);
}

// The order is fixed here, whatever order the options came in. It matters because rotations about
// different axes do not commute, and because the translation comes last its numbers are neither
// turned nor scaled.
void apply_transforms(stl_file *stl, const job &j) {
  if (j.rotate_x_flag) {
    say(j, "Rotating about the x axis by %f degrees...\n", static_cast<double>(j.rotate_x_angle));
    stl_rotate_x(stl, j.rotate_x_angle);
  }
  if (j.rotate_y_flag) {
    say(j, "Rotating about the y axis by %f degrees...\n", static_cast<double>(j.rotate_y_angle));
    stl_rotate_y(stl, j.rotate_y_angle);
  }
  if (j.rotate_z_flag) {
    say(j, "Rotating about the z axis by %f degrees...\n", static_cast<double>(j.rotate_z_angle));
    stl_rotate_z(stl, j.rotate_z_angle);
  }
  if (j.mirror_xy_flag) {
    say(j, "Mirroring about the xy plane...\n");
    stl_mirror_xy(stl);
  }
  if (j.mirror_yz_flag) {
    say(j, "Mirroring about the yz plane...\n");
    stl_mirror_yz(stl);
  }
  if (j.mirror_xz_flag) {
    say(j, "Mirroring about the xz plane...\n");
    stl_mirror_xz(stl);
  }
  if (j.scale_flag) {
    say(j, "Scaling by factor %f...\n", static_cast<double>(j.scale_factor));
    stl_scale(stl, j.scale_factor);
  }
  if (j.translate_flag) {
    say(j, "Translating to %f, %f, %f ...\n", static_cast<double>(j.x_trans),
        static_cast<double>(j.y_trans), static_cast<double>(j.z_trans));
    stl_translate(stl, j.x_trans, j.y_trans, j.z_trans);
  }
}

// The "Original" column of the report: open-edge counts right after the exact check.
void record_original_counts(stl_stats &st) {
  // The connected counts are cumulative: a facet with three connected edges is in all three, so
  // neighbouring counts are subtracted. With 12 facets and counts of 12, 11 and 9 for one, two and
  // three edges, 2 facets have one open edge, 1 has two and 0 have three.
  st.facets_w_1_bad_edge = st.connected_facets_2_edge - st.connected_facets_3_edge;
  st.facets_w_2_bad_edge = st.connected_facets_1_edge - st.connected_facets_2_edge;
  st.facets_w_3_bad_edge = st.number_of_facets - st.connected_facets_1_edge;
}

bool fully_connected(const stl_stats &st) {
  // A mesh without facets passes as fully connected, 0 being at least 0, so the stages that depend
  // on this test are skipped for it.
  return st.connected_facets_3_edge >= st.number_of_facets;
}

void run_nearby_iterations(stl_file *stl, job &j, stage_observer *observer) {
  // Defaults are taken only now because they are measured on the mesh as transformed and merged.
  // They are stored in the job, where the passes read them. A bounding diameter of 50 gives an
  // increment of 0.005.
  if (!j.tolerance_flag) j.tolerance = stl->stats.shortest_edge;
  if (!j.increment_flag) j.increment = stl->stats.bounding_diameter / 10000.0f;
  if (fully_connected(stl->stats)) {
    say(j, "All facets connected.  No nearby check necessary.\n");
    return;
  }
  int last_edges_fixed = 0;
  for (int i = 1; i <= j.iterations; i++) {
    // The first pass was already cleared by the test above the loop; from the second on, an
    // earlier pass may have connected the last facets.
    if (i > 1 && fully_connected(stl->stats)) {
      say(j, "All facets connected.  No further nearby check necessary.\n");
      return;
    }
    say(j, "Checking nearby. Tolerance= %f Iteration=%d of %d...", static_cast<double>(j.tolerance),
        i, j.iterations);
    observed(stage::nearby_pass, stl, observer,
             [&j](stl_file *mesh) { stl_check_facets_nearby(mesh, j.tolerance); });
    // edges_fixed is a running total, so the previous total is subtracted to report one pass:
    // totals of 5 and then 8 print 5 and 3.
    say(j, "  Fixed %d edges.\n", stl->stats.edges_fixed - last_edges_fixed);
    last_edges_fixed = stl->stats.edges_fixed;
    // Each pass searches wider than the one before: from 0.01 with an increment of 0.005, three
    // passes use 0.01, 0.015 and 0.02. The widened value stays in the job afterwards.
    j.tolerance = j.tolerance + j.increment;
  }
}

void run_repairs(stl_file *stl, job &j, stage_observer *observer) {
  // This stage comes first because the later ones go by the connected-edge counts and neighbour
  // records it sets up. The original counts are taken inside the stage, before any repair can
  // change them.
  if (connects_facets(j)) {
    run_stage(j, stage::exact_check, "Checking exact...", stl, observer, [](stl_file *mesh) {
      stl_check_facets_exact(mesh);
      record_original_counts(mesh->stats);
    });
    // The check may have run on behalf of another option. Setting the flag makes the verification
    // below and the statistics in run_job follow in that case too.
    j.exact_flag = 1;
  }
  if (j.nearby_flag || j.fixall_flag) run_nearby_iterations(stl, j, observer);
  if (j.fill_holes_flag || j.fixall_flag || j.remove_unconnected_flag) {
    if (!fully_connected(stl->stats)) {
      run_stage(j, stage::removal, "Removing unconnected facets...", stl, observer,
                stl_remove_unconnected_facets);
    } else {
      say(j, "No unconnected need to be removed.\n");
    }
  }
  if (j.fill_holes_flag || j.fixall_flag) {
    // The counts are tested again instead of reusing the earlier answer, since removing facets may
    // have changed them.
    if (!fully_connected(stl->stats)) {
      run_stage(j, stage::hole_filling, "Filling holes...", stl, observer, stl_fill_holes);
    } else {
      say(j, "No holes need to be filled.\n");
    }
  }
  if (j.reverse_all_flag) {
    run_stage(j, stage::reversal, "Reversing all facets...", stl, observer, stl_reverse_all_facets);
  }
  // Directions come before values: the orientation of each part starts from a facet whose stored
  // normal is compared with its vertex order, and correcting the values first could replace the
  // normal that this comparison relies on.
  if (j.normal_directions_flag || j.fixall_flag) {
    run_stage(j, stage::normal_directions, "Checking normal directions...", stl, observer,
              stl_fix_normal_directions);
  }
  if (j.normal_values_flag || j.fixall_flag) {
    run_stage(j, stage::normal_values, "Checking normal values...", stl, observer,
              stl_fix_normal_values);
  }
  // The volume depends on no option, so it is computed even for a job that asks for no repair.
  run_stage(j, stage::volume, "Calculating volume...", stl, observer, stl_calculate_volume);
  if (j.exact_flag) {
    run_stage(j, stage::verification, "Verifying neighbors...", stl, observer,
              stl_verify_neighbors);
  }
}

// an output whose name picked its format, announced as the others are
void write_named_output(stl_file *stl, const job &j, const output_file &o) {
  // Every enumerator has a case and there is no default, so a compiler that warns about unhandled
  // enumerators will point here when a format is added. ascii_flag matters only to STL and PLY.
  switch (o.format) {
    case output_format::stl:
      say(j, "Writing %s file %s\n", j.ascii_flag ? "ascii" : "binary", o.name);
      if (j.ascii_flag) {
        stl_write_ascii(stl, o.name, kLabelProcessed);
      } else {
        stl_write_binary(stl, o.name, kLabelProcessed);
      }
      break;
    case output_format::ply:
      say(j, "Writing %s file %s\n", j.ascii_flag ? "ascii PLY" : "PLY", o.name);
      stl_write_ply(stl, o.name, j.ascii_flag);
      break;
    case output_format::obj:
      say(j, "Writing OBJ file %s\n", o.name);
      stl_write_obj(stl, o.name);
      break;
    case output_format::threemf:
      say(j, "Writing 3MF file %s\n", o.name);
      stl_write_3mf(stl, o.name);
      break;
    case output_format::off:
      say(j, "Writing OFF file %s\n", o.name);
      stl_write_off(stl, o.name);
      break;
    case output_format::vrml:
      say(j, "Writing VRML file %s\n", o.name);
      stl_write_vrml(stl, o.name);
      break;
    case output_format::dxf:
      say(j, "Writing DXF file %s\n", o.name);
      stl_write_dxf(stl, o.name, kLabelCreated);
      break;
  }
}

// Outputs with a flag of their own go first, in this fixed order; those picked by extension follow
// in the order of the job's list.
void write_outputs(stl_file *stl, const job &j) {
  if (j.write_off_flag) {
    say(j, "Writing OFF file %s\n", j.off_name);
    stl_write_off(stl, j.off_name);
  }
  if (j.write_dxf_flag) {
    say(j, "Writing DXF file %s\n", j.dxf_name);
    stl_write_dxf(stl, j.dxf_name, kLabelCreated);
  }
  if (j.write_vrml_flag) {
    say(j, "Writing VRML file %s\n", j.vrml_name);
    stl_write_vrml(stl, j.vrml_name);
  }
  if (j.write_ascii_stl_flag) {
    say(j, "Writing ascii file %s\n", j.ascii_name);
    stl_write_ascii(stl, j.ascii_name, kLabelProcessed);
  }
  if (j.write_binary_stl_flag) {
    say(j, "Writing binary file %s\n", j.binary_name);
    stl_write_binary(stl, j.binary_name, kLabelProcessed);
  }
  for (const output_file &o : j.outputs) write_named_output(stl, j, o);
}

}  // namespace

// Tells whether the job needs the exact check. open_input and run_repairs both ask it, so a new
// option whose stage uses neighbour records must be added here, or the input may be opened without
// them and the check skipped.
bool connects_facets(const job &j) {
  return j.exact_flag || j.fixall_flag || j.nearby_flag || j.remove_unconnected_flag ||
         j.fill_holes_flag || j.normal_directions_flag;
}

void open_input(stl_file *stl, const job &j) {
  // Neighbour records are left out only when neither a repair nor the shared vertices will need
  // them. That opener takes the error mode as an argument, while the other two cases have a
  // function for each mode.
  if (!connects_facets(j) && !j.generate_shared_vertices_flag) {
    open_without_neighbors(stl, j.input_file, j.error_mode);
  } else if (j.error_mode == stl_return_errors) {
    stl_open_returning_errors(stl, j.input_file);
  } else {
    stl_open(stl, j.input_file);
  }
}

void run_stages(stl_file *stl, job &j, stage_observer *observer) {
  // one guard for all the stages, so that a fatal end stops the run where it happens
  guarded(stl, "tavrel", [&] {
    observed(stage::transforms, stl, observer,
             [&j](stl_file *mesh) { apply_transforms(mesh, j); });
    // Merging after the transforms leaves the second file's facets as they stand in that file, and
    // merging before the repairs lets those treat both inputs as one mesh.
    if (j.merge_flag) {
      say(j, "Merging %s with %s\n", j.input_file, j.merge_name);
      observed(stage::merge, stl, observer,
               [&j](stl_file *mesh) { stl_open_merge(mesh, j.merge_name); });
    }
    run_repairs(stl, j, observer);
    // Shared vertices are built from the repaired mesh and just before the writers that take them.
    // Only the flag is looked at here, not the formats in the job's outputs, so it must be set
    // before the job is run.
    if (j.generate_shared_vertices_flag) {
      run_stage(j, stage::shared_vertices, "Generating shared vertices...", stl, observer,
                stl_generate_shared_vertices);
    }
    observed(stage::writers, stl, observer, [&j](stl_file *mesh) { write_outputs(mesh, j); });
  });
}

bool run_job(stl_file *stl, job &j, stage_observer *observer) {
  // Zero or a negative number leaves the thread setting as it is. A positive one is applied before
  // the input is opened, so that it holds for the whole run.
  if (j.threads > 0) stl_set_threads(j.threads);
  say(j, "Opening %s\n", j.input_file);
  open_input(stl, j);
  run_stages(stl, j, observer);
  bool accepted = true;
  guarded(stl, "tavrel", [&] {
    if (j.exact_flag && !j.quiet_flag) stl_stats_out(stl, stdout, j.input_file);
    // This return leaves only the lambda, with accepted still true; it spares the census when
    // nobody will read its result.
    if (j.json_name == nullptr && !j.require_closed_flag) return;
    const edge_census census = census_edges(stl);
    if (j.json_name != nullptr) write_json_report(stl, j.json_name, j.input_file, census);
    // An open mesh is refused only if the job requires a closed one. With just a JSON report asked
    // for, the census is written and the job still accepted.
    accepted = census.closed || !j.require_closed_flag;
  });
  return accepted;
}

}  // namespace tavrel
