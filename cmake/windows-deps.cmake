# What the Windows cross build takes from the build machine's Debian packages: CLI11's and
# nlohmann-json's headers (both header-only), GoogleTest built from its shipped sources. The host's include folder is never put
# on the path whole (its C library headers would shadow MinGW's): only the wanted folders, through
# links in the build tree. Qt and pugixml are cross-built from Debian's source packages by
# scripts/qt-windows.sh into a cache outside the tree (nothing to do when the cache holds them).
set(vid_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${vid_host_headers})
if(EXISTS /usr/include/CLI/CLI.hpp)
  file(CREATE_LINK /usr/include/CLI ${vid_host_headers}/CLI SYMBOLIC)
  set(vid_cli11_dir ${CMAKE_BINARY_DIR}/host-cmake/CLI11)
  file(WRITE ${vid_cli11_dir}/CLI11Config.cmake
       "if(NOT TARGET CLI11::CLI11)\n"
       "  add_library(CLI11::CLI11 INTERFACE IMPORTED)\n"
       "  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${vid_host_headers})\n"
       "endif()\n")
  set(CLI11_DIR ${vid_cli11_dir} CACHE PATH "CLI11 headers for the cross build" FORCE)
endif()

# The tests read JSON lines with it; the program itself does not use it.
if(VID_ARER_BUILD_TESTS)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp missing: scripts/setup.sh installs nlohmann-json3-dev")
  endif()
  file(CREATE_LINK /usr/include/nlohmann ${vid_host_headers}/nlohmann SYMBOLIC)
  set(vid_json_dir ${CMAKE_BINARY_DIR}/host-cmake/nlohmann_json)
  file(WRITE ${vid_json_dir}/nlohmann_jsonConfig.cmake
       "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
       "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
       "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${vid_host_headers})\n"
       "endif()\n")
  set(nlohmann_json_DIR ${vid_json_dir} CACHE PATH "nlohmann-json headers for the cross build" FORCE)
endif()

if(VID_ARER_BUILD_TESTS)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources missing: scripts/setup.sh installs googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})  # newer GoogleTest sources make the aliases themselves
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

# Test discovery and ctest run the programs through Wine, in a prefix of this build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)

# The window's libraries, which the configuration library and its tests need too: static Qt and
# pugixml for MinGW-w64, built once and cached.
message(STATUS "Qt and pugixml for Windows: scripts/qt-windows.sh")
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/qt-windows.sh
                OUTPUT_VARIABLE vid_windows_prefixes OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE vid_windows_prefixes_result)
if(NOT vid_windows_prefixes_result EQUAL 0)
  message(FATAL_ERROR "scripts/qt-windows.sh failed: no Qt for the Windows window")
endif()
string(REPLACE "\n" ";" vid_windows_prefixes "${vid_windows_prefixes}")
# Another key (other options, another source version) is another prefix: a package the cache
# remembers from an older prefix is looked up again.
get_cmake_property(vid_cached CACHE_VARIABLES)
foreach(variable ${vid_cached})
  if(variable MATCHES "^(Qt6|pugixml|Wrap).*_DIR$")
    set(vid_current FALSE)
    foreach(prefix ${vid_windows_prefixes})
      string(FIND "$CACHE{${variable}}" "${prefix}/" at)
      if(at EQUAL 0)
        set(vid_current TRUE)
      endif()
    endforeach()
    if(NOT vid_current)
      unset(${variable} CACHE)
    endif()
  endif()
endforeach()
# The packages are looked up below the toolchain's root paths only.
list(APPEND CMAKE_FIND_ROOT_PATH ${vid_windows_prefixes})
find_package(pugixml REQUIRED CONFIG)
