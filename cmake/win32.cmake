# velk.dll and the Windows hosts that load it, cross-compiled with MinGW-w64.
enable_language(RC)

add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0501)
set(VELK_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

option(VELK_RELEASE "Build for the release package: debug information, no build paths" OFF)
if(VELK_RELEASE)
  include(cmake/release.cmake)
endif()

add_library(velk SHARED
  ${VELK_CORE_SOURCES}
  src/platform/win32_platform.cpp
  src/platform/win32_ui.cpp
  src/plugin/dll_main.cpp
  src/ui/partition_dialog.cpp
  src/resources/velk.rc
  src/plugin/velk.def
)
target_include_directories(velk PRIVATE src)
set_target_properties(velk PROPERTIES PREFIX "" OUTPUT_NAME velk)
target_link_libraries(velk PRIVATE comctl32)
target_link_options(velk PRIVATE ${VELK_STATIC_RUNTIME} -Wl,--enable-stdcall-fixup)
set_source_files_properties(src/resources/velk.rc PROPERTIES
  COMPILE_FLAGS "-c 65001 -I${CMAKE_SOURCE_DIR}/src")

# velk.exe: the velk tool on Windows. The core with the file calls that
# velk.dll makes, and the tool's hooks for the message box and the dialog
# instead of USER32's; nothing of it goes into velk.dll.
# nlohmann-json is header-only: its folder alone, not the host's include tree.
find_path(VELK_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(VELK_JSON_DIR ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${VELK_JSON_DIR})
file(CREATE_LINK ${VELK_JSON_INCLUDE}/nlohmann ${VELK_JSON_DIR}/nlohmann SYMBOLIC)
add_executable(velk-tool
  ${VELK_CORE_SOURCES}
  src/platform/win32_platform.cpp
  src/platform/tool_ui.cpp
  ${VELK_CLI_SOURCES}
  ${VELK_FAT_SOURCES}
  src/cli/host/win32_files.cpp
  src/cli/host/win32_folders.cpp
  src/cli/host/win32_names.cpp
  src/cli/host/win32_sources.cpp
  src/cli/host/win32_main.cpp
  src/mount/on_windows.cpp
)
target_include_directories(velk-tool PRIVATE src)
target_include_directories(velk-tool SYSTEM PRIVATE ${VELK_JSON_DIR})
set_target_properties(velk-tool PROPERTIES OUTPUT_NAME velk)
target_link_libraries(velk-tool PRIVATE shell32)
target_link_options(velk-tool PRIVATE ${VELK_STATIC_RUNTIME})

foreach(dir tools/probe tools/bench tests/wine tests/agreement)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
