#pragma once
// The translation table: every text shown to a user is looked up by section and key in the language
// file of the current locale, else in the English file, else the key itself is shown (and logged).
//
// Language files are "<locale>.lif" in the folder "lang", found beside the program, else (development
// builds) in the source tree's lang/. They are UTF-8 ini text (a byte-order mark is skipped; lines that
// start with ";" are comments). Sections and keys compare without regard to letter case. In a value,
// "\n" is a line break (CR LF), "{0}", "{1}" ... are the places of arguments, "{0|one|other}" the word
// for the count of argument 0 (the first form for 1, the second for any other count), and the branding
// placeholders "%globalproductnameshort%", "%globalproductnamelong%", "%globalcompanyname%",
// "%globalproducturl%" and "%globalsupportmail%" take the configured branding values.
//
// A language file is outside input: its texts are never a format for C varargs; a text without
// argument places goes through the checked Format, which at worst refuses it.
//
// Threads: lookups may come from any thread (workers translate while a scan runs); a language switch
// swaps the whole table under a lock, so a lookup in progress keeps reading the table it started with.

#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "core/ini_file.h"

namespace salvor {

class TLanguage {
public:
    TLanguage() = default;
    TLanguage(const TLanguage&) = delete;
    TLanguage& operator=(const TLanguage&) = delete;

    // Loads English as the fallback from the language folder (normally "lang"), then the locale of the
    // command line ("-lang CODE", the last one wins) or the user's preferred one.
    void setliffoldername(std::string_view folderName);
    // Makes the locale's file the current language; false (and the previous language kept) when the
    // code is not a plain locale code or its file cannot be read.
    bool setLocale(std::string_view locale);

    std::string translate(std::string_view section, std::string_view key) const;
    // "{i}" places take argument i (integers in decimal, floating-point values with two decimals, texts
    // as they are), and "{i|one|other}" the word that goes with the count i: "one" where it is 1, else
    // "other" ("{0} {0|block|blocks}"); a text without such places goes through Format with the arguments.
    std::string translateFmt(std::string_view section, std::string_view key,
                             std::span<const FormatArg> args) const;

    // The codes of the "*.lif" files in the folder, in the order the folder lists them.
    std::vector<std::string> locateLanguageFileLocales(const std::string& folder) const;
    // The user's locale (LC_ALL, LC_MESSAGES, LANG) when a file for it or its language is listed, in
    // lower case; else "en".
    std::string getPreferredLocale(const std::vector<std::string>& locales) const;
    // "German" for "de" (any letter case); an unknown code as given.
    static std::string getLanguageName(std::string_view locale);

    std::string currentLocale() const;
    std::string currentFileName() const;
    std::string baseFolder() const;
    std::vector<std::string> locales() const;
    bool localeForced() const;
    bool hasCurrentLanguage() const;

    // Forgets every language (end of the run); lookups then yield their keys.
    void clear();

private:
    mutable std::mutex fLock;
    std::string fCurrentFileName;
    std::string fBaseFolder;  // with trailing "/"
    std::string fLangFolderName;
    std::shared_ptr<const MemIniFile> fCurrent;
    std::shared_ptr<const MemIniFile> fFallback;
    std::string fCurrentLocale;
    std::vector<std::string> fLocales;
    bool fLocaleForced = false;
};

// The global table; empty (every lookup yields its key) until setliffoldername.
TLanguage& Language();
// Clears the global table and the branding values (end of the run).
void FreeLanguage();

// The branding values behind the placeholders; each starts as the placeholder's own name.
struct Branding {
    std::string productNameShort = "globalProductNameShort";
    std::string productNameLong = "globalProductNameLong";
    std::string companyName = "globalCompanyName";
    std::string productURL = "globalProductURL";
    std::string supportMail = "globalSupportMail";
};
Branding branding();
void setBranding(Branding values);

std::string trSection(std::string_view section, std::string_view key);
inline std::string tr(std::string_view key) {
    return trSection("main", key);
}

template <class... Args>
std::string trSectionFmt(std::string_view section, std::string_view key, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{makeFormatArg(args)...};
    return Language().translateFmt(section, key, std::span<const FormatArg>(list.data(), list.size()));
}
template <class... Args> std::string trFmt(std::string_view key, const Args&... args) {
    return trSectionFmt("main", key, args...);
}

}  // namespace salvor
