// libFuzzer target for the JSON page reader: any body a server sends must decode
// without a fault or be refused with an error; every field read from a decoded page
// either gives a value or throws the reader's own error; the texts handed on carry
// no control characters; and a reader that decodes the same body again, with its
// buffers reused, gives the same entries.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "github/decode.hpp"
#include "github/repo.hpp"

namespace {

using namespace orvanta::github;
using namespace orvanta::github::detail;

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr Field allFields[] = {Field::archived, Field::clone_url,   Field::description,  Field::id,
                               Field::login,    Field::name,        Field::organization, Field::is_private,
                               Field::privacy,  Field::repos_count, Field::slug,         Field::ssh_url};

void checkText(const std::string& text) {
    for (unsigned char c : text) check(c >= 0x20 && c != 0x7F);
}

/// Every field of `record` through every reader, as text; the readers that refuse
/// the field's kind leave their mark instead.
std::string readAll(const Record& record, int depth = 0) {
    std::string seen;
    for (Field f : allFields) {
        try {
            const std::string t = text(record, f);
            checkText(t);
            seen += t;
        } catch (const DecodeError& e) {
            check(!e.message.empty());
            seen += "!t";
        }
        try {
            seen += flag(record, f) ? "1" : "0";
        } catch (const DecodeError&) {
            seen += "!f";
        }
        try {
            seen += std::to_string(integer(record, f));
        } catch (const DecodeError&) {
            seen += "!i";
        }
        try {
            if (const Record* nested = object(record, f)) {
                check(depth == 0);  // an entry's objects keep their plain fields only
                seen += "{" + readAll(*nested, depth + 1) + "}";
            }
        } catch (const DecodeError&) {
            seen += "!o";
        }
        seen += '|';
    }
    return seen;
}

std::vector<std::string> readPage(JsonReader& reader, const Response& resp, bool& ok) {
    std::vector<std::string> out;
    auto items = reader.page(resp);
    ok = items.has_value();
    if (!ok) {
        check(!items.error().Message().empty());
        return out;
    }
    check(items->size() <= 1000);
    for (const Record& r : *items) {
        out.push_back(readAll(r));
        try {
            const orvanta::areas::Repo repo = repoFrom(r);
            checkText(repo.Name);
            checkText(repo.Description);
            check(orvanta::areas::IsValidArea(repo.Area, orvanta::areas::CaseRule::Exact));
        } catch (const DecodeError&) {
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Response resp;
    resp.URL = "https://api.github.com/orgs/orvanta/repos";
    resp.Body.assign(reinterpret_cast<const char*>(data), size);

    JsonReader reader;
    bool firstOK = false;
    bool againOK = false;
    const auto first = readPage(reader, resp, firstOK);
    if (auto obj = reader.object(resp)) readAll(**obj);
    const auto again = readPage(reader, resp, againOK);
    check(firstOK == againOK);
    check(first == again);
    return 0;
}
