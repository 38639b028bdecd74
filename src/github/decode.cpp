#include "github/decode.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "support/text.hpp"

namespace orvanta::github::detail {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using support::Fail;
using support::Result;

namespace {

// GitHub sends at most 100 entries a page. This limit is far beyond any real page
// and stops a server that packs millions of empty records into one answer, each of
// which costs far more memory as a record than its few bytes of JSON.
constexpr std::size_t maxPageEntries = 1000;

// In the order of `Field`.
constexpr std::string_view fieldNames[fieldCount] = {"archived", "clone_url",   "description",  "id",
                                                     "login",    "name",        "organization", "private",
                                                     "privacy",  "repos_count", "slug",         "ssh_url"};

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Object:
            return "um objeto";
        case Kind::List:
            return "uma lista";
        case Kind::Text:
            return "um texto";
        case Kind::Boolean:
            return "um booleano";
        case Kind::Null:
        case Kind::Absent:
            return "null";
        case Kind::Integer:
        case Kind::Number:
            break;
    }
    return "um número";
}

const Value& member(const Record& obj, Field key) {
    return obj.fields[static_cast<std::size_t>(key)];
}

[[noreturn]] void wrongKind(Field key, const char* want, const Value& got) {
    throw DecodeError{fmt::format("o campo \"{}\" deveria ser {}, veio {}",
                                  fieldNames[static_cast<std::size_t>(key)], want, kindName(got.type))};
}

/// The kept field named by the key of `f`, or -1. A key without escapes, as GitHub
/// sends them all, is compared where it lies in the body instead of being copied out.
error_code fieldIndex(od::field& f, int& index) {
    index = -1;
    const char* raw = f.key().raw();
    std::size_t len = 0;
    while (raw[len] != '"' && raw[len] != '\\') ++len;
    std::string_view key(raw, len);
    if (raw[len] == '\\') {
        if (auto err = f.unescaped_key().get(key)) return err;
    }
    for (std::size_t i = 0; i < fieldCount; ++i) {
        if (fieldNames[i] == key) {
            index = static_cast<int>(i);
            break;
        }
    }
    return simdjson::SUCCESS;
}

/// The kind of `v` and, for a plain value, the value, read whole so that a malformed
/// one is an error. A list or an object is left unread. `V` is a value or a document.
template <class V>
error_code readPlain(V& v, Value& out) {
    od::json_type type{};
    if (auto err = v.type().get(type)) return err;
    switch (type) {
        case od::json_type::array:
            out.type = Kind::List;
            return simdjson::SUCCESS;
        case od::json_type::object:
            out.type = Kind::Object;
            return simdjson::SUCCESS;
        case od::json_type::string:
            out.type = Kind::Text;
            return v.get_string().get(out.text);
        case od::json_type::boolean:
            out.type = Kind::Boolean;
            return v.get_bool().get(out.truth);
        case od::json_type::null: {
            bool isNull = false;
            if (auto err = v.is_null().get(isNull)) return err;
            out.type = Kind::Null;
            return isNull ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
        }
        case od::json_type::number: {
            od::number_type numberType{};
            if (auto err = v.get_number_type().get(numberType)) return err;
            if (numberType == od::number_type::signed_integer) {
                out.type = Kind::Integer;
                return v.get_int64().get(out.integer);
            }
            // Fractions and integers beyond 64 bits are numbers the program cannot
            // hold as an integer; read as a double only to check they are well formed.
            out.type = Kind::Number;
            double ignored = 0;
            return v.get_double().get(ignored);
        }
    }
    return simdjson::INCORRECT_TYPE;
}

}  // namespace

struct JsonReader::State {
    od::parser parser;
    std::string body;  // the answer followed by simdjson's zeroed padding
    std::vector<Record> entries;
    std::deque<Record> nested;  // stable addresses for `Value::nested`
    Record top;

    error_code start(const Response& resp, od::document& doc) {
        body.assign(resp.Body);
        body.append(simdjson::SIMDJSON_PADDING, '\0');
        entries.clear();
        nested.clear();
        top = {};
        return parser.iterate(body.data(), resp.Body.size(), body.size()).get(doc);
    }

