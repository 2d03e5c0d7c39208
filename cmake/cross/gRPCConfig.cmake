# gRPC's libraries in the cross build's target packages (see
# cmake/aarch64-linux-gnu.cmake); the generator comes from the build machine.
set(gRPC_VERSION 1.51.1)
foreach(_lib grpc gpr grpc++ address_sorting upb)
  find_library(_kestrelon_grpc_${_lib} NAMES lib${_lib}.a REQUIRED)
  if(NOT TARGET gRPC::${_lib})
    add_library(gRPC::${_lib} STATIC IMPORTED)
    set_target_properties(gRPC::${_lib} PROPERTIES IMPORTED_LOCATION "${_kestrelon_grpc_${_lib}}")
  endif()
endforeach()
set(gRPC_FOUND TRUE)
