# The page embedded in the launcher: ui/ built with npm (when QL_BUILD_UI is on and the page exists),
# else a small placeholder page, compressed by tools/embed-assets into a generated source.
set(QL_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(QL_PAGE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)

if(QL_BUILD_UI AND EXISTS ${QL_UI_DIR}/package.json)
  find_program(QL_NPM npm REQUIRED)
  file(GLOB_RECURSE ql_ui_inputs CONFIGURE_DEPENDS ${QL_UI_DIR}/src/* ${QL_UI_DIR}/public/*)
  file(GLOB ql_ui_top CONFIGURE_DEPENDS ${QL_UI_DIR}/*.json ${QL_UI_DIR}/*.js ${QL_UI_DIR}/*.ts ${QL_UI_DIR}/*.html)
  set(ql_ui_stamp ${CMAKE_BINARY_DIR}/ui-build.stamp)
  add_custom_command(
    OUTPUT ${ql_ui_stamp}
    # Same rule as scripts/install-deps: install only when the lock file changed since the last install.
    COMMAND sh -c "cmp -s package-lock.json node_modules/.install-stamp || (${QL_NPM} ci --no-audit --no-fund && cp package-lock.json node_modules/.install-stamp)"
    COMMAND ${QL_NPM} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${ql_ui_stamp}
    WORKING_DIRECTORY ${QL_UI_DIR}
    DEPENDS ${ql_ui_inputs} ${ql_ui_top}
    COMMENT "Building the page (npm run build)"
    USES_TERMINAL VERBATIM)
  set(ql_page_dir ${QL_UI_DIR}/dist)
  set(ql_page_deps ${ql_ui_stamp})
else()
  set(ql_page_dir ${CMAKE_SOURCE_DIR}/tools/embed-assets/placeholder)
  file(GLOB_RECURSE ql_page_deps CONFIGURE_DEPENDS ${ql_page_dir}/*)
endif()

add_custom_command(
  OUTPUT ${QL_PAGE_ASSETS_CPP}
  COMMAND embed-assets ${ql_page_dir} ${QL_PAGE_ASSETS_CPP}
  DEPENDS embed-assets ${ql_page_deps}
  COMMENT "Embedding the page from ${ql_page_dir}")

add_library(ql_page_assets STATIC ${QL_PAGE_ASSETS_CPP})
ql_module_headers(ql_page_assets lib)
target_link_libraries(ql_page_assets PUBLIC ql_shell_core)
