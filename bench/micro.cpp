// Micro-benchmarks of the library's hot paths through the public API, on generated torus meshes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "edge_census.h"
#include "mesh_gen.h"
#include "stl.h"

namespace {

// The values are also the second benchmark argument, which after_exact and BM_edge_census cast
// back to this type.
enum variant { ordered = 0, shuffled = 1 };

// scratch files, made on first use and removed at exit
struct scratch {
  std::string dir;
  // Mesh name to path. The destructor deletes the files listed here first, because rmdir removes
  // only an empty directory.
  std::map<std::string, std::string> files;

  scratch() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tavrel-micro-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir = pattern;
  }
  ~scratch() {
    for (const auto &entry : files) std::remove(entry.second.c_str());
    rmdir(dir.c_str());
  }

  // Each combination is generated once and found again by name, such as 100000-shuffled.ascii.stl.
  // The returned pointer stays valid until exit: map entries do not move when others are added,
  // and none is erased or changed.
  const char *mesh(long facets, variant order, bool ascii) {
    std::string name = std::to_string(facets) + (order == shuffled ? "-shuffled" : "-ordered") +
                       (ascii ? ".ascii.stl" : ".stl");
    auto found = files.find(name);
    if (found != files.end()) return found->second.c_str();
    meshgen::options opt;
    opt.target_facets = facets;
    opt.shuffle = order == shuffled;
    meshgen::mesh m = meshgen::generate(opt);
    std::string path = dir + "/" + name;
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    bool ok = fp != nullptr && (ascii ? meshgen::write_ascii(fp, "micro", m.facets)
                                      : meshgen::write_binary(fp, "micro", m.facets));
    // The order matters: a file that did not open is not closed, while one with a failed write
    // still is.
    if (fp == nullptr || std::fclose(fp) != 0 || !ok) {
      std::perror(path.c_str());
      std::exit(1);
    }
    return files.emplace(name, path).first->second.c_str();
  }
};

// The local static puts off making the directory until the first benchmark asks for a mesh.
scratch &files() {
  static scratch instance;
  return instance;
}

long file_size(const char *path) {
  std::FILE *fp = std::fopen(path, "rb");
  std::fseek(fp, 0, SEEK_END);
  long size = std::ftell(fp);
  std::fclose(fp);
  return size;
}

// Called after the timing loop, when the iteration count is final. Zero bytes leaves out the
// throughput figure. The counter shows the real facet count, which the grid rounds: 100000 asked
// for gives 446 x 112 quads, or 99904 facets.
void count(benchmark::State &state, int facets, long bytes) {
  state.SetItemsProcessed(state.iterations() * facets);
  if (bytes > 0) state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["facets"] = facets;
}

// open and release: the release is a few frees, small beside the parsing
void read_mesh(benchmark::State &state, bool ascii) {
  // The mesh is generated here, before the loop, so its cost is not timed.
  const char *path = files().mesh(state.range(0), ordered, ascii);
  stl_file stl;
  int facets = 0;
  for (auto _ : state) {
    stl_open(&stl, path);
    benchmark::DoNotOptimize(stl.facet_start);
    // Copied out before stl_close, because the count is still needed after the loop.
    facets = stl.stats.number_of_facets;
    stl_close(&stl);
  }
  count(state, facets, file_size(path));
}

void BM_read_ascii(benchmark::State &state) { read_mesh(state, true); }
void BM_read_binary(benchmark::State &state) { read_mesh(state, false); }

// The mesh is read from the binary file in both cases, as reading is not timed. Writing to
// /dev/null keeps the disk out of the result.
void write_mesh(benchmark::State &state, bool ascii) {
  stl_file stl;
  stl_open(&stl, files().mesh(state.range(0), ordered, false));
  for (auto _ : state) {
    if (ascii) {
      stl_write_ascii(&stl, "/dev/null", "micro");
    } else {
      stl_write_binary(&stl, "/dev/null", "micro");
    }
  }
  // /dev/null leaves no file to measure, so the ASCII size comes from the generator's file of the
  // same mesh. The binary size is computed: 99904 facets take 84 + 4995200 bytes.
  long bytes = ascii ? file_size(files().mesh(state.range(0), ordered, true))
                     : 84 + 50L * stl.stats.number_of_facets;
  count(state, stl.stats.number_of_facets, bytes);
  stl_close(&stl);
}

