// Fuzzes the JSON decoders (saved state, DynamicValue JSON, type
// constraints): any input must decode or fail cleanly, and a decoded state
// must survive a JSON encode/decode round trip.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tf/codec/json.h"

namespace {

const tf::Type& StateType() {
  static const tf::Type t = tf::Type::Object({
      {"id", tf::Type::String()},
      {"bits", tf::Type::Number()},
      {"active", tf::Type::Bool()},
      {"sans", tf::Type::Set(tf::Type::String())},
      {"labels", tf::Type::Map(tf::Type::Number())},
      {"meta", tf::Type::Dynamic()},
      {"x509", tf::Type::Object({{"template", tf::Type::String()}, {"chain", tf::Type::List(tf::Type::String())}})},
  });
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)tf::codec::ParseTypeJSON(in);
  (void)tf::codec::DecodeJSON(in, StateType());
  auto v = tf::codec::DecodeRawStateJSON(in, StateType());
  if (v) {
    auto text = tf::codec::EncodeJSON(*v, StateType());
    if (!text) std::abort();  // a decoded state holds no unknowns
    auto back = tf::codec::DecodeJSON(*text, StateType());
    if (!back || !back->Equal(*v)) {
      std::fprintf(stderr, "round trip failed: %s\n", text->c_str());
      std::abort();
    }
  }
  return 0;
}

#ifdef TF_FUZZ_STANDALONE
#include <fstream>
#include <sstream>
int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::ifstream f(argv[i], std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string s = ss.str();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  std::printf("replayed %d inputs\n", argc - 1);
  return 0;
}
#endif
