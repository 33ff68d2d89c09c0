# The native build: the portable core on the fake platform, and its tests.
option(VELK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VELK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

add_library(velk_core STATIC ${VELK_CORE_SOURCES})
target_include_directories(velk_core PUBLIC src)

add_library(velk_fat STATIC ${VELK_FAT_SOURCES})
target_include_directories(velk_fat PUBLIC src)

# The POSIX backend of the seam and the velk command-line tool on it.
find_package(nlohmann_json 3 REQUIRED)
add_library(velk_posix STATIC src/platform/posix_platform.cpp src/platform/tool_ui.cpp)
target_link_libraries(velk_posix PUBLIC velk_core)
add_library(velk_cli STATIC ${VELK_CLI_SOURCES}
  src/cli/host/posix_files.cpp
  src/cli/host/posix_folders.cpp
  src/cli/host/posix_locks.cpp
  src/cli/host/posix_names.cpp
  src/cli/host/posix_sources.cpp
)
target_link_libraries(velk_cli PUBLIC velk_fat velk_posix velk_core nlohmann_json::nlohmann_json)

# velk mount on libfuse 3: on where pkg-config finds it. Without it the tool
# builds all the same, and its mount says how to get libfuse.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(FUSE3 QUIET IMPORTED_TARGET fuse3)
endif()
if(FUSE3_FOUND)
  set(VELK_MOUNT_DEFAULT ON)
else()
  set(VELK_MOUNT_DEFAULT OFF)
endif()
option(VELK_MOUNT "Build velk mount (needs libfuse 3)" ${VELK_MOUNT_DEFAULT})
if(VELK_MOUNT)
  if(NOT FUSE3_FOUND)
    message(FATAL_ERROR "VELK_MOUNT needs libfuse 3 (Debian: apt-get install libfuse3-dev)")
  endif()
  find_package(Threads REQUIRED)
  target_sources(velk_cli PRIVATE src/mount/fuse_front.cpp)
  target_link_libraries(velk_cli PUBLIC PkgConfig::FUSE3 Threads::Threads)
else()
  target_sources(velk_cli PRIVATE src/mount/without_fuse.cpp)
endif()
add_executable(velk src/cli/host/posix_main.cpp)
# The core and the backend resolve each other's symbols.
target_link_libraries(velk PRIVATE velk_cli velk_posix velk_core velk_posix)
include(GNUInstallDirs)
install(TARGETS velk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/velk.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The tests and what they need (GoogleTest among it): off for a packager's build.
option(BUILD_TESTING "Build the tests" ON)
if(BUILD_TESTING)
  enable_testing()
  foreach(dir tests/fake tests/unit tests/fat tests/fuzz tests/posix tests/cli tests/agreement)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endif()
