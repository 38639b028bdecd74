#include "github/decode.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace orvanta::github::detail {

using support::Fail;
using support::Result;

namespace {

const char* kindName(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::object:
            return "um objeto";
        case nlohmann::json::value_t::array:
            return "uma lista";
        case nlohmann::json::value_t::string:
            return "um texto";
        case nlohmann::json::value_t::boolean:
            return "um booleano";
        case nlohmann::json::value_t::null:
            return "null";
        default:
            return "um número";
    }
}

/// The member `key` of `obj`, or nullptr when absent or null.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) throw decodeError{fmt::format("esperava um objeto, veio {}", kindName(obj))};
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

[[noreturn]] void wrongKind(const char* key, const char* want, const nlohmann::json& got) {
    throw decodeError{fmt::format("o campo \"{}\" deveria ser {}, veio {}", key, want, kindName(got))};
}

Result<nlohmann::json> parse(const Response& resp) {
    auto doc = nlohmann::json::parse(resp.Body, nullptr, false);
    if (doc.is_discarded()) {
        return Fail(fmt::format("resposta inválida do GitHub em GET {}: o corpo não é JSON", resp.URL));
    }
    return doc;
}

}  // namespace

std::string text(const nlohmann::json& obj, const char* key) {
    const auto* v = member(obj, key);
    if (v == nullptr) return {};
    if (!v->is_string()) wrongKind(key, "um texto", *v);
    return support::StripControl(v->get_ref<const std::string&>());
}

bool flag(const nlohmann::json& obj, const char* key) {
    const auto* v = member(obj, key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) wrongKind(key, "um booleano", *v);
    return v->get<bool>();
}

std::int64_t integer(const nlohmann::json& obj, const char* key) {
    const auto* v = member(obj, key);
    if (v == nullptr) return 0;
    if (!v->is_number_integer()) wrongKind(key, "um número inteiro", *v);
    return v->get<std::int64_t>();
}

const nlohmann::json* object(const nlohmann::json& obj, const char* key) {
    const auto* v = member(obj, key);
    if (v != nullptr && !v->is_object()) wrongKind(key, "um objeto", *v);
    return v;
}

Result<nlohmann::json> parseObject(const Response& resp) {
    auto doc = parse(resp);
    if (doc && !doc->is_object()) {
        return Fail(fmt::format("resposta inesperada do GitHub em GET {}: esperava um objeto, veio {}",
                                resp.URL, kindName(*doc)));
    }
    return doc;
}

Result<void> walkPages(Client& client, std::string_view path, Query query, std::string_view accept,
                       const itemFn& fn) {
    query.emplace_back("per_page", "100");
    query.emplace_back("page", "");
    int page = 1;
    while (true) {
        auto resp = client.Get(path, query, accept);
        if (!resp) return Fail(resp.error());
        auto doc = parse(*resp);
        if (!doc) return Fail(doc.error());
        if (!doc->is_array()) {
            return Fail(fmt::format("resposta inesperada do GitHub em GET {}: esperava uma lista, veio {}",
                                    resp->URL, kindName(*doc)));
        }
        try {
            for (const auto& item : *doc) fn(item);
        } catch (const decodeError& e) {
            return Fail(fmt::format("resposta inesperada do GitHub em GET {}: {}", resp->URL, e.message));
        }
        if (resp->NextPage == 0) return {};
        // A next page that does not move forward would walk the same pages forever.
        if (resp->NextPage <= page) {
            return Fail(
                fmt::format("resposta inesperada do GitHub em GET {}: a próxima página ({}) não avança",
                            resp->URL, resp->NextPage));
        }
        page = resp->NextPage;
        query.back().second = std::to_string(page);
    }
}

Repo repoFrom(const nlohmann::json& item) {
    Repo r;
    r.Name = text(item, "name");
    r.CloneURL = text(item, "clone_url");
    r.SSHURL = text(item, "ssh_url");
    r.Area = InferArea(r.Name);
    r.Archived = flag(item, "archived");
    r.Description = text(item, "description");
    r.Private = flag(item, "private");
    return r;
}

}  // namespace orvanta::github::detail
