# Packages through CPack: a Debian package (dependencies from dpkg-shlibdeps) and a relocatable
# tar.gz, the same tree as cmake --install below a top folder that may be unpacked anywhere (the
# programs find share/vid-arer relative to their own folder). Build with the "package" presets:
#   cmake --preset package && cmake --build --preset package && cpack --preset package
set(CPACK_PACKAGE_NAME vid-arer)
set(CPACK_PACKAGE_VENDOR "The VID_Arer developers")
set(CPACK_PACKAGE_CONTACT "VID_Arer developers <vid-arer@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware download to a radar device over a serial port")
set(CPACK_PACKAGE_DESCRIPTION
    "VID_Arer lists the serial ports, asks the radar device which firmware\n"
    "runs, its ID and its partitions, and downloads a firmware image with\n"
    "progress and a running log, through either of its three protocols. It\n"
    "comes as a desk window (vid-arer), a command line for scripts and\n"
    "production lines (vid-arer-cli) and a virtual device on a\n"
    "pseudo-terminal to try both without hardware (vid-arer-sim).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_GENERATOR DEB TGZ)
# Stripped on the staged tree (cmake/PackageStrip.cmake) rather than by CPACK_STRIP_FILES, which
# keeps the .comment section lintian asks to drop.
set(CPACK_VID_ARER_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageStrip.cmake)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Chinese skins' glyphs; the window runs without them, showing boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

execute_process(COMMAND uname -m OUTPUT_VARIABLE machine OUTPUT_STRIP_TRAILING_WHITESPACE)
# The tar.gz is named for the machine it runs on; the Debian package keeps Debian's own name.
set(CPACK_VID_ARER_ARCHIVE_NAME vid-arer-${PROJECT_VERSION}-linux-${machine})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageGenerator.cmake)

include(CPack)
