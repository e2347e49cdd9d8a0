// Writing JSON text directly: big answers (pages, match lists) skip a document tree.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex {

// Appends `s` as a JSON string with the standard escapes (quote, backslash, control
// characters). Ill-formed UTF-8 is replaced by U+FFFD so the text is always valid JSON.
void append_json_string(std::string& out, std::string_view s);

void append_json_uint(std::string& out, std::uint64_t v);

// The shortest digits that read back to the same double, in the form JavaScript's
// JSON.stringify gives a number (140, 2.5, 0.0001, 1e-7, 1.0000000000000001e+21), except
// that negative zero keeps its sign (-0); null for NaN, infinities and no value.
void append_json_double(std::string& out, std::optional<double> v);

std::string json_string_array(const std::vector<std::string>& items);

}  // namespace brindlex
