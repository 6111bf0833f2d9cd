# What a Windows program carries besides its code: a version resource (FileVersion, ProductName
# and the rest, from the project's one version) and an application manifest, compiled by windres
# into the target. For every program built for Windows:
#
#   vid_windows_resources(<target> DESCRIPTION <text> [UTF8_CODE_PAGE] [WINDOWS_SETTINGS <xml>...])
#
# UTF8_CODE_PAGE makes UTF-8 the process's ANSI code page (Windows 10 1903 and later), so that what
# the C runtime passes to the system as narrow text (getenv, fopen, std::filesystem's narrow paths)
# keeps every character. WINDOWS_SETTINGS adds elements to the manifest's <windowsSettings>
# (a window program's DPI awareness, for one). The file name is the target's output name.
set(VID_WINDOWS_RESOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows)

function(vid_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "UTF8_CODE_PAGE" "DESCRIPTION" "WINDOWS_SETTINGS")
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "vid_windows_resources(${target}): DESCRIPTION is required")
  endif()
  enable_language(RC)
  set(VID_RES_NAME ${target})
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(output_name)
    set(VID_RES_NAME ${output_name})
  endif()
  set(VID_RES_FILE_NAME ${VID_RES_NAME}.exe)
  set(VID_RES_DESCRIPTION ${arg_DESCRIPTION})
  set(VID_RES_PRODUCT "VID_Arer")
  set(VID_RES_VERSION ${PROJECT_VERSION})
  # Four numbers in the binary fields: major, minor, patch, 0.
  foreach(part MAJOR MINOR PATCH)
    set(VID_RES_${part} ${PROJECT_VERSION_${part}})
    if(VID_RES_${part} STREQUAL "")
      set(VID_RES_${part} 0)
    endif()
  endforeach()
  set(VID_RES_SETTINGS "")
  if(arg_UTF8_CODE_PAGE)
    set(namespace "http://schemas.microsoft.com/SMI/2019/WindowsSettings")
    string(APPEND VID_RES_SETTINGS
           "      <activeCodePage xmlns=\"${namespace}\">UTF-8</activeCodePage>\n")
  endif()
  foreach(setting ${arg_WINDOWS_SETTINGS})
    string(APPEND VID_RES_SETTINGS "      ${setting}\n")
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(VID_RES_MANIFEST ${dir}/${VID_RES_NAME}.manifest)
  configure_file(${VID_WINDOWS_RESOURCE_DIR}/program.manifest.in ${VID_RES_MANIFEST} @ONLY)
  configure_file(${VID_WINDOWS_RESOURCE_DIR}/program.rc.in ${dir}/${VID_RES_NAME}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${VID_RES_NAME}.rc)
  # windres does not see the manifest as a dependency of the .rc: name it, so a change rebuilds.
  set_source_files_properties(${dir}/${VID_RES_NAME}.rc
                              PROPERTIES OBJECT_DEPENDS ${VID_RES_MANIFEST})
endfunction()
