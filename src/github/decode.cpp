#include "github/decode.hpp"

#include <algorithm>
#include <iterator>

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

// The fields that the listings read; a page keeps only these, so that the many
// addresses and nested records of each GitHub entry are never built.
constexpr std::string_view listedFields[] = {"archived",    "clone_url",    "description", "id",
                                             "name",        "organization", "private",     "privacy",
                                             "repos_count", "slug",         "ssh_url"};

bool listed(std::string_view key) {
    return std::find(std::begin(listedFields), std::end(listedFields), key) != std::end(listedFields);
}

/// Reads a page (a JSON list of records) without building the whole document: each
/// entry keeps its listed fields; an object among them keeps its plain fields.
class pageReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    nlohmann::json items = nlohmann::json::array();
    const char* topKind = nullptr;   // set when the page is not a list
    const char* itemKind = nullptr;  // set when an entry is not an object

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(std::move(v)); }
    bool binary(binary_t&) override { return put(nullptr); }

    bool key(string_t& k) override {
        if (skip_ == 0) {
            if (depth_ == 2) keep_ = listed(k);
            key_ = std::move(k);
        }
        return true;
    }

    bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
    bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    /// A plain value at the current place.
    bool put(nlohmann::json v) {
        if (skip_ > 0) return true;
        switch (depth_) {
            case 0:
                topKind = kindName(v);
                return false;
            case 1:
                itemKind = kindName(v);
                return false;
            case 2:
                if (keep_) items.back()[key_] = std::move(v);
                return true;
            default:
                (*nested_)[key_] = std::move(v);
                return true;
        }
    }

    bool open(nlohmann::json container) {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        switch (depth_) {
            case 0:
                if (!container.is_array()) {
                    topKind = kindName(container);
                    return false;
                }
                break;
            case 1:
                if (!container.is_object()) {
                    itemKind = kindName(container);
                    return false;
                }
                items.push_back(std::move(container));
                break;
            case 2:
                if (!keep_) {
                    skip_ = 1;
                    return true;
                }
                // A listed list keeps only its kind: no listed field is a list.
                nested_ = &(items.back()[key_] = std::move(container));
                if (nested_->is_array()) {
                    skip_ = 1;
                    return true;
                }
                break;
            default:
                skip_ = 1;
                return true;
        }
        ++depth_;
        return true;
    }

    bool close() {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        --depth_;
        return true;
    }

    int depth_ = 0;  // 1: in the list, 2: in an entry, 3: in an object of an entry
    int skip_ = 0;   // nesting depth inside a part that is not kept
    bool keep_ = false;
    std::string key_;
    nlohmann::json* nested_ = nullptr;
};

Result<nlohmann::json> parse(const Response& resp) {
    auto doc = nlohmann::json::parse(resp.Body, nullptr, false);
    if (doc.is_discarded()) {
        return Fail(fmt::format("resposta inválida do GitHub em GET {}: o corpo não é JSON", resp.URL));
    }
    return doc;
}

/// The entries of a page, each with its listed fields only.
Result<nlohmann::json> readPage(const Response& resp) {
    pageReader reader;
    const bool ok = nlohmann::json::sax_parse(resp.Body, &reader);
    if (reader.topKind != nullptr) {
        return Fail(fmt::format("resposta inesperada do GitHub em GET {}: esperava uma lista, veio {}",
                                resp.URL, reader.topKind));
    }
    if (reader.itemKind != nullptr) {
        return Fail(fmt::format("resposta inesperada do GitHub em GET {}: esperava um objeto, veio {}",
                                resp.URL, reader.itemKind));
    }
    if (!ok) return Fail(fmt::format("resposta inválida do GitHub em GET {}: o corpo não é JSON", resp.URL));
    return std::move(reader.items);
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
        auto items = readPage(*resp);
        if (!items) return Fail(items.error());
        try {
            for (const auto& item : *items) fn(item);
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
