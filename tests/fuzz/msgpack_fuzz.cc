// Fuzzes the msgpack DynamicValue decoder: any input must decode or fail
// cleanly, and whatever decodes must survive an encode/decode round trip.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tf/codec/msgpack.h"

namespace {

const tf::Type& ResourceType() {
  static const tf::Type t = tf::Type::Object({
      {"id", tf::Type::String()},
      {"bits", tf::Type::Number()},
      {"active", tf::Type::Bool()},
      {"sans", tf::Type::Set(tf::Type::String())},
      {"chain", tf::Type::List(tf::Type::String())},
      {"labels", tf::Type::Map(tf::Type::String())},
      {"meta", tf::Type::Dynamic()},
      {"x509", tf::Type::Object({{"template", tf::Type::String()}, {"days", tf::Type::Number()}})},
  });
  return t;
}

void Check(std::string_view data, const tf::Type& t) {
  auto v = tf::codec::DecodeMsgpack(data, t);
  if (!v) return;
  std::string again = tf::codec::EncodeMsgpack(*v, t);
  auto back = tf::codec::DecodeMsgpack(again, t);
  if (!back || !back->Equal(*v)) {
    std::fprintf(stderr, "round trip failed: %s\n", back ? back->Display().c_str() : back.error().message.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Check(in, ResourceType());
  Check(in, tf::Type::Dynamic());
  Check(in, tf::Type::List(tf::Type::Number()));
  return 0;
}

#ifdef TF_FUZZ_STANDALONE
// Without libFuzzer (g++ builds): replays the files named on the command line.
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
