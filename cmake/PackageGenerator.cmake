# Read by cpack once per generator: settings that differ between the Debian package and the tar.gz.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_VID_ARER_ARCHIVE_NAME})
endif()
