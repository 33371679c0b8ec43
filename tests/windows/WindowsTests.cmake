# The Windows tests. GoogleTest is built here from its source (Debian's
# googletest package ships it in /usr/src/googletest), since no Windows
# build of it is installed; CTest runs every test program under the
# emulator that the toolchain file names (wine).
set(KELTO_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's source, built inside a cross build")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${KELTO_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)
# GoogleTest is not held to this project's warnings.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "")

# The unit tests that need nothing of POSIX, and the Windows layer's own.
add_executable(kelto_unit_tests
  data_area_test.cc
  loader_test.cc
  name_key_sort_test.cc
  duplicate_report_test.cc
  group_view_test.cc
  prune_rule_test.cc
  windows/host_test.cc
)
target_include_directories(kelto_unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelto_unit_tests PRIVATE kelto_seams gtest gtest_main)
gtest_discover_tests(kelto_unit_tests DISCOVERY_MODE PRE_TEST
                     DISCOVERY_TIMEOUT 60)

# Wine ships no sort.exe: a stand-in with SORT's order, in a folder of its
# own that the end-to-end runs put on WINEPATH.
add_executable(kelto_sort_stand_in windows/sort_stand_in.cc)
target_link_libraries(kelto_sort_stand_in PRIVATE kelto_core)
set_target_properties(kelto_sort_stand_in PROPERTIES OUTPUT_NAME SORT
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/sort)
add_executable(kelto_hold_open windows/hold_open.cc)
target_link_options(kelto_hold_open PRIVATE -municode)

# The end-to-end runs are driven from the Linux side; the differential with
# the POSIX build runs when KELTO_POSIX_BINARY names that build's kelto.
set(KELTO_POSIX_BINARY "" CACHE FILEPATH
    "The POSIX build's kelto, for the differential under wine")
string(REPLACE "/" "\\" sort_folder "Z:${CMAKE_CURRENT_BINARY_DIR}/sort")
foreach(case through_cmd through_builtin same_as_posix list_file_a_directory
        list_file_held_open listing_held_open disk_full comspec_missing
        operand_and_groups closed_output all_names_cmd slash_option
        output_dir_read_only view_options prune loosening)
  add_test(NAME windows_end_to_end.${case}
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/end_to_end.sh ${case}
            $<TARGET_FILE:kelto> $<TARGET_FILE:kelto_hold_open>
            "${KELTO_POSIX_BINARY}")
  # One at a time: each starts wine's cmd.exe once per pass, and several
  # runs at once on a loaded machine have seen an interpreter fail to start.
  set_tests_properties(windows_end_to_end.${case} PROPERTIES
    ENVIRONMENT "WINEPATH=${sort_folder}" SKIP_RETURN_CODE 77
    PASS_REGULAR_EXPRESSION "PASS: ${case}" RUN_SERIAL TRUE)
endforeach()
add_custom_target(kelto_windows_test_programs ALL
  DEPENDS kelto_sort_stand_in kelto_hold_open)
