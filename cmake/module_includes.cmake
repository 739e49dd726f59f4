# Each library sees only the headers of the libraries it links. Instead of publishing the whole src/
# folder, a library publishes a folder of its own in the build tree that holds one link, named after
# its module path, to its source folder: `#include "download/placement.hpp"` keeps working for the
# libraries that link ql_download and fails to compile everywhere else.
#
#   ql_module_headers(<target> <module path under src/>)      e.g. ql_http platform/http
function(ql_module_headers target module)
  set(root ${CMAKE_BINARY_DIR}/module-include/${target})
  set(link ${root}/${module})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${module} ${link} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# A quote include is looked up first beside the including file, so "../x/y.hpp" would reach another
# module's headers without linking it. Refuse such includes at configure time.
file(GLOB_RECURSE ql_all_sources ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.hpp)
foreach(source IN LISTS ql_all_sources)
  file(STRINGS ${source} escaping REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
  if(escaping)
    message(FATAL_ERROR "${source}: an include climbs out of its module folder: ${escaping}")
  endif()
endforeach()
