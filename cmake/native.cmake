# The native build: the portable core on the fake platform, and its tests.
option(VELK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VELK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

add_library(velk_core STATIC ${VELK_CORE_SOURCES})
target_include_directories(velk_core PUBLIC src)

enable_testing()
foreach(dir tests/fake tests/unit tests/fuzz tests/agreement)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
