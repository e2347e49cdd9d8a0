// Host-to-page script text. Answers and event payloads reach the page as JSON values
// placed as expressions (valid JSON is a valid script expression) and failure texts as
// string literals, so nothing a file holds can end a literal early or run as code.
// Header-only so the unit tests use it without the window toolkit.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/json_text.hpp"
#include "table/utf8.hpp"

namespace brindlex {

// JSON text made safe to splice into script source: ill-formed UTF-8 (which the script
// engine would refuse as source) becomes U+FFFD, and the line separators U+2028 and
// U+2029, legal raw inside JSON strings but line breaks to older script parsers, are
// escaped. Both can only occur inside strings, where the escape means the same thing.
inline std::string js_safe_json(std::string_view json) {
    std::string text;
    if (!valid_utf8(json)) {
        append_utf8_lossy(text, json);
        json = text;
    }
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (static_cast<unsigned char>(json[i]) == 0xE2 && i + 2 < json.size() &&
            static_cast<unsigned char>(json[i + 1]) == 0x80) {
            auto c = static_cast<unsigned char>(json[i + 2]);
            if (c == 0xA8 || c == 0xA9) {
                out += c == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
                continue;
            }
        }
        out.push_back(json[i]);
    }
    return out;
}

// Any text as a script string literal.
inline std::string js_string_literal(std::string_view text) {
    std::string json;
    append_json_string(json, text);
    return js_safe_json(json);
}

// Settles the page's pending call `id`: resolved with the JSON value, or rejected with
// the failure text.
inline std::string answer_script(std::uint64_t id, bool ok, std::string_view text) {
    std::string s = "window.__brindlex_host&&window.__brindlex_host.settle(";
    append_json_uint(s, id);
    s += ok ? ",true," : ",false,";
    s += ok ? js_safe_json(text) : js_string_literal(text);
    s += ");void 0";
    return s;
}

// Delivers an event with its JSON payload to every listener on the page.
inline std::string event_script(std::string_view event, std::string_view payload_json) {
    std::string s = "window.__brindlex_host&&window.__brindlex_host.emit(";
    s += js_string_literal(event);
    s += ",";
    s += js_safe_json(payload_json);
    s += ");void 0";
    return s;
}

// A native menu label: '&' would mark a mnemonic and a tab would start an accelerator,
// so a file name holding either is shown as written (tabs and line breaks as spaces).
inline std::string wx_menu_label(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&&";
        else if (c == '\t' || c == '\n' || c == '\r') out.push_back(' ');
        else out.push_back(c);
    }
    return out;
}

// The shell's accelerator notation ("CmdOrCtrl+O") in the toolkit's ("Ctrl+O", which the
// toolkit itself shows as Cmd on macOS).
inline std::string wx_accelerator(std::string_view accel) {
    constexpr std::string_view kCmdOrCtrl = "CmdOrCtrl";
    std::string out(accel);
    if (out.rfind(kCmdOrCtrl, 0) == 0) out.replace(0, kCmdOrCtrl.size(), "Ctrl");
    return out;
}

}  // namespace brindlex
