#pragma once

#include <dlfcn.h>

#include <string>

namespace salvor {

// A shared library opened when first needed instead of linked, so that programs which never use it do
// not load it (and what it needs) at every start. It stays loaded for the life of the process.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const char* soname) : fHandle(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (!fHandle) {
            const char* why = ::dlerror();
            fError = why ? why : "not found";
        }
    }

    bool loaded() const { return fHandle != nullptr; }
    // Why it could not be opened; empty when it was.
    const std::string& error() const { return fError; }

    // Binds a function by name; false (and f null) where the library or the name is missing.
    template <class F> bool bind(const char* name, F& f) const {
        f = fHandle ? reinterpret_cast<F>(::dlsym(fHandle, name)) : nullptr;
        return f != nullptr;
    }

private:
    void* fHandle;
    std::string fError;
};

}  // namespace salvor
