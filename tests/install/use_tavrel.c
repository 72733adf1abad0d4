/* A C program built against the installed library: exact check, volume, verification, binary copy. */
#include <stdio.h>

#include <tavrel/stl.h>

int main(int argc, char **argv) {
  stl_file stl;
  if (argc != 3) {
    fprintf(stderr, "usage: %s input.stl output.stl\n", argv[0]);
    return 2;
  }
  stl_open(&stl, argv[1]);
  stl_check_facets_exact(&stl);
  stl_calculate_volume(&stl);
  stl_verify_neighbors(&stl);
  stl_write_binary(&stl, argv[2], "Processed by Tavrel version " TAVREL_VERSION);
  printf("facets %d, all edges connected %d, volume %f\n", stl.stats.number_of_facets,
         stl.stats.connected_facets_3_edge, (double)stl.stats.volume);
  stl_close(&stl);
  return 0;
}
