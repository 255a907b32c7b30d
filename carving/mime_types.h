#pragma once
// TMimeTypes: every MIME type the formats can report, in registration order (a type's index is its
// position), with its extension, icon key and the analyser that detects it; and the filter expressions
// that pick types: wildcards ("*", "?", case-sensitive, "." an ordinary character) joined by "|" (or)
// and "&" (and), grouped by parentheses, negated by a leading "!". Mixing "|" and "&" on one level needs
// parentheses: "(image/*|audio/*)&!*/mpo".

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base_object.h"
#include "core/exception.h"

namespace salvor {

class TStreamAnalyser;

// A malformed filter expression. The message is "Parenthesis mismatch in expression : <rest>" or
// "Operator |& mismatch in expression : <rest>" (also for an empty term: "a|", "|a", "a||b", "()"), or, for
// texts no user types, "Expression nested too deeply : <rest>" / "Expression too long : <n> characters".
SALVOR_DECLARE_EXCEPTION(WildcardException, Exception);

struct TMimeType {
    std::string mimeType;
    std::string extension;
    std::string iconKey;
    uint16_t index = 0;
    TStreamAnalyser* analyser = nullptr;  // not owned
};

class TMimeTypes : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TMimeTypes)

    TMimeTypes();
    ~TMimeTypes() override;

    // A type registered already only changes its analyser (extension, icon and index stay the first
    // registration's); a new type takes the next index. An extension another type used leads to the new one.
    void add(const std::string& mimeType, const std::string& extension, TStreamAnalyser* analyser,
             const std::string& iconKey);
    std::string getExtension(const std::string& mimeType) const;
    const TMimeType* getByMime(const std::string& mimeType) const;
    const TMimeType* getByExtension(const std::string& extension) const;
    const TMimeType* getByIndex(uint32_t index) const;
    size_t getCount() const { return fTypes.size(); }

    // The indexes of the types the expression selects, in index order. An empty expression selects
    // nothing. A malformed one raises WildcardException and leaves the list as it was.
    void filterByExpression(const std::string& expression, std::vector<uint16_t>& indexes) const;

private:
    std::vector<std::unique_ptr<TMimeType>> fTypes;
    std::map<std::string, TMimeType*> fByMime;
    std::map<std::string, TMimeType*> fByExtension;
};

// The wildcard comparison: equal texts match; "**" counts as "*"; the pattern "*" matches everything;
// otherwise an empty pattern or text does not; "?" is any one character, "*" any run (also none).
bool wildcardMatch(std::string_view text, std::string_view pattern);

// A parsed filter expression.
class TMimeMatcher : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TMimeMatcher)
    virtual bool match(std::string_view mimeType) const = 0;
    const std::string& getExpression() const { return fExpression; }

protected:
    std::string fExpression;
};

class TWildcardExpr;

class TExprWildcardMimeMatcher : public TMimeMatcher {
public:
    SALVOR_CLASS_NAME(TExprWildcardMimeMatcher)
    // Parses at once; raises WildcardException. Nesting deeper than kMaxDepth and texts longer than
    // kMaxLength are refused the same way.
    explicit TExprWildcardMimeMatcher(const std::string& expression);
    ~TExprWildcardMimeMatcher() override;
    bool match(std::string_view mimeType) const override;

    static constexpr int kMaxDepth = 64;
    static constexpr size_t kMaxLength = 65536;

private:
    std::unique_ptr<TWildcardExpr> fTree;
};

}  // namespace salvor
