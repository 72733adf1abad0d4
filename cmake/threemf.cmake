# 3MF support, on where its libraries are found: libzip (Debian: libzip-dev), which packs the
# parts of a 3MF file, and lib3mf 1.x with its C interface (Debian: lib3mf-dev), which reads them.
# Sets TAVREL_WITH_3MF, TAVREL_3MF_SOURCES and TAVREL_3MF_READ_SOURCES (for the library's source
# list) and tavrel_link_3mf().
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_search_module(PC_LIBZIP QUIET libzip)
  pkg_search_module(PC_LIB3MF QUIET lib3mf lib3MF)
endif()
find_path(TAVREL_LIBZIP_INCLUDE_DIR zip.h HINTS ${PC_LIBZIP_INCLUDE_DIRS})
find_library(TAVREL_LIBZIP_LIBRARY NAMES zip HINTS ${PC_LIBZIP_LIBRARY_DIRS})
# the header of the 1.x C interface, under the include directory of the pkg-config file; the
# library alone, which loads its own libzip and zlib
find_path(TAVREL_LIB3MF_INCLUDE_DIR Model/COM/NMR_DLLInterfaces.h
  HINTS ${PC_LIB3MF_INCLUDE_DIRS} PATH_SUFFIXES lib3mf)
find_library(TAVREL_LIB3MF_LIBRARY NAMES 3MF lib3MF HINTS ${PC_LIB3MF_LIBRARY_DIRS})

set(TAVREL_3MF_FOUND OFF)
if(TAVREL_LIBZIP_INCLUDE_DIR AND TAVREL_LIBZIP_LIBRARY AND TAVREL_LIB3MF_INCLUDE_DIR
   AND TAVREL_LIB3MF_LIBRARY)
  set(TAVREL_3MF_FOUND ON)
endif()
option(TAVREL_WITH_3MF "Read and write 3MF files (needs libzip and lib3mf)" ${TAVREL_3MF_FOUND})
if(TAVREL_WITH_3MF AND NOT TAVREL_3MF_FOUND)
  message(FATAL_ERROR "TAVREL_WITH_3MF needs libzip (Debian: libzip-dev) and lib3mf 1.x with its "
    "C interface headers (Debian: lib3mf-dev)")
endif()

# the 3MF writer, or the stand-in that reports that this build has none
if(TAVREL_WITH_3MF)
  set(TAVREL_3MF_SOURCES src/threemf_write.cpp)
  set(TAVREL_3MF_PC_LIBS -lzip)
else()
  set(TAVREL_3MF_SOURCES src/threemf_absent.cpp)
  set(TAVREL_3MF_PC_LIBS)
endif()

# the 3MF reader, through lib3mf, or the stand-in that reports a 3MF input this build cannot read
if(TAVREL_WITH_3MF)
  set(TAVREL_3MF_READ_SOURCES src/threemf_read.cpp)
  list(APPEND TAVREL_3MF_PC_LIBS -l3MF)
else()
  set(TAVREL_3MF_READ_SOURCES src/threemf_read_absent.cpp)
endif()

# what a target built from the library's sources links for them
function(tavrel_link_3mf target)
  if(TAVREL_WITH_3MF)
    target_include_directories(${target} SYSTEM PRIVATE ${TAVREL_LIBZIP_INCLUDE_DIR}
      ${TAVREL_LIB3MF_INCLUDE_DIR})
    target_link_libraries(${target} PRIVATE ${TAVREL_LIBZIP_LIBRARY} ${TAVREL_LIB3MF_LIBRARY})
  endif()
endfunction()