// ASCII writing is number formatting: twelve "% .8E" numbers per facet
void BM_write_ascii(benchmark::State &state) { write_mesh(state, true); }
void BM_write_binary(benchmark::State &state) { write_mesh(state, false); }

// the edge table: facets in spatial order keep few edges waiting, shuffled ones many
void check_exact(benchmark::State &state, variant order) {
  stl_file stl;
  stl_open(&stl, files().mesh(state.range(0), order, false));
  for (auto _ : state) {
    stl_check_facets_exact(&stl);
    benchmark::DoNotOptimize(stl.stats.connected_facets_3_edge);
  }
  // An undamaged torus has a neighbour across every edge, so any facet with fewer than three makes
  // the timing meaningless.
  if (stl.stats.connected_facets_3_edge != stl.stats.number_of_facets)
    state.SkipWithError("mesh not closed");
  count(state, stl.stats.number_of_facets, 0);
  stl_close(&stl);
}

void BM_check_exact_ordered(benchmark::State &state) { check_exact(state, ordered); }
void BM_check_exact_shuffled(benchmark::State &state) { check_exact(state, shuffled); }

// the steps of the default repair that walk or sweep the connected mesh
template <void (*step)(stl_file *)>
void after_exact(benchmark::State &state) {
  stl_file stl;
  stl_open(&stl, files().mesh(state.range(0), static_cast<variant>(state.range(1)), false));
  // Connects the facets once, outside the timing. The steps then run on this same mesh, so each
  // iteration after the first starts from what the one before left.
  stl_check_facets_exact(&stl);
  for (auto _ : state) {
    step(&stl);
    // The step's results are in memory behind stl; this makes the compiler treat those writes as
    // used.
    benchmark::ClobberMemory();
  }
  count(state, stl.stats.number_of_facets, 0);
  stl_close(&stl);
}

// the census that ends the default repair: from the corners alone, so straight after reading
void BM_edge_census(benchmark::State &state) {
  stl_file stl;
  stl_open(&stl, files().mesh(state.range(0), static_cast<variant>(state.range(1)), false));
  // Declared outside the loop so that the last result can be checked after it.
  tavrel::edge_census census{};
  for (auto _ : state) {
    census = tavrel::census_edges(&stl);
    benchmark::DoNotOptimize(census);
  }
  if (!census.closed) state.SkipWithError("mesh not closed");
  count(state, stl.stats.number_of_facets, 0);
  stl_close(&stl);
}

void size_args(benchmark::internal::Benchmark *b) {
  for (long n : {100000L, 1000000L}) b->Arg(n);
  // Real time makes the wall clock, not CPU time, set the iteration count and the rates.
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void size_order_args(benchmark::internal::Benchmark *b) {
  for (long n : {100000L, 1000000L}) {
    // Read back as range(0) and range(1): two sizes in two orders make four runs.
    for (long order : {0L, 1L}) b->Args({n, order});
  }
  b->ArgNames({"facets", "shuffled"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// up to the ten million facets the census is sized for
void census_args(benchmark::internal::Benchmark *b) {
  for (long n : {100000L, 1000000L, 10000000L}) {
    // The largest size needs about 500 MB of scratch file for each order, and both files stay
    // until exit.
    for (long order : {0L, 1L}) b->Args({n, order});
  }
  b->ArgNames({"facets", "shuffled"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_read_ascii)->Apply(size_args);
BENCHMARK(BM_read_binary)->Apply(size_args);
BENCHMARK(BM_write_ascii)->Apply(size_args);
BENCHMARK(BM_write_binary)->Apply(size_args);
BENCHMARK(BM_check_exact_ordered)->Apply(size_args);
BENCHMARK(BM_check_exact_shuffled)->Apply(size_args);
// Without a name of its own the report would show the template expression.
BENCHMARK(after_exact<stl_fix_normal_directions>)
    ->Name("BM_fix_normal_directions")
    ->Apply(size_order_args);
BENCHMARK(after_exact<stl_generate_shared_vertices>)
    ->Name("BM_generate_shared_vertices")
    ->Apply(size_order_args);
BENCHMARK(after_exact<stl_fix_normal_values>)->Name("BM_fix_normal_values")->Apply(size_order_args);
BENCHMARK(after_exact<stl_calculate_volume>)->Name("BM_calculate_volume")->Apply(size_order_args);
BENCHMARK(after_exact<stl_verify_neighbors>)->Name("BM_verify_neighbors")->Apply(size_order_args);
BENCHMARK(BM_edge_census)->Apply(census_args);

BENCHMARK_MAIN();
