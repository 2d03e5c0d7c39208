# A resource test: one source file against the provider library, with the
# shared fixture and fake transport (this folder) on its include path.
function(kestrelon_resource_test name)
  add_executable(${name} ${name}.cc)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  target_link_libraries(${name} PRIVATE provider GTest::gtest_main)
  gtest_discover_tests(${name})
endfunction()
