#pragma once
// Root of the engine's objects: uniform logging through the global logger. Every line an object logs
// starts with its class name and " > "; exceptions are raised and caught with a log line; memory is
// allocated with a log line.
//
// The class name is the virtual className(); each class declares it with SALVOR_CLASS_NAME(TName).
//
// "Created (ADDR)" and "Destroyed (ADDR)" carry the most-derived class name. A C++ constructor or
// destructor of a base only sees the base's own type, so these lines are not logged from TBaseObject's
// constructor and destructor. Instead:
//   - makeObject<T>(args...) constructs the object and, once it is complete, logs "Created";
//   - deleting such an object (delete, std::unique_ptr) goes through TBaseObject's destroying operator
//     delete, which reads the name while the object is still whole, runs the destructors and then logs
//     "Destroyed" - after the destructors' own lines, as a base destructor would.
// Objects made otherwise (on the stack, as members, by plain new) log neither line, so the two lines
// always come in pairs and a reader can match them to find leaks. A class with several bases lists
// TBaseObject first (g++ warns about the operator delete otherwise, although deleting works either way).
// Lines logged by a base class's own destructor name that base: it runs when the rest is already gone.
//
// Thread: an object may log from any thread; the logger handles the locking.

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/exception.h"
#include "core/logger.h"

namespace salvor {

// Defines className() for a class derived from TBaseObject (or any class with a virtual className()).
#define SALVOR_CLASS_NAME(NAME)                                                                              \
    const char* className() const noexcept override {                                                        \
        return #NAME;                                                                                        \
    }

class TBaseObject {
public:
    virtual ~TBaseObject() = default;

    virtual const char* className() const noexcept { return "TBaseObject"; }

    // LogFmt with the format "ClassName > " + format; the arguments unchanged. Never raises.
    template <class... Args>
    void log(TLogLevel level, std::string_view format, const Args&... args) const noexcept {
        TLogger& logger = Logger();
        if (!logger.wouldLog(level)) return;
        try {
            logger.LogFmt(level, prefixed(format), args...);
        } catch (...) {
        }
    }
    // The text is used as the format, so a text holding "%" gives the logger's bad-format warning.
    // Text from a disk or a user belongs in log(level, "%s", text).
    void logMsg(TLogLevel level, std::string_view text) const noexcept { log(level, text); }

    // Logs "E raised!" at Debug, prefixes E's message with "ClassName > " and throws E. E is thrown as
    // its static type: pass the exception as the type it was caught as.
    template <class E> [[noreturn]] void raiseLogged(E e) const {
        static_assert(std::is_base_of_v<Exception, E>,
                      "raiseLogged takes exceptions of the Exception family");
        logMsg(TLogLevel::Debug, std::string(e.className()) + " raised!");
        prefixMessage(e);
        throw e;
    }

    // Logs a caught exception at Error through log(): the format takes the message (%s) and the
    // exception's address (%p) first, then the extra arguments. The caller goes on.
    template <class... Args>
    void logException(const std::exception& e, std::string_view format, const Args&... extra) const noexcept {
        log(TLogLevel::Error, format, e.what(), static_cast<const void*>(&e), extra...);
    }
    // Logs at Error "E(message) caught!"; the caller goes on.
    void logCaught(const std::exception& e) const noexcept;

    // A block of size bytes (not cleared) for std::free; EOutOfMemory through raiseLogged when the
    // memory cannot be had or the size is negative.
    void* allocMem(int32_t size) const;

    // See the file comment: destroying delete, so that "Destroyed" sees the most-derived class name.
    // It frees with the plain operator delete, so descendants are never over-aligned (makeObject checks).
    static void operator delete(TBaseObject* p, std::destroying_delete_t);
    // Used when a constructor raises inside a new-expression.
    static void operator delete(void* p) noexcept { ::operator delete(p); }

    // Logs "Created"; called by makeObject once the object is complete.
    void logCreated() noexcept;

protected:
    // The destroying delete's work for a class that takes its memory from elsewhere: destroys p, gives
    // its memory to release and logs "Destroyed" as the plain one does.
    static void destroyObject(TBaseObject* p, void (*release)(void*) noexcept);

    TBaseObject() = default;
    // A copy is a new object that was not logged as created.
    TBaseObject(const TBaseObject&) noexcept {}
    TBaseObject& operator=(const TBaseObject&) noexcept { return *this; }

private:
    std::string prefixed(std::string_view format) const;
    void prefixMessage(Exception& e) const;

    bool fLifeLogged = false;
};

// Constructs a T (a TBaseObject descendant) and logs its creation with its own class name.
template <class T, class... Args> std::unique_ptr<T> makeObject(Args&&... args) {
    static_assert(std::is_base_of_v<TBaseObject, T>, "makeObject makes TBaseObject descendants");
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                  "TBaseObject descendants are not over-aligned");
    auto p = std::make_unique<T>(std::forward<Args>(args)...);
    static_cast<TBaseObject*>(p.get())->logCreated();
    return p;
}

// Hook for tests: the allocator behind allocMem (std::malloc when null).
using AllocMemFunction = void* (*)(size_t);
void SetAllocMemFunction(AllocMemFunction fn) noexcept;

}  // namespace salvor
