// Payload encoders for building ZPL download and graphic commands in tests.
#pragma once
#include <string>
#include <string_view>

namespace zpl::engine::testdata {
std::string base64(std::string_view in);
// zlibOf compresses at level 9, as label drivers send :Z64: data.
std::string zlibOf(std::string_view in);
}  // namespace zpl::engine::testdata
