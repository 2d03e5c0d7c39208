# Compiles openapi.json into the apiclient library. At build time the document
# is gzipped (no file name, modification time 0) and base64-encoded in pieces of
# 80 characters, which become a C++ array; spec.cc decodes it once at start.
# The same file is the generator when run with `cmake -P` (IN, GZ, OUT set).
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" doc)
  string(JSON version ERROR_VARIABLE json_error GET "${doc}" openapi)
  if(json_error)
    message(FATAL_ERROR "${IN} is not a valid API description: ${json_error}")
  endif()
  execute_process(COMMAND gzip -9 -n -c "${IN}" OUTPUT_FILE "${GZ}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed: ${rc}")
  endif()
  execute_process(COMMAND base64 -w 80 "${GZ}" OUTPUT_VARIABLE b64 RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "base64 failed: ${rc}")
  endif()
  string(STRIP "${b64}" b64)
  string(REPLACE "\n" "\",\n    \"" pieces "${b64}")
  file(WRITE "${OUT}.tmp"
"// Generated from openapi.json by spec.cmake at build time; do not edit.
#include <span>

namespace kestrelon::apiclient::v20231101::internal {

std::span<const char* const> EmbeddedSpecPieces() {
  static const char* const kPieces[] = {
    \"${pieces}\",
  };
  return kPieces;
}

}  // namespace kestrelon::apiclient::v20231101::internal
")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(spec_json ${CMAKE_CURRENT_SOURCE_DIR}/openapi.json)
set(spec_cc ${CMAKE_CURRENT_BINARY_DIR}/spec_embedded.cc)
add_custom_command(
  OUTPUT ${spec_cc}
  COMMAND ${CMAKE_COMMAND} -DIN=${spec_json} -DGZ=${CMAKE_CURRENT_BINARY_DIR}/openapi.json.gz
          -DOUT=${spec_cc} -P ${CMAKE_CURRENT_SOURCE_DIR}/spec.cmake
  DEPENDS ${spec_json} ${CMAKE_CURRENT_SOURCE_DIR}/spec.cmake
  COMMENT "Embedding the API description"
  VERBATIM)
target_sources(apiclient PRIVATE ${spec_cc})