    /// Keeps the listed fields of `obj`. An object among them keeps its own plain
    /// fields when `deep`; deeper objects and lists are dropped.
    error_code readObject(od::object obj, Record& rec, bool deep) {
        for (auto member : obj) {
            od::field f;
            if (auto err = std::move(member).get(f)) return err;
            int index = -1;
            if (auto err = fieldIndex(f, index)) return err;
            if (index < 0) continue;
            Value& out = rec.fields[static_cast<std::size_t>(index)];
            out = {};
            if (auto err = readPlain(f.value(), out)) return err;
            if (out.type != Kind::Object && out.type != Kind::List) continue;
            if (!deep) {
                out = {};
                continue;
            }
            if (out.type == Kind::List) continue;  // no listed field is a list: its kind is enough
            od::object inner;
            if (auto err = f.value().get_object().get(inner)) return err;
            Record& child = nested.emplace_back();
            if (auto err = readObject(inner, child, false)) return err;
            out.nested = &child;
        }
        return simdjson::SUCCESS;
    }
};

JsonReader::JsonReader() : state_(std::make_unique<State>()) {}
JsonReader::~JsonReader() = default;

namespace {

// Nothing may follow the value: "[] x" is not JSON. The location is out of bounds
// only once every byte has been read.
bool atEnd(od::document& doc) {
    return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

support::Error notJSON(const Response& resp) {
    return support::Error(fmt::format("resposta inválida do GitHub em GET {}: o corpo não é JSON", resp.URL));
}

support::Error unexpected(const Response& resp, const char* want, Kind got) {
    return support::Error(fmt::format("resposta inesperada do GitHub em GET {}: esperava {}, veio {}",
                                      resp.URL, want, kindName(got)));
}

}  // namespace

Result<const Record*> JsonReader::object(const Response& resp) {
    od::document doc;
    if (state_->start(resp, doc)) return Fail(notJSON(resp));
    Value top;
    if (readPlain(doc, top)) return Fail(notJSON(resp));
    if (top.type != Kind::Object) return Fail(unexpected(resp, "um objeto", top.type));
    od::object obj;
    if (doc.get_object().get(obj) || state_->readObject(obj, state_->top, true) || !atEnd(doc)) {
        return Fail(notJSON(resp));
    }
    return &state_->top;
}

Result<std::span<const Record>> JsonReader::page(const Response& resp) {
    od::document doc;
    if (state_->start(resp, doc)) return Fail(notJSON(resp));
    Value top;
    if (readPlain(doc, top)) return Fail(notJSON(resp));
    if (top.type != Kind::List) return Fail(unexpected(resp, "uma lista", top.type));
    od::array list;
    if (doc.get_array().get(list)) return Fail(notJSON(resp));
    for (auto element : list) {
        if (state_->entries.size() == maxPageEntries) {
            return Fail(fmt::format(
                "resposta inesperada do GitHub em GET {}: a página passa do limite de {} entradas", resp.URL,
                maxPageEntries));
        }
        if (element.error()) return Fail(notJSON(resp));
        od::value item = element.value_unsafe();
        Value entry;
        if (readPlain(item, entry)) return Fail(notJSON(resp));
        if (entry.type != Kind::Object) return Fail(unexpected(resp, "um objeto", entry.type));
        od::object obj;
        if (item.get_object().get(obj) || state_->readObject(obj, state_->entries.emplace_back(), true)) {
            return Fail(notJSON(resp));
        }
    }
    if (!atEnd(doc)) return Fail(notJSON(resp));
    return std::span<const Record>(state_->entries);
}

std::string text(const Record& obj, Field key) {
    const auto& v = member(obj, key);
    if (v.type == Kind::Absent || v.type == Kind::Null) return {};
    if (v.type != Kind::Text) wrongKind(key, "um texto", v);
    return support::StripControl(v.text);
}

bool flag(const Record& obj, Field key) {
    const auto& v = member(obj, key);
    if (v.type == Kind::Absent || v.type == Kind::Null) return false;
    if (v.type != Kind::Boolean) wrongKind(key, "um booleano", v);
    return v.truth;
}

std::int64_t integer(const Record& obj, Field key) {
    const auto& v = member(obj, key);
    if (v.type == Kind::Absent || v.type == Kind::Null) return 0;
    if (v.type != Kind::Integer) wrongKind(key, "um número inteiro", v);
    return v.integer;
}

const Record* object(const Record& obj, Field key) {
    const auto& v = member(obj, key);
    if (v.type == Kind::Absent || v.type == Kind::Null) return nullptr;
    if (v.type != Kind::Object) wrongKind(key, "um objeto", v);
    return v.nested;
}

areas::Repo repoFrom(const Record& item) {
    areas::Repo r;
    r.Name = text(item, Field::name);
    r.CloneURL = text(item, Field::clone_url);
    r.SSHURL = text(item, Field::ssh_url);
    r.Area = InferArea(r.Name);
    r.Archived = flag(item, Field::archived);
    r.Description = text(item, Field::description);
    r.Private = flag(item, Field::is_private);
    return r;
}

}  // namespace orvanta::github::detail
