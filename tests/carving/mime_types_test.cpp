/*
 * Checks how type names are matched, registered and selected by expression. The matcher is tried
 * alone first, then a small registry shows what repeated types and extensions do to lookups. The
 * expression tests share one larger registry, built on first use and only read after that. They
 * compare selections as lists of names in registry order, so a wrong order fails just as a wrong
 * member does. Refused expressions must throw and leave the caller's earlier selection as it was.
 */
#include "carving/mime_types.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "carving/bulk_signatures.h"

namespace salvor {
namespace {

TEST(WildcardMatch, FollowsTheWildcardRules) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    };
    // A pattern has to cover the whole text, so "ab" fails on "abc" in either role. "?" takes
    // exactly one character: "image/jp?" leaves the "g" of "jpeg" over. "*" may take none, but
    // "*e*e*e*" still needs three e's and "image/jpeg" has two. The long run of a's makes a
    // matcher try several places for each star before the final "b" fits.
    const Case cases[] = {
        {"image/jpeg", "image/jpeg", true},
        {"", "", true},
        {"image/jpeg", "*", true},
        {"", "*", true},
        {"", "**", true},
        {"image/jpeg", "**", true},
        {"image/jpeg", "", false},
        {"", "?", false},
        {"", "a*", false},
        {"image/jpeg", "image/*", true},
        {"image/jpeg", "image/**", true},
        {"image/jpeg", "*/jpeg", true},
        {"image/jpeg", "*jp*", true},
        {"image/jpeg", "image/jp?g", true},
        {"image/jpeg", "image/jp?", false},
        {"image/jpeg", "IMAGE/*", false},
        {"image/jpeg", "image.jpeg", false},  // "." is no wildcard
        {"image.jpeg", "image.jpeg", true},
        {"image/jpeg", "imag?/????", true},
        {"image/jpeg", "*e*e*e*", false},
        {"application/x-tar", "image/*", false},
        {"a/b", "*/*/*", false},
        {"aaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*b", true},
        {"abc", "abc*", true},
        {"abc", "*abc", true},
        {"abc", "ab", false},
        {"ab", "abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(wildcardMatch(c.text, c.pattern), c.matches);
    }
}

// Stand-ins for analysers: the registry only keeps the pointers.
TStreamAnalyser* fakeAnalyser(int n) {
    // Static storage gives each n the same address on every call, which lets a test compare a
    // stored pointer with a fresh fakeAnalyser(n). n must stay within 0 to 3, and the result must
    // never be dereferenced, as no analyser lives there.
    static char places[4];
    return reinterpret_cast<TStreamAnalyser*>(&places[n]);
}

TEST(TMimeTypes, KeepsTheFirstRegistrationOfATypeAndPointsItAtTheLastAnalyser) {
    TMimeTypes types;
    types.add("image/jpeg", "jpg", fakeAnalyser(0), "ico_photoicon");
    types.add("application/msword", "doc", fakeAnalyser(1), "ico_word");
    types.add("application/msword", "bulkdoc", fakeAnalyser(2), "ico_photoicon");
    types.add("image/x-pict", "jpg", fakeAnalyser(2), "ico_photoicon");
    // Four calls leave three types: the repeated application/msword takes no new index, so
    // image/x-pict gets index 2.
    ASSERT_EQ(types.getCount(), 3u);

    const TMimeType* word = types.getByMime("application/msword");
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->extension, "doc");
    EXPECT_EQ(word->iconKey, "ico_word");
    EXPECT_EQ(word->index, 1);
    EXPECT_EQ(word->analyser, fakeAnalyser(2));
    // The extension given with a repeated type is dropped altogether; it does not become a second
    // way to find the type.
    EXPECT_EQ(types.getByExtension("bulkdoc"), nullptr);
    // An extension used again leads to the newer type.
    EXPECT_EQ(types.getByExtension("jpg")->mimeType, "image/x-pict");
    EXPECT_EQ(types.getByIndex(2)->mimeType, "image/x-pict");
    EXPECT_EQ(types.getByIndex(3), nullptr);
    // Lookup by type is untouched by the later claim on "jpg", though lookup by that extension now
    // leads elsewhere.
    EXPECT_EQ(types.getExtension("image/jpeg"), "jpg");
    EXPECT_EQ(types.getExtension("image/unknown"), "");
    EXPECT_EQ(types.getByMime("IMAGE/JPEG"), nullptr);
}

// A registry like the scan's: a few format types and the built-in rows.
const TMimeTypes& scanTypes() {
    static const std::unique_ptr<TMimeTypes> types = [] {
        auto t = std::make_unique<TMimeTypes>();
        // These six go in before the built-in rows and so hold the lowest indexes; expected lists
        // that name types in order rely on this.
        for (const char* mime :
             {"image/jpeg", "image/mpo", "audio/mp3", "audio/ogg", "video/avi", "image/tiff"})
            t->add(mime, "x", fakeAnalyser(0), "ico");
        for (const BuiltInSignature& row : builtInSignatures())
            t->add(row.mimeType, row.extension, fakeAnalyser(1), "ico");
        return t;
    }();
    return *types;
}

// Keeps the order of the indexes. Each index must be in the registry, since getByIndex gives null
// past the end and the result is used unchecked.
std::vector<std::string> namesOf(const std::vector<uint16_t>& indexes) {
    std::vector<std::string> names;
    for (uint16_t i : indexes) names.push_back(scanTypes().getByIndex(i)->mimeType);
    return names;
}

