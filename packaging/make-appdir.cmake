# Builds the AppDir of the launcher and packs it into an AppImage with our runtime. usr/bin holds the
# starter as quarvelin-launcher (what AppRun starts) and the launcher it execs, quarvelin-launcher-main.
#
#   cmake -DLAUNCHER=<binary> -DSTARTER=<binary> -DAPPDIR=<folder> -DSOURCE_DIR=<repo> -DOUTPUT=<file.AppImage>
#         -DRUNTIME=<appimage-runtime> [-DMKSQUASHFS=<mksquashfs>] -P make-appdir.cmake
#
# Libraries: the window toolkit and web view (GTK 3, WebKitGTK 4.1) come from the host, because
# WebKitGTK starts helper processes from fixed system paths and cannot be moved into an AppDir. So
# everything those host libraries already need is left to the host too, and the rest of the
# launcher's libraries (curl, OpenSSL, spdlog, fmt, brotli, ...) are bundled in usr/lib.

cmake_minimum_required(VERSION 3.25)

foreach(var LAUNCHER STARTER APPDIR SOURCE_DIR OUTPUT RUNTIME)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make-appdir: ${var} is not set")
  endif()
endforeach()

set(name quarvelin-launcher)
set(pkg ${SOURCE_DIR}/packaging)

file(REMOVE_RECURSE ${APPDIR})
file(MAKE_DIRECTORY ${APPDIR}/usr/bin ${APPDIR}/usr/lib ${APPDIR}/usr/share/applications)

foreach(pair "${STARTER}|${name}" "${LAUNCHER}|${name}-main")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(COPY_FILE ${from} ${APPDIR}/usr/bin/${to})
  file(CHMOD ${APPDIR}/usr/bin/${to} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
endforeach()
file(COPY_FILE ${pkg}/AppRun ${APPDIR}/AppRun)
file(CHMOD ${APPDIR}/AppRun PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
     WORLD_EXECUTE)
file(COPY_FILE ${pkg}/${name}.desktop ${APPDIR}/${name}.desktop)
file(COPY_FILE ${pkg}/${name}.desktop ${APPDIR}/usr/share/applications/${name}.desktop)

# Icons from icons/: 32 and 128 px by their size, 256 px as the 128 px icon at double density.
foreach(size 32 128 256)
  set(icon ${SOURCE_DIR}/icons/${size}x${size}.png)
  if(size EQUAL 256 AND NOT EXISTS ${icon})
    set(icon ${SOURCE_DIR}/icons/128x128@2x.png)
  endif()
  if(NOT EXISTS ${icon})
    message(FATAL_ERROR "make-appdir: no ${size} px icon in ${SOURCE_DIR}/icons")
  endif()
  set(dest ${APPDIR}/usr/share/icons/hicolor/${size}x${size}/apps)
  file(MAKE_DIRECTORY ${dest})
  file(COPY_FILE ${icon} ${dest}/${name}.png)
endforeach()
file(COPY_FILE ${APPDIR}/usr/share/icons/hicolor/256x256/apps/${name}.png ${APPDIR}/${name}.png)
file(CREATE_LINK ${name}.png ${APPDIR}/.DirIcon SYMBOLIC)

# Libraries.
set(host_roots "libwebkit2gtk-4\\.1\\.so|libjavascriptcoregtk-4\\.1\\.so|libgtk-3\\.so|libgdk-3\\.so|libsoup-3\\.0\\.so")
# The C library and the compiler runtime always come from the host, and so does the TLS and PKCS#11
# stack that the host's GIO modules load: a second copy of it in usr/lib would be picked up by them.
# libsasl2 (needed by libcurl's libldap) is not part of that stack and is bundled: hosts outside
# Debian's family have only libsasl2.so.3, or none.
set(system_libs "^(ld-linux|libc|libm|libdl|libpthread|librt|libresolv|libutil|libstdc\\+\\+|libgcc_s|libp11-kit|libgnutls|libnettle|libhogweed|libgmp|libtasn1)[.-]")
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${LAUNCHER}
  RESOLVED_DEPENDENCIES_VAR launcher_libs
  UNRESOLVED_DEPENDENCIES_VAR unresolved)
if(unresolved)
  message(FATAL_ERROR "make-appdir: unresolved libraries: ${unresolved}")
endif()
set(host_paths "")
foreach(lib IN LISTS launcher_libs)
  get_filename_component(lib_name ${lib} NAME)
  if(lib_name MATCHES "${host_roots}")
    list(APPEND host_paths ${lib})
  endif()
endforeach()
set(host_libs "")
if(host_paths)
  file(GET_RUNTIME_DEPENDENCIES LIBRARIES ${host_paths} RESOLVED_DEPENDENCIES_VAR host_libs)
endif()
set(host_names "")
foreach(lib IN LISTS host_libs host_paths)
  get_filename_component(lib_name ${lib} NAME)
  list(APPEND host_names ${lib_name})
endforeach()
set(bundled "")
foreach(lib IN LISTS launcher_libs)
  get_filename_component(lib_name ${lib} NAME)
  if(lib_name IN_LIST host_names OR lib_name MATCHES "${system_libs}")
    continue()
  endif()
  file(COPY_FILE ${lib} ${APPDIR}/usr/lib/${lib_name})
  list(APPEND bundled ${lib_name})
endforeach()
list(SORT bundled)
string(REPLACE ";" " " bundled_text "${bundled}")
message(STATUS "make-appdir: bundled libraries: ${bundled_text}")

# An AppDir that would not start on a host with only GTK 3 and WebKitGTK 4.1 is not packed.
execute_process(COMMAND sh ${pkg}/check-bundle.sh ${APPDIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make-appdir: the AppDir in ${APPDIR} misses libraries (above)")
endif()

if(NOT MKSQUASHFS)
  find_program(MKSQUASHFS mksquashfs PATHS /usr/sbin /sbin)
endif()
if(NOT MKSQUASHFS)
  message(FATAL_ERROR "make-appdir: mksquashfs is missing (Debian package squashfs-tools); the AppDir is ${APPDIR}")
endif()
get_filename_component(mksquashfs_dir ${MKSQUASHFS} DIRECTORY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PATH=${mksquashfs_dir}:$ENV{PATH}"
    sh ${pkg}/pack-appimage.sh ${RUNTIME} ${APPDIR} ${OUTPUT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make-appdir: packing ${OUTPUT} failed (${status})")
endif()
message(STATUS "make-appdir: built ${OUTPUT}")
