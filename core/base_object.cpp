#include "core/base_object.h"

#include <atomic>
#include <cstdlib>

namespace salvor {

namespace {

std::atomic<AllocMemFunction> gAllocMem{nullptr};

// The object's address as 16 upper-case hex digits: the start of the whole object, as makeObject saw it.
std::string addressText(const void* p) {
    return Format("%.16X", reinterpret_cast<uintptr_t>(p));
}

}  // namespace

void SetAllocMemFunction(AllocMemFunction fn) noexcept {
    gAllocMem.store(fn);
}

std::string TBaseObject::prefixed(std::string_view format) const {
    std::string f = className();
    f += " > ";
    f += format;
    return f;
}

void TBaseObject::prefixMessage(Exception& e) const {
    e.setMessage(std::string(className()) + " > " + e.message());
}

void TBaseObject::logCaught(const std::exception& e) const noexcept {
    try {
        logMsg(TLogLevel::Error, std::string(exceptionClassName(e)) + "(" + e.what() + ") caught!");
    } catch (...) {
    }
}

void* TBaseObject::allocMem(int32_t size) const {
    log(TLogLevel::Debug2, "Allocating memory (%d bytes)", size);
    void* block = nullptr;
    if (size >= 0) {
        const AllocMemFunction fn = gAllocMem.load();
        block = fn ? fn(static_cast<size_t>(size)) : std::malloc(size ? static_cast<size_t>(size) : 1);
    }
    if (!block) {
        log(TLogLevel::Error, "Memory allocation failed (%d bytes)!", size);
        raiseLogged(EOutOfMemory(Format("Memory allocation failed (%d bytes)!", size)));
    }
    return block;
}

void TBaseObject::logCreated() noexcept {
    fLifeLogged = true;
    if (!Logger().wouldLog(TLogLevel::Debug2)) return;
    try {
        log(TLogLevel::Debug2, "Created (%s)", addressText(dynamic_cast<const void*>(this)));
    } catch (...) {
    }
}

void TBaseObject::operator delete(TBaseObject* p, std::destroying_delete_t) {
    destroyObject(p, [](void* block) noexcept { ::operator delete(block); });
}

void TBaseObject::destroyObject(TBaseObject* p, void (*release)(void*) noexcept) {
    // Read what the line needs while the object is whole: afterwards only the base would be left.
    const bool logged = p->fLifeLogged && Logger().wouldLog(TLogLevel::Debug2);
    void* const block = dynamic_cast<void*>(p);
    // The address goes into the line as text made now: the freed pointer's value is never used.
    std::string name;
    std::string where;
    if (logged) {
        try {
            name = p->className();
            where = addressText(block);
        } catch (...) {
        }
    }
    p->~TBaseObject();
    release(block);
    if (logged) {
        try {
            Logger().LogFmt(TLogLevel::Debug2, name + " > Destroyed (%s)", where);
        } catch (...) {
        }
    }
}

}  // namespace salvor
