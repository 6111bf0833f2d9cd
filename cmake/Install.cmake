# Install rules, the usual layout below the prefix:
#   bin/                                   vid-arer, vid-arer-cli, vid-arer-sim
#   share/vid-arer/Skin/                   the window's skins (found relative to bin/)
#   share/doc/vid-arer/                    README, docs, copyright, changelog, udev rule example
#   share/applications/, share/icons/      desktop entry and icon
#   share/man/man1/                        manual pages
#   share/bash-completion/, share/zsh/     completion for vid-arer-cli
# Every destination is relative, so the same tree works below /usr and unpacked anywhere.
include(GNUInstallDirs)

set(VID_ARER_DATA_DIR ${CMAKE_INSTALL_DATADIR}/vid-arer)
set(VID_ARER_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vid-arer)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)

foreach(program vid-arer vid-arer-cli vid-arer-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

if(TARGET vid-arer)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/skin/ DESTINATION ${VID_ARER_DATA_DIR}/Skin)
  install(FILES ${packaging}/vid-arer.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${packaging}/vid-arer.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${packaging}/vid-arer.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
endif()

if(TARGET vid-arer-cli)
  install(FILES ${packaging}/completion/vid-arer-cli.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vid-arer-cli)
  install(FILES ${packaging}/completion/_vid-arer-cli
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
endif()

# Manual pages and the changelog, compressed as Debian wants them (gzip -n: no name or time
# inside, so that two builds give the same bytes).
find_program(VID_ARER_GZIP gzip REQUIRED)
set(generated ${CMAKE_BINARY_DIR}/packaging)
set(compressed)
foreach(page vid-arer vid-arer-cli vid-arer-sim)
  if(TARGET ${page})
    configure_file(${packaging}/man/${page}.1 ${generated}/man/${page}.1 @ONLY)
    list(APPEND compressed man/${page}.1)
  endif()
endforeach()
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
# A native package (no Debian revision): changelog.gz, not changelog.Debian.gz.
configure_file(${packaging}/changelog.in ${generated}/changelog @ONLY)
list(APPEND compressed changelog)

set(compressed_outputs)
foreach(file ${compressed})
  add_custom_command(
    OUTPUT ${generated}/${file}.gz
    COMMAND ${VID_ARER_GZIP} -9n -c ${generated}/${file} > ${generated}/${file}.gz
    DEPENDS ${generated}/${file}
    COMMENT "Compressing ${file}")
  list(APPEND compressed_outputs ${generated}/${file}.gz)
endforeach()
add_custom_target(vid_install_files ALL DEPENDS ${compressed_outputs})

list(FILTER compressed_outputs INCLUDE REGEX "/man/")
install(FILES ${compressed_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${generated}/changelog.gz ${packaging}/copyright
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${VID_ARER_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${VID_ARER_DOC_DIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES ${packaging}/udev/99-vid-arer-serial.rules DESTINATION ${VID_ARER_DOC_DIR}/examples)
