# Run by cpack on the staged tree before it packs: strips the programs as Debian's own tools do
# (symbols, and the .comment and .note sections that only name the compiler).
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*bin/*"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
foreach(program ${programs})
  if(NOT IS_SYMLINK ${program} AND NOT IS_DIRECTORY ${program})
    execute_process(COMMAND ${CPACK_VID_ARER_STRIP} --remove-section=.comment --remove-section=.note
                            --strip-unneeded ${program}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip failed on ${program}")
    endif()
  endif()
endforeach()
