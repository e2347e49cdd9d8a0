// The bench's other shapes of table (see gen_shapes.cpp): "long" and "narrow".
#pragma once
#include <cstdint>
#include <string>

namespace brindlex::bench {

// Writes `rows` rows of the shape to out_path and the expected answers to expect_path;
// exits with a message on failure.
void generate_shape(const std::string& shape, std::uint64_t rows, std::uint64_t seed, const std::string& out_path,
                    const std::string& expect_path);

}  // namespace brindlex::bench
