/*
 * Checks how JsonReader decodes a GitHub response body into Records, and how the free readers
 * integer, text, flag and object get typed fields from them. Syntax errors anywhere in the body,
 * including inside kept fields, all give one "not JSON" message. A top-level value of the wrong
 * shape gives a message naming the kind that came instead. Wrong field kinds are only reported
 * when a field is read, as a thrown DecodeError.
 */
#include "github/decode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta::github::detail {
namespace {

// The fixed URL is what the expected messages quote after "GET".
Response answer(std::string body) {
    Response r;
    r.URL = "http://127.0.0.1/x";
    r.Body = std::move(body);
    return r;
}

/// The decoding failure of `body` read as a page, or "" when it decodes.
std::string pageError(JsonReader& reader, std::string body) {
    auto r = reader.page(answer(std::move(body)));
    return r ? "" : r.error().Message();
}

/// The message a field reader throws, or "" when it reads.
template <class Read>
std::string readError(Read read) {
    // Only DecodeError is turned into a message; any other exception escapes and fails the test.
    try {
        read();
    } catch (const DecodeError& e) {
        return e.message;
    }
    return "";
}

TEST(JsonReader, MalformedBodiesAreNotJSONAndWrongShapesSayWhatCame) {
    const std::string notJSON = "resposta inválida do GitHub em GET http://127.0.0.1/x: o corpo não é JSON";
    const std::string prefix = "resposta inesperada do GitHub em GET http://127.0.0.1/x: ";
    struct Case {
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {"", notJSON},
        {"<html>oops</html>", notJSON},
        {R"([{"name":"a"})", notJSON},     // cut short
        {R"([{"name":"a"}] x)", notJSON},  // something after the list
        {R"([{"name":"a"}]])", notJSON},
        {R"([{"name":"a"},])", notJSON},
        {R"([{"name":"a"}, {"name": nul}])", notJSON},  // a broken value in a kept field
        {R"([{"name":"a\x"}])", notJSON},
        {"[{\"name\":\"\xff\"}]", notJSON},  // not UTF-8
        {"nul", notJSON},
        {R"({"message":"x"})", prefix + "esperava uma lista, veio um objeto"},
        {R"("texto")", prefix + "esperava uma lista, veio um texto"},
        {"null", prefix + "esperava uma lista, veio null"},
        {R"([{"name":"a"}, [1]])", prefix + "esperava um objeto, veio uma lista"},
        {R"([{"name":"a"}, true])", prefix + "esperava um objeto, veio um booleano"},
        {"[]", ""},
        {" [ ] \n", ""},
    };
    JsonReader reader;
    // One reader decodes every case in turn, so a failed decode must not spoil the next one.
    for (const auto& tc : cases) EXPECT_EQ(pageError(reader, tc.body), tc.want) << tc.body;

    EXPECT_EQ(reader.object(answer("[]")).error().Message(), prefix + "esperava um objeto, veio uma lista");
    // object() accepts exactly one JSON value, so a second object after the first is a syntax
    // error rather than being ignored.
    EXPECT_EQ(reader.object(answer(R"({"login":"a"} {})")).error().Message(), notJSON);
}

TEST(JsonReader, KeepsTheReadFieldsOfEveryEntryWithTheirKinds) {
    JsonReader reader;
    // Unread fields of any shape are passed over; an escaped key is the same key.
    auto page = reader.page(answer(R"([
        {"id": 7, "na\u006de": "caf\u00e9\t\u001b[2Jx", "owner": {"login": "o", "id": [1, {"a": 2}]},
         "private": true, "archived": null, "topics": ["a", "b"], "score": 1.5e3},
        {"id": 1.5, "name": 42, "private": "yes", "slug": {"a": 1}, "repos_count": 18446744073709551616,
         "organization": {"login": "Acme", "name": {"deep": true}, "description": [1]}},
        {}
    ])"));
    // The page decodes even though the second entry has wrong kinds, because kinds are checked
    // only when a field is read.
    ASSERT_TRUE(page) << page.error().Message();
    ASSERT_EQ(page->size(), 3u);
    const Record& first = (*page)[0];
    const Record& second = (*page)[1];
    const Record& empty = (*page)[2];

    EXPECT_EQ(integer(first, Field::id), 7);
    EXPECT_EQ(text(first, Field::name), "café [2Jx");
    EXPECT_TRUE(flag(first, Field::is_private));
    EXPECT_FALSE(flag(first, Field::archived));
    // Fields of a nested object are not lifted to the entry: login lives only under owner.
    EXPECT_EQ(text(first, Field::login), "");  // the owner's login is not the entry's
    EXPECT_EQ(object(first, Field::organization), nullptr);

    // An absent field reads as the empty value of its kind: "", 0 or false.
    EXPECT_EQ(text(empty, Field::description), "");
    EXPECT_EQ(integer(empty, Field::repos_count), 0);
    EXPECT_FALSE(flag(empty, Field::archived));

    const Record* org = object(second, Field::organization);
    ASSERT_NE(org, nullptr);
    EXPECT_EQ(text(*org, Field::login), "Acme");
    // Inside a nested object only plain values are kept.
    EXPECT_EQ(text(*org, Field::name), "");
    EXPECT_EQ(text(*org, Field::description), "");

    struct Case {
        std::string got;
        std::string want;
    };
    // 1.5 is a number but not an integer, and 18446744073709551616 is 2^64, beyond the 64-bit
    // range, so both are reported as plain numbers.
    const Case cases[] = {
        {readError([&] { integer(second, Field::id); }),
         "o campo \"id\" deveria ser um número inteiro, veio um número"},
        {readError([&] { text(second, Field::name); }),
         "o campo \"name\" deveria ser um texto, veio um número"},
        {readError([&] { flag(second, Field::is_private); }),
         "o campo \"private\" deveria ser um booleano, veio um texto"},
        {readError([&] { text(second, Field::slug); }),
         "o campo \"slug\" deveria ser um texto, veio um objeto"},
        {readError([&] { integer(second, Field::repos_count); }),
         "o campo \"repos_count\" deveria ser um número inteiro, veio um número"},
        {readError([&] { object(first, Field::name); }),
         "o campo \"name\" deveria ser um objeto, veio um texto"},
    };
    for (const auto& tc : cases) EXPECT_EQ(tc.got, tc.want);

    auto user = reader.object(answer(R"({"login": "ana", "organization": {"login": "o"}})"));
    ASSERT_TRUE(user) << user.error().Message();
    EXPECT_EQ(text(**user, Field::login), "ana");
    // object() returns a pointer to the nested Record, so reading two levels deep means
    // dereferencing it.
    EXPECT_EQ(text(*object(**user, Field::organization), Field::login), "o");
}

}  // namespace
}  // namespace orvanta::github::detail
