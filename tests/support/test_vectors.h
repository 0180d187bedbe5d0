// The independently made protocol vectors in tests/data/, read through one small JSON reader.
// A missing file or a malformed one throws with the path it read, so the test that asked fails loudly.
#pragma once

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Just enough JSON for the vectors file: objects, arrays, strings, numbers, true/false/null.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text;  // String, or the number as written
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // A key or index that is not there throws with its name, never reads past the end.
    const Json& operator[](const std::string& key) const {
        auto found = members.find(key);
        if (found == members.end()) throw std::runtime_error("test vectors: no member \"" + key + "\"");
        return found->second;
    }
    const Json& operator[](size_t index) const {
        if (index >= items.size()) throw std::runtime_error("test vectors: no item " + std::to_string(index));
        return items[index];
    }
};

// Reads one value of source from pos on and leaves pos after it; throws at anything it cannot read.
inline Json parseJson(const std::string& source, size_t& pos) {
    auto skip = [&] {
        while (pos < source.size() && isspace(static_cast<unsigned char>(source[pos]))) ++pos;
    };
    auto at = [&](size_t i) {
        if (i >= source.size()) throw std::runtime_error("test vectors: the JSON ends early");
        return source[i];
    };
    skip();
    Json value;
    char c = at(pos);
    if (c == '{' || c == '[') {
        bool object = c == '{';
        value.kind = object ? Json::Object : Json::Array;
        ++pos;
        skip();
        if (at(pos) == (object ? '}' : ']')) {
            ++pos;
            return value;
        }
        while (true) {
            std::string key;
            if (object) {
                key = parseJson(source, pos).text;
                skip();
                if (at(pos++) != ':') throw std::runtime_error("test vectors: ':' missing after \"" + key + "\"");
            }
            Json item = parseJson(source, pos);
            if (object)
                value.members[key] = std::move(item);
            else
                value.items.push_back(std::move(item));
            skip();
            char next = at(pos++);
            if (next == (object ? '}' : ']')) break;
            if (next != ',') throw std::runtime_error("test vectors: unexpected '" + std::string(1, next) + "'");
        }
        return value;
    }
    if (c == '"') {
        value.kind = Json::String;
        for (++pos; at(pos) != '"'; ++pos) {
            if (source[pos] == '\\') {
                char e = at(++pos);
                value.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;  // The vectors use no other escapes
            } else {
                value.text += source[pos];
            }
        }
        ++pos;
        return value;
    }
    size_t start = pos;
    while (pos < source.size() && source[pos] != ',' && source[pos] != '}' && source[pos] != ']' &&
           !isspace(static_cast<unsigned char>(source[pos])))
        ++pos;
    value.text = source.substr(start, pos - start);
    if (value.text.empty()) throw std::runtime_error("test vectors: a value is missing");
    value.kind = value.text == "null"                              ? Json::Null
                 : (value.text == "true" || value.text == "false") ? Json::Bool
                                                                   : Json::Number;
    return value;
}

// The whole of the JSON file at path; throws naming the path if it cannot be read or parsed.
inline Json loadJsonFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("test vectors: cannot open " + path);
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        size_t pos = 0;
        Json root = parseJson(source, pos);
        if (root.kind != Json::Object) throw std::runtime_error("test vectors: the file is not a JSON object");
        return root;
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string(error.what()) + " (in " + path + ")");
    }
}

// tests/data/protocol.json, read once. A failed read is tried again by the next caller, so every
// test that needs the vectors fails with the path, not only the first.
inline const Json& protocolVectors() {
    static const Json vectors = loadJsonFile(std::string(VANTOR_TEST_DATA_DIR) + "/protocol.json");
    return vectors;
}
