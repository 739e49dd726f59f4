# -Wnull-dereference is left out: at -O3 GCC 12 reports it inside libstdc++ stream buffers for correct code.
add_library(ql_warnings INTERFACE)
target_compile_options(ql_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wformat=2)
option(QL_WERROR "Treat warnings as errors" OFF)
if(QL_WERROR)
  target_compile_options(ql_warnings INTERFACE -Werror)
endif()
