# The layers' include rules, checked at every build: a library's sources may
# not include the headers of a layer it does not link. Include directories
# already keep the generated tfplugin6 headers inside tf_wire; gRPC and
# protobuf live in /usr/include, where only this check can see them.
#
#   kestrelon_check_includes(<target> DIRS <dir>... FORBID <regex>...
#                            [EXCLUDE <regex>])
# fails the build of <target> when a file below a DIRS folder (relative to
# the project) includes a header whose name matches a FORBID regex; files
# whose path matches EXCLUDE are not read.

# The headers of the wire: gRPC, protobuf, the generated code and tf_wire's own.
set(KESTRELON_WIRE_HEADERS "^grpc/" "^grpcpp/" "^grpc\\+\\+/" "^google/protobuf/" "\\.pb\\.h$" "^tf/proto6/"
  "^tf/plugin/")

function(kestrelon_check_includes target)
  cmake_parse_arguments(arg "" "EXCLUDE" "DIRS;FORBID" ${ARGN})
  list(JOIN arg_DIRS "|" dirs)
  list(JOIN arg_FORBID "|" forbid)
  add_custom_target(${target}_includes
    COMMAND ${CMAKE_COMMAND} -DTARGET=${target} -DROOT=${PROJECT_SOURCE_DIR} "-DDIRS=${dirs}"
            "-DFORBID=${forbid}" "-DEXCLUDE=${arg_EXCLUDE}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMENT "Checking the includes of ${target}"
    VERBATIM)
  add_dependencies(${target} ${target}_includes)
endfunction()
