#pragma once
// The one exception family of the program. Every failure the engine raises derives from
// Exception; each kind keeps its own name (className) for the log, and its message texts.

#include <exception>
#include <string>
#include <utility>

namespace salvor {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : fMessage(std::move(message)) {}
    const char* what() const noexcept override { return fMessage.c_str(); }
    const std::string& message() const noexcept { return fMessage; }
    void setMessage(std::string message) { fMessage = std::move(message); }
    // The class name as log lines show it ("EBadIndex"), never a mangled C++ name.
    virtual const char* className() const noexcept { return "Exception"; }

protected:
    std::string fMessage;
};

// Declares `class NAME : public BASE` with the inherited constructor and its className().
#define SALVOR_DECLARE_EXCEPTION(NAME, BASE)                                                                 \
    class NAME : public BASE {                                                                               \
    public:                                                                                                  \
        using BASE::BASE;                                                                                    \
        const char* className() const noexcept override { return #NAME; }                                    \
    }

// A text did not fit its format, or a value could not be converted.
SALVOR_DECLARE_EXCEPTION(EConvertError, Exception);
// An index outside a container.
SALVOR_DECLARE_EXCEPTION(EBadIndex, Exception);
// An operation that the object's state does not allow (pop of an empty vector).
SALVOR_DECLARE_EXCEPTION(EInvalidOperation, Exception);
// An allocation failed or was refused as too large.
SALVOR_DECLARE_EXCEPTION(EOutOfMemory, Exception);
// An input or output call failed.
SALVOR_DECLARE_EXCEPTION(EInOutError, Exception);
// An operation refused to continue; caught by the operation that raised it.
SALVOR_DECLARE_EXCEPTION(EFatalError, Exception);

// The class name of any exception: ours give their own, others a generic name.
inline const char* exceptionClassName(const std::exception& e) noexcept {
    if (auto* own = dynamic_cast<const Exception*>(&e)) return own->className();
    return "std::exception";
}

}  // namespace salvor