// Builds the expected list by walking the indexes upwards, without using the wildcard matcher
// under test. The plain function pointer accepts only lambdas that capture nothing.
std::vector<std::string> namesWhere(bool (*keep)(const std::string&)) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < scanTypes().getCount(); ++i)
        if (keep(scanTypes().getByIndex(i)->mimeType)) names.push_back(scanTypes().getByIndex(i)->mimeType);
    return names;
}

bool startsWith(const std::string& s, const char* prefix) {
    // With position 0 as the limit, rfind can match only at the start of the string.
    return s.rfind(prefix, 0) == 0;
}

TEST(TMimeTypes, SelectsTheTypesAnExpressionNames) {
    const auto images = namesWhere([](const std::string& m) { return startsWith(m, "image/"); });
    const auto notImages = namesWhere([](const std::string& m) { return !startsWith(m, "image/"); });
    const auto imagesAndAudio =
        namesWhere([](const std::string& m) { return startsWith(m, "image/") || startsWith(m, "audio/"); });
    const auto withoutMpo = namesWhere([](const std::string& m) {
        return (startsWith(m, "image/") || startsWith(m, "audio/")) && m != "image/mpo";
    });
    // Keeps the image cases from passing on an almost empty list.
    ASSERT_GT(images.size(), 4u);
    ASSERT_EQ(scanTypes().getCount(), 6u + 157u);

    struct Case {
        const char* expression;
        std::vector<std::string> expected;
    };
    // A type named twice is selected once. Operators of one kind can be chained, as in the last
    // row, while mixing | and & takes parentheses.
    const Case cases[] = {
        {"*", namesWhere([](const std::string&) { return true; })},
        {"image/*", images},
        {"!image/*", notImages},
        {"image/jp?g", {"image/jpeg"}},
        {"IMAGE/*", {}},
        {"", {}},
        {"!", {}},  // a lone "!" is the pattern "!"
        {"image/*|audio/*", imagesAndAudio},
        {"(image/*|audio/*)&!*/mpo", withoutMpo},
        {"((image/*|audio/*))&(!*/mpo)", withoutMpo},
        {"image/jpeg|image/jpeg|document/pdf", {"image/jpeg", "document/pdf"}},
        {"image/*&*/x-*&!*pcx", {"image/x-psp", "image/x-img", "image/x-ai"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // The leftover 999 shows that the filter replaces the vector's content: it would remain if
        // results were appended, or if an empty selection left the vector alone.
        std::vector<uint16_t> indexes{999};
        scanTypes().filterByExpression(c.expression, indexes);
        EXPECT_EQ(namesOf(indexes), c.expected);
    }
}

TEST(TMimeTypes, RefusesMalformedExpressionsAndKeepsTheSelection) {
    struct Case {
        std::string expression;
        std::string message;  // empty: only that it is refused
    };
    // 70 levels are refused here and 60 accepted at the end of the test, so the nesting limit lies
    // between them.
    const std::string deep = std::string(70, '(') + "image/*" + std::string(70, ')');
    const Case cases[] = {
        {"(image/*|audio/*", "Parenthesis mismatch in expression : (image/*|audio/*"},
        {"image/*)", "Parenthesis mismatch in expression : image/*)"},
        {"audio/*|(image/*", "Parenthesis mismatch in expression : (image/*"},
        {"image/*|audio/*&video/*", "Operator |& mismatch in expression : &video/*"},
        {"a|b&c", "Operator |& mismatch in expression : &c"},
        {"image/*|", "Operator |& mismatch in expression : "},
        {"|image/*", "Operator |& mismatch in expression : |image/*"},
        {"image/*||audio/*", "Operator |& mismatch in expression : |audio/*"},
        {"()", "Operator |& mismatch in expression : "},
        {"image/*&()", "Operator |& mismatch in expression : "},
        {std::string(100000, '('), "Expression too long : 100000 characters"},
        {deep, ""},
        {std::string(3000, '(') + std::string(3000, ')'), ""},
    };
    // Starts from a real, non-empty selection so that clearing or partly filling it before the
    // throw would show.
    std::vector<uint16_t> selection;
    scanTypes().filterByExpression("audio/*", selection);
    const auto before = selection;
    ASSERT_EQ(namesOf(before),
              (std::vector<std::string>{"audio/mp3", "audio/ogg", "audio/dss", "audio/x-au", "audio/x-voc",
                                        "audio/x-msv", "audio/mid", "audio/x-amr"}));
    for (const Case& c : cases) {
        // Cut to 40 characters because one expression is 100,000 long.
        SCOPED_TRACE(c.expression.substr(0, 40));
        try {
            scanTypes().filterByExpression(c.expression, selection);
            ADD_FAILURE() << "accepted";
        } catch (const WildcardException& e) {
            if (!c.message.empty()) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
        // Runs for each case after the exception is caught, comparing with the copy taken before
        // the first one.
        EXPECT_EQ(selection, before);
    }
    // Nesting within the limit is fine.
    const std::string nested = std::string(60, '(') + "image/jpeg" + std::string(60, ')');
    scanTypes().filterByExpression(nested, selection);
    EXPECT_EQ(namesOf(selection), std::vector<std::string>{"image/jpeg"});
}

}  // namespace
}  // namespace salvor
