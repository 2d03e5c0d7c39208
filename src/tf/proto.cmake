# Generates the tfplugin6 and go-plugin service code from proto/ into the
# library `tfplugin6_proto`, with gRPC, protobuf and OpenSSL. The generated
# code is not ours: it builds without our warning flags, and its headers are
# system headers to whoever includes them.
set(tf_proto_dir ${PROJECT_SOURCE_DIR}/proto)
set(tf_proto_out ${CMAKE_CURRENT_BINARY_DIR}/proto_gen)
file(MAKE_DIRECTORY ${tf_proto_out})

find_program(TF_PROTOC protoc REQUIRED)
find_program(TF_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

set(tf_proto_files tfplugin6 grpc_controller grpc_stdio grpc_health)
set(tf_proto_sources)
foreach(name ${tf_proto_files})
  set(src ${tf_proto_dir}/${name}.proto)
  set(outs
    ${tf_proto_out}/${name}.pb.cc ${tf_proto_out}/${name}.pb.h
    ${tf_proto_out}/${name}.grpc.pb.cc ${tf_proto_out}/${name}.grpc.pb.h)
  add_custom_command(
    OUTPUT ${outs}
    COMMAND ${TF_PROTOC} -I${tf_proto_dir} --cpp_out=${tf_proto_out} --grpc_out=${tf_proto_out}
            --plugin=protoc-gen-grpc=${TF_GRPC_CPP_PLUGIN} ${src}
    DEPENDS ${src}
    COMMENT "Generating C++ code for ${name}.proto"
    VERBATIM)
  list(APPEND tf_proto_sources ${tf_proto_out}/${name}.pb.cc ${tf_proto_out}/${name}.grpc.pb.cc)
endforeach()

add_library(tfplugin6_proto STATIC ${tf_proto_sources})
target_compile_options(tfplugin6_proto PRIVATE -w)
target_include_directories(tfplugin6_proto SYSTEM PUBLIC ${tf_proto_out})
# Shared libraries, or the static archives for the provider binary.
include(${PROJECT_SOURCE_DIR}/cmake/KestrelonStaticDeps.cmake)
target_link_libraries(tfplugin6_proto PUBLIC ${KESTRELON_GRPC_LIBRARIES})
