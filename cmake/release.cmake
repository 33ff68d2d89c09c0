# The release tree (scripts/package): the same code as build/win32, built with
# debug information, which the package strips into velk.dll.debug, and with no
# folder of the machine that built it in any output: sources are named from the
# repository's root ("src/plugin/open_device.cpp"), the build folder is ".".
# The PE time stamp comes from SOURCE_DATE_EPOCH, which ld and objcopy read.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-g>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
  # Given last, so that it wins over the source folder's map for the build folder inside it.
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>"
)
