option(QL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

option(QL_TSAN "Build with ThreadSanitizer" OFF)
if(QL_TSAN)
  if(QL_SANITIZE)
    message(FATAL_ERROR "QL_TSAN and QL_SANITIZE cannot be combined")
  endif()
  # Asio's handler fences draw GCC's "not supported with -fsanitize=thread" warning; its queues hand
  # work over under mutexes, which TSan does see.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# Fuzzing (clang with libFuzzer): everything gets coverage and ASan/UBSan; tests/fuzz links the engine.
option(QL_FUZZ "Build the libFuzzer harnesses of tests/fuzz (clang only)" OFF)
if(QL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QL_FUZZ needs clang (libFuzzer)")
  endif()
  # Clang 16 implements what libstdc++ 12 guards std::expected with (conditionally trivial special
  # members) but still announces the older concepts level; Asio does not detect clang's coroutines.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -U__cpp_concepts -D__cpp_concepts=202002L
    -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1)
  add_link_options(-fsanitize=address,undefined)
endif()
