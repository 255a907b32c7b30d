/*
 * Keeps the list of MIME types and turns filter expressions into lists of type indexes. The owning
 * vector fixes each type's index, while two maps point into it for lookup by MIME type and by
 * extension. filterByExpression parses the text once through TExprWildcardMimeMatcher and then
 * asks the finished tree about every registered type. Parsing splits a text at the operators
 * outside parentheses and recurses into the terms; the leaves of the tree call wildcardMatch.
 * Syntax errors surface as WildcardException.
 */
#include "carving/mime_types.h"

#include <limits>

namespace salvor {

// --- registry ---

TMimeTypes::TMimeTypes() {
    fTypes.reserve(16);
}

TMimeTypes::~TMimeTypes() = default;

void TMimeTypes::add(const std::string& mimeType, const std::string& extension, TStreamAnalyser* analyser,
                     const std::string& iconKey) {
    if (auto found = fByMime.find(mimeType); found != fByMime.end()) {
        found->second->analyser = analyser;
        return;
    }
    // An index must fit 16 bits: the last type accepted arrives at size 65535 and takes index
    // 65535; from size 65536 on, new types are refused.
    if (fTypes.size() > std::numeric_limits<uint16_t>::max()) {
        log(TLogLevel::Error, "MIME type %s refused: the registry holds %d types already", mimeType,
            fTypes.size());
        return;
    }
    auto type = std::make_unique<TMimeType>();
    type->mimeType = mimeType;
    type->extension = extension;
    type->iconKey = iconKey;
    type->index = static_cast<uint16_t>(fTypes.size());
    type->analyser = analyser;
    // Both maps hold plain pointers to the object that fTypes owns. Growth of the vector moves
    // only the unique_ptrs and leaves these pointers valid; taking an entry out of fTypes would
    // leave them dangling.
    fByMime[mimeType] = type.get();
    fByExtension[extension] = type.get();
    fTypes.push_back(std::move(type));
}

std::string TMimeTypes::getExtension(const std::string& mimeType) const {
    const TMimeType* type = getByMime(mimeType);
    return type ? type->extension : std::string();
}

const TMimeType* TMimeTypes::getByMime(const std::string& mimeType) const {
    auto found = fByMime.find(mimeType);
    return found == fByMime.end() ? nullptr : found->second;
}

const TMimeType* TMimeTypes::getByExtension(const std::string& extension) const {
    auto found = fByExtension.find(extension);
    return found == fByExtension.end() ? nullptr : found->second;
}

const TMimeType* TMimeTypes::getByIndex(uint32_t index) const {
    return index < fTypes.size() ? fTypes[index].get() : nullptr;
}

void TMimeTypes::filterByExpression(const std::string& expression, std::vector<uint16_t>& indexes) const {
    if (fTypes.empty()) return;
    if (expression.empty()) {
        indexes.clear();
        return;
    }
    // Parsed before the list is touched: a malformed expression leaves the previous selection in force.
    const TExprWildcardMimeMatcher matcher(expression);
    indexes.clear();
    for (const auto& type : fTypes)
        if (matcher.match(type->mimeType)) indexes.push_back(type->index);
}

// --- wildcards ---

bool wildcardMatch(std::string_view text, std::string_view pattern) {
    if (text == pattern) return true;
    // Has to come before the test for empty texts: "*" or "**" matches an empty text too, while
    // "a*" does not.
    const bool onlyStars = !pattern.empty() && pattern.find_first_not_of('*') == std::string_view::npos;
    if (onlyStars) return true;
    if (pattern.empty() || text.empty()) return false;
    // Greedy walk that goes back to the last "*" on a mismatch: linear in the text for each "*", never
    // recursive, so a hostile pattern cannot blow the stack.
    size_t t = 0, p = 0;
    // starP is the last "*" met, npos while there is none; starT is the text position where its
    // run currently ends.
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so only stars may have been left of the pattern: "a" fits "a*" but not
    // "a?".
    return p == pattern.size();
}

// --- expression tree ---

class TWildcardExpr : public TBaseObject {
public:
    SALVOR_CLASS_NAME(TWildcardExpr)
    virtual bool match(std::string_view text) const = 0;
};

namespace {

// A leaf of the tree: one pattern, with its result inverted when the term began with "!".
class TWildcard : public TWildcardExpr {
public:
    SALVOR_CLASS_NAME(TWildcard)
    TWildcard(std::string pattern, bool negated) : fPattern(std::move(pattern)), fNegated(negated) {}
    bool match(std::string_view text) const override { return wildcardMatch(text, fPattern) != fNegated; }

private:
    std::string fPattern;
    bool fNegated;
};

class TWildcardListExpr : public TWildcardExpr {
public:
    void append(std::unique_ptr<TWildcardExpr> expr) { fItems.push_back(std::move(expr)); }

protected:
    std::vector<std::unique_ptr<TWildcardExpr>> fItems;
};

// Would be true over no items at all, but parseExpression appends at least one term to each list
// it returns.
class TWildcardAndExpr : public TWildcardListExpr {
public:
    SALVOR_CLASS_NAME(TWildcardAndExpr)
    bool match(std::string_view text) const override {
        for (const auto& item : fItems)
            if (!item->match(text)) return false;
        return true;
    }
};

class TWildcardOrExpr : public TWildcardListExpr {
public:
    SALVOR_CLASS_NAME(TWildcardOrExpr)
    bool match(std::string_view text) const override {
        for (const auto& item : fItems)
            if (item->match(text)) return true;
        return false;
    }
};

[[noreturn]] void parenthesisMismatch(std::string_view rest) {
    throw WildcardException("Parenthesis mismatch in expression : " + std::string(rest));
}

[[noreturn]] void operatorMismatch(std::string_view rest) {
    throw WildcardException("Operator |& mismatch in expression : " + std::string(rest));
}

// The position of the first "&" or "|" outside parentheses at or after from, or the text's length when
// there is none; parentheses that do not pair up within the text raise.
size_t findOperator(std::string_view text, size_t from) {
    int depth = 0;
    size_t i = from;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A closing parenthesis without an opening one leaves depth at -1, so the check behind
            // the loop raises, as it does for one never closed.
            if (--depth < 0) break;
        } else if (depth == 0 && (c == '&' || c == '|')) {
            break;
        }
    }
    if (depth != 0) parenthesisMismatch(text.substr(from));
    return i;
}

