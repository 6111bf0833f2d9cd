# The Windows resources of a program: a version resource (what Explorer's Details tab and
# installers read), an application manifest and the program's icon.
#   vid_windows_resources(TARGET DESCRIPTION "text" [GUI] [UTF8_CODE_PAGE])
# GUI builds the program for the window subsystem (no console opens with it); a console program
# keeps its console. UTF8_CODE_PAGE makes UTF-8 the process's ANSI code page (Windows 10 1903 and
# later), so that what the C runtime hands the system as narrow text (getenv, fopen, narrow
# std::filesystem paths) keeps every character. Every program is long-path aware. The icon is packaging/vid-arer.png wrapped as an .ico (a PNG entry, which
# Windows reads since Vista), made at configure time.
set(vid_windows_packaging ${PROJECT_SOURCE_DIR}/packaging/windows)
set(vid_windows_icon ${CMAKE_BINARY_DIR}/windows-resources/vid-arer.ico)
if(NOT EXISTS ${vid_windows_icon} OR ${PROJECT_SOURCE_DIR}/packaging/vid-arer.png IS_NEWER_THAN ${vid_windows_icon})
  execute_process(COMMAND python3 ${vid_windows_packaging}/png_to_ico.py
                          ${PROJECT_SOURCE_DIR}/packaging/vid-arer.png ${vid_windows_icon}
                  RESULT_VARIABLE vid_icon_result)
  if(NOT vid_icon_result EQUAL 0)
    message(FATAL_ERROR "could not make ${vid_windows_icon}")
  endif()
endif()

function(vid_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GUI;UTF8_CODE_PAGE" "DESCRIPTION" "")
  set(VID_RC_SETTINGS "")
  if(arg_UTF8_CODE_PAGE)
    set(VID_RC_SETTINGS
        "      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>\n")
  endif()
  set(VID_RC_NAME ${target})
  set(VID_RC_DESCRIPTION ${arg_DESCRIPTION})
  set(VID_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(VID_RC_VERSION ${PROJECT_VERSION})
  set(VID_RC_ICON ${vid_windows_icon})
  set(dir ${CMAKE_BINARY_DIR}/windows-resources/${target})
  set(VID_RC_MANIFEST ${dir}/${target}.manifest)
  configure_file(${vid_windows_packaging}/app.manifest.in ${VID_RC_MANIFEST} @ONLY)
  configure_file(${vid_windows_packaging}/app.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  # windres reads the files the script names at build time: rebuild when they change.
  set_source_files_properties(${dir}/${target}.rc PROPERTIES
                              OBJECT_DEPENDS "${VID_RC_MANIFEST};${vid_windows_icon}")
  if(arg_GUI)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endfunction()
