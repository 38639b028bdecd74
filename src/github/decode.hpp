#pragma once

// Internal to the GitHub package: JSON decoding of answers.
// Only the package's .cpp files include it; simdjson stays in decode.cpp. (The
// error bodies are read in client.cpp, with nlohmann: small, rare, of any shape.)

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "github/client.hpp"

namespace orvanta::github::detail {

/// The fields that the package reads. A decoded record keeps only these, so that
/// the many addresses and nested records of each GitHub entry are never built.
enum class Field : unsigned char {
    archived,
    clone_url,
    description,
    id,
    login,
    name,
    organization,
    is_private,  // "private"
    privacy,
    repos_count,
    slug,
    ssh_url,
};
inline constexpr std::size_t fieldCount = 12;

/// The JSON kind of a kept field; `Absent` when the record did not carry it.
enum class Kind : unsigned char { Absent, Null, Object, List, Text, Boolean, Integer, Number };

struct Record;

/// One kept field as the body carried it. `text` points into the reader that
/// decoded it and is valid until that reader decodes the next body.
struct Value {
    Kind type = Kind::Absent;
    bool truth = false;
    std::int64_t integer = 0;
    std::string_view text{};
    const Record* nested = nullptr;  // set for an object in an entry; its plain fields only
};

/// A decoded JSON object: its kept fields, by `Field`.
struct Record {
    std::array<Value, fieldCount> fields{};
};

/// Thrown by the field readers on JSON of the wrong shape; `walkPages` turns it
/// into an Error that names the request.
struct DecodeError {
    std::string message;
};

/// The text field `key` of `obj`, stripped of control characters; "" when absent or null.
std::string text(const Record& obj, Field key);
/// The boolean field `key`; false when absent or null.
bool flag(const Record& obj, Field key);
/// The integer field `key`; 0 when absent or null.
std::int64_t integer(const Record& obj, Field key);
/// The object field `key`, or nullptr when absent or null.
const Record* object(const Record& obj, Field key);

/// Decodes answer bodies. Reuses its buffers from one body to the next, so the
/// records it returns live until its next call. One thread at a time.
class JsonReader {
public:
    JsonReader();
    ~JsonReader();
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    /// The body of `resp` as a JSON object.
    support::Result<const Record*> object(const Response& resp);
    /// The entries of a page: the body of `resp` as a JSON list of objects.
    support::Result<std::span<const Record>> page(const Response& resp);

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// An `areas::Repo` from a repository record of the API, with its area.
areas::Repo repoFrom(const Record& item);

}  // namespace orvanta::github::detail