// An empty term (a leading, doubled or trailing operator, or "()") is refused: it would match nothing and
// is most likely a typing slip that would silently switch carving off.
std::unique_ptr<TWildcardExpr> parseExpression(std::string_view text, int depth) {
    // Each operator list and each parenthesis level adds one to the depth, which bounds the
    // recursion: in "(a|b)&c" the term "a" is parsed at depth 3.
    if (depth > TExprWildcardMimeMatcher::kMaxDepth)
        throw WildcardException("Expression nested too deeply : " + std::string(text));
    if (text.empty()) operatorMismatch(text);
    size_t end = findOperator(text, 0);
    if (end == text.size()) {
        // No operator stands outside parentheses here, so the outer pair is peeled off. "(a)(b)"
        // becomes "a)(b", whose first ")" then raises the mismatch.
        if (text.front() == '(') return parseExpression(text.substr(1, text.size() - 2), depth + 1);
        if (text.size() > 1 && text.front() == '!')
            return std::make_unique<TWildcard>(std::string(text.substr(1)), true);
        return std::make_unique<TWildcard>(std::string(text), false);
    }
    // The first operator decides for the whole level.
    const char op = text[end];
    std::unique_ptr<TWildcardListExpr> list;
    if (op == '|')
        list = std::make_unique<TWildcardOrExpr>();
    else
        list = std::make_unique<TWildcardAndExpr>();
    size_t start = 0;
    for (;;) {
        const std::string_view term = text.substr(start, end - start);
        if (term.empty()) operatorMismatch(text.substr(start));
        list->append(parseExpression(term, depth + 1));
        if (end == text.size()) break;
        // In "a|b&c" the list is an OR when "&" turns up behind "b", so the error reports "&c" as
        // the rest.
        if (text[end] != op) operatorMismatch(text.substr(end));
        start = end + 1;
        end = findOperator(text, start);
    }
    return list;
}

}  // namespace

TExprWildcardMimeMatcher::TExprWildcardMimeMatcher(const std::string& expression) {
    fExpression = expression;
    if (expression.size() > kMaxLength)
        throw WildcardException("Expression too long : " + std::to_string(expression.size()) + " characters");
    fTree = parseExpression(expression, 0);
}

// Defined here because deleting the tree needs the complete TWildcardExpr, which the header only
// declares.
TExprWildcardMimeMatcher::~TExprWildcardMimeMatcher() = default;

bool TExprWildcardMimeMatcher::match(std::string_view mimeType) const {
    return fTree && fTree->match(mimeType);
}

}  // namespace salvor
