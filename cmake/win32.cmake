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

foreach(dir tools/probe tools/bench tests/wine tests/agreement)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
